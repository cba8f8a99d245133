// Descriptor lists of the bridge's DMA channels: a ring of links in DMA memory, each link a 16-byte
// header that points to the next link followed by 16-byte segment descriptors.
//
// Link header (little-endian):        Segment descriptor:
//   0  u32 byte count of the next link   0  u32 byte count of the segment
//   4  u32 flags                         4  u32 0 (any other value marks an 8-byte descriptor)
//   8  u64 bus address of the next link  8  u64 bus address of the segment
//
// Header flags: bit 31 on a link without a next link, bit 30 on the last link of a two-link ring.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {

class tDMAConfiguration;
class tStandardDMAMap;

// One link: a piece of a link-memory block. Allocated from the kernel heap.
struct tVEXLSGLChunkyLink {
  uint32_t used;                 // header and descriptors, 16 when empty
  tVEXLSGLChunkyLink* previous;
  tVEXLSGLChunkyLink* next;
  uint64_t busAddress;           // of the link memory
  uint64_t capacity;             // the list's link size
  uint8_t* kernelAddress;        // of the link memory
};

class tVEXLSGL {
public:
  static constexpr uint32_t kHeaderSize = 16;
  static constexpr uint32_t kDescriptorSize = 16;
  static constexpr uint32_t kShortDescriptorSize = 8;
  static constexpr uint32_t kFlagNoNext = 0x80000000u;
  static constexpr uint32_t kFlagTwoLinkRing = 0x40000000u;
  static constexpr uint64_t kLinkAlignment = 512;

  // A block of DMA memory that links are carved from, in order.
  class tLinkMemory {
  public:
    tLinkMemory() = default;
    tLinkMemory(uint64_t busAddress, uint64_t size, uint8_t* kernelAddress)
        : busAddress(busAddress), size(size), kernelAddress(kernelAddress) {}
    virtual ~tLinkMemory() = default;
    // Takes n bytes; the next piece starts on a 512-byte boundary.
    virtual void consume(uint64_t n);
    // Makes what the driver wrote visible to the device (a store fence here).
    virtual void commit();
    virtual void reset();

    uint64_t consumed = 0;
    uint64_t busAddress = 0;
    uint64_t size = 0;
    uint8_t* kernelAddress = nullptr;
    tLinkMemory* next = nullptr;
  };

  template <typename tMap> class tDMALinkMemory;

  struct tLink {
    uint64_t busAddress;
    uint32_t byteCount;
  };

  tVEXLSGL() = default;
  virtual ~tVEXLSGL();
  tVEXLSGL(const tVEXLSGL&) = delete;
  tVEXLSGL& operator=(const tVEXLSGL&) = delete;

  // A new block of at least one link size. The default allocates, maps and commits DMA memory
  // through the configuration.
  virtual tLinkMemory* allocateLinkMemory(tStatus& status);

  // Releases everything and starts over with one empty link of linkSize bytes.
  void initialize(tDMAConfiguration* configuration, uint32_t linkSize, tStatus& status);
  // Appends one descriptor; returns the last link.
  tVEXLSGLChunkyLink* addSegment(uint64_t busAddress, uint64_t byteCount, tStatus& status, bool newLink);
  // Appends one descriptor for each segment the map's iterator still yields.
  void addSegmentsFromDMAMap(tStandardDMAMap& map, tStatus& status);
  // Balances the links, closes the ring, writes the headers and commits the memory.
  void finish(tStatus& status);
  // Where a DMA channel starts: the first link's bus address and byte count.
  tLink getFirstLink() const;
  // Back to one empty first link that keeps its memory and bus address.
  void reset();

  // Inspection.
  uint32_t getLinkSize() const { return linkSize_; }
  tDMAConfiguration* getConfiguration() const { return configuration_; }
  const tVEXLSGLChunkyLink* firstLink() const { return first_; }
  const tVEXLSGLChunkyLink* lastLink() const { return last_; }
  uint32_t linkCount() const;
  const tLinkMemory* blocks() const { return blocks_; }

private:
  tVEXLSGLChunkyLink* allocateLink(tStatus& status);
  void freeLinksAfter(tVEXLSGLChunkyLink* link);
  void releaseAll();
  void balance();
  void fillForward(uint32_t& count);
  void duplicateSingleLink(tStatus& status);

  uint32_t linkSize_ = 0;
  tVEXLSGLChunkyLink* first_ = nullptr;
  tVEXLSGLChunkyLink* last_ = nullptr;
  tDMAConfiguration* configuration_ = nullptr;
  tLinkMemory* blocks_ = nullptr; // newest first
};

} // namespace nQX9713K000::nQXAPAL000
