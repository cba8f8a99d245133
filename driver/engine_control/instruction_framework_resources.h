// The per-device holder of every object that reaches the instrument FPGA's engines through the
// instruction framework: register resources and their controls, triggers, Zelk synchronisation,
// timer events, the three timer blocks with their settling controls, power regulation, the PXI
// trigger routing host, the waveform-generation and multi-record acquisition controls, the nine DSP
// kernels, list mode, two more register maps and the four list-state listeners.
//
// Every member keeps the status it was built with; a getter merges it into the caller's status, so
// a failed member is reported to every caller. No lock: built, used and deleted under the device's
// serialisation (start and reprogramming sequences, the request entry guard's mutex).
#pragma once

#include <stdint.h>

#include "dsp_kernels/caldsp/resources.h"
#include "dsp_kernels/kernels/equalizer_kernel.h"
#include "dsp_kernels/kernels/forwarding_kernels.h"
#include "engine_control/engine_register_resources.h"
#include "engine_control/ifw_member_codes.h"
#include "engine_control/mra/command_control.h"
#include "engine_control/p2p_controls.h"
#include "engine_control/settling_control.h"
#include "engine_control/timer_controls.h"
#include "engine_control/trigger_controls.h"
#include "engine_control/wgen/command_control.h"
#include "engine_control/zelksync/zelk_sync.h"
#include "platform/memory/memory.h"
#include "register_access/listmode/list_listeners.h"
#include "register_access/listmode/list_mode_resources.h"
#include "regmaps/WQTSharedRegisters.h"
#include "regmaps/WQTTdcPulseGeneratorRegisters.h"
#include "regmaps/WQTTimerRegisters.h"
#include "regmaps/qxVnaAcquisitionRegisters.h"
#include "routing_reservation/routing/pxi_routing_matrix/pxi_trigger_routing_host.h"

