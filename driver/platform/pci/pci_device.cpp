/*
 * Represents one PCI function: it finds capabilities, reads link data, sets up DMA, publishes bus
 * properties, and manages the interrupt and BAR mappings. Everything works on record_, the
 * device's own copy of the function record, whose link fields flow from readLinkInformation into
 * buildBusProperties. An interrupt enters through a static routine that gets the device back from
 * its context pointer and calls the registered handler, with or without isrLock_ held. Each
 * reservation must be undone by its matching relinquish method.
 */
#include "platform/pci/pci_device.h"

#include "platform/memory/memory.h"
#include "platform/pci/pci_config.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kFile[] = "deps/qxapal/includes/qxapal/protons/pci/tPCIDevice";
constexpr const char kLinuxFile[] = "deps/qxapal/includes/qxapal/protons/pci/linux-2.4K/tPCIDevice";
constexpr const char kSynchronizationFile[] = "deps/qxapal/includes/qxapal/quarks/synchronization";

constexpr uint32_t kStatusRegister = 0x06;
constexpr uint16_t kStatusCapabilityList = 0x10;
constexpr uint32_t kCapabilityPointer = 0x34;
constexpr uint32_t kProbeRegister = 0x0F;
constexpr uint16_t kProbePattern = 0x5A5A;
constexpr uint32_t kLinkCapabilities = 0x0C;
constexpr uint32_t kLinkStatus = 0x12;
// A list cannot hold more entries than fit between the header and the end of configuration space.
constexpr uint32_t kMaxCapabilities = 48;

} // namespace

tPCIDevice::tPCIDevice(const tPCIFunctionRecord& record, tStatus& status)
    : tDevice(status), record_(record), busPropertyCount_(0), isrLock_{nullptr, 0}, interruptHandler_(nullptr) {
  // The position of a name is its property's index. It must agree with the values array in
  // buildBusProperties and with the indices 10 (signed NUMA node) and 11 (slot path text) used
  // below.
  static constexpr const char* kNames[kMaxBusProperties] = {
      "busType",        "busSubType",          "pciBusNumber", "pciDeviceNumber",      "pciFunctionNumber",
      "pciVendorID",    "pciDeviceID",         "pciSubsystemVendorID", "pciSubsystemID", "pciRevision",
      "numaNode",       "pciSlotPath",         "pcieMaxLinkWidth",     "pcieLinkWidth",  "pcieMaxTransferRate",
      "pcieTransferRate"};
  for (uint32_t index = 0; index < kMaxBusProperties; ++index) {
    tPropertyEntry& entry = propertyEntries_[index];
    entry.name = kNames[index];
    entry.type = index == 10 ? kPropertyTypeSigned32 : index == 11 ? kPropertyTypeText : kPropertyTypeUnsigned32;
    entry.handle = nullptr;
    entry.value.unsigned64 = 0;
    entry.data = nullptr;
  }
  // Until buildBusProperties runs, getBusProperties therefore yields an empty list.
  for (tPropertyEntry*& pointer : busProperties_) pointer = nullptr;
  // The back-pointer goes into the device's own copy, and setOwner gets the address inside that
  // copy; the caller's record is not changed.
  record_.owner.device = this;
  setOwner(&record_.owner);
  slotPath_.build(record_, status);
}

tPCIDevice::~tPCIDevice() {
  // Covers a lock that was not given back. relinquishInterruptWithLock nulls the pointer after
  // destroying the lock, so it is not destroyed twice.
  if (isrLock_.lock != nullptr) nQXKAL100_destroySpinLock(isrLock_.lock);
  isrLock_.lock = nullptr;
}

// ---- Configuration space ---------------------------------------------------------------------------

tPCIFunctionRecord* tPCIDevice::createConfigSpaceHandle(tStatus& status) {
  if (status.isFatal()) return nullptr;
  return createObject<tPCIFunctionRecord>(status, record_);
}

// Takes back a record made by createConfigSpaceHandle; the pointer must not be used afterwards.
// Null is harmless, as for any delete.
void tPCIDevice::destroyConfigSpaceHandle(tPCIFunctionRecord* handle) {
  delete handle;
}

