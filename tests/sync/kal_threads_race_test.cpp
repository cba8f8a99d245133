// The platform layer's per-thread state against other threads: wake-ups held back under spin locks,
// records of threads it did not create, the spin-lock observer and fault plans changed while other
// threads run through them.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "helpers.h"
#include "qxkal/kal.h"
#include "support/eventually.h"

namespace {

using synctest::DriverThread;

class KalThreadsRaceTest : public qxtest::PlatformTest {};

// Takes `depth` spin locks (the first at DPC level, the rest at interrupt level), runs body, and lets
// them go in reverse order.
template <class Body>
void underSpinLocks(const std::vector<nQXKAL100_tSpinLock*>& locks, size_t depth, Body body) {
  std::vector<nQXKAL110_tInterruptState> states;
  for (size_t i = 0; i < depth; ++i) {
    states.push_back(i == 0 ? nQXKAL100_acquireSpinLockDPC(locks[i]) : nQXKAL110_acquireSpinLockInterrupt(locks[i]));
  }
  body();
  for (size_t i = depth; i-- > 0;) {
    if (i == 0) nQXKAL100_releaseSpinLockDPC(locks[i], states[i]);
    else nQXKAL110_releaseSpinLockInterrupt(locks[i], states[i]);
  }
}

// Waiters on their own events, released by several threads at once, each under 0, 1 or 2 spin locks
// and more than the held-back wake-ups one thread keeps: every waiter wakes once its releaser let go
// of its locks, whether the releaser is a thread of the layer or one it adopts (its first look-up
// made under a spin lock), and rounds of it on the same releasers.
TEST_F(KalThreadsRaceTest, EveryWaiterWakesWhateverItsReleaserHolds) {
  struct Case {
    size_t depth;        // spin locks the releasers hold while they release
    size_t perReleaser;  // events each releaser releases under one hold
    bool adopted;        // releasers the layer did not create
  };
  const Case cases[] = {{0, 4, true}, {1, 4, true}, {2, 4, false}, {1, 17, false}, {2, 17, true}};
  constexpr size_t kReleasers = 3;
  constexpr int kRounds = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", " << c.perReleaser << " per releaser, "
                                    << (c.adopted ? "adopted" : "layer") << " releasers");
    std::vector<nQXKAL100_tSpinLock*> locks;
    for (size_t i = 0; i < 2 * kReleasers; ++i) locks.push_back(nQXKAL100_createSpinLock());
    for (int round = 0; round < kRounds; ++round) {
      const size_t waiters = kReleasers * c.perReleaser;
      std::vector<nQXKAL100_tSingleUseEvent> events(waiters);
      for (auto& event : events) nQXKAL100_initializeSingleUseEvent(&event);
      std::atomic<size_t> woke{0};
      std::vector<std::unique_ptr<DriverThread>> waiting;
      for (size_t w = 0; w < waiters; ++w) {
        waiting.push_back(std::make_unique<DriverThread>([&, w] {
          if (nQXKAL100_waitForSingleUseEventInterruptible(&events[w]) == 0) ++woke;
        }));
      }
      ASSERT_TRUE(kalsim::threads::waitUntilBlockedCount(waiters));
      std::atomic<bool> go{false};
      std::atomic<size_t> done{0};
      std::vector<nQXKAL100_tThread*> seen(kReleasers, nullptr);
      const auto release = [&](size_t r) {
        while (!go) std::this_thread::yield();
        const std::vector<nQXKAL100_tSpinLock*> mine = {locks[2 * r], locks[2 * r + 1]};
        underSpinLocks(mine, c.depth, [&] {
          seen[r] = nQXKAL100_getThreadHandle(); // an adopted thread's first look-up, under the locks
          for (size_t i = 0; i < c.perReleaser; ++i) nQXKAL100_releaseSingleUseEvent(&events[r * c.perReleaser + i]);
        });
        // Every releaser lives until all have looked up their handles: an ended thread's record may
        // be made again for a later one.
        ++done;
        while (done.load() < kReleasers) std::this_thread::yield();
      };
      {
        std::vector<std::thread> adopted;
        std::vector<std::unique_ptr<DriverThread>> created;
        for (size_t r = 0; r < kReleasers; ++r) {
          if (c.adopted) adopted.emplace_back(release, r);
          else created.push_back(std::make_unique<DriverThread>([&, r] { release(r); }));
        }
        go = true;
        for (std::thread& thread : adopted) thread.join();
      }
      const bool all = qxtest::eventually([&] { return woke.load() == waiters; });
      EXPECT_TRUE(all) << woke.load() << " of " << waiters << " woke (round " << round << ")";
      // A lost wake-up would hold its waiter for ever: the interruption ends it so the test can end.
      if (!all) {
        for (auto& thread : waiting) kalsim::threads::interrupt(thread->handle());
      }
      waiting.clear();
      const std::set<nQXKAL100_tThread*> distinct(seen.begin(), seen.end());
      EXPECT_EQ(distinct.size(), kReleasers);
      EXPECT_EQ(distinct.count(nullptr), 0u);
    }
    for (nQXKAL100_tSpinLock* lock : locks) nQXKAL100_destroySpinLock(lock);
  }
}

