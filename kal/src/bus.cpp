// The bus services: the device tree (root, FDOs, PDOs), target and current states moved by worker
// threads, and the platform's probe and removal of PCI functions.
#include <algorithm>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"

// A node of the device tree. The functions below reach its fields under the state's lock;
// deviceLock is the exception, being the lock that nBDS_lockDevice hands to the driver.
struct nBDS_tDevice {
  enum class Kind { Root, Fdo, Pdo };
  Kind kind = Kind::Pdo;
  nBDS_tDevice* parent = nullptr;
  std::vector<nBDS_tDevice*> children;
  const nBDS_tPdoCallbacks* pdoCallbacks = nullptr;
  // Address of the driver's pointer to its callbacks, null until nBDS_insertFDO. It is followed
  // again at each use, so a pointer the driver changes later takes effect.
  const nBDS_tFdoCallbacks** fdoCallbackField = nullptr;
  nBDS_tDriverRecord* driver = nullptr;
  // Held as 64-bit words so that the driver's data starts zeroed and 8-byte aligned; empty when no
  // extension was asked for.
  std::vector<uint64_t> extension;
  // The state last asked for. current catches up only when a worker takes the node off the queue.
  uint32_t target = 0;
  uint32_t current = 0;
  // Platform time of the latest request; the state change delay counts from here.
  uint64_t requestedAt = 0;
  // True while the node is in the queue, which keeps it to one entry there.
  bool pending = false;
  std::mutex deviceLock;
  // Threads that hold deviceLock or wait for it (under the state's lock): the node stays until none.
  uint32_t lockers = 0;
  kalsim::pci::Function* function = nullptr; // FDOs: the function offered
  void* device = nullptr;                    // FDOs: the device object the driver added
};

// stop is set and read under the state's lock, so a worker sees it before it sleeps again.
struct nBDS_tWorkerThread {
  std::thread thread;
  bool stop = false;
};

