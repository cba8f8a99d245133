// The instruction-framework resources on the simulated FPGA: every member built from the default
// tree, a tree without engines 2603 and 2602, a missing executor or root, the accessors' status
// merge, the list-state listeners and the list initiate's fan-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine_control/instruction_framework_resources.h"
#include "engine_resources/engine_rig.h"
#include "kalsim/kalsim.h"

namespace {

using cbak::InstructionFrameworkResources;
using ertest::EngineRig;
using ertest::kAcq;
using ertest::kGen;
using nQXAPALS100::tStatus;

// Expected from the accessors and sessions when the holder was built with a null executor or a
// null root.
constexpr int32_t kMissing = -1074100464;
// Expected when a session's subsystem has no listeners to attach, and when a listener without a
// holder is told of a list initiate.
constexpr int32_t kNotInitialized = -52010;
// Expected when a path walk meets a step that the tree does not have, such as 999 below 2406.
constexpr int32_t kChildNotFound = -1074101883;
// Looked for in the member statuses while allocations are made to fail.
constexpr int32_t kMemoryFull = -52000;
constexpr uint8_t kEngine2603 = 3;  // the board's subsystems of engines 2603 and 2602
constexpr uint8_t kVna = 4;

using HolderPtr = lmtest::DriverPtr<InstructionFrameworkResources>;

// Works on a copy of the default tree and erases matches among the root's direct children, so
// whatever lies below engines 2603 and 2602 goes with them.
board::fpga::Element withoutThirdEngines() {
  board::fpga::Element tree = board::fpga::defaultTree();
  std::erase_if(tree.children, [](const board::fpga::Element& e) { return e.uid == 2603 || e.uid == 2602; });
  return tree;
}

// Owns the simulated board that the built resources point into. Declare it before the HolderPtr,
// as the tests do, so that the resources are destroyed first.
struct Holder {
  explicit Holder(board::fpga::Element tree = board::fpga::defaultTree()) : rig(std::move(tree)) {}
  // Passing false for one flag replaces just that pointer with null. The poller store, the check
  // pool store and the activities come from the rig either way, so a failure can be traced to the
  // one missing argument.
  HolderPtr build(bool withExecutor = true, bool withRoot = true) {
    return lmtest::makeDriver<InstructionFrameworkResources>(
        withExecutor ? static_cast<qxifw::InstructionTarget*>(&rig.target) : nullptr, withRoot ? rig.root : nullptr,
        &rig.readResources->getPollerStore(), rig.readResources->getStatusRegisterCheckPoolStore(), &rig.activities,
        false);
  }
  EngineRig rig;
};

// A driver path of element types, every instance 0.
struct path {
  // Turns a list of types into path elements in the same order: {2401, 2404} becomes {2401, 0},
  // {2404, 0}. An empty list gives the empty path, which names the root.
  path(std::initializer_list<uint16_t> types) {
    tStatus status;
    for (uint16_t t : types) v.push_back(qxifw::PathElement{t, 0}, status);
  }
  // Lets a temporary path stand directly in a call. The reference points into this object, so it
  // is good until the end of the full expression and must not be kept longer.
  operator const InstructionFrameworkResources::Path&() const { return v; }
  InstructionFrameworkResources::Path v;
};

// Every getter once with a fresh status: its code and whether it gave an object.
struct Got {
  // Used in failure messages, but also by the test without engines 2603 and 2602, which picks the
  // getters expected to fail by this text. Renaming an entry can change what that test expects.
  std::string name;
  int64_t code;
  bool object;
};
// Gathers the results instead of checking them, so that the same sweep serves trees where the
// getters succeed, fail, or do both. The auxiliary and shared container contexts are not in the
// sweep and are tested on their own.
std::vector<Got> everyGetter(InstructionFrameworkResources& h) {
  std::vector<Got> out;
  // A generic lambda, because the getters return pointers to different types and just the
  // comparison with null is needed. The status is local to one call: an error left over from an
  // earlier getter would make a later one hand out nothing.
  auto one = [&](const char* name, auto get) {
    tStatus status;
    const bool object = get(status) != nullptr;
    out.push_back(Got{name, status.getCode(), object});
  };
  one("routing host", [&](tStatus& s) { return h.getPxiTriggerRoutingHost(s); });
  one("acq data path", [&](tStatus& s) { return h.getAcqDataPathControl(s); });
  one("gen data path", [&](tStatus& s) { return h.getGenDataPathControl(s); });
  one("acq p2p", [&](tStatus& s) { return h.getAcqP2PControl(s); });
  one("gen p2p", [&](tStatus& s) { return h.getGenP2PControl(s); });
  one("user gen", [&](tStatus& s) { return h.getUserGenControl(s); });
  one("scale by two", [&](tStatus& s) { return h.getDSPScaleDataByTwoControl(s); });
  one("acq settling 0", [&](tStatus& s) { return h.getAcqSettlingControl0(s); });
  one("acq settling 1", [&](tStatus& s) { return h.getAcqSettlingControl1(s); });
  one("gen settling 0", [&](tStatus& s) { return h.getGenSettlingControl0(s); });
  one("gen settling 1", [&](tStatus& s) { return h.getGenSettlingControl1(s); });
  one("2603 settling 0", [&](tStatus& s) { return h.getEngine2603SettlingControl0(s); });
  one("2603 settling 1", [&](tStatus& s) { return h.getEngine2603SettlingControl1(s); });
  one("power regulation", [&](tStatus& s) { return h.getPowerRegulation(s); });
  one("equalizer", [&](tStatus& s) { return h.getEqualizerResources(s); });
  one("digital offset", [&](tStatus& s) { return h.getDigitalOffsetResources(s); });
  one("vna registers", [&](tStatus& s) { return h.getVnaAcquisitionRegisters(s); });
  one("tdc registers", [&](tStatus& s) { return h.getTdcPulseGeneratorRegisters(s); });
  one("wgen", [&](tStatus& s) { return h.getWaveformGenControl(s); });
  one("mra", [&](tStatus& s) { return h.getMultiRecordAcqControl(s); });
  one("acq baseband", [&](tStatus& s) { return h.getAcqBasebandContext(s); });
  one("gen baseband", [&](tStatus& s) { return h.getGenBasebandContext(s); });
  one("acq front end", [&](tStatus& s) { return h.getAcqFrontEndContext(s); });
  one("gen front end", [&](tStatus& s) { return h.getGenFrontEndContext(s); });
  return out;
}

// The sessions, each deleted at once.
std::vector<Got> everySession(InstructionFrameworkResources& h) {
  std::vector<Got> out;
  // The owned flag says whether the sweep deletes the session after noting the result. Deleting
  // comes last because the object flag is taken from the pointer first.
  auto one = [&](const char* name, auto create, const path& p, bool owned = true) {
    tStatus status;
    auto* session = create(p.v, status);
    out.push_back(Got{name, status.getCode(), session != nullptr});
    // In the test with a missing executor or root the creates give null, so this call is reached
    // with a null pointer as well.
    if (owned) nQX9713K000::nQXAPAL000::deleteObject(session);
  };
  // The one exception to the deletion: the timer session is passed as not owned, so its result is
  // recorded and the object is left alone.
  one("timer", [&](const InstructionFrameworkResources::Path& p, tStatus& s) { return h.createTimerSession(p, s); }, path({2405}), false);
  one("list mode", [&](const InstructionFrameworkResources::Path& p, tStatus& s) { return h.createListModeSession(p, s); }, path({2401, 2404}));
  one("zelk", [&](const InstructionFrameworkResources::Path& p, tStatus& s) { return h.createZelkSyncSession(p, s); }, path({2400}));
  one("equalizer", [&](const InstructionFrameworkResources::Path& p, tStatus& s) { return h.createEqualizerSession(p, s); }, path({2401, 1620, 1615}));
  one("resampler", [&](const InstructionFrameworkResources::Path& p, tStatus& s) { return h.createResamplerSession(p, s); }, path({2401, 1620, 1610}));
  one("freq shift", [&](const InstructionFrameworkResources::Path& p, tStatus& s) { return h.createFreqShiftSession(p, s); }, path({2401, 1620, 1616}));
  one("gain", [&](const InstructionFrameworkResources::Path& p, tStatus& s) { return h.createDigitalGainSession(p, s); }, path({2401, 1620, 1613}));
  // Impairments and cal out take their kernels below 2400, the generation engine; the other 1620
  // kernels in this sweep are looked up below 2401.
  one("impairments", [&](const InstructionFrameworkResources::Path& p, tStatus& s) { return h.createImpairmentsSession(p, s); }, path({2400, 1620, 1618}));
  one("data trigger", [&](const InstructionFrameworkResources::Path& p, tStatus& s) { return h.createIqDataTriggerSession(p, s); }, path({2401, 1620, 1619}));
  one("offset", [&](const InstructionFrameworkResources::Path& p, tStatus& s) { return h.createDigitalOffsetSession(p, s); }, path({2401, 1620, 1614}));
  one("cal in", [&](const InstructionFrameworkResources::Path& p, tStatus& s) { return h.createCalInDspSession(p, s); }, path({2401, 1620, 1681}));
  one("cal out", [&](const InstructionFrameworkResources::Path& p, tStatus& s) { return h.createCalOutDspSession(p, s); }, path({2400, 1620, 1682}));
  return out;
}

// A list-mode session that records the state listeners added to it.
struct RecordingSession : listmodek::Session {
  // Gives the base session a subsystem number and null for its two pointers. The subsystem is what
  // the holder goes by when it chooses the listeners to attach.
  RecordingSession(uint8_t subsystem, tStatus& status) : Session(subsystem, nullptr, nullptr, status) {}
  // Replaces the base method, so listeners are noted here and not registered. The downcast is
  // unchecked: it holds as long as the holder adds nothing but IfwListStateListener objects. The
  // pointers are borrowed and are not deleted by this session.
  void addStateListener(listmodek::iListStateListener* listener, tStatus& status) override {
    if (status.isNotFatal()) added.push_back(static_cast<cbak::IfwListStateListener*>(listener));
  }
  std::vector<cbak::IfwListStateListener*> added;
};

TEST(IfwResources, DefaultTreeBuildsEveryMemberClean) {
  Holder h;
  HolderPtr holder = h.build();
  // Member statuses are read one by one so that a failed construction is reported under the
  // member's own name, before the accessors merge it into a caller's status.
  for (uint32_t i = 0; i < InstructionFrameworkResources::kMemberCount; ++i) {
    const auto member = holder->getMemberStatus(i);
    EXPECT_EQ(member.status->getCode(), 0) << member.name;
  }
  EXPECT_EQ(holder->getGenerationSubsystem(), kGen);
  EXPECT_EQ(holder->getAcquisitionSubsystem(), kAcq);
  EXPECT_EQ(holder->getEngine2603Subsystem(), kEngine2603);
  EXPECT_EQ(holder->getVnaAcquisitionSubsystem(), kVna);
  for (const Got& g : everyGetter(*holder)) {
    EXPECT_EQ(g.code, 0) << g.name;
    EXPECT_TRUE(g.object) << g.name;
  }
  for (const Got& g : everySession(*holder)) {
    EXPECT_EQ(g.code, 0) << g.name;
    EXPECT_TRUE(g.object) << g.name;
  }
  tStatus status;
  // The trigger session is not part of everySession, so its creation on path 2401, 2403 is checked
  // here.
  auto* trigger = holder->createTriggerSession(path({2401, 2403}), status);
  EXPECT_NE(trigger, nullptr);
  EXPECT_EQ(status.getCode(), 0);
}

TEST(IfwResources, MissingExecutorOrRootFailsEveryAccessor) {
  // Exactly one argument is missing per round: false builds with a null executor and a real root,
  // true with a real executor and a null root.
  for (const bool executor : {false, true}) {
    SCOPED_TRACE(executor ? "null root" : "null executor");
    Holder h;
    // Drops whatever the rig itself sent during its setup. The empty log after the build then
    // proves that an incomplete holder sends no instruction while it is constructed.
    h.rig.target.clear();
    HolderPtr holder = h.build(executor, !executor);
    EXPECT_TRUE(h.rig.target.calls.empty());
    for (const Got& g : everyGetter(*holder)) {
      EXPECT_EQ(g.code, kMissing) << g.name;
      EXPECT_FALSE(g.object) << g.name;
    }
    for (const Got& g : everySession(*holder)) {
      EXPECT_EQ(g.code, kMissing) << g.name;
      EXPECT_FALSE(g.object) << g.name;
    }
    tStatus status;
    RecordingSession session(kAcq, status);
    holder->attachListStateListeners(session, status);
    EXPECT_EQ(status.getCode(), kMissing);
    EXPECT_TRUE(session.added.empty());
    // The 7 is a marker that a failed call must leave alone: a version of 0 afterwards would mean
    // that the output was written despite the error.
    uint16_t version = 7, oldest = 7;
    tStatus versionStatus;
    holder->getElementVersion(path({}), version, oldest, versionStatus);
    EXPECT_EQ(versionStatus.getCode(), kMissing);
    EXPECT_EQ(version, 7);
    // The subsystem getters take no status, so 0 is how they show that the engine was not found.
    EXPECT_EQ(holder->getGenerationSubsystem(), 0);
    EXPECT_EQ(holder->getAcquisitionSubsystem(), 0);
  }
}

TEST(IfwResources, TreeWithoutEngines2603And2602) {
  Holder h(withoutThirdEngines());
  HolderPtr holder = h.build();
  EXPECT_EQ(holder->getEngine2603Subsystem(), 0);
  EXPECT_EQ(holder->getVnaAcquisitionSubsystem(), 0);
  for (const Got& g : everyGetter(*holder)) {
    // Three getters match: the two 2603 settling controls and the VNA registers. The rest must
    // work although two engines are absent, so a missing engine may not spoil the other members.
    const bool missing = g.name.starts_with("2603") || g.name == "vna registers";
    EXPECT_EQ(g.code, missing ? kChildNotFound : 0) << g.name;
    EXPECT_EQ(g.object, !missing) << g.name;
  }
  // None of the session paths starts at 2603 or 2602, so the smaller tree must not affect them.
  for (const Got& g : everySession(*holder)) EXPECT_EQ(g.code, 0) << g.name;
}

TEST(IfwResources, FailedTimerBlockIsReportedByBothSettlingAccessorsEveryCall) {
  board::fpga::Element tree = board::fpga::defaultTree();
  // The generation engine's timer block too new for the driver.
  board::fpga::Element* timer = const_cast<board::fpga::Element*>(
      board::fpga::findElement(tree, {{2400, 0}, {1699, 0}, {1680, 0}}));
  ASSERT_NE(timer, nullptr);
  // The block declares itself compatible back to version 2 and no further. The code expected
  // below, -1074101881, differs from the -1074101882 that later tests expect for a block that is
  // too old.
  timer->version = 3;
  timer->oldestCompatibleVersion = 2;
  Holder h(std::move(tree));
  HolderPtr holder = h.build();
  // The second round shows that the failure is kept by the member and merged into each new status,
  // not reported once and then forgotten.
  for (int call = 0; call < 2; ++call) {
    tStatus s0, s1, acq, other;
    EXPECT_EQ(holder->getGenSettlingControl0(s0), nullptr);
    EXPECT_EQ(holder->getGenSettlingControl1(s1), nullptr);
    EXPECT_EQ(s0.getCode(), -1074101881);
    EXPECT_EQ(s1.getCode(), -1074101881);
    EXPECT_NE(holder->getAcqSettlingControl0(acq), nullptr);
    EXPECT_NE(holder->getEngine2603SettlingControl1(other), nullptr);
    // The bitwise or is 0 just when both codes are 0, so one check covers the two engines whose
    // timer blocks were left intact.
    EXPECT_EQ(acq.getCode() | other.getCode(), 0);
  }
  // An error already in the caller's status stays and nothing is handed out.
  tStatus earlier;
  earlier.setCode(-52005, "test", "file", 1);
  EXPECT_EQ(holder->getAcqSettlingControl0(earlier), nullptr);
  EXPECT_EQ(earlier.getCode(), -52005);
}

TEST(IfwResources, ElementVersionsAndContexts) {
  Holder h;
  HolderPtr holder = h.build();
  struct Case {
    std::vector<uint16_t> types;
    uint16_t version;
    uint16_t oldest;
  };
  // A second copy of the default tree serves as the reference: the versions the holder reads
  // through the rig are compared with the values stored in this description.
  const board::fpga::Element tree = board::fpga::defaultTree();
  // Covers the root itself, the routing matrix and a block of the generation engine, so both the
  // empty path and two-step paths are walked.
  for (const std::vector<uint16_t>& types : std::vector<std::vector<uint16_t>>{{}, {2406, 103}, {2400, 2402}}) {
    std::vector<std::pair<uint16_t, uint8_t>> steps;
    InstructionFrameworkResources::Path p;
    tStatus status;
    // Builds the same route twice, as steps for the board description and as a path for the
    // driver. The status is shared with the version call, so a failed push_back also shows in the
    // check of the code.
    for (uint16_t t : types) {
      steps.push_back({t, 0});
      p.push_back(qxifw::PathElement{t, 0}, status);
    }
    const board::fpga::Element* e = board::fpga::findElement(tree, steps);
    ASSERT_NE(e, nullptr);
    uint16_t version = 0, oldest = 0;
    holder->getElementVersion(p, version, oldest, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(version, e->version);
    EXPECT_EQ(oldest, e->oldestCompatibleVersion);
  }
  // The empty path names the root, the routing matrix is version 4 back to 3.
  {
    tStatus status;
    uint16_t version = 0, oldest = 0;
    holder->getElementVersion(path({2406, 103}), version, oldest, status);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(oldest, 3);
    // The first step exists and the second does not, so the walk fails below 2406 and not at the
    // root.
    holder->getElementVersion(path({2406, 999}), version, oldest, status);
    EXPECT_EQ(status.getCode(), kChildNotFound);
  }
  struct ContextCase {
    // A pointer to a member function, so one loop can run all the context getters in the table. A
    // getter added there needs this exact signature.
    const qxifw::ContextInterface* (InstructionFrameworkResources::*get)(tStatus&);
    std::vector<qxifw::PathElement> path;
  };
  const ContextCase cases[] = {
      {&InstructionFrameworkResources::getAcqBasebandContext, {{2401, 0}, {1699, 0}, {1701, 0}}},
      {&InstructionFrameworkResources::getGenBasebandContext, {{2400, 0}, {1699, 0}, {1702, 0}}},
      {&InstructionFrameworkResources::getAcqFrontEndContext, {{2401, 0}, {1699, 0}, {1705, 0}}},
      {&InstructionFrameworkResources::getGenFrontEndContext, {{2400, 0}, {1699, 0}, {1706, 0}}},
      {&InstructionFrameworkResources::getAcqAuxiliaryContext, {{2401, 0}, {1699, 0}, {1703, 0}}},
      {&InstructionFrameworkResources::getGenAuxiliaryContext, {{2400, 0}, {1699, 0}, {1704, 0}}},
  };
  for (const ContextCase& c : cases) {
    tStatus status;
    // Compares addresses: the getter must hand out the very element that the rig holds at this
    // path, so a getter wired to a sibling such as 1702 instead of 1701 fails. The dereference is
    // written out because member pointers are applied to the object and not to the smart pointer.
    EXPECT_EQ(((*holder).*c.get)(status), h.rig.element(c.path));
    EXPECT_EQ(status.getCode(), 0);
  }
  // Offered but absent on this board: the walk's code.
  tStatus status;
  EXPECT_EQ(holder->getSharedContainerContext(status), nullptr);
  EXPECT_EQ(status.getCode(), kChildNotFound);
}

TEST(IfwResources, ListStateListenersBySubsystem) {
  Holder h;
  HolderPtr holder = h.build();
  struct Case {
    uint8_t subsystem;
    std::vector<uint8_t> listeners;
    int32_t code;
  };
  // Engine 2603 brings two listeners, its own and then the one for the VNA subsystem. A session on
  // the VNA subsystem itself is refused like the unknown number 7, and nothing is added to it.
  const Case cases[] = {
      {kAcq, {kAcq}, 0},
      {kGen, {kGen}, 0},
      {kEngine2603, {kEngine2603, kVna}, 0},
      {kVna, {}, kNotInitialized},
      {7, {}, kNotInitialized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.subsystem));
    tStatus status;
    RecordingSession session(c.subsystem, status);
    holder->attachListStateListeners(session, status);
    EXPECT_EQ(status.getCode(), c.code);
    std::vector<uint8_t> got;
    for (auto* l : session.added) got.push_back(l->getSubsystem());
    // Comparing whole vectors checks the order and the number of the listeners as well as their
    // subsystems.
    EXPECT_EQ(got, c.listeners);
  }
  // A listener without a holder.
  cbak::IfwListStateListener orphan(kAcq, nullptr);
  tStatus status;
  // With a null holder there is nothing to pass the event to, so the listener has to report an
  // error and not dereference the pointer.
  orphan.onListInitiate(status);
  EXPECT_EQ(status.getCode(), kNotInitialized);
}

// The instruction writes of one list initiate followed by a commit of everything marked dirty are
// not what is checked here; the fan-out is: which controls the initiate reaches, in order.
TEST(IfwResources, ListInitiateMarksTheSubsystemsControlsDirty) {
  Holder h;
  HolderPtr holder = h.build();
  tStatus status;
  // A settled Configure write shows the settling controls were marked dirty: their next
  // configuration writes Configure again although it did not change.
  wqtifwprim::SettlingControl* acq0 = holder->getAcqSettlingControl0(status);
  wqtifwprim::SettlingControl* gen0 = holder->getGenSettlingControl0(status);
  ASSERT_EQ(status.getCode(), 0);
  // Clears the log, runs one settling configuration and counts the writes in it. Disabling an
  // interrupt that is already disabled changes no setting, so 0 means the control was clean and 1
  // means it had been marked dirty.
  auto configureWrites = [&](wqtifwprim::SettlingControl* control) {
    h.rig.target.clear();
    tStatus s;
    control->disableSettlingIrq(s);
    EXPECT_EQ(s.getCode(), 0);
    return std::count_if(h.rig.target.calls.begin(), h.rig.target.calls.end(),
                         [](const auto& c) { return c.write; });
  };
  // The baseline: with no list initiate yet, neither control has anything to write. Without it, a
  // write counted later could be left over from construction.
  EXPECT_EQ(configureWrites(acq0), 0);
  EXPECT_EQ(configureWrites(gen0), 0);
  cbak::IfwListStateListener listener(kAcq, holder.get());
  listener.onListInitiate(status);
  EXPECT_EQ(status.getCode(), 0);
  // The listener was made for the acquisition subsystem, so its control writes Configure once more
  // while the generation control stays at 0.
  EXPECT_EQ(configureWrites(acq0), 1);
  EXPECT_EQ(configureWrites(gen0), 0);
}

TEST(IfwResources, DestructionLeavesNoBlockAndAllocationFailuresStayInMembers) {
  // Taken before the first rig exists and compared after the last one is gone, so a block leaked
  // in one of the rounds shows at the end.
  const uint64_t before = kalsim::heap::outstandingBlocks();
  bool passed = false;
  bool sawMemoryFull = false;
  // Round nth makes the nth allocation of the construction fail, and the loop ends with the first
  // round that needs fewer than nth allocations. The limit of 2000 stops a construction that never
  // gets there, and the check of passed then fails.
  for (uint64_t nth = 1; nth < 2000 && !passed; ++nth) {
    SCOPED_TRACE(nth);
    Holder h;
    // The counter runs on across rounds, so the allocations of one construction are a difference.
    // If it goes from 40 to 52, that is 12 allocations: for nth 3 the fault was hit, for nth 13 it
    // was not.
    const uint64_t calls = kalsim::faults::calls(kalsim::FaultPoint::Allocation);
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    // The holder itself is allocated outside the driver's heap here; its members are not.
    auto holder = std::make_unique<InstructionFrameworkResources>(
        &h.rig.target, h.rig.root, &h.rig.readResources->getPollerStore(),
        h.rig.readResources->getStatusRegisterCheckPoolStore(), &h.rig.activities, false);
    const bool failed = kalsim::faults::calls(kalsim::FaultPoint::Allocation) - calls >= nth;
    // Disarms the fault before the checks, so that reading the members, calling the getters and
    // destroying the holder run with working allocation.
    kalsim::faults::clearAll();
    bool anyFailed = false;
    bool memoryFull = false;
    for (uint32_t i = 0; i < InstructionFrameworkResources::kMemberCount; ++i) {
      anyFailed = anyFailed || holder->getMemberStatus(i).status->isFatal();
      memoryFull = memoryFull || holder->getMemberStatus(i).status->getCode() == kMemoryFull;
    }
    // Checked in one direction: without a fault no member may fail. The reverse is not required,
    // since a hit allocation need not show in a member's status.
    if (!failed) {
      EXPECT_FALSE(anyFailed);
    }
    // A walk that loses an allocation after it found its blocks keeps what it found; a member that
    // reports nothing must work.
    if (!anyFailed) {
      for (const Got& g : everyGetter(*holder)) EXPECT_TRUE(g.object) << g.name;
    }
    if (!failed) passed = true;
    // Collected over the rounds, because a single failed allocation need not surface as this code.
    // At least one round must show that a memory failure reaches a member's status.
    sawMemoryFull = sawMemoryFull || memoryFull;
    holder.reset();
  }
  EXPECT_TRUE(passed);
  EXPECT_TRUE(sawMemoryFull);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), before);
}

