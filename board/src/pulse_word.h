// The write rule the board's modelled registers share: a write of some byte lanes of a 32-bit word
// stores the lanes' bits except the pulse bits, which never stay, and counts each pulse bit written
// as 1 as one delivery. Bits in fixed belong to the model and no write changes them.
#pragma once

#include <cstdint>

namespace board {

inline void storeWithPulses(uint32_t& stored, uint32_t value, uint32_t lanes, uint32_t pulse, uint32_t fixed,
                            uint64_t (&deliveries)[32]) {
  const uint32_t kept = pulse | fixed | ~lanes;
  stored = (stored & kept & ~pulse) | (value & ~kept);
  const uint32_t delivered = value & lanes & pulse;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    if ((delivered >> bit) & 1) ++deliveries[bit];
  }
}

// The byte lanes of an access of width bytes at offset within a 32-bit word; 0 when the access is
// not a naturally aligned 8-, 16- or 32-bit access inside the word.
inline uint32_t lanesOf(uint64_t offset, unsigned width) {
  if ((width != 1 && width != 2 && width != 4) || offset % width != 0 || offset % 4 + width > 4) return 0;
  const uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  return mask << (8 * (offset % 4));
}

} // namespace board
