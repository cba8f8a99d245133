// A device built on the framework for the device tests: it records the transition handlers it
// runs, opens its gate when started, creates sessions with a notifier, and decodes ioctls through
// a test interface.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "platform/device/device.h"
#include "platform/device/device_interface.h"
#include "platform/device/session.h"
#include "platform/device/user_buffer.h"
#include "platform/device/user_memory_map.h"
#include "platform/status/status_codes.h"
#include "support/platform_fixture.h"

namespace devtest {

using namespace nQX9713K000::nQXAPAL000;

// Supplies the device, interface and session that the device tests drive, and a fixture that makes
// them reachable from simulated user mode. A request enters through the driver record and reaches
// the interface's decoder, while the device's overrides log their names, run a function the test
// installed, or hand on to the framework's defaults. The call log and the kept sessions share one
// lock. The fixture loads the module, drives the device to Ready and registers the interface in
// that order; its teardown takes the device down before the module unloads.
inline constexpr uint32_t kNotifierId = 0x80000000u;

// An interface whose decoder runs a function of the test (or the default decoder when none).
class TestInterface : public tDeviceInterface {
public:
  using Decoder = std::function<uint64_t(const tEventDescriptor&, uint32_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                         tStatus&)>;
  TestInterface(tDeviceCore* device, const char* name) : tDeviceInterface(device, name) {}
  uint64_t decodeIOControl(const tEventDescriptor& descriptor, uint32_t code, uint64_t in, uint64_t inSize,
                           uint64_t out, uint64_t outSize, tStatus& status) override {
    // Counted before the decoder is chosen, so requests that fall through to the default count
    // too.
    ++decoded;
    if (!decoder) return tDeviceInterface::decodeIOControl(descriptor, code, in, inSize, out, outSize, status);
    return decoder(descriptor, code, in, inSize, out, outSize, status);
  }
  // Set it while no request is running, since decodeIOControl reads it without a lock.
  Decoder decoder;
  std::atomic<int> decoded{0};
};

class TestSession : public tSession {
public:
  TestSession(tDeviceInterface* interface, tStatus& status) : tSession(interface, status) {}
  // Shuts the notifier down with the session, so a file closed without destroying its notifier
  // still gets the final message out.
  ~TestSession() override { notifier.shutdown(); }
  tIONotifier notifier;
};

class TestDevice : public tDevice {
public:
  explicit TestDevice(tStatus& status, const char* name = "qxtest_main")
      : tDevice(status), main(this, name), interfaces{&main, nullptr} {}

  // ---- What happened, in order ----
  std::vector<std::string> calls() {
    // Returns a copy made under the lock, so the caller can walk it while another thread records.
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
  }

  tDeviceInterface** getDeviceInterfaces() override { return interfaces; }
  tPropertyEntry** getDeviceProperties() override { return deviceProperties; }

  tSession* createSession(const tEventDescriptor&, tDeviceInterface* interface, tStatus& status) override {
    if (!sessions) return tDeviceCore::createSession(tEventDescriptor(), interface, status);
    auto* session = new TestSession(interface, status);
    // Raised whatever status the constructor left, and lowered again in destroySession.
    ++liveSessions;
    return session;
  }
  void destroySession(const tEventDescriptor&, tSession* session) override {
    record("destroySession");
    --liveSessions;
    // A kept session moves into destroyed_, which also puts off its destructor, and with it the
    // notifier's final message, until the device is deleted.
    if (keepDestroyedSessions) {
      std::lock_guard<std::mutex> guard(lock_);
      destroyed_.emplace_back(static_cast<TestSession*>(session));
      return;
    }
    delete static_cast<TestSession*>(session);
  }

  void start(const tEventDescriptor&, tStatus& status) override {
    record("start");
    // Returns before the gate is opened, so a failed start leaves the I/O gate as it was.
    if (failStart) {
      status.setCode(kStatusHardwareFault, kComponentName, "deps/test", 1);
      return;
    }
    // The gate is set before the event is released, so that a waiter woken by the event already
    // finds it open.
    setIOGate(kIOGateOpen);
    releaseGateEvent();
  }
  void stop(const tEventDescriptor&) override {
    record("stop");
    operationsAtStop = getOperationCount();
  }
  bool quiesce(const tEventDescriptor& descriptor, uint32_t mode, bool refuseIfOpen) override {
    // Logged on entry, so the name stands before anything the default causes and appears even when
    // the call is refused.
    record("quiesce");
    return tDeviceCore::quiesce(descriptor, mode, refuseIfOpen);
  }
  void resumeIO(const tEventDescriptor& descriptor) override {
    record("resumeIO");
    tDeviceCore::resumeIO(descriptor);
  }
  void powerDown(const tEventDescriptor&) override {
    record("powerDown");
    operationsAtPowerDown = getOperationCount();
  }
  void powerUp(const tEventDescriptor&) override { record("powerUp"); }
  void remove(const tEventDescriptor& descriptor) override {
    record("remove");
    tDeviceCore::remove(descriptor);
  }

