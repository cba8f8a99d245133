// A wait for settling while a list of the timer block's subsystem is compiled: one poll instruction
// per settled flag in the list program, nothing read from the board.
#include <gtest/gtest.h>

#include "commit_rig.h"
#include "engine_control/settling_control.h"
#include "register_access/listmode/pcode/assembler.h"
#include "regmaps/WQTTimerRegisters.h"
#include "support/platform_fixture.h"

namespace {

using listmodek::pcode::ListInstruction;
using nQXAPALS100::tStatus;

// The base fixture goes up before the rig and down after it, so the rig is built and destroyed
// while the virtual-time platform is running.
class SettlingWaitTest : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    rig.emplace();
  }
  void TearDown() override {
    rig.reset();
    VirtualTimeTest::TearDown();
  }
  std::optional<lmtest::CommitRig> rig;
};

TEST_F(SettlingWaitTest, EachSettledFlagBecomesOnePollInstruction) {
  const qxifw::ContextInterface* timerBlock =
      rig->board.element({{lmtest::kGenerationEngineUID, 0}, {1699, 0}, {1680, 0}});
  ASSERT_NE(timerBlock, nullptr);
  qxifw::InstructionTargetMXRM accessor(rig->manager.getInstructionTarget(), *timerBlock, true);
  nWQTTimerRegisters::tWQTTimerRegisters timers(&accessor, 0, 0, 0xFFFFFFFF);
  tStatus status;
  // The control gets the read resources' poller store, and the test's polls reach the list of a
  // session opened on those same resources.
  wqtifwprim::SettlingControl control(timers.settlingTimer1, timers.pllCounterA, 0, lmtest::kGenerationSubsystem,
                                      rig->readResources->getPollerStore(), status);
  ASSERT_EQ(status.getCode(), 0);

  for (const bool pll : {false, true}) {
    SCOPED_TRACE(pll ? "with the PLL counter" : "settling timer only");
    control.setIncludePllCounter(pll, status);
    auto session = rig->openSession(status);
    session->startCommitSnooping(status);
    // Opening and starting the session may touch the board, so the calls are cleared here and the
    // empty check below covers the wait alone.
    rig->board.target.calls.clear();
    EXPECT_TRUE(control.shouldWaitUntilSettledInKernel(status));
    control.waitUntilSettled(25, 0, status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_TRUE(rig->board.target.calls.empty());
    session->stopCommitSnooping(status);

    const std::vector<uint64_t> words = rig->program(*session);
    std::vector<ListInstruction> polls;
    // Words 0 and 1 are the block header and each instruction takes two words. Other opcodes are
    // passed over, so only the polls are counted.
    for (size_t i = 2; i + 1 < words.size(); i += 2) {
      const ListInstruction instruction = ListInstruction::fromWords(words[i], words[i + 1]);
      if (instruction.opcode == listmodek::pcode::kOpcodePoll) polls.push_back(instruction);
    }
    // This stops the test before polls[1] is read from a vector that is too short.
    ASSERT_EQ(polls.size(), pll ? 2u : 1u);
    EXPECT_EQ(polls[0].address, 0x400u + 32 + 1);
    if (pll) {
      EXPECT_EQ(polls[1].address, 0x400u + 48 + 1);
    }
    // With the compile stopped the control no longer asks for a wait in the list, so the answer
    // follows the session's state.
    EXPECT_FALSE(control.shouldWaitUntilSettledInKernel(status));
  }
}

} // namespace
