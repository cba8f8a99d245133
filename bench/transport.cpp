// One ioctl through the request transport (user-mode descriptor, kernel callback, descriptor
// copy-in, the interface's decoder, translation of the status) to an interface whose decoder does
// nothing, against a bare virtual call.
#include <benchmark/benchmark.h>

#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "platform/device/device.h"
#include "platform/device/device_interface.h"
#include "platform/device/session.h"
#include "platform/memory/memory.h"
#include "ratios.h"

namespace {

using namespace nQX9713K000::nQXAPAL000;

// Sends the same request code to an empty decoder in two ways: from a simulated user file through
// the loaded driver, and by a direct virtual call on the interface. The device stub supplies one
// interface and creates and deletes the sessions for it. As the decoder returns 0 at once either
// way, the ratio shows what the path to it costs.
class IdleInterface : public tDeviceInterface {
public:
  explicit IdleInterface(tDeviceCore* device) : tDeviceInterface(device, "qxbench") {}
  uint64_t decodeIOControl(const tEventDescriptor&, uint32_t, uint64_t, uint64_t, uint64_t, uint64_t,
                           tStatus&) override {
    return 0;
  }
};

class BenchDevice : public tDevice {
public:
  // Members are initialized in declaration order, so the interface exists before the array takes
  // its address. The null entry ends the list.
  explicit BenchDevice(tStatus& status) : tDevice(status), interface(this), interfaces{&interface, nullptr} {}
  tDeviceInterface** getDeviceInterfaces() override { return interfaces; }
  tSession* createSession(const tEventDescriptor&, tDeviceInterface* opened, tStatus& status) override {
    return new (status, true) tSession(opened, status); // the driver's class, freed by the driver
  }
  void destroySession(const tEventDescriptor&, tSession* session) override { delete session; }
  void readLinkInformation(const tEventDescriptor&, tStatus&) override {}
  void busHook() override {}
  IdleInterface interface;
  tDeviceInterface* interfaces[2];
};

void BM_TransportIoctl(benchmark::State& state) {
  kalsim::reset();
  kalsim::ModuleShell shell;
  if (shell.load() != 0) {
    state.SkipWithError("driver did not load");
    return;
  }
  tStatus status;
  auto* device = new BenchDevice(status);
  void* handle =
      nQXKAL240_registerDeviceInterface(kalsim::registeredDriver()->kernelDriver, nullptr, "qxbench", 0, &device->interface);
  {
    // The inner block ends the file's lifetime before the interface is unregistered, the device
    // deleted and the driver unloaded, which reverses the order of the setup.
    kalsim::user::File file;
    if (file.open("qxbench") != 0) {
      // There is no return here, so a failed open still runs the teardown below.
      state.SkipWithError("open failed");
    } else {
      uint8_t input[16] = {};
      uint8_t output[16] = {};
      for (auto _ : state) {
        const int32_t result = file.request(0x100, input, sizeof input, output, sizeof output);
        benchmark::DoNotOptimize(result);
      }
    }
  }
  nQXKAL200_unregisterDeviceInterface(handle);
  delete device;
  shell.unload();
}
BENCHMARK(BM_TransportIoctl);

// The same decoder reached by a virtual call on a base pointer the compiler cannot see through.
void BM_BareVirtualCall(benchmark::State& state) {
  tStatus status;
  // This device is never registered with a driver; only its interface is called.
  BenchDevice device(status);
  tDeviceInterface* interface = &device.interface;
  tEventDescriptor descriptor(nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(interface);
    tStatus callStatus;
    // The code 0x100 and the sizes of 16 match the transport's request. The zeros can stand in for
    // the other arguments because the decoder reads none of them.
    const uint64_t result = interface->decodeIOControl(descriptor, 0x100, 0, 16, 0, 16, callStatus);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_BareVirtualCall);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("ioctl through the transport / bare virtual call", "BM_TransportIoctl", "BM_BareVirtualCall"),
  });
}
