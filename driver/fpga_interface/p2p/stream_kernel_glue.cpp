/*
 * Keeps the boards and endpoints known to the stream kernel in a list and carries the kernel's
 * calls back to them. Registration links a node, hands its record to the stream kernel and reads
 * the identifier from it; dispatch finds the object for an identifier and executes the method the
 * call record names. The registration lock spans a whole registration or removal, the list lock
 * only the moments when nodes are searched or linked, and the registration lock is taken first.
 * The list lives from the first qxstreamkiModuleInit to the last qxstreamkiModuleExit.
 */
#include "fpga_interface/p2p/stream_kernel_glue.h"

#include "fpga_interface/p2p/dispatch_table.h"
#include "platform/containers/vector.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"

namespace nQXP2P {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQXAPALS100::tStatus;

constexpr const char kListFile[] = "deps/qxstreamki/includes/qxp2p/ExternalKernelInterface/tAttachedDeviceList";
// These numbers are the line argument of setCode and tell apart the places that set a code; an
// offset marks a further place, so kNodeLine + 9 is reported as 127.
constexpr uint64_t kLockLine = 61;
constexpr uint64_t kNodeLine = 118;
constexpr uint64_t kDeviceRegisteredLine = 112;
constexpr uint64_t kNoDeviceLine = 143;
constexpr uint64_t kEndpointRegisteredLine = 171;
constexpr uint64_t kNoEndpointLine = 208;
constexpr uint64_t kVectorLine = 244;
constexpr uint64_t kNullOutputLine = 312;
constexpr uint64_t kNoListLine = 298;

// Codes of the glue and of the stream kernel, as they stand.
void setGlueCode(tStatus& status, int64_t code, uint64_t line) { status.setCode(code, kComponentName, kListFile, line); }

// The lists are rings closed by a head that holds no entry, so linking before the head appends at
// the end. An empty head points to itself, which spares a special case: A and then B give head, A,
// B.
template <typename tNode> void linkBefore(tNode* head, tNode* node) {
  node->next = head;
  node->previous = head->previous;
  head->previous->next = node;
  head->previous = node;
}

template <typename tNode> void unlink(tNode* node) {
  node->previous->next = node->next;
  node->next->previous = node->previous;
}

// Holds a glue lock for a scope when it could be taken.
class tHeld {
public:
  tHeld(tGlueLock& lock, tStatus& status) : lock_(lock), held_(lock.acquire(status)) {}
  ~tHeld() { release(); }
  tHeld(const tHeld&) = delete;
  tHeld& operator=(const tHeld&) = delete;
  bool held() const { return held_; }
  // Can be called early: held_ turns false, so the destructor does not release the lock a second
  // time.
  void release() {
    if (held_) lock_.release();
    held_ = false;
  }
  // Takes the lock again after a release. The result must be checked, since nodes may be touched
  // only while the lock is held.
  bool reacquire(tStatus& status) {
    if (!held_) held_ = lock_.acquire(status);
    return held_;
  }

private:
  tGlueLock& lock_;
  bool held_;
};

} // namespace

// ---- locks ----------------------------------------------------------------------------------------

bool tGlueLock::create(tStatus& status) {
  // Creates the mutex once, whichever thread comes first. The thread that raises creation from 0
  // makes it and leaves its count in place, so a thread that read created too early cannot make a
  // second one.
  while (!__atomic_load_n(&created, __ATOMIC_ACQUIRE)) {
    if (__atomic_fetch_add(&creation, 1, __ATOMIC_ACQ_REL) == 0) {
      handle = nQXKAL150_createMutex();
      if (handle == nullptr) {
        // The count is given back so that a later call can try again.
        __atomic_fetch_sub(&creation, 1, __ATOMIC_ACQ_REL);
        setGlueCode(status, nQX9713K000::nQXAPAL000::kStatusMemoryFull, kLockLine);
        return false;
      }
      __atomic_store_n(&created, true, __ATOMIC_RELEASE);
      return true;
    }
    // Another thread is creating the mutex: this one takes back its count, yields and looks at
    // created again.
    __atomic_fetch_sub(&creation, 1, __ATOMIC_ACQ_REL);
    nQXKAL200_yield();
  }
  return true;
}

void tGlueLock::destroy() {
  // Plain accesses without atomics: no other thread may be using the lock any more. The fields
  // return to their starting values.
  if (created) nQXKAL150_destroyMutex(handle);
  handle = nullptr;
  created = false;
  creation = 0;
}

// ---- the list -------------------------------------------------------------------------------------

