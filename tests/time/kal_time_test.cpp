// The kernel layer's time calls on the platform clock.
#include <chrono>
#include <thread>

#include "qxkal/kal.h"
#include "support/platform_fixture.h"

namespace {

// Checks the kernel layer's clock, sleep and thread calls: under the virtual clock one sleep must
// move the counter, the ticks and the time of day together, while a plain test compares the time
// of day with the system clock.
class KalTimeTest : public qxtest::VirtualTimeTest {};

TEST_F(KalTimeTest, CountersFollowTheVirtualClock) {
  EXPECT_EQ(nQXKAL100_getTimerInterval(), kalsim::kTimerIntervalUs);
  const uint64_t counter = nQXKAL1_getMonotonicCounter();
  const uint64_t ticks = nQXKAL110_getTimerCount();
  const uint64_t dayUs = nQXKAL100_getTimeOfDay();
  const auto realBefore = std::chrono::steady_clock::now();
  nQXKAL250_sleepTimeout(3'600'000'000ull); // an hour
  const auto realSpent = std::chrono::steady_clock::now() - realBefore;
  // Real time is measured apart from the virtual clock, so a sleep that really blocked for the
  // hour would fail here.
  EXPECT_LT(realSpent, std::chrono::seconds(1));
  EXPECT_GE(nQXKAL1_getMonotonicCounter() - counter, 3'600'000'000'000ull);
  // With 4000 us a tick, the hour is 900,000 ticks.
  EXPECT_GE(nQXKAL110_getTimerCount() - ticks, 3'600'000'000ull / kalsim::kTimerIntervalUs);
  EXPECT_GE(nQXKAL100_getTimeOfDay() - dayUs, 3'600'000'000ull);
}

TEST(KalTime, TimeOfDayIsTheWallClockInRealTime) {
  kalsim::reset();
  const uint64_t wallUs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const uint64_t dayUs = nQXKAL100_getTimeOfDay();
  // Subtracts the smaller from the larger, since an unsigned difference below zero would wrap to a
  // huge value.
  EXPECT_LT(dayUs > wallUs ? dayUs - wallUs : wallUs - dayUs, 5'000'000u);
}

TEST(KalThreads, HandlesAndIdentifiersArePerThread) {
  nQXKAL100_tThread* const mine = nQXKAL100_getThreadHandle();
  const uint64_t myId = nQXKAL100_getThreadIdentifier();
  EXPECT_NE(mine, nullptr);
  EXPECT_NE(myId, 0u);
  EXPECT_EQ(nQXKAL100_getThreadHandle(), mine);
  nQXKAL100_tThread* theirs = nullptr;
  uint64_t theirId = 0;
  std::thread other([&] {
    theirs = nQXKAL100_getThreadHandle();
    theirId = nQXKAL100_getThreadIdentifier();
  });
  // The join must come before the comparisons: it makes the other thread's writes to both captured
  // variables visible here.
  other.join();
  EXPECT_NE(theirs, mine);
  EXPECT_NE(theirId, myId);
  EXPECT_NE(theirId, 0u);
}

} // namespace
