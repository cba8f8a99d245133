/*
 * Resolves lists of policy IDs through the registry and applies one operation to each policy in
 * turn. The reservations themselves live in the policies; the manager keeps only the registry, the
 * activity lookup and the idle callback it hands out with deferrals. The list operations differ in
 * how they treat a failure: reserve undoes its earlier steps, release stops and keeps them, and
 * giveBack carries on to the end. The two check methods let a caller find a refusal before
 * anything changes.
 */
#include "routing_reservation/reservation/reservation_manager.h"

namespace rfkyoreserve_impl {
namespace {

constexpr char kFile[] = "deps/rfkyoreserve_token_manager/includes/rfkyoreserve_impl/managers/ReservationManager";

} // namespace

ReservationManager::ReservationManager(rfkyoreserve::iDeviceActivityLookup* activityLookup, IdleCallback idleCallback,
                                       int32_t invalidDescriptorCode, int32_t notFoundCode, int32_t duplicateCode,
                                       int32_t exhaustionCode, int32_t unregisteredCode)
    : policies_(invalidDescriptorCode, notFoundCode, duplicateCode, exhaustionCode, unregisteredCode, kFile),
      activityLookup_(activityLookup), idleCallback_(idleCallback) {}

ReservationPolicyID ReservationManager::registerPolicy(iReservationPolicy* policy, tStatus& status) {
  if (status.isFatal()) return ReservationPolicyID{};
  // The policy is asked for its descriptor before the registry sees it, so it must not be null.
  return policies_.add(policy, policy->getDescriptor(), status);
}

void ReservationManager::unregisterPolicy(ReservationPolicyID id, tStatus& status) { policies_.remove(id, status); }

void ReservationManager::reserveOne(ReservationClientID client, ReservationPolicyID id,
                                    reservation_ReservationDirtiness& dirtiness, ReservationClientID& holder,
                                    tStatus& status) {
  iReservationPolicy* const policy = policies_.get(id, status);
  if (policy == nullptr) {
    // reserveList uses one holder variable for the whole list; without this reset, an unregistered
    // ID would be reported with the holder of the policy before it.
    holder = ReservationClientID{0};
    return;
  }
  policy->reserve(client, dirtiness, holder, status);
}

void ReservationManager::releaseOne(ReservationClientID client, ReservationPolicyID id, tStatus& status) {
  if (iReservationPolicy* const policy = policies_.get(id, status)) policy->release(client);
}

void ReservationManager::giveBackOne(ReservationClientID client, ReservationPolicyID id, tStatus& status) {
  if (iReservationPolicy* const policy = policies_.get(id, status)) policy->giveBack(client);
}

reservation_ReservationDirtiness ReservationManager::reserveList(ReservationClientID client,
                                                                 const PolicyList& policies,
                                                                 reservation_ReservationDirtiness* dirtiness,
                                                                 ReserveErrorInfo& errorInfo, tStatus& status) {
  // Starts at 1 and can only drop, so answers of 1, 0, 1 combine to 0 and an empty list gives 1.
  reservation_ReservationDirtiness combined = 1;
  ReservationClientID holder{0};
  for (size_t index = 0; index < policies.size(); ++index) {
    reservation_ReservationDirtiness own = 1;
    reservation_ReservationDirtiness& slot = dirtiness != nullptr ? dirtiness[index] : own;
    reserveOne(client, policies[index], slot, holder, status);
    if (slot == 0) combined = 0;
    if (status.isNotFatal()) continue;
    // Give back what this call took, earlier policies first; their answers do not matter.
    tStatus rollback;
    // If the third of policies 3, 4, 5 and 6 refuses, 3 and 4 are given back, 6 is never asked and
    // errorInfo names 5. A plain release would leave this client as the last holder of 3 and 4,
    // and the client before it would lose its answer that nothing had changed.
    for (size_t taken = 0; taken < index; ++taken) giveBackOne(client, policies[taken], rollback);
    errorInfo.failingPolicyID = policies[index];
    errorInfo.holderID = holder;
    break;
  }
  return combined;
}

void ReservationManager::reserve(ReservationClientID client, const PolicyList& policies, DirtinessList& dirtiness,
                                 ReserveErrorInfo& errorInfo, tStatus& status) {
  if (status.isFatal()) return;
  // Sized before the first policy is asked, so a failed allocation leaves nothing to undo, and
  // reserveList can write by index.
  dirtiness.resize(policies.size(), 0, status);
  if (status.isFatal()) return;
  reserveList(client, policies, dirtiness.data(), errorInfo, status);
}

reservation_ReservationDirtiness ReservationManager::reserve(ReservationClientID client, const PolicyList& policies,
                                                             ReserveErrorInfo& errorInfo, tStatus& status) {
  // This 1 is no policy's answer; the result means something only when the status holds no error.
  if (status.isFatal()) return 1;
  return reserveList(client, policies, nullptr, errorInfo, status);
}

// Nothing is taken back on failure: with 3, 9 and 4 in the list and 9 unregistered, 3 stays
// released and 4 stays reserved. checkRegistered finds this beforehand.
void ReservationManager::release(ReservationClientID client, const PolicyList& policies, tStatus& status) {
  for (const ReservationPolicyID& id : policies) {
    releaseOne(client, id, status);
    if (status.isFatal()) return;
  }
}

void ReservationManager::checkRegistered(const PolicyList& policies, tStatus& status) {
  for (const ReservationPolicyID& id : policies) {
    if (policies_.get(id, status) == nullptr) return;
  }
}

void ReservationManager::giveBack(ReservationClientID client, const PolicyList& policies, tStatus& status) {
  for (const ReservationPolicyID& id : policies) {
    // A fresh status for each policy keeps one unregistered ID from stopping the policies after
    // it.
    tStatus own;
    giveBackOne(client, id, own);
    status.merge(own);
  }
}

void ReservationManager::deferReleaseUntilIdle(ReservationClientID client, DeviceActivityContextID activityID,
                                               const PolicyList& policies, tStatus& status) {
  if (status.isFatal()) return;
  // A list that a policy refuses only with a warning (a table's choice) defers none of its policies.
  nQXAPALS100::tExtendedStatus check;
  checkDeferral(client, activityID, policies, check);
  // Only a warning ends the call here. A refusal that is an error is met again in the loop below,
  // by which time the policies before it in the list are already deferred; checkDeferral called
  // first avoids that.
  if (check.isWarning()) {
    status.merge(check);
    return;
  }
  iDeviceActivityAccess* const activity = activityLookup_->getActivity(activityID, status);
  for (const ReservationPolicyID& id : policies) {
    if (iReservationPolicy* const policy = policies_.get(id, status)) {
      policy->deferReleaseUntilIdle(client, activity, idleCallback_, status);
    }
    if (status.isFatal()) return;
  }
  // The client now waits for an activity; an empty list reports that too, even after a failed lookup.
  idleCallback_(client, false, status);
}

void ReservationManager::checkDeferral(ReservationClientID client, DeviceActivityContextID activityID,
                                       const PolicyList& policies, tStatus& status) {
  if (status.isFatal()) return;
  iDeviceActivityAccess* const activity = activityLookup_->getActivity(activityID, status);
  // The policies the list defers before: registered and distinct, so no more than are registered.
  PolicyList earlier;
  for (const ReservationPolicyID& id : policies) {
    iReservationPolicy* const policy = policies_.get(id, status);
    if (policy == nullptr) return;
    bool deferredInList = false;
    // The check changes no policy, so a repeated ID has to be noticed here. In the list 3, 4, 3
    // the second 3 would otherwise pass, while the real deferral refuses it because the first one
    // already deferred that policy.
    for (const ReservationPolicyID& seen : earlier) deferredInList = deferredInList || seen == id;
    policy->checkDeferral(client, activity, idleCallback_, deferredInList, status);
    if (!deferredInList) earlier.push_back(id, status);
    if (status.isFatal()) return;
  }
}

// The manager keeps no record of who reserved what, so each registered policy is asked and decides
// for itself whether the client concerns it.
void ReservationManager::releaseAll(ReservationClientID client) {
  policies_.forEach([client](iReservationPolicy* policy) { policy->releaseAll(client); });
}

void ReservationManager::deviceReset() {
  policies_.forEach([](iReservationPolicy* policy) { policy->deviceReset(); });
}

void ReservationManager::setIsListModeActive(ReservationClientID client, bool active, tStatus& status) {
  if (status.isFatal()) return;
  policies_.forEach([&](iReservationPolicy* policy) {
    // Separate statuses let the later policies be told even when an earlier one fails.
    tStatus own;
    policy->setIsListModeActive(client, active, own);
    status.merge(own);
  });
}

void ReservationManager::findTokenDescriptor(ReservationPolicyID id, uint64_t maxLength, qxhtl::String& descriptor,
                                             tStatus& status) {
  // Descriptors are looked up among the registry's tokens; the policy object is not asked again.
  policies_.tokens().findTokenDescriptor(id, maxLength, descriptor, status);
}

ReservationPolicyID ReservationManager::findToken(const char* descriptor, tStatus& status) {
  return policies_.tokens().findToken(descriptor, status);
}

} // namespace rfkyoreserve_impl