namespace kalsim::bus {
namespace {

// Never destroyed: worker threads a test leaves behind may still use it at process exit.
struct State {
  // Guards the rest of this structure and the nodes, except topology and each node's deviceLock.
  // It is let go before any driver callback, since callbacks call back into functions that take
  // it.
  std::mutex lock;
  // Shared by idle workers, destroys waiting for a node's lockers and callers polling a state, so
  // it is signalled with notify_all: waking one waiter could wake the wrong one.
  std::condition_variable changed;
  std::mutex topology;
  nBDS_tDevice root;
  // Every node except the root. Pointers from the driver are looked up here before they are
  // followed; functions that accept the root compare against its address separately.
  std::set<nBDS_tDevice*> live;
  std::deque<nBDS_tDevice*> queue;
  std::vector<nBDS_tWorkerThread*> workers;
  uint64_t delayNs = 0;
  bool hold = false;
  // Raised under the lock with each change that matters to the workers. A worker remembers the
  // value it saw and sleeps until it differs, so an unrelated wake-up does not end its wait.
  uint64_t generation = 0;
  uint64_t destroysWaiting = 0;
};

State& state() {
  static State* instance = [] {
    auto* created = new State;
    created->root.kind = nBDS_tDevice::Kind::Root;
    created->root.current = nBDS_kStateStart;
    created->root.target = nBDS_kStateStart;
    return created;
  }();
  return *instance;
}

// The bound is inclusive: a request made at 1000 with a delay of 500 is due at 1500, not at 1499.
bool due(const nBDS_tDevice* node, uint64_t now, uint64_t delay) { return now >= node->requestedAt + delay; }

// Body of each worker. It sleeps while there is nothing to do or changes are held, otherwise
// carries out one due change per pass. Several workers can share the queue because a node is taken
// off it under the lock.
void workerLoop(nBDS_tWorkerThread* self) {
  State& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  while (!self->stop) {
    if (s.queue.empty() || s.hold) {
      const uint64_t seen = s.generation;
      s.changed.wait(guard, [&] { return self->stop || s.generation != seen; });
      continue;
    }
    const uint64_t now = clock::nowNs();
    // The first due node in queue order is taken, which need not be the one requested earliest.
    auto ready = std::find_if(s.queue.begin(), s.queue.end(),
                              [&](const nBDS_tDevice* node) { return due(node, now, s.delayNs); });
    if (ready == s.queue.end()) {
      // Sleep until the first change falls due. With requests at 100 and 300 and a delay of 1000,
      // earliest is 1100, so at time 600 the wait is for 500.
      uint64_t earliest = UINT64_MAX;
      for (const nBDS_tDevice* node : s.queue) earliest = std::min(earliest, node->requestedAt + s.delayNs);
      const uint64_t seen = s.generation;
      // A driver that polls a node's state pokes the workers, so that a change falls due at the
      // platform time the poller reached rather than when this wait would end.
      clock::waitFor(s.changed, guard, earliest > now ? earliest - now : 0,
                     [&] { return self->stop || s.generation != seen || clock::peekNs() >= earliest; });
      continue;
    }
    nBDS_tDevice* node = *ready;
    // Off the queue with pending cleared before anything else runs, so a new request made during
    // the destroy callback queues the node again.
    s.queue.erase(ready);
    node->pending = false;
    // Takes the target as it is now: of several requests made while the node was queued, only the
    // last has an effect.
    node->current = node->target;
    ++s.generation;
    s.changed.notify_all();
    if (node->current == nBDS_kStateRemove && node->kind == nBDS_tDevice::Kind::Pdo && node->pdoCallbacks != nullptr &&
        node->pdoCallbacks->destroy != nullptr) {
      void* extension = node->extension.empty() ? nullptr : node->extension.data();
      const nBDS_tPdoCallbacks* callbacks = node->pdoCallbacks;
      // The callback is expected to reach nBDS_destroyPDO, which takes this lock. The node may be
      // gone when the callback returns, so it is not touched afterwards.
      guard.unlock();
      callbacks->destroy(node, extension); // expected to destroy the node
      guard.lock();
    }
  }
}

// Takes the node out of its parent's child list. A node without a parent is left as it is.
void unlinkLocked(nBDS_tDevice* node) {
  if (node->parent != nullptr) {
    auto& siblings = node->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    node->parent = nullptr;
  }
}

// A node is destroyed only once no thread holds or waits for its lock, as a real bus keeps a locked
// node alive. Waiting here lets the state's lock go, so a holder may still take it (lock the device,
// then the state) and unlock. False when the node went meanwhile.
bool waitUntilUnlockedLocked(State& s, std::unique_lock<std::mutex>& guard, nBDS_tDevice* node) {
  // Counted so that destroysWaiting() can tell a test that a destroy is blocked here.
  ++s.destroysWaiting;
  // The live check must come first: another thread may have deleted the node while the lock was
  // let go, and then lockers cannot be read.
  s.changed.wait(guard, [&] { return s.live.count(node) == 0 || node->lockers == 0; });
  --s.destroysWaiting;
  return s.live.count(node) != 0;
}

// Frees a node after removing every reference the state has to it. Its children are not destroyed:
// they stay live with no parent. The queue entry must go too, or a worker would pick up a freed
// node. Waiters are woken to find the node no longer live.
void destroyNodeLocked(State& s, nBDS_tDevice* node) {
  unlinkLocked(node);
  for (nBDS_tDevice* child : node->children) child->parent = nullptr;
  s.queue.erase(std::remove(s.queue.begin(), s.queue.end(), node), s.queue.end());
  s.live.erase(node);
  ++s.generation;
  s.changed.notify_all();
  delete node;
}

// Makes a live node and links it as the last child of its parent, or of the root when parent is
// null.
nBDS_tDevice* newNodeLocked(State& s, nBDS_tDevice::Kind kind, nBDS_tDevice* parent, uint64_t extensionSize) {
  auto* node = new nBDS_tDevice;
  node->kind = kind;
  // Rounds the bytes up to whole words: 20 bytes give (20 + 7) / 8 = 3 words, so 24 bytes; 0 bytes
  // leave the extension empty.
  node->extension.assign((extensionSize + 7) / 8, 0);
  node->parent = parent != nullptr ? parent : &s.root;
  node->parent->children.push_back(node);
  s.live.insert(node);
  return node;
}

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

nBDS_tDevice* fdoOfLocked(State& s, const pci::Function* function) {
  for (nBDS_tDevice* node : s.live) {
    if (node->kind == nBDS_tDevice::Kind::Fdo && node->function == function) return node;
  }
  return nullptr;
}

// Lets the FDO's driver retire its children, then removes the FDO.
void retireFdo(nBDS_tDevice* fdo) {
  const nBDS_tFdoCallbacks* callbacks = nullptr;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    // The caller looked the node up under an earlier hold of the lock, so it may be gone by now.
    if (state().live.count(fdo) == 0) return;
    callbacks = fdo->fdoCallbackField != nullptr ? *fdo->fdoCallbackField : nullptr;
  }
  // Called without the lock, so that the driver can destroy its PDOs from here.
  if (callbacks != nullptr && callbacks->removeWaitForChildren != nullptr) callbacks->removeWaitForChildren(fdo);
  std::unique_lock<std::mutex> guard(state().lock);
  // Checked again because the lock was free during the callback. A false answer from the wait
  // means that another thread destroyed the node, and there is nothing left to do.
  if (state().live.count(fdo) != 0 && waitUntilUnlockedLocked(state(), guard, fdo)) destroyNodeLocked(state(), fdo);
}

} // namespace

