// Reservation, programming, release and terminal resets of stored routes, as scripts of steps over a
// small topography and a recording route programmer.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kalsim/kalsim.h"
#include "platform/status/status_codes.h"
#include "routing_fixture.h"
#include "routing_reservation/routing/routing_codes.h"

namespace {

using namespace rtest;
using qxark::kTerminalKeepValue;
using qxark::kTerminalOneDirection;
namespace codes = nQX9713K000::nQXAPAL000;

// Terminal 1 drives every destination's default edge. Destinations: 4 (register 100), 5 (101, keeps
// its value), 6 (102), 7 (103, one direction at a time). Sources 2 and 3; 6 and 7 drive 4 as well.
//   2 -> 4 writes 1, 3 -> 4 writes 2, 6 -> 4 writes 3, 7 -> 4 writes 4, 2 -> 5 writes 1,
//   2 -> 6 writes 1, 2 -> 7 writes 1, 3 -> 7 writes 2.
const SmallTopography& lifeCycleTopography() {
  // Built on the first call and shared by const reference afterwards. The attribute list runs by
  // terminal from 1, so its fifth and seventh entries make 5 keep its value and 7 work in one
  // direction. In an edge, the first two numbers are the terminals, the fourth the register and
  // the fifth the value: {3, 7, 1, 103, 2} lets 3 drive 7 by writing 2 to register 103.
  static const SmallTopography instance(
      {{}, {}, {}, {}, {kTerminalKeepValue}, {}, {kTerminalOneDirection}},
      {{1, 4, 0, 100, 0, false, true},
       {1, 5, 0, 101, 0, false, true},
       {1, 6, 0, 102, 0, false, true},
       {1, 7, 0, 103, 0, false, true},
       {2, 4, 1, 100, 1},
       {2, 5, 1, 101, 1},
       {2, 6, 1, 102, 1},
       {2, 7, 1, 103, 1},
       {3, 4, 1, 100, 2},
       {3, 7, 1, 103, 2},
       {6, 4, 1, 100, 3},
       {7, 4, 1, 100, 4}});
  return instance;
}

// Unprogram, Unreserve and Destroy take no status, so their steps leave code 0, as the destroy of
// an unknown route shows. FailWrite touches no route; it arms the programmer for a write of a
// later step.
enum class Op { Calculate, Reserve, Program, Unprogram, Unreserve, Destroy, Reset, ResetAll, ResetRoute, FailWrite };

// Left-out fields are expectations too, not gaps: run compares code and writes after every step
// and conflicts after every Reserve, so {Op::Reserve, "a"} demands status 0, no register write and
// no conflict. Only state 0 switches a check off.
struct Step {
  Op op;
  std::string route;              // the route's name in the script
  uint32_t from = 0;              // Calculate: seed; Reset, ResetRoute: the terminal; FailWrite: which write
  uint32_t to = 0;                // Calculate: target
  int64_t code = 0;               // the status the step leaves
  std::vector<std::pair<uint32_t, uint32_t>> writes = {}; // the register writes it makes
  std::vector<std::string> conflicts = {};          // Reserve: the routes named, in database order
  uint32_t state = 0;             // the route's state afterwards (0: not checked)
};

struct Script {
  const char* name;
  std::vector<Step> steps;
};

class LifeCycleTest : public qxtest::PlatformTest {
protected:
  // Replays one script on its own programmer and resources, so no route or count carries over
  // between scripts. Each step runs one operation and then checks status, writes and, if given,
  // state. A failed ASSERT leaves only this function; the loop in the test goes on with the next
  // script.
  void run(const Script& script) {
    SCOPED_TRACE(script.name);
    // Declared before the resources so that it outlives them: their destructor still writes
    // registers through this programmer when routes are programmed at the end.
    RecordingProgrammer programmer;
    tStatus constructed;
    TestResources resources(lifeCycleTopography().info(), &programmer, constructed);
    ASSERT_TRUE(constructed.isClean());
    std::map<std::string, uint32_t> ids;
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, uint64_t> owners;
    uint64_t owner = 100;
    int index = 0;
    for (const Step& step : script.steps) {
      SCOPED_TRACE("step " + std::to_string(++index) + " (" + step.route + ")");
      programmer.clear();
      tStatus status;
      // A name no step has calculated becomes ID 0. The scripts use this for the route "unknown",
      // which reserve and program refuse with kInvalid and destroy ignores.
      const uint32_t id = ids.count(step.route) != 0 ? ids[step.route] : 0;
      switch (step.op) {
      case Op::Calculate: {
        const Calculation calculation = calculate(resources, {seed(step.from)}, {step.to}, 0, ++owner);
        status.setCode(calculation.code, "test", "calculate", 0);
        ASSERT_EQ(calculation.possibilities.size(), 1u);
        ids[step.route] = calculation.possibilities[0].routeID;
        names[calculation.possibilities[0].routeID] = step.route;
        owners[calculation.possibilities[0].routeID] = owner;
        break;
      }
      case Op::Reserve: {
        qxark::RouteConflict* conflicts = nullptr;
        uint32_t count = 0;
        resources.reserveRoute(id, conflicts, count, status);
        std::vector<std::string> named;
        for (uint32_t c = 0; c < count; ++c) {
          named.push_back(names[conflicts[c].routeID]);
          EXPECT_EQ(conflicts[c].owner, owners[conflicts[c].routeID]);
        }
        resources.getAllocHelper().release(conflicts);
        EXPECT_EQ(named, step.conflicts);
        break;
      }
      case Op::Program: resources.programRoute(id, status); break;
      case Op::Unprogram: resources.unprogramRoute(id); break;
      case Op::Unreserve: resources.unreserveRoute(id); break;
      case Op::Destroy: resources.destroyRoute(id); break;
      case Op::Reset: resources.resetTerminal(step.from, qxark::kResetFirstIncoming, status); break;
      case Op::ResetAll: resources.resetAllTerminalsToDefault(status); break;
      case Op::ResetRoute: {
        const uint32_t routeID = resources.calculateResetTerminal(++owner, step.from, qxark::kResetFirstIncoming, status);
        ids[step.route] = routeID;
        names[routeID] = step.route;
        owners[routeID] = owner;
        // A reset route is stored as a path from the terminal to itself, {4, 4} for terminal 4,
        // and from then on goes through reserve and program under its ID like a calculated one.
        EXPECT_EQ(pathOf(resources, routeID), (std::vector<uint32_t>{step.from, step.from}));
        break;
      }
      // The programmer compares with a running count of writes, so from = 1 means the next write,
      // whichever step makes it.
      case Op::FailWrite: programmer.failAtWrite = programmer.writeCount + step.from; break;
      }
      EXPECT_EQ(status.getCode(), step.code);
      EXPECT_EQ(programmer.writes(), step.writes);
      if (step.state != 0) {
        EXPECT_EQ(resources.getRouteState(ids[step.route]), step.state);
      }
    }
  }
};

using LifeCycleWrites = std::vector<std::pair<uint32_t, uint32_t>>;
constexpr int64_t kConflict = qxark::kStatusReservationConflict;
constexpr int64_t kRefused = qxark::kStatusTerminalResetRefused;
constexpr int64_t kInvalid = codes::kStatusInvalidParameter;

// The expected writes follow from a count per edge. Programming writes an edge only when its count
// leaves 0, and unprogramming writes the default value when it returns to 0, except at terminal 5.
// Routes a and b both take 2 -> 4, so programming them gives {100, 1} once, and only the second
// unprogram gives {100, 0}. A reservation conflicts when its destination is already driven by
// another edge, which includes the default edge held by a reset route.
TEST_F(LifeCycleTest, Scripts) {
  // State 100 follows a calculation or an unreserve, 200 a reservation or an unprogram, 300
  // programming. Some results are easy to misread: ResetAll still resets 5, 6 and 7 while it
  // reports the refusal for 4, and it writes terminal 5 although unprogramming leaves that one
  // alone. A route from 6 first resets 6 with {102, 0}, unless a programmed route drives it.
  const std::vector<Script> scripts = {
      {"two routes on the same edges share their programming",
       {{Op::Calculate, "a", 2, 4},
        {Op::Calculate, "b", 2, 4},
        {Op::Reserve, "a", 0, 0, 0, {}, {}, 200},
        {Op::Reserve, "b", 0, 0, 0, {}, {}, 200},
        {Op::Program, "a", 0, 0, 0, LifeCycleWrites{{100, 1}}, {}, 300},
        {Op::Program, "b", 0, 0, 0, LifeCycleWrites{}, {}, 300},
        {Op::Unprogram, "a", 0, 0, 0, LifeCycleWrites{}, {}, 200},
        {Op::Unprogram, "b", 0, 0, 0, LifeCycleWrites{{100, 0}}, {}, 200}}},
      {"a destination driven another way conflicts until released",
       {{Op::Calculate, "a", 2, 4},
        {Op::Calculate, "b", 3, 4},
        {Op::Reserve, "a"},
        {Op::Reserve, "b", 0, 0, kConflict, {}, {"a"}, 100},
        {Op::Unreserve, "a", 0, 0, 0, {}, {}, 100},
        {Op::Reserve, "b", 0, 0, 0, {}, {}, 200}}},
      {"a programmed route is taken back by unreserve and destroy",
       {{Op::Calculate, "a", 2, 4},
        {Op::Reserve, "a"},
        {Op::Program, "a", 0, 0, 0, LifeCycleWrites{{100, 1}}},
        {Op::Unreserve, "a", 0, 0, 0, LifeCycleWrites{{100, 0}}, {}, 100},
        {Op::Reserve, "a"},
        {Op::Program, "a", 0, 0, 0, LifeCycleWrites{{100, 1}}},
        {Op::Destroy, "a", 0, 0, 0, LifeCycleWrites{{100, 0}}, {}, 0}}},
      {"a terminal that keeps its value is not written back",
       {{Op::Calculate, "a", 2, 5}, {Op::Reserve, "a"}, {Op::Program, "a", 0, 0, 0, LifeCycleWrites{{101, 1}}}, {Op::Unprogram, "a"}}},
      {"states are checked",
       {{Op::Calculate, "a", 2, 4},
        {Op::Program, "a", 0, 0, kInvalid},
        {Op::Reserve, "a"},
        {Op::Reserve, "a", 0, 0, kInvalid},
        {Op::Program, "a", 0, 0, 0, LifeCycleWrites{{100, 1}}},
        {Op::Program, "a", 0, 0, kInvalid},
        {Op::Reserve, "unknown", 0, 0, kInvalid},
        {Op::Program, "unknown", 0, 0, kInvalid},
        {Op::Destroy, "unknown"},
        {Op::Unprogram, "a", 0, 0, 0, LifeCycleWrites{{100, 0}}, {}, 200},
        {Op::Unprogram, "a", 0, 0, 0, LifeCycleWrites{}, {}, 200}}},
      {"terminal resets are refused while a reservation drives the terminal",
       {{Op::Calculate, "a", 2, 4},
        {Op::Reserve, "a"},
        {Op::Reset, "", 4, 0, kRefused},
        {Op::ResetAll, "", 0, 0, kRefused, LifeCycleWrites{{101, 0}, {102, 0}, {103, 0}}},
        {Op::Unreserve, "a"},
        {Op::Reset, "", 4, 0, 0, LifeCycleWrites{{100, 0}}},
        {Op::Reset, "", 99, 0, kInvalid}}},
      {"a reset route takes part in reservations",
       {{Op::Calculate, "a", 2, 4},
        {Op::ResetRoute, "r", 4},
        {Op::Reserve, "r"},
        {Op::Program, "r", 0, 0, 0, LifeCycleWrites{{100, 0}}, {}, 300},
        {Op::Reserve, "a", 0, 0, kConflict, {}, {"r"}},
        {Op::Unreserve, "r", 0, 0, 0, LifeCycleWrites{{100, 0}}},
        {Op::Reserve, "a"}}},
      {"a driven start terminal is not reset before programming",
       {{Op::Calculate, "feed", 2, 6},
        {Op::Reserve, "feed"},
        {Op::Program, "feed", 0, 0, 0, LifeCycleWrites{{102, 1}}},
        {Op::Calculate, "a", 6, 4},
        {Op::Reserve, "a"},
        {Op::Program, "a", 0, 0, 0, LifeCycleWrites{{100, 3}}, {}, 300}}},
      {"an undriven start terminal is reset before programming",
       {{Op::Calculate, "a", 6, 4}, {Op::Reserve, "a"}, {Op::Program, "a", 0, 0, 0, LifeCycleWrites{{102, 0}, {100, 3}}, {}, 300}}},
      {"one direction at a time: a driven terminal drives nothing",
       {{Op::Calculate, "feed", 2, 7},
        {Op::Calculate, "a", 7, 4},
        {Op::Reserve, "feed"},
        {Op::Reserve, "a", 0, 0, kConflict, {}, {"feed"}},
        {Op::Unreserve, "feed"},
        {Op::Reserve, "a"},
        {Op::Reserve, "feed", 0, 0, kConflict, {}, {"a"}}}},
      {"a failed write takes back what the programming counted",
       {{Op::Calculate, "a", 2, 4},
        {Op::Calculate, "b", 2, 4},
        {Op::Reserve, "a"},
        {Op::Reserve, "b"},
        {Op::FailWrite, "", 1},
        {Op::Program, "a", 0, 0, -52018, LifeCycleWrites{{100, 1}}, {}, 200},
        // The count went back to 0, so the next programming writes the edge again.
        {Op::Program, "b", 0, 0, 0, LifeCycleWrites{{100, 1}}, {}, 300},
        {Op::Unprogram, "b", 0, 0, 0, LifeCycleWrites{{100, 0}}}}},
  };
  for (const Script& script : scripts) run(script);
}

// A two-segment route whose second write fails: the first edge's count goes back, and its terminal
// is written back to its reset value, as unprogramming would.
TEST_F(LifeCycleTest, AFailedSecondWriteUnprogramsTheFirstSegment) {
  // 2 -> 6 -> 4 is the only way from 2 to 4.
  SmallTopography twoHops({{}, {}, {}, {}, {}, {}},
                          {{1, 4, 0, 100, 0, false, true}, {1, 6, 0, 102, 0, false, true}, {2, 6, 1, 102, 1}, {6, 4, 1, 100, 3}});
  RecordingProgrammer programmer;
  tStatus status;
  TestResources resources(twoHops.info(), &programmer, status);
  const uint32_t routeID = calculate(resources, {seed(2)}, {4}).possibilities.at(0).routeID;
  EXPECT_EQ(pathOf(resources, routeID), (std::vector<uint32_t>{2, 6, 4}));
  qxark::RouteConflict* conflicts = nullptr;
  uint32_t count = 0;
  resources.reserveRoute(routeID, conflicts, count, status);
  ASSERT_TRUE(status.isClean());
  // No write has been made yet, so 2 is the second write of the programming below, the one for 6
  // -> 4.
  programmer.failAtWrite = 2;
  resources.programRoute(routeID, status);
  EXPECT_EQ(status.getCode(), -52018);
  // The failed write is recorded as well, so the list reads: 2 -> 6 written, 6 -> 4 tried and
  // failed, then register 102 returned to its default. Register 100 gets no write-back, since its
  // edge did not become programmed. No reset comes first because no edge leads to the start
  // terminal 2 in this topography.
  EXPECT_EQ(programmer.writes(), (LifeCycleWrites{{102, 1}, {100, 3}, {102, 0}}));
  EXPECT_EQ(resources.edge(2, 6).programCount, 0u);
  EXPECT_EQ(resources.edge(6, 4).programCount, 0u);
  EXPECT_EQ(resources.getRouteState(routeID), qxark::kRouteReserved);
  // Begin before the first write and commit at the end of each transaction.
  std::vector<char> kinds;
  for (const auto& call : programmer.calls) kinds.push_back(call.kind);
  // The first four calls are the programming, closed by a commit even though its second write
  // failed; the last three are a separate transaction that takes the first segment back.
  EXPECT_EQ(kinds, (std::vector<char>{'b', 'w', 'w', 'c', 'b', 'w', 'c'}));
  // Programmed again, it writes both edges.
  programmer.clear();
  tStatus again;
  // Both edges are written only because both counts went back to 0; a count left at 1 would make
  // this programming skip its edge.
  resources.programRoute(routeID, again);
  EXPECT_TRUE(again.isClean());
  EXPECT_EQ(programmer.writes(), (LifeCycleWrites{{102, 1}, {100, 3}}));
}

TEST_F(LifeCycleTest, DestroyingTheResourcesReturnsEveryRegisterExceptKeptOnes) {
  RecordingProgrammer programmer;
  {
    tStatus status;
    TestResources resources(lifeCycleTopography().info(), &programmer, status);
    for (uint32_t to : {4u, 5u, 6u}) {
      const Calculation calculation = calculate(resources, {seed(2)}, {to});
      const uint32_t id = calculation.possibilities.at(0).routeID;
      qxark::RouteConflict* conflicts = nullptr;
      uint32_t count = 0;
      resources.reserveRoute(id, conflicts, count, status);
      resources.programRoute(id, status);
    }
    ASSERT_TRUE(status.isClean());
    EXPECT_EQ(programmer.registers, (std::map<uint32_t, uint32_t>{{100, 1}, {101, 1}, {102, 1}}));
    // Empties the recorded calls but not the register values, so the writes checked after the
    // block come from the destructor alone and register 101 can still be seen at 1.
    programmer.clear();
  }
  // Terminal 5 keeps its value, so register 101 stays at 1 while the other two go to the value of
  // their default edges.
  EXPECT_EQ(programmer.registers, (std::map<uint32_t, uint32_t>{{100, 0}, {101, 1}, {102, 0}}));
  // Last route first.
  EXPECT_EQ(programmer.writes(), (LifeCycleWrites{{102, 0}, {100, 0}}));
}

// An allocation failure at any allocation of a reservation that conflicts leaves the counts as they
// were; the conflict list just misses what could not be collected.
TEST_F(LifeCycleTest, AnAllocationFailureInAReservationChangesNoCount) {
  RecordingProgrammer programmer;
  tStatus status;
  TestResources resources(lifeCycleTopography().info(), &programmer, status);
  const uint32_t held = calculate(resources, {seed(2)}, {4}).possibilities.at(0).routeID;
  // Both routes end at terminal 4 over different edges, so with held reserved this one has to
  // conflict whichever allocation fails.
  const uint32_t wanted = calculate(resources, {seed(3)}, {4}).possibilities.at(0).routeID;
  qxark::RouteConflict* conflicts = nullptr;
  uint32_t count = 0;
  resources.reserveRoute(held, conflicts, count, status);
  ASSERT_TRUE(status.isClean());
  const auto counts = [&] {
    std::vector<uint32_t> all;
    for (uint64_t e = 0; e < resources.getTopography().edgeCount(); ++e) {
      all.push_back(resources.getTopography().edges()[e].reservationCount);
      all.push_back(resources.getTopography().edges()[e].available ? 1 : 0);
    }
    return all;
  };
  const std::vector<uint32_t> before = counts();
  for (uint64_t nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    const uint64_t blocks = kalsim::heap::outstandingBlocks();
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    tStatus attempt;
    conflicts = nullptr;
    count = 0;
    resources.reserveRoute(wanted, conflicts, count, attempt);
    // Disarms a fault that was not reached, so it cannot hit a later allocation.
    kalsim::faults::clearAll();
    // The conflict outranks the failed allocation in the status. Only held can be in the list, so
    // count is 1, or 0 when its entry could not be stored.
    EXPECT_EQ(attempt.getCode(), kConflict);
    EXPECT_LE(count, 1u);
    resources.getAllocHelper().release(conflicts);
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
    EXPECT_EQ(resources.getRouteState(wanted), qxark::kRouteCalculated);
  }
}

} // namespace
