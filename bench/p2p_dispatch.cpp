// A call of the stream kernel through the glue, against the least its lookup must cost:
//  - dispatch: a 12-byte call record (Reserve, kind 2) through qxstreamkiDispatchCall to the last
//    of three endpoints of a registered device;
//  - anchor: one acquire and release of the platform's recursive mutex and one virtual call of the
//    same operation.
// Goal: a time ratio of at most 2.
#include <benchmark/benchmark.h>

#include <cstring>

#include "fpga_interface/p2p/stream_kernel_glue.h"
#include "kalsim/kalsim.h"
#include "platform/sync/mutex.h"
#include "ratios.h"

namespace {

using namespace nQXP2P;

class Device : public iPeerDevice {
public:
  int32_t GetDeviceInfo(tP2PDeviceInfo*) override { return 0; }
};

class Sink : public iSinkPeerEndpoint {
public:
  int32_t Reserve() override { return ++reservations, 0; }
  int32_t Configure() override { return 0; }
  int32_t Start() override { return 0; }
  int32_t Stop() override { return 0; }
  int32_t Unconfigure() override { return 0; }
  int32_t Unreserve() override { return 0; }
  int32_t GetCapabilities(uint32_t*) override { return 0; }
  int32_t GetP2PVersion(tPeerEndpointP2PVersion*, tPeerEndpointP2PVersion*) override { return 0; }
  int32_t SetAttribute(tSinkPeerEndpointAttribute, uint32_t) override { return 0; }
  int32_t GetAttribute(tSinkPeerEndpointAttribute, uint32_t*) override { return 0; }
  int32_t SetSourceSATCRPhysicalAddress(uintptr_t) override { return 0; }
  int32_t GetBufferAddress(uintptr_t*, uint32_t*) override { return 0; }
  int32_t GetNotificationAddress(uintptr_t*, uint32_t*) override { return 0; }
  uint64_t reservations = 0;
};

// A device with three endpoints registered through the glue on the stand-in stream kernel.
struct Rig {
  Device device;
  Sink sinks[3];
  uint16_t deviceId = 0;
  tEndpointId ids[3] = {};
  bool ready = true;
  Rig() {
    kalsim::reset();
    qxstreamkiModuleInit();
    ready = qxstreamkiRegisterDevice(&device, &deviceId) == 0;
    for (int i = 0; i < 3; ++i) ready = ready && qxstreamkiRegisterEndpoint(&deviceId, &sinks[i], &ids[i]) == 0;
  }
  ~Rig() {
    qxstreamkiUnregisterDevice(&deviceId);
    qxstreamkiModuleExit();
  }
};

void BM_DispatchCall(benchmark::State& state) {
  Rig rig;
  if (!rig.ready) {
    state.SkipWithError("the device and its endpoints could not be registered");
    return;
  }
  alignas(8) uint8_t record[12] = {};
  const uint32_t header[3] = {kInterfacePeerEndpoint, 1, 0};
  std::memcpy(record, header, sizeof header);
  for (auto _ : state) {
    const int32_t result = qxstreamkiDispatchCall(&rig.deviceId, &rig.ids[2], record, sizeof record);
    benchmark::DoNotOptimize(result);
  }
  if (rig.sinks[2].reservations != static_cast<uint64_t>(state.iterations())) state.SkipWithError("not every call reached the endpoint");
}

void BM_MutexAndVirtualCall(benchmark::State& state) {
  kalsim::reset();
  nQXAPALS100::tStatus status;
  nQX9713K000::nQXAPAL000::tMutex mutex(status);
  Sink sink;
  iPeerEndpoint* endpoint = &sink;
  for (auto _ : state) {
    benchmark::DoNotOptimize(endpoint);
    mutex.acquire();
    mutex.release();
    const int32_t result = endpoint->Reserve();
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_DispatchCall);
BENCHMARK(BM_MutexAndVirtualCall);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(
      argc, argv,
      {qxbench::pair("12-byte call record through the glue / recursive mutex + virtual call (goal <= 2)",
                     "BM_DispatchCall", "BM_MutexAndVirtualCall")});
}
