// The event: auto-reset or manual, with a first-in first-out list of waiters. It is also the wait
// gate of the FPGA interface (an auto-reset event is a counting gate: release opens, close closes).
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "qxkal/kal_sync.h"

namespace nQX9713K000::nQXAPAL000 {

// Waits block and belong to thread level; release may be called at any level (its state is
// guarded by an interrupt-level spin lock). Waiters are released in the order they queued. An
// auto-reset event hands its signal to one waiter (or keeps it for the next wait); a manual event
// stays signalled and releases every waiter.
class tEvent {
public:
  // Timeout values of wait: 0 tries once, kWaitForever waits without limit; any other value is a
  // limit in the kernel layer's unit (milliseconds).
  static constexpr uint32_t kTryOnce = 0;
  static constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

  // initialCount: 1 starts signalled, 0 not. -52000 when the spin lock cannot be created.
  tEvent(bool autoReset, uint32_t initialCount, tStatus& status);
  ~tEvent();
  tEvent(const tEvent&) = delete;
  tEvent& operator=(const tEvent&) = delete;

  // Signals the event. Nothing changes when it is signalled already.
  void release();
  // Takes one from count, an atomic count whose drop to 0 signals the event (what its waiters wait
  // to drain). The drop to 0 and its release happen together under the event's lock, so a thread
  // that reads the count at 0 and then takes the lock (any wait or release does) finds the dropping
  // thread gone from the event: the event may be freed from then on. A drop above 0 takes no lock.
  void releaseOnLastDrop(uint32_t& count);
  // Takes a signal back: the event is unsignalled afterwards, waiters stay queued.
  void close();
  // True when the signal was obtained. False with -52007 when a try finds the event unsignalled or
  // the limit passes, with -52025 when an interruptible wait is interrupted before the signal came.
  bool wait(uint32_t timeout, bool interruptible, tStatus& status);
  // An unlimited, uninterruptible wait.
  void waitForever();
  // As wait, uninterruptible, for a waiter that must not queue once word has moved: when it would
  // queue and word (read under the event's lock, atomically) no longer holds expected, it returns
  // false with the status untouched. A word moved after it queued leaves it queued: the waiters ahead
  // of it (queued first) are served first, so one that stores the word before whatever may queue
  // behind it knows every waiter that read the old value is ahead.
  bool waitUnlessMoved(uint32_t timeout, const uint64_t& word, uint64_t expected, tStatus& status);

  // Runs routine(context) under the event's spin lock, for state that belongs with the event's own
  // (what a woken waiter may do, which handler it calls). The routine must not block or wait.
  void runLocked(void (*routine)(void* context), void* context);

  bool isAutoReset() const { return autoReset_; }
  // The signal count (0 or 1) as it is now; for diagnostics and tests.
  uint32_t getCount();

private:
  struct tLink {
    tLink* next;
    tLink* previous;
  };
  // Lives on the waiting thread's stack while it waits. Not in any list: linked to itself.
  struct tWaiter {
    tLink link;
    nQXKAL100_tSingleUseEvent event;
    tStatus status;
    tEvent* owner;
  };

  void lock();
  void unlock();
  // The body of wait and waitUnlessMoved (word null: no word to look at).
  bool waitOrLeave(uint32_t timeout, bool interruptible, const uint64_t* word, uint64_t expected,
                   tStatus& status);
  // Under the lock: the body of release.
  void signal();
  // Under the lock.
  static bool isQueued(const tWaiter& waiter) { return waiter.link.next != &waiter.link; }
  void append(tWaiter& waiter);
  static void unlink(tWaiter& waiter);
  // Queues a waiter (the lock is held and released here).
  void enqueue(tWaiter& waiter);
  static void onTimeout(void* context);

  bool autoReset_;
  uint32_t count_;
  nQXKAL110_tInterruptState savedState_;
  nQXKAL100_tSpinLock* lock_;
  tLink waiters_; // oldest first
};

} // namespace nQX9713K000::nQXAPAL000
