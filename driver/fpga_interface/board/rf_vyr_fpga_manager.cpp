#include "fpga_interface/board/rf_vyr_fpga_manager.h"

#include <lz4.h>

#include "fpga_interface/board/board_status_codes.h"
#include "platform/log/qxsdbg.h"
#include "platform/runtime/text.h"
#include "platform/numeric/version.h"
#include "platform/status/status_codes.h"
#include "platform/time/pollers.h"
#include "qxkal/kal.h"

namespace wqtvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::tPageList;
using nQXAPALS100::tStatus;
using namespace nQX9713K000::nQXAPAL000;

constexpr const char kFile[] = "source/shared/cbak/CBA2aVyr/RfVyrFpgaManager";
constexpr uint32_t kPageListFlags = 7;
constexpr uint32_t kDriverStatusBasecard = 2;

} // namespace

void decodeBitstreamLz4(const void* compressed, uint32_t compressedSize, uint32_t decodedSize, void* mapped,
                        uint64_t mappedSize, tStatus& status) {
  if (status.isFatal()) return;
  if (compressedSize > 0x7FFFFFFFu || decodedSize > 0x7FFFFFFFu || decodedSize > mappedSize) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return;
  }
  const int decoded = LZ4_decompress_safe(static_cast<const char*>(compressed), static_cast<char*>(mapped),
                                          static_cast<int>(compressedSize), static_cast<int>(decodedSize));
  if (decoded < 0 || static_cast<uint32_t>(decoded) != decodedSize) {
    status.setCode(kStatusMalformed, kComponentName, kFile, __LINE__);
    return;
  }
  // The CPLD is sent whole pages: what follows the image must not be old kernel memory.
  memSet(static_cast<uint8_t*>(mapped) + decodedSize, 0, mappedSize - decodedSize);
}

RfVyrFpgaManagerCore::RfVyrFpgaManagerCore(
    tPCIDevice& device, qxvyr::IoAccessorMappedLittleEndian* barAccessor,
    qxvyr::IoAccessorMappedLittleEndian* fpgaWindowAccessor, qxvyr::kernel::IIoAccessor* registerAccessor,
    nPrivateEndpoint::tPrivateEndpoint* privateEndpoint,
    nCoreBasebandEndpoint::tCoreBasebandEndpoint* coreBasebandEndpoint,
    nInterruptStatusRegMap::tInterruptStatusRegMap* interruptStatus,
    qxvyr::BoardShutdownInterruptThread* shutdownThread,
    qxvyr::RfVyrShutdownInterruptHandler::tCallback shutdownCallback, void* shutdownUserData, tStatus& status)
    : BoardSoftVexl(device, barAccessor, fpgaWindowAccessor, BoardWindows{}, status),
      registerAccessor_(registerAccessor), privateEndpoint_(privateEndpoint),
      coreBasebandEndpoint_(coreBasebandEndpoint),
      cpld_(&privateEndpoint->privateRegisters, getBoardFifoFactory()), registerLock_(status),
      boardShutdownHandler_(getInterruptManager(), interruptStatus, shutdownCallback, shutdownUserData),
      shutdownInterruptHandler_(shutdownThread, &boardShutdownHandler_) {
  boardShutdownHandler_.setRegisterLock(&registerLock_);
}

RfVyrFpgaManagerCore::~RfVyrFpgaManagerCore() {
  tStatus scratch;
  uninitialize(scratch);
}

// ---- interrupts -------------------------------------------------------------------------------------

