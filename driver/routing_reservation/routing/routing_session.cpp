/*
 * Carries routing requests from a device session to the device's routing resources and keeps track
 * of which routes each session owns. A request locks the session, checks that resources are
 * attached and, where it names a route, that the route is owned; then it calls the resources and
 * copies results into the caller's buffer. New route IDs enter the owned list only once the caller
 * has been told of them or is about to be. The manager keeps registered sessions in a ring, hands
 * them resources and takes these away again. Sessions are locked from within the manager's lock,
 * so code holding a session's lock must not call the manager.
 */
#include "routing_reservation/routing/routing_session.h"

#include "routing_reservation/routing/routing_codes.h"

namespace qxark {

using nQX9713K000::nQXAPAL000::kStatusBufferTooSmall;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusMemoryFull;
using Lock = nQX9713K000::nQXAPAL000::tAutoLock<nQX9713K000::nQXAPAL000::tMutex>;

namespace {

// Heap arrays for requests with more entries than the session's own buffers hold.
template <typename T>
class RequestArray {
public:
  // With 16 fixed entries, 16 fit and 17 go to the heap. A failed allocation shows only in status,
  // so callers check that before they use data().
  RequestArray(T* fixed, uint32_t fixedCount, uint32_t count, tStatus& status) : data_(fixed), heap_(false) {
    if (count <= fixedCount) return;
    data_ = new (status, nQX9713K000::nQXAPAL000::kDefaultMemory) T[count]();
    heap_ = true;
  }
  ~RequestArray() {
    if (heap_) delete[] data_;
  }
  // A copy would delete the same heap array a second time.
  RequestArray(const RequestArray&) = delete;
  RequestArray& operator=(const RequestArray&) = delete;
  T* data() const { return data_; }

private:
  T* data_;
  bool heap_;
};

// The block must go back to the helper that produced it. It is passed on even when it is still
// null, as after a calculation that found nothing.
void releaseBlock(RoutingResourcesInterface& resources, void* block) { resources.getAllocHelper().release(block); }

} // namespace

// ---- The caller's buffers ------------------------------------------------------------------------------

APALUserBufferWrapper::~APALUserBufferWrapper() {}

// The wrapper checks neither buffer_ nor the range itself; the wrapped buffer must outlive it, and
// errors come back through status.
void APALUserBufferWrapper::readFromBuffer(uint64_t offset, void* destination, uint64_t size, tStatus& status) {
  buffer_->read(offset, destination, size, status);
}

void APALUserBufferWrapper::writeToBuffer(uint64_t offset, const void* source, uint64_t size, tStatus& status) {
  buffer_->write(offset, source, size, status);
}

uint64_t APALUserBufferWrapper::getSize() const { return buffer_->getSize(); }

// ---- Sessions ----------------------------------------------------------------------------------------------

RoutingSessionInterface::~RoutingSessionInterface() {}

// A link that points to itself marks an unregistered session; unregisterRoutingSession relies on
// that. Registering is left to the derived class, since the manager may call virtual functions as
// soon as the session is in the ring.
RoutingSessionBase::RoutingSessionBase(RoutingResourcesManager* manager, tStatus& status)
    : link_{&link_, &link_, this}, manager_(manager), resources_(nullptr), routeIDs_(), mutex_(status),
      constructed_(false), seedBuffer_(), targetBuffer_() {
  constructed_ = status.isNotFatal();
}

RoutingSessionBase::~RoutingSessionBase() { unregisterFromManager(); }

void RoutingSessionBase::registerWithManager() {
  if (constructed_ && manager_ != nullptr) manager_->registerRoutingSession(this);
}

// Call this without holding the session mutex: the manager takes its own mutex first and then the
// session's.
void RoutingSessionBase::unregisterFromManager() {
  // The manager destroys the session's routes as it lets it go; a second call finds it unlinked.
  if (constructed_ && manager_ != nullptr) manager_->unregisterRoutingSession(this);
}

RoutingResourcesInterface* RoutingSessionBase::attached(tStatus& status) {
  if (resources_ == nullptr) setRoutingCode(status, kStatusNoRoutingResources, kSessionFile, __LINE__);
  return resources_;
}

// Attachment is tested before ownership, so a detached session reports missing resources whatever
// the ID.
RoutingResourcesInterface* RoutingSessionBase::attachedForOwned(uint32_t routeID, tStatus& status) {
  RoutingResourcesInterface* resources = attached(status);
  if (resources == nullptr || findOwned(routeID) != kNotOwned) return resources;
  setRoutingCode(status, kStatusInvalidParameter, kSessionFile, __LINE__);
  return nullptr;
}

uint64_t RoutingSessionBase::findOwned(uint32_t routeID) const {
  for (uint64_t i = 0; i < routeIDs_.size(); ++i)
    if (routeIDs_[i] == routeID) return i;
  return kNotOwned;
}

// The wanted number may come straight from a caller, so it is capped by the quota before it sizes
// anything. With 4090 routes held and 100 wanted, room is 6 and the list grows to 4096 at most.
void RoutingSessionBase::reserveRouteIDs(uint64_t wanted, tStatus& status) {
  const uint64_t room = routeIDs_.size() < kMaxRoutes ? kMaxRoutes - routeIDs_.size() : 0;
  const uint64_t needed = routeIDs_.size() + (wanted < room ? wanted : room);
  if (routeIDs_.capacity() < needed) routeIDs_.reserve(needed, status);
}

bool RoutingSessionBase::adoptRoutes(RoutingResourcesInterface& resources, const uint32_t* routeIDs, uint64_t count,
                                     tStatus& status) {
  // The routes already exist in the resources at this point. Dropping them without destroying them
  // would leave them stored with no session to release them.
  if (routeIDs_.size() + count > kMaxRoutes) {
    for (uint64_t i = 0; i < count; ++i) resources.destroyRoute(routeIDs[i]);
    setRoutingCode(status, kStatusMemoryFull, kSessionFile, __LINE__);
    return false;
  }
  for (uint64_t i = 0; i < count; ++i) routeIDs_.push_back(routeIDs[i], status);
  return true;
}

// Seeds and targets are copied out of the caller's buffers once, and the calculation works on the
// copies, so later changes to the buffers have no effect on it.
uint32_t RoutingSessionBase::calculateRoute(uint64_t owner, APALUserBufferWrapper& seeds, uint32_t seedCount,
                                            APALUserBufferWrapper& targets, uint32_t targetCount, uint32_t options,
                                            APALUserBufferWrapper& possibilities, uint32_t& count, tStatus& status) {
  if (!constructed_ || status.isFatal()) return 0;
  Lock lock(mutex_);
  if (attached(status) == nullptr) return 0;
  // Counts come from the request: checked before they size anything.
  if (seedCount > kMaxCalculationTerminals || targetCount > kMaxCalculationTerminals) {
    setRoutingCode(status, kStatusInvalidParameter, kSessionFile, __LINE__);
    return 0;
  }
  // Up to 16 entries land in buffers that belong to the session, which is why the mutex has to be
  // held until the calculation is done.
  RequestArray<RouteCalculationSeedBase> seedArray(seedBuffer_, kFixedEntries, seedCount, status);
  RequestArray<uint32_t> targetArray(targetBuffer_, kFixedEntries, targetCount, status);
  if (status.isFatal()) return 0;
  // Exactly the entries the counts name, whatever the buffers' sizes.
  seeds.readFromBuffer(0, seedArray.data(), uint64_t{seedCount} * sizeof(RouteCalculationSeedBase), status);
  targets.readFromBuffer(0, targetArray.data(), uint64_t{targetCount} * sizeof(uint32_t), status);
  if (status.isFatal()) return 0;
  return calculateRoute_nolock_(owner, seedArray.data(), seedCount, targetArray.data(), targetCount, options,
                                possibilities, count, status);
}

// For arrays the calling code already holds. The counts are not checked here; the resources refuse
// more than 1024 of either.
uint32_t RoutingSessionBase::calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds, uint32_t seedCount,
                                            const uint32_t* targets, uint32_t targetCount, uint32_t options,
                                            APALUserBufferWrapper& possibilities, uint32_t& count, tStatus& status) {
  if (!constructed_ || status.isFatal()) return 0;
  Lock lock(mutex_);
  if (attached(status) == nullptr) return 0;
  return calculateRoute_nolock_(owner, seeds, seedCount, targets, targetCount, options, possibilities, count, status);
}

