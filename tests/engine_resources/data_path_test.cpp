// The data-path controls on the simulated FPGA: messages, waits, the status check, the delays and
// the device activities, as exact instruction traces.
#include <gtest/gtest.h>

#include "engine_rig.h"
#include "kalsim/kalsim.h"
#include "listmode/fake_command_control.h"
#include "support/platform_fixture.h"

namespace {

using namespace ertest;
using board::fpga::AwaitedBit;
using board::fpga::MessageWait;
using qxfxptype::Configuration;
using qxfxptype::Number;
using wqtifwprim::AcqDataPathControl;
using wqtifwprim::AcqRegsResources;
using wqtifwprim::GenDataPathControl;
using wqtifwprim::GenRegsResources;

class DataPathTest : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    rig.emplace();
  }
  void TearDown() override {
    generation.reset();
    acquisition.reset();
    rig.reset();
    VirtualTimeTest::TearDown();
  }
  // Builds both resources (again) and clears the trace.
  void build() {
    // The old pair is released before the new one is built. Each resource registers an activity
    // under a fixed name and unregisters it when destroyed, so the names are free again by the
    // time they are needed. Registers that construction reads must be poked before calling this.
    generation.reset();
    acquisition.reset();
    generation = rig->build<GenRegsResources>();
    acquisition = rig->build<AcqRegsResources>();
    tStatus status;
    gen = generation->getDataPathControl(kGenRegs.data(), kGenRegs.size(), status);
    acq = acquisition->getDataPathControl(kAcqRegs.data(), kAcqRegs.size(), status);
    ASSERT_EQ(status.getCode(), 0);
    rig->ops();
  }
  int64_t send(wqtifwprim::GenDataPathControl* control, std::vector<uint32_t> ids) {
    // A fresh status per call keeps an expected refusal from leaking into the next send.
    tStatus status;
    control->sendMessages(ids.data(), static_cast<uint32_t>(ids.size()), status);
    return status.getCode();
  }
  int64_t send(wqtifwprim::AcqDataPathControl* control, std::vector<uint32_t> ids) {
    tStatus status;
    control->sendMessages(ids.data(), static_cast<uint32_t>(ids.size()), status);
    return status.getCode();
  }

  std::optional<EngineRig> rig;
  DriverPtr<GenRegsResources> generation;
  DriverPtr<AcqRegsResources> acquisition;
  GenDataPathControl* gen = nullptr;
  AcqDataPathControl* acq = nullptr;
};

TEST_F(DataPathTest, ConstructionReadsTheLimitsAndDelays) {
  generation = rig->build<GenRegsResources>();
  // Register 38 gives the limit of the data delay and 71 the routing delay. Later calls use the
  // values kept from here, so a change on the board after construction goes unnoticed.
  EXPECT_EQ(rig->ops(), (std::vector<Op>{R(38), R(71)}));
  acquisition = rig->build<AcqRegsResources>();
  EXPECT_EQ(rig->ops(), (std::vector<Op>{R(38, kAcq)}));
}

