#include "platform/time/timeout.h"

#include <limits>

#include "platform/time/pollers.h"
#include "support/platform_fixture.h"

namespace {

using nQX9713K000::nQXAPAL000::convertTime;
using nQX9713K000::nQXAPAL000::tSleepEfficientTimeout;
using nQX9713K000::nQXAPAL000::tSleepPreciseTimeout;
using nQX9713K000::nQXAPAL000::tSpinPreciseTimeout;
using nQX9713K000::nQXAPAL000::tTimebaseEfficient;
using nQX9713K000::nQXAPAL000::tTimebasePrecise;
using nQX9713K000::nQXAPAL000::tTimeout;
using nQX9713K000::nQXAPAL000::tTimeWasterSpin;

constexpr auto kNs = nQXAPAL200_kTimeUnitNanoseconds;
constexpr auto kUs = nQXAPAL200_kTimeUnitMicroseconds;
constexpr auto kMs = nQXAPAL200_kTimeUnitMilliseconds;
constexpr auto kS = nQXAPAL200_kTimeUnitSeconds;
constexpr auto kMin = nQXAPAL200_kTimeUnitMinutes;
constexpr auto kH = nQXAPAL200_kTimeUnitHours;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

class TimeoutTest : public qxtest::VirtualTimeTest {};

TEST(TimeUnits, ConversionWalksUnitByUnit) {
  struct Case {
    uint64_t amount;
    nQXAPAL200_tTimeUnit from, to;
    uint64_t expected;
  };
  const Case cases[] = {
      {7, kMs, kMs, 7},
      {1, kMs, kNs, 1'000'000},
      {2, kH, kS, 7200},
      {1, kH, kNs, 3'600'000'000'000ull},
      {1999, kUs, kMs, 1},              // towards a coarser unit: truncated
      {59'999'999'999ull, kNs, kMin, 0}, // truncated at every step: 59.999 s is 0 min
      {5399, kS, kH, 1},                 // 89 min 59 s: 89 min, then 1 h
      {2'000'000'000, kNs, kS, 2},
      {kMax / 1000 + 1, kUs, kNs, kMax}, // beyond 64 bits: saturates
      {10'000'000, kH, kNs, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convertTime(c.amount, c.from, c.to), c.expected) << c.amount << " from " << c.from << " to " << c.to;
  }
}

// The amount is the timeout in the timebase's unit plus one tick of it.
TEST_F(TimeoutTest, AmountAddsOneTickOfTheTimebase) {
  EXPECT_EQ(tSpinPreciseTimeout(1, kMs, false).getAmount(), 1'000'001u);
  EXPECT_EQ(tSpinPreciseTimeout(1, kMs, false).getUnit(), kNs);
  EXPECT_EQ(tSleepEfficientTimeout(1, kMs, false).getAmount(), 1000u + kalsim::kTimerIntervalUs);
  EXPECT_EQ(tSleepEfficientTimeout(1, kMs, false).getUnit(), kUs);
  EXPECT_EQ(tSleepEfficientTimeout(0, kMs, false).getAmount(), uint64_t{kalsim::kTimerIntervalUs});
  // The tick would overflow: the converted amount stands.
  EXPECT_EQ(tSpinPreciseTimeout(kMax, kNs, false).getAmount(), kMax);
  EXPECT_EQ(tSpinPreciseTimeout(10'000'000, kH, false).getAmount(), kMax);
}

// Amount and elapsed time are converted on their own before the subtraction.
TEST_F(TimeoutTest, RemainingTimeConvertsAmountAndElapsedSeparately) {
  kalsim::clock::setReadStepNs(0);
  tSleepPreciseTimeout timeout(5, kMs, false);
  EXPECT_FALSE(timeout.isRunning());
  EXPECT_EQ(timeout.getRemainingTime(kNs), 5'000'001u);
  timeout.start();
  kalsim::clock::advanceNs(2'000'002);
  EXPECT_EQ(timeout.getElapsedTime(), 2'000'002u);
  EXPECT_EQ(timeout.getRemainingTime(kMs), 3u); // 5 - 2, not 2'999'999 ns truncated
  EXPECT_EQ(timeout.getRemainingTime(kNs), 2'999'999u);
  EXPECT_FALSE(timeout.hasExpired());
  kalsim::clock::advanceNs(2'999'999);
  EXPECT_TRUE(timeout.hasExpired());
  EXPECT_EQ(timeout.getRemainingTime(kMs), 0u);
}

// waitForTimeout returns once the amount has passed, and not much later.
TEST_F(TimeoutTest, WaitForTimeoutWastesTheTimeOnEachTimebase) {
  const uint64_t tickNs = uint64_t{kalsim::kTimerIntervalUs} * 1000;
  struct Case {
    const char* name;
    uint64_t (*wait)(uint64_t ms); // runs the wait; returns its amount in nanoseconds
    uint64_t slackNs;              // how far past the amount the wait may end
  };
  const Case cases[] = {
      {"sleep precise", [](uint64_t ms) {
         tSleepPreciseTimeout timeout(ms, kMs, true);
         timeout.waitForTimeout();
         EXPECT_TRUE(timeout.hasExpired());
         return timeout.getAmount();
       }, 100'000},
      {"spin precise", [](uint64_t ms) {
         tSpinPreciseTimeout timeout(ms, kMs, true);
         timeout.waitForTimeout();
         return timeout.getAmount();
       }, 100'000},
      {"sleep efficient", [](uint64_t ms) {
         tSleepEfficientTimeout timeout(ms, kMs, true);
         timeout.waitForTimeout();
         return timeout.getAmount() * 1000;
       }, tickNs},
      {"spin efficient", [](uint64_t ms) {
         tTimeout<tTimeWasterSpin, tTimebaseEfficient> timeout(ms, kMs, true);
         timeout.waitForTimeout();
         return timeout.getAmount() * 1000;
       }, tickNs},
  };
  for (const Case& c : cases) {
    for (const uint64_t ms : {uint64_t{1}, uint64_t{10}, uint64_t{1000}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << ms << " ms");
      const uint64_t before = kalsim::clock::peekNs();
      const uint64_t amountNs = c.wait(ms);
      const uint64_t spent = kalsim::clock::peekNs() - before;
      // The timer counts whole ticks: the efficient wait may end up to one tick before the amount.
      const uint64_t early = c.slackNs == tickNs ? tickNs : 0;
      EXPECT_GE(spent + early, amountNs);
      EXPECT_LE(spent, amountNs + c.slackNs);
    }
  }
}

} // namespace