// The caller holds the mutex and has found the session attached, so resources_ is used without a
// test. On entry count is the room in possibilities, in entries; with success it becomes the
// number written.
uint32_t RoutingSessionBase::calculateRoute_nolock_(uint64_t owner, const RouteCalculationSeedBase* seeds,
                                                    uint32_t seedCount, const uint32_t* targets, uint32_t targetCount,
                                                    uint32_t options, APALUserBufferWrapper& possibilities,
                                                    uint32_t& count, tStatus& status) {
  if (status.isFatal()) return 0;
  RoutingResourcesInterface& resources = *resources_;
  // Grown before the calculation, so that keeping the new IDs never allocates.
  reserveRouteIDs(count, status);
  RoutePossibilityBase* found = nullptr;
  uint32_t foundCount = 0;
  const uint32_t noRoute =
      resources.calculateRoute(owner, seeds, seedCount, targets, targetCount, options, found, foundCount, status);
  uint32_t result = 0;
  if (status.isNotFatal()) {
    // A caller never owns routes it was not told about.
    const auto destroyFound = [&] {
      for (uint32_t i = 0; i < foundCount; ++i) resources.destroyRoute(found[i].routeID);
    };
    // Nothing is written when the room is short. With room for 2 and 5 routes found, count becomes
    // 5 and all five routes are destroyed, so the caller can repeat the call with a larger buffer.
    if (foundCount > count) {
      count = foundCount;
      setRoutingCode(status, kStatusBufferTooSmall, kSessionFile, __LINE__);
      destroyFound();
    } else if (routeIDs_.size() + foundCount > kMaxRoutes) {
      // Zero rather than the number found, because a larger buffer would not help here: the
      // session has to give up routes first.
      count = 0;
      setRoutingCode(status, kStatusMemoryFull, kSessionFile, __LINE__);
      destroyFound();
    } else {
      count = foundCount;
      // Written before the IDs are adopted, so that a failed copy can still destroy the routes
      // without touching the owned list.
      possibilities.writeToBuffer(0, found, uint64_t{foundCount} * sizeof(RoutePossibilityBase), status);
      if (status.isFatal()) {
        destroyFound();
      } else {
        for (uint32_t i = 0; i < foundCount; ++i) routeIDs_.push_back(found[i].routeID, status);
        result = noRoute;
      }
    }
  }
  // Reached after failures as well, since the block may have been grown before the calculation
  // failed.
  releaseBlock(resources, found);
  return result;
}

