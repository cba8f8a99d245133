// The instruction-framework resources built on the simulated board's default tree, through an
// instruction-FIFO target, in one run:
// - the instructions one construction sends against the members' own construction sequences,
//   summed in the table below; any other count stops the benchmark with an error;
// - the wall time of one construction (and its destruction) against as many single reads through
//   the same target as the construction sends; the goal is at most 1.5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

#include "engine_control/instruction_framework_resources.h"
#include "instruction_tree_rig.h"
#include "ratios.h"
#include "routing_reservation/reservation/reservation_types.h"

namespace {

using qxifw::tStatus;

// What each member sends while it is built on the default tree, in construction order.
struct Expected {
  const char* member;
  uint64_t instructions;
};
constexpr Expected kExpected[] = {
    {"routing host: discovery and version reads", 7},
    {"acquisition data path: its construction read", 1},
    {"generation data path: its two construction reads", 2},
    {"user generation: the availability read", 1},
    {"waveform generation: traits reads", 8},
    {"waveform generation: the priority arbiter write", 1},
    {"multi-record acquisition: capability and flag reads", 13},
    {"trigger resources: the two construction writes", 2},
    {"equalizers: shape reads, 3 per block, 2 blocks", 6},
    {"resamplers: acquisition 7 reads, generation 4", 11},
    {"IQ data trigger: its capability read", 1},
    {"calibration DSP: version 1 block 3 reads, version 2 block 5", 8},
    {"fine time-to-digital converters: traits reads, 4 per engine", 8},
    {"settling controls: the start write at offset 4, 6 controls", 6},
};

constexpr uint64_t expectedTotal() {
  uint64_t total = 0;
  for (const Expected& e : kExpected) total += e.instructions;
  return total;
}
static_assert(expectedTotal() == 75);

struct Bench : qxbench::InstructionTreeRig {
  Bench()
      : activities(rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure,
                   rfkyoreserve::kReservationFailure, rfkyoreserve::kReservationFailure,
                   rfkyoreserve::kReservationFailure) {
    if (status.isFatal() || root == nullptr)
      std::fprintf(stderr, "bench set-up failed: %lld\n", static_cast<long long>(status.getCode()));
  }
  uint64_t instructions() { return simulated.fpga().engine().instructionCount(); }
  // One holder built and deleted; false when a member failed.
  bool build() {
    cbak::InstructionFrameworkResources holder(&*target, root, &readResources->getPollerStore(),
                                               readResources->getStatusRegisterCheckPoolStore(), &activities, false);
    for (uint32_t i = 0; i < cbak::InstructionFrameworkResources::kMemberCount; ++i)
      if (holder.getMemberStatus(i).status->isFatal()) return false;
    return true;
  }

  rfkyoreserve_impl::DeviceActivityAccessManager activities;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void BM_HolderConstruction(benchmark::State& state) {
  Bench& b = bench();
  uint64_t sent = 0, builds = 0;
  bool wrong = false, failed = false;
  for (auto _ : state) {
    const uint64_t before = b.instructions();
    failed = !b.build() || failed;
    const uint64_t count = b.instructions() - before;
    wrong = wrong || count != expectedTotal();
    sent += count;
    ++builds;
  }
  state.counters["instructions_over_expected"] =
      static_cast<double>(sent) / static_cast<double>(builds * expectedTotal());
  if (failed) state.SkipWithError("a member failed to build");
  if (wrong) state.SkipWithError("a construction did not send exactly the members' instructions");
}
BENCHMARK(BM_HolderConstruction);

// As many single reads as a construction sends, through the same target.
void BM_SingleReads(benchmark::State& state) {
  Bench& b = bench();
  tStatus status;
  const qxifw::ReadInstruction read{2, 38};  // an acquisition engine register
  uint64_t value = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < expectedTotal(); ++i) b.target->read(read, value, status, 1000);
    benchmark::DoNotOptimize(value);
  }
  if (status.isFatal()) state.SkipWithError("a read failed");
}
BENCHMARK(BM_SingleReads);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(
      argc, argv,
      {qxbench::counter("instructions of one construction / the members' own, goal exactly 1.00",
                        "BM_HolderConstruction", "instructions_over_expected"),
       qxbench::pair("one construction / as many single reads, goal <= 1.5", "BM_HolderConstruction",
                     "BM_SingleReads")});
}
