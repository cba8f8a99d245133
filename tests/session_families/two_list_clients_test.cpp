// Two clients (two user files of the instrument interface) on the generation engine's list engine
// of the started device: each client's list requests act on its own compile, another client's
// direct commits neither go into a compile nor get lost to it, a close or an abort ends only the list
// its own client initiated, and list settings are committed as their own client deployed them.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "kalsim/kalsim.h"
#include "register_access/listmode/pcode/assembler.h"
#include "session_families/list_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using listdevice::instructionsOf;
using listdevice::kGenerationList;
using listmodek::pcode::ListInstruction;

constexpr int32_t kNoCompile = -52017;
// The gain pairs the clients commit and the block word each makes (first component in bits
// 0-23, second in 24-47).
constexpr int64_t kHalf = 0x100000;
constexpr uint64_t kHalfWord = 0x100000ull | (0x100000ull << 24);
constexpr int64_t kQuarter = 0x80000, kEighth = 0x40000;
constexpr uint64_t kQuarterEighthWord = 0x80000ull | (0x40000ull << 24);

// The block values of a program's headers, in order.
std::vector<uint32_t> blockValues(const std::vector<uint64_t>& words) {
  std::vector<uint32_t> values;
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    const ListInstruction instruction = ListInstruction::fromWords(words[i], words[i + 1]);
    if (instruction.opcode == listmodek::pcode::kOpcodeBlock && instruction.flag == 0)
      values.push_back(static_cast<uint32_t>(instruction.operand >> 32));
  }
  return values;
}

class TwoListClients : public listdevice::ListDeviceTest {
protected:
  void SetUp() override {
    ListDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(a, kGenerationList), 0);
  }
  void TearDown() override {
    if (a.isOpen()) a.close();
    if (b.isOpen()) b.close();
    ListDeviceTest::TearDown();
  }

  struct Engine {
    uint64_t initiates;
    uint64_t aborts;
    bool running;
  };
  Engine engine() {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return {list->initiateCount(), list->abortCount(), list->running()};
  }

  kalsim::user::File a;
  kalsim::user::File b;
};

