// Every operation of the session-bound families reaches its body: sent with a zeroed request of its
// exact size, none gives the answer of an operation no family serves (-52002 with no bytes), and
// the response carries a status.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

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
    if (((info.code >> 8) & 0xFF) != 0x55) EXPECT_NE(status, -52002);
    ++reached;
  }
  // 17 + 11 + 19 + 14 + 4 + 4 + 9 + 4 + 5 + 6 + 4 + 4
  EXPECT_EQ(reached, 101u);
}

} // namespace
