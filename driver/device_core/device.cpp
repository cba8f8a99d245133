#include "device_core/device.h"

#include "engine_control/instruction_framework_resources.h"

#include "platform/log/qxsdbg.h"
#include "platform/memory/memory.h"
#include "platform/pci/pci_config.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000 {

// Every operation of the device's three interfaces reaches its family's body.
static_assert(requireWired(nRequests::tOperations_qx9713k{}));
static_assert(requireWired(nRequests::tOperations_atomicvyrddkwqt{}));
static_assert(requireWired(nRequests::tOperations_pxiCooling{}));

namespace {

using nQXAPAL000::kComponentName;
using nQXAPAL000::tEventDescriptor;
using tStatus = nQXAPALS100::tStatus;

constexpr const char kFile[] = "source/qx9713k/tDeviceRfVyr";
constexpr int32_t kNoEngineResources = static_cast<int32_t>(kStatusNoEngineResources);
constexpr uint32_t kFixupBit = 1u << 14;
constexpr uint32_t kFixupField = 0x7000;
constexpr uint32_t kFixupValue = 0x3000;

void setCode(tStatus& status, int64_t code, int32_t line) { status.setCode(code, kComponentName, kFile, line); }

// A mutex a path takes and lets go more than once, given back at the latest when the path returns.
class tHeldMutex {
public:
  explicit tHeldMutex(nQXAPAL000::tMutex& mutex) : mutex_(mutex) {}
  ~tHeldMutex() { release(); }
  tHeldMutex(const tHeldMutex&) = delete;
  tHeldMutex& operator=(const tHeldMutex&) = delete;
  void acquire() {
    if (held_) return;
    mutex_.acquire();
    held_ = true;
  }
  void release() {
    if (!held_) return;
    held_ = false;
    mutex_.release();
  }

private:
  nQXAPAL000::tMutex& mutex_;
  bool held_ = false;
};

template <typename T>
void destroy(T*& object) {
  delete object;
  object = nullptr;
}

} // namespace

tDeviceRfVyr::tDeviceRfVyr(const nQXAPAL000::tPCIFunctionRecord& record, tStatus& status)
    : tPCIDevice(record, status), barMapping_(nullptr), ioAccessors_(nullptr), flash_(nullptr), partitionTokens_(),
      flashPartitionManager_(nullptr),
      reservationResources_(kNoEngineResources, kNoEngineResources, kNoEngineResources, kNoEngineResources,
                            kNoEngineResources, kNoEngineResources, true),
      routeProgrammer_(nullptr), routingResources_(nullptr), routingResourcesManager_(status),
      primitiveManager_(new (status, nQXAPAL000::kDefaultMemory)
                            PrimitiveManager(&reservationResources_.getReservationManager())),
      dspInitializer_(status), ioctlMutex_(status),
      resetMutex_(status), platformGate_(kIOGateClosed), armDispatcher_(), visaDispatcher_(this, status), attributes_(), basecardStrapRevision_(kStrapNotRead),
      iqDaughterCardStrapRevision_(kStrapNotRead), capabilities_(), overallStatus_(), hardwareStatus_(),
      basecardStatus_(), iqDaughterCardStatus_(), instrumentFpgaStatus_(), fatalStatus_(), deviceErrorCode_(0),
      startCount_(0), generation_(0), listShadowView_(&generation_, &ioctlMutex_), fpgaObjectCount_(0),
      registerMapCollection_(nullptr), snoopingManager_(nullptr), listModeReadResources_(nullptr), instrument_(this),
      fpgaSessions_(this), cooling_(this), interfaceList_{},
      interfaceCount_(0), iqDaughterCardsPresent_(false), iqDaughterCardsChecked_(false), fpgaSessionFront_(*this),
      atomicVyrInterface_(&fpgaSessionFront_), fpgaManager_(nullptr), fpga_(nullptr), instructionFrameworkResources_(nullptr),
      shutdownInterruptThread_(status), shutdownThreadController_(), nodeRecord_(nullptr) {
  if (status.isNotFatal()) shutdownThreadController_.start(&shutdownInterruptThread_, status);
  if (status.isNotFatal()) {
    interfaceList_[0] = &instrument_;
    interfaceList_[1] = &fpgaSessions_;
    interfaceList_[2] = &cooling_;
    interfaceList_[3] = nullptr;
    interfaceCount_ = kInterfaceCount;
  }
}

