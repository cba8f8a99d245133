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

// What each member sends while it is built on the default tree, in construction order, counted
// from each member's own construction steps and what the tree's elements report (their versions and
// type registers). The members not listed send nothing while they are built: the subsystem numbers
// and the timer blocks only compute addresses, and power regulation, list mode, timer events, the
// frequency-shift, gain, offset and impairments controls, the calibration output controls, the
// Zelk blocks other than the converters, and the two register maps only check versions and build
// accessors.
struct Expected {
  const char* member;
  uint64_t instructions;
};
constexpr Expected kExpected[] = {
    {"routing host: line counts 5-7, then 12, 9, 10, 11 (a version 4 block), then its 64 cached route registers", 71},
    {"acquisition data path: register 38", 1},
    {"generation data path: registers 38 and 71", 2},
    {"user generation: the availability register 113", 1},
    {"waveform generation: traits 17, 0, 2, 3, 4, 5, 1, then 27", 8},
    {"waveform generation: the arbiter's offset 30 (a version 8 element writes no 28, 29)", 1},
    {"multi-record acquisition: the traits batch of 12, then the flags 44 (version 4)", 13},
    {"trigger resources: the group-delay bits and the export pulse width", 2},
    {"equalizers: info, size and order, 2 blocks", 6},
    {"resamplers: the factory's type read and the block check's 3, 2 fractional blocks", 8},
    {"IQ data trigger: its type at offset 0", 1},
    {"calibration input: version 1 block register 7 twice and 8, version 2 block register 0 five times", 8},
    {"fine time-to-digital converters: constants 6-9, 2 engines", 8},
    {"settling controls: the write of offset 4, 2 per timer block, 3 blocks", 6},
};

constexpr uint64_t expectedTotal() {
  uint64_t total = 0;
  for (const Expected& e : kExpected) total += e.instructions;
  return total;
}
static_assert(expectedTotal() == 136);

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
