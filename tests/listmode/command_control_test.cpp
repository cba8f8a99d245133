// Command control of a list engine on the simulated FPGA: capabilities, settings, strobes, the
// initiate and abort sequences, and the engine's status.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "list_board.h"
#include "platform/status/status_codes.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "register_access/listmode/command_control.h"
#include "regmaps/WQTListModeRegisters.h"
#include "support/platform_fixture.h"

namespace {

using listmodek::CommandControl;
using nQXAPALS100::tStatus;
using Writes = std::vector<uint64_t>;
namespace codes = nQX9713K000::nQXAPAL000;

// Drives a CommandControl through the engine's register map and an instruction adapter into a
// simulated FPGA, then checks both what the control reports and what reached the engine. SetUp
// calls build, which makes the board, context, adapter, map and control in that order, because
// each is built on the ones before it. The tests look at two records: the target's calls, which
// they clear before looking for new traffic, and the engine's own list of control register writes.
// Failures are injected through the target's failAtCall or by passing in a status that already
// holds an error.
class CommandControlTest : public qxtest::VirtualTimeTest {
protected:
  void build(board::fpga::ListEngineCapabilities capabilities = board::fpga::ListEngineCapabilities()) {
    board.emplace(capabilities);
    context = board->context(lmtest::kGenerationEngineUID, lmtest::kListEngineUID);
    // A fatal assertion returns from build alone, so with a null context the adapter, map and
    // control stay empty; GoogleTest then skips the test body because SetUp failed.
    ASSERT_NE(context, nullptr);
    adapter.emplace(board->target, *context, true);
    map.emplace(&*adapter, 0, 0, 0xFFFFFFFF);
    constructionStatus = tStatus();
    control.emplace(&*map, constructionStatus);
  }
  void SetUp() override {
    VirtualTimeTest::SetUp();
    build();
  }
  // Register n of the generation list engine as the instructions address it.
  static uint64_t address(uint64_t reg) { return lmtest::kListEngineBase + reg; }
  // The instructions issued on register reg since the last clear.
  std::vector<qxtest::EngineTarget::Call> callsOn(uint64_t reg) const {
    // Matches on address only, so reads and writes are both returned, in the order they were
    // issued. The result is a copy and outlives a later clear of the target's calls.
    std::vector<qxtest::EngineTarget::Call> calls;
    for (const auto& call : board->target.calls)
      if (call.address == address(reg)) calls.push_back(call);
    return calls;
  }

  // Members are destroyed in reverse order, so the control goes before the map, the map before the
  // adapter and the adapter before the board it reaches.
  std::optional<lmtest::ListBoard> board;
  const qxifw::ContextInterface* context = nullptr;
  std::optional<qxifw::InstructionTargetMXRM> adapter;
  std::optional<qxwqtlistmoderegmap::tWQTListModeRegisters> map;
  std::optional<CommandControl> control;
  tStatus constructionStatus;
};

TEST_F(CommandControlTest, TraitsComeFromTheCapabilityRegister) {
  struct Case {
    uint64_t word;
    uint32_t supported;
    uint8_t trigger, event, version, oldest, tick;
  };
  // Traced for the first word, 0x2801230F01: bit 0 gives supported 1, bits 8 to 11 trigger 15,
  // bits 12 to 15 event 0, bits 16 to 23 version 0x23, bits 24 to 31 oldest 0x01 and bits 32 to 39
  // tick 0x28. A tick field of zero is reported as 40, as the middle two cases show.
  const Case cases[] = {
      {0x0000002801230F01ull, 1, 15, 0, 0x23, 0x01, 0x28},
      {0x1, 1, 0, 0, 0, 0, 40},
      {0x0, 0, 0, 0, 0, 0, 40},
      {0xFFFFFFFFFFFFFFFEull, 0, 15, 15, 0xFF, 0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    // The word has to be in place before the control is constructed, since construction is when
    // the capability register is read.
    board->generationList.setCapabilityWord(c.word);
    tStatus status;
    CommandControl fresh(&*map, status);
    ASSERT_EQ(status.getCode(), 0);
    listmodek::ListModeTraits traits{};
    fresh.getTraits(traits, status);
    EXPECT_EQ(traits.leadingWord, 0xFFFFFFFFu);
    EXPECT_EQ(traits.listModeSupported, c.supported);
    EXPECT_EQ(traits.highestListTriggerIndex, c.trigger);
    EXPECT_EQ(traits.highestListEventIndex, c.event);
    EXPECT_EQ(traits.listFormatVersion, c.version);
    EXPECT_EQ(traits.oldestCompatibleListFormatVersion, c.oldest);
    EXPECT_EQ(traits.tickFactor, c.tick);
  }
  // The read is one instruction on register 0 of the engine's subsystem.
  const auto calls = callsOn(0);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].subsystem, lmtest::kGenerationSubsystem);

