// The scratch arena of route calculations and reservations: blocks are bumped out of chunks from the
// kernel heap and nothing is given back until the owning operation ends.
#pragma once

#include <stdint.h>

#include "routing_reservation/routing/route_records.h"

namespace qxark {

class Topography;

struct GrowOnlyHeapChunk {
  GrowOnlyHeapChunk* next;
  GrowOnlyHeapChunk* previous;
  uint64_t size;
  struct GrowOnlyHeap* arena;
};
static_assert(sizeof(GrowOnlyHeapChunk) == 32);

struct GrowOnlyHeap {
  GrowOnlyHeapChunk* first; // chunk list, oldest first
  GrowOnlyHeapChunk* last;
  uint8_t* bump;
  uint64_t bytesLeft;
  uint64_t chunkSize;
  uint32_t alignment;
  uint32_t liveBlocks;
  uint64_t totalBytes;
  uint32_t chunkCount;
  uint32_t allocationCount;
};

// The resize function of both allocators of a topography; arena is the GrowOnlyHeap.
void* growOnlyHeapResizeFn(void* oldBlock, uint64_t size, void* arena);

// An arena on the caller's stack, installed as both allocator contexts of a topography for its
// lifetime; at its end the contexts go back to null and every chunk is freed.
class ScopedArena {
public:
  ScopedArena(Topography& topography, uint64_t chunkSize, uint32_t alignment);
  ~ScopedArena();
  ScopedArena(const ScopedArena&) = delete;
  ScopedArena& operator=(const ScopedArena&) = delete;

  const GrowOnlyHeap& heap() const { return heap_; }

private:
  Topography& topography_;
  GrowOnlyHeap heap_;
};

// Chunk sizes of the arena's users.
inline constexpr uint64_t kCalculationChunkSize = 2048;
inline constexpr uint64_t kReservationChunkSize = 512;
inline constexpr uint32_t kArenaAlignment = 8;

} // namespace qxark
