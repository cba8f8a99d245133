// Stateless allocators of the container library. Blocks come straight from the kernel heap,
// without the header the operator new forms put in front of objects, and go back with
// nQXKAL100_free. A count whose byte size does not fit in 64 bits, or an exhausted heap, is
// -52000 in the status.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/memory/memory.h"
#include "platform/status/status.h"
#include "platform/status/status_codes.h"

namespace qxhtl {

using nQXAPALS100::tStatus;

namespace internal {

// Places the size overflow of the allocators report.
inline constexpr char kAllocatorFile[] = "deps/qxhtl/includes/qxhtl/apal/Allocator";
inline constexpr uint64_t kAllocatorOverflowLine = 32;
inline constexpr char kPagedAllocatorFile[] = "deps/FlashPartitionManager/includes/FlashPartitionManager/VectorPagedAlloc";
inline constexpr uint64_t kPagedAllocatorOverflowLine = 29;

inline void reportOverflow(tStatus& status, const char* file, uint64_t line) {
  status.setCode(nQX9713K000::nQXAPAL000::kStatusMemoryFull, nQX9713K000::nQXAPAL000::kComponentName, file, line);
}

// The default-memory and paged-memory block sources, and where each reports a size overflow.
struct DefaultMemory {
  static void* allocate(size_t bytes, tStatus& status) {
    return nQX9713K000::nQXAPAL000::allocateWithStatus(bytes, status);
  }
  static void reportOverflow(tStatus& status) { internal::reportOverflow(status, kAllocatorFile, kAllocatorOverflowLine); }
};

struct PagedMemory {
  static void* allocate(size_t bytes, tStatus& status) {
    return nQX9713K000::nQXAPAL000::allocatePagedWithStatus(bytes, status);
  }
  static void reportOverflow(tStatus& status) {
    internal::reportOverflow(status, kPagedAllocatorFile, kPagedAllocatorOverflowLine);
  }
};

template <typename T, typename Memory>
struct AllocatorBase {
  using value_type = T;

  // The largest element count whose byte size fits in 64 bits.
  static constexpr size_t maxCount() { return SIZE_MAX / sizeof(T); }
  static void reportOverflow(tStatus& status) { Memory::reportOverflow(status); }

  // A block for count elements; null (with -52000) on overflow or exhaustion, null without a code
  // when the status already holds an error.
  static T* allocate(size_t count, tStatus& status) {
    if (count > maxCount()) {
      Memory::reportOverflow(status);
      return nullptr;
    }
    return static_cast<T*>(Memory::allocate(count * sizeof(T), status));
  }
  // A null block is allowed and does nothing.
  static void deallocate(T* block) { nQX9713K000::nQXAPAL000::freeBlock(block); }
};

} // namespace internal

namespace apal {

template <typename T>
struct Allocator : internal::AllocatorBase<T, internal::DefaultMemory> {
  template <typename U>
  using rebind = Allocator<U>;
};

// The allocator of the vectors whose elements are copied with the status.
template <typename T>
struct Allocator_sct : internal::AllocatorBase<T, internal::DefaultMemory> {
  template <typename U>
  using rebind = Allocator_sct<U>;
};

} // namespace apal
} // namespace qxhtl

namespace wqtk {

// Paged memory, for the flash partitions' byte buffers.
template <typename T>
struct AllocPaged : qxhtl::internal::AllocatorBase<T, qxhtl::internal::PagedMemory> {
  template <typename U>
  using rebind = AllocPaged<U>;
};

} // namespace wqtk
