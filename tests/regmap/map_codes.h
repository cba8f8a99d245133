// The codes the register-map tests check: what a map reports, and what a recording store's
// failing access reports.
#pragma once

#include <cstdint>

#include "support/recording_accessor.h"

namespace regmaptest {

inline constexpr int64_t kNotSupported = -52002;
inline constexpr int64_t kInvalid = -52005;
inline constexpr int64_t kNotPresent = -52006;
inline constexpr int64_t kTooSmall = -52019;
inline constexpr int64_t kFail = qxtest::RecordingCore::kDefaultFailure;

} // namespace regmaptest
