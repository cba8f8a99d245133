#include <atomic>
#include <chrono>
#include <thread>

#include "kalsim/kalsim.h"

namespace kalsim::clock {
namespace {

std::atomic<TimeMode> gMode{TimeMode::Real};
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

void setMode(TimeMode mode) { gMode = mode; }
TimeMode mode() { return gMode; }

uint64_t nowNs() {
  if (gMode == TimeMode::Real) return realNs();
  return gVirtualNs.fetch_add(gReadStepNs) + gReadStepNs;
}

uint64_t peekNs() { return gMode == TimeMode::Real ? realNs() : gVirtualNs.load(); }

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
  if (gMode == TimeMode::Real) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
  } else {
    advanceNs(ns);
    std::this_thread::yield();
  }
}

bool waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint64_t timeoutNs,
             const std::function<bool()>& predicate) {
  if (gMode == TimeMode::Real) {
    return condition.wait_for(lock, std::chrono::nanoseconds(timeoutNs), predicate);
  }
  const uint64_t realWait = timeoutNs < kVirtualRealWaitNs ? timeoutNs : kVirtualRealWaitNs;
  if (condition.wait_for(lock, std::chrono::nanoseconds(realWait), predicate)) return true;
  advanceNs(timeoutNs);
  return predicate();
}

} // namespace kalsim::clock
