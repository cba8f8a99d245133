// The registry of device activities (engines that can be idle or busy), by activity-context ID.
// No lock: callers are serialised by the device.
#pragma once

#include "routing_reservation/reservation/reservation_interfaces.h"
#include "routing_reservation/reservation/token_registry.h"

namespace rfkyoreserve_impl {

class DeviceActivityAccessManager : public rfkyoreserve::iDeviceActivityRegistrar,
                                   public rfkyoreserve::iDeviceActivityLookup,
                                   public rfkyoreserve::iTokenLookup<DeviceActivityContextID> {
public:
  using DeviceActivityAccessMapNode = TokenRegistryNode<DeviceActivityContextID, iDeviceActivityAccess>;

  // The token manager's four codes (see TokenManager), then the code of an unregistered ID.
  DeviceActivityAccessManager(int32_t invalidDescriptorCode, int32_t notFoundCode, int32_t duplicateCode,
                              int32_t exhaustionCode, int32_t unregisteredCode);
  ~DeviceActivityAccessManager() override {}

  DeviceActivityContextID registerActivity(iDeviceActivityAccess* activity, tStatus& status) override;
  void unregisterActivity(DeviceActivityContextID id, tStatus& status) override;
  iDeviceActivityAccess* getActivity(DeviceActivityContextID id, tStatus& status) override;
  void findTokenDescriptor(DeviceActivityContextID id, uint64_t maxLength, qxhtl::String& descriptor,
                           tStatus& status) override;
  DeviceActivityContextID findToken(const char* descriptor, tStatus& status) override;

private:
  TokenRegistry<DeviceActivityContextID, iDeviceActivityAccess> activities_;
};

} // namespace rfkyoreserve_impl
