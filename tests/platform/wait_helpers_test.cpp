// The tests' own waits for another thread: eventually answers from the look that held, and a
// thread's wait is told apart from the other waits it passes through on its way.
#include <gtest/gtest.h>

#include <chrono>

#include "device_core/on_thread.h"
#include "kalsim/kalsim.h"
#include "support/eventually.h"
#include "support/platform_fixture.h"

namespace {

using namespace std::chrono_literals;

class WaitHelpersTest : public qxtest::PlatformTest {};

constexpr const char* kFirstWait = "(anonymous namespace)::waitFirst";
constexpr const char* kSecondWait = "(anonymous namespace)::waitSecond";

// Two waits made by two functions of their own. The barrier keeps each call out of a tail position,
// so that its frame stays.
[[gnu::noinline]] int32_t waitFirst(nQXKAL100_tSingleUseEvent* event) {
  const int32_t result = nQXKAL100_waitForSingleUseEvent(event);
  asm volatile("" ::: "memory");
  return result;
}
[[gnu::noinline]] int32_t waitSecond(nQXKAL100_tSingleUseEvent* event) {
  const int32_t result = nQXKAL100_waitForSingleUseEvent(event);
  asm volatile("" ::: "memory");
  return result;
}

// A condition that holds at its first look and never again: the answer is the look that held.
TEST_F(WaitHelpersTest, EventuallyAnswersFromTheLookThatHeld) {
  int looks = 0;
  EXPECT_TRUE(qxtest::eventually([&] { return ++looks == 1; }));
  EXPECT_EQ(looks, 1);
  looks = 0;
  EXPECT_FALSE(qxtest::eventually([&] { return ++looks < 0; }, 5ms));
  EXPECT_GE(looks, 1);
}

// A thread blocked in one wait on its way to another is not yet in the wait a test names: the check
// waits for that one, and then finds the thread still in it.
TEST_F(WaitHelpersTest, AThreadIsInTheWaitItsFunctionMakes) {
  nQXKAL100_tSingleUseEvent first;
  nQXKAL100_tSingleUseEvent second;
  nQXKAL100_initializeSingleUseEvent(&first);
  nQXKAL100_initializeSingleUseEvent(&second);
  qxtest::OnThread waiting([&] { return waitFirst(&first) + waitSecond(&second); });
  ASSERT_TRUE(waiting.blockedOrAnswered(kFirstWait)) << waiting.where();
  EXPECT_TRUE(kalsim::threads::isBlocked(waiting.handle()));
  EXPECT_FALSE(waiting.blockedOrAnswered(kSecondWait, 20ms)) << "a thread in its first wait counted as in its second";
  EXPECT_FALSE(waiting.stillWaiting(kSecondWait));
  nQXKAL100_releaseSingleUseEvent(&first);
  EXPECT_TRUE(waiting.blockedOrAnswered(kSecondWait)) << waiting.where();
  EXPECT_TRUE(waiting.stillWaiting(kSecondWait));
  EXPECT_FALSE(waiting.stillWaiting(kFirstWait));
  nQXKAL100_releaseSingleUseEvent(&second);
  EXPECT_EQ(waiting.join(), 0);
}

} // namespace
