/* PCI: configuration space, the bridge hierarchy, DMA masks, MSI, interrupts and BAR mappings. */
#ifndef QXKAL_KAL_PCI_H
#define QXKAL_KAL_PCI_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration-space access through the kernel layer's PCI device handle. 0 or a negative code. */
nQXKAL_tStatus nQXKAL100_pciConfigRead8(void* pciDevice, uint32_t offset, uint8_t* value);
nQXKAL_tStatus nQXKAL100_pciConfigRead16(void* pciDevice, uint32_t offset, uint16_t* value);
nQXKAL_tStatus nQXKAL100_pciConfigRead32(void* pciDevice, uint32_t offset, uint32_t* value);
nQXKAL_tStatus nQXKAL100_pciConfigWrite8(void* pciDevice, uint32_t offset, uint8_t value);
nQXKAL_tStatus nQXKAL100_pciConfigWrite16(void* pciDevice, uint32_t offset, uint16_t value);
nQXKAL_tStatus nQXKAL100_pciConfigWrite32(void* pciDevice, uint32_t offset, uint32_t value);

/* One PCI-to-PCI bridge of the system. */
typedef struct nQXKAL100_tPCIBridge {
  int32_t domain;
  uint8_t bus; /* the bridge's own bus */
  uint8_t device;
  uint8_t function;
  uint8_t secondaryBus;
  uint8_t subordinateBus;
  uint8_t reserved[3];
} nQXKAL100_tPCIBridge;

/* Called once per bridge; return nonzero to go on, 0 to stop the enumeration. */
typedef int32_t (*nQXKAL100_tPCIBridgeVisitor)(const nQXKAL100_tPCIBridge* bridge, void* context);
/* Reports every bridge, by domain and then in bus order (depth first). */
nQXKAL_tStatus nQXKAL100_enumeratePCIBuses(nQXKAL100_tPCIBridgeVisitor visitor, void* context);

/* The function's PCI domain; negative when unknown. */
int32_t nQXKAL240_getPCIDomain(void* pciDevice);
/* The device's NUMA node; -1 when the platform gives none. */
int32_t nQXKAL1_getDeviceNUMANode(void* kernelDevice);
/* Sets the addresses the function can reach by DMA. Refused when the platform cannot honour it. */
nQXKAL_tStatus nQXKAL220_pciSetDMAMask(void* pciDevice, uint64_t mask);
/* Asks for count message-signalled interrupts. On success stores the interrupt number. */
nQXKAL_tStatus nQXKAL230_pciRequestMSI(void* pciDevice, uint32_t count, const char* name, uint32_t* interruptNumber);

/* An interrupt service routine: answers nonzero when the interrupt was its device's. */
typedef uint32_t (*nQXKAL_tInterruptRoutine)(void* context);
typedef struct nQXKAL_tInterruptService {
  nQXKAL_tInterruptRoutine routine;
  void* context;
} nQXKAL_tInterruptService;

/* Reserves the interrupt: from now on the kernel layer calls service->routine(service->context)
 * when it fires. flags bit 0: the interrupt may be shared. The record must live until released. */
nQXKAL_tStatus nQXKAL1400_reserveInterrupt(uint32_t interruptNumber, nQXKAL_tInterruptService* service,
                                           const char* name, uint32_t flags);
/* Releases it; returns after a routine already running has returned. */
void nQXKAL100_relinquishInterrupt(uint32_t interruptNumber, nQXKAL_tInterruptService* service);

/* Maps physical address space (for example a memory BAR) into kernel space; null when refused. */
void* nQXKAL230_mapPhysicalToKernel(uint64_t physicalAddress, uint64_t size, uint32_t cached);
void nQXKAL230_unmapPhysicalFromKernel(void* address, uint32_t cached);

#ifdef __cplusplus
}
#endif

#endif