TEST_F(DataPathTest, MessagesStopAtTheFirstRefusedIdentifier) {
  build();
  // Message 1 makes the two writes to register 32, identifier 0 is refused, and message 2, which
  // would write 0 once more, is not reached. What was sent before the refusal is not undone.
  EXPECT_EQ(send(gen, {1, 0, 2}), kInvalid);
  EXPECT_EQ(rig->acknowledged(), (std::vector<bool>{false, false}));
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(32, 0), W(32, 1)}));
  EXPECT_EQ(send(gen, {2}), 0);
  EXPECT_EQ(rig->acknowledged(), (std::vector<bool>{true})) << "acknowledged writes are restored";
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(32, 0)}));
  // An empty list, generation message 5 and acquisition message 9 succeed without an access. The
  // identifiers end at 7 for generation and 9 for acquisition, so 8 and 10 are the first ones
  // refused.
  EXPECT_EQ(send(gen, {}), 0);
  EXPECT_EQ(send(gen, {5}), 0);
  EXPECT_EQ(send(acq, {9}), 0);
  EXPECT_EQ(send(gen, {8}), kInvalid);
  EXPECT_EQ(send(acq, {10}), kInvalid);
  EXPECT_TRUE(rig->ops().empty());
  tStatus nullArray;
  gen->sendMessages(nullptr, 2, nullArray);
  EXPECT_EQ(nullArray.getCode(), kInvalid);

  // The acquisition messages.
  EXPECT_EQ(send(acq, {1, 2, 5, 6, 8, 4}), 0);
  const uint8_t a = kAcq;
  EXPECT_EQ(rig->acknowledged(), (std::vector<bool>{false, false, true, true, true, true, false, false, false, true,
                                                    true, true, true, true}));
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(64, 0, a), W(64, 1, a), W(64, 0, a), W(67, 0, a), W(67, 1, a),
                                         W(67, 0, a), W(48, 0, a), W(48, 1, a), W(48, 0, a), W(65, 0, a),
                                         W(65, 1, a), W(65, 0, a), W(66, 7, a), W(66, 0, a)}));
}

TEST_F(DataPathTest, TheDataDelayRangeFollowsRegister38) {
  struct Case {
    uint64_t limit;
    int16_t maximum;
  };
  // The maximum is limit * 8 + 7, since eight fine steps make a coarse one: 99 gives 799 and 4095
  // gives 32767. A limit of 5000 would give 40007, which does not fit in 16 signed bits, so the
  // result is held at 32767.
  for (const Case c : {Case{99, 799}, Case{4095, 32767}, Case{5000, 32767}}) {
    SCOPED_TRACE(c.limit);
    // The limit is read at construction, so it has to be in place before build().
    rig->engine.poke(kGen, 38, c.limit);
    build();
    int16_t minimum = -1, maximum = -1;
    tStatus status;
    gen->readDataDelayRange(minimum, maximum, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, c.maximum);
  }
}