// The arbiter is set up only on elements that have it (version 5 on); an older supported element
// keeps a clean control.
TEST(IfwResources, WaveformGenerationArbiterByElementVersion) {
  // Covers both sides of the limit at 5 and one version well above it.
  for (const uint16_t version : {4, 5, 8}) {
    SCOPED_TRACE(version);
    board::fpga::Element tree = board::fpga::defaultTree();
    auto* wgen = const_cast<board::fpga::Element*>(board::fpga::findElement(tree, {{2400, 0}, {101, 0}}));
    ASSERT_NE(wgen, nullptr);
    wgen->version = version;
    Holder h(std::move(tree));
    // Cleared before the build, because the arbiter is written during construction and that is the
    // traffic examined below.
    h.rig.target.clear();
    HolderPtr holder = h.build();
    tStatus status;
    EXPECT_NE(holder->getWaveformGenControl(status), nullptr);
    EXPECT_EQ(status.getCode(), 0);
    std::vector<uint64_t> arbiter;
    // Picks out the generation subsystem's writes at offset 30 from the element's base. Versions 5
    // and 8 must give a single write of 1, and version 4 none; a repeated write would fail too.
    for (const auto& c : h.rig.target.calls)
      if (c.write && c.subsystem == kGen && c.address == wgen->baseOffset + 30) arbiter.push_back(c.data);
    EXPECT_EQ(arbiter, version >= 5 ? std::vector<uint64_t>{1} : std::vector<uint64_t>{});
  }
}

