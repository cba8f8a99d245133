// List mode on the started device: the board carries a list engine in each engine, which the
// device reports. One user file binds a list-mode session on the generation engine's list engine
// and a digital-gain session at 2400.0/1620.0/1613.0, compiles two steps and fetches the program,
// which the board's list engine plays back. A settling wait sent during the compile becomes one
// poll of the program.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "board/fpga/list_engine.h"
#include "kalsim/kalsim.h"
#include "register_access/listmode/pcode/assembler.h"
#include "session_families/list_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using listdevice::instructionsOf;
using listdevice::kAcq;
using listdevice::kAcquisitionList;
using listdevice::kGen;
using listdevice::kGenerationList;
using listdevice::same;
using listmodek::pcode::ListInstruction;

class CompileOnTheDevice : public listdevice::ListDeviceTest {
protected:
  void SetUp() override {
    ListDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  }
  void TearDown() override {
    file.close();
    ListDeviceTest::TearDown();
  }

  void bind() {
    ASSERT_EQ(bindList(file, kGenerationList), 0);
    bindGain(file);
  }
  // Start, step 0 with the first gain, step 1 with the second, stop; the program fetched. With
  // `settle`, step 0 then waits for the generation side's first settling timer.
  std::vector<uint64_t> compileTwoSteps(bool settle) {
    EXPECT_EQ(send<ops::listmode_startCommitSnooping>(file, {0}), 0);
    EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(file, {0, 0}), 0);
    EXPECT_EQ(commitGain(file, 0x100000, 0x100000), 0);
    if (settle) {
      const uint64_t before = fpgaInstructions();
      EXPECT_EQ(send<ops::IQConfigV1_waitUntilSettled>(file, {1, 0, 10, 0, 0}), 0);
      EXPECT_EQ(fpgaInstructions(), before) << "the wait reached the FPGA";
    }
    EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(file, {1, 0}), 0);
    EXPECT_EQ(commitGain(file, 0x80000, 0x40000), 0);
    EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(file, {0}), 0);
    ops::listmode_getBufferSizeInElements::Response size;
    EXPECT_EQ(send<ops::listmode_getBufferSizeInElements>(file, {0}, size), 0);
    std::vector<uint64_t> words(size.words);
    EXPECT_EQ(send<ops::listmode_getBufferContents>(
                  file, {qxtest::callerAddress(words.data()), static_cast<uint32_t>(words.size()), 0}),
              0);
    return words;
  }
  kalsim::user::File file;
};

// Each engine's list engine answers the device: the traits are the board's capability register
// (supported, format version 1, highest trigger and event 15, no tick factor: 40), a compile opens
// and closes, and committed list settings land on that engine's registers with one commit strobe.
TEST_F(CompileOnTheDevice, TheStartedDeviceReportsListModeOnBothEngines) {
  const struct {
    const std::vector<uint32_t>& path;
    uint8_t subsystem;
  } engines[] = {{kGenerationList, kGen}, {kAcquisitionList, kAcq}};
  for (const auto& engine : engines) {
    SCOPED_TRACE(static_cast<int>(engine.subsystem));
    board::fpga::ListEngine* onBoard = board->fpga().listEngines().engine(engine.subsystem);
    ASSERT_NE(onBoard, nullptr);
    EXPECT_EQ(onBoard->base(), 0x200u);
    kalsim::user::File on;
    ASSERT_EQ(on.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(bindList(on, engine.path), 0);
    ops::listmode_getTraits::Response traits;
    ASSERT_EQ(send<ops::listmode_getTraits>(on, {0}, traits), 0);
    EXPECT_EQ(traits.traits.marker, 0xFFFFFFFFu);
    EXPECT_EQ(traits.traits.present, 1u);
    EXPECT_EQ(traits.traits.version, 1u);
    EXPECT_EQ(traits.traits.oldestCompatibleVersion, 0u);
    EXPECT_EQ(traits.traits.highestTrigger, 15u);
    EXPECT_EQ(traits.traits.highestEvent, 15u);
    EXPECT_EQ(traits.traits.capability, 40u);
    EXPECT_EQ(send<ops::listmode_startCommitSnooping>(on, {0}), 0);
    EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(on, {0}), 0);
    EXPECT_EQ(send<ops::listmode_deployListSettings>(on, {7, 9, 0}), 0);
    EXPECT_EQ(send<ops::listmode_commit>(on, {0}), 0);
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    EXPECT_EQ(onBoard->value(board::fpga::ListEngine::kSettings), 7u | (9ull << 32));
    EXPECT_EQ(onBoard->commitCount(), 1u);
    on.close();
  }
}

