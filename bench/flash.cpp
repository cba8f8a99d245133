// Flash partitions: a same-length rewrite of a 1 MiB partition (partition 81 of the factory image)
// through writePartitionFromUser on the simulated board, in virtual time with an instant flash
// model. The anchor is the floor the controller's own poll intervals set for what the rewrite
// touches: per erased block one 50 ms erase poll and one 550 us blank-check poll, per programmed
// 1024-byte chunk one 500 us poll. The ratio is the floor over the virtual time the rewrite took
// (its throughput over the floor's); goal: at least 0.95. The rewrite must touch exactly the five
// blocks and 1025 chunks its data and CRC need, else the benchmark stops with an error.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "board/board.h"
#include "fpga_interface/flash/partitions/flash_partition_manager.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "platform/memory/memory.h"
#include "ratios.h"

namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tUserBuffer;
using nQXAPALS100::tStatus;

constexpr uint32_t kCoreIds[] = {11, 12, 1, 2, 3, 7, 8, 9, 4, 10};
constexpr uint32_t kPartition = 81;
constexpr uint64_t kErasePollNs = 50'000'000, kBlankCheckPollNs = 550'000, kProgramPollNs = 500'000;

void BM_SameLengthRewriteOf1MiB(benchmark::State& state) {
  kalsim::reset();
  kalsim::clock::setMode(kalsim::TimeMode::Virtual);
  board::Board simulated;
  kalsim::pci::Function* function = simulated.pci().attach();
  const uint64_t physical = kalsim::pci::barAddress(function, 0);
  const uint64_t barSize = simulated.pci().bar0Size();
  auto* bar = static_cast<volatile uint8_t*>(nQXKAL230_mapPhysicalToKernel(physical, barSize, 0));
  {
    std::optional<qxvyr::IoAccessorMappedPci> barAccessor;
    barAccessor.emplace(barSize, physical, bar, false);
    tStatus status;
    std::optional<cbak::tFlashMicronVexlRfVyr> flash;
    flash.emplace(physical, reinterpret_cast<uint64_t>(bar), &*barAccessor, status);
    std::optional<wqtk::FlashPartitionManager> manager;
    manager.emplace(*flash, kCoreIds, 10, status);
    const tUserBuffer empty(tEventDescriptor(), 0, 0);
    uint32_t token = 0;
    const uint32_t size = manager->copyPartitionToUser(kPartition, empty, rfplatki::FlashId(), token, status);
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    const tUserBuffer buffer(tEventDescriptor(), reinterpret_cast<uint64_t>(data.data()), data.size());
    if (status.isFatal() || size != 0x100000) state.SkipWithError("the factory image's partition 81 is not 1 MiB");

    uint64_t blocks = 0, chunks = 0, elapsed = 0;
    for (auto _ : state) {
      if (status.isFatal()) break;
      const board::NorFlash::Counters before = simulated.flash().counters();
      const uint64_t start = kalsim::clock::peekNs();
      manager->writePartitionFromUser(kPartition, buffer, true, rfplatki::FlashId(), token, status);
      elapsed = kalsim::clock::peekNs() - start;
      const board::NorFlash::Counters after = simulated.flash().counters();
      state.SetIterationTime(static_cast<double>(elapsed) / 1e9);
      blocks = after.erases - before.erases;
      chunks = after.programs - before.programs;
    }
    if (status.isFatal()) {
      state.SkipWithError("the rewrite failed");
    } else if (blocks != 5 || chunks != 1025) {
      // Data plus CRC: 1 MiB + 4 bytes.
      state.SkipWithError("the rewrite touched other blocks or chunks than its data and CRC need");
    }
    const double floorNs = static_cast<double>(blocks * (kErasePollNs + kBlankCheckPollNs) + chunks * kProgramPollNs);
    state.counters["floor_ms"] = floorNs / 1e6;
    state.counters["virtual_ms"] = static_cast<double>(elapsed) / 1e6;
    state.counters["floor_over_virtual"] = elapsed != 0 ? floorNs / static_cast<double>(elapsed) : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  }
  nQXKAL230_unmapPhysicalFromKernel(const_cast<uint8_t*>(bar), 0);
  simulated.pci().detach();
  kalsim::reset();
}
BENCHMARK(BM_SameLengthRewriteOf1MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::counter("same-length 1 MiB partition rewrite: poll floor / virtual time (goal >= 0.95)",
                       "BM_SameLengthRewriteOf1MiB/iterations:1/manual_time", "floor_over_virtual"),
  });
}
