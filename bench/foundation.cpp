// The cost of the foundation's hot paths: setting and merging status codes, and a log call below
// the level threshold, which must return before any formatting.
#include <benchmark/benchmark.h>

#include <string>

#include "kalsim/kalsim.h"
#include "platform/log/qxsdbg.h"
#include "platform/status/status.h"
#include "platform/status/status_codes.h"
#include "ratios.h"

namespace {

using nQXAPALS100::tExtendedStatus;
using nQXAPALS100::tStatus;
using namespace nQX9713K000::nQXAPAL000;

constexpr const char kFile[] = "deps/qxapal/includes/qxapal/protons/cppNewDelete/memoryAllocation";

void BM_StatusSetCodeShort(benchmark::State& state) {
  for (auto _ : state) {
    tStatus status;
    benchmark::DoNotOptimize(status.setCode(kStatusMemoryFull, kComponentName, kFile, 52));
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_StatusSetCodeShort);

// An extended record copies the component and the file (here a path that is cut in the middle).
void BM_StatusSetCodeExtended(benchmark::State& state) {
  const std::string longPath = std::string("deps/") + std::string(state.range(0), 'p');
  for (auto _ : state) {
    tExtendedStatus status;
    benchmark::DoNotOptimize(status.setCode(kStatusMemoryFull, kComponentName, longPath.c_str(), 52));
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_StatusSetCodeExtended)->Arg(60)->Arg(200);

// The rule keeps the first error: a second code is refused after one comparison.
void BM_StatusSetCodeRefused(benchmark::State& state) {
  tExtendedStatus status;
  status.setCode(kStatusMemoryFull, kComponentName, kFile, 52);
  for (auto _ : state) {
    benchmark::DoNotOptimize(status.setCode(kStatusTimeout, kComponentName, kFile, 53));
  }
}
BENCHMARK(BM_StatusSetCodeRefused);

// The fan-out pattern: a fresh status per member, merged into the caller's.
void BM_StatusMergeShort(benchmark::State& state) {
  tStatus member;
  member.setCode(kStatusTimeout, kComponentName, kFile, 7);
  for (auto _ : state) {
    tStatus caller;
    benchmark::DoNotOptimize(caller.merge(member));
    benchmark::DoNotOptimize(caller);
  }
}
BENCHMARK(BM_StatusMergeShort);

void BM_StatusMergeExtended(benchmark::State& state) {
  tExtendedStatus member;
  member.setCode(kStatusTimeout, kComponentName, kFile, 7);
  for (int i = 0; i < 9; ++i) member.stack()[i] = 0x1000 + i;
  member.stack()[9] = 0;
  for (auto _ : state) {
    tExtendedStatus caller;
    benchmark::DoNotOptimize(caller.merge(member));
    benchmark::DoNotOptimize(caller);
  }
}
BENCHMARK(BM_StatusMergeExtended);

// A log call whose argument would be expensive to format: 64 KiB through "%s". Below the
// threshold the formatter is never called (the counter shows the calls per log call).
void logWithLevel(benchmark::State& state, uint32_t level) {
  kalsim::reset();
  const std::string expensive(64 * 1024, 'x');
  const qxsdbg_Location location = {"deps/qxapal/bench", 1, "\n"};
  const uint64_t formattedBefore = kalsim::log::formatterCalls();
  uint64_t calls = 0;
  for (auto _ : state) {
    qxsdbg_printfPrefixedAtLevel(level, &location, "payload %s", expensive.c_str());
    if ((++calls & 1023) == 0) kalsim::log::clear();
  }
  const double formatted = static_cast<double>(kalsim::log::formatterCalls() - formattedBefore);
  state.counters["formatter_calls_per_log"] = formatted / static_cast<double>(calls);
  if (level < qxsdbg_getSettings()->levelThreshold && formatted != 0) {
    state.SkipWithError("a log call below the threshold formatted its message");
  }
  kalsim::log::clear();
}

void BM_LogBelowThreshold(benchmark::State& state) { logWithLevel(state, 4095); }
BENCHMARK(BM_LogBelowThreshold);

void BM_LogAtThreshold(benchmark::State& state) { logWithLevel(state, 4096); }
BENCHMARK(BM_LogAtThreshold);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("setCode: extended record, 60-character path / short record", "BM_StatusSetCodeExtended/60",
                    "BM_StatusSetCodeShort"),
      qxbench::pair("setCode: extended record, 200-character path / short record", "BM_StatusSetCodeExtended/200",
                    "BM_StatusSetCodeShort"),
      qxbench::pair("setCode refused / setCode taken (short record)", "BM_StatusSetCodeRefused",
                    "BM_StatusSetCodeShort"),
      qxbench::pair("merge: extended records / short records", "BM_StatusMergeExtended", "BM_StatusMergeShort"),
      qxbench::pair("log call below the threshold / at the threshold", "BM_LogBelowThreshold", "BM_LogAtThreshold"),
  });
}