  // A capability read that fails leaves the traits of a zero register, with the failure reported.
  board->target.calls.clear();
  board->target.failAtCall = 1;
  map->reinitialize();
  tStatus failed;
  // The constructor's own read fails, so the error arrives in its status before getTraits is
  // called. The loop's last word had tick 0xFF, so the 40 expected below cannot be left over from
  // it.
  CommandControl broken(&*map, failed);
  EXPECT_EQ(failed.getCode(), -52018);
  listmodek::ListModeTraits traits{};
  tStatus clean;
  broken.getTraits(traits, clean);
  EXPECT_EQ(traits.tickFactor, 40);
}

TEST_F(CommandControlTest, SettingsAreCheckedStoredAndWritten) {
  tStatus status;
  control->setListSettings(7, 9, status);
  tStatus refused;
  // 0x100000000 is one more than 32 bits can hold. A refused pair is dropped whole: the valid 5
  // beside it must not replace the stored 7 or 9, in either position.
  control->setListSettings(5, 0x100000000ull, refused);
  EXPECT_EQ(refused.getCode(), codes::kStatusInvalidParameter);
  tStatus refusedFirst;
  control->setListSettings(0x100000000ull, 5, refusedFirst);
  EXPECT_EQ(refusedFirst.getCode(), codes::kStatusInvalidParameter);
  control->writeListSettings(status);
  ASSERT_EQ(status.getCode(), 0);
  // The first setting fills the low half and the second the high half: 7 and 9 give 0x900000007.
  EXPECT_EQ(board->generationList.value(board::fpga::ListEngine::kSettings), (9ull << 32) | 7);
  // Unchanged settings are not written again.
  board->target.calls.clear();
  control->writeListSettings(status);
  EXPECT_TRUE(callsOn(4).empty());
}

