// The JESD204 link bring-up on the simulated board, after the clock's: each initialize makes exactly
// the accesses its two step tables give (counted below from the tables, the ADC's arm and disarm
// included) and spends the virtual time of its pauses, 1 + 5 + 2 + 2 + 3 + 5 + 1 = 19 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "basecard_clock_rig.h"
#include "primitive_framework/adc_ad9695_primitive.h"
#include "primitive_framework/jesd_initialization.h"
#include "ratios.h"

namespace {

using nQXAPALS100::tStatus;

// Accesses per step of bringUpLink on a healthy board (every try succeeding at once) ...
constexpr uint64_t kBringUpLink[] = {
    1,      // 1 DAC register 74
    2,      // 2 PLL power-down: read, write
    2,      // 3 transmitter pulse, read back
    3,      // 5 FPGA clocking: two writes, read back
    2,      // 7 clocking-status pulse, read
    1, 1, 1, // 8-10 capture, receiver, transceiver control
    4,      // 11 one reset try (two writes, a read) and the transceiver control
    3,      // 12 one reset try
    2,      // 13 transmitter start, read back
    2,      // 16 receiver released, read back
    1,      // 17 transmitter link, one try
    10,     // 18 register 108, eight lane errors, lane 7 read back
    2,      // 19 transmitter switch, read back
    4,      // 21 the four checked lanes
    1,      // 22 receiver link, one try
    1,      // initialize: the sync control read back
};
// ... and of alignSysref.
constexpr uint64_t kAlignSysref[] = {
    1, 1, 1,  // 1-3 sync parameters, SYSREF mux, pulse count
    3,        // 4 three output groups off
    2,        // 5 sync parameters, read back
    3,        // 6 ADC armed: 0x120, 0x121, 0x121 read back
    1,        // 7 DAC register 92
    2,        // 8 DAC register 74, read back
    2,        // 9 capture control, read back
    4,        // 10 sync control and read back, the SYNC pulse and read back
    2,        // 11 DAC register 92, read back
    2,        // 12 ADC disarmed, read back
    6,        // 13 five output groups, the last read back
};
constexpr uint64_t sum(const uint64_t* values, size_t count) {
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) total += values[i];
  return total;
}
constexpr uint64_t kAccesses = sum(kBringUpLink, sizeof kBringUpLink / sizeof kBringUpLink[0]) +
                               sum(kAlignSysref, sizeof kAlignSysref / sizeof kAlignSysref[0]);
constexpr double kPausesNs = 19e6;

// Set when a run misses a goal: the program then fails.
bool goalMissed = false;

// The clock's rig with the DAC, the ADC and the links on it; the clock initialized last.
struct LinkRig : qxbench::BasecardClockRig {
  LinkRig() : BasecardClockRig(true) {
    dac.emplace(&*bus, 0x14000, 0, 0xFFFFFFFF);
    adcMap.emplace(&*bus, 0x18000, 0, 0x2000);
    rx.emplace(&*bus, 0x1A000, 0, 0xFFFFFFFF);
    adc = std::make_unique<cbak::AdcAD9695Rev2Primitive>(cbak::boardAdcConfiguration(), *core, *adcMap, *rx,
                                                         listeners, 0x0002, nullptr, manager, status);
    links = std::make_unique<cbak::JesdInitialization>(cbak::boardJesdConfiguration(), *jesd, *dac, *lmk, *core,
                                                       *adc, 16, 17);
    clock->initialize(status);
  }
  ~LinkRig() {
    links.reset();
    adc.reset();
    clock.reset();
    rx.reset();
    adcMap.reset();
    dac.reset();
  }

  std::optional<nDac38j84RegMap::tDac38j84RegMap> dac;
  std::optional<nAd9695Rev2RegMap::tAd9695Rev2RegMap> adcMap;
  std::optional<nRxBasebandRegMap::tRxBasebandRegMap> rx;
  cbak::AdcAD9695Rev2Primitive::tListeners listeners;
  std::unique_ptr<cbak::AdcAD9695Rev2Primitive> adc;
  std::unique_ptr<cbak::JesdInitialization> links;
};

void BM_JesdInitialize(benchmark::State& state) {
  LinkRig rig;
  uint64_t runs = 0;
  const uint64_t accesses = rig.bus->accesses();
  const uint64_t startNs = kalsim::clock::peekNs();
  for (auto _ : state) {
    rig.links->initialize(rig.status);
    ++runs;
  }
  const double perRun = static_cast<double>(rig.bus->accesses() - accesses) / static_cast<double>(runs);
  const double nsPerRun = static_cast<double>(kalsim::clock::peekNs() - startNs) / static_cast<double>(runs);
  state.counters["accesses_per_initialize"] = perRun;
  state.counters["accesses_over_tables"] = perRun / static_cast<double>(kAccesses);
  state.counters["virtual_time_over_pauses"] = nsPerRun / kPausesNs;
  if (rig.status.getCode() != 0 || rig.bus->accesses() - accesses != runs * kAccesses) {
    goalMissed = true;
    state.SkipWithError("an initialize made other accesses than its step tables give");
  } else if (nsPerRun > 1.05 * kPausesNs) {
    goalMissed = true;
    state.SkipWithError("an initialize took more than 1.05 times its pauses in virtual time");
  }
}
BENCHMARK(BM_JesdInitialize);

} // namespace

int main(int argc, char** argv) {
  const int code = qxbench::runWithRatios(argc, argv, {
      qxbench::counter("JESD initialize accesses / step tables (goal 1.00)", "BM_JesdInitialize",
                       "accesses_over_tables"),
      qxbench::counter("JESD initialize virtual time / 19 ms of pauses (goal <= 1.05)", "BM_JesdInitialize",
                       "virtual_time_over_pauses"),
  });
  return code != 0 ? code : (goalMissed ? 1 : 0);
}