// Threads the layer did not create, making their first look-up at thread level or under a spin lock,
// several at once and in generations that end before the next starts: each has one record for its
// life (the same handle and identifier at every look-up), no two live ones share it, identifiers are
// never given twice, and an ended thread's record is gone.
TEST_F(KalThreadsRaceTest, AdoptedThreadsKeepOneRecordEachAcrossGenerations) {
  constexpr int kGenerations = 4;
  constexpr int kThreads = 6;
  nQXKAL100_tSpinLock* lock = nQXKAL100_createSpinLock();
  std::set<uint64_t> identifiers;
  for (int generation = 0; generation < kGenerations; ++generation) {
    struct Seen {
      nQXKAL100_tThread* handle = nullptr;
      uint64_t identifier = 0;
      bool stable = false;
    };
    std::vector<Seen> seen(kThreads);
    std::atomic<int> arrived{0};
    std::atomic<bool> leave{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Seen& mine = seen[t];
        if (t % 2 == 1) {
          // The first look-up above thread level (other threads spin on the lock meanwhile).
          const nQXKAL110_tInterruptState state = nQXKAL100_acquireSpinLockDPC(lock);
          mine.handle = nQXKAL100_getThreadHandle();
          mine.identifier = nQXKAL100_getThreadIdentifier();
          nQXKAL100_releaseSpinLockDPC(lock, state);
        } else {
          mine.handle = nQXKAL100_getThreadHandle();
          mine.identifier = nQXKAL100_getThreadIdentifier();
        }
        void* block = nQXKAL100_malloc(8); // the thread's first count of the heap
        nQXKAL100_free(block);
        ++arrived;
        while (!leave) std::this_thread::yield();
        mine.stable = nQXKAL100_getThreadHandle() == mine.handle && nQXKAL100_getThreadIdentifier() == mine.identifier;
      });
    }
    ASSERT_TRUE(qxtest::eventually([&] { return arrived.load() == kThreads; }));
    std::set<nQXKAL100_tThread*> handles;
    for (const Seen& s : seen) {
      handles.insert(s.handle);
      EXPECT_TRUE(identifiers.insert(s.identifier).second) << "identifier " << s.identifier << " given twice";
      EXPECT_TRUE(kalsim::threads::interrupt(s.handle)) << "a live thread's record is not registered";
    }
    EXPECT_EQ(handles.size(), size_t{kThreads});
    leave = true;
    for (std::thread& thread : threads) thread.join();
    for (const Seen& s : seen) {
      EXPECT_TRUE(s.stable);
      EXPECT_FALSE(kalsim::threads::interrupt(s.handle)) << "an ended thread's record is still registered";
    }
  }
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
  nQXKAL100_destroySpinLock(lock);
}