// A member that fails its list initiate does not keep the later ones from being told; the first
// failure is what the caller sees.
TEST(IfwResources, ListInitiateGoesOnPastAFailedMember) {
  board::fpga::Element tree = board::fpga::defaultTree();
  auto* block = const_cast<board::fpga::Element*>(board::fpga::findElement(tree, {{2401, 0}, {2403, 0}}));
  ASSERT_NE(block, nullptr);
  block->version = 1;  // older than the acquisition register resources accept
  block->oldestCompatibleVersion = 1;
  Holder h(std::move(tree));
  HolderPtr holder = h.build();
  tStatus status;
  wqtifwprim::SettlingControl* acq1 = holder->getAcqSettlingControl1(status);
  ASSERT_NE(acq1, nullptr);
  // A separate status takes the expected failure. The one named status has to stay clean, because
  // it goes into onListInitiate next and its code is checked afterwards.
  tStatus registers;
  EXPECT_EQ(holder->getAcqDataPathControl(registers), nullptr);
  EXPECT_EQ(registers.getCode(), -1074101882);
  h.rig.target.clear();
  holder->onListInitiate(kAcq, status);
  EXPECT_EQ(status.getCode(), -1074101882);
  // Removes the instructions sent by the list initiate itself, so that the count below covers the
  // settling configuration alone.
  h.rig.target.clear();
  tStatus s;
  acq1->disableSettlingIrq(s);
  EXPECT_EQ(s.getCode(), 0);
  // One write proves that the settling control was marked dirty, although the register resources
  // had already failed in the same list initiate.
  EXPECT_EQ(std::count_if(h.rig.target.calls.begin(), h.rig.target.calls.end(), [](const auto& c) { return c.write; }),
            1);
}

