/*
 * Implements waiting on a signal with a spin lock, a count and a circular list of records that
 * live on the waiters' stacks. A wait either takes the signal at once or queues its record and
 * blocks on that record's own single-use event. signal, onTimeout and the interruption paths
 * compete for a queued record: whoever unlinks it under the lock decides how the wait ends. A
 * released waiter passes through the lock once more before its record goes out of scope.
 */
#include "platform/sync/event.h"

#include "platform/status/status_codes.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kFile[] = "deps/qxapal/includes/qxapal/quarks/synchronization";
constexpr uint64_t kCreateLine = 2159;
constexpr uint64_t kTryLine = 2314;
constexpr uint64_t kInterruptedLine = 2347;
constexpr uint64_t kTimedInterruptedLine = 2410;
constexpr uint64_t kExpiredLine = 221;

} // namespace

// The list head starts linked to itself, which is how an empty list looks to append and signal. If
// creation fails, lock_ stays null and the event must not be waited on or released.
tEvent::tEvent(bool autoReset, uint32_t initialCount, tStatus& status)
    : autoReset_(autoReset), count_(initialCount), savedState_(0), lock_(nullptr), waiters_{&waiters_, &waiters_} {
  lock_ = nQXKAL100_createSpinLock();
  if (lock_ == nullptr) status.setCode(kStatusMemoryFull, kComponentName, kFile, kCreateLine);
}

tEvent::~tEvent() {
  if (lock_ != nullptr) nQXKAL100_destroySpinLock(lock_);
}

// savedState_ is shared by all threads, but it is written once the lock is held and read before it
// is given up, so each holder restores its own state.
void tEvent::lock() { savedState_ = nQXKAL110_acquireSpinLockInterrupt(lock_); }

void tEvent::unlock() { nQXKAL110_releaseSpinLockInterrupt(lock_, savedState_); }

void tEvent::append(tWaiter& waiter) {
  tLink& link = waiter.link;
  link.next = &waiters_;
  link.previous = waiters_.previous;
  waiters_.previous->next = &link;
  waiters_.previous = &link;
}

void tEvent::unlink(tWaiter& waiter) {
  tLink& link = waiter.link;
  link.previous->next = link.next;
  link.next->previous = link.previous;
  // isQueued tests for this self-link; without it a late time-out would unlink a released waiter
  // again.
  link.next = &link;
  link.previous = &link;
}

void tEvent::enqueue(tWaiter& waiter) {
  waiter.link.next = &waiter.link;
  waiter.link.previous = &waiter.link;
  // Must be ready before the record enters the list, as a release may fire it once the lock is
  // free. The lock is held since the caller looked at count_, so no signal slips in between.
  nQXKAL100_initializeSingleUseEvent(&waiter.event);
  waiter.owner = this;
  append(waiter);
  unlock();
}

uint32_t tEvent::getCount() {
  lock();
  const uint32_t count = count_;
  unlock();
  return count;
}

void tEvent::release() {
  lock();
  signal();
  // The released waiters take the lock once before they return, so their records stay valid
  // until here.
  unlock();
}

