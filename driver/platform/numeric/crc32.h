// CRC-32 of IEEE 802.3: reflected polynomial 0xEDB88320, initial value and final exclusive-or
// 0xFFFFFFFF. "123456789" gives 0xCBF43926; an empty range gives 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace nQX9713K000::nQXAPAL000 {

uint32_t calculateCRC32(const void* bytes, size_t length);

} // namespace nQX9713K000::nQXAPAL000
