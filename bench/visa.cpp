// The VISA block read, in one run: visapxipluginapalcodegen_readBlock of 64 KiB at width 4 from BAR 0
// through a user file of the device on the simulated board (frame, operation reference, ioctl
// mutex, range check, kernel buffer, 16,384 reads, copy out), against 16,384 32-bit reads of the
// same window through the platform's memory read (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "qxkal/kal.h"
#include "ratios.h"

namespace {

namespace ops = nQX9713K000::nRequests;

constexpr uint64_t kBytes = 64 * 1024;
constexpr uint32_t kWidth = 4;
constexpr uint64_t kItems = kBytes / kWidth;

// The driver loaded, the default board added, VISA initialized on a file of the instrument
// interface; the window is the highest 64 KiB of BAR 0 that no register block lies over.
struct Bench {
  Bench() {
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    if (shell.load() != 0) return;
    board = std::make_unique<board::Board>();
    function = board->pci().attach();
    if (kalsim::bus::insertPciFunction(function) != 0) return;
    for (uint64_t at = board->pci().bar0Size() - kBytes;; at -= kBytes) {
      if (!board->pci().hasRegisterBlock(0, at, kBytes)) {
        window = at;
        break;
      }
      if (at == 0) return;
    }
    for (uint64_t item = 0; item < kItems; ++item) {
      const uint32_t word = static_cast<uint32_t>(item * 0x9E3779B9u);
      std::memcpy(board->pci().bar0() + window + item * kWidth, &word, kWidth);
    }
    mapped = static_cast<volatile uint8_t*>(
        nQXKAL230_mapPhysicalToKernel(kalsim::pci::barAddress(function, 0), board->pci().bar0Size(), 0));
    ops::visapxipluginapalcodegen_initialize::Request init{0};
    ops::visapxipluginapalcodegen_initialize::Response initialized{};
    ready = mapped != nullptr && file.open("qx9713k_qx9713k") == 0 &&
            file.request(ops::visapxipluginapalcodegen_initialize::kCode, &init, sizeof init, &initialized,
                         sizeof initialized) == 0 &&
            initialized.status == 0;
    request = {0, window, kWidth, 1, kalsim::user::address(items.data()), kItems, 0, 0};
  }
  ~Bench() {
    file.close();
    if (mapped != nullptr) nQXKAL230_unmapPhysicalFromKernel(const_cast<uint8_t*>(mapped), 0);
    if (board) {
      kalsim::bus::removePciFunction(function);
      board->pci().detach();
    }
    shell.unload();
  }
  int32_t readBlock() {
    const int32_t call = file.request(ops::visapxipluginapalcodegen_readBlock::kCode, &request, sizeof request,
                                      &response, sizeof response);
    return call != 0 ? call : response.status;
  }
  uint32_t readDirect() {
    uint32_t sum = 0;
    for (uint64_t item = 0; item < kItems; ++item) {
      const uint32_t word = nQXKAL100_memoryRead32(mapped + window + item * kWidth);
      items[item] = word;
      sum += word;
    }
    return sum;
  }
  // The items as the board holds them.
  bool itemsRight() const { return std::memcmp(items.data(), board->pci().bar0() + window, kBytes) == 0; }

  kalsim::ModuleShell shell;
  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  kalsim::user::File file;
  volatile uint8_t* mapped = nullptr;
  uint64_t window = 0;
  std::vector<uint32_t> items = std::vector<uint32_t>(kItems, 0);
  ops::visapxipluginapalcodegen_readBlock::Request request{};
  ops::visapxipluginapalcodegen_readBlock::Response response{};
  bool ready = false;
};

void BM_VisaReadBlock64KiB(benchmark::State& state) {
  Bench bench;
  if (!bench.ready) return state.SkipWithError("the device was not added or VISA not initialized");
  for (auto _ : state) {
    if (bench.readBlock() != 0) return state.SkipWithError("the read was refused");
  }
  if (!bench.itemsRight()) state.SkipWithError("the items read are not the board's");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_VisaReadBlock64KiB);

void BM_DirectReads32(benchmark::State& state) {
  Bench bench;
  if (!bench.ready) return state.SkipWithError("the device was not added");
  for (auto _ : state) benchmark::DoNotOptimize(bench.readDirect());
  if (!bench.itemsRight()) state.SkipWithError("the items read are not the board's");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_DirectReads32);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("VISA readBlock 64 KiB at width 4 / 16,384 direct 32-bit reads (goal <= 1.5)",
                    "BM_VisaReadBlock64KiB", "BM_DirectReads32"),
  });
}
