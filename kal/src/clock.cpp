#include <atomic>
#include <chrono>
#include <thread>

#include "kalsim/kalsim.h"

namespace kalsim::clock {
namespace {

// The mode, through the __atomic built-ins only (read inline by nowNs, which the thread sanitizer
// leaves alone).
uint32_t gMode = static_cast<uint32_t>(TimeMode::Real);
std::atomic<uint64_t> gVirtualNs{1'000'000'000ull};
std::atomic<uint64_t> gReadStepNs{1000};
std::atomic<uint64_t> gSleeps{0};
std::atomic<uint64_t> gSleptNs{0};

uint64_t realNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

constexpr uint64_t kVirtualRealWaitNs = 2'000'000; // how long a virtual timed wait really waits

} // namespace

void setMode(TimeMode mode) { __atomic_store_n(&gMode, static_cast<uint32_t>(mode), __ATOMIC_SEQ_CST); }
TimeMode mode() { return static_cast<TimeMode>(__atomic_load_n(&gMode, __ATOMIC_SEQ_CST)); }

// Loops that poll without sleeping read the clock once a turn, hundreds of thousands of times for
// a wait of a second of virtual time: the mode and the step are settings, read without ordering,
// and the step once. Left out of the thread sanitizer's instrumentation: a read of the clock orders
// nothing between threads (a machine's clock does not either), and its checks would cost most of
// such a wait's time.
__attribute__((no_sanitize("thread"))) uint64_t nowNs() {
  if (__atomic_load_n(&gMode, __ATOMIC_RELAXED) == static_cast<uint32_t>(TimeMode::Real)) return realNs();
  const uint64_t step = gReadStepNs.load(std::memory_order_relaxed);
  return gVirtualNs.fetch_add(step) + step;
}

uint64_t peekNs() { return mode() == TimeMode::Real ? realNs() : gVirtualNs.load(); }

void advanceNs(uint64_t ns) { gVirtualNs.fetch_add(ns); }

void setReadStepNs(uint64_t ns) { gReadStepNs = ns; }

uint64_t sleepCount() { return gSleeps.load(); }
uint64_t sleptNs() { return gSleptNs.load(); }
void resetSleeps() {
  gSleeps = 0;
  gSleptNs = 0;
}

void sleepNs(uint64_t ns) {
  gSleeps.fetch_add(1);
  gSleptNs.fetch_add(ns);
  if (mode() == TimeMode::Real) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
  } else {
    advanceNs(ns);
    std::this_thread::yield();
  }
}

bool waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint64_t timeoutNs,
             const std::function<bool()>& predicate) {
  if (mode() == TimeMode::Real) {
    return condition.wait_for(lock, std::chrono::nanoseconds(timeoutNs), predicate);
  }
  const uint64_t realWait = timeoutNs < kVirtualRealWaitNs ? timeoutNs : kVirtualRealWaitNs;
  if (condition.wait_for(lock, std::chrono::nanoseconds(realWait), predicate)) return true;
  advanceNs(timeoutNs);
  return predicate();
}

} // namespace kalsim::clock
