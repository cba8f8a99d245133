/*
 * Maps part of a page list for device access and hands out the resulting bus segments one by one.
 * map gets a large enough scatter-gather list from allocateSGL; unmap keeps that list for the next
 * map, and releaseSGL or the destructor frees it. A walk starts with resetSGLIterator and calls
 * nextSGLSegment while moreSGLSegments holds. iterator_ counts the segments handed out and must
 * keep step with the kernel layer's own cursor.
 */
#include "platform/dma/standard_dma_map.h"

#include "platform/pci/pci_function_record.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {
constexpr const char kFile[] = "deps/qxapal/includes/qxapal/protons/dma/linux-2.4K/tStandardDMAMap";
}

tStandardDMAMap::tStandardDMAMap(tDMAConfiguration* configuration, tStatus&)
    : configuration_(configuration), offset_(0), size_(0), direction_(0), sgl_(nullptr), capacity_(0), iterator_(0) {}

// Within a destructor the virtual call runs this class's releaseSGL, even if a derived class
// overrides it.
tStandardDMAMap::~tStandardDMAMap() { releaseSGL(); }

void tStandardDMAMap::allocateSGL(uint64_t size, tStatus& status) {
  if (status.isFatal()) return;
  // With 4096-byte pages, 8192 bytes need 3 entries, because a range that starts inside a page
  // touches three. A size of 0 or 1 cannot cross a boundary and gets no extra entry.
  const uint64_t pageSize = nQXKAL100_getPageSize();
  // A range need not start on a page boundary: one page more than its whole pages.
  const uint64_t pages = size <= 1 ? size : size / pageSize + (size % pageSize != 0 ? 1 : 0) + 1;
  if (sgl_ != nullptr && capacity_ >= pages) return;
  const tPCIFunctionRecord* record = configuration_ != nullptr ? configuration_->getRecord() : nullptr;
  nQXKAL220_tSGL* created = nQXKAL220_tSGL_createForPCI(record != nullptr ? record->owner.pciDevice : nullptr, pages);
  if (created == nullptr) {
    status.setCode(kStatusMemoryFull, kComponentName, kFile, 40);
    return;
  }
  // The old list goes only once the new one exists, so a failed allocation leaves the former list
  // and its capacity in place.
  if (sgl_ != nullptr) nQXKAL220_tSGL_destroy(sgl_);
  sgl_ = created;
  capacity_ = pages;
}

void tStandardDMAMap::releaseSGL() {
  if (sgl_ != nullptr) nQXKAL220_tSGL_destroy(sgl_);
  sgl_ = nullptr;
  capacity_ = 0;
}

void tStandardDMAMap::map(const tPageList& pageList, uint64_t offset, uint64_t size, uint32_t direction,
                          tStatus& status) {
  offset_ = offset;
  size_ = size;
  direction_ = direction;
  allocateSGL(size, status);
  if (status.isNotFatal()) {
    const int32_t result = nQXKAL220_tSGL_map(sgl_, pageList.getHandle(), offset + pageList.getOffset(), size,
                                              direction != 0 ? 1 : 0);
    translateStatus(result, status, kFile, 79);
  }
  // Also reached when the status was fatal on entry, so offset and size, stored before any check,
  // return to 0.
  if (status.isFatal()) unmap();
}

void tStandardDMAMap::unmap() {
  if (sgl_ != nullptr) nQXKAL220_tSGL_unmap(sgl_);
  iterator_ = 0;
  offset_ = 0;
  size_ = 0;
}

void tStandardDMAMap::prepareForDMA() {
  if (sgl_ != nullptr) nQXKAL220_tSGL_prepareForDMA(sgl_);
}

void tStandardDMAMap::completeDMA(uint64_t count, uint64_t argument) {
  if (sgl_ != nullptr && count != 0) nQXKAL220_tSGL_completeDMA(sgl_, count, argument);
}

uint64_t tStandardDMAMap::numSGLSegments() { return sgl_ != nullptr ? nQXKAL220_tSGL_numSegments(sgl_) : 0; }

void tStandardDMAMap::resetSGLIterator() {
  // Cursor and count restart together; moreSGLSegments looks only at the count.
  if (sgl_ != nullptr) nQXKAL220_tSGL_iterate(sgl_);
  iterator_ = 0;
}

bool tStandardDMAMap::moreSGLSegments() { return sgl_ != nullptr && iterator_ < numSGLSegments(); }

tDMASegment tStandardDMAMap::nextSGLSegment() {
  tDMASegment segment = {0, 0};
  if (!moreSGLSegments()) return segment;
  // Address and size belong to the current segment, so both are read before the cursor moves on.
  segment.address = nQXKAL220_tSGL_getSegmentAddress(sgl_);
  segment.size = nQXKAL220_tSGL_getSegmentSize(sgl_);
  nQXKAL220_tSGL_nextSegment(sgl_);
  ++iterator_;
  return segment;
}

} // namespace nQX9713K000::nQXAPAL000