// B, which started no compile, sends an event, a step and a trigger wait while A
// compiles. Each is refused (-52017, no compile of B's own), B sees no program, and A's program
// holds only A's instructions. Once A has stopped, B still sees none of A's program; once B has
// compiled one of its own, A's program is gone and A is told so.
TEST_F(TwoListClients, AClientThatIsNotCompilingAddsNothingToAnothersProgramAndSeesNoneOfIt) {
  ASSERT_EQ(bindList(b, kGenerationList), 0);
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  ASSERT_EQ(send<ops::listmode_waitForListTrigger>(a, {1, 0}), 0);

  EXPECT_EQ(send<ops::listmode_generateListEvent>(b, {7, 0}), kNoCompile);
  EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(b, {5, 0}), kNoCompile);
  EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(b, {0, 0}), kNoCompile);
  EXPECT_EQ(send<ops::listmode_waitForListTrigger>(b, {9, 0}), kNoCompile);
  EXPECT_EQ(send<ops::listmode_readyForListTrigger>(b, {3, 0}), kNoCompile);
  EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(b, {0x100000000ull, 0}), -52005);
  uint32_t words = 99;
  EXPECT_EQ(programSize(b, words), 0);
  EXPECT_EQ(words, 0u) << "B sees A's unfinished program";
  std::vector<uint64_t> untouched(4, 0xEEEEEEEEEEEEEEEEull);
  EXPECT_EQ(send<ops::listmode_getBufferContents>(b, {qxtest::callerAddress(untouched.data()), 4, 0}), 0);
  EXPECT_EQ(untouched, std::vector<uint64_t>(4, 0xEEEEEEEEEEEEEEEEull));
  EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(b, {0}), 0) << "B has no compile to stop";

  ASSERT_EQ(send<ops::listmode_generateListEvent>(a, {2, 0}), 0) << "A's compile is still open";
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  const std::vector<uint64_t> program = fetch(a);
  EXPECT_EQ(blockValues(program), (std::vector<uint32_t>{0, 0}));
  const std::vector<ListInstruction> instructions = instructionsOf(program);
  ASSERT_EQ(instructions.size(), 2u);
  EXPECT_EQ(instructions[0].opcode, listmodek::pcode::kOpcodeWaitForListTrigger);
  EXPECT_EQ(instructions[0].operand, (1ull << 32) | (1ull << 39));
  EXPECT_EQ(instructions[1].opcode, listmodek::pcode::kOpcodeGenerateListEvent);
  EXPECT_EQ(instructions[1].operand, 2ull << 32);
  EXPECT_EQ(programSize(b, words), 0);
  EXPECT_EQ(words, 0u) << "B sees A's finished program";

  // B's own compile replaces the engine's program: B fetches its own, A is told it has none left.
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(b, {0}), 0);
  EXPECT_EQ(send<ops::listmode_generateListEvent>(a, {7, 0}), kNoCompile);
  ASSERT_EQ(send<ops::listmode_generateListEvent>(b, {4, 0}), 0);
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(b, {0}), 0);
  const std::vector<ListInstruction> own = instructionsOf(fetch(b));
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].operand, 4ull << 32);
  EXPECT_EQ(programSize(a, words), kNoCompile);
  EXPECT_EQ(words, 0u);
  std::vector<uint64_t> buffer(64, 0xEEEEEEEEEEEEEEEEull);
  EXPECT_EQ(send<ops::listmode_getBufferContents>(a, {qxtest::callerAddress(buffer.data()), 64, 0}), kNoCompile);
  EXPECT_EQ(buffer, std::vector<uint64_t>(64, 0xEEEEEEEEEEEEEEEEull));
}

// A compiles gain 0.5/0.5 at step 0 and 0.25/0.125 at step 1 of the gain block;
// between the steps B commits 0.25/0.125 directly. Played back, A's list makes both steps' writes
// and leaves the block at step 1's gain; B's commit reached the block.
TEST_F(TwoListClients, AnotherClientsDirectCommitBetweenTheStepsLeavesTheListItsWrites) {
  const std::vector<uint64_t> before = gainRegisters();
  bindGain(a);
  bindGain(b);
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  ASSERT_EQ(commitGain(a, kHalf, kHalf), 0);
  ASSERT_EQ(commitGain(b, kQuarter, kEighth), 0);
  EXPECT_EQ(gainRegisters()[0], kQuarterEighthWord) << "B's direct commit did not reach the block";
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {1, 0}), 0);
  ASSERT_EQ(commitGain(a, kQuarter, kEighth), 0);
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  const std::vector<uint64_t> program = fetch(a);

  setGainRegisters(before);
  const auto replay = run(program);
  ASSERT_TRUE(replay.ok) << replay.error;
  EXPECT_EQ(replay.writes, 2u) << "a step's write was left out of the list";
  EXPECT_EQ(gainRegisters()[0], kQuarterEighthWord);
}

