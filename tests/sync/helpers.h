// Threads for the synchronisation tests: a routine made of a function, run by a thread controller.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "kalsim/kalsim.h"

#include "platform/sync/thread.h"
#include "support/platform_fixture.h"

namespace synctest {

using nQX9713K000::nQXAPAL000::iThreadRoutine;
using nQX9713K000::nQXAPAL000::tStatus;
using nQX9713K000::nQXAPAL000::tThreadController;

class FunctionRoutine : public iThreadRoutine {
public:
  explicit FunctionRoutine(std::function<void()> body) : body_(std::move(body)) {}
  void run() override { body_(); }

private:
  std::function<void()> body_;
};

// A driver thread running body; joined on destruction.
class DriverThread {
public:
  explicit DriverThread(std::function<void()> body) : routine_(std::move(body)) {
    tStatus status;
    controller_.start(&routine_, status);
    EXPECT_EQ(status.getCode(), 0);
  }
  ~DriverThread() { controller_.join(); }
  DriverThread(const DriverThread&) = delete;
  DriverThread& operator=(const DriverThread&) = delete;

  nQXKAL100_tThread* handle() const { return controller_.getHandle(); }
  void join() { controller_.join(); }

private:
  FunctionRoutine routine_;
  tThreadController controller_;
};

// Holds one thread as it is about to take a kernel mutex, once, until let go: at its next take once
// armed (with the thread, or by the thread itself through mark()), or, at kFirstTakenAgain, at its
// second take of the first mutex it takes after that (an acquire's FIFO mutex, taken back after the
// channel's wait let it go). Installs the platform's mutex observer for its lifetime.
class MutexHold {
public:
  enum Point { kNextTake, kFirstTakenAgain };
  explicit MutexHold(Point point = kNextTake) : point_(point) {
    kalsim::mutexes::setObserver([this](const nQXKAL150_tMutex* mutex, kalsim::mutexes::Step step) { observe(mutex, step); });
  }
  ~MutexHold() {
    letGo();
    kalsim::mutexes::setObserver(nullptr);
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

  void arm(nQXKAL100_tThread* thread) {
    std::lock_guard<std::mutex> lock(lock_);
    thread_ = thread;
    armed_ = true;
  }
  void mark() { arm(nQXKAL100_getThreadHandle()); }
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
  }
  void letGo() {
    std::lock_guard<std::mutex> lock(lock_);
    letGo_ = true;
    changed_.notify_all();
  }

private:
  void observe(const nQXKAL150_tMutex* mutex, kalsim::mutexes::Step step) {
    if (step != kalsim::mutexes::Step::Acquiring || nQXKAL100_getThreadHandle() != thread_.load()) return;
    std::unique_lock<std::mutex> lock(lock_);
    if (!armed_) return;
    if (point_ == kFirstTakenAgain) {
      if (first_ == nullptr) {
        first_ = mutex;
        return;
      }
      if (mutex != first_) return;
    }
    armed_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return letGo_; });
  }

  const Point point_;
  std::atomic<nQXKAL100_tThread*> thread_{nullptr};
  std::mutex lock_;
  std::condition_variable changed_;
  const nQXKAL150_tMutex* first_ = nullptr;
  bool armed_ = false;
  bool held_ = false;
  bool letGo_ = false;
};

// Holds one thread (marked) once it has let go of the FIFO manager's kernel mutex, at the next lock
// it is about to take: a kernel mutex (the FIFO's), or at kNextLockOrSpinLock a spin lock too (an
// acquire's try for its turn): a FIFO request held past its lookup. The platform's mutex and spin
// lock observers are installed for its lifetime, which must hold no other thread calling into the
// layer at either end (a board's interrupt thread takes spin locks): make it before the board, let
// it go after. Armed anew for each hold.
class HoldAfterRelease {
public:
  enum Point { kNextMutex, kNextLockOrSpinLock };
  HoldAfterRelease() {
    kalsim::mutexes::setObserver([this](const nQXKAL150_tMutex* mutex, kalsim::mutexes::Step step) {
      nQXKAL100_tThread* self = nQXKAL100_getThreadHandle();
      if (step == kalsim::mutexes::Step::Acquiring && learning_.load() == self) {
        after_ = mutex;
        learning_ = nullptr;
      } else if (step == kalsim::mutexes::Step::Releasing && mutex == after_.load()) {
        if (self == thread_.load()) released_ = true;
      } else if (step == kalsim::mutexes::Step::Acquiring) {
        maybeHold();
      }
    });
    kalsim::spinLocks::setObserver([this](const nQXKAL100_tSpinLock*, kalsim::spinLocks::Step step) {
      if (step == kalsim::spinLocks::Step::Acquiring && point_.load() == kNextLockOrSpinLock) maybeHold();
    });
  }
  ~HoldAfterRelease() {
    letGo();
    kalsim::mutexes::setObserver(nullptr);
    kalsim::spinLocks::setObserver(nullptr);
  }
  HoldAfterRelease(const HoldAfterRelease&) = delete;
  HoldAfterRelease& operator=(const HoldAfterRelease&) = delete;

  // The FIFO manager's mutex: the only kernel mutex a lookup past its table takes.
  template <class Manager>
  bool learnFifoManagerMutex(Manager& manager) {
    after_ = nullptr;
    learning_ = nQXKAL100_getThreadHandle();
    tStatus status;
    manager.lookup(manager.getEntryCount(), 0, nullptr, status);
    learning_ = nullptr;
    return after_.load() != nullptr;
  }
  // Ready for the next thread that marks itself (no thread marked before may still run).
  void arm(Point point) {
    std::lock_guard<std::mutex> lock(lock_);
    point_ = point;
    thread_ = nullptr;
    released_ = false;
    held_ = letGo_ = false;
  }
  void mark() { thread_ = nQXKAL100_getThreadHandle(); }
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
  }
  void letGo() {
    std::lock_guard<std::mutex> lock(lock_);
    letGo_ = true;
    changed_.notify_all();
  }
  // Lets the hold go as it leaves its scope: declared after the held thread, before that is joined.
  struct LetGoOnExit {
    HoldAfterRelease& hold;
    ~LetGoOnExit() { hold.letGo(); }
  };

private:
  void maybeHold() {
    if (nQXKAL100_getThreadHandle() != thread_.load() || !released_.exchange(false)) return;
    std::unique_lock<std::mutex> lock(lock_);
    if (held_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return letGo_; });
  }

  std::atomic<const nQXKAL150_tMutex*> after_{nullptr};
  std::atomic<Point> point_{kNextMutex};
  std::atomic<nQXKAL100_tThread*> thread_{nullptr};
  std::atomic<nQXKAL100_tThread*> learning_{nullptr};
  std::atomic<bool> released_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  bool letGo_ = false;
};

} // namespace synctest
