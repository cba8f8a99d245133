/*
 * Flattens the kernel layer's description of a PCI function into one record that starts zeroed, so
 * whatever is not filled here stays zero or null, the owner's device pointer included. The record
 * first carries the legacy interrupt, if there is one; a later MSI grant overwrites number and
 * kind in place.
 */
#include "platform/pci/pci_function_record.h"

namespace nQX9713K000::nQXAPAL000 {

namespace {
constexpr uint32_t kMemoryBARFlag = 1;
constexpr uint32_t kIOBARFlag = 2;
constexpr uint16_t kLegacyInterruptKind = 6;
constexpr uint16_t kMSIInterruptKind = 0;
} // namespace

tPCIFunctionRecord buildPCIFunctionRecord(const nQXKAL200_tPCIFunction& function, const char* driverName) {
  tPCIFunctionRecord record{};
  record.version = tPCIFunctionRecord::kVersion;
  record.owner.kernelDevice = function.kernelDevice;
  record.owner.pciDevice = function.pciDevice;
  record.owner.driverName = driverName;
  for (uint32_t i = 0; i < tPCIFunctionRecord::kMaxBARs; ++i) {
    const nQXKAL200_tBAR& bar = function.bars[i];
    // The lists are packed: with BAR 0 memory, BAR 1 I/O and BAR 2 memory, BAR 2 becomes
    // memoryBars[1]. rawBars keeps the register index.
    if (bar.flags & kMemoryBARFlag) record.memoryBars[record.memoryBarCount++] = {bar.address, bar.size};
    if (bar.flags & kIOBARFlag) record.ioBars[record.ioBarCount++] = {bar.address, bar.size};
    record.rawBars[i] = {function.barWords[i], function.barSizeMasks[i]};
  }
  record.vendorId = function.vendorId;
  record.deviceId = function.deviceId;
  record.subsystemVendorId = function.subsystemVendorId;
  record.subsystemId = function.subsystemId;
  record.revision = function.revision;
  record.bus = function.bus;
  record.device = function.device;
  record.function = function.function;
  record.extendedConfigSpace = function.configSpaceSize > 256 ? 1 : 0;
  if (function.interruptLine != 0) {
    record.interruptNumber = function.interruptLine;
    record.interruptKind = kLegacyInterruptKind;
  }
  record.numaNode = nQXKAL1_getDeviceNUMANode(function.kernelDevice);
  return record;
}

void setMSIInterrupt(tPCIFunctionRecord& record, uint32_t interruptNumber) {
  record.interruptNumber = interruptNumber;
  record.interruptKind = kMSIInterruptKind;
  record.msi = 1;
}

} // namespace nQX9713K000::nQXAPAL000
