// A window of device memory mapped into kernel space, as the bridge classes take it.
#pragma once

#include <stdint.h>

namespace nQX9713K000::nQXAPAL000 {

struct tMappedRegion {
  volatile uint8_t* kernelAddress; // byte 0 of the window
  uint64_t size;
};

} // namespace nQX9713K000::nQXAPAL000
