// What the platform layer's sources share among themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "kalsim/pci.h"
#include "qxkal/kal.h"

namespace kalsim::pci::detail {
// The attached function behind a kernel-layer PCI device handle or kernel device handle.
Function* fromPciHandle(const void* pciDevice);
Function* fromKernelDevice(const void* kernelDevice);
// The function's DMA mask (32 bits until one is set, as a PCI function starts).
uint64_t effectiveDmaMask(const Function* function);
// BAR memory behind size bytes at a bus address, or null: how one device reaches another's BAR.
uint8_t* barBusToHost(uint64_t address, uint64_t size);
// A peer's 32-bit write to a bus address in a BAR, seen by the function's model as a register
// write; false when no BAR holds the address.
bool barBusWrite32(uint64_t address, uint32_t value);
} // namespace kalsim::pci::detail

namespace kalsim::dma::detail {
bool isLive(const nQXKAL220_tPageList* pageList);
} // namespace kalsim::dma::detail

// The kernel layer's record of one user memory map request.
struct nQXKAL220_tUserMemMap {
  uint64_t size;
  uint32_t accessMode;
  uint64_t virtualAddress;
  struct Range {
    bool physical;
    const nQXKAL220_tPageList* pageList;
    uint64_t firstPage;
    uint64_t physicalAddress;
    uint64_t pageCount;
    bool uncached;
  };
  std::vector<Range> ranges;
};
