// The datapath family as requests on the simulated FPGA: the control each request reaches, the
// status record, messages from caller memory, data delays, timestamp settings by engine version and
// the done flag of an engine the FPGA does not have.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_requests/engine_device.h"

namespace {

using namespace engreq;

constexpr uint64_t kGenDspStatus = 34;  // generation engine's latched data-path status
constexpr uint64_t kAcqDspStatus = 72;
constexpr uint64_t kGenDataDelay = 39;

// Only the direct children of the root are searched, so this takes out a whole engine together
// with the blocks under it. An element with the same uid deeper in the tree would stay.
board::fpga::Element treeWithout(uint16_t engine) {
  board::fpga::Element tree = board::fpga::defaultTree();
  std::erase_if(tree.children, [&](const board::fpga::Element& e) { return e.uid == engine; });
  return tree;
}

// Changes only block 2403 under engine 2401, the pair that kAcqTriggers names. If the tree held no
// such pair, it would come back as the default tree with no error.
board::fpga::Element acquisitionRegistersOfVersion(uint16_t version) {
  board::fpga::Element tree = board::fpga::defaultTree();
  for (board::fpga::Element& engine : tree.children)
    if (engine.uid == 2401)
      for (board::fpga::Element& block : engine.children)
        if (block.uid == 2403) block.version = version;
  return tree;
}

// The fixture's send fills the response with 0xAB beforehand, so a zero that a test finds in a
// reply was written by the request, not left over.
class DataPathTest : public EngineRequestTest {
public:
  req::datapath_checkStatus::Response checkStatus(int32_t subsystem) {
    req::datapath_checkStatus::Request r{};
    r.subsystem = subsystem;
    return send<req::datapath_checkStatus>(0x00204604, r);
  }
  int64_t sendMessages(int32_t subsystem, const uint32_t* messages, uint32_t count) {
    req::datapath_sendMessages::Request r{};
    r.subsystem = subsystem;
    r.messages = reinterpret_cast<uint64_t>(messages);
    r.count = count;
    return send<req::datapath_sendMessages>(0x0020461E, r).status;
  }
  int64_t programDataDelay(int32_t subsystem, int16_t delay) {
    req::datapath_programDataDelay::Request r{};
    r.subsystem = subsystem;
    r.delay = delay;
    return send<req::datapath_programDataDelay>(0x00204608, r).status;
  }
  req::datapath_isDone::Response isDone(int32_t subsystem) {
    req::datapath_isDone::Request r{};
    r.subsystem = subsystem;
    return send<req::datapath_isDone>(0x00204611, r);
  }
  // Sends the same values on each call, which the test of unchanged settings relies on. The four
  // offsets differ from one another, so two of them swapped between versions would show in the
  // recorded data.
  int64_t programTimestamps() {
    req::datapath_programTriggerTimestampSettings::Request r{};
    r.settings.advanceTriggerOffset.raw = 1;
    r.settings.asyncReferenceTimestampOffset.raw = 2;
    r.settings.referenceTriggerOffset.raw = 3;
    r.settings.startTriggerOffset.raw = 4;
    r.settings.flag = 1;
    return send<req::datapath_programTriggerTimestampSettings>(0x0020460E, r).status;
  }
};

// Acquisition (0) reports three bits: 0b101 reads back as 1, 0, 1. Generation (1) reports bit 0
// only: its register holds 0b111, yet bits 1 and 2 of the record are 0.
TEST_F(DataPathTest, TheStatusRecordOfEachEngine) {
  engines->rig.engine.poke(kGen, kGenDspStatus, 0b111);
  engines->rig.engine.poke(kAcq, kAcqDspStatus, 0b101);
  struct Case {
    int32_t subsystem;
    int64_t code;
    uint8_t bits[3];
  };
  for (const Case& c : {Case{0, 0, {1, 0, 1}}, Case{1, 0, {1, 0, 0}}, Case{2, kInvalid, {0, 0, 0}},
                        Case{-1, kInvalid, {0, 0, 0}}}) {
    SCOPED_TRACE(c.subsystem);
    const auto reply = checkStatus(c.subsystem);
    EXPECT_EQ(reply.status, c.code);
    EXPECT_EQ(reply.record.bit0, c.bits[0]);
    EXPECT_EQ(reply.record.bit1, c.bits[1]);
    EXPECT_EQ(reply.record.bit2, c.bits[2]);
    EXPECT_EQ(reply.record.listReported, 0);
    EXPECT_EQ(reply.record.failure0, 0u);
    EXPECT_EQ(reply.record.failure1, 0u);
    // ops() hands over the instructions since its last call, so each pass sees its own only. A
    // refused subsystem must be turned away before any register is read.
    const std::vector<Op> reads = ops();
    EXPECT_TRUE(std::all_of(reads.begin(), reads.end(), [](const Op& op) { return !op.write; }));
    EXPECT_EQ(reads.empty(), c.code != 0);
  }
}

TEST_F(DataPathTest, MessagesComeFromCallerMemoryAndStopAtTheFirstRefused) {
  EXPECT_EQ(sendMessages(0, nullptr, 0), 0) << "count 0 needs no address";
  EXPECT_EQ(sendMessages(0, nullptr, 1), kInvalid);
  const uint32_t one[] = {4};
  EXPECT_EQ(sendMessages(2, one, 1), kInvalid);
  // The refused requests end before any instruction is sent, even the one to subsystem 2, whose
  // message is valid on the other engines.
  EXPECT_TRUE(ops().empty());

  // Message 4 clears the three acquisition status bits: set in the clear register, then cleared.
  EXPECT_EQ(sendMessages(0, one, 1), 0);
  const std::vector<Op> clear = ops();
  ASSERT_EQ(clear.size(), 2u);
  EXPECT_EQ(clear[0].subsystem, kAcq);
  EXPECT_EQ(clear[0].data, 0b111u);
  EXPECT_EQ(clear[1], W(clear[0].address, 0, kAcq));

  // {4, 0, 1}: the clear runs again, 0 is refused, 1 never runs.
  const uint32_t three[] = {4, 0, 1};
  EXPECT_EQ(sendMessages(0, three, 3), kInvalid);
  // The refusal does not undo what ran before it: the two writes of message 4 stay, while the
  // status reports the whole request as invalid.
  EXPECT_EQ(ops(), clear);
  // On generation, message 4 clears bit 0 only.
  EXPECT_EQ(sendMessages(1, one, 1), 0);
  const std::vector<Op> generation = ops();
  ASSERT_EQ(generation.size(), 2u);
  EXPECT_EQ(generation[0].subsystem, kGen);
  EXPECT_EQ(generation[0].data, 0b1u);
}

TEST_F(DataPathTest, GenerationDataDelayIsClampedToItsRange) {
  // The board's engine reports 99 coarse steps: at most (99 + 1) x 8 - 1 = 799 samples.
  req::datapath_readDataDelayRange::Request range{};
  range.subsystem = 1;
  const auto limits = send<req::datapath_readDataDelayRange>(0x00204607, range);
  EXPECT_EQ(limits.status, 0);
  EXPECT_EQ(limits.minimum, 0);
  EXPECT_EQ(limits.maximum, 799);

  // A delay is written as coarse steps of 8 samples in the high byte and the rest in the low byte:
  // 799 = 99 x 8 + 7 gives 0x6307, and 12 = 1 x 8 + 4 gives 0x104. Out of range is not an error:
  // 32767 becomes 799 and -5 becomes 0, both with status 0.
  struct Case {
    int16_t delay;
    std::vector<Op> ops;
  };
  // The field is 16 bits wide: 32767 is the largest delay a caller can ask for.
  for (const Case& c : {Case{32767, {W(kGenDataDelay, 0x6307)}},
                        Case{-5, {W(kGenDataDelay, 0)}}, Case{12, {W(kGenDataDelay, 0x104)}},
                        Case{799, {W(kGenDataDelay, 0x6307)}}}) {
    SCOPED_TRACE(c.delay);
    EXPECT_EQ(programDataDelay(1, c.delay), 0);
    // No two neighbouring cases write the same word, so the expected write does not depend on how
    // a repeated value is treated. Keep that when adding cases.
    EXPECT_EQ(ops(), c.ops);
  }

  // Not on the acquisition engine; the caller's values come back.
  range.subsystem = 0;
  range.minimum = 3;
  range.maximum = 4;
  const auto acquisition = send<req::datapath_readDataDelayRange>(0x00204607, range);
  EXPECT_EQ(acquisition.status, kNotProvided);
  EXPECT_EQ(programDataDelay(0, 8), kNotProvided);
  EXPECT_TRUE(ops().empty());
}

TEST_F(DataPathTest, TimestampSettingsEnableTheAsyncReferenceReportOnlyFromVersionThree) {
  useEngines(acquisitionRegistersOfVersion(2));
  EXPECT_EQ(programTimestamps(), 0);
  const std::vector<Op> version2 = ops();
  ASSERT_EQ(version2.size(), 5u) << "four offsets and the flag";
  for (const Op& op : version2) EXPECT_TRUE(op.write && op.subsystem == kAcq);
  const auto traits2 = sendPlain<req::datapath_getTimestampTraits>(0x00204620);
  EXPECT_EQ(traits2.version, 1u);

  // New engines start without the settings programmed above, so the five writes appear again
  // although the values are the same. Building them also empties the instruction record, so the
  // count starts from zero.
  useEngines(acquisitionRegistersOfVersion(3));
  EXPECT_EQ(programTimestamps(), 0);
  const std::vector<Op> version3 = ops();
  ASSERT_EQ(version3.size(), 6u);
  // The report is enabled last, after the same five writes in the same order as on version 2.
  EXPECT_EQ(std::vector<Op>(version3.begin(), version3.begin() + 5), version2);
  EXPECT_EQ(version3[5].data, 1u) << "the report enabled";
  const auto traits3 = sendPlain<req::datapath_getTimestampTraits>(0x00204620);
  EXPECT_EQ(traits3.version, 2u);
  EXPECT_EQ(traits3.format.signedness, 0);
  EXPECT_EQ(traits3.format.wordLength, 64);
  EXPECT_EQ(traits3.format.integerWordLength, 0);
  // No rebuild this time, so nothing needs writing again. The traits request above falls in the
  // same stretch of the record and must not have sent anything either.
  EXPECT_EQ(programTimestamps(), 0);
  EXPECT_TRUE(ops().empty()) << "unchanged";
}

TEST_F(DataPathTest, AnEngineMissingFromTheTreeIsDone) {
  // With 0 in this register the acquisition engine counts as not done, which sets it apart from
  // the missing engine below, whose answer is 1.
  engines->rig.engine.poke(kAcq, 37, 0);
  EXPECT_EQ(isDone(0).done, 0);
  EXPECT_EQ(isDone(1).done, 1);
  const auto refused = isDone(2);
  EXPECT_EQ(refused.status, kInvalid);
  EXPECT_EQ(refused.done, 0);

  // The resources exist here but lack one engine: isDone then succeeds with 1, where checkStatus
  // fails.
  useEngines(treeWithout(2401));
  const auto missing = isDone(0);
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.done, 1);
  EXPECT_NE(checkStatus(0).status, 0) << "other operations report the missing engine";

