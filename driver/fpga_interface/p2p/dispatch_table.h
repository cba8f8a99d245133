// How a call of the stream kernel reaches a virtual operation: the call record's layout, one entry
// class per argument layout bound to a member of an interface, and the constant table of
// interfaces {kind, method count, entries}.
//
// Call record (little-endian): kind (u32) at 0, method index (u32) at 4, result (i32) at 8, then
// the arguments. A 32-bit first argument (an attribute) lies at 12 and a second one after it at 16;
// a pointer or an address as first argument lies at 16, and a second argument after it at 24.
#pragma once

#include <stdint.h>

#include "fpga_interface/p2p/peer_interfaces.h"

namespace nQXP2P {

inline constexpr uint32_t kRecordKind = 0;
inline constexpr uint32_t kRecordMethod = 4;
inline constexpr uint32_t kRecordResult = 8;

inline constexpr int32_t kStatusNoNodeMemory = -308000;
inline constexpr int32_t kStatusNoMethod = -308001;
inline constexpr int32_t kStatusNotServed = -308002;
inline constexpr int32_t kStatusNoDevice = -308003;
inline constexpr int32_t kStatusNullOutput = -308004;
inline constexpr int32_t kStatusEndpointRegistered = -308006;
inline constexpr int32_t kStatusNoEndpoint = -308007;
inline constexpr int32_t kStatusDeviceRegistered = -308010;

// Fields of a record; it need not be aligned.
inline uint32_t loadRecord32(const uint8_t* record, uint32_t offset) {
  uint32_t value;
  __builtin_memcpy(&value, record + offset, sizeof value);
  return value;
}
inline uint64_t loadRecord64(const uint8_t* record, uint32_t offset) {
  uint64_t value;
  __builtin_memcpy(&value, record + offset, sizeof value);
  return value;
}
inline void storeResult(uint8_t* record, int32_t result) {
  __builtin_memcpy(record + kRecordResult, &result, sizeof result);
}

// Argument layouts, named by their argument types: the record size and where each argument lies.
template <typename tFirst, uint32_t kFirstAt, uint32_t kRecordSize> struct tLayout1 {
  using tArg0 = tFirst;
  static constexpr uint32_t kSize = kRecordSize;
  static constexpr uint32_t kOffset0 = kFirstAt;
};
template <typename tFirst, typename tSecond, uint32_t kFirstAt, uint32_t kSecondAt, uint32_t kRecordSize>
struct tLayout2 : tLayout1<tFirst, kFirstAt, kRecordSize> {
  using tArg1 = tSecond;
  static constexpr uint32_t kOffset1 = kSecondAt;
};

using tDispatch1_tP2PDeviceInfoPtr = tLayout1<tP2PDeviceInfo*, 16, 24>;
using tDispatch1_uint32_tPtr = tLayout1<uint32_t*, 16, 24>;
using tDispatch1_uintptr_tPtr = tLayout1<uintptr_t*, 16, 24>;
using tDispatch1_uintptr_t = tLayout1<uintptr_t, 16, 24>;
using tDispatch2_tPeerInterfaceVersionPtr_tPeerInterfaceVersionPtr =
    tLayout2<tPeerInterfaceVersion*, tPeerInterfaceVersion*, 16, 24, 32>;
using tDispatch2_tPeerEndpointP2PVersionPtr_tPeerEndpointP2PVersionPtr =
    tLayout2<tPeerEndpointP2PVersion*, tPeerEndpointP2PVersion*, 16, 24, 32>;
using tDispatch2_tSourcePeerEndpointAttribute_uint32_t = tLayout2<tSourcePeerEndpointAttribute, uint32_t, 12, 16, 20>;
using tDispatch2_tSinkPeerEndpointAttribute_uint32_t = tLayout2<tSinkPeerEndpointAttribute, uint32_t, 12, 16, 20>;
using tDispatch2_tSourcePeerEndpointAttribute_uint32_tPtr =
    tLayout2<tSourcePeerEndpointAttribute, uint32_t*, 12, 16, 24>;
using tDispatch2_tSinkPeerEndpointAttribute_uint32_tPtr = tLayout2<tSinkPeerEndpointAttribute, uint32_t*, 12, 16, 24>;
using tDispatch2_uintptr_t_uint32_t = tLayout2<uintptr_t, uint32_t, 16, 24, 32>;
using tDispatch2_uintptr_tPtr_uint32_tPtr = tLayout2<uintptr_t*, uint32_t*, 16, 24, 32>;

// An argument as the record carries it: 8 bytes for pointers and addresses, 4 for the rest.
template <typename T> T loadArgument(const uint8_t* record, uint32_t offset) {
  if constexpr (sizeof(T) == 8) {
    return __builtin_bit_cast(T, loadRecord64(record, offset));
  } else {
    return static_cast<T>(loadRecord32(record, offset));
  }
}

// One dispatch entry: runs its member on the object (already the entry's interface) when the
// record has the size of the member's layout, else stores -308002 and calls nothing.
class tEntryInfo {
public:
  virtual void Execute(void* object, uint8_t* record, uint32_t recordSize) const = 0;
};

template <typename tInterface> class tEntryInfo0 final : public tEntryInfo {
public:
  using tMember = int32_t (tInterface::*)();
  static constexpr uint32_t kSize = 12;
  constexpr explicit tEntryInfo0(tMember member) : member_(member) {}
  void Execute(void* object, uint8_t* record, uint32_t recordSize) const override {
    if (recordSize != kSize) return storeResult(record, kStatusNotServed);
    storeResult(record, (static_cast<tInterface*>(object)->*member_)());
  }

private:
  tMember member_;
};

template <typename tInterface, typename tLayout> class tEntryInfo1 final : public tEntryInfo {
public:
  using tMember = int32_t (tInterface::*)(typename tLayout::tArg0);
  static constexpr uint32_t kSize = tLayout::kSize;
  constexpr explicit tEntryInfo1(tMember member) : member_(member) {}
  void Execute(void* object, uint8_t* record, uint32_t recordSize) const override {
    if (recordSize != kSize) return storeResult(record, kStatusNotServed);
    storeResult(record, (static_cast<tInterface*>(object)->*member_)(
                            loadArgument<typename tLayout::tArg0>(record, tLayout::kOffset0)));
  }

private:
  tMember member_;
};

template <typename tInterface, typename tLayout> class tEntryInfo2 final : public tEntryInfo {
public:
  using tMember = int32_t (tInterface::*)(typename tLayout::tArg0, typename tLayout::tArg1);
  static constexpr uint32_t kSize = tLayout::kSize;
  constexpr explicit tEntryInfo2(tMember member) : member_(member) {}
  void Execute(void* object, uint8_t* record, uint32_t recordSize) const override {
    if (recordSize != kSize) return storeResult(record, kStatusNotServed);
    storeResult(record, (static_cast<tInterface*>(object)->*member_)(
                            loadArgument<typename tLayout::tArg0>(record, tLayout::kOffset0),
                            loadArgument<typename tLayout::tArg1>(record, tLayout::kOffset1)));
  }

private:
  tMember member_;
};

// One row of the interface table.
struct tInterfaceRow {
  uint32_t kind;
  uint64_t methodCount;
  const tEntryInfo* const* entries;
};

// The rows in the order they are searched: peer device, source, endpoint, sink.
extern const tInterfaceRow kInterfaceTable[4];

// The row of a kind, null when no interface of that kind is served.
inline const tInterfaceRow* findInterface(uint32_t kind) {
  for (const tInterfaceRow& row : kInterfaceTable) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

} // namespace nQXP2P
