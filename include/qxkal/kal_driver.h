/* Driver registration with the kernel layer: the driver record and the callbacks it carries. */
#ifndef QXKAL_KAL_DRIVER_H
#define QXKAL_KAL_DRIVER_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nQXKAL200_tPCIFunction nQXKAL200_tPCIFunction;
typedef struct nQXKAL200_tDriverRecord nQXKAL200_tDriverRecord;

/* Base-address register as the kernel layer reports it. Flag bit 0: memory BAR, bit 1: I/O BAR
 * (address: the first port). */
typedef struct nQXKAL200_tBAR {
  uint64_t address;
  uint64_t size;
  uint32_t flags;
  uint32_t reserved;
} nQXKAL200_tBAR;

/* The kernel layer's description of one PCI function offered to the add-device callback. */
struct nQXKAL200_tPCIFunction {
  void* kernelDevice;    /* the kernel layer's device handle (property registration, DMA, ...) */
  void* pciDevice;       /* the kernel layer's PCI device handle (configuration space, MSI, ...) */
  uint16_t vendorId;
  uint16_t deviceId;
  uint16_t subsystemVendorId;
  uint16_t subsystemId;
  uint32_t classCode;
  uint8_t revision;
  uint8_t bus;
  uint8_t device;
  uint8_t function;
  uint32_t interruptLine; /* legacy interrupt; 0 when none */
  uint32_t reserved;
  nQXKAL200_tBAR bars[6];
  /* Each BAR register as firmware left it, and what it read back after all ones were written. */
  uint32_t barWords[6];
  uint32_t barSizeMasks[6];
  /* Bytes of configuration space: 4096 with the PCI Express extended space, else 256. */
  uint32_t configSpaceSize;
};

typedef int32_t (*nQXKAL200_tOpenCallback)(void* file, void** context);
typedef void (*nQXKAL200_tCloseCallback)(void* context);
typedef int32_t (*nQXKAL200_tReadWriteCallback)(void* context, uint64_t userAddress, uint64_t size,
                                               void* unused, uint64_t* bytesTransferred);
typedef int32_t (*nQXKAL200_tIoctlCallback)(void* context, uint32_t code, uint64_t argument);
typedef void (*nQXKAL200_tUnloadCallback)(nQXKAL200_tDriverRecord* record);
/* Adds a device for a PCI function; stores the new device object through deviceOut. */
typedef int32_t (*nQXKAL200_tAddDeviceCallback)(const nQXKAL200_tPCIFunction* function, void** deviceOut);
typedef void (*nQXKAL200_tDeviceCallback)(void* device);
typedef int32_t (*nQXKAL200_tMapCallback)(void* context, uint16_t access, void* userMemMap,
                                         uint8_t* mapped, void** mapRecord);
typedef void (*nQXKAL200_tUnmapCallback)(void* mapRecord);

/* The driver record. The kernel layer owns it; the driver entry fills name and callbacks. */
struct nQXKAL200_tDriverRecord {
  uint64_t recordSize;
  const char* name;
  nQXKAL200_tOpenCallback open;
  nQXKAL200_tCloseCallback close;
  nQXKAL200_tReadWriteCallback read;
  nQXKAL200_tReadWriteCallback write;
  nQXKAL200_tIoctlCallback ioctl;
  nQXKAL200_tUnloadCallback unload;
  nQXKAL200_tAddDeviceCallback addDevice;
  nQXKAL200_tDeviceCallback stopDevice;
  nQXKAL200_tMapCallback mapMemory;
  nQXKAL200_tUnmapCallback unmapMemory;
  nQXKAL200_tDeviceCallback finalRelease;
  void* kernelDriver; /* the kernel layer's handle of the registered driver */
  void* reserved[4];
};

/* Registers the filled record. Negative when refused; the driver is then not registered. */
int32_t nQXKAL200_registerDriver(nQXKAL200_tDriverRecord* record);
void nQXKAL200_unregisterDriver(nQXKAL200_tDriverRecord* record);

#ifdef __cplusplus
}
#endif

#endif
