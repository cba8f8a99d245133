// The run-time routing graph over one read-only topography: terminal and edge records with their
// reservation and program counts, the lookups, the route search (route_search.cpp) and the
// topography-level steps of reservation, programming and terminal resets (route_life_cycle.cpp).
//
// The topography keeps no lock: every operation runs under the recursive mutex of the routing
// resources that own it, which also allows only one search at a time over the search state kept here.
#pragma once

#include <stdint.h>

#include "routing_reservation/routing/route_database.h"
#include "routing_reservation/routing/route_programmer.h"
#include "routing_reservation/routing/route_records.h"
#include "routing_reservation/routing/topography_info.h"

namespace qxark {

class AutoRouteProgrammerTransaction;
class AutoRouteUnprogrammerTransaction;

// Options of calculateRoute.
inline constexpr uint32_t kIgnoreReservations = 1u << 0;

// Reset modes: the terminal's first incoming edge, or its first default incoming edge.
inline constexpr uint32_t kResetFirstIncoming = 0;
inline constexpr uint32_t kResetDefaultIncoming = 1;

class Topography {
public:
  Topography(const TopographyInfo& info, RouteProgrammerInterface* programmer);
  Topography(const Topography&) = delete;
  Topography& operator=(const Topography&) = delete;

  // Builds one record per terminal and per edge of the tables (unlinked, unreached, both counts 0,
  // available) into the arrays and takes them as the graph. The arrays hold info's counts.
  void attach(Terminal* terminals, Edge* edges);

  // The terminal with that ID: index ID - 1 when it carries the ID, else the first that does;
  // terminalsEnd() when none.
  Terminal* getTerminalForID(uint32_t terminalID);
  Terminal* terminalsEnd() const { return terminals_ + terminalCount_; }
  bool isTerminal(const Terminal* terminal) const { return terminal != terminalsEnd(); }

  // The route search: the cheapest route from the accepted seeds to each target (see route_search.cpp).
  // True when the search ran and found no route. Routes, their arrays and the route array come from
  // the route and segment allocators.
  bool calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds, uint32_t seedCount,
                      SeedPredicate predicate, const uint32_t* targets, uint32_t targetCount, uint32_t options,
                      Route**& routes, uint32_t& routeCount, tStatus& status);

  // Releases a route's arrays and the route; null is ignored.
  void destroyRoute(Route* route);
  // Destroys every non-null entry, then releases the array.
  void destroyRouteArray(Route** routes, uint32_t count);

  // Appends to list (grown one entry at a time through the route allocator) every reserved incoming
  // edge of the terminal's group's destination members, or of the terminal itself without a group;
  // true when there was one, also when the list could not grow.
  bool isTerminalInUseAsADest(const Terminal& terminal, Edge**& list, uint32_t& count);

  // Life-cycle steps (route_life_cycle.cpp).
  // Programs the segments in order while the status holds no error: an edge not yet programmed has
  // its values written; each segment written (or already programmed) is counted. The number of
  // segments done: those before the first that failed.
  uint64_t programRouteSegments(AutoRouteProgrammerTransaction& transaction, const Segment* segments, uint64_t count,
                                tStatus& status);
  // Takes back the counts of segments [0, count) that programming raised, last first, writing the
  // reset values of terminals whose program count falls to 0.
  void unprogramSegments(AutoRouteUnprogrammerTransaction& transaction, const Segment* segments, uint64_t count,
                         tStatus& status);
  void unprogramRoute(RouteInDB& route);
  void reserveRoute(RouteInDB& route);
  void unreserveRoute(RouteInDB& route);
  void resetTerminal(Terminal& terminal, uint32_t mode, tStatus& status);
  void forceResetTerminal(AutoRouteUnprogrammerTransaction& transaction, Terminal& terminal, uint32_t mode,
                          tStatus& status);

  // Graph helpers.
  uint64_t terminalCount() const { return terminalCount_; }
  uint64_t edgeCount() const { return edgeCount_; }
  Terminal* terminals() const { return terminals_; }
  Edge* edges() const { return edges_; }
  Terminal& targetOf(const Edge& edge) const { return terminals_[edge.info->targetTerminalIndex]; }
  Edge& incomingEdge(const Terminal& terminal, uint32_t position) const {
    return edges_[info_.incomingEdgeMap[terminal.info->firstIncomingPosition + position]];
  }
  Edge* outgoingBegin(const Terminal& terminal) const { return edges_ + terminal.info->firstOutgoingEdge; }
  Edge* outgoingEnd(const Terminal& terminal) const {
    return edges_ + terminal.info->firstOutgoingEdge + terminal.info->outgoingEdgeCount;
  }
  // The terminal's group, or null.
  const TerminalGroupInfo* groupOf(const Terminal& terminal) const {
    const uint32_t group = terminal.info->groupNumber;
    return group != 0 && group <= info_.groupCount ? &info_.groups[group - 1] : nullptr;
  }
  // Whether any incoming edge of the terminal is reserved.
  bool hasReservedIncoming(const Terminal& terminal) const;
  // Whether any incoming edge of the terminal's group's destination members (of the terminal itself
  // without a group) is reserved; a group without destination members answers false.
  bool isDrivenByReservation(const Terminal& terminal) const;
  // The terminal's first incoming edge with the default byte, or null.
  Edge* firstDefaultIncoming(const Terminal& terminal) const;
  // The edge a reset in that mode writes: -89128 when there is none, -52005 for another mode.
  Edge* resetEdge(const Terminal& terminal, uint32_t mode, tStatus& status, uint64_t line) const;

  void setAllocatorContexts(void* context) {
    segmentAllocator_.context = context;
    routeAllocator_.context = context;
  }
  const Allocator& routeAllocator() const { return routeAllocator_; }
  const Allocator& segmentAllocator() const { return segmentAllocator_; }
  const TopographyInfo& getInfo() const { return info_; }
  RouteProgrammerInterface* getProgrammer() const { return programmer_; }

private:
  class Search;
  friend class Search;

  // Writes an edge's programming values through the transaction, each with a fresh status merged into
  // status.
  template <typename Transaction>
  void writeValues(Transaction& transaction, const Edge& edge, tStatus& status);
  void unprogramEdge(AutoRouteUnprogrammerTransaction& transaction, Edge& edge, Terminal& reached, tStatus& status);
  Terminal* terminals_;
  Edge* edges_;
  uint64_t terminalCount_;
  uint64_t edgeCount_;
  uint8_t ignoreReservations_;
  bool hasInvertingEdge_; // whether any inversion variant can exist
  // Search state: the queue of terminals sorted by distance, the targets marked and found.
  Terminal* current_;
  QueueLink queue_;
  uint64_t targetCount_;
  uint64_t targetsFound_;
  Allocator segmentAllocator_;
  Allocator routeAllocator_;
  TopographyInfo info_;
  RouteProgrammerInterface* programmer_;
};

} // namespace qxark
