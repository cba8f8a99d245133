// The mra and p2p families as requests on the simulated FPGA: the multi-record acquisition block's
// instructions, and the peer-to-peer source and sink registers of the two engines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine_requests/engine_device.h"

namespace {

using namespace engreq;
using Kind = qxtest::EngineTarget::Kind;

// Tests of the request path for two instruction families: a test fills a typed request, sends it
// under its operation code, and compares the returned status with the register accesses the
// simulated FPGA saw. The accesses come from ops(), which hands back what happened since the
// previous call, so the tests call it after a step both to check that step and to clear the way
// for the next. For the acquisition block, deploying stores settings and a later commit writes
// them. The peer-to-peer tests run several requests on one session and rely on control register
// bits left by earlier ones.
constexpr uint64_t kMra = 0x100;  // the multi-record acquisition block in the acquisition engine

// Builds an expected write from a block-relative register number: mra(12, 100) is a write of 100
// to address 0x10C in the acquisition subsystem.
Op mra(uint64_t n, uint64_t value) { return W(kMra + n, value, kAcq); }

// The default tree with presets added to the multi-record acquisition block.
board::fpga::Element mraWith(std::vector<std::pair<uint64_t, uint64_t>> presets) {
  // The change is made to a local copy of the tree, which is handed to useEngines to build engines
  // with other register contents. The new presets go behind those the block already has.
  board::fpga::Element tree = board::fpga::defaultTree();
  for (board::fpga::Element& engine : tree.children) {
    // The block is looked up under engine 2401 alone, so a block with uid 100 under another engine
    // keeps its presets.
    if (engine.uid != 2401) continue;
    for (board::fpga::Element& block : engine.children)
      if (block.uid == 100) block.presets.insert(block.presets.end(), presets.begin(), presets.end());
  }
  return tree;
}

class MraTest : public EngineRequestTest {
public:
  // One helper serves the commit operations because their requests share the force field. With
  // force 0 unchanged settings are skipped, with 1 they are written again. The operation type and
  // the code are passed separately and must belong together; nothing here checks that.
  template <class Operation>
  int64_t commit(uint32_t code, uint8_t force) {
    typename Operation::Request r{};
    r.force = force;
    return send<Operation>(code, r).status;
  }
  // Fields that go straight to a register are filled with that register's own number, so two
  // swapped registers would show up in the write list. Position and length are parameters because
  // other registers are derived from them.
  int64_t requestRecord(uint64_t position = 20, uint64_t length = 7) {
    req::mra_requestRecord::Request r{};
    r.record.register15 = 15;
    r.record.position = position;
    r.record.length = length;
    r.record.register17 = 17;
    r.record.register16 = 16;
    r.record.register29 = 29;
    r.record.register30 = 30;
    return send<req::mra_requestRecord>(0x00204307, r).status;
  }
};

// The first flag selects bit 2 when set and bit 3 when clear: 0x16 and 0x25 contain 4, 0x29 and
// 0x1A contain 8. The rest of the value is 0x12 for second 0 with polarity 1, and 0x21 for second
// 1 with polarity 0.
TEST_F(MraTest, TriggerModeFlagsGiveRegisterNine) {
  struct Case {
    uint8_t first, second, polarity;
    uint64_t register9;
  };
  for (const Case& c : {Case{1, 0, 1, 0x16}, Case{0, 1, 0, 0x29}, Case{1, 1, 0, 0x25}, Case{0, 0, 1, 0x1A}}) {
    SCOPED_TRACE(testing::Message() << int(c.first) << int(c.second) << int(c.polarity));
    req::mra_deployAcquisitionSettings::Request deploy{};
    deploy.settings.triggerMode0 = c.first;
    deploy.settings.triggerMode1 = c.second;
    deploy.settings.triggerPolarity = c.polarity;
    EXPECT_EQ(send<req::mra_deployAcquisitionSettings>(0x00204309, deploy).status, 0);
    // Deploying must not touch the hardware; register 9 changes at the commit below.
    EXPECT_TRUE(ops().empty());
    EXPECT_EQ(commit<req::mra_commitAcquisitionSettings>(0x0020430E, 1), 0);
    uint64_t written = 0;
    int writes = 0;
    // A forced commit may write other registers too, so the loop picks out register 9. Counting
    // the writes catches a value that is sent twice, which the last value alone would hide.
    for (const Op& op : ops())
      if (op.write && op.address == kMra + 9) written = op.data, ++writes;
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(written, c.register9);
  }
}

TEST_F(MraTest, CommitsWriteOnlyWhatChanged) {
  // Even without force the first commit writes, since this setting has not been sent yet; the
  // identical second commit finds nothing to send.
  EXPECT_EQ(commit<req::mra_commitMemoryReadGrantTime>(0x00204311, 0), 0);
  EXPECT_EQ(ops(), (std::vector<Op>{mra(12, 100)})) << "the default grant time";
  EXPECT_EQ(commit<req::mra_commitMemoryReadGrantTime>(0x00204311, 0), 0);
  EXPECT_TRUE(ops().empty());

  // A whole commit, then nothing while nothing changes.
  EXPECT_EQ(commit<req::mra_commit>(0x00204302, 0), 0);
  EXPECT_FALSE(ops().empty());
  EXPECT_EQ(commit<req::mra_commit>(0x00204302, 0), 0);
  EXPECT_TRUE(ops().empty());

  req::mra_deployMemoryWriteGrantTime::Request grant{};
  grant.grantTime = 250;
  EXPECT_EQ(send<req::mra_deployMemoryWriteGrantTime>(0x0020430D, grant).status, 0);
  EXPECT_EQ(commit<req::mra_commit>(0x00204302, 0), 0);
  // The list also covers the deploy, so this shows both that deploying adds no access and that a
  // whole commit narrows down to the one register that changed.
  EXPECT_EQ(ops(), (std::vector<Op>{mra(11, 250)}));
}

TEST_F(MraTest, RecordRequests) {
  // The board's block: record granularity 9 (register 22). Position 20 is 2 x 9 + 2; 7 samples from
  // there span (7 + 9 + 2 - 1) / 9 = 1 unit.
  EXPECT_EQ(requestRecord(), 0);
  const auto boundaries = engines->rig.target.boundaries;
  // The comparison includes the order, with register 13 written last. Position 20 has quotient 2
  // and remainder 2 by 9, so registers 18 and 20 carry the same value here.
  EXPECT_EQ(ops(), (std::vector<Op>{mra(15, 15), mra(18, 2), mra(14, 1), mra(20, 2), mra(19, 7), mra(17, 17),
                                    mra(16, 16), mra(29, 29), mra(30, 30), mra(13, 1)}));
  // The ten writes reach the target as one batch that asks for no acknowledgement. The assertion
  // stops the test before boundaries[0] could be read from an empty list.
  ASSERT_EQ(boundaries.size(), 1u);
  EXPECT_EQ(boundaries[0].kind, Kind::WriteMany);
  EXPECT_FALSE(boundaries[0].acknowledge);

  // A fetch format read back unusable: refused, nothing written.
  engines->rig.engine.poke(kAcq, kMra + 27, 0);
  // The poke changes the simulated register; this request makes the control take the new value in.
  // It still answers 0, and the refusal comes with the next record request.
  EXPECT_EQ(sendPlain<req::mra_updateFetchFifoFormat>(0x00204315).status, 0);
  // Drops the accesses of the format update, so that the empty check below speaks for the record
  // request alone.
  ops();
  EXPECT_EQ(requestRecord(), kBadTraits);
  EXPECT_TRUE(ops().empty());

  // Blocks whose traits were never valid: a granularity of 0 among them.
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> presets;
  };
  const Case cases[] = {
      {"granularity 0", {{22, 0}}}, {"samples per word 0", {{26, 0}}}, {"37 not a multiple", {{37, 13}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Traits are read while the control is built, so the presets have to be in the tree
    // beforehand; poking the registers afterwards would be too late.
    useEngines(mraWith(c.presets));
    EXPECT_EQ(requestRecord(), kBadTraits);
    EXPECT_TRUE(ops().empty());
    const auto traits = sendPlain<req::mra_getTraits>(0x00204300);
    // The trait query reports the same error as the record request and marks the engine as absent.
    EXPECT_EQ(traits.status, kBadTraits);
    EXPECT_EQ(traits.enginePresent, 0u);
  }
}

// The record settings reach registers 5 (bytes 0-7), 6 (8-15) and 31 (16-19, then padding), at
// offset 32 of the complete settings; their commit writes 6, 5, 31 and the command 32. Each
// offset carries its own value, put there by byte offset and by the request's field names.
TEST_F(MraTest, RecordSettingsReachRegistersFiveSixAndThirtyOne) {
  // Each register's value repeats one byte, so a byte taken from a neighbouring field is visible
  // at once. The order, 6 before 5, is part of the expectation.
  const std::vector<Op> expected = {mra(6, 0x0606060606060606), mra(5, 0x0505050505050505), mra(31, 0x31313131),
                                    mra(2, 32)};
  // Writes by raw offset, without the field names, which ties the test to the byte layout callers
  // use. With a width of 4 it copies the low half of the value on a little-endian machine.
  const auto at = [](auto& request, size_t offset, uint64_t value, size_t width) {
    std::memcpy(reinterpret_cast<uint8_t*>(&request) + offset, &value, width);
  };
  // A whole commit also writes registers of other settings, and other commands to register 2. The
  // filter keeps registers 5, 6 and 31 and the command 32, in the order they were sent.
  const auto recordWrites = [&] {
    std::vector<Op> writes;
    for (const Op& op : ops())
      for (uint64_t n : {2, 5, 6, 31})
        if (op.write && op.address == kMra + n && !(n == 2 && op.data != 32)) writes.push_back(op);
    return writes;
  };

  req::mra_deployRecordSettings::Request record{};
  at(record, 0, 0x0505050505050505, 8);
  at(record, 8, 0x0606060606060606, 8);
  at(record, 16, 0x31313131, 4);
  // The filler is nonzero so that a copy running past the four bytes of register 31 would spoil
  // the expected 0x31313131.
  at(record, 20, 0xEEEEEEEE, 4);  // padding
  EXPECT_EQ(send<req::mra_deployRecordSettings>(0x0020430A, record).status, 0);
  EXPECT_EQ(commit<req::mra_commitRecordSettings>(0x0020430F, 1), 0);
  EXPECT_EQ(ops(), expected);

  req::mra_deploySettings::Request all{};
  // The same layout moved by 32: 32 + 0, 32 + 8, 32 + 16 and the padding at 32 + 20.
  at(all, 32, 0x0505050505050505, 8);
  at(all, 40, 0x0606060606060606, 8);
  at(all, 48, 0x31313131, 4);
  at(all, 52, 0xEEEEEEEE, 4);
  EXPECT_EQ(send<req::mra_deploySettings>(0x00204301, all).status, 0);
  EXPECT_EQ(commit<req::mra_commit>(0x00204302, 1), 0);
  EXPECT_EQ(recordWrites(), expected);

  req::mra_deployRecordSettings::Request named{};
  named.settings.register5 = 0x0505050505050505;
  named.settings.register6 = 0x0606060606060606;
  named.settings.register31 = 0x31313131;
  EXPECT_EQ(send<req::mra_deployRecordSettings>(0x0020430A, named).status, 0);
  // These values equal the ones committed above, so it takes force 1 to make the writes appear
  // again.
  EXPECT_EQ(commit<req::mra_commitRecordSettings>(0x0020430F, 1), 0);
  EXPECT_EQ(ops(), expected);
  req::mra_deploySettings::Request namedAll{};
  namedAll.settings.record = named.settings;
  EXPECT_EQ(send<req::mra_deploySettings>(0x00204301, namedAll).status, 0);
  EXPECT_EQ(commit<req::mra_commit>(0x00204302, 1), 0);
  EXPECT_EQ(recordWrites(), expected);
}

// Register 14 counts the granularity units a record spans, (length + 9 + position mod 9 - 1) / 9
// on the board's block: a length whose sum does not fit in 64 bits is refused before anything is
// written, the largest that fits is not.
TEST_F(MraTest, RecordLengthsWhoseUnitCountWouldWrapAreRefused) {
  constexpr uint64_t kMax = ~uint64_t{0};
  struct Case {
    uint64_t position, length;
    int64_t code;
    uint64_t register14;
  };
  // Position 10 leaves remainder 1, so 9 is added to the length; position 18 leaves 0, so 8 is
  // added and the largest accepted length is one higher. An empty record at position 0 gives 8 / 9
  // = 0 units and is still accepted.
  const Case cases[] = {
      {10, kMax, kInvalid, 0},
      {10, kMax - 8, kInvalid, 0},             // the sum is 2^64
      {10, kMax - 9, 0, 0x1C71C71C71C71C71},   // the sum is 2^64 - 1
      {18, kMax - 8, 0, 0x1C71C71C71C71C71},   // position 2 x 9: the sum is 2^64 - 1 again
      {18, kMax - 7, kInvalid, 0},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " " << c.length);
    EXPECT_EQ(requestRecord(c.position, c.length), c.code);
    const std::vector<Op> written = ops();
    if (c.code != 0) {
      EXPECT_TRUE(written.empty());
      continue;
    }
    ASSERT_EQ(written.size(), 10u);
    // Indexes 2 and 4 follow the write order 15, 18, 14, 20, 19 that RecordRequests pins down.
    EXPECT_EQ(written[2], mra(14, c.register14));
    EXPECT_EQ(written[4], mra(19, c.length));
  }
}

TEST_F(MraTest, TraitsAndFlags) {
  const auto traits = sendPlain<req::mra_getTraits>(0x00204300);
  EXPECT_EQ(traits.status, 0);
  EXPECT_EQ(traits.enginePresent, 1u);
  EXPECT_EQ(traits.traits.granularity, 9u);
  EXPECT_EQ(traits.traits.samplesPerWord, 3u);
  EXPECT_EQ(traits.traits.sampleBytes, 4u);
  EXPECT_TRUE(ops().empty()) << "read when the control was built";

  // Bits 0 and 2 are set here and bit 1 alone below, so both flags must flip between the two
  // values. Each query reads register 10 anew, which gives the four reads expected afterwards.
  engines->rig.engine.poke(kAcq, kMra + 10, 0b101);
  EXPECT_EQ(sendPlain<req::mra_checkWriteOverflow>(0x00204308).flag, 1);
  EXPECT_EQ(sendPlain<req::mra_getAcquisitionStateMachineIdle>(0x00204313).flag, 1);
  engines->rig.engine.poke(kAcq, kMra + 10, 0b010);
  EXPECT_EQ(sendPlain<req::mra_checkWriteOverflow>(0x00204308).flag, 0);
  EXPECT_EQ(sendPlain<req::mra_getAcquisitionStateMachineIdle>(0x00204313).flag, 0);
  EXPECT_EQ(ops(), (std::vector<Op>{R(kMra + 10, kAcq), R(kMra + 10, kAcq), R(kMra + 10, kAcq), R(kMra + 10, kAcq)}));

  EXPECT_EQ(sendPlain<req::mra_initiate>(0x00204303).status, 0);
  // Starting takes two commands in register 2, 16 before 2; abort and the sample number request
  // below send a single one.
  EXPECT_EQ(ops(), (std::vector<Op>{mra(2, 16), mra(2, 2)}));
  EXPECT_EQ(sendPlain<req::mra_abort>(0x00204305).status, 0);
  EXPECT_EQ(ops(), (std::vector<Op>{mra(2, 4)}));
  EXPECT_EQ(sendPlain<req::mra_requestCurrentSampleNumber>(0x00204306).status, 0);
  EXPECT_EQ(ops(), (std::vector<Op>{mra(2, 8)}));
}

// ---- Peer-to-peer ----------------------------------------------------------------------------------------

// The sink's control register (generation 96), its sample count (98) and fullness level (97); the
// source's control register (acquisition 96) and samples to transfer (97).
Op sink(uint64_t n, uint64_t value) { return W(n, value, kGen); }
Op source(uint64_t n, uint64_t value) { return W(n, value, kAcq); }

// Helpers for requests that differ in one number. Side 0 is the source in the acquisition engine
// and side 1 the sink in the generation engine; counts and levels are signed, so negative input
// can be tried.
class P2PTest : public EngineRequestTest {
public:
  int64_t samplesToRead(int64_t n) {
    req::p2p_setNumberOfSamplesToRead::Request r{};
    r.samples = n;
    return send<req::p2p_setNumberOfSamplesToRead>(0x00204E0C, r).status;
  }
  int64_t samplesToWrite(int64_t n) {
    req::p2p_setNumberOfSamplesToWrite::Request r{};
    r.samples = n;
    return send<req::p2p_setNumberOfSamplesToWrite>(0x00204E13, r).status;
  }
  int64_t fullness(int64_t level) {
    req::p2p_programEndpointFullnessTrigger::Request r{};
    r.level = level;
    return send<req::p2p_programEndpointFullnessTrigger>(0x00204E0D, r).status;
  }
  int64_t enable(int32_t side) {
    req::p2p_setEnabled::Request r{};
    r.side = side;
    r.enable = 1;
    return send<req::p2p_setEnabled>(0x00204E00, r).status;
  }
};

TEST_F(P2PTest, CountsEnablesAndTheFullnessTrigger) {
  struct Case {
    const char* name;
    std::function<int64_t()> run;
    int64_t code;
    std::vector<Op> ops;
  };
  // The rows build on each other and must stay in order. The sink's control goes 1, 0x11 with a
  // sample count (bit 0x10), back to 1, then 0x9 with a fullness level (bit 0x8). The source gains
  // 0x20 for a count of 0 and loses it for -1. Reading -5 finds the bit already clear and sends
  // nothing.
  const Case cases[] = {
      {"side 2", [&] { return enable(2); }, kInvalid, {}},
      {"side -1", [&] { return enable(-1); }, kInvalid, {}},
      {"enable the source", [&] { return enable(0); }, 0, {source(96, 1)}},
      {"enable the sink", [&] { return enable(1); }, 0, {sink(96, 1)}},
      {"read 1000", [&] { return samplesToRead(1000); }, 0, {sink(96, 0x11), sink(98, 1000)}},
      {"read 0: the bit cleared, the count kept", [&] { return samplesToRead(0); }, 0, {sink(96, 1)}},
      {"read -5", [&] { return samplesToRead(-5); }, 0, {}},
      {"write 0 (the count register holds 0)", [&] { return samplesToWrite(0); }, 0, {source(96, 0x21)}},
      {"write -1", [&] { return samplesToWrite(-1); }, 0, {source(96, 1), source(97, ~uint64_t{0})}},
      {"fullness 2^32", [&] { return fullness(int64_t{1} << 32); }, kInvalid, {}},
      {"fullness 2^40", [&] { return fullness(int64_t{1} << 40); }, kInvalid, {}},
      {"fullness 2^32 - 1", [&] { return fullness(0xFFFFFFFF); }, 0, {sink(96, 0x9), sink(97, 0xFFFFFFFF)}},
      {"fullness 2^32 with the bit set", [&] { return fullness(int64_t{1} << 32); }, kInvalid, {}},
      {"fullness off", [&] { return fullness(0); }, 0, {sink(96, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.code);
    EXPECT_EQ(ops(), c.ops);
  }
}

TEST_F(P2PTest, ReadingsAndStatus) {
  // The board's sink register 100: size 0x1000 in the lower half, quantum 4 in the upper.
  req::p2p_getEndpointSize::Request size{};
  size.side = 1;
  const auto endpoint = send<req::p2p_getEndpointSize>(0x00204E06, size);
  EXPECT_EQ(endpoint.status, 0);
  EXPECT_EQ(endpoint.size, 0x1000u);
  const auto quantum = send<req::p2p_getSampleQuantum>(0x00204E0B, {});
  EXPECT_EQ(quantum.status, 0);
  EXPECT_EQ(quantum.value, 4u);
  // Size and quantum share register 100, yet each request reads it again; nothing is kept from the
  // first.
  EXPECT_EQ(ops(), (std::vector<Op>{R(100, kGen), R(100, kGen)}));
  size.side = 2;
  const auto refused = send<req::p2p_getEndpointSize>(0x00204E06, size);
  EXPECT_EQ(refused.status, kInvalid);
  EXPECT_EQ(refused.size, 0u);

  // A transferred count with bit 63 set is refused and still returned.
  engines->rig.engine.poke(kAcq, 101, 0x8000000000000005);
  const auto transferred = send<req::p2p_getSamplesTransferred>(0x00204E0F, {});
  EXPECT_EQ(transferred.status, kInvalid);
  EXPECT_EQ(transferred.value, 0x8000000000000005u);

  // The caller's sink flag comes back when the operation does not run.
  req::p2p_checkGenerationStatus::Request check{};
  // The flag starts at 1 to tell an untouched value from a written one: with status -1 it comes
  // back as 1, and once the operation runs it becomes 0.
  check.sinkStatus = 1;
  check.status = -1;
  const auto notRun = send<req::p2p_checkGenerationStatus>(0x00204E12, check);
  EXPECT_EQ(notRun.status, -1);
  EXPECT_EQ(notRun.done, 0);
  EXPECT_EQ(notRun.sinkStatus, 1);
  check.status = 0;
  const auto run = send<req::p2p_checkGenerationStatus>(0x00204E12, check);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.done, 1) << "the board's generation is done";
  EXPECT_EQ(run.sinkStatus, 0);

  // Without engine resources.
  device->holder = nullptr;
  EXPECT_EQ(enable(0), kNotBound);
  EXPECT_EQ(sendPlain<req::p2p_initiateSink>(0x00204E07).status, kNotBound);
}

} // namespace
