/*
 * Hands out scratch memory by moving a pointer through chunks from the kernel heap; the space of a
 * released block is not reused, and the chunks are freed together when the ScopedArena ends. The
 * allocators of a topography reach growOnlyHeapResizeFn with the GrowOnlyHeap as context, and it
 * calls addChunk when the current chunk has too little left. No lock is taken here, so the caller
 * must serialise the use of an arena.
 */
#include "routing_reservation/routing/grow_only_heap.h"

#include "platform/memory/memory.h"
#include "routing_reservation/routing/topography.h"

namespace qxark {
namespace {

constexpr uint64_t kChunkHeaderSize = sizeof(GrowOnlyHeapChunk);

uint8_t* alignUp(uint8_t* pointer, uint32_t alignment) {
  const uint64_t a = alignment != 0 ? alignment : 1;
  const uint64_t address = reinterpret_cast<uint64_t>(pointer);
  return reinterpret_cast<uint8_t*>((address + a - 1) / a * a);
}

// Takes a chunk from the kernel heap for a block of size bytes and makes it the current one.
bool addChunk(GrowOnlyHeap& arena, uint64_t size) {
  uint64_t chunkSize = arena.chunkSize;
  // With 512-byte chunks and the 32-byte header, a block of up to 480 bytes fits. One of 600 bytes
  // at alignment 8 gets a chunk of 600 + 8 + 32 = 640 bytes. The first test keeps the subtraction
  // from wrapping.
  if (chunkSize < kChunkHeaderSize || size > chunkSize - kChunkHeaderSize) {
    if (__builtin_add_overflow(size, static_cast<uint64_t>(arena.alignment) + kChunkHeaderSize, &chunkSize)) return false;
  }
  tStatus local;
  void* block = nQX9713K000::nQXAPAL000::allocateWithStatus(chunkSize, local);
  if (block == nullptr) return false;
  GrowOnlyHeapChunk* chunk = static_cast<GrowOnlyHeapChunk*>(block);
  chunk->next = nullptr;
  chunk->previous = arena.last;
  chunk->size = chunkSize;
  chunk->arena = &arena;
  if (arena.last != nullptr) {
    arena.last->next = chunk;
  } else {
    arena.first = chunk;
  }
  arena.last = chunk;
  ++arena.chunkCount;
  uint8_t* const start = static_cast<uint8_t*>(block);
  arena.bump = alignUp(start + kChunkHeaderSize, arena.alignment);
  const uint64_t used = static_cast<uint64_t>(arena.bump - start);
  arena.bytesLeft = used < chunkSize ? chunkSize - used : 0;
  return true;
}

} // namespace

// Nothing is copied here: a resize yields a fresh block, and the old bytes stay readable until the
// arena ends.
void* growOnlyHeapResizeFn(void* oldBlock, uint64_t size, void* context) {
  GrowOnlyHeap* const arena = static_cast<GrowOnlyHeap*>(context);
  if (arena == nullptr) return nullptr;
  // Blocks are never given back one by one: the old block only stops counting as live.
  if (oldBlock != nullptr && arena->liveBlocks != 0) --arena->liveBlocks;
  if (size == 0) return nullptr;
  if (size > arena->bytesLeft && !addChunk(*arena, size)) return nullptr;
  uint8_t* const block = arena->bump;
  uint8_t* const next = alignUp(block + size, arena->alignment);
  const uint64_t consumed = static_cast<uint64_t>(next - block);
  // Rounding can carry next past the end of the chunk: 10 bytes at alignment 8 with 10 left
  // consume 16. The count then becomes 0, so the next request takes a new chunk.
  arena->bytesLeft = consumed < arena->bytesLeft ? arena->bytesLeft - consumed : 0;
  arena->bump = next;
  ++arena->liveBlocks;
  ++arena->allocationCount;
  arena->totalBytes += size;
  return block;
}

ScopedArena::ScopedArena(Topography& topography, uint64_t chunkSize, uint32_t alignment)
    : topography_(topography), heap_() {
  heap_.chunkSize = chunkSize;
  heap_.alignment = alignment;
  topography_.setAllocatorContexts(&heap_);
}

ScopedArena::~ScopedArena() {
  topography_.setAllocatorContexts(nullptr);
  GrowOnlyHeapChunk* chunk = heap_.first;
  while (chunk != nullptr) {
    GrowOnlyHeapChunk* const next = chunk->next;
    nQX9713K000::nQXAPAL000::freeBlock(chunk);
    chunk = next;
  }
}

} // namespace qxark
