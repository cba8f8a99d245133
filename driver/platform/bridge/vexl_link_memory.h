// Link memory in DMA memory: a page list mapped into the kernel for the driver and through a DMA
// map for the device. The block is the map's first segment.
#pragma once

#include <stdint.h>

#include "platform/bridge/vexl_sgl.h"
#include "platform/dma/dma_configuration.h"
#include "platform/dma/page_list.h"
#include "platform/dma/standard_dma_map.h"
#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {

template <typename tMap> class tVEXLSGL::tDMALinkMemory : public tVEXLSGL::tLinkMemory {
public:
  // Allocation flags and alignment of link memory.
  static constexpr uint32_t kAllocationFlags = 5;
  static constexpr uint64_t kAlignment = 512;

  tDMALinkMemory(tDMAConfiguration* configuration, uint64_t size, tStatus& status);
  ~tDMALinkMemory() override;
  // A store fence, then the memory goes to the device.
  void commit() override;

  const tPageList& getPageList() const { return pageList_; }
  tMap& getMap() { return map_; }
  const tMap& getMap() const { return map_; }

private:
  tPageList pageList_;
  tDMAConfiguration* configuration_;
  tMap map_;
};

extern template class tVEXLSGL::tDMALinkMemory<tStandardDMAMap>;

} // namespace nQX9713K000::nQXAPAL000