tDeviceRfVyr::~tDeviceRfVyr() {
  detachRoutingSessions();
  stopShutdownInterruptThread();
  destroyFpga();
  destroy(fpgaManager_);
  // The engine resources issue their instructions through the snooping manager's target.
  destroy(instructionFrameworkResources_);
  destroy(listModeReadResources_);
  destroy(snoopingManager_);
  destroy(registerMapCollection_);
  destroy(primitiveManager_);
  destroy(flashPartitionManager_);
  destroy(flash_);
  destroy(ioAccessors_);
  unmapBar();
}

void tDeviceRfVyr::advanceCounters() {
  __atomic_add_fetch(&startCount_, 1, __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&generation_, 1, __ATOMIC_SEQ_CST);
}

void tDeviceRfVyr::deriveStatus(tStatus& stage, const tStatus& from) {
  stage = tStatus();
  if (from.isFatal()) stage.merge(from);
}

// Every routing session loses its routes but stays registered for the next topography; the
// topography goes.
void tDeviceRfVyr::detachRoutingSessions() {
  routingResourcesManager_.detachSessions();
  destroy(routingResources_);
  destroy(routeProgrammer_);
}

void tDeviceRfVyr::stopShutdownInterruptThread() {
  if (!shutdownThreadController_.isRunning()) return;
  shutdownInterruptThread_.requestStop();
  shutdownThreadController_.join();
}

void tDeviceRfVyr::unmapBar() {
  if (barMapping_ == nullptr) return;
  unmapBAR(const_cast<void*>(barMapping_), 0);
  barMapping_ = nullptr;
}

// ---- Sessions ---------------------------------------------------------------------------------------

nQXAPAL000::tSession* tDeviceRfVyr::createSession(const tEventDescriptor&, nQXAPAL000::tDeviceInterface* interface,
                                                  tStatus& status) {
  const bool referenced = acquireOperation(nullptr, status, kWaitForever);
  nQXAPAL000::tSession* session = nullptr;
  if (status.isNotFatal()) {
    if (interface == &instrument_ || interface == &cooling_) {
      auto* created = new (status, nQXAPAL000::kDefaultMemory)
          tDeviceRfVyrSession(interface, routingResourcesManager_, &generation_, status);
      if (created != nullptr && status.isFatal()) {
        delete created;
        created = nullptr;
      }
      session = created;
    } else if (interface == &fpgaSessions_) {
      // -52010 (after the overall status) without an FPGA object.
      session = wqtvyr::openFpgaSession(fpgaSessionFront_, fpga_, interface, overallStatus_, status);
    } else {
      setCode(status, nQXAPAL000::kStatusNotSupported, __LINE__);
    }
  }
  if (referenced) releaseOperation(nullptr);
  return session;
}

// Under the ioctl mutex, as the close: the FPGA object the session claimed its FIFOs on stays
// meanwhile, or has gone already.
void tDeviceRfVyr::cancelSessionIO(const tEventDescriptor& descriptor) {
  tPCIDevice::cancelSessionIO(descriptor);
  nQXAPAL000::tSession* session = descriptor.getSession();
  if (session == nullptr || session->getInterface() != &fpgaSessions_) return;
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> ioctl(ioctlMutex_);
  static_cast<wqtvyr::AtomicVyrSession*>(session)->endSessionFifoWaits();
}

void tDeviceRfVyr::destroySession(const tEventDescriptor&, nQXAPAL000::tSession* session) {
  ioctlMutex_.acquire();
  if (session != nullptr && (session->getInterface() == &instrument_ || session->getInterface() == &cooling_)) {
    auto* own = static_cast<tDeviceRfVyrSession*>(session);
    visaDispatcher_.release(own->visaInitializeCount);
    listShadowView_.leave(own->getListModeSession());
  } else {
    // Whatever session goes gives back in the hardware's place.
    listShadowView_.leave(nullptr);
  }
  delete session;
  ioctlMutex_.release();
}