  // Without engine resources at all: -52010.
  device->holder = nullptr;
  // Only the device's borrowed pointer is cleared; the fixture still owns the resources and frees
  // them in TearDown. Even the generation engine, present in the tree, is now out of reach.
  EXPECT_EQ(isDone(1).status, kNotBound);
}

TEST_F(DataPathTest, PipelineDelayNeedsOnlyTheBasecard) {
  // checkDriverStatus merges this code from level 3 up, so a request that still succeeds asks for
  // level 2 or below.
  device->instrumentFpga.setCode(-1074097950, "test", "test", 1);
  req::datapath_readDSPPipelineDelay::Request r{};
  r.subsystem = 0;
  // A marker value: success must replace it and failure must hand it back.
  r.pipelineDelay = 77;
  const auto acquisition = send<req::datapath_readDSPPipelineDelay>(0x0020460D, r);
  EXPECT_EQ(acquisition.status, 0);
  EXPECT_NE(acquisition.pipelineDelay, 77u);
  EXPECT_EQ(checkStatus(0).status, -1074097950) << "level 4";

  // The stage failed and left no resources: an error, the caller's value back.
  device->holder = nullptr;
  const auto none = send<req::datapath_readDSPPipelineDelay>(0x0020460D, r);
  // The FPGA error is still set, yet the code is the one for absent resources, so the FPGA status
  // was not consulted here either.
  EXPECT_EQ(none.status, kNotBound);
  EXPECT_EQ(none.pipelineDelay, 77u);
}

TEST_F(DataPathTest, AFrontEndDelayInAnotherFormatIsRefused) {
  req::datapath_programAnalogFrontEndDelay::Request r{};
  r.subsystem = 1;
  r.delay.raw = 0x1234;
  // Differs from the accepted format below in the last number only, 31 against 32. The request is
  // refused before any write, not converted.
  r.delay.format = {0, 64, 31};
  EXPECT_EQ(send<req::datapath_programAnalogFrontEndDelay>(0x0020460B, r).status, kInvalid);
  EXPECT_TRUE(ops().empty());
  r.delay.format = {0, 64, 32};
  EXPECT_EQ(send<req::datapath_programAnalogFrontEndDelay>(0x0020460B, r).status, 0);
  const std::vector<Op> written = ops();
  ASSERT_EQ(written.size(), 1u);
  // The raw value reaches the register as it was sent.
  EXPECT_EQ(written[0].data, 0x1234u);
}

} // namespace
