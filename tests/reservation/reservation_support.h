// Shared pieces of the reservation tests: an activity whose idleness a test sets, an idle callback
// that records its calls, and a fixture that checks the driver heap comes back to where it was.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kalsim/idle_tracker.h"
#include "kalsim/kalsim.h"
#include "platform/status/status.h"
#include "routing_reservation/reservation/exclusive_reservation_policy.h"
#include "routing_reservation/reservation/reservation_types.h"
#include "support/platform_fixture.h"

namespace restest {

using nQXAPALS100::tStatus;
using rfkyoreserve::ReservationClientID;

// The codes this device gives the reservation classes.
constexpr int64_t kFailure = -1074097800;
constexpr int64_t kHeldByOther = -1074097771;
constexpr int64_t kClockConflict = -1074100463;

// An exclusive policy with this device's codes. Driver objects live where the test puts them (a
// local or a member), never on the test program's heap: their deleting destructors are the driver's.
struct DeviceExclusive : rfkyoreserve_impl::ExclusiveReservationPolicy {
  DeviceExclusive(const char* descriptor, tStatus& status)
      : ExclusiveReservationPolicy(descriptor, kHeldByOther, kFailure, kFailure, kFailure, kFailure, kFailure, status) {}
};

inline void setTestCode(tStatus& status, int64_t code) { status.setCode(code, "test", "test", 1); }

// An activity that is idle when the test says so, and can fail its query.
class FakeActivity : public rfkyoreserve::iDeviceActivityAccess {
public:
  explicit FakeActivity(const char* name = "Generation Engine") : name_(name) {}
  bool isIdle(ReservationClientID client, tStatus& status) override {
    asked.push_back(client.value);
    if (failCode != 0) setTestCode(status, failCode);
    return idle;
  }
  const char* getName() override { return name_.c_str(); }

  bool idle = false;
  int64_t failCode = 0;
  std::vector<uint32_t> asked;

private:
  std::string name_;
};

// One call of the recording idle callback.
struct IdleCall {
  uint32_t client;
  bool idle;
  int64_t statusCode; // the code the status held when the call came
  bool operator==(const IdleCall& other) const {
    return client == other.client && idle == other.idle && statusCode == other.statusCode;
  }
};

inline std::vector<IdleCall>& idleCalls() {
  static std::vector<IdleCall> calls;
  return calls;
}

inline void recordIdle(ReservationClientID client, bool idle, tStatus& status) {
  idleCalls().push_back({client.value, idle, status.getCode()});
}

inline std::ostream& operator<<(std::ostream& out, const IdleCall& call) {
  return out << "{client " << call.client << ", idle " << call.idle << ", status " << call.statusCode << "}";
}

// Makes list hold the policy IDs, in order.
inline void assign(rfkyoreserve::PolicyList& list, std::initializer_list<uint32_t> ids) {
  list.erase(list.begin(), list.end());
  tStatus status;
  for (uint32_t id : ids) list.push_back(rfkyoreserve::ReservationPolicyID{id}, status);
}

// Starts from a clean platform and an empty callback record; at the end the driver heap must hold
// what it held at the start.
class ReservationTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    PlatformTest::SetUp();
    idleCalls().clear();
    heapAtStart_ = kalsim::heap::outstandingBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), heapAtStart_) << "driver heap blocks left behind";
    PlatformTest::TearDown();
  }

  uint64_t heapAtStart_ = 0;
};

} // namespace restest