// Only the routing session's notifier is served; the session must be one of the instrument or the
// cooling interface.
void tDeviceRfVyr::createIONotifier(const tEventDescriptor& descriptor, uint32_t notifierId,
                                    const nQXAPAL000::tIONotifierParams& params, tStatus& status) {
  nQXAPAL000::tSession* session = descriptor.getSession();
  const bool referenced = acquireOperation(session, status, kWaitForever);
  if (notifierId == qxark::RoutingSession::kNotifierID && session != nullptr &&
      (session->getInterface() == &instrument_ || session->getInterface() == &cooling_)) {
    qxark::RoutingSession& routing = static_cast<tDeviceRfVyrSession*>(session)->getRoutingSession();
    if (routing.isConstructed()) routing.initializeNotifier(params, status);
  }
  if (referenced) releaseOperation(session);
}

void tDeviceRfVyr::destroyIONotifier(const tEventDescriptor& descriptor, uint32_t notifierId) {
  nQXAPAL000::tSession* session = descriptor.getSession();
  tStatus status;
  const bool referenced = acquireOperation(session, status, kWaitForever);
  if (notifierId == qxark::RoutingSession::kNotifierID && session != nullptr &&
      (session->getInterface() == &instrument_ || session->getInterface() == &cooling_)) {
    static_cast<tDeviceRfVyrSession*>(session)->getRoutingSession().shutdownNotifier();
  }
  if (referenced) releaseOperation(session);
}

void tDeviceRfVyr::applyDeviceErrorToSession(wqtvyr::AtomicVyrSession* session) {
  if (session != nullptr) wqtvyr::applyDeviceErrorToSession(fpgaSessionFront_, *session);
}

namespace {
// The primitive manager's list-state listeners, once the collection hands out a manager.
template <class Collection>
void addManagerListStateListeners(Collection& collection, listmodek::Session& session, tStatus& status) {
  if constexpr (tManagerCollection<Collection>) {
    if (status.isFatal()) return;
    if (auto* manager = collection.getPrimitiveManager()) {
      manager->addListStateListeners(session, status);
    } else {
      status.setCode(nQXAPAL000::kStatusNotInitialized, kComponentName, kFile, __LINE__);
    }
  }
}
} // namespace

void tDeviceRfVyr::startCommitSnooping(listmodek::Session* session, tStatus& status) {
  if (status.isFatal()) return;
  // The engine resources exist only while an instrument FPGA image is loaded.
  if (listModeReadResources_ == nullptr || instructionFrameworkResources_ == nullptr) {
    setCode(status, kStatusNoEngineResources, __LINE__);
    return;
  }
  if (session == nullptr) {
    setCode(status, nQXAPAL000::kStatusNullBuffer, __LINE__);
    return;
  }
  listModeReadResources_->addListenersToSession(*session, status);
  if (status.isNotFatal() && snoopingManager_ != nullptr) snoopingManager_->addListenersToSession(*session, status);
  if (status.isNotFatal()) instructionFrameworkResources_->attachListStateListeners(*session, status);
  addManagerListStateListeners(instrument_.collection, *session, status);
}

rfkyoreserve_impl::ReservationClient* tDeviceRfVyr::createReservationClient(const char* descriptor, tStatus& status) {
  if (status.isFatal()) return nullptr;
  return new (status, nQXAPAL000::kDefaultMemory)
      rfkyoreserve_impl::ReservationClient(descriptor, reservationResources_, status);
}

qxifw::InstructionTarget* tDeviceRfVyr::selectInstructionTarget(uint32_t first, uint32_t second, tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (first != 0 || second != 0) {
    setCode(status, nQXAPAL000::kStatusInvalidParameter, __LINE__);
    return nullptr;
  }
  if (ioAccessors_ == nullptr) {
    setCode(status, nQXAPAL000::kStatusNotPresent, __LINE__);
    return nullptr;
  }
  return ioAccessors_->getSecondaryInstructionTarget(status);
}

// ---- Start and stop -----------------------------------------------------------------------------------

void tDeviceRfVyr::start(const tEventDescriptor& descriptor, tStatus& status) { startHardware(descriptor, status); }

