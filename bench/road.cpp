// The main road's configuration pass on a configured board, in one run: the fifteen requests of the
// IQ switches, common mode, signaling, messages, IQ routing and the basecard DAC gain with every
// setting already in place, against as many rfplat_getConnectedDevices requests (level 0), both
// through the same user file of the device on the simulated board (goal: at most 5x). The pass
// writes no IQ card or DAC register, or the benchmark fails.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "iq_primitives/iq_settings.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "ratios.h"

namespace {

// Set when the first pass does not succeed or a later pass writes registers. It outlives the
// benchmark's own state, so main can still turn it into exit code 1.
bool goalMissed = false;

namespace ops = nQX9713K000::nRequests;
using ConfigV1ki::ComponentUID;

// Request records carry pointers as 64-bit numbers, so the compiler no longer tracks what they
// point to: the object must stay alive until the request returns. The settings passed here are
// members of Road for that reason.
uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// A board brought up to the point where every setting is already in place. The constructor runs
// the first pass itself, outside the timed loop, so each pass a benchmark makes afterwards repeats
// it. Check ready before use: the constructor returns early on a failure and leaves it false.
struct Road {
  Road() {
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    if (shell.load() != 0) return;
    board = std::make_unique<board::Board>();
    function = board->pci().attach();
    if (kalsim::bus::insertPciFunction(function) != 0) return;
    // The && chain sends the configuration only once the file is open, and ready becomes true only
    // if every request of the pass returned 0.
    ready = file.open("qx9713k_qx9713k") == 0 && configure() == 0;
  }
  // Runs after an incomplete start too, hence the test of board, which is still null when the
  // module did not load. The file is closed first, then the function leaves the bus before the
  // board detaches it, and the module is unloaded last.
  ~Road() {
    file.close();
    if (board) {
      kalsim::bus::removePciFunction(function);
      board->pci().detach();
    }
    shell.unload();
  }

  // Op supplies the record types, the code and both sizes. A non-zero result of the call itself
  // wins; otherwise the status in the response is returned, so 0 means that both succeeded.
  template <class Op>
  int32_t send(typename Op::Request request) {
    typename Op::Response response{};
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    return call != 0 ? call : response.status;
  }

  // The configuration of the road's steps 2 to 5; the first status that is not 0.
  int32_t configure() {
    int32_t failed = 0;
    // Keeps the first failure but does not stop the pass: statuses 0, -5, -7 return -5, and the
    // requests after the -5 are still sent.
    const auto check = [&](int32_t status) {
      if (failed == 0) failed = status;
    };
    check(send<ops::IQConfigV1_setSwitches>({.settings = address(outputSwitches), .count = 5, .status = 0}));
    check(send<ops::IQConfigV1_setSwitches>({.settings = address(inputSwitches), .count = 4, .status = 0}));
    check(send<ops::IQConfigV1_setCommonMode>({.settings = address(commonMode), .count = 2, .status = 0}));
    check(send<ops::IQConfigV1_setCommonModeIQ>({.settings = address(&commonModeIQ), .count = 1, .status = 0}));
    check(send<ops::IQConfigV1_setSignalingMode>({.setting = address(&signaling), .status = 0}));
    check(send<ops::IQConfigV1_sendMessage>(
        {.subsystem = 1, .componentIds = address(outputIds), .count = 2, .messageType = 1, .status = 0}));
    check(send<ops::IQConfigV1_sendMessage>(
        {.subsystem = 0, .componentIds = address(inputIds), .count = 3, .messageType = 1, .status = 0}));
    for (uint32_t subsystem : {0u, 1u}) {
      check(send<ops::iqmanip_programIQRouting>({.subsystem = subsystem, .value0 = 1, .value1 = 0, .status = 0}));
      check(send<ops::iqmanip_programIQChannelConfiguration>({.subsystem = subsystem, .value0 = 1, .value1 = 0, .status = 0}));
    }
    check(send<ops::BasecardConfigV1_setGains>({.records = address(&gain), .count = 1, .status = 0}));
    check(send<ops::BasecardConfigV1_sendMessage>({.primitiveSelector = 0, .primitiveIds = address(&dacGain), .count = 1, .messageType = 1, .status = 0}));
    check(send<ops::BasecardConfigV1_sendMessage>({.primitiveSelector = 0, .primitiveIds = address(&dacGain), .count = 1, .messageType = 6, .status = 0}));
    return failed;
  }
  static constexpr int kRequests = 15;

