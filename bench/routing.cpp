// The route search over the reference FPGA's topography (Topography::calculateRoute with its scratch
// arena of 2048-byte chunks) against a plain breadth-first search from the same seed over the same
// edge tables, which visits every terminal the seed reaches: from terminal 1 to all 128
// destinations (goal: at most 25 times the breadth-first search), and to one destination.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kalsim/kalsim.h"
#include "platform/memory/memory.h"
#include "ratios.h"
#include "routing_reservation/routing/grow_only_heap.h"
#include "routing_reservation/routing/reference_fpga.h"

namespace {

using nQXAPALS100::tStatus;

// Times the route calculation for a list of targets and divides it by the time of a queue-based
// walk over the same terminal and edge tables. One lazily built board, shared by the two route
// benchmarks, owns the routing resources and the programmer stub they are given, whose calls do
// nothing. The full target list is taken from the tables, and each run is marked as an error if it
// finds a different number of targets than it was asked for.
class NoProgrammer : public qxark::RouteProgrammerInterface {
public:
  void begin(tStatus&) override {}
  void write(uint32_t, uint32_t, uint32_t, tStatus&) override {}
  void commit(tStatus&) override {}
};

const qxark::TopographyInfo& info() { return topWqtReferenceFpga::kTopographyInfo; }

std::vector<uint32_t> allDestinations() {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < info().terminalCount; ++i)
    if (info().terminals[i].incomingEdgeCount != 0) ids.push_back(info().terminals[i].terminalID);
  return ids;
}

struct Board {
  Board() {
    kalsim::reset();
    tStatus status;
    resources.reset(nQX9713K000::nQXAPAL000::createObject<topWqtReferenceFpga::RoutingResources>(status, &programmer,
                                                                                               status));
  }
  // Declared before the resources that receive its address: members are destroyed in reverse
  // order, so the programmer outlives them.
  NoProgrammer programmer;
  std::unique_ptr<topWqtReferenceFpga::RoutingResources> resources;
};

Board& board() {
  static Board instance;
  return instance;
}

void calculate(benchmark::State& state, const std::vector<uint32_t>& targets) {
  qxark::Topography& topography = board().resources->getTopography();
  const qxark::RouteCalculationSeedBase seed{1, 0, 0, {0, 0, 0}};
  for (auto _ : state) {
    // Built and torn down inside the timed loop, so each iteration pays for its own scratch
    // memory; the routes are destroyed below while the arena still exists.
    qxark::ScopedArena arena(topography, qxark::kCalculationChunkSize, qxark::kArenaAlignment);
    qxark::Route** routes = nullptr;
    uint32_t count = 0;
    tStatus status;
    topography.calculateRoute(0, &seed, 1, qxark::RoutingResources::seedDoesNotHaveInversionConstraint, targets.data(),
                              static_cast<uint32_t>(targets.size()), 0, routes, count, status);
    // Checked before routes[count - 1] is read. The target list must not be empty, or that index
    // would wrap.
    if (count != targets.size() || status.isFatal()) {
      state.SkipWithError("the search did not find every route");
      return;
    }
    benchmark::DoNotOptimize(routes[count - 1]->cost);
    topography.destroyRouteArray(routes, count);
  }
}

// A plain breadth-first search from terminal 1 over the outgoing ranges: every terminal it reaches.
void breadthFirst(benchmark::State& state) {
  const std::vector<uint32_t> targets = allDestinations();
  const uint32_t terminals = info().terminalCount;
  std::vector<uint8_t> wanted(terminals, 0);
  // Relies on a terminal's ID being its table index plus one: ID 49 sets wanted[48], and the seed,
  // terminal 1, is index 0.
  for (uint32_t id : targets) wanted[id - 1] = 1;
  std::vector<uint8_t> seen(terminals);
  // One slot per terminal is enough, since seen lets each index in at most once. It needs no
  // clearing between iterations because only slots below tail are read.
  std::vector<uint32_t> queue(terminals);
  for (auto _ : state) {
    std::fill(seen.begin(), seen.end(), 0);
    uint32_t head = 0, tail = 0, found = 0;
    queue[tail++] = 0;
    seen[0] = 1;
    while (head != tail) {
      const qxark::TerminalInfo& from = info().terminals[queue[head++]];
      for (uint32_t e = from.firstOutgoingEdge; e < from.firstOutgoingEdge + from.outgoingEdgeCount; ++e) {
        const uint32_t to = info().edges[e].targetTerminalIndex;
        if (seen[to] != 0) continue;
        seen[to] = 1;
        found += wanted[to];
        queue[tail++] = to;
      }
    }
    if (found != targets.size()) {
      state.SkipWithError("the breadth-first search did not reach every target");
      return;
    }
    benchmark::DoNotOptimize(tail);
  }
}

void BM_CalculateRouteAllDestinations(benchmark::State& state) { calculate(state, allDestinations()); }
BENCHMARK(BM_CalculateRouteAllDestinations);

// The braces make a list holding the single ID 49, not a list of 49 elements.
void BM_CalculateRouteOneDestination(benchmark::State& state) { calculate(state, {49}); }
BENCHMARK(BM_CalculateRouteOneDestination);

void BM_BreadthFirst(benchmark::State& state) { breadthFirst(state); }
BENCHMARK(BM_BreadthFirst);

} // namespace

// Both ratios divide by the same full walk, so the one-destination figure is not measured against
// a search that stops early.
int main(int argc, char** argv) {
  return qxbench::runWithRatios(
      argc, argv,
      {qxbench::pair("calculateRoute to all 128 destinations / breadth-first (goal <= 25)",
                     "BM_CalculateRouteAllDestinations", "BM_BreadthFirst"),
       qxbench::pair("calculateRoute to terminal 49 / breadth-first", "BM_CalculateRouteOneDestination",
                     "BM_BreadthFirst")});
}