void tDeviceRfVyr::stop(const tEventDescriptor& descriptor) { stopHardware(descriptor); }

void tDeviceRfVyr::startHardware(const tEventDescriptor&, tStatus& status) {
  advanceCounters();
  attributes_.clear();
  configureDMA(nQXAPAL000::tDMAConfiguration::kDMAType64Bit, status);

  // Hardware stage: the first error undoes the whole stage and fails the start. A session of an
  // earlier start may close at any point of it (nothing else gets past the closed gate): the close
  // holds the ioctl mutex and reaches the reservation and routing managers, the primitive manager,
  // the maps and the FPGA object, so the start builds and replaces them under that mutex too, as
  // power-up and the programming hooks do. It holds neither mutex while it waits out the old board
  // object's shutdown handler (a recovery in that call waits for both); from the new board object
  // on it holds the reset mutex as well (recovery waits for it).
  tHeldMutex serialised(resetMutex_);
  tHeldMutex ioctl(ioctlMutex_);
  const auto failed = [&] {
    if (status.isNotFatal()) return false;
    ioctl.release();
    serialised.release();
    releaseHardwareObjects();
    return true;
  };
  if (failed()) return;
  ioctl.acquire();
  unmapBar();
  barMapping_ = mapBAR(0, status, 0);
  if (failed()) return;

  const nQXAPAL000::tPCIFunctionRecord& record = getRecord();
  destroy(ioAccessors_);
  ioAccessors_ = new (status, nQXAPAL000::kDefaultMemory) IoAccessors(
      record.memoryBars[0].address, barMapping_, record.memoryBars[0].size, status, tIoAccessorsParameters{});
  if (failed()) return;
  // No map of the collection keeps a register accessor the hub replaces or drops, whoever asks it to.
  ioAccessors_->setRegisterAccessorUser(this);

  createRegisterMapCollection(status);
  if (failed() || registerMapCollection_ == nullptr) return;

  destroy(listModeReadResources_);
  listModeReadResources_ = new (status, nQXAPAL000::kDefaultMemory) ListModeRegisterReadResources(status);
  if (failed() || listModeReadResources_ == nullptr) return;

  // The FPGA object stands on the board object: it goes first, and the old board object's shutdown
  // handler is waited out before that goes.
  destroyFpga();
  ioctl.release();
  quietShutdownHandler();
  serialised.acquire();
  ioctl.acquire();
  createFpgaManager(status);
  if (failed()) return;
  fpgaManager_->initialize(status);
  if (failed()) return;

  applyPciExpressFixup(status);
  if (failed()) return;
  destroyFpga();
  fpga_ = new (status, nQXAPAL000::kDefaultMemory) wqtvyr::AtomicVyrResources(fpgaManager_, status);
  if (failed()) return;
  createFlash(status);
  if (failed()) return;

  // Each stage's status says what this start did: it begins from the stage before it, not from what
  // an earlier start or transition left (a failure that has gone is not kept).
  deriveStatus(hardwareStatus_, status);
  if (hardwareStatus_.isNotFatal()) createFlashPartitionManager(hardwareStatus_);

  // Later stages keep their errors in their statuses; the start goes on.
  deriveStatus(basecardStatus_, hardwareStatus_);
  publishAttributes(basecardStatus_);
  createPrimitiveManager(basecardStatus_);
  initializeBasecard(basecardStatus_);
  // The properties follow the attributes this start read (after the add-device, which registers them
  // itself). A refusal fails neither the start nor a stage: it is logged and owed.
  followAttributesOwed();

  deriveStatus(iqDaughterCardStatus_, basecardStatus_);
  deriveStatus(instrumentFpgaStatus_, basecardStatus_);
  runIqDaughterCardStage(iqDaughterCardStatus_);

  if (basecardStatus_.isNotFatal()) {
    buildRoutingTopography(basecardStatus_);
    waitForCoreBasebandReady(basecardStatus_);
  }
  downloadBuiltInImage(basecardStatus_);
  noteFpgaLoad();
  updateOverallStatus();
  ioctl.release();
  setPlatformGate(kIOGateOpen);
}