  int32_t connectedDevices() {
    return send<ops::rfplat_getConnectedDevices>({.list = address(&list), .listSize = 8, .status = 0});
  }

  kalsim::ModuleShell shell;
  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  kalsim::user::File file;
  bool ready = false;

  // The counts in configure are literals, so a change to the length of one of these arrays needs
  // the matching count changed there. The initialisers run before the constructor's body, so the
  // arrays are filled when it calls configure.
  const ConfigV1ki::SwitchSetting outputSwitches[5] = {
      {83, {0x80, 1, 0}}, {98, {0x80, 12, 0}}, {1, {0x80, 13, 0}}, {0, {0x80, 14, 0}}, {1, {0x80, 15, 0}}};
  const ConfigV1ki::SwitchSetting inputSwitches[4] = {
      {50, {0x80, 0, 0}}, {1, {0x80, 3, 0}}, {66, {0x80, 31, 0}}, {67, {0x80, 32, 0}}};
  const wqtiqk::CommonModeSetting commonMode[2] = {{{0x201, 10, 0}, 0x9000}, {{0x201, 0, 0}, 0x7000}};
  const wqtiqk::CommonModeIQSetting commonModeIQ = {{0x201, 11, 0}, {0xB293, 0xB293, 0xB293, 0xB293}};
  const wqtiqk::SignalingModeSetting signaling = {{0x80, 10, 0}, 1};
  const uint32_t outputIds[2] = {256, 261};
  const uint32_t inputIds[3] = {256, 261, 264};
  const ConfigV1ki::GainSetting gain = {5, {1, 26, 0}};
  const uint32_t dacGain = 8;
  uint64_t list = 0;
};

void BM_SecondConfigurationPass(benchmark::State& state) {
  Road road;
  if (!road.ready) {
    goalMissed = true;
    return state.SkipWithError("the road's first pass did not succeed");
  }
  // Drops the writes of the first pass, which the constructor made. The total read after the loop
  // covers all iterations together, so a single write in any of them fails the benchmark.
  road.board->writeCounts().reset();
  for (auto _ : state) benchmark::DoNotOptimize(road.configure());
  const uint64_t writes = road.board->writeCounts().total();
  state.counters["register_writes"] = static_cast<double>(writes);
  if (writes != 0) {
    goalMissed = true;
    state.SkipWithError("the second pass wrote registers");
  }
}
BENCHMARK(BM_SecondConfigurationPass);

void BM_ConnectedDevicesTimesFifteen(benchmark::State& state) {
  Road road;
  if (!road.ready) return state.SkipWithError("the road's first pass did not succeed");
  for (auto _ : state) {
    for (int request = 0; request < Road::kRequests; ++request) benchmark::DoNotOptimize(road.connectedDevices());
  }
}
BENCHMARK(BM_ConnectedDevicesTimesFifteen);

} // namespace

int main(int argc, char** argv) {
  // The condition groups as (result != 0 || goalMissed) ? 1 : 0. The left side is evaluated first,
  // so goalMissed is read only after runWithRatios has returned.
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("second configuration pass / 15 rfplat_getConnectedDevices (goal <= 5)",
                    "BM_SecondConfigurationPass", "BM_ConnectedDevicesTimesFifteen"),
  }) != 0 || goalMissed ? 1 : 0;
}
