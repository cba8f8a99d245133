// Board-specific entry points placed in the kernel layer's and the bus services' records.
#pragma once

#include "platform/status/status.h"
#include "qxkal/kal.h"

namespace nQX9713K000 {

// The product's PCI identity.
inline constexpr uint16_t kPciVendorId = 0x1F3A;
inline constexpr uint16_t kPciDeviceId = 0x9713;
inline constexpr uint16_t kPciSubsystemVendorId = 0x1F3A;
inline constexpr uint16_t kPciSubsystemId = 0x7713;

// Device-specific hooks around driver load and unload.
void driverSpecificInitialize(nQXAPALS100::tStatus& status);
void driverSpecificFinalize();

// The unload callback (record field 7) and the add-device callback (record field 8).
void driverUnload(nQXKAL200_tDriverRecord* record);
int32_t createAndInitializeDevice(const nQXKAL200_tPCIFunction* function, void** deviceOut);

// The bus services' driver record: name, insert-FDO callback, device identity.
nBDS_tDriverRecord* getBusServicesDriverRecord();

// The insert-FDO callback of the bus services' driver record.
void* insertFdo(void* fdo, void* insertArgument);
// The FDO's callbacks: child enumeration and the wait for the children's removal.
void enumerateChildrenCallback(void* callbackField);
void removeFDOWaitForChildren(nBDS_tDevice* fdo);
// The PDO's destroy callback.
void destroyPdo(nBDS_tDevice* pdo, void* argument);

} // namespace nQX9713K000
