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

/* ---- The device tree ----------------------------------------------------------------------- */
/* A node of the tree: the root, a functional device object (FDO) that the bus services create for
 * a driver's device, or a physical device object (PDO), a child node that a driver creates. */
typedef struct nBDS_tDevice nBDS_tDevice;
typedef struct nBDS_tWorkerThread nBDS_tWorkerThread;

/* Callbacks of an FDO (48 bytes). */
typedef struct nBDS_tFdoCallbacks {
  uint64_t recordSize;
  void (*start)(void* callbackField);
  void (*removeWaitForChildren)(nBDS_tDevice* fdo);
  void (*enumerateChildren)(void* callbackField);
  void* reserved[2];
} nBDS_tFdoCallbacks;

/* Callbacks of a PDO (64 bytes). destroy is called once the node has reached state remove; it is
 * expected to call nBDS_destroyPDO. */
typedef struct nBDS_tPdoCallbacks {
  uint64_t recordSize;
  void (*destroy)(nBDS_tDevice* pdo, void* argument);
  void* reserved[6];
} nBDS_tPdoCallbacks;

/* Bytes of extension that every FDO carries for its driver, zeroed at creation. */
enum { nBDS_kFdoExtensionSize = 64 };

/* Tree changes are made under the topology lock; one node's state under its device lock. The
 * tag names the caller. */
void nBDS_lockTopology(const char* tag);
void nBDS_unlockTopology(const char* tag);
void nBDS_lockDevice(nBDS_tDevice* device, const char* tag);
void nBDS_unlockDevice(nBDS_tDevice* device, const char* tag);

/* Called from the driver's insert-FDO callback: the FDO's callbacks are found through
 * *callbackField from now on. */
int32_t nBDS_insertFDO(const nBDS_tFdoCallbacks** callbackField, void* insertArgument);
/* The driver's extension of a node (an FDO's, or the PDO's of the size it was created with). */
void* nBDS_getDeviceExtension(nBDS_tDevice* device);

nBDS_tDevice* nBDS_getRootDevice_nolock(void);
/* Creates a PDO under parent with a zeroed extension of extensionSize bytes; null when refused. */
nBDS_tDevice* nBDS_createPDO(nBDS_tDevice* parent, const nBDS_tPdoCallbacks* callbacks, nBDS_tDriverRecord* driver,
                             uint64_t extensionSize);
/* Removes the PDO from the tree and frees it. */
void nBDS_destroyPDO(nBDS_tDevice* pdo, uint64_t extensionSize);
/* Makes the PDO a child of parent (an FDO). */
int32_t nBDS_linkPDOToParent_nolock(nBDS_tDevice* pdo, nBDS_tDevice* parent);
/* The child after previous (the first when previous is null); null at the end. */
nBDS_tDevice* nBDS_getNextChild_nolock(nBDS_tDevice* parent, nBDS_tDevice* previous);

/* Asks the bus services to move the node to state (nBDS_kState*); their worker threads do it. */
void nBDS_setPDOTargetState_nolock(nBDS_tDevice* device, uint32_t state);
/* The state the node has reached: 0 before its first start. */
uint32_t nBDS_getDeviceCurrentState(nBDS_tDevice* device);

/* One worker thread per device moves the nodes' states. 0 or a negative code. */
int32_t nBDS_addWorkerThread(nBDS_tWorkerThread** worker);
void nBDS_removeWorkerThread(nBDS_tWorkerThread* worker);
/* Asks the FDO's driver to enumerate its children (through the FDO's enumerate callback). */
void nBDS_requestDeviceEnumeration(nBDS_tDevice* fdo);

#ifdef __cplusplus
}
#endif

#endif
