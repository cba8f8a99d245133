// The capability record of a list engine: what the engine runs and its limits.
#pragma once

#include <stdint.h>

namespace listmodek {

// 24 bytes. Command control fills it from the engine's capability register, the assembler keeps a
// copy, and user mode receives it unchanged.
struct ListModeTraits {
  uint64_t leadingWord;                      // 0xFFFFFFFF as command control fills it
  uint32_t listModeSupported;                // 1 when the engine supports list mode
  uint8_t listFormatVersion;                 // format version the engine runs
  uint8_t oldestCompatibleListFormatVersion; // oldest format version it still accepts
  uint8_t highestListTriggerIndex;           // largest trigger number
  uint8_t highestListEventIndex;             // largest event number
  uint8_t tickFactor;                        // engine ticks per unit of wait and poll times; at least 1
  uint8_t reserved[7];
};
static_assert(sizeof(ListModeTraits) == 24);
static_assert(__builtin_offsetof(ListModeTraits, listModeSupported) == 8);
static_assert(__builtin_offsetof(ListModeTraits, listFormatVersion) == 12);
static_assert(__builtin_offsetof(ListModeTraits, tickFactor) == 16);

} // namespace listmodek
