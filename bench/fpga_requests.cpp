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
#include "fpga_session_rig.h"
#include "support/fpga_requests.h"

namespace {

using nQXAPALS100::tStatus;
namespace ops = nQX9713K000::nRequests;

constexpr uint32_t kScratch = 0x8000; // a plain register range of the simulated personality
constexpr uint32_t kBlockBytes = 64 * 1024;

// The session rig and the FPGA-session interface's requests over its stand-in device.
struct Rig : qxbench::FpgaSessionRig {
  Rig() {
    if (ok) requests = std::make_unique<fpgarequests::StandInRequests>(*rig.device);
  }
  ~Rig() { requests.reset(); }

  std::unique_ptr<fpgarequests::StandInRequests> requests;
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
