// The bus accessor: the object through which a register map or a driver component reads and
// writes one window of hardware registers. Offsets are byte offsets within the accessor's window.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/status/status.h"

namespace qxvyr::kernel {

// Contract of every implementation:
// - an operation returns at once when the status already holds an error; a read then returns all
//   ones of its width (unless the implementation documents otherwise);
// - failures are reported only in the status; a read still returns a value;
// - an operation the implementation does not provide sets -52002 and a read returns 0 (the
//   defaults below);
// - block transfers move byteCount bytes in elements of elementSize bytes (1, 2, 4 or 8), one access
//   per element; the hardware offset advances by stride per element, the buffer by elementSize.
class IIoAccessor {
public:
  virtual ~IIoAccessor();
  virtual uint64_t read64(uint32_t offset, nQXAPALS100::tStatus& status);
  virtual uint32_t read32(uint32_t offset, nQXAPALS100::tStatus& status);
  virtual uint16_t read16(uint32_t offset, nQXAPALS100::tStatus& status);
  virtual uint8_t read8(uint32_t offset, nQXAPALS100::tStatus& status);
  virtual void write64(uint32_t offset, uint64_t value, nQXAPALS100::tStatus& status);
  virtual void write32(uint32_t offset, uint32_t value, nQXAPALS100::tStatus& status);
  virtual void write16(uint32_t offset, uint16_t value, nQXAPALS100::tStatus& status);
  virtual void write8(uint32_t offset, uint8_t value, nQXAPALS100::tStatus& status);
  virtual void writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize,
                          uint32_t stride, nQXAPALS100::tStatus& status);
  virtual void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize,
                         uint32_t stride, nQXAPALS100::tStatus& status);
  // Size of the window in bytes, 0 when the accessor is not a window.
  virtual uint64_t getSize();
  // Bus physical address of the window, 0 when none.
  virtual uint64_t getPhysicalAddress();
  virtual bool supportsUserModeMemoryMapping();
  // Whether accesses become instructions of a list being compiled instead of reaching the hardware
  // (a read then needs an armed poll or status check).
  virtual bool takesAccessesIntoList() const { return false; }

protected:
  // Block transfers made of single accesses through this accessor's own read/write operations, for
  // implementations that have no faster path. Element sizes other than 1, 2, 4 and 8 set -52003.
  void readBlockByElements(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize,
                           uint32_t stride, nQXAPALS100::tStatus& status);
  void writeBlockByElements(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize,
                            uint32_t stride, nQXAPALS100::tStatus& status);
};

} // namespace qxvyr::kernel
