// The device class that the kernel layer reaches: the callbacks of the driver record (open, close,
// read, write, ioctl, map, unmap, stop, final release) and the registration of property lists.
#pragma once

#include <stdint.h>

#include "platform/device/device_core.h"
#include "platform/device/property.h"
#include "platform/pci/pci_function_record.h"
#include "platform/status/status.h"
#include "platform/sync/event.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

class tPCIDevice;

// The 32-byte block whose user-space address every ioctl (other than the notifier codes) carries.
struct tIORequestDescriptor {
  uint64_t inAddress;
  uint64_t outAddress;
  uint32_t inSize;
  uint32_t outSize;
  uint32_t bytesReturned; // written back by the driver when output was produced
  uint32_t reserved;
};
static_assert(sizeof(tIORequestDescriptor) == 32);

// The 16-byte block of the notifier-create ioctl.
struct tIONotifierBlock {
  uint64_t cookie;
  uint32_t port;
  uint32_t notifierId;
};
static_assert(sizeof(tIONotifierBlock) == 16);

class tDevice : public tDeviceCore {
public:
  static constexpr uint32_t kCreateIONotifierCode = 0x4010FF00u;
  static constexpr uint32_t kDestroyIONotifierCode = 0xFF01u;
  static constexpr uint32_t kBytesReturnedOffset = 24;

  // Owner not yet known; the child-node-gone event not signalled. -52000 when a lock cannot be made.
  explicit tDevice(tStatus& status);
  ~tDevice() override;

  // ---- Kernel callbacks ---------------------------------------------------------------------------
  // context holds the interface; on success it holds the new session.
  static int32_t openCallback(void* file, void** context);
  static void closeCallback(void* context);
  static int32_t readCallback(void* context, uint64_t address, uint64_t size, void* unused, uint64_t* bytes);
  static int32_t writeCallback(void* context, uint64_t address, uint64_t size, void* unused, uint64_t* bytes);
  static int32_t ioControlCallback(void* context, uint32_t code, uint64_t argument);
  static int32_t mapMemoryCallback(void* context, uint16_t access, void* userMemMap, uint8_t* mapped,
                                   void** mapRecord);
  static void unmapMemoryCallback(void* mapRecord);
  static void stopDeviceCallback(void* device);
  static void destroyDeviceCallback(void* device);
  // The stop sequence: stops the child node, withdraws the properties, drives the device to state 4
  // and unregisters its interfaces. Nothing happens once the device is in state 4.
  static void shutdown(tDevice* device);

  // ---- Properties ---------------------------------------------------------------------------------
  // The bus properties are the PCI device's list; the list registered is remembered for the stop.
  static void registerBusProperties(tPCIDevice* device, tStatus& status);
  static void registerDeviceProperties(tDevice* device, tStatus& status);
  static void registerInterfaceProperties(tDevice* device, tStatus& status);
  static void unregisterInterfaceProperties(tDevice* device);
  static void unregisterDeviceProperties(tDevice* device);
  static void unregisterBusProperties(tDevice* device);
  // Registers every entry of the list under kind for the owner handle. When one is refused, the
  // entries registered before it are withdrawn again and -52003 is set.
  static void registerPropertyList(uint32_t kind, void* handle, tPropertyEntry** list, tStatus& status);
  // Withdraws every registered entry of the list.
  static void unregisterPropertyList(tPropertyEntry** list);

  tDeviceOwner* getOwner() const { return owner_; }
  void setOwner(tDeviceOwner* owner) { owner_ = owner; }
  // Released by the child node's destroy callback; the final release waits for it.
  tEvent& getChildNodeGoneEvent() { return childNodeGone_; }

private:
  tDeviceOwner* owner_;
  tEvent childNodeGone_;
  tPropertyEntry** registeredBusProperties_;
};

} // namespace nQX9713K000::nQXAPAL000