void tEvent::releaseOnLastDrop(uint32_t& count) {
  uint32_t seen = __atomic_load_n(&count, __ATOMIC_SEQ_CST);
  // With count at 3 the exchange stores 2 and returns. A failed exchange reloads seen, and at 1
  // the last drop is left to the locked part.
  while (seen > 1) {
    if (__atomic_compare_exchange_n(&count, &seen, seen - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
  }
  lock();
  // count may have been raised since it was read as 1, so the subtraction's own result decides: 2
  // to 1 gives no signal. count must be at least 1 on entry, or it wraps.
  if (__atomic_sub_fetch(&count, 1, __ATOMIC_SEQ_CST) == 0) signal();
  unlock();
}

void tEvent::signal() {
  if (count_ == 0) {
    if (autoReset_) {
      // The signal goes straight to the oldest waiter and count_ stays 0, so a thread arriving now
      // cannot take it first.
      if (waiters_.next != &waiters_) {
        tWaiter& oldest = *reinterpret_cast<tWaiter*>(waiters_.next);
        unlink(oldest);
        nQXKAL100_releaseSingleUseEvent(&oldest.event);
      } else {
        count_ = 1;
      }
    } else {
      count_ = 1;
      while (waiters_.next != &waiters_) {
        tWaiter& oldest = *reinterpret_cast<tWaiter*>(waiters_.next);
        unlink(oldest);
        nQXKAL100_releaseSingleUseEvent(&oldest.event);
      }
    }
  }
}

void tEvent::runLocked(void (*routine)(void* context), void* context) {
  lock();
  routine(context);
  unlock();
}

void tEvent::close() {
  lock();
  count_ = 0;
  unlock();
}

// The limit of a timed wait passed: unless a release handed the signal over meanwhile, the waiter
// leaves the list with -52007 and its wait ends.
void tEvent::onTimeout(void* context) {
  tWaiter& waiter = *static_cast<tWaiter*>(context);
  tEvent& event = *waiter.owner;
  event.lock();
  // A waiter that is no longer queued already has its result and must keep it.
  if (isQueued(waiter)) {
    unlink(waiter);
    waiter.status.setCode(kStatusTimeout, kComponentName, kFile, kExpiredLine);
    nQXKAL100_releaseSingleUseEvent(&waiter.event);
  }
  event.unlock();
}

bool tEvent::wait(uint32_t timeout, bool interruptible, tStatus& status) {
  return waitOrLeave(timeout, interruptible, nullptr, 0, status);
}

bool tEvent::waitUnlessMoved(uint32_t timeout, const uint64_t& word, uint64_t expected, tStatus& status) {
  return waitOrLeave(timeout, false, &word, expected, status);
}

bool tEvent::waitOrLeave(uint32_t timeout, bool interruptible, const uint64_t* word, uint64_t expected,
                         tStatus& status) {
  // An error carried in ends the call before a signal is consumed.
  if (status.isFatal()) return false;
  lock();
  if (count_ != 0) {
    if (autoReset_) --count_;
    unlock();
    return true;
  }
  if (timeout == kTryOnce) {
    unlock();
    status.setCode(kStatusTimeout, kComponentName, kFile, kTryLine);
    return false;
  }
  if (word != nullptr && __atomic_load_n(word, __ATOMIC_SEQ_CST) != expected) {
    unlock();
    return false;
  }

  tWaiter waiter;
  enqueue(waiter);
  const bool timed = timeout != kWaitForever;
  if (!timed) {
    const int32_t result = interruptible ? nQXKAL100_waitForSingleUseEventInterruptible(&waiter.event)
                                         : nQXKAL100_waitForSingleUseEvent(&waiter.event);
    if (interruptible && result < 0) {
      lock();
      // A release may have unlinked the record just before the interruption was seen; the signal
      // then counts and the wait returns true.
      if (isQueued(waiter)) {
        status.setCode(kStatusInterrupted, kComponentName, kFile, kInterruptedLine);
        unlink(waiter);
      }
      unlock();
      // status was not fatal on entry, so an error here is the interruption set above.
      if (status.isFatal()) return false;
    }
  } else {
    const nQXKAL100_tTimeoutCallback callback = {&tEvent::onTimeout, &waiter};
    const int32_t result = interruptible
                               ? nQXKAL100_waitForSingleUseEventTimeoutInterruptible(&waiter.event, timeout, &callback)
                               : nQXKAL100_waitForSingleUseEventTimeout(&waiter.event, timeout, &callback);
    if (interruptible && result < 0) {
      lock();
      if (isQueued(waiter)) {
        // Set in the record, where onTimeout also puts its code, so one check below serves both.
        // If onTimeout unlinked the record first, -52007 stands.
        waiter.status.setCode(kStatusInterrupted, kComponentName, kFile, kTimedInterruptedLine);
        unlink(waiter);
      }
      unlock();
    }
  }
  // Whoever released this waiter did so under the lock: once we have held it, nobody touches the
  // record any more.
  lock();
  unlock();
  if (timed && waiter.status.isFatal()) {
    status.merge(waiter.status);
    return false;
  }
  return true;
}

void tEvent::waitForever() {
  lock();
  if (count_ != 0) {
    if (autoReset_) --count_;
    unlock();
    return;
  }
  tWaiter waiter;
  enqueue(waiter);
  nQXKAL100_waitForSingleUseEvent(&waiter.event);
  // Lets the releasing thread leave the lock first, since the record on this stack is gone after
  // the return.
  lock();
  unlock();
}

} // namespace nQX9713K000::nQXAPAL000
