// How a device may address DMA memory, and the allocation of DMA buffers accordingly.
#pragma once

#include <stdint.h>

#include "platform/dma/page_list.h"
#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {

struct tPCIFunctionRecord;

class tDMAConfiguration {
public:
  enum tDMAType : uint32_t {
    kDMATypeNotConfigured = 0,
    kDMAType32Bit = 1,
    kDMAType64Bit = 2,
  };

  // Allocation flag that asks for memory reachable with 32-bit bus addresses.
  static constexpr uint32_t kFlagBelow4GB = 2;

  tDMAConfiguration() : type_(kDMATypeNotConfigured), record_(nullptr) {}
  virtual ~tDMAConfiguration();

  // Allocates size bytes (rounded up to whole pages) into pageList. flags are the caller's
  // allocation flags; a 32-bit configuration adds kFlagBelow4GB. The page size must be a multiple
  // of alignment (0 and 1 ask for nothing). -52002 when DMA is not configured, -52005 for an
  // alignment the pages cannot give, -52000 when the memory cannot be had.
  virtual void allocateDMABuffer(tPageList& pageList, uint64_t size, uint32_t flags, tStatus& status,
                                 uint64_t alignment = 1);
  // Frees the list and clears it; an empty list is ignored.
  virtual void freeDMABuffer(tPageList& pageList);

  tDMAType getType() const { return type_; }
  const tPCIFunctionRecord* getRecord() const { return record_; }
  void configure(tDMAType type, const tPCIFunctionRecord* record) {
    type_ = type;
    record_ = record;
  }

private:
  tDMAType type_;
  const tPCIFunctionRecord* record_;
};

} // namespace nQX9713K000::nQXAPAL000
