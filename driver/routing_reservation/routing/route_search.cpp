// The route search: a cost-ordered search from the accepted seeds over the topography, with a queue
// of terminals kept sorted through their own links, then the inversion variants of the routes found,
// the removal of duplicates inside terminal groups and the secondary segments of groups with several
// destination members.
#include "platform/status/status_codes.h"
#include "routing_reservation/routing/routing_codes.h"
#include "routing_reservation/routing/topography.h"

namespace qxark {

using nQX9713K000::nQXAPAL000::kStatusBufferTooSmall;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusMemoryFull;

// One use per calculation: run drives the other methods in a fixed order, from reset, seeds and
// targets through search, path extraction and variants to deduplication and secondary segments.
// The queue, distances and marks live in the Topography itself, so two searches on one topography
// must not overlap.
class Topography::Search {
public:
  Search(Topography& topography, tStatus& status) : top_(topography), status_(status), slots_(nullptr), slotCount_(0) {}

  bool run(uint64_t owner, const RouteCalculationSeedBase* seeds, uint32_t seedCount, SeedPredicate predicate,
           const uint32_t* targets, uint32_t targetCount, uint32_t options, Route**& routes, uint32_t& routeCount);

private:
  // The link must belong to a terminal; the queue head is a bare QueueLink, so callers compare
  // against it first.
  static Terminal* terminalOf(QueueLink* link) {
    return reinterpret_cast<Terminal*>(reinterpret_cast<uint8_t*>(link) - offsetof(Terminal, link));
  }
  // Leaves the terminal linked to itself, which makes a second unlink harmless. moveToSortedPlace
  // relies on this, since it unlinks without asking whether the terminal is queued.
  static void unlink(Terminal& terminal) {
    terminal.link.previous->next = terminal.link.next;
    terminal.link.next->previous = terminal.link.previous;
    terminal.link.next = &terminal.link;
    terminal.link.previous = &terminal.link;
  }
  void insertBefore(QueueLink& position, Terminal& terminal) {
    terminal.link.next = &position;
    terminal.link.previous = position.previous;
    position.previous->next = &terminal.link;
    position.previous = &terminal.link;
  }
  // Before the first queued terminal whose distance is at least the terminal's own, else at the tail:
  // among equal distances the terminal queued last comes first.
  void moveToSortedPlace(Terminal& terminal) {
    unlink(terminal);
    QueueLink* position = top_.queue_.next;
    while (position != &top_.queue_ && terminalOf(position)->distance < terminal.distance) position = position->next;
    insertBefore(*position, terminal);
  }
  void resetSearchState();
  // An endpoint-only terminal may be entered only as a target and left only as a seed, so no path
  // runs through it unless it carries such a mark.
  bool isEndpointRefused(const Terminal& from, const Terminal& to) const {
    return ((to.info->flags & kTerminalEndpointOnly) != 0 && !to.target) ||
           ((from.info->flags & kTerminalEndpointOnly) != 0 && !from.seed);
  }
  // Ignoring reservations lifts only the availability test; the endpoint rule holds in either
  // case.
  bool mayTake(const Edge& edge, const Terminal& from) const {
    return (edge.available || top_.ignoreReservations_ != 0) && !isEndpointRefused(from, top_.targetOf(edge));
  }
  bool hasReservedOutgoing(const Terminal& terminal) const {
    for (const Edge* edge = top_.outgoingBegin(terminal); edge != top_.outgoingEnd(terminal); ++edge)
      if (edge->reservationCount != 0) return true;
    return false;
  }
  void relax(Terminal& from);
  bool extractPaths(uint64_t& produced);
  bool addVariant(const Route& route, Route& copy);
  void deduplicateGroups(uint64_t count);
  bool attachSecondarySegments(Route& route);
  void fail(int64_t code, const char* file, uint64_t line) { setRoutingCode(status_, code, file, line); }
  // Destroys every route and the slot array.
  void discardAll() {
    if (slots_ == nullptr) return;
    for (uint64_t s = 0; s < slotCount_; ++s) top_.destroyRoute(slots_[s]);
    top_.routeAllocator_.release(slots_);
    slots_ = nullptr;
  }

