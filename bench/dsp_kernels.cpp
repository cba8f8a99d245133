// The equalizer's coefficient load: a forced commit of 255 taps in four sets through a target that
// counts what it is handed, against a bare loop that contextualizes the same words into a reserved
// array and hands them to the same target in one call.
//
// Counts are checked, and a wrong one fails the program: a full commit must hand over the minimum
// 4 x (taps + 1) + 1 instructions in one batch, an unchanged commit none, and commits after the
// first must not allocate. The ratios at the end: instructions per commit over that minimum, and
// the time of the commit over the bare loop (goal: at most 3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "board/fpga/instruction_engine.h"
#include "dsp_kernels/eq/command_control.h"
#include "kalsim/kalsim.h"
#include "ratios.h"
#include "register_access/ifw/subsystem_map.h"

namespace {

using nQXAPALS100::tStatus;
using qxfxptype::Number;

constexpr uint64_t kTaps = 255;
constexpr uint64_t kMinimumInstructions = 4 * (kTaps + 1) + 1;
constexpr uint64_t kEqualizerBase = 0x80;
const qxfxptype::Configuration kCoefficient(true, 18, 1);

bool gCountsWrong = false;

// Reads go to the simulated FPGA (the directory and the block's shape at construction); writes go
// there too until counting starts, then they are only counted.
class CountingTarget : public qxifw::InstructionTarget {
public:
  explicit CountingTarget(board::fpga::InstructionEngine& engine) : engine_(engine) {}
  void read(const qxifw::ReadInstruction& instruction, uint64_t& data, tStatus& status, uint32_t) override {
    if (status.isNotFatal()) data = engine_.read(instruction.subsystem, instruction.address).data;
  }
  void readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data, tStatus& status,
                uint32_t timeoutMs) override {
    for (uint64_t i = 0; i < count; ++i) read(instructions[i], data[i], status, timeoutMs);
  }
  void write(const qxifw::WriteInstruction& instruction, bool, tStatus& status, uint32_t) override {
    if (status.isFatal()) return;
    if (!counting) {
      engine_.write(instruction.subsystem, instruction.address, instruction.data);
      return;
    }
    ++calls;
    ++instructions;
    checksum ^= instruction.data;
  }
  void writeMany(const qxifw::WriteInstruction* list, uint64_t count, bool, tStatus& status, uint32_t) override {
    if (status.isFatal()) return;
    ++calls;
    instructions += count;
    checksum ^= list[count - 1].data + list[0].address;
  }
  void reset(tStatus&) override {}

  bool counting = false;
  uint64_t calls = 0;
  uint64_t instructions = 0;
  uint64_t checksum = 0;

private:
  board::fpga::InstructionEngine& engine_;
};

// An FPGA whose generation engine holds one equalizer of four sets of 255 taps, natural order.
board::fpga::Element equalizerTree() {
  board::fpga::Element equalizer;
  equalizer.name = "equalizer";
  equalizer.uid = 1615;
  equalizer.version = equalizer.oldestCompatibleVersion = 1;
  equalizer.baseOffset = kEqualizerBase;
  equalizer.registerCount = 0x40;
  equalizer.presets = {{0, 1 | (3 << 8)}, {1, 1 | (kTaps << 8)}, {4, 0}};
  board::fpga::Element engine;
  engine.name = "generation engine";
  engine.uid = 2400;
  engine.registerCount = 0;
  engine.children = {equalizer};
  board::fpga::Element root;
  root.name = "root";
  root.uid = 2399;
  root.baseOffset = 0x100;
  root.registerCount = 0x10;
  for (board::fpga::Element* e : {&engine, &engine.children[0]}) e->subsystem = 1;
  root.children = {engine};
  return root;
}

struct Rig {
  Rig() : engine(equalizerTree()), target(engine) {
    subsystems.emplace(target, status);
    const qxifw::PathElement path[] = {{2400, 0}, {1615, 0}};
    context = qxifw::followPath(subsystems->getContext(0, status), path, 2, status);
    if (context != nullptr) control.emplace(*context, target, status);
    target.counting = true;
  }
  board::fpga::InstructionEngine engine;
  CountingTarget target;
  tStatus status;
  std::optional<qxifw::SubsystemMap> subsystems;
  const qxifw::ContextInterface* context = nullptr;
  std::optional<qxdspcontrol::v1::eq::CommandControl> control;
};

