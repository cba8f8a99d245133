/*
 * Backs the resize callback with byte arrays; the status used for allocating is local, so a caller
 * learns of failure only through null.
 */
#include "routing_reservation/routing/routing_buffer.h"

#include "platform/memory/memory.h"

namespace nQX9713K000 {

void* routingBufferResizeFn(void* oldBlock, uint64_t size, void* context) {
  (void)context;
  uint8_t* fresh = nullptr;
  if (size != 0) {
    nQXAPALS100::tStatus status;
    fresh = new (status, nQXAPAL000::kDefaultMemory) uint8_t[size];
    if (fresh == nullptr) return nullptr;
  }
  delete[] static_cast<uint8_t*>(oldBlock);
  return fresh;
}

} // namespace nQX9713K000
