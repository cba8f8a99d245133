/*
 * Brings an accessory FPGA up over its aux bus and builds the register map through which it is
 * then used. The constructor goes down two levels of the element tree, checks the version at each,
 * and hands the lower element to bringUp. There each object is built on an earlier one, from the
 * instruction accessor up to the accessory's map, with the reset, power and link steps in between.
 * One status runs through the whole sequence, and a pointer still null shows how far it came.
 */
#include "engine_control/tarsk/tarsk_resources.h"

#include "platform/memory/memory.h"
#include "platform/numeric/version.h"
#include "platform/status/status_codes.h"
#include "platform/time/poller.h"
#include "register_access/ifw/ifw_codes.h"

using namespace nQX9713K000::nQXAPAL000;

namespace {

// Waits on an aux-control bit, spinning 2 us at first, doubling up to 100 us.
using tSpinPoller = atut::Poller<tTimeout<tTimeWasterSpin, tTimebasePrecise>, uint32_t>;

template <class Register, class Owner>
void pollBit(Register& reg, bool (Owner::*predicate)(tStatus&), uint32_t timeoutMs, tStatus& status) {
  const tSpinPoller poller(2, 100, kStatusTimeout);
  // The timeout is widened before it is multiplied, so the microseconds cannot wrap in 32 bits:
  // 100 ms becomes 100000 us.
  poller.poll(reg, predicate, 1, 1, uint64_t{timeoutMs} * 1000, true, tSpinPoller::kConditionNotZero, status);
}

} // namespace

void TarskResources::checkVersion(const qxifw::ContextInterface& element, tStatus& status) {
  const qxifw::ContextInfo info = element.getInfo(status);
  if (status.isFatal()) return;
  const tVersionCompatibility compatibility(kSoftwareVersion, kSoftwareOldestCompatibleVersion, info.version,
                                            info.oldestCompatibleVersion, static_cast<int32_t>(qxifw::kStatusElementTooOld),
                                            static_cast<int32_t>(qxifw::kStatusSoftwareTooOld), kStatusMalformed,
                                            kStatusMalformed);
  // Zero means the two version pairs are compatible; otherwise the code already says which side is
  // too old, or that a pair is malformed.
  if (compatibility.getStatus() != 0)
    status.setCode(compatibility.getStatus(), kComponentName, kSourceFile, __LINE__);
}

TarskResources::TarskResources(qxifw::InstructionTarget& target, const qxifw::ContextInterface& parent,
                               tStatus& status) {
  if (status.isFatal()) return;
  const qxifw::ContextInterface* const accessory = parent.getChild(kAccessoryUID, 0, status);
  // The child pointer is dereferenced next, so a failed lookup has to return here.
  if (status.isFatal()) return;
  checkVersion(*accessory, status);
  if (status.isFatal()) return;
  const qxifw::ContextInterface* const element = accessory->getChild(kAuxControlUID, 0, status);
  if (status.isFatal()) return;
  checkVersion(*element, status);
  if (status.isFatal()) return;
  bringUp(target, *element, status);
}

void TarskResources::bringUp(qxifw::InstructionTarget& target, const qxifw::ContextInterface& element,
                             tStatus& status) {
  accessor_ = createObject<qxifw::InstructionTargetMXRM>(status, target, element, true);
  if (accessor_ == nullptr) return;
  auxControl_ = createObject<qxrfextauxcontrol_regmap::tAuxControlRegisters>(status, accessor_, 0u, 0u, 0xFFFFFFFFu);
  if (auxControl_ == nullptr) return;
  qxrfextauxcontrol_regmap::tAuxControlRegisters& aux = *auxControl_;

  // Reset pulse: 0, 1, 0 (the register starts dirty, so the first 0 goes out too).
  aux.resetControl.writeReset(false, status, false);
  aux.resetControl.writeReset(true, status, false);
  aux.resetControl.writeReset(false, status, false);
  // Presence is read after the reset pulse and before anything is powered. The status is tested
  // first, so a failed read is not reported as a missing accessory.
  const bool present = aux.auxBusStatus.readBusPresent(status);
  if (status.isFatal()) return;
  if (!present) {
    status.setCode(kStatusResourceNotFound, kComponentName, kSourceFile, __LINE__);
    return;
  }
  busAccessor_ = createObject<AuxBusPeripheralRegistersAccessor>(status, target, element, aux);
  if (busAccessor_ == nullptr) return;

  // Power-up, then the voltage.
  aux.powerControl.setPowerSelect(true, status);
  aux.powerControl.setPowerLevel(kPowerLevel, status);
  aux.powerControl.setPowerOn(true, status);
  // The three settings above are staged and go out together with this flush; the wait below
  // depends on them.
  aux.powerControl.flush(status, false);
  pollBit(aux.dioControlOut, &qxrfextauxcontrol_regmap::tAuxControlRegisters::tDioControlOut::readVoltageReady,
          kVoltageReadyTimeoutMs, status);
  aux.powerControl.writePowerReady(true, status, false);

  // Link-up: the start pulse, the bus held open, one unwindowed write, the link.
  aux.busAccessControl.writeLinkStart(false, status, false);
  aux.busAccessControl.writeLinkStart(true, status, false);
  aux.busAccessControl.writeLinkStart(false, status, false);
  // Access and hold stay set across the write and the wait for the link, then are released in
  // reverse order.
  aux.busAccessControl.writeBusAccess(true, status, false);
  aux.linkControl.writeLinkHold(true, status, false);
  busAccessor_->write(kLinkUpAddress, 1, status, false);
  pollBit(aux.setupControlOut, &qxrfextauxcontrol_regmap::tAuxControlRegisters::tSetupControlOut::readLinked,
          kLinkTimeoutMs, status);
  aux.linkControl.writeLinkHold(false, status, false);
  aux.busAccessControl.writeBusAccess(false, status, false);

  const uint32_t identity = static_cast<uint32_t>(busAccessor_->read32(kIdentityAddress, status));
  if (status.isFatal()) return;
  // Both bounds are accepted, so 0xFEEF11F8, 0xFEEF11F9 and 0xFEEF11FA pass and 0xFEEF11FB gives
  // the malformed code.
  if (identity < kFirstIdentity || identity > kLastIdentity) {
    status.setCode(kStatusMalformed, kComponentName, kSourceFile, __LINE__);
    return;
  }
  // Built last, so a non-null map means that the identity check has passed.
  accessoryMap_ = createObject<nRfVyrAccTarskFpgaRegMap::tRfVyrAccTarskFpgaRegMap>(status, busAccessor_, 0u);
}

// Deletes in reverse order of building, because each object refers to ones built before it. After
// a bring-up that ended early the later pointers are still null.
TarskResources::~TarskResources() {
  deleteObject(accessoryMap_);
  deleteObject(busAccessor_);
  deleteObject(auxControl_);
  deleteObject(accessor_);
}
