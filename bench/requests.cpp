// The request interface, in one run, as ratios:
// - a guarded level-0 operation that does nothing, through the transport (user file, descriptor,
//   decoder, frame, entry guard), against an interface whose decoder does nothing, through the same
//   transport; and what the guard and the frame add per request, in nanoseconds (goal: under 1000);
// - the lookup of all 309 instrument codes in shuffled order in the interface's code table, against
//   std::unordered_map::find on the same codes (goal: at most 1.0), and against a direct call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "kalsim/user.h"
#include "ratios.h"
#include "support/request_device.h"

namespace {

using namespace qxtest;
namespace ops = nQX9713K000::nRequests;

constexpr uint32_t kLevel0 = 0x00207000;
constexpr uint32_t kIdleCode = 0x100;

class IdleInterface : public tDeviceInterface {
public:
  explicit IdleInterface(tDeviceCore* device) : tDeviceInterface(device, "qxbench_idle") {}
  uint64_t decodeIOControl(const tEventDescriptor&, uint32_t, uint64_t, uint64_t, uint64_t, uint64_t,
                           tStatus&) override {
    return 0;
  }
};

struct Request {
  uint32_t value;
  int32_t status;
};

// The request device with the idle interface beside its own, both opened as user files.
struct Bench {
  Bench() {
    kalsim::reset();
    if (!rig.start()) return;
    idle = new IdleInterface(rig.device);
    handle = nQXKAL240_registerDeviceInterface(kalsim::registeredDriver()->kernelDriver, nullptr, "qxbench_idle", 0,
                                               idle);
    ready = handle != nullptr && guarded.open("qx9713k_reqtest") == 0 && idleFile.open("qxbench_idle") == 0;
  }
  ~Bench() {
    guarded.close();
    idleFile.close();
    if (handle != nullptr) nQXKAL200_unregisterDeviceInterface(handle);
    rig.stop();
    delete idle;
  }
  int32_t sendGuarded() { return guarded.request(kLevel0, &request, sizeof request, &response, sizeof response); }
  int32_t sendIdle() { return idleFile.request(kIdleCode, &request, sizeof request, &response, sizeof response); }

  RequestRig rig;
  IdleInterface* idle = nullptr;
  void* handle = nullptr;
  kalsim::user::File guarded;
  kalsim::user::File idleFile;
  Request request{1, 0};
  Request response{0, 0};
  bool ready = false;
};

void BM_GuardedLevel0Request(benchmark::State& state) {
  Bench bench;
  if (!bench.ready) return state.SkipWithError("the request device did not start");
  for (auto _ : state) benchmark::DoNotOptimize(bench.sendGuarded());
  if (bench.response.value != 2 || bench.response.status != 0) state.SkipWithError("the operation did not run");
}
BENCHMARK(BM_GuardedLevel0Request);

void BM_IdleDecoderRequest(benchmark::State& state) {
  Bench bench;
  if (!bench.ready) return state.SkipWithError("the request device did not start");
  for (auto _ : state) benchmark::DoNotOptimize(bench.sendIdle());
}
BENCHMARK(BM_IdleDecoderRequest);

// Both requests in each iteration on the thread's CPU clock: the difference is what the guard and
// the frame add.
void BM_AddedByGuardAndFrame(benchmark::State& state) {
  Bench bench;
  if (!bench.ready) return state.SkipWithError("the request device did not start");
  qxbench::timeDifference(state, "added_ns", [&] { return bench.sendGuarded(); }, [&] { return bench.sendIdle(); });
}
BENCHMARK(BM_AddedByGuardAndFrame);

// The 309 instrument codes, shuffled with a fixed seed.
const std::vector<uint32_t>& shuffledCodes() {
  static const std::vector<uint32_t> codes = [] {
    std::vector<uint32_t> all;
    for (const nQX9713K000::tOperationInfo& info : ops::kOperations_qx9713k) all.push_back(info.code);
    std::shuffle(all.begin(), all.end(), std::mt19937(9713));
    return all;
  }();
  return codes;
}

void BM_CodeTableLookup(benchmark::State& state) {
  const std::vector<uint32_t>& codes = shuffledCodes();
  for (auto _ : state) {
    int32_t sum = 0;
    for (uint32_t code : codes) sum += nQX9713K000::findOperation(ops::kCodeTable_qx9713k, code);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
}
BENCHMARK(BM_CodeTableLookup);

void BM_UnorderedMapFind(benchmark::State& state) {
  const std::vector<uint32_t>& codes = shuffledCodes();
  std::unordered_map<uint32_t, int32_t> map;
  for (const nQX9713K000::tOperationInfo& info : ops::kOperations_qx9713k) {
    map.emplace(info.code, static_cast<int32_t>(map.size()));
  }
  for (auto _ : state) {
    int32_t sum = 0;
    for (uint32_t code : codes) sum += map.find(code)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
}
BENCHMARK(BM_UnorderedMapFind);

// A call the compiler cannot inline, per code: the floor of any dispatch.
__attribute__((noinline)) int32_t direct(uint32_t code) {
  asm volatile("");
  return static_cast<int32_t>(code & 0xFF);
}

void BM_DirectCall(benchmark::State& state) {
  const std::vector<uint32_t>& codes = shuffledCodes();
  for (auto _ : state) {
    int32_t sum = 0;
    for (uint32_t code : codes) sum += direct(code);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
}
BENCHMARK(BM_DirectCall);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("guarded level-0 request / idle decoder, through the transport", "BM_GuardedLevel0Request",
                    "BM_IdleDecoderRequest"),
      qxbench::counter("guard and frame add, ns per request (goal < 1000)", "BM_AddedByGuardAndFrame", "added_ns"),
      qxbench::pair("code-table lookup / std::unordered_map::find, 309 codes (goal <= 1.0)", "BM_CodeTableLookup",
                    "BM_UnorderedMapFind"),
      qxbench::pair("code-table lookup / direct call, 309 codes", "BM_CodeTableLookup", "BM_DirectCall"),
  });
}
