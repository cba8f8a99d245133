// The glue between the stream kernel and the driver's peer-to-peer objects: the list of the devices
// and endpoints registered with the stream kernel, and the entry points through which the peer
// device and the endpoints register and through which the stream kernel calls back.
//
// Locks: the registration lock serialises registrations and unregistrations and is held across
// the calls into the stream kernel; the list lock guards the lists and is never held across a call
// into the stream kernel or into an object. Order: registration lock, then list lock. Both are
// recursive mutexes created on first use. A dispatched call takes only the list lock, for its
// lookup, and runs its method with no lock held.
#pragma once

#include <stdint.h>

#include "fpga_interface/p2p/peer_interfaces.h"
#include "platform/status/status.h"
#include "qxkal/kal.h"

namespace nQXP2P {

// What the stream kernel receives of a registered device: the identifier it writes and the object.
struct tDeviceRecord {
  uint16_t id;
  uint8_t reserved[6];
  iPeerDevice* device;
};
struct tEndpointRecord {
  tEndpointId id;
  uint32_t reserved;
  iPeerEndpoint* endpoint;
};
static_assert(__builtin_offsetof(tDeviceRecord, device) == 8 && __builtin_offsetof(tEndpointRecord, endpoint) == 8);

struct tEndpointNode {
  tEndpointRecord record; // first: the stream kernel gets the node's address
  tEndpointNode* next;
  tEndpointNode* previous;
};

struct tDeviceNode {
  tDeviceRecord record; // first: the stream kernel gets the node's address
  tEndpointNode endpoints; // the ring's head
  tDeviceNode* next;
  tDeviceNode* previous;
};

// A recursive mutex created by the first thread that needs it.
struct tGlueLock {
  nQXKAL150_tMutex* handle;
  nQXKAL100_tThread* owner;
  uint32_t depth;
  int32_t creation; // threads trying to create it
  bool created;

  // Creates the mutex when needed (-52000 when it cannot), then takes it; false when not taken.
  bool acquire(nQXAPALS100::tStatus& status) {
    if (!__atomic_load_n(&created, __ATOMIC_ACQUIRE) && !create(status)) return false;
    nQXKAL100_tThread* const self = nQXKAL100_getThreadHandle();
    if (__atomic_load_n(&owner, __ATOMIC_RELAXED) != self) {
      nQXKAL150_acquireMutex(handle);
      __atomic_store_n(&owner, self, __ATOMIC_RELAXED);
    }
    ++depth;
    return true;
  }
  void release() {
    if (--depth != 0) return;
    __atomic_store_n(&owner, static_cast<nQXKAL100_tThread*>(nullptr), __ATOMIC_RELAXED);
    nQXKAL150_releaseMutex(handle);
  }
  // The first user creates the mutex; others wait until it is there. False (-52000) when it cannot be.
  bool create(nQXAPALS100::tStatus& status);
  void destroy();
};

class tAttachedDeviceList {
public:
  tAttachedDeviceList();
  // Destroys the locks that were created; nodes still registered are not freed.
  ~tAttachedDeviceList();
  tAttachedDeviceList(const tAttachedDeviceList&) = delete;
  tAttachedDeviceList& operator=(const tAttachedDeviceList&) = delete;

  // Every operation returns at once when the status holds an error.
  void registerDevice(iPeerDevice* device, uint16_t* id, nQXAPALS100::tStatus& status);
  void unregisterDevice(uint16_t id, nQXAPALS100::tStatus& status);
  void registerEndpoint(uint16_t deviceId, iPeerEndpoint* endpoint, tEndpointId* id, nQXAPALS100::tStatus& status);
  void unregisterEndpoint(tEndpointId id, nQXAPALS100::tStatus& status);
  // Under the list lock: the device object of an identifier (-308003 and null when none).
  iPeerDevice* findDevice(uint16_t id, nQXAPALS100::tStatus& status);
  // The caller holds the list lock. Identifier 0 is never registered.
  tDeviceNode* findDeviceNode(uint16_t id);
  // Runs the call; the record's result, which is also returned.
  int32_t dispatch(uint16_t deviceId, tEndpointId endpointId, uint8_t* record, uint32_t recordSize,
                   nQXAPALS100::tStatus& status);

private:
  // Under the list lock: the object a call of that kind names, converted to its interface; null
  // with -308003 or -308007 when none.
  void* findObject(uint32_t kind, uint16_t deviceId, tEndpointId endpointId, nQXAPALS100::tStatus& status);
  // The caller holds the list lock.
  tEndpointNode* findEndpointNode(tDeviceNode* device, tEndpointId id);
  void unregisterEndpointLocked(tEndpointId id, nQXAPALS100::tStatus& status);
  // The caller holds the list lock: unlinks and frees a node.
  void freeEndpointNode(tEndpointNode* node);

  tDeviceNode head_;
  // The endpoint the last call went to (under the list lock): a stream's calls go to few endpoints.
  tEndpointNode* lastEndpoint_ = nullptr;
  tGlueLock listLock_;
  tGlueLock registrationLock_;
};

} // namespace nQXP2P

extern "C" {
// Counts one user of the glue; the first builds its state. 0.
int32_t qxstreamkiModuleInit(void);
// Drops one user; the last tears the state down. 0.
int32_t qxstreamkiModuleExit(void);
bool qxstreamkiIsAvailable(void);
// Registers the device and writes its identifier (0 on failure); -308004 for a null output.
int32_t qxstreamkiRegisterDevice(nQXP2P::iPeerDevice* device, uint16_t* deviceId);
// Unregisters the device's endpoints, then the device.
int32_t qxstreamkiUnregisterDevice(const uint16_t* deviceId);
int32_t qxstreamkiRegisterEndpoint(const uint16_t* deviceId, nQXP2P::iPeerEndpoint* endpoint,
                                   nQXP2P::tEndpointId* endpointId);
int32_t qxstreamkiUnregisterEndpoint(const nQXP2P::tEndpointId* endpointId);
// The callback registered with every device.
int32_t qxstreamkiDispatchCall(const uint16_t* deviceId, const uint32_t* endpointId, void* record,
                               uint32_t recordSize);
}
