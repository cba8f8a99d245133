#include "platform/sync/event.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "helpers.h"
#include "platform/status/status_codes.h"

namespace {

using nQX9713K000::nQXAPAL000::kStatusInterrupted;
using nQX9713K000::nQXAPAL000::kStatusMemoryFull;
using nQX9713K000::nQXAPAL000::kStatusTimeout;
using nQX9713K000::nQXAPAL000::tEvent;
using nQXAPALS100::tExtendedStatus;
using synctest::DriverThread;
using synctest::tStatus;

constexpr bool kAutoReset = true;
constexpr bool kManual = false;

// Records the order in which waiter threads return from their waits.
class WakeLog {
public:
  void add(int who) {
    std::lock_guard<std::mutex> guard(lock_);
    order_.push_back(who);
  }
  std::vector<int> order() {
    std::lock_guard<std::mutex> guard(lock_);
    return order_;
  }
  bool waitForSize(size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (order().size() >= size) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
  }

private:
  std::mutex lock_;
  std::vector<int> order_;
};

class EventTest : public qxtest::PlatformTest {};
class EventVirtualTimeTest : public qxtest::VirtualTimeTest {};

TEST_F(EventTest, TryOnceTakesOrRefusesTheSignal) {
  struct Case {
    bool autoReset;
    uint32_t initialCount;
    bool obtained;
    uint32_t countAfter;
  };
  const Case cases[] = {
      {kAutoReset, 0, false, 0},
      {kAutoReset, 1, true, 0}, // the wait consumes the signal
      {kManual, 0, false, 0},
      {kManual, 1, true, 1}, // a manual event stays signalled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "autoReset " << c.autoReset << " count " << c.initialCount);
    tStatus status;
    tEvent event(c.autoReset, c.initialCount, status);
    ASSERT_EQ(status.getCode(), 0);
    tExtendedStatus waitStatus;
    EXPECT_EQ(event.wait(tEvent::kTryOnce, false, waitStatus), c.obtained);
    if (c.obtained) {
      EXPECT_EQ(waitStatus.getCode(), 0);
    } else {
      EXPECT_EQ(waitStatus.getCode(), kStatusTimeout);
      EXPECT_EQ(waitStatus.getLine(), 2314u);
    }
    EXPECT_EQ(event.getCount(), c.countAfter);
  }
}

TEST_F(EventTest, ReleaseWithoutWaitersKeepsOneSignal) {
  tStatus status;
  tEvent event(kAutoReset, 0, status);
  event.release();
  event.release(); // already signalled: nothing changes
  EXPECT_EQ(event.getCount(), 1u);
  EXPECT_TRUE(event.wait(tEvent::kWaitForever, false, status));
  EXPECT_EQ(event.getCount(), 0u);
  EXPECT_FALSE(event.wait(tEvent::kTryOnce, false, status));
  EXPECT_EQ(status.getCode(), kStatusTimeout);
}

// Closing takes a pending signal back in both modes; a waiter queued before the close stays queued
// and the next release still wakes it.
TEST_F(EventTest, CloseDropsTheSignalAndKeepsTheWaiters) {
  for (const bool autoReset : {kAutoReset, kManual}) {
    SCOPED_TRACE(autoReset ? "auto-reset" : "manual");
    tStatus status;
    tEvent event(autoReset, 1, status);
    event.close();
    EXPECT_EQ(event.getCount(), 0u);
    tStatus tried;
    EXPECT_FALSE(event.wait(tEvent::kTryOnce, false, tried));
    EXPECT_EQ(tried.getCode(), kStatusTimeout);

    WakeLog log;
    DriverThread waiter([&event, &log] {
      event.waitForever();
      log.add(1);
    });
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));
    event.close();
    EXPECT_TRUE(kalsim::threads::isBlocked(waiter.handle()));
    event.release();
    ASSERT_TRUE(log.waitForSize(1));
  }
}

