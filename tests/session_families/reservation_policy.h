// An exclusive reservation policy with the device's codes, registered with the device's managers
// for the life of a test object.
#pragma once

#include "device_core/device.h"
#include "routing_reservation/reservation/exclusive_reservation_policy.h"

namespace qxtest {

inline constexpr int32_t kReservationManagerFailure = -1074097800;
inline constexpr int32_t kReservationHeldByOther = -1074097771;

// The device must outlive this object, since the destructor still calls its manager.
struct RegisteredPolicy {
  RegisteredPolicy(nQX9713K000::tDeviceRfVyr& device, const char* descriptor)
      : manager(device.getReservationResources().getReservationManager()),
        policy(descriptor, kReservationHeldByOther, kReservationManagerFailure, kReservationManagerFailure,
               kReservationManagerFailure, kReservationManagerFailure, kReservationManagerFailure, status) {
    id = manager.registerPolicy(&policy, status).value;
  }
  // Runs before the members are destroyed, so the policy still exists while the manager drops its
  // pointer.
  ~RegisteredPolicy() {
    nQXAPALS100::tStatus done;
    manager.unregisterPolicy({id}, done);
  }
  // A copy's destructor would unregister the same id a second time.
  RegisteredPolicy(const RegisteredPolicy&) = delete;
  RegisteredPolicy& operator=(const RegisteredPolicy&) = delete;

  // Must stay declared before policy: members initialise in declaration order, and policy's
  // constructor takes it. Registration reports here too, so tests can check it after construction.
  nQXAPALS100::tStatus status;
  rfkyoreserve_impl::ReservationManager& manager;
  rfkyoreserve_impl::ExclusiveReservationPolicy policy;
  uint32_t id = 0;
};

} // namespace qxtest
