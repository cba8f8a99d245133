// The route search on small topographies written here (tie order, terminal rules, reservations,
// inversion variants, group handling, failures) and on the board's own.
#include <gtest/gtest.h>

#include <set>

#include "kalsim/kalsim.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "routing_fixture.h"
#include "routing_reservation/routing/reference_fpga.h"
#include "routing_reservation/routing/routing_codes.h"

namespace {

using namespace rtest;
using qxark::kTerminalEndpointOnly;
using qxark::kTerminalKeepValue;
using qxark::kTerminalOneDirection;
namespace codes = nQX9713K000::nQXAPAL000;

// A route as the search left it, read out before its arena goes.
struct RouteView {
  std::vector<uint32_t> path; // start, then each segment's terminal
  uint32_t cost;
  uint8_t inverted;
  std::vector<std::pair<uint32_t, bool>> secondary; // terminal, has an edge
  uint64_t owner;
  uint32_t state;
};

struct Search {
  bool empty = false;
  int64_t code = 0;
  bool outputsCleared = true; // null array with count 0 on a failure
  std::vector<RouteView> routes;
};

Search search(qxark::Topography& topography, std::vector<qxark::RouteCalculationSeedBase> seeds,
              std::vector<uint32_t> targets, uint32_t options = 0, uint64_t chunkSize = qxark::kCalculationChunkSize,
              qxark::SeedPredicate predicate = qxark::RoutingResources::seedDoesNotHaveInversionConstraint) {
  Search result;
  qxark::ScopedArena arena(topography, chunkSize, qxark::kArenaAlignment);
  qxark::Route** routes = reinterpret_cast<qxark::Route**>(&result); // anything but null
  uint32_t count = 99;
  tStatus status;
  result.empty = topography.calculateRoute(42, seeds.data(), static_cast<uint32_t>(seeds.size()), predicate,
                                           targets.data(), static_cast<uint32_t>(targets.size()), options, routes, count,
                                           status);
  result.code = status.getCode();
  if (status.isFatal() || result.empty) {
    result.outputsCleared = routes == nullptr && count == 0;
    return result;
  }
  for (uint32_t r = 0; r < count; ++r) {
    const qxark::Route& route = *routes[r];
    RouteView view{{route.start->info->terminalID}, route.cost, route.inverted, {}, route.owner, route.state};
    for (uint32_t k = 0; k < route.segmentCount; ++k) view.path.push_back(route.segments[k].terminal->info->terminalID);
    for (uint32_t k = 0; k < route.secondarySegmentCount; ++k)
      view.secondary.emplace_back(route.secondarySegments[k].terminal->info->terminalID,
                                  route.secondarySegments[k].edge != nullptr);
    result.routes.push_back(view);
  }
  topography.destroyRouteArray(routes, count);
  return result;
}

std::vector<std::vector<uint32_t>> paths(const Search& result) {
  std::vector<std::vector<uint32_t>> all;
  for (const RouteView& route : result.routes) all.push_back(route.path);
  return all;
}

class SearchTest : public qxtest::PlatformTest {
protected:
  std::unique_ptr<TestResources> build(const SmallTopography& topography) {
    tStatus status;
    auto resources = std::make_unique<TestResources>(topography.info(), &programmer, status);
    EXPECT_TRUE(status.isClean());
    return resources;
  }
  RecordingProgrammer programmer;
};

// 1 -> 2 -> 4 and 1 -> 3 -> 4, all of cost 1: of the equal terminals 2 and 3, the one queued last
// (3) is taken first and gives 4 its path.
TEST_F(SearchTest, AmongEqualDistancesTheTerminalQueuedLastIsTakenFirst) {
  SmallTopography topography({{}, {}, {}, {}}, {{1, 2, 1, 10, 1}, {1, 3, 1, 11, 1}, {2, 4, 1, 12, 1}, {3, 4, 1, 12, 2}});
  auto resources = build(topography);
  const Search result = search(resources->getTopography(), {seed(1)}, {4});
  EXPECT_EQ(paths(result), (std::vector<std::vector<uint32_t>>{{1, 3, 4}}));
  ASSERT_EQ(result.routes.size(), 1u);
  EXPECT_EQ(result.routes[0].cost, 2u);
  EXPECT_EQ(result.routes[0].owner, 42u);
  EXPECT_EQ(result.routes[0].state, qxark::kRouteCalculated);
}

// 1 -> 2 -> 3 costs 2, 1 -> 3 costs 10; 2 may be endpoint only.
TEST_F(SearchTest, EndpointOnlyTerminalsAreNeverPassedThrough) {
  struct Case {
    uint32_t middleFlags;
    std::vector<uint32_t> targets;
    std::vector<std::vector<uint32_t>> expected;
  };
  const std::vector<Case> cases = {
      {0, {3}, {{1, 2, 3}}},
      {kTerminalEndpointOnly, {3}, {{1, 3}}},
      {kTerminalEndpointOnly, {2, 3}, {{1, 2}, {1, 3}}}, // a target, but not a seed: it is not left
      {kTerminalEndpointOnly, {2}, {{1, 2}}},            // entered as a target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.targets) + " flags " + std::to_string(c.middleFlags));
    SmallTopography topography({{}, {c.middleFlags}, {}}, {{1, 2, 1, 10, 1}, {1, 3, 10, 11, 1}, {2, 3, 1, 11, 2}});
    auto resources = build(topography);
    EXPECT_EQ(paths(search(resources->getTopography(), {seed(1)}, c.targets)), c.expected);
  }
  // An endpoint-only seed may be left.
  SmallTopography topography({{kTerminalEndpointOnly}, {}, {}}, {{1, 2, 1, 10, 1}, {2, 3, 1, 11, 1}});
  auto resources = build(topography);
  EXPECT_EQ(paths(search(resources->getTopography(), {seed(1)}, {3})), (std::vector<std::vector<uint32_t>>{{1, 2, 3}}));
}

TEST_F(SearchTest, ReservationsRuleOutEdgesAndOneDirectionTerminals) {
  // 1 -> 2 cheap, 1 -> 3 -> 2 dear; 4 -> 1 drives 1; 2 -> 5 leaves 2.
  SmallTopography topography({{kTerminalOneDirection}, {kTerminalOneDirection}, {}, {}, {}},
                             {{1, 2, 1, 10, 1}, {1, 3, 1, 11, 1}, {3, 2, 5, 10, 2}, {4, 1, 1, 12, 1}, {2, 5, 1, 13, 1}});
  auto resources = build(topography);
  qxark::Topography& top = resources->getTopography();

  resources->edge(1, 2).available = false;
  EXPECT_EQ(paths(search(top, {seed(1)}, {2})), (std::vector<std::vector<uint32_t>>{{1, 3, 2}}));
  // Ignoring reservations, unavailable edges count again.
  EXPECT_EQ(paths(search(top, {seed(1)}, {2}, qxark::kIgnoreReservations)), (std::vector<std::vector<uint32_t>>{{1, 2}}));
  resources->edge(1, 2).available = true;

  // A one-direction seed whose incoming edge is reserved is refused: no seed, no route, no error.
  resources->edge(4, 1).reservationCount = 1;
  Search refused = search(top, {seed(1)}, {2}, qxark::kIgnoreReservations);
  EXPECT_FALSE(refused.empty);
  EXPECT_EQ(refused.code, 0);
  EXPECT_TRUE(refused.routes.empty());
  resources->edge(4, 1).reservationCount = 0;

  // A one-direction target with a reserved outgoing edge is skipped; none marked: no route.
  resources->edge(2, 5).reservationCount = 1;
  refused = search(top, {seed(1)}, {2}, qxark::kIgnoreReservations);
  EXPECT_FALSE(refused.empty);
  EXPECT_TRUE(refused.routes.empty());
  resources->edge(2, 5).reservationCount = 0;
}

TEST_F(SearchTest, SeedsAndTargets) {
  // 1 -> 2 (1), 2 -> 3 (1); 4 is not reachable.
  SmallTopography topography({{}, {}, {}, {}}, {{1, 2, 1, 10, 1}, {2, 3, 1, 11, 1}});
  auto resources = build(topography);
  qxark::Topography& top = resources->getTopography();

  // A seed that is a target: no segment, its initial cost.
  Search result = search(top, {seed(2, 7)}, {2});
  ASSERT_EQ(result.routes.size(), 1u);
  EXPECT_EQ(result.routes[0].path, std::vector<uint32_t>{2});
  EXPECT_EQ(result.routes[0].cost, 7u);

  // Routes come in terminal-table order of their destinations.
  EXPECT_EQ(paths(search(top, {seed(1)}, {3, 2})), (std::vector<std::vector<uint32_t>>{{1, 2}, {1, 2, 3}}));

  // Unreachable targets get no route and no error; with none reachable the search says so.
  result = search(top, {seed(1)}, {4, 3});
  EXPECT_EQ(paths(result), (std::vector<std::vector<uint32_t>>{{1, 2, 3}}));
  result = search(top, {seed(1)}, {4});
  EXPECT_TRUE(result.empty);
  EXPECT_EQ(result.code, 0);
  EXPECT_TRUE(result.outputsCleared);

  // No seed passes the predicate, or no targets: nothing, not empty.
  result = search(top, {seed(1, 0, true)}, {3});
  EXPECT_FALSE(result.empty);
  EXPECT_TRUE(result.routes.empty());
  result = search(top, {seed(1)}, {});
  EXPECT_FALSE(result.empty);
  EXPECT_TRUE(result.routes.empty());

  // Of two seeds on one terminal the lower initial cost stays, whichever comes first.
  EXPECT_EQ(search(top, {seed(1, 5), seed(1, 9)}, {3}).routes.at(0).cost, 7u);
  EXPECT_EQ(search(top, {seed(1, 9), seed(1, 5)}, {3}).routes.at(0).cost, 7u);
  // A path whose cost would reach 2^32 does not wrap around into a cheap one.
  result = search(top, {seed(1, 0xFFFFFFFEu)}, {3});
  EXPECT_TRUE(result.empty);
  EXPECT_TRUE(result.routes.empty());
}

// IDs that are not index + 1 are searched for.
TEST_F(SearchTest, LookupsByIDSearchWhenTheIndexDoesNotCarryTheID) {
  TerminalSpec seven, one;
  seven.id = 7;
  one.id = 1;
  SmallTopography topography({seven, one}, {{7, 1, 1, 10, 1}});
  auto resources = build(topography);
  qxark::Topography& top = resources->getTopography();
  EXPECT_EQ(top.getTerminalForID(1), top.terminals() + 1);
  EXPECT_EQ(top.getTerminalForID(7), top.terminals());
  EXPECT_EQ(top.getTerminalForID(2), top.terminalsEnd());
  EXPECT_EQ(paths(search(top, {seed(7)}, {1})), (std::vector<std::vector<uint32_t>>{{7, 1}}));
}

TEST_F(SearchTest, BadRequestsFailWithoutRoutes) {
  SmallTopography topography({{}, {}}, {{1, 2, 1, 10, 1}});
  auto resources = build(topography);
  struct Case {
    std::vector<qxark::RouteCalculationSeedBase> seeds;
    std::vector<uint32_t> targets;
  };
  for (const Case& c : std::vector<Case>{{{}, {2}}, {{seed(3)}, {2}}, {{seed(1)}, {2, 0}}, {{seed(0)}, {2}}}) {
    const Search result = search(resources->getTopography(), c.seeds, c.targets);
    EXPECT_EQ(result.code, codes::kStatusInvalidParameter);
    EXPECT_FALSE(result.empty);
    EXPECT_TRUE(result.outputsCleared);
  }
}

TEST_F(SearchTest, InversionVariantsReplaceTheLastReplaceableSegment) {
  // 1 -> 2 plain (1) or inverting (4); 2 -> 3 plain (1) or inverting (2); 2 -> 4 plain only.
  SmallTopography topography({{}, {}, {}, {}}, {{1, 2, 1, 10, 1},
                                                {1, 2, 4, 10, 2, true},
                                                {2, 3, 1, 11, 1},
                                                {2, 3, 2, 11, 2, true},
                                                {2, 4, 1, 12, 1}});
  auto resources = build(topography);
  qxark::Topography& top = resources->getTopography();
  Search result = search(top, {seed(1)}, {3});
  ASSERT_EQ(result.routes.size(), 2u);
  EXPECT_EQ(result.routes[0].path, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(result.routes[0].cost, 2u);
  EXPECT_EQ(result.routes[0].inverted, 0);
  EXPECT_EQ(result.routes[1].path, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(result.routes[1].cost, 3u); // the last segment's alternative: 2 -> 3 inverting
  EXPECT_EQ(result.routes[1].inverted, 1);
  // Without an alternative for the last segment, an earlier one's is taken.
  result = search(top, {seed(1)}, {4});
  ASSERT_EQ(result.routes.size(), 2u);
  EXPECT_EQ(result.routes[1].cost, 5u);
  EXPECT_EQ(result.routes[1].inverted, 1);

  // A reserved segment is not replaced: the first one's alternative is taken.
  resources->edge(2, 3).reservationCount = 1;
  result = search(top, {seed(1)}, {3}, qxark::kIgnoreReservations);
  ASSERT_EQ(result.routes.size(), 2u);
  EXPECT_EQ(result.routes[1].cost, 5u);
  EXPECT_EQ(result.routes[1].inverted, 1);
  // With every segment reserved there is no variant.
  resources->edge(1, 2).reservationCount = 1;
  EXPECT_EQ(search(top, {seed(1)}, {3}, qxark::kIgnoreReservations).routes.size(), 1u);
}

TEST_F(SearchTest, GroupsExpandTargetsKeepTheCheaperMemberAndCarrySecondarySegments) {
  // Terminals 2 and 3 are one line (group 1, both with incoming edges); 4 drives 2, 3 only by default.
  SmallTopography topography({{}, {}, {}, {}, {kTerminalKeepValue}},
                             {{1, 2, 0, 10, 0, false, true}, {1, 3, 0, 11, 0, false, true}, {4, 2, 3, 10, 5},
                              {4, 3, 2, 11, 5}, {1, 5, 9, 12, 1}},
                             {{2, 3}});
  auto resources = build(topography);
  qxark::Topography& top = resources->getTopography();

  // Target 2 adds 3; of the two equal routes from 1 the later (to 3) goes. The route to 2 drives 3
  // from its default edge as well.
  Search result = search(top, {seed(1)}, {2});
  ASSERT_EQ(result.routes.size(), 1u);
  EXPECT_EQ(result.routes[0].path, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(result.routes[0].secondary, (std::vector<std::pair<uint32_t, bool>>{{3, true}}));

  // From 4 the route to 3 is cheaper and stays, carrying 2.
  result = search(top, {seed(4)}, {2});
  ASSERT_EQ(result.routes.size(), 1u);
  EXPECT_EQ(result.routes[0].path, (std::vector<uint32_t>{4, 3}));
  EXPECT_EQ(result.routes[0].cost, 2u);
  EXPECT_EQ(result.routes[0].secondary, (std::vector<std::pair<uint32_t, bool>>{{2, true}}));

  // Routes to terminals outside the group are untouched.
  EXPECT_EQ(paths(search(top, {seed(1)}, {5, 3})), (std::vector<std::vector<uint32_t>>{{1, 2}, {1, 5}}));
}

TEST_F(SearchTest, AnAllocationFailureAnywhereLeavesNoRoute) {
  SmallTopography topography({{}, {}, {}, {}},
                             {{1, 2, 1, 10, 1}, {1, 2, 2, 10, 2, true}, {2, 3, 1, 11, 1}, {2, 4, 1, 12, 1}});
  auto resources = build(topography);
  std::set<int64_t> seen;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    const uint64_t blocks = kalsim::heap::outstandingBlocks();
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    // Tiny chunks: nearly every block of the search takes a chunk of its own.
    const Search result = search(resources->getTopography(), {seed(1)}, {3, 4}, 0, 64);
    kalsim::faults::clearAll();
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
    if (result.code == 0) {
      EXPECT_EQ(result.routes.size(), 4u);
      break;
    }
    seen.insert(result.code);
    EXPECT_TRUE(result.outputsCleared);
    EXPECT_TRUE(result.code == codes::kStatusMemoryFull || result.code == codes::kStatusBufferTooSmall) << result.code;
    ASSERT_LT(nth, 200u);
  }
  EXPECT_EQ(seen, (std::set<int64_t>{codes::kStatusMemoryFull, codes::kStatusBufferTooSmall}));
}

// ---- The board's topography ---------------------------------------------------------------------------

class BoardSearchTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    qxtest::PlatformTest::SetUp();
    tStatus status;
    resources = driverObject<topWqtReferenceFpga::RoutingResources>(status, &programmer, status);
    ASSERT_TRUE(status.isClean());
  }
  RecordingProgrammer programmer;
  std::unique_ptr<topWqtReferenceFpga::RoutingResources> resources;
};

TEST_F(BoardSearchTest, TerminalOneReachesEveryDestinationAtCostZero) {
  std::vector<uint32_t> destinations;
  for (uint32_t id = 49; id <= 80; ++id) destinations.push_back(id);
  for (uint32_t id = 113; id <= 144; ++id) destinations.push_back(id);
  for (uint32_t id = 191; id <= 254; ++id) destinations.push_back(id);
  ASSERT_EQ(destinations.size(), 128u);
  const Search result = search(resources->getTopography(), {seed(1)}, destinations);
  ASSERT_EQ(result.routes.size(), 128u);
  for (size_t i = 0; i < 128; ++i) {
    EXPECT_EQ(result.routes[i].path, (std::vector<uint32_t>{1, destinations[i]}));
    EXPECT_EQ(result.routes[i].cost, 0u);
    EXPECT_EQ(result.routes[i].inverted, 0);
    EXPECT_TRUE(result.routes[i].secondary.empty());
  }
}

TEST_F(BoardSearchTest, TargetTwoGivesItsGroupsDestinationMember) {
  const Search result = search(resources->getTopography(), {seed(1)}, {2});
  EXPECT_EQ(paths(result), (std::vector<std::vector<uint32_t>>{{1, 49}}));
  // Terminals 2, 17 and 49 share terminal 49's 32 edges.
  qxark::Topography& top = resources->getTopography();
  for (uint32_t id : {2u, 17u}) {
    EXPECT_EQ(top.outgoingBegin(*top.getTerminalForID(id)), top.outgoingBegin(*top.getTerminalForID(49)));
    EXPECT_EQ(top.outgoingEnd(*top.getTerminalForID(id)) - top.outgoingBegin(*top.getTerminalForID(id)), 32);
  }
}

TEST_F(BoardSearchTest, LookupsByID) {
  qxark::Topography& top = resources->getTopography();
  EXPECT_EQ(top.getTerminalForID(0), top.terminalsEnd());
  EXPECT_EQ(top.getTerminalForID(312), top.terminalsEnd());
  EXPECT_EQ(top.getTerminalForID(1), top.terminals());
  EXPECT_EQ(top.getTerminalForID(311), top.terminals() + 310);
}

} // namespace
