// The kernel callbacks of the device framework, as the driver entry places them in the record.
#include "platform/device/device_callbacks.h"

#include "platform/device/device.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr tDeviceCallbacks kCallbacks = {
    tDevice::openCallback,       tDevice::closeCallback,      tDevice::readCallback,
    tDevice::writeCallback,      tDevice::ioControlCallback,  tDevice::stopDeviceCallback,
    tDevice::mapMemoryCallback,  tDevice::unmapMemoryCallback, tDevice::destroyDeviceCallback,
};

} // namespace

const tDeviceCallbacks& getDeviceCallbacks() { return kCallbacks; }

} // namespace nQX9713K000::nQXAPAL000
