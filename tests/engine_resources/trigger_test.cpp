// The trigger controls and their resources on the simulated FPGA, as exact instruction traces.
#include <gtest/gtest.h>

#include "engine_control/trigger_controls.h"
#include "engine_rig.h"
#include "support/platform_fixture.h"

namespace {

using namespace ertest;
using qxfxptype::Configuration;
using qxfxptype::Number;
using trigki::TriggerConfiguration;
using trigki::TriggerControlInterface;
using trigki::TriggerHoldOff;

// Subsystem number that the trace shows for registers reached through the root element instead of
// through an engine.
constexpr uint8_t kTriggerRoot = 0;
constexpr uint64_t kSharedTriggers = 0x200;  // element {2406, 2408} in the root's subsystem

// Fixture that builds the whole chain anew for each test: the rig, the register maps of both
// engines, the optional shared map, and the trigger resources that hand out one control for
// generation and one for acquisition. Tests act through gen and acq and read the outcome from
// rig->ops(), which returns the operations made since its previous call.
class TriggerTest : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    start(board::fpga::defaultTree(), true);
  }
  void TearDown() override {
    // The resources have to go before the base fixture tears down the platform they were built on.
    stop();
    VirtualTimeTest::TearDown();
  }
  // Releases in the reverse order of building, because triggers was given raw pointers to the
  // maps, shared was given one to sharedAccessor, and all of them rest on the rig. Resetting an
  // empty member does nothing, so the first start() can call this as well. The raw pointers gen,
  // acq, genMap and acqMap are not cleared; they are stale until start() sets them again.
  void stop() {
    triggers.reset();
    generation.reset();
    acquisition.reset();
    shared.reset();
    sharedAccessor.reset();
    rig.reset();
  }
  // Tests also call this midway to change the tree or to leave out the shared map. It replaces the
  // simulated device, so pointers taken from the earlier rig are stale afterwards. Its assertions
  // return from this function only: after a fatal failure in SetUp the test body is skipped, but a
  // test that calls start() itself runs on.
  void start(board::fpga::Element tree, bool withShared) {
    stop();
    rig.emplace(std::move(tree));
    generation = rig->build<wqtifwprim::GenRegsResources>();
    acquisition = rig->build<wqtifwprim::AcqRegsResources>();
    const Path sharedPath = {{2406, 0}, {2408, 0}};
    if (withShared) {
      sharedAccessor.emplace(rig->target, *rig->element(sharedPath), true);
      // Built from a pointer into the optional above, so the accessor must be filled first and
      // emptied last.
      shared.emplace(&*sharedAccessor, 0, 0, 0xFFFFFFFF);
    }
    rig->ops();
    tStatus status;
    triggers = makeDriver<wqtifwprim::TriggerResources>(acquisition.get(), generation.get(),
                                                        withShared ? &*shared : nullptr, rig->root);
    gen = triggers->createTriggerSession(kGenRegs.data(), kGenRegs.size(), status);
    acq = triggers->createTriggerSession(kAcqRegs.data(), kAcqRegs.size(), status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_NE(gen, nullptr);
    ASSERT_NE(acq, nullptr);
    genMap = generation->getRegisters(kGenRegs.data(), 2, status);
    acqMap = acquisition->getRegisters(kAcqRegs.data(), 2, status);
    // Building the controls writes registers of its own; emptying the trace here lets each test
    // compare just the operations it causes.
    rig->ops();
  }

  // Declared in building order, so that the implicit destruction, which runs backwards, agrees
  // with stop().
  std::optional<EngineRig> rig;
  DriverPtr<wqtifwprim::GenRegsResources> generation;
  DriverPtr<wqtifwprim::AcqRegsResources> acquisition;
  std::optional<qxifw::InstructionTargetMXRM> sharedAccessor;
  std::optional<nWQTSharedRegisters::tWQTSharedRegisters> shared;
  DriverPtr<wqtifwprim::TriggerResources> triggers;
  TriggerControlInterface* gen = nullptr;
  TriggerControlInterface* acq = nullptr;
  nWQTGenerationRegisters::tWQTGenerationRegisters* genMap = nullptr;
  nWQTAcquisitionRegisters::tWQTAcquisitionRegisters* acqMap = nullptr;
};

