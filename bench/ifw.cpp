// The FPGA instruction path on the simulated board, in one run, as ratios:
// - one instruction-framework read and one write through an instruction-FIFO target against the
//   register port;
// - 64 writes in one batch against 64 single writes, both through the FIFO target;
// - a 32-bit register read through FIFO 0, through an endpoint's read-request interface and
//   through the direct register window.
// The times include the board's model, which runs behind every platform call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "register_access/ififo/ifw_target.h"
#include "register_access/ififo/io_accessor_ififo.h"
#include "register_access/read_request/io_accessor_read_request.h"
#include "register_access/regport/register_port.h"
#include "ratios.h"
#include "regmaps/RegPortInterfaceRegMap.h"

namespace {

using qxifw::ReadInstruction;
using qxifw::WriteInstruction;
using qxifw::tStatus;

// One board with every path to it, built once.
struct Bench {
  // Builds in dependency order: the BAR must be mapped before any accessor can be given an address
  // in it, and the port, the FIFO accessor, the FIFO target and the read-request accessor each
  // take an object emplaced on an earlier line.
  Bench() {
    kalsim::reset();
    function = simulated.pci().attach();
    physical = kalsim::pci::barAddress(function, 0);
    size = simulated.pci().bar0Size();
    bar = static_cast<volatile uint8_t*>(nQXKAL230_mapPhysicalToKernel(physical, size, 0));
    tStatus status;
    // The window covers 0x30000 bytes from BAR offset 0x10000, so offset 0x27FFC in it is BAR
    // offset 0x37FFC, the last word below the register port's range at 0x38000.
    window.emplace(0x30000, physical + 0x10000, bar + 0x10000, false);
    whole.emplace(size, physical, bar, false);
    portAccessor.emplace(bar + 0x38000, 0x8000);
    port.emplace(&*portAccessor, status);
    fifo0.emplace(qxififo::InstructionFifoParameters{0x12000, size}, bar, 0, status);
    fifo1.emplace(qxififo::InstructionFifoParameters{0x12000, size}, bar, 1, status);
    fifoRegisters.emplace(&*fifo0, 0x10000);
    target.emplace(*fifo1, status);
    readRequest.emplace(&*whole, &*window, 0x24000 + 0x3FC0);
    // There is no benchmark state to mark as skipped here, so a failed set-up is only printed and
    // the benchmarks still run, each checking its own status.
    if (status.isFatal()) std::fprintf(stderr, "bench set-up failed: %lld\n", static_cast<long long>(status.getCode()));
  }
  // Tears down users before what they were built on: the target before fifo1, the register
  // accessor before fifo0, and both FIFOs before the BAR mapping they were given is released.
  ~Bench() {
    readRequest.reset();
    target.reset();
    fifoRegisters.reset();
    fifo1.reset();
    fifo0.reset();
    port.reset();
    nQXKAL230_unmapPhysicalFromKernel(const_cast<uint8_t*>(bar), 0);
    simulated.pci().detach();
  }
  board::Board simulated;
  kalsim::pci::Function* function = nullptr;
  uint64_t physical = 0;
  uint64_t size = 0;
  volatile uint8_t* bar = nullptr;
  // These are optionals because their constructor arguments are known only once the BAR is mapped
  // in the constructor body.
  std::optional<qxvyr::IoAccessorMappedPci> window;
  std::optional<qxvyr::IoAccessorMappedPci> whole;
  std::optional<qxregport::PCIRegisterAccessor> portAccessor;
  std::optional<qxregport::RegisterPort> port;
  // FIFO 0 carries the register reads and FIFO 1 the instruction target, so the two kinds of
  // traffic don't share a FIFO.
  std::optional<qxififo::InstructionFifo> fifo0;
  std::optional<qxififo::InstructionFifo> fifo1;
  std::optional<nQX9713K000::tIoAccessorIFifo> fifoRegisters;
  std::optional<qxififo::ifw::IFifoInstructionTarget> target;
  std::optional<nQX9713K000::tIoAccessorMappedWithReadRequest<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap>>
      readRequest;
};

// Built on the first call and shared by all benchmarks here, so register contents carry over from
// one to the next. Each benchmark calls it before its timed loop, which keeps the set-up out of
// the measurement.
Bench& bench() {
  static Bench instance;
  return instance;
}

// 0 picks the register port, any other value the FIFO target. The cast gives both branches the
// common base type.
qxifw::InstructionTarget& targetOf(int which) {
  return which == 0 ? static_cast<qxifw::InstructionTarget&>(*bench().port) : *bench().target;
}

void BM_InstructionRead(benchmark::State& state) {
  qxifw::InstructionTarget& target = targetOf(static_cast<int>(state.range(0)));
  tStatus status;
  uint64_t data = 0;
  for (auto _ : state) {
    target.read(ReadInstruction{2, 0x10}, data, status, 1000);
    benchmark::DoNotOptimize(data);
  }
  if (status.isFatal()) state.SkipWithError("read failed");
}
BENCHMARK(BM_InstructionRead)->ArgName("fifo")->Arg(0)->Arg(1);

void BM_InstructionWrite(benchmark::State& state) {
  qxifw::InstructionTarget& target = targetOf(static_cast<int>(state.range(0)));
  tStatus status;
  // Counts up with each write, so the register must end up holding the number of iterations: after
  // 1,000 writes the read below has to return 1000.
  uint64_t value = 0;
  for (auto _ : state) target.write(WriteInstruction{2, 0x10, ++value}, false, status, 1000);
  // Let the last words run before the next benchmark.
  uint64_t data = 0;
  target.read(ReadInstruction{2, 0x10}, data, status, 1000);
  if (status.isFatal() || data != value) state.SkipWithError("write failed");
}
BENCHMARK(BM_InstructionWrite)->ArgName("fifo")->Arg(0)->Arg(1);

constexpr size_t kBatch = 64;

void BM_FifoWrites(benchmark::State& state) {
  const bool batched = state.range(0) != 0;
  qxifw::InstructionTarget& target = *bench().target;
  std::vector<WriteInstruction> writes;
  // Writes the values 0 to 63 to the consecutive offsets 0x40 to 0x7F.
  for (size_t i = 0; i < kBatch; ++i) writes.push_back(WriteInstruction{2, 0x40 + i, i});
  tStatus status;
  for (auto _ : state) {
    if (batched) {
      target.writeMany(writes.data(), writes.size(), false, status, 1000);
    } else {
      for (const WriteInstruction& write : writes) target.write(write, false, status, 1000);
    }
  }
  uint64_t data = 0;
  target.read(ReadInstruction{2, 0x40}, data, status, 1000);
  if (status.isFatal()) state.SkipWithError("writes failed");
  // Both modes send 64 writes per iteration, so their iteration times compare directly; 1,000
  // iterations count as 64,000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_FifoWrites)->ArgName("batched")->Arg(0)->Arg(1);

void BM_RegisterRead32(benchmark::State& state) {
  Bench& b = bench();
  qxvyr::kernel::IIoAccessor* accessor = state.range(0) == 0   ? static_cast<qxvyr::kernel::IIoAccessor*>(&*b.fifoRegisters)
                                         : state.range(0) == 1 ? static_cast<qxvyr::kernel::IIoAccessor*>(&*b.readRequest)
                                                               : static_cast<qxvyr::kernel::IIoAccessor*>(&*b.window);
  tStatus status;
  // All three paths get the same address, 0x27FFC, relative to BAR offset 0x10000, which is why
  // the FIFO accessor was built with that base.
  for (auto _ : state) benchmark::DoNotOptimize(accessor->read32(0x24000 + 0x3FFC, status));
  if (status.isFatal()) state.SkipWithError("read failed");
}
BENCHMARK(BM_RegisterRead32)->ArgName("path")->Arg(0)->Arg(1)->Arg(2);

} // namespace

int main(int argc, char** argv) {
  // The names must match the registered ones, including the argument suffix such as fifo:1. Each
  // ratio is the first benchmark's time over the second's, so a value above 1 means the first is
  // slower.
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("read: FIFO target / register port", "BM_InstructionRead/fifo:1", "BM_InstructionRead/fifo:0"),
      qxbench::pair("write: FIFO target / register port", "BM_InstructionWrite/fifo:1", "BM_InstructionWrite/fifo:0"),
      qxbench::pair("64 writes: batched / single", "BM_FifoWrites/batched:1", "BM_FifoWrites/batched:0"),
      qxbench::pair("32-bit read: FIFO 0 / direct window", "BM_RegisterRead32/path:0", "BM_RegisterRead32/path:2"),
      qxbench::pair("32-bit read: read request / direct window", "BM_RegisterRead32/path:1",
                    "BM_RegisterRead32/path:2"),
      qxbench::pair("32-bit read: FIFO 0 / read request", "BM_RegisterRead32/path:0", "BM_RegisterRead32/path:1"),
  });
}
