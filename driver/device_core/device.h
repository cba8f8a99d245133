// The one object per board: it owns every per-board object (the mapped BAR and its accessor hub,
// the register-map collection, the flash objects, reservation and routing, list-mode support, the
// three device interfaces, the capability record and the attributes), keeps the readiness
// statuses that gate every request and the two counters that sessions compare, and brings the
// board up and down in stages.
//
// Locks: ioctlMutex serialises requests (the entry guard), session destruction and FPGA
// programming; resetMutex serialises reset and recovery with each other and with the platform's
// transitions, which set the I/O gate and the routing under it (quiesce and resume take the ioctl
// mutex as well for the routing, which FPGA programming replaces under it). What a session's close
// reaches (the maps, the board, FPGA, engine and primitive objects, the reservation and routing
// managers' contents) every path builds, replaces or releases under the ioctl mutex: the start, the
// stop's release, the power transitions, reset, recovery and the programming hooks. The platform
// runs the transitions (start, stop, quiesce, power) on the bus-services worker thread with the I/O
// gate closed. The counters and deviceErrorCode are atomics: request threads read them without a
// lock.
#pragma once

#include <stdint.h>

#include "board_description/device_capabilities.h"
#include "board_description/register_map_collection.h"
#include "board_primitives/primitive_manager.h"
#include "device_core/device_attributes.h"
#include "device_core/device_session.h"
#include "device_core/dsp_initializer.h"
#include "device_core/ioctl_collection.h"
#include "device_core/visa_dispatcher.h"
#include "fpga_interface/board/rf_vyr_fpga_manager.h"
#include "fpga_interface/flash/flash_micron_vexl.h"
#include "fpga_interface/flash/partitions/flash_partition_manager.h"
#include "platform/pci/pci_device.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "fpga_interface/shutdown/shutdown_interrupt.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread.h"
#include "register_access/hub/io_accessors.h"
#include "register_access/listmode/read_resources/list_mode_register_read_resources.h"
#include "register_access/listmode/shadow_view.h"
#include "register_access/listmode/snooping/snooping_manager.h"
#include "register_access/registry.h"
#include "request_interface/interfaces.h"
#include "routing_reservation/reservation/reservation_client.h"
#include "routing_reservation/routing/pxi_routing_matrix/pxi_trigger_routing_host.h"
#include "routing_reservation/routing/reference_fpga.h"
#include "routing_reservation/routing/routing_session.h"

namespace cbak {
class InstructionFrameworkResources;
}

namespace nQX9713K000 {

// A stage that is not built yet.
inline constexpr int64_t kStatusStageNotBuilt = -52010;
// The engine resources are not there (no instrument FPGA image).
inline constexpr int64_t kStatusNoEngineResources = -1074097800;
// A readiness level the device does not know.
inline constexpr int64_t kStatusUnknownLevel = -1074098126;
// The self test's answers: the bus returned nothing; the board reports a failure.
inline constexpr int64_t kStatusSelfTestNoAnswer = -1074097933;
inline constexpr int64_t kStatusSelfTestFailed = -1074100459;
// The instrument FPGA is older than this driver accepts, or needs a newer driver.
inline constexpr int64_t kStatusFpgaTooOld = -1074100462;
inline constexpr int64_t kStatusDriverTooOldForFpga = -1074100461;
// The driver and the board's revisions: the board is older than its oldest compatible driver
// revision allows (-52018), the driver is too old for the board, the board revision is below 1.
inline constexpr int64_t kStatusDriverTooOldForBoard = -1074098131;
inline constexpr int64_t kStatusBoardTooOldForDriver = -1074098132;
// A CPLD's oldest compatible version is above the version this driver expects; its version is below
// the oldest this driver works with.
inline constexpr int64_t kStatusDriverTooOldForCpld = -1074098139;
inline constexpr int64_t kStatusCpldTooOld = -1074098141;
// A strap revision differs from the capability record's.
inline constexpr int64_t kStatusStrapMismatch = -1074097903;
// What a reset does to the FPGA waits and to the sessions of the old state.
inline constexpr int32_t kStatusDeviceReset = -1074097799;

class tDeviceRfVyr : public nQXAPAL000::tPCIDevice, private iRegisterAccessorUser {
public:
  using tFpgaManager = wqtvyr::RfVyrFpgaManager<tDeviceRfVyr>;
  using tRequestSession = tDeviceRfVyrSession;
  using IoctlCollection = nQX9713K000::IoctlCollection;
  using tInstrumentInterface = tInterfaceTemplate_qx9713k<tDeviceRfVyr, nQXAPAL000::tSession>;
  using tFpgaSessionInterface = tInterfaceTemplate_atomicvyrddkwqt<tDeviceRfVyr, nQXAPAL000::tSession>;
  using tCoolingInterface = tInterfaceTemplate_pxiCooling<tDeviceRfVyr, nQXAPAL000::tSession>;

