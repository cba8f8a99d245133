// The DAC38J84 primitive on a recording accessor: the register image as it goes out, the settings,
// the alarm configuration, the identity check, the PLL relock, the alarm check and clearing, the
// messages, the IQ requests and a list abort.
#include <gtest/gtest.h>

#include <vector>

#include "dac_rig.h"
#include "kalsim/kalsim.h"

namespace {

using namespace dacrig;
using qxtest::Access;
using Accesses = std::vector<Access>;

// Checks the primitive by comparing ordered lists of bus accesses, result codes and elapsed
// virtual time. The bus returns what was last written or poked, so a test stages the chip's
// answers with poke(), drops setup traffic with clearLog() and then makes the call under test.
// imageTrace() expands kImageRows into the programming sequence that the programming and identity
// tests share. Some methods work from the register maps' shadows instead of reading the chip, so
// what a shadow holds decides what the next call writes.
constexpr uint64_t kDacMs = 1000000;
const ConfigV1_MessageType kType7{7};
const ConfigV1_MessageType kType6{6};

// The image's constant and configuration rows (register, last register, value), as written from
// register 0 to register 125 between the lane enables and the alarm configuration.
struct Row {
  uint32_t first;
  uint32_t last;
  uint32_t value;
};
// Ranges are inclusive: {8, 11, 0x0000} stands for four writes. The log comparison is exact, so a
// gap such as 39 to 44 also asserts that those registers are not written. Register 74 is missing
// here because it goes out before the rows, and 4 to 6 because they follow them.
const Row kImageRows[] = {
    {0, 0, 0x0100},   {1, 1, 0x0003},   {2, 2, 0x0002},   {3, 3, 0xF301},   {8, 11, 0x0000},  {12, 15, 0x0400},
    {16, 25, 0x0000}, {26, 26, 0x0003}, {27, 27, 0x0000}, {30, 31, 0x2222}, {32, 32, 0x0000}, {34, 34, 0x1B1B},
    {35, 35, 0x01FF}, {36, 36, 0x0010}, {37, 37, 0x4000}, {38, 38, 0x0080}, {45, 45, 0x0000}, {46, 46, 0xFFFF},
    {47, 47, 0x0004}, {48, 48, 0x0000}, {49, 49, 0x640B}, {50, 50, 0x0300}, {51, 51, 0x46B0}, {52, 52, 0x0000},
    {59, 59, 0xB800}, {60, 60, 0x0050}, {61, 61, 0x0088}, {62, 62, 0x0108}, {63, 63, 0x0000}, {70, 70, 0x0044},
    {71, 71, 0x1802}, {72, 72, 0x10C3}, {73, 73, 0x0000}, {75, 75, 0x1700}, {76, 76, 0x1703}, {77, 77, 0x0100},
    {78, 78, 0x0F4F}, {79, 79, 0x1CC1}, {80, 80, 0x0000}, {81, 82, 0x00FF}, {83, 83, 0x0000}, {84, 84, 0x00FC},
    {85, 85, 0x00FF}, {86, 86, 0x0000}, {87, 88, 0x00FF}, {89, 89, 0x0000}, {90, 91, 0x00FF}, {92, 92, 0x0000},
    {94, 94, 0x0000}, {95, 95, 0x4567}, {96, 96, 0x0123}, {97, 97, 0x0001}, {100, 107, 0x0703},
    {108, 108, 0x0003}, {109, 109, 0x0000}, {110, 125, 0x0000},
};

// programRegisters on an empty store (every read 0) with the board's configuration.
Accesses imageTrace() {
  // Bit 1 of transmit register 0x20 is raised and dropped, with a read-back after both writes,
  // before the first DAC access. Register 3 is written 0 here and gets its final 0xF301 from the
  // rows.
  Accesses t = {txR(0x20, 0), txW(0x20, 0x2), txR(0x20, 0x2), txW(0x20, 0), txR(0x20, 0),
                dacR(108, 0), dacW(108, 0xD), dacR(108, 0xD), dacR(3, 0),       dacW(3, 0),
                dacW(74, 0xF03E), dacR(74, 0xF03E)};
  for (const Row& row : kImageRows) {
    for (uint32_t chip = row.first; chip <= row.last; ++chip) t.push_back(dacW(chip, row.value));
  }
  // The alarm configuration: lanes 0-3 masked, register 5 read first.
  for (const Access& a : {dacW(4, 0x0F0F), dacR(5, 0), dacW(5, 0xEF0B), dacW(6, 0xFFBF), dacW(0, 0x0118),
                          txW(0x20, 0)}) {
    // Register 0 goes out a second time here: the rows gave it 0x0100, and 0x0118 adds bits 3 and
    // 4 once the alarm masks are in place.
    t.push_back(a);
  }
  return t;
}

using DacSteps = DacOnRecorder;

TEST_F(DacSteps, ProgramRegistersWritesTheImageInOrderWithTwentyFiveMsOfSpin) {
  tStatus status;
  const uint64_t before = kalsim::clock::peekNs();
  dac->programRegisters(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(bus.log(), imageTrace());
  // The one-millisecond window catches a pause that was dropped as well as one that was added, and
  // the zero sleep count shows that the time is spun.
  EXPECT_GE(kalsim::clock::peekNs() - before, 25 * kDacMs);
  EXPECT_LT(kalsim::clock::peekNs() - before, 26 * kDacMs);
  EXPECT_EQ(kalsim::clock::sleepCount(), 0u);
}

TEST_F(DacSteps, ResetDataControlAndApplySettingsWithTheBoardsConfiguration) {
  tStatus status;
  dac->resetDataControl(status);
  dac->applySettings(status);
  EXPECT_EQ(status.getCode(), 0);
  // The list holds no reads: applySettings builds its values from the shadows and the
  // configuration. With the board's configuration only register 38 gets a nonzero value among the
  // DAC registers.
  const Accesses expected = {txW(0x00, 0x05), txW(0x30, 0x0100), dacW(38, 0x0080), dacW(1, 0),   dacW(15, 0),
                             dacW(110, 0),    dacW(111, 0),      dacW(112, 0),      dacW(113, 0), dacW(114, 0),
                             dacW(115, 0),    dacW(116, 0),      dacW(117, 0)};
  EXPECT_EQ(bus.log(), expected);
}

// Oversized values must not spill into neighbouring fields. Register 110 takes 0xFF << 1 = 0x01FE
// and 7 cut to 3, << 14 = 0xC000, giving 0xC1FE. Register 117 takes 0x1F cut to 0xF, << 12, plus
// 5, giving 0xF005.
TEST_F(DacSteps, SettingsAreMaskedToTheirFieldsAndKeepTheOtherBits) {
  cbak::Dac38j84Configuration c = cbak::boardDac38j84Configuration();
  c.reg38Bit12And13 = 1;
  c.reg38Bits4To7 = 0xF3;      // low 4 used
  c.reg1Bit11 = 1;
  c.reg1Bit15 = 1;
  c.reg110Bits1To8 = 0xFF;
  c.reg110Bits14To15 = 7;      // low 2 used
  c.reg111Bits0To9 = 0xFFFF;   // low 10 used
  c.reg117Bits12To15 = 0x1F;   // low 4 used
  c.reg117Bits0To2 = 5;
  build(c);
  bus.poke(kDac + 4 * 38, 0x0001);
  tStatus status;
  // The poke changes the bus alone. The refresh brings bit 0 into the shadow, which applySettings
  // modifies without reading the chip: 0x3000 for bits 12 and 13, 0x0030 for the field at bits 4
  // to 7 and the kept 0x0001 make 0x3031.
  dacMap.config38.refresh(status);
  bus.clearLog();
  dac->applySettings(status);
  EXPECT_EQ(status.getCode(), 0);
  const Accesses expected = {dacW(38, 0x3031), dacW(1, 0x8800), dacW(15, 0),     dacW(110, 0xC1FE),
                             dacW(111, 0x03FF), dacW(112, 0),   dacW(113, 0),    dacW(114, 0),
                             dacW(115, 0),     dacW(116, 0),    dacW(117, 0xF005)};
  EXPECT_EQ(bus.log(), expected);
}

TEST_F(DacSteps, ConfigureAlarmsMasksTheDisabledLanesAndKeepsRegisterFiveBitsFourToSeven) {
  tStatus status;
  dac->programRegisters(status);
  bus.poke(kDac + 4 * 5, 0x0FF4);
  bus.clearLog();
  dac->configureAlarms(status);
  EXPECT_EQ(status.getCode(), 0);
  // Register 5 read 0x0FF4, of which bits 4 to 7 (0xF0) survive. The rest comes from the fixed
  // 0xEF0B, so 0xEF0B | 0xF0 = 0xEFFB and the low 4 that was read is dropped.
  const Accesses expected = {dacW(4, 0x0F0F), dacR(5, 0x0FF4), dacW(5, 0xEFFB), dacW(6, 0xFFBF), dacW(0, 0x0118)};
  EXPECT_EQ(bus.log(), expected);
}

// ---- identity, relock, alarms ----

TEST_F(DacSteps, IdentityMismatchWritesTheWholeImageThenStops) {
  bus.poke(kDac + 4 * 127, 0x12);  // bits 3-4 = 2, expected 1
  tStatus status;
  dac->initialize(status);
  EXPECT_EQ(status.getCode(), -52024);
  // The cold path resets the data control, programs the image and reads register 127 after that.
  // On a mismatch that read is the last access: no settings and no alarm clearing follow.
  Accesses expected = {txW(0x00, 0x05), txW(0x30, 0x0100)};
  const Accesses image = imageTrace();
  expected.insert(expected.end(), image.begin(), image.end());
  expected.push_back(dacR(127, 0x12));
  EXPECT_EQ(bus.log(), expected);
}

// 0x0A is 01 010 in binary, so it matches both parts. 0x0B has 3 in the low bits, 0x12 has 2 in
// the high bits and 0x02 has 0 there; one wrong part is enough to fail. reinitialize() succeeds
// with the same wrong words, even right after a failed initialize().
TEST_F(DacSteps, IdentityBitsAreCheckedApartAndOnlyOnTheColdPath) {
  struct IdCase {
    uint32_t word;
    int64_t code;
  };
  // Expected: bits 3-4 = 1, bits 0-2 = 2; bits above 4 are not the identity.
  for (const IdCase& c : {IdCase{0x0A, 0}, IdCase{0xFFE0 | 0x0A, 0}, IdCase{0x0B, -52024}, IdCase{0x12, -52024},
                          IdCase{0x02, -52024}}) {
    SCOPED_TRACE(c.word);
    // This replaces the primitive and nothing else: the bus contents and the map shadows carry
    // over from the previous case.
    build();
    bus.poke(kDac + 4 * 127, c.word);
    tStatus status;
    dac->initialize(status);
    EXPECT_EQ(status.getCode(), c.code);
    tStatus warm;
    dac->reinitialize(warm);
    EXPECT_EQ(warm.getCode(), 0);
  }
}

TEST_F(DacSteps, RelockWithThePllLockedReadsOnce) {
  tStatus status;
  dac->relockPll(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(bus.log(), (Accesses{dacR(108, 0)}));
}

TEST_F(DacSteps, RelockWhoseAlarmNeverClearsGivesUpAfterFourSeconds) {
  // Register 108 reads its PLL alarm whatever is written: a recorder with a fixed word.
  struct StuckAlarm : qxtest::RecordingAccessor {
    uint32_t read32(uint32_t offset, tStatus& status) override {
      // The poke comes just before the base class reads and logs, so the 0 that relockPll has just
      // written is replaced and the log shows 1.
      if (offset == kDac + 4 * 108) poke(offset, 0x1);
      return RecordingAccessor::read32(offset, status);
    }
  } stuck;
  // The fixture's map is bound to the ordinary bus, so the stuck accessor needs a map of its own.
  // core and tx stay on the fixture's bus, which leaves DAC accesses alone in this log.
  nDac38j84RegMap::tDac38j84RegMap map{&stuck, kDac, 0, 0xFFFFFFFF};
  tStatus built;
  cbak::Dac38j84Primitive primitive(cbak::boardDac38j84Configuration(), core, map, tx, 1, 2, reservations.manager,
                                    built);
  const uint64_t before = kalsim::clock::peekNs();
  tStatus status;
  primitive.relockPll(status);
  const uint64_t elapsed = kalsim::clock::peekNs() - before;
  EXPECT_EQ(status.getCode(), -1074097950);
  EXPECT_GE(elapsed, 4000 * kDacMs);
  EXPECT_LT(elapsed, 4001 * kDacMs);
  const Accesses& log = stuck.log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log.front(), dacR(108, 1));
  EXPECT_EQ(log[1], dacW(108, 0));
  EXPECT_EQ(log[2], dacR(108, 1));
  // Once the time is up, relockPll reads register 49 a single time before it returns the error.
  EXPECT_EQ(log.back(), dacR(49, 0));
  // Each pass: a write, then the read 5 us later.
  for (size_t i = 1; i + 1 < log.size(); i += 2) {
    ASSERT_EQ(log[i], dacW(108, 0)) << i;
    ASSERT_EQ(log[i + 1], dacR(108, 1)) << i;
  }
  // A loose floor: with 5 us between write and read, four seconds leave room for at most 800000
  // passes.
  EXPECT_GT(log.size(), 1000u);
  EXPECT_EQ(kalsim::clock::sleepCount(), 0u);
}

// The recorder stores the written 0, so the second read finds bit 0 clear and the loop ends there.
TEST_F(DacSteps, RelockThatClearsOnTheSecondReadReturnsAfterOneWrite) {
  bus.poke(kDac + 4 * 108, 0x1);
  tStatus status;
  dac->relockPll(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(bus.log(), (Accesses{dacR(108, 1), dacW(108, 0), dacR(108, 0)}));
}

struct CheckCase {
  const char* name;
  uint32_t clocking;   // tClockingStatus shadow
  uint32_t lane;       // lane with an error
  uint32_t laneBits;
  uint32_t reg108;
  // 0 when the clocking is not ready, 1 when there is an alarm, 2 when there is none.
  int result;
  // Six is one read for each of the four enabled lanes, 4 to 7, plus two reads of register 108.
  // When the first read of 108 already shows bit 12 the second is skipped, which makes five.
  size_t accesses;
};

TEST_F(DacSteps, StatusCheckTable) {
  const CheckCase cases[] = {
      {"clocking not ready", 0, 4, 1u << 10, 1u << 12, 0, 0},
      {"no alarm", 1u << 28, 0, 0, 0, 2, 6},
      {"lane error bit 10 in an enabled lane", 1u << 28, 5, 1u << 10, 0, 1, 6},
      {"lane error bit 3 in an enabled lane", 1u << 28, 7, 1u << 3, 0, 1, 6},
      {"lane error bit 8 is not an alarm", 1u << 28, 5, 1u << 8, 0, 2, 6},
      {"lane error in a disabled lane ignored", 1u << 28, 2, 1u << 10, 0, 2, 6},
      {"register 108 bit 12 (one read of it)", 1u << 28, 0, 0, 1u << 12, 1, 5},
      {"register 108 bit 2", 1u << 28, 0, 0, 1u << 2, 1, 6},
      {"register 108 bit 0 only", 1u << 28, 0, 0, 1u << 0, 2, 6},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All eight lanes are written so that the error of the case before is gone. Lane 0 with no
    // bits stands for no lane error.
    for (uint32_t lane = 0; lane < 8; ++lane) bus.poke(kDac + 4 * (100 + lane), lane == c.lane ? c.laneBits : 0);
    bus.poke(kDac + 4 * 108, c.reg108);
    tStatus status;
    // checkStatus judges the clocking by this shadow, which is why the not-ready case can expect
    // no bus access at all.
    core.clockingStatus.setRegister(c.clocking, status);
    bus.clearLog();
    // -1 is none of the three results, so a call that leaves the variable untouched fails the
    // comparison.
    int result = -1;
    dac->ConfigV1_checkStatus(5, result, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(bus.log().size(), c.accesses);
  }
  tStatus status;
  int result = -1;
  dac->ConfigV1_checkStatus(4, result, status);
  EXPECT_EQ(status.getCode(), -52006);
}

// A wrong message type is an error, but an unknown code with the right type is silently ignored
// with status 0. That differs from checkStatus, where code 4 returns -52006.
TEST_F(DacSteps, MessagesOfOtherTypesAndCodes) {
  tStatus wrongType;
  dac->ConfigV1_sendMessage(5, kType6, wrongType);
  EXPECT_EQ(wrongType.getCode(), -52002);
  tStatus otherCode;
  dac->ConfigV1_sendMessage(4, kType7, otherCode);
  EXPECT_EQ(otherCode.getCode(), 0);
  EXPECT_TRUE(bus.log().empty());
  // Clocking not ready: read, nothing else.
  tStatus notReady;
  dac->ConfigV1_sendMessage(5, kType7, notReady);
  EXPECT_EQ(notReady.getCode(), 0);
  EXPECT_EQ(bus.log(), (Accesses{qxtest::read32(kClockingStatus, 0)}));
}

// Register 104 is lane 4, an enabled lane, and bit 10 counts as an alarm. The rearm checks for
// alarms first and leaves the chip alone if it finds one.
TEST_F(DacSteps, RearmWithAnAlarmPresentWritesNothing) {
  bus.poke(kClockingStatus, 1u << 28);
  bus.poke(kDac + 4 * 104, 1u << 10);
  tStatus status;
  dac->ConfigV1_sendMessage(5, kType7, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(bus.writes().empty());
}

// Lanes 100 to 107 are cleared whether enabled or not, then 108. Bit 17 of transmit register 0x20
// is the last write, after the alarms are gone. Bit 16 of that register reads 0 here, so the
// handshake does not have to wait.
TEST_F(DacSteps, RearmWithoutAlarmClearsAndCompletesTheHandshake) {
  bus.poke(kClockingStatus, 1u << 28);
  tStatus status;
  dac->ConfigV1_sendMessage(5, kType7, status);
  EXPECT_EQ(status.getCode(), 0);
  // Register 92 bit 3 was clear: written once (set).
  const Accesses expected = {dacW(92, 0x8),  dacW(100, 0), dacW(101, 0), dacW(102, 0), dacW(103, 0), dacW(104, 0),
                             dacW(105, 0),   dacW(106, 0), dacW(107, 0), dacW(108, 0), txW(0x20, 1u << 17)};
  EXPECT_EQ(bus.writes(), expected);
}

TEST_F(DacSteps, ClearAlarmsPulsesRegister92LowWhenItsBitWasSet) {
  tStatus status;
  // The forced write leaves 0x8 in the shadow as well as on the bus. With bit 3 already set,
  // clearAlarms has to write 0x0 before 0x8 to make an edge, where the rearm above needed a single
  // write.
  dacMap.config92.writeRegister(0x8, status, true);
  bus.clearLog();
  dac->clearAlarms(true, status);
  EXPECT_EQ(status.getCode(), 0);
  const Accesses writes = bus.writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0], dacW(92, 0x0));
  EXPECT_EQ(writes[1], dacW(92, 0x8));
  EXPECT_EQ(writes[2], dacW(100, 0));
}

TEST_F(DacSteps, TransmitAlarmStuckTimesOutAfter500MsAndRefreshesTheAlarms) {
  // Nothing on the recorder clears bit 16, so the poll runs for its full 500 ms and ends in
  // -52007.
  bus.poke(kDacControl, 1u << 16);
  const uint64_t before = kalsim::clock::peekNs();
  tStatus status;
  dac->clearAlarms(true, status);
  EXPECT_EQ(status.getCode(), -52007);
  EXPECT_GE(kalsim::clock::peekNs() - before, 500 * kDacMs);
  EXPECT_LT(kalsim::clock::peekNs() - before, 501 * kDacMs);
  // Bit 17 never written; the alarms read again after the poll.
  for (const Access& a : bus.writes()) EXPECT_NE(a.address, kDacControl);
  EXPECT_EQ(bus.log().back(), dacR(108, 0));
  EXPECT_EQ(kalsim::clock::sleepCount(), 0u);
}

// ---- IQ requests and list abort ----

TEST_F(DacSteps, IqRoutingAndChannelTables) {
  struct IqCase {
    bool routing;
    uint32_t first;
    uint32_t second;
    uint32_t before;
    uint32_t after;
  };
  // Routing: bit 8 follows the first value and bit 9 is set when both are equal, so 1,1 gives
  // 0x0300; a 2 on either side leaves both bits alone. Channels: the first value picks bit 0 for 1
  // or bit 4 for 2, the second picks bit 1 or bit 5, and 0 clears the pair. So 1,2 gives 0x0021.
  // An out-of-range channel skips its own side: 0,7 on 0x0033 clears 0x11 and keeps 0x22.
  const IqCase cases[] = {
      {true, 0, 1, 0x0300, 0x0000}, {true, 1, 0, 0x0000, 0x0100}, {true, 0, 0, 0x0000, 0x0200},
      {true, 1, 1, 0x0000, 0x0300}, {true, 2, 0, 0x0100, 0x0100}, {true, 1, 2, 0x0200, 0x0200},
      {false, 0, 0, 0x0133, 0x0100}, {false, 1, 1, 0x0130, 0x0103}, {false, 2, 2, 0x0103, 0x0130},
      {false, 1, 2, 0x0000, 0x0021}, {false, 3, 3, 0x0112, 0x0112}, {false, 0, 7, 0x0033, 0x0022},
  };
  for (const IqCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.routing << " " << c.first << "," << c.second);
    tStatus status;
    // Forced so that the shadow and the bus both hold the starting value; the request is then
    // compared with it, and an unchanged result must produce no write.
    tx.dacDataControl.writeRegister(c.before, status, true);
    bus.clearLog();
    if (c.routing) {
      dac->programIQRouting(c.first, c.second, status);
    } else {
      dac->programIQChannelConfiguration(c.first, c.second, status);
    }
    EXPECT_EQ(status.getCode(), 0);
    if (c.after == c.before) {
      EXPECT_TRUE(bus.log().empty());
    } else {
      EXPECT_EQ(bus.log(), (Accesses{txW(0x30, c.after)}));
    }
  }
}

TEST_F(DacSteps, ListAbortMakesTheNextRoutingWriteAndTheNextReservationDirty) {
  // The holder's second reservation finds the DAC as it left it (1); after an abort it does not.
  tStatus status;
  reservation_ReservationDirtiness dirtiness = 0;
  rfkyoreserve::ReservationClientID holder{};
  // The value returned is that of the second reservation. The first one makes this holder the
  // latest user, so its own dirtiness says nothing about the DAC being left untouched.
  const auto reserveAgain = [&] {
    dac->policy().reserve({9}, dirtiness, holder, status);
    dac->policy().release({9});
    dac->policy().reserve({9}, dirtiness, holder, status);
    dac->policy().release({9});
    return dirtiness;
  };
  EXPECT_EQ(reserveAgain(), 1u);

  dac->programIQRouting(1, 0, status);
  bus.clearLog();
  dac->programIQRouting(1, 0, status);
  EXPECT_TRUE(bus.log().empty());

  tStatus failed;
  failed.setCode(-1, "t", "f", 1);
  // Called with a failed status the abort has no effect: the same routing still counts as current
  // and is not written again.
  dac->onListAbort(failed);
  dac->programIQRouting(1, 0, status);
  EXPECT_TRUE(bus.log().empty());

  // With a good status the known state is dropped. The same request now goes out, and the
  // reservation below reports 0 where the same client got 1 before.
  dac->onListAbort(status);
  dac->programIQRouting(1, 0, status);
  EXPECT_EQ(bus.log(), (Accesses{txW(0x30, 0x0100)}));
  // This reservation is not released, so client 9 still holds the DAC when client 10 asks for it
  // below.
  dac->policy().reserve({9}, dirtiness, holder, status);
  EXPECT_EQ(dirtiness, 0u);
  EXPECT_EQ(status.getCode(), 0);
  // A second client is refused with the DAC's own code.
  tStatus other;
  dac->policy().reserve({10}, dirtiness, holder, other);
  EXPECT_EQ(other.getCode(), -1074097771);
}

TEST_F(DacSteps, PolicyIsRegisteredForThePrimitivesLife) {
  // Copied now because the id is needed after the primitive is gone.
  const rfkyoreserve::ReservationPolicyID id = dac->policyId();
  tStatus found;
  EXPECT_EQ(reservations.manager.findToken("QX-KWEG Exclusive Resource", found).value, id.value);
  EXPECT_EQ(found.getCode(), 0);
  EXPECT_STREQ(dac->policy().getDescriptor(), "QX-KWEG Exclusive Resource");
  dac.reset();
  tStatus status;
  // The failure is the proof: the destructor has already unregistered the policy, so the manager
  // no longer accepts its id.
  reservations.manager.unregisterPolicy(id, status);
  EXPECT_NE(status.getCode(), 0);
}

} // namespace
