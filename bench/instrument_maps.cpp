// The instrument FPGA's register maps on the instruction path, in one run:
// - instructions against the minimum: one of each map but the accessory's, with the three timer
//   blocks and a Zelk generator, sync pulse generator and trigger synchroniser per engine, each on
//   its element of the simulated FPGA. A clean flushRegMap of all of them sends no instruction; after
//   markDirtyRegMap it sends exactly one per write-side register, 161 (generation 41, acquisition
//   42, timer event 4, power regulation 3, aux control 4, Zelk 2 x 5, sync pulse 2 x 1, trigger
//   synchroniser 2 x 1, shared trigger 6, timer blocks 3 x 9, TDC pulse generator 1, network
//   analyzer 19), and allocates nothing; either difference stops the benchmark with an error;
// - dispatch by identifier: get and set over every identifier of the network-analyzer map (found by
//   hash: identifier values apart from the indices) against every identifier of the generation map
//   (found in a direct table), per identifier; the goal is at most 1.5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "board/fpga/instruction_engine.h"
#include "kalsim/kalsim.h"
#include "ratios.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "register_access/ifw/subsystem_map.h"
#include "register_access/regmap_tables.h"
#include "regmaps/AuxControlRegisters.h"
#include "regmaps/BasicSyncPulseGenRegMap.h"
#include "regmaps/BasicTriggerSyncRegMap.h"
#include "regmaps/BasicZelkGenRegMap.h"
#include "regmaps/WQTAcquisitionRegisters.h"
#include "regmaps/WQTGenerationRegisters.h"
#include "regmaps/WQTPowerRegulationRegisters.h"
#include "regmaps/WQTSharedRegisters.h"
#include "regmaps/WQTTdcPulseGeneratorRegisters.h"
#include "regmaps/WQTTimerEventRegisters.h"
#include "regmaps/WQTTimerRegisters.h"
#include "regmaps/qxVnaAcquisitionRegisters.h"
#include "support/engine_target.h"

