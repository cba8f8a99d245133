/*
 * Provides the driver's operator new and delete, plus raw blocks for callers that need no header.
 * The operator forms go through allocateObject, which puts a tObjectHeader in front of the object,
 * and freeObject steps back over it. Raw blocks come straight from the kernel heap, so the two
 * kinds must not be freed through each other's functions.
 */
#include "platform/memory/memory.h"

#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kAllocationFile[] = "deps/qxapal/includes/qxapal/protons/cppNewDelete/memoryAllocation";
constexpr const char kMemoryFile[] = "deps/qxapal/includes/qxapal/quarks/memory";
constexpr uint64_t kOverflowLine = 52;
constexpr uint64_t kDefaultLine = 594;
constexpr uint64_t kPagedLine = 438;

void* allocateObject(size_t size, tStatus& status, bool attribute) {
  size_t total = 0;
  // Without this check a size near the maximum would wrap to a tiny block.
  if (__builtin_add_overflow(size, sizeof(tObjectHeader), &total)) {
    status.setCode(kStatusMemoryFull, kComponentName, kAllocationFile, kOverflowLine);
    return nullptr;
  }
  if (status.isFatal()) return nullptr;
  void* block = nQXKAL100_malloc(total);
  if (block == nullptr) {
    // The attribute picks the reported line number and is stored in the header; both kinds come
    // from the same heap call.
    status.setCode(kStatusMemoryFull, kComponentName, kMemoryFile, attribute ? kDefaultLine : kPagedLine);
    return nullptr;
  }
  tObjectHeader* header = static_cast<tObjectHeader*>(block);
  header->totalSize = total;
  header->attribute = attribute ? 1 : 0;
  // The caller gets the address just past the header: a request for 24 bytes allocates 40 and
  // returns the block's start plus 16.
  return header + 1;
}

void* allocatePlain(size_t size) {
  tStatus status;
  return allocateObject(size, status, kDefaultMemory);
}

void freeObject(void* object) {
  if (object == nullptr) return;
  // Valid only for pointers from allocateObject, because the block's real start lies one header
  // lower.
  nQXKAL100_free(static_cast<tObjectHeader*>(object) - 1);
}

void* allocateRaw(size_t size, tStatus& status, uint64_t line) {
  // An earlier error stops the allocation and stays in the status unchanged.
  if (status.isFatal()) return nullptr;
  void* block = nQXKAL100_malloc(size);
  if (block == nullptr) status.setCode(kStatusMemoryFull, kComponentName, kMemoryFile, line);
  return block;
}

} // namespace

void* allocateWithStatus(size_t size, tStatus& status) { return allocateRaw(size, status, kDefaultLine); }
void* allocatePagedWithStatus(size_t size, tStatus& status) { return allocateRaw(size, status, kPagedLine); }
void freeBlock(void* block) {
  if (block != nullptr) nQXKAL100_free(block);
}

} // namespace nQX9713K000::nQXAPAL000

using nQX9713K000::nQXAPAL000::allocateObject;
using nQX9713K000::nQXAPAL000::allocatePlain;
using nQX9713K000::nQXAPAL000::freeObject;

void* operator new(size_t size, nQXAPALS100::tStatus& status, bool attribute) noexcept { return allocateObject(size, status, attribute); }
void* operator new[](size_t size, nQXAPALS100::tStatus& status, bool attribute) noexcept { return allocateObject(size, status, attribute); }
// The status and attribute only select this overload; neither affects how the block is freed.
void operator delete(void* object, nQXAPALS100::tStatus&, bool) noexcept { freeObject(object); }
void operator delete[](void* object, nQXAPALS100::tStatus&, bool) noexcept { freeObject(object); }

// The plain forms: attribute 1, failure visible only as null. The driver is built without
// exceptions, so a null result is how the caller learns of it.
void* operator new(size_t size) { return allocatePlain(size); }
void* operator new[](size_t size) { return allocatePlain(size); }
void operator delete(void* object) noexcept { freeObject(object); }
void operator delete[](void* object) noexcept { freeObject(object); }
void operator delete(void* object, size_t) noexcept { freeObject(object); }
void operator delete[](void* object, size_t) noexcept { freeObject(object); }
