#include "device_core/driver_callbacks.h"

#include "device_core/device.h"
#include "platform/memory/memory.h"
#include "platform/pci/pci_function_record.h"
#include "platform/runtime/runtime.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000 {
namespace {

using nQXAPAL000::kComponentName;
using tStatus = nQXAPALS100::tStatus;

constexpr const char kEntryFile[] = "objects/codegen/apal_qx9713k/qx9713k_linuxEntry";
constexpr uint64_t kPdoExtensionSize = 24;
constexpr uint64_t kChildPollMicroseconds = 100000;
constexpr uint32_t kMsiCount = 1;

// "pci:" and the product identity as four 0x-prefixed numbers, then " none none".
constexpr char kIdentityText[] = "pci:0x1F3A 0x9713 0x1F3A 0x7713 none none";
constexpr nBDS_tDeviceIdentity kIdentity = {kIdentityText};

// The device's record in its FDO's extension: the bus services find the FDO's callbacks through the
// callbacks field.
struct tNodeRecord {
  nBDS_tDevice* fdo;
  const nBDS_tFdoCallbacks* callbacks;
  nBDS_tDriverRecord* driver;
  nBDS_tDevice* pdo;
  tDeviceRfVyr* device;
};
static_assert(sizeof(tNodeRecord) <= nBDS_kFdoExtensionSize);

// What a PDO's extension holds.
struct tPdoExtension {
  tDeviceRfVyr* device;
  const char* identity;
  void* reserved;
};
static_assert(sizeof(tPdoExtension) == kPdoExtensionSize);

void emptyFdoCallback(void*) {}

nBDS_tFdoCallbacks gFdoCallbacks = {48, emptyFdoCallback, removeFDOWaitForChildren, enumerateChildrenCallback, {}};
nBDS_tPdoCallbacks gPdoCallbacks = {64, destroyPdo, {}};
nBDS_tDriverRecord gBusServicesRecord = {kComponentName, insertFdo, &kIdentity};

// The bus services insert a function's FDO just before the kernel layer adds its device, on the
// same probe thread; the add-device callback takes the node record inserted last.
tNodeRecord* gInsertedNode = nullptr;

bool isProduct(const nQXKAL200_tPCIFunction& function) {
  return function.vendorId == kPciVendorId && function.deviceId == kPciDeviceId &&
         function.subsystemVendorId == kPciSubsystemVendorId && function.subsystemId == kPciSubsystemId;
}

// The platform's stop and final-release callbacks: the device goes to removed and is deleted once
// its child node is gone.
void dismantle(tDeviceRfVyr* device) {
  nQXAPAL000::tDevice::stopDeviceCallback(device);
  nQXAPAL000::tDevice::destroyDeviceCallback(device);
}

void setCode(tStatus& status, int64_t code, int32_t line) { status.setCode(code, kComponentName, kEntryFile, line); }

// Registers the interfaces in list order; on a refusal withdraws the ones registered, in reverse.
bool registerInterfaces(tDeviceRfVyr& device, void* kernelDevice, tStatus& status) {
  nQXAPAL000::tDeviceInterface** interfaces = device.getDeviceInterfaces();
  uint32_t count = 0;
  for (; interfaces[count] != nullptr; ++count) {
    void* handle = nQXKAL240_registerDeviceInterface(nQXAPAL000::getDriverRecord()->kernelDriver, kernelDevice,
                                                     interfaces[count]->getName(), count, interfaces[count]);
    if (handle == nullptr) {
      while (count > 0) {
        nQXAPAL000::tDeviceInterface* registered = interfaces[--count];
        nQXKAL200_unregisterDeviceInterface(registered->getRegistrationHandle());
        registered->setRegistrationHandle(nullptr);
      }
      setCode(status, nQXAPAL000::kStatusMemoryFull, __LINE__);
      return false;
    }
    interfaces[count]->setRegistrationHandle(handle);
  }
  return true;
}

} // namespace

void driverSpecificInitialize(tStatus&) {}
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

void* insertFdo(void* fdo, void* insertArgument) {
  auto* node = static_cast<nBDS_tDevice*>(fdo);
  auto* record = static_cast<tNodeRecord*>(nBDS_getDeviceExtension(node));
  if (record == nullptr) return nullptr;
  record->fdo = node;
  record->callbacks = &gFdoCallbacks;
  record->driver = &gBusServicesRecord;
  nBDS_insertFDO(&record->callbacks, insertArgument);
  nBDS_lockTopology("apal:insertFdo");
  gInsertedNode = record;
  nBDS_unlockTopology("apal:insertFdo");
  return &record->callbacks;
}

// The device keeps the platform's child enumeration, which enumerates nothing.
void enumerateChildrenCallback(void*) {}

void removeFDOWaitForChildren(nBDS_tDevice* fdo) {
  nBDS_lockTopology("tDevice::insertChildDevice");
  for (nBDS_tDevice* child = nBDS_getNextChild_nolock(fdo, nullptr); child != nullptr;
       child = nBDS_getNextChild_nolock(fdo, child)) {
    nBDS_lockDevice(child, "nBDS_setPDOTargetState");
    nBDS_setPDOTargetState_nolock(child, nBDS_kStateRemove);
    nBDS_unlockDevice(child, "nBDS_setPDOTargetState");
  }
  nBDS_unlockTopology("tDevice::insertChildDevice");
  for (;;) {
    nBDS_lockTopology("tDevice::removeFDOWaitForChildren");
    const bool empty = nBDS_getNextChild_nolock(fdo, nullptr) == nullptr;
    nBDS_unlockTopology("tDevice::removeFDOWaitForChildren");
    if (empty) return;
    nQXKAL250_sleepTimeout(kChildPollMicroseconds);
  }
}

