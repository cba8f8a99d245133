/*
 * Moves an amount one unit at a time, multiplying on the way to a finer unit and dividing on the
 * way to a coarser one.
 */
#include "platform/time/time_unit.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

// The factor between unit and the next finer one.
uint64_t stepBelow(uint32_t unit) {
  if (unit >= nQXAPAL200_kTimeUnitMicroseconds && unit <= nQXAPAL200_kTimeUnitSeconds) return 1000;
  if (unit >= nQXAPAL200_kTimeUnitMinutes && unit <= nQXAPAL200_kTimeUnitHours) return 60;
  return 1;
}

} // namespace

uint64_t convertTime(uint64_t amount, nQXAPAL200_tTimeUnit from, nQXAPAL200_tTimeUnit to) {
  uint32_t unit = from;
  while (unit > to) {
    if (__builtin_mul_overflow(amount, stepBelow(unit), &amount)) return UINT64_MAX;
    --unit;
  }
  // 90000 ms to minutes: 90 s after the first step, then 1 minute.
  while (unit < to) {
    ++unit;
    amount /= stepBelow(unit);
  }
  return amount;
}

} // namespace nQX9713K000::nQXAPAL000