TEST_F(CommandControlTest, StrobesAndSequencesOnTheControlRegister) {
  tStatus status;
  control->strobeCommit(status);
  control->strobeCommit(status);
  EXPECT_EQ(board->generationList.commitCount(), 2u);
  control->initiate(status);
  control->initiate(status);
  ASSERT_EQ(status.getCode(), 0);
  // The commit pulses 0x8 and initiate pulses 0x1, then 0x2, with run enable, 0x10, set between
  // the two. In the second initiate run enable stays on through both pulses, giving 0x11 and 0x12,
  // and needs no write of its own, so that sequence is one write shorter.
  EXPECT_EQ(board->generationList.controlWrites(),
            (Writes{0x0, 0x8, 0x0, 0x0, 0x8, 0x0,                // two commits, three forced writes each
                    0x00, 0x01, 0x00, 0x10, 0x12, 0x10,          // first initiate
                    0x10, 0x11, 0x10, 0x12, 0x10}));             // second: run enable is set already
  EXPECT_EQ(board->generationList.initiateCount(), 2u);
  EXPECT_TRUE(board->generationList.running());
  for (const auto& call : board->target.calls) EXPECT_TRUE(!call.write || call.acknowledge);

  board->target.calls.clear();
  control->abort(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_FALSE(board->generationList.running());
  const Writes& writes = board->generationList.controlWrites();
  // Abort pulses 0x4 while run enable is still set, hence 0x14 then 0x10, and drops run enable
  // last. Only the tail is compared because the same record holds the commits and initiates above.
  EXPECT_EQ(Writes(writes.end() - 3, writes.end()), (Writes{0x14, 0x10, 0x00}));
  EXPECT_FALSE(callsOn(1).empty()) << "the abort waits for the done bit";
}

TEST_F(CommandControlTest, AnAbortThatNeverCompletesTimesOutAndStillStopsTheRun) {
  tStatus status;
  control->initiate(status);
  board->generationList.setHangOnAbort(true);
  control->abort(status);
  EXPECT_EQ(status.getCode(), codes::kStatusTimeout);
  EXPECT_EQ(board->generationList.controlWrites().back(), 0x0u) << "run enable is cleared";

  // A failing strobe skips the wait, and run enable is still cleared.
  board->generationList.setHangOnAbort(false);
  // The status still holds the timeout, and initiate does nothing when given an error, so it is
  // reset first.
  control->initiate(status = tStatus());
  board->target.calls.clear();
  board->target.failAtCall = 1;
  tStatus failed;
  control->abort(failed);
  EXPECT_EQ(failed.getCode(), -52018);
  EXPECT_TRUE(callsOn(1).empty());
  EXPECT_EQ(board->generationList.controlWrites().back() & board::fpga::ListEngine::kRunEnable, 0u);
}

TEST_F(CommandControlTest, StatusReads) {
  tStatus status;
  EXPECT_FALSE(control->readIsFifoUnderflow(status)) << "nothing read yet";
  board->generationList.setFifoUnderflow(true);
  EXPECT_FALSE(control->readIsFifoUnderflow(status)) << "the shadow is not refreshed";
  // The done bit and the underflow bit share a register: reading done goes to the engine and
  // refreshes the shadow that the underflow query answers from.
  control->readListIsDone(status);
  EXPECT_TRUE(control->readIsFifoUnderflow(status));

  // Progress lives in the engine itself; run a program to move it.
  const std::vector<uint64_t> program = {(5ull << 32) | 1, 0, 0, 0x0000010000000000ull};
  ASSERT_TRUE(board->generationList.run(program).ok);
  EXPECT_EQ(control->readStepInProgress(status), 5u);
  EXPECT_EQ(control->readIterationInProgress(status), 0u);

  board->target.calls.clear();
  // The outputs start out nonzero so that the zeros expected below prove the call wrote them.
  uint32_t mask = 0xFFFF;
  uint64_t d0 = 1, d1 = 1;
  control->readDeviceStatus(mask, d0, d1, status);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(d0, 0u);
  EXPECT_EQ(d1, 0u);
  EXPECT_TRUE(callsOn(8).empty()) << "details are read only for failed checks";

  // Status checks 0 and 2 fail in a program: bit 3 of register 0x10 is expected 1 but reads 0.
  const uint64_t check = 0x0006000000000010ull;
  // The number shifted left by 7 is the check's number, here 0 and 2. Each failed check sets the
  // mask bit of its number, so the mask becomes 1 + 4 = 0x5.
  const std::vector<uint64_t> failing = {2, 0, 3 | (1u << 6) | (0u << 7), check, 3 | (1u << 6) | (2u << 7), check};
  const auto result = board->generationList.run(failing);
  ASSERT_TRUE(result.ok) << result.error;
  control->readDeviceStatus(mask, d0, d1, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(mask, 0x5u);
  EXPECT_EQ(d0, 0x10u);
  EXPECT_EQ(d1, 0u);
}

TEST_F(CommandControlTest, AFailedStatusReachesNothing) {
  tStatus failed;
  failed.setCode(-1, "t", "t", 1);
  // Constructing the control already issued a capability read, which would otherwise make the
  // final emptiness check fail.
  board->target.calls.clear();
  control->strobeCommit(failed);
  control->initiate(failed);
  control->abort(failed);
  control->writeListSettings(failed);
  EXPECT_EQ(control->readStepInProgress(failed), 0u);
  EXPECT_FALSE(control->readListIsDone(failed));
  EXPECT_TRUE(board->target.calls.empty());
}

} // namespace

namespace {

TEST_F(CommandControlTest, TheRegisterMapDescribesTheNineEngineRegisters) {
  using Map = qxwqtlistmoderegmap::tWQTListModeRegisters;
  tStatus status;
  // Register 0's fields, in ascending bit order.
  unsigned int count = 8;
  arm::FieldType types[8] = {};
  unsigned long masks[8] = {};
  // The count goes in as the room in the arrays, 8, and comes back as the number of fields, 6. It
  // is therefore set again before each later call.
  map->getRegisterFormat(0x40000000, count, types, masks, status);
  ASSERT_EQ(status.getCode(), 0);
  ASSERT_EQ(count, 6u);
  const unsigned long expectedMasks[] = {0x1, 0xF00, 0xF000, 0xFF0000, 0xFF000000, 0xFF00000000};
  const arm::FieldType expectedTypes[] = {arm::FieldType(0), arm::FieldType(1), arm::FieldType(1),
                                          arm::FieldType(1), arm::FieldType(1), arm::FieldType(1)};
  for (unsigned i = 0; i < count; ++i) {
    EXPECT_EQ(masks[i], expectedMasks[i]);
    EXPECT_EQ(types[i], expectedTypes[i]);
  }
  count = 1;
  map->getRegisterFormat(5, count, types, masks, status);
  EXPECT_EQ(types[0], arm::FieldType(4));
  count = 2;
  map->getRegisterFormat(0x40000008, count, types, masks, status);
  EXPECT_EQ(types[1], arm::FieldType(3));
  EXPECT_EQ(masks[1], 0xFFFFFFFF00000000ul);
  EXPECT_STREQ(map->getVersion(), "");
  EXPECT_STREQ(map->getOldestCompatibleVersion(), "");

  // The walks: a fresh map is dirty, so a flush writes 3, 4, 5 and 6; a refresh reads the rest.
  Map fresh(&*adapter, 0, 0, 0xFFFFFFFF);
  board->target.calls.clear();
  fresh.flushRegMap(false, status);
  fresh.refreshRegMap(status);
  ASSERT_EQ(status.getCode(), 0);
  std::vector<std::pair<bool, uint64_t>> walked;
  for (const auto& call : board->target.calls) walked.emplace_back(call.write, call.address - lmtest::kListEngineBase);
  // Registers 5 and 6 appear in both walks, 3 and 4 are only written, and 0, 1, 2, 7 and 8 are
  // only read. Both walks go in ascending order, and the comparison fails on an extra or reordered
  // access.
  const std::vector<std::pair<bool, uint64_t>> expected = {
      {true, 3}, {true, 4}, {true, 5}, {true, 6}, {false, 0}, {false, 1}, {false, 2},
      {false, 5}, {false, 6}, {false, 7}, {false, 8}};
  EXPECT_EQ(walked, expected);
}

} // namespace
