// Kernel memory: headered operator new forms for objects, raw blocks for container storage.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <new>

#include "platform/status/status.h"

// Status forms: null without allocating when the status already holds an error; -52000 when the
// heap is exhausted or the size overflows. attribute: 1 default memory, 0 paged memory.
void* operator new(size_t size, nQXAPALS100::tStatus& status, bool attribute) noexcept;
void* operator new[](size_t size, nQXAPALS100::tStatus& status, bool attribute) noexcept;
void operator delete(void* object, nQXAPALS100::tStatus& status, bool attribute) noexcept;
void operator delete[](void* object, nQXAPALS100::tStatus& status, bool attribute) noexcept;

namespace nQX9713K000::nQXAPAL000 {

// The header in front of every object created by an operator new form of the driver.
struct tObjectHeader {
  uint64_t totalSize; // requested size + 16
  uint64_t attribute;
};
static_assert(sizeof(tObjectHeader) == 16);

inline constexpr bool kDefaultMemory = true;
inline constexpr bool kPagedMemory = false;

// Raw blocks without a header; free them with nQXKAL100_free (or freeBlock).
void* allocateWithStatus(size_t size, tStatus& status);
void* allocatePagedWithStatus(size_t size, tStatus& status);
void freeBlock(void* block);

// Creates an object with the status form (default memory). Null when the status holds an error.
template <typename T, typename... Args>
T* createObject(tStatus& status, Args&&... args) {
  void* storage = ::operator new(sizeof(T), status, kDefaultMemory);
  if (storage == nullptr) return nullptr;
  return ::new (storage) T(static_cast<Args&&>(args)...);
}

// Destroys an object made with the status form (default memory) and frees it through the driver's
// own delete, also where a template is instantiated outside the driver. Null is ignored.
template <typename T>
void deleteObject(T* object) {
  if (object == nullptr) return;
  object->~T();
  tStatus status;
  ::operator delete(static_cast<void*>(object), status, kDefaultMemory);
}

} // namespace nQX9713K000::nQXAPAL000
