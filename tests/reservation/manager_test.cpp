// The reservation manager's registry and list operations, the activity and metaresource managers,
// the composite the device owns and the per-session clients on it.
#include <gtest/gtest.h>

#include <list>
#include <optional>

#include "reservation_support.h"
#include "routing_reservation/reservation/exclusive_reservation_policy.h"
#include "routing_reservation/reservation/reservation_client.h"
#include "routing_reservation/reservation/shared_reservation_policy.h"

namespace {

using BasecardConfigV1ki::ReferenceClockSourceSettings;
using nQXAPALS100::tStatus;
using restest::assign;
using restest::DeviceExclusive;
using restest::FakeActivity;
using restest::IdleCall;
using restest::idleCalls;
using restest::recordIdle;
using restest::ReservationTest;
using rfkyoreserve::DeviceActivityContextID;
using rfkyoreserve::DirtinessList;
using rfkyoreserve::PolicyList;
using rfkyoreserve::ReservationClientID;
using rfkyoreserve::ReservationPolicyID;
using rfkyoreserve::ReserveErrorInfo;
using rfkyoreserve_impl::DeviceActivityAccessManager;
using rfkyoreserve_impl::ExclusiveReservationPolicy;
using rfkyoreserve_impl::ReservationClient;
using rfkyoreserve_impl::ReservationClientExternalResources;
using rfkyoreserve_impl::ReservationManager;
using ClockPolicy = rfkyoreserve_impl::SharedReservationSingleSettingsDeployPolicy<ReferenceClockSourceSettings>;
using ExportPolicy = rfkyoreserve_impl::SharedReservationMultipleSettingsDeployPolicy<bool>;
namespace tracker = kalsim::idleTracker;

// Tests how reservation policies, the manager that numbers them and the per-session clients behave
// together. Policies are registered under descriptors and receive IDs, requests name them by ID in
// lists, and the manager works through a list in order, undoing a reserve when one policy refuses.
// A deferral ties a client's hold to an activity, and a callback hears when the client becomes
// busy or idle. A client uses its tracker identifier as its ID and lets go of everything when
// destroyed. The numbers in the lists follow registration order, so reordering registrations
// changes which policies a test addresses.
constexpr int64_t kFailure = restest::kFailure;
constexpr int64_t kHeldByOther = restest::kHeldByOther;

// The device's composite with the five policies of this device, registered in their order (IDs 1
// to 5), and the two engine activities.
struct Device {
  // Declared first because members are initialised in declaration order and the policies below
  // write to it while they are constructed.
  tStatus status;
  // The failure codes passed here are all kFailure, so a test that sees it knows a call was
  // refused but not for which reason.
  ReservationClientExternalResources resources{kFailure, kFailure, kFailure, kFailure, kFailure, kFailure, true};
  DeviceExclusive adcPolicy{"QX-KWAL Exclusive Resource", status};
  DeviceExclusive dacPolicy{"QX-KWEG Exclusive Resource", status};
  // This and dac point into the same object. A copied Device would carry pointers to the
  // original's policies, so it is built in place and not copied.
  ExclusiveReservationPolicy* const adc = &adcPolicy;
  ExclusiveReservationPolicy* const dac = &dacPolicy;
  ClockPolicy clock{"Reference Clock Source", kFailure, kFailure, kFailure, kFailure, kFailure,
                    restest::kClockConflict, status};
  ExportPolicy refOut{"Reference Clock Export To Ref Out", kFailure, kFailure, kFailure, kFailure, kFailure, status};
  ExportPolicy calSynth{"Reference Clock Export To Cal Synth", kFailure, kFailure, kFailure, kFailure, kFailure,
                        status};
  FakeActivity generation{"Generation Engine"};
  FakeActivity acquisition{"Acquisition Engine"};

