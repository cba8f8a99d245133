// Register-map costs: accessor traffic of set and flushRegMap, and the identifier lookup on a
// generated 250-register map against a direct array index.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "regmaps/Bench250RegMap.h"
#include "register_access/io_accessor.h"
#include "ratios.h"

namespace {

using nBench250RegMap::tBench250RegMap;
using nQXAPALS100::tStatus;

// Counts the accesses a map makes.
class CountingAccessor : public qxvyr::kernel::IIoAccessor {
public:
  uint32_t read32(uint32_t, tStatus&) override {
    ++reads;
    return 0;
  }
  void write32(uint32_t, uint32_t, tStatus&) override { ++writes; }
  uint64_t calls() const { return reads + writes; }
  uint64_t reads = 0;
  uint64_t writes = 0;
};

constexpr uint32_t kRegisters = 250;

// The write-side registers of the map, by offset (every tenth register from 7 on is read side).
std::vector<uint32_t> writeSideOffsets() {
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < kRegisters; ++i) {
    if (i % 10 != 7) offsets.push_back(4 * i);
  }
  return offsets;
}

// A set of a field to the value it already holds makes no accessor call.
void BM_SetUnchangedField(benchmark::State& state) {
  CountingAccessor bus;
  tBench250RegMap map(&bus, 0, 0, 0xFFFFFFFF);
  tStatus status;
  map.set(0x04000000, 0x5A, status, 0);  // Level of register 0
  map.flushRegMap(false, status);
  const uint64_t before = bus.calls();
  for (auto _ : state) {
    map.set(0x04000000, 0x5A, status, 0);
    map.flush(0x04000000, false, status, 0);
  }
  const uint64_t calls = bus.calls() - before;
  state.counters["accessor_calls"] = static_cast<double>(calls);
  if (calls != 0 || status.getCode() != 0 || map.reg000.dirty) state.SkipWithError("an unchanged set reached the hardware");
}
BENCHMARK(BM_SetUnchangedField);

// flushRegMap with N dirty write-side registers makes exactly N writes, and none without.
void BM_FlushRegMap(benchmark::State& state) {
  const uint32_t dirty = static_cast<uint32_t>(state.range(0));
  CountingAccessor bus;
  tBench250RegMap map(&bus, 0, 0, 0xFFFFFFFF);
  const std::vector<uint32_t> offsets = writeSideOffsets();
  tStatus status;
  bool exact = true;
  uint64_t value = 1;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t i = 0; i < dirty; ++i) map.set(arm::wholeRegisterIdentifier(offsets[i]), value, status, 0);
    ++value;
    bus.writes = 0;
    state.ResumeTiming();
    map.flushRegMap(false, status);
    exact = exact && bus.writes == dirty;
  }
  state.counters["writes_per_flush"] = static_cast<double>(bus.writes);
  if (!exact || status.getCode() != 0) state.SkipWithError("flushRegMap did not write exactly the dirty registers");
}
BENCHMARK(BM_FlushRegMap)->Arg(0)->Arg(1)->Arg(16)->Arg(225);