// An ID the session does not own is ignored without an error, as there is no status to report it
// in. This keeps one session from destroying another's routes.
void RoutingSessionBase::destroyRoute(uint32_t routeID) {
  if (!constructed_) return;
  Lock lock(mutex_);
  const uint64_t position = findOwned(routeID);
  if (position == kNotOwned) return;
  routeIDs_.erase(routeIDs_.begin() + position);
  if (resources_ != nullptr) resources_->destroyRoute(routeID);
}

// On entry count is the room in conflicts, in entries; after the reservation it is the number
// copied. With 5 conflicts and room for 3, the first 3 are written and count is 3.
void RoutingSessionBase::reserveRoute(uint32_t routeID, APALUserBufferWrapper& conflicts, uint32_t& count,
                                      tStatus& status) {
  if (!constructed_ || status.isFatal()) return;
  Lock lock(mutex_);
  RoutingResourcesInterface* resources = attachedForOwned(routeID, status);
  if (resources == nullptr) return;
  RouteConflict* list = nullptr;
  uint32_t listCount = 0;
  resources->reserveRoute(routeID, list, listCount, status);
  // As many conflicting routes as the caller has room for; a short buffer is no error of its own.
  count = listCount < count ? listCount : count;
  if (count != 0) {
    // By now status normally carries the conflict itself. A separate status lets the copy run all
    // the same and keeps a copy error from replacing the reason the reservation failed.
    tStatus copyStatus;
    conflicts.writeToBuffer(0, list, uint64_t{count} * sizeof(RouteConflict), copyStatus);
    if (copyStatus.isFatal()) count = 0;
  }
  releaseBlock(*resources, list);
}

void RoutingSessionBase::programRoute(uint32_t routeID, tStatus& status) {
  if (!constructed_ || status.isFatal()) return;
  Lock lock(mutex_);
  RoutingResourcesInterface* resources = attachedForOwned(routeID, status);
  if (resources == nullptr) return;
  resources->programRoute(routeID, status);
}

// Without a status parameter, a detached session or a route it does not own makes this a silent
// no-op; unprogramRoute behaves the same way.
void RoutingSessionBase::unreserveRoute(uint32_t routeID) {
  if (!constructed_) return;
  Lock lock(mutex_);
  if (resources_ != nullptr && findOwned(routeID) != kNotOwned) resources_->unreserveRoute(routeID);
}