void tDeviceRfVyr::stopHardware(const tEventDescriptor&) {
  advanceCounters();
  leaveInstrumentFpga();
  releaseHardwareObjects();
}

void tDeviceRfVyr::leaveInstrumentFpga() {
  // Serialised with recovery. A session that closes holds the ioctl mutex, and its list-mode session
  // calls into the engine objects, the snooping manager and the primitive manager as it goes: they go
  // under it too, the routes first (they are written through the engine objects).
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> reset(resetMutex_);
  // Out of service the gate is closed, whatever the quiesce left: a reset or a recovery gives back
  // a closed one.
  setPlatformGate(kIOGateClosed);
  leavingService_ = false;
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> ioctl(ioctlMutex_);
  detachRoutingSessions();
  {
    tStatus status;
    checkIqDaughterCardFpgaRevision(status);
  }
  {
    tStatus status;
    resetReferenceClockOutputs(status);
  }
  {
    tStatus status;
    releaseInstructionFrameworkObjects(status);
  }
  // The flash image replaces the personality: its endpoints go first, as the FPGA lock's writer. The
  // FPGA object stays. No reader is inside to wait for, with the reset and ioctl mutexes held here:
  // the requests drained behind the shut gate, which only the next transition opens (a reset refuses
  // a device out of service, a recovery gives back the gate the quiesce left), and a close takes the
  // reader side only under the ioctl mutex. A reader let in here would wait for ever: a power-down
  // has lifted its aborts by now, and a reset that would end the wait needs the reset mutex.
  if (fpga_ != nullptr) fpga_->destroyPersonalityEndpoints();
  {
    tStatus status;
    restoreFlashImage(status);
  }
}

bool tDeviceRfVyr::releaseHardwareObjects() {
  // The shutdown thread lives as long as the device: a call of the board's shutdown handler it has
  // taken reads the interrupt-status map and goes through the board object's interrupt manager, so
  // it is disarmed and waited out before either goes. Never called on that thread, nor with the
  // ioctl mutex held (a recovery in that call waits for it).
  quietShutdownHandler();
  // A closing session reaches the primitive manager, the maps and the FPGA object: not while they go.
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> ioctl(ioctlMutex_);
  destroy(flashPartitionManager_);
  destroy(flash_);
  // The full primitive manager's primitives stand on the collection's maps: the short one takes its
  // place until the next basecard stage.
  if (primitiveManager_ != nullptr && registerMapCollection_ != nullptr) {
    destroy(primitiveManager_);
    tStatus status;
    primitiveManager_ = new (status, nQXAPAL000::kDefaultMemory)
        PrimitiveManager(&reservationResources_.getReservationManager());
  }
  destroy(registerMapCollection_);
  destroyFpga();
  destroy(fpgaManager_);
  destroy(listModeReadResources_);
  destroy(ioAccessors_);
  unmapBar();
  return true;
}

void tDeviceRfVyr::createRegisterMapCollection(tStatus& status) {
  if (status.isFatal()) return;
  releaseInstructionFrameworkObjects(status);
  RegisterMapCollection* created = new (status, nQXAPAL000::kDefaultMemory)
      RegisterMapCollection(ioAccessors_->getBarAccessor(), ioAccessors_->getRegisterAccessor(),
                            getRecord().subsystemId, status, &armDispatcher_);
  destroy(registerMapCollection_);
  if (status.isFatal()) {
    destroy(created);
    return;
  }
  registerMapCollection_ = created;
}

// The FPGA board object over BAR 0, the upper window and the register accessor, with the private
// and core-baseband endpoints of the register-map collection; it arms the device's shutdown thread.
// The caller has let the FPGA object go and waited out the old board object's shutdown handler.
void tDeviceRfVyr::createFpgaManager(tStatus& status) {
  if (status.isFatal()) return;
  destroy(fpgaManager_);
  RegisterMapCollection& maps = *registerMapCollection_;
  fpgaManager_ = new (status, nQXAPAL000::kDefaultMemory)
      tFpgaManager(this, ioAccessors_->getMappedBarAccessor(), ioAccessors_->getMappedUpperWindowAccessor(),
                   ioAccessors_->getRegisterAccessor(), maps.getPrivateEndpoint(), maps.getCoreBasebandEndpoint(),
                   &maps.getExtendedPrivateRegMap()->interruptStatus, status);
}

