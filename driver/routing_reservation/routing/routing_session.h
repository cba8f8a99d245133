// Routing sessions: every device session carries one, through which its routing requests reach the
// device's routing resources. A session remembers the routes it created, so that only its own routes
// can be reserved, programmed or destroyed through it, and releases them when it is detached or
// closed. The manager links the current routing resources with all registered sessions.
//
// Lock order: manager mutex, then a session's mutex, then the routing resources' mutex (all
// recursive). Session operations hold the session mutex for their whole body.
#pragma once

#include <stdint.h>

#include "platform/containers/vector.h"
#include "platform/device/io_notifier.h"
#include "platform/device/user_buffer.h"
#include "platform/sync/mutex.h"
#include "routing_reservation/routing/routing_resources.h"

namespace qxark {

// A view of one caller buffer (not owned).
class APALUserBufferWrapper {
public:
  explicit APALUserBufferWrapper(const nQX9713K000::nQXAPAL000::tUserBuffer* buffer) : buffer_(buffer) {}
  virtual ~APALUserBufferWrapper();
  virtual void readFromBuffer(uint64_t offset, void* destination, uint64_t size, tStatus& status);
  virtual void writeToBuffer(uint64_t offset, const void* source, uint64_t size, tStatus& status);
  virtual uint64_t getSize() const;

private:
  const nQX9713K000::nQXAPAL000::tUserBuffer* buffer_;
};

class RoutingResourcesManager;

class RoutingSessionInterface {
public:
  virtual ~RoutingSessionInterface();
  virtual uint32_t queryVersion() = 0;
  virtual uint32_t calculateRoute(uint64_t owner, APALUserBufferWrapper& seeds, uint32_t seedCount,
                                  APALUserBufferWrapper& targets, uint32_t targetCount, uint32_t options,
                                  APALUserBufferWrapper& possibilities, uint32_t& count, tStatus& status) = 0;
  virtual uint32_t calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds, uint32_t seedCount,
                                  const uint32_t* targets, uint32_t targetCount, uint32_t options,
                                  APALUserBufferWrapper& possibilities, uint32_t& count, tStatus& status) = 0;
  virtual void destroyRoute(uint32_t routeID) = 0;
  virtual void reserveRoute(uint32_t routeID, APALUserBufferWrapper& conflicts, uint32_t& count, tStatus& status) = 0;
  virtual void programRoute(uint32_t routeID, tStatus& status) = 0;
  virtual void unreserveRoute(uint32_t routeID) = 0;
  virtual void unprogramRoute(uint32_t routeID) = 0;
  virtual void resetTerminal(uint32_t terminalID, uint32_t mode, tStatus& status) = 0;
  virtual uint32_t calculateResetTerminal(uint64_t owner, uint32_t terminalID, uint32_t mode, tStatus& status) = 0;
  virtual void getRouteTerminalPath(uint32_t routeID, APALUserBufferWrapper& path, uint32_t& count,
                                    tStatus& status) = 0;
  virtual void getTopographyName(APALUserBufferWrapper& name, tStatus& status) = 0;
  virtual void demoteSession() = 0;
  virtual void setRoutingResources(RoutingResourcesInterface* resources) = 0;
  virtual void clearRoutingResources() = 0;
};

class RoutingSessionBase : public RoutingSessionInterface {
public:
  // The most routes a session holds at a time.
  static constexpr uint32_t kMaxRoutes = 4096;
  // Seeds and targets up to this many use the session's own buffers.
  static constexpr uint32_t kFixedEntries = 16;

  // Unregisters from the manager if the derived session has not done so yet.
  ~RoutingSessionBase() override;

  uint32_t queryVersion() override { return 1; }
  uint32_t calculateRoute(uint64_t owner, APALUserBufferWrapper& seeds, uint32_t seedCount,
                          APALUserBufferWrapper& targets, uint32_t targetCount, uint32_t options,
                          APALUserBufferWrapper& possibilities, uint32_t& count, tStatus& status) override;
  uint32_t calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds, uint32_t seedCount,
                          const uint32_t* targets, uint32_t targetCount, uint32_t options,
                          APALUserBufferWrapper& possibilities, uint32_t& count, tStatus& status) override;
  void destroyRoute(uint32_t routeID) override;
  void reserveRoute(uint32_t routeID, APALUserBufferWrapper& conflicts, uint32_t& count, tStatus& status) override;
  void programRoute(uint32_t routeID, tStatus& status) override;
  void unreserveRoute(uint32_t routeID) override;
  void unprogramRoute(uint32_t routeID) override;
  void resetTerminal(uint32_t terminalID, uint32_t mode, tStatus& status) override;
  uint32_t calculateResetTerminal(uint64_t owner, uint32_t terminalID, uint32_t mode, tStatus& status) override;
  void getRouteTerminalPath(uint32_t routeID, APALUserBufferWrapper& path, uint32_t& count, tStatus& status) override;
  void getTopographyName(APALUserBufferWrapper& name, tStatus& status) override;
  void demoteSession() override {}
  void setRoutingResources(RoutingResourcesInterface* resources) override;
  void clearRoutingResources() override;

  bool isConstructed() const { return constructed_; }
  // The IDs of the routes the session owns, oldest first.
  const qxhtl::Vector<uint32_t>& getRouteIDs() const { return routeIDs_; }

