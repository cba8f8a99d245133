// The wgen and usergen families as requests on the simulated FPGA: the exact instructions the
// waveform generation block and the generation engine's user-generation registers receive.
#include <gtest/gtest.h>

#include "engine_requests/engine_device.h"

namespace {

using namespace engreq;
using Kind = qxtest::EngineTarget::Kind;

constexpr uint64_t kWgen = 0x100;  // the waveform generation block in the generation engine

// Register numbers are offsets from the block's base, so reg(14, 60) stands for the value 60 at
// engine address 0x10E. The expected lists can then use the same numbers as the settings fields
// register12, register13 and so on.
Op reg(uint64_t n, uint64_t value) { return W(kWgen + n, value, kGen); }

class WgenTest : public EngineRequestTest {
public:
  int64_t commit(uint8_t force) {
    req::wgen_commit::Request r{};
    r.force = force;
    return send<req::wgen_commit>(0x00204102, r).status;
  }
  // The calls the engine target was handed since the last look, then the instructions.
  std::vector<qxtest::EngineTarget::Boundary> calls() { return engines->rig.target.boundaries; }
};

// A block of version 8 has the streaming registers and the priority arbiter, and no 28/29 writes.
const std::vector<Op> kDefaultBatch = {reg(14, 60), reg(13, 30), reg(30, 2), reg(12, 199), reg(18, 0), reg(19, 0),
                                       reg(20, 0),  reg(21, 0),  reg(22, 0), reg(26, 0),   reg(23, 0), reg(24, 1)};

TEST_F(WgenTest, ResetThenCommitWritesTheDefaultsInOneBatchAndAnUnforcedRepeatSendsNothing) {
  EXPECT_EQ(sendPlain<req::wgen_reset>(0x00204104).status, 0);
  // Reading the trace also empties it, so the first commit below is judged by its own writes and
  // not by the reset's.
  EXPECT_EQ(ops(), (std::vector<Op>{reg(7, 1)}));

  struct Case {
    const char* name;
    uint8_t force;
    std::vector<Op> ops;
  };
  // The rows run in order on one device and build on each other. The first commit sends the
  // defaults, the second finds nothing changed, the third sends the same twelve writes because
  // force is 1, and the fourth shows that forcing once does not make later commits send again.
  // Reordering the rows changes what they expect.
  const Case cases[] = {
      {"first commit", 0, kDefaultBatch},
      {"unchanged, not forced", 0, {}},
      {"unchanged, forced", 1, kDefaultBatch},
      {"unchanged again", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(commit(c.force), 0);
    // calls() returns a copy and clears nothing itself. It is taken before ops() ends this look at
    // the target, so that a row sees the calls of its own commit.
    const auto boundaries = calls();
    EXPECT_EQ(ops(), c.ops);
    if (!c.ops.empty()) {
      // A row that writes must do so in a single acknowledged call with a timeout of 1000 ms.
      // ASSERT guards the indexing of boundaries[0], which would be out of range if no call was
      // made.
      ASSERT_EQ(boundaries.size(), 1u) << "one batch";
      EXPECT_EQ(boundaries[0].kind, Kind::WriteMany);
      EXPECT_TRUE(boundaries[0].acknowledge);
      EXPECT_EQ(boundaries[0].timeoutMs, 1000u);
    }
  }

  // Deployed settings reach the block at the next commit; the arbiter byte selects mode 1.
  req::wgen_deploySettings2::Request deploy{};
  // The request starts zeroed, so the settings not named here are deployed as 0. That is why
  // registers 18 to 22 and 26 are expected as 0 after the commit.
  deploy.settings.register14 = 61;
  deploy.settings.register13 = 31;
  deploy.settings.register12 = 500;
  deploy.settings.register23 = 7;
  deploy.priorityArbiter = 1;
  EXPECT_EQ(send<req::wgen_deploySettings2>(0x0020410A, deploy).status, 0);
  EXPECT_TRUE(ops().empty()) << "deploying writes nothing";
  EXPECT_EQ(commit(0), 0);
  // Register 12 goes out as one less than its setting: 500 becomes 499, just as the default list
  // holds 199. Registers 14, 13 and 23 carry their settings unchanged, and register 30 drops from
  // the default 2 to 1 through the arbiter byte.
  EXPECT_EQ(ops(), (std::vector<Op>{reg(14, 61), reg(13, 31), reg(30, 1), reg(12, 499), reg(18, 0), reg(19, 0),
                                    reg(20, 0), reg(21, 0), reg(22, 0), reg(26, 0), reg(23, 7), reg(24, 1)}));
}

TEST_F(WgenTest, FlagsAndCommands) {
  // The lambda does not look at the trace, so the reads of both calls add up and are compared
  // together afterwards, one read of register 32 per request.
  auto flag = [&](uint32_t code, uint64_t register32) {
    engines->rig.engine.poke(kGen, kWgen + 32, register32);
    const auto reply = sendPlain<req::wgen_isSpaceAvailableInWriteRequestQueue>(code);
    EXPECT_EQ(reply.status, 0);
    return reply.flag;
  };
  // The two values hold the same bytes in swapped places. With 5 in bits 8-15 and 3 in bits 0-7
  // the flag is 1; with 3 above 5 it is 0.
  EXPECT_EQ(flag(0x00204110, 0x0503), 1);
  EXPECT_EQ(flag(0x00204110, 0x0305), 0);
  EXPECT_EQ(ops(), (std::vector<Op>{R(kWgen + 32), R(kWgen + 32)}));

  struct Command {
    const char* name;
    int32_t (*send)(WgenTest&);
    std::vector<Op> ops;
  };
  // Initiate, abort and the write interface reset each put a single bit into register 7: 2, 4 and
  // 16. Resetting the streaming pointers leaves register 7 alone and repeats the last two writes
  // of a default commit, registers 23 and 24.
  const Command commands[] = {
      {"initiate", [](WgenTest& t) { return t.sendPlain<req::wgen_initiate>(0x00204103).status; }, {reg(7, 2)}},
      {"abort", [](WgenTest& t) { return t.sendPlain<req::wgen_abort>(0x00204105).status; }, {reg(7, 4)}},
      {"reset write interface",
       [](WgenTest& t) { return t.sendPlain<req::wgen_resetWriteInterface>(0x0020410F).status; }, {reg(7, 16)}},
      {"reset streaming pointers",
       [](WgenTest& t) { return t.sendPlain<req::wgen_resetStreamingWaveformReadWritePointers>(0x0020410D).status; },
       {reg(23, 0), reg(24, 1)}},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.send(*this), 0);
    EXPECT_EQ(ops(), c.ops);
  }

  // Status register 8: bit 0 done, bit 1 read underflow, bit 2 write data block.
  using Flag = uint8_t (*)(WgenTest&);
  const Flag done = [](WgenTest& t) { return t.sendPlain<req::wgen_isGenerationDone>(0x00204106).flag; };
  const Flag underflow = [](WgenTest& t) { return t.sendPlain<req::wgen_checkReadUnderflow>(0x00204107).flag; };
  const Flag block = [](WgenTest& t) { return t.sendPlain<req::wgen_checkWriteDataBlockStatus>(0x00204109).flag; };
  struct Status {
    Flag flag;
    uint64_t state;
    uint8_t expected;
  };
  // Each flag is asked twice: with its own bit alone, then with the other two bits and not its
  // own. A check of the wrong bit fails at least one of the pair; underflow, for instance, must
  // give 1 for 0b010 and 0 for 0b101.
  for (const Status& s : {Status{done, 0b001, 1}, Status{done, 0b110, 0}, Status{underflow, 0b010, 1},
                          Status{underflow, 0b101, 0}, Status{block, 0b100, 1}, Status{block, 0b011, 0}}) {
    engines->rig.engine.poke(kGen, kWgen + 8, s.state);
    EXPECT_EQ(s.flag(*this), s.expected) << s.state;
    EXPECT_EQ(ops(), (std::vector<Op>{R(kWgen + 8)}));
  }
}

TEST_F(WgenTest, TraitsAreReadOnceUnlessRefreshed) {
  auto traits = [&](uint8_t refresh) {
    req::wgen_getTraits::Request r{};
    r.refresh = refresh;
    return send<req::wgen_getTraits>(0x00204100, r);
  };
  const auto first = traits(0);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.enginePresent, 1u);
  EXPECT_TRUE(ops().empty()) << "read when the control was built";
  // The board's block: 17 = 2, 0 = 4, a 256-bit data word in 2, 3 = 2^24, 4 = 4096, 5 = 16, 1 = 4,
  // 27 = 64, version 8.
  EXPECT_EQ(first.traits.register17, 2);
  EXPECT_EQ(first.traits.register2Low, 256);
  EXPECT_EQ(first.traits.register3, 0x1000000u);
  EXPECT_EQ(first.traits.register27, 64u);
  // The data word takes (256 + 8) / 8 = 33 bytes in this formula, and the integer division drops
  // the remainder: 16777216 / 33 = 508400.
  EXPECT_EQ(first.traits.register3PerBlock, 0x1000000u / ((256 + 8) / 8));
  EXPECT_EQ(first.traits.register2PerDivisor, 256u / 4);
  EXPECT_EQ(first.traits.read, 1u);
  EXPECT_EQ(first.traits.version3 + first.traits.version5 + first.traits.version6 + first.traits.version8, 4);

