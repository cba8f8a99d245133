// The engine register resources on the simulated board, through an instruction-FIFO target, in one
// run:
// - instructions against the least each operation needs, summed over a table of operations:
//   programTrigger 1 (0 when unchanged), a peer-to-peer initiate 2, checkStatus 1 read and the
//   latched query of the list engine, isDone 1 read, a smaller marker offset 2; any other count
//   stops the benchmark with an error;
// - an unchanged programTrigger (no instruction) against one acknowledged write32 through the same
//   engine accessor; the goal is at most 0.25.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

#include "engine_control/engine_register_resources.h"
#include "engine_control/p2p_controls.h"
#include "engine_control/trigger_controls.h"
#include "instruction_tree_rig.h"
#include "ratios.h"
#include "register_access/listmode/command_control_interface.h"

namespace {

using qxifw::tStatus;

const qxifw::PathElement kGenRegs[] = {{2400, 0}, {2402, 0}};
const qxifw::PathElement kAcqRegs[] = {{2401, 0}, {2403, 0}};

// The list engine's latched checks, counted: nothing latched.
class CountingCommandControl : public listmodek::CommandControlInterface {
public:
  void getTraits(listmodek::ListModeTraits&, tStatus&) override {}
  void setListSettings(uint64_t, uint64_t, tStatus&) override {}
  void getListSettings(uint64_t& setting0, uint64_t& setting1) const override { setting0 = setting1 = 0; }
  void writeListSettings(tStatus&) override {}
  void initiate(tStatus&) override {}
  void abort(tStatus&) override {}
  uint32_t readStepInProgress(tStatus&) override { return 0; }
  uint32_t readIterationInProgress(tStatus&) override { return 0; }
  bool readListIsDone(tStatus&) override { return true; }
  bool readIsFifoUnderflow(tStatus&) override { return false; }
  void strobeCommit(tStatus&) override {}
  void readDeviceStatus(uint32_t& failed, uint64_t& detail0, uint64_t& detail1, tStatus& status) override {
    if (status.isFatal()) return;
    ++queries;
    failed = 0;
    detail0 = detail1 = 0;
  }
  uint64_t queries = 0;
};

// The resources built over the tree, once.
struct Bench : qxbench::InstructionTreeRig {
  Bench() {
    readResources->getStatusRegisterCheckPoolStore().getPool(1, status)->bindCommandControl(&control, status);
    generation.emplace(*target, &readResources->getPollerStore(), readResources->getStatusRegisterCheckPoolStore(),
                       nullptr, root);
    acquisition.emplace(*target, &readResources->getPollerStore(), readResources->getStatusRegisterCheckPoolStore(),
                        nullptr, root);
    triggers.emplace(&*acquisition, &*generation, nullptr, root);
    trigger = triggers->createTriggerSession(kGenRegs, 2, status);
    dataPath = generation->getDataPathControl(kGenRegs, 2, status);
    acqMap = acquisition->getRegisters(kAcqRegs, 2, status);
    genMap = generation->getRegisters(kGenRegs, 2, status);
    if (status.isFatal() || trigger == nullptr || dataPath == nullptr || acqMap == nullptr)
      std::fprintf(stderr, "bench set-up failed: %lld\n", static_cast<long long>(status.getCode()));
    source.emplace(*acqMap);
    dataPath->programMarkerOffset(qxfxptype::Number(markerOffset, wqtifwprim::kMarkerOffsetFormat), status);
  }
  ~Bench() {
    source.reset();
    triggers.reset();
    acquisition.reset();
    generation.reset();
    readResources.reset();  // before the control its pool is bound to
  }
  uint64_t instructions() { return simulated.fpga().engine().instructionCount() + control.queries; }

  // Carried across runs: the trigger type alternates, the marker offset only decreases.
  uint32_t triggerType = 1;
  int64_t markerOffset = 0x7FFFFFFF;