// The other way round: the compile's step leaves what the block holds as it was, so B's direct
// commit of the same gain must still reach the block, and so must A's own commit of it once the
// compile has stopped. With nothing between its requests, A's compile stays minimal: a step that
// commits the gain the step before committed adds no write.
TEST_F(TwoListClients, ACompileLeavesDirectCommitsOfTheSameGainTheirWrites) {
  const std::vector<uint64_t> before = gainRegisters();
  ASSERT_NE(before[0], kHalfWord);
  bindGain(a);
  bindGain(b);
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  ASSERT_EQ(commitGain(a, kHalf, kHalf), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {1, 0}), 0);
  ASSERT_EQ(commitGain(a, kHalf, kHalf), 0);
  EXPECT_EQ(gainRegisters(), before) << "the compile reached the block";
  ASSERT_EQ(commitGain(b, kHalf, kHalf), 0);
  EXPECT_EQ(gainRegisters()[0], kHalfWord) << "B's direct commit was lost to A's compile";
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  const std::vector<uint64_t> program = fetch(a);
  const auto replay = run(program);
  ASSERT_TRUE(replay.ok) << replay.error;
  EXPECT_EQ(replay.writes, 1u) << "step 1 repeats step 0's gain: nothing to write";

  // A's own direct commit after its compile: the block is put back first.
  setGainRegisters(before);
  ASSERT_EQ(commitGain(b, kQuarter, kEighth), 0);
  ASSERT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  ASSERT_EQ(commitGain(a, kHalf, kHalf), 0);
  ASSERT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  ASSERT_EQ(commitGain(a, kHalf, kHalf), 0);
  EXPECT_EQ(gainRegisters()[0], kHalfWord) << "A's direct commit after its compile was lost";
}

// A initiates, then B initiates, then A closes: the engine goes on with B's list.
// A's abort in place of the close leaves it too. B's own close, or A's close while A's list is the
// one running, aborts as before.
TEST_F(TwoListClients, AClientsCloseOrAbortLeavesTheListAnotherClientInitiatedSince) {
  ASSERT_EQ(bindList(b, kGenerationList), 0);
  struct Case {
    const char* what;
    bool close; // else abort
  };
  for (const Case& c : {Case{"close", true}, Case{"abort", false}}) {
    SCOPED_TRACE(c.what);
    if (!a.isOpen()) {
      ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(bindList(a, kGenerationList), 0);
    }
    ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
    ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
    const Engine started = engine();
    ASSERT_TRUE(started.running);
    if (c.close) {
      a.close();
    } else {
      EXPECT_EQ(send<ops::listmode_abort>(a, {0}), 0);
    }
    const Engine after = engine();
    EXPECT_EQ(after.aborts, started.aborts) << "A aborted B's list";
    EXPECT_TRUE(after.running);
    ASSERT_EQ(send<ops::listmode_abort>(b, {0}), 0);
    EXPECT_EQ(engine().aborts, started.aborts + 1);
    EXPECT_FALSE(engine().running);
  }

  // A's list is the one running: A's close aborts it.
  ASSERT_EQ(send<ops::listmode_initiate>(b, {0}), 0);
  ASSERT_EQ(send<ops::listmode_initiate>(a, {0}), 0);
  const uint64_t aborts = engine().aborts;
  a.close();
  EXPECT_EQ(engine().aborts, aborts + 1);
  EXPECT_FALSE(engine().running);
  EXPECT_EQ(send<ops::listmode_abort>(b, {0}), 0) << "B's list was ended by A's initiate";
  EXPECT_EQ(engine().aborts, aborts + 1);
}

// List settings are staged per client: B's deploy between A's deploy and A's commit does not
// change what A's commit writes, nor does a deploy of A's that was refused.
TEST_F(TwoListClients, ACommitWritesTheListSettingsItsClientDeployed) {
  ASSERT_EQ(bindList(b, kGenerationList), 0);
  ASSERT_EQ(send<ops::listmode_deployListSettings>(a, {7, 9, 0}), 0);
  ASSERT_EQ(send<ops::listmode_deployListSettings>(b, {1, 2, 0}), 0);
  EXPECT_EQ(send<ops::listmode_deployListSettings>(a, {0x100000000ull, 3, 0}), -52005);
  ASSERT_EQ(send<ops::listmode_commit>(a, {0}), 0);
  auto settings = [&] {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    return list->value(board::fpga::ListEngine::kSettings);
  };
  EXPECT_EQ(settings(), 7u | (9ull << 32));
  ASSERT_EQ(send<ops::listmode_commit>(b, {0}), 0);
  EXPECT_EQ(settings(), 1u | (2ull << 32));
}

} // namespace
