/*
 * Builds the engine controls, register maps and session factories from one executor and one root
 * context, then hands them out through accessors. Construction runs in numbered steps, and each
 * member or group of members records its failures in its own status, so one broken element does
 * not take the others down. An accessor merges that status into the caller's before it returns a
 * pointer. When a list starts or aborts, the listeners call back into onListInitiate, which tells
 * the members of that subsystem that their registers must be written again.
 */
#include "engine_control/instruction_framework_resources.h"

#include "engine_control/engine_subsystem.h"
#include "platform/status/status_codes.h"

namespace cbak {

namespace {

using namespace nQX9713K000::nQXAPAL000;

constexpr uint32_t kWholeWindow = 0xFFFFFFFF;
constexpr uint16_t kGenerationEngine = 2400;
constexpr uint16_t kAcquisitionEngine = 2401;
constexpr uint16_t kEngine2603 = 2603;
constexpr uint16_t kVnaEngine = 2602;
// The waveform-generation element has the priority arbiter from this version on.
constexpr uint16_t kPriorityArbiterVersion = 5;

// Taking the array by reference lets the compiler deduce its length; a plain pointer would not
// compile here.
template <uint32_t N>
constexpr uint32_t countOf(const uint16_t (&)[N]) {
  return N;
}
// Expands to two arguments, the array and its length, as walk, context and the block builders
// expect. kRoutingPath passes a count of 2 and kAcqTimerPath a count of 3, with no number to keep
// in step by hand.
#define QX_PATH(array) array, countOf(array)

// Each path lists element types from the root downward, one per level. {2401, 1699, 1680} means
// the root's child 2401, its child 1699, and below that 1680.
constexpr uint16_t kRoutingPath[] = {2406, 103};
constexpr uint16_t kPowerPath[] = {2406, 2407};
constexpr uint16_t kSharedPath[] = {2406, 2408};
constexpr uint16_t kAcqTimerPath[] = {2401, 1699, 1680};
constexpr uint16_t kGenTimerPath[] = {2400, 1699, 1680};
constexpr uint16_t kEngine2603TimerPath[] = {2603, 2613};
constexpr uint16_t kVnaPath[] = {2602, 2608};
constexpr uint16_t kTdcPath[] = {2400, 700, 2413};
constexpr uint16_t kAcqBasebandPath[] = {2401, 1699, 1701};
constexpr uint16_t kGenBasebandPath[] = {2400, 1699, 1702};
constexpr uint16_t kAcqFrontEndPath[] = {2401, 1699, 1705};
constexpr uint16_t kGenFrontEndPath[] = {2400, 1699, 1706};
constexpr uint16_t kAcqAuxiliaryPath[] = {2401, 1699, 1703};
constexpr uint16_t kGenAuxiliaryPath[] = {2400, 1699, 1704};
// This path starts at 1699 directly under the root, whereas the baseband, front-end and auxiliary
// paths reach a 1699 below an engine.
constexpr uint16_t kSharedContainerPath[] = {1699, 1700};
constexpr uint16_t kEngine2603ContextPath[] = {2603, 2612};

// The register resources look their maps up by path elements rather than bare types. The calls
// below pass the length as a literal 2, which has to change together with these arrays.
const qxifw::PathElement kAcqRegsPath[] = {{2401, 0}, {2403, 0}};
const qxifw::PathElement kGenRegsPath[] = {{2400, 0}, {2402, 0}};

// The member handed out after its status was merged; null when the caller's status then holds an
// error.
template <class T>
T* hand(const tStatus& memberStatus, T* member, tStatus& status) {
  // An error that the caller brought along also yields null, even when the member itself was built
  // without trouble. The holder keeps ownership of what it returns.
  status.merge(memberStatus);
  return status.isFatal() ? nullptr : member;
}

// The subsystem of the root's child of that type; 0 when it cannot be read.
uint8_t subsystemOfChild(const qxifw::ContextInterface& root, uint16_t type) {
  // The lookup uses a status of its own, so an engine that is absent from this device does not
  // count as a construction failure.
  tStatus local;
  const qxifw::ContextInterface* const child = root.getChild(type, 0, local);
  return (child == nullptr || local.isFatal()) ? 0 : wqtifwprim::subsystemOf(*child);
}

} // namespace

void IfwListStateListener::onListInitiate(tStatus& status) {
  if (status.isFatal()) return;
  if (holder_ == nullptr) {
    status.setCode(kStatusNotInitialized, kComponentName, kIfwListStateListenerFile, __LINE__);
    return;
  }
  holder_->onListInitiate(subsystem_, status);
}

// An abort triggers the same marking as a start. It has to work while the caller already holds an
// error, and the holder's onListInitiate returns at once on a fatal status, so the call gets a
// fresh one that is merged afterwards. A missing holder is ignored here, whereas a start reports
// it.
void IfwListStateListener::onListAbort(tStatus& status) {
  if (holder_ == nullptr) return;
  tStatus local;
  holder_->onListInitiate(subsystem_, local);
  status.merge(local);
}

// The order of the steps matters. The subsystem numbers of step 2 go into the listeners of step 5,
// the shared registers of step 7 and the engine registers of steps 8 and 9 go into the triggers of
// step 12, and step 15 needs the maps of both engines. After step 1 nothing returns early: a step
// that fails leaves its error in its own status and the next one runs.
InstructionFrameworkResources::InstructionFrameworkResources(
    qxifw::InstructionTarget* executor, const qxifw::ContextInterface* root, RegisterPoller::PollerStore* pollers,
    StatusRegisterCheck::StatusRegisterCheckPoolStore& checkPools,
    rfkyoreserve_impl::DeviceActivityAccessManager* activities, bool withoutFtdc)
    : executor_(executor), root_(root) {
  // 1.
  if (executor == nullptr || root == nullptr) {
    // Marking every status makes each accessor report the missing member, where an untouched
    // status would let it return null without an error.
    markAll(kStatusIfwMemberMissing, __LINE__);
    return;
  }
  // From here on both pointers are known to be set, which the block builders rely on when they
  // dereference the stored executor.
  qxifw::InstructionTarget& target = *executor;

  // 2.
  generationSubsystem_ = subsystemOfChild(*root, kGenerationEngine);
  acquisitionSubsystem_ = subsystemOfChild(*root, kAcquisitionEngine);
  engine2603Subsystem_ = subsystemOfChild(*root, kEngine2603);
  vnaSubsystem_ = subsystemOfChild(*root, kVnaEngine);

  // 3, 4.
  if (const qxifw::ContextInterface* c = walk(QX_PATH(kRoutingPath), routingHost_.status))
    routingHost_.object.reset(createObject<qxpxiroutingmatrix::PxiTriggerRoutingHost>(
        routingHost_.status, target, *c, true, routingHost_.status));
  // When the walk fails, its error stays in this member's status and the object stays empty, so
  // the accessor can later report why.
  if (const qxifw::ContextInterface* c = walk(QX_PATH(kPowerPath), powerRegulation_.status))
    powerRegulation_.object.reset(
        createObject<wqtifwprim::PowerRegulation>(powerRegulation_.status, target, *c, powerRegulation_.status));

  // 5, 6.
  acqListener_.reset(createObject<IfwListStateListener>(listenerStatus_, acquisitionSubsystem_, this));
  // Each listener carries its engine's subsystem number and a pointer to this holder, so the
  // holder must stay at its address while a session can still call them. The four share one
  // status: if one cannot be built, attachListStateListeners refuses them all.
  genListener_.reset(createObject<IfwListStateListener>(listenerStatus_, generationSubsystem_, this));
  engine2603Listener_.reset(createObject<IfwListStateListener>(listenerStatus_, engine2603Subsystem_, this));
  vnaListener_.reset(createObject<IfwListStateListener>(listenerStatus_, vnaSubsystem_, this));
  listMode_.object.reset(createObject<listmodek::ListModeResources>(listMode_.status, target, *root, &checkPools));

  // 7.
  if (const qxifw::ContextInterface* c = walk(QX_PATH(kSharedPath), sharedStatus_)) {
    // The register map receives a bare pointer to the accessor, so it is built only once the
    // accessor exists. Both report into the shared status, which step 12 consults as well.
    sharedAccessor_.reset(createObject<qxifw::InstructionTargetMXRM>(sharedStatus_, target, *c, true));
    if (sharedAccessor_)
      sharedRegisters_.reset(createObject<nWQTSharedRegisters::tWQTSharedRegisters>(
          sharedStatus_, sharedAccessor_.get(), 0u, 0u, kWholeWindow));
  }

  // 8.
  acqRegs_.object.reset(createObject<wqtifwprim::AcqRegsResources>(acqRegs_.status, target, pollers, checkPools,
                                                                   activities, root));
  if (acqRegs_.status.isNotFatal()) {
    tStatus& s = acqRegs_.status;
    // The data path and scale controls are borrowed from the acquisition resources, while the P2P
    // control below is owned by the holder. All of them report into the one acquisition status, so
    // a failure in any of these lookups makes every accessor of the group return null.
    acqDataPath_ = acqRegs_.object->getDataPathControl(kAcqRegsPath, 2, s);
    scaleByTwo_ = acqRegs_.object->getScaleDataByTwoControl(kAcqRegsPath, 2, s);
    nWQTAcquisitionRegisters::tWQTAcquisitionRegisters* const map = acqRegs_.object->getRegisters(kAcqRegsPath, 2, s);
    if (map != nullptr && s.isNotFatal()) acqP2P_.reset(createObject<wqtifwprim::AcqP2PControl>(s, *map));
  }

  // 9.
  genRegs_.object.reset(createObject<wqtifwprim::GenRegsResources>(genRegs_.status, target, pollers, checkPools,
                                                                   activities, root));
  if (genRegs_.status.isNotFatal()) {
    tStatus& s = genRegs_.status;
    genDataPath_ = genRegs_.object->getDataPathControl(kGenRegsPath, 2, s);
    nWQTGenerationRegisters::tWQTGenerationRegisters* const map = genRegs_.object->getRegisters(kGenRegsPath, 2, s);
    // The P2P and user generation controls work on the same map object, which belongs to the
    // generation resources, so neither is built without it.
    if (map != nullptr && s.isNotFatal()) {
      genP2P_.reset(createObject<wqtifwprim::GenP2PControl>(s, *map));
      userGen_.reset(createObject<wqtifwprim::UserGenControl>(s, *map, s));
    }
  }

  // 10.
  {
    // The engine is looked up on a fresh status that is then merged. A null engine skips the
    // element lookup and leaves the control empty.
    tStatus fresh;
    const qxifw::ContextInterface* const engine = root->getChild(kGenerationEngine, 0, fresh);
    wgen_.status.merge(fresh);
    const qxifw::ContextInterface* const element =
        engine != nullptr ? engine->getChild(101, 0, wgen_.status) : nullptr;
    if (element != nullptr && wgen_.status.isNotFatal()) {
      wgen_.object.reset(createObject<qxwgen::CommandControl>(wgen_.status, *element, target, wgen_.status));
      // Older elements have no arbiter; their control works without it.
      const uint16_t version = element->getInfo(wgen_.status).version;
      // Version 4 skips both calls; version 5 and later deploys the settings and then commits
      // them. An error in either one lands in the member status although the control itself
      // already exists.
      if (wgen_.object && version >= kPriorityArbiterVersion) {
        wgen_.object->deployPriorityArbiterSettings(true, wgen_.status);
        wgen_.object->commitPriorityArbiterSettings(false, wgen_.status);
      }
    }
  }

  // 11.
  {
    tStatus fresh;
    const qxifw::ContextInterface* const engine = root->getChild(kAcquisitionEngine, 0, fresh);
    mra_.status.merge(fresh);
    const qxifw::ContextInterface* const element =
        engine != nullptr ? engine->getChild(100, 0, mra_.status) : nullptr;
    if (element != nullptr && mra_.status.isNotFatal()) {
      // This is the subsystem of the element itself, not that of the acquisition engine.
      // onListInitiate compares against it to decide whether the control is told.
      mraSubsystem_ = wqtifwprim::subsystemOf(*element);
      mra_.object.reset(createObject<qxmrecacq::CommandControl>(mra_.status, *element, target, 0u, mra_.status));
    }
  }

  // 12.
  if (sharedStatus_.isNotFatal()) {
    // Only the shared status decides whether this step runs. The acquisition and generation
    // objects are passed as they are, whatever their own status says. The factory is needed just
    // for this one call.
    wqtifwprim::TriggerResourcesFactory factory;
    triggers_.reset(factory.create(acqRegs_.object.get(), genRegs_.object.get(), sharedRegisters_.get(), root,
                                   sharedStatus_));
  }

  // 13.
  timerEvents_.object.reset(createObject<wqtifwprim::TimerResourcesFactory>(timerEvents_.status, target, root));

  // 14: each kernel's walk reports into its member status.
  auto dsp = [&](auto& member) {
    using T = typename decltype(member.object)::element_type;
    // The type comes from the member's own pointer, so one lambda builds all nine kernels. A
    // kernel whose walk failed keeps its object, but the merged status makes the session calls
    // refuse it.
    member.object.reset(createObject<T>(member.status, target, *root));
    if (member.object) member.status.merge(member.object->getCommandControlMap().getConstructionStatus());
  };
  dsp(equalizer_);
  dsp(resampler_);
  dsp(freqShift_);
  dsp(digitalGain_);
  dsp(impairments_);
  dsp(iqDataTrigger_);
  dsp(digitalOffset_);
  dsp(calIn_);
  dsp(calOut_);

  // 15: the Zelk blocks need both engines' register maps.
  {
    // The lookups work on copies, so an error met here is not written back into the acquisition or
    // generation status, where it would block accessors that have nothing to do with Zelk.
    tStatus acqLookup = acqRegs_.status;
    tStatus genLookup = genRegs_.status;
    nWQTAcquisitionRegisters::tWQTAcquisitionRegisters* const acquisition =
        acqRegs_.object ? acqRegs_.object->getRegisters(kAcqRegsPath, 2, acqLookup) : nullptr;
    nWQTGenerationRegisters::tWQTGenerationRegisters* const generation =
        genRegs_.object ? genRegs_.object->getRegisters(kGenRegsPath, 2, genLookup) : nullptr;
    // One missing map is enough to refuse the whole member, since the factory takes both by
    // reference.
    if (acquisition == nullptr || generation == nullptr) {
      zelk_.status.setCode(kStatusIfwMemberMissing, kComponentName, kInstructionFrameworkResourcesFile, __LINE__);
    } else {
      wqtifwprim::ZelkSyncResourcesFactory factory(*generation, *acquisition);
      zelk_.object.reset(factory.create(target, *root, withoutFtdc, zelk_.status));
    }
  }

  // 16.
  buildTimerBlock(acqTimer_, QX_PATH(kAcqTimerPath), pollers);
  buildTimerBlock(genTimer_, QX_PATH(kGenTimerPath), pollers);
  buildTimerBlock(engine2603Timer_, QX_PATH(kEngine2603TimerPath), pollers);

  // 17, 18.
  buildRegisterBlock(vna_, QX_PATH(kVnaPath));
  // The same builder serves both blocks; the map type is deduced from the member that is passed
  // in.
  buildRegisterBlock(tdc_, QX_PATH(kTdcPath));
}

// Members go in the reverse of their declaration: listeners first, the routing host last.
InstructionFrameworkResources::~InstructionFrameworkResources() = default;

void InstructionFrameworkResources::markAll(int32_t code, uint64_t line) {
  // This list and the table in getMemberStatus name the same 26 statuses in the same order. A new
  // member status belongs in both: left out here, a refused holder would not report it.
  tStatus* const statuses[] = {&status_,
                               &routingHost_.status,
                               &acqRegs_.status,
                               &genRegs_.status,
                               &sharedStatus_,
                               &powerRegulation_.status,
                               &calIn_.status,
                               &calOut_.status,
                               &zelk_.status,
                               &listMode_.status,
                               &mra_.status,
                               &wgen_.status,
                               &equalizer_.status,
                               &resampler_.status,
                               &freqShift_.status,
                               &digitalGain_.status,
                               &impairments_.status,
                               &iqDataTrigger_.status,
                               &digitalOffset_.status,
                               &timerEvents_.status,
                               &acqTimer_.status,
                               &genTimer_.status,
                               &engine2603Timer_.status,
                               &vna_.status,
                               &tdc_.status,
                               &listenerStatus_};
  for (tStatus* s : statuses) s->setCode(code, kComponentName, kInstructionFrameworkResourcesFile, line);
}

InstructionFrameworkResources::MemberStatus InstructionFrameworkResources::getMemberStatus(uint32_t index) const {
  // The entries point at the live statuses inside the holder, so they are valid only as long as it
  // is. The array is sized by kMemberCount, and an entry beyond that count does not compile until
  // the constant is raised.
  const MemberStatus members[kMemberCount] = {{"holder", &status_},
                                              {"routing host", &routingHost_.status},
                                              {"acquisition registers", &acqRegs_.status},
                                              {"generation registers", &genRegs_.status},
                                              {"shared registers and triggers", &sharedStatus_},
                                              {"power regulation", &powerRegulation_.status},
                                              {"calibration input DSP", &calIn_.status},
                                              {"calibration output DSP", &calOut_.status},
                                              {"Zelk synchronisation", &zelk_.status},
                                              {"list mode", &listMode_.status},
                                              {"multi-record acquisition", &mra_.status},
                                              {"waveform generation", &wgen_.status},
                                              {"equalizer", &equalizer_.status},
                                              {"resampler", &resampler_.status},
                                              {"frequency shift", &freqShift_.status},
                                              {"digital gain", &digitalGain_.status},
                                              {"IQ impairments", &impairments_.status},
                                              {"IQ data trigger", &iqDataTrigger_.status},
                                              {"digital offset", &digitalOffset_.status},
                                              {"timer events", &timerEvents_.status},
                                              {"acquisition timer block", &acqTimer_.status},
                                              {"generation timer block", &genTimer_.status},
                                              {"engine 2603 timer block", &engine2603Timer_.status},
                                              {"network-analyzer acquisition", &vna_.status},
                                              {"TDC pulse generator", &tdc_.status},
                                              {"list-state listeners", &listenerStatus_}};
  // An index past the end gives two null pointers, which lets a caller loop until the name is
  // null.
  return index < kMemberCount ? members[index] : MemberStatus{nullptr, nullptr};
}

const qxifw::ContextInterface* InstructionFrameworkResources::walk(const uint16_t* types, uint32_t count,
                                                                  tStatus& status) const {
  // Descends one level per type and stops at the first failure. For {2400, 700, 2413}, an error at
  // 700 means 2413 is never asked for and the result is null. A status that is already fatal on
  // entry takes no step at all.
  const qxifw::ContextInterface* context = root_;
  for (uint32_t i = 0; i < count && context != nullptr && status.isNotFatal(); ++i)
    context = context->getChild(types[i], 0, status);
  return status.isFatal() ? nullptr : context;
}

const qxifw::ContextInterface* InstructionFrameworkResources::context(const uint16_t* types, uint32_t count,
                                                                     tStatus& status) {
  // The holder's own status is merged first because a holder built without a root has nothing to
  // walk: walk would return null and set no error.
  status.merge(status_);
  if (status.isFatal()) return nullptr;
  return walk(types, count, status);
}

void InstructionFrameworkResources::buildTimerBlock(TimerBlock& block, const uint16_t* types, uint32_t count,
                                                    RegisterPoller::PollerStore* pollers) {
  tStatus& s = block.status;
  const qxifw::ContextInterface* const c = walk(types, count, s);
  if (c == nullptr) return;
  c->checkVersion(1, 1, true, nullptr, nullptr, s);
  const uint8_t subsystem = c->contextualizeRead(0, s).subsystem;
  if (s.isFatal()) return;
  // The number is stored only after the version check and the framed read succeeded.
  // onListInitiate uses it to pick the blocks that belong to a list.
  block.subsystem = subsystem;
  // A holder may be built without pollers. Only the timer blocks are refused then, because the
  // settling controls take the poller store by reference.
  if (pollers == nullptr) {
    s.setCode(kStatusIfwMemberMissing, kComponentName, kInstructionFrameworkResourcesFile, __LINE__);
    return;
  }
  block.accessor.reset(createObject<qxifw::InstructionTargetMXRM>(s, *executor_, *c, true));
  if (!block.accessor) return;
  block.registers.reset(
      createObject<nWQTTimerRegisters::tWQTTimerRegisters>(s, block.accessor.get(), 0u, 0u, kWholeWindow));
  if (!block.registers) return;
  // The controls are built on registers inside this map, so the map has to outlive them.
  nWQTTimerRegisters::tWQTTimerRegisters& map = *block.registers;
  // Both controls count with the first PLL counter.
  block.control0.reset(
      createObject<wqtifwprim::SettlingControl>(s, map.settlingTimer1, map.pllCounterA, 0, subsystem, *pollers, s));
  // If the first control fails the second is not attempted, and since both share the block's
  // status, neither is handed out.
  if (s.isFatal()) return;
  // The numbering is shifted by one: control 0 uses settlingTimer1 and control 1 uses
  // settlingTimer2.
  block.control1.reset(
      createObject<wqtifwprim::SettlingControl>(s, map.settlingTimer2, map.pllCounterA, 0, subsystem, *pollers, s));
}

template <class Map>
void InstructionFrameworkResources::buildRegisterBlock(RegisterBlock<Map>& block, const uint16_t* types,
                                                       uint32_t count) {
  tStatus& s = block.status;
  s.merge(status_);
  const qxifw::ContextInterface* const c = walk(types, count, s);
  if (c == nullptr) return;
  // The version is checked before anything is built, so an element that fails the check leaves
  // both the accessor and the registers empty.
  c->checkVersion(1, 1, true, nullptr, nullptr, s);
  if (s.isFatal()) return;
  block.accessor.reset(createObject<qxifw::InstructionTargetMXRM>(s, *executor_, *c, true));
  if (block.accessor) block.registers.reset(createObject<Map>(s, block.accessor.get(), 0u, 0u, kWholeWindow));
}

void InstructionFrameworkResources::onListInitiate(uint8_t subsystem, tStatus& status) {
  // A caller that must get through despite an earlier error has to pass a fresh status, as
  // onListAbort does.
  if (status.isFatal()) return;
  // Each member its own status, so one failure does not keep the others from being rewritten.
  auto tell = [&](auto&& call) {
    tStatus local;
    call(local);
    status.merge(local);
  };
  // Members are tested for their object, not their status, so one that was built with an error is
  // still told. The register, trigger, timer event and DSP members receive the subsystem number;
  // the timer blocks and the two element controls further down are compared with it here instead.
  if (acqRegs_.object) tell([&](tStatus& s) { acqRegs_.object->onListInitiate(subsystem, s); });
  if (genRegs_.object) tell([&](tStatus& s) { genRegs_.object->onListInitiate(subsystem, s); });
  if (triggers_) tell([&](tStatus& s) { triggers_->onListInitiate(subsystem, s); });
  if (timerEvents_.object) tell([&](tStatus& s) { timerEvents_.object->onListInitiate(subsystem, s); });
  auto dsp = [&](auto& member) {
    if (member.object) tell([&](tStatus& s) { member.object->markDirty(subsystem, s); });
  };
  dsp(equalizer_);
  dsp(resampler_);
  dsp(freqShift_);
  dsp(digitalGain_);
  dsp(impairments_);
  dsp(iqDataTrigger_);
  dsp(digitalOffset_);
  dsp(calIn_);
  dsp(calOut_);
  TimerBlock* const blocks[] = {&acqTimer_, &genTimer_, &engine2603Timer_};
  for (TimerBlock* block : blocks) {
    // With subsystem 3, for example, only blocks that recorded 3 mark their controls. A block that
    // was never completed has null controls and is passed over by the checks below.
    if (block->subsystem != subsystem) continue;
    if (block->control0) tell([&](tStatus& s) { block->control0->markDirty(s); });
    if (block->control1) tell([&](tStatus& s) { block->control1->markDirty(s); });
  }
  if (mra_.object && subsystem == mraSubsystem_) tell([&](tStatus& s) { mra_.object->onListInitiate(s); });
  // The waveform control is matched by its engine's subsystem, unlike the multi-record control
  // above, which uses its element's. The call takes no status, so it needs no wrapper.
  if (wgen_.object && subsystem == generationSubsystem_) wgen_.object->forgetCommitted();
}

// ---- Accessors ---------------------------------------------------------------------------------

qxpxiroutingmatrix::PxiTriggerRoutingHost* InstructionFrameworkResources::getPxiTriggerRoutingHost(tStatus& status) {
  return hand(routingHost_.status, routingHost_.object.get(), status);
}
wqtifwprim::AcqDataPathControl* InstructionFrameworkResources::getAcqDataPathControl(tStatus& status) {
  // This pointer belongs to the acquisition resources and must not be deleted by the caller.
  return hand(acqRegs_.status, acqDataPath_, status);
}
wqtifwprim::GenDataPathControl* InstructionFrameworkResources::getGenDataPathControl(tStatus& status) {
  return hand(genRegs_.status, genDataPath_, status);
}
wqtifwprim::AcqP2PControl* InstructionFrameworkResources::getAcqP2PControl(tStatus& status) {
  return hand(acqRegs_.status, acqP2P_.get(), status);
}
wqtifwprim::GenP2PControl* InstructionFrameworkResources::getGenP2PControl(tStatus& status) {
  return hand(genRegs_.status, genP2P_.get(), status);
}
wqtifwprim::UserGenControl* InstructionFrameworkResources::getUserGenControl(tStatus& status) {
  return hand(genRegs_.status, userGen_.get(), status);
}
wqtifwprim::DSPScaleDataByTwoControl* InstructionFrameworkResources::getDSPScaleDataByTwoControl(tStatus& status) {
  return hand(acqRegs_.status, scaleByTwo_, status);
}
wqtifwprim::SettlingControl* InstructionFrameworkResources::settling(TimerBlock& block, bool second,
                                                                     tStatus& status) {
  // Both controls of a block depend on the one block status, so an error in either refuses both.
  return hand(block.status, second ? block.control1.get() : block.control0.get(), status);
}
wqtifwprim::SettlingControl* InstructionFrameworkResources::getAcqSettlingControl0(tStatus& status) {
  return settling(acqTimer_, false, status);
}
wqtifwprim::SettlingControl* InstructionFrameworkResources::getAcqSettlingControl1(tStatus& status) {
  return settling(acqTimer_, true, status);
}
wqtifwprim::SettlingControl* InstructionFrameworkResources::getGenSettlingControl0(tStatus& status) {
  return settling(genTimer_, false, status);
}
wqtifwprim::SettlingControl* InstructionFrameworkResources::getGenSettlingControl1(tStatus& status) {
  return settling(genTimer_, true, status);
}
wqtifwprim::SettlingControl* InstructionFrameworkResources::getEngine2603SettlingControl0(tStatus& status) {
  return settling(engine2603Timer_, false, status);
}
wqtifwprim::SettlingControl* InstructionFrameworkResources::getEngine2603SettlingControl1(tStatus& status) {
  return settling(engine2603Timer_, true, status);
}
wqtifwprim::PowerRegulation* InstructionFrameworkResources::getPowerRegulation(tStatus& status) {
  return hand(powerRegulation_.status, powerRegulation_.object.get(), status);
}
equalizerk::EqualizerResourcesImpl* InstructionFrameworkResources::getEqualizerResources(tStatus& status) {
  return hand(equalizer_.status, equalizer_.object.get(), status);
}
digitaloffsetk::DigitalOffsetResourcesImpl* InstructionFrameworkResources::getDigitalOffsetResources(tStatus& status) {
  return hand(digitalOffset_.status, digitalOffset_.object.get(), status);
}
ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters*
InstructionFrameworkResources::getVnaAcquisitionRegisters(tStatus& status) {
  return hand(vna_.status, vna_.registers.get(), status);
}
nWQTTdcPulseGeneratorRegisters::tWQTTdcPulseGeneratorRegisters*
InstructionFrameworkResources::getTdcPulseGeneratorRegisters(tStatus& status) {
  return hand(tdc_.status, tdc_.registers.get(), status);
}
qxwgen::CommandControl* InstructionFrameworkResources::getWaveformGenControl(tStatus& status) {
  // Unlike the accessors above, this one returns the control even when the status is fatal, for
  // instance after the arbiter settings failed on a finished control. Callers have to check the
  // status and not just the pointer. The multi-record accessor below behaves the same way.
  status.merge(wgen_.status);
  return wgen_.object.get();
}
qxmrecacq::CommandControl* InstructionFrameworkResources::getMultiRecordAcqControl(tStatus& status) {
  status.merge(mra_.status);
  return mra_.object.get();
}

// ---- Sessions ----------------------------------------------------------------------------------

wqtifwprim::TimerControl* InstructionFrameworkResources::createTimerSession(const Path& path, tStatus& status) {
  // hand gives null on any error, so the factory is touched only when both the caller's status and
  // the member's are good. The other session calls follow the same pattern.
  wqtifwprim::TimerResourcesFactory* const timers = hand(timerEvents_.status, timerEvents_.object.get(), status);
  return timers != nullptr ? timers->createTimerSession(path.data(), path.size(), status) : nullptr;
}
trigki::TriggerControlInterface* InstructionFrameworkResources::createTriggerSession(const Path& path,
                                                                                     tStatus& status) {
  // The shared status covers the shared accessor, its registers and the triggers themselves, so a
  // failure in any of the three prevents trigger sessions.
  wqtifwprim::TriggerResources* const triggers = hand(sharedStatus_, triggers_.get(), status);
  return triggers != nullptr ? triggers->createTriggerSession(path.data(), path.size(), status) : nullptr;
}
wqtifwprim::ZelkSyncControl* InstructionFrameworkResources::createZelkSyncSession(const Path& path,
                                                                                  tStatus& status) {
  wqtifwprim::ZelkSyncResources* const zelk = hand(zelk_.status, zelk_.object.get(), status);
  return zelk != nullptr ? zelk->createSession(path, status) : nullptr;
}
listmodek::Session* InstructionFrameworkResources::createListModeSession(const Path& path, tStatus& status) {
  listmodek::ListModeResources* const listMode = hand(listMode_.status, listMode_.object.get(), status);
  return listMode != nullptr ? listMode->createSession(path, status) : nullptr;
}

// Generates one session call per DSP kernel; only the name, the session type and the member
// differ. createEqualizerSession, for example, merges the equalizer's status and, if no error
// results, asks the equalizer's resources for a session on the path.
#define QX_DSP_SESSION(Name, Return, member)                                                \
  Return* InstructionFrameworkResources::Name(const Path& path, tStatus& status) {          \
    auto* const resources = hand(member.status, member.object.get(), status);               \
    return resources != nullptr ? resources->createSession(path, status) : nullptr;         \
  }
QX_DSP_SESSION(createEqualizerSession, equalizerk::EqualizerSession, equalizer_)
QX_DSP_SESSION(createResamplerSession, qxdspcontrol::v1::resampler::CommandControlInterface, resampler_)
QX_DSP_SESSION(createFreqShiftSession, qxdspcontrol::v1::freqShift::CommandControlInterface, freqShift_)
QX_DSP_SESSION(createDigitalGainSession, qxdspcontrol::v1::iqGain::CommandControlInterface, digitalGain_)
QX_DSP_SESSION(createImpairmentsSession, qxdspcontrol::v1::iqImpairments::CommandControlInterface, impairments_)
QX_DSP_SESSION(createIqDataTriggerSession, qxdspcontrol::v1::iqDataTrigger::CommandControlInterface, iqDataTrigger_)
QX_DSP_SESSION(createDigitalOffsetSession, qxdspcontrol::v1::iqOffset::CommandControlInterface, digitalOffset_)
QX_DSP_SESSION(createCalInDspSession, caldspk::CalInDSPSessionImpl, calIn_)
QX_DSP_SESSION(createCalOutDspSession, caldspk::CalOutDSPSessionImpl, calOut_)
#undef QX_DSP_SESSION

// ---- Versions, contexts, listeners -------------------------------------------------------------

void InstructionFrameworkResources::getElementVersion(const Path& path, uint16_t& version,
                                                      uint16_t& oldestCompatibleVersion, tStatus& status) {
  status.merge(status_);
  if (status.isFatal()) return;
  // Here the path comes from the caller, so it is followed from the root by followPath and not by
  // walk, which knows only lists of types.
  const qxifw::ContextInterface* const c = qxifw::followPath(root_, path.data(), path.size(), status);
  if (c == nullptr || status.isFatal()) return;
  const qxifw::ContextInfo info = c->getInfo(status);
  if (status.isFatal()) return;
  // Both outputs are written together after every step succeeded; on an error they keep the
  // caller's values.
  version = info.version;
  oldestCompatibleVersion = info.oldestCompatibleVersion;
}

// The context calls from here on build nothing and remember nothing: each one walks its path again
// and reports into the caller's status, so one failed lookup does not affect the next call.
const qxifw::ContextInterface* InstructionFrameworkResources::getAcqBasebandContext(tStatus& status) {
  return context(QX_PATH(kAcqBasebandPath), status);
}
const qxifw::ContextInterface* InstructionFrameworkResources::getGenBasebandContext(tStatus& status) {
  return context(QX_PATH(kGenBasebandPath), status);
}
const qxifw::ContextInterface* InstructionFrameworkResources::getAcqFrontEndContext(tStatus& status) {
  return context(QX_PATH(kAcqFrontEndPath), status);
}
const qxifw::ContextInterface* InstructionFrameworkResources::getGenFrontEndContext(tStatus& status) {
  return context(QX_PATH(kGenFrontEndPath), status);
}
const qxifw::ContextInterface* InstructionFrameworkResources::getAcqAuxiliaryContext(tStatus& status) {
  return context(QX_PATH(kAcqAuxiliaryPath), status);
}
const qxifw::ContextInterface* InstructionFrameworkResources::getGenAuxiliaryContext(tStatus& status) {
  return context(QX_PATH(kGenAuxiliaryPath), status);
}
const qxifw::ContextInterface* InstructionFrameworkResources::getSharedContainerContext(tStatus& status) {
  return context(QX_PATH(kSharedContainerPath), status);
}
const qxifw::ContextInterface* InstructionFrameworkResources::getEngine2603Context(tStatus& status) {
  return context(QX_PATH(kEngine2603ContextPath), status);
}

void InstructionFrameworkResources::attachListStateListeners(listmodek::Session& session, tStatus& status) {
  status.merge(listenerStatus_);
  if (status.isFatal()) return;
  const uint8_t subsystem = session.getSubsystem();
  // The line is passed in so that the error names the branch that asked for the listener and not
  // this lambda.
  auto add = [&](IfwListStateListener* listener, uint64_t line) {
    if (listener == nullptr)
      status.setCode(kStatusNotInitialized, kComponentName, kInstructionFrameworkResourcesFile, line);
    session.addStateListener(listener, status);
  };
  // The session's subsystem number selects the listener, and the first match wins: acquisition,
  // then generation, then engine 2603.
  if (subsystem == acquisitionSubsystem_) {
    add(acqListener_.get(), __LINE__);
  } else if (subsystem == generationSubsystem_) {
    add(genListener_.get(), __LINE__);
  } else if (subsystem == engine2603Subsystem_) {
    if (!engine2603Listener_ || !vnaListener_)
      status.setCode(kStatusNotInitialized, kComponentName, kInstructionFrameworkResourcesFile, __LINE__);
    // A session on engine 2603 gets two listeners. The network analyzer's has no branch of its own
    // and carries a different engine's number, so attaching it here makes a list on engine 2603
    // also mark the members of that subsystem.
    add(engine2603Listener_.get(), __LINE__);
    add(vnaListener_.get(), __LINE__);
  } else {
    // A session on any other subsystem gets an error and no listener, since its lists would
    // otherwise run without the registers being marked.
    status.setCode(kStatusNotInitialized, kComponentName, kInstructionFrameworkResourcesFile, __LINE__);
  }
}

} // namespace cbak
