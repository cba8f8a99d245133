// A caller's buffer (user-space address and size), read and written at an offset through the
// kernel layer's copy routines.
#pragma once

#include <stdint.h>

#include "platform/device/event_descriptor.h"
#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {

class tUserBuffer {
public:
  tUserBuffer(const tEventDescriptor& descriptor, uint64_t address, uint64_t size)
      : address_(address), size_(size) {
    (void)descriptor;
  }

  uint64_t getAddress() const { return address_; }
  uint64_t getSize() const { return size_; }

  // Copy size bytes between the buffer at offset and kernel memory. A range that does not lie
  // within the buffer, or of 4 GiB or more (the kernel layer copies at most 2^32 - 1 bytes at a
  // time), is refused with -52005 and nothing is copied; a failed copy sets the kernel layer's code,
  // translated.
  void read(uint64_t offset, void* destination, uint64_t size, tStatus& status) const;
  void write(uint64_t offset, const void* source, uint64_t size, tStatus& status) const;

private:
  bool covers(uint64_t offset, uint64_t size) const {
    return offset <= size_ && size <= size_ - offset && size <= 0xFFFFFFFFull;
  }

  uint64_t address_;
  uint64_t size_;
};

} // namespace nQX9713K000::nQXAPAL000