  Topography& top_;
  tStatus& status_;
  // Owned here until run hands the array to the caller. Entries are set to null once their route
  // is gone, because discardAll walks all slotCount_ of them.
  Route** slots_;
  uint64_t slotCount_;
};

// Clears what an earlier search left in the shared records. The links are rebuilt without
// unlinking, as their old values are not relied on; this must precede any moveToSortedPlace, which
// follows them.
void Topography::Search::resetSearchState() {
  QueueLink& queue = top_.queue_;
  queue.next = &queue;
  queue.previous = &queue;
  for (uint64_t i = 0; i < top_.terminalCount_; ++i) {
    Terminal& terminal = top_.terminals_[i];
    terminal.predecessor = nullptr;
    terminal.predecessorEdge = nullptr;
    terminal.distance = kUnreached;
    terminal.seed = false;
    terminal.target = false;
    insertBefore(queue, terminal);
  }
  top_.current_ = nullptr;
  top_.targetCount_ = 0;
  top_.targetsFound_ = 0;
}

void Topography::Search::relax(Terminal& from) {
  for (Edge* edge = top_.outgoingBegin(from); edge != top_.outgoingEnd(from); ++edge) {
    if (!mayTake(*edge, from)) continue;
    Terminal& to = top_.targetOf(*edge);
    // Costs add in 64 bits; a sum that reaches the unreached mark does not count as a path.
    const uint64_t distance = uint64_t{from.distance} + edge->info->cost;
    // For example, 0xFFFFFFF0 plus 0x20 gives 0x100000010 and is refused, where 32 bits would wrap
    // to a cheap 0x10. On a tie the path found first stays.
    if (distance >= kUnreached || distance >= to.distance) continue;
    to.distance = static_cast<uint32_t>(distance);
    // The new distance has to be stored before this call, which sorts by it.
    moveToSortedPlace(to);
    to.predecessor = &from;
    to.predecessorEdge = edge;
  }
}

// One route per reached target, in terminal-table order, into the next slots. False on an error.
bool Topography::Search::extractPaths(uint64_t& produced) {
  uint64_t visited = 0;
  for (uint64_t i = 0; i < top_.terminalCount_ && visited < top_.targetCount_; ++i) {
    Terminal& target = top_.terminals_[i];
    if (!target.target) continue;
    ++visited;
    if (!target.seed && target.predecessor == nullptr) continue; // not reached: no route, no error
    // The slots were zeroed by run, so a target that is itself a seed keeps no segments and
    // destinationOf falls back to its start.
    Route& route = *slots_[produced++];
    route.cost = target.distance;
    if (target.seed) {
      route.start = &target;
      continue;
    }
    // Predecessors lead from target to start, so the path is measured first and then filled from
    // its end. For A to B to C the length is 2: segments[1] gets the edge into C, segments[0] the
    // edge into B, and start is A.
    uint32_t length = 0;
    Terminal* start = &target;
    for (; start->predecessor != nullptr; start = start->predecessor) ++length;
    route.start = start;
    route.segmentCount = length;
    route.segments = static_cast<Segment*>(top_.segmentAllocator_.allocate(uint64_t{length} * sizeof(Segment)));
    if (route.segments == nullptr) {
      fail(kStatusBufferTooSmall, kSolverFile, __LINE__);
      return false;
    }
    Terminal* step = &target;
    for (uint32_t k = length; k > 0; --k, step = step->predecessor) route.segments[k - 1] = Segment{step->predecessorEdge, step};
  }
  return true;
}

// Copies the route into copy and looks, from the last segment back, for the first unreserved segment
// that an edge of opposite inversion can replace. False (copy emptied) when none can.
bool Topography::Search::addVariant(const Route& route, Route& copy) {
  // The struct copy also copies the segments pointer; clearing it keeps two routes from owning one
  // block. The secondary segments need no such care because run attaches them only after all
  // variants are made.
  copy = route;
  copy.segments = nullptr;
  if (route.segmentCount != 0) {
    copy.segments = static_cast<Segment*>(top_.segmentAllocator_.allocate(uint64_t{route.segmentCount} * sizeof(Segment)));
    if (copy.segments == nullptr) {
      fail(kStatusMemoryFull, kTopographyFile, __LINE__);
      return false;
    }
    __builtin_memcpy(copy.segments, route.segments, uint64_t{route.segmentCount} * sizeof(Segment));
  }
  for (uint32_t k = copy.segmentCount; k > 0; --k) {
    Segment& segment = copy.segments[k - 1];
    if (segment.edge->reservationCount != 0) continue;
    // The first segment leaves from the route's start, each later one from the terminal the
    // segment before it reached.
    Terminal& source = k == 1 ? *copy.start : *copy.segments[k - 2].terminal;
    for (Edge* alternative = top_.outgoingBegin(source); alternative != top_.outgoingEnd(source); ++alternative) {
      // Only an edge between the same two terminals qualifies, so the rest of the path stays
      // connected and a single exchange is enough to flip the parity.
      if (&top_.targetOf(*alternative) != segment.terminal) continue;
      if ((alternative->info->inverting != 0) == (segment.edge->info->inverting != 0)) continue;
      if (!mayTake(*alternative, source)) continue;
      // The old edge's share is taken out before the new one is added: a route of cost 12 that
      // swaps an edge of 4 for one of 7 costs 15. The first fitting edge is taken, not the
      // cheapest.
      const uint64_t cost = uint64_t{copy.cost} - segment.edge->info->cost + alternative->info->cost;
      if (cost >= kUnreached) continue;
      copy.cost = static_cast<uint32_t>(cost);
      copy.inverted ^= 1;
      segment.edge = alternative;
      return true;
    }
  }
  return false;
}

// Of two routes to different destination members of one group with the same inversion, the dearer
// one goes (on equal cost the later one).
void Topography::Search::deduplicateGroups(uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    // A match needs another destination member in the same group.
    const TerminalGroupInfo* group = slots_[i] != nullptr ? top_.groupOf(*destinationOf(*slots_[i])) : nullptr;
    if (group == nullptr || group->destinationMemberCount < 2) continue;
    // The reference is the surviving route so far, and moves when it loses. With matching routes
    // of cost 7, 5 and 6, the 5 removes the 7 and becomes the reference, then removes the 6.
    uint64_t reference = i;
    for (uint64_t j = i + 1; j < count; ++j) {
      if (slots_[j] == nullptr) continue;
      const Terminal& mine = *destinationOf(*slots_[reference]);
      const Terminal& theirs = *destinationOf(*slots_[j]);
      if (&theirs == &mine || theirs.info->incomingEdgeCount == 0 ||
          theirs.info->groupNumber != mine.info->groupNumber || slots_[j]->inverted != slots_[reference]->inverted)
        continue;
      const uint64_t loser = slots_[reference]->cost > slots_[j]->cost ? reference : j;
      top_.destroyRoute(slots_[loser]);
      slots_[loser] = nullptr;
      if (loser == reference) reference = j;
    }
  }
}

