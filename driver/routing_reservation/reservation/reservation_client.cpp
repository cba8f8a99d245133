/*
 * Turns one session's requests into calls on the device-wide managers, adding the client ID
 * obtained at construction. The managers are held by pointer, so the external resources must
 * outlive every client made from them. Lists come from the caller or from the cache, and both
 * kinds end in the same manager operations. Errors travel in the caller's status, except in the
 * destructor, which has none.
 */
#include "routing_reservation/reservation/reservation_client.h"

#include "platform/status/status_codes.h"

namespace rfkyoreserve_impl {
namespace {

constexpr char kFile[] =
    "deps/rfkyoreserve_token_manager/includes/rfkyoreserve_impl/client/ReservationClientExternalResources";

// A real function and not null, because the exclusive policy refuses a deferral that has no
// callback.
void ignoreIdle(ReservationClientID, bool, tStatus&) {}

} // namespace

// Gets false once a list has been deferred, the activity's own answer when a later reserve polls
// it, and true when reservations end on a policy that was given this callback.
void idleTrackerNotifier(ReservationClientID client, bool idle, tStatus& status) {
  if (!client.isValid()) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, nQX9713K000::nQXAPAL000::kComponentName, kFile,
                   __LINE__);
  }
  rfCompositeIdleTracker_setStatus(client.value, idle ? 1 : 0, &status);
}

ReservationClientExternalResources::ReservationClientExternalResources(int32_t invalidDescriptorCode,
                                                                       int32_t notFoundCode, int32_t duplicateCode,
                                                                       int32_t exhaustionCode, int32_t unregisteredCode,
                                                                       int32_t metaresourceCode, bool notifyIdleTracker)
    : activityManager_(invalidDescriptorCode, notFoundCode, duplicateCode, exhaustionCode, unregisteredCode),
      reservationManager_(&activityManager_, notifyIdleTracker ? idleTrackerNotifier : ignoreIdle,
                          invalidDescriptorCode, notFoundCode, duplicateCode, exhaustionCode, unregisteredCode),
      metaresourceManager_(metaresourceCode, metaresourceCode, metaresourceCode, metaresourceCode),
      clientIDManager_(invalidDescriptorCode, notFoundCode, duplicateCode, exhaustionCode) {}

ReservationClient::ReservationClient(const char* descriptor, ReservationClientExternalResources& resources,
                                     tStatus& status)
    : clientID_{0}, manager_(&resources.getReservationManager()), policyLookup_(&resources.getReservationManager()),
      metaresourceLookup_(&resources.getMetaresourceManager()), clientManager_(&resources.getClientIDManager()),
      clientLookup_(&resources.getClientIDManager()), activityLookup_(&resources.getActivityManager()) {
  // Set in the body because clientID_ is declared, and so initialised, before clientManager_ has
  // its value.
  clientID_ = clientManager_->createToken(descriptor, status);
}

ReservationClient::~ReservationClient() {
  if (!clientID_.isValid()) return;
  // Reservations go before the token, so that no policy still counts any for an ID that was given
  // back.
  manager_->releaseAll(clientID_);
  tStatus releaseStatus;
  clientManager_->releaseToken(clientID_, releaseStatus);
}

void ReservationClient::findReservationPolicyIDDescriptor(ReservationPolicyID id, uint64_t maxLength,
                                                          qxhtl::String& descriptor, tStatus& status) {
  policyLookup_->findTokenDescriptor(id, maxLength, descriptor, status);
}

void ReservationClient::findReservationClientIDDescriptor(ReservationClientID id, uint64_t maxLength,
                                                          qxhtl::String& descriptor, tStatus& status) {
  clientLookup_->findTokenDescriptor(id, maxLength, descriptor, status);
}

ReservationPolicyID ReservationClient::findReservationPolicyID(const char* descriptor, tStatus& status) {
  return policyLookup_->findToken(descriptor, status);
}

DeviceActivityContextID ReservationClient::findDeviceActivityContextID(const char* descriptor, tStatus& status) {
  return activityLookup_->findToken(descriptor, status);
}

const PolicyList* ReservationClient::getReservableChildIDs(ReservationPolicyID parent, tStatus& status) {
  return metaresourceLookup_->getReservableChildIDs(parent, status);
}

void ReservationClient::findReservableChildIDs(ReservationPolicyID parent, uint64_t maxCount, PolicyList& children,
                                               tStatus& status) {
  metaresourceLookup_->findReservableChildIDs(parent, maxCount, children, status);
}

void ReservationClient::reserve(const PolicyList& policies, DirtinessList& dirtiness, ReserveErrorInfo& errorInfo,
                                tStatus& status) {
  manager_->reserve(clientID_, policies, dirtiness, errorInfo, status);
}

void ReservationClient::release(const PolicyList& policies, tStatus& status) {
  manager_->release(clientID_, policies, status);
}

void ReservationClient::checkRelease(const PolicyList& policies, tStatus& status) {
  // The status is tested here because checkRegistered starts on its list without looking at it.
  // Only registration is checked: releasing a policy the client does not hold is no error.
  if (status.isNotFatal()) manager_->checkRegistered(policies, status);
}

void ReservationClient::giveBack(const PolicyList& policies, tStatus& status) {
  manager_->giveBack(clientID_, policies, status);
}

void ReservationClient::deferReleaseUntilIdle(DeviceActivityContextID activity, const PolicyList& policies,
                                              tStatus& status) {
  manager_->deferReleaseUntilIdle(clientID_, activity, policies, status);
}

void ReservationClient::checkDeferral(DeviceActivityContextID activity, const PolicyList& policies, tStatus& status) {
  manager_->checkDeferral(clientID_, activity, policies, status);
}

// Replacing the cache releases nothing. After reserving a cache of policies 3 and 4 and then
// setting it to 5, releaseCache acts on 5 alone, and 3 and 4 stay reserved.
void ReservationClient::setReservationCache(const PolicyList& policies, tStatus& status) {
  rfkyoreserve::copyPolicyList(policies, reservationCache_, status);
}

void ReservationClient::reserveCache(reservation_ReservationDirtiness& dirtiness, ReserveErrorInfo& errorInfo,
                                     tStatus& status) {
  // Without this test the manager's early return value of 1 would overwrite the caller's dirtiness
  // although no policy was asked.
  if (status.isFatal()) return;
  dirtiness = manager_->reserve(clientID_, reservationCache_, errorInfo, status);
}

// The list stays cached after the release, so reserveCache can take the same policies again.
void ReservationClient::releaseCache(tStatus& status) { manager_->release(clientID_, reservationCache_, status); }

void ReservationClient::giveBackCache(tStatus& status) { manager_->giveBack(clientID_, reservationCache_, status); }

// On an exclusive policy, a reserveCache by this client while the activity is still busy cancels
// the deferral and adds one reservation.
void ReservationClient::deferReleaseCacheUntilIdle(DeviceActivityContextID activity, tStatus& status) {
  manager_->deferReleaseUntilIdle(clientID_, activity, reservationCache_, status);
}

// Reaches every registered policy, not just those this client has reserved or cached.
void ReservationClient::setIsListModeActive(bool active, tStatus& status) {
  manager_->setIsListModeActive(clientID_, active, status);
}

} // namespace rfkyoreserve_impl
