#include "platform/time/timebase.h"

#include "qxkal/kal_time.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

// Shared by both timebases and filled by the first use of either. There is no lock: a thread that
// finds it unset fills it with the same values. The words are accessed atomically only so that
// concurrent fillers are well defined.
struct tTimebaseState {
  uint32_t initialized;
  uint64_t counterScale;    // nanoseconds per monotonic-counter unit
  uint64_t timerIntervalUs; // microseconds per timer tick
};

tTimebaseState gState = {0, 0, 0};

void initialize() {
  if (__atomic_load_n(&gState.initialized, __ATOMIC_ACQUIRE) != 0) return;
  __atomic_store_n(&gState.counterScale, uint64_t{1}, __ATOMIC_RELAXED);
  __atomic_store_n(&gState.timerIntervalUs, uint64_t{nQXKAL100_getTimerInterval()}, __ATOMIC_RELAXED);
  __atomic_store_n(&gState.initialized, 1u, __ATOMIC_RELEASE);
}

// Each read of a timebase needs its word: once filled (never 0 then), it is taken as it stands,
// without the ordered check of initialize, which would otherwise cost every turn of a polling loop.
uint64_t counterScale() {
  const uint64_t scale = __atomic_load_n(&gState.counterScale, __ATOMIC_RELAXED);
  if (scale != 0) return scale;
  initialize();
  return __atomic_load_n(&gState.counterScale, __ATOMIC_RELAXED);
}

uint64_t timerIntervalUs() {
  const uint64_t interval = __atomic_load_n(&gState.timerIntervalUs, __ATOMIC_RELAXED);
  if (interval != 0) return interval;
  initialize();
  return __atomic_load_n(&gState.timerIntervalUs, __ATOMIC_RELAXED);
}

} // namespace

uint64_t tTimebasePrecise::getTicks() { return nQXKAL1_getMonotonicCounter() * counterScale(); }

uint64_t tTimebasePrecise::getTickSize() { return 1; }

uint64_t tTimebaseEfficient::getTicks() { return nQXKAL110_getTimerCount() * timerIntervalUs(); }

uint64_t tTimebaseEfficient::getTickSize() { return timerIntervalUs(); }

void tTimeWasterSleep::waste(uint64_t remaining, nQXAPAL200_tTimeUnit unit) {
  const uint64_t ns = convertTime(remaining, unit, nQXAPAL200_kTimeUnitNanoseconds);
  const uint64_t ms = convertTime(ns, nQXAPAL200_kTimeUnitNanoseconds, nQXAPAL200_kTimeUnitMilliseconds);
  nQXKAL250_sleepTimeout(ms * 1000);
}

} // namespace nQX9713K000::nQXAPAL000
