// The device's reservation composite and the per-session reservation client.
//
// ReservationClientExternalResources holds, in this order, the activity manager, the reservation
// manager (which resolves deferrals through the activity manager), the metaresource manager and
// the client-ID manager; they go in reverse order. A ReservationClient holds one session's client
// ID (an identifier of the composite idle tracker) and a cached policy list, and forwards the
// session's requests with that ID. Neither locks: device requests are serialised by the device's
// ioctl mutex.
#pragma once

#include "routing_reservation/reservation/device_activity_access_manager.h"
#include "routing_reservation/reservation/reservation_manager.h"
#include "routing_reservation/reservation/reservation_policy_metaresource_manager.h"
#include "routing_reservation/reservation/token_managers.h"

namespace rfkyoreserve_impl {

// The idle callback that reports a client's idle flag to the composite idle tracker; client 0 sets
// -52005 (and the tracker then ignores the call, as it does every call with an error).
void idleTrackerNotifier(ReservationClientID client, bool idle, tStatus& status);

class ReservationClientExternalResources {
public:
  // The codes: invalid descriptor (also one longer than a caller's maximum), not found, duplicate
  // descriptor, exhausted token space, unregistered policy or activity ID, and every code of the
  // metaresource manager. notifyIdleTracker selects idleTrackerNotifier as the reservation
  // manager's idle callback; otherwise deferrals report to nobody.
  ReservationClientExternalResources(int32_t invalidDescriptorCode, int32_t notFoundCode, int32_t duplicateCode,
                                     int32_t exhaustionCode, int32_t unregisteredCode, int32_t metaresourceCode,
                                     bool notifyIdleTracker);

  DeviceActivityAccessManager& getActivityManager() { return activityManager_; }
  ReservationManager& getReservationManager() { return reservationManager_; }
  ReservationPolicyMetaresourceManager& getMetaresourceManager() { return metaresourceManager_; }
  ExternalTokenManager<ReservationClientID>& getClientIDManager() { return clientIDManager_; }

private:
  DeviceActivityAccessManager activityManager_;
  ReservationManager reservationManager_;
  ReservationPolicyMetaresourceManager metaresourceManager_;
  ExternalTokenManager<ReservationClientID> clientIDManager_;
};

class ReservationClient {
public:
  // Creates the client's ID for the session's descriptor; on failure the ID is 0 and the status
  // says why.
  ReservationClient(const char* descriptor, ReservationClientExternalResources& resources, tStatus& status);
  // Drops every reservation of the client on every policy and gives its ID back.
  virtual ~ReservationClient();
  ReservationClient(const ReservationClient&) = delete;
  ReservationClient& operator=(const ReservationClient&) = delete;

  virtual void findReservationPolicyIDDescriptor(ReservationPolicyID id, uint64_t maxLength, qxhtl::String& descriptor,
                                                 tStatus& status);
  virtual void findReservationClientIDDescriptor(ReservationClientID id, uint64_t maxLength, qxhtl::String& descriptor,
                                                 tStatus& status);
  virtual ReservationPolicyID findReservationPolicyID(const char* descriptor, tStatus& status);
  virtual DeviceActivityContextID findDeviceActivityContextID(const char* descriptor, tStatus& status);
  virtual ReservationClientID getReservationClientID() { return clientID_; }
  virtual const PolicyList* getReservableChildIDs(ReservationPolicyID parent, tStatus& status);
  virtual void findReservableChildIDs(ReservationPolicyID parent, uint64_t maxCount, PolicyList& children,
                                      tStatus& status);
  virtual void reserve(const PolicyList& policies, DirtinessList& dirtiness, ReserveErrorInfo& errorInfo,
                       tStatus& status);
  virtual void release(const PolicyList& policies, tStatus& status);
  // What release and releaseCache would refuse, checked with nothing released: a request releases
  // only once its answer went back.
  void checkRelease(const PolicyList& policies, tStatus& status);
  void checkReleaseCache(tStatus& status) { checkRelease(reservationCache_, status); }
  // A reserve of the list that the caller's request then failed after, undone (see the manager).
  virtual void giveBack(const PolicyList& policies, tStatus& status);
  virtual void deferReleaseUntilIdle(DeviceActivityContextID activity, const PolicyList& policies, tStatus& status);
  // What the deferrals would refuse, checked with nothing deferred: a request defers only once its
  // answer went back.
  void checkDeferral(DeviceActivityContextID activity, const PolicyList& policies, tStatus& status);
  void checkDeferralOfCache(DeviceActivityContextID activity, tStatus& status) {
    checkDeferral(activity, reservationCache_, status);
  }
  // The cache becomes a copy of the list (-52000 with the cache unchanged when it cannot).
  virtual void setReservationCache(const PolicyList& policies, tStatus& status);
  // The cache becomes the list, and the list what the cache was; never allocates.
  void swapReservationCache(PolicyList& policies) { reservationCache_.swap(policies); }
  // The cached list reserved at once; dirtiness is the combined answer.
  virtual void reserveCache(reservation_ReservationDirtiness& dirtiness, ReserveErrorInfo& errorInfo,
                            tStatus& status);
  virtual void releaseCache(tStatus& status);
  // Undoes a reservation of the cache that its caller never learned of, as giveBack does a list's.
  void giveBackCache(tStatus& status);
  virtual void deferReleaseCacheUntilIdle(DeviceActivityContextID activity, tStatus& status);
  virtual void setIsListModeActive(bool active, tStatus& status);

private:
  ReservationClientID clientID_;
  rfkyoreserve::iReservationManager* manager_;
  rfkyoreserve::iTokenLookup<ReservationPolicyID>* policyLookup_;
  rfkyoreserve::iReservationPolicyMetaresourceLookup* metaresourceLookup_;
  rfkyoreserve::iOneWayTokenManager<ReservationClientID>* clientManager_;
  rfkyoreserve::iOneWayTokenLookup<ReservationClientID>* clientLookup_;
  rfkyoreserve::iTokenLookup<DeviceActivityContextID>* activityLookup_;
  PolicyList reservationCache_;
};

} // namespace rfkyoreserve_impl
