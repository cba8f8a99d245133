// Property lists: null-terminated arrays of pointers to entries that the device framework
// registers with the kernel layer (device, bus and interface properties).
#pragma once

#include <stdint.h>

namespace nQX9713K000::nQXAPAL000 {

enum tPropertyType : uint64_t {
  kPropertyTypeSigned32 = 50,   // the 4 bytes of the value
  kPropertyTypeUnsigned32 = 51, // the 4 bytes of the value
  kPropertyTypeText = 85,       // the text the value points to, with its terminator
  kPropertyTypeUnsigned64 = 100,
  kPropertyTypeSigned64 = 101,
  kPropertyTypeBytes = 187,     // value: the byte count; data: the bytes
};

struct tPropertyEntry {
  const char* name;
  uint64_t type;
  void* handle; // the kernel layer's registration handle while registered, else null
  union {
    uint8_t bytes[8];
    int32_t signed32;
    uint32_t unsigned32;
    uint64_t unsigned64;
    int64_t signed64;
    const char* text;
    int64_t count;
  } value;
  const void* data; // type 187 only
};

} // namespace nQX9713K000::nQXAPAL000
