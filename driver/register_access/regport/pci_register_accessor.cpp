/*
 * Carries a register map's accesses to memory-mapped registers through the kernel layer's 32-bit
 * reads and writes. An access goes ahead only when the status holds no error and the offset is
 * aligned; the 64-bit calls set a not-supported status and touch no register.
 */
#include "register_access/regport/pci_register_accessor.h"

#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace qxregport {
namespace {

namespace apal = nQX9713K000::nQXAPAL000;
constexpr const char kFile[] = "deps/qxregport_regmap/includes/qxregport/PCIRegisterAccessor";

// A register offset that is not a multiple of the access width is refused.
bool aligned(uint32_t offset, tStatus& status) {
  // Both low bits must be clear: offset 0x10 passes, while 0x12 leaves 2 and is refused.
  if ((offset & 3u) == 0) return true;
  status.setCode(apal::kStatusInvalidParameter, apal::kComponentName, kFile, __LINE__);
  return false;
}

} // namespace

uint32_t PCIRegisterAccessor::read32(uint32_t offset, tStatus& status) {
  // Testing the status first keeps an earlier error from being replaced by the alignment error.
  if (status.isFatal() || !aligned(offset, status)) return 0;
  return nQXKAL100_memoryRead32(base_ + offset);
}

void PCIRegisterAccessor::write32(uint32_t offset, uint32_t value, tStatus& status) {
  if (status.isFatal() || !aligned(offset, status)) return;
  nQXKAL100_memoryWrite32(base_ + offset, value);
}

uint64_t PCIRegisterAccessor::read64(uint32_t, tStatus& status) {
  status.setCode(apal::kStatusNotSupported, apal::kComponentName, kFile, __LINE__);
  return 0;
}

void PCIRegisterAccessor::write64(uint32_t, uint64_t, tStatus& status) {
  status.setCode(apal::kStatusNotSupported, apal::kComponentName, kFile, __LINE__);
}

} // namespace qxregport
