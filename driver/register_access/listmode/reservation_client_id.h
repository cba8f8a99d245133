// The token by which the reservation manager names a client; list mode only stores and returns the
// identifier of the user session that owns a list.
#pragma once

#include <stdint.h>

namespace rfkyoreserve {

// One unsigned 32-bit value; 0 is the invalid token.
struct ReservationClientID {
  uint32_t value;

  constexpr bool operator==(const ReservationClientID& other) const { return value == other.value; }
  constexpr bool operator!=(const ReservationClientID& other) const { return value != other.value; }
  constexpr bool operator<(const ReservationClientID& other) const { return value < other.value; }
  constexpr bool isValid() const { return value != 0; }
};

} // namespace rfkyoreserve
