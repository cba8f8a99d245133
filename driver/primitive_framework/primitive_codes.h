// The codes of the primitive framework and the basecard bring-up, beyond the platform's.
#pragma once

#include <stdint.h>

#include "engine_control/ifw_member_codes.h"

namespace cbak {

inline constexpr int32_t kStatusObjectMissing = -1074098093;      // register maps, an interface, a primitive
inline constexpr int32_t kStatusOutOfRange = -1074097800;         // a subsystem instance, side or listener kind
inline constexpr int32_t kStatusPowerNotGood = -1074098142;       // a supply or rail did not report good
inline constexpr int32_t kStatusTooManySamples = -1074097810;     // a sensor read asked too much, or its sum overflows
inline constexpr int32_t kStatusUnknownSensorChannel = -1074098126;

} // namespace cbak