  Device() {
    // The element type is spelled out because the list mixes pointers to different policy classes,
    // from which the compiler could not deduce a common type.
    for (rfkyoreserve::iReservationPolicy* policy :
         std::initializer_list<rfkyoreserve::iReservationPolicy*>{adc, dac, &clock, &refOut, &calSynth}) {
      manager().registerPolicy(policy, status);
    }
    // Registration order makes the generation engine activity 1 and the acquisition engine
    // activity 2, the numbers that the deferral and lookup tests use.
    resources.getActivityManager().registerActivity(&generation, status);
    resources.getActivityManager().registerActivity(&acquisition, status);
  }
  ReservationManager& manager() { return resources.getReservationManager(); }
};

// A client's settings on every shared policy, as the primitives deploy them.
void deployEverywhere(Device& device, ReservationClientID client, const ReferenceClockSourceSettings& settings) {
  tStatus status;
  device.clock.deploySettings(client, settings, status);
  device.refOut.deploySettings(client, false, status);
  device.calSynth.deploySettings(client, false, status);
  // A fatal assertion in a helper returns from the helper only. The calling test is marked failed
  // but carries on with its next line.
  ASSERT_EQ(status.getCode(), 0);
}

class ManagerTest : public ReservationTest {};

TEST_F(ManagerTest, TheFivePoliciesRegisterAsOneToFiveAndAreFoundBothWays) {
  Device device;
  ASSERT_EQ(device.status.getCode(), 0);
  const char* const descriptors[] = {"QX-KWAL Exclusive Resource", "QX-KWEG Exclusive Resource",
                                     "Reference Clock Source", "Reference Clock Export To Ref Out",
                                     "Reference Clock Export To Cal Synth"};
  for (uint32_t id = 1; id <= 5; ++id) {
    SCOPED_TRACE(descriptors[id - 1]);
    tStatus status;
    // IDs count from 1, which leaves 0 free to mean that no policy was found or registered.
    EXPECT_EQ(device.manager().findToken(descriptors[id - 1], status).value, id);
    qxhtl::String text;
    device.manager().findTokenDescriptor(ReservationPolicyID{id}, 256, text, status);
    EXPECT_STREQ(text.data(), descriptors[id - 1]);
    EXPECT_EQ(status.getCode(), 0);
  }
  // A second policy under a registered descriptor is refused; the first keeps its ID.
  tStatus status;
  DeviceExclusive twinPolicy("Reference Clock Source", status);
    ExclusiveReservationPolicy* const twin = &twinPolicy;
  // The twin can be constructed with a descriptor that is in use; it is the registration that is
  // refused. status then holds an error, so the lookup below uses a record of its own.
  EXPECT_EQ(device.manager().registerPolicy(twin, status).value, 0u);
  EXPECT_EQ(status.getCode(), kFailure);
  tStatus find;
  EXPECT_EQ(device.manager().findToken("Reference Clock Source", find).value, 3u);
}

// Both forms of the list reservation, over [A, B, C] with B held by client 9.
TEST_F(ManagerTest, ARefusedListGivesBackWhatItTookAndNamesThePolicyAndItsHolder) {
  for (bool combined : {false, true}) {
    SCOPED_TRACE(combined ? "combined" : "per policy");
    tStatus status;
    Device device;
    DeviceExclusive cPolicy("C", status);
    ExclusiveReservationPolicy* const c = &cPolicy;
    device.manager().registerPolicy(c, status); // 6
    reservation_ReservationDirtiness ignored;
    ReservationClientID holder;
    // Client 9 takes policy 2 beforehand, so the list 1, 2, 6 succeeds at 1, is refused at 2 and
    // does not reach 6.
    device.dac->reserve(ReservationClientID{9}, ignored, holder, status);

    PolicyList list;
    assign(list, {1, 2, 6});
    ReserveErrorInfo error{};
    DirtinessList dirtiness;
    // The combined form returns a single dirtiness value and the other fills one entry per policy.
    // Both have to give back in the same way.
    if (combined) {
      device.manager().reserve(ReservationClientID{4}, list, error, status);
    } else {
      device.manager().reserve(ReservationClientID{4}, list, dirtiness, error, status);
    }
    EXPECT_EQ(status.getCode(), kHeldByOther);
    EXPECT_EQ(error.failingPolicyID.value, 2u);
    EXPECT_EQ(error.holderID.value, 9u);
    EXPECT_EQ(device.adc->getReservationCount(), 0u); // reserved, then given back
    EXPECT_EQ(device.adc->getHolder().value, 0u);      // as before the request
    EXPECT_EQ(device.dac->getReservationCount(), 1u);
    EXPECT_EQ(c->getHolder().value, 0u); // never touched
    EXPECT_EQ(c->getReservationCount(), 0u);
    // Client 4 never programmed the ADC: reserving it again, it is told to, not that the ADC is as
    // it left it.
    tStatus again;
    // Starts at 1, the clean answer, so the 0 checked below must have been written by the reserve.
    reservation_ReservationDirtiness answer = 1;
    device.adc->reserve(ReservationClientID{4}, answer, holder, again);
    EXPECT_EQ(again.getCode(), 0);
    EXPECT_EQ(answer, 0u);
  }
}

TEST_F(ManagerTest, AnUnregisteredPolicyInAListIsRefusedWithHolderZero) {
  Device device;
  tStatus status;
  reservation_ReservationDirtiness ignored;
  ReservationClientID holder;
  device.adc->reserve(ReservationClientID{9}, ignored, holder, status);
  device.adc->release(ReservationClientID{9}); // A remembers 9 as its last holder
  PolicyList list;
  assign(list, {1, 77});
  ReserveErrorInfo error{};
  DirtinessList dirtiness;
  device.manager().reserve(ReservationClientID{4}, list, dirtiness, error, status);
  EXPECT_EQ(status.getCode(), kFailure);
  EXPECT_EQ(error.failingPolicyID.value, 77u);
  // Policy 1 is taken before 77 fails, and it had client 9 as its last holder. That 9 must not
  // show up as the holder of a policy that does not exist.
  EXPECT_EQ(error.holderID.value, 0u);
  EXPECT_EQ(device.adc->getReservationCount(), 0u);
}

TEST_F(ManagerTest, DirtinessComesPerPolicyInListOrderAndCombinedOnlyWhenAllAreClean) {
  Device device;
  tStatus status;
  PolicyList both;
  assign(both, {1, 2});
  PolicyList adcOnly;
  assign(adcOnly, {1});
  ReserveErrorInfo error{};
  // This round makes client 4 the last holder of both policies. Only the DAC is then marked dirty,
  // so the next reserve should answer 1 for policy 1 and 0 for policy 2.
  device.manager().reserve(ReservationClientID{4}, both, error, status);
  device.manager().release(ReservationClientID{4}, both, status);
  device.dac->markDirty();

  DirtinessList dirtiness;
  dirtiness.resize(5, 3, status); // extra entries go
  device.manager().reserve(ReservationClientID{4}, both, dirtiness, error, status);
  ASSERT_EQ(status.getCode(), 0);
  ASSERT_EQ(dirtiness.size(), 2u);
  EXPECT_EQ(dirtiness[0], 1u);
  EXPECT_EQ(dirtiness[1], 0u);
  device.manager().release(ReservationClientID{4}, both, status);
  // The reserve above used up the DAC's dirty mark: it answered 0 once, and now that client 4
  // comes back with nothing marked since, both are clean and the combined answer is 1.
  EXPECT_EQ(device.manager().reserve(ReservationClientID{4}, both, error, status), 1u);
  device.dac->markDirty();
  // Policy 1 answers 1 and policy 2 answers 0, so together they give 0. The ADC alone still gives
  // 1, which shows the mark belongs to one policy and not to the client.
  EXPECT_EQ(device.manager().reserve(ReservationClientID{4}, both, error, status), 0u);
  EXPECT_EQ(device.manager().reserve(ReservationClientID{4}, adcOnly, error, status), 1u);
  EXPECT_EQ(status.getCode(), 0);

  PolicyList empty;
  // With no policy in the list there is nothing dirty, so the combined answer is 1. The per-policy
  // form shrinks the two entries left from before to none.
  EXPECT_EQ(device.manager().reserve(ReservationClientID{4}, empty, error, status), 1u);
  device.manager().reserve(ReservationClientID{4}, empty, dirtiness, error, status);
  EXPECT_EQ(dirtiness.size(), 0u);
  EXPECT_EQ(status.getCode(), 0);

  // A status that already holds an error: 1, and nothing reserved.
  tStatus failed;
  restest::setTestCode(failed, -1);
  // The ADC has been reserved three times since its last release, so the count is captured here
  // and compared, not expected to be zero.
  const uint32_t held = device.adc->getReservationCount();
  // The 1 returned here does not mean that anything was reserved; the return value says something
  // about the resources only when the status holds no error.
  EXPECT_EQ(device.manager().reserve(ReservationClientID{4}, both, error, failed), 1u);
  EXPECT_EQ(device.adc->getReservationCount(), held);
}

TEST_F(ManagerTest, AListReleaseStopsAtTheFirstUnregisteredPolicy) {
  Device device;
  tStatus status;
  PolicyList held;
  assign(held, {1, 2});
  ReserveErrorInfo error{};
  device.manager().reserve(ReservationClientID{4}, held, error, status);
  PolicyList list;
  assign(list, {1, 77, 2});
  // Unlike a refused reserve, a failed release is not undone: policy 1 is released and stays so,
  // 77 stops the walk, and policy 2 keeps its reservation.
  device.manager().release(ReservationClientID{4}, list, status);
  EXPECT_EQ(status.getCode(), kFailure);
  EXPECT_EQ(device.adc->getReservationCount(), 0u);
  EXPECT_EQ(device.dac->getReservationCount(), 1u);
}

// Deferrals through a manager whose idle callback records its calls.
TEST_F(ManagerTest, ADeferralReportsTheClientBusyUnlessAPolicyRefused) {
  // One deferral and its expected outcome: the resulting code, whether policies 1 and 2 end up
  // deferred, and the callback calls, each starting with the client and its idle flag.
  struct Case {
    const char* name;
    uint32_t activity; // 1 is registered
    std::initializer_list<uint32_t> list;
    int64_t code;
    bool adcDeferred;
    bool dacDeferred;
    std::vector<IdleCall> calls;
  };
  // An error part way leaves earlier deferrals standing: 1, 77, 2 leaves A deferred and B not, and
  // 2, 3 leaves B deferred. In both cases the client is not reported busy. With an empty list no
  // policy can refuse, so the callback is called even for an unregistered activity.
  const Case cases[] = {
      {"registered activity", 1, {1, 2}, 0, true, true, {{4, false, 0}}},
      {"registered activity, empty list", 1, {}, 0, false, false, {{4, false, 0}}},
      {"unregistered activity", 5, {1, 2}, kFailure, false, false, {}},
      {"unregistered activity, empty list", 5, {}, kFailure, false, false, {{4, false, kFailure}}},
      {"unregistered policy", 1, {1, 77, 2}, kFailure, true, false, {}},
      {"policy refuses", 1, {2, 3}, kFailure, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded calls are shared between rounds, so they are emptied before each case for the
    // exact comparison at the end to hold.
    idleCalls().clear();
    tStatus status;
    DeviceActivityAccessManager activities(kFailure, kFailure, kFailure, kFailure, kFailure);
    // The recording callback replaces the tracker's notifier, so client 4 needs no live tracker
    // identifier in this test.
    ReservationManager manager(&activities, recordIdle, kFailure, kFailure, kFailure, kFailure, kFailure);
    FakeActivity engine;
    activities.registerActivity(&engine, status);
    DeviceExclusive adcPolicy("A", status);
    ExclusiveReservationPolicy* const adc = &adcPolicy;
    DeviceExclusive dacPolicy("B", status);
    ExclusiveReservationPolicy* const dac = &dacPolicy;
    DeviceExclusive thirdPolicy("C", status);
    ExclusiveReservationPolicy* const third = &thirdPolicy;
    manager.registerPolicy(adc, status);
    manager.registerPolicy(dac, status);
    manager.registerPolicy(third, status); // held by nobody: refuses a deferral
    PolicyList held;
    assign(held, {1, 2});
    ReserveErrorInfo error{};
    // Only policies 1 and 2 are reserved. The third stays free so that a list naming it meets a
    // refusal.
    manager.reserve(ReservationClientID{4}, held, error, status);
    ASSERT_EQ(status.getCode(), 0);

    PolicyList list;
    assign(list, c.list);
    manager.deferReleaseUntilIdle(ReservationClientID{4}, DeviceActivityContextID{c.activity}, list, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(adc->isReleaseDeferred(), c.adcDeferred);
    EXPECT_EQ(dac->isReleaseDeferred(), c.dacDeferred);
    EXPECT_EQ(idleCalls(), c.calls);
  }
}

// The calibration synthesizer's export answers a deferral by a client that holds nothing there with
// a warning: a list naming it defers none of its policies, reports no busy client, and answers the
// warning (or the caller's own).
TEST_F(ManagerTest, AListThatAPolicyRefusesWithAWarningDefersNone) {
  constexpr int64_t kNotReservedWarning = 1074097800;
  // The deferral runs once with an empty status and once with a warning already in it, to show
  // which of two warnings the caller ends up with.
  for (const int64_t incoming : {int64_t{0}, int64_t{34816}}) {
    SCOPED_TRACE(incoming);
    idleCalls().clear();
    tStatus status;
    DeviceActivityAccessManager activities(kFailure, kFailure, kFailure, kFailure, kFailure);
    ReservationManager manager(&activities, recordIdle, kFailure, kFailure, kFailure, kFailure, kFailure);
    FakeActivity engine;
    activities.registerActivity(&engine, status);
    DeviceExclusive adcPolicy("A", status);
    ExportPolicy calSynth("Reference Clock Export To Cal Synth", kFailure, kNotReservedWarning, kFailure, kFailure,
                          kFailure, status);
    manager.registerPolicy(&adcPolicy, status);
    manager.registerPolicy(&calSynth, status);
    // Client 5's record gives the export policy something to hold while client 4 still has nothing
    // there, so the refusal depends on the client and not on an empty policy.
    calSynth.deploySettings(ReservationClientID{5}, true, status); // another client's record
    PolicyList held;
    assign(held, {1});
    ReserveErrorInfo error{};
    manager.reserve(ReservationClientID{4}, held, error, status);
    ASSERT_EQ(status.getCode(), 0);

    PolicyList list;
    assign(list, {1, 2});
    tStatus checked;
    // checkDeferral gives the same answer as the deferral itself would, and the manager can be
    // asked for it before anything is deferred.
    manager.checkDeferral(ReservationClientID{4}, DeviceActivityContextID{1}, list, checked);
    EXPECT_EQ(checked.getCode(), kNotReservedWarning);
    tStatus deferred;
    if (incoming != 0) deferred.setCode(incoming, "test", "manager_test", __LINE__);
    manager.deferReleaseUntilIdle(ReservationClientID{4}, DeviceActivityContextID{1}, list, deferred);
    // An incoming warning is kept, so 34816 stays 34816. With 0 coming in, the policy's own
    // warning 1074097800 is written.
    EXPECT_EQ(deferred.getCode(), incoming != 0 ? incoming : kNotReservedWarning);
    // Policy A comes first in the list and is held by client 4, so it could have accepted. It must
    // still be untouched, unlike after an error part way through a list.
    EXPECT_FALSE(adcPolicy.isReleaseDeferred());
    EXPECT_EQ(calSynth.findRecord(ReservationClientID{4}), nullptr);
    EXPECT_TRUE(idleCalls().empty());
  }
}

TEST_F(ManagerTest, ReleaseAllAndDeviceResetReachEveryPolicy) {
  Device device;
  ReservationClientID client{4};
  // Deploying creates the client's record in each shared policy, which is what the findRecord
  // checks below expect to see disappear.
  deployEverywhere(device, client, {1, 0, 10000000});
  PolicyList all;
  assign(all, {1, 2, 3, 4, 5});
  ReserveErrorInfo error{};
  tStatus status;
  device.manager().reserve(client, all, error, status);
  // The second reserve raises the counts above one, so a reset that undid only a single
  // reservation would leave something held.
  device.manager().reserve(client, all, error, status);
  ASSERT_EQ(status.getCode(), 0);
  device.manager().setIsListModeActive(client, true, status);
  EXPECT_EQ(status.getCode(), 0);

  device.manager().deviceReset();
  EXPECT_EQ(device.adc->getReservationCount(), 0u);
  EXPECT_EQ(device.clock.findRecord(client), nullptr);

  // The reset removed the client's records together with its reservations, so the settings are
  // deployed again before the second half.
  deployEverywhere(device, client, {1, 0, 10000000});
  device.manager().reserve(client, all, error, status);
  // releaseAll takes only a client and no list; the policies it reaches are the registered ones,
  // and the shared ones drop the client's record as well.
  device.manager().releaseAll(client);
  EXPECT_EQ(device.adc->getReservationCount(), 0u);
  EXPECT_EQ(device.dac->getReservationCount(), 0u);
  EXPECT_EQ(device.clock.findRecord(client), nullptr);
  EXPECT_EQ(device.refOut.findRecord(client), nullptr);
  EXPECT_EQ(device.calSynth.findRecord(client), nullptr);
}

TEST_F(ManagerTest, UnregisteringAPolicyFreesItsIDAndLeavesThePolicy) {
  Device device;
  tStatus status;
  device.manager().unregisterPolicy(ReservationPolicyID{77}, status);
  EXPECT_EQ(status.getCode(), kFailure);
  // The refused call left an error in status, so the successful part runs on a record of its own.
  tStatus ok;
  device.manager().unregisterPolicy(ReservationPolicyID{5}, ok);
  EXPECT_EQ(ok.getCode(), 0);
  // The manager refers to the policy but does not own it. After unregistering, the object is still
  // usable and can be registered again.
  EXPECT_STREQ(device.calSynth.getDescriptor(), "Reference Clock Export To Cal Synth");
  tStatus find;
  EXPECT_EQ(device.manager().findToken("Reference Clock Export To Cal Synth", find).value, 0u);
  EXPECT_EQ(find.getCode(), kFailure);
  // Registered again it gets the largest ID plus one, which is 5 again.
  EXPECT_EQ(device.manager().registerPolicy(&device.calSynth, ok).value, 5u);
}

// Without memory for the registry node the descriptor is not left bound to an unused ID.
TEST_F(ManagerTest, ARegistrationWithoutMemoryKeepsNothing) {
  tStatus status;
  ReservationClientExternalResources resources(kFailure, kFailure, kFailure, kFailure, kFailure, kFailure, true);
  DeviceExclusive adcPolicy("QX-KWAL Exclusive Resource", status);
    ExclusiveReservationPolicy* const adc = &adcPolicy;
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 3); // after the token's node and descriptor
  EXPECT_EQ(resources.getReservationManager().registerPolicy(adc, status).value, 0u);
  // The memory failure comes back as its own code, -52000, and not as the kFailure the manager was
  // constructed with.
  EXPECT_EQ(status.getCode(), -52000);
  tStatus again;
  // The retry gets ID 1 under the same descriptor, so the failed attempt used up neither. Had the
  // descriptor stayed bound, this would be refused as a duplicate.
  EXPECT_EQ(resources.getReservationManager().registerPolicy(adc, again).value, 1u);
  EXPECT_EQ(again.getCode(), 0);
}

TEST_F(ManagerTest, ActivitiesRegisterUnderTheirNames) {
  Device device;
  DeviceActivityAccessManager& activities = device.resources.getActivityManager();
  tStatus status;
  EXPECT_EQ(activities.findToken("Acquisition Engine", status).value, 2u);
  // The lookup answers the very object that was registered, so the activity has to outlive its
  // registration.
  EXPECT_EQ(activities.getActivity(DeviceActivityContextID{1}, status), &device.generation);
  EXPECT_EQ(status.getCode(), 0);
  // An ID that was not handed out gives null together with an error, so a caller can test either
  // one.
  EXPECT_EQ(activities.getActivity(DeviceActivityContextID{3}, status), nullptr);
  EXPECT_EQ(status.getCode(), kFailure);
  tStatus gone;
  activities.unregisterActivity(DeviceActivityContextID{1}, gone);
  EXPECT_EQ(activities.getActivity(DeviceActivityContextID{1}, gone), nullptr);
  EXPECT_EQ(gone.getCode(), kFailure);
}

TEST_F(ManagerTest, TheMetaresourceRegistryKeepsCopiesOfChildLists) {
  Device device;
  auto& meta = device.resources.getMetaresourceManager();
  PolicyList children;
  tStatus status;
  // Nothing registers children on this device.
  meta.findReservableChildIDs(ReservationPolicyID{3}, 8, children, status);
  EXPECT_EQ(status.getCode(), kFailure);

  PolicyList given;
  assign(given, {4, 5});
  tStatus ok;
  meta.registerReservableChildIDs(ReservationPolicyID{3}, given, ok);
  // Reusing the caller's list after registering must not change the registry, which still answers
  // 4 and 5 below.
  assign(given, {1});
  // The maximum of 2 equals the number of children and is accepted. The first refusal below asks
  // with 1 and fails.
  meta.findReservableChildIDs(ReservationPolicyID{3}, 2, children, ok);
  ASSERT_EQ(ok.getCode(), 0);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].value, 4u);
  EXPECT_EQ(children[1].value, 5u);
  ASSERT_NE(meta.getReservableChildIDs(ReservationPolicyID{3}, ok), nullptr);
  EXPECT_EQ(meta.getReservableChildIDs(ReservationPolicyID{3}, ok)->size(), 2u);

