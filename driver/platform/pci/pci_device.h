// The device class of one PCI Express function: its function record, configuration-space access
// with the capability walk and the link information, the bus property list, the slot path, the
// DMA mask, interrupt reservation and the mapping of memory BARs.
#pragma once

#include <stdint.h>

#include "platform/device/device.h"
#include "platform/pci/interrupt_handler.h"
#include "platform/pci/pci_function_record.h"
#include "platform/pci/slot_path.h"
#include "platform/status/status.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

// An interrupt-level spin lock shared by the locked interrupt routine and code outside it, with the
// interrupt state saved by whoever holds it outside the routine.
struct tInterruptLock {
  nQXKAL100_tSpinLock* lock;
  nQXKAL110_tInterruptState state;
};

class tPCIDevice : public tDevice {
public:
  static constexpr uint32_t kMaxBusProperties = 16;
  static constexpr uint8_t kCapabilityPCIExpress = 0x10;
  static constexpr uint32_t kBusTypePCI = 0x20706369;  // " pci"
  static constexpr uint32_t kBusTypePCIe = 0x70636965; // "pcie"

  // Copies the record, makes the device its owner and builds the slot path.
  tPCIDevice(const tPCIFunctionRecord& record, tStatus& status);
  ~tPCIDevice() override;

  void readLinkInformation(const tEventDescriptor& descriptor, tStatus& status) override;
  void busHook() override;
  // Type 2 sets a 64-bit DMA mask and falls back to 32 bits when the platform refuses it.
  void configureDMA(tDMAConfiguration::tDMAType type, tStatus& status) override;

  virtual void buildBusProperties();
  // Null-terminated; 16 entries with the link fields when a link width is known, else 12.
  virtual tPropertyEntry** getBusProperties();
  // Reserves the function's interrupt with a routine that calls the handler (when the status is
  // clean); the kernel layer's refusal is set translated.
  virtual void reserveInterrupt(iPrimaryInterruptHandler* handler, tStatus& status, uint32_t flags);
  virtual void relinquishInterrupt();
  // The same with a routine that holds the returned lock around the handler; null on failure.
  virtual tInterruptLock* reserveInterruptWithLock(iPrimaryInterruptHandler* handler, tStatus& status,
                                                   uint32_t flags);
  virtual void relinquishInterruptWithLock(tInterruptLock* lock);

  // A heap copy of the record for configuration-space access by other code; null on error.
  tPCIFunctionRecord* createConfigSpaceHandle(tStatus& status);
  static void destroyConfigSpaceHandle(tPCIFunctionRecord* handle);
  // The configuration offset of the capability; 0 with -52006 when absent.
  static uint32_t findCapability(uint8_t id, const tPCIFunctionRecord* handle, tStatus& status);

  // Maps memory BAR index into kernel space (cached when cacheMode is 1); null with -52000 when
  // the kernel layer refuses.
  void* mapBAR(uint32_t index, tStatus& status, uint32_t cacheMode);
  void unmapBAR(void* address, uint32_t cacheMode);

  const tPCIFunctionRecord& getRecord() const { return record_; }
  const char* getSlotPath() const { return slotPath_.getText(); }
  uint32_t getBusPropertyCount() const { return busPropertyCount_; }
  iPrimaryInterruptHandler* getInterruptHandler() const { return interruptHandler_; }

private:
  static uint32_t directRoutine(void* context);
  static uint32_t lockedRoutine(void* context);
  void reserve(iPrimaryInterruptHandler* handler, nQXKAL_tInterruptRoutine routine, tStatus& status, uint32_t flags);

  tPCIFunctionRecord record_;
  tPropertyEntry propertyEntries_[kMaxBusProperties];
  tPropertyEntry* busProperties_[kMaxBusProperties + 1];
  uint32_t busPropertyCount_;
  tInterruptLock isrLock_;
  iPrimaryInterruptHandler* interruptHandler_;
  tSlotPath slotPath_;
};

} // namespace nQX9713K000::nQXAPAL000
