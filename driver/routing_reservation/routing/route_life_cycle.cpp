// The life cycle of stored routes: calculated (100), reserved (200), programmed (300). Routes share
// edges: reservation and program counts per edge make every step shareable, so the hardware is
// written only by the first route that programs an edge and the last one that unprograms it.
#include "routing_reservation/routing/grow_only_heap.h"
#include "routing_reservation/routing/routing_codes.h"
#include "routing_reservation/routing/routing_resources.h"

namespace qxark {

using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusMemoryFull;
using Lock = nQX9713K000::nQXAPAL000::tAutoLock<nQX9713K000::nQXAPAL000::tMutex>;

// ---- Transactions ------------------------------------------------------------------------------------

void AutoRouteProgrammerTransaction::write(uint32_t resourceIndex, uint32_t reg, uint32_t value, tStatus& status) {
  // begin is sent with the first write, so a transaction without register writes never reaches the
  // programmer. started_ keeps begin from being repeated after a failure, while begun_ records
  // whether it succeeded.
  if (!started_) {
    started_ = true;
    programmer_->begin(status_);
    begun_ = status_.isNotFatal();
  }
  programmer_->write(resourceIndex, reg, value, status);
}

// Committing is an explicit call here, because the caller still has to see an error from it before
// it changes the route's state. Without a successful begin it does nothing.
void AutoRouteProgrammerTransaction::commit() {
  if (begun_) programmer_->commit(status_);
}

// Errors of begin are dropped and begun_ is set regardless, so that the destructor sends the
// matching commit.
void AutoRouteUnprogrammerTransaction::write(uint32_t resourceIndex, uint32_t reg, uint32_t value, tStatus& status) {
  if (!begun_) {
    tStatus beginStatus;
    programmer_->begin(beginStatus);
    begun_ = true;
  }
  programmer_->write(resourceIndex, reg, value, status);
}

// The commit runs when the transaction leaves its scope. The object must therefore be destroyed
// while the routing mutex is still held.
AutoRouteUnprogrammerTransaction::~AutoRouteUnprogrammerTransaction() {
  if (!begun_) return;
  tStatus commitStatus;
  programmer_->commit(commitStatus);
}

// ---- Topography steps ---------------------------------------------------------------------------------

namespace {

void markIncoming(Topography& topography, const Terminal& terminal, bool available) {
  for (uint32_t i = 0; i < terminal.info->incomingEdgeCount; ++i) topography.incomingEdge(terminal, i).available = available;
}

} // namespace

// Each register write gets a fresh status, so one failed write does not keep the remaining values
// from being tried. The errors are merged into status afterwards.
template <typename Transaction>
void Topography::writeValues(Transaction& transaction, const Edge& edge, tStatus& status) {
  const uint32_t resourceIndex = targetOf(edge).info->resourceIndex;
  for (uint32_t v = 0; v < edge.info->programmingValueCount; ++v) {
    const RegisterSetting& setting = info_.programmingValues[edge.info->firstProgrammingValue + v];
    tStatus writeStatus;
    transaction.write(resourceIndex, setting.reg, setting.value, writeStatus);
    status.merge(writeStatus);
  }
}

// Returns how many leading segments were dealt with, which is the count the caller passes to
// unprogramSegments to undo them. Segments without an edge are included: if the second of three
// has none and the third fails to write, the result is 2.
uint64_t Topography::programRouteSegments(AutoRouteProgrammerTransaction& transaction, const Segment* segments,
                                          uint64_t count, tStatus& status) {
  uint64_t done = 0;
  for (; done < count && status.isNotFatal(); ++done) {
    Edge* const edge = segments[done].edge;
    if (edge == nullptr) continue; // a member without a default edge: nothing to drive
    // A non-zero count means another programmed route already drives this edge, so its values are
    // on the hardware and only the count goes up.
    if (edge->programCount == 0) {
      const uint32_t resourceIndex = targetOf(*edge).info->resourceIndex;
      for (uint32_t v = 0; v < edge->info->programmingValueCount && status.isNotFatal(); ++v) {
        const RegisterSetting& setting = info_.programmingValues[edge->info->firstProgrammingValue + v];
        transaction.write(resourceIndex, setting.reg, setting.value, status);
      }
      if (status.isFatal()) break; // this segment is not counted
    }
    ++edge->programCount;
  }
  return done;
}

// Only the last user of an edge changes the hardware: a count going from 2 to 1 writes nothing,
// from 1 to 0 it writes the values of the terminal's first incoming edge. Terminals flagged
// kTerminalKeepValue keep their setting even then.
void Topography::unprogramEdge(AutoRouteUnprogrammerTransaction& transaction, Edge& edge, Terminal& reached,
                               tStatus& status) {
  if (edge.programCount != 0) --edge.programCount;
  if (edge.programCount != 0 || (reached.info->flags & kTerminalKeepValue) != 0) return;
  if (reached.info->incomingEdgeCount == 0) {
    setRoutingCode(status, kStatusNoResetEdge, kTopographyFile, __LINE__);
    return;
  }
  writeValues(transaction, incomingEdge(reached, 0), status);
}

// Runs from the last segment back to the first, the reverse of programming. count may be smaller
// than the route when only part of it was programmed.
void Topography::unprogramSegments(AutoRouteUnprogrammerTransaction& transaction, const Segment* segments,
                                   uint64_t count, tStatus& status) {
  for (uint64_t k = count; k > 0; --k)
    if (segments[k - 1].edge != nullptr) unprogramEdge(transaction, *segments[k - 1].edge, *segments[k - 1].terminal, status);
}

// Main segments go before secondary ones, the reverse of the order in which
// RoutingResources::programRoute writes them. The caller must have checked that the route is
// programmed, since the counts go down without a look at its state.
void Topography::unprogramRoute(RouteInDB& route) {
  AutoRouteUnprogrammerTransaction transaction(info_, programmer_);
  tStatus status; // unprogramming reports nothing
  unprogramSegments(transaction, route.segments.data(), route.segments.size(), status);
  unprogramSegments(transaction, route.secondarySegments.data(), route.secondarySegments.size(), status);
  route.state = kRouteReserved;
}

// Does no checking itself: checkReservation must have passed under the same lock. Segments whose
// edge is already reserved only raise the count, which is how routes share an edge.
void Topography::reserveRoute(RouteInDB& route) {
  const auto reserve = [this](const qxhtl::Vector<Segment>& segments) {
    for (const Segment& segment : segments) {
      if (segment.edge == nullptr) continue;
      // With three incoming edges and the second one reserved, the flags become false, true,
      // false. The edge's own flag has to be set after markIncoming, which clears it along with
      // the others.
      if (++segment.edge->reservationCount == 1) {
        // The terminal is now driven through this edge: its other incoming edges are taken.
        markIncoming(*this, *segment.terminal, false);
        segment.edge->available = true;
      }
    }
  };
  reserve(route.secondarySegments);
  reserve(route.segments);
  route.state = kRouteReserved;
}

// When the last reservation of an edge goes, the incoming edges of its terminal all become
// available again. That holds because checkReservation lets only one of them be reserved at a
// time. The test for 0 keeps the count from wrapping.
void Topography::unreserveRoute(RouteInDB& route) {
  const auto unreserve = [this](const qxhtl::Vector<Segment>& segments) {
    for (const Segment& segment : segments) {
      if (segment.edge == nullptr || segment.edge->reservationCount == 0) continue;
      if (--segment.edge->reservationCount == 0) markIncoming(*this, *segment.terminal, true);
    }
  };
  unreserve(route.segments);
  unreserve(route.secondarySegments);
  route.state = kRouteCalculated;
}

// Picks the edge whose values count as the reset state of a terminal: its first incoming edge or
// its first default one, by mode. Returns null with an error in status for an unknown mode or a
// terminal without such an edge. line is the caller's, so the error points at the place that
// asked.
Edge* Topography::resetEdge(const Terminal& terminal, uint32_t mode, tStatus& status, uint64_t line) const {
  Edge* edge = nullptr;
  if (mode == kResetFirstIncoming) {
    edge = terminal.info->incomingEdgeCount != 0 ? &incomingEdge(terminal, 0) : nullptr;
  } else if (mode == kResetDefaultIncoming) {
    edge = firstDefaultIncoming(terminal);
  } else {
    setRoutingCode(status, kStatusInvalidParameter, kTopographyFile, line);
    return nullptr;
  }
  if (edge == nullptr) setRoutingCode(status, kStatusNoResetEdge, kTopographyFile, line);
  return edge;
}

// Writes the reset values without looking at reservations or changing any count; resetTerminal
// makes the reservation check first.
void Topography::forceResetTerminal(AutoRouteUnprogrammerTransaction& transaction, Terminal& terminal, uint32_t mode,
                                    tStatus& status) {
  Edge* edge = resetEdge(terminal, mode, status, __LINE__);
  if (edge != nullptr) writeValues(transaction, *edge, status);
}

// Expects the routing mutex to be held. A terminal driven by a reservation is refused before any
// write, and a group without destination members is left alone without an error.
void Topography::resetTerminal(Terminal& terminal, uint32_t mode, tStatus& status) {
  if (status.isFatal()) return;
  const TerminalGroupInfo* group = groupOf(terminal);
  if (group != nullptr && group->destinationMemberCount == 0) return;
  if (isDrivenByReservation(terminal)) {
    setRoutingCode(status, kStatusTerminalResetRefused, kTopographyFile, __LINE__);
    return;
  }
  AutoRouteUnprogrammerTransaction transaction(info_, programmer_);
  if (group == nullptr) {
    forceResetTerminal(transaction, terminal, mode, status);
    return;
  }
  // Members whose first incoming edge is their default edge get it written; the last one whose first
  // incoming edge is another is reset with the mode asked for.
  Terminal* last = nullptr;
  // If A has a default first edge and B and C do not, A is written in the loop and C is reset
  // after it. B is not written. A member without any default incoming edge adds an error but can
  // still become the last one.
  for (uint32_t m = 0; m < group->destinationMemberCount; ++m) {
    Terminal& member = terminals_[group->destinationMembers[m]];
    tStatus memberStatus;
    Edge* first = member.info->incomingEdgeCount != 0 ? &incomingEdge(member, 0) : nullptr;
    if (first != nullptr && first->info->isDefault != 0) {
      writeValues(transaction, *first, memberStatus);
    } else {
      if (firstDefaultIncoming(member) == nullptr)
        setRoutingCode(memberStatus, kStatusNoResetEdge, kTopographyFile, __LINE__);
      last = &member;
    }
    status.merge(memberStatus);
  }
  if (last != nullptr) forceResetTerminal(transaction, *last, mode, status);
}

// ---- Operations of the routing resources ----------------------------------------------------------------

namespace {

// Adds one pointer by growing the list a single entry at a time. When memory runs out the list and
// its count stay as they were, so the blame may be incomplete but remains readable.
void appendEdge(const Allocator& allocator, Edge**& list, uint32_t& count, Edge* edge) {
  void* grown = allocator.grow(list, uint64_t{count} * sizeof(Edge*), (uint64_t{count} + 1) * sizeof(Edge*));
  if (grown == nullptr) return; // the list lacks that edge
  list = static_cast<Edge**>(grown);
  list[count++] = edge;
}

} // namespace

// Changes no reservation. It does not stop at the first conflict, because blamed should name the
// edges behind every obstacle, and the same edge may get in more than once. The result does not
// depend on the list: passed is cleared even if an edge could not be appended.
bool RoutingResources::checkReservation(RouteInDB& route, Edge**& blamed, uint32_t& blamedCount) {
  bool passed = true;
  const Terminal& start = *route.startTerminal;
  if ((start.info->flags & kTerminalOneDirection) != 0 && topography_.isTerminalInUseAsADest(start, blamed, blamedCount))
    passed = false;
  const Terminal& destination = *route.destination();
  // A one-direction terminal cannot be driven and drive others at the same time, so a reserved
  // edge leaving the destination blocks the route.
  if ((destination.info->flags & kTerminalOneDirection) != 0) {
    for (Edge* edge = topography_.outgoingBegin(destination); edge != topography_.outgoingEnd(destination); ++edge) {
      if (edge->reservationCount == 0) continue;
      passed = false;
      appendEdge(topography_.routeAllocator(), blamed, blamedCount, edge);
    }
  }
  // A segment whose edge was taken by a reservation that drives the same terminal another way.
  const auto checkSegments = [&](const qxhtl::Vector<Segment>& segments) {
    for (const Segment& segment : segments) {
      // An edge that is already reserved stays available, so a route that wants the same edge
      // passes and shares it.
      if (segment.edge == nullptr || segment.edge->available) continue;
      passed = false;
      topography_.isTerminalInUseAsADest(*segment.terminal, blamed, blamedCount);
    }
  };
  checkSegments(route.secondarySegments);
  checkSegments(route.segments);
  return passed;
}

// Lists each blocking route once, however many of the blamed edges it uses. The list comes from
// allocHelper_ and not from the arena, because it has to outlive reserveRoute. On entry conflicts
// must be null or a block of that helper, since it is passed to grow as the old block.
void RoutingResources::collectConflicts(Edge* const* blamed, uint32_t blamedCount, RouteConflict*& conflicts,
                                        uint32_t& conflictCount) {
  conflictCount = 0;
  for (uint64_t r = 0; r < database_.size(); ++r) {
    const RouteInDB& other = database_[r];
    // Routes that are only calculated hold no edges and cannot block anything.
    if (other.state != kRouteReserved && other.state != kRouteProgrammed) continue;
    bool blocking = false;
    for (uint32_t e = 0; e < blamedCount && !blocking; ++e) blocking = other.uses(blamed[e]);
    if (!blocking) continue;
    // Grown one entry at a time: a fresh block, the earlier entries copied, the old block released.
    void* grown = allocHelper_.grow(conflicts, uint64_t{conflictCount} * sizeof(RouteConflict),
                                    (uint64_t{conflictCount} + 1) * sizeof(RouteConflict));
    // Out of memory ends the search; the entries gathered so far stay valid and counted.
    if (grown == nullptr) return;
    conflicts = static_cast<RouteConflict*>(grown);
    conflicts[conflictCount++] = RouteConflict{other.owner, other.routeID, {0, 0, 0, 0}};
  }
}

// An unknown ID and a route in another state give the same error, so callers cannot tell the two
// apart.
RouteInDB* RoutingResources::findInState(uint32_t routeID, uint32_t state, tStatus& status) {
  RouteInDB* route = database_.find(routeID);
  if (route != nullptr && route->state == state) return route;
  setRoutingCode(status, kStatusInvalidParameter, kResourcesFile, __LINE__);
  return nullptr;
}

void RoutingResources::reserveRoute(uint32_t routeID, RouteConflict*& conflicts, uint32_t& conflictCount,
                                    tStatus& status) {
  if (!constructed_ || status.isFatal()) return;
  Lock lock(mutex_);
  RouteInDB* route = findInState(routeID, kRouteCalculated, status);
  if (route == nullptr) return;
  // Declared after the lock, so it is destroyed first: the allocator contexts it installs are
  // shared by the whole topography and must be reset while the mutex is still held.
  ScopedArena arena(topography_, kReservationChunkSize, kArenaAlignment);
  Edge** blamed = nullptr;
  uint32_t blamedCount = 0;
  if (checkReservation(*route, blamed, blamedCount)) {
    topography_.reserveRoute(*route);
  } else {
    setRoutingCode(status, kStatusReservationConflict, kTopographyFile, __LINE__);
  }
  // Without blamed edges both output parameters keep what the caller put in, so they have to be
  // initialised before the call.
  if (blamedCount != 0) collectConflicts(blamed, blamedCount, conflicts, conflictCount);
}

// Secondary segments are programmed before the main ones, and the main ones only if that
// succeeded. If other programmed routes already drive the edges, no segment is written and just
// the counts and the state change.
void RoutingResources::programRoute(uint32_t routeID, tStatus& status) {
  if (!constructed_ || status.isFatal()) return;
  Lock lock(mutex_);
  RouteInDB* route = findInState(routeID, kRouteReserved, status);
  if (route == nullptr) return;
  // The start terminal is put back to its reset edge first; a refusal (it is driven) changes nothing.
  tStatus resetStatus;
  topography_.resetTerminal(*route->startTerminal, kResetFirstIncoming, resetStatus);

  AutoRouteProgrammerTransaction transaction(topography_.getInfo(), topography_.getProgrammer(), status);
  const uint64_t secondaryDone = topography_.programRouteSegments(transaction, route->secondarySegments.data(),
                                                                  route->secondarySegments.size(), status);
  uint64_t mainDone = 0;
  if (status.isNotFatal())
    mainDone = topography_.programRouteSegments(transaction, route->segments.data(), route->segments.size(), status);
  // The commit comes before the test of status, so that a commit error also leads to the undo
  // below instead of to the programmed state.
  transaction.commit();
  if (status.isNotFatal()) {
    route->state = kRouteProgrammed;
    return;
  }
  // A failed write: what this call counted is taken back, as unprogramming does, so the counts keep
  // telling what the hardware holds. The route stays reserved.
  AutoRouteUnprogrammerTransaction undo(topography_.getInfo(), topography_.getProgrammer());
  // The undo reports into a status of its own, which leaves the error that caused it in the
  // caller's status.
  tStatus undoStatus;
  topography_.unprogramSegments(undo, route->segments.data(), mainDone, undoStatus);
  topography_.unprogramSegments(undo, route->secondarySegments.data(), secondaryDone, undoStatus);
}

// An unknown ID or a route that is not programmed is ignored without an error, so the call can be
// repeated.
void RoutingResources::unprogramRoute(uint32_t routeID) {
  if (!constructed_) return;
  Lock lock(mutex_);
  RouteInDB* route = database_.find(routeID);
  if (route != nullptr && route->state == kRouteProgrammed) topography_.unprogramRoute(*route);
}

void RoutingResources::unreserveRoute(uint32_t routeID) {
  if (!constructed_) return;
  Lock lock(mutex_);
  RouteInDB* route = database_.find(routeID);
  if (route == nullptr) return;
  // Unprogramming puts the route into the reserved state, so the next test then applies to it as
  // well. With the two tests swapped, a programmed route would stay reserved.
  if (route->state == kRouteProgrammed) topography_.unprogramRoute(*route);
  if (route->state == kRouteReserved) topography_.unreserveRoute(*route);
}

void RoutingResources::destroyRoute(uint32_t routeID) {
  if (!constructed_) return;
  Lock lock(mutex_);
  RouteInDB* route = database_.find(routeID);
  if (route != nullptr) removeRoute(*route);
}

void RoutingResources::resetTerminal(uint32_t terminalID, uint32_t mode, tStatus& status) {
  if (!constructed_ || status.isFatal()) return;
  Terminal* terminal = topography_.getTerminalForID(terminalID);
  // The lookup result is validated before it is dereferenced, so an unknown ID ends in
  // kStatusInvalidParameter.
  if (!topography_.isTerminal(terminal)) {
    setRoutingCode(status, kStatusInvalidParameter, kResourcesFile, __LINE__);
    return;
  }
  Lock lock(mutex_);
  topography_.resetTerminal(*terminal, mode, status);
}

void RoutingResources::resetAllTerminalsToDefault(tStatus& status) {
  if (!constructed_ || status.isFatal()) return;
  Lock lock(mutex_);
  for (uint64_t i = 0; i < topography_.terminalCount(); ++i) {
    Terminal& terminal = topography_.terminals()[i];
    // Terminals without incoming edges have nothing to be reset to and would only add errors.
    if (terminal.info->incomingEdgeCount == 0) continue;
    // Topography::resetTerminal returns at once on a fatal status, so each terminal gets a fresh
    // one. A terminal refused because a reservation drives it therefore shows up in status but
    // does not stop the others.
    tStatus terminalStatus;
    topography_.resetTerminal(terminal, kResetFirstIncoming, terminalStatus);
    status.merge(terminalStatus);
  }
}

// Stores a reset as an ordinary one-segment route and returns its ID, or 0 on failure. Nothing is
// written or reserved here: the route is only calculated and goes through reserveRoute and
// programRoute like others.
uint32_t RoutingResources::calculateResetTerminal(uint64_t owner, uint32_t terminalID, uint32_t mode, tStatus& status) {
  if (!constructed_ || status.isFatal()) return 0;
  Lock lock(mutex_);
  ScopedArena arena(topography_, kReservationChunkSize, kArenaAlignment);
  Terminal* terminal = topography_.getTerminalForID(terminalID);
  if (!topography_.isTerminal(terminal)) {
    setRoutingCode(status, kStatusInvalidParameter, kTopographyFile, __LINE__);
    return 0;
  }
  const Allocator& allocator = topography_.routeAllocator();
  Route* route = static_cast<Route*>(allocator.allocate(sizeof(Route)));
  Segment* segment = route != nullptr ? static_cast<Segment*>(topography_.segmentAllocator().allocate(sizeof(Segment))) : nullptr;
  // The record is still uninitialised here, so it is released as raw memory. Once it has been
  // filled in, the exits below use destroyRoute.
  if (segment == nullptr) {
    topography_.routeAllocator().release(route);
    setRoutingCode(status, kStatusMemoryFull, kTopographyFile, __LINE__);
    return 0;
  }
  *route = Route{};
  route->state = kRouteCalculated;
  route->owner = owner;
  route->segments = segment;

  // The driven terminal: the terminal itself, or in a group the last destination member whose first
  // incoming edge is not its default edge (else the last destination member). The group's other
  // members with a default first edge are driven from it as secondary segments.
  Terminal* driven = terminal;
  const TerminalGroupInfo* group = topography_.groupOf(*terminal);
  if (group != nullptr) {
    if (group->destinationMemberCount == 0) {
      setRoutingCode(status, kStatusNoResetEdge, kTopographyFile, __LINE__);
      topography_.destroyRoute(route);
      return 0;
    }
    const auto defaultFirst = [this](const Terminal& member) {
      return member.info->incomingEdgeCount != 0 && topography_.incomingEdge(member, 0).info->isDefault != 0;
    };
    // With members A, B, C and only B lacking a default first edge, B is driven and A and C become
    // secondary. If all have one, C stays the driven member. If both B and C lack it, C is driven
    // and B is not part of the route.
    driven = &topography_.terminals()[group->destinationMembers[group->destinationMemberCount - 1]];
    for (uint32_t m = 0; m < group->destinationMemberCount; ++m) {
      Terminal& member = topography_.terminals()[group->destinationMembers[m]];
      if (!defaultFirst(member)) driven = &member;
    }
    // Counted first so that the block has exactly the needed size. The condition must stay the
    // same as in the filling loop below, or that loop would run past the block.
    uint32_t secondaryCount = 0;
    for (uint32_t m = 0; m < group->destinationMemberCount; ++m) {
      Terminal& member = topography_.terminals()[group->destinationMembers[m]];
      if (&member != driven && defaultFirst(member)) ++secondaryCount;
    }
    // A request for 0 bytes gets null from growOnlyHeapResizeFn, which would look like a lack of
    // memory here.
    if (secondaryCount != 0) {
      route->secondarySegments = static_cast<Segment*>(topography_.segmentAllocator().allocate(secondaryCount * sizeof(Segment)));
      if (route->secondarySegments == nullptr) {
        setRoutingCode(status, kStatusMemoryFull, kTopographyFile, __LINE__);
        topography_.destroyRoute(route);
        return 0;
      }
      for (uint32_t m = 0; m < group->destinationMemberCount; ++m) {
        Terminal& member = topography_.terminals()[group->destinationMembers[m]];
        if (&member != driven && defaultFirst(member))
          route->secondarySegments[route->secondarySegmentCount++] = Segment{topography_.firstDefaultIncoming(member), &member};
      }
    }
  }
  // The mode applies to the driven terminal only; the secondary segments use the default edges of
  // their members.
  Edge* edge = topography_.resetEdge(*driven, mode, status, __LINE__);
  if (edge == nullptr) {
    topography_.destroyRoute(route);
    return 0;
  }
  // Start and destination are the same terminal, because a reset has no source to route from.
  route->start = driven;
  route->segments[0] = Segment{edge, driven};
  route->segmentCount = 1;
  route->cost = 1;
  // The database copies the segments, so the arena's record can go right after. If add fails it
  // returns 0 with the error in status, and that 0 is passed on.
  const uint32_t routeID = database_.add(*route, status);
  topography_.destroyRoute(route);
  return routeID;
}

} // namespace qxark
