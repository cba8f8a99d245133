// The kind of a message code, as the primitives that take messages read it.
#pragma once

#include <stdint.h>

struct ConfigV1_MessageType {
  uint32_t value;
};

namespace cbak {

// The kinds the basecard clock primitives act on.
enum tMessageKind : uint32_t {
  kMessageCommit = 1,         // apply what the reservation deployed
  kMessageNothing = 2,        // accepted, nothing to do
  kMessageClearLockLost = 7,  // clear the clock's lock-lost indicators
};

} // namespace cbak