  struct Case {
    const char* name;
    // A lambda without captures converts to a plain function pointer, and this signature fixes the
    // types of its auto parameters.
    void (*call)(rfkyoreserve_impl::ReservationPolicyMetaresourceManager&, PolicyList&, tStatus&);
  };
  const Case refusals[] = {
      {"maximum below the count",
       [](auto& m, PolicyList& out, tStatus& s) { m.findReservableChildIDs(ReservationPolicyID{3}, 1, out, s); }},
      {"parent 0", [](auto& m, PolicyList& out, tStatus& s) { m.registerReservableChildIDs(ReservationPolicyID{0}, out, s); }},
      {"registered already",
       [](auto& m, PolicyList& out, tStatus& s) { m.registerReservableChildIDs(ReservationPolicyID{3}, out, s); }},
      {"unregister unknown",
       [](auto& m, PolicyList&, tStatus& s) { m.unregisterReservableChildIDs(ReservationPolicyID{2}, s); }},
  };
  // children still holds the two IDs read above. It serves as input to some calls and output of
  // others, and its size is checked after each to show that a refusal leaves it alone.
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    tStatus refused;
    c.call(meta, children, refused);
    EXPECT_EQ(refused.getCode(), kFailure);
    EXPECT_EQ(children.size(), 2u);
  }
  meta.unregisterReservableChildIDs(ReservationPolicyID{3}, ok);
  EXPECT_EQ(meta.getReservableChildIDs(ReservationPolicyID{3}, ok), nullptr);
  EXPECT_EQ(ok.getCode(), kFailure);
}

