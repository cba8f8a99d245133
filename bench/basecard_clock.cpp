// The basecard clock's reference switches on the simulated board, by commit messages: each switch
// makes exactly the accesses counted by hand (the writes of what changed, the clocking-control
// refresh and the lock check of the re-lock), and a commit of unchanged settings reaches no register
// and costs at most one register write through the same mapped accessor.
#include <benchmark/benchmark.h>

#include "basecard_clock_rig.h"
#include "ratios.h"

namespace {

using nQXAPALS100::tStatus;
using Settings = BasecardConfigV1ki::ReferenceClockSourceSettings;

// The clock after its cold bring-up.
struct ClockRig : qxbench::BasecardClockRig {
  ClockRig() : BasecardClockRig(false) { clock->initialize(status); }
  // The deployed settings, then the commit message.
  void commit(const Settings& settings) {
    clock->referencePolicy().setCoercedSettings(settings);
    static const ConfigV1_MessageType commitType{cbak::kMessageCommit};
    clock->ConfigV1_sendMessage(0, commitType, status);
  }
};

// Counted by hand, per switch between Onboard (2048) and RefIn at 100 MHz: the selection with its
// strobe, the oscillator power and the reference divider's low byte written; the FPGA clocking
// control refreshed and the clocking status read by the re-lock, which finds the clocks locked.
constexpr uint64_t kWritesPerSwitch = 3;
constexpr uint64_t kReadsPerSwitch = 2;

const Settings kOnboard{Settings::kOnboard, 2048, 0};
const Settings kRefIn{Settings::kRefIn, 2048, 100000000};

void BM_ReferenceSwitch(benchmark::State& state) {
  ClockRig rig;
  uint64_t switches = 0;
  const uint64_t reads = rig.bus->reads, writes = rig.bus->writes;
  for (auto _ : state) {
    rig.commit(kRefIn);
    rig.commit(kOnboard);
    switches += 2;
  }
  const double perSwitch =
      static_cast<double>(rig.bus->reads - reads + rig.bus->writes - writes) / static_cast<double>(switches);
  state.counters["accesses_per_switch"] = perSwitch;
  state.counters["counted_by_hand"] = static_cast<double>(kWritesPerSwitch + kReadsPerSwitch);
  state.counters["accesses_over_counted"] = perSwitch / static_cast<double>(kWritesPerSwitch + kReadsPerSwitch);
  if (rig.status.getCode() != 0 || rig.bus->writes - writes != switches * kWritesPerSwitch ||
      rig.bus->reads - reads != switches * kReadsPerSwitch) {
    state.SkipWithError("a reference switch made other accesses than the ones counted by hand");
  }
}
BENCHMARK(BM_ReferenceSwitch);

// The deployed settings equal the applied ones: nothing reaches the board.
void BM_UnchangedCommit(benchmark::State& state) {
  ClockRig rig;
  const uint64_t accesses = rig.bus->reads + rig.bus->writes;
  for (auto _ : state) {
    rig.commit(kOnboard);
  }
  if (rig.status.getCode() != 0 || rig.bus->reads + rig.bus->writes != accesses) {
    state.SkipWithError("an unchanged commit reached the board");
  }
}
BENCHMARK(BM_UnchangedCommit);

// The anchor: one register write through the same mapped accessor.
void BM_OneRegisterWrite(benchmark::State& state) {
  ClockRig rig;
  auto& loop = rig.cpld->clockingControl.pllLoopControl;
  for (auto _ : state) {
    loop.writeRegister(0x2, rig.status, true);
  }
  if (rig.status.getCode() != 0) state.SkipWithError("the write failed");
}
BENCHMARK(BM_OneRegisterWrite);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::counter("reference switch accesses / counted by hand (goal 1.00)", "BM_ReferenceSwitch",
                       "accesses_over_counted"),
      qxbench::pair("unchanged commit / one register write (goal <= 1.0)", "BM_UnchangedCommit",
                    "BM_OneRegisterWrite"),
  });
}
