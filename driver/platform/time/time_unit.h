// The platform's time units and the conversion between them.
#pragma once

#include <stdint.h>

enum nQXAPAL200_tTimeUnit : uint32_t {
  nQXAPAL200_kTimeUnitNanoseconds = 1,
  nQXAPAL200_kTimeUnitMicroseconds = 2,
  nQXAPAL200_kTimeUnitMilliseconds = 3,
  nQXAPAL200_kTimeUnitSeconds = 4,
  nQXAPAL200_kTimeUnitMinutes = 5,
  nQXAPAL200_kTimeUnitHours = 6,
};

namespace nQX9713K000::nQXAPAL000 {

// Walks from unit to unit: x1000 between nanoseconds and seconds, x60 above. Towards a coarser
// unit every step truncates; towards a finer one a result beyond 64 bits saturates at the largest
// value (a deadline that far away never passes).
uint64_t convertTime(uint64_t amount, nQXAPAL200_tTimeUnit from, nQXAPAL200_tTimeUnit to);

} // namespace nQX9713K000::nQXAPAL000
