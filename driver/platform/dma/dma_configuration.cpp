/*
 * Allocates page-list memory that the device can address, and frees it again. configure must have
 * set a type first: the type decides the address limit, and the function record, if there is one,
 * supplies the NUMA node. The page list carries the handle from the allocation to the later free.
 */
#include "platform/dma/dma_configuration.h"

#include "platform/pci/pci_function_record.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {
constexpr const char kConfigurationFile[] = "deps/qxapal/includes/qxapal/protons/dma/tDMAConfiguration";
constexpr const char kMemoryFile[] = "deps/qxapal/includes/qxapal/quarks/memory";
} // namespace

tDMAConfiguration::~tDMAConfiguration() {}

void tDMAConfiguration::allocateDMABuffer(tPageList& pageList, uint64_t size, uint32_t flags, tStatus& status,
                                          uint64_t alignment) {
  if (status.isFatal()) return;
  if (type_ == kDMATypeNotConfigured) {
    status.setCode(kStatusNotSupported, kComponentName, kConfigurationFile, 69);
    return;
  }
  if (type_ == kDMAType32Bit) flags |= kFlagBelow4GB;
  // This forgets a handle without freeing it, so a list that still holds memory must go through
  // freeDMABuffer first. From here on a failure leaves the list empty.
  pageList.clear();
  // A node of -1 means no preference and selects the plain allocation call.
  const int32_t node = record_ != nullptr ? record_->numaNode : -1;
  const uint64_t pageSize = nQXKAL100_getPageSize();
  // An alignment of 0 asks for nothing (and must not be divided by).
  if (alignment != 0 && pageSize % alignment != 0) {
    status.setCode(kStatusInvalidParameter, kComponentName, kMemoryFile, node != -1 ? 923 : 721);
    return;
  }
  const uint64_t pages = size / pageSize + (size % pageSize != 0 ? 1 : 0);
  nQXKAL220_tPageList* handle = node != -1 ? nQXKAL1_tPageList_createFromAllocationNUMA(pages, flags, node)
                                           : nQXKAL220_tPageList_createFromAllocation(pages, flags);
  if (handle == nullptr) {
    status.setCode(kStatusMemoryFull, kComponentName, kMemoryFile, node != -1 ? 1002 : 893);
    return;
  }
  // The list records the rounded size: with 4096-byte pages, a request for 5000 bytes is stored as
  // 8192.
  pageList.set(handle, pages * pageSize, 0);
}

void tDMAConfiguration::freeDMABuffer(tPageList& pageList) {
  if (pageList.getHandle() != nullptr) nQXKAL220_tPageList_destroy(pageList.getHandle());
  pageList.clear();
}

} // namespace nQX9713K000::nQXAPAL000
