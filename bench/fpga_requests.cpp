// A block read through the FPGA-session interface's request against the session's own block read:
// 64 KiB of the simulated personality's register range at width 4, through the whole request path
// (the frame, the device error, the operation reference, one heap bounce buffer, the copy to the
// caller) and through qxvyr::Session::readBlock into a buffer of the caller's (goal: at least 0.8 of
// its throughput, a time ratio of at most 1.25).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "board/board.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "kalsim/kalsim.h"
#include "ratios.h"
#include "support/fpga_board_rig.h"
#include "support/fpga_requests.h"

namespace {

using nQXAPALS100::tStatus;
namespace ops = nQX9713K000::nRequests;

constexpr uint32_t kScratch = 0x8000; // a plain register range of the simulated personality
constexpr uint32_t kBlockBytes = 64 * 1024;

// The board object on a simulated board, its FPGA-session resources, one session and the interface.
struct Rig {
  Rig() {
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    simulated = std::make_unique<board::Board>(board::BoardConfig{});
    simulated->pci().attach();
    tStatus status;
    if (!rig.build(*simulated, status)) return;
    rig.manager().initialize(status);
    rig.device->openIOGate();
    resources = std::make_unique<wqtvyr::AtomicVyrResources>(&rig.manager(), status);
    tStatus overall;
    session.reset(wqtvyr::openFpgaSession(*rig.device, resources.get(), nullptr, overall, status));
    requests = std::make_unique<fpgarequests::StandInRequests>(*rig.device);
    ok = status.isClean() && session != nullptr;
  }
  ~Rig() {
    requests.reset();
    session.reset();
    resources.reset();
    rig.tearDown();
    simulated->pci().detach();
  }

  std::unique_ptr<board::Board> simulated;
  qxtest::FpgaBoardRig rig;
  std::unique_ptr<wqtvyr::AtomicVyrResources> resources;
  std::unique_ptr<wqtvyr::AtomicVyrSession> session;
  std::unique_ptr<fpgarequests::StandInRequests> requests;
  bool ok = false;
};

void BM_RequestReadBlock(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("the rig did not build");
    return;
  }
  std::vector<uint8_t> data(kBlockBytes);
  const ops::qxvyr_readBlock::Request request{kScratch, reinterpret_cast<uint64_t>(data.data()), kBlockBytes, 4, 4, 0};
  for (auto _ : state) {
    ops::qxvyr_readBlock::Response response;
    if (rig.requests->send<ops::qxvyr_readBlock>(*rig.session, request, response) != 0) {
      state.SkipWithError("the request failed");
      break;
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlockBytes);
}
BENCHMARK(BM_RequestReadBlock);

void BM_SessionReadBlock(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("the rig did not build");
    return;
  }
  std::vector<uint8_t> data(kBlockBytes);
  qxvyr::Session& session = rig.session->getSession();
  for (auto _ : state) {
    tStatus status;
    session.readBlock(kScratch, data.data(), kBlockBytes, 4, 4, status);
    if (status.isFatal()) {
      state.SkipWithError("the read failed");
      break;
    }
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlockBytes);
}
BENCHMARK(BM_SessionReadBlock);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(
      argc, argv,
      {qxbench::pair("64 KiB readBlock through the request / through the session (goal <= 1.25: 0.8 of its throughput)",
                     "BM_RequestReadBlock", "BM_SessionReadBlock")});
}
