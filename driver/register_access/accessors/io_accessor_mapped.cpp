/*
 * Turns offsets into one mapped device window into reads and writes of 1, 2, 4 or 8 bytes. Single
 * accesses pass through admit and block accesses through admitBlock before the device is touched,
 * so bounds and alignment are decided in these two places. Refusals go into the caller's status,
 * and an error already there blocks the access, so a run of calls can share one status and be
 * checked at the end. The PCI variant holds a region of its own and inherits the access code
 * unchanged.
 */
#include "register_access/accessors/io_accessor_mapped.h"

#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQXAPALS100::tStatus;

constexpr const char kAccessorFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/ioaccessor/IoAccessorMappedLittleEndian";
// These fixed numbers go where other callers of setCode pass __LINE__, so adding lines here does
// not change the position a status reports.
constexpr uint64_t kOutsideWindowLine = 61;
constexpr uint64_t kBlockOutsideWindowLine = 118;
constexpr uint64_t kBadElementSizeLine = 124;

} // namespace

IoAccessorMappedLittleEndian::IoAccessorMappedLittleEndian(uint64_t size, uint64_t physicalAddress,
                                                           volatile void* kernelAddress, bool userMappable)
    : size_(size),
      physicalAddress_(physicalAddress),
      mappedRegion_{static_cast<volatile uint8_t*>(kernelAddress), size},
      mappedAddress_(static_cast<volatile uint8_t*>(kernelAddress)),
      userMappable_(userMappable) {}

IoAccessorMappedLittleEndian::~IoAccessorMappedLittleEndian() {}

// A single access, all of its bytes, must lie inside the window, at an offset aligned to its width
// (the device splits or refuses a misaligned access).
bool IoAccessorMappedLittleEndian::admit(uint32_t offset, uint32_t width, tStatus& status) {
  if (status.isFatal()) return false;
  // The sum is taken in 64 bits because offset 0xFFFFFFFC plus 4 would wrap to 0 in 32 bits and
  // pass. With a size of 0x40000, width 4 at 0x3FFFC ends at 0x40000 and is admitted; width 8
  // there is refused.
  if (uint64_t(offset) + width > size_ || offset % width != 0) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, kComponentName, kAccessorFile,
                   kOutsideWindowLine);
  }
  return status.isNotFatal();
}

uint64_t IoAccessorMappedLittleEndian::read64(uint32_t offset, tStatus& status) {
  // All ones can also be a register's real content, so the status, not the value, tells whether
  // the read took place.
  if (!admit(offset, 8, status)) return ~uint64_t(0);
  return *reinterpret_cast<volatile uint64_t*>(mappedAddress_ + offset);
}

uint32_t IoAccessorMappedLittleEndian::read32(uint32_t offset, tStatus& status) {
  if (!admit(offset, 4, status)) return 0xFFFFFFFFu;
  return nQXKAL100_memoryRead32(mappedAddress_ + offset);
}

uint16_t IoAccessorMappedLittleEndian::read16(uint32_t offset, tStatus& status) {
  if (!admit(offset, 2, status)) return 0xFFFF;
  return nQXKAL100_memoryRead16(mappedAddress_ + offset);
}

uint8_t IoAccessorMappedLittleEndian::read8(uint32_t offset, tStatus& status) {
  if (!admit(offset, 1, status)) return 0xFF;
  return nQXKAL100_memoryRead8(mappedAddress_ + offset);
}

void IoAccessorMappedLittleEndian::write64(uint32_t offset, uint64_t value, tStatus& status) {
  if (!admit(offset, 8, status)) return;
  *reinterpret_cast<volatile uint64_t*>(mappedAddress_ + offset) = value;
}

void IoAccessorMappedLittleEndian::write32(uint32_t offset, uint32_t value, tStatus& status) {
  if (!admit(offset, 4, status)) return;
  nQXKAL100_memoryWrite32(mappedAddress_ + offset, value);
}

void IoAccessorMappedLittleEndian::write16(uint32_t offset, uint16_t value, tStatus& status) {
  if (!admit(offset, 2, status)) return;
  nQXKAL100_memoryWrite16(mappedAddress_ + offset, value);
}

void IoAccessorMappedLittleEndian::write8(uint32_t offset, uint8_t value, tStatus& status) {
  if (!admit(offset, 1, status)) return;
  nQXKAL100_memoryWrite8(mappedAddress_ + offset, value);
}

