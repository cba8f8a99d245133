// The kernel layer's synchronisation calls as the driver relies on them.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "helpers.h"
#include "qxkal/kal.h"
#include "support/eventually.h"

namespace {

using synctest::DriverThread;

class KalSyncTest : public qxtest::PlatformTest {};
class KalSyncVirtualTimeTest : public qxtest::VirtualTimeTest {};

TEST_F(KalSyncTest, SingleUseEventReleasedBeforeTheWaitReturnsAtOnce) {
  for (const bool interruptible : {false, true}) {
    nQXKAL100_tSingleUseEvent event;
    nQXKAL100_initializeSingleUseEvent(&event);
    nQXKAL100_releaseSingleUseEvent(&event);
    // A pending interruption does not beat a release already made.
    kalsim::threads::interrupt(nQXKAL100_getThreadHandle());
    EXPECT_EQ(interruptible ? nQXKAL100_waitForSingleUseEventInterruptible(&event)
                            : nQXKAL100_waitForSingleUseEvent(&event),
              0);
  }
  // The interruption is still pending: the next interruptible wait reports it, once.
  nQXKAL100_tSingleUseEvent event;
  nQXKAL100_initializeSingleUseEvent(&event);
  EXPECT_LT(nQXKAL100_waitForSingleUseEventInterruptible(&event), 0);
  nQXKAL100_releaseSingleUseEvent(&event);
  EXPECT_EQ(nQXKAL100_waitForSingleUseEventInterruptible(&event), 0);
}

// A release made while the releaser holds a spin lock takes effect when it lets go of its last one:
// the woken thread does not run into a lock its waker still holds.
TEST_F(KalSyncTest, AReleaseUnderASpinLockWakesWhenTheLockGoes) {
  nQXKAL100_tSingleUseEvent event;
  nQXKAL100_initializeSingleUseEvent(&event);
  std::atomic<bool> woke{false};
  DriverThread waiter([&] {
    nQXKAL100_waitForSingleUseEvent(&event);
    woke = true;
  });
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));
  nQXKAL100_tSpinLock* outer = nQXKAL100_createSpinLock();
  nQXKAL100_tSpinLock* inner = nQXKAL100_createSpinLock();
  const nQXKAL110_tInterruptState outerState = nQXKAL110_acquireSpinLockInterrupt(outer);
  const nQXKAL110_tInterruptState innerState = nQXKAL110_acquireSpinLockInterrupt(inner);
  nQXKAL100_releaseSingleUseEvent(&event);
  nQXKAL110_releaseSpinLockInterrupt(inner, innerState);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(kalsim::threads::isBlocked(waiter.handle())); // still one spin lock held
  EXPECT_FALSE(woke);
  nQXKAL110_releaseSpinLockInterrupt(outer, outerState);
  waiter.join();
  EXPECT_TRUE(woke);
  nQXKAL100_destroySpinLock(inner);
  nQXKAL100_destroySpinLock(outer);
}

struct CallbackProbe {
  std::atomic<int> calls{0};
  nQXKAL100_tSingleUseEvent* releaseThis = nullptr;
  static void onTimeout(void* context) {
    auto* probe = static_cast<CallbackProbe*>(context);
    ++probe->calls;
    if (probe->releaseThis != nullptr) nQXKAL100_releaseSingleUseEvent(probe->releaseThis);
  }
};

// When the limit passes the callback runs once; the wait ends with the release the callback makes.
TEST_F(KalSyncVirtualTimeTest, TimedWaitCallsTheCallbackWhenTheLimitPasses) {
  for (const bool interruptible : {false, true}) {
    nQXKAL100_tSingleUseEvent event;
    nQXKAL100_initializeSingleUseEvent(&event);
    CallbackProbe probe;
    probe.releaseThis = &event;
    const nQXKAL100_tTimeoutCallback callback = {&CallbackProbe::onTimeout, &probe};
    const uint64_t before = kalsim::clock::peekNs();
    const int32_t result = interruptible ? nQXKAL100_waitForSingleUseEventTimeoutInterruptible(&event, 250, &callback)
                                         : nQXKAL100_waitForSingleUseEventTimeout(&event, 250, &callback);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_GE(kalsim::clock::peekNs() - before, 250'000'000u);
  }
}

