// The engine controls on the instruction path, in one run on the counting engine target:
// - initiateDownload of 4096 descriptors (element version 8, one-word byte-enable masks: a batch of
//   six writes, then offset 31 and the start) against the same instruction words handed to the
//   same target (writeMany of the batch, then the two single writes); the goal is at most 1.25. The
//   downloads allocate nothing after the first, or the benchmark stops with an error;
// - requestRecord: exactly 10 instructions in one batch per request (the count is checked: 1.00),
//   against a writeMany of 10 prebuilt instructions on the same target; the goal is at most 1.2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "board/fpga/instruction_engine.h"
#include "engine_control/mra/command_control.h"
#include "engine_control/wgen/command_control.h"
#include "kalsim/kalsim.h"
#include "ratios.h"
#include "register_access/ifw/subsystem_map.h"
#include "support/engine_target.h"

namespace {

using nQXAPALS100::tStatus;

constexpr size_t kDescriptors = 4096;
constexpr uint64_t kWritesPerDownload = 8;

// The simulated FPGA with the two controls on their elements of the default tree.
struct Engines {
  Engines() {
    kalsim::reset();
    tree.emplace(target, status);
    const qxifw::ContextInterface* root = tree->getContext(0, status);
    const qxifw::PathElement wgenPath[] = {{2400, 0}, {101, 0}};
    const qxifw::PathElement mraPath[] = {{2401, 0}, {100, 0}};
    wgenContext = qxifw::followPath(root, wgenPath, 2, status);
    mraContext = qxifw::followPath(root, mraPath, 2, status);
    if (wgenContext != nullptr) wgen.emplace(*wgenContext, target, status);
    if (mraContext != nullptr) mra.emplace(*mraContext, target, 0, status);
    for (size_t i = 0; i < kDescriptors; ++i) {
      qxwgen::DownloadDescriptor d{};
      d.address = 0x10000 + i * 4096;
      d.length = 4096;
      d.flags = 1;
      d.leadingInvalidBytes = i % 8;
      d.trailingInvalidBytes = i % 5;
      d.blockSize = 4096;
      d.last = static_cast<uint32_t>(i);
      descriptors.push_back(d);
    }
    if (status.isFatal()) std::fprintf(stderr, "engine set-up failed: %lld\n", static_cast<long long>(status.getCode()));
  }
  board::fpga::InstructionEngine engine;
  qxtest::CountingEngineTarget target{engine};
  tStatus status;
  std::optional<qxifw::SubsystemMap> tree;
  const qxifw::ContextInterface* wgenContext = nullptr;
  const qxifw::ContextInterface* mraContext = nullptr;
  std::optional<qxwgen::CommandControl> wgen;
  std::optional<qxmrecacq::CommandControl> mra;
  std::vector<qxwgen::DownloadDescriptor> descriptors;
};

Engines& engines() {
  static Engines instance;
  return instance;
}

uint64_t driverAllocations() { return kalsim::faults::calls(kalsim::FaultPoint::Allocation); }

void BM_InitiateDownloads(benchmark::State& state) {
  Engines& e = engines();
  tStatus status;
  e.wgen->initiateDownload(e.descriptors[0], status);  // the batch grows once
  const uint64_t allocations = driverAllocations();
  const uint64_t before = e.target.instructions;
  for (auto _ : state) {
    for (const qxwgen::DownloadDescriptor& d : e.descriptors) e.wgen->initiateDownload(d, status);
  }
  const double perDownload = static_cast<double>(e.target.instructions - before) /
                             static_cast<double>(state.iterations() * kDescriptors);
  state.counters["instructions_per_download"] = perDownload;
  state.counters["allocations"] = static_cast<double>(driverAllocations() - allocations);
  if (driverAllocations() != allocations) state.SkipWithError("a download allocated after the first");
  if (perDownload != kWritesPerDownload) state.SkipWithError("a download did not send its eight writes");
  if (status.getCode() != 0) state.SkipWithError("a download failed");
}
BENCHMARK(BM_InitiateDownloads);

// The instruction words the downloads send, built beforehand, handed to the target in the same calls.
void BM_WriteManyDownloadWords(benchmark::State& state) {
  Engines& e = engines();
  tStatus status;
  std::vector<qxifw::WriteInstruction> words;
  for (const qxwgen::DownloadDescriptor& d : e.descriptors) {
    const uint64_t first = ~uint64_t{0} << d.leadingInvalidBytes;
    const uint64_t last = (uint64_t{1} << (32 - d.trailingInvalidBytes)) - 1;
    const uint64_t batch[6][2] = {{10, d.address}, {11, d.length}, {9, d.flags}, {7, 32}, {15, first}, {16, last}};
    for (const auto& [offset, value] : batch) words.push_back(e.wgenContext->contextualizeWrite(offset, value, status));
    words.push_back(e.wgenContext->contextualizeWrite(31, d.last, status));
    words.push_back(e.wgenContext->contextualizeWrite(7, 8, status));
  }
  for (auto _ : state) {
    for (size_t i = 0; i < words.size(); i += kWritesPerDownload) {
      e.target.writeMany(&words[i], 6, true, status, 1000);
      e.target.write(words[i + 6], true, status, 1000);
      e.target.write(words[i + 7], true, status, 1000);
    }
  }
  if (status.getCode() != 0) state.SkipWithError("a write failed");
}
BENCHMARK(BM_WriteManyDownloadWords);

void BM_RequestRecord(benchmark::State& state) {
  Engines& e = engines();
  tStatus status;
  qxmrecacq::RecordRequest request{};
  request.sampleCount = 1000;
  const uint64_t instructions = e.target.instructions;
  const uint64_t calls = e.target.calls;
  for (auto _ : state) {
    request.sampleOffset += 3;
    e.mra->requestRecord(request, status);
  }
  const double perRequest =
      static_cast<double>(e.target.instructions - instructions) / static_cast<double>(state.iterations());
  const double callsPerRequest = static_cast<double>(e.target.calls - calls) / static_cast<double>(state.iterations());
  state.counters["instructions_over_10"] = perRequest / 10;
  if (perRequest != 10 || callsPerRequest != 1) state.SkipWithError("a record request was not one batch of 10");
  if (status.getCode() != 0) state.SkipWithError("a record request failed");
}
BENCHMARK(BM_RequestRecord);

void BM_WriteManyTen(benchmark::State& state) {
  Engines& e = engines();
  tStatus status;
  qxifw::WriteInstruction words[10];
  const uint64_t offsets[10] = {15, 18, 14, 20, 19, 17, 16, 29, 30, 13};
  for (size_t i = 0; i < 10; ++i) words[i] = e.mraContext->contextualizeWrite(offsets[i], i, status);
  for (auto _ : state) {
    words[1].data += 3;
    e.target.writeMany(words, 10, false, status, 1000);
  }
  if (status.getCode() != 0) state.SkipWithError("a write failed");
}
BENCHMARK(BM_WriteManyTen);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(
      argc, argv,
      {qxbench::pair("4096 downloads / writeMany of their words, goal <= 1.25", "BM_InitiateDownloads",
                     "BM_WriteManyDownloadWords"),
       qxbench::counter("record request instructions / 10 (one batch)", "BM_RequestRecord", "instructions_over_10"),
       qxbench::pair("requestRecord / writeMany of 10, goal <= 1.2", "BM_RequestRecord", "BM_WriteManyTen")});
}
