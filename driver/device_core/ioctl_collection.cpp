#include "device_core/ioctl_collection.h"

#include "device_core/device.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000 {
namespace {
constexpr const char kFile[] = "source/qx9713k/IoctlCollection";
}

wqtk::FlashPartitionManager* IoctlCollection::getFlashPartitionManager() const {
  return device->getFlashPartitionManager();
}

PrimitiveManager* IoctlCollection::getPrimitiveManager() const { return device->getPrimitiveManager(); }

armki::ARMDispatcher* IoctlCollection::getARMDispatcher() const { return device->getARMDispatcher(); }

qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession>* IoctlCollection::getAtomicVyrInterface() const {
  return device->getAtomicVyrInterface();
}

void IoctlCollection::applyDeviceErrorToSession(wqtvyr::AtomicVyrSession* session) const {
  device->applyDeviceErrorToSession(session);
}

uint64_t IoctlCollection::getSerialNumber(const void*) const { return static_cast<uint64_t>(device->getSerialNumber()); }

uint32_t IoctlCollection::getModuleRev(uint32_t selector, nQXAPALS100::tStatus& status) const {
  return device->getModuleRev(selector, status);
}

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

rfkyoreserve_impl::ReservationClient* IoctlCollection::setDescriptorAndClientID(const char*, uint32_t,
                                                                                nQXAPALS100::tStatus& status) const {
  status.setCode(nQXAPAL000::kStatusNotSupported, nQXAPAL000::kComponentName, kFile, __LINE__);
  return nullptr;
}

} // namespace nQX9713K000
