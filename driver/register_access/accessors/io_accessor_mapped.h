// Bus accessors over one window of device memory already mapped into kernel space. The window
// belongs to whoever mapped it; an accessor releases nothing.
#pragma once

#include <stdint.h>

#include "platform/bridge/mapped_region.h"
#include "platform/status/status.h"
#include "register_access/io_accessor.h"

namespace qxvyr {

class IoAccessorMappedLittleEndian : public kernel::IIoAccessor {
public:
  IoAccessorMappedLittleEndian(uint64_t size, uint64_t physicalAddress, volatile void* kernelAddress,
                               bool userMappable);
  ~IoAccessorMappedLittleEndian() override;

  // Single accesses: an access that does not lie wholly inside the window, or whose offset is not a
  // multiple of its width, sets -52005; with an error in the status nothing is touched and reads
  // give all ones.
  uint64_t read64(uint32_t offset, nQXAPALS100::tStatus& status) override;
  uint32_t read32(uint32_t offset, nQXAPALS100::tStatus& status) override;
  uint16_t read16(uint32_t offset, nQXAPALS100::tStatus& status) override;
  uint8_t read8(uint32_t offset, nQXAPALS100::tStatus& status) override;
  void write64(uint32_t offset, uint64_t value, nQXAPALS100::tStatus& status) override;
  void write32(uint32_t offset, uint32_t value, nQXAPALS100::tStatus& status) override;
  void write16(uint32_t offset, uint16_t value, nQXAPALS100::tStatus& status) override;
  void write8(uint32_t offset, uint8_t value, nQXAPALS100::tStatus& status) override;
  // Block accesses: elements of 1, 2, 4 or 8 bytes (else -52003), the device address advancing by
  // stride per element. The whole block must lie inside the window with every element aligned to
  // its size (else -52005).
  void writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                  nQXAPALS100::tStatus& status) override;
  void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                 nQXAPALS100::tStatus& status) override;
  uint64_t getSize() override;
  uint64_t getPhysicalAddress() override;
  bool supportsUserModeMemoryMapping() override;

  // The window as the bridge classes take it.
  const nQX9713K000::nQXAPAL000::tMappedRegion& getMappedRegion() const { return mappedRegion_; }
  volatile uint8_t* getMappedAddress() const { return mappedAddress_; }

private:
  bool admit(uint32_t offset, uint32_t width, nQXAPALS100::tStatus& status);
  bool admitBlock(uint32_t offset, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                  nQXAPALS100::tStatus& status);

  uint64_t size_;
  uint64_t physicalAddress_;
  nQX9713K000::nQXAPAL000::tMappedRegion mappedRegion_;
  volatile uint8_t* mappedAddress_;
  bool userMappable_;
};

class IoAccessorMappedPci : public IoAccessorMappedLittleEndian {
public:
  IoAccessorMappedPci(uint64_t size, uint64_t physicalAddress, volatile void* kernelAddress, bool userMappable);
  ~IoAccessorMappedPci() override;

private:
  nQX9713K000::nQXAPAL000::tMappedRegion pciRegion_;
};

} // namespace qxvyr
