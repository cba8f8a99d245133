// The settling-timer control on a recording instruction store: what each operation writes and
// reads, and its refusals outside a list commit.
#include <gtest/gtest.h>

#include <vector>

#include "engine_control/settling_control.h"
#include "regmaps/WQTTimerRegisters.h"
#include "support/instruction_map_rig.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::Access;
using qxtest::read64;
using qxtest::write64;

// Settling timer 1 (base 32) with PLL counter A (base 48), as the holder builds control 0.
constexpr uint32_t kStart = 32 + 4, kSettleTime = 32 + 3, kConfigure = 32 + 5, kSettled = 32 + 1;
constexpr uint32_t kPllSettled = 48 + 1, kPllCount = 48 + 3;
constexpr uint8_t kSubsystem = 3;

// Records the poll a control arms and the reads made while it is armed.
class ArmingInserter : public listmodek::iListInstructionInserter {
public:
  void insertWrite(uint8_t, uint32_t, uint64_t, tStatus&) override {}
  uint64_t insertRead(uint8_t, uint32_t, tStatus&) override { return 0; }
  void insertPoll(uint8_t, uint32_t, uint32_t, uint64_t, uint64_t, bool, tStatus&) override {}
  void insertWait(uint32_t, tStatus&) override {}
  void insertStatusCheck(uint8_t, uint32_t, uint64_t, uint64_t, uint8_t, bool, tStatus&) override {}
  // Sets the armed flag besides storing the arguments, so a test can tell both what was armed and
  // whether it was left armed.
  void armPoll(uint32_t timeout, uint64_t mask, uint64_t expected, bool flag, uint64_t value, tStatus&) override {
    arms.push_back({timeout, mask, expected, flag, value});
    armed = true;
  }
  // Counted apart from the flag, because a control that arms twice and disarms once could still
  // end with armed false.
  void disarmPoll() override {
    armed = false;
    ++disarms;
  }
  void armStatusCheck(uint64_t, uint64_t, uint8_t, bool, uint64_t, tStatus&) override {}
  void disarmStatusCheck() override {}

  // The defaulted equality lets a test compare the whole list of arms with one expected vector.
  struct Arm {
    uint32_t timeout;
    uint64_t mask, expected;
    bool flag;
    uint64_t value;
    bool operator==(const Arm&) const = default;
  };
  std::vector<Arm> arms;
  bool armed = false;
  int disarms = 0;
};

// Members are built in declaration order and the order matters: instructions takes the core, and
// timers keeps a pointer to the accessor inside instructions. The control is an optional, so a
// test can choose its configuration byte or start from a failed status.
struct SettlingRig {
  SettlingRig() : instructions(core), timers(&instructions.accessor, 0, 0, 0xFFFFFFFF) {}
  // Builds the control with configuration 0 and returns what that wrote. The log is cleared
  // afterwards, so later expectations in a test start from an empty log.
  std::vector<Access> built(tStatus& status) {
    control.emplace(timers.settlingTimer1, timers.pllCounterA, 0, kSubsystem, pollers, status);
    std::vector<Access> log = core.log();
    core.clearLog();
    return log;
  }
  qxtest::RecordingCore core;
  qxtest::InstructionRig instructions;
  nWQTTimerRegisters::tWQTTimerRegisters timers;
  RegisterPoller::PollerStore pollers;
  std::optional<wqtifwprim::SettlingControl> control;
};

TEST(SettlingControl, BuildingStartsTheTimerAndWritesConfigureOnlyWhenChanged) {
  SettlingRig rig;
  tStatus status;
  // Configuration 0 equals what the fresh shadow holds, so the start is the single access.
  EXPECT_EQ(rig.built(status), (std::vector<Access>{write64(kStart, 1)}));
  EXPECT_EQ(status.getCode(), 0);

  // A configuration byte other than the fresh shadow's goes out at once.
  SettlingRig other;
  other.control.emplace(other.timers.settlingTimer1, other.timers.pllCounterA, 0x5A, kSubsystem, other.pollers,
                        status);
  EXPECT_EQ(other.core.log(), (std::vector<Access>{write64(kStart, 1), write64(kConfigure, 0x5A)}));

  // An error first: nothing at all.
  SettlingRig failed;
  tStatus error;
  // The error is in the status before the control is built, so even the start write is held back.
  error.setCode(-1, "test", "test", 1);
  EXPECT_TRUE(failed.built(error).empty());
}