void tDeviceRfVyr::createFlash(tStatus& status) {
  if (status.isFatal()) return;
  cbak::tFlashMicronVexlRfVyr* created = new (status, nQXAPAL000::kDefaultMemory)
      cbak::tFlashMicronVexlRfVyr(getRecord().memoryBars[0].address, reinterpret_cast<uint64_t>(barMapping_),
                            ioAccessors_->getBarAccessor(), status);
  destroy(flash_);
  if (created == nullptr || status.isFatal()) {
    destroy(created);
    setCode(status, nQXAPAL000::kStatusMemoryFull, __LINE__);
    return;
  }
  flash_ = created;
}

void tDeviceRfVyr::createFlashPartitionManager(tStatus& status) {
  if (status.isFatal() || flash_ == nullptr) return;
  // Over the device's tokens: a client's token from the manager before this one is stale in it.
  wqtk::FlashPartitionManager* created = new (status, nQXAPAL000::kDefaultMemory) wqtk::FlashPartitionManager(
      *flash_, kCorePartitions, sizeof kCorePartitions / sizeof kCorePartitions[0], partitionTokens_, status);
  destroy(flashPartitionManager_);
  // A table that could not be loaded leaves no manager behind.
  if (status.isFatal()) {
    destroy(created);
    return;
  }
  flashPartitionManager_ = created;
}

// An FPGA older than the limit leaves a PCI Express setting of the bridge wrong: the configuration
// dword's field in bits 12-14 goes from 1xx to 011.
void tDeviceRfVyr::applyPciExpressFixup(tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t version = ioAccessors_->getBarAccessor()->read32(kFpgaVersionRegister, status);
  if (status.isFatal() || version > kPcieFixupVersionLimit) return;
  nQXAPAL000::tPCIFunctionRecord* handle = createConfigSpaceHandle(status);
  if (handle == nullptr) return;
  const uint32_t value = nQXAPAL000::readConfig32(*handle, kPcieFixupDword, status);
  if (status.isNotFatal() && (value & kFixupBit) != 0) {
    nQXAPAL000::writeConfig32(*handle, kPcieFixupDword, (value & ~kFixupField) | kFixupValue, status);
    nQXAPAL000::readConfig32(*handle, kPcieFixupDword, status);
  }
  destroyConfigSpaceHandle(handle);
}

void tDeviceRfVyr::checkIqDaughterCardFpgaRevision(tStatus& status) {
  if (status.isFatal() || fatalStatus_.isFatal() || !iqDaughterCardsPresent_) return;
  checkFpgaRevision(status);
}

void tDeviceRfVyr::checkFpgaRevision(tStatus& status) {
  if (status.isFatal()) return;
  if (registerMapCollection_ == nullptr) {
    setCode(status, kStatusStageNotBuilt, __LINE__);
    return;
  }
  auto& required = registerMapCollection_->getCoreBasebandEndpoint()->endpointRequired;
  const uint32_t revision = required.version.readRegister(status);
  const uint32_t oldest = required.oldestCompatibleVersion.readRegister(status);
  if (status.isFatal()) return;
  if (revision <= kNewestRefusedFpgaRevision) {
    setCode(status, kStatusFpgaTooOld, __LINE__);
  } else if (oldest > kNewestAcceptedOldestFpgaRevision) {
    setCode(status, kStatusDriverTooOldForFpga, __LINE__);
  }
}

void tDeviceRfVyr::releaseInstructionFrameworkObjects(tStatus& status) {
  // The lists end with the FPGA that goes; what they may have written stays on the chips and the
  // cards, behind records the primitives keep across the reload.
  if (instructionFrameworkResources_ != nullptr && instructionFrameworkResources_->anyListStarted())
    listsMayHavePlayed_ = true;
  dspInitializer_.attachEngineResources(nullptr);
  if (primitiveManager_ != nullptr) primitiveManager_->setInstructionFrameworkResources(nullptr);
  reservationResources_.getReservationManager().deviceReset();
  destroy(instructionFrameworkResources_);
  destroy(snoopingManager_);
  if (listModeReadResources_ != nullptr) {
    tStatus step;
    listModeReadResources_->clearListModeSubsystems(step);
    status.merge(step);
  }
  if (ioAccessors_ != nullptr) {
    if (registerMapCollection_ != nullptr) registerMapCollection_->restoreReadRequestAccessors();
    ioAccessors_->destroyInstructionTargets();
  }
}