void destroyPdo(nBDS_tDevice* pdo, void* argument) {
  auto* extension = static_cast<tPdoExtension*>(argument);
  tDeviceRfVyr* device = extension != nullptr ? extension->device : nullptr;
  nBDS_destroyPDO(pdo, kPdoExtensionSize);
  if (device != nullptr) device->getChildNodeGoneEvent().release();
}

int32_t createAndInitializeDevice(const nQXKAL200_tPCIFunction* function, void** deviceOut) {
  tStatus status;
  *deviceOut = nullptr;
  nBDS_lockTopology("apal:createAndInitializeDevice");
  tNodeRecord* node = gInsertedNode;
  gInsertedNode = nullptr;
  nBDS_unlockTopology("apal:createAndInitializeDevice");

  // 1-2. The record, and the product's identity exactly.
  nQXAPAL000::tPCIFunctionRecord record = nQXAPAL000::buildPCIFunctionRecord(*function, kComponentName);
  if (!isProduct(*function)) {
    setCode(status, nQXAPAL000::kStatusMalformed, __LINE__);
    return nQXAPAL000::translateStatusToKernel(status.getCode());
  }
  // 3. One MSI; the legacy interrupt when it is refused.
  uint32_t interruptNumber = 0;
  if (nQXKAL230_pciRequestMSI(function->pciDevice, kMsiCount, kComponentName, &interruptNumber) == 0) {
    nQXAPAL000::setMSIInterrupt(record, interruptNumber);
  }
  // 4. The device's worker thread.
  const int32_t workerResult = nBDS_addWorkerThread(&record.owner.workerThread);
  if (workerResult != 0) return workerResult;

  // 5-6. The device object and its link information.
  auto* device = new (status, nQXAPAL000::kDefaultMemory) tDeviceRfVyr(record, status);
  if (device == nullptr) {
    nBDS_removeWorkerThread(record.owner.workerThread);
    return nQXAPAL000::translateStatusToKernel(status.getCode());
  }
  if (status.isNotFatal()) device->readLinkInformation(nQXAPAL000::tEventDescriptor(), status);
  if (status.isFatal()) {
    delete device;
    return nQXAPAL000::translateStatusToKernel(status.getCode());
  }
  device->setNodeRecord(node);

  // 7. The child node, under the root until it is linked.
  nBDS_lockTopology("apal:createAndInitializeDevice");
  nBDS_tDevice* pdo = nBDS_createPDO(nBDS_getRootDevice_nolock(), &gPdoCallbacks, &gBusServicesRecord,
                                     kPdoExtensionSize);
  if (pdo != nullptr) {
    auto* extension = static_cast<tPdoExtension*>(nBDS_getDeviceExtension(pdo));
    *extension = {device, kIdentityText, nullptr};
    if (node != nullptr) node->pdo = pdo;
    device->getOwner()->childNode = pdo;
  }
  nBDS_unlockTopology("apal:createAndInitializeDevice");
  if (pdo == nullptr) {
    delete device;
    setCode(status, nQXAPAL000::kStatusMemoryFull, __LINE__);
    return nQXAPAL000::translateStatusToKernel(status.getCode());
  }

  // 8. Started: the staged start runs here.
  *deviceOut = device;
  device->transitionTo(nQXAPAL000::tEventDescriptor(), nQXAPAL000::tDeviceCore::kPnPStateReady, 0, false, status);
  if (status.isFatal()) {
    dismantle(device);
    *deviceOut = nullptr;
    return nQXAPAL000::translateStatusToKernel(status.getCode());
  }

  // 9-11. Interfaces, the linked child node, properties.
  if (!registerInterfaces(*device, record.owner.kernelDevice, status)) {
    nBDS_destroyPDO(pdo, kPdoExtensionSize);
    if (node != nullptr) node->pdo = nullptr;
    device->getOwner()->childNode = nullptr;
  } else {
    nBDS_lockTopology("apal:createAndInitializeDevice");
    nBDS_linkPDOToParent_nolock(pdo, node != nullptr ? node->fdo : nBDS_getRootDevice_nolock());
    nBDS_unlockTopology("apal:createAndInitializeDevice");
    nBDS_lockDevice(pdo, "nBDS_setPDOTargetState");
    nBDS_setPDOTargetState_nolock(pdo, nBDS_kStateStart);
    nBDS_unlockDevice(pdo, "nBDS_setPDOTargetState");
    device->buildBusProperties();
    nQXAPAL000::tDevice::registerBusProperties(device, status);
    device->addDeviceProperties(status);
    nQXAPAL000::tDevice::registerInterfaceProperties(device, status);
  }

  // 12. Undone on any failure; otherwise user space hears of each interface.
  if (status.isFatal()) {
    dismantle(device);
    *deviceOut = nullptr;
    return nQXAPAL000::translateStatusToKernel(status.getCode());
  }
  for (nQXAPAL000::tDeviceInterface** interface = device->getDeviceInterfaces(); *interface != nullptr; ++interface) {
    nQXKAL240_sendUserSpaceAddEvent((*interface)->getRegistrationHandle());
  }
  // 13. A warning left the device up with every step done: the bus hears of an add, not of a failure
  // (the kernel layer's codes have no warning a status could translate to).
  return 0;
}

} // namespace nQX9713K000