// Probes a function: matches it against the bus driver's identity, creates the FDO node, announces
// it through insertFdo, then calls addDevice. The node comes first so that the driver can attach
// its callbacks to it before its device exists. A failed addDevice retires the node again.
int32_t insertPciFunction(pci::Function* function) {
  nQXKAL200_tDriverRecord* record = registeredDriver();
  nBDS_tDriverRecord* busDriver = registeredBusDriver();
  if (record == nullptr || busDriver == nullptr || record->addDevice == nullptr) return nQXKAL_kStatusNotPresent;
  const nQXKAL200_tPCIFunction description = pci::describe(function);
  char identity[96];
  std::snprintf(identity, sizeof identity, "pci:0x%04X 0x%04X 0x%04X 0x%04X none none", description.vendorId,
                description.deviceId, description.subsystemVendorId, description.subsystemId);
  // The whole string has to match, ignoring case, including the two trailing "none" fields.
  if (busDriver->identity == nullptr || busDriver->identity->identity == nullptr ||
      lower(busDriver->identity->identity) != lower(identity)) {
    return nQXKAL_kStatusNotPresent;
  }
  State& s = state();
  nBDS_tDevice* fdo = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (fdoOfLocked(s, function) != nullptr) return nQXKAL_kStatusAlreadyActive;
    fdo = newNodeLocked(s, nBDS_tDevice::Kind::Fdo, &s.root, nBDS_kFdoExtensionSize);
    fdo->driver = busDriver;
    fdo->function = function;
    // An FDO starts out in the start state directly; no worker is involved.
    fdo->current = fdo->target = nBDS_kStateStart;
  }
  // The node is passed in both places because nBDS_insertFDO takes its insertArgument to be the
  // node itself.
  if (busDriver->insertFdo != nullptr) busDriver->insertFdo(fdo, fdo);
  void* device = nullptr;
  const int32_t result = record->addDevice(&description, &device);
  // An addDevice that reports success but leaves no device counts as failed, and is reported as
  // nQXKAL_kStatusGeneric.
  if (result < 0 || device == nullptr) {
    retireFdo(fdo);
    return result < 0 ? result : nQXKAL_kStatusGeneric;
  }
  std::lock_guard<std::mutex> guard(s.lock);
  // Set only once addDevice has returned, so deviceOf answers null while the driver is still in
  // that call.
  fdo->device = device;
  return result;
}

void* deviceOf(const pci::Function* function) {
  std::lock_guard<std::mutex> guard(state().lock);
  nBDS_tDevice* fdo = fdoOfLocked(state(), function);
  return fdo != nullptr ? fdo->device : nullptr;
}

nBDS_tDevice* fdoOf(const pci::Function* function) {
  std::lock_guard<std::mutex> guard(state().lock);
  return fdoOfLocked(state(), function);
}