// Every segment reaching a member of a group with several destination members drives the other
// members too, each from its default edge (none when it has none).
bool Topography::Search::attachSecondarySegments(Route& route) {
  // Two passes: the first counts, the second fills. Both must skip the same groups and members, or
  // the second would write past the block. A segment into a group of three destination members
  // adds two entries.
  uint64_t count = 0;
  for (uint32_t k = 0; k < route.segmentCount; ++k) {
    const TerminalGroupInfo* group = top_.groupOf(*route.segments[k].terminal);
    if (group == nullptr || group->destinationMemberCount < 2) continue;
    for (uint32_t m = 0; m < group->destinationMemberCount; ++m)
      if (&top_.terminals_[group->destinationMembers[m]] != route.segments[k].terminal) ++count;
  }
  if (count == 0) return true;
  route.secondarySegments = static_cast<Segment*>(top_.segmentAllocator_.allocate(count * sizeof(Segment)));
  if (route.secondarySegments == nullptr) {
    fail(kStatusMemoryFull, kTopographyFile, __LINE__);
    return false;
  }
  for (uint32_t k = 0; k < route.segmentCount; ++k) {
    const TerminalGroupInfo* group = top_.groupOf(*route.segments[k].terminal);
    if (group == nullptr || group->destinationMemberCount < 2) continue;
    for (uint32_t m = 0; m < group->destinationMemberCount; ++m) {
      Terminal& member = top_.terminals_[group->destinationMembers[m]];
      if (&member == route.segments[k].terminal) continue;
      // The count doubles as the write index, which works because it is still zero from the slot's
      // initialization. The edge may be null, so readers of secondary segments must check it.
      route.secondarySegments[route.secondarySegmentCount++] = Segment{top_.firstDefaultIncoming(member), &member};
    }
  }
  return true;
}

