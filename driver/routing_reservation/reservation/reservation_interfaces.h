// The interfaces of the reservation managers: registration of policies and device activities, the
// list operations clients reserve through, and the registry of parent policies and their children.
// Every operation that takes a status returns at once when it already holds an error.
#pragma once

#include <stdint.h>

#include "routing_reservation/reservation/reservation_policy.h"
#include "routing_reservation/reservation/reservation_types.h"

namespace rfkyoreserve {

class iReservationPolicyRegistrar {
public:
  virtual ~iReservationPolicyRegistrar() {}
  // The ID bound to the policy's descriptor; 0 on failure. The policy stays its creator's.
  virtual ReservationPolicyID registerPolicy(iReservationPolicy* policy, tStatus& status) = 0;
  virtual void unregisterPolicy(ReservationPolicyID id, tStatus& status) = 0;
};

class iReservationManager {
public:
  virtual ~iReservationManager() {}
  // All or nothing, in list order; dirtiness gets one value per policy. A refusal gives back what
  // this call reserved and names the refusing policy and its holder in errorInfo.
  virtual void reserve(ReservationClientID client, const PolicyList& policies, DirtinessList& dirtiness,
                       ReserveErrorInfo& errorInfo, tStatus& status) = 0;
  // The same; the result is 1 only when every policy reported 1.
  virtual reservation_ReservationDirtiness reserve(ReservationClientID client, const PolicyList& policies,
                                                   ReserveErrorInfo& errorInfo, tStatus& status) = 0;
  // In list order, stopping at the first unregistered ID.
  virtual void release(ReservationClientID client, const PolicyList& policies, tStatus& status) = 0;
  // The code release would stop at, and no change: every ID of the list registered.
  virtual void checkRegistered(const PolicyList& policies, tStatus& status) = 0;
  // The policies' releases wait until the activity is idle; the client is then reported busy.
  virtual void deferReleaseUntilIdle(ReservationClientID client, DeviceActivityContextID activity,
                                     const PolicyList& policies, tStatus& status) = 0;
  // The code deferReleaseUntilIdle would stop at, and no change.
  virtual void checkDeferral(ReservationClientID client, DeviceActivityContextID activity, const PolicyList& policies,
                             tStatus& status) = 0;
  virtual void releaseAll(ReservationClientID client) = 0;
  virtual void deviceReset() = 0;
  virtual void setIsListModeActive(ReservationClientID client, bool active, tStatus& status) = 0;
  // Undoes a reserve of the list that the client's request failed after: every policy gives back
  // one reservation of the client (each on a status of its own, merged).
  virtual void giveBack(ReservationClientID client, const PolicyList& policies, tStatus& status) = 0;
};

class iDeviceActivityRegistrar {
public:
  virtual ~iDeviceActivityRegistrar() {}
  // The ID bound to the activity's name; 0 on failure. The activity stays its creator's.
  virtual DeviceActivityContextID registerActivity(iDeviceActivityAccess* activity, tStatus& status) = 0;
  virtual void unregisterActivity(DeviceActivityContextID id, tStatus& status) = 0;
};

class iDeviceActivityLookup {
public:
  virtual ~iDeviceActivityLookup() {}
  // The registered activity, or null with the unregistered-ID code.
  virtual iDeviceActivityAccess* getActivity(DeviceActivityContextID id, tStatus& status) = 0;
};

class iReservationPolicyMetaresourceRegistrar {
public:
  virtual ~iReservationPolicyMetaresourceRegistrar() {}
  virtual void registerReservableChildIDs(ReservationPolicyID parent, const PolicyList& children, tStatus& status) = 0;
  virtual void unregisterReservableChildIDs(ReservationPolicyID parent, tStatus& status) = 0;
};

class iReservationPolicyMetaresourceLookup {
public:
  virtual ~iReservationPolicyMetaresourceLookup() {}
  // The parent's children, or null with the not-found code.
  virtual const PolicyList* getReservableChildIDs(ReservationPolicyID parent, tStatus& status) = 0;
  // children becomes a copy of the parent's children when they are at most maxCount.
  virtual void findReservableChildIDs(ReservationPolicyID parent, uint64_t maxCount, PolicyList& children,
                                      tStatus& status) = 0;
};

} // namespace rfkyoreserve
