// What every part of reservation shares: the three kinds of token (kept with the list-mode
// session, which carries a client ID), the per-policy dirtiness answer, the failure report of a
// list reservation, policy and dirtiness lists, the idle callback, the device activity interface
// and the codes this device gives the reservation classes.
#pragma once

#include <stdint.h>

#include "platform/containers/vector.h"
#include "platform/status/status.h"
#include "platform/status/status_codes.h"
#include "register_access/listmode/reservation_tokens.h"

namespace rfkyoreserve {

using nQXAPALS100::tStatus;

// The result of a list reservation that failed: the policy that refused and the holder it named.
struct ReserveErrorInfo {
  ReservationPolicyID failingPolicyID;
  ReservationClientID holderID;
};

// Called with (client, idle, status) when a client starts or stops waiting for an activity.
typedef void (*IdleCallback)(ReservationClientID client, bool idle, tStatus& status);

// A device activity, such as an engine, on whose idleness deferred releases wait.
class iDeviceActivityAccess {
public:
  virtual ~iDeviceActivityAccess() {}
  virtual bool isIdle(ReservationClientID client, tStatus& status) = 0;
  // The descriptor the activity registers under.
  virtual const char* getName() = 0;
};

// The codes this device gives the reservation classes.
inline constexpr int32_t kReservationFailure = -1074097800;      // every manager and token code
inline constexpr int32_t kExclusiveResourceHeld = -1074097771;   // held by another client
inline constexpr int32_t kReferenceClockConflict = -1074100463;  // settings conflict with a holder's

} // namespace rfkyoreserve

// Per policy of a reserved list: 1 when the resource is already in the state the client needs (it
// may skip programming it), 0 when the client must program it.
typedef uint32_t reservation_ReservationDirtiness;

namespace rfkyoreserve {

using PolicyList = qxhtl::Vector<ReservationPolicyID>;
using DirtinessList = qxhtl::Vector<reservation_ReservationDirtiness>;

// Makes list a copy of source, in its own storage when that is large enough; list is unchanged
// when the storage for the copy cannot be had (-52000).
inline void copyPolicyList(const PolicyList& source, PolicyList& list, tStatus& status) {
  if (status.isFatal() || &source == &list) return;
  if (source.size() <= list.capacity()) {
    list.erase(list.begin(), list.end());
    list.insert_(list.end(), source.begin(), source.end(), status);
    return;
  }
  PolicyList copy;
  copy.reserve(source.size(), status);
  copy.insert_(copy.end(), source.begin(), source.end(), status);
  if (status.isNotFatal()) list.swap(copy);
}

} // namespace rfkyoreserve

// The implementations name the shared types without their namespace.
namespace rfkyoreserve_impl {

using nQXAPALS100::tStatus;
using rfkyoreserve::DeviceActivityContextID;
using rfkyoreserve::DirtinessList;
using rfkyoreserve::iDeviceActivityAccess;
using rfkyoreserve::IdleCallback;
using rfkyoreserve::PolicyList;
using rfkyoreserve::ReservationClientID;
using rfkyoreserve::ReservationPolicyID;
using rfkyoreserve::ReserveErrorInfo;

namespace internal {

// Sets a code with the driver's component name and the source file that reports it.
inline void fail(tStatus& status, int64_t code, const char* file, uint64_t line) {
  status.setCode(code, nQX9713K000::nQXAPAL000::kComponentName, file, line);
}

} // namespace internal
} // namespace rfkyoreserve_impl