void RoutingSessionBase::unprogramRoute(uint32_t routeID) {
  if (!constructed_) return;
  Lock lock(mutex_);
  if (resources_ != nullptr && findOwned(routeID) != kNotOwned) resources_->unprogramRoute(routeID);
}

// A reset names a terminal, not a route, so attachment is the only thing checked here.
void RoutingSessionBase::resetTerminal(uint32_t terminalID, uint32_t mode, tStatus& status) {
  if (!constructed_ || status.isFatal()) return;
  Lock lock(mutex_);
  RoutingResourcesInterface* resources = attached(status);
  if (resources != nullptr) resources->resetTerminal(terminalID, mode, status);
}

uint32_t RoutingSessionBase::calculateResetTerminal(uint64_t owner, uint32_t terminalID, uint32_t mode,
                                                    tStatus& status) {
  if (!constructed_ || status.isFatal()) return 0;
  Lock lock(mutex_);
  RoutingResourcesInterface* resources = attached(status);
  if (resources == nullptr) return 0;
  // Room for the one ID is made first, so that adopting the route needs no allocation. With the
  // quota used up no room is added, and adoptRoutes then destroys the new route and reports the
  // error.
  reserveRouteIDs(1, status);
  const uint32_t routeID = resources->calculateResetTerminal(owner, terminalID, mode, status);
  // An ID of 0 means there is no route to own, which is not an error by itself.
  if (status.isFatal() || routeID == 0) return 0;
  return adoptRoutes(*resources, &routeID, 1, status) ? routeID : 0;
}

void RoutingSessionBase::getRouteTerminalPath(uint32_t routeID, APALUserBufferWrapper& path, uint32_t& count,
                                              tStatus& status) {
  if (!constructed_ || status.isFatal()) return;
  Lock lock(mutex_);
  RoutingResourcesInterface* resources = attachedForOwned(routeID, status);
  if (resources == nullptr) return;
  uint32_t* ids = nullptr;
  uint32_t length = 0;
  resources->getRouteTerminalPath(routeID, ids, length, status);
  if (status.isNotFatal()) {
    // The path is written whole or not at all. With room for 2 and a path of 3 terminals, nothing
    // is written and count becomes 3, the size to retry with.
    if (count < length) {
      setRoutingCode(status, kStatusBufferTooSmall, kSessionFile, __LINE__);
    } else {
      path.writeToBuffer(0, ids, uint64_t{length} * sizeof(uint32_t), status);
    }
    count = length;
  }
  releaseBlock(*resources, ids);
}

void RoutingSessionBase::getTopographyName(APALUserBufferWrapper& name, tStatus& status) {
  if (!constructed_ || status.isFatal()) return;
  Lock lock(mutex_);
  RoutingResourcesInterface* resources = attached(status);
  if (resources == nullptr) return;
  const char* text = resources->getTopInfo().name;
  uint64_t length = 0;
  while (text != nullptr && text[length] != '\0') ++length;
  // The terminator needs room too: a name of 6 characters takes 7 bytes, so a buffer of 6 is
  // refused. A null name counts as length 0.
  if (name.getSize() <= length) {
    setRoutingCode(status, kStatusBufferTooSmall, kSessionFile, __LINE__);
    return;
  }
  name.writeToBuffer(0, text != nullptr ? text : "", length + 1, status);
}

// Only the pointer changes. Route IDs already in the list belong to the earlier resources, so
// clearRoutingResources has to run before different ones are set.
void RoutingSessionBase::setRoutingResources(RoutingResourcesInterface* resources) {
  if (!constructed_) return;
  Lock lock(mutex_);
  resources_ = resources;
}

void RoutingSessionBase::clearRoutingResources() {
  if (!constructed_) return;
  Lock lock(mutex_);
  if (resources_ != nullptr) {
    // Newest first, each ID leaving the list before its route is destroyed. The pointer is dropped
    // last because the loop needs it; a second call finds it null and does nothing.
    while (!routeIDs_.empty()) {
      const uint32_t routeID = routeIDs_.back();
      routeIDs_.erase(routeIDs_.end() - 1);
      resources_->destroyRoute(routeID);
    }
  }
  resources_ = nullptr;
}

// The session leaves the ring before its notifier goes, so the manager cannot demote it halfway
// through. Leaving this to the base destructor would be too late, as notifier_ is gone by then.
RoutingSession::~RoutingSession() {
  unregisterFromManager();
  shutdownNotifier();
}