// The board's engine takes what a test sets on it: an engine that reports no list mode gives
// traits without it and refuses the compile with -1074097800; one that never reports done after an
// abort strobe makes the abort fail with -52007 after its 10 ms.
TEST_F(CompileOnTheDevice, TheBoardsListEngineTakesTheTestsFaults) {
  {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    board::fpga::ListEngineCapabilities absent;
    absent.supported = false;
    board->fpga().listEngines().setCapabilities(absent);
  }
  ASSERT_EQ(bindList(file, kGenerationList), 0);
  ops::listmode_getTraits::Response traits;
  ASSERT_EQ(send<ops::listmode_getTraits>(file, {0}, traits), 0);
  EXPECT_EQ(traits.traits.present, 0u);
  EXPECT_EQ(send<ops::listmode_startCommitSnooping>(file, {0}), -1074097800);

  kalsim::user::File other;
  ASSERT_EQ(other.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(bindList(other, kAcquisitionList), 0);
  board::fpga::ListEngine* acquisition = board->fpga().listEngines().engine(kAcq);
  ASSERT_NE(acquisition, nullptr);
  {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    acquisition->setHangOnAbort(true);
  }
  ASSERT_EQ(send<ops::listmode_initiate>(other, {0}), 0);
  EXPECT_EQ(send<ops::listmode_abort>(other, {0}), -52007);
  {
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    EXPECT_EQ(acquisition->abortCount(), 1u);
    acquisition->setHangOnAbort(false);
  }
  other.close();
}

// Initiated and played back, the program leaves the gain block as the same commits made directly
// (from another session, on the block as it was before).
TEST_F(CompileOnTheDevice, AProgramCompiledFromRequestsReplaysTheDirectCommits) {
  const std::vector<uint64_t> before = gainRegisters();
  bind();
  const std::vector<uint64_t> program = compileTwoSteps(false);
  EXPECT_EQ(gainRegisters(), before) << "a commit under compile reached the block";
  // Initiated, the list leaves every list-aware shadow to be written afresh by the next commit.
  ASSERT_EQ(send<ops::listmode_initiate>(file, {0}), 0);
  EXPECT_EQ(list->initiateCount(), 1u);
  const auto replay = run(program);
  ASSERT_TRUE(replay.ok) << replay.error;
  EXPECT_EQ(replay.writes, 2u);
  const std::vector<uint64_t> replayed = gainRegisters();
  EXPECT_NE(replayed, before);

  setGainRegisters(before);
  kalsim::user::File other;
  ASSERT_EQ(other.open("qx9713k_qx9713k"), 0);
  bindGain(other);
  ASSERT_EQ(commitGain(other, 0x100000, 0x100000), 0);
  ASSERT_EQ(commitGain(other, 0x80000, 0x40000), 0);
  other.close();
  EXPECT_EQ(gainRegisters(), replayed);
}

// The wait touches no hardware: the program gains exactly one poll, on the generation subsystem,
// and is otherwise the program of the same compile without it.
TEST_F(CompileOnTheDevice, ASettlingWaitDuringTheCompileAddsOnePoll) {
  bind();
  const std::vector<ListInstruction> plain = instructionsOf(compileTwoSteps(false));
  const std::vector<uint64_t> program = compileTwoSteps(true);
  const std::vector<ListInstruction> settled = instructionsOf(program);
  ASSERT_EQ(settled.size(), plain.size() + 1);
  size_t polls = 0;
  size_t p = 0;
  for (const ListInstruction& instruction : settled) {
    if (instruction.opcode == listmodek::pcode::kOpcodePoll) {
      ++polls;
      EXPECT_EQ(instruction.subsystem, kGen);
      // 10 ms at the list engine's default 40 ticks a microsecond.
      EXPECT_EQ(instruction.operand & 0xFFFFFFFFu, 400000u);
      continue;
    }
    ASSERT_LT(p, plain.size());
    EXPECT_TRUE(same(instruction, plain[p])) << "instruction " << p;
    ++p;
  }
  EXPECT_EQ(polls, 1u);
  EXPECT_EQ(p, plain.size());

  // The timer reports settled: the poll passes on the list engine.
  const auto replay = run(program);
  ASSERT_TRUE(replay.ok) << replay.error;
  EXPECT_EQ(replay.pollTimeouts, 0u);
  EXPECT_EQ(replay.writes, 2u);
}

} // namespace
