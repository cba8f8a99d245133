/*
 * Drives two routing settings, the calibration card's signal source and the input card's signaling
 * mode, each through one register. Both blocks follow the same path: a setter stages a value, an
 * apply or reset message is checked by refusesApplyOrReset, and the programming method changes the
 * field, strobes it, writes the register and settles. An apply whose value is already in a clean
 * register does nothing, while a reset marks the register dirty to force the write. The signaling
 * block can also be checked against a supplied register state instead of the live one.
 */
#include "iq_primitives/iq_cross_switch_signaling.h"

#include "iq_primitives/iq_register_steps.h"

namespace wqtiqk {

using namespace nQX9713K000::nQXAPAL000;

namespace {

using tAmplifierRegister = nIqIn0SignalPathRegMap::tIqIn0SignalPathRegMap::tIqInAmplifierRoutingControl;

// Setting value 113 is written as code 1 and 114 as code 2. Any other value has no code and is
// refused when it is applied, not when it is staged.
constexpr ValueCode kCrossSourceCodes[] = {{113, 1}, {114, 2}};
constexpr uint32_t kCrossSourceField = 0x3;
constexpr uint32_t kCrossSourceStrobe = 1u << 2;

constexpr uint32_t kSwitchCBit = 1u << 8;
constexpr uint32_t kSwitchCStrobe = 1u << 9;
constexpr uint32_t kSignalingBit = 1u << 16;
constexpr uint32_t kSignalingStrobe = 1u << 17;

// Both blocks take an apply or a reset of their own id, and what the write settles must be
// reachable before it. A reset always writes; an apply of a stored value without a code is refused
// (-52005), and one that writes nothing settles nothing (applyWrites may be false where nothing is
// taught after IO: then nothing settles either).
bool refusesApplyOrReset(bool ownId, const ConfigV1_MessageType& type, bool applyCoded, bool applyWrites,
                         cbak::SettlingTimerHandler& handler, const ComponentUID& uid, const char* sourceFile,
                         tStatus& status) {
  if (status.isFatal()) return true;
  if (!ownId || (type.value != kMessageApply && type.value != kMessageReset)) {
    refuse(status, kStatusResourceNotFound, sourceFile, __LINE__);
    return true;
  }
  // Only an apply is tested for a code, because a reset replaces the stored value with the default
  // before it writes.
  if (type.value == kMessageApply && !applyCoded) {
    refuse(status, kStatusInvalidParameter, sourceFile, __LINE__);
    return true;
  }
  // Skipping the settling question here lets an apply that changes nothing succeed even if the
  // handler could not answer for this component.
  if (type.value == kMessageApply && !applyWrites) return false;
  return !handler.canSettle(&uid, 1, status);
}

} // namespace

// ---- Cross switch ----

IqCrossSwitchPrimitive::IqCrossSwitchPrimitive(nIqCalExt0SignalPathRegMap::tIqCalExt0SignalPathRegMap* map,
                                               const ComponentUID& uid, tListeners& listeners,
                                               cbak::SettlingTimerHandler* handler, tStatus& status)
    : iPrimitive(cbak::providedMessages<kSendMessage, kSetSwitches>()), map_(map), uid_(uid), handler_(handler),
      setting_(ConfigV1ki::SwitchSetting{kDefault, uid}) {
  listeners.push_back({uid_, 4, kInstance, kComponentId}, status);
  // Stages the default only; the register is first written by a message or a reset.
  applyDefaults(status);
}

void IqCrossSwitchPrimitive::ConfigV1_setSwitches(unsigned int id, const ConfigV1ki::SwitchSetting* settings,
                                                  unsigned int count, tStatus& status) {
  if (status.isFatal()) return;
  // A null array with count 0 is accepted here and stages nothing, provided the id matches.
  if (settings == nullptr && count != 0) {
    refuse(status, kStatusNullBuffer, kSourceFile, __LINE__);
    return;
  }
  if (id != kComponentId) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  for (unsigned int i = 0; i < count; ++i) {
    if (settings[i].uid != uid_) {
      refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
      return;
    }
    // With several elements the last one wins, and those before a foreign component stay staged.
    // The value is not checked for a code here.
    setting_->value = settings[i].value;
  }
}

bool IqCrossSwitchPrimitive::ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type,
                                                     tStatus& status) {
  uint32_t code = 0;
  // The code itself is not used, just whether one exists. The register is compared only when
  // something is taught settling after IO, since otherwise the answer would change nothing.
  return refusesApplyOrReset(id == kComponentId, type, codeFor(kCrossSourceCodes, setting_->value, code),
                             settlesAfterIO(*handler_) && writes(), *handler_, uid_, kSourceFile, status);
}

