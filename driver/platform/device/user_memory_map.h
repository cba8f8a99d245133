// The record of one memory-map request of a user process.
#pragma once

#include <stdint.h>

#include "platform/dma/page_list.h"
#include "platform/status/status.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

class tSession;

class tUserMemoryMap {
public:
  static constexpr uint32_t kAccessReadWrite = 16;
  static constexpr uint32_t kAccessRead = 8;

  tUserMemoryMap(tSession* owner, nQXKAL220_tUserMemMap* handle, uint16_t value);
  ~tUserMemoryMap() {}

  // Maps size bytes of the page list from offset (a multiple of the page size, else -52005).
  void mapPageList(const tPageList& pageList, uint64_t offset, uint64_t size, tStatus& status);
  // Maps size bytes of physical address space (page aligned, else -52005); cache mode 1 uncached.
  void mapPhysicalAddress(uint64_t physicalAddress, uint64_t size, uint32_t cacheMode, tStatus& status);

  uint64_t getSize() const { return size_; }
  uint16_t getValue() const { return value_; }
  uint32_t getAccess() const { return access_; }
  nQXKAL220_tUserMemMap* getHandle() const { return handle_; }
  uint64_t getVirtualAddress() const { return virtualAddress_; }
  tSession* getOwner() const { return owner_; }
  // What made the mapping (the identity its maker gave, 0 none): its unmap reaches whatever object
  // is in place by then, which may be a later one, and looks here whether the mapping is its own.
  uint64_t getSource() const { return source_; }
  void setSource(uint64_t source) { source_ = source; }

private:
  uint64_t size_;
  uint16_t value_;
  uint32_t access_;
  nQXKAL220_tUserMemMap* handle_;
  uint64_t virtualAddress_;
  tSession* owner_;
  uint64_t source_ = 0;
};

} // namespace nQX9713K000::nQXAPAL000