void RoutingSession::demoteSession() {
  if (!isConstructed()) return;
  Lock guard(lock());
  if (!notifier_.isInitialized()) return;
  // A demotion has nobody to report to, so a failed notification is dropped and the manager
  // carries on with the next session.
  tStatus status;
  notifier_.notify(nullptr, 0, status);
}

void RoutingSession::initializeNotifier(const nQX9713K000::nQXAPAL000::tIONotifierParams& params, tStatus& status) {
  if (!isConstructed() || status.isFatal()) return;
  Lock guard(lock());
  notifier_.initialize(params, status);
}

void RoutingSession::shutdownNotifier() {
  // Without its mutex the session never set the notifier up.
  if (!isConstructed()) return;
  Lock guard(lock());
  // The test makes the destructor's call harmless for a session whose notifier was never set up.
  if (notifier_.isInitialized()) notifier_.shutdown();
}

// ---- The manager --------------------------------------------------------------------------------------

RoutingResourcesManager::RoutingResourcesManager(tStatus& status)
    : resources_(nullptr), head_{&head_, &head_, nullptr}, mutex_(status), constructed_(status.isNotFatal()) {}

// Sessions are not owned here, yet they unregister through a plain pointer to the manager, so they
// must be gone before it is.
RoutingResourcesManager::~RoutingResourcesManager() {}

// Needs the manager mutex. In a ring of head, A, B, unlinking A joins head and B and points A's
// link at itself, the mark of an unregistered session.
void RoutingResourcesManager::unlink(RoutingSessionBase& session) {
  RoutingSessionBase::Link& link = session.link_;
  link.previous->next = link.next;
  link.next->previous = link.previous;
  link.next = &link;
  link.previous = &link;
}

void RoutingResourcesManager::setRoutingResources(RoutingResourcesInterface* resources) {
  if (!constructed_) return;
  Lock lock(mutex_);
  // Kept as well as handed out, so that sessions registering later receive the same resources.
  resources_ = resources;
  for (RoutingSessionBase::Link* link = head_.next; link != &head_; link = link->next)
    link->session->setRoutingResources(resources);
}

void RoutingResourcesManager::clearRoutingResources() {
  if (!constructed_) return;
  Lock lock(mutex_);
  // Takes the first session until the ring is empty. Stepping along link->next would not work
  // here, since unlink points it back at the session's own link.
  while (head_.next != &head_) {
    RoutingSessionBase& session = *head_.next->session;
    unlink(session);
    // Routes go before the demotion is sent, so whoever receives the event finds them already
    // destroyed.
    session.clearRoutingResources();
    session.demoteSession();
  }
  resources_ = nullptr;
}

void RoutingResourcesManager::detachSessions() {
  if (!constructed_) return;
  Lock lock(mutex_);
  // The links stay as they are, so an ordinary walk works and setRoutingResources reaches the same
  // sessions later.
  for (RoutingSessionBase::Link* link = head_.next; link != &head_; link = link->next) {
    link->session->clearRoutingResources();
    link->session->demoteSession();
  }
  resources_ = nullptr;
}

// The session must not be in the ring already; linking it twice would break the chain. Attaching
// and linking happen under one lock, so a change of resources cannot slip in between and miss the
// session.
void RoutingResourcesManager::registerRoutingSession(RoutingSessionBase* session) {
  if (!constructed_ || session == nullptr) return;
  Lock lock(mutex_);
  if (resources_ != nullptr) session->setRoutingResources(resources_);
  RoutingSessionBase::Link& link = session->link_;
  link.next = &head_;
  link.previous = head_.previous;
  head_.previous->next = &link;
  head_.previous = &link;
}

void RoutingResourcesManager::unregisterRoutingSession(RoutingSessionBase* session) {
  if (!constructed_ || session == nullptr) return;
  Lock lock(mutex_);
  // A session that clearRoutingResources let go, or that already unregistered, points to itself
  // and needs nothing more. This is what lets both the derived and the base destructor call in.
  if (session->link_.next == &session->link_) return;
  unlink(*session);
  session->clearRoutingResources();
}

uint64_t RoutingResourcesManager::sessionCount() const {
  uint64_t count = 0;
  for (const RoutingSessionBase::Link* link = head_.next; link != &head_; link = link->next) ++count;
  return count;
}

} // namespace qxark
