/*
 * Gives the ioctl side one object to call and passes its requests on to the device. Most methods
 * are plain forwards, with results and errors coming straight from the device. Those that need the
 * instrument FPGA's engine resources go through engineResources first, which turns their absence
 * into an error code and a null result. The device pointer must be set before use, as
 * holdsReservationClient is the only method that tests it for null.
 */
#include "device_core/ioctl_collection.h"

#include "device_core/device.h"
#include "engine_control/instruction_framework_resources.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000 {
namespace {
constexpr const char kFile[] = "source/qx9713k/IoctlCollection";
}

// Asked of the device on each call and not cached here, so the caller gets whatever object the
// device holds at that moment. The four getters that follow work the same way.
wqtk::FlashPartitionManager* IoctlCollection::getFlashPartitionManager() const {
  return device->getFlashPartitionManager();
}

PrimitiveManager* IoctlCollection::getPrimitiveManager() const { return device->getPrimitiveManager(); }

armki::ARMDispatcher* IoctlCollection::getARMDispatcher() const { return device->getARMDispatcher(); }

VisaDispatcher* IoctlCollection::getVisaDispatcher() const { return device->getVisaDispatcher(); }

qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession>* IoctlCollection::getAtomicVyrInterface() const {
  return device->getAtomicVyrInterface();
}

// Hands out the pointer without a status, so callers must test for null themselves while no image
// is loaded. The methods below that take a status use engineResources instead.
cbak::InstructionFrameworkResources* IoctlCollection::getInstructionFrameworkResources() const {
  return device->getInstructionFrameworkResources();
}

namespace {
// The engine resources, or null with -52010 while no instrument FPGA image is loaded.
cbak::InstructionFrameworkResources* engineResources(const tDeviceRfVyr& device, nQXAPALS100::tStatus& status,
                                                     uint64_t line) {
  // An error already in the status is kept: the device is not asked, and the code is not replaced
  // by the one set below.
  if (status.isFatal()) return nullptr;
  cbak::InstructionFrameworkResources* resources = device.getInstructionFrameworkResources();
  // The line comes from the calling method, so the reported place is the request that failed and
  // not this shared helper.
  if (resources == nullptr) status.setCode(nQXAPAL000::kStatusNotInitialized, nQXAPAL000::kComponentName, kFile, line);
  return resources;
}
} // namespace

// Null can mean an earlier error in the status, no loaded image, or a refusal by the resources
// themselves; the status has to be read to tell these apart.
wqtifwprim::AcqDataPathControl* IoctlCollection::getAcqRegsResources(nQXAPALS100::tStatus& status) const {
  cbak::InstructionFrameworkResources* resources = engineResources(*device, status, __LINE__);
  return resources != nullptr ? resources->getAcqDataPathControl(status) : nullptr;
}

wqtifwprim::GenDataPathControl* IoctlCollection::getGenRegsResources(nQXAPALS100::tStatus& status) const {
  cbak::InstructionFrameworkResources* resources = engineResources(*device, status, __LINE__);
  return resources != nullptr ? resources->getGenDataPathControl(status) : nullptr;
}

void IoctlCollection::getSubsystemVersion(const Path& path, int16_t& version, int16_t& oldestCompatibleVersion,
                                          nQXAPALS100::tStatus& status) const {
  cbak::InstructionFrameworkResources* resources = engineResources(*device, status, __LINE__);
  // Returning here leaves both version arguments as the caller passed them.
  if (resources == nullptr) return;
  // The resources take unsigned references, so the values travel through copies that start from
  // the caller's own numbers.
  uint16_t newest = static_cast<uint16_t>(version);
  uint16_t oldest = static_cast<uint16_t>(oldestCompatibleVersion);
  resources->getElementVersion(path, newest, oldest, status);
  // Keeps the 16 bits and changes only their reading: a version of 40000 reaches the caller as
  // -25536.
  version = static_cast<int16_t>(newest);
  oldestCompatibleVersion = static_cast<int16_t>(oldest);
}

// Creates a session on the block the path names, where the two register getters above ask for an
// existing control. No reference to it is kept here.
wqtifwprim::ZelkSyncControl* IoctlCollection::createZelkSyncContext(const Path& path,
                                                                    nQXAPALS100::tStatus& status) const {
  cbak::InstructionFrameworkResources* resources = engineResources(*device, status, __LINE__);
  return resources != nullptr ? resources->createZelkSyncSession(path, status) : nullptr;
}

void IoctlCollection::applyDeviceErrorToSession(wqtvyr::AtomicVyrSession* session) const {
  device->applyDeviceErrorToSession(session);
}

// The pointer argument is ignored; the number is the device's own, widened or converted to 64
// bits.
uint64_t IoctlCollection::getSerialNumber(const void*) const { return static_cast<uint64_t>(device->getSerialNumber()); }

uint32_t IoctlCollection::getModuleRev(uint32_t selector, nQXAPALS100::tStatus& status) const {
  return device->getModuleRev(selector, status);
}

// The selector and the pointer are ignored, so any selector yields the same pair of numbers from
// the device. There is no status through which to report an error.
void IoctlCollection::getFirmwareRev(uint32_t, const void*, uint32_t& first, uint32_t& second) const {
  device->getFirmwareRev(first, second);
}

uint32_t IoctlCollection::getModulePartNumber(uint32_t flag, uint32_t index, nQXAPALS100::tStatus& status) const {
  return device->getModulePartNumber(flag, index, status);
}

void IoctlCollection::checkInitializationStatus(uint32_t selector, nQXAPALS100::tStatus& status) const {
  device->checkInitializationStatus(selector, status);
}

void IoctlCollection::checkPersonalityVersion(uint32_t version, uint32_t oldestCompatibleVersion,
                                              nQXAPALS100::tStatus& status) const {
  device->checkPersonalityVersion(version, oldestCompatibleVersion, status);
}

void IoctlCollection::selfTest(nQXAPALS100::tStatus& status) const { device->selfTest(status); }

void IoctlCollection::startCommitSnooping(listmodek::Session* session, nQXAPALS100::tStatus& status) const {
  device->startCommitSnooping(session, status);
}

qxifw::InstructionTarget* IoctlCollection::selectInstructionTarget(uint32_t first, uint32_t second,
                                                                   nQXAPALS100::tStatus& status) const {
  return device->selectInstructionTarget(first, second, status);
}

rfkyoreserve_impl::ReservationClient* IoctlCollection::createReservationClient(const char* descriptor,
                                                                               nQXAPALS100::tStatus& status) const {
  return device->createReservationClient(descriptor, status);
}

// Answers from the reservation resources' client map by looking the id up as a token; nothing is
// created or changed. An id that is not found gives the end iterator and so false, as does a
// missing device.
bool IoctlCollection::holdsReservationClient(uint32_t client) const {
  if (device == nullptr) return false;
  const auto& clients = device->getReservationResources().getClientIDManager().map();
  return clients.findTokenIterator(rfkyoreserve::ReservationClientID{client}) != clients.token_end();
}

rfkyoreserve_impl::ReservationClient* IoctlCollection::setDescriptorAndClientID(const char*, uint32_t,
                                                                                nQXAPALS100::tStatus& status) const {
  // Refuses every call, whatever the descriptor and client id, and does not touch the device.
  // Callers must expect null here and read the reason from the status.
  status.setCode(nQXAPAL000::kStatusNotSupported, nQXAPAL000::kComponentName, kFile, __LINE__);
  return nullptr;
}

} // namespace nQX9713K000