// Returns the configuration-space offset of the capability, or 0 with an error status. It first
// follows the linked capability list, and only for PCI Express goes on to probe the bridge, which
// writes to configuration space.
uint32_t tPCIDevice::findCapability(uint8_t id, const tPCIFunctionRecord* handle, tStatus& status) {
  if (status.isFatal()) return 0;
  const tPCIFunctionRecord& record = *handle;
  if ((readConfig16(record, kStatusRegister, status) & kStatusCapabilityList) != 0 && status.isNotFatal()) {
    uint32_t pointer = readConfig8(record, kCapabilityPointer, status);
    // The visit limit ends the walk even if the entries link back to each other; a next pointer of
    // 0 is the normal end.
    for (uint32_t visited = 0; pointer != 0 && visited < kMaxCapabilities && status.isNotFatal(); ++visited) {
      const uint16_t header = readConfig16(record, pointer, status);
      if (status.isFatal()) break;
      // The low byte is the entry's id and the high byte the offset of the next one: header 0x5005
      // is id 0x05 with its successor at 0x50.
      if ((header & 0xFF) == id) return pointer;
      pointer = header >> 8;
    }
  }
  if (status.isFatal()) return 0;
  if (id == kCapabilityPCIExpress) {
    // The bridge tells where its PCI Express capability lies, divided by 4, once probed.
    writeConfig16(record, 0, kProbePattern, status);
    // A probe byte of 0x14 gives offset 0x50. The product is cut to 8 bits, so 0x40 becomes 0 and
    // is refused as lying inside the standard header. The id at the offset is then read to confirm
    // the find.
    const uint8_t offset = static_cast<uint8_t>(readConfig8(record, kProbeRegister, status) * 4);
    if (status.isNotFatal() && offset >= 0x40 && readConfig8(record, offset, status) == kCapabilityPCIExpress &&
        status.isNotFatal()) {
      return offset;
    }
  }
  status.setCode(kStatusResourceNotFound, kComponentName, kFile, 147);
  return 0;
}

void tPCIDevice::readLinkInformation(const tEventDescriptor&, tStatus& status) {
  if (status.isFatal()) return;
  record_.maxLinkSpeed = 0;
  record_.maxLinkWidth = 0;
  record_.currentLinkSpeed = 0;
  record_.linkWidth = 0;
  // A separate status keeps a missing capability from becoming the caller's error; the link fields
  // simply stay 0.
  tStatus own;
  const uint32_t capability = findCapability(kCapabilityPCIExpress, &record_, own);
  if (capability == 0) return;
  const uint16_t capabilities = readConfig16(record_, capability + kLinkCapabilities, status);
  if (status.isNotFatal()) {
    // Bits 0-3 hold the speed code and bits 4-9 the width, so the low 16 bits of the register are
    // enough.
    record_.maxLinkSpeed = capabilities & 0xF;
    record_.maxLinkWidth = (capabilities >> 4) & 0x3F;
  }
  // With its own status this read still takes place when the one above failed; a shared fatal
  // status would suppress it. A value of 0x1042 gives speed code 2 and width 4.
  tStatus statusRead;
  const uint16_t linkStatus = readConfig16(record_, capability + kLinkStatus, statusRead);
  if (statusRead.isNotFatal()) {
    record_.currentLinkSpeed = linkStatus & 0xF;
    record_.linkWidth = (linkStatus >> 4) & 0x3F;
  } else {
    status.merge(statusRead);
  }
}

void tPCIDevice::busHook() {}

// Prefers 64-bit addressing when asked for it, and falls back to 32 bits if the kernel layer
// refuses the wider mask. That first refusal is not reported; only a failure of the 32-bit mask
// reaches the status.
void tPCIDevice::configureDMA(tDMAConfiguration::tDMAType type, tStatus& status) {
  if (status.isFatal()) return;
  if (type == tDMAConfiguration::kDMAType64Bit) {
    if (nQXKAL220_pciSetDMAMask(record_.owner.pciDevice, ~uint64_t{0}) == 0) {
      getDMAConfiguration().configure(tDMAConfiguration::kDMAType64Bit, &record_);
      return;
    }
    // Changed so that the DMA configuration records the width really in force, not the one
    // requested.
    type = tDMAConfiguration::kDMAType32Bit;
  }
  const int32_t result = nQXKAL220_pciSetDMAMask(record_.owner.pciDevice, 0xFFFFFFFFull);
  translateStatus(result, status, kLinuxFile, 192);
  if (result == 0) getDMAConfiguration().configure(type, &record_);
}

// ---- Bus properties --------------------------------------------------------------------------------

void tPCIDevice::buildBusProperties() {
  // readLinkInformation leaves the width at 0 when it finds no PCI Express capability, so 0 stands
  // for conventional PCI here.
  const bool express = record_.linkWidth != 0;
  // The zeros at indices 10 and 11 are placeholders: those entries are not unsigned 32-bit values
  // and are filled in after the loop.
  const uint32_t values[kMaxBusProperties] = {kBusTypePCI,
                                              express ? kBusTypePCIe : kBusTypePCI,
                                              record_.bus,
                                              record_.device,
                                              record_.function,
                                              record_.vendorId,
                                              record_.deviceId,
                                              record_.subsystemVendorId,
                                              record_.subsystemId,
                                              record_.revision,
                                              0,
                                              0,
                                              record_.maxLinkWidth,
                                              record_.linkWidth,
                                              record_.maxLinkSpeed,
                                              record_.currentLinkSpeed};
  // Twelve leaves out the four link properties, which works only while they stay last in the
  // table.
  busPropertyCount_ = express ? kMaxBusProperties : 12;
  for (uint32_t index = 0; index < kMaxBusProperties; ++index) {
    tPropertyEntry& entry = propertyEntries_[index];
    entry.value.unsigned64 = 0;
    if (entry.type == kPropertyTypeUnsigned32) entry.value.unsigned32 = values[index];
    busProperties_[index] = index < busPropertyCount_ ? &entry : nullptr;
  }
  propertyEntries_[10].value.signed32 = record_.numaNode;
  propertyEntries_[11].value.text = slotPath_.getText();
  // The list is null-terminated, so the array needs one slot more than kMaxBusProperties.
  busProperties_[kMaxBusProperties] = nullptr;
}

