// Mutexes and spin locks of the kernel layer.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "kalsim/kalsim.h"
#include "thread_level.h"

// Backs the kernel layer's lock handles: mutexes are a std::mutex, spin locks an atomic flag
// polled until free. Each thread also carries a level: taking a spin lock raises it, and releasing
// one restores the level that the acquire returned. Mutexes may be acquired only at thread level,
// which is checked before the mutex is touched. Observers, when set, are told of each step around
// an acquire and a release, and misuse halts the program.
struct nQXKAL150_tMutex {
  std::mutex mutex;
};

// Not recursive: a thread that takes a lock it already holds spins forever.
struct nQXKAL100_tSpinLock {
  std::atomic<bool> held{false};
};

namespace kalsim::detail {
namespace {

thread_local uintptr_t tLevel = kLevelThread;
// Read without a lock at each mutex step, so it must be set while no other thread uses mutexes.
std::function<void(const nQXKAL150_tMutex*, kalsim::mutexes::Step)> gMutexObserver;
std::function<void(const nQXKAL100_tSpinLock*, kalsim::mutexes::Step)> gSpinLockObserver;
// Whether a spin-lock observer is set: without one, a free lock is taken and let go in line.
std::atomic<bool> gSpinLockObserved{false};

void observe(const nQXKAL150_tMutex* mutex, kalsim::mutexes::Step step) {
  if (gMutexObserver) gMutexObserver(mutex, step);
}

void observe(const nQXKAL100_tSpinLock* lock, kalsim::mutexes::Step step) {
  if (gSpinLockObserver) gSpinLockObserver(lock, step);
}

// The abort keeps the noreturn promise even if the halt call comes back.
[[noreturn]] void misuse(const char* message) {
  nQXKAL250_halt("kalsim", __FILE__, __LINE__, message);
  std::abort();
}

// A lock another thread holds: waits until it is free.
[[gnu::noinline]] void spinHeld(nQXKAL100_tSpinLock* lock) {
  unsigned spins = 0;
  while (lock->held.exchange(true, std::memory_order_acquire)) {
    // Polls with plain loads and tries the exchange again only once the flag reads false, so
    // waiters don't keep writing the shared cache line. The count runs on across rounds: polls 1
    // to 64 pause, from the 65th on the thread yields.
    while (lock->held.load(std::memory_order_relaxed)) {
      if (++spins > 64) {
        std::this_thread::yield();
      } else {
        __builtin_ia32_pause();
      }
    }
  }
}

inline void spin(nQXKAL100_tSpinLock* lock) {
  if (lock == nullptr) misuse("spin lock: null handle");
  // Acquire pairs with the release store in unspin: the new holder sees what the last one wrote.
  if (!lock->held.exchange(true, std::memory_order_acquire)) [[likely]] return;
  spinHeld(lock);
}

inline void unspin(nQXKAL100_tSpinLock* lock) {
  if (lock == nullptr) misuse("spin lock: null handle");
  lock->held.store(false, std::memory_order_release);
}

} // namespace

uintptr_t currentLevel() { return tLevel; }

// Never lowers the level: a DPC lock taken at interrupt level leaves the thread at interrupt
// level. The result must go back to restoreLevel.
uintptr_t raiseLevel(uintptr_t level) {
  const uintptr_t previous = tLevel;
  if (level > tLevel) tLevel = level;
  return previous;
}

void restoreLevel(uintptr_t level) {
  tLevel = level;
  // Wakes held back while the level was raised go out only on the return to thread level, after
  // tLevel is set.
  if (level == kLevelThread && tWakesDeferred) flushDeferredWakes();
}

namespace {

// A spin lock taken at `level`, and let go back to the level it was taken from; the observer is told
// only while one is set.
inline uintptr_t takeSpinLock(nQXKAL100_tSpinLock* lock, uintptr_t level) {
  // Read once, so an observer set during the wait isn't told Acquired without Acquiring.
  const bool observed = gSpinLockObserved.load(std::memory_order_acquire);
  if (observed) observe(lock, kalsim::mutexes::Step::Acquiring);
  const uintptr_t previous = raiseLevel(level);
  spin(lock);
  if (observed) observe(lock, kalsim::mutexes::Step::Acquired);
  return previous;
}

inline void giveSpinLock(nQXKAL100_tSpinLock* lock, uintptr_t previous) {
  if (gSpinLockObserved.load(std::memory_order_acquire)) observe(lock, kalsim::mutexes::Step::Releasing);
  // The lock is freed before the level drops, so wakes flushed by restoreLevel run without it
  // held.
  unspin(lock);
  restoreLevel(previous);
}

} // namespace

void requireThreadLevel(const char* operation) {
  if (tLevel == kLevelThread) return;
  const std::string message = std::string(operation) + " called while a spin lock is held";
  nQXKAL250_halt("kalsim", __FILE__, __LINE__, message.c_str());
  std::abort();
}

} // namespace kalsim::detail

