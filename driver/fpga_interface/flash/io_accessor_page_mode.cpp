/*
 * Splits a linear offset into a page base and an offset within the window, then forwards the
 * access to the window accessor. Single accesses and the block loops go through selectPage first
 * and pass the same status on. currentPage_ lets repeated accesses to one page skip the register
 * write, so it must match what the register holds.
 */
#include "fpga_interface/flash/io_accessor_page_mode.h"

#include "fpga_interface/flash/flash_status.h"
#include "platform/status/status_codes.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQXAPALS100::tStatus;

constexpr uint64_t kZeroWindowLine = 38;
constexpr int32_t kUnknownPage = -1;

} // namespace

// Touches no hardware; the page starts unknown, so selectPage resets it first. A zero window only
// sets the status, and the object still exists, so later calls test for it.
IoAccessorPageMode::IoAccessorPageMode(kernel::IIoAccessor* windowAccessor, kernel::IIoAccessor* pageRegisterAccessor,
                                       uint32_t windowSize, uint32_t pageRegister, uint32_t pageMask, tStatus& status)
    : windowAccessor_(windowAccessor),
      pageRegisterAccessor_(pageRegisterAccessor),
      windowSize_(windowSize),
      currentPage_(kUnknownPage),
      pageRegister_(pageRegister),
      pageMask_(pageMask) {
  if (windowSize == 0) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, kComponentName, flash::kPageModeFile,
                   kZeroWindowLine);
  }
}

// The page register accessor must still be alive here.
IoAccessorPageMode::~IoAccessorPageMode() {
  tStatus fresh;
  pageRegisterAccessor_->write32(pageRegister_, 0, fresh);
}

void IoAccessorPageMode::resetPage(tStatus& status) {
  if (status.isFatal()) return;
  // This write's own result decides whether the cache moves; on failure it stays as it was.
  tStatus fresh;
  pageRegisterAccessor_->write32(pageRegister_, 0, fresh);
  if (fresh.isNotFatal()) currentPage_ = 0;
  status.merge(fresh);
}

uint32_t IoAccessorPageMode::selectPage(uint32_t offset, tStatus& status) {
  if (windowSize_ == 0) return offset; // a window that was refused; the access fails on its own
  if (currentPage_ == kUnknownPage) resetPage(status);
  // With a window of 0x10000, offset 0x2A010 gives base 0x20000 and returns 0xA010.
  const uint32_t base = offset - offset % windowSize_;
  if (static_cast<int32_t>(base) != currentPage_) {
    // The register gets the masked base, the cache the full one that later offsets are compared
    // with. A failure leaves the cache alone, so the next access to this page writes the register
    // again.
    pageRegisterAccessor_->write32(pageRegister_, base & pageMask_, status);
    if (status.isNotFatal()) currentPage_ = static_cast<int32_t>(base);
  }
  return offset % windowSize_;
}

// Single accesses are not split, so each must lie wholly inside one page.
uint64_t IoAccessorPageMode::read64(uint32_t offset, tStatus& status) {
  const uint32_t within = selectPage(offset, status);
  return windowAccessor_->read64(within, status);
}

uint32_t IoAccessorPageMode::read32(uint32_t offset, tStatus& status) {
  const uint32_t within = selectPage(offset, status);
  return windowAccessor_->read32(within, status);
}

uint16_t IoAccessorPageMode::read16(uint32_t offset, tStatus& status) {
  const uint32_t within = selectPage(offset, status);
  return windowAccessor_->read16(within, status);
}

uint8_t IoAccessorPageMode::read8(uint32_t offset, tStatus& status) {
  const uint32_t within = selectPage(offset, status);
  return windowAccessor_->read8(within, status);
}

void IoAccessorPageMode::write64(uint32_t offset, uint64_t value, tStatus& status) {
  const uint32_t within = selectPage(offset, status);
  windowAccessor_->write64(within, value, status);
}

void IoAccessorPageMode::write32(uint32_t offset, uint32_t value, tStatus& status) {
  const uint32_t within = selectPage(offset, status);
  windowAccessor_->write32(within, value, status);
}

void IoAccessorPageMode::write16(uint32_t offset, uint16_t value, tStatus& status) {
  const uint32_t within = selectPage(offset, status);
  windowAccessor_->write16(within, value, status);
}

void IoAccessorPageMode::write8(uint32_t offset, uint8_t value, tStatus& status) {
  const uint32_t within = selectPage(offset, status);
  windowAccessor_->write8(within, value, status);
}

void IoAccessorPageMode::writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize,
                                    uint32_t stride, tStatus& status) {
  // Without this test a zero window at offset 0 would give chunks of 0 bytes and an endless loop.
  if (windowSize_ == 0) return;
  for (uint32_t done = 0; done < byteCount;) {
    const uint32_t within = selectPage(offset + done, status);
    // With a window of 0x1000, 0x30 bytes at offset 0xFF0 go as 0x10 bytes, then 0x20 at window
    // offset 0.
    const uint32_t room = windowSize_ - within;
    const uint32_t chunk = byteCount - done < room ? byteCount - done : room;
    windowAccessor_->writeBlock(within, data + done, chunk, elementSize, stride, status);
    done += chunk;
  }
}

void IoAccessorPageMode::readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize,
                                   uint32_t stride, tStatus& status) {
  // An earlier error leaves the buffer untouched.
  if (status.isFatal() || windowSize_ == 0) return;
  for (uint32_t done = 0; done < byteCount;) {
    const uint32_t within = selectPage(offset + done, status);
    const uint32_t room = windowSize_ - within;
    const uint32_t chunk = byteCount - done < room ? byteCount - done : room;
    windowAccessor_->readBlock(within, buffer + done, chunk, elementSize, stride, status);
    done += chunk;
  }
}

uint64_t IoAccessorPageMode::getSize() { return windowAccessor_->getSize(); }

uint64_t IoAccessorPageMode::getPhysicalAddress() { return ~uint64_t{0}; }

// A direct mapping would bypass selectPage and show whichever page was selected last.
bool IoAccessorPageMode::supportsUserModeMemoryMapping() { return false; }

} // namespace qxvyr
