/*
 * Turns the raw addresses and sizes of an ioctl into bounded user buffers and forwards the request
 * to the device. No user memory is copied here; the device does that through the buffers.
 */
#include "platform/device/device_interface.h"

#include "platform/device/device_core.h"
#include "platform/device/user_buffer.h"

namespace nQX9713K000::nQXAPAL000 {

tDeviceInterface::~tDeviceInterface() {}

uint64_t tDeviceInterface::decodeIOControl(const tEventDescriptor& descriptor, uint32_t code, uint64_t inAddress,
                                           uint64_t inSize, uint64_t outAddress, uint64_t outSize, tStatus& status) {
  tUserBuffer input(descriptor, inAddress, inSize);
  tUserBuffer output(descriptor, outAddress, outSize);
  return device_->ioControl(descriptor, code, input, output, status);
}

} // namespace nQX9713K000::nQXAPAL000
