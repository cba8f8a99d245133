// The converter maps' costs, in one run, as ratios:
// - set by identifier over every identifier the DAC38J84 map's set accepts (625) against a
//   bounds-checked store of the same values into 107 words, reached the way a map's set is, by an
//   indirect call with a status (goal: within 2x);
// - a whole refresh of the AD9695 map through the receive endpoint's read-request accessor on the
//   simulated board against 251 single 32-bit reads through that accessor (goal: within 1.2x), each
//   making exactly 251 read requests.
// The timed loops are short and the anchor's store is a few instructions: where the linker happens to
// put them decides whether a call or a loop body straddles two 64-byte lines, and that alone moved
// the anchor by a third between two builds whose set was as fast. So every function and loop here
// starts a line (bench/converter_maps.cmake).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "board/board.h"
#include "kalsim/kalsim.h"
#include "ratios.h"
#include "read_request_rig.h"
#include "regmaps/Ad9695Rev2RegMap.h"
#include "regmaps/Dac38j84RegMap.h"

namespace {

using nAd9695Rev2RegMap::tAd9695Rev2RegMap;
using nDac38j84RegMap::tDac38j84RegMap;
using nQXAPALS100::tStatus;

constexpr uint32_t kDacIdentifiers = 625;
constexpr uint32_t kDacRegisters = 107;
constexpr uint32_t kAdcRegisters = 251;

// A bus that takes writes and answers reads with 0.
class NullBus : public qxvyr::kernel::IIoAccessor {
public:
  uint32_t read32(uint32_t, tStatus&) override { return 0; }
  void write32(uint32_t, uint32_t, tStatus&) override {}
};

// Every identifier the map's set accepts, with the record it names: each offset of the map with
// and without bit 30, at every field position and as a whole register.
struct Accepted {
  std::vector<uint32_t> identifiers;
  std::vector<uint32_t> records;
};

Accepted acceptedBySet(tDac38j84RegMap& map) {
  Accepted accepted;
  for (uint32_t offset = 0; offset < 0x200; offset += 4) {
    for (uint32_t side : {0u, arm::kIdReadSide}) {
      std::vector<uint32_t> ids{arm::wholeRegisterIdentifier(offset | side)};
      for (uint32_t position = 0; position < 64; ++position) ids.push_back(arm::fieldIdentifier(offset | side, position));
      for (uint32_t id : ids) {
        tStatus status;
        map.set(id, 0, status, 0);
        if (status.getCode() != 0) continue;
        accepted.identifiers.push_back(id);
        accepted.records.push_back(static_cast<uint32_t>(
            arm::engine::findKey(tDac38j84RegMap::kRegMapInfo.lookup, arm::keyOfIdentifier(id))));
      }
    }
  }
  return accepted;
}

void BM_DacSetByIdentifier(benchmark::State& state) {
  NullBus bus;
  tDac38j84RegMap map(&bus, 0x14000, 0, 0xFFFFFFFF);
  arm::tRegMap& generic = map;
  const Accepted accepted = acceptedBySet(map);
  tStatus status;
  uint64_t value = 0;
  for (auto _ : state) {
    ++value;
    for (uint32_t id : accepted.identifiers) generic.set(id, value, status, 0);
    benchmark::DoNotOptimize(&map);
  }
  state.counters["identifiers"] = static_cast<double>(accepted.identifiers.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * accepted.identifiers.size()));
  if (accepted.identifiers.size() != kDacIdentifiers || status.getCode() != 0)
    state.SkipWithError("set does not accept exactly the DAC's 625 identifiers");
}
BENCHMARK(BM_DacSetByIdentifier);

// The 107 words and the stores they refused.
struct Words {
  uint32_t word[kDacRegisters] = {};
  uint32_t refused = 0;
};

// One store reached the way a map's set is: an indirect call with the status, which the compiler
// cannot resolve or inline; the record checked against the word count.
[[gnu::noinline]] void storeWord(Words& words, uint32_t record, uint64_t value, tStatus& status) {
  if (status.isFatal()) return;
  if (record < kDacRegisters) {
    words.word[record] = static_cast<uint32_t>(value);
  } else {
    ++words.refused;
  }
}
using tStoreCall = void (*)(Words&, uint32_t, uint64_t, tStatus&);
tStoreCall volatile storeCall = &storeWord;

void BM_BoundsCheckedStore(benchmark::State& state) {
  NullBus bus;
  tDac38j84RegMap map(&bus, 0x14000, 0, 0xFFFFFFFF);
  const Accepted accepted = acceptedBySet(map);
  Words words;
  const tStoreCall store = storeCall;
  tStatus status;
  uint64_t value = 0;
  for (auto _ : state) {
    ++value;
    for (uint32_t record : accepted.records) store(words, record, value, status);
    benchmark::DoNotOptimize(&words);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * accepted.records.size()));
  if (accepted.records.size() != kDacIdentifiers || words.refused != 0) state.SkipWithError("not 625 stores in range");
}
BENCHMARK(BM_BoundsCheckedStore);

// The receive endpoint of the simulated board and its read-request accessor, built once.
struct Board : qxbench::ReadRequestRig {
  Board() : ReadRequestRig(0x18000 + 0x3FC0) {}
};
Board& board() {
  static Board instance;
  return instance;
}

void BM_AdcRefreshThroughReadRequests(benchmark::State& state) {
  Board& b = board();
  tAd9695Rev2RegMap adc(&*b.readRequest, 0x18000, 0, 0xFFFFFFFF);
  tStatus status;
  bool exact = true;
  for (auto _ : state) {
    const uint64_t before = b.readRequests();
    adc.refreshRegMap(status);
    exact = exact && b.readRequests() - before == kAdcRegisters;
  }
  if (!exact || status.getCode() != 0) state.SkipWithError("a refresh did not make exactly 251 read requests");
}
BENCHMARK(BM_AdcRefreshThroughReadRequests);

void BM_SingleReadsThroughReadRequests(benchmark::State& state) {
  Board& b = board();
  tAd9695Rev2RegMap adc(&*b.readRequest, 0x18000, 0, 0xFFFFFFFF);
  std::vector<uint32_t> addresses;
  for (uint32_t i = 0; i < tAd9695Rev2RegMap::kRegMapInfo.recordCount; ++i)
    addresses.push_back(0x18000 + tAd9695Rev2RegMap::kRegMapInfo.records[i].offset);
  tStatus status;
  bool exact = addresses.size() == kAdcRegisters;
  for (auto _ : state) {
    const uint64_t before = b.readRequests();
    for (uint32_t address : addresses) benchmark::DoNotOptimize(b.readRequest->read32(address, status));
    exact = exact && b.readRequests() - before == kAdcRegisters;
  }
  if (!exact || status.getCode() != 0) state.SkipWithError("not exactly 251 read requests");
}
BENCHMARK(BM_SingleReadsThroughReadRequests);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("DAC set by identifier / bounds-checked store, 625 each, both indirect calls (goal: at most 2)",
                    "BM_DacSetByIdentifier", "BM_BoundsCheckedStore"),
      qxbench::pair("AD9695 refresh / 251 single reads, through read requests (goal: at most 1.2)",
                    "BM_AdcRefreshThroughReadRequests", "BM_SingleReadsThroughReadRequests"),
  });
}
