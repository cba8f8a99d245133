// What the peer-to-peer stream kernel sees of the driver's objects: four interfaces, each with an
// interface kind, and the values they exchange.
//
//   kind 1 iPeerDevice          the board as a device of the stream kernel
//   kind 2 iPeerEndpoint        what every endpoint offers
//   kind 4 iSourcePeerEndpoint  a source (its own kind 4, supported kinds 4 | 2)
//   kind 8 iSinkPeerEndpoint    a sink (its own kind 8, supported kinds 8 | 2)
//
// Every operation returns a signed 32-bit code, 0 on success. The interfaces answer their version
// queries themselves (current and oldest version 100).
#pragma once

#include <stdint.h>

namespace nQXP2P {

using tEndpointId = uint32_t;
using tPeerInterfaceVersion = uint32_t;
using tPeerEndpointP2PVersion = uint32_t;
using tSourcePeerEndpointAttribute = uint32_t;
using tSinkPeerEndpointAttribute = uint32_t;

// The board's PCI location.
struct tP2PDeviceInfo {
  uint8_t bus;
  uint8_t device;
  uint8_t function;
};
static_assert(sizeof(tP2PDeviceInfo) == 3);

enum tInterfaceKind : uint32_t {
  kInterfacePeerDevice = 1,
  kInterfacePeerEndpoint = 2,
  kInterfaceSourcePeerEndpoint = 4,
  kInterfaceSinkPeerEndpoint = 8,
};

inline constexpr uint32_t kInterfaceVersion = 100;

// Writes the version to each output that is there.
inline int32_t reportVersions(uint32_t* current, uint32_t* oldest) {
  if (current != nullptr) *current = kInterfaceVersion;
  if (oldest != nullptr) *oldest = kInterfaceVersion;
  return 0;
}

class iPeerDevice {
public:
  virtual ~iPeerDevice() {}
  virtual int32_t GetInterfaceVersion_iPeerDevice(tPeerInterfaceVersion* current, tPeerInterfaceVersion* oldest) {
    return reportVersions(current, oldest);
  }
  virtual int32_t GetDeviceInfo(tP2PDeviceInfo* info) = 0;
};

class iPeerEndpoint {
public:
  virtual ~iPeerEndpoint() {}
  virtual uint32_t GetInterfaceType() = 0;
  virtual uint32_t GetSupportedInterfaceTypes() = 0;
  virtual int32_t GetInterfaceVersion_iPeerEndpoint(tPeerInterfaceVersion* current, tPeerInterfaceVersion* oldest) {
    return reportVersions(current, oldest);
  }
  virtual int32_t Reserve() = 0;
  virtual int32_t Configure() = 0;
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t Unconfigure() = 0;
  virtual int32_t Unreserve() = 0;
  virtual int32_t GetCapabilities(uint32_t* capabilities) = 0;
  virtual int32_t GetP2PVersion(tPeerEndpointP2PVersion* current, tPeerEndpointP2PVersion* oldest) = 0;
};

class iSourcePeerEndpoint : public iPeerEndpoint {
public:
  uint32_t GetInterfaceType() override { return kInterfaceSourcePeerEndpoint; }
  uint32_t GetSupportedInterfaceTypes() override { return kInterfaceSourcePeerEndpoint | kInterfacePeerEndpoint; }
  virtual int32_t GetInterfaceVersion_iSourcePeerEndpoint(tPeerInterfaceVersion* current,
                                                          tPeerInterfaceVersion* oldest) {
    return reportVersions(current, oldest);
  }
  virtual int32_t Flush() = 0;
  virtual int32_t SetAttribute(tSourcePeerEndpointAttribute attribute, uint32_t value) = 0;
  virtual int32_t GetAttribute(tSourcePeerEndpointAttribute attribute, uint32_t* value) = 0;
  virtual int32_t SetDestination(uintptr_t address, uint32_t size) = 0;
  virtual int32_t GetSATCRPhysicalAddress(uintptr_t* address) = 0;
  virtual int32_t SetNotificationAddress(uintptr_t address, uint32_t size) = 0;
};

class iSinkPeerEndpoint : public iPeerEndpoint {
public:
  uint32_t GetInterfaceType() override { return kInterfaceSinkPeerEndpoint; }
  uint32_t GetSupportedInterfaceTypes() override { return kInterfaceSinkPeerEndpoint | kInterfacePeerEndpoint; }
  virtual int32_t GetInterfaceVersion_iSinkPeerEndpoint(tPeerInterfaceVersion* current,
                                                        tPeerInterfaceVersion* oldest) {
    return reportVersions(current, oldest);
  }
  virtual int32_t SetAttribute(tSinkPeerEndpointAttribute attribute, uint32_t value) = 0;
  virtual int32_t GetAttribute(tSinkPeerEndpointAttribute attribute, uint32_t* value) = 0;
  virtual int32_t SetSourceSATCRPhysicalAddress(uintptr_t address) = 0;
  virtual int32_t GetBufferAddress(uintptr_t* address, uint32_t* size) = 0;
  virtual int32_t GetNotificationAddress(uintptr_t* address, uint32_t* size) = 0;
};

} // namespace nQXP2P