void RfVyrFpgaManagerCore::initializeAndEnableInterrupts(tStatus& status) {
  if (status.isFatal()) return;
  qxvyr::InterruptManagerVexl& manager = *getInterruptManager();
  manager.registerIsr(status);
  manager.setDmaHandler(&getDmaChannelFactory(), status);
  manager.setP2PHandler(getP2PEndpointManager(), status);
  manager.setShutdownHandler(&shutdownInterruptHandler_, status);
  manager.updateInterruptEnables(status);
  shutdownInterruptHandler_.arm();
  // Both shutdown sources enabled, the register written whatever its shadow held.
  nHealthMonitorControlRegMap::tHealthMonitorControlRegMap::tShutdownInterruptControl& control =
      privateEndpoint_->healthMonitorControl.shutdownInterruptControl;
  control.setBit0(true, status);
  control.setBit1(true, status);
  control.flush(status, true);
  // A shutdown raised while the source was off (since the last uninitialize: its event was dropped)
  // or once it was on but before the thread was armed (the thread woke and called nothing) left its
  // cause latched and nothing that will pass it on: it is passed on now. Not at this object's first
  // set-up (the start's): a cause latched then came before the driver had the board, and the start's
  // download that follows replaces the image it shut down.
  if (uninitialized_ && boardShutdownHandler_.causeLatched()) manager.passShutdownEvent();
}

void RfVyrFpgaManagerCore::uninitialize(tStatus& status) {
  uninitialized_ = true;
  shutdownInterruptHandler_.disarm();
  qxvyr::InterruptManagerVexl& manager = *getInterruptManager();
  {
    tStatus step;
    manager.setShutdownHandler(nullptr, step);
    status.merge(step);
  }
  {
    tStatus step;
    (void)getConfiguration().readIdRegister(step);
    status.merge(step);
  }
  {
    tStatus step;
    manager.setP2PHandler(nullptr, step);
    status.merge(step);
  }
  {
    tStatus step;
    manager.setDmaHandler(nullptr, step);
    status.merge(step);
  }
  {
    tStatus step;
    manager.updateInterruptEnables(step);
    status.merge(step);
  }
  manager.unregisterIsr();
}

// ---- initialisation ---------------------------------------------------------------------------------

void RfVyrFpgaManagerCore::checkFpgaVersions() {
  nEndpointRequiredRegs::tEndpointRequiredRegs& required = coreBasebandEndpoint_->endpointRequired;
  const uint32_t version = required.version.readRegister(own_);
  const uint32_t oldest = required.oldestCompatibleVersion.readRegister(own_);
  if (own_.isFatal()) return;
  const tVersionCompatibility check(kDriverFpgaVersion, kDriverOldestCompatibleFpgaVersion, version, oldest,
                                    static_cast<int32_t>(kStatusFpgaTooOld),
                                    static_cast<int32_t>(kStatusDriverTooOldForFpga),
                                    static_cast<int32_t>(kStatusMalformed), static_cast<int32_t>(kStatusHardwareFault));
  if (check.getStatus() != 0) own_.setCode(check.getStatus(), kComponentName, kFile, __LINE__);
  // The oldest FPGA the CPLD works with (its errors stay in its own status).
  const uint32_t cpldOldest = cpld_.readOldestCompatibleVersion(tStatus());
  if (cpldOldest > version) own_.setCode(kStatusFpgaTooOldForCpld, kComponentName, kFile, __LINE__);
}

void RfVyrFpgaManagerCore::initialize(tStatus& status) {
  if (status.isFatal()) return;
  // The own status holds what this bring-up found: a warning the caller passed in neither lands
  // there nor skips the version checks.
  nQXAPALS100::tExtendedStatus steps;
  getConfiguration().waitForReady(steps);
  getConfiguration().configure(steps);
  cpld_.initialize(steps);
  own_ = tStatus();
  own_.merge(steps);
  boardStatus_ = own_;
  if (own_.isClean()) checkFpgaVersions();
  status.merge(steps);
  initializeAndEnableInterrupts(status);
  updateDeviceOverallStatus();
}

// ---- programming from pages -------------------------------------------------------------------------