// Register resources are told before the DSP kernels, and both before the settling controls: the
// first failure is the register block's, and the settling controls are still marked.
TEST(IfwResources, ListInitiateOrderShowsInTheFirstFailure) {
  // With both members broken, the register block's code must win; with the equalizer alone broken,
  // its code must come through. If the DSP kernels were told first, the first round would return
  // the equalizer's code.
  for (const bool registersBroken : {true, false}) {
    SCOPED_TRACE(registersBroken ? "register block and equalizer broken" : "equalizer broken");
    board::fpga::Element tree = board::fpga::defaultTree();
    auto* equalizer = const_cast<board::fpga::Element*>(board::fpga::findElement(tree, {{2401, 0}, {1620, 0}, {1615, 0}}));
    ASSERT_NE(equalizer, nullptr);
    // The equalizer is broken with a high version and the register block with a low one, so that
    // the two members fail for different reasons and their codes can be told apart.
    equalizer->version = 9;
    equalizer->oldestCompatibleVersion = 9;
    if (registersBroken) {
      auto* block = const_cast<board::fpga::Element*>(board::fpga::findElement(tree, {{2401, 0}, {2403, 0}}));
      block->version = 1;
      block->oldestCompatibleVersion = 1;
    }
    Holder h(std::move(tree));
    HolderPtr holder = h.build();
    tStatus equalizerStatus;
    // Called for its status and not for the object: it supplies the code expected in the second
    // round. The assertion after it stops the test if version 9 is ever accepted, since the order
    // could then no longer be seen.
    holder->getEqualizerResources(equalizerStatus);
    ASSERT_TRUE(equalizerStatus.isFatal());
    tStatus status;
    wqtifwprim::SettlingControl* acq0 = holder->getAcqSettlingControl0(status);
    ASSERT_NE(acq0, nullptr);
    holder->onListInitiate(kAcq, status);
    EXPECT_EQ(status.getCode(), registersBroken ? -1074101882 : equalizerStatus.getCode());
    h.rig.target.clear();
    tStatus s;
    // Runs in both rounds, so the settling control must have been marked dirty after a register
    // failure as well as after a kernel failure.
    acq0->disableSettlingIrq(s);
    EXPECT_EQ(std::count_if(h.rig.target.calls.begin(), h.rig.target.calls.end(), [](const auto& c) { return c.write; }),
              1);
  }
}

} // namespace