namespace {
// Stops and releases the FDO's device, leaving the node in place. The pointer is taken and cleared
// in one step under the lock, so two removals cannot both stop the same device.
void removeFdoDevice(nBDS_tDevice* fdo, nQXKAL200_tDriverRecord* record) {
  void* device = nullptr;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    device = fdo->device;
    fdo->device = nullptr;
  }
  if (device != nullptr && record != nullptr) {
    if (record->stopDevice != nullptr) record->stopDevice(device);
    if (record->finalRelease != nullptr) record->finalRelease(device);
  }
}
} // namespace

void removePciFunction(pci::Function* function) {
  nBDS_tDevice* fdo = fdoOf(function);
  if (fdo == nullptr) return;
  // The device is stopped and released before its node is retired, so the driver can still use the
  // node while it shuts down.
  removeFdoDevice(fdo, registeredDriver());
  retireFdo(fdo);
}

namespace detail {
// The kernel layer unregisters a driver: every device it added is stopped and released.
void removeDevicesOf(nQXKAL200_tDriverRecord* record) {
  // Collected first and handled afterwards, because the driver's callbacks cannot run under the
  // lock. The nodes stay; nBDS_prepareToUnloadAndDestroyDevices retires them.
  std::vector<nBDS_tDevice*> fdos;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    for (nBDS_tDevice* node : state().live) {
      if (node->kind == nBDS_tDevice::Kind::Fdo && node->device != nullptr) fdos.push_back(node);
    }
  }
  for (nBDS_tDevice* fdo : fdos) removeFdoDevice(fdo, record);
}
} // namespace detail

// Returns a copy of the list, so it does not follow later changes; null stands for the root.
std::vector<nBDS_tDevice*> children(nBDS_tDevice* node) {
  std::lock_guard<std::mutex> guard(state().lock);
  if (node == nullptr) node = &state().root;
  return node->children;
}

// Answers 0 for a node that is not live, and for the root, which is not in the live set.
uint32_t targetState(nBDS_tDevice* node) {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().live.count(node) != 0 ? node->target : 0;
}

uint32_t currentState(nBDS_tDevice* node) {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().live.count(node) != 0 ? node->current : 0;
}

bool isLive(nBDS_tDevice* node) {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().live.count(node) != 0;
}

uint64_t liveNodes() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().live.size();
}

uint64_t workerThreads() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().workers.size();
}

// Applies to changes already queued as well, since their due time is worked out from the current
// delay. The workers are woken to compute their waits again.
void setStateChangeDelayNs(uint64_t ns) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().delayNs = ns;
  ++state().generation;
  state().changed.notify_all();
}

// While held, requests still queue up and record their time; on release, those whose delay has
// passed are carried out at once.
void holdStateChanges(bool hold) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().hold = hold;
  ++state().generation;
  state().changed.notify_all();
}

uint64_t destroysWaiting() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().destroysWaiting;
}

void resetSettings() {
  setStateChangeDelayNs(0);
  holdStateChanges(false);
}

} // namespace kalsim::bus

namespace bus = kalsim::bus;

extern "C" {

void nBDS_lockTopology(const char*) { bus::state().topology.lock(); }
void nBDS_unlockTopology(const char*) { bus::state().topology.unlock(); }

// The node counts its lockers under the state's lock, which is never held while waiting for a node's
// lock: holders lock the device, then the state.
void nBDS_lockDevice(nBDS_tDevice* device, const char*) {
  if (device == nullptr) return;
  {
    bus::State& s = bus::state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (device != &s.root && s.live.count(device) == 0) return;
    // Counted before blocking on the mutex, so that a destroy also waits for threads that have not
    // got the lock yet.
    ++device->lockers;
  }
  device->deviceLock.lock();
}

void nBDS_unlockDevice(nBDS_tDevice* device, const char*) {
  if (device == nullptr) return;
  bus::State& s = bus::state();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (device != &s.root && s.live.count(device) == 0) return;
  }
  // Unlock first, then lower the count. In the other order a waiting destroy could delete the node
  // while its mutex is still locked.
  device->deviceLock.unlock();
  std::lock_guard<std::mutex> guard(s.lock);
  if (--device->lockers == 0) s.changed.notify_all();
}