namespace cbak {

using tStatus = nQXAPALS100::tStatus;

inline constexpr char kInstructionFrameworkResourcesFile[] = "source/shared/InstFrameworkRC/InstructionFrameworkResources";
inline constexpr char kIfwListStateListenerFile[] = "source/shared/InstFrameworkRC/IfwListStateListener";

// An owned object, deleted with the driver's delete when the owner goes.
template <class T>
class Owned {
public:
  using element_type = T;
  Owned() = default;
  ~Owned() { reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  void reset(T* object = nullptr) {
    T* const old = object_;
    object_ = object;
    nQX9713K000::nQXAPAL000::deleteObject(old);
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

private:
  T* object_ = nullptr;
};

// An owned object with its construction status.
template <class T>
struct Member {
  Owned<T> object;
  tStatus status;
};

class InstructionFrameworkResources;

class IfwListStateListener : public listmodek::iListStateListener {
public:
  IfwListStateListener(uint8_t subsystem, InstructionFrameworkResources* holder)
      : subsystem_(subsystem), holder_(holder) {}
  ~IfwListStateListener() override = default;
  void saveDeployedSettings(tStatus&) override {}
  void restoreDeployedSettings(tStatus&) override {}
  // -52010 without a holder.
  void onListInitiate(tStatus& status) override;
  // The list may have played: what a direct request wrote since its initiate is forgotten too.
  void onListAbort(tStatus& status) override;
  uint8_t getSubsystem() const { return subsystem_; }

private:
  uint8_t subsystem_;
  InstructionFrameworkResources* holder_;
};

class InstructionFrameworkResources {
public:
  using Path = qxhtl::Vector<qxifw::PathElement>;

  // Builds every member; nothing is reported to the caller (each member keeps its own status).
  // A null executor or root leaves every status at -1074100464.
  InstructionFrameworkResources(qxifw::InstructionTarget* executor, const qxifw::ContextInterface* root,
                                RegisterPoller::PollerStore* pollers,
                                StatusRegisterCheck::StatusRegisterCheckPoolStore& checkPools,
                                rfkyoreserve_impl::DeviceActivityAccessManager* activities, bool withoutFtdc);
  virtual ~InstructionFrameworkResources();
  InstructionFrameworkResources(const InstructionFrameworkResources&) = delete;
  InstructionFrameworkResources& operator=(const InstructionFrameworkResources&) = delete;

  // Tells every member whose cached register state belongs to that subsystem that a list now runs
  // there. Each member gets a fresh status; the results are merged in order.
  virtual void onListInitiate(uint8_t subsystem, tStatus& status);

  qxpxiroutingmatrix::PxiTriggerRoutingHost* getPxiTriggerRoutingHost(tStatus& status);
  wqtifwprim::AcqDataPathControl* getAcqDataPathControl(tStatus& status);
  wqtifwprim::GenDataPathControl* getGenDataPathControl(tStatus& status);
  wqtifwprim::AcqP2PControl* getAcqP2PControl(tStatus& status);
  wqtifwprim::GenP2PControl* getGenP2PControl(tStatus& status);
  wqtifwprim::UserGenControl* getUserGenControl(tStatus& status);
  wqtifwprim::DSPScaleDataByTwoControl* getDSPScaleDataByTwoControl(tStatus& status);
  wqtifwprim::SettlingControl* getAcqSettlingControl0(tStatus& status);
  wqtifwprim::SettlingControl* getAcqSettlingControl1(tStatus& status);
  wqtifwprim::SettlingControl* getGenSettlingControl0(tStatus& status);
  wqtifwprim::SettlingControl* getGenSettlingControl1(tStatus& status);
  wqtifwprim::SettlingControl* getEngine2603SettlingControl0(tStatus& status);
  wqtifwprim::SettlingControl* getEngine2603SettlingControl1(tStatus& status);
  wqtifwprim::PowerRegulation* getPowerRegulation(tStatus& status);
  equalizerk::EqualizerResourcesImpl* getEqualizerResources(tStatus& status);
  digitaloffsetk::DigitalOffsetResourcesImpl* getDigitalOffsetResources(tStatus& status);
  ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters* getVnaAcquisitionRegisters(tStatus& status);
  nWQTTdcPulseGeneratorRegisters::tWQTTdcPulseGeneratorRegisters* getTdcPulseGeneratorRegisters(tStatus& status);
  // Returned also when the status holds an error.
  qxwgen::CommandControl* getWaveformGenControl(tStatus& status);
  qxmrecacq::CommandControl* getMultiRecordAcqControl(tStatus& status);

  wqtifwprim::TimerControl* createTimerSession(const Path& path, tStatus& status);
  trigki::TriggerControlInterface* createTriggerSession(const Path& path, tStatus& status);
  wqtifwprim::ZelkSyncControl* createZelkSyncSession(const Path& path, tStatus& status);
  listmodek::Session* createListModeSession(const Path& path, tStatus& status);
  // Before a request outside a compile: a list that ran to its end unseen ends for the components
  // it reached (ListModeResources::noticeEndedLists).
  bool anyListStarted() const {
    const listmodek::ListModeResources* const listMode = listMode_.object.get();
    return listMode != nullptr && listMode->anyListStarted();
  }
  void noticeEndedLists(bool requestWrites) {
    if (listmodek::ListModeResources* const listMode = listMode_.object.get()) listMode->noticeEndedLists(requestWrites);
  }
  // Whether a list may still play on one of the engines (ListModeResources::anyListPlays).
  bool anyListPlays() const {
    const listmodek::ListModeResources* const listMode = listMode_.object.get();
    return listMode != nullptr && listMode->anyListPlays();
  }
  // Whether a list may still play on the subsystem's engine (ListModeResources::listPlays).
  bool listPlays(uint8_t subsystem) const {
    const listmodek::ListModeResources* const listMode = listMode_.object.get();
    return listMode != nullptr && listMode->listPlays(subsystem);
  }
  equalizerk::EqualizerSession* createEqualizerSession(const Path& path, tStatus& status);
  qxdspcontrol::v1::resampler::CommandControlInterface* createResamplerSession(const Path& path, tStatus& status);
  qxdspcontrol::v1::freqShift::CommandControlInterface* createFreqShiftSession(const Path& path, tStatus& status);
  qxdspcontrol::v1::iqGain::CommandControlInterface* createDigitalGainSession(const Path& path, tStatus& status);
  qxdspcontrol::v1::iqImpairments::CommandControlInterface* createImpairmentsSession(const Path& path,
                                                                                     tStatus& status);
  qxdspcontrol::v1::iqDataTrigger::CommandControlInterface* createIqDataTriggerSession(const Path& path,
                                                                                       tStatus& status);
  qxdspcontrol::v1::iqOffset::CommandControlInterface* createDigitalOffsetSession(const Path& path, tStatus& status);
  caldspk::CalInDSPSessionImpl* createCalInDspSession(const Path& path, tStatus& status);
  caldspk::CalOutDSPSessionImpl* createCalOutDspSession(const Path& path, tStatus& status);

  uint8_t getGenerationSubsystem() const { return generationSubsystem_; }
  uint8_t getAcquisitionSubsystem() const { return acquisitionSubsystem_; }
  uint8_t getEngine2603Subsystem() const { return engine2603Subsystem_; }
  uint8_t getVnaAcquisitionSubsystem() const { return vnaSubsystem_; }

  // Of the context the path reaches from the root (an empty path: the root).
  void getElementVersion(const Path& path, uint16_t& version, uint16_t& oldestCompatibleVersion, tStatus& status);

  const qxifw::ContextInterface* getAcqBasebandContext(tStatus& status);       // {2401, 1699, 1701}
  const qxifw::ContextInterface* getGenBasebandContext(tStatus& status);       // {2400, 1699, 1702}
  const qxifw::ContextInterface* getAcqFrontEndContext(tStatus& status);       // {2401, 1699, 1705}
  const qxifw::ContextInterface* getGenFrontEndContext(tStatus& status);       // {2400, 1699, 1706}
  const qxifw::ContextInterface* getAcqAuxiliaryContext(tStatus& status);      // {2401, 1699, 1703}
  const qxifw::ContextInterface* getGenAuxiliaryContext(tStatus& status);      // {2400, 1699, 1704}
  const qxifw::ContextInterface* getSharedContainerContext(tStatus& status);   // {1699, 1700}
  const qxifw::ContextInterface* getEngine2603Context(tStatus& status);        // {2603, 2612}

  // Adds this holder's listener(s) of the session's subsystem; -52010 for another subsystem or a
  // missing listener.
  void attachListStateListeners(listmodek::Session& session, tStatus& status);

  // For listings: the construction statuses by member, in declaration order.
  struct MemberStatus {
    const char* name;
    const tStatus* status;
  };
  static constexpr uint32_t kMemberCount = 26;
  MemberStatus getMemberStatus(uint32_t index) const;

private:
  struct TimerBlock {
    uint8_t subsystem = 0;
    Owned<qxifw::InstructionTargetMXRM> accessor;
    Owned<nWQTTimerRegisters::tWQTTimerRegisters> registers;
    Owned<wqtifwprim::SettlingControl> control0;
    Owned<wqtifwprim::SettlingControl> control1;
    tStatus status;
  };
  template <class Map>
  struct RegisterBlock {
    Owned<qxifw::InstructionTargetMXRM> accessor;
    Owned<Map> registers;
    tStatus status;
  };

  void markAll(int32_t code, uint64_t line);
  // Element types from the root, every instance 0.
  const qxifw::ContextInterface* walk(const uint16_t* types, uint32_t count, tStatus& status) const;
  const qxifw::ContextInterface* context(const uint16_t* types, uint32_t count, tStatus& status);
  void buildTimerBlock(TimerBlock& block, const uint16_t* types, uint32_t count, RegisterPoller::PollerStore* pollers);
  template <class Map>
  void buildRegisterBlock(RegisterBlock<Map>& block, const uint16_t* types, uint32_t count);
  wqtifwprim::SettlingControl* settling(TimerBlock& block, bool second, tStatus& status);

  // 1.
  qxifw::InstructionTarget* executor_;
  const qxifw::ContextInterface* root_;
  // 2.
  tStatus status_;
  // 3.
  uint8_t generationSubsystem_ = 0;
  uint8_t acquisitionSubsystem_ = 0;
  uint8_t engine2603Subsystem_ = 0;
  uint8_t vnaSubsystem_ = 0;
  // 4 - 6.
  Member<qxpxiroutingmatrix::PxiTriggerRoutingHost> routingHost_;
  Member<wqtifwprim::AcqRegsResources> acqRegs_;
  Member<wqtifwprim::GenRegsResources> genRegs_;
  // 7, 8: one status for the shared accessor and map and the trigger resources.
  tStatus sharedStatus_;
  Owned<qxifw::InstructionTargetMXRM> sharedAccessor_;
  Owned<nWQTSharedRegisters::tWQTSharedRegisters> sharedRegisters_;
  Owned<wqtifwprim::TriggerResources> triggers_;
  // 9: the first three borrowed from the register resources; all under their side's status.
  wqtifwprim::AcqDataPathControl* acqDataPath_ = nullptr;
  wqtifwprim::GenDataPathControl* genDataPath_ = nullptr;
  wqtifwprim::DSPScaleDataByTwoControl* scaleByTwo_ = nullptr;
  Owned<wqtifwprim::AcqP2PControl> acqP2P_;
  Owned<wqtifwprim::GenP2PControl> genP2P_;
  Owned<wqtifwprim::UserGenControl> userGen_;
  // 10 - 15.
  Member<wqtifwprim::PowerRegulation> powerRegulation_;
  Member<caldspk::CalInDSPResourcesImpl> calIn_;
  Member<caldspk::CalOutDSPResourcesImpl> calOut_;
  Member<wqtifwprim::ZelkSyncResources> zelk_;
  Member<listmodek::ListModeResources> listMode_;
  Member<qxmrecacq::CommandControl> mra_;
  uint8_t mraSubsystem_ = 0;
  Member<qxwgen::CommandControl> wgen_;
  // 16.
  Member<equalizerk::EqualizerResourcesImpl> equalizer_;
  Member<resamplerk::ResamplerResourcesImpl> resampler_;
  Member<freqshiftk::FreqShiftResourcesImpl> freqShift_;
  Member<digitalgaink::DigitalGainResourcesImpl> digitalGain_;
  Member<impairmentsk::ImpairmentsResourcesImpl> impairments_;
  Member<iqDataTriggerK::IQDataTriggerResourcesImpl> iqDataTrigger_;
  Member<digitaloffsetk::DigitalOffsetResourcesImpl> digitalOffset_;
  // 17, 18.
  Member<wqtifwprim::TimerResourcesFactory> timerEvents_;
  TimerBlock acqTimer_;
  TimerBlock genTimer_;
  TimerBlock engine2603Timer_;
  // 19, 20.
  RegisterBlock<ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters> vna_;
  RegisterBlock<nWQTTdcPulseGeneratorRegisters::tWQTTdcPulseGeneratorRegisters> tdc_;
  // 21: one status for the four.
  tStatus listenerStatus_;
  Owned<IfwListStateListener> acqListener_;
  Owned<IfwListStateListener> genListener_;
  Owned<IfwListStateListener> engine2603Listener_;
  Owned<IfwListStateListener> vnaListener_;
};

} // namespace cbak