  // This driver's revision and the oldest board revision it works with.
  static constexpr uint32_t kDriverRevision = 13;
  static constexpr uint32_t kDriverOldestCompatibleRevision = 1;
  // FPGA versions above this need no PCI Express fix-up.
  static constexpr uint32_t kPcieFixupVersionLimit = 0x170421FF;
  static constexpr uint32_t kPcieFixupDword = 0xC8;
  static constexpr uint32_t kFpgaVersionRegister = 0x4;
  static constexpr uint32_t kDiagnosticRegister = 0xA10;
  static constexpr uint32_t kNewestRefusedFpgaRevision = 0x16042717;
  static constexpr uint32_t kNewestAcceptedOldestFpgaRevision = 0x20081713;
  static constexpr uint32_t kInterfaceCount = 3;
  // The core flash partitions.
  static constexpr uint32_t kCorePartitions[] = {11, 12, 1, 2, 3, 7, 8, 9, 4, 10};
  static constexpr uint32_t kBootImagePartition = 4;
  // Partitions with a higher identifier are read into the partition cache at the basecard stage.
  static constexpr uint32_t kCachedPartitionsAbove = 79;
  // How long a reprogramming from flash may take to bring the FPGA back.
  static constexpr uint32_t kFlashReprogrammingWaitNs = 701000000;
  // The CPLD versions this driver expects: basecard, IQ daughter cards (version, oldest).
  static constexpr uint32_t kBasecardCpldVersion = 0x16060116;
  static constexpr uint32_t kBasecardCpldOldestVersion = 0x15112312;
  static constexpr uint32_t kIqCpldVersion = 0x17033115;
  static constexpr uint32_t kIqCpldOldestVersion = 0x12072712;
  // The core-baseband memories: the largest valid count, the attempts, the poll period and limit.
  static constexpr uint32_t kMaxMemoryReadyCount = 159999999;
  static constexpr uint32_t kMemoryReadyAttempts = 5;
  static constexpr uint32_t kMemoryReadyPollMs = 20;
  static constexpr uint32_t kMemoryReadyLimitMs = 5000;
  // The wait after the instrument FPGA came back, before the memories are checked.
  static constexpr uint32_t kRestoreSettleMs = 50;

  tDeviceRfVyr(const nQXAPAL000::tPCIFunctionRecord& record, nQXAPALS100::tStatus& status);
  ~tDeviceRfVyr() override;

  // ---- The platform's operations -------------------------------------------------------------------
  nQXAPAL000::tDeviceInterface** getDeviceInterfaces() override { return interfaceList_; }
  nQXAPAL000::tPropertyEntry** getDeviceProperties() override { return attributes_.getList(); }
  nQXAPAL000::tSession* createSession(const nQXAPAL000::tEventDescriptor& descriptor,
                                      nQXAPAL000::tDeviceInterface* interface, nQXAPALS100::tStatus& status) override;
  // The session is about to close: besides its asynchronous I/O, the waits on the FIFOs an FPGA
  // session holds end (its other threads', without a limit perhaps), so that the close, which waits
  // for its requests, does not wait for them.
  void cancelSessionIO(const nQXAPAL000::tEventDescriptor& descriptor) override;
  void destroySession(const nQXAPAL000::tEventDescriptor& descriptor, nQXAPAL000::tSession* session) override;
  void start(const nQXAPAL000::tEventDescriptor& descriptor, nQXAPALS100::tStatus& status) override;
  void stop(const nQXAPAL000::tEventDescriptor& descriptor) override;
  bool quiesce(const nQXAPAL000::tEventDescriptor& descriptor, uint32_t mode, bool refuseIfOpen) override;
  void resumeIO(const nQXAPAL000::tEventDescriptor& descriptor) override;
  void powerDown(const nQXAPAL000::tEventDescriptor& descriptor) override;
  void powerUp(const nQXAPAL000::tEventDescriptor& descriptor) override;
  // Before a stop or a power-down quiesces or drains the requests: the FPGA waits in flight end with
  // a reset's code.
  void leaveService(const nQXAPAL000::tEventDescriptor& descriptor) override;
  void createIONotifier(const nQXAPAL000::tEventDescriptor& descriptor, uint32_t notifierId,
                        const nQXAPAL000::tIONotifierParams& params, nQXAPALS100::tStatus& status) override;
  void destroyIONotifier(const nQXAPAL000::tEventDescriptor& descriptor, uint32_t notifierId) override;