void RfVyrFpgaManagerCore::programFpga(const tPageList& bitstream, tStatus& status) {
  if (status.isFatal()) return;
  // A warning the caller passed in stays out of the programming: the check that the FPGA reloaded
  // runs on a clean status. The answer keeps the warning where the programming set no code of its
  // own.
  nQXAPALS100::tExtendedStatus callers;
  callers.merge(status);
  status.clear();
  programFpgaFromClean(bitstream, status);
  if (status.isClean()) status.merge(callers);
}

void RfVyrFpgaManagerCore::programFpgaFromClean(const tPageList& bitstream, tStatus& status) {
  tAutoLock<tMutex> ioctl(getDeviceIoctlMutex());
  checkDeviceDriverStatus(kDriverStatusBasecard, status);
  if (status.isFatal()) return;

  // A marker in the scratch register, which a reload resets.
  nCoreBasebandRegMap::tCoreBasebandRegMap::tScratch& scratch = coreBasebandEndpoint_->coreBaseband.scratch;
  const uint32_t marker = scratch.readRegister(status) + 1;
  scratch.writeRegister(marker, status, true);
  if (status.isFatal()) return;
  if (getBarAccessor()->read32(bridgereg::kIdentity, status) != bridgereg::kIdentityValue) {
    status.setCode(kStatusBridgeIdentityBeforeProgramming, kComponentName, kFile, __LINE__);
    return;
  }
  cpld_.loadBitstream(bitstream, status);
  if (status.isFatal()) return;

  __atomic_store_n(&restored_, false, __ATOMIC_SEQ_CST);
  prepareDeviceForFpgaProgramming(status);
  uninitialize(status);
  getConfigSpaceSaver().save(status);
  cpld_.triggerReconfiguration(status);
  tSleepPreciseTimeout settle(kReloadSettleMs, nQXAPAL200_kTimeUnitMilliseconds, true);
  settle.waitForTimeout();
  if (status.isFatal()) return;

  getConfigSpaceSaver().waitForDevice(status);
  if (status.isFatal()) {
    logError(kFile, __LINE__, "DPR Failed to bring back the FPGA. Device is now unrecoverable.");
    recordDeviceFatalStatus(status);
    return;
  }
  getConfigSpaceSaver().restore(status);
  initialize(status);
  // An image that loaded but that this driver cannot run (its versions) fails the programming too:
  // the caller is told what the own status now says, after the device was brought back over it.
  const bool imageRefused = status.isNotFatal() && own_.isFatal();
  if (getBarAccessor()->read32(bridgereg::kIdentity, status) != bridgereg::kIdentityValue) {
    status.setCode(kStatusHardwareFault, kComponentName, kFile, __LINE__);
  }
  restoreDeviceAfterFpgaProgramming(status);
  __atomic_store_n(&restored_, status.isNotFatal(), __ATOMIC_SEQ_CST);
  if (imageRefused && status.isNotFatal()) {
    status.merge(own_);
    return;
  }

  // A warning, the device's or the programming's own, leaves the marker readable: it skips no check.
  if (status.isNotFatal() && scratch.readRegister(status) == marker && status.isNotFatal()) {
    // The marker survived: the FPGA did not reload. The caller is told; the image of before still
    // runs and the device was brought back over it, so nothing here blocks the next download or
    // the other clients' requests.
    status.setCode(kStatusHardwareFault, kComponentName, kFile, __LINE__);
  }
}

