/*
 * Adapts the callbacks of the kernel layer to the device core, and keeps the device's property
 * lists registered with that layer. An open turns the interface it is given into a session, and
 * the session is then the context that the read, write, control, map and close callbacks recover
 * their device from. Errors gather in a local status that is translated to a kernel code on
 * return. Teardown comes in two calls: stopping withdraws properties and interfaces and moves the
 * child node towards removal, and destroying waits for that node before the device is deleted.
 */
#include "platform/device/device.h"

#include "platform/device/device_interface.h"
#include "platform/device/session.h"
#include "platform/device/user_buffer.h"
#include "platform/device/user_memory_map.h"
#include "platform/memory/memory.h"
#include "platform/pci/pci_device.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kFile[] = "deps/qxapal/includes/qxapal/protons/driver/linux-2.4K/tDevice";
constexpr uint32_t kChildStateStop = nBDS_kStateStop;
constexpr uint32_t kChildStateRemove = nBDS_kStateRemove;
constexpr uint64_t kChildPollMicroseconds = 100000;

// Valid for a context only after openCallback has replaced the interface in it with the session.
tSession* sessionOf(void* context) { return static_cast<tSession*>(context); }
tDeviceCore* deviceOf(tSession* session) { return session->getInterface()->getDevice(); }

// A read or write of the session's device over the caller's buffer; the count moved goes to bytes.
int32_t transfer(void* context, uint64_t address, uint64_t size, uint64_t* bytes,
                 uint64_t (tDeviceCore::*operation)(const tEventDescriptor&, tUserBuffer&, tStatus&)) {
  // The count is stored even when the operation ends in an error, so the caller can see a partial
  // transfer; bytes may be null when it is not wanted.
  tSession* session = sessionOf(context);
  tStatus status;
  tEventDescriptor descriptor(session);
  tUserBuffer buffer(descriptor, address, size);
  const uint64_t count = (deviceOf(session)->*operation)(descriptor, buffer, status);
  if (bytes != nullptr) *bytes = count;
  return translateStatusToKernel(status.getCode());
}

// The _nolock setter relies on its caller for locking, so it has to stay between the lock and
// unlock of the same node.
void setChildTargetState(nBDS_tDevice* node, uint32_t state) {
  nBDS_lockDevice(node, "nBDS_setPDOTargetState");
  nBDS_setPDOTargetState_nolock(node, state);
  nBDS_unlockDevice(node, "nBDS_setPDOTargetState");
}

// The value and size the kernel layer receives for an entry; false for a type without a rule.
bool propertyValue(const tPropertyEntry& entry, const void*& value, int32_t& size) {
  // For the 32-bit and 64-bit types value points into the entry itself, so it is good only as long
  // as the entry lives. An unknown type leaves value and size untouched, and registerPropertyList
  // treats it as a failed registration.
  switch (entry.type) {
    case kPropertyTypeSigned32:
    case kPropertyTypeUnsigned32:
      value = entry.value.bytes;
      size = 4;
      return true;
    case kPropertyTypeText:
      value = entry.value.text;
      // The size counts the terminating zero: "abc" gives 4, an empty text 1. A null text also
      // gives 1, with a null value.
      size = entry.value.text == nullptr ? 1 : static_cast<int32_t>(strLen(entry.value.text) + 1);
      return true;
    case kPropertyTypeUnsigned64:
    case kPropertyTypeSigned64:
      value = entry.value.bytes;
      size = 8;
      return true;
    case kPropertyTypeBytes:
      value = entry.data;
      size = static_cast<int32_t>(entry.value.count);
      return true;
    default:
      return false;
  }
}

} // namespace

tDevice::tDevice(tStatus& status)
    : tDeviceCore(status), owner_(nullptr), childNodeGone_(true, 0, status), registeredBusProperties_(nullptr) {}

// The owner record is not freed here, so its thread pointer is cleared to keep it from naming a
// removed thread.
tDevice::~tDevice() {
  if (owner_ != nullptr && owner_->workerThread != nullptr) {
    nBDS_removeWorkerThread(owner_->workerThread);
    owner_->workerThread = nullptr;
  }
}

// ---- Kernel callbacks ------------------------------------------------------------------------------

int32_t tDevice::openCallback(void*, void** context) {
  // On entry *context holds the interface being opened; on success it leaves holding the session.
  // A failed open leaves it unchanged.
  auto* interface = static_cast<tDeviceInterface*>(*context);
  tStatus status;
  tEventDescriptor descriptor(nullptr);
  tSession* session = interface->getDevice()->openSession(descriptor, interface, status);
  if (status.isFatal()) return translateStatusToKernel(status.getCode());
  // The session exists now: the open has succeeded even if a warning came with it, or the kernel
  // layer would never close the session.
  *context = session;
  return 0;
}

void tDevice::closeCallback(void* context) {
  tSession* session = sessionOf(context);
  // The device is fetched first because the way to it leads through the session, which
  // closeSession ends. Outstanding I/O is cancelled while the session still exists.
  tDeviceCore* device = deviceOf(session);
  tEventDescriptor descriptor(session);
  device->cancelSessionIO(descriptor);
  device->closeSession(descriptor, session);
}