int32_t nBDS_insertFDO(const nBDS_tFdoCallbacks** callbackField, void* insertArgument) {
  auto* fdo = static_cast<nBDS_tDevice*>(insertArgument);
  std::lock_guard<std::mutex> guard(bus::state().lock);
  if (bus::state().live.count(fdo) == 0 || fdo->kind != nBDS_tDevice::Kind::Fdo) return nQXKAL_kStatusInvalidParameter;
  // Keeps the address, not the callbacks it points at, so the driver's field has to stay valid as
  // long as the FDO does.
  fdo->fdoCallbackField = callbackField;
  return 0;
}

void* nBDS_getDeviceExtension(nBDS_tDevice* device) {
  std::lock_guard<std::mutex> guard(bus::state().lock);
  if (bus::state().live.count(device) == 0 || device->extension.empty()) return nullptr;
  // The extension is never resized after creation, so the pointer holds until the node is
  // destroyed.
  return device->extension.data();
}

nBDS_tDevice* nBDS_getRootDevice_nolock(void) { return &bus::state().root; }

// The new PDO is already linked under its parent, or the root for null. Its states start at 0 and
// nothing is queued until a target is set.
nBDS_tDevice* nBDS_createPDO(nBDS_tDevice* parent, const nBDS_tPdoCallbacks* callbacks, nBDS_tDriverRecord* driver,
                             uint64_t extensionSize) {
  if (kalsim::faults::shouldFail(kalsim::FaultPoint::NodeCreation)) return nullptr;
  std::lock_guard<std::mutex> guard(bus::state().lock);
  nBDS_tDevice* pdo = bus::newNodeLocked(bus::state(), nBDS_tDevice::Kind::Pdo, parent, extensionSize);
  pdo->pdoCallbacks = callbacks;
  pdo->driver = driver;
  return pdo;
}

// Blocks until no thread holds or awaits the PDO's lock. The calling thread must not hold that
// lock itself, or it waits for its own unlock.
void nBDS_destroyPDO(nBDS_tDevice* pdo, uint64_t) {
  bus::State& s = bus::state();
  std::unique_lock<std::mutex> guard(s.lock);
  if (s.live.count(pdo) == 0 || pdo->kind != nBDS_tDevice::Kind::Pdo) return;
  if (bus::waitUntilUnlockedLocked(s, guard, pdo)) bus::destroyNodeLocked(s, pdo);
}

int32_t nBDS_linkPDOToParent_nolock(nBDS_tDevice* pdo, nBDS_tDevice* parent) {
  bus::State& s = bus::state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.live.count(pdo) == 0 || (parent != &s.root && s.live.count(parent) == 0)) return nQXKAL_kStatusInvalidParameter;
  // Unlinked first so that the PDO is in one child list only. Linking it to the parent it already
  // has moves it to the end.
  bus::unlinkLocked(pdo);
  pdo->parent = parent;
  parent->children.push_back(pdo);
  return 0;
}

// One step of a walk over the children: null starts it, and null ends it. The state's lock covers
// a single step, so a previous that has left the list in between ends the walk early.
nBDS_tDevice* nBDS_getNextChild_nolock(nBDS_tDevice* parent, nBDS_tDevice* previous) {
  std::lock_guard<std::mutex> guard(bus::state().lock);
  if (parent == nullptr) return nullptr;
  const auto& children = parent->children;
  if (previous == nullptr) return children.empty() ? nullptr : children.front();
  auto found = std::find(children.begin(), children.end(), previous);
  if (found == children.end() || std::next(found) == children.end()) return nullptr;
  return *std::next(found);
}

void nBDS_setPDOTargetState_nolock(nBDS_tDevice* device, uint32_t target) {
  bus::State& s = bus::state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.live.count(device) == 0) return;
  device->target = target;
  // A repeated request restarts the delay: with a delay of 100, requests at 0 and 60 fall due at
  // 160, and the node keeps its place in the queue.
  device->requestedAt = kalsim::clock::nowNs();
  if (!device->pending) {
    device->pending = true;
    s.queue.push_back(device);
  }
  ++s.generation;
  s.changed.notify_all();
}

