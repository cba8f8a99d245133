// The words of a configuration bitstream that both the CPLD's configuration logic and the FPGA's
// reload from flash look for.
#pragma once

#include <cstdint>

namespace board {

// Ends the preamble (padding and the bus-width pattern).
inline constexpr uint32_t kSync = 0xAA995566u;
// The first word of the image's tag, at the start of the frame data.
inline constexpr uint32_t kTagMagic = 0x51584254u;

} // namespace board