// Checks a block once, up front, so that writeBlock and readBlock can loop without testing each
// element. A refused block has touched no element.
bool IoAccessorMappedLittleEndian::admitBlock(uint32_t offset, uint32_t byteCount, uint32_t elementSize,
                                              uint32_t stride, tStatus& status) {
  if (status.isFatal()) return false;
  // This test must come first: a size of 0 would divide by zero below, and the block loops treat
  // whatever is not 1, 2 or 4 as 8.
  if (elementSize != 1 && elementSize != 2 && elementSize != 4 && elementSize != 8) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusMalformed, kComponentName, kAccessorFile, kBadElementSizeLine);
    return false;
  }
  // Counts whole elements: 10 bytes in elements of 4 give 2, and the last 2 bytes are neither
  // transferred nor reported.
  const uint64_t elements = byteCount / elementSize;
  // An empty block returns false without setting a code, so the caller does nothing and sees no
  // error. It must leave before elements - 1 is used, which would wrap.
  if (elements == 0) return false;
  // The device side of the whole block, last element included, lies in the window, and every
  // element is aligned to its size.
  const uint64_t end = uint64_t(offset) + (elements - 1) * uint64_t(stride) + elementSize;
  // Offset 0x100 with 16 bytes, size 4 and stride 8 gives 4 elements and an end of 0x100 + 3 * 8 +
  // 4 = 0x11C. A stride of 0 passes and aims every element at the same address. A lone element
  // never uses the stride, so its alignment is not tested.
  const bool aligned = offset % elementSize == 0 && (elements == 1 || stride % elementSize == 0);
  if (end > size_ || !aligned) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, kComponentName, kAccessorFile,
                   kBlockOutsideWindowLine);
    return false;
  }
  return true;
}

void IoAccessorMappedLittleEndian::writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount,
                                              uint32_t elementSize, uint32_t stride, tStatus& status) {
  if (!admitBlock(offset, byteCount, elementSize, stride, status)) return;
  const uint32_t elements = byteCount / elementSize;
  volatile uint8_t* device = mappedAddress_ + offset;
  // The device side advances by stride and the memory side by elementSize, so the caller's data is
  // packed however far apart the registers lie. With size 4 and stride 8, element 2 goes from data
  // + 8 to offset + 16.
  for (uint32_t i = 0; i < elements; ++i, device += stride, data += elementSize) {
    switch (elementSize) {
    case 1:
      nQXKAL100_memoryWrite8(device, *data);
      break;
    case 2: {
      uint16_t value;
      // Going through a local lets data have any alignment, while the device address keeps the one
      // admitBlock checked.
      nQX9713K000::nQXAPAL000::memCpy(&value, data, sizeof value);
      nQXKAL100_memoryWrite16(device, value);
      break;
    }
    case 4: {
      uint32_t value;
      nQX9713K000::nQXAPAL000::memCpy(&value, data, sizeof value);
      nQXKAL100_memoryWrite32(device, value);
      break;
    }
    // Size 8 is the one size left once admitBlock has passed the block.
    default: {
      uint64_t value;
      nQX9713K000::nQXAPAL000::memCpy(&value, data, sizeof value);
      *reinterpret_cast<volatile uint64_t*>(device) = value;
      break;
    }
    }
  }
}

void IoAccessorMappedLittleEndian::readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount,
                                             uint32_t elementSize, uint32_t stride, tStatus& status) {
  // A refused or empty block leaves the buffer as it was, unlike the single reads, which return
  // all ones.
  if (!admitBlock(offset, byteCount, elementSize, stride, status)) return;
  const uint32_t elements = byteCount / elementSize;
  volatile uint8_t* device = mappedAddress_ + offset;
  for (uint32_t i = 0; i < elements; ++i, device += stride, buffer += elementSize) {
    switch (elementSize) {
    case 1:
      *buffer = nQXKAL100_memoryRead8(device);
      break;
    case 2: {
      const uint16_t value = nQXKAL100_memoryRead16(device);
      nQX9713K000::nQXAPAL000::memCpy(buffer, &value, sizeof value);
      break;
    }
    case 4: {
      const uint32_t value = nQXKAL100_memoryRead32(device);
      nQX9713K000::nQXAPAL000::memCpy(buffer, &value, sizeof value);
      break;
    }
    default: {
      const uint64_t value = *reinterpret_cast<volatile uint64_t*>(device);
      nQX9713K000::nQXAPAL000::memCpy(buffer, &value, sizeof value);
      break;
    }
    }
  }
}

uint64_t IoAccessorMappedLittleEndian::getSize() { return size_; }

uint64_t IoAccessorMappedLittleEndian::getPhysicalAddress() { return physicalAddress_; }

bool IoAccessorMappedLittleEndian::supportsUserModeMemoryMapping() { return userMappable_; }

IoAccessorMappedPci::IoAccessorMappedPci(uint64_t size, uint64_t physicalAddress, volatile void* kernelAddress,
                                         bool userMappable)
    : IoAccessorMappedLittleEndian(size, physicalAddress, kernelAddress, userMappable),
      pciRegion_{static_cast<volatile uint8_t*>(kernelAddress), size} {}

IoAccessorMappedPci::~IoAccessorMappedPci() {}

} // namespace qxvyr
