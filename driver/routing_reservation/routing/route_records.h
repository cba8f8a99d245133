// The run-time records of a routing topography and the records that route calculations produce and
// requests carry.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/status/status.h"
#include "routing_reservation/routing/topography_info.h"

namespace qxark {

using tStatus = nQXAPALS100::tStatus;

struct Edge;

// The search queue's link; a terminal not in the queue links to itself.
struct QueueLink {
  QueueLink* next;
  QueueLink* previous;
};

struct Terminal {
  const TerminalInfo* info;
  QueueLink link;
  Terminal* predecessor;
  Edge* predecessorEdge;
  uint32_t distance; // kUnreached when the search has not reached it
  bool seed;
  bool target;
};

struct Edge {
  const EdgeInfo* info;
  uint32_t reservationCount; // reserved routes using the edge
  uint32_t programCount;     // programmed routes using the edge
  bool available;            // false while another incoming edge of the same target is reserved
};

inline constexpr uint32_t kUnreached = 0xFFFFFFFFu;

// Route states.
inline constexpr uint32_t kRouteCalculated = 100;
inline constexpr uint32_t kRouteReserved = 200;
inline constexpr uint32_t kRouteProgrammed = 300;

} // namespace qxark

namespace qxgta {

// One step of a path: the edge taken and the terminal it reaches.
template <typename TerminalT, typename EdgeT>
struct PathSegment {
  EdgeT* edge;
  TerminalT* terminal;
};

} // namespace qxgta

namespace qxark {

using Segment = qxgta::PathSegment<Terminal, Edge>;
static_assert(sizeof(Segment) == 16);

// A seed as requests carry it.
struct RouteCalculationSeedBase {
  uint32_t terminalID;
  uint32_t initialCost;
  uint8_t inversionConstraint; // nonzero: the route must report the opposite of its path's parity
  uint8_t padding[3];
};
static_assert(sizeof(RouteCalculationSeedBase) == 12);

using SeedPredicate = bool (*)(const RouteCalculationSeedBase& seed);

// A calculated route; its destination is the terminal of its last segment, or its start without one.
struct Route {
  Terminal* start;
  Segment* segments;
  uint32_t cost;
  uint32_t segmentCount;
  uint64_t owner;
  uint32_t state;
  uint8_t inverted;
  uint32_t secondarySegmentCount;
  Segment* secondarySegments;
};

inline Terminal* destinationOf(const Route& route) {
  return route.segmentCount != 0 ? route.segments[route.segmentCount - 1].terminal : route.start;
}

// A block source: resize (old block, size in bytes, context) returns the new block; size 0 releases.
// Neither kind copies the old content.
using ResizeFn = void* (*)(void* oldBlock, uint64_t size, void* context);

struct Allocator {
  ResizeFn resize;
  void* context;

  void* allocate(uint64_t size) const { return resize(nullptr, size, context); }
  void release(void* block) const {
    if (block != nullptr) resize(block, 0, context);
  }
  // A block of newSize bytes holding the first keptSize bytes of old; old is released only when the
  // new block was had, so a failure (null) leaves old as it was.
  void* grow(void* old, uint64_t keptSize, uint64_t newSize) const;
};

// The allocation helper of the routing resources takes the same form.
using AllocHelper = Allocator;

} // namespace qxark
