// The code of an instruction-framework member that is not there, shared by the holder of the engine
// controls and the primitives that need one of its members.
#pragma once

#include <stdint.h>

namespace cbak {

inline constexpr int32_t kStatusIfwMemberMissing = -1074100464;  // no settling-timer control (or executor, context)

} // namespace cbak