// The FPGA goes back to the image in flash unless the board is in error.
void tDeviceRfVyr::restoreFlashImage(tStatus& status) {
  if (!getDeviceFlag() || fpgaManager_ == nullptr) return;
  if (getDeviceErrorCode() < 0 || basecardStatus_.isFatal() || fatalStatus_.isFatal()) return;
  const uint32_t offset = getStoredImageOffset(status);
  fpgaManager_->programFpgaFromFlashOffset(offset, false, kFlashReprogrammingWaitNs, status);
  reinitializeFlashWindow();
}

// A reloaded FPGA starts with its flash window unconfigured; the next flash object (a later start)
// finds its controller only through a configured window.
void tDeviceRfVyr::reinitializeFlashWindow() {
  if (flash_ == nullptr) return;
  tStatus status;
  flash_->reinitializeWindow(status);
  flash_->resetPageWindow(status);
}

uint32_t tDeviceRfVyr::getStoredImageOffset(tStatus& status) {
  if (status.isFatal() || flashPartitionManager_ == nullptr) return 0;
  flashPartitionManager_->load(true, status);
  wqtk::PartitionInfo info{};
  flashPartitionManager_->getPartitionInfo(info, kBootImagePartition, status);
  return status.isNotFatal() ? info.offset : 0;
}

// ---- Readiness ----------------------------------------------------------------------------------------

void tDeviceRfVyr::checkDriverStatus(uint32_t level, tStatus& status) {
  if (overallStatus_.isClean() || status.isFatal()) return;
  if (fatalStatus_.isFatal()) {
    status.merge(fatalStatus_);
    return;
  }
  switch (level) {
  case kDriverStatusNone:
    return;
  case kDriverStatusHardware:
    status.merge(hardwareStatus_);
    return;
  default:
    break;
  }
  if (fpgaManager_ != nullptr) {
    fpgaManager_->getStatus(status);
    fpgaManager_->getCpldManager().getStatus(status);
  }
  switch (level) {
  case kDriverStatusBasecard:
    status.merge(basecardStatus_);
    break;
  case kDriverStatusIqDaughterCards:
    status.merge(iqDaughterCardStatus_);
    break;
  case kDriverStatusInstrumentFpga:
    status.merge(instrumentFpgaStatus_);
    break;
  default:
    setCode(status, kStatusUnknownLevel, __LINE__);
    break;
  }
  const int32_t code = getDeviceErrorCode();
  if (code != 0) setCode(status, code, __LINE__);
}

void tDeviceRfVyr::updateOverallStatus() {
  overallStatus_ = tStatus();
  overallStatus_.merge(hardwareStatus_);
  overallStatus_.merge(basecardStatus_);
  overallStatus_.merge(iqDaughterCardStatus_);
  overallStatus_.merge(instrumentFpgaStatus_);
  overallStatus_.merge(fatalStatus_);
  if (fpgaManager_ != nullptr) {
    fpgaManager_->getStatus(overallStatus_);
    fpgaManager_->getCpldManager().getStatus(overallStatus_);
    return;
  }
  nQXAPAL000::logError(kFile, __LINE__, "Board object is null! Something is wrong.\n");
  setCode(overallStatus_, nQXAPAL000::kStatusMalformed, __LINE__);
}

void tDeviceRfVyr::recordFatalStatus(const tStatus& status) {
  fatalStatus_.merge(status);
  updateOverallStatus();
  if (fatalStatus_.isFatal()) {
    __atomic_exchange_n(&deviceErrorCode_, static_cast<int32_t>(fatalStatus_.getCode()), __ATOMIC_SEQ_CST);
  }
}

