// A bus accessor that shows a large device (the NOR flash) as one linear byte range through a small
// window: before each access it writes the page the offset lies in to a page register (only when the
// page changes) and forwards the access into the window. Block transfers are split at every page
// boundary; that split is only right for stride = element width, which is how the flash
// controllers call it.
//
// The cached page is valid only while nothing else writes the page register; after an FPGA
// reprogramming the owner calls resetPage. No locks: every access must be serialised by the caller.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "register_access/io_accessor.h"

namespace qxvyr {

class IoAccessorPageMode : public kernel::IIoAccessor {
public:
  // Neither accessor is owned. A window size of 0 sets -52005.
  IoAccessorPageMode(kernel::IIoAccessor* windowAccessor, kernel::IIoAccessor* pageRegisterAccessor,
                     uint32_t windowSize, uint32_t pageRegister, uint32_t pageMask, nQXAPALS100::tStatus& status);
  // Writes 0 to the page register (on a fresh status; the outcome is ignored).
  ~IoAccessorPageMode() override;

  uint64_t read64(uint32_t offset, nQXAPALS100::tStatus& status) override;
  uint32_t read32(uint32_t offset, nQXAPALS100::tStatus& status) override;
  uint16_t read16(uint32_t offset, nQXAPALS100::tStatus& status) override;
  uint8_t read8(uint32_t offset, nQXAPALS100::tStatus& status) override;
  void write64(uint32_t offset, uint64_t value, nQXAPALS100::tStatus& status) override;
  void write32(uint32_t offset, uint32_t value, nQXAPALS100::tStatus& status) override;
  void write16(uint32_t offset, uint16_t value, nQXAPALS100::tStatus& status) override;
  void write8(uint32_t offset, uint8_t value, nQXAPALS100::tStatus& status) override;
  void writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                  nQXAPALS100::tStatus& status) override;
  void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                 nQXAPALS100::tStatus& status) override;
  // The window's size, not the device's.
  uint64_t getSize() override;
  // All ones: the paged range has no physical address.
  uint64_t getPhysicalAddress() override;
  bool supportsUserModeMemoryMapping() override;

  // Writes 0 to the page register; the cached page becomes 0 when that succeeds.
  void resetPage(nQXAPALS100::tStatus& status);
  // Selects the page holding offset (writing the page register when it changes) and returns the
  // offset within the window.
  uint32_t selectPage(uint32_t offset, nQXAPALS100::tStatus& status);

  // The page base last written successfully; -1 while unknown.
  int32_t getCurrentPage() const { return currentPage_; }

private:
  kernel::IIoAccessor* windowAccessor_;
  kernel::IIoAccessor* pageRegisterAccessor_;
  uint32_t windowSize_;
  int32_t currentPage_;
  uint32_t pageRegister_;
  uint32_t pageMask_;
};

} // namespace qxvyr