  void createIONotifier(const tEventDescriptor& descriptor, uint32_t id, const tIONotifierParams& params,
                        tStatus& status) override {
    if (!notifiers) return tDeviceCore::createIONotifier(descriptor, id, params, status);
    tSession* session = descriptor.getSession();
    // Holds an operation on the session while the notifier is set up; on refusal status carries
    // the reason and nothing is initialized.
    if (!acquireOperation(session, status, kWaitForever)) return;
    // Another identifier passes through without an error, so its creation is reported as a success
    // although no notifier exists.
    if (id == kNotifierId) static_cast<TestSession*>(session)->notifier.initialize(params, status);
    releaseOperation(session);
  }
  void destroyIONotifier(const tEventDescriptor& descriptor, uint32_t id) override {
    record("destroyIONotifier");
    tSession* session = descriptor.getSession();
    tStatus status;
    // The shutdown goes ahead even when the operation is refused, for example behind a closed
    // gate; taken only decides whether there is a reference to give back.
    const bool taken = acquireOperation(session, status, kWaitForever);
    auto& notifier = static_cast<TestSession*>(session)->notifier;
    if (id == kNotifierId && notifier.isInitialized()) notifier.shutdown();
    if (taken) releaseOperation(session);
  }

  void mapMemory(const tEventDescriptor& descriptor, tUserMemoryMap& map, tStatus& status) override {
    if (!mapper) return tDeviceCore::mapMemory(descriptor, map, status);
    mapper(descriptor, map, status);
  }
  void unmapMemory(const tEventDescriptor& descriptor, tUserMemoryMap& map) override {
    record("unmapMemory");
    unmappedOwner = map.getOwner();
    (void)descriptor;
  }

  void readLinkInformation(const tEventDescriptor&, tStatus&) override {}
  void busHook() override {}

  // Brings the device from state 0 to state: through the machine itself.
  bool driveTo(uint32_t state) {
    tStatus status;
    const bool reached = transitionTo(tEventDescriptor(), state, 0, false, status);
    // Drops the handlers this transition ran, so that calls() begins with what the test itself
    // causes.
    clearCalls();
    // Arriving in the state with a status that is not clean still counts as a failure.
    return reached && status.isClean();
  }

  TestInterface main;
  tDeviceInterface* interfaces[2];
  tPropertyEntry** deviceProperties = nullptr;
  bool sessions = true;
  bool notifiers = true;
  bool failStart = false;
  std::function<void(const tEventDescriptor&, tUserMemoryMap&, tStatus&)> mapper;
  std::atomic<int> liveSessions{0};
  // Destroyed sessions stay in memory until the device goes: a test may let a thread go on with a
  // session that a close destroyed too early.
  bool keepDestroyedSessions = false;
  // Starts away from zero, so a zero read later can only come from a stop that found no operation
  // counted.
  std::atomic<uint32_t> operationsAtStop{0xFFFFFFFFu};
  std::atomic<uint32_t> operationsAtPowerDown{0xFFFFFFFFu};
  tSession* unmappedOwner = nullptr;

private:
  void record(const char* call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(call);
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
  // Declared last and therefore destroyed first: the kept sessions go while the interface and the
  // lock still exist.
  std::vector<std::unique_ptr<TestSession>> destroyed_;
};

// A loaded driver and a started test device whose interface is registered with the kernel layer,
// so that user mode reaches it through the driver record's callbacks.
class TransportTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    qxtest::PlatformTest::SetUp();
    // The module comes first, because the registration below needs the driver record that loading
    // it provides.
    ASSERT_EQ(shell.load(), 0);
    tStatus status;
    device = new TestDevice(status);
    ASSERT_TRUE(status.isClean());
    // The device is started before its interface is registered, so no open can reach it earlier.
    ASSERT_TRUE(device->driveTo(tDeviceCore::kPnPStateReady));
    handle = nQXKAL240_registerDeviceInterface(kalsim::registeredDriver()->kernelDriver, nullptr, "qxtest_main", 0,
                                               &device->main);
    ASSERT_NE(handle, nullptr);
    device->main.setRegistrationHandle(handle);
  }
  void TearDown() override {
    // Closed first, since the close ends a session that belongs to the device.
    file.close();
    // Null when a test has already destroyed the device itself.
    if (device != nullptr) {
      tDevice::stopDeviceCallback(device);
      tDevice::destroyDeviceCallback(device);
    }
    shell.unload();
    qxtest::PlatformTest::TearDown();
  }

  kalsim::ModuleShell shell;
  TestDevice* device = nullptr;
  void* handle = nullptr;
  kalsim::user::File file;
};

} // namespace devtest