TEST_F(ManagerTest, TheTrackerNotifierRecordsTheIdleFlagAndRefusesClientZero) {
  tStatus status;
  const uint32_t id = rfCompositeIdleTracker_createIdleID(&status);
  // The client's ID value is passed on as the tracker identifier, so the flag of id itself
  // changes.
  rfkyoreserve_impl::idleTrackerNotifier(ReservationClientID{id}, false, status);
  EXPECT_EQ(tracker::idleFlag(id), false);
  // Client 0 is refused with its own code, -52005. status held no error before this call, so the
  // code comes from this refusal.
  rfkyoreserve_impl::idleTrackerNotifier(ReservationClientID{0}, true, status);
  EXPECT_EQ(status.getCode(), -52005);
  EXPECT_EQ(tracker::idleFlag(id), false);
  rfCompositeIdleTracker_releaseIdleID(id, &status); // ignored: the status holds an error
  tStatus cleanup;
  rfCompositeIdleTracker_releaseIdleID(id, &cleanup);
}

// ---- Clients ----------------------------------------------------------------------------------------

class ClientTest : public ReservationTest {};

TEST_F(ClientTest, AClientIsATrackerIdentifierBoundToItsSessionsDescriptor) {
  Device device;
  tStatus status;
  {
    // The inner scope ends the client's life before the last check, which expects its identifier
    // to be gone from the tracker.
    ReservationClient client("session one", device.resources, status);
    ASSERT_EQ(status.getCode(), 0);
    const ReservationClientID id = client.getReservationClientID();
    EXPECT_EQ(id.value, 1u);
    EXPECT_EQ(tracker::liveIds(), std::vector<uint32_t>{1});
    qxhtl::String text;
    client.findReservationClientIDDescriptor(id, 256, text, status);
    EXPECT_STREQ(text.data(), "session one");
    client.findReservationPolicyIDDescriptor(ReservationPolicyID{2}, 256, text, status);
    EXPECT_STREQ(text.data(), "QX-KWEG Exclusive Resource");
    EXPECT_EQ(client.findReservationPolicyID("Reference Clock Source", status).value, 3u);
    EXPECT_EQ(client.findDeviceActivityContextID("Acquisition Engine", status).value, 2u);
    EXPECT_EQ(status.getCode(), 0);
    PolicyList children;
    client.findReservableChildIDs(ReservationPolicyID{1}, 8, children, status);
    EXPECT_EQ(status.getCode(), kFailure);
    // status already holds the error from the lookup above, so a separate record is needed to see
    // that this call fails by itself.
    tStatus none;
    EXPECT_EQ(client.getReservableChildIDs(ReservationPolicyID{1}, none), nullptr);
    EXPECT_EQ(none.getCode(), kFailure);
  }
  EXPECT_TRUE(tracker::liveIds().empty());
}

