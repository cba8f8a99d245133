// Reservation policies: the exclusive policy with its holder, dirty flag and deferred releases; the
// shared policies with their client records, settings and coerced settings; the reference clock
// settings' equality.
#include <gtest/gtest.h>

#include "reservation_support.h"
#include "routing_reservation/reservation/exclusive_reservation_policy.h"
#include "routing_reservation/reservation/shared_reservation_policy.h"

namespace {

using BasecardConfigV1ki::ReferenceClockSourceSettings;
using nQXAPALS100::tStatus;
using restest::FakeActivity;
using restest::IdleCall;
using restest::idleCalls;
using restest::recordIdle;
using restest::ReservationTest;
using rfkyoreserve::ReservationClientID;
using rfkyoreserve_impl::ExclusiveReservationPolicy;
using ClockPolicy = rfkyoreserve_impl::SharedReservationSingleSettingsDeployPolicy<ReferenceClockSourceSettings>;
using ExportPolicy = rfkyoreserve_impl::SharedReservationMultipleSettingsDeployPolicy<bool>;

// Widened to int64_t because tStatus::getCode results are compared as 64-bit values. The
// device-like rigs below pass this one code for several refusals, so a test that must know which
// check refused builds its policy from the distinct codes instead.
constexpr int64_t kPolicyFailure = restest::kFailure;

// Distinct codes for the tests that tell the roles apart.
enum : int32_t {
  // The values must stay distinct and negative. Distinct, because the order tests recognise a
  // check by its code alone; negative, because the warning tests negate them to get positive
  // codes, so kNullArgument, -2006, becomes the warning 2006.
  kHeld = -2001,
  kNonHolder = -2002,
  kInvalidClient = -2003,
  kAlreadyDeferred = -2004,
  kNotReserved = -2005,
  kNullArgument = -2006,
  kNoRecord = -2007,
  kConflict = -2008,
};

// The result of one reserve.
struct Outcome {
  // Zero is success, a negative code an error and a positive one a warning. The other two fields
  // keep the values reserve() started them with when the policy does not write them, so an
  // expected 7 or 99 means "left alone".
  int64_t code;
  reservation_ReservationDirtiness dirtiness;
  uint32_t holder;
};

// Starts dirtiness at 7 and holder at 99, values the tests use for no real result, so that an
// output the policy skipped can be told from one it set to 0. The exclusive policy is expected to
// write both even when it refuses; a shared policy leaves holder at 99 on success and dirtiness at
// 7 on a conflict. Each call has its own status, so an earlier refusal cannot leak into the next
// one.
Outcome reserve(rfkyoreserve::iReservationPolicy& policy, uint32_t client) {
  tStatus status;
  reservation_ReservationDirtiness dirtiness = 7;
  ReservationClientID holder{99};
  policy.reserve(ReservationClientID{client}, dirtiness, holder, status);
  return {status.getCode(), dirtiness, holder.value};
}

// Uses EXPECT rather than ASSERT so that one call reports all the fields that differ, which shows
// whether a wrong code came with a wrong holder.
void expectOutcome(const Outcome& actual, const Outcome& expected) {
  EXPECT_EQ(actual.code, expected.code);
  EXPECT_EQ(actual.dirtiness, expected.dirtiness);
  EXPECT_EQ(actual.holder, expected.holder);
}

// Takes the activity by pointer and the callback as an argument so that tests can pass null for
// either. The default callback, recordIdle, is what fills the list that idleCalls() returns.
int64_t defer(rfkyoreserve::iReservationPolicy& policy, uint32_t client, FakeActivity* activity,
              rfkyoreserve::IdleCallback callback = recordIdle) {
  tStatus status;
  policy.deferReleaseUntilIdle(ReservationClientID{client}, activity, callback, status);
  return status.getCode();
}

// Client 7 holds the policy once and defers its release until the activity is idle.
void holdAndDefer(rfkyoreserve::iReservationPolicy& policy, FakeActivity& activity) {
  reserve(policy, 7);
  // ASSERT_EQ compiles here because the helper returns void. On failure it leaves this helper, not
  // the test that called it, so the test goes on and its own checks fail too.
  ASSERT_EQ(defer(policy, 7, &activity), 0);
}

// ---- Exclusive --------------------------------------------------------------------------------------

// The device's exclusive policy: -1074097771 when held by another client, -1074097800 otherwise.
struct ExclusivePolicyRig {
  // Must stay declared before the policy: members are initialised in declaration order, and the
  // policy's constructor is handed this status.
  tStatus status;
  restest::DeviceExclusive policy{"QX-KWAL Exclusive Resource", status};
};

class ExclusivePolicyTest : public ReservationTest {};

// The holder that reserve reports is the one from before the call: 0 on a fresh policy, then 7
// once client 7 has reserved. Dirtiness 1 needs two things, that the same client held last and
// that markDirty has not been called since its last reservation.
TEST_F(ExclusivePolicyTest, OneHolderAtATimeWhoseDirtinessSaysWhetherItHeldLast) {
  ExclusivePolicyRig exclusive;
  ExclusiveReservationPolicy& policy = exclusive.policy;
  EXPECT_STREQ(policy.getDescriptor(), "QX-KWAL Exclusive Resource");
  // Dirtiness 7 and holder 99 are what the caller passed in; the policy writes both.
  expectOutcome(reserve(policy, 7), {0, 0, 0});
  expectOutcome(reserve(policy, 7), {0, 1, 7});
  EXPECT_EQ(policy.getReservationCount(), 2u);
  expectOutcome(reserve(policy, 8), {restest::kHeldByOther, 0, 7});

  policy.release(ReservationClientID{8}); // not the holder: nothing
  // Two reservations need two releases. The count falls to 0 but the holder stays 7, and that
  // memory is what lets the next reserve by client 7 answer dirtiness 1.
  policy.release(ReservationClientID{7});
  policy.release(ReservationClientID{7});
  EXPECT_EQ(policy.getReservationCount(), 0u);
  EXPECT_EQ(policy.getHolder().value, 7u);

  expectOutcome(reserve(policy, 7), {0, 1, 7});
  policy.release(ReservationClientID{7});
  // The dirty flag is used up by one successful reserve: the first after it answers 0 although
  // client 7 held last, the second answers 1 again.
  policy.markDirty();
  expectOutcome(reserve(policy, 7), {0, 0, 7});
  expectOutcome(reserve(policy, 7), {0, 1, 7});
  EXPECT_TRUE(idleCalls().empty());
}

TEST_F(ExclusivePolicyTest, ClientZeroIsRefusedAsInvalid) {
  ExclusivePolicyRig exclusive;
  // Zero is also the holder a fresh policy reports, so it cannot serve as a client. The refusal
  // still overwrites the 7 and 99 passed in.
  expectOutcome(reserve(exclusive.policy, 0), {kPolicyFailure, 0, 0});
  EXPECT_EQ(exclusive.policy.getReservationCount(), 0u);
}

TEST_F(ExclusivePolicyTest, AnotherClientTakesOverADeferredReleaseOnlyOnceTheActivityIsIdle) {
  ExclusivePolicyRig exclusive;
  ExclusiveReservationPolicy& policy = exclusive.policy;
  FakeActivity activity;
  reserve(policy, 7);
  reserve(policy, 7);
  ASSERT_EQ(defer(policy, 7, &activity), 0);

  // While the activity is busy the reserve is refused and the deferral stays in place, but the
  // query is made all the same: it accounts for the first of the two entries in asked and for the
  // {7, false, 0} callback.
  expectOutcome(reserve(policy, 8), {restest::kHeldByOther, 0, 7});
  EXPECT_TRUE(policy.isReleaseDeferred());
  activity.idle = true;
  // One idle answer gives up both of client 7's reservations at once, so the count goes from 2 to
  // 1, now client 8's. The shared policy behaves differently and gives up one per reserve call.
  // The activity is asked about client 7, who deferred, not about client 8, who is reserving.
  expectOutcome(reserve(policy, 8), {0, 0, 7});
  EXPECT_EQ(policy.getReservationCount(), 1u);
  EXPECT_EQ(policy.getHolder().value, 8u);
  EXPECT_FALSE(policy.isReleaseDeferred());
  EXPECT_EQ(activity.asked, (std::vector<uint32_t>{7, 7}));
  EXPECT_EQ(idleCalls(), (std::vector<IdleCall>{{7, false, 0}, {7, true, 0}}));
}

TEST_F(ExclusivePolicyTest, TheHolderReservingAgainCancelsItsDeferral) {
  ExclusivePolicyRig exclusive;
  FakeActivity activity;
  holdAndDefer(exclusive.policy, activity);
  // The deferred reservation is kept and a new one added, so the count becomes 2 with no deferral
  // pending. Client 7 then owes two releases, or a fresh deferral.
  expectOutcome(reserve(exclusive.policy, 7), {0, 1, 7});
  EXPECT_EQ(exclusive.policy.getReservationCount(), 2u);
  EXPECT_FALSE(exclusive.policy.isReleaseDeferred());
}

TEST_F(ExclusivePolicyTest, ReleasingToZeroEndsADeferralAndReportsTheHolderIdle) {
  ExclusivePolicyRig exclusive;
  FakeActivity activity;
  holdAndDefer(exclusive.policy, activity);
  // Reaching a count of 0 settles the deferral by itself. The callback gets idle = true although
  // the activity was never set idle, because the release, not a query, ends the wait.
  exclusive.policy.release(ReservationClientID{7});
  EXPECT_FALSE(exclusive.policy.isReleaseDeferred());
  EXPECT_EQ(idleCalls(), (std::vector<IdleCall>{{7, true, 0}}));
  // Free again: anyone may reserve, and the activity is no longer asked.
  expectOutcome(reserve(exclusive.policy, 8), {0, 0, 7});
  EXPECT_TRUE(activity.asked.empty());
}

// An activity that cannot say whether it is idle refuses the reservation and changes nothing.
TEST_F(ExclusivePolicyTest, AFailedIdleQueryLeavesTheDeferralAndTheHolder) {
  ExclusivePolicyRig exclusive;
  FakeActivity activity;
  holdAndDefer(exclusive.policy, activity);
  // Idle is set to true together with the failure, so the test shows that the error outweighs the
  // answer. A policy that looked at the idle value first would hand the reservation to client 8.
  activity.idle = true;
  activity.failCode = -52018;
  expectOutcome(reserve(exclusive.policy, 8), {-52018, 0, 7});
  EXPECT_EQ(exclusive.policy.getHolder().value, 7u);
  EXPECT_EQ(exclusive.policy.getReservationCount(), 1u);
  EXPECT_TRUE(exclusive.policy.isReleaseDeferred());
}

// Several rows break more than one rule, so the returned code reveals which check ran first: null
// arguments, then already deferred, then not reserved, then not the holder. The first row breaks
// three of them, with a null activity, a deferral in place and client 8 as a stranger, and must
// still answer kNullArgument.
TEST_F(ExclusivePolicyTest, DeferralChecksComeInTheirOrder) {
  struct Case {
    const char* name;
    bool reserved;     // client 7 holds the policy
    bool deferred;     // and has deferred already
    uint32_t client;
    bool withActivity;
    bool withCallback;
    int64_t code;
  };
  const Case cases[] = {
      {"null activity before everything", true, true, 8, false, true, kNullArgument},
      {"null callback", false, false, 7, true, false, kNullArgument},
      {"already deferred before not reserved or not holder", true, true, 8, true, true, kAlreadyDeferred},
      {"not reserved before not holder", false, false, 8, true, true, kNotReserved},
      {"not the holder", true, false, 8, true, true, kNonHolder},
      {"the holder", true, false, 7, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    // The codes are positional and all integers, so a swapped pair still compiles. The shared
    // policies take theirs in another order, with the missing record first and not reserved
    // second; do not copy one list to the other.
    ExclusiveReservationPolicy policy("exclusive", kHeld, kNonHolder, kInvalidClient, kAlreadyDeferred, kNotReserved,
                                      kNullArgument, status);
    FakeActivity activity;
    if (c.reserved) reserve(policy, 7);
    if (c.deferred) defer(policy, 7, &activity);
    EXPECT_EQ(defer(policy, c.client, c.withActivity ? &activity : nullptr, c.withCallback ? recordIdle : nullptr),
              c.code);
    // A refusal must leave the flag as it was: still true in the rows that began with a deferral,
    // still false in the others. Only the successful last row turns it on.
    EXPECT_EQ(policy.isReleaseDeferred(), c.deferred || c.code == 0);
  }
}

// A table may make any refusal a warning, and the caller's status may hold one already: a deferral
// its check refuses answers the warning and changes nothing; the holder's deferral still stands.
constexpr int64_t kCallersWarning = 34816;

// Like defer(), but the status can already hold a code when the policy sees it. An incoming 0 is
// not set at all, which leaves the status as freshly constructed.
int64_t deferWith(rfkyoreserve::iReservationPolicy& policy, int64_t incoming, uint32_t client, FakeActivity* activity,
                  rfkyoreserve::IdleCallback callback = recordIdle) {
  tStatus status;
  if (incoming != 0) status.setCode(incoming, "test", "policy_test", __LINE__);
  policy.deferReleaseUntilIdle(ReservationClientID{client}, activity, callback, status);
  return status.getCode();
}

// Warnings are the hard case because a positive code does not count as a failure: a policy that
// merely asks whether the status is an error would carry on and record the deferral. With 34816
// already in the status, that code is expected to stay instead of, say, 2006, so here the refusal
// shows in the unchanged state and not in the code.
TEST_F(ExclusivePolicyTest, ADeferralRefusedWithAWarningChangesNothing) {
  struct Case {
    const char* name;
    bool reserved;
    bool deferred;
    uint32_t client;
    bool withActivity;
    int64_t code; // positive: the table's warning
  };
  const Case cases[] = {
      {"null activity", true, false, 7, false, -kNullArgument},
      {"already deferred", true, true, 7, true, -kAlreadyDeferred},
      {"not reserved", false, false, 8, true, -kNotReserved},
      {"not the holder", true, false, 8, true, -kNonHolder},
      {"the holder", true, false, 7, true, 0},
  };
  for (const Case& c : cases) {
    for (const int64_t incoming : {int64_t{0}, kCallersWarning}) {
      SCOPED_TRACE(testing::Message() << c.name << ", status in " << incoming);
      tStatus status;
      ExclusiveReservationPolicy policy("exclusive", -kHeld, -kNonHolder, -kInvalidClient, -kAlreadyDeferred,
                                        -kNotReserved, -kNullArgument, status);
      FakeActivity activity;
      // A separate activity for the earlier deferral. If the refused call replaced the stored
      // pointer, the reserve by client 9 further down would ask the activity under test and give
      // the mistake away.
      FakeActivity other;
      if (c.reserved) reserve(policy, 7);
      if (c.deferred) {
        ASSERT_EQ(deferWith(policy, 0, 7, &other), 0);
      }
      EXPECT_EQ(deferWith(policy, incoming, c.client, c.withActivity ? &activity : nullptr),
                incoming != 0 ? incoming : c.code);
      EXPECT_EQ(policy.isReleaseDeferred(), c.deferred || c.code == 0);
      EXPECT_EQ(policy.getReservationCount(), c.reserved ? 1u : 0u);
      // Only a deferral that stood asks an activity, once the policy is reserved again.
      reserve(policy, 9);
      EXPECT_TRUE(activity.asked.empty() || c.code == 0);
    }
  }
}

TEST_F(ExclusivePolicyTest, ReleaseAllAndDeviceResetEndTheCountButKeepHolderAndDirtyFlag) {
  ExclusivePolicyRig exclusive;
  ExclusiveReservationPolicy& policy = exclusive.policy;
  FakeActivity activity;
  reserve(policy, 7);
  reserve(policy, 7);
  defer(policy, 7, &activity);
  // A stranger's releaseAll does nothing, so the count stays 2. The holder's own call then drops
  // both reservations in one step and runs the deferred callback once, not once per reservation.
  policy.releaseAll(ReservationClientID{8});
  EXPECT_EQ(policy.getReservationCount(), 2u);
  policy.releaseAll(ReservationClientID{7});
  EXPECT_EQ(policy.getReservationCount(), 0u);
  EXPECT_FALSE(policy.isReleaseDeferred());
  EXPECT_EQ(idleCalls(), (std::vector<IdleCall>{{7, true, 0}}));

  reserve(policy, 7);
  defer(policy, 7, &activity);
  // Needed to make the check after the reset mean something. Client 7 held last, so without a
  // dirty flag that survives deviceReset its next reserve would answer dirtiness 1.
  policy.markDirty();
  policy.deviceReset();
  EXPECT_EQ(policy.getReservationCount(), 0u);
  EXPECT_FALSE(policy.isReleaseDeferred());
  EXPECT_EQ(policy.getHolder().value, 7u);
  expectOutcome(reserve(policy, 7), {0, 0, 7}); // the dirty flag outlived the reset
  EXPECT_TRUE(activity.asked.empty());
}

// ---- Shared -----------------------------------------------------------------------------------------

ReferenceClockSourceSettings clock(uint32_t source, int32_t calDac, uint32_t freq) { return {source, calDac, freq}; }

// Creates the client's record, with no reservation yet, which a shared policy needs before it will
// accept a reserve. Two clients may deploy settings that contradict each other; the conflict shows
// up when the second one reserves.
void deploy(ClockPolicy& policy, uint32_t client, const ReferenceClockSourceSettings& settings) {
  tStatus status;
  policy.deploySettings(ReservationClientID{client}, settings, status);
  ASSERT_EQ(status.getCode(), 0);
}

void deploy(ExportPolicy& policy, uint32_t client, bool value) {
  tStatus status;
  policy.deploySettings(ReservationClientID{client}, value, status);
  ASSERT_EQ(status.getCode(), 0);
}

// Answers 0 both for a client without a record and for a record with no reservations. Tests that
// must tell these apart call findRecord themselves.
uint32_t countOf(const ClockPolicy& policy, uint32_t client) {
  const auto* record = policy.findRecord(ReservationClientID{client});
  return record != nullptr ? record->reservationCount : 0;
}

// The device's reference clock source policy: -1074100463 for a conflict, -1074097800 otherwise.
struct DeviceClock {
  tStatus status;
  ClockPolicy policy{"Reference Clock Source", kPolicyFailure, kPolicyFailure, kPolicyFailure, kPolicyFailure, kPolicyFailure,
                     restest::kClockConflict, status};
};

// Takes one code fewer than the clock policy: this policy merges differing settings instead of
// refusing them, so it has no conflict to report.
struct DeviceExport {
  tStatus status;
  ExportPolicy policy{"Reference Clock Export To Ref Out", kPolicyFailure, kPolicyFailure, kPolicyFailure, kPolicyFailure, kPolicyFailure, status};
};

class SharedPolicyTest : public ReservationTest {};

TEST_F(SharedPolicyTest, HoldersMustAgreeOnWhatMattersForTheirSource) {
  struct Case {
    const char* name;
    ReferenceClockSourceSettings first;
    ReferenceClockSourceSettings second;
    bool together;
  };
  const Case cases[] = {
      {"RefIn, same frequency, other calDac", clock(1, 5, 10000000), clock(1, 9, 10000000), true},
      {"RefIn, other frequency", clock(1, 5, 10000000), clock(1, 5, 100000000), false},
      {"Onboard, other calDac", clock(0, 5, 10000000), clock(0, 9, 10000000), false},
      {"Onboard, same calDac, other frequency", clock(0, 5, 10000000), clock(0, 5, 20000000), true},
      {"other sources", clock(0, 5, 10000000), clock(2, 5, 10000000), false},
      {"source 5 against itself", clock(5, 5, 10000000), clock(5, 5, 10000000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceClock device;
    deploy(device.policy, 1, c.first);
    deploy(device.policy, 2, c.second);
    // The first client is admitted in every row, even with source 5, because there is no other
    // holder to compare with. The second source 5 is then refused although its fields are
    // identical, since settings with that source do not equal even themselves.
    expectOutcome(reserve(device.policy, 1), {0, 0, 99});
    if (c.together) {
      expectOutcome(reserve(device.policy, 2), {0, 0, 99});
      EXPECT_EQ(countOf(device.policy, 2), 1u);
    } else {
      // On a conflict the holder output names the client in the way, here 1, while dirtiness keeps
      // the 7 it was given.
      expectOutcome(reserve(device.policy, 2), {restest::kClockConflict, 7, 1});
      EXPECT_EQ(countOf(device.policy, 2), 0u);
    }
  }
}

TEST_F(SharedPolicyTest, ACoercedSettingCommittedMakesItsHoldersClean) {
  DeviceClock device;
  ClockPolicy& policy = device.policy;
  const ReferenceClockSourceSettings refIn = clock(1, 5, 10000000);
  deploy(policy, 1, refIn);
  expectOutcome(reserve(policy, 1), {0, 0, 99}); // a fresh policy has nothing committed
  EXPECT_TRUE(policy.getCoercedSettings() == refIn);
  tStatus status;
  // Copies the coerced settings into the committed ones. Dirtiness compares against the committed
  // copy, which is why the same client gets 0 before this call and 1 after it.
  policy.markSettingsCommitted(status);
  EXPECT_TRUE(policy.getCommittedSettings() == refIn);
  expectOutcome(reserve(policy, 1), {0, 1, 99});
  deploy(policy, 2, clock(1, 9, 10000000)); // equal for RefIn
  expectOutcome(reserve(policy, 2), {0, 1, 99});
  // Nobody else holds it any more: another source is admitted, and becomes what the owner applies.
  policy.release(ReservationClientID{1});
  policy.release(ReservationClientID{1});
  policy.release(ReservationClientID{2});
  deploy(policy, 3, clock(0, 3, 0));
  expectOutcome(reserve(policy, 3), {0, 0, 99});
  EXPECT_EQ(policy.getCoercedSettings().source, 0u);
}

TEST_F(SharedPolicyTest, ReserveAndDeferralNeedARecordAndDeployNeedsAValidClient) {
  tStatus status;
  ClockPolicy policy("Reference Clock Source", kNoRecord, kNotReserved, kInvalidClient, kAlreadyDeferred,
                     kNullArgument, kConflict, status);
  FakeActivity activity;
  EXPECT_EQ(reserve(policy, 4).code, kNoRecord);
  EXPECT_EQ(defer(policy, 4, &activity), kNoRecord); // no record at all
  policy.deploySettings(ReservationClientID{0}, clock(0, 0, 0), status);
  EXPECT_EQ(status.getCode(), kInvalidClient);
  EXPECT_EQ(policy.findRecord(ReservationClientID{0}), nullptr);
}

TEST_F(SharedPolicyTest, DeferralChecksComeInTheirOrder) {
  struct Case {
    const char* name;
    uint32_t client;
    bool withActivity;
    bool withCallback;
    int64_t code;
  };
  // Client 1 holds once and has deferred; client 2 has deployed but holds nothing; client 3 holds.
  const Case cases[] = {
      {"null activity", 1, false, true, kNullArgument},
      {"null callback", 3, true, false, kNullArgument},
      {"no record", 9, true, true, kNotReserved},
      {"record without a reservation", 2, true, true, kNotReserved},
      {"already deferred", 1, true, true, kAlreadyDeferred},
      {"holder", 3, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    ClockPolicy policy("Reference Clock Source", kNoRecord, kNotReserved, kInvalidClient, kAlreadyDeferred,
                       kNullArgument, kConflict, status);
    FakeActivity activity;
    // All three deploy equal settings so that clients 1 and 3 can hold together. If they differed
    // in frequency, client 3's reserve would be refused and the last row could not succeed.
    for (uint32_t client : {1u, 2u, 3u}) deploy(policy, client, clock(1, 0, 10000000));
    reserve(policy, 1);
    reserve(policy, 3);
    defer(policy, 1, &activity);
    EXPECT_EQ(defer(policy, c.client, c.withActivity ? &activity : nullptr, c.withCallback ? recordIdle : nullptr),
              c.code);
  }
}

// The calibration synthesizer's export answers a deferral while not reserved with a warning; a
// table may make any refusal one. A deferral the check refuses changes no record, and the records
// of clients that never deployed stay absent.
TEST_F(SharedPolicyTest, ADeferralRefusedWithAWarningChangesNoRecord) {
  struct Case {
    const char* name;
    uint32_t client;
    bool withActivity;
    int64_t code; // positive: the table's warning
  };
  // Client 1 holds once and has deferred; client 2 has deployed but holds nothing; client 3 holds.
  const Case cases[] = {
      {"null activity", 3, false, -kNullArgument},
      {"no record", 9, true, -kNotReserved},
      {"record without a reservation", 2, true, -kNotReserved},
      {"already deferred", 1, true, -kAlreadyDeferred},
      {"holder", 3, true, 0},
  };
  // A copy of the record fields a deferral could touch. The activity is kept as a plain address
  // because the question is which object is stored, not what it contains.
  struct Seen {
    uint32_t count;
    bool deferred;
    const void* activity;
    bool operator==(const Seen&) const = default;
  };
  for (const Case& c : cases) {
    for (const int64_t incoming : {int64_t{0}, kCallersWarning}) {
      SCOPED_TRACE(testing::Message() << c.name << ", status in " << incoming);
      tStatus status;
      ClockPolicy policy("Reference Clock Source", -kNoRecord, -kNotReserved, -kInvalidClient, -kAlreadyDeferred,
                         -kNullArgument, -kConflict, status);
      FakeActivity first;
      FakeActivity activity;
      for (uint32_t client : {1u, 2u, 3u}) deploy(policy, client, clock(1, 0, 10000000));
      reserve(policy, 1);
      reserve(policy, 3);
      // Client 1 defers to a different activity from the one under test, so a refused second
      // deferral that overwrote the pointer would change the snapshot.
      ASSERT_EQ(deferWith(policy, 0, 1, &first), 0);
      const auto records = [&] {
        std::vector<Seen> seen;
        // Client 9 never deploys. The count 99 stands for "no record", so a record created by
        // mistake with a count of 0 would not pass as absent.
        for (uint32_t client : {1u, 2u, 3u, 9u}) {
          const auto* record = policy.findRecord(ReservationClientID{client});
          seen.push_back(record == nullptr ? Seen{99, false, nullptr}
                                           : Seen{record->reservationCount, record->releaseDeferred,
                                                  record->deferredActivity});
        }
        return seen;
      };
      std::vector<Seen> expected = records();
      // Index 2 is client 3 in the list {1, 2, 3, 9}. Keep the two in step when adding a client.
      if (c.code == 0) expected[2] = Seen{1, true, &activity};
      EXPECT_EQ(deferWith(policy, incoming, c.client, c.withActivity ? &activity : nullptr),
                incoming != 0 ? incoming : c.code);
      EXPECT_TRUE(records() == expected);
    }
  }
}

// A client that deferred with two reservations loses one per reserve call while the activity is idle.
TEST_F(SharedPolicyTest, IdleDeferralsCountDownOnePerReserve) {
  DeviceClock device;
  ClockPolicy& policy = device.policy;
  FakeActivity activity;
  // With source 0 the calDac decides, so 1 against 2 is a conflict for as long as client 1 holds
  // anything.
  deploy(policy, 1, clock(0, 1, 0));
  deploy(policy, 2, clock(0, 2, 0));
  reserve(policy, 1);
  reserve(policy, 1);
  ASSERT_EQ(defer(policy, 1, &activity), 0);

  expectOutcome(reserve(policy, 2), {restest::kClockConflict, 7, 1}); // busy: client 1 still holds twice
  EXPECT_EQ(countOf(policy, 1), 2u);
  activity.idle = true;
  // The countdown comes before the conflict check. This call takes client 1 from 2 to 1, and the
  // one left still refuses client 2; the next call takes it to 0 and is admitted straight away.
  // With the busy call before them, that makes three callbacks.
  expectOutcome(reserve(policy, 2), {restest::kClockConflict, 7, 1});
  EXPECT_EQ(countOf(policy, 1), 1u);
  expectOutcome(reserve(policy, 2), {0, 0, 99});
  EXPECT_EQ(countOf(policy, 1), 0u);
  EXPECT_EQ(countOf(policy, 2), 1u);
  EXPECT_EQ(idleCalls(), (std::vector<IdleCall>{{1, false, 0}, {1, true, 0}, {1, true, 0}}));
  // The refused reserves changed nothing else: client 2's settings became the coerced ones only now.
  EXPECT_EQ(policy.getCoercedSettings().calDac, 2);
}

TEST_F(SharedPolicyTest, ReleaseKeepsTheRecordReleaseAllAndDeviceResetForgetIt) {
  DeviceClock device;
  ClockPolicy& policy = device.policy;
  FakeActivity activity;
  deploy(policy, 1, clock(1, 0, 10000000));
  deploy(policy, 2, clock(1, 0, 10000000));
  reserve(policy, 1);
  defer(policy, 1, &activity);
  policy.release(ReservationClientID{1});
  EXPECT_EQ(idleCalls(), (std::vector<IdleCall>{{1, true, 0}}));
  ASSERT_NE(policy.findRecord(ReservationClientID{1}), nullptr);
  EXPECT_EQ(policy.findRecord(ReservationClientID{1})->requestedSettings.freq, 10000000u);

  // Works without a new deploy because release kept the record and its requested settings. After
  // releaseAll the client would have to deploy again.
  reserve(policy, 1);
  defer(policy, 1, &activity);
  policy.releaseAll(ReservationClientID{1});
  EXPECT_EQ(policy.findRecord(ReservationClientID{1}), nullptr);
  EXPECT_EQ(idleCalls().size(), 2u);

  reserve(policy, 2);
  tStatus status;
  // Puts a frequency into the committed settings, so the checks after the reset can show that
  // deviceReset drops the records but keeps both the committed and the coerced settings.
  policy.markSettingsCommitted(status);
  policy.deviceReset();
  EXPECT_EQ(policy.findRecord(ReservationClientID{2}), nullptr);
  EXPECT_EQ(idleCalls().size(), 2u);
  EXPECT_EQ(policy.getCommittedSettings().freq, 10000000u);
  EXPECT_EQ(policy.getCoercedSettings().freq, 10000000u);
}

TEST_F(SharedPolicyTest, MultipleSettingsAdmitEveryoneAndCoerceToTheOrOfAllRecords) {
  DeviceExport device;
  ExportPolicy& policy = device.policy;
  EXPECT_STREQ(policy.getDescriptor(), "Reference Clock Export To Ref Out");
  deploy(policy, 1, true);
  expectOutcome(reserve(policy, 1), {0, 0, 99});
  EXPECT_TRUE(policy.getCoercedSettings());
  tStatus status;
  policy.markSettingsCommitted(status);
  // B asks for false; the owner must keep true. B's dirtiness compares its own value with true.
  deploy(policy, 2, false);
  expectOutcome(reserve(policy, 2), {0, 0, 99});
  EXPECT_TRUE(policy.getCoercedSettings());
  deploy(policy, 3, true);
  // Client 3 wants true and true is committed, so it gets 1, whereas client 2 got 0 for wanting
  // false. The coerced value was true both times; what counts is the client's own request.
  expectOutcome(reserve(policy, 3), {0, 1, 99});
  EXPECT_TRUE(idleCalls().empty());
}

// Records of clients that hold nothing count too, as built.
TEST_F(SharedPolicyTest, MultipleSettingsCountRecordsWithoutAReservation) {
  DeviceExport device;
  deploy(device.policy, 1, true);
  deploy(device.policy, 2, false);
  // Client 1 has deployed true but never reserves, yet false OR true still gives true. The clock
  // policy differs here: its records without a reservation do not stand in another client's way.
  expectOutcome(reserve(device.policy, 2), {0, 0, 99});
  EXPECT_TRUE(device.policy.getCoercedSettings());
}

TEST_F(SharedPolicyTest, ADeployWithoutMemoryKeepsNoRecord) {
  DeviceClock device;
  // Armed after the policy has been built, so that the failing allocation is aimed at
  // deploySettings and not at the constructor. The error must not leave a half-made record behind.
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  tStatus status;
  device.policy.deploySettings(ReservationClientID{1}, clock(0, 0, 0), status);
  EXPECT_EQ(status.getCode(), -52000);
  EXPECT_EQ(device.policy.findRecord(ReservationClientID{1}), nullptr);
}

// ---- Reference clock settings -----------------------------------------------------------------------

TEST(ReferenceClockSourceSettingsTest, EqualityLooksAtWhatMattersForTheSource) {
  // Equality here is not reflexive: sources above 4 compare unequal even to an identical copy.
  // Code that searches for a setting, or checks whether one has changed, must allow for that.
  struct Case {
    ReferenceClockSourceSettings a;
    ReferenceClockSourceSettings b;
    bool equal;
  };
  const Case cases[] = {
      {clock(0, 5, 1), clock(0, 5, 2), true},   // Onboard: calDac
      {clock(0, 5, 1), clock(0, 6, 1), false},
      {clock(4, -3, 1), clock(4, -3, 9), true}, // PxiMaster: calDac
      {clock(4, -3, 1), clock(4, 3, 1), false},
      {clock(1, 1, 10), clock(1, 2, 10), true}, // RefIn: freq
      {clock(1, 1, 10), clock(1, 1, 11), false},
      {clock(2, 1, 10), clock(2, 2, 10), true}, // Pxi: freq
      {clock(2, 1, 10), clock(2, 1, 11), false},
      {clock(3, 1, 10), clock(3, 2, 10), true}, // RefIn2: freq
      {clock(3, 1, 10), clock(3, 1, 11), false},
      {clock(1, 1, 10), clock(2, 1, 10), false}, // sources differ
      {clock(5, 1, 10), clock(5, 1, 10), false}, // above 4: never equal
      {clock(0xFFFFFFFF, 0, 0), clock(0xFFFFFFFF, 0, 0), false},
  };
  for (const Case& c : cases) {
    // The check below compares two bools, so its own message would not say which settings were
    // involved; the trace supplies them.
    SCOPED_TRACE(testing::Message() << "source " << c.a.source << " calDac " << c.a.calDac << "/" << c.b.calDac
                                    << " freq " << c.a.freq << "/" << c.b.freq);
    EXPECT_EQ(c.a == c.b, c.equal);
  }
}

} // namespace