  // ---- Staged start and stop ---------------------------------------------------------------------------
  void startHardware(const nQXAPAL000::tEventDescriptor& descriptor, nQXAPALS100::tStatus& status);
  void stopHardware(const nQXAPAL000::tEventDescriptor& descriptor);
  // Stop and power-down: routing, the engine objects and the instrument FPGA go, the flash image comes
  // back; under resetMutex then the ioctl mutex.
  void leaveInstrumentFpga();
  bool releaseHardwareObjects();
  void createRegisterMapCollection(nQXAPALS100::tStatus& status);
  void createFlash(nQXAPALS100::tStatus& status);
  void createFlashPartitionManager(nQXAPALS100::tStatus& status);
  void applyPciExpressFixup(nQXAPALS100::tStatus& status);
  void checkIqDaughterCardFpgaRevision(nQXAPALS100::tStatus& status);
  // The core-baseband endpoint's revision must be above 0x16042717 and its oldest compatible
  // revision not above 0x20081713.
  void checkFpgaRevision(nQXAPALS100::tStatus& status);
  void releaseInstructionFrameworkObjects(nQXAPALS100::tStatus& status);
  // At a reset's end (under the ioctl mutex): the list-aware primitives forget what they wrote
  // where a list may have played on engine objects the reset dropped or left behind unfollowed.
  void forgetListsLeftBehind();
  // Before a request that may write, while the engine objects are left behind unfollowed: a list
  // still running on them may play again, so what it reaches forgets what it wrote.
  void forgetWhileUnfollowedListsMayPlay();
  void restoreFlashImage(nQXAPALS100::tStatus& status);
  void createPrimitiveManager(nQXAPALS100::tStatus& status);
  void initializeBasecard(nQXAPALS100::tStatus& status);
  void initializeBasecardLink(nQXAPALS100::tStatus& status);
  void checkBasecardCpld(nQXAPALS100::tStatus& status);
  void readBasecardStrapRevision(nQXAPALS100::tStatus& status);
  // The IQ daughter-card stage whole, as the start, a power-up and a reset's redo run it: the cards
  // initialised, then the firmware revision raised to the newest CPLD's.
  void runIqDaughterCardStage(nQXAPALS100::tStatus& status);
  void initializeIqDaughterCards(nQXAPALS100::tStatus& status);
  void initializeIqDaughterCardLinks(nQXAPALS100::tStatus& status);
  void checkIqDaughterCardCplds(nQXAPALS100::tStatus& status);
  void readIqDaughterCardStrapRevision(nQXAPALS100::tStatus& status);
  void resetIqDaughterCards(nQXAPALS100::tStatus& status);
  void updateFirmwareRevision(nQXAPALS100::tStatus& status);
  void waitForCoreBasebandReady(nQXAPALS100::tStatus& status);
  void resetReferenceClockOutputs(nQXAPALS100::tStatus& status);
  // The instrument FPGA stage: the built-in image, on a copy of the basecard status.
  void downloadBuiltInImage(nQXAPALS100::tStatus& status);

  // ---- Routing topography ----------------------------------------------------------------------------
  void buildRoutingTopography(nQXAPALS100::tStatus& status);
  // The flash offset of the FPGA boot image (partition 4); 0 on an error or without a partition
  // manager.
  uint32_t getStoredImageOffset(nQXAPALS100::tStatus& status);

