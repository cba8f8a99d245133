#include "device_core/driver_callbacks.h"

#include "platform/log/qxsdbg.h"
#include "platform/runtime/runtime.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000 {
namespace {

using nQXAPAL000::kComponentName;

constexpr const char kEntryFile[] = "objects/codegen/apal_qx9713k/qx9713k_linuxEntry";

// "pci:" and the product identity as four 0x-prefixed numbers, then " none none".
constexpr nBDS_tDeviceIdentity kIdentity = {"pci:0x1F3A 0x9713 0x1F3A 0x7713 none none"};

void* insertFdo(void* fdo, void*) { return fdo; }

nBDS_tDriverRecord gBusServicesRecord = {kComponentName, insertFdo, &kIdentity};

} // namespace

void driverSpecificInitialize(nQXAPALS100::tStatus&) {}
void driverSpecificFinalize() {}

nBDS_tDriverRecord* getBusServicesDriverRecord() { return &gBusServicesRecord; }

void driverUnload(nQXKAL200_tDriverRecord* record) {
  nQXKAL200_unregisterDriver(record);
  nBDS_prepareToUnloadAndDestroyDevices(&gBusServicesRecord);
  nBDS_unregisterDriver(&gBusServicesRecord);
  nQXAPAL000::setDriverRecord(nullptr);
  driverSpecificFinalize();
  nQXAPAL000::terminateRunTime();
}

int32_t createAndInitializeDevice(const nQXKAL200_tPCIFunction* function, void** deviceOut) {
  if (deviceOut != nullptr) *deviceOut = nullptr;
  nQXAPALS100::tStatus status;
  const bool ours = function != nullptr && function->vendorId == kPciVendorId && function->deviceId == kPciDeviceId &&
                    function->subsystemVendorId == kPciSubsystemVendorId && function->subsystemId == kPciSubsystemId;
  if (!ours) {
    status.setCode(nQXAPAL000::kStatusMalformed, kComponentName, kEntryFile, __LINE__);
  } else {
    nQXAPAL000::logError(kEntryFile, __LINE__, "The device object is not available in this build; device not added");
    status.setCode(nQXAPAL000::kStatusNotSupported, kComponentName, kEntryFile, __LINE__);
  }
  return nQXAPAL000::translateStatusToKernel(status.getCode());
}

} // namespace nQX9713K000
