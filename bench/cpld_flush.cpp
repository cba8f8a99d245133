// Flush of the whole basecard control-CPLD composite: with nothing dirty it makes no accessor call;
// after markDirtyRegMap it makes exactly one write per write-side register of its six members.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>

#include "regmaps/BbCtrlCpldRegMap.h"
#include "register_access/io_accessor.h"
#include "ratios.h"

namespace {

using nBbCtrlCpldRegMap::tBbCtrlCpldRegMap;
using nQXAPALS100::tStatus;

// Counts every call a map makes, and the writes per address.
class CountingAccessor : public qxvyr::kernel::IIoAccessor {
public:
  uint32_t read32(uint32_t, tStatus&) override {
    ++calls;
    return 0;
  }
  uint64_t read64(uint32_t, tStatus&) override {
    ++calls;
    return 0;
  }
  void write32(uint32_t address, uint32_t, tStatus&) override { countWrite(address); }
  void write64(uint32_t address, uint64_t, tStatus&) override { countWrite(address); }

  void countWrite(uint32_t address) {
    ++calls;
    ++writes;
    if (perAddress != nullptr) ++(*perAddress)[address];
  }

  uint64_t calls = 0;
  uint64_t writes = 0;
  std::map<uint32_t, uint32_t>* perAddress = nullptr;
};

constexpr uint32_t kCpldBase = 0x10800;

// The write-side registers of the six members, as their data gives them.
constexpr uint32_t kWriteSideRegisters =
    nClockingControl::tClockingControl::kRegMapFacts.flushRegMapRecords +
    nTriggerRoutingControl::tTriggerRoutingControl::kRegMapFacts.flushRegMapRecords +
    nBbPowerControl::tBbPowerControl::kRegMapFacts.flushRegMapRecords +
    nAlteraMax5UfmRegMap::tAlteraMax5UfmRegMap::kRegMapFacts.flushRegMapRecords +
    nAuxDacControl::tAuxDacControl::kRegMapFacts.flushRegMapRecords +
    nAuxInterfaceRegMap::tAuxInterfaceRegMap::kRegMapFacts.flushRegMapRecords;
static_assert(kWriteSideRegisters == 27, "clocking 7, trigger routing 1, power 8, user flash 4, DAC 4, aux 3");

// Nothing dirty: the walk over 43 registers reaches no accessor.
void BM_FlushCleanComposite(benchmark::State& state) {
  CountingAccessor bus;
  tBbCtrlCpldRegMap cpld(&bus, kCpldBase, 0, 0xFFFFFFFF);
  tStatus status;
  for (auto _ : state) {
    cpld.flushRegMap(false, status);
    benchmark::DoNotOptimize(&cpld);
  }
  state.counters["accessor_calls"] = static_cast<double>(bus.calls);
  if (bus.calls != 0 || status.getCode() != 0) state.SkipWithError("a clean flush reached the hardware");
}
BENCHMARK(BM_FlushCleanComposite);

// markDirtyRegMap, then an unforced flush: one write per write-side register, each address once.
void BM_FlushAfterMarkDirty(benchmark::State& state) {
  CountingAccessor bus;
  tBbCtrlCpldRegMap cpld(&bus, kCpldBase, 0, 0xFFFFFFFF);
  tStatus status;
  std::map<uint32_t, uint32_t> perAddress;
  bus.perAddress = &perAddress;
  cpld.markDirtyRegMap();
  cpld.flushRegMap(false, status);
  bool exact = bus.writes == kWriteSideRegisters && bus.calls == bus.writes && perAddress.size() == kWriteSideRegisters;
  for (const auto& entry : perAddress) exact = exact && entry.second == 1;
  bus.perAddress = nullptr;

  uint64_t rounds = 0;
  const uint64_t before = bus.writes;
  for (auto _ : state) {
    cpld.markDirtyRegMap();
    cpld.flushRegMap(false, status);
    ++rounds;
  }
  const double perRound = rounds == 0 ? 0.0 : static_cast<double>(bus.writes - before) / static_cast<double>(rounds);
  state.counters["writes_per_flush"] = perRound;
  state.counters["write_side_registers"] = kWriteSideRegisters;
  if (!exact || (rounds != 0 && perRound != kWriteSideRegisters) || status.getCode() != 0) {
    state.SkipWithError("a flush after markDirtyRegMap did not write each write-side register exactly once");
  }
}
BENCHMARK(BM_FlushAfterMarkDirty);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("clean flush / flush after markDirtyRegMap", "BM_FlushCleanComposite", "BM_FlushAfterMarkDirty"),
  });
}