TEST(SettlingControl, InterruptWritesFollowTheShadowAndMarkDirty) {
  SettlingRig rig;
  tStatus status;
  rig.built(status);
  rig.control->enableSettlingIrq(0x42, status);
  rig.control->enableSettlingIrq(0x42, status);
  // Two enables give one write, since the second leaves the shadow unchanged. The value is 0x42
  // shifted left by 16, which is 0x420000, plus bit 24, which gives 0x1420000.
  EXPECT_EQ(rig.core.log(), (std::vector<Access>{write64(kConfigure, 0x1420000)}));
  // After this the shadow no longer counts as being in the register, so the next enable writes the
  // same value again.
  rig.control->markDirty(status);
  rig.control->enableSettlingIrq(0x42, status);
  rig.control->disableSettlingIrq(status);
  rig.control->disableSettlingIrq(status);
  // The log was not cleared in between, so the first entry is still the write from before
  // markDirty. The two disables add a single write of 0, because the second finds the shadow
  // already at 0.
  EXPECT_EQ(rig.core.log(), (std::vector<Access>{write64(kConfigure, 0x1420000), write64(kConfigure, 0x1420000),
                                                 write64(kConfigure, 0)}));
  EXPECT_EQ(status.getCode(), 0);
}

TEST(SettlingControl, TimesAreWrittenEveryCallAndAPllTimeOfZeroAsOne) {
  SettlingRig rig;
  tStatus status;
  rig.built(status);
  // The same time twice gives two writes: the time registers are not compared with a shadow as the
  // configure register is.
  rig.control->setSettlingTime(250, status);
  rig.control->setSettlingTime(250, status);
  rig.control->setPllCounterTime(0, status);
  rig.control->setPllCounterTime(7, status);
  EXPECT_EQ(rig.core.log(), (std::vector<Access>{write64(kSettleTime, 250), write64(kSettleTime, 250),
                                                 write64(kPllCount, 1), write64(kPllCount, 7)}));
  rig.core.clearLog();
  rig.control->setIncludePllCounter(true, status);
  // Including the PLL counter sets bit 8 of the configure register.
  EXPECT_EQ(rig.core.log(), (std::vector<Access>{write64(kConfigure, 0x100)}));
}

TEST(SettlingControl, SettledFlagWithAndWithoutThePllCounter) {
  SettlingRig rig;
  tStatus status;
  rig.built(status);
  rig.core.poke(kSettled, 1);
  EXPECT_TRUE(rig.control->isSettled(status));
  rig.core.poke(kSettled, 0);
  EXPECT_FALSE(rig.control->isSettled(status));
  // While the PLL counter is not included its settled register is not read, so each query costs
  // one read.
  EXPECT_EQ(rig.core.reads(), (std::vector<Access>{read64(kSettled, 1), read64(kSettled, 0)}));

  rig.control->setIncludePllCounter(true, status);
  rig.core.poke(kSettled, 1);
  rig.core.poke(kPllSettled, 0);
  // With the counter included both flags must be 1. Here the timer has settled and the PLL counter
  // has not.
  EXPECT_FALSE(rig.control->isSettled(status));
  rig.core.poke(kPllSettled, 1);
  EXPECT_TRUE(rig.control->isSettled(status));
  EXPECT_EQ(status.getCode(), 0);

  // An error already in the status: settled, nothing read; the flag is still taken.
  rig.core.clearLog();
  tStatus error;
  error.setCode(-7, "test", "test", 1);
  rig.core.poke(kSettled, 0);
  // The register was poked to 0, so the true result comes from the failed status and not from the
  // hardware.
  EXPECT_TRUE(rig.control->isSettled(error));
  // The setter updates its flag in spite of the error but sends no configure write, as the empty
  // log shows.
  rig.control->setIncludePllCounter(false, error);
  EXPECT_FALSE(rig.control->getIncludePllCounter());
  EXPECT_TRUE(rig.core.log().empty());
  EXPECT_EQ(error.getCode(), -7);
}

