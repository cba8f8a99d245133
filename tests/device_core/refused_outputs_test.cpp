// A refused request answers zero outputs: the serial number's all ones is the device's own value,
// never what a request that did not run answers.
#include <gtest/gtest.h>

#include <cstdint>

#include "lifecycle_fixture.h"

namespace {

namespace ops = nQX9713K000::nRequests;

class RefusedOutputsTest : public qxtest::DeviceLifecycleTest {};

TEST_F(RefusedOutputsTest, ARefusedSerialNumberRequestAnswersZero) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File file;
  ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  ops::rfplat_getSerialNumber::Response response;
  EXPECT_EQ(send<ops::rfplat_getSerialNumber>(file, {}, response), 0);
  EXPECT_EQ(response.serialNumber, 0x01D2C3B4u);

  ops::rfplat_getSerialNumber::Request callerError{};
  callerError.status = -1;
  EXPECT_EQ(send<ops::rfplat_getSerialNumber>(file, callerError, response), -1);
  EXPECT_EQ(response.serialNumber, 0u) << "a caller error";

  ASSERT_TRUE(transition(0));  // stopped: the gate closed
  EXPECT_EQ(send<ops::rfplat_getSerialNumber>(file, {}, response), -52022);
  EXPECT_EQ(response.serialNumber, 0u) << "a closed gate";
}

} // namespace
