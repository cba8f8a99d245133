// Status codes of the DSP kernels, outside the platform's own range.
#pragma once

#include <stdint.h>

namespace qxdspcontrol {

enum tDspStatusCode : int64_t {
  kStatusOperationNotOffered = -1074100480, // the block variant has no such operation
  kStatusElementMismatch = -1074100479,     // the element's UID is not the control's
  kStatusBlockTypeMismatch = -1074100478,   // the block's type register names another variant
  kStatusBlockTypeUnknown = -1074100477,    // the block's type register is above the highest known type
  kStatusBlockTooOld = -1074100476,         // the block's version is older than the driver accepts
  kStatusDriverTooOld = -1074100475,        // the block needs a newer driver
  kStatusUnusableBlockValue = -1074100474,  // the block reported a value or shape the driver cannot use
};

} // namespace qxdspcontrol
