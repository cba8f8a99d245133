// The IQ daughter-card CPLD trees, in one run, as ratios:
// - the IQ output card's tree refreshed through the transmit daughter-card endpoint's read-request
//   accessor on the simulated board, against 26 single read32 calls through the same accessor (goal:
//   within 1.2x); each refresh makes exactly 26 read requests, or the benchmark fails;
// - the IQ calibration card's tree marked dirty and flushed without force on a counting accessor,
//   against 139 write32 calls on the same accessor (goal: within 1.5x); each flush makes exactly 139
//   accessor calls, or the benchmark fails.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "board/fpga/layout.h"
#include "kalsim/kalsim.h"
#include "qxkal/kal.h"
#include "ratios.h"
#include "read_request_rig.h"
#include "register_access/io_accessor.h"
#include "regmaps/IqCal0CpldRegMap.h"
#include "regmaps/IqOut0CpldRegMap.h"

namespace {

using nQXAPALS100::tStatus;

constexpr uint32_t kOutputCard = 0x20000;
constexpr uint32_t kCalibrationCard = 0x22000;
constexpr uint64_t kOutputReads = 26;        // 4 + 4 + 4 + 1 + 1 + 6 + 6
constexpr uint64_t kCalibrationWrites = 139;  // 124 + 1 + 2 + 1 + 3 + 1 + 7

// The readable registers of the IQ output card's tree, in its walk order.
const std::vector<uint32_t> kOutputReadable = {
    0x020, 0x024, 0x028, 0x02C,        // user flash
    0x300, 0x304, 0x308, 0x30C,        // signal path
    0x0A0, 0x0A4, 0x0A8, 0x0AC,        // power
    0x380,                             // band-gap DAC read-back
    0x0C4,                             // temperature
    0x000, 0x004, 0x008, 0x00C, 0x010, 0x014,  // aux interface
    0x100, 0x104, 0x108, 0x10C, 0x110, 0x118,  // common mode
};

// The board with the transmit daughter-card endpoint's read-request accessor, built once.
struct Bench : qxbench::ReadRequestRig {
  Bench()
      : ReadRequestRig(static_cast<uint32_t>(board::fpga::endpointBase(board::fpga::Endpoint::TxDaughterCard) +
                                             board::fpga::kReadRequestInterface)) {}
};
Bench& bench() {
  static Bench instance;
  return instance;
}

// Fails the run unless every iteration made exactly `expected` of what `made` counts.
void checkCount(benchmark::State& state, const char* counter, uint64_t made, uint64_t expected, const tStatus& status,
                const char* failure) {
  const double perIteration = state.iterations() == 0 ? 0.0 : static_cast<double>(made) / state.iterations();
  state.counters[counter] = perIteration;
  if (status.getCode() != 0) state.SkipWithError("an access failed");
  if (perIteration != static_cast<double>(expected)) state.SkipWithError(failure);
}

void BM_OutputTreeRefresh(benchmark::State& state) {
  Bench& b = bench();
  nIqOut0CpldRegMap::tIqOut0CpldRegMap tree(&*b.readRequest, kOutputCard, 0, 0xFFFFFFFF);
  tStatus status;
  const uint64_t before = b.simulated.fpga().block().readRequests();
  for (auto _ : state) {
    tree.refreshRegMap(status);
    benchmark::DoNotOptimize(&tree);
  }
  checkCount(state, "read_requests", b.simulated.fpga().block().readRequests() - before, kOutputReads, status,
             "not exactly 26 read requests per refresh");
}
BENCHMARK(BM_OutputTreeRefresh);

void BM_OutputSingleReads(benchmark::State& state) {
  Bench& b = bench();
  qxvyr::kernel::IIoAccessor* accessor = &*b.readRequest;
  benchmark::DoNotOptimize(accessor);
  tStatus status;
  const uint64_t before = b.simulated.fpga().block().readRequests();
  for (auto _ : state) {
    for (uint32_t offset : kOutputReadable) benchmark::DoNotOptimize(accessor->read32(kOutputCard + offset, status));
  }
  checkCount(state, "read_requests", b.simulated.fpga().block().readRequests() - before, kOutputReads, status,
             "not exactly 26 read requests per pass");
}
BENCHMARK(BM_OutputSingleReads);

// Counts every call and keeps the addresses written while asked to.
class CountingAccessor : public qxvyr::kernel::IIoAccessor {
public:
  uint32_t read32(uint32_t, tStatus&) override {
    ++calls;
    return 0;
  }
  void write32(uint32_t address, uint32_t, tStatus&) override {
    ++calls;
    if (addresses != nullptr) addresses->push_back(address);
  }
  uint64_t calls = 0;
  std::vector<uint32_t>* addresses = nullptr;
};

// The addresses one flush of the whole calibration tree writes, in order.
std::vector<uint32_t> calibrationWrites() {
  CountingAccessor bus;
  std::vector<uint32_t> addresses;
  bus.addresses = &addresses;
  nIqCal0CpldRegMap::tIqCal0CpldRegMap tree(&bus, kCalibrationCard, 0, 0xFFFFFFFF);
  tStatus status;
  tree.flushRegMap(true, status);
  return addresses;
}

void BM_CalibrationTreeMarkAndFlush(benchmark::State& state) {
  CountingAccessor bus;
  nIqCal0CpldRegMap::tIqCal0CpldRegMap tree(&bus, kCalibrationCard, 0, 0xFFFFFFFF);
  tStatus status;
  for (auto _ : state) {
    tree.markDirtyRegMap();
    tree.flushRegMap(false, status);
  }
  checkCount(state, "accessor_calls", bus.calls, kCalibrationWrites, status,
             "not exactly 139 accessor calls per mark and flush");
}
BENCHMARK(BM_CalibrationTreeMarkAndFlush);

void BM_CalibrationSingleWrites(benchmark::State& state) {
  const std::vector<uint32_t> addresses = calibrationWrites();
  CountingAccessor bus;
  // Through the interface, as the map reaches it: the compiler must not see which accessor it is.
  qxvyr::kernel::IIoAccessor* accessor = &bus;
  benchmark::DoNotOptimize(accessor);
  tStatus status;
  for (auto _ : state) {
    for (uint32_t address : addresses) accessor->write32(address, 0, status);
    benchmark::DoNotOptimize(&bus);
  }
  checkCount(state, "accessor_calls", bus.calls, kCalibrationWrites, status, "not exactly 139 writes per pass");
}
BENCHMARK(BM_CalibrationSingleWrites);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("output tree refresh / 26 read32 (goal 1.2)", "BM_OutputTreeRefresh", "BM_OutputSingleReads"),
      qxbench::pair("calibration tree mark + flush / 139 write32 (goal 1.5)", "BM_CalibrationTreeMarkAndFlush",
                    "BM_CalibrationSingleWrites"),
  });
}
