/*
 * Turns seed and target terminals into stored routes that callers afterwards name by ID. A
 * calculation checks its input, lets the topography search twice (seeds without an inversion
 * constraint, then seeds with one), merges both result arrays, copies the survivors into the
 * database and reports an entry for each. The arrays serve that one call; what lasts is the
 * database copy, which the path and state queries look up under the same mutex. Result blocks grow
 * through the allocation helper and are the caller's to release. On destruction the stored routes
 * are taken back from the topography first.
 */
#include "routing_reservation/routing/routing_resources.h"

#include "routing_reservation/routing/grow_only_heap.h"
#include "routing_reservation/routing/routing_codes.h"

namespace qxark {

using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusMemoryFull;
using Lock = nQX9713K000::nQXAPAL000::tAutoLock<nQX9713K000::nQXAPAL000::tMutex>;

namespace {

// Moves the last remaining route into the first hole, repeatedly; the number of routes left.
uint32_t compact(Route** routes, uint32_t count) {
  // Order is not kept. With A, null, B, null the end drops to 3, B moves into slot 1 and the end
  // becomes 2, so A, B remain and 2 is returned. An array of nulls gives 0.
  uint32_t end = count;
  for (uint32_t i = 0; i < end; ++i) {
    if (routes[i] != nullptr) continue;
    while (end > i && routes[end - 1] == nullptr) --end;
    // From i on there are only holes. Without this stop, routes[end - 1] would lie before i, and
    // before the array itself when i is 0.
    if (end == i) break;
    routes[i] = routes[end - 1];
    routes[end - 1] = nullptr;
    --end;
  }
  return end;
}

} // namespace

RoutingResourcesInterface::~RoutingResourcesInterface() {}

// constructed_ starts false and is settled in the body, because mutex_ is initialised after it and
// reports through status. The operations test the flag before they lock.
RoutingResources::RoutingResources(const TopographyInfo& info, RouteProgrammerInterface* programmer,
                                   AllocHelper allocHelper, tStatus& status)
    : topography_(info, programmer), database_(), constructed_(false), allocHelper_(allocHelper), mutex_(status) {
  constructed_ = status.isNotFatal();
}

RoutingResources::~RoutingResources() { releaseAllRoutes(); }

// The loop ends only because removeRoute shrinks the database, so that method must reach removeAt
// on every path.
void RoutingResources::releaseAllRoutes() {
  if (!constructed_) return;
  Lock lock(mutex_);
  while (database_.size() != 0) removeRoute(database_[database_.size() - 1]);
}

// Takes a stored route back to calculated, then out of the database.
void RoutingResources::removeRoute(RouteInDB& route) {
  // The state is read afresh for the second test, so a programmed route that unprogramRoute leaves
  // reserved is unreserved in the same call.
  if (route.state == kRouteProgrammed) topography_.unprogramRoute(route);
  if (route.state == kRouteReserved) topography_.unreserveRoute(route);
  database_.removeAt(database_.indexOf(&route));
}

void RoutingResources::storeRoutes(Route* const* routes, uint32_t count, bool inverted,
                                   const RouteCalculationSeedBase* seeds, uint32_t seedCount,
                                   RoutePossibilityBase* possibilities, tStatus& status) {
  for (uint32_t i = 0; i < count && status.isNotFatal(); ++i) {
    const Route& route = *routes[i];
    const uint32_t routeID = database_.add(route, status);
    const uint32_t startID = route.start->info->terminalID;
    uint32_t seedIndex = kNoSeed;
    // The first seed with the route's start terminal and this pass's kind of constraint wins. With
    // seeds (5, unconstrained) and (5, constrained), a route of the constrained pass starting at 5
    // gets index 1, not 0.
    for (uint32_t s = 0; s < seedCount; ++s) {
      if (seeds[s].terminalID == startID && (seeds[s].inversionConstraint != 0) == inverted) {
        seedIndex = s;
        break;
      }
    }
    possibilities[i] = RoutePossibilityBase{routeID, destinationOf(route)->info->terminalID, route.cost, seedIndex,
                                            route.inverted, {0, 0, 0}};
  }
}

// On entry count is the capacity of possibilities in entries, on success the number of entries
// filled. A return of 0 does not mean a route was found: failures return 0 too, so status has to
// be looked at first.
uint32_t RoutingResources::calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds, uint32_t seedCount,
                                          const uint32_t* targets, uint32_t targetCount, uint32_t options,
                                          RoutePossibilityBase*& possibilities, uint32_t& count, tStatus& status) {
  if (!constructed_ || status.isFatal()) return 0;
  Lock lock(mutex_);
  if (seedCount > kMaxCalculationTerminals || targetCount > kMaxCalculationTerminals) {
    setRoutingCode(status, kStatusInvalidParameter, kResourcesFile, __LINE__);
    return 0;
  }
  // All IDs are checked before the search starts, so a bad one is refused while there is nothing
  // to undo.
  for (uint32_t i = 0; i < seedCount; ++i) {
    if (!topography_.isTerminal(topography_.getTerminalForID(seeds[i].terminalID))) {
      setRoutingCode(status, kStatusInvalidParameter, kResourcesFile, __LINE__);
      return 0;
    }
  }
  for (uint32_t i = 0; i < targetCount; ++i) {
    if (!topography_.isTerminal(topography_.getTerminalForID(targets[i]))) {
      setRoutingCode(status, kStatusInvalidParameter, kResourcesFile, __LINE__);
      return 0;
    }
  }

  ScopedArena arena(topography_, kCalculationChunkSize, kArenaAlignment);
  Route** plain = nullptr;
  uint32_t plainCount = 0;
  const bool plainEmpty = topography_.calculateRoute(owner, seeds, seedCount, seedDoesNotHaveInversionConstraint,
                                                     targets, targetCount, options, plain, plainCount, status);
  if (status.isFatal()) return 0;
  Route** constrained = nullptr;
  uint32_t constrainedCount = 0;
  const bool constrainedEmpty = topography_.calculateRoute(owner, seeds, seedCount, seedHasInversionConstraint, targets,
                                                           targetCount, options, constrained, constrainedCount, status);
  // Only the first pass's array is given back here; the topography must leave nothing to destroy
  // when a pass fails.
  if (status.isFatal()) {
    topography_.destroyRouteArray(plain, plainCount);
    return 0;
  }

  const uint64_t total = uint64_t{plainCount} + constrainedCount;
  // Sized before duplicates are dropped, so the block may end up larger than needed: 3 and 2
  // routes with one duplicate pair make room for 5 entries and fill 4. The sum is taken in 64 bits
  // so that it cannot wrap.
  if (total > count) {
    void* grown = allocHelper_.resize(possibilities, total * sizeof(RoutePossibilityBase), allocHelper_.context);
    if (grown == nullptr) {
      setRoutingCode(status, kStatusMemoryFull, kResourcesFile, __LINE__);
      topography_.destroyRouteArray(plain, plainCount);
      topography_.destroyRouteArray(constrained, constrainedCount);
      return 0;
    }
    possibilities = static_cast<RoutePossibilityBase*>(grown);
    count = static_cast<uint32_t>(total);
  }

  // A route from a seed with the inversion constraint reports the opposite of its path's parity.
  for (uint32_t i = 0; i < constrainedCount; ++i) constrained[i]->inverted ^= 1;
  // Of a route of each pass to one destination with one inversion, the cheaper stays (the first pass's
  // on equal cost).
  for (uint32_t a = 0; a < plainCount; ++a) {
    for (uint32_t b = 0; b < constrainedCount; ++b) {
      Route* const other = constrained[b];
      if (other == nullptr || destinationOf(*other)->info->terminalID != destinationOf(*plain[a])->info->terminalID ||
          other->inverted != plain[a]->inverted)
        continue;
      if (other->cost < plain[a]->cost) {
        topography_.destroyRoute(plain[a]);
        plain[a] = nullptr;
      } else {
        topography_.destroyRoute(other);
        constrained[b] = nullptr;
      }
      // This also protects the next comparison, since plain[a] may just have become null. At most
      // one route of the second pass is weighed against each route of the first.
      break;
    }
  }
  const uint32_t plainLeft = compact(plain, plainCount);
  const uint32_t constrainedLeft = compact(constrained, constrainedCount);
  count = plainLeft + constrainedLeft;

  // The database size before storing is the rollback mark: if an add fails in either pass,
  // truncating to it removes the routes of both. The second storeRoutes call does nothing once
  // status is fatal.
  const uint64_t stored = database_.size();
  storeRoutes(plain, plainLeft, false, seeds, seedCount, possibilities, status);
  storeRoutes(constrained, constrainedLeft, true, seeds, seedCount, possibilities + plainLeft, status);
  if (status.isFatal()) database_.truncate(stored);

  topography_.destroyRouteArray(plain, plainLeft);
  topography_.destroyRouteArray(constrained, constrainedLeft);
  if (status.isFatal()) return 0;
  return count == 0 && (plainEmpty || constrainedEmpty) ? 1 : 0;
}

