// The FPGA session's register path against the window it ends in:
//  - read32 through a session (the validity check, the FPGA lock as a reader, the FPGA object)
//    against the FPGA window accessor's read32 of the same simulated register (goal: at most 1.2
//    of its time);
//  - the bus accesses of a 4096-byte block write of width 4 through the FPGA object against the
//    least it can make: 1,024 writes and a flush read between each two of its 103 chunks, 102
//    (goal: exactly 1.0; a wrong count stops the run).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "board/board.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "kalsim/kalsim.h"
#include "ratios.h"
#include "fpga_session_rig.h"

namespace {

using nQXAPALS100::tStatus;

constexpr uint32_t kScratch = 0x8000;       // a plain register range of the simulated personality
constexpr uint32_t kResetRegister = 0x2024;

using Rig = qxbench::FpgaSessionRig;

void BM_SessionRead32(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("the rig did not build");
    return;
  }
  qxvyr::Session& session = rig.session->getSession();
  for (auto _ : state) {
    tStatus status;
    benchmark::DoNotOptimize(session.read32(kScratch, status));
    if (status.isFatal()) state.SkipWithError("the read failed");
  }
}
BENCHMARK(BM_SessionRead32);

void BM_WindowRead32(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("the rig did not build");
    return;
  }
  qxvyr::kernel::IIoAccessor* window = rig.rig.manager().getFpgaWindowAccessor();
  for (auto _ : state) {
    tStatus status;
    benchmark::DoNotOptimize(window->read32(kScratch, status));
    if (status.isFatal()) state.SkipWithError("the read failed");
  }
}
BENCHMARK(BM_WindowRead32);

void BM_BlockWriteBusAccesses(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("the rig did not build");
    return;
  }
  qxvyr::kernel::Fpga& fpga = rig.resources->getFpga();
  qxvyr::CommonRegisterSet registers;
  registers.set(qxvyr::CommonRegisterSet::kResetRegister, kResetRegister);
  tStatus named;
  fpga.setCommonRegisterSet(registers, named);
  board::fpga::PersonalityControl& control = rig.simulated->personalityControl();
  const std::vector<uint8_t> data(4096, 0x5A);
  constexpr double kLeast = 1024 + 102;
  double accesses = 0;
  for (auto _ : state) {
    control.clearCounts();
    tStatus status;
    fpga.writeBlock(kScratch, data.data(), 4096, 4, 4, status);
    const uint64_t writes = control.scratchWrites(), reads = control.resetReads();
    if (status.isFatal() || writes != 1024 || reads != 102) {
      state.SkipWithError("the block write did not make 1,024 writes and 102 flush reads");
      break;
    }
    accesses = double(writes + reads);
  }
  state.counters["accesses_per_least"] = accesses / kLeast;
}
BENCHMARK(BM_BlockWriteBusAccesses);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(
      argc, argv,
      {qxbench::pair("read32 through a session / through the window accessor (goal <= 1.2)", "BM_SessionRead32",
                     "BM_WindowRead32"),
       qxbench::counter("4096-byte block write: bus accesses / 1,024 writes + 102 flush reads (goal exactly 1.0)",
                        "BM_BlockWriteBusAccesses", "accesses_per_least")});
}