tPropertyEntry** tPCIDevice::getBusProperties() { return busProperties_; }

// ---- Interrupts ------------------------------------------------------------------------------------

uint32_t tPCIDevice::directRoutine(void* context) {
  // The context is the device pointer that reserve stored in the interrupt service.
  auto* device = static_cast<tPCIDevice*>(context);
  return device->interruptHandler_->handleInterrupt() ? 1 : 0;
}

// Holds isrLock_ around the whole handler, so code that takes the same lock cannot run at the same
// time as the handler.
uint32_t tPCIDevice::lockedRoutine(void* context) {
  auto* device = static_cast<tPCIDevice*>(context);
  const nQXKAL110_tInterruptState state = nQXKAL110_acquireSpinLockInterrupt(device->isrLock_.lock);
  const bool claimed = device->interruptHandler_->handleInterrupt();
  nQXKAL110_releaseSpinLockInterrupt(device->isrLock_.lock, state);
  return claimed ? 1 : 0;
}

void tPCIDevice::reserve(iPrimaryInterruptHandler* handler, nQXKAL_tInterruptRoutine routine, tStatus& status,
                         uint32_t flags) {
  // The handler, routine and context must be in place before the reservation, because an interrupt
  // may arrive as soon as it succeeds.
  interruptHandler_ = handler;
  record_.owner.interruptService.routine = routine;
  record_.owner.interruptService.context = this;
  // Bit 0 of the flags is set whatever the caller passes.
  const int32_t result = nQXKAL1400_reserveInterrupt(record_.interruptNumber, &record_.owner.interruptService,
                                                     record_.owner.driverName, flags | 1);
  translateStatus(result, status, kLinuxFile, 93);
  // A refused reservation leaves nothing to relinquish.
  if (result != 0) interruptHandler_ = nullptr;
}

void tPCIDevice::reserveInterrupt(iPrimaryInterruptHandler* handler, tStatus& status, uint32_t flags) {
  if (!status.isClean()) return;
  reserve(handler, directRoutine, status, flags);
}

void tPCIDevice::relinquishInterrupt() {
  // A null handler marks that nothing is reserved, which makes a repeated call harmless.
  if (interruptHandler_ == nullptr) return;
  nQXKAL100_relinquishInterrupt(record_.interruptNumber, &record_.owner.interruptService);
  // Cleared only after the interrupt is given up, since the routines call through this pointer
  // without testing it.
  interruptHandler_ = nullptr;
}

tInterruptLock* tPCIDevice::reserveInterruptWithLock(iPrimaryInterruptHandler* handler, tStatus& status,
                                                     uint32_t flags) {
  if (status.isFatal()) return nullptr;
  // Created before the reservation because lockedRoutine takes the lock on its very first
  // interrupt. If the reservation fails, the lock is destroyed again below.
  isrLock_.lock = nQXKAL100_createSpinLock();
  isrLock_.state = 0;
  if (isrLock_.lock == nullptr) {
    status.setCode(kStatusMemoryFull, kComponentName, kSynchronizationFile, 1213);
    return nullptr;
  }
  reserve(handler, lockedRoutine, status, flags);
  if (status.isFatal()) {
    nQXKAL100_destroySpinLock(isrLock_.lock);
    isrLock_.lock = nullptr;
    return nullptr;
  }
  // Points into the device, so the caller must not free it and should hand it to
  // relinquishInterruptWithLock.
  return &isrLock_;
}

void tPCIDevice::relinquishInterruptWithLock(tInterruptLock* lock) {
  // Lets the null result of a failed reserveInterruptWithLock be passed straight in.
  if (lock == nullptr) return;
  // Must precede the destruction of the lock, which lockedRoutine could otherwise still be using.
  relinquishInterrupt();
  if (lock->lock != nullptr) nQXKAL100_destroySpinLock(lock->lock);
  lock->lock = nullptr;
  lock->state = 0;
}

// ---- BARs ------------------------------------------------------------------------------------------

void* tPCIDevice::mapBAR(uint32_t index, tStatus& status, uint32_t cacheMode) {
  if (status.isFatal()) return nullptr;
  // The index is used as given, so the caller must keep it within memoryBars.
  const tBAREntry& bar = record_.memoryBars[index];
  // Any cache mode other than 1 is passed on as 0. unmapBAR applies the same rule and should be
  // given the same mode as the mapping.
  void* address = nQXKAL230_mapPhysicalToKernel(bar.address, bar.size, cacheMode == 1 ? 1 : 0);
  if (address == nullptr) status.setCode(kStatusMemoryFull, kComponentName, kLinuxFile, 212);
  return address;
}

void tPCIDevice::unmapBAR(void* address, uint32_t cacheMode) {
  if (address != nullptr) nQXKAL230_unmapPhysicalFromKernel(address, cacheMode == 1 ? 1 : 0);
}

} // namespace nQX9713K000::nQXAPAL000
