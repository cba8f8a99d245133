// Codes of list mode, outside the platform's own range.
#pragma once

#include <stdint.h>

namespace listmodek {

enum tListModeStatusCode : int64_t {
  kStatusListModeNotSupported = -1074097800,   // the engine has no list mode, or snooping already started
  kStatusSessionGenerationChanged = -1074097799, // the device was reset or reprogrammed under the session
  kStatusReadDuringCompile = -1074100383,      // a read with nothing armed while a list is compiled
  kStatusListEngineTooOld = -1074100462,       // the engine's format or limits do not allow the instruction
  kStatusListSoftwareTooOld = -1074100461,     // the engine needs a newer list format
};

} // namespace listmodek
