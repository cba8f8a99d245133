// The device's readiness gating, in one run: rfplat_getModuleRev (level 1: the entry guard with the
// device's checkDriverStatus, the session's generation, then the query) against
// pxiCooling_getRequestedCoolingMode (no guard), both through user files of the device on the
// simulated board; and the difference per request, in nanoseconds (goal: under 1000).
#include <benchmark/benchmark.h>

#include <memory>

#include "board/board.h"
#include "device_core/device.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "ratios.h"

namespace {

namespace ops = nQX9713K000::nRequests;

// The driver loaded, the default board added, a file on the instrument and on the cooling
// interface.
struct Bench {
  Bench() {
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    if (shell.load() != 0) return;
    board = std::make_unique<board::Board>();
    function = board->pci().attach();
    if (kalsim::bus::insertPciFunction(function) != 0) return;
    ready = instrument.open("qx9713k_qx9713k") == 0 && cooling.open("nPXICOOLING_17_2_pxiCooling") == 0;
  }
  ~Bench() {
    instrument.close();
    cooling.close();
    if (board) {
      kalsim::bus::removePciFunction(function);
      board->pci().detach();
    }
    shell.unload();
  }
  int32_t sendModuleRev() {
    return instrument.request(ops::rfplat_getModuleRev::kCode, &moduleRevRequest, sizeof moduleRevRequest,
                              &moduleRevResponse, sizeof moduleRevResponse);
  }
  int32_t sendCooling() {
    return cooling.request(ops::pxiCooling_getRequestedCoolingMode::kCode, &coolingRequest, sizeof coolingRequest,
                           &coolingResponse, sizeof coolingResponse);
  }
  // Both answered as the device answers them: module revision 2 and cooling mode 512.
  bool answered() const {
    return moduleRevResponse.status == 0 && moduleRevResponse.revision == 2 && coolingResponse.status == 0 &&
           coolingResponse.mode == 512;
  }

  kalsim::ModuleShell shell;
  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  kalsim::user::File instrument;
  kalsim::user::File cooling;
  ops::rfplat_getModuleRev::Request moduleRevRequest{0, 0};
  ops::rfplat_getModuleRev::Response moduleRevResponse{};
  ops::pxiCooling_getRequestedCoolingMode::Request coolingRequest{};
  ops::pxiCooling_getRequestedCoolingMode::Response coolingResponse{};
  bool ready = false;
};

void BM_ModuleRevLevel1(benchmark::State& state) {
  Bench bench;
  if (!bench.ready) return state.SkipWithError("the device was not added");
  for (auto _ : state) benchmark::DoNotOptimize(bench.sendModuleRev());
  bench.sendCooling();
  if (!bench.answered()) state.SkipWithError("the requests were not answered");
}
BENCHMARK(BM_ModuleRevLevel1);

void BM_CoolingModeUnguarded(benchmark::State& state) {
  Bench bench;
  if (!bench.ready) return state.SkipWithError("the device was not added");
  for (auto _ : state) benchmark::DoNotOptimize(bench.sendCooling());
  bench.sendModuleRev();
  if (!bench.answered()) state.SkipWithError("the requests were not answered");
}
BENCHMARK(BM_CoolingModeUnguarded);

// Both requests in each iteration on the thread's CPU clock: the difference is what the guard, the
// readiness check and the query add.
void BM_AddedByGating(benchmark::State& state) {
  Bench bench;
  if (!bench.ready) return state.SkipWithError("the device was not added");
  qxbench::timeDifference(state, "added_ns", [&] { return bench.sendModuleRev(); },
                          [&] { return bench.sendCooling(); });
  if (!bench.answered()) state.SkipWithError("the requests were not answered");
}
BENCHMARK(BM_AddedByGating);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("rfplat_getModuleRev (level 1) / pxiCooling_getRequestedCoolingMode (no guard)",
                    "BM_ModuleRevLevel1", "BM_CoolingModeUnguarded"),
      qxbench::counter("gating adds, ns per request (goal < 1000)", "BM_AddedByGating", "added_ns"),
  });
}