void IqCrossSwitchPrimitive::ConfigV1_sendMessage(const unsigned int& id, const ConfigV1_MessageType& type,
                                                  tStatus& status) {
  if (ConfigV1_refusesMessage(id, type, status)) return;
  if (type.value == kMessageApply) {
    programCrossSwitch(status);
  } else {
    reset(status);
  }
}

void IqCrossSwitchPrimitive::reset(tStatus& status) {
  if (status.isFatal()) return;
  // Staging and marking both come before programming: programCrossSwitch takes the value from the
  // setting and would return early on a clean register that already holds the default's code.
  applyDefaults(status);
  markDirty(map_->signalSourceSelectRouting);
  programCrossSwitch(status);
}

void IqCrossSwitchPrimitive::applyDefaults(tStatus& status) {
  const ConfigV1ki::SwitchSetting defaults[] = {{kDefault, uid_}};
  ConfigV1_setSwitches(kComponentId, defaults, 1, status);
}

// A value without a code counts as no write; the callers test for that case themselves and refuse
// it. The strobe is left out of the comparison, so it cannot make an unchanged source look
// changed.
bool IqCrossSwitchPrimitive::writes() const {
  uint32_t code = 0;
  if (!codeFor(kCrossSourceCodes, setting_->value, code)) return false;
  const auto& reg = map_->signalSourceSelectRouting;
  return dirtyWith(reg, withBits(nextWord(reg), kCrossSourceField, code));
}

void IqCrossSwitchPrimitive::programCrossSwitch(tStatus& status) {
  if (status.isFatal()) return;
  uint32_t code = 0;
  if (!codeFor(kCrossSourceCodes, setting_->value, code)) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
    return;
  }
  // Decided before the field or strobe is touched, so an apply of the source already selected
  // gives no strobe, no write and no settle.
  if (!writes()) return;
  auto& reg = map_->signalSourceSelectRouting;
  // For value 114 the field becomes 2 (binary 10) and bit 2 is strobed in the same write, leaving
  // the register's other fields as they were.
  setBits(reg, kCrossSourceField, code);
  strobe(reg, kCrossSourceStrobe);
  writeIfDirty(reg, status);
  handler_->settleAfterIO(uid_, status);
}

void IqCrossSwitchPrimitive::saveDeployedSettings(tStatus& status) { copySettings(*saved_, *setting_, status); }

void IqCrossSwitchPrimitive::restoreDeployedSettings(tStatus& status) { copySettings(*setting_, *saved_, status); }

void IqCrossSwitchPrimitive::onListInitiate(tStatus&) {}

// The copy may no longer match the card after an abort. Marking it dirty makes the next apply
// write the source even if the staged value has not changed.
void IqCrossSwitchPrimitive::onListAbort(tStatus& status) {
  if (status.isFatal()) return;
  markDirty(map_->signalSourceSelectRouting);
}

// ---- Signaling ----

IqInSignalingPrimitive::IqInSignalingPrimitive(nIqIn0SignalPathRegMap::tIqIn0SignalPathRegMap* map,
                                               const ComponentUID& uid, tListeners& listeners,
                                               cbak::SettlingTimerHandler* handler, tStatus& status)
    : iPrimitive(cbak::providedMessages<kSendMessage>()), map_(map), uid_(uid), handler_(handler),
      setting_(SignalingModeSetting{uid, 0}) {
  listeners.push_back({uid_, 2, kInstance, kComponentId}, status);
  applyDefaults(status);
}

void IqInSignalingPrimitive::setSignalingMode(const SignalingModeSetting* settings, unsigned int count,
                                              tStatus& status) {
  if (status.isFatal()) return;
  // Unlike the cross switch's setter, this one refuses an empty array as well as a null one.
  if (settings == nullptr || count == 0) {
    refuse(status, kStatusNullBuffer, kSourceFile, __LINE__);
    return;
  }
  for (unsigned int i = 0; i < count; ++i) {
    const ComponentUID uid = settings[i].uid;
    if (uid != uid_) {
      refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
      return;
    }
    setting_->mode = settings[i].mode;
  }
}

bool IqInSignalingPrimitive::ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type,
                                                     tStatus& status) {
  return refusesMessageOver(id, type, viewOf(map_->iqInAmplifierRoutingControl), status);
}

