// Reset, the two hooks around every FPGA programming, recovery from an FPGA shutdown, and the
// power transitions.
//
// Locks: resetMutex before ioctlMutex, never the other way. Reset, recovery and the power
// transitions hold resetMutex throughout; they take the ioctl mutex for their reprogramming and the
// replacement or release of the FPGA, engine and primitive objects, so that none overlaps a
// programming by the board object or a session's close. The hooks run under the ioctl mutex (the
// board object holds it).
// Nothing that waits out the shutdown handler holds resetMutex: recovery runs on that thread and
// waits for resetMutex.
#include "device_core/device.h"

#include "engine_control/instruction_framework_resources.h"
#include "fpga_interface/programming/built_in_image.h"
#include "platform/log/qxsdbg.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "platform/sync/mutex.h"
#include "platform/time/pollers.h"

namespace nQX9713K000 {
namespace {

using tStatus = nQXAPALS100::tStatus;

constexpr const char kFile[] = "source/qx9713k/tDeviceRfVyr";

template <typename T>
void destroy(T*& object) {
  delete object;
  object = nullptr;
}

} // namespace

// A new FPGA object over the board object, built on a status of its own (the caller's may hold the
// programming's error) and merged. One that could not be built whole (a lock it could not create) is
// not kept: the device goes on without one, as every path that meets none expects, until the next
// reset builds it.
void tDeviceRfVyr::createFpga(tStatus& status) {
  tStatus created;
  fpga_ = new (created, nQXAPAL000::kDefaultMemory) wqtvyr::AtomicVyrResources(fpgaManager_, created);
  if (created.isFatal()) destroyFpga();
  status.merge(created);
}

void tDeviceRfVyr::destroyFpga() {
  if (fpga_ == nullptr) return;
  __atomic_add_fetch(&fpgaObjectCount_, 1, __ATOMIC_SEQ_CST);
  destroy(fpga_);
}

void tDeviceRfVyr::drainRequests(int32_t code) {
  // Requests that arrive now wait at the gate, holding neither the ioctl mutex nor a reference. A gate
  // the platform closed stays closed.
  if (platformGate_ == kIOGateOpen) setIOGate(kIOGatePaused);
  if (fpga_ != nullptr) {
    tStatus aborted;
    fpga_->abortAll(code, aborted);
  }
  tStatus drained;
  waitForOutstandingOperations(false, drained, kWaitForever);
}

void tDeviceRfVyr::giveBackGate() {
  setIOGate(platformGate_);
  releaseGateEvent();
}

void tDeviceRfVyr::setPlatformGate(uint32_t gate) {
  platformGate_ = gate;
  giveBackGate();
}

void tDeviceRfVyr::quietShutdownHandler() {
  if (fpgaManager_ != nullptr) fpgaManager_->getShutdownInterruptHandler().disarmAndWait();
}

void tDeviceRfVyr::resetDevice(tStatus& status) {
  if (status.isFatal()) return;
  if (fatalStatus_.isFatal()) {
    // Nothing is reset; the sessions of the device that failed go stale all the same.
    advanceCounters();
    status.merge(fatalStatus_);
    return;
  }
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> reset(resetMutex_);
  // Only a running device is reset: a quiesced, stopped or powered-down one stays as the platform
  // left it, its sessions included. The check and the counters' first move are under resetMutex, so
  // no transition comes between them.
  if (platformGate_ != kIOGateOpen) {
    status.setCode(nQXAPAL000::kStatusDeviceNotReady, nQXAPAL000::kComponentName, kFile, __LINE__);
    return;
  }
  advanceCounters();
  drainRequests(kStatusDeviceReset);
  advanceCounters();
  __atomic_exchange_n(&deviceErrorCode_, 0, __ATOMIC_SEQ_CST);
  {
    // A session that closes holds the ioctl mutex, not a reference: it gives back what it holds in
    // the FPGA object either before the object goes or, seeing the moved counter, not at all.
    nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> ioctl(ioctlMutex_);
    destroyFpga();
    // The load runs on its own status: a warning the caller passed in comes back in the answer and
    // stays out of the level-4 readiness.
    tStatus loaded;
    if (fpgaManager_ != nullptr) {
      // A stage that failed earlier (a start's or a power-up's) is brought up again first: the
      // download needs the basecard, and the reset is how a client recovers the device.
      tStatus properties;
      redoFailedStages(properties);
      // The built-in image replaces whatever a client loaded or failed to load: what the manager
      // found of that image does not block it.
      fpgaManager_->forgetImageStatus();
      const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
      fpgaManager_->downloadBitstream_lz4(image.data, image.compressedSize, image.decodedSize, loaded);
      // A failed download still leaves an FPGA object. Its code stays in the status and, whether or
      // not the restore ran, in the level-4 readiness.
      createFpga(loaded);
      instrumentFpgaStatus_.merge(loaded);
      noteFpgaLoad();
      updateOverallStatus();
      loaded.merge(properties);
    }
    status.merge(loaded);
    forgetListsLeftBehind();
  }
  giveBackGate();
}

void tDeviceRfVyr::forgetListsLeftBehind() {
  // A download that failed before the FPGA was touched keeps the engine objects, which the moved
  // generation no longer follows: a list that started on them may have run to its end unseen.
  const bool unfollowed = resourcesGeneration_ != __atomic_load_n(&generation_, __ATOMIC_SEQ_CST);
  if (instructionFrameworkResources_ != nullptr && unfollowed && instructionFrameworkResources_->anyListStarted())
    listsMayHavePlayed_ = true;
  if (listsMayHavePlayed_ && primitiveManager_ != nullptr) {
    primitiveManager_->forgetListWrites();
    listsMayHavePlayed_ = false;
  }
}

void tDeviceRfVyr::forgetWhileUnfollowedListsMayPlay() {
  // A download that failed before the FPGA was touched leaves its engines running: a list that still
  // runs there may play at any time, and no request reads its end any more.
  if (primitiveManager_ != nullptr && instructionFrameworkResources_ != nullptr &&
      instructionFrameworkResources_->anyListPlays())
    primitiveManager_->forgetListWrites();
}

void tDeviceRfVyr::redoFailedStages(tStatus& status) {
  // The hardware stage fails the start, but for the partition manager, whose error it keeps.
  if (hardwareStatus_.isFatal() && flash_ != nullptr) {
    hardwareStatus_ = tStatus();
    createFlashPartitionManager(hardwareStatus_);
    cachePartitions();
  }
  // The basecard stage began from the hardware stage's status: it failed with it.
  if (hardwareStatus_.isNotFatal() && basecardStatus_.isFatal()) {
    // The start's basecard stage may have failed before it read the capability record. The reset's
    // caller is told of a refusal of the properties.
    bringUpBasecardAndIqCards(true, &status);
    return;
  }
  if (hardwareStatus_.isNotFatal() && iqDaughterCardStatus_.isFatal() && iqDaughterCardsPresent_) {
    // A board without IQ daughter cards keeps the error that says so: nothing to bring up.
    deriveStatus(iqDaughterCardStatus_, basecardStatus_);
    runIqDaughterCardStage(iqDaughterCardStatus_);
    updateOverallStatus();
  }
  followAttributes(status);
}

void tDeviceRfVyr::followAttributes(tStatus& status) {
  // A list read again the same keeps its registration: user mode never meets a device without it.
  if (!propertiesPublished_ || (!propertiesOwed_ && attributes_.matchesRegistered())) return;
  // Whatever the list held when they were registered: a start empties the list before it rebuilds it.
  attributes_.withdraw();
  tStatus registered;
  nQXAPAL000::tDevice::registerDeviceProperties(this, registered);
  propertiesOwed_ = registered.isFatal();
  if (registered.isNotFatal()) attributes_.noteRegistered();
  status.merge(registered);
}

void tDeviceRfVyr::followAttributesOwed() {
  tStatus status;
  followAttributes(status);
  if (status.isNotFatal()) return;
  const qxsdbg_Location location{kFile, __LINE__, ""};
  qxsdbg_printfPrefixedAtLevel(qxsdbg_kLevelError, &location,
                               "device properties refused (%lld): owed to the next reset, start or power-up",
                               static_cast<long long>(status.getCode()));
}

void tDeviceRfVyr::prepareForFpgaProgramming(tStatus& status) {
  __atomic_add_fetch(&generation_, 1, __ATOMIC_SEQ_CST);
  if (status.isFatal()) return;
  detachRoutingSessions();
  instrumentFpgaStatus_ = tStatus();
  instrumentFpgaStatus_.merge(basecardStatus_);
  releaseInstructionFrameworkObjects(status);
}

void tDeviceRfVyr::restoreAfterFpgaProgramming(tStatus& status) {
  // An early return leaves its error in the instrument-FPGA status as well, so that level-4 requests
  // never meet a clean status over missing engine objects.
  const auto stop = [&] {
    if (status.isNotFatal()) return false;
    instrumentFpgaStatus_.merge(status);
    noteFpgaLoad();
    updateOverallStatus();
    return true;
  };
  if (flash_ != nullptr) {
    flash_->reinitializeWindow(status);
    flash_->resetPageWindow(status);
  }
  if (status.isNotFatal()) rebindRegisterAccessors(status);
  applyPciExpressFixup(status);
  if (stop()) return;
  // The engine resources are gone at this point: the new manager starts without them.
  replacePrimitiveManager(status);
  if (stop()) return;
  initializeBasecardLink(status);
  if (iqDaughterCardsPresent_) {
    if (stop()) return;
    initializeIqDaughterCardLinks(status);
  }
  if (stop()) return;
  if (primitiveManager_ != nullptr) primitiveManager_->reinitialize(status);

  createInstructionFrameworkResources(status);
  attachSnoopableRegisterMaps();
  if (primitiveManager_ != nullptr) primitiveManager_->setInstructionFrameworkResources(instructionFrameworkResources_);
  noteFpgaLoad();
  updateOverallStatus();
  if (status.isFatal()) return;

  if (iqDaughterCardsPresent_ && primitiveManager_ != nullptr) primitiveManager_->initializeIqPrimitives(status);
  // A list that played before the reload wrote behind the primitives' records: they are forgotten
  // before any request trusts them.
  if (listsMayHavePlayed_ && primitiveManager_ != nullptr) {
    primitiveManager_->forgetListWrites();
    listsMayHavePlayed_ = false;
  }
  if (status.isNotFatal() || !iqDaughterCardsPresent_) buildRoutingTopography(status);
  if (instrumentFpgaStatus_.isNotFatal()) {
    if (!iqDaughterCardsPresent_ && instructionFrameworkResources_ != nullptr) {
      tStatus own;
      wqtifwprim::PowerRegulation* regulation = instructionFrameworkResources_->getPowerRegulation(own);
      if (regulation != nullptr) regulation->setEnable(false, own);
    }
    dspInitializer_.attachEngineResources(instructionFrameworkResources_);
    dspInitializer_.initialize(DspInitializer::kAcquisitionRateWord, DspInitializer::kGenerationRateWord, status);
  }
  nQXAPAL000::tSleepEfficientTimeout settle(kRestoreSettleMs, nQXAPAL200_kTimeUnitMilliseconds, true);
  settle.waitForTimeout();
  waitForCoreBasebandReady(status);
  instrumentFpgaStatus_.merge(status);
  // What failed only in the instrument FPGA's status (the engine objects and what they need) is the
  // programming's failure too: the caller is not told the load succeeded over a device that refuses
  // every level-4 request. An engine member that keeps its failure in its own status, as each does,
  // answers it when a request reaches that member.
  status.merge(instrumentFpgaStatus_);
  noteFpgaLoad();
  updateOverallStatus();
}

void tDeviceRfVyr::recoverFromFpgaShutdown(int32_t code, tStatus& status) {
  advanceCounters();
  if (fatalStatus_.isFatal()) {
    status.merge(fatalStatus_);
    return;
  }
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> reset(resetMutex_);
  drainRequests(code);
  advanceCounters();
  __atomic_exchange_n(&deviceErrorCode_, code, __ATOMIC_SEQ_CST);
  {
    // The board object's programming takes the ioctl mutex as well: the two never overlap.
    nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> ioctl(ioctlMutex_);
    // The routes are written through the engine objects' routing host: they go first.
    detachRoutingSessions();
    releaseInstructionFrameworkObjects(status);
    status = tStatus();
    destroyFpga();
    status = tStatus();
    // Without the hooks the engine objects stay released until the next programming or reset.
    if (fpgaManager_ != nullptr) {
      const uint32_t offset = getStoredImageOffset(status);
      fpgaManager_->programFpgaFromFlashOffset(offset, false, kFlashReprogrammingWaitNs, status);
      reinitializeFlashWindow();
    }
    setPrivateControlDefaults(status);
    if (fpgaManager_ != nullptr) createFpga(status);
    instrumentFpgaStatus_ = tStatus();
    instrumentFpgaStatus_.setCode(code, nQXAPAL000::kComponentName, kFile, __LINE__);
    noteFpgaLoad();
    updateOverallStatus();
  }
  giveBackGate();
}

void tDeviceRfVyr::powerDown(const nQXAPAL000::tEventDescriptor& descriptor) {
  advanceCounters();
  {
    // The FPGA waits that leaving service ended have drained; the FPGA object stays and serves waits
    // again.
    nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> reset(resetMutex_);
    if (fpga_ != nullptr) fpga_->clearAborts();
  }
  // As in a stop: the engine objects go with the FPGA that the flash image replaces.
  leaveInstrumentFpga();
  tPCIDevice::powerDown(descriptor);
}

void tDeviceRfVyr::powerUp(const nQXAPAL000::tEventDescriptor& descriptor) {
  advanceCounters();
  tPCIDevice::powerUp(descriptor);
  if (fatalStatus_.isFatal() || fpgaManager_ == nullptr) return;
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> reset(resetMutex_);
  // A session that closes holds the ioctl mutex and calls into the engine objects and the primitive
  // manager as it goes: they are replaced under it.
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> ioctl(ioctlMutex_);
  // A basecard stage that failed comes back whole: the attributes read first, as at a start, and the
  // properties after them. A power-up answers no one: a refusal is logged and owed, and the device
  // serves meanwhile.
  bringUpBasecardAndIqCards(basecardStatus_.isFatal(), nullptr);
}

void tDeviceRfVyr::bringUpBasecardAndIqCards(bool readCapabilities, tStatus* properties) {
  basecardStatus_ = tStatus();
  if (readCapabilities) {
    // As at a start: the capability record the basecard's checks compare with is read first.
    attributes_.clear();
    publishAttributes(basecardStatus_);
  }
  {
    // The power-down's reprogramming left the interrupts set up; initialize sets them up anew.
    tStatus undone;
    fpgaManager_->uninitialize(undone);
  }
  fpgaManager_->initialize(basecardStatus_);
  {
    // The engine objects and the maps' FIFO register accessor went with the FPGA that the power-down
    // replaced: the maps read through the endpoints' read requests again, as before a load. The
    // topography writes through the engine objects: it goes first, and the next reset builds it.
    detachRoutingSessions();
    tStatus released;
    releaseInstructionFrameworkObjects(released);
  }
  // The manager's primitives were built over the FPGA the power-down replaced.
  replacePrimitiveManager(basecardStatus_);
  applyPciExpressFixup(basecardStatus_);
  initializeBasecard(basecardStatus_);
  // What the stage read is what user mode reads.
  if (properties != nullptr) {
    followAttributes(*properties);
  } else {
    followAttributesOwed();
  }
  // The IQ daughter-card stage runs again whole: it begins from the basecard's status. No image is
  // loaded: the instrument FPGA keeps what its last load left, over the basecard's status.
  deriveStatus(iqDaughterCardStatus_, basecardStatus_);
  deriveStatus(instrumentFpgaStatus_, basecardStatus_);
  instrumentFpgaStatus_.merge(loadedFpgaStatus_);
  runIqDaughterCardStage(iqDaughterCardStatus_);
  updateOverallStatus();
}

} // namespace nQX9713K000
