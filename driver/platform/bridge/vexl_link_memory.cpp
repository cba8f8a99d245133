/*
 * Supplies descriptor lists with memory that both the driver and the device can reach. The
 * constructor allocates whole pages, maps them into the kernel, then for DMA, and publishes the
 * first DMA segment as the block; the destructor undoes these steps in reverse. A failed
 * construction shows only in the status, which allocateLinkMemory turns into null.
 */
#include "platform/bridge/vexl_link_memory.h"

#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kMemoryFile[] = "deps/qxapal/includes/qxapal/quarks/memory";
constexpr uint64_t kKernelMappingLine = 1224;

} // namespace

template <typename tMap>
tVEXLSGL::tDMALinkMemory<tMap>::tDMALinkMemory(tDMAConfiguration* configuration, uint64_t size, tStatus& status)
    : configuration_(configuration), map_(configuration, status) {
  if (status.isFatal()) return;
  const uint64_t page = nQXKAL100_getPageSize();
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
  const uint64_t rounded = (size + page - 1) / page * page;
  configuration->allocateDMABuffer(pageList_, rounded, kAllocationFlags, status, kAlignment);
  if (status.isFatal()) return;
  void* const mapped = nQXKAL220_tPageList_mapToKernel(pageList_.getHandle());
  if (mapped == nullptr) {
    status.setCode(kStatusMemoryFull, kComponentName, kMemoryFile, kKernelMappingLine);
    return;
  }
  kernelAddress = static_cast<uint8_t*>(mapped);
  map_.map(pageList_, 0, pageList_.getSize(), 0, status);
  if (status.isFatal()) return;
  map_.resetSGLIterator();
  // Only this segment is contiguous for the device, so size may be less than was allocated;
  // allocateLink checks it against the link size.
  const tDMASegment first = map_.nextSGLSegment();
  busAddress = first.address;
  this->size = first.size;
}

template <typename tMap> tVEXLSGL::tDMALinkMemory<tMap>::~tDMALinkMemory() {
  map_.completeDMA(~uint64_t(0), ~uint64_t(0));
  map_.unmap();
  // The constructor can stop at any step, so a block may arrive here without a kernel mapping or
  // without pages.
  if (kernelAddress != nullptr) nQXKAL220_tPageList_unmapFromKernel(pageList_.getHandle(), kernelAddress);
  if (configuration_ != nullptr && !pageList_.isEmpty()) configuration_->freeDMABuffer(pageList_);
}

template <typename tMap> void tVEXLSGL::tDMALinkMemory<tMap>::commit() {
  // The fence comes first so that the driver's writes are ordered before the handover.
  tLinkMemory::commit();
  map_.prepareForDMA();
}

template class tVEXLSGL::tDMALinkMemory<tStandardDMAMap>;

tVEXLSGL::tLinkMemory* tVEXLSGL::allocateLinkMemory(tStatus& status) {
  tDMALinkMemory<tStandardDMAMap>* const block =
      new (status, kDefaultMemory) tDMALinkMemory<tStandardDMAMap>(configuration_, linkSize_, status);
  if (block != nullptr && status.isFatal()) {
    delete block;
    return nullptr;
  }
  return block;
}

void tVEXLSGL::addSegmentsFromDMAMap(tStandardDMAMap& map, tStatus& status) {
  while (status.isNotFatal() && map.moreSGLSegments()) {
    const tDMASegment segment = map.nextSGLSegment();
    addSegment(segment.address, segment.size, status, false);
  }
}

} // namespace nQX9713K000::nQXAPAL000