TEST_F(EventTest, WaitWithAnErrorDoesNothing) {
  tStatus status;
  tEvent event(kAutoReset, 1, status);
  status.setCode(-1, "test", "test", 1);
  EXPECT_FALSE(event.wait(tEvent::kTryOnce, false, status));
  EXPECT_EQ(status.getCode(), -1);
  EXPECT_EQ(event.getCount(), 1u);
}

TEST_F(EventTest, SpinLockFailureIsReported) {
  kalsim::faults::failNth(kalsim::FaultPoint::SpinLockCreation, 1);
  tExtendedStatus status;
  tEvent event(kAutoReset, 0, status);
  EXPECT_EQ(status.getCode(), kStatusMemoryFull);
  EXPECT_EQ(status.getLine(), 2159u);
}

// Auto-reset: each release wakes the oldest waiter, and the signal goes to it directly.
TEST_F(EventTest, AutoResetWakesWaitersInArrivalOrder) {
  tStatus status;
  tEvent event(kAutoReset, 0, status);
  WakeLog log;
  constexpr int kWaiters = 4;
  std::vector<std::unique_ptr<DriverThread>> threads;
  for (int i = 0; i < kWaiters; ++i) {
    // Timed waits and plain waits share the same queue.
    const uint32_t timeout = i % 2 == 0 ? tEvent::kWaitForever : 60'000;
    threads.push_back(std::make_unique<DriverThread>([&event, &log, i, timeout] {
      tStatus waitStatus;
      if (event.wait(timeout, true, waitStatus) && waitStatus.isClean()) log.add(i);
    }));
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(threads.back()->handle()));
  }
  for (int i = 0; i < kWaiters; ++i) {
    event.release();
    ASSERT_TRUE(log.waitForSize(static_cast<size_t>(i) + 1));
    EXPECT_EQ(event.getCount(), 0u);
  }
  EXPECT_EQ(log.order(), (std::vector<int>{0, 1, 2, 3}));
}

// Manual: one release wakes every waiter and the event stays signalled.
TEST_F(EventTest, ManualReleaseWakesEveryWaiterAndStaysSignalled) {
  tStatus status;
  tEvent event(kManual, 0, status);
  WakeLog log;
  std::vector<std::unique_ptr<DriverThread>> threads;
  for (int i = 0; i < 3; ++i) {
    threads.push_back(std::make_unique<DriverThread>([&event, &log, i] {
      event.waitForever();
      log.add(i);
    }));
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(threads.back()->handle()));
  }
  event.release();
  ASSERT_TRUE(log.waitForSize(3));
  EXPECT_EQ(event.getCount(), 1u);
  tStatus later;
  EXPECT_TRUE(event.wait(tEvent::kTryOnce, false, later));
  EXPECT_EQ(event.getCount(), 1u);
}

TEST_F(EventVirtualTimeTest, TimedWaitExpiresOnVirtualTime) {
  for (const bool interruptible : {false, true}) {
    SCOPED_TRACE(interruptible ? "interruptible" : "plain");
    tStatus status;
    tEvent event(kAutoReset, 0, status);
    tExtendedStatus waitStatus;
    const uint64_t virtualBefore = kalsim::clock::peekNs();
    const auto realBefore = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.wait(1000, interruptible, waitStatus));
    const auto realSpent = std::chrono::steady_clock::now() - realBefore;
    EXPECT_EQ(waitStatus.getCode(), kStatusTimeout);
    EXPECT_GE(kalsim::clock::peekNs() - virtualBefore, 1'000'000'000u);
    EXPECT_LT(realSpent, std::chrono::milliseconds(900)); // the second passed on the virtual clock
    // The expired waiter left the queue: a later release keeps the signal.
    event.release();
    EXPECT_EQ(event.getCount(), 1u);
  }
}

