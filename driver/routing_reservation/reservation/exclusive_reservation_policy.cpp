/*
 * Counts the reservations of one holder at a time. A deferral only records an activity and a
 * callback: nothing happens when the activity becomes idle, and the next reserve asks it and
 * completes the release then. Each successful reserve keeps the state it found in beforeReserve_,
 * from which giveBack can restore it. Every other change of state has to invalidate that snapshot,
 * or giveBack would bring back outdated values.
 */
#include "routing_reservation/reservation/exclusive_reservation_policy.h"

#include "platform/status/status_codes.h"

namespace rfkyoreserve_impl {
namespace {

constexpr char kFile[] = "deps/rfkyoreserve_token_manager/includes/rfkyoreserve_impl/policies/ExclusiveReservationPolicy";

void fail(tStatus& status, int32_t code, uint64_t line) {
  status.setCode(code, nQX9713K000::nQXAPAL000::kComponentName, kFile, line);
}

} // namespace

// Holder 0 matches no valid client, so the first reserve answers dirtiness 0 although dirty_
// starts false.
ExclusiveReservationPolicy::ExclusiveReservationPolicy(const char* descriptor, int32_t heldByOtherCode,
                                                       int32_t deferralByNonHolderCode, int32_t invalidClientCode,
                                                       int32_t alreadyDeferredCode, int32_t notReservedCode,
                                                       int32_t nullArgumentCode, tStatus& status)
    : descriptor_(descriptor, status), holder_{0}, reservationCount_(0), releaseDeferred_(false),
      heldByOtherCode_(heldByOtherCode), deferralByNonHolderCode_(deferralByNonHolderCode),
      invalidClientCode_(invalidClientCode), alreadyDeferredCode_(alreadyDeferredCode),
      notReservedCode_(notReservedCode), nullArgumentCode_(nullArgumentCode), deferredActivity_(nullptr),
      idleCallback_(nullptr), dirty_(false) {}

void ExclusiveReservationPolicy::reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness,
                                         ReservationClientID& holder, tStatus& status) {
  if (status.isFatal()) return;
  // Both outputs are set before the checks, so a refused client still learns who holds the
  // resource.
  dirtiness = 0;
  holder = holder_;
  if (!client.isValid()) {
    fail(status, invalidClientCode_, __LINE__);
    return;
  }
  bool deferredReleaseDone = false;
  if (releaseDeferred_) {
    const bool idle = deferredActivity_->isIdle(holder_, status);
    idleCallback_(holder_, idle, status);
    // An activity that could not answer (or a callback that failed) leaves everything as it was.
    if (status.isFatal()) return;
    deferredReleaseDone = idle;
  }
  // A deferred release completed here stays completed if this reserve is given back.
  const BeforeReserve before{true,
                             client,
                             holder_,
                             deferredReleaseDone ? 0u : reservationCount_,
                             deferredReleaseDone ? false : releaseDeferred_,
                             deferredReleaseDone ? nullptr : deferredActivity_,
                             dirty_,
                             1};
  uint32_t count;
  // With client 5 holding 2 reservations and a deferral pending, client 7 gets count 1 if the
  // activity is idle and is refused if it is busy. Client 5 itself, while the activity is busy,
  // gets count 3 and its deferral is cancelled below.
  if (deferredReleaseDone || reservationCount_ == 0) {
    count = 1;
  } else if (client == holder_) {
    count = reservationCount_ + 1;
  } else {
    fail(status, heldByOtherCode_, __LINE__);
    return;
  }
  reservationCount_ = count;
  releaseDeferred_ = false;
  deferredActivity_ = nullptr;
  // holder_ still names the previous client here, so the comparison has to come before the
  // assignment below. A dirty resource keeps the 0 set at the top, and this one answer uses the
  // flag up.
  if (dirty_) {
    dirty_ = false;
  } else {
    dirtiness = client == holder_ ? 1 : 0;
  }
  // The same client again with nothing between: one more reserve to give back before the state
  // the first one found (nothing it changed can have changed since: any other change drops it).
  const bool again = beforeReserve_.valid && beforeReserve_.client == client && holder_ == client;
  holder_ = client;
  if (again) {
    ++beforeReserve_.reserves;
  } else {
    beforeReserve_ = before;
  }
}

