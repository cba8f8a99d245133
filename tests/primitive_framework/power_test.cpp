// Power sequencing on the simulated board's power control: the words in order, the supplies check,
// each poll's limit, the final 10 ms, sleeping and spinning waits; and on a plain echo of the words.
#include <gtest/gtest.h>

#include <vector>

#include "bringup_rig.h"
#include "kalsim/kalsim.h"
#include "primitive_framework/basecard_power_primitive.h"
#include "support/recording_accessor.h"

namespace {

using board::PowerControl;
using nQXAPALS100::tStatus;
using PowerWrites = std::vector<PowerControl::Write>;

constexpr int64_t kNotGood = -1074098142;
constexpr uint64_t kPowerMs = 1000000;

const PowerWrites kWords = {{0x10864, 0xC0BF},     {0x1086C, 0xCC000},    {0x1086C, 0xCCC},     {0x10868, 0xC00},
                            {0x10864, 0xC000000},  {0x10868, 0xC0000000}, {0x10868, 0xC000000}, {0x10868, 0xC0C000},
                            {0x10868, 0xCC},       {0x10868, 0xC0000},    {0x10878, 0xCC},      {0x10878, 0xCF000}};

PowerWrites first(size_t n) { return PowerWrites(kWords.begin(), kWords.begin() + n); }

class PowerOnBoard : public bringup::BringUpOnBoard {
protected:
  struct Run {
    int64_t code;
    uint64_t elapsedNs;
    uint64_t sleptNs;
  };
  Run run() {
    cbak::BasecardPowerPrimitive power(&maps->getCoreBasebandEndpoint()->controlCpld);
    tStatus status;
    const uint64_t slept = kalsim::clock::sleptNs();
    const uint64_t start = kalsim::clock::peekNs();
    power.initialize(status);
    return {status.getCode(), kalsim::clock::peekNs() - start, kalsim::clock::sleptNs() - slept};
  }
};

TEST_F(PowerOnBoard, TheTwelveWordsInOrderWithTwoSleepsAndTheFinalWait) {
  const Run r = run();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(board->powerControl().writes(), kWords);
  EXPECT_GE(r.elapsedNs, 510 * kPowerMs);
  // The two 250 ms waits sleep (whole milliseconds, then the rest in sleeps of 0); the 1 ms steps
  // and the final wait spin.
  EXPECT_GE(r.sleptNs, 498 * kPowerMs);
  EXPECT_LE(r.sleptNs, 500 * kPowerMs);
  // Bit 19 of the second main status is good at once; the sequence still ends 10 ms after the
  // last word.
  EXPECT_GE(kalsim::clock::peekNs() - board->powerControl().lastWriteNs(), 10 * kPowerMs);
  EXPECT_LT(kalsim::clock::peekNs() - board->powerControl().lastWriteNs(), 11 * kPowerMs);
  EXPECT_EQ(board->powerControl().status(0x08) & 0x80088u, 0x80088u);

  // Again on rails already on: the same words, the polls succeed at once.
  const Run again = run();
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(board->powerControl().writes().size(), 24u);
  EXPECT_LT(again.elapsedNs, 520 * kPowerMs);
}

class BadSupplies : public PowerOnBoard {
  void configure(board::BoardConfig& c) override { c.bringUp.power.startupSupplies = 0x7; }
};

TEST_F(BadSupplies, FailAtOnceWithNothingWritten) {
  const Run r = run();
  EXPECT_EQ(r.code, kNotGood);
  EXPECT_TRUE(board->powerControl().writes().empty());
  EXPECT_LT(r.elapsedNs, kPowerMs);
}

// Each poll with its rail held off: the limit, then the failure, nothing written after it.
struct HeldRail {
  uint32_t offset;
  uint32_t bit;
  size_t wordsBefore;
};
class HeldRailOnBoard : public bringup::BringUpOnBoard, public ::testing::WithParamInterface<HeldRail> {
protected:
  void configure(board::BoardConfig& c) override {
    c.bringUp.power.railNeverGoodOffset = GetParam().offset;
    c.bringUp.power.railNeverGoodBit = GetParam().bit;
  }
};

TEST_P(HeldRailOnBoard, FailsAfterItsLimitWithNothingLaterWritten) {
  cbak::BasecardPowerPrimitive power(&maps->getCoreBasebandEndpoint()->controlCpld);
  tStatus status;
  const uint64_t sleeps = kalsim::clock::sleepCount();
  power.initialize(status);
  EXPECT_EQ(status.getCode(), kNotGood);
  EXPECT_EQ(board->powerControl().writes(), first(GetParam().wordsBefore));
  // The polls before the first 250 ms wait spin through their 1000 ms.
  if (GetParam().wordsBefore < 8) {
    EXPECT_EQ(kalsim::clock::sleepCount(), sleeps);
  }
  EXPECT_GE(kalsim::clock::peekNs() - board->powerControl().lastWriteNs(), 1000 * kPowerMs);
  EXPECT_LT(kalsim::clock::peekNs() - board->powerControl().lastWriteNs(), 1010 * kPowerMs);
}

INSTANTIATE_TEST_SUITE_P(EachPoll, HeldRailOnBoard,
                         ::testing::Values(HeldRail{0x0C, 3, 3}, HeldRail{0x08, 11, 4}, HeldRail{0x04, 27, 5},
                                           HeldRail{0x08, 31, 6}, HeldRail{0x08, 27, 7}, HeldRail{0x08, 7, 9},
                                           HeldRail{0x08, 19, 10}, HeldRail{0x18, 19, 12}));

class SlowRails : public PowerOnBoard {
  void configure(board::BoardConfig& c) override { c.bringUp.power.rampDelayNs = 3 * kPowerMs; }
};

TEST_F(SlowRails, LengthenThePollsOnly) {
  const Run r = run();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(board->powerControl().writes(), kWords);
  EXPECT_GE(r.elapsedNs, 510 * kPowerMs + 6 * 3 * kPowerMs);
  EXPECT_LE(r.sleptNs, 500 * kPowerMs);
}

// A board whose status registers only echo the last word written: the fields of earlier commands
// are lost, and the sequence fails at its poll of receiver bits 3, 7 and 19.
class PowerOnAnEcho : public qxtest::VirtualTimeTest {};

TEST_F(PowerOnAnEcho, FailsAtTheReceiverPollAfterTheNineteenthStep) {
  qxtest::RecordingAccessor echo;
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap cpld(&echo, 0, 0, 0xFFFFFFFF);
  echo.poke(0x70, 0xF);
  cbak::BasecardPowerPrimitive power(&cpld);
  tStatus status;
  power.initialize(status);
  EXPECT_EQ(status.getCode(), kNotGood);
  const std::vector<qxtest::Access> writes = echo.writes();
  ASSERT_EQ(writes.size(), 10u);
  EXPECT_EQ(writes.back(), qxtest::write32(0x68, 0xC0000));
}

} // namespace
