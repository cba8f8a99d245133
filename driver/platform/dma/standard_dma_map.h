// A range of a page list mapped for device access through a kernel-layer scatter-gather list,
// with an iterator over its bus-address segments.
#pragma once

#include <stdint.h>

#include "platform/dma/dma_configuration.h"
#include "platform/dma/page_list.h"
#include "platform/status/status.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

struct tDMASegment {
  uint64_t address; // bus address
  uint64_t size;
};

class tStandardDMAMap {
public:
  tStandardDMAMap(tDMAConfiguration* configuration, tStatus& status);
  virtual ~tStandardDMAMap();
  tStandardDMAMap(const tStandardDMAMap&) = delete;
  tStandardDMAMap& operator=(const tStandardDMAMap&) = delete;

  // Makes sure the list can describe size bytes at any start within a page.
  virtual void allocateSGL(uint64_t size, tStatus& status);
  virtual void releaseSGL();
  // Maps size bytes of pageList from offset; direction nonzero when the device writes the memory.
  // A refused mapping leaves the map unmapped.
  virtual void map(const tPageList& pageList, uint64_t offset, uint64_t size, uint32_t direction, tStatus& status);
  virtual void unmap();
  virtual void prepareForDMA();
  virtual void completeDMA(uint64_t count, uint64_t argument);
  virtual uint64_t numSGLSegments();
  virtual void resetSGLIterator();
  virtual bool moreSGLSegments();
  // The next segment, or (0, 0) when none is left.
  virtual tDMASegment nextSGLSegment();

  uint64_t getOffset() const { return offset_; }
  uint64_t getSize() const { return size_; }
  uint32_t getDirection() const { return direction_; }
  uint64_t getCapacity() const { return capacity_; }
  nQXKAL220_tSGL* getHandle() const { return sgl_; }

private:
  tDMAConfiguration* configuration_;
  uint64_t offset_;
  uint64_t size_;
  uint32_t direction_;
  nQXKAL220_tSGL* sgl_;
  uint64_t capacity_;
  uint64_t iterator_;
};

} // namespace nQX9713K000::nQXAPAL000