void RoutingResources::getRouteTerminalPath(uint32_t routeID, uint32_t*& path, uint32_t& count, tStatus& status) {
  if (!constructed_ || status.isFatal()) return;
  Lock lock(mutex_);
  const RouteInDB* route = database_.find(routeID);
  if (route == nullptr) {
    setRoutingCode(status, kStatusInvalidParameter, kResourcesFile, __LINE__);
    return;
  }
  // A path has one terminal more than it has segments: 2 segments give 3 IDs. The block grows only
  // if the caller's count is smaller than that.
  const uint64_t length = route->segments.size() + 1;
  if (count < length) {
    void* grown = allocHelper_.resize(path, length * sizeof(uint32_t), allocHelper_.context);
    if (grown == nullptr) {
      setRoutingCode(status, kStatusMemoryFull, kResourcesFile, __LINE__);
      return;
    }
    path = static_cast<uint32_t*>(grown);
  }
  count = static_cast<uint32_t>(length);
  path[0] = route->startTerminal->info->terminalID;
  for (uint64_t k = 0; k + 1 < length; ++k) path[k + 1] = route->segments[k].terminal->info->terminalID;
}

uint32_t RoutingResources::getRouteState(uint32_t routeID) {
  if (!constructed_) return 0;
  Lock lock(mutex_);
  const RouteInDB* route = database_.find(routeID);
  return route != nullptr ? route->state : 0;
}

} // namespace qxark
