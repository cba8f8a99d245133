// The board object: the board base with the CPLD manager, the shutdown handling and the register
// maps it needs, and the two ways of programming the FPGA:
// - from a bitstream in pages (the built-in image decoded from its LZ4 block, or any page list),
//   which the CPLD loads by DMA before it reconfigures the FPGA;
// - from flash (a warm boot), by pointing the FPGA's configuration logic at a flash offset.
// Either way the FPGA leaves the bus: the configuration space is saved first, the device is waited
// for, the configuration space restored, the bridge and the interrupts rebuilt, and the reload
// checked.
//
// RfVyrFpgaManagerCore holds all of it; RfVyrFpgaManager<tDeviceRfVyr> is what the device
// instantiates on its own class: it forwards the device hooks (prepare and restore around a
// programming, status bookkeeping, shutdown recovery) to the device.
//
// Locks: programFpga holds the device's ioctl mutex for its whole run; the flash path takes none
// (the device's shutdown recovery calls it under its reset mutex, after draining every request).
// The interrupt set-up relies on the interrupt manager's own ISR lock.
#pragma once

#include <stdint.h>

#include "fpga_interface/board/board_soft_vexl.h"
#include "fpga_interface/programming/cpld_manager.h"
#include "fpga_interface/shutdown/shutdown_interrupt.h"
#include "platform/sync/mutex.h"
#include "regmaps/CoreBasebandEndpoint.h"
#include "regmaps/InterruptStatusRegMap.h"
#include "regmaps/PrivateEndpoint.h"

namespace wqtvyr {

class RfVyrFpgaManagerCore : public BoardSoftVexl {
public:
  // The FPGA versions this driver is built for.
  static constexpr uint32_t kDriverFpgaVersion = 0x20081713;
  static constexpr uint32_t kDriverOldestCompatibleFpgaVersion = 0x16042718;
  // What the warm-boot timer is written with.
  static constexpr uint32_t kWarmBootTimer = 40000;
  // The CPLD's answers up to this version cannot reconfigure from flash by themselves.
  static constexpr uint32_t kCpldFlashReconfigurationVersion = 0x1810;
  static constexpr uint32_t kRecoveryWaitNs = 701000000;
  static constexpr uint32_t kReloadSettleMs = 1000;
  static constexpr uint32_t kCpldAnswerTimeoutMs = 1000;

  RfVyrFpgaManagerCore(nQX9713K000::nQXAPAL000::tPCIDevice& device, qxvyr::IoAccessorMappedLittleEndian* barAccessor,
                       qxvyr::IoAccessorMappedLittleEndian* fpgaWindowAccessor,
                       qxvyr::kernel::IIoAccessor* registerAccessor,
                       nPrivateEndpoint::tPrivateEndpoint* privateEndpoint,
                       nCoreBasebandEndpoint::tCoreBasebandEndpoint* coreBasebandEndpoint,
                       nInterruptStatusRegMap::tInterruptStatusRegMap* interruptStatus,
                       qxvyr::BoardShutdownInterruptThread* shutdownThread,
                       qxvyr::RfVyrShutdownInterruptHandler::tCallback shutdownCallback, void* shutdownUserData,
                       nQXAPALS100::tStatus& status);
  // Undoes the interrupt set-up (its result ignored).
  ~RfVyrFpgaManagerCore() override;

