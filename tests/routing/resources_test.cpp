// The routing resources' request-level calculation over both passes, the route database and its IDs,
// terminal paths, and the pieces under them: the scratch arena, the conflict lookup, the device core's
// allocation helper.
#include <gtest/gtest.h>

#include "kalsim/kalsim.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "routing_fixture.h"
#include "routing_reservation/routing/reference_fpga.h"

namespace {

using namespace rtest;
namespace codes = nQX9713K000::nQXAPAL000;

// 1 -> 2 plain (cost 1) or inverting (cost 4); 1 -> 3 plain (cost 2); 4 reaches nothing.
const SmallTopography& inverting() {
  static const SmallTopography instance({{}, {}, {}, {}},
                                        {{1, 2, 1, 10, 1}, {1, 2, 4, 10, 2, true}, {1, 3, 2, 11, 1}});
  return instance;
}

class ResourcesTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    qxtest::PlatformTest::SetUp();
    tStatus status;
    resources = std::make_unique<TestResources>(inverting().info(), &programmer, status);
    ASSERT_TRUE(status.isClean());
  }
  RecordingProgrammer programmer;
  std::unique_ptr<TestResources> resources;
};

struct Possibility {
  uint32_t destination;
  uint32_t cost;
  uint32_t seedIndex;
  uint8_t inverted;
  bool operator==(const Possibility& other) const {
    return destination == other.destination && cost == other.cost && seedIndex == other.seedIndex &&
           inverted == other.inverted;
  }
};
std::ostream& operator<<(std::ostream& out, const Possibility& p) {
  return out << "{" << p.destination << ", " << p.cost << ", " << p.seedIndex << ", " << int(p.inverted) << "}";
}
std::vector<Possibility> possibilities(const Calculation& calculation) {
  std::vector<Possibility> all;
  for (const auto& p : calculation.possibilities) all.push_back({p.destinationTerminalID, p.cost, p.seedIndex, p.inverted});
  return all;
}

