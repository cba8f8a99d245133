// Register access straight to the kernel mapping of the BAR: 32-bit registers through the kernel
// layer's memory reads and writes, 64-bit registers with one 64-bit load or store. The addresses
// are byte offsets from the start of the BAR.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "qxkal/kal.h"

namespace qxififo {

struct MappedBar {
  volatile uint8_t* base;

  uint32_t read32(uint32_t address, nQXAPALS100::tStatus&) const { return nQXKAL100_memoryRead32(base + address); }
  void write32(uint32_t address, uint32_t value, nQXAPALS100::tStatus&) const {
    nQXKAL100_memoryWrite32(base + address, value);
  }
  uint64_t read64(uint32_t address, nQXAPALS100::tStatus&) const {
    return *reinterpret_cast<volatile const uint64_t*>(base + address);
  }
  void write64(uint32_t address, uint64_t value, nQXAPALS100::tStatus&) const {
    *reinterpret_cast<volatile uint64_t*>(base + address) = value;
  }
};

} // namespace qxififo
