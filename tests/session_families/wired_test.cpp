// Every operation reaches its body: sent with a zeroed request of its exact size, none gives the
// answer of an operation no family serves (-52002 with no bytes). The session-bound families on the
// stand-in device (their responses carry a status of their own), and the whole table of the three
// interfaces on the started device.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include "kalsim/user.h"
#include "session_families/device_rig.h"
#include "session_families/engine_device.h"

namespace {

// The type bytes of reservation, routing, list mode and the nine DSP kernel families.
const std::set<uint32_t> kTypes = {0x55, 0x80, 0x52, 0x44, 0x4b, 0x4d, 0x49, 0x4a, 0x58, 0x45, 0x47, 0x48};

class WiredFamilies : public sftest::EngineRequestTest {};

TEST_F(WiredFamilies, EveryOperationReachesItsBody) {
  size_t reached = 0;
  for (const nQX9713K000::tOperationInfo& info : nQX9713K000::nRequests::kOperations_qx9713k) {
    if (kTypes.count((info.code >> 8) & 0xFF) == 0) continue;
    SCOPED_TRACE(info.name);
    std::vector<uint8_t> request(info.requestSize, 0);
    std::vector<uint8_t> response(info.responseSize + 8, 0xAB);
    sftest::tStatus callStatus;
    const uint64_t bytes = device->instrument.decodeIOControl(
        sftest::tEventDescriptor(session), info.code, reinterpret_cast<uint64_t>(request.data()), info.requestSize,
        reinterpret_cast<uint64_t>(response.data()), info.responseSize, callStatus);
    EXPECT_EQ(callStatus.getCode(), 0);
    EXPECT_EQ(bytes, info.responseSize);
    // The stand-in creates no reservation clients; every other family answers for itself.
    int32_t status = 0;
    std::memcpy(&status, response.data() + info.responseStatusOffset, 4);
    if (((info.code >> 8) & 0xFF) != 0x55) {
      EXPECT_NE(status, -52002);
    }
    ++reached;
  }
  // 17 + 11 + 19 + 14 + 4 + 4 + 9 + 4 + 5 + 6 + 4 + 4
  EXPECT_EQ(reached, 101u);
}

class WiredDevice : public qxtest::SessionDeviceTest {};

// The whole table on the started device, through a user file of each interface: every operation
// answers with its full response, never as an operation without a body (-52002, no bytes).
TEST_F(WiredDevice, EveryOperationOfTheThreeInterfacesReachesItsBody) {
  struct Interface {
    const char* name;
    const nQX9713K000::tOperationInfo* first;
    size_t count;
  };
  namespace ops = nQX9713K000::nRequests;
  const Interface interfaces[] = {
      {"qx9713k_qx9713k", std::begin(ops::kOperations_qx9713k), std::size(ops::kOperations_qx9713k)},
      {"qx9713k_atomicvyrddkwqt", std::begin(ops::kOperations_atomicvyrddkwqt),
       std::size(ops::kOperations_atomicvyrddkwqt)},
      {"nPXICOOLING_17_2_pxiCooling", std::begin(ops::kOperations_pxiCooling), std::size(ops::kOperations_pxiCooling)},
  };
  size_t reached = 0;
  for (const Interface& interface : interfaces) {
    SCOPED_TRACE(interface.name);
    kalsim::user::File file;
    ASSERT_EQ(file.open(interface.name), 0);
    for (size_t i = 0; i < interface.count; ++i) {
      const nQX9713K000::tOperationInfo& info = interface.first[i];
      SCOPED_TRACE(info.name);
      std::vector<uint8_t> request(info.requestSize, 0);
      std::vector<uint8_t> response(info.responseSize + 8, 0xAB);
      uint32_t bytes = 0;
      const int32_t call = file.request(info.code, request.data(), info.requestSize, response.data(),
                                        info.responseSize, &bytes);
      EXPECT_FALSE(call == -52002 && bytes == 0) << "no body";
      EXPECT_EQ(call, 0);
      EXPECT_EQ(bytes, info.responseSize);
      EXPECT_EQ(response[info.responseSize], 0xAB);
      ++reached;
    }
    file.close();
  }
  // 309 + 30 + 2
  EXPECT_EQ(reached, 341u);
}

} // namespace
