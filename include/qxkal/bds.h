/* Bus and device services (nBDS_*): driver registration and the device-node tree. */
#ifndef QXKAL_BDS_H
#define QXKAL_BDS_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Node states, as target and current state. */
enum { nBDS_kStateStart = 1, nBDS_kStateStop = 3, nBDS_kStateRemove = 4 };

typedef struct nBDS_tDeviceIdentity {
  const char* identity; /* "pci:0xVVVV 0xDDDD 0xSSSS 0xssss none none" */
} nBDS_tDeviceIdentity;

/* Called by the bus services when they create the driver's functional device object. */
typedef void* (*nBDS_tInsertFdoCallback)(void* fdo, void* insertArgument);

typedef struct nBDS_tDriverRecord {
  const char* name;
  nBDS_tInsertFdoCallback insertFdo;
  const nBDS_tDeviceIdentity* identity;
} nBDS_tDriverRecord;

int32_t nBDS_registerDriver(nBDS_tDriverRecord* record);
void nBDS_unregisterDriver(nBDS_tDriverRecord* record);
void nBDS_prepareToUnloadAndDestroyDevices(nBDS_tDriverRecord* record);

#ifdef __cplusplus
}
#endif

#endif