TEST(SettlingControl, MissingSettledRegisterReportsAndCountsAsSettled) {
  qxtest::RecordingCore core;
  qxtest::InstructionRig instructions(core);
  // A settling sub-map whose window leaves out register 1.
  nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters timer(&instructions.accessor, 0, 2, 4);
  nWQTPLLCounterRegisters::tWQTPLLCounterRegisters pll(&instructions.accessor, 48, 0, 16);
  RegisterPoller::PollerStore pollers;
  tStatus status;
  wqtifwprim::SettlingControl control(timer, pll, 0, kSubsystem, pollers, status);
  // Drops what the construction logged, so the last check sees the query alone.
  core.clearLog();
  EXPECT_TRUE(control.isSettled(status));
  EXPECT_EQ(status.getCode(), -52006);
  // The missing register is found out before any access is made.
  EXPECT_TRUE(core.log().empty());
}

TEST(SettlingControl, WaitsOnlyWhileAListIsCompiled) {
  SettlingRig rig;
  tStatus status;
  rig.built(status);
  EXPECT_FALSE(rig.control->shouldWaitUntilSettledInKernel(status));
  // Outside a commit there is no inserter to arm, so the wait is refused without reading a
  // register.
  rig.control->waitUntilSettled(1000, -1, status);
  EXPECT_EQ(status.getCode(), -52002);
  EXPECT_TRUE(rig.core.log().empty());

  // A commit of the subsystem: one armed read per settled flag, each disarmed.
  RegisterPoller::PollerWithRedirection poller;
  ArmingInserter inserter;
  // A new status is needed because the refusal above left its code in the first one.
  tStatus fresh;
  // The control was given the store when it was built, before this poller was in it. It therefore
  // has to look the poller up by subsystem at the time of the call.
  rig.pollers.setPoller(kSubsystem, &poller, fresh);
  // From here on the poller has an inserter, which is what turns the wait from a refusal into an
  // armed read.
  poller.onStartCommitSnooping(&inserter, fresh);
  EXPECT_TRUE(rig.control->shouldWaitUntilSettledInKernel(fresh));
  rig.control->waitUntilSettled(1500, -1, fresh);
  EXPECT_EQ(fresh.getCode(), 0);
  using Arm = ArmingInserter::Arm;
  // The caller's timeout goes through unchanged, and both mask and expected value are 1, the
  // settled bit.
  EXPECT_EQ(inserter.arms, (std::vector<Arm>{{1500, 1, 1, true, 0}}));
  EXPECT_EQ(inserter.disarms, 1);
  EXPECT_EQ(rig.core.reads().size(), 1u);
  EXPECT_EQ(rig.core.reads()[0].address, kSettled);

  rig.control->setIncludePllCounter(true, fresh);
  rig.core.clearLog();
  rig.control->waitUntilSettled(20, -1, fresh);
  // One arm from the first wait plus two from this one, the settling timer's and the PLL
  // counter's.
  EXPECT_EQ(inserter.arms.size(), 3u);
  EXPECT_EQ(inserter.disarms, 3);
  ASSERT_EQ(rig.core.reads().size(), 2u);
  EXPECT_EQ(rig.core.reads()[1].address, kPllSettled);

  // A failed read still disarms, and the PLL counter is not polled after it.
  rig.core.clearLog();
  rig.core.failAddress(kSettled);
  rig.control->waitUntilSettled(20, -1, fresh);
  EXPECT_EQ(fresh.getCode(), qxtest::RecordingCore::kDefaultFailure);
  // One arm more and not two: the failed read of the timer's flag ends the wait before the PLL
  // counter's turn.
  EXPECT_EQ(inserter.arms.size(), 4u);
  EXPECT_EQ(inserter.disarms, 4);
  EXPECT_FALSE(inserter.armed);
}

} // namespace
