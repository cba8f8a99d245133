// Small routing topographies written in the tests, routing resources over them, and a route
// programmer that records what it is asked to write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory/memory.h"
#include "routing_reservation/routing/grow_only_heap.h"
#include "routing_reservation/routing/routing_buffer.h"
#include "routing_reservation/routing/routing_resources.h"
#include "support/platform_fixture.h"

namespace rtest {

using nQXAPALS100::tStatus;

struct TerminalSpec {
  uint32_t flags = 0;
  uint32_t resource = 1;
  uint32_t sharesWith = 0; // the ID of the terminal whose outgoing range this one uses
  uint32_t id = 0;         // 0: index + 1
};

// Tests fill this by position: {1, 2, 4, 10, 2, true} is an inverting edge from 1's range to 2 at
// cost 4 that writes value 2 to register 10.
struct EdgeSpec {
  uint32_t from; // terminal ID (its range)
  uint32_t to;
  uint32_t cost;
  uint32_t reg;
  uint32_t value;
  bool inverting = false;
  bool isDefault = false;
};

// A topography laid out as the generated ones are: one outgoing range per source (shared by the
// terminals that name it), ranges in the order of their owners, the incoming map sorted by target.
class SmallTopography {
public:
  SmallTopography(std::vector<TerminalSpec> terminals, std::vector<EdgeSpec> edges,
                  std::vector<std::vector<uint32_t>> groups = {}, const char* name = "small")
      : name_(name) {
    const uint32_t count = static_cast<uint32_t>(terminals.size());
    // The first match wins. An unknown ID fails the test but still yields index 0, so that
    // construction can go on.
    const auto indexOf = [&](uint32_t id) {
      for (uint32_t i = 0; i < count; ++i)
        if ((terminals[i].id != 0 ? terminals[i].id : i + 1) == id) return i;
      ADD_FAILURE() << "no terminal " << id;
      return 0u;
    };
    terminalInfos_.resize(count);
    for (uint32_t i = 0; i < count; ++i)
      terminalInfos_[i] = qxark::TerminalInfo{terminals[i].id != 0 ? terminals[i].id : i + 1, terminals[i].resource, 0, 0, 0,
                                              0, 0, terminals[i].flags};
    // Ranges by owner, in owner order; edges in the order written.
    std::map<uint32_t, std::vector<EdgeSpec>> ranges;
    // Keyed by table index, not ID, so the map's ascending order is table order. Edges written as
    // 1->2, 1->3, 3->2, 4->1, 2->5 are laid out as 1->2, 1->3, 2->5, 3->2, 4->1, at indices 0 to
    // 4.
    for (const EdgeSpec& edge : edges) ranges[indexOf(edge.from)].push_back(edge);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> placed;
    for (const auto& [owner, list] : ranges) {
      placed[owner] = {static_cast<uint32_t>(edgeInfos_.size()), static_cast<uint32_t>(list.size())};
      for (const EdgeSpec& edge : list) {
        // edgeInfos_ and values_ grow together, so one index serves for the edge and for its
        // single register setting.
        const uint32_t index = static_cast<uint32_t>(edgeInfos_.size());
        edgeInfos_.push_back(qxark::EdgeInfo{edge.cost, indexOf(edge.to), {0, 0, 0}, index, 1,
                                             static_cast<uint8_t>(edge.inverting ? 1 : 0),
                                             static_cast<uint8_t>(edge.isDefault ? 1 : 0), {0, 0}});
        values_.push_back(qxark::RegisterSetting{edge.reg, edge.value});
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      // Sharing is resolved one step deep: naming a terminal that itself shares gives the range
      // written under that terminal, not the one it borrows. Without a placed range the zeros set
      // above stay.
      const uint32_t owner = terminals[i].sharesWith != 0 ? indexOf(terminals[i].sharesWith) : i;
      if (placed.count(owner) != 0) {
        terminalInfos_[i].firstOutgoingEdge = placed[owner].first;
        terminalInfos_[i].outgoingEdgeCount = placed[owner].second;
      }
    }
    for (uint32_t e = 0; e < edgeInfos_.size(); ++e) incoming_.push_back(e);
    // Stability keeps the edges into one terminal in index order. With targets at table indices 1,
    // 2, 4, 1, 0 for edges 0 to 4, incoming_ becomes 4, 0, 3, 1, 2.
    std::stable_sort(incoming_.begin(), incoming_.end(), [&](uint32_t a, uint32_t b) {
      return edgeInfos_[a].targetTerminalIndex < edgeInfos_[b].targetTerminalIndex;
    });
    // One sweep is enough because incoming_ is sorted by target. In that example the terminals at
    // indices 0 to 4 start at positions 0, 1, 3, 4, 4 with counts 1, 2, 1, 0, 1.
    uint32_t position = 0;
    for (uint32_t i = 0; i < count; ++i) {
      terminalInfos_[i].firstIncomingPosition = position;
      while (position < incoming_.size() && edgeInfos_[incoming_[position]].targetTerminalIndex == i) ++position;
      terminalInfos_[i].incomingEdgeCount = position - terminalInfos_[i].firstIncomingPosition;
    }
    // Destination members are the members with incoming edges.
    members_.resize(groups.size());
    // Needs the incoming counts from the sweep above to split the members. Numbers start at 1,
    // leaving 0 for terminals in no group. For group {2, 3}, both with incoming edges, first holds
    // indices 1 and 2.
    for (uint32_t g = 0; g < groups.size(); ++g) {
      for (uint32_t id : groups[g]) {
        const uint32_t index = indexOf(id);
        terminalInfos_[index].groupNumber = g + 1;
        (terminalInfos_[index].incomingEdgeCount != 0 ? members_[g].first : members_[g].second).push_back(index);
      }
    }
    // The group records point into the inner vectors, so members_ must be complete by now. Null is
    // given explicitly because data() of an empty vector need not be null.
    for (auto& [destinations, others] : members_)
      groupInfos_.push_back(qxark::TerminalGroupInfo{destinations.empty() ? nullptr : destinations.data(),
                                                     others.empty() ? nullptr : others.data(),
                                                     static_cast<uint32_t>(destinations.size()),
                                                     static_cast<uint32_t>(others.size())});
    // Filled last: it holds raw pointers into the vectors and name_, and later growth could move
    // their storage.
    info_ = qxark::TopographyInfo{name_.c_str(), terminalInfos_.data(), edgeInfos_.data(), groupInfos_.data(),
                                  values_.data(), reserved_, incoming_.data(), count,
                                  static_cast<uint32_t>(edgeInfos_.size()), static_cast<uint32_t>(groupInfos_.size()),
                                  1};
  }
  // A copy's info_ would still point into the source object's storage. Deleting the copy
  // constructor also suppresses the implicit move.
  SmallTopography(const SmallTopography&) = delete;

  const qxark::TopographyInfo& info() const { return info_; }

private:
  std::string name_;
  std::vector<qxark::TerminalInfo> terminalInfos_;
  std::vector<qxark::EdgeInfo> edgeInfos_;
  std::vector<qxark::RegisterSetting> values_;
  std::vector<uint32_t> incoming_;
  std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> members_;
  std::vector<qxark::TerminalGroupInfo> groupInfos_;
  uint8_t reserved_[32] = {};
  qxark::TopographyInfo info_{};
};

// Records every call; the nth write (1 = the next) fails with failCode.
class RecordingProgrammer : public qxark::RouteProgrammerInterface {
public:
  struct Call {
    char kind; // 'b' begin, 'w' write, 'c' commit
    uint32_t resource;
    uint32_t reg;
    uint32_t value;
    bool operator==(const Call& other) const {
      return kind == other.kind && resource == other.resource && reg == other.reg && value == other.value;
    }
  };
  // begin and commit are recorded whatever the status, while write skips a fatal one, so calls
  // shows whether a commit still followed a failure.
  void begin(tStatus& status) override { calls.push_back(Call{'b', 0, 0, 0}); }
  void write(uint32_t resource, uint32_t reg, uint32_t value, tStatus& status) override {
    if (status.isFatal()) return;
    calls.push_back(Call{'w', resource, reg, value});
    ++writeCount;
    // The failing write stays in calls but does not reach registers. With failAtWrite 2, write 1
    // is stored, write 2 sets failCode, and a write 3 with a good status is stored again.
    if (failAtWrite != 0 && writeCount == failAtWrite) {
      status.setCode(failCode, "test", "programmer", 0);
      return;
    }
    registers[reg] = value;
  }
  void commit(tStatus& status) override { calls.push_back(Call{'c', 0, 0, 0}); }