TEST_F(DataPathTest, DataDelaysAreClampedAndSplitIntoCoarseAndFineSteps) {
  build();  // limit 99: 0 to 799
  struct Case {
    int16_t delay;
    std::vector<Op> ops;
  };
  // The delay is split by eight, with the coarse part from bit 8 up and the fine part in the low
  // bits: 13 = 1 * 8 + 5. Programming 13 again sends nothing. -5 is raised to 0, and 1000 is
  // lowered to 799 = 99 * 8 + 7.
  const Case cases[] = {
      {13, {W(39, (1 << 8) | 5)}},
      {13, {}},
      {-5, {W(39, 0)}},
      {1000, {W(39, (99 << 8) | 7)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    tStatus status;
    gen->programDataDelay(c.delay, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(rig->ops(), c.ops);
  }
  // Three separate statuses, so that each refusal is seen on its own: the acquisition side has no
  // data delay, and it takes ignoring the overflow as an invalid request.
  tStatus a, b, d;
  int16_t lo = 0, hi = 0;
  acq->readDataDelayRange(lo, hi, a);
  acq->programDataDelay(1, b);
  acq->programDSPIgnoreOverflow(true, d);
  EXPECT_EQ(a.getCode(), kNotProvided);
  EXPECT_EQ(b.getCode(), kNotProvided);
  EXPECT_EQ(d.getCode(), kInvalid);
  EXPECT_TRUE(rig->ops().empty());
}

// The event strobe of register 74 goes out only when the offset becomes smaller.
TEST_F(DataPathTest, ASmallerMarkerOffsetStrobesTheEventControl) {
  build();
  struct Case {
    int64_t raw;
    bool dirtyFirst;
    std::vector<Op> ops;
  };
  // Each row is compared with the offset the row before left. Sending 10 again after markDirty()
  // gives no strobe because 10 is not smaller than 10. From 20 to 5 the strobe follows the new
  // offset. The last row needs a signed comparison: as an unsigned number -3 would be far larger
  // than 5 and the strobe would be missed.
  const Case cases[] = {
      {10, false, {W(72, 10)}},
      {10, false, {}},
      {10, true, {W(72, 10)}},
      {20, false, {W(72, 20)}},
      {5, false, {W(72, 5), W(74, 1)}},
      {-3, false, {W(72, static_cast<uint64_t>(int64_t{-3})), W(74, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    if (c.dirtyFirst) gen->markDirty();
    tStatus status;
    gen->programMarkerOffset(Number(c.raw, wqtifwprim::kMarkerOffsetFormat), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(rig->ops(), c.ops);
  }
  tStatus status;
  // The strobe is not kept in the shadow: the register reads 0 there even after a 1 was sent, so a
  // later decrease can strobe again.
  EXPECT_EQ(generation->getRegisters(kGenRegs.data(), kGenRegs.size(), status)->eventControl.getRegister(), 0u);
}

TEST_F(DataPathTest, TheFrontEndDelayMustComeInItsFormatTheOtherDelaysNeedNot) {
  build();
  tStatus refused;
  gen->programAnalogFrontEndDelay(Number(7, Configuration(true, 64, 32)), refused);
  EXPECT_EQ(refused.getCode(), kInvalid);
  acq->programAnalogFrontEndDelay(Number(7, Configuration(false, 64, 31)), refused);
  EXPECT_TRUE(rig->ops().empty());
  tStatus status;
  // Asking the control for its format is how a caller builds a number that will be accepted. The
  // refused attempts above differ from it in signedness or in the integer word length.
  gen->programAnalogFrontEndDelay(Number(7, gen->getAnalogFrontEndDelayFxpConfig(status)), status);
  acq->programAnalogFrontEndDelay(Number(9, Configuration(false, 64, 32)), status);
  // The raw value goes out as it is, whatever format comes with it: 0x1234 reaches register 73
  // although the format names a word of 8 bits.
  gen->programPostRouteEventDelay(Number(0x1234, Configuration(true, 8, 1)), status);
  gen->programEqBypass(true, status);
  gen->programDSPIgnoreOverflow(true, status);
  // The argument is used as a yes or no: 42 goes out as 1.
  acq->programTimestampFlag(42, status);
  acq->programPreRouteTriggerDelay(Number(3, Configuration()), status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(50, 7), W(51, 9, kAcq), W(73, 0x1234), W(41, 1), W(40, 1), W(50, 1, kAcq),
                                         W(31, 3, kAcq)}));
}

TEST_F(DataPathTest, MarkDirtyMakesAnUnchangedValueGoOutAgain) {
  build();
  tStatus status;
  // The shadow already holds 0 at the start, so programming false for the first time sends
  // nothing. Whoever needs the register written regardless has to call markDirty() first.
  gen->programEqBypass(false, status);
  EXPECT_TRUE(rig->ops().empty());
  gen->markDirty();
  gen->programEqBypass(false, status);
  // The first write after markDirty() makes the register clean again, so this repeat adds nothing
  // to the trace.
  gen->programEqBypass(false, status);
  acq->markDirty();
  acq->programAnalogFrontEndDelay(Number(0, wqtifwprim::kAnalogFrontEndDelayFormat), status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(41, 0), W(51, 0, kAcq)}));
}

TEST_F(DataPathTest, DelaysAreReadAndTheLimitsComeFromConstruction) {
  rig->engine.poke(kGen, 36, 100);
  rig->engine.poke(kGen, 42, (3 << 16) | 4);
  rig->engine.poke(kGen, 37, 0x0000000180000000);
  rig->engine.poke(kAcq, 74, 0xFFFFFFFF00000055);
  build();
  tStatus status;
  // The delay is register 36 plus the two 16-bit halves of register 42: 100 + 3 + 4 = 107.
  // Register 42 is read once for each half, which is why it appears twice in the trace.
  EXPECT_EQ(gen->readDSPPipelineDelay(status), 107u);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{R(36), R(42), R(42)}));
  EXPECT_EQ(gen->readDSPGroupDelay(status), Number(0x0000000180000000, Configuration(false, 64, 32)));
  // Only the low 32 bits count: the poked register has its upper half filled with ones, and the
  // result is still 0x55.
  EXPECT_EQ(acq->readDSPPipelineDelay(status), 0x55u);
  // The board's presets: generation routing 0x10, PFI0 0x2A; acquisition routing 0x18, PFI0 0x30.
  EXPECT_EQ(gen->getRoutingDelay(status), Number(0x10, Configuration(false, 16, 8)));
  EXPECT_EQ(gen->getPFI0FpgaDelay(status), Number(0x2A, Configuration(false, 16, 8)));
  EXPECT_EQ(acq->getRoutingDelay(status), Number(0x18, Configuration(false, 16, 8)));
  EXPECT_EQ(acq->getPFI0FpgaDelay(status), Number(0x30, Configuration(false, 16, 8)));
  rig->ops();
  // Changing the register after construction must have no effect, since the routing delay is
  // served from the value read then.
  rig->engine.poke(kGen, 71, 0);
  EXPECT_EQ(gen->getRoutingDelay(status).raw(), 0x10) << "not read again";
  EXPECT_TRUE(rig->ops().empty());
  EXPECT_EQ(status.getCode(), 0);
}

// Messages 3 and 7 poll bit 0 of their flag: the board raises it after a number of reads.
TEST_F(DataPathTest, MessageWaitsPollTheirFlagUntilItRisesOrTimeOut) {
  build();
  // Each clock read advances simulated time by 1 ms, so a wait that cannot succeed still reaches
  // its timeout.
  kalsim::clock::setReadStepNs(1'000'000);
  rig->setWait(MessageWait::kGeneration3, AwaitedBit{4, false});
  EXPECT_EQ(send(gen, {3}), 0);
  // Four reads see the flag down and the fifth sees it up, so a count of 4 means five accesses.
  // With a count of 0 the first read is enough.
  EXPECT_EQ(rig->ops(), (std::vector<Op>(5, R(33))));
  rig->setWait(MessageWait::kAcquisition3, AwaitedBit{0, false});
  EXPECT_EQ(send(acq, {3}), 0);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{R(71, kAcq)}));

  rig->setWait(MessageWait::kAcquisition7, AwaitedBit{0, true});
  const uint64_t start = kalsim::clock::peekNs();
  // Message 1 follows the failing wait and would write register 64. Finding nothing but reads of
  // register 49 shows that the list ends at the timeout, which comes after at least one second.
  EXPECT_EQ(send(acq, {7, 1}), kTimeout);
  EXPECT_GE(kalsim::clock::peekNs() - start, 1'000'000'000u);
  const std::vector<Op> ops = rig->ops();
  EXPECT_GT(ops.size(), 1u);
  for (const Op& op : ops) EXPECT_EQ(op, R(49, kAcq)) << "message 1 did not run";
}

