// Register access straight to the kernel mapping of the BAR: 32-bit registers through the kernel
// layer's memory reads and writes, 64-bit registers with one 64-bit load or store. The addresses
// are byte offsets from the start of the BAR; an access that does not lie wholly inside the BAR is
// refused with -52006 (a read then gives all ones) and never reaches the mapping.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace qxififo {

struct MappedBar {
  volatile uint8_t* base;
  uint64_t size;

  uint32_t read32(uint32_t address, nQXAPALS100::tStatus& status) const {
    if (!inside(address, 4, status)) return 0xFFFFFFFFu;
    return nQXKAL100_memoryRead32(base + address);
  }
  void write32(uint32_t address, uint32_t value, nQXAPALS100::tStatus& status) const {
    if (inside(address, 4, status)) nQXKAL100_memoryWrite32(base + address, value);
  }
  uint64_t read64(uint32_t address, nQXAPALS100::tStatus& status) const {
    if (!inside(address, 8, status)) return ~uint64_t{0};
    return *reinterpret_cast<volatile const uint64_t*>(base + address);
  }
  void write64(uint32_t address, uint64_t value, nQXAPALS100::tStatus& status) const {
    if (inside(address, 8, status)) *reinterpret_cast<volatile uint64_t*>(base + address) = value;
  }

private:
  bool inside(uint32_t address, uint32_t width, nQXAPALS100::tStatus& status) const {
    if (static_cast<uint64_t>(address) + width <= size) return true;
    status.setCode(nQX9713K000::nQXAPAL000::kStatusResourceNotFound, nQX9713K000::nQXAPAL000::kComponentName,
                   "deps/qxififo/includes/qxififo/InstructionFifo", __LINE__);
    return false;
  }
};

} // namespace qxififo
