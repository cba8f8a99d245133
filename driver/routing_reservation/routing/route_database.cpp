/*
 * Keeps copies of calculated routes in a vector and gives each a non-zero ID by which it is found
 * again. add copies the segments out of the caller's Route, so that record can be destroyed
 * afterwards. Lookups are linear scans. A RouteInDB pointer from find points into the vector and
 * must not be held across an add or a removal.
 */
#include "routing_reservation/routing/route_database.h"

namespace qxark {
namespace {

template <typename T>
void exchange(T& a, T& b) {
  const T kept = a;
  a = b;
  b = kept;
}

// Copies segments into an empty array: room for exactly that many first, then one by one.
void copySegments(qxhtl::Vector<Segment>& into, const Segment* segments, uint32_t count, tStatus& status) {
  if (into.capacity() < count) into.reserve(count, status);
  for (uint32_t k = 0; k < count && status.isNotFatal(); ++k) into.push_back(segments[k], status);
}

} // namespace

RouteInDB::RouteInDB(const RouteInDB& other, tStatus& status)
    : segments(other.segments, status), secondarySegments(other.secondarySegments, status),
      startTerminal(other.startTerminal), routeID(other.routeID), cost(other.cost), owner(other.owner),
      state(other.state), inverted(other.inverted) {}

void RouteInDB::swap(RouteInDB& other) {
  segments.swap(other.segments);
  secondarySegments.swap(other.secondarySegments);
  exchange(startTerminal, other.startTerminal);
  exchange(routeID, other.routeID);
  exchange(cost, other.cost);
  exchange(owner, other.owner);
  exchange(state, other.state);
  exchange(inverted, other.inverted);
}

// Compares edge pointers. Segments may carry a null edge, so a null argument would match those.
bool RouteInDB::uses(const Edge* edge) const {
  for (const Segment& segment : segments)
    if (segment.edge == edge) return true;
  for (const Segment& segment : secondarySegments)
    if (segment.edge == edge) return true;
  return false;
}

uint32_t RouteDatabase::add(const Route& route, tStatus& status) {
  if (status.isFatal()) return 0;
  routes_.insert_(routes_.end(), 1, status);
  if (status.isFatal()) return 0;
  routes_.addToSize(1);
  RouteInDB& entry = routes_[routes_.size() - 1];
  copySegments(entry.segments, route.segments, route.segmentCount, status);
  copySegments(entry.secondarySegments, route.secondarySegments, route.secondarySegmentCount, status);
  entry.startTerminal = route.start;
  entry.cost = route.cost;
  entry.owner = route.owner;
  entry.state = route.state;
  entry.inverted = route.inverted;
  // The entry was put into the vector before it was filled, so a failed segment copy has to take
  // it out again. No ID has been used up at this point.
  if (status.isFatal()) {
    removeAt(routes_.size() - 1);
    return 0;
  }
  // Once the counter has wrapped, IDs still in use are skipped (and 0 is never handed out).
  uint32_t candidate = nextRouteID_;
  // After ID 0xFFFFFFFF the counter becomes 0. The next add then starts again at 1 and, from there
  // on, tests each candidate against the stored routes.
  if (candidate == 0) {
    wrapped_ = true;
    candidate = 1;
  }
  if (wrapped_) {
    while (inUse(candidate)) {
      ++candidate;
      if (candidate == 0) candidate = 1;
    }
  }
  entry.routeID = candidate;
  nextRouteID_ = candidate + 1;
  return candidate;
}

bool RouteDatabase::inUse(uint32_t routeID) const {
  for (const RouteInDB& route : routes_)
    if (route.routeID == routeID) return true;
  return false;
}

// 0 is what add returns on failure and what a new entry holds before it gets its ID, so it never
// names a route.
RouteInDB* RouteDatabase::find(uint32_t routeID) {
  if (routeID == 0) return nullptr;
  for (RouteInDB& route : routes_)
    if (route.routeID == routeID) return &route;
  return nullptr;
}

void RouteDatabase::removeAt(uint64_t index) {
  if (index < routes_.size()) routes_.erase(routes_.begin() + index);
}

void RouteDatabase::truncate(uint64_t first) {
  // A position at or past the end removes nothing.
  if (first < routes_.size()) routes_.erase(routes_.begin() + first, routes_.end());
}

} // namespace qxark
