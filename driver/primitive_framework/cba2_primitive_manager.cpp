/*
 * Builds the basecard's primitives on four endpoint register maps, brings them up in a fixed order
 * and passes requests on to them. The register maps, the basecard configuration and settling
 * service 0 must be set before createPrimitives, which in turn must succeed before initialize or
 * reinitialize. Requests find their target through two tables: components_ turns a component UID
 * into kind, instance and id, and settingListeners_ turns a settings key into a primitive. The
 * manager deletes the primitives and settling services it holds, while the register maps are kept
 * as plain pointers.
 */
#include "primitive_framework/cba2_primitive_manager.h"

#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "primitive_framework/primitive_codes.h"

namespace cbak {

namespace {

namespace apal = nQX9713K000::nQXAPAL000;

constexpr char kSourceFile[] = "source/shared/cbak/CBA2PrimitiveManager/CBA2PrimitiveManager";
// Used by notProvided alone, so a missing capability is reported with iPrimitive as its source and
// not the manager.
constexpr char kPrimitiveSourceFile[] = "source/shared/iPrimitive/iPrimitive";

// Callers pass their own __LINE__, so the reported line is where the problem was found and not
// this helper.
void fail(int32_t code, tStatus& status, uint64_t line) {
  status.setCode(code, apal::kComponentName, kSourceFile, line);
}

void notProvided(tStatus& status, uint64_t line) {
  status.setCode(apal::kStatusNotSupported, apal::kComponentName, kPrimitiveSourceFile, line);
}

// Basecard settings keys take the message with their instance when the component has that form.
bool sendsWithInstance(uint32_t kind, const iPrimitive& primitive) {
  // sendMessages asks this in its checking pass and again in its sending pass, so both agree on
  // the form a message takes.
  return kind == 1 && primitive.provides(iPrimitive::kSendMessageWithInstance);
}

// Sets bits of a shadowed register (keeping the others) and writes it when that changed it.
template <typename Register>
void setAndWrite(Register& reg, uint32_t bits, tStatus& status) {
  // Works on the shadow, so a register with other live bits has to be refreshed first, as
  // initializeRegisters does for the serial controls.
  reg.setRegister(static_cast<typename Register::tWord>(reg.getRegister() | bits), status);
  reg.flush(status, false);
}

template <typename Register>
void clearAndWrite(Register& reg, uint32_t bits, tStatus& status) {
  // Same unforced flush as setAndWrite. Used after it on the same bits, it forms the second half
  // of a pulse.
  reg.setRegister(static_cast<typename Register::tWord>(reg.getRegister() & ~bits), status);
  reg.flush(status, false);
}

} // namespace

// Only stores the registrar. No primitive exists until createPrimitives, which refuses to run when
// the registrar is null.
CBA2PrimitiveManager::CBA2PrimitiveManager(rfkyoreserve::iReservationPolicyRegistrar* reservations)
    : reservations_(reservations) {}

// Primitives go first and the settling services after them, in reverse order of instance.
CBA2PrimitiveManager::~CBA2PrimitiveManager() {
  releaseBasecardPrimitives();
  release(settlingServices_[1]);
  release(settlingServices_[0]);
}

// The lookup tables are emptied before the objects go, so no entry is left naming a released
// primitive. After that the primitives are released in roughly the reverse order of their
// creation, with power_ last.
void CBA2PrimitiveManager::releaseBasecardPrimitives() {
  components_.clear();
  settingListeners_.clear();
  release(powerSensor_);
  release(fpgaTemperature_);
  release(boardTemperature_);
  release(jesd_);
  release(dac_);
  release(referenceOutputs_);
  {
    // Swapping with an empty local also gives up the vector's storage, which goes with the local
    // at the end of the block. Its entries named the DAC released just above.
    qxhtl::Vector<iPrimitive*> none;
    pllFollowers_.swap(none);
  }
  release(clock_);
  release(power_);
}

// Stores the identities and capture values handed to the primitives when they are made. A later
// call does not reach primitives that already exist until createPrimitives runs again.
void CBA2PrimitiveManager::setBasecardConfiguration(uint16_t lmkProductId, uint8_t lmkRevision, uint16_t adcIdentity,
                                                    uint8_t dacIdentityHigh, uint8_t dacIdentityLow,
                                                    uint8_t sysrefCaptureHigh, uint8_t sysrefCaptureLow) {
  lmkProductId_ = lmkProductId;
  lmkRevision_ = lmkRevision;
  adcIdentity_ = adcIdentity;
  dacIdentityHigh_ = dacIdentityHigh;
  dacIdentityLow_ = dacIdentityLow;
  sysrefCaptureHigh_ = sysrefCaptureHigh;
  sysrefCaptureLow_ = sysrefCaptureLow;
  // createPrimitives tests this flag, because no identity value could itself serve as a sign that
  // nothing was set.
  configured_ = true;
}

void CBA2PrimitiveManager::setRegisterMaps(nPrivateEndpoint::tPrivateEndpoint* privateEndpoint,
                                           nCoreBasebandEndpoint::tCoreBasebandEndpoint* coreBaseband,
                                           nRxBasebandEndpoint::tRxBasebandEndpoint* rxBaseband,
                                           nTxBasebandEndpoint::tTxBasebandEndpoint* txBaseband) {
  // Null is accepted here and reported later, by createPrimitives and the bring-up methods.
  privateEndpoint_ = privateEndpoint;
  coreBaseband_ = coreBaseband;
  rxBaseband_ = rxBaseband;
  txBaseband_ = txBaseband;
}

void CBA2PrimitiveManager::setComponentConfigurations(const JesdConfiguration& jesd, const Dac38j84Configuration& dac,
                                                      const BasecardClockConfiguration& clock) {
  // The three sets are copied. Besides going to the clock primitive, clockConfiguration_ is read
  // directly by initialize for the LMK sync fields.
  jesdConfiguration_ = jesd;
  dacConfiguration_ = dac;
  clockConfiguration_ = clock;
}

// Takes ownership of the service and deletes the one it replaces. An instance of 2 or more is
// ignored, and then the service stays with the caller.
void CBA2PrimitiveManager::setSettlingService(uint32_t instance, SettlingTimerHandler* service) {
  // Setting the same pointer again must return early, or the service would be deleted and then
  // kept.
  if (instance >= 2 || settlingServices_[instance] == service) return;
  apal::deleteObject(settlingServices_[instance]);
  settlingServices_[instance] = service;
}

// Can be called again to replace a complete set. Every precondition is checked before anything is
// touched, so a refused call leaves the present primitives in place.
void CBA2PrimitiveManager::createPrimitives(tStatus& status) {
  if (status.isFatal()) return;
  if (privateEndpoint_ == nullptr || coreBaseband_ == nullptr || rxBaseband_ == nullptr || txBaseband_ == nullptr ||
      reservations_ == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  // Instance 0 must have a settling service. Instance 1 may go without, and setSettlingAfterIO
  // reports it if it is then addressed.
  if (settlingServices_[0] == nullptr) {
    fail(kStatusOutOfRange, status, __LINE__);
    return;
  }
  if (!configured_) {
    fail(apal::kStatusNotInitialized, status, __LINE__);
    return;
  }
  // addComponentUID refuses a UID that is already present, so records left from an earlier
  // creation would make registering them again fail.
  components_.clear();

  BasecardPowerPrimitive* power = apal::createObject<BasecardPowerPrimitive>(status, &coreBaseband_->controlCpld);
  // Nothing has been replaced yet except the emptied UID table: power_ and the other primitives
  // are still the earlier ones.
  if (power == nullptr) return;
  BasecardPowerPrimitive* oldPower = power_;
  power_ = power;

  createAdcPrimitive(status);
  // All three ADC interfaces are needed: bring-up for initialize, routing for the IQ requests and
  // the JESD side for JesdInitialization.
  if (adcBringUp_ == nullptr || adcIqRouting_ == nullptr || adcJesd_ == nullptr) {
    // The JESD primitive speaks to the ADC that createAdcPrimitive took away: it cannot stay.
    release(jesd_);
    fail(kStatusObjectMissing, status, __LINE__);
  } else {
    createBasecardPrimitives(status);
  }
  // Runs on both paths, after the new power primitive has taken its place.
  apal::deleteObject(oldPower);
}

// Replaces primitives in two ways. The JESD, temperature and power sensor objects are made first
// and their predecessors deleted at the end, while the DAC, clock and reference outputs must give
// way before their successors are made. Each group is skipped once status is fatal, so later
// members keep their earlier objects.
void CBA2PrimitiveManager::createBasecardPrimitives(tStatus& status) {
  auto& core = *coreBaseband_;
  JesdInitialization* oldJesd = nullptr;
  BasecardTemperatureSensorPrimitive* oldBoard = nullptr;
  S7XADCTemperatureSensorPrimitive* oldFpga = nullptr;
  PowerSensorPrimitive* oldPowerSensor = nullptr;
  bool powerSensorReplaced = false;

  // adcJesd_ is dereferenced here, which is allowed because createPrimitives calls this only after
  // finding it non-null.
  if (JesdInitialization* jesd = apal::createObject<JesdInitialization>(
          status, jesdConfiguration_, core.jesdControl, txBaseband_->dac38j84, core.lmk04828, core.coreBaseband,
          *adcJesd_, sysrefCaptureHigh_, sysrefCaptureLow_)) {
    oldJesd = jesd_;
    jesd_ = jesd;
  } else {
    // The predecessor speaks to the ADC that createAdcPrimitive replaced: it cannot stay.
    oldJesd = jesd_;
    jesd_ = nullptr;
  }
  // The DAC, clock and reference outputs hold reservation policies that cannot be registered
  // twice: each predecessor (and the keys naming it) goes before its successor is made.
  if (status.isNotFatal()) {
    retire(dac_);
    // The list named the DAC retired on the line above, and it must not carry that pointer into
    // the new clock.
    pllFollowers_.erase(pllFollowers_.begin(), pllFollowers_.end());
    // status is passed twice: createObject uses the first, and the last is an argument for the
    // constructor, which can fail while registering its policies.
    Dac38j84Primitive* dac = apal::createObject<Dac38j84Primitive>(
        status, dacConfiguration_, core.coreBaseband, txBaseband_->dac38j84, txBaseband_->txBaseband,
        dacIdentityHigh_, dacIdentityLow_, *reservations_, status);
    // The object may exist although its constructor reported a failure. It is deleted, and dac_ is
    // not given the half-made object.
    if (status.isFatal()) {
      apal::deleteObject(dac);
    } else {
      dac_ = dac;
      addSettingListener(kSettingKeyDac, dac_, status);
      // Has to happen before the clock is made, since the clock's constructor is given this list
      // of followers.
      pllFollowers_.push_back(dac_, status);
    }
  }
  if (status.isNotFatal()) {
    // Same order as for the DAC: retire, make, check, then register the keys.
    retire(clock_);
    BasecardClockPrimitive* clock = apal::createObject<BasecardClockPrimitive>(
        status, clockConfiguration_, core.lmk04828, core.controlCpld, core.coreBaseband, core.jesdControl,
        lmkProductId_, lmkRevision_, pllFollowers_, *reservations_, status);
    if (status.isFatal()) {
      apal::deleteObject(clock);
    } else {
      clock_ = clock;
      addSettingListener(kSettingKeyClock, clock_, status);
      // Two keys lead to the same clock object. The key is passed on with each request, so the
      // clock can tell them apart.
      addSettingListener(kSettingKeyClockSource, clock_, status);
    }
  }
  if (status.isNotFatal()) {
    retire(referenceOutputs_);
    ReferenceClockOutputEnablePrimitive* outputs =
        apal::createObject<ReferenceClockOutputEnablePrimitive>(status, core.controlCpld, *reservations_, status);
    if (status.isFatal()) {
      apal::deleteObject(outputs);
    } else {
      referenceOutputs_ = outputs;
      addSettingListener(kSettingKeyReferenceOutput1, referenceOutputs_, status);
      addSettingListener(kSettingKeyReferenceOutput2, referenceOutputs_, status);
    }
  }
  if (status.isNotFatal()) {
    // If the sensor cannot be made, the earlier one stays in use. The same holds for the FPGA
    // sensor below.
    if (auto* board = apal::createObject<BasecardTemperatureSensorPrimitive>(status, &core.health)) {
      oldBoard = boardTemperature_;
      boardTemperature_ = board;
    }
  }
  if (status.isNotFatal()) {
    if (auto* fpga = apal::createObject<S7XADCTemperatureSensorPrimitive>(status, &core.xadc)) {
      oldFpga = fpgaTemperature_;
      fpgaTemperature_ = fpga;
    }
  }
  if (status.isNotFatal()) {
    // A power sensor that could not be made leaves none.
    oldPowerSensor = powerSensor_;
    powerSensor_ =
        apal::createObject<PowerSensorPrimitive>(status, &core.health, &privateEndpoint_->powerMonitor);
    powerSensorReplaced = true;
  }

  // Old objects are deleted only now, when the members no longer point at them.
  apal::deleteObject(oldJesd);
  apal::deleteObject(oldBoard);
  apal::deleteObject(oldFpga);
  if (powerSensorReplaced) apal::deleteObject(oldPowerSensor);
}

// Removes every key that leads to the primitive, since one primitive can be registered under
// several, as the clock is.
void CBA2PrimitiveManager::forgetSettingListener(iPrimitive* primitive) {
  if (primitive == nullptr) return;
  size_t index = 0;
  while (index < settingListeners_.size()) {
    if (settingListeners_.primitiveAt(index) == primitive) {
      tStatus removed;
      // index does not advance after a removal, because the next entry may have moved into this
      // place. The local status lets the cleanup run without reporting to the caller.
      settingListeners_.remove(settingListeners_.keyAt(index), removed);
    } else {
      ++index;
    }
  }
}

// Without the primitive this does nothing and reports nothing, whereas initialize treats the same
// absence as an error.
void CBA2PrimitiveManager::initializeReferenceClockOutputs(tStatus& status) {
  if (status.isFatal()) return;
  if (referenceOutputs_ != nullptr) referenceOutputs_->initialize(status);
}

// The common check of both bring-up paths. The ADC is tested by the callers, and the temperature
// sensors are left out because bring-up does not use them. The line comes from the caller so that
// the error points there.
bool CBA2PrimitiveManager::primitivesMissing(tStatus& status, uint64_t line) const {
  if (privateEndpoint_ == nullptr || coreBaseband_ == nullptr || rxBaseband_ == nullptr || txBaseband_ == nullptr ||
      power_ == nullptr || clock_ == nullptr || referenceOutputs_ == nullptr || dac_ == nullptr || jesd_ == nullptr ||
      powerSensor_ == nullptr) {
    fail(kStatusObjectMissing, status, line);
    return true;
  }
  return false;
}

void CBA2PrimitiveManager::initializeRegisters(tStatus& status) {
  if (status.isFatal()) return;
  if (privateEndpoint_ == nullptr || coreBaseband_ == nullptr || rxBaseband_ == nullptr || txBaseband_ == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  // Loads the four serial controls from hardware, so that later partial changes keep their other
  // bits. Step 6 of initialize relies on this when it replaces only the low byte of
  // pllSerialControl.
  privateEndpoint_->privateRegisters.ledControlReg.refresh(status);
  coreBaseband_->coreBaseband.pllSerialControl.refresh(status);
  rxBaseband_->rxBaseband.adcSerialControl.refresh(status);
  txBaseband_->txBaseband.dacSerialControl.refresh(status);
  // The same bit 0 is set in each of the four endpoints.
  setAndWrite(privateEndpoint_->regPortInterface.orderingControl, 0x1, status);
  setAndWrite(coreBaseband_->regPortInterface.orderingControl, 0x1, status);
  setAndWrite(rxBaseband_->regPortInterface.orderingControl, 0x1, status);
  setAndWrite(txBaseband_->regPortInterface.orderingControl, 0x1, status);
}

// Pulses one bit in each of three registers. Set and clear are flushed separately, since a
// combined change would leave the shadow as it was and send no pulse.
void CBA2PrimitiveManager::resetConverters(tStatus& status) {
  if (status.isFatal()) return;
  if (coreBaseband_ == nullptr || txBaseband_ == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  // The pulse is on bit 4 here, on bit 7 of the LMK chip settings next and on bit 1 of the DAC
  // control last.
  auto& slaveSetup = coreBaseband_->controlCpld.auxInterface.slaveSetup;
  setAndWrite(slaveSetup, 0x10, status);
  clearAndWrite(slaveSetup, 0x10, status);
  auto& chipSettings = coreBaseband_->lmk04828.chipSettings;
  setAndWrite(chipSettings, 0x80, status);
  clearAndWrite(chipSettings, 0x80, status);
  auto& dacControl = txBaseband_->txBaseband.dacControl;
  setAndWrite(dacControl, 0x2, status);
  clearAndWrite(dacControl, 0x2, status);
}

// The full bring-up. Control passes through every line even after a failure: the steps are handed
// the same status, and those written out here test it themselves. stepDone follows each step with
// its number, starting at 2.
void CBA2PrimitiveManager::initialize(tStatus& status) {
  if (status.isFatal()) return;
  if (adcBringUp_ == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  if (primitivesMissing(status, __LINE__)) return;
  initializeRegisters(status);
  stepDone(true, 2, status);
  // The pulses come before the clock and DAC are programmed in steps 8 and 10. reinitialize leaves
  // them out.
  resetConverters(status);
  stepDone(true, 3, status);
  powerSensor_->initialize(status);
  stepDone(true, 4, status);
  // The rails come up before the first access made for the clock, DAC, ADC and JESD link.
  power_->initialize(status);
  stepDone(true, 5, status);
  if (status.isNotFatal()) {
    auto& pllSerial = coreBaseband_->coreBaseband.pllSerialControl;
    // Replaces the low byte with 6 and keeps the rest: 0x1234 would become 0x1206.
    pllSerial.setRegister((pllSerial.getRegister() & ~0xFFu) | 6u, status);
    pllSerial.flush(status, false);
  }
  stepDone(true, 6, status);
  if (status.isNotFatal()) {
    auto& sync = coreBaseband_->jesdControl.lmkSyncControl;
    // Each field is cut to 10 bits: 0x012 and 0x034 give 0x00120034. Bits 30 and 31 stay clear at
    // this point, and the clock's syncOutputs sets them later.
    const uint32_t value = (static_cast<uint32_t>(clockConfiguration_.lmkSyncFieldHigh & 0x3FF) << 16) |
                           (clockConfiguration_.lmkSyncFieldLow & 0x3FFu);
    // Clearing a nonzero register marks it dirty, so the value goes out even when it is unchanged.
    sync.setRegister(0, status);
    sync.setRegister(value, status);
    sync.flush(status, false);
  }
  stepDone(true, 7, status);
  // The clock is set up before the converters and the JESD link, which are brought up after it in
  // steps 10 to 12.
  clock_->initialize(status);
  stepDone(true, 8, status);
  referenceOutputs_->initialize(status);
  stepDone(true, 9, status);
  dac_->initialize(status);
  stepDone(true, 10, status);
  adcBringUp_->initialize(status);
  stepDone(true, 11, status);
  // Comes last because it was built on the ADC, DAC and clock registers, which the steps before it
  // have programmed.
  jesd_->initialize(status);
  stepDone(true, 12, status);
}

// The shorter path for a card that is already powered: no converter pulses, no power sequence and
// no reference output setup. Its step numbers run from 2 to 8 and do not match those of
// initialize.
void CBA2PrimitiveManager::reinitialize(tStatus& status) {
  if (status.isFatal()) return;
  if (adcBringUp_ == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  if (primitivesMissing(status, __LINE__)) return;
  initializeRegisters(status);
  stepDone(false, 2, status);
  powerSensor_->initialize(status);
  stepDone(false, 3, status);
  // Sets bit 20 and keeps the others. The guard is needed because setAndWrite does not test status
  // itself.
  if (status.isNotFatal()) setAndWrite(privateEndpoint_->healthMonitorControl.healthQueryControl, 0x100000, status);
  stepDone(false, 4, status);
  clock_->reinitialize(status);
  stepDone(false, 5, status);
  dac_->reinitialize(status);
  stepDone(false, 6, status);
  adcBringUp_->reinitialize(status);
  stepDone(false, 7, status);
  // The link has no shorter form here, so it goes through the same initialize as in the full
  // bring-up.
  jesd_->initialize(status);
  stepDone(false, 8, status);
}

void CBA2PrimitiveManager::sendMessages(uint32_t kind, uint32_t instance, const unsigned int* codes,
                                        const unsigned int* count, const ConfigV1_MessageType& type,
                                        const ConfigV1ki::SessionInformation&, tStatus& status) {
  if (status.isFatal()) return;
  // A null code list is accepted together with a count of zero, and the call then does nothing.
  if (count == nullptr || (codes == nullptr && *count != 0)) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  // Resolves a code and turns a missing primitive into an error, so a null result means status is
  // fatal and both loops can simply return.
  const auto target = [&](unsigned int code) -> iPrimitive* {
    iPrimitive* primitive = getPrimitive(kind, instance, code, status);
    if (status.isNotFatal() && primitive == nullptr) fail(kStatusObjectMissing, status, __LINE__);
    return status.isFatal() ? nullptr : primitive;
  };
  // Every code resolves and passes its primitive's pre-write checks before the first one writes:
  // a refused message leaves nothing behind.
  for (unsigned int index = 0; index < *count && status.isNotFatal(); ++index) {
    iPrimitive* primitive = target(codes[index]);
    if (primitive == nullptr) return;
    // A component without the form this message is sent through refuses it as not provided.
    if (!sendsWithInstance(kind, *primitive) && !primitive->provides(iPrimitive::kSendMessage)) {
      notProvided(status, __LINE__);
      return;
    }
    // The primitive reports a refusal through status, which ends the loop before the second pass
    // starts.
    primitive->ConfigV1_refusesMessage(codes[index], type, status);
  }
  // Codes are resolved again instead of being kept from the first pass, which avoids a buffer of
  // unknown length. If a write fails here, the messages already sent stay in effect.
  for (unsigned int index = 0; index < *count && status.isNotFatal(); ++index) {
    iPrimitive* primitive = target(codes[index]);
    if (primitive == nullptr) return;
    if (sendsWithInstance(kind, *primitive)) {
      primitive->ConfigV1_sendMessage(instance, codes[index], type, status);
    } else {
      primitive->ConfigV1_sendMessage(codes[index], type, status);
    }
  }
}

void CBA2PrimitiveManager::BasecardConfigV1_setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id,
                                                                          ReservationClientID client, bool enable,
                                                                          tStatus& status) {
  // The id doubles as the settings key. Both reference output keys lead to the same primitive, so
  // the id is passed on to say which output is meant.
  iPrimitive* primitive = getSettingListener(static_cast<int32_t>(id), status);
  if (primitive == nullptr) return;
  primitive->BasecardConfigV1_setReferenceClockOutputEnable(id, client, enable, status);
}

void CBA2PrimitiveManager::BasecardConfigV1_setReferenceClockSource(
    const unsigned int& key, ReservationClientID client,
    const BasecardConfigV1ki::ReferenceClockSourceSettings* settings, tStatus& status) {
  if (status.isFatal()) return;
  // Checked before the lookup, so the primitive is not called with a null pointer.
  if (settings == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  iPrimitive* primitive = getSettingListener(static_cast<int32_t>(key), status);
  if (primitive == nullptr) return;
  primitive->BasecardConfigV1_setReferenceClockSource(key, client, settings, status);
}

void CBA2PrimitiveManager::BasecardConfigV1_getTimeSettled(const unsigned int& key, unsigned int& time,
                                                           tStatus& status) {
  iPrimitive* primitive = getSettingListener(static_cast<int32_t>(key), status);
  // When no listener is found, time keeps the value the caller gave it.
  if (primitive == nullptr) return;
  primitive->BasecardConfigV1_getTimeSettled(key, time, status);
}

// Looks the component up by UID and passes on the id from the table, not the UID.
void CBA2PrimitiveManager::ConfigV1_setEnable(const ConfigV1ki::ComponentUID& uid, bool enable, tStatus& status) {
  uint32_t id = 0;
  iPrimitive* primitive = findPrimitive(uid, id, status);
  if (primitive == nullptr || status.isFatal()) return;
  // Asking first turns an unsupported request into a clear error instead of calling a form the
  // component does not have.
  if (!primitive->provides(iPrimitive::kSetEnable)) {
    notProvided(status, __LINE__);
    return;
  }
  primitive->ConfigV1_setEnable(id, enable, status);
}

// Takes kind, instance and id directly, so the component need not be listed in the UID table.
void CBA2PrimitiveManager::ConfigV1_setOutputEnable(uint32_t kind, uint32_t instance, uint32_t id, bool enable,
                                                    tStatus& status) {
  if (status.isFatal()) return;
  iPrimitive* primitive = getPrimitive(kind, instance, id, status);
  if (primitive == nullptr || status.isFatal()) return;
  if (!primitive->provides(iPrimitive::kSetOutputEnable)) {
    notProvided(status, __LINE__);
    return;
  }
  primitive->ConfigV1_setOutputEnable(id, enable, status);
}

void CBA2PrimitiveManager::BasecardConfigV1_setAdcFullScale(const BasecardConfigV1ki::AdcSettings* settings,
                                                            tStatus& status) {
  if (status.isFatal()) return;
  if (settings == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  // The id is needed only for the lookup. The primitive gets the whole settings record, which
  // carries the UID.
  uint32_t id = 0;
  iPrimitive* primitive = findPrimitive(settings->uid, id, status);
  if (primitive == nullptr || status.isFatal()) return;
  if (!primitive->provides(iPrimitive::kSetAdcFullScale)) {
    notProvided(status, __LINE__);
    return;
  }
  primitive->BasecardConfigV1_setAdcFullScale(settings, status);
}

void CBA2PrimitiveManager::BasecardConfigV1_setAdcInputBufferCurrents(
    const BasecardConfigV1ki::AdcInputBufferCurrentSettings* settings, tStatus& status) {
  if (status.isFatal()) return;
  if (settings == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  uint32_t id = 0;
  iPrimitive* primitive = findPrimitive(settings->uid, id, status);
  if (primitive == nullptr || status.isFatal()) return;
  // Tested separately from the full-scale capability, so an ADC can offer one without the other.
  if (!primitive->provides(iPrimitive::kSetAdcInputBufferCurrents)) {
    notProvided(status, __LINE__);
    return;
  }
  primitive->BasecardConfigV1_setAdcInputBufferCurrents(settings, status);
}

// The setting goes to the service of the component's instance, not to its primitive. Records are
// applied one by one: if the third is bad, the first two are already in effect.
void CBA2PrimitiveManager::setSettlingAfterIO(const ConfigV1ki::SettlingSetting* settings, uint32_t count,
                                              tStatus& status) {
  if (status.isFatal()) return;
  if (settings == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  for (uint32_t index = 0; index < count && status.isNotFatal(); ++index) {
    uint32_t kind = 0;
    uint32_t instance = 0;
    findPrimitiveAndInstance(settings[index].uid, kind, instance, status);
    if (status.isFatal()) return;
    // There are two service slots, so this bounds the array access below. An empty slot is
    // reported separately.
    if (instance >= 2) {
      fail(kStatusOutOfRange, status, __LINE__);
      return;
    }
    if (settlingServices_[instance] == nullptr) {
      fail(kStatusObjectMissing, status, __LINE__);
      return;
    }
    settlingServices_[instance]->setSettlingAfterIO(settings[index], status);
  }
}

// A quiet lookup: an unknown UID, an instance of 2 or more and an empty slot all give null. The
// local status keeps a miss from reaching the caller, so the caller has to test the pointer.
SettlingTimerHandler* CBA2PrimitiveManager::afterIOServiceOf(const ConfigV1ki::ComponentUID& uid) {
  tStatus found;
  uint32_t kind = 0;
  uint32_t instance = 0;
  findPrimitiveAndInstance(uid, kind, instance, found);
  return found.isNotFatal() && instance < 2 ? settlingServices_[instance] : nullptr;
}

void CBA2PrimitiveManager::BasecardConfigV1_setGains(const ConfigV1ki::GainSetting* settings, uint32_t count,
                                                     ReservationClientID client, tStatus& status) {
  if (status.isFatal()) return;
  if (settings == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  // Every record is checked before the first is taken: a gain may be written to the card at once.
  for (uint32_t index = 0; index < count; ++index) {
    uint32_t id = 0;
    iPrimitive* primitive = findPrimitive(settings[index].uid, id, status);
    if (primitive == nullptr || status.isFatal()) return;
    // Either form will do, and the second pass picks between them.
    if (!primitive->provides(iPrimitive::kSetGainsWithClient) && !primitive->provides(iPrimitive::kSetGains)) {
      notProvided(status, __LINE__);
      return;
    }
    // A refusal ends the call here, before any record has been applied.
    if (primitive->ConfigV1_refusesGain(id, settings[index], status)) return;
  }
  for (uint32_t index = 0; index < count && status.isNotFatal(); ++index) {
    uint32_t id = 0;
    iPrimitive* primitive = findPrimitive(settings[index].uid, id, status);
    if (primitive == nullptr || status.isFatal()) return;
    // The form with a client is preferred when the component has both, so that the reservation
    // client is not lost.
    if (primitive->provides(iPrimitive::kSetGainsWithClient)) {
      // One record at a time, because each may belong to a different primitive and has its own id.
      primitive->ConfigV1_setGains(id, &settings[index], 1, client, status);
    } else if (primitive->provides(iPrimitive::kSetGains)) {
      primitive->ConfigV1_setGains(id, &settings[index], 1, status);
    } else {
      // The first pass has turned away components with neither form. This covers a primitive whose
      // answer differs the second time.
      notProvided(status, __LINE__);
    }
  }
}

// Fills results in step with ids. On a failure the earlier results are in place and the later ones
// are not written.
void CBA2PrimitiveManager::ConfigV1_checkStatus(uint32_t kind, uint32_t instance, const unsigned int* ids,
                                                uint32_t count, int* results, tStatus& status) {
  if (status.isFatal()) return;
  if (count != 0 && (ids == nullptr || results == nullptr)) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  if (kind == 1) {
    if (coreBaseband_ == nullptr) {
      fail(kStatusObjectMissing, status, __LINE__);
      return;
    }
    // Read once for the whole call and not per id, before the basecard primitives are asked.
    coreBaseband_->coreBaseband.clockingStatus.refresh(status);
  }
  for (uint32_t index = 0; index < count && status.isNotFatal(); ++index) {
    iPrimitive* primitive = getPrimitive(kind, instance, ids[index], status);
    if (primitive == nullptr || status.isFatal()) {
      // Adds an error only when the lookup gave null without one, so a more exact code from
      // getPrimitive is kept.
      if (status.isNotFatal()) fail(kStatusObjectMissing, status, __LINE__);
      return;
    }
    primitive->ConfigV1_checkStatus(ids[index], results[index], status);
  }
}

void CBA2PrimitiveManager::ConfigV1_checkStatusWithContext(uint32_t kind, uint32_t instance, const unsigned int* ids,
                                                           uint32_t count, int* results,
                                                           ConfigV1ki::CheckStatusContext* contexts,
                                                           tStatus& status) {
  if (status.isFatal()) return;
  if (count != 0 && (ids == nullptr || results == nullptr || contexts == nullptr)) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  for (uint32_t index = 0; index < count && status.isNotFatal(); ++index) {
    iPrimitive* primitive = getPrimitive(kind, instance, ids[index], status);
    if (primitive == nullptr || status.isFatal()) {
      if (status.isNotFatal()) fail(kStatusObjectMissing, status, __LINE__);
      return;
    }
    // Components without the context form are still checked in the plain way, so a mixed list of
    // ids works.
    if (primitive->provides(iPrimitive::kCheckStatusWithContext)) {
      primitive->ConfigV1_checkStatusWithContext(ids[index], results[index], contexts[index], status);
    } else {
      // Cleared so that the caller does not take old contents for this component's context.
      contexts[index] = ConfigV1ki::CheckStatusContext{};
      primitive->ConfigV1_checkStatus(ids[index], results[index], status);
    }
  }
}

void CBA2PrimitiveManager::addListSnoopingListeners(listmodek::Session& session, tStatus& status) {
  if (status.isFatal()) return;
  // An absent clock is reported as out of range here, not as a missing object as elsewhere. The
  // DAC listener below does the same.
  if (clock_ == nullptr) {
    fail(kStatusOutOfRange, status, __LINE__);
    return;
  }
  session.addSnoopingListener(clock_, status);
}

void CBA2PrimitiveManager::addGenerationListStateListeners(listmodek::Session& session, tStatus& status) {
  if (status.isFatal()) return;
  // The DAC exists only after createPrimitives got past its construction, so a session cannot be
  // hooked up earlier.
  if (dac_ == nullptr) {
    fail(kStatusOutOfRange, status, __LINE__);
    return;
  }
  session.addStateListener(dac_, status);
}

void CBA2PrimitiveManager::readTemperature(uint32_t type, uint32_t count, int32_t* sum, int32_t* scale,
                                           tStatus& status) {
  if (status.isFatal()) return;
  // Indexed by type minus 4: type 5 takes index 1 and reads board channel 2.
  static constexpr uint32_t kBoardChannels[] = {3, 2, 0, 1}; // types 4 to 7
  // Type 3 is read from the FPGA and types 4 to 7 from the board sensor. Any other type, 0 to 2
  // included, ends as not found.
  if (type == 3) {
    if (fpgaTemperature_ == nullptr) {
      fail(kStatusObjectMissing, status, __LINE__);
      return;
    }
    fpgaTemperature_->readTemperature(count, sum, scale, status);
  } else if (type >= 4 && type <= 7) {
    if (boardTemperature_ == nullptr) {
      fail(kStatusObjectMissing, status, __LINE__);
      return;
    }
    boardTemperature_->readTemperature(kBoardChannels[type - 4], count, sum, scale, status);
  } else {
    fail(apal::kStatusResourceNotFound, status, __LINE__);
  }
}

void CBA2PrimitiveManager::readPowerConsumption(int32_t* power, tStatus& status) {
  if (status.isFatal()) return;
  // createBasecardPrimitives can leave no power sensor behind, so this is tested on every read.
  if (powerSensor_ == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  powerSensor_->readPowerConsumption(power, status);
}

namespace {

// An IQ request goes to the ADC (side 0) or the DAC (side 1); both need the ADC's routing
// interface to be there.
template <typename AdcCall, typename DacCall>
void routeIqSide(iAdcIqRouting* adc, Dac38j84Primitive* dac, uint32_t side, tStatus& status, AdcCall adcCall,
                 DacCall dacCall) {
  // Exactly one branch is taken. The side is judged before the DAC pointer, so a side of 2 is out
  // of range even when there is no DAC. The callables get references and so need no null test of
  // their own.
  if (status.isFatal()) return;
  if (adc == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
  } else if (side == 0) {
    adcCall(*adc);
  } else if (side != 1) {
    fail(kStatusOutOfRange, status, __LINE__);
  } else if (dac == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
  } else {
    dacCall(*dac);
  }
}

} // namespace

void CBA2PrimitiveManager::programIQRouting(uint32_t side, uint32_t first, uint32_t second, tStatus& status) {
  // The lambdas capture by reference, which is fine because routeIqSide runs them before it
  // returns.
  routeIqSide(
      adcIqRouting_, dac_, side, status, [&](iAdcIqRouting& adc) { adc.programIQRouting(first, second, status); },
      [&](Dac38j84Primitive& dac) { dac.programIQRouting(first, second, status); });
}

// Same routing as programIQRouting. Two lambdas are needed because the ADC interface and the DAC
// are unrelated types.
void CBA2PrimitiveManager::programIQChannelConfiguration(uint32_t side, uint32_t first, uint32_t second,
                                                         tStatus& status) {
  routeIqSide(
      adcIqRouting_, dac_, side, status,
      [&](iAdcIqRouting& adc) { adc.programIQChannelConfiguration(first, second, status); },
      [&](Dac38j84Primitive& dac) { dac.programIQChannelConfiguration(first, second, status); });
}

// Enters a primitive's records into both tables, so it can be reached by settings key as well as
// by UID.
void CBA2PrimitiveManager::registerPrimitive(iPrimitive* primitive, const tListeners& records, tStatus& status) {
  if (status.isFatal()) return;
  if (primitive == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  for (const iPrimitive::PrimitiveListenerData& record : records) {
    if (status.isFatal()) return;
    // Records of other kinds are passed over without an error.
    if (record.kind != 1) continue;
    // The key goes in before the UID. If the UID turns out to be a duplicate, the key added for
    // that record stays.
    settingListeners_.add(static_cast<int32_t>(record.id), primitive, true, status);
    addComponentUID(record.uid, record.kind, record.instance, record.id, status);
  }
}

void CBA2PrimitiveManager::addSettingListener(int32_t key, iPrimitive* primitive, tStatus& status) {
  if (status.isFatal()) return;
  if (primitive == nullptr) {
    fail(kStatusObjectMissing, status, __LINE__);
    return;
  }
  // The same add as in registerPrimitive, for primitives that are reached by key and have no UID
  // record.
  settingListeners_.add(key, primitive, true, status);
}

void CBA2PrimitiveManager::addComponentUID(const ConfigV1ki::ComponentUID& uid, uint32_t kind, uint32_t instance,
                                           uint32_t id, tStatus& status) {
  if (status.isFatal()) return;
  // A second registration is an error and the first one stands, so a UID does not change its
  // target unnoticed.
  if (components_.find(uid) != nullptr) {
    fail(apal::kStatusMalformed, status, __LINE__);
    return;
  }
  // Stores where the component is and no pointer, so replacing a primitive leaves no stale address
  // in this table.
  components_.insert(uid, ComponentUIDMapElement{kind, instance, id}, status);
}

iPrimitive* CBA2PrimitiveManager::getSettingListener(int32_t key, tStatus& status) {
  // The shared lookup of the key-based requests. Callers test the returned pointer for null before
  // using it.
  return settingListeners_.find(key, true, status);
}

// The base of the UID lookups. id, kind and instance are written only when the UID is found, so
// callers set them to zero first.
iPrimitive* CBA2PrimitiveManager::findPrimitiveByComponentUID(const ConfigV1ki::ComponentUID& uid, uint32_t& id,
                                                              uint32_t& kind, uint32_t& instance, tStatus& status) {
  if (status.isFatal()) return nullptr;
  const ComponentUIDMapElement* element = components_.find(uid);
  if (element == nullptr) {
    fail(apal::kStatusResourceNotFound, status, __LINE__);
    return nullptr;
  }
  id = element->id;
  kind = element->kind;
  instance = element->instance;
  // The primitive is resolved anew on each call from the stored place.
  return getPrimitive(kind, instance, id, status);
}

iPrimitive* CBA2PrimitiveManager::findPrimitiveAndInstance(const ConfigV1ki::ComponentUID& uid, uint32_t& kind,
                                                           uint32_t& instance, tStatus& status) {
  // For callers that choose a settling service by instance and have no use for the id.
  uint32_t id = 0;
  return findPrimitiveByComponentUID(uid, id, kind, instance, status);
}

iPrimitive* CBA2PrimitiveManager::findPrimitive(const ConfigV1ki::ComponentUID& uid, uint32_t& id, tStatus& status) {
  // For callers that need the primitive and its id. Kind and instance are dropped.
  uint32_t kind = 0;
  uint32_t instance = 0;
  return findPrimitiveByComponentUID(uid, id, kind, instance, status);
}

} // namespace cbak
