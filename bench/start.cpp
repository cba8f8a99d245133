// One start of the device on the simulated board (add-device through the instrument FPGA stage),
// its virtual time against the waits the start must take, and its wall time. The board's own delays
// (the FPGA's absence while it reloads) are cut to 1 ms, so the virtual time is what the driver
// waits:
//   basecard cold bring-up                     559.2 ms (510 power, 0.2 clock, 25 DAC, 5 ADC, 19 links)
//   basecard warm bring-up after the load       44.2 ms (0.2 clock, 25 DAC, 19 links)
//   IQ output and input power-up, twice       4260   ms (2 x (1080 + 1050))
//   settling after the load                     50   ms
//   the sleep after triggering the reload     1000   ms
// 5913.4 ms in all (goal: at most 1.1x); the first four alone, 4913.4 ms, are shown beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "board/board.h"
#include "device_core/device.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "ratios.h"

namespace {

constexpr double kColdNs = 559.2e6;
constexpr double kWarmNs = 44.2e6;
constexpr double kIqPowerUpsNs = 2 * (1080e6 + 1050e6);
constexpr double kSettleNs = 50e6;
constexpr double kReloadSleepNs = 1000e6;
constexpr double kNamedWaitsNs = kColdNs + kWarmNs + kIqPowerUpsNs + kSettleNs;
constexpr double kWaitsNs = kNamedWaitsNs + kReloadSleepNs;

// Set when a run misses a goal: the program then fails.
bool goalMissed = false;

bool startedCleanly(const nQX9713K000::tDeviceRfVyr& device) {
  return device.getHardwareStatus().getCode() == 0 && device.getBasecardStatus().getCode() == 0 &&
         device.getIqDaughterCardStatus().getCode() == 0 && device.getInstrumentFpgaStatus().getCode() == 0 &&
         device.getOverallStatus().getCode() == 0 && device.getStartCount() == 1;
}

void BM_Start(benchmark::State& state) {
  kalsim::reset();
  kalsim::clock::setMode(kalsim::TimeMode::Virtual);
  kalsim::ModuleShell shell;
  if (shell.load() != 0) return state.SkipWithError("the driver did not load");
  board::BoardConfig config;
  config.reload.absentMs = 1;
  uint64_t virtualNs = 0;
  double wallNs = 0;
  bool clean = true;
  for (auto _ : state) {
    auto simulated = std::make_unique<board::Board>(config);
    kalsim::pci::Function* function = simulated->pci().attach();
    const auto wallStart = std::chrono::steady_clock::now();
    const uint64_t start = kalsim::clock::peekNs();
    const int32_t added = kalsim::bus::insertPciFunction(function);
    virtualNs += kalsim::clock::peekNs() - start;
    wallNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wallStart).count();
    const auto* device = static_cast<const nQX9713K000::tDeviceRfVyr*>(kalsim::bus::deviceOf(function));
    clean = clean && added == 0 && device != nullptr && startedCleanly(*device);
    state.PauseTiming();
    if (device != nullptr) kalsim::bus::removePciFunction(function);
    simulated->pci().detach();
    simulated.reset();
    state.ResumeTiming();
  }
  shell.unload();
  kalsim::reset();
  const double runs = static_cast<double>(state.iterations());
  const double start = static_cast<double>(virtualNs) / runs;
  state.counters["over_waits"] = start / kWaitsNs;
  state.counters["over_named_waits"] = start / kNamedWaitsNs;
  state.counters["virtual_ms"] = start / 1e6;
  state.counters["wall_ms"] = wallNs / runs / 1e6;
  if (!clean) {
    goalMissed = true;
    state.SkipWithError("a start did not end with every stage status 0");
  } else if (start > 1.1 * kWaitsNs) {
    goalMissed = true;
    state.SkipWithError("the start took more virtual time than its goal");
  }
}
BENCHMARK(BM_Start)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::counter("start virtual time / 5913.4 ms of waits (goal <= 1.1)", "BM_Start/iterations:1", "over_waits"),
      qxbench::counter("start virtual time / the 4913.4 ms of bring-up, IQ power-up and settling waits",
                       "BM_Start/iterations:1", "over_named_waits"),
      qxbench::counter("start virtual time, ms", "BM_Start/iterations:1", "virtual_ms"),
      qxbench::counter("start wall time, ms (goal < 2000)", "BM_Start/iterations:1", "wall_ms"),
  }) != 0 || goalMissed ? 1 : 0;
}
