// Descriptor rings for the bridge's DMA channels: building a ring for a buffer of 4 KiB pages,
// up to 64 MiB (16384 segments), in link memory from the platform's DMA memory. The time grows
// linearly with the number of segments.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include "kalsim/kalsim.h"
#include "platform/bridge/vexl_sgl.h"
#include "platform/dma/dma_configuration.h"
#include "ratios.h"

namespace {

using nQX9713K000::nQXAPAL000::tDMAConfiguration;
using nQX9713K000::nQXAPAL000::tStatus;
using nQX9713K000::nQXAPAL000::tVEXLSGL;

constexpr uint32_t kLinkSize = 4096;
constexpr uint64_t kPage = 4096;

// Initialise, add one descriptor per page, finish; reset between buffers as a FIFO does.
// Returns the number of links of the last ring built.
uint64_t buildRings(benchmark::State& state, uint64_t segments) {
  kalsim::reset();
  tDMAConfiguration configuration;
  configuration.configure(tDMAConfiguration::kDMAType64Bit, nullptr);
  tVEXLSGL list;
  tStatus status;
  list.initialize(&configuration, kLinkSize, status);
  for (auto _ : state) {
    list.reset();
    for (uint64_t i = 0; i < segments; ++i) list.addSegment(0x100000000ull + i * kPage, kPage, status, false);
    list.finish(status);
    benchmark::DoNotOptimize(list.getFirstLink());
  }
  if (status.isFatal()) state.SkipWithError("the ring could not be built");
  state.SetComplexityN(static_cast<int64_t>(segments));
  return list.linkCount();
}

void BM_BuildRing(benchmark::State& state) {
  const uint64_t segments = static_cast<uint64_t>(state.range(0));
  const uint64_t links = buildRings(state, segments);
  state.counters["MiB"] = static_cast<double>(segments * kPage) / (1 << 20);
  state.counters["links"] = static_cast<double>(links);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * segments));
}
BENCHMARK(BM_BuildRing)->RangeMultiplier(2)->Range(256, 16384)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

// The last link a quarter full, so that balancing moves descriptors through every link.
void BM_BuildRingWithBalancing(benchmark::State& state) {
  buildRings(state, static_cast<uint64_t>(state.range(0)) + 60);
}
BENCHMARK(BM_BuildRingWithBalancing)->RangeMultiplier(2)->Range(255 * 2, 255 * 64)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  // The simulated platform takes DMA memory from the host heap. Keep the heap from handing freed
  // memory back to the system at every reset: that cost belongs to the host, not to the rings.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("16384 segments / 256 segments, per segment", "BM_BuildRing/16384", "BM_BuildRing/256", 64),
      qxbench::pair("with balancing, 16380 segments / without, 16384", "BM_BuildRingWithBalancing/16320",
                    "BM_BuildRing/16384"),
  });
}
