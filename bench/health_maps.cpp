// The PCI Express transceiver DRP map and the XADC temperature register, in one run, as ratios:
// - DRP flushRegMap(true) against 512 write32 calls on the same counting accessor (goal: within
//   1.5x); the forced flush makes exactly 512 accessor calls and a clean one none, or the benchmark
//   fails;
// - 56 refreshes of the XADC's tTemperatureReg (one temperature reading's samples) against 56
//   read32 calls on the same accessor (goal: within 2x); exactly 56 reads, or the benchmark fails.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "ratios.h"
#include "register_access/io_accessor.h"
#include "regmaps/PcieMgtDrpRegMap.h"
#include "regmaps/S7XADCRegMap.h"

namespace {

using nQXAPALS100::tStatus;

// Counts every call a map makes; reads return a temperature word. Its operations are real calls for
// the maps and the plain loops alike: never inlined, and the loops reach it through a pointer the
// compiler cannot follow.
class CountingAccessor : public qxvyr::kernel::IIoAccessor {
public:
  [[gnu::noinline]] uint32_t read32(uint32_t, tStatus&) override {
    ++calls;
    return 0x9770;
  }
  [[gnu::noinline]] void write32(uint32_t, uint32_t value, tStatus&) override {
    ++calls;
    last = value;
  }
  uint64_t calls = 0;
  uint32_t last = 0;
};

qxvyr::kernel::IIoAccessor& opaque(CountingAccessor& bus) {
  qxvyr::kernel::IIoAccessor* volatile hidden = &bus;
  return *hidden;
}

constexpr uint32_t kDrpBase = 0x13000;
constexpr uint32_t kRegisters = 512;
constexpr uint32_t kSamples = 56;

// Calls per iteration: exactly expected, or the run fails.
void checkCalls(benchmark::State& state, uint64_t calls, uint64_t expected, const tStatus& status) {
  const double perIteration = state.iterations() == 0 ? 0.0 : static_cast<double>(calls) / state.iterations();
  state.counters["accessor_calls"] = perIteration;
  if (status.getCode() != 0) state.SkipWithError("an access failed");
  if (perIteration != static_cast<double>(expected)) state.SkipWithError("not exactly the expected accessor calls");
}

void BM_DrpForcedFlush(benchmark::State& state) {
  CountingAccessor bus;
  nPcieMgtDrpRegMap::tPcieMgtDrpRegMap drp(&bus, kDrpBase, 0, 0xFFFFFFFF);
  tStatus status;
  drp.flushRegMap(false, status);  // clean: nothing
  const bool cleanMadeNone = bus.calls == 0;
  for (auto _ : state) drp.flushRegMap(true, status);
  checkCalls(state, bus.calls, kRegisters, status);
  if (!cleanMadeNone) state.SkipWithError("a clean flush reached the accessor");
}
BENCHMARK(BM_DrpForcedFlush);

void BM_Write32(benchmark::State& state) {
  CountingAccessor bus;
  qxvyr::kernel::IIoAccessor& accessor = opaque(bus);
  tStatus status;
  uint32_t shadows[kRegisters] = {};
  for (auto _ : state) {
    for (uint32_t i = 0; i < kRegisters; ++i) accessor.write32(kDrpBase + 4 * i, shadows[i], status);
    benchmark::DoNotOptimize(shadows);
  }
  checkCalls(state, bus.calls, kRegisters, status);
}
BENCHMARK(BM_Write32);

void BM_TemperatureRefreshes(benchmark::State& state) {
  CountingAccessor bus;
  nS7XADCRegMap::tS7XADCRegMap xadc(&bus, 0x10400, 0, 0xFFFFFFFF);
  tStatus status;
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kSamples; ++i) {
      xadc.temperatureReg.refresh(status);
      sum += (xadc.temperatureReg.getRegister() >> 4) & 0xFFF;
    }
    benchmark::DoNotOptimize(sum);
  }
  checkCalls(state, bus.calls, kSamples, status);
}
BENCHMARK(BM_TemperatureRefreshes);

void BM_Read32(benchmark::State& state) {
  CountingAccessor bus;
  qxvyr::kernel::IIoAccessor& accessor = opaque(bus);
  tStatus status;
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kSamples; ++i) sum += (accessor.read32(0x10400, status) >> 4) & 0xFFF;
    benchmark::DoNotOptimize(sum);
  }
  checkCalls(state, bus.calls, kSamples, status);
}
BENCHMARK(BM_Read32);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("DRP flushRegMap(true) / 512 write32 (goal: at most 1.5)", "BM_DrpForcedFlush", "BM_Write32"),
      qxbench::pair("56 tTemperatureReg refreshes / 56 read32 (goal: at most 2)", "BM_TemperatureRefreshes",
                    "BM_Read32"),
  });
}
