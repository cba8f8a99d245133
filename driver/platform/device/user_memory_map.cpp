/*
 * Fills a user process's map request from a page list or from physical address space. The
 * constructor reads size, access and virtual address from the kernel layer's handle once and keeps
 * them; the two map methods work on that same handle, turn bytes into whole pages and translate
 * the result into the status.
 */
#include "platform/device/user_memory_map.h"

#include "platform/status/status_codes.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kFile[] = "deps/qxapal/includes/qxapal/protons/memory/linux-2.4K/tUserMemoryMap";

// Rounds up without adding to size first, so a size near 2^64 cannot wrap. With 4096-byte pages,
// 4097 bytes give 2 and 0 bytes give 0.
uint64_t wholePages(uint64_t size, uint64_t pageSize) { return size / pageSize + (size % pageSize != 0 ? 1 : 0); }

} // namespace

tUserMemoryMap::tUserMemoryMap(tSession* owner, nQXKAL220_tUserMemMap* handle, uint16_t value)
    : size_(nQXKAL220_tUserMemMap_getSize(handle)),
      value_(value),
      access_((nQXKAL220_tUserMemMap_getAccessMode(handle) & nQXKAL220_kUserMemMapWritable) != 0 ? kAccessReadWrite
                                                                                                 : kAccessRead),
      handle_(handle),
      virtualAddress_(nQXKAL220_tUserMemMap_getVirtualAddress(handle)),
      owner_(owner) {}

void tUserMemoryMap::mapPageList(const tPageList& pageList, uint64_t offset, uint64_t size, tStatus& status) {
  if (status.isFatal()) return;
  const uint64_t pageSize = nQXKAL100_getPageSize();
  // The kernel layer takes the offset as a page index, so the division below would silently drop a
  // remainder.
  if (offset % pageSize != 0) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, 50);
    return;
  }
  const int32_t result =
      nQXKAL220_tUserMemMap_mapPageList(handle_, pageList.getHandle(), offset / pageSize, wholePages(size, pageSize));
  translateStatus(result, status, kFile, 60);
}

void tUserMemoryMap::mapPhysicalAddress(uint64_t physicalAddress, uint64_t size, uint32_t cacheMode, tStatus& status) {
  if (status.isFatal()) return;
  const uint64_t pageSize = nQXKAL100_getPageSize();
  if (physicalAddress % pageSize != 0) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, 80);
    return;
  }
  // Any cache mode other than 1 is passed on as 0 rather than refused.
  const int32_t result = nQXKAL230_tUserMemMap_mapPhysicalAddress(handle_, physicalAddress, wholePages(size, pageSize),
                                                                  cacheMode == 1 ? 1 : 0);
  translateStatus(result, status, kFile, 90);
}

} // namespace nQX9713K000::nQXAPAL000
