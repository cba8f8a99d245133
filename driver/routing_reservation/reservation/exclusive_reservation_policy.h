// A resource one client holds at a time; that client may reserve it several times. The holder and
// the dirty flag outlive releases and device resets, so the same client reserving again learns
// that the resource is as it left it, unless markDirty ran in between. No lock: callers are
// serialised by the device.
#pragma once

#include "platform/containers/basic_string.h"
#include "routing_reservation/reservation/reservation_policy.h"

namespace rfkyoreserve_impl {

class ExclusiveReservationPolicy : public rfkyoreserve::iReservationPolicy {
public:
  // The codes, in order: held by another client, deferral by a client that is not the holder,
  // invalid client, release already deferred, not reserved, null activity or callback. The
  // descriptor is copied (-52000 when it cannot be).
  ExclusiveReservationPolicy(const char* descriptor, int32_t heldByOtherCode, int32_t deferralByNonHolderCode,
                             int32_t invalidClientCode, int32_t alreadyDeferredCode, int32_t notReservedCode,
                             int32_t nullArgumentCode, tStatus& status);
  ~ExclusiveReservationPolicy() override {}

  void reserve(ReservationClientID client, reservation_ReservationDirtiness& dirtiness, ReservationClientID& holder,
               tStatus& status) override;
  void release(ReservationClientID client) override;
  void releaseAll(ReservationClientID client) override;
  void deviceReset() override;
  void deferReleaseUntilIdle(ReservationClientID client, iDeviceActivityAccess* activity, IdleCallback callback,
                             tStatus& status) override;
  void checkDeferral(ReservationClientID client, iDeviceActivityAccess* activity, IdleCallback callback,
                     bool deferredInList, tStatus& status) override;
  void setIsListModeActive(ReservationClientID client, bool active, tStatus& status) override;
  const char* getDescriptor() override { return descriptor_.data(); }
  // The last reserve undone when it was this client's and nothing came after it: the holder, count,
  // deferral and dirty flag as they were (a deferred release that reserve completed stays complete).
  // Otherwise one reservation fewer, and the resource marked dirty, so that the client never learns
  // at its next reserve that a resource it did not program is as it left it.
  void giveBack(ReservationClientID client) override;

  // The next successful reserve reports the resource as needing programming.
  void markDirty() {
    dirty_ = true;
    beforeReserve_.valid = false;
  }

  ReservationClientID getHolder() const { return holder_; }
  uint32_t getReservationCount() const { return reservationCount_; }
  bool isReleaseDeferred() const { return releaseDeferred_; }

private:
  // Ends the holder's reservations: count 0, no deferral, the idle callback (if one was ever
  // given) told that the holder is idle.
  void endReservations();

  qxhtl::String descriptor_;
  ReservationClientID holder_;
  uint32_t reservationCount_;
  bool releaseDeferred_;
  int32_t heldByOtherCode_;
  int32_t deferralByNonHolderCode_;
  int32_t invalidClientCode_;
  int32_t alreadyDeferredCode_;
  int32_t notReservedCode_;
  int32_t nullArgumentCode_;
  iDeviceActivityAccess* deferredActivity_;
  IdleCallback idleCallback_;
  bool dirty_;
  // What the last successful reserve changed, for giveBack; any later change drops it.
  struct BeforeReserve {
    bool valid;
    ReservationClientID client;
    ReservationClientID holder;
    uint32_t reservationCount;
    bool releaseDeferred;
    iDeviceActivityAccess* deferredActivity;
    bool dirty;
    // Reserves of the client since (a list may name the policy more than once).
    uint32_t reserves;
  } beforeReserve_{};
};

} // namespace rfkyoreserve_impl
