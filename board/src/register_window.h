// What the board's register models share: where bus address 0 lies in BAR 0, the one access most
// of them take, and the word a read gets where nothing answers.
#pragma once

#include <cstdint>

#include "board/fpga/layout.h"

namespace board {

// The BAR 0 offset of bus address 0.
using fpga::kRegisterWindow;

// A naturally aligned 32-bit access.
inline bool wholeWord(uint64_t offset, unsigned width) { return width == 4 && offset % 4 == 0; }

inline constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

} // namespace board