  // ---- Readiness -----------------------------------------------------------------------------------------
  // level is a DriverStatusLevel.
  void checkDriverStatus(uint32_t level, nQXAPALS100::tStatus& status);
  void updateOverallStatus();
  void recordFatalStatus(const nQXAPALS100::tStatus& status);
  void checkInitializationStatus(uint32_t selector, nQXAPALS100::tStatus& status);

  // ---- Reset and the hooks the FPGA board object calls around every programming ----------------------
  // The reset request: drains every request, downloads the built-in image, builds a new FPGA object.
  void resetDevice(nQXAPALS100::tStatus& status);
  void prepareForFpgaProgramming(nQXAPALS100::tStatus& status);
  void restoreAfterFpgaProgramming(nQXAPALS100::tStatus& status);
  // On the shutdown thread.
  void recoverFromFpgaShutdown(int32_t code, nQXAPALS100::tStatus& status);

  // ---- Attributes and board queries ---------------------------------------------------------------
  // Reads the capability record and the attributes from it: the start and every redo of the
  // basecard stage.
  void publishAttributes(nQXAPALS100::tStatus& status);
  // The add-device's registration of the device properties user mode reads (nothing once status
  // holds an error). From then on they follow the attributes: every transition that reads them again
  // registers them again (followAttributes).
  void addDeviceProperties(nQXAPALS100::tStatus& status);
  void selfTest(nQXAPALS100::tStatus& status);
  uint32_t getModuleRev(uint32_t selector, nQXAPALS100::tStatus& status);
  void getFirmwareRev(uint32_t& first, uint32_t& second);
  uint32_t getModulePartNumber(uint32_t flag, uint32_t index, nQXAPALS100::tStatus& status);
  void checkPersonalityVersion(uint32_t version, uint32_t oldestCompatibleVersion, nQXAPALS100::tStatus& status);

  // ---- Session support -------------------------------------------------------------------------------
  void startCommitSnooping(listmodek::Session* session, nQXAPALS100::tStatus& status);
  rfkyoreserve_impl::ReservationClient* createReservationClient(const char* descriptor, nQXAPALS100::tStatus& status);
  qxifw::InstructionTarget* selectInstructionTarget(uint32_t first, uint32_t second, nQXAPALS100::tStatus& status);

  // ---- Parts ---------------------------------------------------------------------------------------------
  nQXAPAL000::tMutex& getIoctlMutex() { return ioctlMutex_; }
  nQXAPAL000::tMutex& getResetMutex() { return resetMutex_; }
  IoAccessors* getIoAccessors() const { return ioAccessors_; }
  RegisterMapCollection* getRegisterMapCollection() const { return registerMapCollection_; }
  wqtk::FlashPartitionManager* getFlashPartitionManager() const { return flashPartitionManager_; }
  cbak::tFlashMicronVexlRfVyr* getFlash() const { return flash_; }
  ListModeRegisterReadResources* getListModeReadResources() const { return listModeReadResources_; }
  // Whose values the list-aware components' shadows hold; under the ioctl mutex.
  listmodek::ShadowView& getListShadowView() { return listShadowView_; }
  SnoopingManager::SnoopingManager* getSnoopingManager() const { return snoopingManager_; }
  armki::ARMDispatcher* getARMDispatcher() { return &armDispatcher_; }
  VisaDispatcher* getVisaDispatcher() { return &visaDispatcher_; }
  qxark::RoutingResourcesManager* getRoutingResourcesManager() { return &routingResourcesManager_; }
  // Short-built with the device; a full one replaces it at the basecard stage and every FPGA load.
  PrimitiveManager* getPrimitiveManager() const { return primitiveManager_; }
  rfkyoreserve_impl::ReservationClientExternalResources& getReservationResources() { return reservationResources_; }
  const DeviceSpecificCapabilities& getCapabilities() const { return capabilities_; }
  DeviceAttributes& getAttributes() { return attributes_; }
  tInstrumentInterface& getInstrumentInterface() { return instrument_; }
  tFpgaSessionInterface& getFpgaSessionInterface() { return fpgaSessions_; }
  tCoolingInterface& getCoolingInterface() { return cooling_; }
  volatile void* getBarMapping() const { return barMapping_; }
  tFpgaManager* getFpgaManager() const { return fpgaManager_; }
  // The FPGA object behind the FPGA-session interface; null until the hardware stage built it.
  wqtvyr::AtomicVyrResources* getFpga() const { return fpga_; }
  const DspInitializer& getDspInitializer() const { return dspInitializer_; }
  // The engine resources of the loaded instrument FPGA; null until an FPGA load built them.
  ::cbak::InstructionFrameworkResources* getInstructionFrameworkResources() const {
    return instructionFrameworkResources_;
  }
  // Before a request outside a compile (under the ioctl mutex): a list that ran to its end unseen
  // ends for what it reached. Not once the generation moved past the engine objects': a reset on its
  // way replaces them, and sessions of theirs may have closed stale, without a word to them.
  void noticeEndedLists(bool requestWrites) {
    if (instructionFrameworkResources_ == nullptr) return;
    if (__atomic_load_n(&generation_, __ATOMIC_SEQ_CST) != resourcesGeneration_) {
      if (requestWrites) forgetWhileUnfollowedListsMayPlay();
      return;
    }
    instructionFrameworkResources_->noticeEndedLists(requestWrites);
  }
  qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession>* getAtomicVyrInterface() { return &atomicVyrInterface_; }
  qxvyr::FpgaSessionDevice& getFpgaSessionFront() { return fpgaSessionFront_; }
  // Makes an FPGA session report the device error code and checks its start count.
  void applyDeviceErrorToSession(wqtvyr::AtomicVyrSession* session);
  qxvyr::BoardShutdownInterruptThread& getShutdownInterruptThread() { return shutdownInterruptThread_; }