void fail(benchmark::State& state, const char* why) {
  gCountsWrong = true;
  state.SkipWithError(why);
}

void BM_EqualizerCommit(benchmark::State& state) {
  kalsim::reset();
  Rig rig;
  if (rig.status.isFatal() || !rig.control) return fail(state, "the equalizer could not be built");
  std::vector<Number> sets[4];
  for (int s = 0; s < 4; ++s)
    for (uint64_t i = 0; i < kTaps; ++i)
      sets[s].emplace_back(static_cast<int64_t>((i * 37 + s) & 0x1FFFF), kCoefficient);
  tStatus& status = rig.status;
  rig.control->deployCoefficients(kTaps, sets[0].data(), sets[1].data(), sets[2].data(), sets[3].data(), status);

  // The counts: one full load in one batch; nothing when unchanged; no allocation after the first.
  rig.control->commit(status, false);
  if (rig.target.instructions != kMinimumInstructions || rig.target.calls != 1)
    return fail(state, "a full commit did not hand over the minimum instructions in one batch");
  rig.control->commit(status, false);
  if (rig.target.instructions != kMinimumInstructions || rig.target.calls != 1)
    return fail(state, "an unchanged commit handed over instructions");
  const double perCommit = static_cast<double>(rig.target.instructions);
  const uint64_t allocations = kalsim::heap::allocations();
  const uint64_t before = rig.target.instructions;

  for (auto _ : state) rig.control->commit(status, true);

  if (status.isFatal()) return fail(state, "a commit failed");
  if (kalsim::heap::allocations() != allocations) return fail(state, "a commit allocated");
  if (rig.target.instructions - before != state.iterations() * kMinimumInstructions)
    return fail(state, "a forced commit handed over another number of instructions");
  benchmark::DoNotOptimize(rig.target.checksum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMinimumInstructions));
  state.counters["instructions_over_minimum"] = perCommit / static_cast<double>(kMinimumInstructions);
}
BENCHMARK(BM_EqualizerCommit);

// The same words contextualized into a reserved array and handed over in one call.
void BM_BareLoad(benchmark::State& state) {
  kalsim::reset();
  Rig rig;
  if (rig.status.isFatal() || rig.context == nullptr) return fail(state, "the equalizer could not be built");
  std::vector<int64_t> sets[4];
  for (int s = 0; s < 4; ++s)
    for (uint64_t i = 0; i < kTaps; ++i) sets[s].push_back(static_cast<int64_t>((i * 37 + s) & 0x1FFFF));
  std::vector<qxifw::WriteInstruction> words;
  words.reserve(kMinimumInstructions);
  constexpr int kSetOfBank[4] = {0, 2, 3, 1};
  tStatus& status = rig.status;
  const qxifw::ContextInterface& context = *rig.context;
  for (auto _ : state) {
    words.clear();
    for (uint64_t bank = 0; bank < 4; ++bank) {
      words.push_back(context.contextualizeWrite(2, bank + 1, status));
      const std::vector<int64_t>& set = sets[kSetOfBank[bank]];
      for (uint64_t i = 0; i < kTaps; ++i)
        words.push_back(context.contextualizeWrite(3, static_cast<uint64_t>(set[i]), status));
    }
    words.push_back(context.contextualizeWrite(5, 0, status));
    rig.target.writeMany(words.data(), words.size(), true, status, 1000);
  }
  if (words.size() != kMinimumInstructions) return fail(state, "the bare load has another number of words");
  benchmark::DoNotOptimize(rig.target.checksum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMinimumInstructions));
}
BENCHMARK(BM_BareLoad);

} // namespace

int main(int argc, char** argv) {
  const int code = qxbench::runWithRatios(
      argc, argv,
      {qxbench::counter("instructions per full commit / minimum 4 x (taps + 1) + 1", "BM_EqualizerCommit",
                        "instructions_over_minimum"),
       qxbench::pair("time: equalizer commit / bare load (goal <= 3)", "BM_EqualizerCommit", "BM_BareLoad")});
  if (gCountsWrong) {
    std::fprintf(stderr, "qx_bench_dsp_kernels: a count was wrong\n");
    return 1;
  }
  return code;
}
