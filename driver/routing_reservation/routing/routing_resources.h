// Everything routing needs on one device: the topography, the route database, the lock and the
// allocation helper through which result blocks reach callers. Route calculation and the queries are
// in routing_resources.cpp, reservation, programming, release and terminal resets in
// route_life_cycle.cpp.
//
// Every operation takes the object's recursive mutex for its whole body; the route programmer is
// called with it held. Callers (routing sessions) hold their own session mutex around it.
#pragma once

#include <stdint.h>

#include "platform/sync/mutex.h"
#include "routing_reservation/routing/route_database.h"
#include "routing_reservation/routing/route_records.h"
#include "routing_reservation/routing/topography.h"

namespace qxark {

// One result of a calculation as it reaches the caller.
struct RoutePossibilityBase {
  uint32_t routeID;
  uint32_t destinationTerminalID;
  uint32_t cost;
  uint32_t seedIndex; // the request's seed the route starts from, kNoSeed when none matches
  uint8_t inverted;
  uint8_t padding[3];
};
static_assert(sizeof(RoutePossibilityBase) == 20);
inline constexpr uint32_t kNoSeed = 0xFFFFFFFFu;

// One entry of a failed reservation's conflict list.
struct RouteConflict {
  uint64_t owner;
  uint32_t routeID;
  uint8_t padding[4];
};
static_assert(sizeof(RouteConflict) == 16);

// The most seeds and targets a calculation takes.
inline constexpr uint32_t kMaxCalculationTerminals = 1024;

class RoutingResourcesInterface {
public:
  virtual ~RoutingResourcesInterface();
  virtual AllocHelper getAllocHelper() const = 0;
  virtual const TopographyInfo& getTopInfo() const = 0;
  virtual void resetTerminal(uint32_t terminalID, uint32_t mode, tStatus& status) = 0;
  virtual uint32_t calculateResetTerminal(uint64_t owner, uint32_t terminalID, uint32_t mode, tStatus& status) = 0;
  virtual void resetAllTerminalsToDefault(tStatus& status) = 0;
  // 1 when no route exists, else 0. possibilities is replaced through the allocation helper when the
  // count it holds (count on entry) is too small; count holds the entries produced.
  virtual uint32_t calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds, uint32_t seedCount,
                                  const uint32_t* targets, uint32_t targetCount, uint32_t options,
                                  RoutePossibilityBase*& possibilities, uint32_t& count, tStatus& status) = 0;
  virtual void destroyRoute(uint32_t routeID) = 0;
  // On a conflict, conflicts (from the allocation helper) lists the routes in the way; conflictCount is
  // written only then, so the caller sets it to 0 first.
  virtual void reserveRoute(uint32_t routeID, RouteConflict*& conflicts, uint32_t& conflictCount, tStatus& status) = 0;
  virtual void unreserveRoute(uint32_t routeID) = 0;
  virtual void programRoute(uint32_t routeID, tStatus& status) = 0;
  virtual void unprogramRoute(uint32_t routeID) = 0;
  // The terminal IDs of a stored route: its start, then the terminal each segment reaches.
  virtual void getRouteTerminalPath(uint32_t routeID, uint32_t*& path, uint32_t& count, tStatus& status) = 0;
  // The route's state, 0 for an unknown ID.
  virtual uint32_t getRouteState(uint32_t routeID) = 0;
};

class RoutingResources : public RoutingResourcesInterface {
public:
  static bool seedHasInversionConstraint(const RouteCalculationSeedBase& seed) { return seed.inversionConstraint != 0; }
  static bool seedDoesNotHaveInversionConstraint(const RouteCalculationSeedBase& seed) {
    return seed.inversionConstraint == 0;
  }

  ~RoutingResources() override;

  AllocHelper getAllocHelper() const override { return allocHelper_; }
  const TopographyInfo& getTopInfo() const override { return topography_.getInfo(); }
  void resetTerminal(uint32_t terminalID, uint32_t mode, tStatus& status) override;
  uint32_t calculateResetTerminal(uint64_t owner, uint32_t terminalID, uint32_t mode, tStatus& status) override;
  void resetAllTerminalsToDefault(tStatus& status) override;
  uint32_t calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds, uint32_t seedCount,
                          const uint32_t* targets, uint32_t targetCount, uint32_t options,
                          RoutePossibilityBase*& possibilities, uint32_t& count, tStatus& status) override;
  void destroyRoute(uint32_t routeID) override;
  void reserveRoute(uint32_t routeID, RouteConflict*& conflicts, uint32_t& conflictCount, tStatus& status) override;
  void unreserveRoute(uint32_t routeID) override;
  void programRoute(uint32_t routeID, tStatus& status) override;
  void unprogramRoute(uint32_t routeID) override;
  void getRouteTerminalPath(uint32_t routeID, uint32_t*& path, uint32_t& count, tStatus& status) override;
  uint32_t getRouteState(uint32_t routeID) override;

  bool isConstructed() const { return constructed_; }
  // For inspection (tests, the command-line program); callers hold no lock, so only between operations.
  Topography& getTopography() { return topography_; }
  const RouteDatabase& getDatabase() const { return database_; }
  RouteDatabase& getDatabase() { return database_; }

protected:
  // The derived class attaches its terminal and edge records to the topography.
  RoutingResources(const TopographyInfo& info, RouteProgrammerInterface* programmer, AllocHelper allocHelper,
                   tStatus& status);
  // Unprograms, unreserves and removes every stored route, last first.
  void releaseAllRoutes();

  Topography topography_;

private:
  void removeRoute(RouteInDB& route);
  // The stored route with that ID when it is in that state, else null with -52005.
  RouteInDB* findInState(uint32_t routeID, uint32_t state, tStatus& status);
  // The reservation checks; the edges they blame go into the conflict-edge list.
  bool checkReservation(RouteInDB& route, Edge**& blamed, uint32_t& blamedCount);
  void collectConflicts(Edge* const* blamed, uint32_t blamedCount, RouteConflict*& conflicts, uint32_t& conflictCount);
  // Stores both passes' routes and fills the possibility entries.
  void storeRoutes(Route* const* routes, uint32_t count, bool inverted, const RouteCalculationSeedBase* seeds,
                   uint32_t seedCount, RoutePossibilityBase* possibilities, tStatus& status);

  RouteDatabase database_;
  bool constructed_;
  AllocHelper allocHelper_;
  nQX9713K000::nQXAPAL000::tMutex mutex_;
};

} // namespace qxark
