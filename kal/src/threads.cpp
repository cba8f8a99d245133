// Threads and single-use events of the kernel layer, and the test controls that reach them
// (interruption, blocked waits).
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "kalsim/kalsim.h"
#include "thread_level.h"

// Return addresses kept of where a thread waits on a single-use event.
constexpr int kWaitCallerFrames = 48;

// What the layer keeps of a thread. The handle the driver sees points at it.
struct nQXKAL100_tThread {
  uint64_t identifier = 0;
  std::string name;
  bool adopted = false; // a thread the layer did not create
  // Guarded by gWaitLock:
  std::condition_variable wake;
  // Wakers that took the record under gWaitLock and notify `wake` after letting the lock go: the
  // record goes only once they are done.
  std::atomic<uint32_t> notifiers{0};
  bool interruptPending = false;
  bool blocked = false;
  // Where the thread's current or last wait on a single-use event was made: its callers' return
  // addresses, innermost first, 0 after the last.
  uintptr_t waitCallers[kWaitCallerFrames] = {};
  bool waitingForMutex = false;
  // Test control: stop once a kernel mutex waited for is taken (armed), and stopped there now.
  bool stopAfterMutexWait = false;
  bool stoppedAfterMutexWait = false;
  // Threads the layer created:
  pthread_t pthread{};
  nQXKAL250_tThreadEntry entry = nullptr;
  void* context = nullptr;
  int32_t result = 0;
};