  // Configures the bridge, checks the CPLD and the FPGA's versions, enables the interrupts; the
  // outcome stays in the own status (which blocks later downloads but the reset's). A programming
  // whose reload went undetected tells its caller only.
  void initialize(nQXAPALS100::tStatus& status);
  // Before a download that replaces whatever image runs (the device's reset): the own status keeps
  // only what the last initialize found of the board. The running image's version checks were about
  // the image the download replaces, and would block it for good.
  void forgetImageStatus() { own_ = boardStatus_; }
  // Registers the handlers, enables the sources and arms the shutdown thread; a shutdown cause
  // already latched is then passed to the thread, once the interrupts were undone before.
  void initializeAndEnableInterrupts(nQXAPALS100::tStatus& status);
  // Always runs; each step's errors are merged.
  void uninitialize(nQXAPALS100::tStatus& status);
  void checkBitstream(const nQX9713K000::nQXAPAL000::tPageList& bitstream, nQXAPALS100::tStatus& status) override {
    RfVyrCpldManager::checkBitstream(bitstream, status);
  }
  void programFpga(const nQX9713K000::nQXAPAL000::tPageList& bitstream, nQXAPALS100::tStatus& status) override;
  bool isRunningImageRestored() override { return __atomic_load_n(&restored_, __ATOMIC_SEQ_CST); }
  // Decodes the LZ4 block (compressedSize bytes) into a fresh page list of decodedSize bytes and
  // programs it. A block that does not decode to exactly decodedSize gives -52003 and nothing is
  // loaded.
  void downloadBitstream_lz4(const void* compressed, uint32_t compressedSize, uint32_t decodedSize,
                             nQXAPALS100::tStatus& status);
  // Reboots the FPGA from flash; 0xFFFFFFFF with -52005 for an odd offset. See the source for the
  // return value of each path.
  uint32_t programFpgaFromFlashOffset(uint32_t flashOffset, bool useCpld, uint32_t waitNs,
                                      nQXAPALS100::tStatus& status);
  // Programs the warm-boot registers and starts the reconfiguration; the value the go register read.
  uint32_t setProgrammingFlashSource(const uint32_t& flashOffset, nQXAPALS100::tStatus& status);

  // Merges the own status into status.
  void getStatus(nQXAPALS100::tStatus& status) const { status.merge(own_); }
  const nQXAPALS100::tStatus& getOwnStatus() const { return own_; }
  RfVyrCpldManager& getCpldManager() { return cpld_; }
  qxvyr::RfVyrShutdownInterruptHandler& getBoardShutdownHandler() { return boardShutdownHandler_; }
  nQX9713K000::nQXAPAL000::tMutex& getRegisterLock() { return registerLock_; }
  qxvyr::BoardShutdownInterruptHandler& getShutdownInterruptHandler() { return shutdownInterruptHandler_; }
  qxvyr::kernel::IIoAccessor* getRegisterAccessor() const { return registerAccessor_; }

protected:
  // The device's hooks.
  virtual void checkDeviceDriverStatus(uint32_t level, nQXAPALS100::tStatus& status) = 0;
  virtual void prepareDeviceForFpgaProgramming(nQXAPALS100::tStatus& status) = 0;
  virtual void restoreDeviceAfterFpgaProgramming(nQXAPALS100::tStatus& status) = 0;
  virtual void recordDeviceFatalStatus(nQXAPALS100::tStatus& status) = 0;
  virtual void updateDeviceOverallStatus() = 0;
  virtual nQX9713K000::nQXAPAL000::tMutex& getDeviceIoctlMutex() = 0;

private:
  void checkFpgaVersions();
  // programFpga's steps, on a status that holds no code.
  void programFpgaFromClean(const nQX9713K000::nQXAPAL000::tPageList& bitstream, nQXAPALS100::tStatus& status);

