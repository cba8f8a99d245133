// The device started on the simulated board, and requests sent through user files of the
// instrument interface.
#pragma once

#include <gtest/gtest.h>


#include "device_core/device.h"
#include "kalsim/user.h"
#include "request_interface/interfaces.h"
#include "support/device_on_bus.h"

namespace qxtest {

template <class T>
uint64_t callerAddress(T* memory) {
  return reinterpret_cast<uint64_t>(memory);
}

// The device added and started through every stage before each test.
class SessionDeviceTest : public DeviceOnBusTest {
protected:
  void SetUp() override {
    DeviceOnBusTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(add(), 0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->getOverallStatus().getCode(), 0);
    ASSERT_EQ(device->getInstrumentFpgaStatus().getCode(), 0);
  }

  nQX9713K000::tDeviceRfVyrSession& sessionOf(kalsim::user::File& file) {
    return *static_cast<nQX9713K000::tDeviceRfVyrSession*>(file.context());
  }
};

} // namespace qxtest
