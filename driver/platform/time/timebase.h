// Timebases (where "now" comes from) and time wasters (how to pass the time until a deadline).
#pragma once

#include <stdint.h>

#include "platform/time/time_unit.h"

namespace nQX9713K000::nQXAPAL000 {

// On the kernel layer's monotonic counter, in nanoseconds; one tick is 1 ns.
class tTimebasePrecise {
public:
  static constexpr nQXAPAL200_tTimeUnit kUnit = nQXAPAL200_kTimeUnitNanoseconds;
  static uint64_t getTicks();
  static uint64_t getTickSize();
};

// On the kernel timer's tick count, in microseconds; one tick is the timer interval.
class tTimebaseEfficient {
public:
  static constexpr nQXAPAL200_tTimeUnit kUnit = nQXAPAL200_kTimeUnitMicroseconds;
  static uint64_t getTicks();
  static uint64_t getTickSize();
};

// An amount converted into the timebase's unit, plus one tick (without it when the addition
// overflows): a deadline measured on the timebase never ends early.
template <typename Timebase>
uint64_t toTimebaseAmount(uint64_t amount, nQXAPAL200_tTimeUnit unit) {
  const uint64_t converted = convertTime(amount, unit, Timebase::kUnit);
  uint64_t withTick = 0;
  if (__builtin_add_overflow(converted, Timebase::getTickSize(), &withTick)) return converted;
  return withTick;
}

// Wastes nothing: the caller re-reads its timebase in a tight loop, without yielding.
class tTimeWasterSpin {
public:
  static void waste(uint64_t remaining, nQXAPAL200_tTimeUnit unit) {}
};

// Sleeps the remaining time cut down to whole milliseconds; below one millisecond a sleep of 0.
class tTimeWasterSleep {
public:
  static void waste(uint64_t remaining, nQXAPAL200_tTimeUnit unit);
};

} // namespace nQX9713K000::nQXAPAL000