TEST_F(TriggerTest, BuildingTheAcquisitionControlWritesItsGroupDelaysAndTheRegisterEventWidth) {
  tStatus status;
  // Dropping the first build and emptying the trace leaves just the writes of the second build to
  // compare. The sessions in gen and acq belong to the first one and are not used after this.
  triggers.reset();
  rig->ops();
  triggers = makeDriver<wqtifwprim::TriggerResources>(acquisition.get(), generation.get(), &*shared, rig->root);
  // A set bit in register 69 turns a group delay off: 0b110 leaves it on for trigger -1, which has
  // bit 0, and off for bits 1 and 2. The group delay cases of TheOtherTriggerSettings start from
  // this value.
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(69, 0b110, kAcq), W(kSharedTriggers + 20, 8, kTriggerRoot)})) << "at every build";
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(TriggerTest, GenerationTriggersAndTheFullnessTrigger) {
  struct Case {
    const char* name;
    int32_t trigger;
    TriggerConfiguration configuration;
    int64_t code;
    std::vector<Op> ops;
  };
  // The rows run in order on one control, and later rows depend on what earlier ones wrote. The
  // first row asks for trigger 3 but lands in register 16, the one trigger 1 uses, with 1 in the
  // type bits instead of 5; its last field goes to register 97 and its duration 9 is not written.
  // The row for trigger 1 then takes register 96 from 8 back to 0. For trigger 7 the duration
  // fills bits 48 to 63, and repeating the same settings writes nothing because the register
  // already holds them.
  const Case cases[] = {
      {"type 5 on trigger 3 takes trigger 1", 3, {5, 1, 0, 9, 0, 0x1234}, 0,
       {W(16, 1 | (1 << 10)), W(96, 8), W(97, 0x1234)}},
      {"type 2 on trigger 1 clears the fullness enable", 1, {2, 0, 0, 0, 0, 0}, 0, {W(16, 2), W(96, 0)}},
      {"type 2 on trigger 2 leaves it", 2, {2, 0, 0, 0, 0, 0}, 0, {W(17, 2)}},
      {"duration 0xFFFF and edge 2", 7, {3, 2, 1, 0xFFFF, 0, 0}, 0, {W(145, 3 | (1 << 10) | (0xFFFFull << 48))}},
      {"unchanged", 7, {3, 2, 1, 0xFFFF, 0, 0}, 0, {}},
      {"trigger 8", 8, {1, 0, 0, 0, 0, 0}, kInvalid, {}},
      {"trigger 0", 0, {1, 0, 0, 0, 0, 0}, kInvalid, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    gen->programTrigger(c.trigger, c.configuration, status);
    EXPECT_EQ(status.getCode(), c.code);
    // Reading the trace also empties it, so a stray write shows up in the row that caused it,
    // including the refused ones.
    EXPECT_EQ(rig->ops(), c.ops);
  }
}

TEST_F(TriggerTest, AcquisitionTriggers) {
  const uint8_t a = kAcq;
  struct Case {
    const char* name;
    int32_t trigger;
    uint32_t type;
    int64_t code;
    std::vector<Op> ops;
  };
  // Acquisition triggers have negative ids, and the registers do not follow their order: -2 goes
  // to 18 and -3 to 17. Type 0x105 arrives as 5, so the higher bits are dropped and not refused.
  // Trigger -5 accepts type 2 but not type 1, which makes the refusal depend on the pair and not
  // on the id alone.
  const Case cases[] = {
      {"trigger -1 with type 0x105", -1, 0x105, 0, {W(16, 5, a)}},
      {"trigger -2", -2, 1, 0, {W(18, 1, a)}},
      {"trigger -3", -3, 2, 0, {W(17, 2, a)}},
      {"trigger -4", -4, 3, 0, {W(128, 3, a)}},
      {"trigger -5 type 1", -5, 1, kInvalid, {}},
      {"trigger -5 type 2", -5, 2, 0, {W(129, 2, a)}},
      {"trigger -6", -6, 1, kInvalid, {}},
      {"trigger 1", 1, 1, kInvalid, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    acq->programTrigger(c.trigger, TriggerConfiguration{c.type, 0, 0, 0, 0, 0}, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(rig->ops(), c.ops);
  }
}

// Every export signal id against its register and half; the other half keeps its value.
TEST_F(TriggerTest, ExportWidthsReachTheirRegisterHalves) {
  // The rows hold no expected data, just the place of each width: high selects bits 32 to 63 of
  // the register, otherwise bits 0 to 31.
  struct Case {
    int32_t signal;
    uint8_t subsystem;
    uint64_t address;
    bool high;
  };
  const Case cases[] = {
      {1, kGen, 23, false},    {2, kGen, 24, false},    {3, kGen, 24, true},     {4, kGen, 25, false},
      {5, kGen, 25, true},     {6, kGen, 146, false},   {101, kGen, 22, true},   {102, kGen, 22, false},
      {103, kGen, 26, false},  {104, kGen, 26, true},   {105, kGen, 27, false},  {106, kGen, 27, true},
      {107, kGen, 146, true},  {108, kGen, 147, false}, {-1, kAcq, 23, false},   {-2, kAcq, 25, false},
      {-3, kAcq, 24, false},   {-4, kAcq, 131, false},  {-101, kAcq, 23, true},  {-102, kAcq, 24, true},
      {-103, kAcq, 25, true},  {-104, kAcq, 26, false}, {-105, kAcq, 26, true},  {-106, kAcq, 131, true},
      {-107, kAcq, 132, false}, {-110, kTriggerRoot, kSharedTriggers + 16, false}, {-111, kTriggerRoot, kSharedTriggers + 16, true},
      {-112, kTriggerRoot, kSharedTriggers + 17, false}, {-113, kTriggerRoot, kSharedTriggers + 17, true},
      {-114, kTriggerRoot, kSharedTriggers + 18, false}, {-115, kTriggerRoot, kSharedTriggers + 18, true},
      {-116, kTriggerRoot, kSharedTriggers + 19, false}, {-117, kTriggerRoot, kSharedTriggers + 19, true},
  };
  // Grows with each row, so that each write differs from what its register holds; an unchanged
  // value would leave no operation in the trace.
  uint64_t width = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    ++width;
    // Must be read before the call, since the other half of the expected value comes from here.
    // Signal 2 puts 0x102 in the low half of register 24; signal 3 then adds 0x103 in the high
    // half, which gives 0x10300000102.
    const uint64_t before = rig->engine.peek(c.subsystem, c.address);
    const uint64_t expected = c.high ? (before & 0xFFFFFFFFull) | (width << 32) : (before & ~0xFFFFFFFFull) | width;
    // The signals whose registers lie in the root's subsystem, -110 to -117, are also programmed
    // through the acquisition control.
    TriggerControlInterface* control = c.subsystem == kGen ? gen : acq;
    tStatus status;
    // The format is not looked at; the high bits of the raw value are dropped.
    control->programExportPulseWidth(static_cast<uint32_t>(c.signal), Number(int64_t(0x7700000000) | int64_t(width),
                                                                            Configuration(true, 8, 2)), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(rig->ops(), (std::vector<Op>{W(c.address, expected, c.subsystem)}));
  }
  // These ids lie just outside the two accepted ranges, 1 to 6 and 101 to 108.
  for (int32_t refused : {0, 7, 100, 109}) {
    tStatus status;
    gen->programExportPulseWidth(static_cast<uint32_t>(refused), Number(1, Configuration()), status);
    EXPECT_EQ(status.getCode(), kInvalid) << refused;
  }
  // The accepted ranges here are -1 to -4, -101 to -107 and -110 to -117; the last entry evaluates
  // to -10.
  for (int32_t refused : {-5, -100, -108, -109, -118, 1, -110 + 100}) {
    tStatus status;
    acq->programExportPulseWidth(static_cast<uint32_t>(refused), Number(1, Configuration()), status);
    EXPECT_EQ(status.getCode(), kInvalid) << refused;
  }
  EXPECT_TRUE(rig->ops().empty());

  // Without a shared map the user sources do nothing and report nothing.
  start(board::fpga::defaultTree(), false);
  // acq is already the control of the rebuilt rig, since start() has replaced it.
  for (int32_t signal = -110; signal >= -117; --signal) {
    tStatus status;
    acq->programExportPulseWidth(static_cast<uint32_t>(signal), Number(5, Configuration()), status);
    EXPECT_EQ(status.getCode(), 0) << signal;
  }
  EXPECT_TRUE(rig->ops().empty());
  tStatus refused;
  // An id that belongs to no signal is still refused without the shared map, so the quiet success
  // above is limited to the user sources.
  acq->programExportPulseWidth(static_cast<uint32_t>(-108), Number(5, Configuration()), refused);
  EXPECT_EQ(refused.getCode(), kInvalid);
}

TEST_F(TriggerTest, HoldOffsFollowTheElementVersion) {
  const uint8_t a = kAcq;
  uint32_t traits = 0;
  tStatus status;
  acq->getTriggerHoldOffTraits(traits, status);
  EXPECT_EQ(traits, 2u);
  tStatus refused;
  // The two counts go to registers 20 and 21 before the types are checked, so the refused type 7
  // does not undo them.
  acq->programTriggerHoldOff(TriggerHoldOff{10, 7, {}, 20, 1, {}}, refused);
  EXPECT_EQ(refused.getCode(), kInvalid);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(20, 10, a), W(21, 20, a)})) << "the hold-offs stay written";
  // Counts 10 and 20 are already in place from the refused call, which leaves just the types to
  // write: 1 in the low byte and 2 in the next, together 0x201.
  acq->programTriggerHoldOff(TriggerHoldOff{10, 1, {}, 20, 2, {}}, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(40, 0x201, a)}));
  // Hides the fixture's generation pointer for the rest of this test.
  tStatus generation;
  gen->getTriggerHoldOffTraits(traits, generation);
  EXPECT_EQ(generation.getCode(), kInvalid);

  board::fpga::Element tree = board::fpga::defaultTree();
  // The version has to change before start() hands the tree to the rig. Casting const away is
  // allowed because tree itself is not const.
  const_cast<board::fpga::Element*>(board::fpga::findElement(tree, {{2401, 0}, {2403, 0}}))->version = 2;
  start(tree, true);
  acq->getTriggerHoldOffTraits(traits, status);
  EXPECT_EQ(traits, 1u);
  // With this element version type 7 is not refused for either hold-off, and register 40 is not
  // written. Both counts are written again because the rig is new.
  acq->programTriggerHoldOff(TriggerHoldOff{10, 7, {}, 20, 7, {}}, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(20, 10, a), W(21, 20, a)}));
}

