// The recursive mutex and its scoped lock.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "qxkal/kal_sync.h"
#include "qxkal/kal_time.h"

namespace nQX9713K000::nQXAPAL000 {

// A recursive mutex on the kernel layer's mutex. The owner may acquire it again any number of
// times; it is free again after as many releases. Thread level only.
class tMutex {
public:
  // Creates the kernel mutex when the status is clean; -52000 when it cannot be created.
  explicit tMutex(tStatus& status);
  ~tMutex();
  tMutex(const tMutex&) = delete;
  tMutex& operator=(const tMutex&) = delete;

  // Blocks until the calling thread owns the mutex; the depth after the acquisition.
  uint32_t acquire();
  // The same for a caller that holds its own thread's handle (self) already.
  uint32_t acquireAs(nQXKAL100_tThread* self);
  // Gives up one level; the last one frees the mutex. The caller must be the owner.
  void release();
  // For an owner at depth 1 in the middle of a long piece of work (deeper, it does nothing): frees
  // the mutex, lets a thread that waits for it take it, and takes it back. It takes it back at once
  // when nobody waits, and otherwise as soon as another thread has taken it (then after that thread
  // lets it go). The wait in between polls with yields; the waiter it waits for needs only the
  // mutex, which is free.
  void yieldToWaiters();

  // The owning thread's handle, null when free.
  nQXKAL100_tThread* getOwner() const { return __atomic_load_n(&owner_, __ATOMIC_RELAXED); }
  uint32_t getDepth() const { return depth_; }
  // False when the kernel mutex could not be created (the object is then only destroyed).
  bool isCreated() const { return handle_ != nullptr; }

private:
  nQXKAL150_tMutex* handle_;
  // Written only by the owning thread (and cleared by it before it frees the kernel mutex), so
  // only the owner can find its own handle here. Accessed atomically because other threads read it.
  nQXKAL100_tThread* owner_;
  uint32_t depth_;
  // Threads in acquire that do not own the mutex yet, and how many times it went from free to owned;
  // both atomic, read by yieldToWaiters.
  uint32_t waiters_;
  uint32_t turns_;
};

// Holds a lock for the lifetime of the object: acquires on construction, releases once on
// destruction.
template <typename Lock>
class tAutoLock {
public:
  explicit tAutoLock(Lock& lock) : lock_(&lock) { lock_->acquire(); }
  ~tAutoLock() { lock_->release(); }
  tAutoLock(const tAutoLock&) = delete;
  tAutoLock& operator=(const tAutoLock&) = delete;

private:
  Lock* lock_;
};

} // namespace nQX9713K000::nQXAPAL000