int32_t tDevice::readCallback(void* context, uint64_t address, uint64_t size, void*, uint64_t* bytes) {
  return transfer(context, address, size, bytes, &tDeviceCore::read);
}

int32_t tDevice::writeCallback(void* context, uint64_t address, uint64_t size, void*, uint64_t* bytes) {
  return transfer(context, address, size, bytes, &tDeviceCore::write);
}

int32_t tDevice::ioControlCallback(void* context, uint32_t code, uint64_t argument) {
  tSession* session = sessionOf(context);
  tDeviceInterface* interface = session->getInterface();
  tDeviceCore* device = interface->getDevice();
  tEventDescriptor descriptor(session);
  tStatus status;

  // The two notifier codes are handled here because their arguments are not a
  // tIORequestDescriptor; all other codes go to the interface's decodeIOControl.
  if (code == kDestroyIONotifierCode) {
    // The argument is the notifier's identifier itself.
    device->destroyIONotifier(descriptor, static_cast<uint32_t>(argument));
    return 0;
  }

  if (code == kCreateIONotifierCode) {
    tIONotifierBlock block = {0, 0, 0};
    const int32_t copied = nQXKAL100_replicateInboundIOControlBuffer(&block, argument, sizeof block);
    translateStatus(copied, status, kFile, 318);
    const tIONotifierParams params = {block.cookie, block.port};
    device->createIONotifier(descriptor, block.notifierId, params, status);
    return translateStatusToKernel(status.getCode());
  }

  tIORequestDescriptor request = {0, 0, 0, 0, 0, 0};
  const int32_t copied = nQXKAL100_replicateInboundIOControlBuffer(&request, argument, sizeof request);
  // A failed copy is returned as it came, without passing through the status, and nothing is
  // decoded from the partly filled request.
  if (copied != 0) return copied;
  const uint64_t produced = interface->decodeIOControl(descriptor, code, request.inAddress, request.inSize,
                                                        request.outAddress, request.outSize, status);
  request.bytesReturned = static_cast<uint32_t>(produced);
  // The count is written back even when the status holds an error. A count of zero is not written,
  // so the caller's field keeps what it held.
  if (request.bytesReturned != 0) {
    // A failure to write the count back is not reported.
    nQXKAL100_replicateOutboundIOControlBuffer(argument + kBytesReturnedOffset, &request.bytesReturned,
                                               sizeof request.bytesReturned);
  }
  return translateStatusToKernel(status.getCode());
}

int32_t tDevice::mapMemoryCallback(void* context, uint16_t access, void* userMemMap, uint8_t* mapped,
                                   void** mapRecord) {
  tSession* session = sessionOf(context);
  tStatus status;
  tEventDescriptor descriptor(session);
  auto* map = new tUserMemoryMap(session, static_cast<nQXKAL220_tUserMemMap*>(userMemMap), access);
  if (map == nullptr) return translateStatusToKernel(kStatusMemoryFull);
  deviceOf(session)->mapMemory(descriptor, *map, status);
  // On success the record passes to the kernel layer through mapRecord and lives until
  // unmapMemoryCallback deletes it. On an error it is deleted here and both outputs stay
  // untouched.
  if (status.isNotFatal()) {
    *mapRecord = map;
    *mapped = 1;
  } else {
    delete map;
  }
  return translateStatusToKernel(status.getCode());
}

void tDevice::unmapMemoryCallback(void* mapRecord) {
  auto* map = static_cast<tUserMemoryMap*>(mapRecord);
  // The record is the only argument, so the session is taken from it, and it must outlive the
  // unmapMemory call that uses it.
  tSession* session = map->getOwner();
  tEventDescriptor descriptor(session);
  deviceOf(session)->unmapMemory(descriptor, *map);
  delete map;
}

void tDevice::shutdown(tDevice* device) {
  // A device that is already not present has been through this, so a repeated call does nothing.
  if (device->getState() == kPnPStateNotPresent) return;
  nBDS_tDevice* child = device->owner_ != nullptr ? device->owner_->childNode : nullptr;
  if (child != nullptr) {
    // The child node is stopped before anything of this device is withdrawn. The wait has no
    // limit: teardown goes on only once the node reports the stop state.
    setChildTargetState(child, kChildStateStop);
    while (nBDS_getDeviceCurrentState(child) != kChildStateStop) nQXKAL250_sleepTimeout(kChildPollMicroseconds);
  }
  // Interface properties were registered under the interfaces' registration handles, so they are
  // withdrawn before the loop below gives those handles up.
  unregisterInterfaceProperties(device);
  unregisterDeviceProperties(device);
  unregisterBusProperties(device);

  // The status is local and not examined: whatever the transition reports, the interfaces are
  // still unregistered.
  tStatus status;
  tEventDescriptor descriptor(nullptr);
  device->transitionTo(descriptor, kPnPStateNotPresent, 1, false, status);

  if (tDeviceInterface** interfaces = device->getDeviceInterfaces()) {
    size_t count = 0;
    while (interfaces[count] != nullptr) ++count;
    // Interfaces go in reverse order of the list; with three of them the indexes are 2, 1, 0.
    while (count > 0) {
      tDeviceInterface* interface = interfaces[--count];
      nQXKAL200_unregisterDeviceInterface(interface->getRegistrationHandle());
      interface->setRegistrationHandle(nullptr);
    }
  }
}