TEST_F(ClientTest, AnExclusiveResourceHeldByOneClientRefusesAnotherUntilTheFirstGoes) {
  Device device;
  tStatus status;
  // Held in an optional so that the first client can be destroyed in the middle of the test while
  // b and the device live on.
  auto a = std::make_optional<ReservationClient>("A", device.resources, status);
  ReservationClient b("B", device.resources, status);
  PolicyList adc;
  assign(adc, {1});
  DirtinessList dirtiness;
  ReserveErrorInfo error{};
  a->reserve(adc, dirtiness, error, status);
  deployEverywhere(device, b.getReservationClientID(), {0, 0, 0});
  PolicyList list;
  // The clock comes first, so it is reserved before the ADC refuses. The count of 0 checked below
  // shows that a shared policy is given back too, while the record made by deploying stays.
  assign(list, {3, 1});
  tStatus refused;
  b.reserve(list, dirtiness, error, refused);
  EXPECT_EQ(refused.getCode(), kHeldByOther);
  EXPECT_EQ(error.failingPolicyID.value, 1u);
  EXPECT_EQ(error.holderID.value, a->getReservationClientID().value);
  EXPECT_EQ(device.clock.findRecord(b.getReservationClientID())->reservationCount, 0u);

  // Destroying the first client frees the ADC, so the same list that was refused a moment ago now
  // succeeds for b.
  a.reset();
  b.reserve(list, dirtiness, error, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(device.adc->getHolder(), b.getReservationClientID());
  EXPECT_EQ(tracker::liveIds(), std::vector<uint32_t>{b.getReservationClientID().value});
}

TEST_F(ClientTest, DestroyingAClientReleasesEverythingItHoldsAndItsID) {
  Device device;
  tStatus status;
  {
    ReservationClient client("session", device.resources, status);
    const ReservationClientID id = client.getReservationClientID();
    deployEverywhere(device, id, {4, 2, 0});
    PolicyList all;
    assign(all, {1, 2, 3, 4, 5});
    DirtinessList dirtiness;
    ReserveErrorInfo error{};
    client.reserve(all, dirtiness, error, status);
    // Reserved twice, so the destructor has to clear whole counts and cannot get by with one
    // release per policy.
    client.reserve(all, dirtiness, error, status);
    PolicyList deferred;
    assign(deferred, {2, 3});
    // Policies 2 and 3 are deferred while 1, 4 and 5 are plainly held, so destruction has to end
    // both kinds of hold, although the engine has not gone idle.
    client.deferReleaseUntilIdle(DeviceActivityContextID{1}, deferred, status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(tracker::idleFlag(id.value), false);
  }
  EXPECT_EQ(device.adc->getReservationCount(), 0u);
  EXPECT_EQ(device.dac->getReservationCount(), 0u);
  EXPECT_FALSE(device.dac->isReleaseDeferred());
  // The client and its id variable are out of scope here. The literal 1 is its ID, since it was
  // the first identifier made in this test.
  EXPECT_EQ(device.clock.findRecord(ReservationClientID{1}), nullptr);
  EXPECT_EQ(device.refOut.findRecord(ReservationClientID{1}), nullptr);
  EXPECT_EQ(device.calSynth.findRecord(ReservationClientID{1}), nullptr);
  EXPECT_TRUE(tracker::liveIds().empty());
}

TEST_F(ClientTest, TheCachedListIsReservedReleasedAndDeferredAsOne) {
  Device device;
  tStatus status;
  ReservationClient client("session", device.resources, status);
  const ReservationClientID id = client.getReservationClientID();
  PolicyList list;
  assign(list, {1, 2});
  client.setReservationCache(list, status);
  assign(list, {5}); // the cache is a copy
  // 7 is neither of the two answers, so the checks below can pass only if reserveCache writes the
  // value.
  reservation_ReservationDirtiness dirtiness = 7;
  ReserveErrorInfo error{};
  client.reserveCache(dirtiness, error, status);
  EXPECT_EQ(dirtiness, 0u);
  EXPECT_EQ(device.adc->getReservationCount(), 1u);
  EXPECT_EQ(device.dac->getReservationCount(), 1u);
  client.releaseCache(status);
  // The client was the last holder and nothing was marked dirty in between, so the second reserve
  // answers 1 where the first answered 0.
  client.reserveCache(dirtiness, error, status);
  EXPECT_EQ(dirtiness, 1u);
  client.deferReleaseCacheUntilIdle(DeviceActivityContextID{2}, status);
  EXPECT_TRUE(device.adc->isReleaseDeferred());
  EXPECT_EQ(tracker::idleFlag(id.value), false);
  client.releaseCache(status); // both to 0: the policies report the client idle again
  EXPECT_EQ(tracker::idleFlag(id.value), true);
  client.setIsListModeActive(true, status);
  EXPECT_EQ(status.getCode(), 0);

  // A cache that cannot grow stays as it was.
  PolicyList longer;
  assign(longer, {1, 2, 3, 4, 5, 1, 2, 3, 4});
  // Armed only after the longer list has been filled, because filling it may allocate too and
  // would then use up the failure.
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  tStatus full;
  client.setReservationCache(longer, full);
  EXPECT_EQ(full.getCode(), -52000);
  client.reserveCache(dirtiness, error, status);
  EXPECT_EQ(device.adc->getReservationCount(), 1u);
  // Policy 3 is only in the longer list. No clock record, together with one ADC reservation, shows
  // that the cache still names just 1 and 2.
  EXPECT_EQ(device.clock.findRecord(id), nullptr);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(ClientTest, AClientWhoseIDCouldNotBeMadeHoldsNothingAndGivesNothingBack) {
  Device device;
  // Has to be armed before the client is constructed, because the constructor is what creates the
  // tracker identifier.
  kalsim::faults::failNth(kalsim::FaultPoint::IdleIdCreation, 1);
  tStatus status;
  {
    ReservationClient client("session", device.resources, status);
    EXPECT_EQ(status.getCode(), tracker::kCodeCreateFailed);
    EXPECT_EQ(client.getReservationClientID().value, 0u);
    PolicyList list;
    assign(list, {1});
    DirtinessList dirtiness;
    ReserveErrorInfo error{};
    tStatus refused;
    // A client with ID 0 can still be called, but its reserve is refused, even with a clean status
    // and a free resource.
    client.reserve(list, dirtiness, error, refused);
    EXPECT_EQ(refused.getCode(), kFailure);
  }
  EXPECT_TRUE(tracker::liveIds().empty());
  EXPECT_EQ(device.adc->getReservationCount(), 0u);
}

// Client 4 holds A with its release deferred until the engine is idle. A list {A, B} that B refuses
// (client 5 holds B) is given back: the deferral client 4 had on A still stands, so client 6 gets A
// once the engine is idle, as it would have without the refused request. The same for a reserve of
// {A} given back after it succeeded (a request whose result words could not reach the caller).
TEST_F(ManagerTest, AnUndoneReserveKeepsTheClientsEarlierDeferral) {
  for (bool refusedList : {true, false}) {
    SCOPED_TRACE(refusedList ? "refused list" : "request-level giveBack");
    restest::idleCalls().clear();
    tStatus status;
    DeviceActivityAccessManager activities(restest::kFailure, restest::kFailure, restest::kFailure, restest::kFailure,
                                           restest::kFailure);
    ReservationManager manager(&activities, restest::recordIdle, restest::kFailure, restest::kFailure,
                               restest::kFailure, restest::kFailure, restest::kFailure);
    FakeActivity engine;
    activities.registerActivity(&engine, status);
    DeviceExclusive a("A", status);
    DeviceExclusive b("B", status);
    manager.registerPolicy(&a, status);
    manager.registerPolicy(&b, status);
    ASSERT_EQ(status.getCode(), 0);
    PolicyList onlyA, onlyB, both;
    restest::assign(onlyA, {1});
    restest::assign(onlyB, {2});
    restest::assign(both, {1, 2});
    ReserveErrorInfo error{};
    manager.reserve(ReservationClientID{4}, onlyA, error, status);
    manager.reserve(ReservationClientID{5}, onlyB, error, status);
    manager.deferReleaseUntilIdle(ReservationClientID{4}, DeviceActivityContextID{1}, onlyA, status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_TRUE(a.isReleaseDeferred());

    tStatus failed;
    if (refusedList) {
      // Policy A is reserved a second time for client 4 before B refuses. Undoing that must
      // restore the deferral as well as lower the count.
      manager.reserve(ReservationClientID{4}, both, error, failed);
      EXPECT_NE(failed.getCode(), 0);
    } else {
      manager.reserve(ReservationClientID{4}, onlyA, error, failed);
      ASSERT_EQ(failed.getCode(), 0);
      tStatus undo;
      // The reserve succeeded, so the manager has nothing to undo by itself; the caller asks for
      // it with the same client and the same list.
      manager.giveBack(ReservationClientID{4}, onlyA, undo);
    }
    EXPECT_TRUE(a.isReleaseDeferred()) << "the deferral client 4 had before the failed request";

    // Setting the flag is enough. The deferral is completed when client 6's reserve finds the
    // engine idle, so if the deferral had been lost client 4 would still hold A.
    engine.idle = true;
    tStatus other;
    manager.reserve(ReservationClientID{6}, onlyA, error, other);
    EXPECT_EQ(other.getCode(), 0) << "client 6 after the engine went idle (holder " << error.holderID.value << ")";
  }
}

} // namespace

// A policy named twice in a list, and a refused list beside another client's deferral: what a
// give-back leaves is what a run without the failed request leaves.
namespace giveback {

// A smaller setup than Device: two exclusive policies and a clock, registered as 1, 2 and 3, with
// a recording callback. The activities must be declared before the manager, which takes their
// address, and status before the policies that write to it.
struct Rig {
  tStatus status;
  DeviceActivityAccessManager activities{restest::kFailure, restest::kFailure, restest::kFailure, restest::kFailure,
                                         restest::kFailure};
  ReservationManager manager{&activities, restest::recordIdle, restest::kFailure, restest::kFailure,
                             restest::kFailure, restest::kFailure, restest::kFailure};
  FakeActivity engine;
  DeviceExclusive a{"A", status};
  DeviceExclusive b{"B", status};
  ClockPolicy clock{"Clock", kFailure, kFailure, kFailure, kFailure, kFailure, restest::kClockConflict, status};
  Rig() {
    // The recorded calls outlive a Rig, so each new one starts by dropping what an earlier round
    // left behind.
    idleCalls().clear();
    activities.registerActivity(&engine, status);
    manager.registerPolicy(&a, status); // 1
    manager.registerPolicy(&b, status); // 2
    manager.registerPolicy(&clock, status); // 3
  }
  // A std::list does not move its elements when it grows, so references returned earlier stay
  // valid while more lists are added.
  std::list<PolicyList> lists;
  // Builds a policy list inside a call expression. The result lives as long as the Rig, and each
  // call makes a new list.
  const PolicyList& list(std::initializer_list<uint32_t> ids) {
    PolicyList& l = lists.emplace_back();
    assign(l, ids);
    return l;
  }
};

// Same policy twice in a refused list / in a given-back list: client 4's deferral on A.
TEST(GiveBackTest, DuplicateInRefusedOrGivenBackListKeepsDeferralExclusive) {
  for (bool refusedList : {true, false}) {
    SCOPED_TRACE(refusedList ? "refused list {A,A,B}" : "giveBack {A,A}");
    Rig r;
    ReserveErrorInfo error{};
    r.manager.reserve(ReservationClientID{4}, r.list({1}), error, r.status);
    r.manager.reserve(ReservationClientID{5}, r.list({2}), error, r.status);
    r.manager.deferReleaseUntilIdle(ReservationClientID{4}, DeviceActivityContextID{1}, r.list({1}), r.status);
    ASSERT_EQ(r.status.getCode(), 0);
    tStatus failed;
    if (refusedList) {
      // Client 4 already holds A once. The two entries for policy 1 take the count from 1 to 3, B
      // refuses, and two steps back must end at 1 with the deferral still set.
      r.manager.reserve(ReservationClientID{4}, r.list({1, 1, 2}), error, failed);
      EXPECT_EQ(failed.getCode(), kHeldByOther);
    } else {
      r.manager.reserve(ReservationClientID{4}, r.list({1, 1}), error, failed);
      ASSERT_EQ(failed.getCode(), 0);
      tStatus undo;
      // The list given back repeats the policy as often as the reserve did, so that each
      // reservation is undone once.
      r.manager.giveBack(ReservationClientID{4}, r.list({1, 1}), undo);
    }
    EXPECT_TRUE(r.a.isReleaseDeferred());
    EXPECT_EQ(r.a.getReservationCount(), 1u);
    r.engine.idle = true;
    tStatus other;
    r.manager.reserve(ReservationClientID{6}, r.list({1}), error, other);
    EXPECT_EQ(other.getCode(), 0) << "client 6 after engine idle; holder " << error.holderID.value;
  }
}

// Same policy twice on an unheld exclusive policy last held by client 7: afterwards 7 should find it
// as it left it (as without the failed request), and the tracker should not be told anything about 4.
TEST(GiveBackTest, DuplicateGivenBackOnFreePolicyRestoresPreviousHolder) {
  Rig r;
  ReserveErrorInfo error{};
  // 7 has deferred a release once, so the policy has an idle callback.
  r.manager.reserve(ReservationClientID{7}, r.list({1}), error, r.status);
  r.manager.release(ReservationClientID{7}, r.list({1}), r.status);
  ASSERT_EQ(r.a.getHolder().value, 7u);
  r.manager.reserve(ReservationClientID{7}, r.list({1}), error, r.status);
  r.manager.deferReleaseUntilIdle(ReservationClientID{7}, DeviceActivityContextID{1}, r.list({1}), r.status);
  // An explicit release ends the hold at once, though the engine is still busy, and leaves client
  // 7 as the last holder with a count of 0.
  r.manager.release(ReservationClientID{7}, r.list({1}), r.status); // ends 7's hold
  ASSERT_EQ(r.status.getCode(), 0);
  ASSERT_EQ(r.a.getReservationCount(), 0u);
  // Client 7's own deferral and release may have been recorded, so they are cleared to leave only
  // what the request of client 4 causes.
  idleCalls().clear();
  tStatus failed;
  r.manager.reserve(ReservationClientID{4}, r.list({1, 1}), error, failed);
  ASSERT_EQ(failed.getCode(), 0);
  tStatus undo;
  r.manager.giveBack(ReservationClientID{4}, r.list({1, 1}), undo);
  // At the second of the two reserves the holder is already 4, so the 7 expected here has to be
  // what stood before the first one.
  EXPECT_EQ(r.a.getHolder().value, 7u);
  EXPECT_TRUE(idleCalls().empty()) << "tracker told: " << (idleCalls().empty() ? IdleCall{} : idleCalls()[0]);
  DirtinessList d;
  tStatus s;
  r.manager.reserve(ReservationClientID{7}, r.list({1}), d, error, s);
  ASSERT_EQ(s.getCode(), 0);
  // 1 means that client 7 finds the resource as it left it, so the passing hold of client 4 must
  // not count as a change.
  EXPECT_EQ(d[0], 1u) << "7 told to reprogram though nothing touched the resource";
}

// Shared policy: client 4 holds the clock with a deferral; {clock, clock, B} refused.
TEST(GiveBackTest, DuplicateInRefusedListKeepsDeferralShared) {
  for (bool refusedList : {true, false}) {
    SCOPED_TRACE(refusedList ? "refused list {C,C,B}" : "giveBack {C,C}");
    Rig r;
    ReserveErrorInfo error{};
    ReferenceClockSourceSettings s4{};
    // The clock is shared, so client 4 first gets a record through its settings; that record then
    // carries its reservation count and its deferral.
    r.clock.deploySettings(ReservationClientID{4}, s4, r.status);
    r.manager.reserve(ReservationClientID{4}, r.list({3}), error, r.status);
    r.manager.reserve(ReservationClientID{5}, r.list({2}), error, r.status);
    r.manager.deferReleaseUntilIdle(ReservationClientID{4}, DeviceActivityContextID{1}, r.list({3}), r.status);
    ASSERT_EQ(r.status.getCode(), 0);
    tStatus failed;
    if (refusedList) {
      // The clock's count for client 4 goes from 1 to 3 before B, held by client 5, refuses. It
      // has to come back to 1.
      r.manager.reserve(ReservationClientID{4}, r.list({3, 3, 2}), error, failed);
      EXPECT_EQ(failed.getCode(), kHeldByOther);
    } else {
      r.manager.reserve(ReservationClientID{4}, r.list({3, 3}), error, failed);
      ASSERT_EQ(failed.getCode(), 0);
      tStatus undo;
      r.manager.giveBack(ReservationClientID{4}, r.list({3, 3}), undo);
    }
    // A shared policy keeps its count and deferral per client, so both are read from client 4's
    // record and not from the policy as a whole.
    const auto* rec = r.clock.findRecord(ReservationClientID{4});
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->reservationCount, 1u);
    EXPECT_TRUE(rec->releaseDeferred);
  }
}


// A refused list whose first policy completed client 5's deferred release (exclusive): 5 and 7 see
// what they would have seen without the refused request.
TEST(GiveBackTest, RefusedListThatCompletedAnotherClientsDeferral) {
  Rig r;
  ReserveErrorInfo error{};
  r.manager.reserve(ReservationClientID{5}, r.list({1}), error, r.status);
  r.manager.deferReleaseUntilIdle(ReservationClientID{5}, DeviceActivityContextID{1}, r.list({1}), r.status);
  r.manager.reserve(ReservationClientID{6}, r.list({2}), error, r.status);
  ASSERT_EQ(r.status.getCode(), 0);
  // With the engine idle before client 4 asks, its reserve of A completes client 5's deferred
  // release and succeeds. Client 6 then refuses B.
  r.engine.idle = true;
  tStatus failed;
  r.manager.reserve(ReservationClientID{4}, r.list({1, 2}), error, failed);
  EXPECT_EQ(failed.getCode(), kHeldByOther);
  EXPECT_EQ(r.a.getHolder().value, 5u);
  // The completed release is not brought back: client 5 returns as the last holder, but with a
  // count of 0, as it would be once its deferral had run out.
  EXPECT_EQ(r.a.getReservationCount(), 0u);
  DirtinessList d;
  tStatus s;
  r.manager.reserve(ReservationClientID{5}, r.list({1}), d, error, s);
  EXPECT_EQ(s.getCode(), 0);
  // Client 4 held A only within the refused request, so client 5 is told that the resource is as
  // it left it.
  EXPECT_EQ(d[0], 1u);
}

} // namespace giveback