// True is returned only when the search ran and reached no target. Errors, requests with nothing
// to search and found routes all return false, so the caller has to tell them apart by the status
// and routeCount.
bool Topography::Search::run(uint64_t owner, const RouteCalculationSeedBase* seeds, uint32_t seedCount,
                             SeedPredicate predicate, const uint32_t* targets, uint32_t targetCount, uint32_t options,
                             Route**& routes, uint32_t& routeCount) {
  routes = nullptr;
  routeCount = 0;
  if (seedCount == 0) {
    fail(kStatusInvalidParameter, kTopographyFile, __LINE__);
    return false;
  }
  resetSearchState();
  top_.ignoreReservations_ = (options & kIgnoreReservations) != 0 ? 1 : 0;

  bool accepted = false;
  for (uint32_t i = 0; i < seedCount; ++i) {
    const RouteCalculationSeedBase& seed = seeds[i];
    // The predicate is called without a null check, so it must be given. Seeds it rejects are
    // passed over before their ID is looked up, so a bad ID among them raises no error.
    if (!predicate(seed)) continue;
    Terminal* terminal = top_.getTerminalForID(seed.terminalID);
    if (!top_.isTerminal(terminal)) {
      fail(kStatusInvalidParameter, kTopographyFile, __LINE__);
      return false;
    }
    if ((terminal->info->flags & kTerminalOneDirection) != 0 && top_.isDrivenByReservation(*terminal)) continue;
    accepted = true;
    // Of two seeds on one terminal the lower initial cost stays.
    if (terminal->seed && terminal->distance <= seed.initialCost) continue;
    terminal->distance = seed.initialCost;
    moveToSortedPlace(*terminal);
    terminal->seed = true;
  }
  // No seed left or no target asked for is not an error: the status stays untouched and the
  // outputs stay null and zero.
  if (!accepted || targetCount == 0) return false;

  for (uint32_t i = 0; i < targetCount; ++i) {
    Terminal* terminal = top_.getTerminalForID(targets[i]);
    if (!top_.isTerminal(terminal)) {
      fail(kStatusInvalidParameter, kTopographyFile, __LINE__);
      return false;
    }
    if ((terminal->info->flags & kTerminalOneDirection) != 0 && hasReservedOutgoing(*terminal)) continue;
    if (!terminal->target) {
      terminal->target = true;
      ++top_.targetCount_;
    }
  }
  // Tested before groups are expanded, so a request whose own targets were all refused ends here
  // even if their groups have other members.
  if (top_.targetCount_ == 0) return false;

  // A target stands for its whole group: every other destination member becomes a target too.
  uint64_t expansion = 0;
  for (uint32_t i = 0; i < targetCount; ++i) {
    // The loop above has already checked each of these IDs, so the lookup is not tested again.
    Terminal* terminal = top_.getTerminalForID(targets[i]);
    const TerminalGroupInfo* group = top_.groupOf(*terminal);
    if (group == nullptr) continue;
    for (uint32_t m = 0; m < group->destinationMemberCount; ++m) {
      Terminal& member = top_.terminals_[group->destinationMembers[m]];
      if (&member == terminal) continue;
      if (!member.target) {
        member.target = true;
        ++top_.targetCount_;
      }
      ++expansion;
    }
  }

  // Two slots per target: the route found and its inversion variant.
  slotCount_ = 2 * (uint64_t{targetCount} + expansion);
  slots_ = static_cast<Route**>(top_.routeAllocator_.allocate(slotCount_ * sizeof(Route*)));
  if (slots_ == nullptr) {
    fail(kStatusMemoryFull, kTopographyFile, __LINE__);
    return false;
  }
  for (uint64_t s = 0; s < slotCount_; ++s) {
    slots_[s] = static_cast<Route*>(top_.routeAllocator_.allocate(sizeof(Route)));
    if (slots_[s] == nullptr) {
      // The array comes uninitialized, and discardAll reads every entry, so the ones not yet
      // filled must be null first.
      for (uint64_t rest = s; rest < slotCount_; ++rest) slots_[rest] = nullptr;
      fail(kStatusMemoryFull, kTopographyFile, __LINE__);
      discardAll();
      return false;
    }
    *slots_[s] = Route{};
  }

  QueueLink& queue = top_.queue_;
  while (top_.targetsFound_ != top_.targetCount_ && queue.next != &queue) {
    Terminal& from = *terminalOf(queue.next);
    if (from.distance == kUnreached) break; // every terminal left is unreachable
    top_.current_ = &from;
    // A terminal at the head of the queue has its final distance, so a target counts as found when
    // taken out, not when first reached. After the last one its outgoing edges need no look.
    if (from.target) ++top_.targetsFound_;
    unlink(from);
    if (top_.targetsFound_ == top_.targetCount_) break;
    relax(from);
  }

  uint64_t produced = 0;
  if (!extractPaths(produced)) {
    discardAll();
    return false;
  }
  if (produced == 0) {
    discardAll();
    return true;
  }

  uint64_t used = produced;
  for (uint64_t i = 0; i < produced; ++i) {
    Route& route = *slots_[i];
    // The parity of the inverting edges: two of them cancel to 0, three give 1.
    for (uint32_t k = 0; k < route.segmentCount; ++k) route.inverted ^= route.segments[k].edge->info->inverting != 0 ? 1 : 0;
    if (!top_.hasInvertingEdge_) continue; // no alternative of opposite inversion exists anywhere
    // Variants go behind the produced routes. There are at most as many routes as targets, so one
    // variant for each still fits the slots.
    Route& copy = *slots_[used];
    if (addVariant(route, copy)) {
      ++used;
      continue;
    }
    // A false from addVariant means either no alternative or a failed allocation. The status was
    // not fatal when calculateRoute started the search, so it can separate the two here.
    if (status_.isFatal()) {
      discardAll();
      return false;
    }
    // The failed variant still owns its copy of the segments. Releasing it and blanking the slot
    // lets the next route use the same slot.
    top_.segmentAllocator_.release(copy.segments);
    copy = Route{};
  }
  // The slots left over hold blank routes without segments, so releasing the Route block alone is
  // enough.
  for (uint64_t s = used; s < slotCount_; ++s) {
    top_.routeAllocator_.release(slots_[s]);
    slots_[s] = nullptr;
  }

  deduplicateGroups(used);
  uint64_t kept = 0;
  for (uint64_t s = 0; s < used; ++s) {
    if (slots_[s] == nullptr) continue;
    slots_[kept] = slots_[s];
    // The vacated entry is cleared so that discardAll cannot destroy a moved route twice: A, null,
    // B becomes A, B, null.
    if (kept != s) slots_[s] = nullptr;
    ++kept;
  }
  for (uint64_t s = 0; s < kept; ++s) {
    if (!attachSecondarySegments(*slots_[s])) {
      discardAll();
      return false;
    }
    slots_[s]->owner = owner;
    slots_[s]->state = kRouteCalculated;
  }
  // Ownership of the array and its routes passes to the caller here. Search has no destructor, so
  // the slots_ pointer it keeps frees nothing.
  routes = slots_;
  routeCount = static_cast<uint32_t>(kept);
  return false;
}

bool Topography::calculateRoute(uint64_t owner, const RouteCalculationSeedBase* seeds, uint32_t seedCount,
                                SeedPredicate predicate, const uint32_t* targets, uint32_t targetCount,
                                uint32_t options, Route**& routes, uint32_t& routeCount, tStatus& status) {
  // This return comes before routes and routeCount are set, so they keep whatever the caller put
  // in them.
  if (status.isFatal()) return false;
  Search search(*this, status);
  return search.run(owner, seeds, seedCount, predicate, targets, targetCount, options, routes, routeCount);
}

} // namespace qxark
