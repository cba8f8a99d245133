/*
 * Keeps device activities under context IDs and translates between those IDs and token
 * descriptors. The work is done by activities_, which the constructor sets up with the caller's
 * five error codes and the file name for its reports. Registering yields the ID that lookup,
 * removal and the descriptor search take; findToken goes the other way, from descriptor to ID.
 */
#include "routing_reservation/reservation/device_activity_access_manager.h"

namespace rfkyoreserve_impl {
namespace {

constexpr char kFile[] = "deps/rfkyoreserve_token_manager/includes/rfkyoreserve_impl/managers/DeviceActivityAccessManager";

} // namespace

DeviceActivityAccessManager::DeviceActivityAccessManager(int32_t invalidDescriptorCode, int32_t notFoundCode,
                                                         int32_t duplicateCode, int32_t exhaustionCode,
                                                         int32_t unregisteredCode)
    : activities_(invalidDescriptorCode, notFoundCode, duplicateCode, exhaustionCode, unregisteredCode, kFile) {}

DeviceActivityContextID DeviceActivityAccessManager::registerActivity(iDeviceActivityAccess* activity,
                                                                      tStatus& status) {
  // Leaves before activity is dereferenced for its name, and returns a default ID. With a good
  // status the pointer must not be null.
  if (status.isFatal()) return DeviceActivityContextID{};
  return activities_.add(activity, activity->getName(), status);
}

void DeviceActivityAccessManager::unregisterActivity(DeviceActivityContextID id, tStatus& status) {
  activities_.remove(id, status);
}

iDeviceActivityAccess* DeviceActivityAccessManager::getActivity(DeviceActivityContextID id, tStatus& status) {
  return activities_.get(id, status);
}

void DeviceActivityAccessManager::findTokenDescriptor(DeviceActivityContextID id, uint64_t maxLength,
                                                      qxhtl::String& descriptor, tStatus& status) {
  activities_.tokens().findTokenDescriptor(id, maxLength, descriptor, status);
}

DeviceActivityContextID DeviceActivityAccessManager::findToken(const char* descriptor, tStatus& status) {
  return activities_.tokens().findToken(descriptor, status);
}

} // namespace rfkyoreserve_impl
