// Engine requests on the simulated FPGA. Counts: an unchanged trig_programTrigger, an unforced
// wgen_commit after a commit and an mra_commit with nothing changed send no instruction, and a
// forced wgen_commit sends exactly the block's settings batch (12 writes for the board's version 8
// block) in one call; each run fails when its count is wrong. Time: the unchanged
// trig_programTrigger request against a level-0 request of the platform family on the same device
// and transport (rfplat_getFirmwareRev: the entry guard at level 0 and the frame, with a body the
// stand-in collection answers at once).
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>

#include "engine_requests/engine_device.h"
#include "ratios.h"

namespace {

using namespace engreq;

struct Bench {
  Bench() {
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    if (shell.load() != 0) return;
    tStatus status;
    device = new EngineDevice(status);
    tDeviceCore::tPnPState started = tDeviceCore::kPnPStateReady;
    if (status.isFatal() || !device->transitionTo(tEventDescriptor(), started, 0, false, status)) return;
    engines.emplace();
    engines->build();
    device->holder = engines->holder.get();
    session = static_cast<tDeviceRfVyrSession*>(device->openSession(tEventDescriptor(), &device->instrument, status));
    if (status.isFatal() || session == nullptr) return;
    req::trig_setSessionContext::Request bind{};
    const qxifw::PathElement path[] = {{2400, 0}, {2402, 0}};
    bind.path = reinterpret_cast<uint64_t>(path);
    bind.pathCount = 2;
    trigger.triggerId = 1;
    trigger.settings.edge = 1;
    ready = send<req::trig_setSessionContext>(bind) == 0 && send<req::trig_programTrigger>(trigger) == 0 &&
            send<req::wgen_commit>(req::wgen_commit::Request{}) == 0 &&
            send<req::mra_commit>(req::mra_commit::Request{}) == 0;
    target().clear();
  }
  ~Bench() {
    if (device != nullptr) {
      if (session != nullptr) device->closeSession(tEventDescriptor(session), session);
      device->holder = nullptr;
      engines.reset();
      tDevice::stopDeviceCallback(device);
      tDevice::destroyDeviceCallback(device);
    }
    shell.unload();
  }

  template <class Operation>
  int32_t send(const typename Operation::Request& request) {
    typename Operation::Response response;
    tStatus call;
    device->instrument.decodeIOControl(tEventDescriptor(session), Operation::kCode,
                                       reinterpret_cast<uint64_t>(&request), sizeof request,
                                       reinterpret_cast<uint64_t>(&response), sizeof response, call);
    return call.isFatal() ? static_cast<int32_t>(call.getCode()) : response.status;
  }
  qxtest::EngineTarget& target() { return engines->rig.target; }

  kalsim::ModuleShell shell;
  EngineDevice* device = nullptr;
  std::optional<Engines> engines;
  tDeviceRfVyrSession* session = nullptr;
  req::trig_programTrigger::Request trigger{};
  bool ready = false;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

// Sends the request each iteration; the instructions it caused against the minimum the block needs
// (the ratio is sent + 1 over minimum + 1, so that 0 over 0 reads 1).
template <class Operation>
void countInstructions(benchmark::State& state, const typename Operation::Request& request, uint64_t minimum,
                       uint64_t calls) {
  Bench& b = bench();
  if (!b.ready) return state.SkipWithError("the engines were not bound");
  bool wrong = false;
  uint64_t sent = 0, rounds = 0;
  for (auto _ : state) {
    b.target().clear();
    const int32_t status = b.send<Operation>(request);
    const uint64_t count = b.target().calls.size();
    wrong = wrong || status != 0 || count != minimum || b.target().boundaries.size() != calls;
    sent += count;
    ++rounds;
  }
  b.target().clear();
  state.counters["instructions_over_minimum"] =
      static_cast<double>(sent + rounds) / static_cast<double>((minimum + 1) * rounds);
  if (wrong) state.SkipWithError("a request did not send exactly the minimum");
}

void BM_UnchangedTrigger(benchmark::State& state) {
  countInstructions<req::trig_programTrigger>(state, bench().trigger, 0, 0);
}
BENCHMARK(BM_UnchangedTrigger);

void BM_UnforcedWgenCommit(benchmark::State& state) {
  countInstructions<req::wgen_commit>(state, req::wgen_commit::Request{}, 0, 0);
}
BENCHMARK(BM_UnforcedWgenCommit);

void BM_UnchangedMraCommit(benchmark::State& state) {
  countInstructions<req::mra_commit>(state, req::mra_commit::Request{}, 0, 0);
}
BENCHMARK(BM_UnchangedMraCommit);

void BM_ForcedWgenCommit(benchmark::State& state) {
  req::wgen_commit::Request forced{};
  forced.force = 1;
  countInstructions<req::wgen_commit>(state, forced, 12, 1);
}
BENCHMARK(BM_ForcedWgenCommit);

void BM_TriggerRequest(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) return state.SkipWithError("the engines were not bound");
  int32_t status = 0;
  for (auto _ : state) status |= b.send<req::trig_programTrigger>(b.trigger);
  if (status != 0 || !b.target().calls.empty()) state.SkipWithError("the trigger request failed or wrote");
}
BENCHMARK(BM_TriggerRequest);

void BM_LevelZeroRequest(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ready) return state.SkipWithError("the engines were not bound");
  const req::rfplat_getFirmwareRev::Request request{};
  for (auto _ : state) benchmark::DoNotOptimize(b.send<req::rfplat_getFirmwareRev>(request));
}
BENCHMARK(BM_LevelZeroRequest);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(
      argc, argv,
      {qxbench::counter("unchanged trig_programTrigger, instructions / minimum 0, goal 1.0", "BM_UnchangedTrigger",
                        "instructions_over_minimum"),
       qxbench::counter("unforced wgen_commit after a commit, instructions / minimum 0, goal 1.0",
                        "BM_UnforcedWgenCommit", "instructions_over_minimum"),
       qxbench::counter("unchanged mra_commit, instructions / minimum 0, goal 1.0", "BM_UnchangedMraCommit",
                        "instructions_over_minimum"),
       qxbench::counter("forced wgen_commit, instructions / the 12-write batch, goal 1.0", "BM_ForcedWgenCommit",
                        "instructions_over_minimum"),
       qxbench::pair("unchanged trig_programTrigger / level-0 rfplat_getFirmwareRev, goal <= 1.5",
                     "BM_TriggerRequest", "BM_LevelZeroRequest")});
}
