// The three kinds of reservation token: client, policy and activity-context IDs. A list-mode
// session carries its user's client ID; the reservation classes build on these.
#pragma once

#include <stdint.h>

namespace rfkyoreserve {

// One unsigned value, compared as such; 0 is the invalid token. Tag keeps the kinds apart.
template <typename Tag, typename Value = uint32_t>
struct Token {
  using value_type = Value;
  Value value;

  constexpr bool operator==(const Token& other) const { return value == other.value; }
  constexpr bool operator!=(const Token& other) const { return value != other.value; }
  constexpr bool operator<(const Token& other) const { return value < other.value; }
  constexpr bool isValid() const { return value != 0; }
};

struct ReservationClientTag;
struct ReservationPolicyTag;
struct DeviceActivityContextTag;

// A reservation client, one per user session that takes part in reservation; also the composite
// idle tracker's identifier of that client.
using ReservationClientID = Token<ReservationClientTag>;
// A registered reservation policy, that is, a shared resource.
using ReservationPolicyID = Token<ReservationPolicyTag>;
// A registered device activity (an engine that can be idle or busy).
using DeviceActivityContextID = Token<DeviceActivityContextTag>;

} // namespace rfkyoreserve
