/*
 * Passes configuration-space reads and writes of a fixed width to the kernel layer, using the PCI
 * device handle in the record's owner. A nonzero result from that layer becomes
 * kStatusKernelFailure in the caller's status, so a series of accesses can share one status and be
 * checked at the end.
 */
#include "platform/pci/pci_config.h"

#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {
constexpr const char kFile[] = "deps/qxapal/includes/qxapal/protons/pci/pciconfig";
}

uint8_t readConfig8(const tPCIFunctionRecord& record, uint32_t offset, tStatus& status) {
  uint8_t value = 0xFF;
  if (status.isFatal()) return value;
  if (nQXKAL100_pciConfigRead8(record.owner.pciDevice, offset, &value) != 0) {
    status.setCode(kStatusKernelFailure, kComponentName, kFile, 331);
    // Returned as a constant, so the result does not depend on what the refused call left in
    // value.
    return 0xFF;
  }
  return value;
}

uint16_t readConfig16(const tPCIFunctionRecord& record, uint32_t offset, tStatus& status) {
  uint16_t value = 0xFFFF;
  if (status.isFatal()) return value;
  if (nQXKAL100_pciConfigRead16(record.owner.pciDevice, offset, &value) != 0) {
    status.setCode(kStatusKernelFailure, kComponentName, kFile, 410);
    return 0xFFFF;
  }
  return value;
}

// All ones can also be a register's real content, so callers must look at the status to recognise
// a failed read.
uint32_t readConfig32(const tPCIFunctionRecord& record, uint32_t offset, tStatus& status) {
  uint32_t value = 0xFFFFFFFFu;
  if (status.isFatal()) return value;
  if (nQXKAL100_pciConfigRead32(record.owner.pciDevice, offset, &value) != 0) {
    status.setCode(kStatusKernelFailure, kComponentName, kFile, __LINE__);
    return 0xFFFFFFFFu;
  }
  return value;
}

// There is no return value and no read-back; the status is the sole sign of a refused write.
void writeConfig32(const tPCIFunctionRecord& record, uint32_t offset, uint32_t value, tStatus& status) {
  if (status.isFatal()) return;
  if (nQXKAL100_pciConfigWrite32(record.owner.pciDevice, offset, value) != 0) {
    status.setCode(kStatusKernelFailure, kComponentName, kFile, __LINE__);
  }
}

void writeConfig16(const tPCIFunctionRecord& record, uint32_t offset, uint16_t value, tStatus& status) {
  if (status.isFatal()) return;
  if (nQXKAL100_pciConfigWrite16(record.owner.pciDevice, offset, value) != 0) {
    status.setCode(kStatusKernelFailure, kComponentName, kFile, 626);
  }
}

} // namespace nQX9713K000::nQXAPAL000
