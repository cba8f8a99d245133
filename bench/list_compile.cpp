// A list program compiled through requests alone, in one run, as a ratio: a new session binds a
// list-mode session on the generation engine's list engine and a digital-gain session, starts a
// compile, commits a gain at step 0 and another at step 1, stops and fetches the program, against
// the same session's bind and commits without a compile (goal: at most 1.5). Both run on the
// stand-in engine device over the simulated FPGA. Before anything is timed, the program played on
// the simulated list engine must leave the gain block's registers as the direct commits leave
// them; the program fails otherwise. The stand-in engine target records every access it takes; each
// iteration of either run starts it afresh, so that its record, which grows with the direct run's
// engine writes only, costs neither run anything.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "kalsim/kalsim.h"
#include "ratios.h"
#include "support/engine_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using sftest::CallerPath;
using sftest::tDeviceRfVyrSession;
using sftest::tEventDescriptor;

const CallerPath kGenerationList = {{2400, 0}, {2404, 0}};
const CallerPath kGenerationGain = {{2400, 0}, {1620, 0}, {1613, 0}};
constexpr uint8_t kGen = 1;
constexpr uint64_t kGainBase = 0x1000;  // the generation engine's first gain block
constexpr uint64_t kGainRegisters = 0x40;
// The two commits: 0.5 and then 0.25 and 0.125 (signed 24 bits, 3 integer bits).
constexpr int64_t kGains[2][2] = {{0x100000, 0x100000}, {0x80000, 0x40000}};

bool gFailed = false;

ops::Number gain(int64_t raw) {
  ops::Number number{};
  number.raw = raw;
  number.format = {1, 24, 3};
  return number;
}

// The stand-in device, started, over a fresh simulated FPGA.
struct Rig {
  Rig() {
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    if (shell.load() != 0) return;
    side.emplace();
    tStatus status;
    device = new sftest::EngineDevice(status);
    device->side = &*side;
    device->resources = side->holder.get();
    sftest::tDeviceCore::tPnPState ready = sftest::tDeviceCore::kPnPStateReady;
    ready_ = status.isNotFatal() && side->setupCode == 0 && side->holder != nullptr &&
             device->transitionTo(tEventDescriptor(), ready, 0, false, status);
  }
  ~Rig() {
    if (device != nullptr) {
      sftest::tDevice::stopDeviceCallback(device);
      sftest::tDevice::destroyDeviceCallback(device);
    }
    side.reset();
    shell.unload();
    kalsim::reset();
  }
  bool ready() const { return ready_; }

  tDeviceRfVyrSession* open() {
    tStatus status;
    sftest::tSession* opened = device->openSession(tEventDescriptor(), &device->instrument, status);
    return status.isFatal() ? nullptr : static_cast<tDeviceRfVyrSession*>(opened);
  }
  void close(tDeviceRfVyrSession* session) { device->closeSession(tEventDescriptor(session), session); }

  template <class Op>
  int32_t send(tDeviceRfVyrSession* session, typename Op::Request request) {
    typename Op::Response response;
    std::memset(&response, 0, sizeof response);
    tStatus status;
    device->instrument.decodeIOControl(tEventDescriptor(session), Op::kCode, reinterpret_cast<uint64_t>(&request),
                                       Op::kRequestSize, reinterpret_cast<uint64_t>(&response), Op::kResponseSize,
                                       status);
    if (status.isFatal()) return static_cast<int32_t>(status.getCode());
    if constexpr (requires { response.words; }) lastWords = response.words;
    return response.status;
  }

  // Binds both sessions; the first failing status, or 0.
  int32_t bind(tDeviceRfVyrSession* session) {
    int32_t code = send<ops::listmode_setContext>(session, {kGenerationList.address(), kGenerationList.count(), 0});
    if (code == 0) {
      code = send<ops::digitalgain_setSessionContext>(session,
                                                      {kGenerationGain.address(), kGenerationGain.count(), 0});
    }
    return code;
  }
  int32_t commit(tDeviceRfVyrSession* session, const int64_t (&pair)[2]) {
    const int32_t code = send<ops::digitalgain_deployGainSettings>(session, {0, gain(pair[0]), gain(pair[1]), 0});
    return code != 0 ? code : send<ops::digitalgain_sendMessage>(session, {0, 1, 0});
  }