  // Readiness and counters, for the collection, the guard and diagnostics.
  const nQXAPALS100::tStatus& getOverallStatus() const { return overallStatus_; }
  const nQXAPALS100::tStatus& getHardwareStatus() const { return hardwareStatus_; }
  const nQXAPALS100::tStatus& getBasecardStatus() const { return basecardStatus_; }
  const nQXAPALS100::tStatus& getIqDaughterCardStatus() const { return iqDaughterCardStatus_; }
  const nQXAPALS100::tStatus& getInstrumentFpgaStatus() const { return instrumentFpgaStatus_; }
  const nQXAPALS100::tStatus& getFatalStatus() const { return fatalStatus_; }
  int32_t getDeviceErrorCode() const { return __atomic_load_n(&deviceErrorCode_, __ATOMIC_SEQ_CST); }
  uint32_t getStartCount() const { return __atomic_load_n(&startCount_, __ATOMIC_SEQ_CST); }
  uint32_t getGeneration() const { return __atomic_load_n(&generation_, __ATOMIC_SEQ_CST); }
  const uint32_t* getGenerationCounter() const { return &generation_; }
  int64_t getSerialNumber() const { return attributes_.getSerialNumber(); }
  uint32_t getBasecardStrapRevision() const { return basecardStrapRevision_; }
  uint32_t getIqDaughterCardStrapRevision() const { return iqDaughterCardStrapRevision_; }
  bool areIqDaughterCardsPresent() const { return iqDaughterCardsPresent_; }

  // The bus-services node record of the device's FDO (set by the add-device callback).
  void setNodeRecord(void* record) { nodeRecord_ = record; }
  void* getNodeRecord() const { return nodeRecord_; }

private:
  friend class DeviceReadinessProbe; // tests

