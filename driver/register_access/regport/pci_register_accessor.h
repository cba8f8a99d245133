// The register accessor of the register port's map: 32-bit accesses to the port's window of the
// mapped BAR through the kernel layer.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"

namespace qxregport {

using tStatus = nQXAPALS100::tStatus;

class PCIRegisterAccessor {
public:
  PCIRegisterAccessor(volatile uint8_t* base, uint32_t size) : base_(base), size_(size) {}
  // 0 when the status holds an error, else the 32-bit read at base + offset.
  virtual uint32_t read32(uint32_t offset, tStatus& status);
  // Nothing when the status holds an error, else the 32-bit write at base + offset.
  virtual void write32(uint32_t offset, uint32_t value, tStatus& status);
  virtual ~PCIRegisterAccessor() = default;

  // The port has no 64-bit register; a register map's 64-bit path is refused (-52002).
  uint64_t read64(uint32_t offset, tStatus& status);
  void write64(uint32_t offset, uint64_t value, tStatus& status);

  volatile uint8_t* getBase() const { return base_; }
  uint32_t getSize() const { return size_; }

private:
  volatile uint8_t* base_;
  uint32_t size_;
};

} // namespace qxregport