namespace kalsim::threads {
namespace {

using Thread = nQXKAL100_tThread;

// One lock for every single-use event, the thread registry and the blocked flags. Each thread
// waits on its own condition variable, so a release wakes only the thread it concerns.
std::mutex gWaitLock;
// Never destroyed: thread-local destructors may reach it during the process's exit.
std::unordered_set<Thread*>& registry() {
  static auto* threads = new std::unordered_set<Thread*>;
  return *threads;
}
size_t gBlocked = 0;
size_t gUnjoined = 0;
std::atomic<uint64_t> gNextIdentifier{1};

constexpr int32_t kInterrupted = nQXKAL_kStatusGeneric;

// Deletes a record that has left the registry, once no waker still holds it.
void retire(Thread* thread) {
  while (thread->notifiers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  delete thread;
}

// Under gWaitLock: marks a waker that will notify the thread after letting the lock go.
Thread* takeForNotify(Thread* thread) {
  thread->notifiers.fetch_add(1, std::memory_order_relaxed);
  return thread;
}

// Without gWaitLock: the notification, then the record is let go. A woken thread need not wait for
// the lock its waker still holds.
void notifyTaken(Thread* thread) {
  thread->wake.notify_all();
  thread->notifiers.fetch_sub(1, std::memory_order_release);
}

// The calling thread's record. A plain pointer: a thread-local with a destructor would have the C
// library allocate an exit record on every thread that touches it, the layer's own threads included,
// which a leak check running beside a thread that is still starting or ending reports as lost.
thread_local Thread* tCurrent = nullptr;

// A thread the layer did not create leaves the registry when it ends, through a thread-specific key
// (whose value lives in the thread's own descriptor: nothing is allocated for it).
void forgetAdopted(void* record) {
  Thread* const thread = static_cast<Thread*>(record);
  {
    std::lock_guard<std::mutex> guard(gWaitLock);
    registry().erase(thread);
  }
  tCurrent = nullptr;
  retire(thread);
}

pthread_key_t adoptedKey() {
  static const pthread_key_t key = [] {
    pthread_key_t created{};
    if (pthread_key_create(&created, forgetAdopted) != 0) std::abort();
    return created;
  }();
  return key;
}

// The first look-up on a thread the layer did not create: its record is made and registered.
[[gnu::noinline]] Thread* adopt() {
  auto* thread = new Thread;
  thread->identifier = gNextIdentifier++;
  thread->adopted = true;
  {
    std::lock_guard<std::mutex> guard(gWaitLock);
    registry().insert(thread);
  }
  pthread_setspecific(adoptedKey(), thread);
  tCurrent = thread;
  return thread;
}

inline Thread* current() {
  Thread* const thread = tCurrent;
  if (thread != nullptr) [[likely]] return thread;
  return adopt();
}

bool live(Thread* thread) { return thread != nullptr && registry().count(thread) != 0; }

// Wake-ups the calling thread holds back while it is above thread level.
struct DeferredWakes {
  Thread* threads[16];
  size_t count = 0;
};
thread_local DeferredWakes tDeferred;

// Under gWaitLock: true when the wake-up of waiter is held back for later.
bool deferWake(Thread* waiter) {
  if (detail::currentLevel() == detail::kLevelThread || tDeferred.count == std::size(tDeferred.threads)) return false;
  for (size_t i = 0; i < tDeferred.count; ++i) {
    if (tDeferred.threads[i] == waiter) return true;
  }
  tDeferred.threads[tDeferred.count++] = waiter;
  detail::tWakesDeferred = true;
  return true;
}

// The event's two words: released flag and the waiting thread.
uintptr_t& releasedWord(nQXKAL100_tSingleUseEvent* event) { return event->reserved[0]; }
uintptr_t& waiterWord(nQXKAL100_tSingleUseEvent* event) { return event->reserved[1]; }

[[noreturn]] void misuse(const char* message) {
  nQXKAL250_halt("kalsim", __FILE__, __LINE__, message);
  std::abort();
}

int32_t waitOn(nQXKAL100_tSingleUseEvent* event, bool interruptible, bool timed, uint32_t timeoutMs,
               const nQXKAL100_tTimeoutCallback* callback, const char* operation) {
  if (event == nullptr) misuse("single-use event: null event");
  detail::requireThreadLevel(operation);
  if (!timed) {
    detail::checkUnlimitedWait(operation);
  } else if (timeoutMs > waitcheck::kMaximumCallerWaitMs) {
    detail::checkUnlimitedWait(operation, timeoutMs);
  }
  Thread* const self = current();
  uintptr_t callers[kWaitCallerFrames];
  detail::callersFrom(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), callers, kWaitCallerFrames);
  std::unique_lock<std::mutex> lock(gWaitLock);
  const auto ended = [&] { return releasedWord(event) != 0 || (interruptible && self->interruptPending); };
  std::copy(std::begin(callers), std::end(callers), self->waitCallers);
  waiterWord(event) = reinterpret_cast<uintptr_t>(self);
  self->blocked = true;
  ++gBlocked;
  if (timed && !clock::waitFor(self->wake, lock, uint64_t{timeoutMs} * 1'000'000u, ended)) {
    // The limit passed: tell the callback, on this thread and without the layer's lock, and go on
    // waiting for the release.
    self->blocked = false;
    --gBlocked;
    lock.unlock();
    if (callback != nullptr && callback->function != nullptr) callback->function(callback->context);
    lock.lock();
    self->blocked = true;
    ++gBlocked;
  }
  self->wake.wait(lock, ended);
  self->blocked = false;
  --gBlocked;
  waiterWord(event) = 0;
  if (releasedWord(event) != 0) return 0;
  self->interruptPending = false;
  return kInterrupted;
}

void* trampoline(void* argument) {
  Thread* const thread = static_cast<Thread*>(argument);
  tCurrent = thread;
  thread->result = thread->entry(thread->context);
  return nullptr;
}

bool pollUntil(uint64_t realTimeoutMs, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(gWaitLock);
      if (condition()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

} // namespace

bool interrupt(nQXKAL100_tThread* thread) {
  std::lock_guard<std::mutex> guard(gWaitLock);
  if (!live(thread)) return false;
  thread->interruptPending = true;
  thread->wake.notify_all();
  return true;
}

bool isBlocked(nQXKAL100_tThread* thread) {
  std::lock_guard<std::mutex> guard(gWaitLock);
  return live(thread) && thread->blocked;
}

bool isBlockedIn(nQXKAL100_tThread* thread, const char* function) {
  uintptr_t callers[kWaitCallerFrames];
  {
    std::lock_guard<std::mutex> guard(gWaitLock);
    if (!live(thread) || !thread->blocked) return false;
    std::copy(std::begin(thread->waitCallers), std::end(thread->waitCallers), callers);
  }
  return detail::oneIsIn(callers, kWaitCallerFrames, function);
}

std::vector<std::string> blockedIn(nQXKAL100_tThread* thread) {
  uintptr_t callers[kWaitCallerFrames];
  {
    std::lock_guard<std::mutex> guard(gWaitLock);
    if (!live(thread) || !thread->blocked) return {};
    std::copy(std::begin(thread->waitCallers), std::end(thread->waitCallers), callers);
  }
  return detail::namesOf(callers, kWaitCallerFrames);
}

bool waitUntilBlocked(nQXKAL100_tThread* thread, uint64_t realTimeoutMs) {
  return pollUntil(realTimeoutMs, [thread] { return live(thread) && thread->blocked; });
}

bool waitsForMutex(nQXKAL100_tThread* thread) {
  std::lock_guard<std::mutex> guard(gWaitLock);
  return live(thread) && thread->waitingForMutex;
}

void stopAfterMutexWait(nQXKAL100_tThread* thread) {
  std::lock_guard<std::mutex> guard(gWaitLock);
  if (live(thread)) thread->stopAfterMutexWait = true;
}

bool waitUntilStoppedAfterMutexWait(nQXKAL100_tThread* thread, uint64_t realTimeoutMs) {
  return pollUntil(realTimeoutMs, [thread] { return live(thread) && thread->stoppedAfterMutexWait; });
}

bool isStoppedAfterMutexWait(nQXKAL100_tThread* thread) {
  std::lock_guard<std::mutex> guard(gWaitLock);
  return live(thread) && thread->stoppedAfterMutexWait;
}

void letGoAfterMutexWait(nQXKAL100_tThread* thread) {
  std::lock_guard<std::mutex> guard(gWaitLock);
  if (!live(thread)) return;
  thread->stopAfterMutexWait = false;
  thread->stoppedAfterMutexWait = false;
  thread->wake.notify_all();
}

bool waitUntilBlockedCount(size_t count, uint64_t realTimeoutMs) {
  return pollUntil(realTimeoutMs, [count] { return gBlocked >= count; });
}

std::string name(nQXKAL100_tThread* thread) {
  std::lock_guard<std::mutex> guard(gWaitLock);
  return live(thread) ? thread->name : std::string();
}

size_t unjoinedCount() {
  std::lock_guard<std::mutex> guard(gWaitLock);
  return gUnjoined;
}

void clearInterrupts() {
  std::lock_guard<std::mutex> guard(gWaitLock);
  for (Thread* thread : registry()) thread->interruptPending = false;
}

} // namespace kalsim::threads

namespace kalsim::detail {

void setWaitingForMutex(bool waiting) {
  threads::Thread* const self = threads::current();
  std::lock_guard<std::mutex> guard(threads::gWaitLock);
  self->waitingForMutex = waiting;
}

void afterMutexWait() {
  threads::Thread* const self = threads::current();
  std::unique_lock<std::mutex> lock(threads::gWaitLock);
  if (!self->stopAfterMutexWait) return;
  self->stopAfterMutexWait = false;
  self->stoppedAfterMutexWait = true;
  self->wake.wait(lock, [self] { return !self->stoppedAfterMutexWait; });
}

constinit thread_local bool tWakesDeferred = false;

void flushDeferredWakes() {
  using namespace kalsim::threads;
  tWakesDeferred = false;
  if (tDeferred.count == 0) return;
  Thread* taken[std::size(tDeferred.threads)];
  size_t count = 0;
  {
    std::lock_guard<std::mutex> guard(gWaitLock);
    for (size_t i = 0; i < tDeferred.count; ++i) {
      // A waiter that has returned meanwhile (a spurious wake-up saw the release) and ended is gone.
      if (live(tDeferred.threads[i])) taken[count++] = takeForNotify(tDeferred.threads[i]);
    }
    tDeferred.count = 0;
  }
  for (size_t i = 0; i < count; ++i) notifyTaken(taken[i]);
}

} // namespace kalsim::detail

using kalsim::threads::Thread;

extern "C" {

void nQXKAL100_initializeSingleUseEvent(nQXKAL100_tSingleUseEvent* event) {
  if (event == nullptr) kalsim::threads::misuse("single-use event: null event");
  kalsim::threads::releasedWord(event) = 0;
  kalsim::threads::waiterWord(event) = 0;
}

void nQXKAL100_releaseSingleUseEvent(nQXKAL100_tSingleUseEvent* event) {
  if (event == nullptr) kalsim::threads::misuse("single-use event: null event");
  Thread* taken = nullptr;
  {
    std::lock_guard<std::mutex> guard(kalsim::threads::gWaitLock);
    kalsim::threads::releasedWord(event) = 1;
    // Above thread level the notification waits until the releaser has let go of its spin locks.
    Thread* waiter = reinterpret_cast<Thread*>(kalsim::threads::waiterWord(event));
    if (waiter != nullptr && !kalsim::threads::deferWake(waiter)) taken = kalsim::threads::takeForNotify(waiter);
  }
  if (taken != nullptr) kalsim::threads::notifyTaken(taken);
}

int32_t nQXKAL100_waitForSingleUseEvent(nQXKAL100_tSingleUseEvent* event) {
  return kalsim::threads::waitOn(event, false, false, 0, nullptr, "nQXKAL100_waitForSingleUseEvent");
}

int32_t nQXKAL100_waitForSingleUseEventInterruptible(nQXKAL100_tSingleUseEvent* event) {
  return kalsim::threads::waitOn(event, true, false, 0, nullptr, "nQXKAL100_waitForSingleUseEventInterruptible");
}

int32_t nQXKAL100_waitForSingleUseEventTimeout(nQXKAL100_tSingleUseEvent* event, uint32_t timeoutMs,
                                               const nQXKAL100_tTimeoutCallback* callback) {
  return kalsim::threads::waitOn(event, false, true, timeoutMs, callback, "nQXKAL100_waitForSingleUseEventTimeout");
}

int32_t nQXKAL100_waitForSingleUseEventTimeoutInterruptible(nQXKAL100_tSingleUseEvent* event, uint32_t timeoutMs,
                                                            const nQXKAL100_tTimeoutCallback* callback) {
  return kalsim::threads::waitOn(event, true, true, timeoutMs, callback,
                                 "nQXKAL100_waitForSingleUseEventTimeoutInterruptible");
}

int32_t nQXKAL250_createNamedThread(nQXKAL250_tThreadRecord* record, const char* name, void*) {
  using namespace kalsim::threads;
  if (record == nullptr || record->entry == nullptr) return nQXKAL_kStatusInvalidParameter;
  if (record->reserved[0] != 0) return nQXKAL_kStatusAlreadyActive; // its thread was not joined
  int32_t code = nQXKAL_kStatusKernelFailure;
  if (kalsim::faults::shouldFail(kalsim::FaultPoint::ThreadCreation, &code)) return code;
  auto* thread = new Thread;
  thread->identifier = gNextIdentifier++;
  thread->name = name != nullptr ? name : "";
  thread->entry = record->entry;
  thread->context = record->context;
  {
    std::lock_guard<std::mutex> guard(gWaitLock);
    registry().insert(thread);
    ++gUnjoined;
  }
  record->handle = thread;
  record->reserved[0] = reinterpret_cast<uintptr_t>(thread);
  if (pthread_create(&thread->pthread, nullptr, trampoline, thread) != 0) {
    {
      std::lock_guard<std::mutex> guard(gWaitLock);
      registry().erase(thread);
      --gUnjoined;
    }
    record->handle = nullptr;
    record->reserved[0] = 0;
    delete thread;
    return nQXKAL_kStatusResourceNotAvailable;
  }
  const std::string shortName = thread->name.substr(0, 15); // the system's limit
  pthread_setname_np(thread->pthread, shortName.c_str());
  return 0;
}

int32_t nQXKAL200_joinThread(nQXKAL250_tThreadRecord* record) {
  using namespace kalsim::threads;
  if (record == nullptr || record->reserved[0] == 0) return nQXKAL_kStatusInvalidParameter;
  Thread* const thread = reinterpret_cast<Thread*>(record->reserved[0]);
  if (thread == current()) return nQXKAL_kStatusInvalidParameter; // would wait for itself
  kalsim::detail::requireThreadLevel("nQXKAL200_joinThread");
  kalsim::detail::checkUnlimitedWait("nQXKAL200_joinThread");
  pthread_join(thread->pthread, nullptr);
  const int32_t result = thread->result;
  {
    std::lock_guard<std::mutex> guard(gWaitLock);
    registry().erase(thread);
    --gUnjoined;
  }
  record->reserved[0] = 0;
  retire(thread);
  return result;
}

nQXKAL100_tThread* nQXKAL100_getThreadHandle(void) { return kalsim::threads::current(); }

uint64_t nQXKAL100_getThreadIdentifier(void) { return kalsim::threads::current()->identifier; }

void nQXKAL200_yield(void) {
  kalsim::activity::notify();
  std::this_thread::yield();
}

void nQXKAL250_sleepTimeout(uint64_t microseconds) {
  kalsim::detail::requireThreadLevel("nQXKAL250_sleepTimeout");
  kalsim::activity::notify();
  const uint64_t ns = microseconds > UINT64_MAX / 1000 ? UINT64_MAX : microseconds * 1000;
  kalsim::clock::sleepNs(ns);
}

} // extern "C"