tAttachedDeviceList::tAttachedDeviceList()
    : listLock_{nullptr, nullptr, 0, 0, false}, registrationLock_{nullptr, nullptr, 0, 0, false} {
  // The ring starts empty, pointing to itself. The locks begin without a mutex, which create
  // makes.
  head_.next = head_.previous = &head_;
}

tAttachedDeviceList::~tAttachedDeviceList() {
  listLock_.destroy();
  registrationLock_.destroy();
}

tDeviceNode* tAttachedDeviceList::findDeviceNode(uint16_t id) {
  // A node whose registration is still under way carries identifier 0, so 0 must not match one.
  if (id == 0) return nullptr;
  for (tDeviceNode* node = head_.next; node != &head_; node = node->next) {
    if (node->record.id == id) return node;
  }
  return nullptr;
}

void tAttachedDeviceList::freeEndpointNode(tEndpointNode* node) {
  // lastEndpoint_ is the shortcut findObject uses; it is cleared before the node is deleted, or
  // the next dispatch would read freed memory. Endpoint nodes are therefore deleted through this
  // method.
  if (lastEndpoint_ == node) lastEndpoint_ = nullptr;
  unlink(node);
  delete node;
}

tEndpointNode* tAttachedDeviceList::findEndpointNode(tDeviceNode* device, tEndpointId id) {
  for (tEndpointNode* node = device->endpoints.next; node != &device->endpoints; node = node->next) {
    if (node->record.id == id) return node;
  }
  return nullptr;
}

iPeerDevice* tAttachedDeviceList::findDevice(uint16_t id, tStatus& status) {
  if (status.isFatal()) return nullptr;
  tHeld list(listLock_, status);
  if (!list.held()) return nullptr;
  tDeviceNode* node = findDeviceNode(id);
  if (node == nullptr) {
    setGlueCode(status, kStatusNoDevice, kNoDeviceLine);
    return nullptr;
  }
  return node->record.device;
}

void tAttachedDeviceList::registerDevice(iPeerDevice* device, uint16_t* id, tStatus& status) {
  if (status.isFatal()) return;
  *id = 0;
  tHeld registration(registrationLock_, status);
  if (!registration.held()) return;
  tHeld list(listLock_, status);
  if (!list.held()) return;
  // One object can be registered once; a second attempt gets kStatusDeviceRegistered and an
  // identifier of 0.
  for (tDeviceNode* node = head_.next; node != &head_; node = node->next) {
    if (node->record.device == device) return setGlueCode(status, kStatusDeviceRegistered, kDeviceRegisteredLine);
  }
  // The allocation has a status of its own, so that the caller sees kStatusNoNodeMemory instead of
  // the allocator's code.
  tStatus allocation;
  tDeviceNode* node = new (allocation, true) tDeviceNode;
  if (node == nullptr) return setGlueCode(status, kStatusNoNodeMemory, kNodeLine);
  node->record = tDeviceRecord{0, {}, device};
  node->endpoints.next = node->endpoints.previous = &node->endpoints;
  linkBefore(&head_, node);
  // The list lock is let go for the call into the stream kernel, because a dispatch made meanwhile
  // needs it. The node stays valid: nodes are removed only with the registration lock held, and
  // this method still holds it.
  list.release();

  setGlueCode(status, qxstreamkRegisterDeviceInternal(qxstreamkiDispatchCall, &node->record), kNodeLine + 9);
  if (status.isNotFatal()) {
    *id = node->record.id;
    return;
  }
  // The stream kernel refused the device, so its node goes again. The separate status keeps the
  // kernel's code in the caller's.
  tStatus relock;
  if (list.reacquire(relock)) {
    unlink(node);
    delete node;
  }
}