// Message 6 keeps the data delay and programs 0; message 7 writes a kept delay back once its wait
// succeeds, and leaves register 39 alone when nothing was kept.
TEST_F(DataPathTest, Message7WritesBackOnlyTheDelayMessage6Kept) {
  build();
  kalsim::clock::setReadStepNs(1'000'000);
  tStatus status;
  gen->programDataDelay(13, status);
  rig->ops();
  EXPECT_EQ(send(gen, {7}), 0);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{R(49)})) << "nothing kept: register 39 stays";

  EXPECT_EQ(send(gen, {6}), 0);
  // The first write sets the data delay to 0 and is acknowledged; the three that follow pulse
  // register 48 and are not.
  EXPECT_EQ(rig->acknowledged(), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(39, 0), W(48, 0), W(48, 1), W(48, 0)}));
  rig->setWait(MessageWait::kGeneration7, AwaitedBit{0, true});
  EXPECT_EQ(send(gen, {7}), kTimeout);
  for (const Op& op : rig->ops()) EXPECT_EQ(op, R(49));
  EXPECT_TRUE(gen->hasSavedDataDelay()) << "a failed wait keeps the delay";
  // Message 6 runs a second time while 13 is still kept and the register holds 0. It must not take
  // that 0 for the user's delay, or message 7 would restore 0 and the 13 would be lost.
  EXPECT_EQ(send(gen, {6}), 0);
  rig->ops();
  rig->setWait(MessageWait::kGeneration7, AwaitedBit{1, false});
  EXPECT_EQ(send(gen, {7}), 0);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{R(49), R(49), W(39, (1 << 8) | 5)})) << "the user's delay, not 0";
  EXPECT_FALSE(gen->hasSavedDataDelay());

  // A kept delay of 0 is a delay: written back once register 39 is dirty.
  gen->programDataDelay(0, status);
  EXPECT_EQ(send(gen, {6}), 0);
  gen->markDirty();
  rig->ops();
  EXPECT_EQ(send(gen, {7}), 0);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{R(49), W(39, 0)}));
}