  void advanceCounters();
  // stage := a fresh status with the error the stage before it holds. A warning stays in the status
  // it was met in (the start's answer): the readiness holds none, so later requests do not answer it.
  static void deriveStatus(nQXAPALS100::tStatus& stage, const nQXAPALS100::tStatus& from);
  // The instrument-FPGA status as this load (start, reset, programming, recovery) left it: what a
  // power-up, which loads nothing, keeps of it.
  void noteFpgaLoad() { loadedFpgaStatus_ = instrumentFpgaStatus_; }
  // The basecard and IQ daughter-card stages again, on the present FPGA: power-up's work, and a
  // reset's where a stage had failed. Under resetMutex and the ioctl mutex.
  // readCapabilities: the attributes and the capability record read again first, as a start does.
  // The properties then follow the attributes (followAttributes): a refusal is merged into
  // *properties, or with none given logged and owed; no stage is gated on it.
  void bringUpBasecardAndIqCards(bool readCapabilities, nQXAPALS100::tStatus* properties);
  // Before a reset's download, the stages that failed in the last start or power-up: the partition
  // manager of the hardware stage, the basecard stage with the IQ daughter-card stage after it, or
  // the IQ daughter-card stage alone where cards are present. Nothing when those statuses are clean.
  // A basecard stage brought up again rebuilds the attributes, and the properties follow them; a
  // refusal there is set in status.
  void redoFailedStages(nQXAPALS100::tStatus& status);
  // Once the add-device has registered the device properties: where the attribute list differs from
  // what is registered (records, values) or a registration is owed, the records registered are
  // withdrawn and the list registered again, so that user mode reads what the device holds; a list
  // read again the same keeps its registration. A refusal leaves no record registered, is merged
  // into status (-52003, the add-device's answer) and leaves the registration owed to the next
  // reset, start or power-up. Under resetMutex.
  void followAttributes(nQXAPALS100::tStatus& status);
  // followAttributes for a start or a power-up, which answer no client: a refusal is logged, owed,
  // and fails no stage.
  void followAttributesOwed();
  // The partitions above 79 read into the partition manager's cache, on a status of their own (the
  // first failed read ends it).
  void cachePartitions();
  void detachRoutingSessions();
  void rebindRegisterAccessors(nQXAPALS100::tStatus& status);
  // The hub's register accessor changed (whoever changed it): the collection's maps follow.
  void registerAccessorChanged(qxvyr::kernel::IIoAccessor* current) override;
  // The full primitive manager over the collection in place of the present one.
  void replacePrimitiveManager(nQXAPALS100::tStatus& status);
  void createInstructionFrameworkResources(nQXAPALS100::tStatus& status);
  void attachSnoopableRegisterMaps();
  void setPrivateControlDefaults(nQXAPALS100::tStatus& status);
  void createFpga(nQXAPALS100::tStatus& status);
  // Counts the FPGA object out (for the sessions that claimed on it), then deletes it. Under the
  // ioctl mutex, except where no session can have claimed on it.
  void destroyFpga();
  // Pauses the gate (when the platform has it open) and waits, without a limit, until every request
  // went (FPGA waits ended with code). Under resetMutex.
  void drainRequests(int32_t code);
  // The gate back as the platform set it: open only on a running device. Under resetMutex.
  void giveBackGate();
  // The platform's setting of the gate, applied at once. Under resetMutex.
  void setPlatformGate(uint32_t gate);
  // The board object's shutdown handler disarmed and a call already taken waited out.
  void quietShutdownHandler();
  void reinitializeFlashWindow();
  void createFpgaManager(nQXAPALS100::tStatus& status);
  void stopShutdownInterruptThread();
  void unmapBar();

