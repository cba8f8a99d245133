// Until the device framework lands, no device exists: every request is refused as not provided.
#include "platform/device/device_callbacks.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr int32_t kNotProvided = nQXKAL_kStatusNotSupported;

// Leaves the context untouched, so only the returned status tells that no session was opened.
int32_t openCallback(void*, void**) { return kNotProvided; }
void closeCallback(void*) {}
// Fills both the read and the write slot; a null count pointer is accepted, otherwise a refused
// transfer reports 0 bytes.
int32_t readWriteCallback(void*, uint64_t, uint64_t, void*, uint64_t* bytes) {
  if (bytes != nullptr) *bytes = 0;
  return kNotProvided;
}
int32_t ioctlCallback(void*, uint32_t, uint64_t) { return kNotProvided; }
void deviceCallback(void*) {}
int32_t mapCallback(void*, uint16_t, void*, uint8_t*, void**) { return kNotProvided; }
void unmapCallback(void*) {}

// Initialized by position, so the order must follow the fields of tDeviceCallbacks; deviceCallback
// stands for both stopDevice and finalRelease.
constexpr tDeviceCallbacks kCallbacks = {
    openCallback, closeCallback, readWriteCallback, readWriteCallback, ioctlCallback,
    deviceCallback, mapCallback, unmapCallback, deviceCallback,
};

} // namespace

const tDeviceCallbacks& getDeviceCallbacks() { return kCallbacks; }

} // namespace nQX9713K000::nQXAPAL000