namespace {

using nQXAPALS100::tStatus;

constexpr uint64_t kMinimumInstructions = 41 + 42 + 4 + 3 + 4 + 2 * 5 + 2 * 1 + 2 * 1 + 6 + 3 * 9 + 1 + 19;
static_assert(kMinimumInstructions == 161);

using MapMaker = arm::tRegMap* (*)(qxifw::InstructionTargetMXRM* accessor);
template <class Map>
arm::tRegMap* make(qxifw::InstructionTargetMXRM* accessor) {
  return new Map(accessor, 0, 0, 0xFFFFFFFF);
}

struct Placement {
  std::vector<qxifw::PathElement> path;
  MapMaker make;
};

// Every map at its element, as the engine-control layer builds them.
const std::vector<Placement>& placements() {
  static const std::vector<Placement> all = {
      {{{2400, 0}, {2402, 0}}, make<nWQTGenerationRegisters::tWQTGenerationRegisters>},
      {{{2401, 0}, {2403, 0}}, make<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters>},
      {{{2405, 0}}, make<nWQTTimerEventRegisters::tWQTTimerEventRegisters>},
      {{{2406, 0}, {2407, 0}}, make<qxwqtpowerregulationregmap::tWQTPowerRegulationRegisters>},
      {{{2409, 0}, {2701, 0}}, make<qxrfextauxcontrol_regmap::tAuxControlRegisters>},
      {{{2406, 0}, {2408, 0}}, make<nWQTSharedRegisters::tWQTSharedRegisters>},
      {{{2400, 0}, {700, 0}, {2413, 0}}, make<nWQTTdcPulseGeneratorRegisters::tWQTTdcPulseGeneratorRegisters>},
      {{{2602, 0}, {2608, 0}}, make<ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters>},
      {{{2401, 0}, {1699, 0}, {1680, 0}}, make<nWQTTimerRegisters::tWQTTimerRegisters>},
      {{{2400, 0}, {1699, 0}, {1680, 0}}, make<nWQTTimerRegisters::tWQTTimerRegisters>},
      {{{2603, 0}, {2613, 0}}, make<nWQTTimerRegisters::tWQTTimerRegisters>},
      {{{2400, 0}, {700, 0}, {701, 0}}, make<basiczelkgenregmap::tBasicZelkGenRegMap>},
      {{{2400, 0}, {700, 0}, {702, 0}}, make<basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap>},
      {{{2400, 0}, {700, 0}, {704, 0}}, make<basictriggersyncregmap::tBasicTriggerSyncRegMap>},
      {{{2401, 0}, {700, 0}, {701, 0}}, make<basiczelkgenregmap::tBasicZelkGenRegMap>},
      {{{2401, 0}, {700, 0}, {702, 0}}, make<basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap>},
      {{{2401, 0}, {700, 0}, {704, 0}}, make<basictriggersyncregmap::tBasicTriggerSyncRegMap>},
  };
  return all;
}

// The simulated FPGA, its subsystem tree as the driver reads it, and every map on its element,
// flushed once so that the maps that start dirty are clean.
struct Instrument {
  Instrument() {
    kalsim::reset();
    tree.emplace(target, status);
    const qxifw::ContextInterface* root = tree->getContext(0, status);
    for (const Placement& p : placements()) {
      const qxifw::ContextInterface* element = qxifw::followPath(root, p.path.data(), p.path.size(), status);
      if (element == nullptr) break;
      accessors.push_back(std::make_unique<qxifw::InstructionTargetMXRM>(target, *element, true));
      maps.emplace_back(p.make(accessors.back().get()));
    }
    for (auto& map : maps) map->flushRegMap(false, status);
    // Maps of their own for the dispatch benchmarks, whose sets would leave the flushed ones dirty.
    generation.emplace(accessors[0].get(), 0, 0, 0xFFFFFFFF);
    analyzer.emplace(accessors[7].get(), 0, 0, 0xFFFFFFFF);
    if (status.isFatal() || maps.size() != placements().size())
      std::fprintf(stderr, "instrument set-up failed: %lld\n", static_cast<long long>(status.getCode()));
  }
  ~Instrument() {
    generation.reset();
    analyzer.reset();
    maps.clear();
    accessors.clear();
    tree.reset();
  }
  board::fpga::InstructionEngine engine;
  qxtest::CountingEngineTarget target{engine};
  tStatus status;
  std::optional<qxifw::SubsystemMap> tree;
  std::vector<std::unique_ptr<qxifw::InstructionTargetMXRM>> accessors;
  std::vector<std::unique_ptr<arm::tRegMap>> maps;
  std::optional<nWQTGenerationRegisters::tWQTGenerationRegisters> generation;
  std::optional<ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters> analyzer;
};

Instrument& instrument() {
  static Instrument instance;
  return instance;
}

uint64_t driverAllocations() { return kalsim::faults::calls(kalsim::FaultPoint::Allocation); }

// Nothing dirty: every map walks its registers and sends nothing.
void BM_FlushCleanMaps(benchmark::State& state) {
  Instrument& fpga = instrument();
  tStatus status;
  const uint64_t before = fpga.engine.instructionCount();
  for (auto _ : state) {
    for (auto& map : fpga.maps) map->flushRegMap(false, status);
  }
  const uint64_t sent = fpga.engine.instructionCount() - before;
  state.counters["instructions_per_flush"] = static_cast<double>(sent) / static_cast<double>(state.iterations());
  if (sent != 0 || status.getCode() != 0) state.SkipWithError("a clean flush sent instructions");
}
BENCHMARK(BM_FlushCleanMaps);

// Every register marked dirty, then flushed: one instruction per write-side register.
void BM_FlushMarkedMaps(benchmark::State& state) {
  Instrument& fpga = instrument();
  tStatus status;
  const uint64_t before = fpga.engine.instructionCount();
  const uint64_t allocations = driverAllocations();
  for (auto _ : state) {
    for (auto& map : fpga.maps) map->markDirtyRegMap();
    for (auto& map : fpga.maps) map->flushRegMap(false, status);
  }
  const double perFlush =
      static_cast<double>(fpga.engine.instructionCount() - before) / static_cast<double>(state.iterations());
  const uint64_t allocated = driverAllocations() - allocations;
  state.counters["instructions_per_flush"] = perFlush;
  state.counters["instructions_over_minimum"] = perFlush / kMinimumInstructions;
  state.counters["allocations"] = static_cast<double>(allocated);
  if (perFlush != kMinimumInstructions) state.SkipWithError("the flush did not send one instruction per write-side register");
  if (allocated != 0) state.SkipWithError("the flush allocated from the driver heap");
  if (status.getCode() != 0) state.SkipWithError("the flush failed");
}
BENCHMARK(BM_FlushMarkedMaps);

// Every identifier a map's tables name: each register's (and read view's) whole identifier and the
// identifiers of its fields.
std::vector<uint32_t> identifiersOf(const arm::tMapInfo& info, const arm::tRegMapFacts& facts) {
  uint32_t keyed = 0;
  for (uint32_t k = 0; k < info.recordCount; ++k) keyed += info.keys[k].key != arm::kNoKey ? 1 : 0;
  const uint32_t rows = info.recordCount + (facts.keys - keyed);  // the read views follow the records
  std::vector<uint32_t> ids;
  for (uint32_t k = 0; k < rows; ++k) {
    const arm::tKeyInfo& key = info.keys[k];
    if (key.key == arm::kNoKey) continue;
    ids.push_back(arm::wholeRegisterIdentifier(key.key));
    // A read side named whole without bit 30 still carries it in its field identifiers.
    const uint32_t fieldKey = key.key | ((info.records[k].flags & arm::kRecordWholeWithoutSide) ? arm::kIdReadSide : 0);
    for (uint32_t f = 0; f < key.fieldCount; ++f) {
      const arm::tFieldInfo& field = info.fields[key.firstField + f];
      if ((field.flags & arm::kFieldNoIdentifier) == 0) ids.push_back(arm::fieldIdentifier(fieldKey, field.lowestBit));
    }
  }
  return ids;
}

const std::vector<uint32_t>& generationIds() {
  using tMap = nWQTGenerationRegisters::tWQTGenerationRegisters;
  static const std::vector<uint32_t> ids = identifiersOf(tMap::kRegMapInfo, tMap::kRegMapFacts);
  return ids;
}
const std::vector<uint32_t>& analyzerIds() {
  using tMap = ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters;
  static const std::vector<uint32_t> ids = identifiersOf(tMap::kRegMapInfo, tMap::kRegMapFacts);
  return ids;
}

void getAndSetEvery(benchmark::State& state, arm::tRegMap& map, const std::vector<uint32_t>& ids) {
  tStatus status;
  unsigned long value = 0;
  for (auto _ : state) {
    for (uint32_t id : ids) {
      tStatus get, set;
      map.get(id, value, get, 0);
      map.set(id, value + 1, set, 0);
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
}

void BM_GetSetGenerationIdentifiers(benchmark::State& state) {
  getAndSetEvery(state, *instrument().generation, generationIds());
}
BENCHMARK(BM_GetSetGenerationIdentifiers);

void BM_GetSetNetworkAnalyzerIdentifiers(benchmark::State& state) {
  getAndSetEvery(state, *instrument().analyzer, analyzerIds());
}
BENCHMARK(BM_GetSetNetworkAnalyzerIdentifiers);

} // namespace

int main(int argc, char** argv) {
  const double perIdentifier = static_cast<double>(analyzerIds().size()) / static_cast<double>(generationIds().size());
  return qxbench::runWithRatios(
      argc, argv,
      {qxbench::counter("instructions sent / minimum (161 write-side registers)", "BM_FlushMarkedMaps",
                        "instructions_over_minimum"),
       qxbench::pair("marked flush of all maps / clean flush of all maps", "BM_FlushMarkedMaps", "BM_FlushCleanMaps"),
       qxbench::pair("get+set per identifier: network analyzer (hash) / generation (direct), goal <= 1.5",
                     "BM_GetSetNetworkAnalyzerIdentifiers", "BM_GetSetGenerationIdentifiers", perIdentifier)});
}