// Finding a register's record: from its identifier (the lookup every identifier operation makes)
// against from its position by a direct array index. Both check their input (the identifier by the
// lookup, the index against the register count) and read the record's shadow, over the same random
// stream of registers. In an operation the lookup sits on the dependent path (identifier, record,
// access), so each step here waits for the shadow the previous step read (the shadows are 0, which
// the compiler cannot know); the ratio of the fastest passes must stay within 2. The same loops
// without that dependency are reported as the throughput ratio.
void BM_IdentifierLookupVersusArrayIndex(benchmark::State& state) {
  CountingAccessor bus;
  tBench250RegMap map(&bus, 0, 0, 0xFFFFFFFF);
  const arm::tMapInfo& info = tBench250RegMap::kRegMapInfo;
  const char* const base = reinterpret_cast<const char*>(&map);
  constexpr size_t kStream = 1 << 16;
  std::mt19937 random(42);
  std::vector<uint32_t> positions(kStream);
  std::vector<uint32_t> identifiers(kStream);
  for (size_t i = 0; i < kStream; ++i) {
    const uint32_t record = random() % info.recordCount;
    positions[i] = record;
    identifiers[i] = arm::fieldIdentifier(info.keys[record].key, 0) | ((random() & 1) ? arm::kIdWholeRegister : 0);
  }
  auto shadowAt = [&](uint32_t record) {
    return reinterpret_cast<const arm::tRecord32*>(base + info.records[record].member)->shadow;
  };
  auto byIdentifier = [&](uint32_t identifier) -> uint32_t {
    const int32_t record = arm::engine::findKey(info.lookup, arm::keyOfIdentifier(identifier));
    return record >= 0 ? shadowAt(static_cast<uint32_t>(record)) : 1;
  };
  auto byIndex = [&](uint32_t position) -> uint32_t {
    return position < info.recordCount ? shadowAt(position) : 1;
  };

  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); };
  double best[4] = {1e9, 1e9, 1e9, 1e9};  // chained lookup, chained index, stream lookup, stream index
  for (auto _ : state) {
    uint64_t sum = 0;
    size_t next = 0;
    const auto t0 = Clock::now();
    for (size_t i = 0; i < kStream; ++i) next = (next + 1 + byIdentifier(identifiers[next])) & (kStream - 1);
    const auto t1 = Clock::now();
    for (size_t i = 0; i < kStream; ++i) next = (next + 1 + byIndex(positions[next])) & (kStream - 1);
    const auto t2 = Clock::now();
    for (size_t i = 0; i < kStream; ++i) sum += byIdentifier(identifiers[i]);
    const auto t3 = Clock::now();
    for (size_t i = 0; i < kStream; ++i) sum += byIndex(positions[i]);
    const auto t4 = Clock::now();
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(next);
    const double pass[4] = {seconds(t0, t1), seconds(t1, t2), seconds(t2, t3), seconds(t3, t4)};
    for (int k = 0; k < 4; ++k) best[k] = pass[k] < best[k] ? pass[k] : best[k];
  }
  const double ratio = best[0] / best[1];
  state.counters["lookup_ns"] = best[0] * 1e9 / kStream;
  state.counters["index_ns"] = best[1] * 1e9 / kStream;
  state.counters["ratio"] = ratio;
  state.counters["throughput_ratio"] = best[2] / best[3];
  // A goal on time, judged on the best of several passes: a single pass (the test command's smoke
  // run) only reports the ratio, since one preempted pass would decide it.
  if (state.iterations() >= 5 && ratio > 2.0) {
    state.SkipWithError("identifier lookup costs more than twice a direct array index");
  }
}
BENCHMARK(BM_IdentifierLookupVersusArrayIndex);

// The whole get by identifier through the map's interface, for reference.
void BM_GetByIdentifier(benchmark::State& state) {
  CountingAccessor bus;
  tBench250RegMap map(&bus, 0, 0, 0xFFFFFFFF);
  arm::tRegMap& generic = map;
  const arm::tMapInfo& info = tBench250RegMap::kRegMapInfo;
  std::mt19937 random(9);
  std::vector<uint32_t> identifiers(4096);
  for (uint32_t& id : identifiers) id = arm::wholeRegisterIdentifier(info.keys[random() % info.recordCount].key);
  size_t i = 0;
  tStatus status;
  for (auto _ : state) {
    unsigned long value;
    generic.get(identifiers[i++ & 4095], value, status, 0);
    benchmark::DoNotOptimize(value);
  }
  if (status.getCode() != 0) state.SkipWithError("get failed");
}
BENCHMARK(BM_GetByIdentifier);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::counter("identifier lookup / array index, dependent (goal: at most 2)",
                       "BM_IdentifierLookupVersusArrayIndex", "ratio"),
      qxbench::counter("identifier lookup / array index, throughput", "BM_IdentifierLookupVersusArrayIndex",
                       "throughput_ratio"),
  });
}
