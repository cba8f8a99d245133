// Base of the bus accessors that provide only 32-bit reads and writes: every other access width
// and the block transfers are refused with -52002 (set whatever the status already holds, so an
// earlier error stays) and reads of them return 0. They are not windows: the interface's defaults
// (no size, no physical address, no user mapping) stand.
#pragma once

#include <stdint.h>

#include "register_access/io_accessor.h"

namespace nQX9713K000 {

class tIoAccessor32Only : public qxvyr::kernel::IIoAccessor {
public:
  uint64_t read64(uint32_t offset, nQXAPALS100::tStatus& status) override;
  uint16_t read16(uint32_t offset, nQXAPALS100::tStatus& status) override;
  uint8_t read8(uint32_t offset, nQXAPALS100::tStatus& status) override;
  void write64(uint32_t offset, uint64_t value, nQXAPALS100::tStatus& status) override;
  void write16(uint32_t offset, uint16_t value, nQXAPALS100::tStatus& status) override;
  void write8(uint32_t offset, uint8_t value, nQXAPALS100::tStatus& status) override;
  void writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                  nQXAPALS100::tStatus& status) override;
  void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                 nQXAPALS100::tStatus& status) override;

protected:
  // file: the source path the refusals carry.
  explicit tIoAccessor32Only(const char* file) : file_(file) {}
  void refuse(nQXAPALS100::tStatus& status, uint64_t line) const;

private:
  const char* file_;
};

} // namespace nQX9713K000