  volatile void* barMapping_;
  IoAccessors* ioAccessors_;
  cbak::tFlashMicronVexlRfVyr* flash_;
  // The partitions' write tokens outlive each partition manager a start or a reset builds: the new
  // manager's table load advances them all, so no token from before it is taken again. Under the
  // ioctl mutex, as the manager.
  wqtk::SequenceNumberMap partitionTokens_;
  wqtk::FlashPartitionManager* flashPartitionManager_;
  rfkyoreserve_impl::ReservationClientExternalResources reservationResources_;
  qxpxiroutingmatrix::PxiRouteProgrammer* routeProgrammer_;
  topWqtReferenceFpga::RoutingResources* routingResources_;
  qxark::RoutingResourcesManager routingResourcesManager_;
  PrimitiveManager* primitiveManager_;
  DspInitializer dspInitializer_;
  nQXAPAL000::tMutex ioctlMutex_;
  nQXAPAL000::tMutex resetMutex_;
  // The gate as the platform last set it (start, quiesce, resume): what a reset or a recovery gives
  // back when it ends. Under resetMutex.
  uint32_t platformGate_;
  // From a transition's leaveService until the device is out of service (under resetMutex): the
  // transition's quiesce ends the FPGA waits again once it has shut the gate, on the FPGA object a
  // reset or a recovery may have put in place meanwhile.
  bool leavingService_ = false;
  // A list started on the engine objects the last release dropped: the next FPGA restore makes the
  // list-aware primitives forget what they wrote. Under the ioctl mutex.
  bool listsMayHavePlayed_ = false;
  armki::ARMDispatcher armDispatcher_;
  VisaDispatcher visaDispatcher_;
  DeviceAttributes attributes_;
  // The add-device registered the device properties; a registration since was refused and none is
  // registered (both under resetMutex).
  bool propertiesPublished_ = false;
  bool propertiesOwed_ = false;
  // The strap revisions the basecard and IQ stages last read; all ones until read.
  static constexpr uint32_t kStrapNotRead = 0xFFFFFFFFu;
  uint32_t basecardStrapRevision_;
  uint32_t iqDaughterCardStrapRevision_;
  DeviceSpecificCapabilities capabilities_;
  nQXAPALS100::tStatus overallStatus_;
  nQXAPALS100::tStatus hardwareStatus_;
  nQXAPALS100::tStatus basecardStatus_;
  nQXAPALS100::tStatus iqDaughterCardStatus_;
  nQXAPALS100::tStatus instrumentFpgaStatus_;
  nQXAPALS100::tStatus fatalStatus_;
  nQXAPALS100::tStatus loadedFpgaStatus_;
  int32_t deviceErrorCode_;
  uint32_t startCount_;
  uint32_t generation_;
  // The generation the engine objects were built in. Under the ioctl mutex.
  uint32_t resourcesGeneration_ = 0;
  listmodek::ShadowView listShadowView_;
  // Raised as each FPGA object goes.
  uint32_t fpgaObjectCount_;
  RegisterMapCollection* registerMapCollection_;
  SnoopingManager::SnoopingManager* snoopingManager_;
  ListModeRegisterReadResources* listModeReadResources_;
  tInstrumentInterface instrument_;
  tFpgaSessionInterface fpgaSessions_;
  tCoolingInterface cooling_;
  nQXAPAL000::tDeviceInterface* interfaceList_[kInterfaceCount + 1];
  uint32_t interfaceCount_;
  bool iqDaughterCardsPresent_;
  bool iqDaughterCardsChecked_;
  // What the FPGA sessions use of the device.
  class tFpgaSessionFront : public qxvyr::FpgaSessionDevice {
  public:
    explicit tFpgaSessionFront(tDeviceRfVyr& device) : device_(device) {}
    nQXAPAL000::tDeviceCore& getOperationCore() override { return device_; }
    nQXAPAL000::tMutex& getIoctlMutex() override { return device_.getIoctlMutex(); }
    const uint32_t* getStartCounter() override { return &device_.startCount_; }
    const uint32_t* getFpgaObjectCounter() override { return &device_.fpgaObjectCount_; }
    int32_t getDeviceErrorCode() override { return device_.getDeviceErrorCode(); }
    void checkPersonalityVersion(uint32_t version, uint32_t oldestCompatibleVersion,
                                 nQXAPALS100::tStatus& status) override {
      device_.checkPersonalityVersion(version, oldestCompatibleVersion, status);
    }

  private:
    tDeviceRfVyr& device_;
  };

  tFpgaSessionFront fpgaSessionFront_;
  qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession> atomicVyrInterface_;
  tFpgaManager* fpgaManager_;
  wqtvyr::AtomicVyrResources* fpga_;
  ::cbak::InstructionFrameworkResources* instructionFrameworkResources_;
  // Started by the constructor, stopped by the destructor.
  qxvyr::BoardShutdownInterruptThread shutdownInterruptThread_;
  nQXAPAL000::tThreadController shutdownThreadController_;
  void* nodeRecord_;
};

} // namespace nQX9713K000

extern template class nQX9713K000::tInterfaceTemplate_qx9713k<nQX9713K000::tDeviceRfVyr,
                                                              nQX9713K000::nQXAPAL000::tSession>;
extern template class nQX9713K000::tInterfaceTemplate_atomicvyrddkwqt<nQX9713K000::tDeviceRfVyr,
                                                                      nQX9713K000::nQXAPAL000::tSession>;
extern template class nQX9713K000::tInterfaceTemplate_pxiCooling<nQX9713K000::tDeviceRfVyr,
                                                                 nQX9713K000::nQXAPAL000::tSession>;
