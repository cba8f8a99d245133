/*
 * Maps BAR 0 of a PCI device and starts the capability list search over it, bounded by the size in
 * the device's record.
 */
#include "platform/bridge/capability.h"
#include "platform/pci/pci_device.h"

namespace nQX9713K000::nQXAPAL000 {

tQXCapabilityVEXLAccessor::tQXCapabilityVEXLAccessor(tPCIDevice& device, tStatus& status, uint32_t pointerAddress,
                                                     uint32_t listStart0, uint32_t listStart1)
    : device_(device) {
  if (status.isFatal()) return;
  void* const bar = device.mapBAR(0, status, 0);
  // Without a mapping nothing is attached and the list start stays 0.
  if (bar == nullptr || status.isFatal()) return;
  locateList(static_cast<volatile uint8_t*>(bar), device.getRecord().memoryBars[0].size, status, pointerAddress,
             listStart0, listStart1);
}

} // namespace nQX9713K000::nQXAPAL000