  EXPECT_EQ(traits(0).status, 0);
  EXPECT_TRUE(ops().empty());
  EXPECT_EQ(traits(1).status, 0);
  std::vector<uint64_t> read;
  // Subtracting the base turns the addresses back into register numbers, so the list below pins
  // both which registers a refresh reads and their order. The order is not ascending: 17 comes
  // first and 1 follows 5.
  for (const Op& op : ops()) read.push_back(op.address - kWgen);
  EXPECT_EQ(read, (std::vector<uint64_t>{17, 0, 2, 3, 4, 5, 1, 27}));

  // Without engine resources: -52010, and the engine is not there.
  device->holder = nullptr;
  const auto none = traits(0);
  EXPECT_EQ(none.status, kNotBound);
  EXPECT_EQ(none.enginePresent, 0u);
}

TEST_F(WgenTest, ADownloadWithInvalidByteCountsOutsideTheDataWordWritesNothing) {
  // A 256-bit data word holds 32 bytes.
  struct Case {
    const char* name;
    uint64_t leading;
    uint64_t trailing;
    int64_t code;
  };
  // The limit is inclusive and applies to each count by itself: 33 is refused on either side,
  // while 32 and 32 pass although they add up to 64. The values near 2^64 catch a check that does
  // arithmetic first, since 2^64 - 1 plus 1 wraps to 0 and would look small.
  const Case cases[] = {
      {"leading past the word", 33, 0, kInvalid},
      {"trailing past the word", 0, 33, kInvalid},
      {"leading near 2^64", ~uint64_t{0}, 0, kInvalid},
      {"trailing near 2^64", 0, ~uint64_t{0} - 3, kInvalid},
      {"both at the word's end", 32, 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    req::wgen_initiateDownload::Request r{};
    r.download.register10 = 0x1000;
    r.download.register11 = 64;
    r.download.blockMask = 1;
    // The leading count travels in the field firstBlock and the trailing count in endBlock,
    // whatever their names suggest.
    r.download.firstBlock = c.leading;
    r.download.endBlock = c.trailing;
    r.download.blockBound = 64;
    EXPECT_EQ(send<req::wgen_initiateDownload>(0x00204108, r).status, c.code);
    const std::vector<Op> written = ops();
    if (c.code != 0) {
      EXPECT_TRUE(written.empty());
    } else {
      ASSERT_FALSE(written.empty());
      // Only the two ends of the sequence are pinned. Register 7 must come last because the value
      // 8 starts the download, which needs the other registers in place by then.
      EXPECT_EQ(written.front(), reg(10, 0x1000));
      EXPECT_EQ(written.back(), reg(7, 8)) << "the download starts last";
    }
  }
}

TEST_F(WgenTest, UserGeneration) {
  // Flags that come back as sent when the caller's status is an error.
  req::usergen_checkGenerationStatus::Request check{};
  // The flags are neither 0 nor 1, the values the successful replies below carry, so an echo
  // cannot be mistaken for a computed answer.
  check.flag0 = 7;
  check.flag1 = 9;
  check.status = -1;
  const auto refused = send<req::usergen_checkGenerationStatus>(0x00205102, check);
  EXPECT_EQ(refused.status, -1);
  EXPECT_EQ(refused.flag0, 7u);
  EXPECT_EQ(refused.flag1, 9u);
  EXPECT_TRUE(ops().empty());

  // The same request is used again with flags 7 and 9 still in it, so the 0 and 1 expected below
  // must have been written by the handler.
  check.status = 0;
  const auto available = send<req::usergen_checkGenerationStatus>(0x00205102, check);
  EXPECT_EQ(available.status, 0);
  EXPECT_EQ(available.flag0, 0u);
  EXPECT_EQ(available.flag1, 1u) << "the board's generation is done";
  // Drops whatever the status check left in the trace, so that the next expectation speaks for the
  // initiate request alone.
  ops();
  EXPECT_EQ(sendPlain<req::usergen_initiate>(0x00205100).status, 0);
  EXPECT_FALSE(ops().empty());

  // The engine reports user generation unavailable: nothing is written, and the flags are 0.
  board::fpga::EngineBlocksConfig config;
  config.enginePresets.generationUserStatus = 0;
  useEngines(board::fpga::defaultTree(), config);
  // Initiating while user generation is unavailable is not an error: the status stays 0, and the
  // empty trace is the only sign that nothing was started.
  EXPECT_EQ(sendPlain<req::usergen_initiate>(0x00205100).status, 0);
  EXPECT_TRUE(ops().empty());
  const auto unavailable = send<req::usergen_checkGenerationStatus>(0x00205102, check);
  EXPECT_EQ(unavailable.status, 0);
  EXPECT_EQ(unavailable.flag0, 0u);
  EXPECT_EQ(unavailable.flag1, 0u);
}

} // namespace
