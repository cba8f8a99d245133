#include <atomic>
#include <cstdlib>
#include <cstring>

#include "kalsim/kalsim.h"

namespace kalsim::heap {
namespace {
std::atomic<uint64_t> gOutstanding{0};
std::atomic<uint64_t> gLastSize{0};
std::atomic<const void*> gLastBlock{nullptr};
std::atomic<const void*> gLastFreed{nullptr};
} // namespace

uint64_t outstandingBlocks() { return gOutstanding; }
uint64_t lastRequestSize() { return gLastSize; }
const void* lastBlock() { return gLastBlock; }
const void* lastFreed() { return gLastFreed; }

void noteAllocation(size_t size, const void* block) {
  gLastSize = size;
  gLastBlock = block;
  if (block != nullptr) ++gOutstanding;
}

void noteFree(const void* block) {
  gLastFreed = block;
  --gOutstanding;
}

} // namespace kalsim::heap

extern "C" {

void* nQXKAL100_malloc(size_t size) {
  void* block = nullptr;
  if (!kalsim::faults::shouldFail(kalsim::FaultPoint::Allocation)) block = std::malloc(size == 0 ? 1 : size);
  kalsim::heap::noteAllocation(size, block);
  return block;
}

void nQXKAL100_free(void* block) {
  if (block == nullptr) return;
  kalsim::heap::noteFree(block);
  std::free(block);
}

uint32_t nQXKAL100_getPageSize(void) { return 4096; }

void* nQXKAL180_memCpy(void* destination, const void* source, size_t count) {
  return std::memcpy(destination, source, count);
}

void* nQXKAL180_memMove(void* destination, const void* source, size_t count) {
  return std::memmove(destination, source, count);
}

void* nQXKAL180_memSet(void* destination, int value, size_t count) { return std::memset(destination, value, count); }

} // extern "C"
