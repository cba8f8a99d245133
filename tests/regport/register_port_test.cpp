// The register port on the simulated board: command words, results, failures, credits, timeouts
// and the sticky status.
#include <optional>
#include <string>
#include <vector>

#include "register_access/ifw/ifw_codes.h"
#include "register_access/regport/register_port.h"
#include "support/board_fixture.h"

namespace {

using qxifw::ReadInstruction;
using qxifw::WriteInstruction;
using qxifw::tStatus;
using qxregport::RegisterPort;

constexpr uint32_t kTimeoutMs = 1000;
// Offsets of the four 32-bit command words. In the cases below word 3 is written for every command
// and comes last, while words 0 to 2 appear only when needed.
constexpr uint32_t kWord0 = 0x10, kWord1 = 0x14, kWord2 = 0x18, kWord3 = 0x1C;

// The port is built on a pointer to the accessor, so the accessor must outlive it. Declaring port
// after accessor keeps that order even if TearDown did not reset it first.
class RegisterPortTest : public qxtest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    // The base SetUp has to run first, because bar is taken from it. The accessor covers a window
    // of 0x8000 bytes, and register offsets in these tests count from its start.
    accessor.emplace(bar + 0x38000, 0x8000);
  }
  void TearDown() override {
    // Destroys the port before the base class takes the fixture down, so nothing in the port's
    // destructor can run after that.
    port.reset();
    BoardTest::TearDown();
  }
  // A port built on the board as it is configured now.
  RegisterPort& makePort(tStatus& status) {
    // emplace destroys any earlier port before it builds the new one, so a test must not go on
    // using the old port through a reference from a previous call. Both logs are cleared after
    // construction, so a test sees only the traffic it causes itself.
    port.emplace(&*accessor, status);
    block().registerPortWrites().clear();
    block().registerPortReads().clear();
    return *port;
  }
  // Keeps the writes in the order they were made and drops those to other registers, so a
  // comparison with the result checks both which words were written and their sequence.
  std::vector<uint32_t> commandWordOffsets() const {
    std::vector<uint32_t> offsets;
    for (const auto& [offset, value] : board->fpga().block().registerPortWrites())
      if (offset >= kWord0 && offset <= kWord3) offsets.push_back(offset);
    return offsets;
  }
  std::optional<qxregport::PCIRegisterAccessor> accessor;
  std::optional<RegisterPort> port;
};