  CountingCommandControl control;
  std::optional<wqtifwprim::GenRegsResources> generation;
  std::optional<wqtifwprim::AcqRegsResources> acquisition;
  std::optional<wqtifwprim::TriggerResources> triggers;
  std::optional<wqtifwprim::AcqP2PControl> source;
  trigki::TriggerControlInterface* trigger = nullptr;
  wqtifwprim::GenDataPathControl* dataPath = nullptr;
  nWQTAcquisitionRegisters::tWQTAcquisitionRegisters* acqMap = nullptr;
  nWQTGenerationRegisters::tWQTGenerationRegisters* genMap = nullptr;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

// One operation of the table with the least number of instructions it needs.
struct Operation {
  const char* name;
  uint64_t minimum;
  void (*run)(Bench& b, tStatus& status);
};

const Operation kOperations[] = {
    {"programTrigger", 1,
     [](Bench& b, tStatus& s) {
       b.triggerType = 3 - b.triggerType;
       b.trigger->programTrigger(2, trigki::TriggerConfiguration{b.triggerType, 0, 0, 0, 0, 0}, s);
     }},
    {"programTrigger, unchanged", 0,
     [](Bench& b, tStatus& s) {
       b.trigger->programTrigger(2, trigki::TriggerConfiguration{b.triggerType, 0, 0, 0, 0, 0}, s);
     }},
    {"peer-to-peer initiate", 2, [](Bench& b, tStatus& s) { b.source->initiateSource(s); }},
    {"checkStatus", 2,
     [](Bench& b, tStatus& s) {
       datapathki::StatusCheckResult result{};
       b.dataPath->checkStatus(result, s);
     }},
    {"isDone", 1, [](Bench& b, tStatus& s) { benchmark::DoNotOptimize(b.dataPath->isDone(s)); }},
    {"smaller marker offset", 2,
     [](Bench& b, tStatus& s) {
       b.dataPath->programMarkerOffset(qxfxptype::Number(--b.markerOffset, wqtifwprim::kMarkerOffsetFormat), s);
     }},
};

void BM_InstructionsAgainstMinimum(benchmark::State& state) {
  Bench& b = bench();
  tStatus status;
  uint64_t sent = 0, minimum = 0;
  const char* wrong = nullptr;
  for (auto _ : state) {
    for (const Operation& operation : kOperations) {
      const uint64_t before = b.instructions();
      operation.run(b, status);
      const uint64_t count = b.instructions() - before;
      if (count != operation.minimum && wrong == nullptr) wrong = operation.name;
      sent += count;
      minimum += operation.minimum;
    }
  }
  state.counters["instructions_over_minimum"] = static_cast<double>(sent) / static_cast<double>(minimum);
  if (wrong != nullptr) state.SkipWithError((std::string(wrong) + " did not send its least number of instructions").c_str());
  if (status.isFatal()) state.SkipWithError("an operation failed");
}
BENCHMARK(BM_InstructionsAgainstMinimum);

void BM_UnchangedProgramTrigger(benchmark::State& state) {
  Bench& b = bench();
  tStatus status;
  const trigki::TriggerConfiguration configuration{3, 1, 0, 0, 0, 0};
  b.trigger->programTrigger(4, configuration, status);
  const uint64_t before = b.instructions();
  for (auto _ : state) b.trigger->programTrigger(4, configuration, status);
  if (b.instructions() != before) state.SkipWithError("an unchanged trigger sent instructions");
  if (status.isFatal()) state.SkipWithError("programTrigger failed");
}
BENCHMARK(BM_UnchangedProgramTrigger);

// The same engine accessor the trigger control's map writes through.
void BM_AcknowledgedWrite32(benchmark::State& state) {
  Bench& b = bench();
  tStatus status;
  qxifw::InstructionTargetMXRM* accessor = b.genMap->getAccessor();
  uint32_t value = 0;
  for (auto _ : state) accessor->write32(19, ++value, status);
  if (!accessor->getAcknowledgeWrites() || status.isFatal()) state.SkipWithError("the acknowledged write failed");
}
BENCHMARK(BM_AcknowledgedWrite32);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(
      argc, argv,
      {qxbench::counter("instructions sent / least needed, over the table of operations", "BM_InstructionsAgainstMinimum",
                        "instructions_over_minimum"),
       qxbench::pair("unchanged programTrigger / one acknowledged write32, goal <= 0.25", "BM_UnchangedProgramTrigger",
                     "BM_AcknowledgedWrite32")});
}
