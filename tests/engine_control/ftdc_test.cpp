// The fine time-to-digital converter's control on the simulated FPGA: its traits, the measurement
// wait (bounded by the longest caller wait), the traits query and the header copy.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "engine_control/ftdc/command_control.h"
#include "engine_rig.h"
#include "kalsim/kalsim.h"

namespace {

using namespace ectest;
using qxftdc::CommandControl;
using qxftdc::FTDCTraits;

// Tests the converter's control by comparing status codes, returned values and the exact register
// reads and writes that the recording target saw. Construction reads registers 6 to 9 into the
// traits, which the query later hands out by size and version. The pulses and the measurement work
// on registers 0 to 5, where register 2 is polled until the measurement is done. The blocks'
// configuration decides how many polls that takes, or that it never happens, and a simulated clock
// measures the longest wait.
const Path kFtdc = {{2400, 0}, {700, 0}, {108, 0}};
// Subtracted from the recorded addresses, so that the expected lists hold plain register numbers:
// an access to 0x8C2 appears as 2.
constexpr uint64_t kFtdcBase = 0x8C0;

// The control is built on the rig's element and target, so rig is declared first and, since
// members are destroyed in reverse order, outlives it. The constructor's status is kept for the
// tests to check.
struct Ftdc {
  explicit Ftdc(Element tree = board::fpga::defaultTree(), const board::fpga::EngineBlocksConfig& config = {})
      : rig(std::move(tree), config) {
    control.emplace(rig.at(kFtdc), rig.target, construction);
  }
  Rig rig;
  tStatus construction;
  std::optional<CommandControl> control;
};

// With reads at 2, two polls of register 2 find the measurement unfinished and the third finds it
// done. With never set, even a count of 0 stays unfinished.
board::fpga::EngineBlocksConfig doneAfter(uint32_t reads, bool never = false) {
  board::fpga::EngineBlocksConfig config;
  config.ftdcMeasurementDone = {reads, never};
  return config;
}

class FtdcTest : public qxtest::VirtualTimeTest {};

TEST_F(FtdcTest, TraitsFromTheElement) {
  Ftdc f;
  ASSERT_EQ(f.construction.getCode(), 0);
  // The rig clears its record once the subsystem map is built, so these four reads are the
  // constructor's own.
  EXPECT_EQ(f.rig.reads(kFtdcBase), (Reads{6, 7, 8, 9}));
  const FTDCTraits& t = f.control->traits();
  EXPECT_EQ(t.size, 48u);
  EXPECT_EQ(t.version, 1u);
  EXPECT_EQ(t.elementVersion, 1u);
  EXPECT_EQ(t.oldestCompatibleVersion, 0u);
  EXPECT_EQ(t.register9, 0x0909090909090909u);
  EXPECT_EQ((std::vector<uint32_t>{t.register6High, t.register6Low, t.register7High, t.register7Low, t.register8High,
                                   t.register8Low}),
            (std::vector<uint32_t>{6, 0x16, 7, 0x17, 8, 0x18}));
  EXPECT_EQ(f.control->resultFormat(), qxfxptype::Configuration(false, 36, 7));

  struct Case {
    const char* name;
    Element tree;
    Path at;
    int64_t code;
    uint32_t elementVersion;
    Reads reads;
  };
  // A newer element passes as long as its oldest compatible version is low enough: version 3 back
  // to 1 is read, while version 2 back to 2 is refused before any read. Version 0 is no error, yet
  // its registers are not read either.
  const Case cases[] = {
      {"version 0", versioned(kFtdc, 0, 0), kFtdc, 0, 0, {}},
      {"version 3, compatible back to 1", versioned(kFtdc, 3, 1), kFtdc, 0, 3, {6, 7, 8, 9}},
      {"the Zelk generator", board::fpga::defaultTree(), {{2400, 0}, {700, 0}, {701, 0}}, kMalformed, 0, {}},
      {"needs software of version 2", versioned(kFtdc, 2, 2), kFtdc, -1074101881, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.tree);
    tStatus status;
    CommandControl control(rig.at(c.at), rig.target, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(control.traits().elementVersion, c.elementVersion);
    EXPECT_EQ(control.traits().register9, c.elementVersion == 0 ? 0u : 0x0909090909090909u);
    EXPECT_EQ(control.traits().size, 48u);
    EXPECT_EQ(rig.reads(kFtdcBase), c.reads);
  }

  // A failed read: the registers before it stay, the rest are 0.
  Rig failing;
  // Call 1 reads register 6 and call 2 register 7, so 0x16 survives from the first while registers
  // 7 and 9 stay 0.
  failing.target.failAtCall = 2;
  tStatus status;
  CommandControl control(failing.at(kFtdc), failing.target, status);
  EXPECT_EQ(status.getCode(), -52018);
  EXPECT_EQ(control.traits().register6Low, 0x16u);
  EXPECT_EQ(control.traits().register7Low, 0u);
  EXPECT_EQ(control.traits().register9, 0u);
}

TEST_F(FtdcTest, QueryTraitsByHeader) {
  Ftdc f;
  struct Case {
    uint32_t size, version;
    int64_t code;
  };
  // Of these pairs only 48 with version 1 is served. A size of 64 gets kTooSmall, and where both
  // values differ, as in 16 and 0, the version's error is the one returned.
  for (const Case c : {Case{48, 1, 0}, Case{48, 2, kNotSupported}, Case{64, 1, kTooSmall}, Case{16, 0, kNotSupported}}) {
    // Packs both values into one trace number: size 48 with version 1 shows as 4801.
    SCOPED_TRACE(c.size * 100 + c.version);
    FTDCTraits buffer{};
    buffer.size = c.size;
    buffer.version = c.version;
    tStatus status;
    f.control->queryTraits(&buffer, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(buffer.register9, c.code == 0 ? 0x0909090909090909u : 0u);
  }
  tStatus status;
  f.control->queryTraits(nullptr, status);
  EXPECT_EQ(status.getCode(), kInvalid);
}

TEST_F(FtdcTest, CopyTraitsHeader) {
  const qxftdc::FTDCTraitsHeader header{48, 1, 3, 2};
  // Four bytes longer than the 16-byte header, so that byte 16 keeps its 0xAA fill only if the
  // copy stops at the header's end.
  unsigned char destination[20];
  // 15 is one byte short of the header: a destination that is too small is refused, not filled in
  // part.
  for (uint32_t size : {0u, 15u}) {
    __builtin_memset(destination, 0xAA, sizeof(destination));
    tStatus status;
    qxftdc::copyTraitsHeader(&header, destination, size, status);
    EXPECT_EQ(status.getCode(), kInvalid);
    EXPECT_EQ(destination[0], 0xAA);
  }
  tStatus nowhere;
  qxftdc::copyTraitsHeader(&header, nullptr, 16, nowhere);
  EXPECT_EQ(nowhere.getCode(), kInvalid);
  // Copied whatever the status holds.
  tStatus failed = failedStatus();
  qxftdc::copyTraitsHeader(&header, destination, 16, failed);
  EXPECT_EQ(__builtin_memcmp(destination, &header, 16), 0);
  EXPECT_EQ(destination[16], 0xAA);
}

TEST_F(FtdcTest, PulsesAndTheMeasurement) {
  Ftdc f(board::fpga::defaultTree(), doneAfter(2));
  f.rig.target.clear();
  tStatus status;
  f.control->enable(status);
  f.control->reset(status);
  f.control->disable(status);
  // Each command is a pulse, a 1 followed by a 0. Enable pulses register 1; reset and disable both
  // pulse register 0.
  EXPECT_EQ(f.rig.takeWrites(kFtdcBase), (Writes{{1, 1}, {1, 0}, {0, 1}, {0, 0}, {0, 1}, {0, 0}}));

  f.control->enable(status);
  f.rig.target.clear();
  qxfxptype::Number first, second;
  uint64_t third = 0;
  f.control->fetchMeasurement(1000, first, second, third, status);
  EXPECT_EQ(status.getCode(), 0);
  // Two polls find register 2 unfinished and the third ends the wait; only then are registers 3, 4
  // and 5 read, once each, for the three results.
  EXPECT_EQ(f.rig.reads(kFtdcBase), (Reads{2, 2, 2, 3, 4, 5}));
  const qxfxptype::Configuration format(false, 36, 7);
  EXPECT_EQ(first, qxfxptype::Number(0x123456789, format));
  EXPECT_EQ(second, qxfxptype::Number(0x0ABCDEF01, format));
  EXPECT_EQ(third, 0x1122334455667788u);
}

TEST_F(FtdcTest, TimeoutsOfTheMeasurement) {
  const qxfxptype::Configuration other(true, 16, 1);
  struct Case {
    const char* name;
    int32_t timeout;
    bool done;          // already done before the fetch
    uint64_t register2; // what register 2 holds
    int64_t code;
    Reads reads;
  };
  // A timeout of 0 still polls once, so a finished measurement is returned without waiting.
  // Negative timeouts are refused before any register is touched. The value 7 << 32 sets only bits
  // 32 to 34 and does not disturb the done check.
  const Case cases[] = {
      {"timeout 0, done", 0, true, 0, 0, {2, 3, 4, 5}},
      {"timeout 0, not done", 0, false, 0, kTimeout, {2}},
      {"3 is not done", 0, false, 3, kTimeout, {2}},
      {"upper bits do not count", 0, true, uint64_t{7} << 32, 0, {2, 3, 4, 5}},
      {"timeout -1", -1, true, 0, kInvalid, {}},
      {"timeout INT_MIN", INT_MIN, true, 0, kInvalid, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ftdc f(board::fpga::defaultTree(), doneAfter(0, !c.done));
    tStatus status;
    f.control->enable(status);
    f.rig.poke(kFtdc, 2, c.register2);
    f.rig.target.clear();
    // The outputs start with recognisable values in a different format, so that any write to them
    // on a failure shows up.
    qxfxptype::Number first(5, other), second(6, other);
    uint64_t third = 7;
    f.control->fetchMeasurement(c.timeout, first, second, third, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(f.rig.reads(kFtdcBase), c.reads);
    if (c.code == 0) continue;
    EXPECT_EQ(first, qxfxptype::Number(5, other));
    EXPECT_EQ(second, qxfxptype::Number(6, other));
    // A timeout leaves both numbers alone but sets the third result to 0; a refused timeout leaves
    // all three as they were, hence 7.
    EXPECT_EQ(third, c.code == kInvalid ? 7u : 0u);
  }
}

TEST_F(FtdcTest, WaitsAtMostTheLongestCallerWait) {
  kalsim::clock::setReadStepNs(1000000);  // 1 ms per clock read
  // All three values end at about 10000 ms, so the cap holds even for INT32_MAX, which would
  // otherwise be nearly 25 days.
  for (int32_t timeout : {10000, 10001, INT32_MAX}) {
    SCOPED_TRACE(timeout);
    Ftdc f(board::fpga::defaultTree(), doneAfter(0, true));
    tStatus status;
    f.control->enable(status);
    qxfxptype::Number first, second;
    uint64_t third = 0;
    const uint64_t before = kalsim::clock::peekNs();
    f.control->fetchMeasurement(timeout, first, second, third, status);
    const uint64_t waitedMs = (kalsim::clock::peekNs() - before) / 1000000;
    EXPECT_EQ(status.getCode(), kTimeout);
    // The band around 10000 ms leaves room for the 1 ms steps and the few clock reads outside the
    // wait.
    EXPECT_GE(waitedMs, 9990u);
    EXPECT_LT(waitedMs, 10100u);
  }
}

} // namespace