// A callback that does not release the event: the wait goes on until somebody does.
TEST_F(KalSyncVirtualTimeTest, TimedWaitOutlivesACallbackThatDoesNotRelease) {
  nQXKAL100_tSingleUseEvent event;
  nQXKAL100_initializeSingleUseEvent(&event);
  CallbackProbe probe;
  const nQXKAL100_tTimeoutCallback callback = {&CallbackProbe::onTimeout, &probe};
  std::atomic<int32_t> result{1};
  DriverThread waiter([&] { result = nQXKAL100_waitForSingleUseEventTimeout(&event, 5, &callback); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (probe.calls == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(probe.calls, 1);
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));
  EXPECT_EQ(result, 1);
  nQXKAL100_releaseSingleUseEvent(&event);
  waiter.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(probe.calls, 1);
}

// The acquire hands back the state it replaced and the release restores it, also nested and
// across the two levels.
TEST_F(KalSyncTest, SpinLocksSaveAndRestoreTheLevel) {
  nQXKAL100_tSpinLock* outer = nQXKAL100_createSpinLock();
  nQXKAL100_tSpinLock* inner = nQXKAL100_createSpinLock();
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  const nQXKAL110_tInterruptState atThread = nQXKAL100_acquireSpinLockDPC(outer);
  const nQXKAL110_tInterruptState atDpc = nQXKAL110_acquireSpinLockInterrupt(inner);
  EXPECT_NE(atThread, atDpc);
  nQXKAL110_releaseSpinLockInterrupt(inner, atDpc);
  nQXKAL100_releaseSpinLockDPC(outer, atThread);
  // Back at thread level: blocking calls are allowed again.
  nQXKAL250_sleepTimeout(0);
  EXPECT_EQ(nQXKAL110_acquireSpinLockInterrupt(inner), atThread);
  nQXKAL110_releaseSpinLockInterrupt(inner, atThread);
  nQXKAL100_destroySpinLock(inner);
  nQXKAL100_destroySpinLock(outer);
}

TEST_F(KalSyncTest, BlockingWhileHoldingASpinLockHalts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        nQXKAL100_tSpinLock* lock = nQXKAL100_createSpinLock();
        nQXKAL110_acquireSpinLockInterrupt(lock);
        nQXKAL250_sleepTimeout(10);
      },
      "nQXKAL250_sleepTimeout called while a spin lock is held");
}

// An observer's record of the steps taken on one lock, each with the thread that took it; the thread
// named in keep is kept at the step holdAt until letGo.
template <typename Lock>
struct StepRecord {
  using Step = kalsim::mutexes::Step;
  StepRecord(const Lock* lock, Step holdAt) : lock(lock), holdAt(holdAt) {}
  void observe(const Lock* which, Step step) {
    if (which != lock) return;
    {
      std::lock_guard<std::mutex> guard(seenLock);
      seen.emplace_back(nQXKAL100_getThreadHandle(), step);
    }
    if (step == holdAt && nQXKAL100_getThreadHandle() == keep.load()) {
      kept = true;
      while (!letGo) std::this_thread::yield();
    }
  }
  size_t size() {
    std::lock_guard<std::mutex> guard(seenLock);
    return seen.size();
  }

  const Lock* lock;
  const Step holdAt;
  std::mutex seenLock;
  std::vector<std::pair<nQXKAL100_tThread*, Step>> seen;
  std::atomic<nQXKAL100_tThread*> keep{nullptr};
  std::atomic<bool> kept{false}, letGo{false};
};

