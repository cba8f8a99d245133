// List mode:
//  - instructions appended per second by the list program assembler (register writes into an open
//    list, 2047 per list so that the reserved 4096 words are filled and never grown);
//  - a full commit of 1,000 register writes through an engine register map while a session
//    commits: start of snooping, the writes (each an instruction on the redirected target, then a
//    list write), stop. The program must stay inside the 4096 words reserved at construction: a
//    reallocation stops the benchmark with an error.
#include <benchmark/benchmark.h>

#include <optional>

#include "board/fpga/instruction_engine.h"
#include "board/fpga/list_engine.h"
#include "kalsim/kalsim.h"
#include "ratios.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "register_access/ifw/subsystem_map.h"
#include "register_access/listmode/list_mode_resources.h"
#include "register_access/listmode/pcode/assembler.h"
#include "register_access/listmode/snooping/snooping_manager.h"
#include "regmaps/ListBenchEngineRegMap.h"
#include "support/engine_target.h"

namespace {

using nQXAPALS100::tStatus;

// Value initialization zeroes the traits not set here. Both assembler benchmarks share these
// settings, so their ratio compares the two kinds of instruction under one configuration.
listmodek::ListModeTraits engineTraits() {
  listmodek::ListModeTraits traits{};
  traits.listModeSupported = 1;
  traits.listFormatVersion = 1;
  traits.highestListTriggerIndex = 15;
  traits.highestListEventIndex = 15;
  traits.tickFactor = 40;
  return traits;
}

// Each iteration builds one complete list in the same assembler, so its storage is reused from
// list to list and the cost of constructing it stays outside the timing.
void BM_AssemblerAppendWrite(benchmark::State& state) {
  kalsim::reset();
  tStatus status;
  listmodek::pcode::Assembler assembler(status);
  assembler.setTraits(engineTraits());
  constexpr int kWritesPerList = 2047;
  uint64_t appended = 0;
  for (auto _ : state) {
    assembler.beginList(status);
    for (int i = 0; i < kWritesPerList; ++i) assembler.insertWrite(1, static_cast<uint32_t>(i), i, status);
    assembler.endList(status);
    appended += kWritesPerList;
    benchmark::DoNotOptimize(assembler.getProgramWords());
  }
  // Status and capacity are examined once after the loop, which keeps the checks out of the
  // measured time.
  if (status.isFatal()) state.SkipWithError("the assembler failed");
  if (assembler.getProgramCapacity() != listmodek::pcode::Assembler::kReservedWords)
    state.SkipWithError("the program storage grew");
  state.SetItemsProcessed(static_cast<int64_t>(appended));
}
BENCHMARK(BM_AssemblerAppendWrite);

void BM_AssemblerAppendPoll(benchmark::State& state) {
  kalsim::reset();
  tStatus status;
  listmodek::pcode::Assembler assembler(status);
  assembler.setTraits(engineTraits());
  // Must equal kWritesPerList above: main divides the two run times with no size correction, which
  // gives a per-instruction ratio only while both lists hold the same number.
  constexpr int kPollsPerList = 2047;
  uint64_t appended = 0;
  for (auto _ : state) {
    assembler.beginList(status);
    // The mask keeps the shift between 0 and 63, since shifting a 64-bit value by 64 or more is
    // undefined. At i = 70 the shift is 6, so the bit pattern repeats every 64 polls.
    for (int i = 0; i < kPollsPerList; ++i)
      assembler.insertPoll(1, static_cast<uint32_t>(i), 100, 1ull << (i & 63), 0, false, status);
    assembler.endList(status);
    appended += kPollsPerList;
  }
  if (status.isFatal()) state.SkipWithError("the assembler failed");
  state.SetItemsProcessed(static_cast<int64_t>(appended));
}
BENCHMARK(BM_AssemblerAppendPoll);

// A register map write goes through the adapter into the snooping manager's instruction target,
// where the session's listener can pick it up for the list. All of this is built once; only start,
// writes, stop and the storage check are repeated.
void BM_CommitOf1000RegisterWrites(benchmark::State& state) {
  kalsim::reset();
  kalsim::clock::setMode(kalsim::TimeMode::Virtual);
  board::fpga::InstructionEngine engine;
  board::fpga::ListEngine listEngine(engine, 1, 0x200);
  qxtest::CountingEngineTarget target(engine);
  tStatus status;
  std::optional<qxifw::SubsystemMap> subsystems;
  subsystems.emplace(target, status);
  const qxifw::ContextInterface* root = subsystems->getContext(0, status);
  SnoopingManager::SnoopingManager manager(target);
  listmodek::ListModeResources resources(manager.getInstructionTarget(), *root);
  const qxifw::PathElement listPath[] = {{2400, 0}, {2404, 0}};
  const qxifw::PathElement registersPath[] = {{2400, 0}, {2402, 0}};
  // The session is a raw pointer owned by this function, so each way out after this point has to
  // delete it, while the resources and the manager still exist.
  listmodek::Session* session = resources.createSession(listPath, 2, status);
  const qxifw::ContextInterface* registers = qxifw::followPath(root, registersPath, 2, status);
  if (status.isFatal() || session == nullptr || registers == nullptr) {
    state.SkipWithError("the list-mode stack could not be built");
    delete session;
    return;
  }
  // The engine's instruction traffic is snooped: the session gets the instruction-target listener
  // of the subsystem (no bus map is registered here).
  SnoopingManager::internal::SubsystemSnooper holder(manager.getInstructionTarget());
  holder.addListenersToSession(*session, status);

  // The adapter is built on the manager's instruction target, not on the engine target beneath it;
  // writes sent straight to the latter would bypass the snooping.
  qxifw::InstructionTargetMXRM adapter(manager.getInstructionTarget(), *registers, true);
  nListBenchEngineRegMap::tListBenchEngineRegMap map(&adapter, 0, 0, 0xFFFFFFFF);
  const listmodek::ListModeResources::SubsystemResources* shared =
      resources.findSubsystemResources(qxifw::followPath(root, listPath, 2, status));
  // Taken before the first commit as the reference address: a changed pointer reveals a
  // reallocation even if the capacity reads the same.
  const uint64_t* storage = shared->assembler->getProgramWords();

  // The factor 1000.0 / 2047 in main repeats this count, so the two must change together.
  constexpr int kWrites = 1000;
  for (auto _ : state) {
    session->startCommitSnooping(status);
    for (int i = 0; i < kWrites; ++i) {
      // The low two bits rotate through four registers, 250 writes each per commit: i = 5 gives 1
      // and writes config, i = 999 gives 3 and writes offset.
      switch (i & 3) {
      case 0: map.control.writeLevel(static_cast<uint16_t>(i), status, true); break;
      case 1: map.config.writeHigh(static_cast<uint32_t>(i), status, true); break;
      case 2: map.gain.writeGain(static_cast<uint64_t>(i) << 20, status, true); break;
      default: map.offset.writeRegister(static_cast<uint64_t>(i), status, true); break;
      }
    }
    session->stopCommitSnooping(status);
    // Leaves the loop at the first fatal status; the check after the loop then reports the error.
    if (status.isFatal()) break;
    if (shared->assembler->getProgramWords() != storage ||
        shared->assembler->getProgramCapacity() != listmodek::pcode::Assembler::kReservedWords) {
      state.SkipWithError("the program storage was reallocated inside the reserved 4096 words");
      break;
    }
  }
  if (status.isFatal()) state.SkipWithError("the commit failed");
  // A separate status keeps the length query from mixing with the outcome of the commits.
  tStatus lengthStatus;
  state.counters["program_words"] = session->getBufferSizeInElements(lengthStatus);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWrites);
  delete session;
}
BENCHMARK(BM_CommitOf1000RegisterWrites);

} // namespace

int main(int argc, char** argv) {
  // For the second pair the time ratio is divided by 1000 / 2047, about 0.489: a commit taking 10
  // times as long as an append run would print about 20.5 per write.
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("assembler: poll / register write appended", "BM_AssemblerAppendPoll", "BM_AssemblerAppendWrite"),
      // One commit makes 1000 writes; one append run makes 2047.
      qxbench::pair("commit, per register write / assembler append of a write", "BM_CommitOf1000RegisterWrites",
                    "BM_AssemblerAppendWrite", 1000.0 / 2047),
  });
}
