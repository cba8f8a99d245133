// The kernel heap, and the one heap behind every operator new and delete of a hosted program.
//
// The driver's object forms put a 16-byte header (size, attribute) in front of each object and give
// the block back with nQXKAL100_free(object - 16). A hosted program (a test, the command-line tool)
// links the driver with its plain operator new and delete made local, so the program's own forms
// are the ones below. Inline destructors and other weak functions of driver classes are emitted
// both in the driver object and in the program's objects, and the linker keeps one copy for both:
// a driver object may be given back by the program's delete, and an object the program made may be
// given back by the driver's. So both sides share one heap and one block layout:
//
//   [heap header: owner, size][object header: size + 16, attribute][object ...]
//
// The program's new builds the same object header the driver's does, and every delete, whichever
// side's, returns the block that starts one object header before the object to this heap. The heap
// header says whose block it is: only the driver's blocks (nQXKAL100_malloc) are counted, take part
// in fault injection and show in kalsim::heap.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kalsim/kalsim.h"
#include "fault_points.h"
#include "thread_counts.h"

namespace kalsim::heap {
namespace {
std::atomic<uint64_t> gLastSize{0};
std::atomic<const void*> gLastBlock{nullptr};
std::atomic<const void*> gLastFreed{nullptr};
// The test hook told each block the driver frees (set and cleared by tests, not across threads).
std::function<void(const void*)> gFreeObserver;

enum Owner : uint64_t {
  kDriverBlock = 0x4B48454150445256ull,  // a kernel-heap block: counted
  kHostBlock = 0x4B48454150484F53ull,    // a block of the program's operator new: not counted
  kFreedBlock = 0x4B48454150465245ull,
};

struct alignas(16) BlockHeader {
  uint64_t owner;
  uint64_t size;
};
static_assert(sizeof(BlockHeader) == 16);

// The driver's object header, which the program's new builds too.
struct ObjectHeader {
  uint64_t totalSize;
  uint64_t attribute;
};
static_assert(sizeof(ObjectHeader) == 16);

void* take(size_t size, Owner owner) {
  size_t total = 0;
  if (__builtin_add_overflow(size == 0 ? 1 : size, sizeof(BlockHeader), &total)) return nullptr;
  auto* header = static_cast<BlockHeader*>(std::malloc(total));
  if (header == nullptr) return nullptr;
  header->owner = owner;
  header->size = size;
  return header + 1;
}

[[noreturn]] void foreignBlock(const void* block, uint64_t owner) {
  std::fprintf(stderr, "kalsim heap: block %p given back %s\n", block,
               owner == kFreedBlock ? "twice" : "was not taken from the heap");
  std::abort();
}

// Gives a block of either owner back; fromDriver: through nQXKAL100_free.
void give(void* block, bool fromDriver) {
  auto* header = static_cast<BlockHeader*>(block) - 1;
  const uint64_t owner = header->owner;
  if (owner != kDriverBlock && owner != kHostBlock) foreignBlock(block, owner);
  if (fromDriver) gLastFreed.store(block, std::memory_order_relaxed);
  if (fromDriver && gFreeObserver) gFreeObserver(block);
  if (owner == kDriverBlock) kalsim::detail::bump(kalsim::detail::threadCounts().frees);
  header->owner = kFreedBlock;
  std::free(header);
}

void* newObject(size_t size) {
  size_t total = 0;
  if (__builtin_add_overflow(size, sizeof(ObjectHeader), &total)) return nullptr;
  auto* header = static_cast<ObjectHeader*>(take(total, kHostBlock));
  if (header == nullptr) return nullptr;
  header->totalSize = total;
  header->attribute = 1;
  return header + 1;
}

void deleteObject(void* object) {
  if (object != nullptr) give(static_cast<ObjectHeader*>(object) - 1, false);
}

void* newObjectOrThrow(size_t size) {
  void* object = newObject(size);
  if (object == nullptr) throw std::bad_alloc();
  return object;
}

} // namespace

// The blocks given back are read first: a block counted as given back was counted as taken before
// (the count of the thread that took it is seen as it was then, or later).
uint64_t outstandingBlocks() {
  const uint64_t freed = detail::sumOver(&detail::ThreadCounts::frees);
  return detail::sumOver(&detail::ThreadCounts::allocations) - freed;
}
uint64_t allocations() { return detail::sumOver(&detail::ThreadCounts::allocations); }
uint64_t lastRequestSize() { return gLastSize; }
const void* lastBlock() { return gLastBlock; }
const void* lastFreed() { return gLastFreed; }
void setFreeObserver(std::function<void(const void* block)> observer) { gFreeObserver = std::move(observer); }

} // namespace kalsim::heap

extern "C" {

void* nQXKAL100_malloc(size_t size) {
  using namespace kalsim::heap;
  void* block = nullptr;
  if (!kalsim::faults::detail::fails(kalsim::FaultPoint::Allocation)) block = take(size, kDriverBlock);
  // The last request is for the thread that made it (a test reads it after its own call): kept
  // without ordering against other memory.
  gLastSize.store(size, std::memory_order_relaxed);
  gLastBlock.store(block, std::memory_order_relaxed);
  if (block != nullptr) kalsim::detail::bump(kalsim::detail::threadCounts().allocations);
  return block;
}

void nQXKAL100_free(void* block) {
  if (block == nullptr) return;
  kalsim::heap::give(block, true);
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

// The program's operator new and delete forms (the aligned forms stay the library's: nothing of the
// driver is over-aligned).
void* operator new(size_t size) { return kalsim::heap::newObjectOrThrow(size); }
void* operator new[](size_t size) { return kalsim::heap::newObjectOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return kalsim::heap::newObject(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return kalsim::heap::newObject(size); }
void operator delete(void* object) noexcept { kalsim::heap::deleteObject(object); }
void operator delete[](void* object) noexcept { kalsim::heap::deleteObject(object); }
void operator delete(void* object, size_t) noexcept { kalsim::heap::deleteObject(object); }
void operator delete[](void* object, size_t) noexcept { kalsim::heap::deleteObject(object); }
void operator delete(void* object, const std::nothrow_t&) noexcept { kalsim::heap::deleteObject(object); }
void operator delete[](void* object, const std::nothrow_t&) noexcept { kalsim::heap::deleteObject(object); }