void tAttachedDeviceList::registerEndpoint(uint16_t deviceId, iPeerEndpoint* endpoint, tEndpointId* id,
                                           tStatus& status) {
  if (status.isFatal()) return;
  *id = 0;
  tHeld registration(registrationLock_, status);
  if (!registration.held()) return;
  tHeld list(listLock_, status);
  if (!list.held()) return;
  tDeviceNode* device = findDeviceNode(deviceId);
  if (device == nullptr) return setGlueCode(status, kStatusNoDevice, kNoDeviceLine);
  // The duplicate check covers the endpoints of this device only.
  for (tEndpointNode* node = device->endpoints.next; node != &device->endpoints; node = node->next) {
    if (node->record.endpoint == endpoint) return setGlueCode(status, kStatusEndpointRegistered, kEndpointRegisteredLine);
  }
  tStatus allocation;
  tEndpointNode* node = new (allocation, true) tEndpointNode;
  if (node == nullptr) return setGlueCode(status, kStatusNoNodeMemory, kNodeLine);
  node->record = tEndpointRecord{0, 0, endpoint};
  linkBefore(&device->endpoints, node);
  // As in registerDevice, the node is linked before the stream kernel is called and the list lock
  // is free during the call; the registration lock keeps the node alive.
  list.release();

  const uint16_t deviceCopy = deviceId;
  setGlueCode(status, qxstreamkRegisterEndpointInternal(&deviceCopy, endpoint->GetInterfaceType(), &node->record),
              kEndpointRegisteredLine + 11);
  if (status.isNotFatal()) {
    *id = node->record.id;
    return;
  }
  tStatus relock;
  if (list.reacquire(relock)) freeEndpointNode(node);
}

void tAttachedDeviceList::unregisterEndpoint(tEndpointId id, tStatus& status) {
  if (status.isFatal()) return;
  tHeld registration(registrationLock_, status);
  if (registration.held()) unregisterEndpointLocked(id, status);
}

// The caller holds the registration lock.
void tAttachedDeviceList::unregisterEndpointLocked(tEndpointId id, tStatus& status) {
  // Taking the registration lock is left to the callers, so that unregisterDevice can remove
  // several endpoints under a single hold of it.
  tHeld list(listLock_, status);
  if (!list.held()) return;
  // The upper 16 bits of an endpoint's identifier are its device's: 0x00030002 is looked up under
  // device 3.
  tDeviceNode* device = findDeviceNode(static_cast<uint16_t>(id >> 16));
  if (device == nullptr) return setGlueCode(status, kStatusNoDevice, kNoDeviceLine);
  tEndpointNode* node = findEndpointNode(device, id);
  if (node == nullptr) return setGlueCode(status, kStatusNoEndpoint, kNoEndpointLine);
  list.release();

  tStatus kernel;
  const tEndpointId copy = id;
  setGlueCode(kernel, qxstreamkUnregisterEndpointInternal(&copy), kNoEndpointLine + 8);
  // The node goes whatever the stream kernel said.
  tStatus relock;
  if (list.reacquire(relock)) freeEndpointNode(node);
  status.merge(relock);
  status.merge(kernel);
}

void tAttachedDeviceList::unregisterDevice(uint16_t id, tStatus& status) {
  if (status.isFatal()) return;
  tHeld registration(registrationLock_, status);
  if (!registration.held()) return;
  tHeld list(listLock_, status);
  if (!list.held()) return;
  tDeviceNode* device = findDeviceNode(id);
  if (device == nullptr) return setGlueCode(status, kStatusNoDevice, kNoDeviceLine);
  qxhtl::Vector<tEndpointId> endpoints;
  tStatus collected;
  // The identifiers are copied out first, because unregisterEndpointLocked takes the list lock
  // itself and deletes nodes, which would break a walk over the ring.
  for (tEndpointNode* node = device->endpoints.next; node != &device->endpoints; node = node->next) {
    endpoints.push_back(node->record.id, collected);
  }
  list.release();
  // Running out of memory is reported but does not end the removal.
  if (collected.isFatal()) setGlueCode(status, nQX9713K000::nQXAPAL000::kStatusMemoryFull, kVectorLine);

  tStatus kernel;
  // Endpoints are unregistered with the stream kernel before the device they belong to.
  for (tEndpointId endpoint : endpoints) unregisterEndpointLocked(endpoint, kernel);
  const uint16_t copy = id;
  setGlueCode(kernel, qxstreamkUnregisterDeviceInternal(&copy), kVectorLine + 12);
  tStatus relock;
  if (list.reacquire(relock)) {
    // Endpoints the vector could not hold go with their device.
    while (device->endpoints.next != &device->endpoints) freeEndpointNode(device->endpoints.next);
    unlink(device);
    delete device;
  }
  status.merge(relock);
  status.merge(kernel);
}

