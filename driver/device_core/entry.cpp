// The driver's single exported entry point.
#include "device_core/driver_callbacks.h"
#include "platform/device/device_callbacks.h"
#include "platform/runtime/runtime.h"
#include "platform/status/status.h"

using namespace nQX9713K000;
using namespace nQX9713K000::nQXAPAL000;

namespace {
constexpr const char kEntryFile[] = "deps/qxapal/includes/qxapal/protons/driver/linux-2.4K/driverEntry";
}

// Brings the driver up in stages: runtime, load hook, kernel registration, bus services
// registration. A failing stage undoes the earlier ones in reverse before returning; after success
// the same teardown is left to driverUnload.
extern "C" int32_t nQXAPAL200_driverEntry(nQXKAL200_tDriverRecord* record) {
  tStatus status;
  initializeRunTime();
  const tLoadHook loadHook = getLoadHookReplacement();
  if (loadHook != nullptr) {
    // A replacement hook runs instead of driverSpecificInitialize, not in addition to it.
    loadHook(status);
  } else {
    driverSpecificInitialize(status);
  }
  if (status.getCode() != 0) {
    terminateRunTime();
    return translateStatusToKernel(status.getCode());
  }

  const tDeviceCallbacks& callbacks = getDeviceCallbacks();
  record->name = kComponentName;
  record->open = callbacks.open;
  record->close = callbacks.close;
  record->read = callbacks.read;
  record->write = callbacks.write;
  record->ioctl = callbacks.ioctl;
  record->unload = driverUnload;
  record->addDevice = createAndInitializeDevice;
  record->stopDevice = callbacks.stopDevice;
  record->mapMemory = callbacks.mapMemory;
  record->unmapMemory = callbacks.unmapMemory;
  record->finalRelease = callbacks.finalRelease;
  // Set before registering, because adding a device reads the kernel driver through this record
  // when it registers interfaces.
  setDriverRecord(record);

  const int32_t result = nQXKAL200_registerDriver(record);
  if (result < 0) {
    setDriverRecord(nullptr);
    driverSpecificFinalize();
    terminateRunTime();
    return result;
  }

  // A driver that the bus services refuse would be loaded with no way to receive its devices:
  // undo the kernel registration and report the failure.
  const int32_t busResult = nBDS_registerDriver(getBusServicesDriverRecord());
  if (busResult < 0) {
    tStatus busStatus;
    // The bus services' result goes through a status, which records this location, and is then
    // translated back to a kernel code.
    translateStatus(busResult, busStatus, kEntryFile, __LINE__);
    nQXKAL200_unregisterDriver(record);
    setDriverRecord(nullptr);
    driverSpecificFinalize();
    terminateRunTime();
    return translateStatusToKernel(busStatus.getCode());
  }
  // Not necessarily zero: only negative results count as failures above, so a positive one is
  // passed on unchanged.
  return result;
}