  qxvyr::kernel::IIoAccessor* registerAccessor_;
  // What the board object uses of the private endpoint: the private registers (CPLD path, warm-boot
  // registers), the endpoint-required registers (a read of their first register flushes the writes
  // before it) and the health-monitor control (its register 0x0C enables the two shutdown interrupt
  // sources). Of the core-baseband endpoint: the scratch register and the FPGA's version pair.
  nPrivateEndpoint::tPrivateEndpoint* privateEndpoint_;
  nCoreBasebandEndpoint::tCoreBasebandEndpoint* coreBasebandEndpoint_;
  RfVyrCpldManager cpld_;
  // Taken by the board's shutdown handler around its interrupt-status access, and by whoever
  // rebinds the register maps after a reload (getRegisterLock).
  nQX9713K000::nQXAPAL000::tMutex registerLock_;
  qxvyr::RfVyrShutdownInterruptHandler boardShutdownHandler_;
  qxvyr::BoardShutdownInterruptHandler shutdownInterruptHandler_;
  nQXAPALS100::tStatus own_;
  // What the last initialize left in the own status before the FPGA's versions were checked.
  nQXAPALS100::tStatus boardStatus_;
  // Whether uninitialize has run on this object: a set-up before that is its first (the start's).
  // Both run under the device's ioctl mutex.
  bool uninitialized_ = false;
  // False from a programming's prepare hook until its restore hook ended without an error (under the
  // device's ioctl mutex; read atomically).
  bool restored_ = true;
};

// Decodes one raw LZ4 block into mapped pages of mappedSize bytes: -52003 unless it gives exactly
// decodedSize bytes; the rest of the pages after the image is zeroed.
void decodeBitstreamLz4(const void* compressed, uint32_t compressedSize, uint32_t decodedSize, void* mapped,
                        uint64_t mappedSize, nQXAPALS100::tStatus& status);

// The board object of a device class. The device provides:
//   checkDriverStatus(level, status), prepareForFpgaProgramming(status),
//   restoreAfterFpgaProgramming(status), recoverFromFpgaShutdown(code, status),
//   recordFatalStatus(status), updateOverallStatus(), getIoctlMutex(),
//   getShutdownInterruptThread()
// and is itself the PCI device.
template <class tDeviceRfVyr>
class RfVyrFpgaManager : public RfVyrFpgaManagerCore {
public:
  RfVyrFpgaManager(tDeviceRfVyr* device, qxvyr::IoAccessorMappedLittleEndian* barAccessor,
                   qxvyr::IoAccessorMappedLittleEndian* fpgaWindowAccessor,
                   qxvyr::kernel::IIoAccessor* registerAccessor,
                   nPrivateEndpoint::tPrivateEndpoint* privateEndpoint,
                   nCoreBasebandEndpoint::tCoreBasebandEndpoint* coreBasebandEndpoint,
                   nInterruptStatusRegMap::tInterruptStatusRegMap* interruptStatus, nQXAPALS100::tStatus& status)
      : RfVyrFpgaManagerCore(*device, barAccessor, fpgaWindowAccessor, registerAccessor, privateEndpoint,
                             coreBasebandEndpoint, interruptStatus, &device->getShutdownInterruptThread(),
                             &RfVyrFpgaManager::deviceShutdownCallback, device, status),
        owner_(device) {}
  ~RfVyrFpgaManager() override {}

  // The board shutdown handler's callback: the device's FPGA-shutdown recovery with the code.
  static void deviceShutdownCallback(void* userData, int32_t code, nQXAPALS100::tStatus& status) {
    static_cast<tDeviceRfVyr*>(userData)->recoverFromFpgaShutdown(code, status);
  }

  tDeviceRfVyr* getOwningDevice() const { return owner_; }

protected:
  void checkDeviceDriverStatus(uint32_t level, nQXAPALS100::tStatus& status) override {
    owner_->checkDriverStatus(level, status);
  }
  void prepareDeviceForFpgaProgramming(nQXAPALS100::tStatus& status) override {
    owner_->prepareForFpgaProgramming(status);
  }
  void restoreDeviceAfterFpgaProgramming(nQXAPALS100::tStatus& status) override {
    owner_->restoreAfterFpgaProgramming(status);
  }
  void recordDeviceFatalStatus(nQXAPALS100::tStatus& status) override { owner_->recordFatalStatus(status); }
  void updateDeviceOverallStatus() override { owner_->updateOverallStatus(); }
  nQX9713K000::nQXAPAL000::tMutex& getDeviceIoctlMutex() override { return owner_->getIoctlMutex(); }

private:
  tDeviceRfVyr* owner_;
};

} // namespace wqtvyr