protected:
  // The manager calls the session's virtual functions from other threads (a reprogramming demotes
  // every session): the most-derived session registers once it is whole (registerWithManager, when
  // construction left the status without error) and unregisters first thing as it goes.
  RoutingSessionBase(RoutingResourcesManager* manager, tStatus& status);
  void registerWithManager();
  void unregisterFromManager();

  nQX9713K000::nQXAPAL000::tMutex& lock() { return mutex_; }

private:
  friend class RoutingResourcesManager;

  uint32_t calculateRoute_nolock_(uint64_t owner, const RouteCalculationSeedBase* seeds, uint32_t seedCount,
                                  const uint32_t* targets, uint32_t targetCount, uint32_t options,
                                  APALUserBufferWrapper& possibilities, uint32_t& count, tStatus& status);
  // The resources, or null with -52020.
  RoutingResourcesInterface* attached(tStatus& status);
  // The resources for a route the session owns; null with -52020 when detached, -52005 for a route
  // it does not own.
  RoutingResourcesInterface* attachedForOwned(uint32_t routeID, tStatus& status);
  // The position of an owned route ID in the list, or kNotOwned.
  uint64_t findOwned(uint32_t routeID) const;
  // Room for the routes the quota still allows, up to wanted more.
  void reserveRouteIDs(uint64_t wanted, tStatus& status);
  // Keeps routes the resources just stored, or destroys them again with -52000 when they would pass
  // the quota.
  bool adoptRoutes(RoutingResourcesInterface& resources, const uint32_t* routeIDs, uint64_t count, tStatus& status);

  static constexpr uint64_t kNotOwned = ~0ull;

  struct Link {
    Link* next;
    Link* previous;
    RoutingSessionBase* session;
  };
  Link link_;
  RoutingResourcesManager* manager_;
  RoutingResourcesInterface* resources_;
  qxhtl::Vector<uint32_t> routeIDs_;
  nQX9713K000::nQXAPAL000::tMutex mutex_;
  bool constructed_;
  RouteCalculationSeedBase seedBuffer_[kFixedEntries];
  uint32_t targetBuffer_[kFixedEntries];
};

// The session of one device session: tells user mode through its notifier when it lost its routes.
class RoutingSession final : public RoutingSessionBase {
public:
  // The notifier identifier user mode creates for the routing session.
  static constexpr uint32_t kNotifierID = 0x80000000u;

  RoutingSession(RoutingResourcesManager* manager, tStatus& status) : RoutingSessionBase(manager, status) {
    registerWithManager();
  }
  ~RoutingSession() override;

  // Sends one event with an empty payload when the notifier is set up.
  void demoteSession() override;
  // Sets up the notifier, and shuts it down (its final message) when it is set up, under the
  // session's lock: two threads of the session's client and a demote on another client's thread
  // meet here.
  void initializeNotifier(const nQX9713K000::nQXAPAL000::tIONotifierParams& params, tStatus& status);
  void shutdownNotifier();
  // For tests (no lock).
  nQX9713K000::nQXAPAL000::tIONotifier& getNotifier() { return notifier_; }

private:
  nQX9713K000::nQXAPAL000::tIONotifier notifier_;
};

class RoutingResourcesManager {
public:
  explicit RoutingResourcesManager(tStatus& status);
  virtual ~RoutingResourcesManager();
  RoutingResourcesManager(const RoutingResourcesManager&) = delete;
  RoutingResourcesManager& operator=(const RoutingResourcesManager&) = delete;

  // Installs new resources (not owned) and gives them to every registered session.
  virtual void setRoutingResources(RoutingResourcesInterface* resources);
  // Detaches every session (destroying its routes) and demotes it: it stays unregistered until closed.
  virtual void clearRoutingResources();
  // Detaches every session (destroying its routes) and demotes it, as clearRoutingResources does, but
  // keeps it registered: the next resources set are given to it again (the device's quiesce and
  // reprogramming, where the sessions live on).
  void detachSessions();
  virtual void registerRoutingSession(RoutingSessionBase* session);
  virtual void unregisterRoutingSession(RoutingSessionBase* session);

  RoutingResourcesInterface* getRoutingResources() const { return resources_; }
  uint64_t sessionCount() const;

private:
  static void unlink(RoutingSessionBase& session);

  RoutingResourcesInterface* resources_;
  RoutingSessionBase::Link head_;
  nQX9713K000::nQXAPAL000::tMutex mutex_;
  bool constructed_; // the mutex exists
};

} // namespace qxark