TEST_F(ResourcesTest, BothPassesAndTheirDeduplication) {
  struct Case {
    const char* name;
    std::vector<qxark::RouteCalculationSeedBase> seeds;
    std::vector<uint32_t> targets;
    std::vector<Possibility> expected;
  };
  const std::vector<Case> cases = {
      // The route found and its inverting variant.
      {"plain seed", {seed(1)}, {2}, {{2, 1, 0, 0}, {2, 4, 0, 1}}},
      // A constrained seed reports the opposite of its path's parity.
      {"constrained seed", {seed(1, 0, true)}, {2}, {{2, 1, 0, 1}, {2, 4, 0, 0}}},
      // Both: of each pair with one destination and one inversion the cheaper stays; the second
      // pass's survivors follow the first's, compacted from the end.
      {"both", {seed(4), seed(1), seed(1, 0, true)}, {2}, {{2, 1, 1, 0}, {2, 1, 2, 1}}},
      // Without a variant both passes keep their route: 0 from the first, 1 from the second.
      {"both, no variant", {seed(1), seed(1, 0, true)}, {3}, {{3, 2, 0, 0}, {3, 2, 1, 1}}},
      // A seed the route does not start from in its own pass is no match.
      {"seed index", {seed(1, 0, true), seed(1)}, {3}, {{3, 2, 1, 0}, {3, 2, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Calculation calculation = calculate(*resources, c.seeds, c.targets);
    EXPECT_EQ(calculation.code, 0);
    EXPECT_EQ(calculation.result, 0u);
    EXPECT_EQ(possibilities(calculation), c.expected);
    for (const auto& p : calculation.possibilities) resources->destroyRoute(p.routeID);
  }
}

TEST_F(ResourcesTest, ResultsAndRefusals) {
  struct Case {
    const char* name;
    std::vector<qxark::RouteCalculationSeedBase> seeds;
    std::vector<uint32_t> targets;
    int64_t code;
    uint32_t result;
  };
  const std::vector<qxark::RouteCalculationSeedBase> many(1025, seed(1));
  const std::vector<uint32_t> manyTargets(1025, 3);
  const std::vector<Case> cases = {
      {"nothing reachable", {seed(1)}, {4}, 0, 1},
      {"no seed passes", {seed(4)}, {2}, 0, 1},
      {"no targets", {seed(1)}, {}, 0, 0},
      {"no seeds", {}, {2}, codes::kStatusInvalidParameter, 0},
      {"unknown seed", {seed(1), seed(9)}, {2}, codes::kStatusInvalidParameter, 0},
      {"unknown target", {seed(1)}, {2, 0}, codes::kStatusInvalidParameter, 0},
      {"1025 seeds", many, {3}, codes::kStatusInvalidParameter, 0},
      {"1025 targets", {seed(1)}, manyTargets, codes::kStatusInvalidParameter, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Calculation calculation = calculate(*resources, c.seeds, c.targets);
    EXPECT_EQ(calculation.code, c.code);
    EXPECT_EQ(calculation.result, c.result);
    EXPECT_TRUE(calculation.possibilities.empty());
    EXPECT_EQ(resources->getDatabase().size(), 0u);
  }
  // 1024 of each are taken.
  const Calculation full = calculate(*resources, std::vector<qxark::RouteCalculationSeedBase>(1024, seed(1)),
                                     std::vector<uint32_t>(1024, 3));
  EXPECT_EQ(full.code, 0);
  EXPECT_EQ(full.possibilities.size(), 1u);
}

TEST_F(ResourcesTest, RouteIDsCountUpAndAfterWrappingSkipThoseInUseAndZero) {
  const auto newRoute = [&] { return calculate(*resources, {seed(1)}, {3}).possibilities.at(0).routeID; };
  EXPECT_EQ(newRoute(), 1u);
  EXPECT_EQ(newRoute(), 2u);
  qxark::RouteDatabase& database = resources->getDatabase();
  database.setNextRouteID(0xFFFFFFFFu);
  EXPECT_EQ(newRoute(), 0xFFFFFFFFu);
  EXPECT_FALSE(database.wrapped());
  // The counter wrapped: 1 and 2 are in use.
  EXPECT_EQ(newRoute(), 3u);
  EXPECT_TRUE(database.wrapped());
  // 0xFFFFFFFF is in use: the search goes round past 0 and the IDs in use.
  database.setNextRouteID(0xFFFFFFFFu);
  EXPECT_EQ(newRoute(), 4u);
  resources->destroyRoute(2);
  database.setNextRouteID(2);
  EXPECT_EQ(newRoute(), 2u);
  EXPECT_EQ(resources->getRouteState(2), qxark::kRouteCalculated);
  EXPECT_EQ(resources->getRouteState(99), 0u);
}

TEST_F(ResourcesTest, TerminalPaths) {
  const uint32_t route = calculate(*resources, {seed(1)}, {3}).possibilities.at(0).routeID;
  EXPECT_EQ(pathOf(*resources, route), (std::vector<uint32_t>{1, 3}));
  tStatus status;
  const uint32_t reset = resources->calculateResetTerminal(5, 2, qxark::kResetFirstIncoming, status);
  EXPECT_EQ(pathOf(*resources, reset), (std::vector<uint32_t>{2, 2}));
  // A caller's array with room is filled in place.
  uint32_t room[4] = {};
  uint32_t* path = room;
  uint32_t count = 4;
  resources->getRouteTerminalPath(route, path, count, status);
  EXPECT_EQ(path, room);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(room[1], 3u);
  resources->getRouteTerminalPath(77, path, count, status);
  EXPECT_EQ(status.getCode(), codes::kStatusInvalidParameter);
}

// A calculation that fails at any of its allocations leaves the database as it was.
TEST(BoardResourcesTest, AnAllocationFailureAnywhereInACalculationLeavesTheDatabase) {
  kalsim::reset();
  RecordingProgrammer programmer;
  tStatus status;
  auto resources = driverObject<topWqtReferenceFpga::RoutingResources>(status, &programmer, status);
  ASSERT_TRUE(status.isClean());
  std::vector<uint32_t> destinations;
  for (uint32_t id = 191; id <= 254; ++id) destinations.push_back(id);
  const uint32_t kept = calculate(*resources, {seed(1)}, {49}).possibilities.at(0).routeID;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    const uint64_t blocks = kalsim::heap::outstandingBlocks();
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    const Calculation calculation = calculate(*resources, {seed(1), seed(2, 0, true)}, destinations);
    kalsim::faults::clearAll();
    if (calculation.code == 0) {
      EXPECT_EQ(calculation.possibilities.size(), 128u);
      break;
    }
    EXPECT_EQ(calculation.code, codes::kStatusMemoryFull);
    EXPECT_EQ(resources->getDatabase().size(), 1u);
    EXPECT_EQ(resources->getDatabase()[0].routeID, kept);
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
    ASSERT_LT(nth, 2000u);
  }
  EXPECT_EQ(resources->getDatabase().size(), 129u);
  kalsim::reset();
}

// ---- The pieces ---------------------------------------------------------------------------------------

TEST(ArenaTest, BlocksAreBumpedOutOfChunksAndNeverGivenBackOneByOne) {
  kalsim::reset();
  qxark::GrowOnlyHeap arena{};
  arena.chunkSize = 256;
  arena.alignment = 8;
  void* a = qxark::growOnlyHeapResizeFn(nullptr, 10, &arena);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(kalsim::heap::lastRequestSize(), 256u);
  void* b = qxark::growOnlyHeapResizeFn(nullptr, 8, &arena);
  EXPECT_EQ(static_cast<uint8_t*>(b), static_cast<uint8_t*>(a) + 16); // aligned up
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  std::memset(a, 0x5A, 10);
  // A resize neither copies nor frees: the old block only stops counting.
  void* c = qxark::growOnlyHeapResizeFn(a, 20, &arena);
  EXPECT_NE(c, a);
  EXPECT_EQ(static_cast<uint8_t*>(a)[0], 0x5A);
  EXPECT_EQ(arena.liveBlocks, 2u);
  EXPECT_EQ(qxark::growOnlyHeapResizeFn(b, 0, &arena), nullptr);
  EXPECT_EQ(arena.liveBlocks, 1u);
  EXPECT_EQ(arena.allocationCount, 3u);
  EXPECT_EQ(arena.totalBytes, 38u);
  EXPECT_EQ(arena.chunkCount, 1u);
  // Larger than a chunk's room: a chunk of its own, sized to fit.
  void* big = qxark::growOnlyHeapResizeFn(nullptr, 300, &arena);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(kalsim::heap::lastRequestSize(), 300u + 8 + 32);
  EXPECT_EQ(arena.chunkCount, 2u);
  // Out of memory: null, nothing counted.
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  EXPECT_EQ(qxark::growOnlyHeapResizeFn(nullptr, 1000, &arena), nullptr);
  EXPECT_EQ(arena.chunkCount, 2u);
  // Without an arena nothing is handed out.
  EXPECT_EQ(qxark::growOnlyHeapResizeFn(nullptr, 8, nullptr), nullptr);
  for (qxark::GrowOnlyHeapChunk* chunk = arena.first; chunk != nullptr;) {
    qxark::GrowOnlyHeapChunk* next = chunk->next;
    codes::freeBlock(chunk);
    chunk = next;
  }
  kalsim::reset();
}

TEST_F(ResourcesTest, RouteArraysAndTheConflictLookup) {
  qxark::Topography& top = resources->getTopography();
  qxark::ScopedArena arena(top, 512, 8);
  // A route array with a hole: every route goes, the hole is skipped.
  qxark::Route** routes = static_cast<qxark::Route**>(top.routeAllocator().allocate(3 * sizeof(qxark::Route*)));
  for (int i = 0; i < 3; ++i) {
    routes[i] = i == 1 ? nullptr : static_cast<qxark::Route*>(top.routeAllocator().allocate(sizeof(qxark::Route)));
    if (routes[i] != nullptr) *routes[i] = qxark::Route{};
  }
  top.destroyRouteArray(routes, 3);
  EXPECT_EQ(arena.heap().liveBlocks, 0u);

  qxark::Edge** list = nullptr;
  uint32_t count = 0;
  EXPECT_FALSE(top.isTerminalInUseAsADest(resources->terminal(2), list, count));
  resources->edge(1, 2).reservationCount = 1;
  resources->edge(1, 3).reservationCount = 1;
  EXPECT_TRUE(top.isTerminalInUseAsADest(resources->terminal(2), list, count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0], &resources->edge(1, 2));
  // Without room for the list the answer stays true; the list lacks the edge.
  top.setAllocatorContexts(nullptr);
  qxark::Edge** none = nullptr;
  uint32_t noneCount = 0;
  EXPECT_TRUE(top.isTerminalInUseAsADest(resources->terminal(3), none, noneCount));
  EXPECT_EQ(noneCount, 0u);
  resources->edge(1, 2).reservationCount = 0;
  resources->edge(1, 3).reservationCount = 0;
}

// A group without destination members answers false without looking at any edge.
TEST(ConflictLookupTest, AGroupWithoutDestinationMembersIsNeverInUse) {
  SmallTopography topography({{}, {}, {}}, {{1, 2, 1, 10, 1}}, {{3, 1}});
  RecordingProgrammer programmer;
  tStatus status;
  TestResources resources(topography.info(), &programmer, status);
  qxark::Edge** list = nullptr;
  uint32_t count = 0;
  resources.edge(1, 2).reservationCount = 1;
  EXPECT_FALSE(resources.getTopography().isTerminalInUseAsADest(resources.terminal(1), list, count));
  EXPECT_TRUE(resources.getTopography().isTerminalInUseAsADest(resources.terminal(2), list, count));
  resources.edge(1, 2).reservationCount = 0;
}

TEST(RoutingBufferTest, FreshBlocksNeverCopiedAndTheOldOneKeptOnFailure) {
  kalsim::reset();
  const uint64_t blocks = kalsim::heap::outstandingBlocks();
  void* first = nQX9713K000::routingBufferResizeFn(nullptr, 16, nullptr);
  ASSERT_NE(first, nullptr);
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  EXPECT_EQ(nQX9713K000::routingBufferResizeFn(first, 32, nullptr), nullptr);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks + 1); // the old block is kept
  void* second = nQX9713K000::routingBufferResizeFn(first, 32, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(kalsim::heap::lastFreed(), static_cast<uint8_t*>(first) - sizeof(codes::tObjectHeader));
  EXPECT_EQ(nQX9713K000::routingBufferResizeFn(second, 0, nullptr), nullptr);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
  kalsim::reset();
}

} // namespace
