#include "platform/sync/mutex.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "helpers.h"
#include "support/eventually.h"
#include "platform/status/status_codes.h"

namespace {

using nQX9713K000::nQXAPAL000::kStatusMemoryFull;
using nQX9713K000::nQXAPAL000::tAutoLock;
using nQX9713K000::nQXAPAL000::tMutex;
using nQXAPALS100::tExtendedStatus;
using synctest::DriverThread;
using synctest::tStatus;

class MutexTest : public qxtest::PlatformTest {};

// The owner acquires three times; the mutex is free only after the third release, and a thread
// blocked on it enters then.
TEST_F(MutexTest, RecursiveAcquisitionFreesOnTheLastRelease) {
  tStatus status;
  tMutex mutex(status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(mutex.getOwner(), nullptr);
  EXPECT_EQ(mutex.acquire(), 1u);
  EXPECT_EQ(mutex.acquire(), 2u);
  EXPECT_EQ(mutex.acquire(), 3u);
  EXPECT_EQ(mutex.getOwner(), nQXKAL100_getThreadHandle());

  std::atomic<bool> entered{false};
  nQXKAL100_tThread* ownerInside = nullptr;
  uint32_t depthInside = 0;
  DriverThread other([&] {
    tAutoLock<tMutex> lock(mutex);
    entered = true;
    ownerInside = mutex.getOwner();
    depthInside = mutex.getDepth();
  });
  mutex.release();
  mutex.release();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(entered);
  EXPECT_EQ(mutex.getDepth(), 1u);
  mutex.release();
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(ownerInside, other.handle());
  EXPECT_EQ(depthInside, 1u);
  EXPECT_EQ(mutex.getOwner(), nullptr);
  EXPECT_EQ(mutex.getDepth(), 0u);
}

TEST_F(MutexTest, CreationFailureAndErrorStatus) {
  {
    kalsim::faults::failNth(kalsim::FaultPoint::MutexCreation, 1);
    tExtendedStatus status;
    tMutex mutex(status);
    EXPECT_EQ(status.getCode(), kStatusMemoryFull);
    EXPECT_EQ(status.getLine(), 884u);
  }
  {
    // A status that holds an error: no kernel mutex is created.
    kalsim::faults::clearAll();
    tStatus status;
    status.setCode(-1, "test", "test", 1);
    tMutex mutex(status);
    EXPECT_EQ(kalsim::faults::calls(kalsim::FaultPoint::MutexCreation), 0u);
    EXPECT_EQ(status.getCode(), -1);
  }
}

// Threads increment a counter under nested scoped locks: no increment is lost.
TEST_F(MutexTest, ScopedLocksExcludeOtherThreads) {
  tStatus status;
  tMutex mutex(status);
  uint64_t counter = 0;
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  {
    std::vector<std::unique_ptr<DriverThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.push_back(std::make_unique<DriverThread>([&] {
        for (int i = 0; i < kIncrements; ++i) {
          tAutoLock<tMutex> outer(mutex);
          tAutoLock<tMutex> inner(mutex);
          ++counter;
        }
      }));
    }
  }
  EXPECT_EQ(counter, uint64_t{kThreads} * kIncrements);
  EXPECT_EQ(mutex.getOwner(), nullptr);
}

// A yield at the outermost level lets a thread that waits for the mutex take it, and takes it back
// after; below that level, or with nobody waiting, it keeps the mutex. Then threads that yield in the
// middle of their work beside each other: the mutex still excludes, and every yield comes back owning
// it at depth 1.
TEST_F(MutexTest, AYieldLetsAWaiterInAndTakesTheMutexBack) {
  tStatus status;
  tMutex mutex(status);
  ASSERT_EQ(status.getCode(), 0);
  nQXKAL100_tThread* const self = nQXKAL100_getThreadHandle();
  mutex.acquire();
  mutex.yieldToWaiters();
  EXPECT_EQ(mutex.getOwner(), self);
  EXPECT_EQ(mutex.getDepth(), 1u);

  std::atomic<bool> asked{false};
  kalsim::mutexes::setObserver([&](const nQXKAL150_tMutex*, kalsim::mutexes::Step step) {
    if (step == kalsim::mutexes::Step::Acquiring && nQXKAL100_getThreadHandle() != self) asked = true;
  });
  std::atomic<bool> tookIt{false};
  {
    DriverThread other([&] {
      tAutoLock<tMutex> lock(mutex);
      tookIt = true;
    });
    EXPECT_TRUE(qxtest::eventually([&] { return asked.load(); }));
    mutex.acquire();
    mutex.yieldToWaiters();
    EXPECT_FALSE(tookIt) << "let go below the outermost level";
    mutex.release();
    mutex.yieldToWaiters();
    EXPECT_TRUE(tookIt) << "took the mutex back before the waiter had it";
    EXPECT_EQ(mutex.getOwner(), self);
    EXPECT_EQ(mutex.getDepth(), 1u);
    mutex.release();
  }
  kalsim::mutexes::setObserver(nullptr);

  constexpr int kThreads = 3;
  constexpr int kRounds = 3000;
  uint64_t counter = 0;
  bool inside = false;
  std::atomic<int> faults{0};
  {
    std::vector<std::unique_ptr<DriverThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.push_back(std::make_unique<DriverThread>([&, t] {
        nQXKAL100_tThread* const me = nQXKAL100_getThreadHandle();
        for (int i = 0; i < kRounds; ++i) {
          tAutoLock<tMutex> lock(mutex);
          if (inside) ++faults;
          inside = true;
          ++counter;
          if (t == 0 || i % 3 == 0) {
            inside = false;
            mutex.yieldToWaiters();
            if (inside || mutex.getOwner() != me || mutex.getDepth() != 1) ++faults;
            inside = true;
          }
          inside = false;
        }
      }));
    }
  }
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(counter, uint64_t{kThreads} * kRounds);
  EXPECT_EQ(mutex.getOwner(), nullptr);
}

} // namespace
