// The registry of reservation policies, which also reserves lists of them all-or-nothing for
// clients. Deferred releases report through the idle callback given at construction. No lock:
// callers are serialised by the device.
#pragma once

#include "routing_reservation/reservation/reservation_interfaces.h"
#include "routing_reservation/reservation/token_registry.h"

namespace rfkyoreserve_impl {

using rfkyoreserve::iReservationPolicy;

class ReservationManager : public rfkyoreserve::iReservationPolicyRegistrar,
                           public rfkyoreserve::iReservationManager,
                           public rfkyoreserve::iTokenLookup<ReservationPolicyID> {
public:
  using ReservableMapNode = TokenRegistryNode<ReservationPolicyID, iReservationPolicy>;

  // activityLookup resolves the activities of deferrals; the token manager's four codes (see
  // TokenManager), then the code of an unregistered policy ID.
  ReservationManager(rfkyoreserve::iDeviceActivityLookup* activityLookup, IdleCallback idleCallback,
                     int32_t invalidDescriptorCode, int32_t notFoundCode, int32_t duplicateCode, int32_t exhaustionCode,
                     int32_t unregisteredCode);
  ~ReservationManager() override {}

  ReservationPolicyID registerPolicy(iReservationPolicy* policy, tStatus& status) override;
  void unregisterPolicy(ReservationPolicyID id, tStatus& status) override;

  void reserve(ReservationClientID client, const PolicyList& policies, DirtinessList& dirtiness,
               ReserveErrorInfo& errorInfo, tStatus& status) override;
  reservation_ReservationDirtiness reserve(ReservationClientID client, const PolicyList& policies,
                                           ReserveErrorInfo& errorInfo, tStatus& status) override;
  void release(ReservationClientID client, const PolicyList& policies, tStatus& status) override;
  void checkRegistered(const PolicyList& policies, tStatus& status) override;
  void giveBack(ReservationClientID client, const PolicyList& policies, tStatus& status) override;
  void deferReleaseUntilIdle(ReservationClientID client, DeviceActivityContextID activity, const PolicyList& policies,
                             tStatus& status) override;
  void checkDeferral(ReservationClientID client, DeviceActivityContextID activity, const PolicyList& policies,
                     tStatus& status) override;
  void releaseAll(ReservationClientID client) override;
  void deviceReset() override;
  void setIsListModeActive(ReservationClientID client, bool active, tStatus& status) override;

  void findTokenDescriptor(ReservationPolicyID id, uint64_t maxLength, qxhtl::String& descriptor,
                           tStatus& status) override;
  ReservationPolicyID findToken(const char* descriptor, tStatus& status) override;

private:
  // The list reservation of both forms; dirtiness is null for the combined one.
  reservation_ReservationDirtiness reserveList(ReservationClientID client, const PolicyList& policies,
                                               reservation_ReservationDirtiness* dirtiness,
                                               ReserveErrorInfo& errorInfo, tStatus& status);
  void reserveOne(ReservationClientID client, ReservationPolicyID id, reservation_ReservationDirtiness& dirtiness,
                  ReservationClientID& holder, tStatus& status);
  void releaseOne(ReservationClientID client, ReservationPolicyID id, tStatus& status);
  void giveBackOne(ReservationClientID client, ReservationPolicyID id, tStatus& status);

  TokenRegistry<ReservationPolicyID, iReservationPolicy> policies_;
  rfkyoreserve::iDeviceActivityLookup* activityLookup_;
  IdleCallback idleCallback_;
};

} // namespace rfkyoreserve_impl