TEST_F(TriggerTest, TheOtherTriggerSettings) {
  const uint8_t a = kAcq;
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; the parameter
    // types here also settle their auto parameters.
    void (*run)(TriggerControlInterface& gen, TriggerControlInterface& acq, tStatus&);
    int64_t code;
    std::vector<Op> ops;
  };
  // The order of the rows matters, because several share a register. The blanking offset -2
  // becomes 0xFFFFFFFE in the low half of register 69, and the unblanking offset 3 joins it in the
  // high half as 0x3FFFFFFFE. In the acquisition engine's register 69 the value goes from 0b110 to
  // 0b111 when trigger -1 is turned off, then to 0b011 when -2 is turned on. Software trigger 7
  // sets bit 6, and sending it twice writes twice, unlike ordinary settings.
  const Case cases[] = {
      {"blanking delay 1023", [](auto& g, auto&, tStatus& s) { g.programRFBlankingDelayInDataClockTicks(1023, s); }, 0,
       {W(43, 1023)}},
      {"blanking delay 1024", [](auto& g, auto&, tStatus& s) { g.programRFBlankingDelayInDataClockTicks(1024, s); },
       kInvalid, {}},
      {"marker 104", [](auto& g, auto&, tStatus& s) { g.programMarkerBehavior(104, {0x1FF, 3}, s); }, 0,
       {W(65, 0x1FF)}},
      {"marker 104 unchanged", [](auto& g, auto&, tStatus& s) { g.programMarkerBehavior(104, {0xFF, 1}, s); }, 0, {}},
      {"marker 107", [](auto& g, auto&, tStatus& s) { g.programMarkerBehavior(107, {1, 0}, s); }, kInvalid, {}},
      {"blanking mask", [](auto& g, auto&, tStatus& s) { g.programRFBlankingMarkerMask(0x5A, s); }, 0, {W(68, 0x5A)}},
      {"blanking offset",
       [](auto& g, auto&, tStatus& s) { g.programRFBlankingMarkerOffsetInDACSamples(Number(-2, Configuration()), s); },
       0, {W(69, 0xFFFFFFFE)}},
      {"unblanking offset",
       [](auto& g, auto&, tStatus& s) { g.programRFUnblankingMarkerOffsetInDACSamples(Number(3, Configuration()), s); },
       0, {W(69, 0x3FFFFFFFE)}},
      {"software trigger 7", [](auto& g, auto&, tStatus& s) { g.sendSoftwareTrigger(7, s); }, 0, {W(21, 0x40)}},
      {"software trigger 7 again", [](auto& g, auto&, tStatus& s) { g.sendSoftwareTrigger(7, s); }, 0, {W(21, 0x40)}},
      {"software trigger 8", [](auto& g, auto&, tStatus& s) { g.sendSoftwareTrigger(8, s); }, kInvalid, {}},
      {"software trigger -3", [](auto&, auto& q, tStatus& s) { q.sendSoftwareTrigger(-3, s); }, 0, {W(22, 2, a)}},
      {"software trigger -2", [](auto&, auto& q, tStatus& s) { q.sendSoftwareTrigger(-2, s); }, 0, {W(22, 4, a)}},
      {"software trigger 0", [](auto&, auto& q, tStatus& s) { q.sendSoftwareTrigger(0, s); }, kInvalid, {}},
      {"software trigger -6", [](auto&, auto& q, tStatus& s) { q.sendSoftwareTrigger(-6, s); }, kInvalid, {}},
      {"trigger delay -2", [](auto&, auto& q, tStatus& s) { q.programTriggerDelay(-2, 77, s); }, 0, {W(28, 77, a)}},
      {"trigger delay -1", [](auto&, auto& q, tStatus& s) { q.programTriggerDelay(-1, 77, s); }, kInvalid, {}},
      {"group delay off for -1", [](auto&, auto& q, tStatus& s) { q.programAdditionalGroupDelay(-1, false, s); }, 0,
       {W(69, 0b111, a)}},
      {"group delay on for -2", [](auto&, auto& q, tStatus& s) { q.programAdditionalGroupDelay(-2, true, s); }, 0,
       {W(69, 0b011, a)}},
      {"group delay of -4", [](auto&, auto& q, tStatus& s) { q.programAdditionalGroupDelay(-4, true, s); }, kInvalid,
       {}},
      {"timestamp recovery bypass", [](auto&, auto& q, tStatus& s) { q.programBypassTriggerTimestampRecovery(-2, true, s); },
       0, {W(27, 1, a)}},
      {"settled gates", [](auto&, auto& q, tStatus& s) { q.programSettledGatesReadyForAdvance(true, s); }, 0,
       {W(130, 1, a)}},
      {"generation has no trigger delay", [](auto& g, auto&, tStatus& s) { g.programTriggerDelay(-2, 1, s); },
       kInvalid, {}},
      {"acquisition has no markers", [](auto&, auto& q, tStatus& s) { q.programMarkerBehavior(103, {1, 0}, s); },
       kInvalid, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    c.run(*gen, *acq, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(rig->ops(), c.ops);
  }
  // The software trigger registers keep no bits after a send, which is why the same trigger can be
  // written again and why a later one does not carry an earlier one along.
  EXPECT_EQ(genMap->sendSoftwareTrigger.getRegister(), 0u);
  EXPECT_EQ(acqMap->sendSoftwareTrigger.getRegister(), 0u);
}

// A list initiate marks the engine's trigger registers dirty: a flush of the whole map writes
// exactly those.
TEST_F(TriggerTest, AListInitiateMarksTheTriggerRegistersOfItsSubsystem) {
  const uint8_t a = kAcq;
  tStatus status;
  triggers->onListInitiate(kGen, status);
  // All three maps are flushed, so a register marked in the wrong one would appear in the trace.
  // The shared map adds nothing in either half of the test.
  genMap->flushRegMap(false, status);
  acqMap->flushRegMap(false, status);
  shared->flushRegMap(false, status);
  EXPECT_EQ(status.getCode(), 0);
  std::vector<Op> expected;
  // Register 21 is absent, as is 22 in the acquisition list below: those send software triggers,
  // and writing them again would be no restoring of a setting.
  for (uint64_t r : {16, 17, 18, 19, 20, 22, 23, 24, 25, 26, 27, 43, 64, 65, 66, 67, 68, 69, 96, 97, 144, 145, 146, 147})
    expected.push_back(W(r, 0));
  std::vector<Op> ops = rig->ops();
  // Just the address, subsystem and order matter here; the data depends on the values the maps
  // hold.
  for (Op& op : ops) op.data = 0;
  EXPECT_EQ(ops, expected);
  triggers->onListInitiate(kAcq, status);
  genMap->flushRegMap(false, status);
  acqMap->flushRegMap(false, status);
  shared->flushRegMap(false, status);
  expected.clear();
  for (uint64_t r : {16, 17, 18, 20, 21, 23, 24, 25, 26, 27, 28, 40, 69, 128, 129, 130, 131, 132})
    expected.push_back(W(r, 0, a));
  ops = rig->ops();
  for (Op& op : ops) op.data = 0;
  EXPECT_EQ(ops, expected);
}

TEST_F(TriggerTest, SessionsAreLookedUpByPath) {
  struct Case {
    const char* name;
    Path path;
    int64_t code;
  };
  // The codes separate three stages: no path at all, a path that leads to an element without a
  // trigger control, and a path that breaks off in the tree.
  const Case cases[] = {
      {"empty", {}, kInvalid},
      {"an engine, not its register block", {{2400, 0}}, kNotFound},
      {"no such child", {{2400, 0}, {2402, 4}}, kChildNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    EXPECT_EQ(triggers->createTriggerSession(c.path.data(), c.path.size(), status), nullptr);
    EXPECT_EQ(status.getCode(), c.code);
  }
}

// A control the factory could not build stops the walk and is reported by every later use.
TEST_F(TriggerTest, AFailedControlIsReportedByEveryLaterUse) {
  triggers.reset();
  // The null generation map makes one control fail. The acquisition session is then refused too,
  // although its own map is present, because the failure applies to the resources as a whole.
  triggers = makeDriver<wqtifwprim::TriggerResources>(acquisition.get(), nullptr, &*shared, rig->root);
  tStatus session, initiate;
  EXPECT_EQ(triggers->createTriggerSession(kAcqRegs.data(), kAcqRegs.size(), session), nullptr);
  triggers->onListInitiate(kAcq, initiate);
  EXPECT_EQ(session.getCode(), kInvalid);
  EXPECT_EQ(initiate.getCode(), kInvalid);
  EXPECT_EQ(triggers->getFactoryStatus().getCode(), kInvalid);
}

} // namespace