// Answers nBDS_kStateRemove for a node that no longer exists, so a driver polling for removal sees
// it finish.
uint32_t nBDS_getDeviceCurrentState(nBDS_tDevice* device) {
  bus::State& s = bus::state();
  std::unique_lock<std::mutex> guard(s.lock);
  if (s.live.count(device) == 0) return nBDS_kStateRemove;
  // A change that has fallen due is carried out before the answer, when a worker can do it.
  if (device->pending && !s.hold && !s.workers.empty() && kalsim::clock::peekNs() >= device->requestedAt + s.delayNs) {
    // No generation change is needed: a worker waiting for a due time also checks the platform
    // clock when woken.
    s.changed.notify_all();
    // Bounded in real time, so a worker busy in a callback cannot block the caller for good; the
    // state is then reported as it stands.
    s.changed.wait_for(guard, std::chrono::seconds(2),
                       [&] { return s.live.count(device) == 0 || !device->pending || s.hold || s.workers.empty(); });
    if (s.live.count(device) == 0) return nBDS_kStateRemove;
  }
  return device->current;
}

int32_t nBDS_addWorkerThread(nBDS_tWorkerThread** worker) {
  if (worker == nullptr) return nQXKAL_kStatusInvalidParameter;
  *worker = nullptr;
  int32_t code = 0;
  if (kalsim::faults::shouldFail(kalsim::FaultPoint::WorkerThread, &code)) return code;
  auto* created = new nBDS_tWorkerThread;
  {
    std::lock_guard<std::mutex> guard(bus::state().lock);
    // Listed before its thread starts, so the worker counts as present from its first pass.
    bus::state().workers.push_back(created);
  }
  created->thread = std::thread(bus::workerLoop, created);
  *worker = created;
  return 0;
}

void nBDS_removeWorkerThread(nBDS_tWorkerThread* worker) {
  if (worker == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(bus::state().lock);
    auto& workers = bus::state().workers;
    // A worker no longer listed was removed before, so its record is not touched.
    if (std::find(workers.begin(), workers.end(), worker) == workers.end()) return;
    workers.erase(std::remove(workers.begin(), workers.end(), worker), workers.end());
    worker->stop = true;
    ++bus::state().generation;
    bus::state().changed.notify_all();
  }
  // A thread cannot join itself. Its loop still reads stop from the record afterwards, so the
  // record is not deleted on this path.
  if (worker->thread.get_id() == std::this_thread::get_id()) {
    worker->thread.detach(); // the worker itself: it leaves its loop when it returns
    return;
  }
  worker->thread.join();
  delete worker;
}

void nBDS_requestDeviceEnumeration(nBDS_tDevice* fdo) {
  const nBDS_tFdoCallbacks** field = nullptr;
  {
    std::lock_guard<std::mutex> guard(bus::state().lock);
    if (bus::state().live.count(fdo) == 0) return;
    // Only the field is fetched under the lock; the callback runs without it so that it can create
    // and link PDOs.
    field = fdo->fdoCallbackField;
  }
  if (field != nullptr && *field != nullptr && (*field)->enumerateChildren != nullptr) {
    (*field)->enumerateChildren(const_cast<nBDS_tFdoCallbacks**>(field));
  }
}

void nBDS_prepareToUnloadAndDestroyDevices(nBDS_tDriverRecord* record) {
  std::vector<nBDS_tDevice*> fdos;
  {
    std::lock_guard<std::mutex> guard(bus::state().lock);
    for (nBDS_tDevice* node : bus::state().live) {
      if (node->kind == nBDS_tDevice::Kind::Fdo && node->driver == record) fdos.push_back(node);
    }
  }
  // Each FDO is checked for liveness again inside retireFdo, since retiring one lets driver code
  // run before the next.
  for (nBDS_tDevice* fdo : fdos) bus::retireFdo(fdo);
}

} // extern "C"
