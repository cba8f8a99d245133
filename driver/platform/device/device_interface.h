// One interface of a device that user mode opens by name; every ioctl on a session of it reaches
// its decodeIOControl.
#pragma once

#include <stdint.h>

#include "platform/device/event_descriptor.h"
#include "platform/device/property.h"
#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {

class tDeviceCore;

class tDeviceInterface {
public:
  tDeviceInterface(tDeviceCore* device, const char* name, tPropertyEntry** properties = nullptr)
      : device_(device), properties_(properties), name_(name), registrationHandle_(nullptr) {}
  virtual ~tDeviceInterface();

  // The number of output bytes produced. The default hands the request to the device's ioControl
  // with user buffers over the input and the output.
  virtual uint64_t decodeIOControl(const tEventDescriptor& descriptor, uint32_t code, uint64_t inAddress,
                                   uint64_t inSize, uint64_t outAddress, uint64_t outSize, tStatus& status);

  tDeviceCore* getDevice() const { return device_; }
  tPropertyEntry** getProperties() const { return properties_; }
  void setProperties(tPropertyEntry** properties) { properties_ = properties; }
  const char* getName() const { return name_; }
  void* getRegistrationHandle() const { return registrationHandle_; }
  void setRegistrationHandle(void* handle) { registrationHandle_ = handle; }

private:
  tDeviceCore* device_;
  tPropertyEntry** properties_;
  const char* name_;
  void* registrationHandle_;
};

} // namespace nQX9713K000::nQXAPAL000
