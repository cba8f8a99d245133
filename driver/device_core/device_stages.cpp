// The basecard, IQ daughter-card and instrument-FPGA stages of the start, the routing topography,
// and the engine objects rebuilt after every FPGA load.
#include "device_core/device.h"

#include "engine_control/instruction_framework_resources.h"
#include "fpga_interface/programming/built_in_image.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "platform/sync/mutex.h"
#include "platform/time/pollers.h"
#include "primitive_framework/endpoint_initializer.h"

namespace nQX9713K000 {
namespace {

using nQXAPAL000::kComponentName;
using tStatus = nQXAPALS100::tStatus;

constexpr const char kFile[] = "source/qx9713k/tDeviceRfVyr";
constexpr uint32_t kMemoryReady = 1u << 31;
constexpr uint32_t kMemoryCount = 0x7FFFFFFFu;
constexpr uint32_t kLmkReset = 1u << 7;

void setCode(tStatus& status, int64_t code, int32_t line) { status.setCode(code, kComponentName, kFile, line); }

template <typename T>
void destroy(T*& object) {
  delete object;
  object = nullptr;
}

// The scratch test and the version pair of a CPLD's auxiliary interface against what this driver
// expects, first match wins.
void checkCpld(nAuxInterfaceRegMap::tAuxInterfaceRegMap& aux, uint32_t expectedVersion, uint32_t expectedOldest,
               tStatus& status) {
  if (status.isFatal()) return;
  aux.slaveScratch.writeRegister(2, status, true);
  const uint32_t first = aux.slaveScratch.readRegister(status);
  aux.slaveScratch.writeRegister(5, status, true);
  const uint32_t second = aux.slaveScratch.readRegister(status);
  if (status.isFatal()) return;
  if (first != 2 || second != 5) {
    setCode(status, nQXAPAL000::kStatusDeviceState, __LINE__);
    return;
  }
  const uint32_t version = aux.slaveRevision.readRegister(status);
  const uint32_t oldest = aux.slaveOldestCompatRev.readRegister(status);
  if (status.isFatal()) return;
  if (version < oldest) {
    setCode(status, nQXAPAL000::kStatusHardwareFault, __LINE__);
  } else if (expectedVersion < oldest) {
    setCode(status, kStatusDriverTooOldForCpld, __LINE__);
  } else if (version < expectedOldest) {
    setCode(status, kStatusCpldTooOld, __LINE__);
  }
}

// Sets bit 4 of the setup and writes it, then clears it and writes it.
void pulseCpldReset(nAuxInterfaceRegMap::tAuxInterfaceRegMap& aux, tStatus& status) {
  aux.slaveSetup.setBit4(true, status).flush(status, true);
  aux.slaveSetup.setBit4(false, status).flush(status, true);
}

} // namespace

// ---- Basecard stage -----------------------------------------------------------------------------------

void tDeviceRfVyr::replacePrimitiveManager(tStatus& status) {
  if (status.isFatal()) return;
  // The old manager's primitives hold their reservation policies: they go first, so that the new
  // one can register its own.
  destroy(primitiveManager_);
  primitiveManager_ = new (status, nQXAPAL000::kDefaultMemory)
      PrimitiveManager(instructionFrameworkResources_, &capabilities_, *registerMapCollection_,
                       &reservationResources_.getReservationManager(), status);
  // A manager that could not be built whole is not kept: requests that need one answer -52010 until
  // a later stage builds it.
  if (status.isFatal()) destroy(primitiveManager_);
}

// The full manager, then the partitions above 79 read into the partition cache (on a status of
// their own; the first failed read ends it).
void tDeviceRfVyr::createPrimitiveManager(tStatus& status) {
  replacePrimitiveManager(status);
  if (status.isFatal()) return;
  if (flashPartitionManager_ == nullptr) {
    setCode(status, nQXAPAL000::kStatusNotInitialized, __LINE__);
    return;
  }
  cachePartitions();
}

void tDeviceRfVyr::cachePartitions() {
  if (flashPartitionManager_ == nullptr) return;
  tStatus own;
  qxhtl::Vector<wqtk::PartitionInfo> partitions;
  flashPartitionManager_->getPartitionList(partitions, own);
  for (uint64_t i = 0; i < partitions.size() && own.isNotFatal(); ++i) {
    if (partitions[i].id > kCachedPartitionsAbove) flashPartitionManager_->readPartition(partitions[i].id, true, own);
  }
}

void tDeviceRfVyr::initializeBasecard(tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t board = capabilities_.moduleRevision;
  const uint32_t boardOldest = capabilities_.oldestCompatibleDriverRevision;
  if (board < boardOldest) {
    setCode(status, nQXAPAL000::kStatusHardwareFault, __LINE__);
  } else if (kDriverRevision < boardOldest) {
    setCode(status, kStatusDriverTooOldForBoard, __LINE__);
  } else if (board < kDriverOldestCompatibleRevision) {
    setCode(status, kStatusBoardTooOldForDriver, __LINE__);
  }
  checkFpgaRevision(status);
  initializeBasecardLink(status);
  checkBasecardCpld(status);
  if (status.isNotFatal() && primitiveManager_ != nullptr) primitiveManager_->initialize(status);
}

void tDeviceRfVyr::initializeBasecardLink(tStatus& status) {
  if (status.isFatal()) return;
  nCoreBasebandEndpoint::tCoreBasebandEndpoint& core = *registerMapCollection_->getCoreBasebandEndpoint();
  cbak::EndpointInitializer::initializeTemplate(core.busExpansion, core.controlCpld.auxInterface,
                                                cbak::EndpointInitializer::kDownstreamEndpoint1, status);
}

void tDeviceRfVyr::checkBasecardCpld(tStatus& status) {
  if (status.isFatal()) return;
  checkCpld(registerMapCollection_->getCoreBasebandEndpoint()->controlCpld.auxInterface, kBasecardCpldVersion,
            kBasecardCpldOldestVersion, status);
  readBasecardStrapRevision(status);
}

void tDeviceRfVyr::readBasecardStrapRevision(tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t strap =
      registerMapCollection_->getCoreBasebandEndpoint()->controlCpld.clockingControl.register1C.readRegister(status);
  if (status.isFatal()) return;
  basecardStrapRevision_ = ~strap & 0xFu;
  if (basecardStrapRevision_ != capabilities_.basecardRevision) setCode(status, kStatusStrapMismatch, __LINE__);
}

// ---- IQ daughter-card stage ----------------------------------------------------------------------

void tDeviceRfVyr::runIqDaughterCardStage(tStatus& status) {
  initializeIqDaughterCards(status);
  updateFirmwareRevision(status);
}

void tDeviceRfVyr::initializeIqDaughterCards(tStatus& status) {
  checkFpgaRevision(status);
  if (status.isFatal()) return;
  iqDaughterCardsChecked_ = false;
  initializeIqDaughterCardLinks(status);
  checkIqDaughterCardCplds(status);
  resetIqDaughterCards(status);
  if (primitiveManager_ != nullptr) primitiveManager_->reinitializeIqPrimitives(status);
}

void tDeviceRfVyr::initializeIqDaughterCardLinks(tStatus& status) {
  RegisterMapCollection& maps = *registerMapCollection_;
  using Initializer = cbak::EndpointInitializer;
  // Each link on a short record of its own that starts from the caller's code. Merged, not copied:
  // a copy of an extended record would carry its size into a short one.
  tStatus input, output, calibration, external;
  input.merge(status);
  output.merge(status);
  calibration.merge(status);
  external.merge(status);
  Initializer::initializeTemplate(maps.getRxDcEndpoint()->busExpansion, maps.getIqIn0CpldRegMap()->auxInterface,
                                  Initializer::kDownstreamEndpoint1, input);
  Initializer::initializeTemplate(maps.getTxDcEndpoint()->busExpansion, maps.getIqOut0CpldRegMap()->auxInterface,
                                  Initializer::kDownstreamEndpoint1, output);
  if (auto* map = maps.getIqCal0CpldRegMap()) {
    Initializer::initializeTemplate(maps.getTxDcEndpoint()->busExpansion, map->auxInterface,
                                    Initializer::kDownstreamEndpoint2, calibration);
  }
  if (auto* map = maps.getIqCalExt0CpldRegMap()) {
    Initializer::initializeTemplate(maps.getRxDcEndpoint()->busExpansion, map->auxInterface,
                                    Initializer::kDownstreamEndpoint2, external);
  }
  status.merge(input);
  status.merge(output);
  status.merge(calibration);
  status.merge(external);
  if (!iqDaughterCardsChecked_) {
    iqDaughterCardsChecked_ = true;
    iqDaughterCardsPresent_ = !(input.getCode() == nQXAPAL000::kStatusDeviceState &&
                                output.getCode() == nQXAPAL000::kStatusDeviceState);
  }
}

void tDeviceRfVyr::checkIqDaughterCardCplds(tStatus& status) {
  if (status.isFatal()) return;
  RegisterMapCollection& maps = *registerMapCollection_;
  checkCpld(maps.getIqIn0CpldRegMap()->auxInterface, kIqCpldVersion, kIqCpldOldestVersion, status);
  checkCpld(maps.getIqOut0CpldRegMap()->auxInterface, kIqCpldVersion, kIqCpldOldestVersion, status);
  if (iqDaughterCardsPresent_) {
    readIqDaughterCardStrapRevision(status);
  } else {
    iqDaughterCardStrapRevision_ = kStrapNotRead;
    setCode(status, kStatusStrapMismatch, __LINE__);
  }
}

void tDeviceRfVyr::readIqDaughterCardStrapRevision(tStatus& status) {
  if (status.isFatal()) return;
  RegisterMapCollection& maps = *registerMapCollection_;
  const uint32_t input = maps.getIqIn0CpldRegMap()->signalPath.iqInStatusRegister.readRegister(status) & 0x3u;
  const uint32_t output = maps.getIqOut0CpldRegMap()->signalPath.iqOutStatusRegister.readRegister(status) & 0x3u;
  if (status.isFatal()) return;
  const uint32_t combined = input | output << 2;
  iqDaughterCardStrapRevision_ = combined == 0 ? 0 : combined == 15 ? 1 : (~combined & 0xFu);
  if (iqDaughterCardStrapRevision_ != capabilities_.iqDaughterCardRevision) {
    setCode(status, kStatusStrapMismatch, __LINE__);
  }
}

void tDeviceRfVyr::resetIqDaughterCards(tStatus& status) {
  if (status.isFatal()) return;
  RegisterMapCollection& maps = *registerMapCollection_;
  pulseCpldReset(maps.getIqOut0CpldRegMap()->auxInterface, status);
  pulseCpldReset(maps.getIqIn0CpldRegMap()->auxInterface, status);
  if (auto* map = maps.getIqCal0CpldRegMap()) pulseCpldReset(map->auxInterface, status);
  if (auto* map = maps.getIqCalExt0CpldRegMap()) pulseCpldReset(map->auxInterface, status);
  // The variant with calibration cards (by its PCI subsystem identity) has the card's LMK04828.
  if (auto* map = maps.getIqCal0CpldRegMap()) {
    auto& reset = map->lmk04828.chipSettings;
    reset.writeRegister(reset.getRegister() | kLmkReset, status, true);
    reset.writeRegister(reset.getRegister() & ~kLmkReset, status, true);
  }
}

void tDeviceRfVyr::updateFirmwareRevision(tStatus& status) {
  if (status.isFatal() || fpgaManager_ == nullptr) return;
  RegisterMapCollection& maps = *registerMapCollection_;
  uint32_t newest = fpgaManager_->getCpldManager().readVersion(status);
  const uint32_t versions[] = {maps.getIqIn0CpldRegMap()->auxInterface.slaveRevision.readRegister(status),
                               maps.getIqOut0CpldRegMap()->auxInterface.slaveRevision.readRegister(status),
                               maps.getCoreBasebandEndpoint()->controlCpld.auxInterface.slaveRevision.readRegister(status)};
  if (status.isFatal()) return;
  for (uint32_t version : versions) newest = version > newest ? version : newest;
  const uint32_t packed = bcdDateToVersion(newest);
  if (packed > capabilities_.firmwareRevision) capabilities_.firmwareRevision = packed;
}

// Each attempt polls the two memory-ready registers; a count out of range or the attempt's limit
// ends it with a reset pulse of the memories.
void tDeviceRfVyr::waitForCoreBasebandReady(tStatus& status) {
  if (status.isFatal()) return;
  nCoreBasebandRegMap::tCoreBasebandRegMap& core = registerMapCollection_->getCoreBasebandEndpoint()->coreBaseband;
  auto& control = registerMapCollection_->getPrivateEndpoint()->privateRegisters.shutdownReg;
  for (uint32_t attempt = 0; attempt < kMemoryReadyAttempts; ++attempt) {
    nQXAPAL000::tSleepEfficientTimeout limit(kMemoryReadyLimitMs, nQXAPAL200_kTimeUnitMilliseconds, true);
    for (;;) {
      const uint32_t first = core.dram0StatusReg.readRegister(status);
      const uint32_t second = core.dram1StatusReg.readRegister(status);
      if (status.isFatal()) return;
      if ((first & kMemoryReady) != 0 && (second & kMemoryReady) != 0) return;
      if ((first & kMemoryCount) > kMaxMemoryReadyCount || (second & kMemoryCount) > kMaxMemoryReadyCount) break;
      if (limit.hasExpired()) break;
      nQXAPAL000::tSleepEfficientTimeout pause(kMemoryReadyPollMs, nQXAPAL200_kTimeUnitMilliseconds, true);
      pause.waitForTimeout();
    }
    control.setBit0(true, status).setBit1(false, status).flush(status, true);
    control.setBit0(false, status).setBit1(true, status).flush(status, true);
    if (status.isFatal()) return;
  }
  setCode(status, nQXAPAL000::kStatusTimeout, __LINE__);
}

void tDeviceRfVyr::resetReferenceClockOutputs(tStatus& status) {
  if (!status.isClean() || fatalStatus_.isFatal()) return;
  checkFpgaRevision(status);
  if (status.isNotFatal() && primitiveManager_ != nullptr) primitiveManager_->initializeReferenceClockOutputs(status);
}

void tDeviceRfVyr::downloadBuiltInImage(tStatus& status) {
  // The basecard's code on a short record (merged: a copy would carry an extended record's size).
  tStatus download;
  download.merge(status);
  if (fpgaManager_ != nullptr && download.isNotFatal()) {
    const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
    fpgaManager_->downloadBitstream_lz4(image.data, image.compressedSize, image.decodedSize, download);
  }
  instrumentFpgaStatus_.merge(download);
}

// ---- Engine objects after a load ----------------------------------------------------------------

void tDeviceRfVyr::rebindRegisterAccessors(tStatus& status) {
  // The board's shutdown handler reads the interrupt-status map on its own thread: not while its
  // accessor is replaced and its shadow reset.
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> registers(fpgaManager_->getRegisterLock());
  releaseInstructionFrameworkObjects(status);
  ioAccessors_->createIFifoRegisterAccessor(status);
  registerMapCollection_->setRegisterAccessor(ioAccessors_->getRegisterAccessor(), status);
  registerMapCollection_->reinitializeRegisterMaps(status);
}

void tDeviceRfVyr::registerAccessorChanged(qxvyr::kernel::IIoAccessor* current) {
  if (registerMapCollection_ == nullptr) return;
  tStatus status;
  registerMapCollection_->setRegisterAccessor(current, status);
}

// With a clean instrument-FPGA status: the instruction targets, a new snooping manager over the
// main target and the engine resources over its redirecting target. Otherwise no engine resources.
void tDeviceRfVyr::createInstructionFrameworkResources(tStatus& status) {
  instrumentFpgaStatus_.merge(status);
  if (instrumentFpgaStatus_.isNotFatal()) {
    ioAccessors_->createInstructionTargets(instrumentFpgaStatus_);
    qxifw::InstructionTarget* target = ioAccessors_->getInstructionTarget(instrumentFpgaStatus_);
    if (target != nullptr && instrumentFpgaStatus_.isNotFatal()) {
      SnoopingManager::SnoopingManager* created =
          new (instrumentFpgaStatus_, nQXAPAL000::kDefaultMemory) SnoopingManager::SnoopingManager(*target);
      destroy(snoopingManager_);
      snoopingManager_ = created;
    }
  }
  if (instrumentFpgaStatus_.isNotFatal() && snoopingManager_ != nullptr) {
    const qxifw::ContextInterface* root = ioAccessors_->getRootContext(instrumentFpgaStatus_);
    cbak::InstructionFrameworkResources* created = nullptr;
    if (instrumentFpgaStatus_.isNotFatal()) {
      created = new (instrumentFpgaStatus_, nQXAPAL000::kDefaultMemory) cbak::InstructionFrameworkResources(
          &snoopingManager_->getInstructionTarget(), root, &listModeReadResources_->getPollerStore(),
          listModeReadResources_->getStatusRegisterCheckPoolStore(), &reservationResources_.getActivityManager(),
          false);
    }
    destroy(instructionFrameworkResources_);
    instructionFrameworkResources_ = created;
    resourcesGeneration_ = __atomic_load_n(&generation_, __ATOMIC_SEQ_CST);
  }
  if (instrumentFpgaStatus_.isFatal()) destroy(instructionFrameworkResources_);
}

// Each engine context's register maps join the snooping manager, so that list mode sees their
// writes; a context that is absent is skipped.
void tDeviceRfVyr::attachSnoopableRegisterMaps() {
  tStatus& status = instrumentFpgaStatus_;
  if (status.isFatal() || instructionFrameworkResources_ == nullptr || snoopingManager_ == nullptr) return;
  cbak::InstructionFrameworkResources& engines = *instructionFrameworkResources_;
  RegisterMapCollection& maps = *registerMapCollection_;
  SnoopingManager::SnoopingManager& snooping = *snoopingManager_;
  const auto context = [](const qxifw::ContextInterface* found, tStatus& own) {
    if (found == nullptr || own.isFatal()) return static_cast<const qxifw::ContextInterface*>(nullptr);
    // The version check runs in report mode; with no version of its own to claim, its answer is
    // not a reason to leave the maps out.
    tStatus checked;
    found->checkVersion(0, 0, true, nullptr, nullptr, checked);
    return found;
  };
  const auto add = [&](auto* map, const qxifw::ContextInterface& where, uint32_t base) {
    if (map != nullptr) (void)snooping.addSnoopableRegMap(*map, where, base, status);
  };
  {
    tStatus own;
    if (const qxifw::ContextInterface* where = context(engines.getAcqBasebandContext(own), own)) {
      nRxBasebandEndpoint::tRxBasebandEndpoint* endpoint = maps.getRxBasebandEndpoint();
      const uint32_t base = endpoint->regmapTrailer().base;
      add(endpoint, *where, base);
      add(maps.getAd9695Rev2RegMap(), *where, base);
      add(maps.getAd9695WindowedRegMap(), *where, base);
    }
  }
  {
    tStatus own;
    if (const qxifw::ContextInterface* where = context(engines.getGenBasebandContext(own), own)) {
      nTxBasebandEndpoint::tTxBasebandEndpoint* endpoint = maps.getTxBasebandEndpoint();
      add(endpoint, *where, endpoint->regmapTrailer().base);
    }
  }
  {
    tStatus own;
    if (const qxifw::ContextInterface* where = context(engines.getAcqFrontEndContext(own), own)) {
      const uint32_t base = maps.getIqIn0CpldRegMap()->regmapTrailer().base;
      add(maps.getIqIn0CpldRegMap(), *where, base);
      add(maps.getIqCalExt0CpldRegMap(), *where, base);
      add(maps.getRxDcEndpoint(), *where, base);
    }
  }
  {
    tStatus own;
    if (const qxifw::ContextInterface* where = context(engines.getGenFrontEndContext(own), own)) {
      const uint32_t base = maps.getIqOut0CpldRegMap()->regmapTrailer().base;
      add(maps.getIqOut0CpldRegMap(), *where, base);
      add(maps.getIqCal0CpldRegMap(), *where, base);
      add(maps.getTxDcEndpoint(), *where, base);
    }
  }
  if (listModeReadResources_ != nullptr) {
    listModeReadResources_->setListModeSubsystems(engines.getAcquisitionSubsystem(), engines.getGenerationSubsystem(),
                                                  status);
  }
}

// In the private endpoint's register at 0x34: bit 8 set, bits 4 and 5 set, bits 0-1 = 2.
void tDeviceRfVyr::setPrivateControlDefaults(tStatus& status) {
  if (status.isFatal() || registerMapCollection_ == nullptr) return;
  auto& leds = registerMapCollection_->getPrivateEndpoint()->privateRegisters.ledControlReg;
  leds.setBit8(true, status).setBits5to4(3, status).setBits1to0(2, status).flush(status, true);
}

// ---- Routing topography --------------------------------------------------------------------------

void tDeviceRfVyr::buildRoutingTopography(tStatus& status) {
  routingResourcesManager_.detachSessions();
  if (status.isFatal() || instructionFrameworkResources_ == nullptr) return;
  tStatus lookup;
  qxpxiroutingmatrix::PxiTriggerRoutingHost* host = instructionFrameworkResources_->getPxiTriggerRoutingHost(lookup);
  if (host == nullptr || lookup.isFatal()) return;
  // The resources go before the programmer they write through.
  destroy(routingResources_);
  destroy(routeProgrammer_);
  routeProgrammer_ = new (status, nQXAPAL000::kDefaultMemory) qxpxiroutingmatrix::PxiRouteProgrammer(host);
  if (status.isFatal() || routeProgrammer_ == nullptr) {
    destroy(routeProgrammer_);
    return;
  }
  const uint32_t major = host->getMajorVersion();
  routingResources_ =
      new (status, nQXAPAL000::kDefaultMemory) topWqtReferenceFpga::RoutingResources(routeProgrammer_, status);
  if (major == qxpxiroutingmatrix::expectedRoutingMatrixVersion.majorVersion) {
    host->setExpectedVersion(qxpxiroutingmatrix::expectedRoutingMatrixVersion);
  }
  if (status.isFatal()) {
    destroy(routingResources_);
    destroy(routeProgrammer_);
    return;
  }
  routingResourcesManager_.setRoutingResources(routingResources_);
}

// Quiesce and resume wait for a reset or a recovery to end: neither is undone by one, nor meets the
// topography it replaces. A programming that is under way (a personality download whose request
// entered before the quiesce) takes the topography down and builds the next one under the ioctl
// mutex: the topography is touched under it here too. Nothing that holds the ioctl mutex waits at
// the gate or for resetMutex, so the programming ends and lets both go on.
// The quiesce of a stop or a power-down ends the FPGA waits again once the gate is shut: a reset or
// a recovery that ran since leaveService ended them has put a new FPGA object in place, on which a
// request may have begun a wait since. From here on no reset runs (the gate is not open) and a
// recovery drains the requests itself, so no wait that begins later outlives the drain.
bool tDeviceRfVyr::quiesce(const nQXAPAL000::tEventDescriptor&, uint32_t mode, bool) {
  {
    nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> reset(resetMutex_);
    setPlatformGate(mode > 1 ? kIOGatePaused : kIOGateClosed);
    if (leavingService_ && fpga_ != nullptr) {
      tStatus aborted;
      fpga_->abortAll(kStatusDeviceReset, aborted);
    }
    nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> ioctl(ioctlMutex_);
    // The sessions lose their routes and stay registered: resume gives them the kept topography.
    routingResourcesManager_.detachSessions();
  }
  cancelAllAsyncIO();
  return true;
}

void tDeviceRfVyr::resumeIO(const nQXAPAL000::tEventDescriptor&) {
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> reset(resetMutex_);
  {
    // The topography as the last programming left it: none when its restore stopped before building
    // one.
    nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> ioctl(ioctlMutex_);
    if (routingResources_ != nullptr) routingResourcesManager_.setRoutingResources(routingResources_);
  }
  setPlatformGate(kIOGateOpen);
}

// A stop or a power-down quiesces (from a running device) and drains the requests next. The FPGA
// waits in flight (interrupts, FIFO data, without a limit if they asked for none) end with a reset's
// code first, as a reset's drain ends them: once the gate is closed nothing user mode can send
// reaches them, the drain would wait for an interrupt or for data that may never come, and the
// quiesce waits for the ioctl mutex, which a request may hold while it waits for such a wait. Under
// resetMutex, as a reset's or a recovery's abort: the FPGA object is not replaced meanwhile (and the
// quiesce that follows ends the waits again on whichever object is there then).
void tDeviceRfVyr::leaveService(const nQXAPAL000::tEventDescriptor&) {
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> reset(resetMutex_);
  leavingService_ = true;
  if (fpga_ != nullptr) {
    tStatus aborted;
    fpga_->abortAll(kStatusDeviceReset, aborted);
  }
}

} // namespace nQX9713K000