// A delay the caller programs while message 6 holds one kept replaces the kept one: message 7
// writes back the newest, whether the hold started before a failed message 7 or just now.
TEST_F(DataPathTest, Message7WritesBackTheNewestDelayProgrammedDuringTheHold) {
  build();
  kalsim::clock::setReadStepNs(1'000'000);
  tStatus status;
  gen->programDataDelay(13, status);
  EXPECT_EQ(send(gen, {6}), 0);
  rig->setWait(MessageWait::kGeneration7, AwaitedBit{0, true});
  EXPECT_EQ(send(gen, {7}), kTimeout);
  // The failed message 7 left 13 kept. Programming 21 now makes that value outdated, and the
  // second message 6 has to hold 21 = 2 * 8 + 5, which is 0x205 in register 39.
  gen->programDataDelay(21, status);
  EXPECT_EQ(send(gen, {6}), 0);
  rig->ops();
  rig->setWait(MessageWait::kGeneration7, AwaitedBit{0, false});
  EXPECT_EQ(send(gen, {7}), 0);
  EXPECT_EQ(rig->ops(), (std::vector<Op>{R(49), W(39, (2 << 8) | 5)})) << "21, not the 13 of before";
  EXPECT_EQ(rig->engine.peek(kGen, 39), 0x205u);
  EXPECT_FALSE(gen->hasSavedDataDelay());

  // Between 6 and 7: the new delay goes out at once and stays after message 7.
  EXPECT_EQ(send(gen, {6}), 0);
  gen->programDataDelay(30, status);
  rig->ops();
  EXPECT_EQ(send(gen, {7}), 0);
  // Message 7 waits and writes nothing, because register 39 already holds the newest delay: 30 = 3
  // * 8 + 6. Restoring the older 21 here would undo the caller's change.
  EXPECT_EQ(rig->ops(), (std::vector<Op>{R(49)}));
  EXPECT_EQ(rig->engine.peek(kGen, 39), (3u << 8) | 6);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(DataPathTest, StatusChecksReadTheRegisterOrReportWhatTheListEngineLatched) {
  rig->engine.poke(kGen, 34, 1);
  rig->engine.poke(kAcq, 72, 0b101);
  build();
  datapathki::StatusCheckResult g{}, a{};
  tStatus status;
  gen->checkStatus(g, status);
  acq->checkStatus(a, status);
  EXPECT_EQ(status.getCode(), 0);
  // One read per status bit: generation checks a single bit of register 34, acquisition reads
  // register 72 three times, once for each of its bits.
  EXPECT_EQ(rig->ops(), (std::vector<Op>{R(34), R(72, kAcq), R(72, kAcq), R(72, kAcq)}));
  EXPECT_EQ(g.bitSet[0], 1);
  EXPECT_EQ(g.fromList, 0);
  EXPECT_EQ((std::vector<int>{a.bitSet[0], a.bitSet[1], a.bitSet[2], a.fromList}), (std::vector<int>{1, 0, 1, 0}));

  // Once a list is initiated the registers are not read; the bound command control reports the
  // checks that fired. The checks were handed out last index first: 31 (generation), 31, 30, 29.
  lmtest::Journal journal;
  lmtest::FakeCommandControl control(journal);
  auto& pools = rig->readResources->getStatusRegisterCheckPoolStore();
  // The pools are per subsystem, so both are bound and initiated. From here on the checks are
  // answered by the command control.
  for (uint8_t subsystem : {kGen, kAcq}) {
    pools.getPool(subsystem, status)->bindCommandControl(&control, status);
    pools.getPool(subsystem, status)->onListInitiate(status);
  }
  // Bit 30 belongs to the second acquisition check, so bitSet[1] alone is raised. The board's
  // register still holds 0b101, which would give 1, 0, 1 if it were read.
  control.failedChecks = 1u << 30;
  datapathki::StatusCheckResult g2{}, a2{};
  gen->checkStatus(g2, status);
  acq->checkStatus(a2, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(rig->ops().empty());
  EXPECT_EQ((std::vector<int>{g2.bitSet[0], g2.fromList}), (std::vector<int>{0, 0}));
  EXPECT_EQ(g2.listValue0, 0x11u) << "the values the command control returned";
  EXPECT_EQ((std::vector<int>{a2.bitSet[0], a2.bitSet[1], a2.bitSet[2], a2.fromList}), (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(a2.listValue0, 0x11u);
  EXPECT_EQ(a2.listValue1, 0x22u);
  // Index 31 is in use in both pools, as each counts for itself. Here it stands for the generation
  // check.
  control.failedChecks = 1u << 31;
  datapathki::StatusCheckResult g3{};
  gen->checkStatus(g3, status);
  EXPECT_EQ((std::vector<int>{g3.bitSet[0], g3.fromList}), (std::vector<int>{1, 1}));
  // The command control is a local object, so the pools must let go of it before the test ends;
  // the list is aborted first.
  for (uint8_t subsystem : {kGen, kAcq}) {
    pools.getPool(subsystem, status)->onListAbort(status);
    pools.getPool(subsystem, status)->bindCommandControl(nullptr, status);
  }
}

TEST_F(DataPathTest, ClearStatusWritesTheChosenBitsThenClearsThem) {
  build();
  tStatus status;
  // Generation has one status bit, chosen by the first argument. The other two are ignored, so
  // this call writes nothing, and neither does the acquisition call with no bit chosen.
  gen->clearStatus(false, true, true, status);
  acq->clearStatus(false, false, false, status);
  EXPECT_TRUE(rig->ops().empty());
  gen->clearStatus(true, false, false, status);
  acq->clearStatus(true, false, true, status);
  EXPECT_EQ(status.getCode(), 0);
  // The chosen bits are set and then cleared by a second write: the first and third acquisition
  // flags give 0b101 = 5, followed by 0.
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(35, 1), W(35, 0), W(66, 5, kAcq), W(66, 0, kAcq)}));
}

TEST_F(DataPathTest, TimestampTraitsAndTheReferenceTimestampReportFollowTheEngineVersion) {
  build();  // acquisition block version 3
  uint32_t kind = 0;
  Configuration format;
  tStatus status;
  acq->getTimestampTraits(kind, format, status);
  acq->programReportAyncReferenceTimestamp(true, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(format, Configuration(false, 64, 0));
  EXPECT_EQ(rig->ops(), (std::vector<Op>{W(39, 1, kAcq)}));

  // The resources refer to the rig, so they are released before it is replaced.
  generation.reset();
  acquisition.reset();
  board::fpga::Element tree = board::fpga::defaultTree();
  // The lookup returns a pointer to const, but the tree is a local, non-const object, so changing
  // the version through the cast is allowed. It has to happen before the rig is built from the
  // tree.
  const_cast<board::fpga::Element*>(board::fpga::findElement(tree, {{2401, 0}, {2403, 0}}))->version = 2;
  rig.emplace(tree);
  build();
  acq->getTimestampTraits(kind, format, status);
  EXPECT_EQ(kind, 1u);
  acq->programReportAyncReferenceTimestamp(true, status);
  EXPECT_EQ(status.getCode(), kNotProvided);
  EXPECT_TRUE(rig->ops().empty());
}

// Each engine is an activity under its name, idle when its done flag is set; destroying the
// resources unregisters both and gives every check back to its pool.
TEST_F(DataPathTest, EnginesAreActivitiesUntilTheResourcesGo) {
  build();
  auto& pools = rig->readResources->getStatusRegisterCheckPoolStore();
  tStatus status;
  // Checks are taken from the pools when a status is first checked. Each pool holds 32: one bit
  // leaves 31 for generation, three leave 29 for acquisition.
  datapathki::StatusCheckResult result{};
  gen->checkStatus(result, status);
  acq->checkStatus(result, status);
  EXPECT_EQ(pools.getPool(kGen, status)->getFreeCount(), 31u);
  EXPECT_EQ(pools.getPool(kAcq, status)->getFreeCount(), 29u);

  for (const char* name : {"Generation Engine", "Acquisition Engine"}) {
    SCOPED_TRACE(name);
    const bool isGeneration = name[0] == 'G';
    auto id = rig->activities.findToken(name, status);
    rfkyoreserve::iDeviceActivityAccess* activity = rig->activities.getActivity(id, status);
    ASSERT_NE(activity, nullptr);
    EXPECT_STREQ(activity->getName(), name);
    // The done flag sits in register 70 for generation and 37 for acquisition. Clearing it makes
    // the engine busy, so both answers of isIdle() are seen.
    rig->engine.poke(isGeneration ? kGen : kAcq, isGeneration ? 70 : 37, 0);
    EXPECT_FALSE(activity->isIdle(rfkyoreserve::ReservationClientID(), status));
    rig->engine.poke(isGeneration ? kGen : kAcq, isGeneration ? 70 : 37, 1);
    EXPECT_TRUE(activity->isIdle(rfkyoreserve::ReservationClientID(), status));
  }
  EXPECT_EQ(status.getCode(), 0);

  generation.reset();
  acquisition.reset();
  EXPECT_EQ(pools.getPool(kGen, status)->getFreeCount(), 32u);
  EXPECT_EQ(pools.getPool(kAcq, status)->getFreeCount(), 32u);
  for (const char* name : {"Generation Engine", "Acquisition Engine"}) {
    // The lookup is meant to fail here, so it gets its own status and leaves the shared one
    // without an error.
    tStatus gone;
    rig->activities.findToken(name, gone);
    EXPECT_NE(gone.getCode(), 0) << name;
  }
}

} // namespace

namespace {

using namespace ertest;

class DataPathWindowTest : public qxtest::VirtualTimeTest {};

// A register outside the map's window is not accessed: -52006, and a write leaves the new value in
// the shadow, dirty, for the next try.
TEST_F(DataPathWindowTest, ARegisterOutsideTheWindowIsNotAccessed) {
  EngineRig rig;
  qxifw::InstructionTargetMXRM accessor(rig.target, *rig.element(kGenRegs), true);
  // The window ends just before register 72, the marker offset. Register 70 with the done flag is
  // still inside, so isDone() works on the same map that refuses the offset.
  nWQTGenerationRegisters::tWQTGenerationRegisters map(&accessor, 0, 0, 72);  // registers 0 to 71
  tStatus status;
  wqtifwprim::GenDataPathControl control(map, kGen, &rig.readResources->getPollerStore(),
                                         rig.readResources->getStatusRegisterCheckPoolStore(), nullptr, status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_TRUE(control.isDone(status));
  rig.ops();
  tStatus refused;
  control.programMarkerOffset(qxfxptype::Number(5, wqtifwprim::kMarkerOffsetFormat), refused);
  EXPECT_EQ(refused.getCode(), kNotFound);
  EXPECT_TRUE(rig.ops().empty());
  // The shadow has the new value although the board has not. The dirty mark is what keeps the next
  // attempt from being skipped as unchanged.
  EXPECT_EQ(map.markerOffset.getRegister(), 5u);
  EXPECT_TRUE(map.markerOffset.dirty);
}

} // namespace
