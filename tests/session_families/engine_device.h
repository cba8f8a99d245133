// Requests from the sessions of a started stand-in engine device (support/engine_device.h).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "support/engine_device.h"
#include "support/platform_fixture.h"

namespace sftest {

// One response with its status; the call itself must succeed.
template <class Op>
struct Sent {
  typename Op::Response response;
  int32_t status;
};

// A started stand-in device over a simulated FPGA, and requests from its sessions.
class EngineRequestTest : public qxtest::VirtualTimeTest {
protected:
  // The heap count is taken after the module loads and before the device starts, so TearDown's
  // comparison covers the device, its sessions and whatever they allocated.
  void SetUp() override {
    VirtualTimeTest::SetUp();
    ASSERT_EQ(shell.load(), 0);
    heapLoaded = kalsim::heap::outstandingBlocks();
    startDevice();
  }
  void TearDown() override {
    stopDevice();
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), heapLoaded);
    shell.unload();
    VirtualTimeTest::TearDown();
  }

  // Call it only with no device running. The device keeps raw pointers into side, so side is built
  // first and must outlive it. The session opened at the end is the default sender for send.
  void startDevice(board::fpga::Element tree = board::fpga::defaultTree()) {
    side.emplace(std::move(tree));
    tStatus status;
    device = new EngineDevice(status);
    ASSERT_EQ(status.getCode(), 0);
    device->side = &*side;
    device->resources = side->holder.get();
    tDeviceCore::tPnPState ready = tDeviceCore::kPnPStateReady;
    ASSERT_TRUE(device->transitionTo(tEventDescriptor(), ready, 0, false, status));
    session = open();
    ASSERT_NE(session, nullptr);
  }
  // Sessions close first, then the device stops and is destroyed, and side goes last because the
  // device points into it. Earlier session pointers are dead afterwards; a second call does
  // nothing.
  void stopDevice() {
    if (device == nullptr) return;
    for (tSession* open : sessions) device->closeSession(tEventDescriptor(open), open);
    sessions.clear();
    tDevice::stopDeviceCallback(device);
    tDevice::destroyDeviceCallback(device);
    device = nullptr;
    side.reset();
  }
  tDeviceRfVyrSession* open() {
    tStatus status;
    tSession* opened = device->openSession(tEventDescriptor(), &device->instrument, status);
    if (status.isFatal()) return nullptr;
    sessions.push_back(opened);
    return static_cast<tDeviceRfVyrSession*>(opened);
  }

  // Two statuses are involved: the call's own, which must be 0, and the operation's, returned from
  // the response. The 0xA5 fill lets a test tell a written zero from an output left alone.
  template <class Op>
  Sent<Op> send(typename Op::Request request, tDeviceRfVyrSession* from = nullptr) {
    Sent<Op> sent;
    std::memset(&sent.response, 0xA5, sizeof sent.response);
    tStatus callStatus;
    device->instrument.decodeIOControl(tEventDescriptor(from != nullptr ? from : session), Op::kCode,
                                       reinterpret_cast<uint64_t>(&request), Op::kRequestSize,
                                       reinterpret_cast<uint64_t>(&sent.response), Op::kResponseSize, callStatus);
    EXPECT_EQ(callStatus.getCode(), 0);
    sent.status = sent.response.status;
    return sent;
  }
  template <class Op>
  int32_t status(typename Op::Request request, tDeviceRfVyrSession* from = nullptr) {
    return send<Op>(request, from).status;
  }

  kalsim::ModuleShell shell;
  std::optional<EngineSide> side;
  EngineDevice* device = nullptr;
  tDeviceRfVyrSession* session = nullptr;
  // Every session from open is kept here so that stopDevice can close it; tests must not close
  // them themselves.
  std::vector<tSession*> sessions;
  uint64_t heapLoaded = 0;
};

} // namespace sftest