// The mutex observer is told each step on the thread that takes it: about to acquire (before any
// wait), holding, about to release. A thread kept at its acquiring step lets another take the mutex
// first, and then waits for it.
TEST_F(KalSyncTest, TheMutexObserverSeesEachStepOnTheThreadItself) {
  nQXKAL150_tMutex* mutex = nQXKAL150_createMutex();
  StepRecord<nQXKAL150_tMutex> record(mutex, kalsim::mutexes::Step::Acquiring);
  kalsim::mutexes::setObserver(
      [&](const nQXKAL150_tMutex* which, kalsim::mutexes::Step step) { record.observe(which, step); });
  std::atomic<bool> holds{false};
  DriverThread second([&] {
    record.keep = nQXKAL100_getThreadHandle();
    nQXKAL150_acquireMutex(mutex);
    holds = true;
    nQXKAL150_releaseMutex(mutex);
  });
  while (!record.kept) std::this_thread::yield();
  nQXKAL150_acquireMutex(mutex);
  record.letGo = true;
  EXPECT_TRUE(qxtest::eventually([&] { return kalsim::threads::waitsForMutex(second.handle()); }));
  EXPECT_FALSE(holds);
  nQXKAL150_releaseMutex(mutex);
  second.join();
  EXPECT_TRUE(holds);
  kalsim::mutexes::setObserver(nullptr);
  nQXKAL150_destroyMutex(mutex);
  using Step = kalsim::mutexes::Step;
  nQXKAL100_tThread* self = nQXKAL100_getThreadHandle();
  nQXKAL100_tThread* other = second.handle();
  const std::vector<std::pair<nQXKAL100_tThread*, Step>> expected = {
      {other, Step::Acquiring}, {self, Step::Acquiring}, {self, Step::Acquired},
      {self, Step::Releasing},  {other, Step::Acquired}, {other, Step::Releasing}};
  EXPECT_EQ(record.seen, expected);
}

// The same hook for spin locks, at both levels: a thread held inside the lock keeps it, and another
// that wants it spins until the first lets go.
TEST_F(KalSyncTest, TheSpinLockObserverSeesEachStepOnTheThreadItself) {
  nQXKAL100_tSpinLock* lock = nQXKAL100_createSpinLock();
  StepRecord<nQXKAL100_tSpinLock> record(lock, kalsim::spinLocks::Step::Acquired);
  kalsim::spinLocks::setObserver(
      [&](const nQXKAL100_tSpinLock* which, kalsim::spinLocks::Step step) { record.observe(which, step); });
  std::atomic<bool> released{false};
  DriverThread second([&] {
    record.keep = nQXKAL100_getThreadHandle();
    const nQXKAL110_tInterruptState state = nQXKAL110_acquireSpinLockInterrupt(lock);
    nQXKAL110_releaseSpinLockInterrupt(lock, state);
    released = true;
  });
  while (!record.kept) std::this_thread::yield();
  std::atomic<bool> holds{false};
  std::atomic<nQXKAL100_tThread*> spinning{nullptr};
  std::thread third([&] {
    spinning = nQXKAL100_getThreadHandle();
    const nQXKAL110_tInterruptState state = nQXKAL100_acquireSpinLockDPC(lock);
    holds = true;
    nQXKAL100_releaseSpinLockDPC(lock, state);
  });
  // The third thread has told the observer it is about to spin, and spins.
  EXPECT_TRUE(qxtest::eventually([&] { return record.size() == 3; }));
  EXPECT_FALSE(holds);
  EXPECT_FALSE(released);
  record.letGo = true;
  second.join();
  third.join();
  EXPECT_TRUE(holds);
  kalsim::spinLocks::setObserver(nullptr);
  nQXKAL100_destroySpinLock(lock);
  using Step = kalsim::spinLocks::Step;
  nQXKAL100_tThread* held = second.handle();
  nQXKAL100_tThread* other = spinning.load();
  const std::vector<std::pair<nQXKAL100_tThread*, Step>> expected = {
      {held, Step::Acquiring},  {held, Step::Acquired},  {other, Step::Acquiring},
      {held, Step::Releasing}, {other, Step::Acquired}, {other, Step::Releasing}};
  EXPECT_EQ(record.seen, expected);
}

} // namespace