TEST_F(EventTest, TimedWaitObtainsAReleaseBeforeItsLimit) {
  tStatus status;
  tEvent event(kAutoReset, 0, status);
  std::atomic<bool> obtained{false};
  tStatus waitStatus;
  DriverThread waiter([&] { obtained = event.wait(60'000, false, waitStatus); });
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));
  event.release();
  waiter.join();
  EXPECT_TRUE(obtained);
  EXPECT_EQ(waitStatus.getCode(), 0);
  EXPECT_EQ(event.getCount(), 0u);
}

// An interrupted wait fails with -52025 and leaves the queue: the next release is kept.
TEST_F(EventTest, InterruptedWaitsFailAndLeaveTheQueue) {
  struct Case {
    const char* name;
    uint32_t timeout;
    uint64_t line;
  };
  // A timed wait's code comes from its waiter's short record, without an origin.
  const Case cases[] = {{"unlimited", tEvent::kWaitForever, 2347}, {"timed", 60'000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    tEvent event(kAutoReset, 0, status);
    std::atomic<bool> obtained{true};
    tExtendedStatus waitStatus;
    DriverThread waiter([&] { obtained = event.wait(c.timeout, true, waitStatus); });
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));
    ASSERT_TRUE(kalsim::threads::interrupt(waiter.handle()));
    waiter.join();
    EXPECT_FALSE(obtained);
    EXPECT_EQ(waitStatus.getCode(), kStatusInterrupted);
    EXPECT_EQ(waitStatus.getLine(), c.line);
    event.release();
    EXPECT_EQ(event.getCount(), 1u);
  }
}

// A wait that cannot be interrupted ignores the interruption; one whose signal was handed over
// before the interruption counts as successful.
TEST_F(EventTest, InterruptionAfterTheSignalOrOfAPlainWaitIsNoFailure) {
  for (const bool interruptible : {false, true}) {
    SCOPED_TRACE(interruptible ? "interruptible" : "plain");
    tStatus status;
    tEvent event(kAutoReset, 0, status);
    std::atomic<bool> obtained{false};
    tStatus waitStatus;
    std::atomic<bool> go{false};
    DriverThread waiter([&] {
      obtained = event.wait(tEvent::kWaitForever, interruptible, waitStatus);
      while (!go) std::this_thread::yield();
    });
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));
    if (interruptible) {
      event.release();
      kalsim::threads::interrupt(waiter.handle());
    } else {
      kalsim::threads::interrupt(waiter.handle());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(kalsim::threads::isBlocked(waiter.handle()));
      event.release();
    }
    go = true;
    waiter.join();
    EXPECT_TRUE(obtained);
    EXPECT_EQ(waitStatus.getCode(), 0);
    EXPECT_EQ(event.getCount(), 0u);
  }
}

// Two threads hand a token back and forth through two events with short timed waits, so that
// limits pass while releases arrive. A signal handed to a waiter whose limit passed at the same
// moment must not be lost: every round trip completes.
TEST_F(EventTest, TimedWaitsRacingReleasesLoseNoSignal) {
  tStatus status;
  tEvent ping(kAutoReset, 0, status);
  tEvent pong(kAutoReset, 0, status);
  constexpr int kRounds = 300;
  std::atomic<int> expired{0};
  std::atomic<bool> stalled{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto waitFor = [&](tEvent& event) {
    for (;;) {
      tStatus waitStatus;
      if (event.wait(1, false, waitStatus)) return true;
      ++expired;
      if (std::chrono::steady_clock::now() > deadline) {
        stalled = true;
        return false;
      }
    }
  };
  DriverThread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!waitFor(ping)) return;
      pong.release();
    }
  });
  for (int i = 0; i < kRounds && !stalled; ++i) {
    ping.release();
    if (!waitFor(pong)) break;
  }
  partner.join();
  EXPECT_FALSE(stalled);
  EXPECT_EQ(ping.getCount(), 0u);
  EXPECT_EQ(pong.getCount(), 0u);
}

} // namespace