// Takes the register state as an argument, so a caller can check a message against the state an
// earlier planned write would leave, such as the one amplifierAfter returns. Every mode counts as
// coded, because 0 means off and any other value on.
bool IqInSignalingPrimitive::refusesMessageOver(unsigned int id, const ConfigV1_MessageType& type,
                                                const RegisterView& amplifier, tStatus& status) {
  return refusesApplyOrReset(id == kComponentId, type, true, settlesAfterIO(*handler_) && writes(amplifier), *handler_,
                             uid_, kSourceFile, status);
}

void IqInSignalingPrimitive::ConfigV1_sendMessage(const unsigned int& id, const ConfigV1_MessageType& type,
                                                  tStatus& status) {
  if (ConfigV1_refusesMessage(id, type, status)) return;
  if (type.value == kMessageApply) {
    programSignaling(status);
  } else {
    reset(status);
  }
}

void IqInSignalingPrimitive::reset(tStatus& status) {
  if (status.isFatal()) return;
  applyDefaults(status);
  // Makes writes() true although the signaling bit may already be clear, so that mode 0 really
  // goes out.
  markDirty(map_->iqInAmplifierRoutingControl);
  programSignaling(status);
}

void IqInSignalingPrimitive::applyDefaults(tStatus& status) {
  const SignalingModeSetting defaults[] = {{uid_, 0}};
  setSignalingMode(defaults, 1, status);
}

bool IqInSignalingPrimitive::writes(const RegisterView& amplifier) const {
  // Any mode but 0 is on (not just the odd ones).
  return viewDirtyWith<tAmplifierRegister>(amplifier, withBit(amplifier.next, kSignalingBit, setting_->mode != 0));
}

// Predicts what programSignaling or a reset would leave in the register without touching it. A
// message of another type, or an apply that writes nothing, hands the given state back unchanged.
RegisterView IqInSignalingPrimitive::amplifierAfter(const ConfigV1_MessageType& type,
                                                    const RegisterView& amplifier) const {
  if (type.value != kMessageApply && type.value != kMessageReset) return amplifier;
  // A reset writes mode 0 whatever the register holds.
  const bool on = type.value == kMessageApply && setting_->mode != 0;
  if (type.value == kMessageApply && !writes(amplifier)) return amplifier;
  uint32_t word = withBit(amplifier.next, kSignalingBit, on);
  // Turning signaling on also closes in switch C's bit: from an all-zero word, mode 1 gives
  // 0x10000 | 0x100 = 0x10100. Turning it off leaves C as it was, just as programSignaling does.
  if (on) word |= kSwitchCBit;
  return writtenView<tAmplifierRegister>(word);
}

void IqInSignalingPrimitive::programSignaling(tStatus& status) {
  if (status.isFatal()) return;
  // Must be asked before setBit changes the register's next word, or the comparison would be made
  // against the new mode itself.
  if (!writes(viewOf(map_->iqInAmplifierRoutingControl))) return;
  auto& reg = map_->iqInAmplifierRoutingControl;
  const uint8_t mode = setting_->mode;
  setBit(reg, kSignalingBit, mode != 0);
  // Where the live compile's program has not written the register, its copy of C is no promise of
  // the card's: C goes with its pulse.
  if (mode != 0 && (!bitSet(reg, kSwitchCBit) || !arm::places::trusted(&reg))) {
    // C is set and strobed in the same register write as the signaling bit. It is skipped when the
    // copy is trusted and already shows C set, and mode 0 does not clear it.
    setBit(reg, kSwitchCBit, true);
    strobe(reg, kSwitchCStrobe);
  }
  // The signaling strobe goes with every write made here, for on and off alike, while C's strobe
  // goes only with a change made above.
  strobe(reg, kSignalingStrobe);
  writeIfDirty(reg, status);
  handler_->settleAfterIO(uid_, status);
}

// Saves the staged mode alone; restoring it does not write the register, which waits for the next
// apply.
void IqInSignalingPrimitive::saveDeployedSettings(tStatus& status) { copySettings(*saved_, *setting_, status); }

void IqInSignalingPrimitive::restoreDeployedSettings(tStatus& status) { copySettings(*setting_, *saved_, status); }

void IqInSignalingPrimitive::onListInitiate(tStatus&) {}

// Marks the amplifier register so that the next apply writes it even for an unchanged mode, since
// the aborted list may have left the copy and the card apart.
void IqInSignalingPrimitive::onListAbort(tStatus& status) {
  if (status.isFatal()) return;
  markDirty(map_->iqInAmplifierRoutingControl);
}

} // namespace wqtiqk
