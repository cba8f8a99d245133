// A started request device with a session on the test interface, a way to send one request to any
// of its interfaces, and the check that a finished request holds nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "support/platform_fixture.h"
#include "support/request_device.h"
#include "support/request_test_bodies.h"

namespace reqtest {

using namespace qxtest;

inline uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// The request of the test operations that carry a value (and of most status-last operations).
struct ValueRequest {
  uint32_t value;
  int32_t status;
};
struct ValueResponse {
  uint32_t value;
  int32_t status;
};

struct Answer {
  int64_t callStatus = 0;
  uint64_t bytes = 0;
  std::vector<uint8_t> response; // the caller's whole buffer, with the bytes past the response
};

inline constexpr uint8_t kFill = 0xAB;

class RequestTest : public PlatformTest {
protected:
  void SetUp() override {
    PlatformTest::SetUp();
    resetObserver();
    ASSERT_TRUE(rig.start());
    session = rig.open(rig.device->test);
    ASSERT_NE(session, nullptr);
  }
  void TearDown() override {
    rig.stop();
    resetObserver();
    PlatformTest::TearDown();
  }
  static void resetObserver() {
    observer().runs = 0;
    observer().lastCode = 0;
    observer().hook = nullptr;
  }

  // One request; the response buffer holds outSize bytes and 16 more, all kFill beforehand.
  Answer send(tDeviceInterface& interface, RequestSession* from, uint32_t code, const void* request, uint64_t inSize,
              uint64_t outSize) {
    Answer answer;
    answer.response.assign(outSize + 16, kFill);
    tStatus callStatus;
    answer.bytes = interface.decodeIOControl(tEventDescriptor(from), code, address(request), inSize,
                                             address(answer.response.data()), outSize, callStatus);
    answer.callStatus = callStatus.getCode();
    return answer;
  }
  Answer send(uint32_t code, const void* request, uint64_t inSize, uint64_t outSize) {
    return send(rig.device->test, session, code, request, inSize, outSize);
  }
  Answer sendValue(uint32_t code, uint32_t value, int32_t status = 0) {
    const ValueRequest request{value, status};
    return send(code, &request, sizeof request, sizeof(ValueResponse));
  }

  static ValueResponse valueOf(const Answer& answer) {
    ValueResponse response;
    std::memcpy(&response, answer.response.data(), sizeof response);
    return response;
  }
  static bool untouchedFrom(const Answer& answer, size_t offset) {
    for (size_t index = offset; index < answer.response.size(); ++index) {
      if (answer.response[index] != kFill) return false;
    }
    return true;
  }

  // A finished request leaves the mutex free and no operation reference behind.
  void expectNothingHeld(RequestSession* which = nullptr) {
    RequestDevice& device = *rig.device;
    EXPECT_EQ(device.ioctlMutex.getDepth(), 0u);
    EXPECT_EQ(device.ioctlMutex.getOwner(), nullptr);
    EXPECT_EQ(device.getOperationCount(), 0u);
    EXPECT_EQ((which != nullptr ? which : session)->getOperationCount(), 0u);
  }

  // A log that outlives every session of the test (they close at the end of it).
  ListSessionLog& newLog() { return logs.emplace_back(); }

  std::deque<ListSessionLog> logs;
  RequestRig rig;
  RequestSession* session = nullptr;
};

// Test operation codes.
inline constexpr uint32_t kLevel0 = 0x00207000;
inline constexpr uint32_t kLevel1 = 0x00207001;
inline constexpr uint32_t kLevel2 = 0x00207002;
inline constexpr uint32_t kLevel3 = 0x00207003;
inline constexpr uint32_t kLevel4 = 0x00207004;
inline constexpr uint32_t kLevel4NoList = 0x00207005;
inline constexpr uint32_t kIO = 0xC0207006;
inline constexpr uint32_t kNone = 0x40207007;
inline constexpr uint32_t kMutex = 0x80207008;
inline constexpr uint32_t kByField = 0x00207009;
inline constexpr uint32_t kStatusFirst = 0x0020700A;
inline constexpr uint32_t kStatusNone = 0x0020700B;
inline constexpr uint32_t kMemory = 0x0020700C;
inline constexpr uint32_t kWide = 0x0020700D;
inline constexpr uint32_t kRecord = 0x0020700E;
inline constexpr uint32_t kUnwired = 0x00207100;

} // namespace reqtest