TEST_F(RegisterPortTest, WritesOnlyTheCommandWordsThatHoldBits) {
  tStatus status;
  RegisterPort& p = makePort(status);
  ASSERT_EQ(status.getCode(), 0);
  engine().setRecording(true);
  struct Case {
    uint8_t subsystem;
    uint64_t address;
    uint64_t data;
    std::vector<uint32_t> words;
  };
  // A word is left out when its share of the bits is zero, even between two that are written.
  // Address 0x10000 has only bit 16 set and gives words 1 and 3 without word 2, while 0x1FF needs
  // word 2. Data of 0x1234 fits in word 3, but 0x12345 spills into word 2 and 0x100000000 into
  // word 1.
  const std::vector<Case> cases = {
      {2, 0x10, 0x1234, {kWord3}},
      {0x12, 0x10, 0x1234, {kWord2, kWord3}},
      {2, 0x1FF, 0, {kWord2, kWord3}},
      {2, 0x10, 0x12345, {kWord2, kWord3}},
      {2, 0x10000, 0, {kWord1, kWord3}},
      {2, 0x10, 0x100000000ull, {kWord1, kWord3}},
      {2, 0x1000000, 0, {kWord0, kWord3}},
      {0xAB, 0xFEDCBA98, 0x0123456789ABCDEFull, {kWord0, kWord1, kWord2, kWord3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Both logs are emptied for each case, because the same port serves the whole table and
    // earlier commands would otherwise be counted again.
    block().registerPortWrites().clear();
    engine().clearExecuted();
    tStatus write;
    p.write(WriteInstruction{c.subsystem, c.address, c.data}, false, write, kTimeoutMs);
    EXPECT_EQ(write.getCode(), 0);
    EXPECT_EQ(commandWordOffsets(), c.words);
    // This must be an ASSERT, since the next line indexes the first element. The field checks then
    // prove that the skipped words were taken as zero and not as leftovers of the previous
    // command.
    ASSERT_EQ(engine().executed().size(), 1u);
    const auto& executed = engine().executed()[0];
    EXPECT_TRUE(executed.write);
    EXPECT_EQ(executed.subsystem, c.subsystem);
    EXPECT_EQ(executed.address, c.address);
    EXPECT_EQ(executed.data, c.data);
  }
}

TEST_F(RegisterPortTest, ReadsBackWhatItWroteAndReadsWideDataHighFirst) {
  tStatus status;
  RegisterPort& p = makePort(status);
  p.write(WriteInstruction{1, 0x20, 0x1122334455667788ull}, true, status, kTimeoutMs);
  p.write(WriteInstruction{1, 0x21, 0x55}, true, status, kTimeoutMs);
  block().registerPortReads().clear();
  uint64_t wide = 0;
  p.read(ReadInstruction{1, 0x20}, wide, status, kTimeoutMs);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(wide, 0x1122334455667788ull);
  // Offset 0x20 holds the high half of a result and 0x24 the low half. The wide value needs both,
  // high half first; the narrow one, 0x55, is fetched with a single read of 0x24.
  std::vector<uint32_t> resultReads;
  for (uint32_t offset : block().registerPortReads())
    if (offset == 0x20 || offset == 0x24) resultReads.push_back(offset);
  EXPECT_EQ(resultReads, (std::vector<uint32_t>{0x20, 0x24}));

  block().registerPortReads().clear();
  uint64_t narrow = 0;
  p.read(ReadInstruction{1, 0x21}, narrow, status, kTimeoutMs);
  EXPECT_EQ(narrow, 0x55u);
  resultReads.clear();
  for (uint32_t offset : block().registerPortReads())
    if (offset == 0x20 || offset == 0x24) resultReads.push_back(offset);
  EXPECT_EQ(resultReads, (std::vector<uint32_t>{0x24}));

  // The narrow address comes before the wide one, so the check shows that each result lands at its
  // instruction's index and that the two widths can be mixed in one call.
  const ReadInstruction both[2] = {{1, 0x21}, {1, 0x20}};
  uint64_t results[2] = {};
  p.readMany(both, 2, results, status, kTimeoutMs);
  EXPECT_EQ(results[0], 0x55u);
  EXPECT_EQ(results[1], 0x1122334455667788ull);
}

TEST_F(RegisterPortTest, WriteManyAcknowledgesOnlyTheLast) {
  tStatus status;
  RegisterPort& p = makePort(status);
  const WriteInstruction writes[3] = {{1, 1, 1}, {1, 2, 2}, {1, 3, 3}};
  p.writeMany(writes, 3, true, status, kTimeoutMs);
  ASSERT_EQ(status.getCode(), 0);
  std::vector<bool> acknowledged;
  // Bit 29 of word 3 asks for the acknowledgement. Every command writes word 3 once, so three
  // writes give three entries, and only the last may have the bit set.
  for (const auto& [offset, value] : block().registerPortWrites())
    if (offset == kWord3) acknowledged.push_back((value >> 29) & 1);
  EXPECT_EQ(acknowledged, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(engine().peek(1, 3), 3u);

  // Count 0 does nothing; a null array is refused.
  p.writeMany(nullptr, 0, true, status, kTimeoutMs);
  EXPECT_EQ(status.getCode(), 0);
  tStatus refused;
  p.writeMany(nullptr, 2, true, refused, kTimeoutMs);
  EXPECT_EQ(refused.getCode(), -52005);
  tStatus refusedRead;
  uint64_t data[2];
  // The read is tried on a newly built port, so nothing the refused writeMany left behind can
  // supply the expected code.
  makePort(refusedRead).readMany(nullptr, 2, data, refusedRead, kTimeoutMs);
  EXPECT_EQ(refusedRead.getCode(), -52005);
}

TEST_F(RegisterPortTest, FetchesCreditsOnlyWhenItHasNone) {
  // The credits are set before the port is built, and the counter is sampled after construction,
  // so a credit read made while the port comes up does not disturb the count.
  block().registerPort().credits = 2;
  tStatus status;
  RegisterPort& p = makePort(status);
  const uint64_t before = block().registerPortCreditReads();
  // The first write finds no credit, reads the register once and gets 2. The two writes spend
  // both, so the third has to read the register again.
  for (int i = 0; i < 2; ++i) p.write(WriteInstruction{1, 1, 1}, false, status, kTimeoutMs);
  EXPECT_EQ(block().registerPortCreditReads(), before + 1);
  p.write(WriteInstruction{1, 1, 1}, false, status, kTimeoutMs);
  EXPECT_EQ(block().registerPortCreditReads(), before + 2);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(RegisterPortTest, FailuresAreStickyUntilReset) {
  tStatus status;
  RegisterPort& p = makePort(status);
  // The engine's codes 1 and 5 are mapped to port errors, whereas a negative code, carried as a
  // 64-bit pattern, comes back unchanged.
  const struct {
    uint64_t code;
    int64_t expected;
  } failures[] = {{1, -1074101879}, {static_cast<uint64_t>(-32767), -32767}, {5, -1074101874}};
  for (const auto& failure : failures) {
    engine().failAt(1, 0x30, failure.code);
    // The preset value shows that a failed read leaves the caller's variable as it was.
    uint64_t data = 0xAA;
    tStatus first;
    p.read(ReadInstruction{1, 0x30}, data, first, kTimeoutMs);
    EXPECT_EQ(first.getCode(), failure.expected);
    EXPECT_EQ(data, 0xAAu);

    // Every later call fails at once with the same code, without a command.
    const uint64_t commands = block().registerPortCommands();
    // A new status is used for each call, so the error seen here can come only from what the port
    // itself remembers, not from a status that was already fatal.
    tStatus second;
    p.write(WriteInstruction{1, 0x31, 1}, true, second, kTimeoutMs);
    EXPECT_EQ(second.getCode(), failure.expected);
    EXPECT_EQ(block().registerPortCommands(), commands);

    // The injected failure is removed before the reset. Otherwise the third read would fail
    // afresh, and one could not tell whether the reset had cleared the port. The same port then
    // serves the next failure in the table.
    engine().clearFailures();
    tStatus reset;
    p.reset(reset);
    EXPECT_EQ(reset.getCode(), 0);
    tStatus third;
    p.read(ReadInstruction{1, 0x30}, data, third, kTimeoutMs);
    EXPECT_EQ(third.getCode(), 0);
  }
}

TEST_F(RegisterPortTest, RefusesAddressesBeyond32Bits) {
  tStatus status;
  RegisterPort& p = makePort(status);
  const uint64_t commands = block().registerPortCommands();
  // The address is 2^32, one more than the largest that fits. The unchanged command count shows
  // that it is refused before anything is sent, not truncated to address 0.
  p.write(WriteInstruction{1, 0x100000000ull, 1}, false, status, kTimeoutMs);
  EXPECT_EQ(status.getCode(), -52005);
  EXPECT_EQ(block().registerPortCommands(), commands);

  // An array with one such address is refused whole: none of it reaches the port.
  tStatus fresh;
  RegisterPort& q = makePort(fresh);
  const uint64_t before = block().registerPortCommands();
  // The bad address stands last on purpose: a port that checked each entry just before sending it
  // would already have issued two commands.
  const WriteInstruction writes[3] = {{1, 0x10, 1}, {1, 0x11, 2}, {1, 0x100000000ull, 3}};
  q.writeMany(writes, 3, false, fresh, kTimeoutMs);
  EXPECT_EQ(fresh.getCode(), -52005);
  EXPECT_EQ(block().registerPortCommands(), before);
}

TEST_F(RegisterPortTest, ConstructionChecksIdentityVersionAndReset) {
  struct Case {
    const char* name;
    uint32_t signature, version, oldest;
    bool resetStuck;
    int64_t code;
  };
  // A newer port is accepted while its oldest compatible version still reaches back far enough:
  // version 7 with oldest 1 passes, version 3 with oldest 2 does not. An oldest version above the
  // port's own, such as 3 against 2, contradicts itself and gets a code of its own.
  const Case cases[] = {
      {"good", 493401, 1, 1, false, 0},
      {"newer port", 493401, 7, 1, false, 0},
      {"no signature", 0, 1, 1, false, -52006},
      {"port too old", 493401, 0, 0, false, qxifw::kStatusHardwareTooOld},
      {"driver too old", 493401, 3, 2, false, qxifw::kStatusDriverTooOld},
      {"inconsistent port", 493401, 2, 3, false, -52018},
      {"reset stuck", 493401, 1, 1, true, qxregport::kStatusResetBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The configuration is a reference to the board's own and persists between cases, so every
    // field has to be set each time. It must be complete before makePort, because the constructor
    // does the checking.
    auto& config = block().registerPort();
    config.signature = c.signature;
    config.version = c.version;
    config.oldestCompatibleVersion = c.oldest;
    config.resetStuck = c.resetStuck;
    // Time is virtual and moves on by 100,000 ns per clock read, which lets the wait for the stuck
    // reset run out without real delay.
    kalsim::clock::setReadStepNs(100'000);
    tStatus status;
    RegisterPort& p = makePort(status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(p.isInitialized(), c.code == 0);
    if (c.code == 0) continue;
    // A port that never came up reports its error, reset included, and writes nothing.
    tStatus reset;
    p.reset(reset);
    EXPECT_EQ(reset.getCode(), c.code);
    uint64_t data = 0;
    tStatus read;
    p.read(ReadInstruction{1, 0}, data, read, kTimeoutMs);
    EXPECT_EQ(read.getCode(), c.code);
    EXPECT_TRUE(block().registerPortWrites().empty());
  }
}

TEST_F(RegisterPortTest, TimeoutsOnVirtualTime) {
  // With 50,000 ns per clock read, the 200 ms timeout used below is reached after about 4000
  // reads.
  kalsim::clock::setReadStepNs(50'000);
  struct Case {
    const char* name;
    uint32_t credits;
    bool stalled;
    bool portError;
    bool read;
    bool acknowledge;
    int64_t code;
    // A null message means that the log is not compared for that case.
    const char* message;
  };
  const Case cases[] = {
      {"no credit", 0, false, false, true, false, qxregport::kStatusNoCredit, nullptr},
      {"read never completes", 4, true, false, true, false, qxregport::kStatusReadTimedOut,
       "RegisterPort failure while issuing read instruction: { subsystem: 0x1, address: 0x30 }\n"},
      {"acknowledged write never completes", 4, true, false, false, true, qxregport::kStatusWriteTimedOut,
       "RegisterPort failure while issuing write instruction: { subsystem: 0x1, address: 0x30, data: 0x9 }\n"},
      {"plain write does not wait", 4, true, false, false, false, 0, nullptr},
      {"port error", 4, false, true, true, false, qxregport::kStatusPortError, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    RegisterPort& p = makePort(status);
    ASSERT_EQ(status.getCode(), 0);
    // The fault is set only after the port has come up on a healthy board, so it strikes the read
    // or write and not the construction.
    auto& config = block().registerPort();
    config.credits = c.credits;
    config.stalled = c.stalled;
    config.portError = c.portError;
    kalsim::log::clear();
    const uint64_t start = kalsim::clock::peekNs();
    if (c.read) {
      uint64_t data = 0;
      p.read(ReadInstruction{1, 0x30}, data, status, 200);
    } else {
      p.write(WriteInstruction{1, 0x30, 9}, c.acknowledge, status, 200);
    }
    EXPECT_EQ(status.getCode(), c.code);
    // Only the timeouts must have used up the full 200 ms. A port error is reported without that
    // requirement, and the plain write succeeds because it waits for no completion.
    if (c.code != 0 && c.code != qxregport::kStatusPortError) {
      EXPECT_GE(kalsim::clock::peekNs() - start, 200'000'000u);
    }
    if (c.message != nullptr) {
      EXPECT_EQ(kalsim::log::text(), c.message);
    }
    // Puts the defaults back, so that the port built for the next case comes up.
    config = board::fpga::RegisterPortConfig{};
  }
}

} // namespace

namespace {

TEST_F(RegisterPortTest, PortMapKeepsTheResetPulseInTheShadowUntilWritten) {
  qxregport_regmap::tRegisterPortRegMap map(&*accessor, 0, 0, 0xFFFFFFFF);
  EXPECT_EQ(qxregport_regmap::tRegisterPortRegMap::kRegMapFacts.registers, 13u);
  EXPECT_STREQ(map.getVersion(), "14.7.0f39");
  EXPECT_STREQ(map.getOldestCompatibleVersion(), "1.0.0d0");
  // The count works both ways: it goes in as the room in the arrays, 4, and comes back as the
  // number of fields in the register, 2.
  unsigned count = 4;
  arm::FieldType types[4];
  unsigned long masks[4];
  tStatus status;
  map.getRegisterFormat(0x28, count, types, masks, status);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(masks[0], 0x1u);
  EXPECT_EQ(masks[1], 0x2u);
  // The setter changes only the shadow. The flush writes 0x1 to offset 0x28 and then drops the
  // request from the shadow, so a later flush does not start another reset.
  map.control.setResetRequest(true, status);
  EXPECT_TRUE(map.control.getResetRequest());
  map.control.flush(status, false);
  EXPECT_FALSE(map.control.getResetRequest());
  EXPECT_EQ(block().registerPortWrites().back(), (std::pair<uint32_t, uint32_t>{0x28, 0x1}));
  // The busy bit reads back while the port resets.
  block().registerPort().resetBusyReads = 1;
  map.control.setResetRequest(true, status).flush(status, false);
  // With resetBusyReads at 1, the first read reports busy and the second does not. Each call must
  // therefore reach the register and not answer from the shadow.
  EXPECT_TRUE(map.control.readResetBusy(status));
  EXPECT_FALSE(map.control.readResetBusy(status));
  EXPECT_EQ(status.getCode(), 0);
}

} // namespace