void tDevice::stopDeviceCallback(void* object) {
  auto* device = static_cast<tDevice*>(object);
  shutdown(device);
  nBDS_tDevice* child = device->owner_ != nullptr ? device->owner_->childNode : nullptr;
  // Removal is requested even when shutdown returned early. It is not awaited here;
  // destroyDeviceCallback does that.
  if (child != nullptr) setChildTargetState(child, kChildStateRemove);
}

void tDevice::destroyDeviceCallback(void* object) {
  auto* device = static_cast<tDevice*>(object);
  // Blocks while the owner still records a child node, so the device is not deleted under it.
  // Without an owner or a child there is nothing to wait for.
  if (device->owner_ != nullptr && device->owner_->childNode != nullptr) device->childNodeGone_.waitForever();
  delete device;
}

// ---- Properties ------------------------------------------------------------------------------------

void tDevice::registerPropertyList(uint32_t kind, void* handle, tPropertyEntry** list, tStatus& status) {
  // The list ends with a null pointer, and a null list counts as empty. Registration is all or
  // nothing: if entry 2 fails, entries 0 and 1 are withdrawn, the handle of entry 2 is null, and
  // later entries are not touched.
  if (status.isFatal() || list == nullptr) return;
  for (size_t index = 0; list[index] != nullptr; ++index) {
    tPropertyEntry& entry = *list[index];
    const void* value = nullptr;
    int32_t size = 0;
    entry.handle = propertyValue(entry, value, size) ? nQXKAL200_registerProperty(kind, handle, entry.name, value, size)
                                                     : nullptr;
    if (entry.handle == nullptr) {
      // Withdraw the entries registered before this one, and only those.
      for (size_t earlier = 0; earlier < index; ++earlier) {
        nQXKAL200_unregisterProperty(list[earlier]->handle);
        list[earlier]->handle = nullptr;
      }
      status.setCode(kStatusMalformed, kComponentName, kFile, 89);
      return;
    }
  }
}

void tDevice::unregisterPropertyList(tPropertyEntry** list) {
  if (list == nullptr) return;
  for (size_t index = 0; list[index] != nullptr; ++index) {
    // A null handle marks an entry that is not registered. Clearing the handle after use lets the
    // same list be passed again without a second withdrawal.
    if (list[index]->handle == nullptr) continue;
    nQXKAL200_unregisterProperty(list[index]->handle);
    list[index]->handle = nullptr;
  }
}

void tDevice::registerBusProperties(tPCIDevice* device, tStatus& status) {
  if (status.isFatal()) return;
  tPropertyEntry** list = device->getBusProperties();
  void* handle = device->owner_ != nullptr ? device->owner_->kernelDevice : nullptr;
  registerPropertyList(nQXKAL200_kPropertyBus, handle, list, status);
  // The list is remembered because unregisterBusProperties receives a plain tDevice and works from
  // this field. It is stored even when registration failed, in which case the withdrawn entries
  // have null handles and are skipped.
  device->registeredBusProperties_ = list;
}

void tDevice::registerDeviceProperties(tDevice* device, tStatus& status) {
  if (status.isFatal()) return;
  void* handle = device->owner_ != nullptr ? device->owner_->kernelDevice : nullptr;
  registerPropertyList(nQXKAL200_kPropertyDevice, handle, device->getDeviceProperties(), status);
}

void tDevice::registerInterfaceProperties(tDevice* device, tStatus& status) {
  tDeviceInterface** interfaces = device->getDeviceInterfaces();
  if (interfaces == nullptr) return;
  // The first error ends the loop. Lists of earlier interfaces stay registered until
  // unregisterInterfaceProperties runs.
  for (size_t index = 0; interfaces[index] != nullptr && status.isNotFatal(); ++index) {
    tDeviceInterface* interface = interfaces[index];
    if (interface->getProperties() == nullptr) continue;
    registerPropertyList(nQXKAL200_kPropertyInterface, interface->getRegistrationHandle(), interface->getProperties(),
                         status);
  }
}

void tDevice::unregisterInterfaceProperties(tDevice* device) {
  tDeviceInterface** interfaces = device->getDeviceInterfaces();
  if (interfaces == nullptr) return;
  for (size_t index = 0; interfaces[index] != nullptr; ++index) unregisterPropertyList(interfaces[index]->getProperties());
}

void tDevice::unregisterDeviceProperties(tDevice* device) { unregisterPropertyList(device->getDeviceProperties()); }

void tDevice::unregisterBusProperties(tDevice* device) {
  // A device whose bus properties were never registered has a null list here, which
  // unregisterPropertyList accepts.
  unregisterPropertyList(device->registeredBusProperties_);
  device->registeredBusProperties_ = nullptr;
}

} // namespace nQX9713K000::nQXAPAL000
