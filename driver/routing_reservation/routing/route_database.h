// The stored routes of one set of routing resources, found by route ID.
#pragma once

#include <stdint.h>

#include "platform/containers/vector.h"
#include "routing_reservation/routing/route_records.h"

namespace qxark {

class RouteInDB {
public:
  RouteInDB() : startTerminal(nullptr), routeID(0), cost(0), owner(0), state(0), inverted(0) {}
  RouteInDB(const RouteInDB& other, tStatus& status);
  RouteInDB(const RouteInDB&) = delete;
  RouteInDB& operator=(const RouteInDB&) = delete;
  void swap(RouteInDB& other);

  Terminal* destination() const {
    return segments.empty() ? startTerminal : segments[segments.size() - 1].terminal;
  }
  // Whether a main or secondary segment takes the edge.
  bool uses(const Edge* edge) const;

  qxhtl::Vector<Segment> segments;
  qxhtl::Vector<Segment> secondarySegments;
  Terminal* startTerminal;
  uint32_t routeID;
  uint32_t cost;
  uint64_t owner;
  uint32_t state;
  uint8_t inverted;
};

class RouteDatabase {
public:
  RouteDatabase() : nextRouteID_(1), wrapped_(false) {}
  RouteDatabase(const RouteDatabase&) = delete;
  RouteDatabase& operator=(const RouteDatabase&) = delete;

  // Stores a copy of the route; its new ID, or 0 when the status holds an error (then nothing is
  // stored).
  uint32_t add(const Route& route, tStatus& status);
  // The stored route with that ID, or null.
  RouteInDB* find(uint32_t routeID);
  // Removes the route at position index; the others keep their order.
  void removeAt(uint64_t index);
  // Removes the routes from position first to the end.
  void truncate(uint64_t first);

  uint64_t size() const { return routes_.size(); }
  RouteInDB& operator[](uint64_t index) { return routes_[index]; }
  const RouteInDB& operator[](uint64_t index) const { return routes_[index]; }
  uint64_t indexOf(const RouteInDB* route) const { return static_cast<uint64_t>(route - routes_.begin()); }

  uint32_t nextRouteID() const { return nextRouteID_; }
  bool wrapped() const { return wrapped_; }
  // Moves the ID counter (the counter wraps after 2^32 - 1 routes; tests take the short way).
  void setNextRouteID(uint32_t next) { nextRouteID_ = next; }

private:
  bool inUse(uint32_t routeID) const;

  qxhtl::Vector_sct<RouteInDB> routes_;
  uint32_t nextRouteID_;
  bool wrapped_;
};

} // namespace qxark