void RfVyrFpgaManagerCore::downloadBitstream_lz4(const void* compressed, uint32_t compressedSize, uint32_t decodedSize,
                                                 tStatus& status) {
  status.merge(own_);
  if (status.isFatal()) return;
  const uint64_t pageSize = nQXKAL100_getPageSize();
  const uint64_t pages = decodedSize / pageSize + (decodedSize % pageSize != 0 ? 1 : 0);
  nQXKAL220_tPageList* handle = nQXKAL220_tPageList_createFromAllocation(pages, kPageListFlags);
  if (handle == nullptr) {
    status.setCode(kStatusMemoryFull, kComponentName, kFile, __LINE__);
    return;
  }
  tPageList bitstream;
  bitstream.set(handle, pages * pageSize, 0);
  void* mapped = nQXKAL220_tPageList_mapToKernel(handle);
  if (mapped == nullptr) {
    status.setCode(kStatusMemoryFull, kComponentName, kFile, __LINE__);
  } else {
    decodeBitstreamLz4(compressed, compressedSize, decodedSize, mapped, bitstream.getSize(), status);
    programFpga(bitstream, status);
    nQXKAL220_tPageList_unmapFromKernel(handle, mapped);
  }
  nQXKAL220_tPageList_destroy(handle);
}

// ---- programming from flash -------------------------------------------------------------------------

uint32_t RfVyrFpgaManagerCore::setProgrammingFlashSource(const uint32_t& flashOffset, tStatus& status) {
  nPrivateRegMap::tPrivateRegMap& registers = privateEndpoint_->privateRegisters;
  registers.dprTimerReg.writeRegister(kWarmBootTimer, status, true);
  // The flash is addressed in 16-bit words.
  registers.icapWbstarReg.writeRegister(flashOffset >> 1, status, true);
  // A read-back that flushes the writes before the go.
  (void)privateEndpoint_->endpointRequired.register00.readRegister(status);
  tStatus go;
  const uint32_t value = registerAccessor_->read32(registers.dprGoReg.busAddress, go);
  status.merge(go);
  return value;
}

uint32_t RfVyrFpgaManagerCore::programFpgaFromFlashOffset(uint32_t flashOffset, bool useCpld, uint32_t waitNs,
                                                         tStatus& status) {
  if (status.isFatal()) return 0;
  if ((flashOffset & 1) != 0) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return 0xFFFFFFFFu;
  }
  uninitialize(status);
  getConfigSpaceSaver().save(status);

  uint32_t result = 0;
  if (!useCpld) {
    result = setProgrammingFlashSource(flashOffset, status);
  } else {
    nPrivateRegMap::tPrivateRegMap& registers = privateEndpoint_->privateRegisters;
    cpld_.writeCommand(cpldcommand::kVersionHigh, status);
    const tSpinPreciseTimeout deadline(kCpldAnswerTimeoutMs, nQXAPAL200_kTimeUnitMilliseconds, true);
    uint32_t answer = registers.cpldReadData.readRegister(status);
    while ((answer & 0x80000000u) == 0 && status.isNotFatal() && !deadline.hasExpired()) {
      answer = registers.cpldReadData.readRegister(status);
    }
    if ((answer & 0x80000000u) == 0 && status.isNotFatal()) answer = registers.cpldReadData.readRegister(status);
    if (status.isFatal()) return 0;
    if ((answer & 0x80000000u) == 0) {
      status.setCode(kStatusTimeout, kComponentName, kFile, __LINE__);
      // The FPGA never left the bus: bring the interrupts back before reporting the timeout.
      tStatus again;
      initialize(again);
      return 0;
    }
    if ((answer & 0xFFFF) <= kCpldFlashReconfigurationVersion) {
      // This CPLD cannot reconfigure from flash by itself.
      waitNs = kRecoveryWaitNs;
      result = setProgrammingFlashSource(flashOffset, status);
    } else {
      (void)registers.cpldStatus.readRegister(status);
      registers.dprCpldOutput.setData(0, status);
      cpld_.writeCommand(cpldcommand::kReconfigureFromFlash, status);
      result = 0;
    }
  }
  if (status.isFatal()) return result;
  tSleepPreciseTimeout wait(waitNs, nQXAPAL200_kTimeUnitNanoseconds, true);
  wait.waitForTimeout();
  getConfigSpaceSaver().waitForDevice(status);
  getConfigSpaceSaver().restore(status);
  initialize(status);
  return result;
}

} // namespace wqtvyr
