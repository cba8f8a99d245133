// Status codes of the instruction framework.
#pragma once

#include <stdint.h>

namespace qxifw {

inline constexpr int64_t kStatusBadDirectorySignature = -1074101885; // subsystem 0 does not identify a directory
inline constexpr int64_t kStatusDirectoryNotReady = -1074101884;     // the directory's ready flag did not come up
inline constexpr int64_t kStatusChildNotFound = -1074101883;         // no child with that type and instance
inline constexpr int64_t kStatusElementTooOld = -1074101882;         // element older than the software accepts
inline constexpr int64_t kStatusSoftwareTooOld = -1074101881;        // software older than the element accepts
inline constexpr int64_t kStatusHardwareTooOld = -1074101877;        // hardware format older than the driver's
inline constexpr int64_t kStatusDriverTooOld = -1074101876;          // hardware needs a newer driver

} // namespace qxifw