  // The writes only, as (register, value).
  std::vector<std::pair<uint32_t, uint32_t>> writes() const {
    std::vector<std::pair<uint32_t, uint32_t>> result;
    for (const Call& call : calls)
      if (call.kind == 'w') result.emplace_back(call.reg, call.value);
    return result;
  }
  // Leaves registers and writeCount as they are, so failAtWrite goes on being compared with the
  // running total.
  void clear() { calls.clear(); }

  std::vector<Call> calls;
  std::map<uint32_t, uint32_t> registers;
  uint64_t writeCount = 0;
  uint64_t failAtWrite = 0;
  int64_t failCode = -52018;
};

// Sits in the namespace of Call so that GoogleTest finds it by argument-dependent lookup. hex
// stays set on a stream, hence the closing dec; value 31 for register 10 of resource 1 prints as
// w(1, 10, 0x1f).
inline std::ostream& operator<<(std::ostream& out, const RecordingProgrammer::Call& call) {
  return out << call.kind << "(" << call.resource << ", " << call.reg << ", 0x" << std::hex << call.value << std::dec << ")";
}

// A driver object made with the driver's own allocation, so that its deleting destructor (in the
// driver) frees it with the driver's delete.
template <typename T, typename... Args>
std::unique_ptr<T> driverObject(tStatus& status, Args&&... args) {
  return std::unique_ptr<T>(nQX9713K000::nQXAPAL000::createObject<T>(status, static_cast<Args&&>(args)...));
}

inline qxark::AllocHelper deviceHelper() { return qxark::AllocHelper{nQX9713K000::routingBufferResizeFn, nullptr}; }

// Routing resources over a small topography, with the device core's allocation helper.
class TestResources : public qxark::RoutingResources {
public:
  // The base is constructed before terminals_ and edges_ exist, so the arrays are attached in the
  // body, once they have storage.
  TestResources(const qxark::TopographyInfo& info, qxark::RouteProgrammerInterface* programmer, tStatus& status)
      : qxark::RoutingResources(info, programmer, deviceHelper(), status), terminals_(info.terminalCount),
        edges_(info.edgeCount) {
    topography_.attach(terminals_.data(), edges_.data());
  }
  // Routes are released here because this body runs before terminals_ and edges_ are destroyed,
  // and the base destructor runs only after that.
  ~TestResources() override { releaseAllRoutes(); }

