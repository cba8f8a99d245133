// The interface of every reservation policy: whether a client may hold a shared resource, whether
// the resource is still in the state the client needs, and which releases wait until a device
// activity is idle. Operations that take a status return at once when it already holds an error.
#pragma once

#include "routing_reservation/reservation/reservation_types.h"

namespace rfkyoreserve {

class iReservationPolicy {
public:
  virtual ~iReservationPolicy() {}
  // Admits the client (counting one more reservation) or refuses it. dirtiness is 1 when the
  // resource is already as the client needs it; holder names the holder that blocks or blocked.
  virtual void reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness,
                       ReservationClientID& holder, tStatus& status) = 0;
  // One reservation of the client fewer.
  virtual void release(ReservationClientID client) = 0;
  // Every reservation of the client, and what the policy keeps for it.
  virtual void releaseAll(ReservationClientID client) = 0;
  // Forgets every count and deferral (the device released its FPGA-dependent objects).
  virtual void deviceReset() = 0;
  // The client's release waits until the activity is idle; callback hears whether it still waits.
  virtual void deferReleaseUntilIdle(ReservationClientID client, iDeviceActivityAccess* activity, IdleCallback callback,
                                     tStatus& status) = 0;
  // What deferReleaseUntilIdle would refuse, with nothing changed; deferredInList: the same list
  // defers this policy before (so its release counts as deferred already).
  virtual void checkDeferral(ReservationClientID client, iDeviceActivityAccess* activity, IdleCallback callback,
                             bool deferredInList, tStatus& status) = 0;
  virtual void setIsListModeActive(ReservationClientID client, bool active, tStatus& status) = 0;
  // The text the policy registers under.
  virtual const char* getDescriptor() = 0;
  // Undoes a reserve of the client that its request then failed after (the client was told it
  // failed, so it applied nothing): one reservation fewer, and nothing the reserve told about the
  // resource's state may be told again. A policy whose reserve decides nothing from its past holders
  // only releases.
  virtual void giveBack(ReservationClientID client) { release(client); }
};

} // namespace rfkyoreserve