namespace kalsim::mutexes {
void setObserver(std::function<void(const nQXKAL150_tMutex* mutex, Step step)> observer) {
  detail::gMutexObserver = std::move(observer);
}
} // namespace kalsim::mutexes

namespace kalsim::spinLocks {
void setObserver(std::function<void(const nQXKAL100_tSpinLock* lock, Step step)> observer) {
  const bool observed = static_cast<bool>(observer);
  detail::gSpinLockObserver = std::move(observer);
  // Stored after the function: a thread that reads true with acquire also sees the observer.
  detail::gSpinLockObserved.store(observed, std::memory_order_release);
}
} // namespace kalsim::spinLocks

using namespace kalsim::detail;

extern "C" {

nQXKAL150_tMutex* nQXKAL150_createMutex(void) {
  if (kalsim::faults::shouldFail(kalsim::FaultPoint::MutexCreation)) return nullptr;
  return new nQXKAL150_tMutex;
}

void nQXKAL150_destroyMutex(nQXKAL150_tMutex* mutex) { delete mutex; }

void nQXKAL150_acquireMutex(nQXKAL150_tMutex* mutex) {
  if (mutex == nullptr) misuse("mutex: null handle");
  requireThreadLevel("nQXKAL150_acquireMutex");
  observe(mutex, kalsim::mutexes::Step::Acquiring);
  // The waiting mark is set only around a lock call that may really block; an uncontended acquire
  // skips it and afterMutexWait.
  if (mutex->mutex.try_lock()) {
    noteMutexTaken(mutex);
  } else {
    setWaitingForMutex(true);
    mutex->mutex.lock();
    setWaitingForMutex(false);
    noteMutexTaken(mutex);
    afterMutexWait();
  }
  observe(mutex, kalsim::mutexes::Step::Acquired);
}

void nQXKAL150_releaseMutex(nQXKAL150_tMutex* mutex) {
  if (mutex == nullptr) misuse("mutex: null handle");
  observe(mutex, kalsim::mutexes::Step::Releasing);
  // Noted while still held, before another thread can take the mutex and note itself.
  noteMutexReleased(mutex);
  mutex->mutex.unlock();
}

nQXKAL100_tSpinLock* nQXKAL100_createSpinLock(void) {
  if (kalsim::faults::shouldFail(kalsim::FaultPoint::SpinLockCreation)) return nullptr;
  return new nQXKAL100_tSpinLock;
}

void nQXKAL100_destroySpinLock(nQXKAL100_tSpinLock* lock) { delete lock; }

nQXKAL110_tInterruptState nQXKAL110_acquireSpinLockInterrupt(nQXKAL100_tSpinLock* lock) {
  return takeSpinLock(lock, kLevelInterrupt);
}

// state is what the matching acquire returned. Nested locks go back in reverse order, or the level
// is restored too early.
void nQXKAL110_releaseSpinLockInterrupt(nQXKAL100_tSpinLock* lock, nQXKAL110_tInterruptState state) {
  giveSpinLock(lock, state);
}

nQXKAL110_tInterruptState nQXKAL100_acquireSpinLockDPC(nQXKAL100_tSpinLock* lock) {
  return takeSpinLock(lock, kLevelDpc);
}

void nQXKAL100_releaseSpinLockDPC(nQXKAL100_tSpinLock* lock, nQXKAL110_tInterruptState state) {
  giveSpinLock(lock, state);
}

} // extern "C"
