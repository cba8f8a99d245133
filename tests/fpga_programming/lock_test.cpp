// The FPGA-session reader-writer lock: readers together, a writer alone and ahead of new readers,
// the free state after any balanced use, creation failures, and a stress run of mixed threads.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fpga_interface/lock/reader_writer_lock.h"
#include "kalsim/kalsim.h"
#include "support/platform_fixture.h"

namespace qxtest {
namespace {

using qxvyr::ReaderWriterLock;
using tStatus = nQXAPALS100::tStatus;

struct LockState {
  int32_t readerCount;
  uint32_t writerFlag;
  bool drainedOpen;
  bool writerDoneOpen;
};

void expectState(ReaderWriterLock& lock, const LockState& expected) {
  EXPECT_EQ(lock.getReaderCount(), expected.readerCount);
  EXPECT_EQ(lock.getWriterFlag(), expected.writerFlag);
  EXPECT_EQ(lock.isReadersDrainedOpen(), expected.drainedOpen);
  EXPECT_EQ(lock.isWriterDoneOpen(), expected.writerDoneOpen);
}

constexpr LockState kFree{1, 0, false, true};

// A thread that takes the lock on request and says where it stands.
class Party {
public:
  Party(ReaderWriterLock& lock, bool writer) : lock_(lock), writer_(writer) {
    thread_ = std::thread([this] {
      handle_ = nQXKAL100_getThreadHandle();
      ready_ = true;
      while (!go_) std::this_thread::yield();
      writer_ ? lock_.acquireWriter() : lock_.acquireReader();
      holding_ = true;
      while (!leave_) std::this_thread::yield();
      writer_ ? lock_.releaseWriter() : lock_.releaseReader();
      holding_ = false;
    });
    while (!ready_) std::this_thread::yield();
  }
  ~Party() {
    go_ = true;
    leave_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void acquire() { go_ = true; }
  void release() { leave_ = true; }
  // Waits (bounded, real time) until it holds the lock, or until it blocks in the lock's wait.
  bool waitHolding() {
    for (int i = 0; i < 10000 && !holding_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return holding_;
  }
  bool waitBlocked() { return kalsim::threads::waitUntilBlocked(handle_); }
  bool holding() const { return holding_; }
  bool waitGone() {
    thread_.join();
    return !holding_;
  }

private:
  ReaderWriterLock& lock_;
  bool writer_;
  std::thread thread_;
  std::atomic<nQXKAL100_tThread*> handle_{nullptr};
  std::atomic<bool> ready_{false}, go_{false}, holding_{false}, leave_{false};
};

class LockTest : public PlatformTest {};

TEST_F(LockTest, AWaitingWriterHoldsBackNewReadersUntilItIsDone) {
  tStatus status;
  ReaderWriterLock lock(status);
  ASSERT_EQ(status.getCode(), 0);
  expectState(lock, kFree);

  Party first(lock, false), second(lock, false), writer(lock, true), late(lock, false);
  first.acquire();
  second.acquire();
  ASSERT_TRUE(first.waitHolding());
  ASSERT_TRUE(second.waitHolding());
  expectState(lock, {3, 0, false, true});

  writer.acquire();
  ASSERT_TRUE(writer.waitBlocked());
  expectState(lock, {2, 1, false, false}); // waiting for two readers
  late.acquire();
  ASSERT_TRUE(late.waitBlocked());
  EXPECT_FALSE(late.holding());

  first.release();
  second.release();
  ASSERT_TRUE(writer.waitHolding());
  EXPECT_FALSE(late.holding());
  expectState(lock, {0, 1, true, false}); // the writer alone; the late reader backed off

  writer.release();
  ASSERT_TRUE(late.waitHolding());
  late.release();
  ASSERT_TRUE(late.waitGone());
  ASSERT_TRUE(writer.waitGone());
  expectState(lock, kFree);
}

// A writer in two steps: once it holds new readers off, a reader that comes backs off while the one
// inside goes on (the writer ends waits there); the writer either waits for the one inside and holds
// the lock alone, or gives the writer side up, and the reader held off comes in.
TEST_F(LockTest, AWriterHoldsReadersOffThenWaitsForThoseInsideOrGivesUp) {
  for (const bool gives : {false, true}) {
    SCOPED_TRACE(gives ? "gives up" : "waits");
    tStatus status;
    ReaderWriterLock lock(status);
    ASSERT_EQ(status.getCode(), 0);
    Party inside(lock, false), late(lock, false);
    inside.acquire();
    ASSERT_TRUE(inside.waitHolding());
    lock.holdOffReaders();
    expectState(lock, {2, 1, false, false}); // the bias still there: no reader's exit opens the gate
    late.acquire();
    ASSERT_TRUE(late.waitBlocked());
    EXPECT_FALSE(late.holding());
    if (gives) {
      lock.abandonWriter();
      ASSERT_TRUE(late.waitHolding());
      expectState(lock, {3, 0, false, true});
      inside.release();
    } else {
      inside.release();
      lock.waitForReaders();
      expectState(lock, {0, 1, true, false});
      EXPECT_FALSE(late.holding());
      lock.releaseWriter();
      ASSERT_TRUE(late.waitHolding());
    }
    late.release();
    ASSERT_TRUE(late.waitGone());
    ASSERT_TRUE(inside.waitGone());
    expectState(lock, kFree);
  }
}

TEST_F(LockTest, BalancedSequencesOnOneThreadLeaveTheLockFree) {
  // R: acquire as reader, r: release it; W and w the same as writer.
  const struct {
    const char* sequence;
    LockState midway; // after the first step
  } cases[] = {
      {"Ww", {0, 1, true, false}}, // an idle writer proceeds at once
      {"Rr", {2, 0, false, true}},
      {"RRrr", {2, 0, false, true}},
      {"RrWwRr", {2, 0, false, true}},
      {"WwWwRRRrrr", {0, 1, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence);
    tStatus status;
    ReaderWriterLock lock(status);
    const std::string steps = c.sequence;
    for (size_t i = 0; i < steps.size(); ++i) {
      switch (steps[i]) {
      case 'R': lock.acquireReader(); break;
      case 'r': lock.releaseReader(); break;
      case 'W': lock.acquireWriter(); break;
      case 'w': lock.releaseWriter(); break;
      }
      if (i == 0) expectState(lock, c.midway);
    }
    expectState(lock, kFree);
  }
}

TEST_F(LockTest, CreationFailuresSetMemoryFull) {
  const kalsim::FaultPoint points[] = {kalsim::FaultPoint::MutexCreation, kalsim::FaultPoint::SpinLockCreation};
  for (kalsim::FaultPoint point : points) {
    kalsim::faults::failNth(point, 1);
    tStatus status;
    ReaderWriterLock lock(status);
    EXPECT_EQ(status.getCode(), -52000);
    kalsim::faults::clearAll();
  }
}

// Many readers and writers at once: a writer is always alone, readers never meet a writer, and
// the lock is free at the end. (Also run under the thread sanitizer.)
TEST_F(LockTest, MixedThreadsKeepTheirExclusion) {
  tStatus status;
  ReaderWriterLock lock(status);
  std::atomic<int> readersInside{0}, writersInside{0}, violations{0};
  std::atomic<int64_t> shared{0};
  const int kRounds = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    const bool writer = t < 2;
    threads.emplace_back([&, writer] {
      for (int round = 0; round < kRounds; ++round) {
        if (writer) {
          lock.acquireWriter();
          if (++writersInside != 1 || readersInside != 0) ++violations;
          shared += 2;
          --writersInside;
          lock.releaseWriter();
        } else {
          lock.acquireReader();
          ++readersInside;
          if (writersInside != 0 || shared % 2 != 0) ++violations;
          --readersInside;
          lock.releaseReader();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(violations, 0);
  EXPECT_EQ(shared, 2 * 2 * kRounds);
  expectState(lock, kFree);
}

} // namespace
} // namespace qxtest