void ExclusiveReservationPolicy::giveBack(ReservationClientID client) {
  const BeforeReserve before = beforeReserve_;
  beforeReserve_.valid = false;
  if (before.valid && before.client == client && holder_ == client) {
    // Client 5 reserving twice from count 0 has count 2 and reserves 2. The first call leaves 1
    // and 1, the second restores count 0 and the earlier holder.
    if (before.reserves > 1) {
      // A later reserve of the same run: it only counted one more.
      --reservationCount_;
      beforeReserve_ = before;
      --beforeReserve_.reserves;
      return;
    }
    // The old holder matters to that client: if client 3 had released a clean resource before
    // client 5 took it, client 3's next reserve still answers 1.
    holder_ = before.holder;
    reservationCount_ = before.reservationCount;
    releaseDeferred_ = before.releaseDeferred;
    deferredActivity_ = before.deferredActivity;
    dirty_ = before.dirty;
    return;
  }
  release(client);
  markDirty();
}

void ExclusiveReservationPolicy::endReservations() {
  reservationCount_ = 0;
  releaseDeferred_ = false;
  // The callback stays stored after its deferral ends, so later releases report idle too. Its
  // status is local because release has none to pass an error on with.
  if (idleCallback_ != nullptr) {
    tStatus notifyStatus;
    idleCallback_(holder_, true, notifyStatus);
  }
  deferredActivity_ = nullptr;
}

void ExclusiveReservationPolicy::release(ReservationClientID client) {
  beforeReserve_.valid = false;
  if (reservationCount_ == 0 || client != holder_) return;
  // The last reservation takes a pending deferral with it; when more remain, say 3 going to 2, the
  // deferral stays pending.
  if (reservationCount_ == 1) {
    endReservations();
  } else {
    --reservationCount_;
  }
}

void ExclusiveReservationPolicy::releaseAll(ReservationClientID client) {
  beforeReserve_.valid = false;
  if (client == holder_) endReservations();
}

void ExclusiveReservationPolicy::deviceReset() {
  beforeReserve_.valid = false;
  reservationCount_ = 0;
  releaseDeferred_ = false;
  deferredActivity_ = nullptr;
}

// The order of the tests decides the code: while a release is pending, even a client that is not
// the holder gets the already-deferred code.
void ExclusiveReservationPolicy::checkDeferral(ReservationClientID client, iDeviceActivityAccess* activity,
                                               IdleCallback callback, bool deferredInList, tStatus& status) {
  if (status.isFatal()) return;
  if (activity == nullptr || callback == nullptr) {
    fail(status, nullArgumentCode_, __LINE__);
  } else if (releaseDeferred_ || deferredInList) {
    fail(status, alreadyDeferredCode_, __LINE__);
  } else if (reservationCount_ == 0) {
    fail(status, notReservedCode_, __LINE__);
  } else if (client != holder_) {
    fail(status, deferralByNonHolderCode_, __LINE__);
  }
}

void ExclusiveReservationPolicy::deferReleaseUntilIdle(ReservationClientID client, iDeviceActivityAccess* activity,
                                                       IdleCallback callback, tStatus& status) {
  if (status.isFatal()) return;
  // The check's own status: a table may make a refusal a warning, and the caller's status may hold
  // one already. Only a check that found nothing defers.
  nQXAPALS100::tExtendedStatus check;
  checkDeferral(client, activity, callback, false, check);
  status.merge(check);
  if (!check.isClean()) return;
  beforeReserve_.valid = false;
  // The count is untouched, so the resource stays held. The activity is only pointed to and must
  // exist as long as the deferral does, since a later reserve calls it.
  deferredActivity_ = activity;
  idleCallback_ = callback;
  releaseDeferred_ = true;
}

// List mode changes nothing for this policy, so the request succeeds without effect.
void ExclusiveReservationPolicy::setIsListModeActive(ReservationClientID, bool, tStatus&) {}

} // namespace rfkyoreserve_impl
