// The PCI function record: the add-device callback fills it from the kernel layer's description of
// the function, and the PCI device keeps a copy for its whole life.
#pragma once

#include <stdint.h>

#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

class tDevice;

// The part of the record that belongs to the device's owner: the device framework reaches the
// kernel layer's and the bus services' handles of the device through it.
struct tDeviceOwner {
  tDevice* device;                            // written by the PCI device's constructor
  void* kernelDevice;                         // property registration
  void* pciDevice;                            // configuration space, DMA mask, PCI domain
  const char* driverName;
  nQXKAL_tInterruptService interruptService;  // filled by the interrupt reservation
  nBDS_tDevice* childNode;                    // the bus services' child node; null when none
  nBDS_tWorkerThread* workerThread;           // the bus services' worker thread of the device
};

struct tBAREntry {
  uint64_t address; // physical
  uint64_t size;
};

// A BAR register as firmware left it, and what it read back after all ones were written.
struct tRawBAR {
  uint32_t word;
  uint32_t sizeMask;
};

struct tPCIFunctionRecord {
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kMaxBARs = 6;

  uint32_t version;
  tDeviceOwner owner;
  uint32_t interruptNumber;
  uint16_t interruptKind; // 0 after an MSI was granted
  uint8_t ioBarCount;
  tBAREntry ioBars[kMaxBARs];
  uint8_t memoryBarCount;
  tBAREntry memoryBars[kMaxBARs]; // mapBAR's index is the index here
  uint16_t vendorId;
  uint16_t deviceId;
  uint16_t subsystemVendorId;
  uint16_t subsystemId;
  uint8_t revision;
  uint8_t bus;
  uint8_t device;
  uint8_t function;
  uint32_t msi; // 1 when an MSI was granted
  tRawBAR rawBars[kMaxBARs];
  uint8_t extendedConfigSpace; // 1: 4096 bytes of configuration space, 0: 256
  // Link information (PCI Express speed codes and lane counts), filled by readLinkInformation.
  uint8_t maxLinkSpeed;
  uint8_t currentLinkSpeed;
  uint8_t maxLinkWidth;
  uint8_t linkWidth;
  int32_t numaNode; // -1 when the platform gives none
};

// The record of a PCI function as the add-device callback builds it from the kernel layer's
// description: identity, BARs sorted into the memory and I/O lists in BAR order, the raw BARs, the
// size of the configuration space, the NUMA node and, when the function has one, its legacy
// interrupt (kind 6).
tPCIFunctionRecord buildPCIFunctionRecord(const nQXKAL200_tPCIFunction& function, const char* driverName);

// Marks the record as using a granted MSI with the given interrupt number (kind 0).
void setMSIInterrupt(tPCIFunctionRecord& record, uint32_t interruptNumber);

} // namespace nQX9713K000::nQXAPAL000
