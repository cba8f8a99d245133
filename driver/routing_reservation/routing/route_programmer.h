// The hardware side of routing: the route programmer that writes register values, and the scoped
// transactions that open it before their first write and close it at their end.
#pragma once

#include <stdint.h>

#include "routing_reservation/routing/route_records.h"

namespace qxark {

class RouteProgrammerInterface {
public:
  virtual ~RouteProgrammerInterface();
  virtual void begin(tStatus& status) = 0;
  // Applies value to the register, or sets an error. resourceIndex is that of the terminal the
  // programmed edge ends at.
  virtual void write(uint32_t resourceIndex, uint32_t reg, uint32_t value, tStatus& status) = 0;
  virtual void commit(tStatus& status) = 0;
};

// The transaction of a route's programming: its writes and begin report into the operation's status,
// and it counts as begun only when begin left that status without error.
class AutoRouteProgrammerTransaction {
public:
  AutoRouteProgrammerTransaction(const TopographyInfo& info, RouteProgrammerInterface* programmer, tStatus& status)
      : info_(info), programmer_(programmer), status_(status), begun_(false), started_(false) {}
  AutoRouteProgrammerTransaction(const AutoRouteProgrammerTransaction&) = delete;
  AutoRouteProgrammerTransaction& operator=(const AutoRouteProgrammerTransaction&) = delete;

  void write(uint32_t resourceIndex, uint32_t reg, uint32_t value, tStatus& status);
  // Calls commit with the operation's status when begun.
  void commit();
  bool begun() const { return begun_; }

private:
  const TopographyInfo& info_;
  RouteProgrammerInterface* programmer_;
  tStatus& status_;
  bool begun_;
  bool started_;
};

// The transaction of a terminal reset or an unprogramming: begun after the first begin whatever it
// reported; commit reports into a status of its own.
class AutoRouteUnprogrammerTransaction {
public:
  AutoRouteUnprogrammerTransaction(const TopographyInfo& info, RouteProgrammerInterface* programmer)
      : info_(info), programmer_(programmer), begun_(false) {}
  ~AutoRouteUnprogrammerTransaction();
  AutoRouteUnprogrammerTransaction(const AutoRouteUnprogrammerTransaction&) = delete;
  AutoRouteUnprogrammerTransaction& operator=(const AutoRouteUnprogrammerTransaction&) = delete;

  void write(uint32_t resourceIndex, uint32_t reg, uint32_t value, tStatus& status);

private:
  const TopographyInfo& info_;
  RouteProgrammerInterface* programmer_;
  bool begun_;
};

} // namespace qxark
