/*
 * Builds and takes down the device that the request tests run on. Setting up loads the simulated
 * driver, starts the device, gives it engines from the default tree and opens one session; taking
 * down goes the other way, sessions first. The device only borrows the engine resources, so its
 * pointer is cleared before they are freed.
 */
#include "engine_requests/engine_device.h"

template class nQX9713K000::tInterfaceTemplate_qx9713k<engreq::EngineDevice, engreq::tSession>;

namespace engreq {

void EngineRequestTest::SetUp() {
  VirtualTimeTest::SetUp();
  ASSERT_EQ(shell.load(), 0);
  tStatus status;
  device = new EngineDevice(status);
  ASSERT_EQ(status.getCode(), 0);
  tDeviceCore::tPnPState ready = tDeviceCore::kPnPStateReady;
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), ready, 0, false, status));
  ASSERT_EQ(status.getCode(), 0);
  useEngines(board::fpga::defaultTree());
  session = open();
  ASSERT_NE(session, nullptr);
}

void EngineRequestTest::TearDown() {
  // Null when SetUp stopped before creating the device; the driver may still be loaded and is
  // unloaded below.
  if (device != nullptr) {
    for (tSession* open : sessions) device->closeSession(tEventDescriptor(open), open);
    sessions.clear();
    device->holder = nullptr;
    engines.reset();
    tDevice::stopDeviceCallback(device);
    tDevice::destroyDeviceCallback(device);
    device = nullptr;
  }
  engines.reset();
  if (shell.loaded()) shell.unload();
  VirtualTimeTest::TearDown();
}

void EngineRequestTest::useEngines(board::fpga::Element tree, const board::fpga::EngineBlocksConfig& config,
                                   bool snooped) {
  device->holder = nullptr;
  engines.reset();
  engines.emplace(std::move(tree), config);
  engines->build(snooped);
  device->holder = engines->holder.get();
}

void EngineRequestTest::reprogram() {
  // Sessions were given this counter's address, so it moves before the old resources go.
  __atomic_add_fetch(&device->generation, 1, __ATOMIC_SEQ_CST);
  device->holder = nullptr;
  engines->holder.reset();
  // A snooping manager from the first build is kept and used again.
  engines->build(engines->snooping.has_value());
  device->holder = engines->holder.get();
}

tDeviceRfVyrSession* EngineRequestTest::open() {
  tStatus status;
  tSession* opened = device->openSession(tEventDescriptor(), &device->instrument, status);
  if (status.isFatal()) return nullptr;
  sessions.push_back(opened);
  return static_cast<tDeviceRfVyrSession*>(opened);
}

} // namespace engreq