void tDeviceRfVyr::checkInitializationStatus(uint32_t selector, tStatus& status) {
  switch (selector) {
  case 0:
    status.merge(basecardStatus_);
    status.merge(iqDaughterCardStatus_);
    break;
  case 1:
    status.merge(basecardStatus_);
    break;
  case 2:
    status.merge(iqDaughterCardStatus_);
    break;
  default:
    setCode(status, nQXAPAL000::kStatusInvalidParameter, __LINE__);
    break;
  }
}

// ---- Attributes and queries ----------------------------------------------------------------------

// The record is parsed over what earlier starts read of it: a field this read does not reach keeps
// the module's value from the last read that found it (the record's defaults until then). The
// serial number likewise keeps the last one read.
void tDeviceRfVyr::publishAttributes(tStatus& status) { attributes_.publish(*this, capabilities_, status); }

void tDeviceRfVyr::addDeviceProperties(tStatus& status) {
  if (status.isFatal()) return;
  nQXAPAL000::tAutoLock<nQXAPAL000::tMutex> reset(resetMutex_);
  propertiesPublished_ = true;
  followAttributes(status);
}

void tDeviceRfVyr::selfTest(tStatus& status) {
  const int32_t code = getDeviceErrorCode();
  if (code != 0) setCode(status, code, __LINE__);
  if (status.isFatal()) return;
  if (ioAccessors_ == nullptr) {
    setCode(status, kStatusStageNotBuilt, __LINE__);
    return;
  }
  const uint32_t word = ioAccessors_->getBarAccessor()->read32(kDiagnosticRegister, status);
  if (status.isFatal()) return;
  if (word == 0xFFFFFFFFu) {
    setCode(status, kStatusSelfTestNoAnswer, __LINE__);
  } else if ((word & 0xFFu) == 0xE0u) {
    setCode(status, kStatusSelfTestFailed, __LINE__);
  }
}

uint32_t tDeviceRfVyr::getModuleRev(uint32_t selector, tStatus& status) {
  if (status.isFatal()) return 0;
  switch (selector) {
  case 0:
    return capabilities_.moduleRevision;
  case 1:
    return basecardStrapRevision_;
  case 2:
    return iqDaughterCardStrapRevision_;
  default:
    setCode(status, nQXAPAL000::kStatusResourceNotFound, __LINE__);
    return 0;
  }
}

void tDeviceRfVyr::getFirmwareRev(uint32_t& first, uint32_t& second) {
  first = capabilities_.firmwareRevision;
  second = capabilities_.secondaryFirmwareRevision;
}

uint32_t tDeviceRfVyr::getModulePartNumber(uint32_t flag, uint32_t index, tStatus& status) {
  if (status.isFatal()) return 0xFFFFFFFFu;
  if (flag != 0 || index > 1) {
    setCode(status, nQXAPAL000::kStatusInvalidParameter, __LINE__);
    return 0xFFFFFFFFu;
  }
  return index == 0 ? capabilities_.partNumber : capabilities_.partNumberSuffix;
}

// The rules run in order; a later one that fires replaces the code of an earlier one.
void tDeviceRfVyr::checkPersonalityVersion(uint32_t version, uint32_t oldestCompatibleVersion, tStatus& status) {
  const uint32_t board = capabilities_.moduleRevision;
  const uint32_t boardOldest = capabilities_.oldestCompatiblePersonalityRevision;
  int64_t code = 0;
  if (board < oldestCompatibleVersion) code = -1074100382;
  if (version < boardOldest) code = -1074100381;
  if (board < boardOldest) code = nQXAPAL000::kStatusHardwareFault;
  if (version < oldestCompatibleVersion) code = nQXAPAL000::kStatusMalformed;
  if (code != 0) setCode(status, code, __LINE__);
}

} // namespace nQX9713K000

template class nQX9713K000::tInterfaceTemplate_qx9713k<nQX9713K000::tDeviceRfVyr, nQX9713K000::nQXAPAL000::tSession>;
template class nQX9713K000::tInterfaceTemplate_atomicvyrddkwqt<nQX9713K000::tDeviceRfVyr,
                                                               nQX9713K000::nQXAPAL000::tSession>;
template class nQX9713K000::tInterfaceTemplate_pxiCooling<nQX9713K000::tDeviceRfVyr, nQX9713K000::nQXAPAL000::tSession>;
