/*
 * Holds the basic operations of the routing graph: binding its records to the read-only tables,
 * looking terminals up, asking what is reserved, and freeing routes. The constructor leaves the
 * graph empty, and attach must run before the reservation queries, which index the arrays it
 * stores. Those queries go from a terminal through the incoming-edge map to each edge's
 * reservationCount, widening to the whole group where there is one.
 */
#include "routing_reservation/routing/topography.h"

#include "routing_reservation/routing/grow_only_heap.h"

namespace qxark {

// Allocates before releasing, so both blocks exist during the copy. On failure it returns null and
// leaves old untouched, still owned by the caller.
void* Allocator::grow(void* old, uint64_t keptSize, uint64_t newSize) const {
  void* const fresh = allocate(newSize);
  if (fresh == nullptr) return nullptr;
  if (old != nullptr && keptSize != 0) __builtin_memcpy(fresh, old, keptSize < newSize ? keptSize : newSize);
  release(old);
  return fresh;
}

RouteProgrammerInterface::~RouteProgrammerInterface() {}

// A queue_ linked to itself is empty. The info record is copied, but its pointers still refer to
// the caller's tables, which must outlive this object.
Topography::Topography(const TopographyInfo& info, RouteProgrammerInterface* programmer)
    : terminals_(nullptr), edges_(nullptr), terminalCount_(0), edgeCount_(0), ignoreReservations_(0),
      hasInvertingEdge_(false),
      current_(nullptr), queue_{&queue_, &queue_}, targetCount_(0), targetsFound_(0),
      segmentAllocator_{growOnlyHeapResizeFn, nullptr}, routeAllocator_{growOnlyHeapResizeFn, nullptr}, info_(info),
      programmer_(programmer) {}

void Topography::attach(Terminal* terminals, Edge* edges) {
  for (uint32_t i = 0; i < info_.terminalCount; ++i) {
    Terminal& terminal = terminals[i];
    terminal.info = &info_.terminals[i];
    // A link pointing at itself marks the terminal as being in no queue.
    terminal.link.next = &terminal.link;
    terminal.link.previous = &terminal.link;
    terminal.predecessor = nullptr;
    terminal.predecessorEdge = nullptr;
    terminal.distance = kUnreached;
    terminal.seed = false;
    terminal.target = false;
  }
  hasInvertingEdge_ = false;
  for (uint32_t i = 0; i < info_.edgeCount; ++i) {
    edges[i] = Edge{&info_.edges[i], 0, 0, true};
    if (info_.edges[i].inverting != 0) hasInvertingEdge_ = true;
  }
  terminals_ = terminals;
  edges_ = edges;
  terminalCount_ = info_.terminalCount;
  edgeCount_ = info_.edgeCount;
}

Terminal* Topography::getTerminalForID(uint32_t terminalID) {
  // IDs usually equal index + 1, so ID 5 is tried at index 4 before the scan. Zero is excluded
  // because 0 - 1 would wrap to a huge index.
  if (terminalID != 0 && terminalID <= terminalCount_ && terminals_[terminalID - 1].info->terminalID == terminalID)
    return &terminals_[terminalID - 1];
  for (uint64_t i = 0; i < terminalCount_; ++i)
    if (terminals_[i].info->terminalID == terminalID) return &terminals_[i];
  return terminalsEnd();
}

void Topography::destroyRoute(Route* route) {
  if (route == nullptr) return;
  // The arrays go first, since their pointers are read from the route itself.
  segmentAllocator_.release(route->segments);
  segmentAllocator_.release(route->secondarySegments);
  routeAllocator_.release(route);
}

void Topography::destroyRouteArray(Route** routes, uint32_t count) {
  if (routes == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) destroyRoute(routes[i]);
  routeAllocator_.release(routes);
}

bool Topography::hasReservedIncoming(const Terminal& terminal) const {
  for (uint32_t i = 0; i < terminal.info->incomingEdgeCount; ++i)
    if (incomingEdge(terminal, i).reservationCount != 0) return true;
  return false;
}

bool Topography::isDrivenByReservation(const Terminal& terminal) const {
  const TerminalGroupInfo* group = groupOf(terminal);
  if (group == nullptr) return hasReservedIncoming(terminal);
  for (uint32_t m = 0; m < group->destinationMemberCount; ++m)
    if (hasReservedIncoming(terminals_[group->destinationMembers[m]])) return true;
  return false;
}

Edge* Topography::firstDefaultIncoming(const Terminal& terminal) const {
  for (uint32_t i = 0; i < terminal.info->incomingEdgeCount; ++i) {
    Edge& edge = incomingEdge(terminal, i);
    if (edge.info->isDefault != 0) return &edge;
  }
  return nullptr;
}

bool Topography::isTerminalInUseAsADest(const Terminal& terminal, Edge**& list, uint32_t& count) {
  const TerminalGroupInfo* group = groupOf(terminal);
  // An ungrouped terminal counts as its own single member, so one loop serves both cases.
  const uint32_t members = group != nullptr ? group->destinationMemberCount : 1;
  bool found = false;
  for (uint32_t m = 0; m < members; ++m) {
    const Terminal& member = group != nullptr ? terminals_[group->destinationMembers[m]] : terminal;
    for (uint32_t i = 0; i < member.info->incomingEdgeCount; ++i) {
      Edge& edge = incomingEdge(member, i);
      if (edge.reservationCount == 0) continue;
      found = true;
      // Grows by one pointer: with count 2, two entries are copied into room for three. If it
      // fails, list and count stay valid and later edges are still tried.
      void* grown = routeAllocator_.grow(list, uint64_t{count} * sizeof(Edge*), (uint64_t{count} + 1) * sizeof(Edge*));
      if (grown == nullptr) continue; // the list lacks this edge
      list = static_cast<Edge**>(grown);
      list[count++] = &edge;
    }
  }
  return found;
}

} // namespace qxark