// The spin-lock observer set while other threads take and let go of spin locks: from each thread's
// first Acquiring the observer sees whole takes (Acquiring, Acquired, Releasing) in order, and it is
// told of every take made after it was set.
TEST_F(KalThreadsRaceTest, AnObserverSetWhileThreadsTakeSpinLocksSeesWholeTakes) {
  using Step = kalsim::spinLocks::Step;
  constexpr int kThreads = 4;
  nQXKAL100_tSpinLock* shared = nQXKAL100_createSpinLock();
  struct Log {
    std::mutex lock;
    std::vector<std::pair<nQXKAL100_tThread*, Step>> steps;
  } log;
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::vector<std::atomic<uint64_t>> takesAfter(kThreads);
  std::atomic<bool> observing{false};
  std::vector<nQXKAL100_tThread*> handles(kThreads, nullptr);
  std::vector<std::thread> takers;
  for (int t = 0; t < kThreads; ++t) {
    takers.emplace_back([&, t] {
      handles[t] = nQXKAL100_getThreadHandle();
      ++running;
      while (!stop) {
        const bool after = observing.load();
        const nQXKAL110_tInterruptState state =
            t % 2 == 0 ? nQXKAL100_acquireSpinLockDPC(shared) : nQXKAL110_acquireSpinLockInterrupt(shared);
        if (t % 2 == 0) nQXKAL100_releaseSpinLockDPC(shared, state);
        else nQXKAL110_releaseSpinLockInterrupt(shared, state);
        if (after) ++takesAfter[t];
      }
    });
  }
  ASSERT_TRUE(qxtest::eventually([&] { return running.load() == kThreads; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kalsim::spinLocks::setObserver([&](const nQXKAL100_tSpinLock* which, Step step) {
    if (which != shared) return;
    std::lock_guard<std::mutex> guard(log.lock);
    log.steps.emplace_back(nQXKAL100_getThreadHandle(), step);
  });
  observing = true;
  EXPECT_TRUE(qxtest::eventually([&] {
    for (auto& count : takesAfter) {
      if (count.load() < 50) return false;
    }
    return true;
  }));
  stop = true;
  for (std::thread& taker : takers) taker.join();
  kalsim::spinLocks::setObserver(nullptr);
  nQXKAL100_destroySpinLock(shared);
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(testing::Message() << "thread " << t);
    std::vector<Step> steps;
    for (const auto& [thread, step] : log.steps) {
      if (thread == handles[t] && (step == Step::Acquiring || !steps.empty())) steps.push_back(step);
    }
    ASSERT_EQ(steps.size() % 3, 0u);
    const Step order[] = {Step::Acquiring, Step::Acquired, Step::Releasing};
    for (size_t i = 0; i < steps.size(); ++i) ASSERT_EQ(steps[i], order[i % 3]) << "step " << i;
    EXPECT_GE(steps.size() / 3, takesAfter[t].load());
  }
}

// A fault plan armed while other threads copy request buffers and take heap blocks: a plan of one
// fault fails exactly one call over every thread, with its code, and no call after it; calls() counts
// every call.
TEST_F(KalThreadsRaceTest, APlanArmedWhileThreadsRunFailsOneCall) {
  struct Case {
    kalsim::FaultPoint point;
    uint64_t nth;
  };
  const Case cases[] = {{kalsim::FaultPoint::CopyFromCaller, 1},
                        {kalsim::FaultPoint::CopyFromCaller, 300},
                        {kalsim::FaultPoint::CopyToCaller, 77},
                        {kalsim::FaultPoint::Allocation, 150}};
  constexpr int kThreads = 4;
  constexpr uint64_t kCallsAfter = 500; // calls each thread makes once the fault was seen
  constexpr int32_t kCode = -123456;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "point " << static_cast<int>(c.point) << ", call " << c.nth);
    kalsim::faults::clearAll();
    std::atomic<int> started{0};
    std::atomic<int> failed{0};
    std::atomic<bool> wrongCode{false};
    std::atomic<bool> armed{false};
    std::atomic<uint64_t> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        uint8_t buffer[24];
        uint8_t caller[24];
        std::memset(caller, 0x5a, sizeof caller);
        ++started;
        uint64_t calls = 0;
        uint64_t sinceArmed = 0;
        uint64_t after = 0;
        // Bounded once the plan is armed, so that a plan that never fires ends too; until then the
        // threads run however long the arming thread waits for a processor.
        while (after < kCallsAfter && sinceArmed < 1000000) {
          if (failed.load() != 0) ++after;
          if (armed.load()) ++sinceArmed;
          ++calls;
          if (c.point == kalsim::FaultPoint::Allocation) {
            void* block = nQXKAL100_malloc(16);
            if (block == nullptr) ++failed;
            else nQXKAL100_free(block);
            continue;
          }
          const int32_t result =
              c.point == kalsim::FaultPoint::CopyFromCaller
                  ? nQXKAL100_replicateInboundIOControlBuffer(buffer, reinterpret_cast<uint64_t>(caller), sizeof buffer)
                  : nQXKAL100_replicateOutboundIOControlBuffer(reinterpret_cast<uint64_t>(caller), buffer, sizeof buffer);
          if (result != 0) {
            ++failed;
            if (result != kCode) wrongCode = true;
          }
        }
        made += calls;
      });
    }
    while (started.load() < kThreads) std::this_thread::yield();
    kalsim::faults::failNth(c.point, c.nth, kCode);
    armed = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 1);
    EXPECT_FALSE(wrongCode);
    EXPECT_EQ(kalsim::faults::calls(c.point), made.load());
  }
  kalsim::faults::clearAll();
}

} // namespace