// Inlined into dispatch, its one caller.
__attribute__((always_inline)) inline void* tAttachedDeviceList::findObject(uint32_t kind, uint16_t deviceId,
                                                                            tEndpointId endpointId, tStatus& status) {
  tHeld list(listLock_, status);
  if (!list.held()) return nullptr;
  if (kind == kInterfacePeerDevice) {
    tDeviceNode* device = findDeviceNode(deviceId);
    if (device == nullptr) setGlueCode(status, kStatusNoDevice, kNoDeviceLine);
    return device != nullptr ? device->record.device : nullptr;
  }
  tEndpointNode* node = lastEndpoint_;
  // Consecutive calls to one endpoint skip both searches. The node found last is used only if its
  // identifier matches; otherwise the ring is searched and a hit replaces it.
  if (node == nullptr || node->record.id != endpointId || endpointId == 0) {
    tDeviceNode* device = findDeviceNode(static_cast<uint16_t>(endpointId >> 16));
    node = device != nullptr ? findEndpointNode(device, endpointId) : nullptr;
    if (node != nullptr) lastEndpoint_ = node;
  }
  iPeerEndpoint* endpoint = node != nullptr ? node->record.endpoint : nullptr;
  // Kind 2 fits any endpoint, while kinds 4 and 8 must equal the endpoint's own: kind 8 sent to a
  // source, whose own kind is 4, ends in kStatusNoEndpoint.
  if (endpoint != nullptr && kind != kInterfacePeerEndpoint && endpoint->GetInterfaceType() != kind) endpoint = nullptr;
  if (endpoint == nullptr) {
    setGlueCode(status, kStatusNoEndpoint, kNoEndpointLine);
    return nullptr;
  }
  // The pointer leaves as void* and must be read back as the type it had, so it is converted to
  // the interface of the requested kind first.
  if (kind == kInterfaceSourcePeerEndpoint) return static_cast<iSourcePeerEndpoint*>(endpoint);
  if (kind == kInterfaceSinkPeerEndpoint) return static_cast<iSinkPeerEndpoint*>(endpoint);
  return endpoint;
}

int32_t tAttachedDeviceList::dispatch(uint16_t deviceId, tEndpointId endpointId, uint8_t* record,
                                      uint32_t recordSize, tStatus& status) {
  if (status.isFatal()) return static_cast<int32_t>(status.getCode());
  const uint32_t kind = loadRecord32(record, kRecordKind);
  const uint32_t method = loadRecord32(record, kRecordMethod);
  const tInterfaceRow* row = findInterface(kind);
  if (row == nullptr) {
    storeResult(record, kStatusNotServed);
    return kStatusNotServed;
  }
  // With a methodCount of 8, methods 0 to 7 are in range; an empty entry is refused like a number
  // beyond the end.
  if (method >= row->methodCount || row->entries[method] == nullptr) {
    storeResult(record, kStatusNoMethod);
    return kStatusNoMethod;
  }
  tStatus lookup;
  // The list lock is released again when findObject returns, so the method runs without it.
  void* object = findObject(kind, deviceId, endpointId, lookup);
  if (object != nullptr) row->entries[method]->Execute(object, record, recordSize);
  const int32_t result = static_cast<int32_t>(loadRecord32(record, kRecordResult));
  // A nonzero result of the method is returned as it stands in the record. Without an object, the
  // lookup's code replaces whatever the record held.
  if (object != nullptr && result != 0) return result;
  storeResult(record, static_cast<int32_t>(lookup.getCode()));
  return static_cast<int32_t>(lookup.getCode());
}

} // namespace nQXP2P

// ---- the entry points -----------------------------------------------------------------------------

namespace {

using nQXP2P::tAttachedDeviceList;
using nQXAPALS100::tStatus;

// The module state, shared by every board.
uint32_t gUsers = 0;
// Guards gUsers and the making and destroying of the list. The list's own locks cannot do this,
// since they live inside it.
int32_t gSpinWord = 0;
tAttachedDeviceList* gList = nullptr;

void takeSpinWord() {
  int32_t expected = 0;
  while (!__atomic_compare_exchange_n(&gSpinWord, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    // A failed exchange stores the value it found in expected; without the reset the next attempt
    // would compare against 1 and succeed while another thread holds the word.
    expected = 0;
    nQXKAL200_yield();
  }
}

void releaseSpinWord() { __atomic_exchange_n(&gSpinWord, 0, __ATOMIC_RELEASE); }

// The list, or null with -52000 when module initialisation got no memory for it.
tAttachedDeviceList* list(tStatus& status) {
  // Pairs with the releasing store in qxstreamkiModuleInit: whoever sees the pointer also sees the
  // constructed list.
  tAttachedDeviceList* const current = __atomic_load_n(&gList, __ATOMIC_ACQUIRE);
  if (current == nullptr) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusMemoryFull, nQX9713K000::nQXAPAL000::kComponentName,
                   nQXP2P::kListFile, nQXP2P::kNoListLine);
  }
  return current;
}