  // A new session's bind and two commits; the first failing status, or 0.
  int32_t direct() {
    tDeviceRfVyrSession* session = open();
    if (session == nullptr) return -1;
    int32_t code = bind(session);
    for (const auto& pair : kGains) code = code != 0 ? code : commit(session, pair);
    close(session);
    return code;
  }
  // The same through a compile, the program fetched into `program`.
  int32_t compiled(std::vector<uint64_t>& program) {
    tDeviceRfVyrSession* session = open();
    if (session == nullptr) return -1;
    int32_t code = bind(session);
    if (code == 0) code = send<ops::listmode_startCommitSnooping>(session, {0});
    for (uint64_t step = 0; step < 2 && code == 0; ++step) {
      code = send<ops::listmode_setListStepUnderCompile>(session, {step, 0});
      if (code == 0) code = commit(session, kGains[step]);
    }
    if (code == 0) code = send<ops::listmode_stopCommitSnooping>(session, {0});
    if (code == 0) code = send<ops::listmode_getBufferSizeInElements>(session, {0});
    if (code == 0) {
      program.resize(lastWords);
      code = send<ops::listmode_getBufferContents>(
          session, {reinterpret_cast<uint64_t>(program.data()), static_cast<uint32_t>(program.size()), 0});
    }
    close(session);
    return code;
  }

  // The stand-in engine target's record of the accesses it took, started afresh.
  void forgetAccesses() { side->engine.target.clear(); }

  std::vector<uint64_t> gainRegisters() {
    std::vector<uint64_t> words;
    for (uint64_t r = 0; r < kGainRegisters; ++r) words.push_back(side->at(kGen, kGainBase + r));
    return words;
  }

  using tStatus = sftest::tStatus;
  kalsim::ModuleShell shell;
  std::optional<sftest::EngineSide> side;
  sftest::EngineDevice* device = nullptr;
  uint64_t lastWords = 0;
  bool ready_ = false;
};

// The direct commits on one fresh FPGA, the compiled program played on another: the gain block's
// registers must match, and the compile must not have reached the block itself.
bool listRunMatchesDirectPass() {
  std::vector<uint64_t> direct;
  {
    Rig rig;
    if (!rig.ready() || rig.direct() != 0) {
      std::fprintf(stderr, "the direct commits failed\n");
      return false;
    }
    direct = rig.gainRegisters();
  }
  Rig rig;
  std::vector<uint64_t> program;
  if (!rig.ready() || rig.compiled(program) != 0) {
    std::fprintf(stderr, "the compile through requests failed\n");
    return false;
  }
  if (rig.gainRegisters() != std::vector<uint64_t>(kGainRegisters, 0)) {
    std::fprintf(stderr, "a commit under compile reached the gain block\n");
    return false;
  }
  const auto run = rig.side->engine.generationList.run(program);
  if (!run.ok) {
    std::fprintf(stderr, "the list engine refused the program\n");
    return false;
  }
  const bool same = rig.gainRegisters() == direct && direct != std::vector<uint64_t>(kGainRegisters, 0);
  std::printf("list run leaves the gain block's registers as the direct commits: %s (%zu program words)\n",
              same ? "yes" : "no", program.size());
  return same;
}

void BM_ListCompileThroughRequests(benchmark::State& state) {
  Rig rig;
  if (!rig.ready()) return state.SkipWithError("the stand-in device did not start");
  std::vector<uint64_t> program;
  program.reserve(256);
  int32_t failed = 0;
  for (auto _ : state) {
    rig.forgetAccesses();
    const int32_t code = rig.compiled(program);
    failed = failed != 0 ? failed : code;
    benchmark::DoNotOptimize(program.data());
  }
  if (failed != 0) {
    gFailed = true;
    state.SkipWithError("a request of the compile failed");
  }
}
BENCHMARK(BM_ListCompileThroughRequests);

void BM_SameRequestsWithoutCompile(benchmark::State& state) {
  Rig rig;
  if (!rig.ready()) return state.SkipWithError("the stand-in device did not start");
  int32_t failed = 0;
  for (auto _ : state) {
    rig.forgetAccesses();
    const int32_t code = rig.direct();
    failed = failed != 0 ? failed : code;
    benchmark::DoNotOptimize(code);
  }
  if (failed != 0) {
    gFailed = true;
    state.SkipWithError("a direct request failed");
  }
}
BENCHMARK(BM_SameRequestsWithoutCompile);

} // namespace

int main(int argc, char** argv) {
  if (!listRunMatchesDirectPass()) {
    std::fprintf(stderr, "the list run does not reproduce the direct commits\n");
    return 1;
  }
  const int code = qxbench::runWithRatios(
      argc, argv,
      {qxbench::pair("compile through requests / same requests without compile (goal <= 1.5)",
                     "BM_ListCompileThroughRequests", "BM_SameRequestsWithoutCompile")});
  return code != 0 ? code : (gFailed ? 1 : 0);
}
