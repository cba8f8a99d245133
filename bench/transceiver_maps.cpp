// The JESD transceiver DRP map, in one run, as ratios:
// - refreshRegMap through the core-baseband endpoint's read-request accessor on the simulated board
//   against 512 single read32 calls through the same accessor (goal: within 1.2x); each refresh
//   makes exactly 512 read requests, or the benchmark fails;
// - set by identifier over the map's 1,024 identifiers (field and whole-register form of every
//   register) against a bounds-checked store of the same values into 512 plain words reached the way
//   a map's set is, by a virtual call with a status (goal: within 2x); the same stores inlined in
//   the loop are shown for reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "board/board.h"
#include "board/fpga/layout.h"
#include "kalsim/kalsim.h"
#include "qxkal/kal.h"
#include "ratios.h"
#include "read_request_rig.h"
#include "register_access/io_accessor.h"
#include "regmaps/JesdMgtDrpRegMap.h"

namespace {

using nJesdMgtDrpRegMap::tJesdMgtDrpRegMap;
using nQXAPALS100::tStatus;

constexpr uint32_t kDrpBase = 0x12800;
constexpr uint32_t kRegisters = 512;

// The board with the core-baseband endpoint's read-request accessor, built once.
struct Bench : qxbench::ReadRequestRig {
  Bench()
      : ReadRequestRig(static_cast<uint32_t>(board::fpga::endpointBase(board::fpga::Endpoint::CoreBaseband) +
                                             board::fpga::kReadRequestInterface)) {}
};
Bench& bench() {
  static Bench instance;
  return instance;
}

// Read requests per iteration: exactly 512, or the run fails.
void checkRequests(benchmark::State& state, uint64_t requests, const tStatus& status) {
  const double perIteration = state.iterations() == 0 ? 0.0 : static_cast<double>(requests) / state.iterations();
  state.counters["read_requests"] = perIteration;
  if (status.getCode() != 0) state.SkipWithError("a read failed");
  if (perIteration != kRegisters) state.SkipWithError("not exactly 512 read requests per pass");
}

void BM_DrpRefreshThroughReadRequests(benchmark::State& state) {
  Bench& b = bench();
  tJesdMgtDrpRegMap drp(&*b.readRequest, kDrpBase, 0, 0xFFFFFFFF);
  tStatus status;
  const uint64_t before = b.simulated.fpga().block().readRequests();
  for (auto _ : state) {
    drp.refreshRegMap(status);
    benchmark::DoNotOptimize(&drp);
  }
  checkRequests(state, b.simulated.fpga().block().readRequests() - before, status);
}
BENCHMARK(BM_DrpRefreshThroughReadRequests);

void BM_SingleReadsThroughReadRequests(benchmark::State& state) {
  Bench& b = bench();
  qxvyr::kernel::IIoAccessor& accessor = *b.readRequest;
  tStatus status;
  const uint64_t before = b.simulated.fpga().block().readRequests();
  for (auto _ : state) {
    for (uint32_t i = 0; i < kRegisters; ++i) benchmark::DoNotOptimize(accessor.read32(kDrpBase + 4 * i, status));
  }
  checkRequests(state, b.simulated.fpga().block().readRequests() - before, status);
}
BENCHMARK(BM_SingleReadsThroughReadRequests);

// The map's 1,024 identifiers: the field identifier of each register, then its whole-register one.
std::vector<uint32_t> drpIdentifiers() {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < kRegisters; ++i) ids.push_back(4 * i);
  for (uint32_t i = 0; i < kRegisters; ++i) ids.push_back(0x80000000u | (4 * i));
  return ids;
}

// Counts nothing and answers nothing: set makes no bus access.
class NoBus : public qxvyr::kernel::IIoAccessor {
public:
  uint32_t read32(uint32_t, tStatus&) override { return 0; }
  void write32(uint32_t, uint32_t, tStatus&) override {}
};

void BM_SetByIdentifier(benchmark::State& state) {
  const std::vector<uint32_t> ids = drpIdentifiers();
  NoBus bus;
  tJesdMgtDrpRegMap map(&bus, kDrpBase, 0, 0xFFFFFFFF);
  arm::tRegMap& generic = map;
  tStatus status;
  uint64_t value = 0;
  for (auto _ : state) {
    for (uint32_t id : ids) generic.set(id, ++value, status, 0);
    benchmark::DoNotOptimize(&map);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
  if (status.getCode() != 0 || !map.mgtDrpType[kRegisters - 1].dirty) state.SkipWithError("set failed");
}
BENCHMARK(BM_SetByIdentifier);

// The same stores into 512 plain words: the register's index from the identifier, checked against
// the word count, the field or the whole word, and the dirty flag where the word changes.
struct Words {
  uint32_t word[kRegisters] = {};
  bool dirty[kRegisters] = {};
  uint64_t refused = 0;

  void store(uint32_t id, uint64_t value) {
    const uint32_t offset = id & 0x7FFFFFFFu;
    const uint32_t index = offset >> 2;
    if ((offset & 3) != 0 || index >= kRegisters) {
      ++refused;
      return;
    }
    const uint32_t next =
        (id & 0x80000000u) ? static_cast<uint32_t>(value) : ((word[index] & 0xFFFF0000u) | (value & 0xFFFFu));
    if (next != word[index]) {
      word[index] = next;
      dirty[index] = true;
    }
  }
};

// The store reached the way a map's set is: an indirect call with the status, which the compiler
// cannot resolve or inline.
[[gnu::noinline]] void storeWord(Words& words, uint32_t id, uint64_t value, tStatus& status) {
  if (status.isNotFatal()) words.store(id, value);
}
using tStoreCall = void (*)(Words&, uint32_t, uint64_t, tStatus&);
tStoreCall volatile storeCall = &storeWord;

void BM_BoundsCheckedStore(benchmark::State& state) {
  const std::vector<uint32_t> ids = drpIdentifiers();
  Words words;
  const tStoreCall store = storeCall;
  tStatus status;
  uint64_t value = 0;
  for (auto _ : state) {
    for (uint32_t id : ids) store(words, id, ++value, status);
    benchmark::DoNotOptimize(&words);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
  if (words.refused != 0) state.SkipWithError("a store was refused");
}
BENCHMARK(BM_BoundsCheckedStore);

// The same stores inlined in the loop, for reference.
void BM_BoundsCheckedStoreInline(benchmark::State& state) {
  const std::vector<uint32_t> ids = drpIdentifiers();
  Words words;
  uint64_t value = 0;
  for (auto _ : state) {
    for (uint32_t id : ids) words.store(id, ++value);
    benchmark::DoNotOptimize(&words);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
  if (words.refused != 0) state.SkipWithError("a store was refused");
}
BENCHMARK(BM_BoundsCheckedStoreInline);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("DRP refreshRegMap / 512 read32, both through read requests (goal: at most 1.2)",
                    "BM_DrpRefreshThroughReadRequests", "BM_SingleReadsThroughReadRequests"),
      qxbench::pair("DRP set by identifier / bounds-checked store, 1,024 identifiers, both indirect calls "
                    "(goal: at most 2)",
                    "BM_SetByIdentifier", "BM_BoundsCheckedStore"),
      qxbench::pair("DRP set by identifier / bounds-checked store inlined in the loop", "BM_SetByIdentifier",
                    "BM_BoundsCheckedStoreInline"),
  });
}