int32_t codeOf(const tStatus& status) { return static_cast<int32_t>(status.getCode()); }

} // namespace

extern "C" {

int32_t qxstreamkiModuleInit(void) {
  takeSpinWord();
  // Only the step from 0 to 1 user makes the list. Without memory the user still counts and 0 is
  // returned; the calls that need the list then report -52000.
  if (gUsers++ == 0) {
    void* storage = nQXKAL100_malloc(sizeof(tAttachedDeviceList));
    if (storage != nullptr) __atomic_store_n(&gList, ::new (storage) tAttachedDeviceList, __ATOMIC_RELEASE);
  }
  releaseSpinWord();
  return 0;
}

int32_t qxstreamkiModuleExit(void) {
  takeSpinWord();
  // A surplus exit leaves the count at 0 instead of wrapping it around.
  if (gUsers != 0 && --gUsers == 0 && gList != nullptr) {
    tAttachedDeviceList* const dying = gList;
    // The pointer is cleared before the list is destroyed, so that a call arriving now gets a code
    // and not a dying list.
    __atomic_store_n(&gList, static_cast<tAttachedDeviceList*>(nullptr), __ATOMIC_RELEASE);
    dying->~tAttachedDeviceList();
    nQXKAL100_free(dying);
  }
  releaseSpinWord();
  return 0;
}

bool qxstreamkiIsAvailable(void) { return true; }

int32_t qxstreamkiRegisterDevice(nQXP2P::iPeerDevice* device, uint16_t* deviceId) {
  tStatus status;
  if (deviceId == nullptr) {
    status.setCode(nQXP2P::kStatusNullOutput, nQX9713K000::nQXAPAL000::kComponentName, nQXP2P::kListFile,
                   nQXP2P::kNullOutputLine);
    return codeOf(status);
  }
  *deviceId = 0;
  if (tAttachedDeviceList* devices = list(status)) devices->registerDevice(device, deviceId, status);
  return codeOf(status);
}

int32_t qxstreamkiUnregisterDevice(const uint16_t* deviceId) {
  tStatus status;
  if (deviceId == nullptr) return nQXP2P::kStatusNoDevice;
  if (tAttachedDeviceList* devices = list(status)) devices->unregisterDevice(*deviceId, status);
  return codeOf(status);
}

int32_t qxstreamkiRegisterEndpoint(const uint16_t* deviceId, nQXP2P::iPeerEndpoint* endpoint,
                                   nQXP2P::tEndpointId* endpointId) {
  tStatus status;
  if (endpointId == nullptr) {
    status.setCode(nQXP2P::kStatusNullOutput, nQX9713K000::nQXAPAL000::kComponentName, nQXP2P::kListFile,
                   nQXP2P::kNullOutputLine + 20);
    return codeOf(status);
  }
  *endpointId = 0;
  // Checked after the output was zeroed, so a failed registration leaves identifier 0 wherever
  // there is an output.
  if (deviceId == nullptr) return nQXP2P::kStatusNoDevice;
  if (tAttachedDeviceList* devices = list(status)) devices->registerEndpoint(*deviceId, endpoint, endpointId, status);
  return codeOf(status);
}

int32_t qxstreamkiUnregisterEndpoint(const nQXP2P::tEndpointId* endpointId) {
  tStatus status;
  if (endpointId == nullptr) return nQXP2P::kStatusNoEndpoint;
  if (tAttachedDeviceList* devices = list(status)) devices->unregisterEndpoint(*endpointId, status);
  return codeOf(status);
}

int32_t qxstreamkiDispatchCall(const uint16_t* deviceId, const uint32_t* endpointId, void* record,
                               uint32_t recordSize) {
  tStatus status;
  auto* bytes = static_cast<uint8_t*>(record);
  // A record under 12 bytes is neither read nor written, and the refusal is only returned. With a
  // large enough record, a missing identifier pointer is also noted in its result.
  if (bytes == nullptr || recordSize < 12 || deviceId == nullptr || endpointId == nullptr) {
    if (bytes != nullptr && recordSize >= 12) nQXP2P::storeResult(bytes, nQXP2P::kStatusNotServed);
    return nQXP2P::kStatusNotServed;
  }
  const uint16_t device = *deviceId;
  const uint32_t endpoint = *endpointId;
  tAttachedDeviceList* devices = list(status);
  if (devices == nullptr) {
    nQXP2P::storeResult(bytes, codeOf(status));
    return codeOf(status);
  }
  return devices->dispatch(device, endpoint, bytes, recordSize, status);
}

} // extern "C"