  // The ID must be in the table: for an unknown one the lookup gives terminalsEnd(), which is not
  // a terminal.
  qxark::Terminal& terminal(uint32_t id) { return *getTopography().getTerminalForID(id); }
  // The edge from one terminal's range to another (the first such).
  qxark::Edge& edge(uint32_t from, uint32_t to) {
    qxark::Topography& top = getTopography();
    const qxark::Terminal& source = terminal(from);
    // Of parallel edges the first in the range is returned, so a plain edge written before its
    // inverting twin is the one found.
    for (qxark::Edge* e = top.outgoingBegin(source); e != top.outgoingEnd(source); ++e)
      if (&top.targetOf(*e) == &terminal(to)) return *e;
    ADD_FAILURE() << "no edge " << from << " -> " << to;
    return top.edges()[0];
  }

private:
  std::vector<qxark::Terminal> terminals_;
  std::vector<qxark::Edge> edges_;
};

// One calculation through the resources, its possibilities as a vector.
struct Calculation {
  uint32_t result = 0;
  int64_t code = 0;
  std::vector<qxark::RoutePossibilityBase> possibilities;
};

inline Calculation calculate(qxark::RoutingResourcesInterface& resources, std::vector<qxark::RouteCalculationSeedBase> seeds,
                             std::vector<uint32_t> targets, uint32_t options = 0, uint64_t owner = 7) {
  Calculation calculation;
  tStatus status;
  qxark::RoutePossibilityBase* list = nullptr;
  uint32_t count = 0;
  calculation.result = resources.calculateRoute(owner, seeds.data(), static_cast<uint32_t>(seeds.size()), targets.data(),
                                                static_cast<uint32_t>(targets.size()), options, list, count, status);
  calculation.code = status.getCode();
  if (status.isNotFatal())
    for (uint32_t i = 0; i < count; ++i) calculation.possibilities.push_back(list[i]);
  // The possibilities are copied out before this release, which also runs after a fatal status;
  // the vector then stays empty and code tells why.
  resources.getAllocHelper().release(list);
  return calculation;
}

inline qxark::RouteCalculationSeedBase seed(uint32_t id, uint32_t cost = 0, bool inverted = false) {
  return qxark::RouteCalculationSeedBase{id, cost, static_cast<uint8_t>(inverted ? 1 : 0), {0, 0, 0}};
}

// The terminal IDs along a stored route.
inline std::vector<uint32_t> pathOf(qxark::RoutingResourcesInterface& resources, uint32_t routeID) {
  uint32_t* path = nullptr;
  uint32_t count = 0;
  tStatus status;
  resources.getRouteTerminalPath(routeID, path, count, status);
  std::vector<uint32_t> result;
  // A fatal status is not passed on: callers see it as an empty path.
  if (status.isNotFatal()) result.assign(path, path + count);
  resources.getAllocHelper().release(path);
  return result;
}

} // namespace rtest
