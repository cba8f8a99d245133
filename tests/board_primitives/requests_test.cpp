// The IQ configuration requests through the manager on the simulated board: where each request
// goes, what it refuses (a value that names nothing changes nothing), the multimeters' samples,
// the settling requests with and without engine resources (and inside a list compile), the
// temperatures.
#include <array>
#include <functional>

#include "listmode/commit_rig.h"
#include "manager_rig.h"
#include "register_access/listmode/pcode/assembler.h"
#include "regmaps/WQTTimerRegisters.h"

namespace bptest {
namespace {

using Call = std::function<void(PrimitiveManager&, tStatus&)>;

// One row of a table test: the request to make and the status code it must leave. The call
// receives the manager and a status from outside, so a table can be built before either is ready,
// and what prefixes each failure message of the row.
struct Case {
  const char* what;
  Call call;
  int64_t code;
};

// Each row gets a new status, so the code left by one request cannot pass for the answer of the
// next. The manager is shared, though: whatever a row changes is still there for the rows after
// it, which makes their order part of a test. EXPECT rather than ASSERT lets the remaining rows
// run after a failure.
void expectCodes(PrimitiveManager& manager, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tStatus status;
    c.call(manager, status);
    EXPECT_EQ(status.getCode(), c.code);
  }
}

// Builds a deferred message. The closure copies kind, instance, type and the vector, so a braced
// id list at the call site may die before the message is sent. The count goes by address, so it is
// made as a local that lives for the whole call. With no ids the count is 0.
Call message(uint32_t kind, uint32_t instance, std::vector<unsigned int> ids, uint32_t type) {
  return [=](PrimitiveManager& m, tStatus& s) {
    const unsigned int count = static_cast<unsigned int>(ids.size());
    m.IQConfigV1_sendMessage(kind, instance, ids.data(), &count, &messageType(type), s);
  };
}

// Turns a request that takes an array and a count into a deferred call with an array of one. The
// setting is copied into the closure and its address is passed from there, so it is valid for that
// call only. Setting is deduced from both arguments, so a record of the wrong type for the request
// does not compile.
template <typename Setting>
Call one(void (PrimitiveManager::*request)(const Setting*, uint32_t, tStatus&), Setting setting) {
  return [=](PrimitiveManager& m, tStatus& s) { (m.*request)(&setting, 1, s); };
}

// Every test here starts with a built manager. A failed ASSERT in SetUp makes GoogleTest skip the
// test body, so the bodies dereference the manager without checking it.
class Requests : public ManagerOnBoard {
protected:
  void configure(board::BoardConfig& config) override {
    // The two sets of results differ in every value, so samples taken from the wrong multimeter
    // show up, and the mixed signs and distinct sizes reveal both a changed order and a changed
    // sign.
    config.iqCards.externalDmmResults = {1001, -2002, 3003, -4004};
    config.iqCards.calibrationDmmResults = {5, 6, 7, 8};
  }
  void SetUp() override {
    ManagerOnBoard::SetUp();
    ASSERT_EQ(build(), 0);
  }
};

TEST_F(Requests, MessagesSettingsAndRefusals) {
  PrimitiveManager& m = *manager;
  // The codes tell two refusals apart for settings: kNotFound for a UID that names no component,
  // such as {0x80, 99, 0}, and kNotTaken for one that exists but does not answer this request,
  // such as {0x80, 10, 0}, the signaling component, given to setSwitches. For messages, an id is
  // looked up under its instance, so 259 and 268 are each refused under the other side. An empty
  // id list is no error.
  expectCodes(m, {
      // The output switch takes its messages through its own operation, not the plain one.
      {"message 8 to 256 under instance 1", message(4, 1, {256}, 8), 0},
      {"message 8 to the acquisition side", message(4, 0, {256, 261, 264, 265}, 8), 0},
      {"message 8 to 261 and 268 under instance 1", message(4, 1, {261, 268}, 8), 0},
      {"259 under instance 1", message(4, 1, {259}, 1), kNotFound},
      {"268 under instance 0", message(4, 0, {268}, 1), kNotFound},
      {"instance 2", message(4, 2, {256}, 1), kNotFound},
      {"kind 3", message(3, 0, {256}, 1), kNotFound},
      {"no ids", message(4, 0, {}, 1), 0},
      {"switches of the signaling component", one(&PrimitiveManager::setSwitches, ConfigV1ki::SwitchSetting{1, {0x80, 10, 0}}),
       kNotTaken},
      {"switches of an unknown component", one(&PrimitiveManager::setSwitches, ConfigV1ki::SwitchSetting{1, {0x80, 99, 0}}),
       kNotFound},
      {"null switches", [](PrimitiveManager& m, tStatus& s) { m.setSwitches(nullptr, 1, s); }, kNullBuffer},
      {"samples of a switch", one(&PrimitiveManager::setNumSamples, wqtiqk::SampleCountSetting{{0x80, 0, 0}, 10}),
       kNotTaken},
      {"null sample counts", [](PrimitiveManager& m, tStatus& s) { m.setNumSamples(nullptr, 2, s); }, kNullBuffer},
      // A common-mode or signaling request for another component's owner.
      {"common mode of a switch", one(&PrimitiveManager::setCommonMode, wqtiqk::CommonModeSetting{{0x80, 0, 0}, 1}),
       kNotTaken},
      {"common mode IQ of a multimeter",
       one(&PrimitiveManager::setCommonModeIQ, wqtiqk::CommonModeIQSetting{{0x400, 0, 0}, {1, 2, 3, 4}}), kNotTaken},
      {"signaling of the input switches",
       [](PrimitiveManager& m, tStatus& s) {
         // This request takes a single record and no count, so the helper for arrays of one does
         // not fit and the record is built inside the call.
         const wqtiqk::SignalingModeSetting setting{{0x80, 0, 0}, 1};
         m.setSignalingMode(&setting, s);
       },
       kNotTaken},
      {"measurements of a switch",
       [](PrimitiveManager& m, tStatus& s) {
         const ComponentUID uid{0x80, 1, 0};
         uint32_t measurements = 0;
         m.IQConfigV1_getADCNumMeasurements(&uid, &measurements, s);
       },
       kNotTaken},
      {"scale by two without a control", [](PrimitiveManager& m, tStatus& s) { m.programScaleDataByTwo(0, true, s); },
       kNotFound},
  });
  // The refused switch rows all offered the value 1; the output routing must still read 81 after
  // them and after the messages.
  EXPECT_EQ(m.getIqOutSwitch()->getSetting(wqtiqk::IqOutSwitchPrimitive::kRouting), 81u);
}

TEST_F(Requests, SettingsReachTheirOwnPrimitives) {
  PrimitiveManager& m = *manager;
  tStatus status;
  // One call carries settings for three different primitives, so the manager has to pick the owner
  // for each record by its UID, not once for the array. The values are distinct, which makes a
  // swapped destination visible in the getters below.
  const ConfigV1ki::SwitchSetting switches[] = {{83, {0x80, 1, 0}}, {113, {0x80, 30, 0}}, {51, {0x80, 0, 0}}};
  m.setSwitches(switches, 3, status);
  const wqtiqk::SampleCountSetting counts[] = {{{0x400, 0, 0}, 127}, {{0x400, 10, 0}, 8191}};
  m.setNumSamples(counts, 2, status);
  const wqtiqk::CommonModeSetting codes[] = {{{0x201, 0, 0}, 0x1234}, {{0x201, 10, 0}, 0x4321}};
  m.setCommonMode(codes, 2, status);
  const wqtiqk::CommonModeIQSetting words{{0x201, 1, 0}, {1, 2, 3, 4}};
  m.setCommonModeIQ(&words, 1, status);
  const wqtiqk::SignalingModeSetting signaling{{0x80, 10, 0}, 1};
  m.setSignalingMode(&signaling, status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(m.getIqOutSwitch()->getSetting(wqtiqk::IqOutSwitchPrimitive::kRouting), 83u);
  EXPECT_EQ(m.getCrossSwitch()->getSetting(), 113u);
  EXPECT_EQ(m.getIqInSwitches()->getSetting(wqtiqk::IqInSwitchesPrimitive::kA), 51u);
  EXPECT_EQ(m.getSingleEndedDmm()->getNumSamples(), 127u);
  EXPECT_EQ(m.getDifferentialDmm1()->getNumSamples(), 8191u);
  // This multimeter was not named in the counts above. It is checked to show that setting its two
  // neighbours leaves it alone.
  EXPECT_EQ(m.getDifferentialDmm0()->getNumSamples(), 131071u);
  EXPECT_EQ(m.getIqInCommonMode()->getCode(), 0x1234u);
  EXPECT_EQ(m.getIqOutCommonMode()->getCode(), 0x4321u);
  // The words arrive as w1..w4 and are handed on as w4, w3, w1, w2.
  const uint32_t expected[] = {4, 3, 1, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.getIqInCommonMode()->getPrimary().values[i], expected[i]) << i;
  EXPECT_EQ(m.getIqInSignaling()->getMode(), 1);

  // A signaling record of the generation side is taken and changes nothing.
  FakePrimitive generationSide;
  cbak::CBA2PrimitiveManager::tListeners records;
  records.push_back({{0x80, 50, 0}, 4, 1, 264}, status);
  m.registerPrimitive(&generationSide, records, status);
  // Cleared after the registration, so the zero total expected below covers the signaling request
  // alone. The record asks for mode 0 while the input side is at 1, so a request that went to the
  // wrong side would change the mode.
  board->writeCounts().reset();
  const wqtiqk::SignalingModeSetting off{{0x80, 50, 0}, 0};
  m.setSignalingMode(&off, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(m.getIqInSignaling()->getMode(), 1);
  EXPECT_EQ(board->writeCounts().total(), 0u);
  // The fake primitive is a local of this body and was registered by address, while the manager
  // belongs to the fixture and would outlive it. Destroying the manager here keeps it from
  // outlasting the fake. The reference m must not be used after this.
  manager.reset();
}

TEST_F(Requests, DifferentialSamplesComeBackReorderedWithTheFourthNegated) {
  PrimitiveManager& m = *manager;
  // A measurement runs the settling timers: the engine resources must be bound.
  m.setInstructionFrameworkResources(resources());
  tStatus status;
  m.resetCalibrationPrimitives(status);
  ASSERT_EQ(status.getCode(), 0);
  // The expected values follow from the configured results: with r0 to r3 read in order, the
  // samples are r1, r0, -r3, r2. So 1001, -2002, 3003, -4004 give -2002, 1001, 4004, 3003, and 5,
  // 6, 7, 8 give 6, 5, -8, 7. The length of the expected list is also the number of samples asked
  // for: four for a differential multimeter, one for the single-ended one.
  struct Sampled {
    uint32_t id, instance;
    ComponentUID uid;
    std::vector<int64_t> expected;
  } cases[] = {
      {267, 0, {0x400, 11, 0}, {-2002, 1001, 4004, 3003}},
      {268, 1, {0x400, 10, 0}, {6, 5, -8, 7}},
      {266, 0, {0x400, 0, 0}, {0xFFF800}},
  };
  for (const Sampled& c : cases) {
    SCOPED_TRACE(c.id);
    tStatus sampled;
    // Message 2 has to go out first, as it starts the measurement whose samples are then fetched.
    // Both steps share one status, so the check after them covers the start as well as the read.
    message(4, c.instance, {c.id}, 2)(m, sampled);
    qxfxptype::Number samples[4];
    uint32_t returned = 0;
    m.getADCSamples(&c.uid, samples, static_cast<uint32_t>(c.expected.size()), &returned, sampled);
    ASSERT_EQ(sampled.getCode(), 0);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(samples[i].raw(), c.expected[i]) << i;
  }
  // A new status, and a UID that has just delivered samples, so the null buffer is the only thing
  // left to refuse.
  tStatus refused;
  const ComponentUID uid{0x400, 11, 0};
  m.getADCSamples(&uid, nullptr, 4, nullptr, refused);
  EXPECT_EQ(refused.getCode(), kNullBuffer);
}

TEST_F(Requests, SettlingWithoutEngineResources) {
  const ConfigV1ki::SettlingSetting settling{10, 20, {0x80, 0, 0}};
  // No settling timers are bound here. Filing a settling time still works, since it only enters a
  // table, and turning the interrupt off succeeds; asking, waiting or turning the interrupt on
  // needs a control and gives kNoControl. A null array is refused even with count 0. The wait
  // limit comes from the conversion to microseconds in 32 bits: 4294968 ms would be 4294968000,
  // above 4294967295, while 4294967 ms still fits.
  expectCodes(*manager, {
      {"null settling array, count 0",
       [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_setSettlingAfterIO(0, nullptr, 0, s); }, kObjectMissing},
      {"null after-lock array",
       [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_setSettlingAfterLock(1, nullptr, 1, s); }, kObjectMissing},
      {"settling of instance 2",
       [&](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_setSettlingAfterIO(2, &settling, 1, s); }, kNotTaken},
      {"settling filed", [&](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_setSettlingAfterIO(0, &settling, 1, s); },
       0},
      {"null delta table",
       [](PrimitiveManager& m, tStatus& s) {
         const ComponentUID uid{0x80, 1, 0};
         const uint32_t times[] = {1};
         m.IQConfigV1_setSettlingAfterIODelta(1, &uid, times, nullptr, 1, 0, 0, 0, s);
       },
       kObjectMissing},
      {"is settled", [](PrimitiveManager& m, tStatus& s) { uint8_t settled = 7; m.IQConfigV1_isSettled(0, 0, &settled, s); },
       kNoControl},
      {"should wait", [](PrimitiveManager& m, tStatus& s) { EXPECT_FALSE(m.IQConfigV1_shouldWaitUntilSettledInKernel(1, 1, s)); },
       kNoControl},
      {"wait", [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_waitUntilSettled(0, 0, 10, 0, s); }, kNoControl},
      // The refusal of a too long wait comes before anything else.
      {"wait of 4294968 ms", [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_waitUntilSettled(0, 0, 4294968, 0, s); },
       kTooLarge},
      {"interrupt on", [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_configureSettlingIrq(0, 0, 1, 5, s); },
       kNoControl},
      {"interrupt off", [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_configureSettlingIrq(1, 1, 0, 5, s); }, 0},
      {"control of instance 2", [](PrimitiveManager& m, tStatus& s) { EXPECT_EQ(m.getSettlingControl(2, 0, s), nullptr); },
       kNotTaken},
  });
  // The entry comes from the row that filed a settling for instance 0, which shows that the table
  // was filled although no timer exists.
  EXPECT_NE(manager->settlingService(0)->findSettlingAfterIO({0x80, 0, 0}), nullptr);
}

TEST_F(Requests, SettlingWithEngineResources) {
  cbak::InstructionFrameworkResources* ifw = resources();
  manager->setInstructionFrameworkResources(ifw);
  tStatus status;
  wqtifwprim::SettlingControl* acquisition1 = ifw->getAcqSettlingControl1(status);
  // The timer index is not range-checked in this lookup: 7 yields the acquisition side's control
  // 1. The delta tables are stricter and refuse timer 2.
  EXPECT_EQ(manager->getSettlingControl(0, 7, status), acquisition1);
  EXPECT_EQ(manager->getSettlingControl(1, 0, status), ifw->getGenSettlingControl0(status));
  engines->target.clear();
  // The same kinds of request as without resources, now with controls to reach. The interrupt
  // value has to fit in 8 bits, hence 255 is taken and 256 is refused. Scaling by two exists on
  // the acquisition side only, so instance 1 is refused even with the resources bound.
  expectCodes(*manager, {
      {"interrupt value 256", [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_configureSettlingIrq(0, 0, 1, 256, s); },
       kTooLarge},
      {"interrupt value 255", [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_configureSettlingIrq(0, 0, 1, 255, s); },
       0},
      {"interrupt off", [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_configureSettlingIrq(0, 0, 0, 0, s); }, 0},
      {"is settled", [](PrimitiveManager& m, tStatus& s) { uint8_t settled = 7; m.IQConfigV1_isSettled(1, 1, &settled, s); },
       0},
      {"scale by two", [](PrimitiveManager& m, tStatus& s) { m.programScaleDataByTwo(0, true, s); }, 0},
      {"scale by two on the generation side", [](PrimitiveManager& m, tStatus& s) { m.programScaleDataByTwo(1, true, s); },
       kNotFound},
  });
  // Outside a list compile the longest wait is the control's refusal, with nothing read.
  engines->target.clear();
  tStatus wait;
  EXPECT_FALSE(manager->IQConfigV1_shouldWaitUntilSettledInKernel(0, 0, wait));
  manager->IQConfigV1_waitUntilSettled(0, 0, 4294967, 0, wait);
  EXPECT_EQ(wait.getCode(), -52002);
  EXPECT_TRUE(engines->target.calls.empty());
}

// Inside a list compile the wait becomes one poll instruction of the list with the timeout in
// microseconds.
TEST_F(Requests, AWaitInsideAListCompileIsOnePollInstruction) {
  board::fpga::ListEngineCapabilities oneTickPerMicrosecond;
  // With a factor of 1 the ticks in the instruction equal microseconds, so the operand can be
  // compared with the timeout directly.
  oneTickPerMicrosecond.tickFactor = 1;
  lmtest::CommitRig rig(oneTickPerMicrosecond);
  const qxifw::ContextInterface* timerBlock =
      rig.board.element({{lmtest::kGenerationEngineUID, 0}, {1699, 0}, {1680, 0}});
  ASSERT_NE(timerBlock, nullptr);
  qxifw::InstructionTargetMXRM accessor(rig.manager.getInstructionTarget(), *timerBlock, true);
  nWQTTimerRegisters::tWQTTimerRegisters timers(&accessor, 0, 0, 0xFFFFFFFF);
  tStatus status;
  // The control is built on the rig's timer registers and the poller store of its list resources,
  // not on the fixture's engines. That way a wait requested through the fixture's manager ends up
  // in the list that the rig compiles.
  wqtifwprim::SettlingControl control(timers.settlingTimer1, timers.pllCounterA, 0, lmtest::kGenerationSubsystem,
                                      rig.readResources->getPollerStore(), status);
  // The two arguments are the controls of timers 0 and 1. Only timer 1 is bound, so the requests
  // below must use instance 1 and timer 1.
  manager->settlingService(1)->setSettlingControls(nullptr, &control);
  auto session = rig.openSession(status);
  // From here until snooping stops, a wait is recorded in the list instead of being carried out.
  // That is why shouldWaitUntilSettledInKernel answers true here and false outside a compile.
  session->startCommitSnooping(status);
  // Opening the session and building the control may have used the target. Cleared now, it has to
  // stay empty through the wait, which proves that the wait went into the list and did not access
  // the registers.
  rig.board.target.calls.clear();
  EXPECT_TRUE(manager->IQConfigV1_shouldWaitUntilSettledInKernel(1, 1, status));
  manager->IQConfigV1_waitUntilSettled(1, 1, 4294967, 0, status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_TRUE(rig.board.target.calls.empty());
  session->stopCommitSnooping(status);
  const std::vector<uint64_t> words = rig.program(*session);
  std::vector<listmodek::pcode::ListInstruction> polls;
  // An instruction takes two words. The walk starts after the first two words of the program and
  // stops before a lone last word, so fromWords is given complete pairs.
  for (size_t i = 2; i + 1 < words.size(); i += 2) {
    const auto instruction = listmodek::pcode::ListInstruction::fromWords(words[i], words[i + 1]);
    if (instruction.opcode == listmodek::pcode::kOpcodePoll) polls.push_back(instruction);
  }
  ASSERT_EQ(polls.size(), 1u);
  // The low 32 bits of the operand hold the timeout: 4294967 ms times 1000 is 4294967000, just
  // below the 32-bit limit of 4294967295. The longest accepted wait therefore arrives without
  // wrapping.
  EXPECT_EQ(polls[0].operand & 0xFFFFFFFFu, 4294967000u);
  // The control is a local and the manager's service holds its address. It has to be unbound
  // before this body ends, because the fixture's manager lives longer.
  manager->settlingService(1)->setSettlingControls(nullptr, nullptr);
}

// What a refused request must leave as it was: both settling handlers' tables, the IQ primitives'
// staged settings, the synthesizer's configuration.
struct Staged {
  // Indexed by subsystem instance, 0 for acquisition and 1 for generation.
  std::array<size_t, 2> components, afterIO;
  uint32_t routing, cross, inputA;
  std::array<uint32_t, 2> commonMode;
  // Both arrays follow the order of the meters in staged(): single-ended, differential 0,
  // differential 1.
  std::array<uint32_t, 3> samples, inputs;
  uint8_t signaling;
  std::vector<uint8_t> synth;  // header, entries, output entries
  // The defaulted comparison covers every member, so a new field is compared without further work,
  // but staged() has to fill it or it will be equal in both snapshots and check nothing.
  bool operator==(const Staged&) const = default;
};

// Appends the object's own bytes, padding included. This suits plain records only: a change behind
// a pointer inside T would not show in the bytes.
template <typename T>
void appendBytes(std::vector<uint8_t>& bytes, const T& value) {
  const auto* first = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), first, first + sizeof value);
}

// Takes the snapshot through const getters, so taking it cannot itself count as a change. Every
// primitive read here must exist, which holds only for a built manager.
Staged staged(const PrimitiveManager& m) {
  Staged now{};
  for (uint32_t instance : {0u, 1u}) {
    now.components[instance] = m.settlingService(instance)->getComponentCount();
    now.afterIO[instance] = m.settlingService(instance)->getAfterIOCount();
  }
  now.routing = m.getIqOutSwitch()->getSetting(wqtiqk::IqOutSwitchPrimitive::kRouting);
  now.cross = m.getCrossSwitch()->getSetting();
  now.inputA = m.getIqInSwitches()->getSetting(wqtiqk::IqInSwitchesPrimitive::kA);
  now.commonMode = {m.getIqInCommonMode()->getCode(), m.getIqOutCommonMode()->getCode()};
  const wqtiqk::IqDMMPrimitiveBase* meters[] = {m.getSingleEndedDmm(), m.getDifferentialDmm0(),
                                                m.getDifferentialDmm1()};
  for (int i = 0; i < 3; ++i) {
    now.samples[i] = meters[i]->getNumSamples();
    now.inputs[i] = meters[i]->getInputSelect();
  }
  now.signaling = m.getIqInSignaling()->getMode();
  appendBytes(now.synth, m.getCalSynth()->getHeader());
  appendBytes(now.synth, m.getCalSynth()->getSynthEntries());
  appendBytes(now.synth, m.getCalSynth()->getOutputEntries());
  return now;
}

// Every IQ request that takes a component UID, a timer or an index, given one that names nothing:
// refused, with no table or staged setting changed and nothing written to the board or the engines.
TEST_F(Requests, ValuesThatNameNothingAreRefusedAndChangeNothing) {
  PrimitiveManager& m = *manager;
  // With the controls bound, a refusal in the table must come from the bad value. Without them,
  // some rows would be refused with kNoControl before the value mattered.
  m.setInstructionFrameworkResources(resources());
  const ComponentUID none{0x7777, 0, 0};
  const ComponentUID commonMode{0x201, 0, 0};
  const uint32_t times[] = {10, 20}, deltas[] = {1, 2};
  const auto settling = [](void (PrimitiveManager::*request)(uint32_t, const ConfigV1ki::SettlingSetting*, uint32_t,
                                                              tStatus&),
                           uint32_t instance, ComponentUID uid) -> Call {
    return [=](PrimitiveManager& m, tStatus& s) {
      const ConfigV1ki::SettlingSetting setting{5, 5, uid};
      (m.*request)(instance, &setting, 1, s);
    };
  };
  const auto delta = [&](uint32_t instance, ComponentUID uid, uint8_t timer) -> Call {
    // The instance, UID and timer are copied into the call, but the two tables are captured by
    // reference. These calls may therefore run only while this test body is active.
    return [=, &times, &deltas](PrimitiveManager& m, tStatus& s) {
      m.IQConfigV1_setSettlingAfterIODelta(instance, &uid, times, deltas, 2, timer, 0, 1, s);
    };
  };
  const auto synth = [](ComponentUID uid, uint32_t type) -> Call {
    return [=](PrimitiveManager& m, tStatus& s) {
      // Starts from the header in force and replaces just the UID. In the row with entry type 27
      // the synthesizer's own UID goes back in, so there the entry type is the only wrong value.
      wqtiqk::CalSynthHeader header = m.getCalSynth()->getHeader();
      header.uid = uid;
      const wqtiqk::CalSynthEntry entry{type, 0};
      const uint32_t count = 1;
      m.IQConfigV1_setSynthConfiguration(&header, &entry, &count, s);
    };
  };
  const auto afterIO = &PrimitiveManager::IQConfigV1_setSettlingAfterIO;
  const auto afterLock = &PrimitiveManager::IQConfigV1_setSettlingAfterLock;
  const std::vector<Case> cases = {
      // A component UID.
      {"switches", one(&PrimitiveManager::setSwitches, ConfigV1ki::SwitchSetting{1, none}), kNotFound},
      {"common mode", one(&PrimitiveManager::setCommonMode, wqtiqk::CommonModeSetting{none, 0x9000}), kNotFound},
      {"common-mode IQ words",
       one(&PrimitiveManager::setCommonModeIQ, wqtiqk::CommonModeIQSetting{none, {1, 2, 3, 4}}), kNotFound},
      {"signaling mode",
       [=](PrimitiveManager& m, tStatus& s) {
         const wqtiqk::SignalingModeSetting setting{none, 1};
         m.setSignalingMode(&setting, s);
       },
       kNotFound},
      {"sample count", one(&PrimitiveManager::setNumSamples, wqtiqk::SampleCountSetting{none, 255}), kNotFound},
      {"samples",
       [=](PrimitiveManager& m, tStatus& s) {
         qxfxptype::Number values[4];
         uint32_t returned = 0;
         m.getADCSamples(&none, values, 4, &returned, s);
       },
       kNotFound},
      {"measurements per read",
       [=](PrimitiveManager& m, tStatus& s) {
         uint32_t measurements = 0;
         m.IQConfigV1_getADCNumMeasurements(&none, &measurements, s);
       },
       kNotFound},
      {"after-IO settling", settling(afterIO, 0, none), kNotFound},
      {"after-lock settling", settling(afterLock, 1, none), kNotFound},
      {"a delta table", delta(0, none, 0), kNotFound},
      // A multimeter's spare UID is read by nothing (its power UID is: the two-client tests).
      {"after-IO settling of a multimeter's spare UID", settling(afterIO, 0, {0x400, 2, 0}), kNotFound},
      {"the synthesizer's header", synth(none, 0), kTooLarge},
      // A timer.
      {"a delta table for timer 2", delta(0, commonMode, 2), kNotTaken},
      {"a delta table for timer 255", delta(1, {0x201, 10, 0}, 255), kNotTaken},
      // An index: a component id, a subsystem instance, a synthesizer entry type.
      {"a message to id 300", message(2, 0, {300}, 1), kNotFound},
      {"a message under instance 2", message(2, 2, {256}, 1), kNotFound},
      {"the status of id 300",
       [](PrimitiveManager& m, tStatus& s) {
         const unsigned int ids[] = {300};
         int results[] = {-1};
         m.ConfigV1_checkStatus(2, 0, ids, 1, results, s);
       },
       kNotFound},
      {"after-IO settling under instance 2", settling(afterIO, 2, commonMode), kNotTaken},
      {"after-lock settling under instance 2", settling(afterLock, 2, commonMode), kNotTaken},
      {"a delta table under instance 2", delta(2, commonMode, 0), kNotTaken},
      {"the settled flag of instance 2",
       [](PrimitiveManager& m, tStatus& s) {
         uint8_t settled = 7;
         m.IQConfigV1_isSettled(2, 0, &settled, s);
       },
       kNotTaken},
      {"the settling interrupt of instance 2",
       [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_configureSettlingIrq(2, 0, 1, 5, s); }, kNotTaken},
      {"waiting in the kernel on instance 2",
       [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_shouldWaitUntilSettledInKernel(2, 0, s); }, kNotTaken},
      {"a wait on instance 2", [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_waitUntilSettled(2, 0, 10, 0, s); },
       kNotTaken},
      {"IQ routing of side 2", [](PrimitiveManager& m, tStatus& s) { m.programIQRouting(2, 1, 1, s); }, kNotTaken},
      {"scale by two on instance 2", [](PrimitiveManager& m, tStatus& s) { m.programScaleDataByTwo(2, true, s); },
       kNotFound},
      {"synthesizer entry type 27", synth(m.getCalSynth()->getUid(), 27), -1074098126},
  };
  // The snapshot and the two cleared records are taken once, not per row. A change made by one row
  // therefore also fails every row after it, and the first trace in the output names the culprit.
  const Staged before = staged(m);
  board->writeCounts().reset();
  engines->target.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tStatus status;
    c.call(m, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_TRUE(staged(m) == before);
    EXPECT_EQ(board->writeCounts().total(), 0u);
    EXPECT_TRUE(engines->target.calls.empty());
  }
}

// The parameter is the variant of the IQ daughter card. The build is left to the test body, not to
// SetUp.
class Temperatures : public ManagerOnBoard, public testing::WithParamInterface<uint8_t> {
protected:
  void configure(board::BoardConfig& config) override {
    board::setIqDaughterCardVariant(config, GetParam());
    // TMP112 readings in 1/16 degree: input 30, output -25 degrees (0xE70). LM95071 words: 976 and
    // 1032 in bits 2-15, in 1/32 degree.
    config.health.iqCardTemperatures = {30 * 16, -25 * 16};
    // The words of both sensor types are loaded whatever the variant. A read from the wrong type
    // then gives a different temperature: 30 against 30.5 degrees at the input, -25 against 32.25
    // at the output.
    config.iqCards.inputTemperatureWord = 976u << 2;
    config.iqCards.outputTemperatureWord = 1032u << 2;
  }
};

TEST_P(Temperatures, CardSensorsByVariantAndBoardSensorsByType) {
  ASSERT_EQ(build(), 0);
  tStatus status;
  manager->reinitializeIqPrimitives(status);
  const uint8_t variant = GetParam();
  // A temperature is reported as a sum and a divisor, and the two are compared separately. Variant
  // 0 gives whole degrees with divisor 1, while variant 1 keeps 1/32 degree steps: 976 / 32 =
  // 30.5.
  struct Reading {
    uint32_t type;
    int64_t code;
    bool checked;  // the board sensors' values are their own tests'
    int32_t sum, divisor;
  };
  std::vector<Reading> readings;
  if (variant == 0) {
    readings = {{8, 0, true, 30, 1}, {9, 0, true, -25, 1}};
  } else if (variant == 1) {
    readings = {{8, 0, true, 976, 32}, {9, 0, true, 1032, 32}};  // 30.5 and 32.25 degrees in 1/32 degree
  } else {
    // The other variant has no card sensors to read. The expected 0 and 1 are the values the
    // outputs start with below, so this also checks that a refused read leaves them as they were.
    readings = {{8, kNotFound, true, 0, 1}, {9, kNotFound, true, 0, 1}};
  }
  for (uint32_t type = 3; type <= 7; ++type) readings.push_back({type, 0, false, 0, 0});
  for (const Reading& r : readings) {
    SCOPED_TRACE(r.type);
    tStatus read;
    int32_t sum = 0, divisor = 1;
    manager->readTemperature(r.type, 1, &sum, &divisor, read);
    EXPECT_EQ(read.getCode(), r.code);
    if (r.checked) {
      EXPECT_EQ(sum, r.sum);
      EXPECT_EQ(divisor, r.divisor);
    }
  }
  tStatus unknown;
  int32_t sum = 0, divisor = 1;
  // Type 10 is one past the last known type and has to be refused for each variant.
  manager->readTemperature(10, 1, &sum, &divisor, unknown);
  EXPECT_EQ(unknown.getCode(), kNotFound);
}

// Variants 0 and 1 each cover one sensor type; 2 covers the branch where types 8 and 9 are
// refused.
INSTANTIATE_TEST_SUITE_P(Variants, Temperatures, testing::Values(0, 1, 2));

// After a failed build every request reaching a primitive reports the missing object.
TEST_F(ManagerOnBoard, RequestsOfAShortManagerReportWhatIsMissing) {
  // This manager is constructed but never built, so it has none of its primitives. The first row
  // tries the IQ bring-up on it, and the rows after that show that the refused attempt left
  // nothing they could reach.
  PrimitiveManager shortManager(&reservations.manager);
  const ComponentUID dmm{0x400, 0, 0};
  expectCodes(shortManager, {
      {"IQ bring-up", [](PrimitiveManager& m, tStatus& s) { m.initializeIqPrimitives(s); }, kNotFound},
      {"message", message(4, 0, {256}, 1), kNotFound},
      {"switches", one(&PrimitiveManager::setSwitches, ConfigV1ki::SwitchSetting{1, {0x80, 0, 0}}), kNotFound},
      {"samples", [&](PrimitiveManager& m, tStatus& s) { qxfxptype::Number n[4]; uint32_t r; m.getADCSamples(&dmm, n, 4, &r, s); },
       kNotFound},
      {"settling", [](PrimitiveManager& m, tStatus& s) {
         const ConfigV1ki::SettlingSetting settling{1, 2, {0x80, 0, 0}};
         m.IQConfigV1_setSettlingAfterIO(0, &settling, 1, s);
       }, kObjectMissing},
      {"synthesizer", [](PrimitiveManager& m, tStatus& s) { m.IQConfigV1_setSynthConfiguration(nullptr, nullptr, nullptr, s); },
       kNotFound},
      {"list listeners", [](PrimitiveManager& m, tStatus& s) {
         // The session gets a status of its own, because it is made with null arguments. Whatever
         // code that leaves cannot be mistaken for the answer of addListStateListeners, the one
         // under test.
         tStatus made;
         listmodek::Session session(2, nullptr, nullptr, made);
         m.addListStateListeners(session, s);
       }, kObjectMissing},
      {"acquisition listeners", [](PrimitiveManager& m, tStatus& s) {
         tStatus made;
         listmodek::Session session(2, nullptr, nullptr, made);
         m.addAcquisitionListStateListeners(session, s);
       }, kObjectMissing},
      {"temperature 8", [](PrimitiveManager& m, tStatus& s) { int32_t a = 0, b = 1; m.readTemperature(8, 1, &a, &b, s); },
       kNotFound},
  });
}

} // namespace
} // namespace bptest
