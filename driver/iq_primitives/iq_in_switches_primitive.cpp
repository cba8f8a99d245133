/*
 * Turns eight stored switch values into writes of the routing, amplifier routing, gain and
 * calibration registers. The switch setter only stores; an apply message first checks the stored
 * values and the settling handler, then runs the program steps in a fixed order, and the steps
 * file settles for the components they changed. A reset stores the defaults and marks the four
 * registers dirty before running the same steps. The check predicts what the steps will do, so the
 * two must change together. The gain setter bypasses the stored values and writes its register at
 * once.
 */
#include "iq_primitives/iq_in_switches_primitive.h"

#include "iq_primitives/iq_register_steps.h"

namespace wqtiqk {

using namespace nQX9713K000::nQXAPAL000;

namespace {

// Pairs of a setting's value and its field code. A code of 0 is legitimate (52 here, 68 below), so
// a failed lookup shows only in codeFor's result, not in the code.
constexpr ValueCode kRoutingCodes[] = {{49, 1}, {50, 2}, {51, 4}, {52, 0}};
constexpr ValueCode kSourceCodes[] = {{65, 1}, {66, 2}};
constexpr ValueCode kCalibrationSwitchCodes[] = {{67, 1}, {68, 0}};

constexpr uint32_t kRoutingField = 0x7;
// Amplifier routing.
constexpr uint32_t kSwitchBBit = 1u << 0;
// Each amplifier switch has its strobe one bit above its value bit. amplifierStep sets it only for
// a switch it flags: turning C on over a clean zero word gives 0x100 | 0x200 = 0x300.
constexpr uint32_t kSwitchBStrobe = 1u << 1;
constexpr uint32_t kSwitchCBit = 1u << 8;
constexpr uint32_t kSwitchCStrobe = 1u << 9;
constexpr uint32_t kSwitchDBit = 1u << 10;
constexpr uint32_t kSwitchDStrobe = 1u << 11;
// Gain control.
constexpr uint32_t kGainPathEnable = 1u << 2;
constexpr uint32_t kGainPathF = 1u << 3;
constexpr uint32_t kGainPathE = 1u << 4;
// Calibration routing.
constexpr uint32_t kSourceField = 0x3;
constexpr uint32_t kSourceStrobe = 1u << 2;
constexpr uint32_t kCalibrationSwitchBit = 1u << 4;
constexpr uint32_t kCalibrationSwitchStrobe = 1u << 5;

} // namespace

// The parameters come as a, g, h, then b to f, but uids_ is filled from a to h, the order that the
// settings and defaults are indexed by. Keep the brace list in that order if the signature
// changes.
IqInSwitchesPrimitive::IqInSwitchesPrimitive(nIqIn0SignalPathRegMap::tIqIn0SignalPathRegMap* inputMap,
                                             nIqCal0SignalPathRegMap::tIqCal0SignalPathRegMap* calibrationMap,
                                             nRxBasebandRegMap::tRxBasebandRegMap* rxBasebandMap,
                                             const ComponentUID& a, const ComponentUID& g, const ComponentUID& h,
                                             const ComponentUID& b, const ComponentUID& c, const ComponentUID& d,
                                             const ComponentUID& e, const ComponentUID& f, tListeners& listeners,
                                             cbak::SettlingTimerHandler* handler, tStatus& status)
    : iPrimitive(cbak::providedMessages<kSendMessage, kSetSwitches, kSetGains>()), inputMap_(inputMap),
      calibrationMap_(calibrationMap), rxBasebandMap_(rxBasebandMap), uids_{a, b, c, d, e, f, g, h},
      handler_(handler) {
  // ConfigV1_setSwitches changes only the value, so the uid beside it has to be filled in here.
  for (uint32_t i = 0; i < kSwitchCount; ++i) settings_->values[i] = {kDefaults[i], uids_[i]};
  const ComponentUID filed[] = {a, g, h, b, c, d, e, f};
  for (const ComponentUID& uid : filed) listeners.push_back({uid, 4, kInstance, kComponentId}, status);
  if (status.isNotFatal()) applyDefaults(status);
  listeners.push_back({kGainUid, 1, kInstance, kSettingKey}, status);
}

// Stores values and touches no register; a later message programs them. An unknown uid puts an
// error into status, yet the loop goes on and the remaining settings are stored. Where a uid comes
// twice, the last value stays.
void IqInSwitchesPrimitive::ConfigV1_setSwitches(unsigned int id, const ConfigV1ki::SwitchSetting* settings,
                                                 unsigned int count, tStatus& status) {
  if (status.isFatal()) return;
  if (id != kComponentId) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  if (settings == nullptr || count == 0) {
    refuse(status, kStatusNullBuffer, kSourceFile, __LINE__);
    return;
  }
  for (unsigned int i = 0; i < count; ++i) {
    uint32_t which = 0;
    while (which < kSwitchCount && uids_[which] != settings[i].uid) ++which;
    if (which == kSwitchCount) {
      refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
      continue;
    }
    // The value is not checked here: one without a code is stored and makes the next apply refuse
    // in applyRefused.
    settings_->values[which].value = settings[i].value;
  }
}

// Leaves the stored E and F values alone, so the next apply compares those with the shadow and
// puts them back where they differ. Any gain but 0 sets both path bits and the enable bit, 0x18 |
// 0x04 = 0x1C; a gain of 0 leaves only 0x04 of the three. A count of 0 is no error here, unlike in
// the switch setter.
void IqInSwitchesPrimitive::ConfigV1_setGains(unsigned int key, const ConfigV1ki::GainSetting* settings,
                                              unsigned int count, tStatus& status) {
  if (status.isFatal() || count == 0) return;
  if (settings == nullptr) {
    refuse(status, kStatusNullBuffer, kSourceFile, __LINE__);
    return;
  }
  auto& reg = rxBasebandMap_->rxBasebandGainControl;
  for (unsigned int i = 0; i < count && status.isNotFatal(); ++i) {
    // Each setting is judged just before its own write, so a refused one leaves the earlier ones
    // written.
    if (ConfigV1_refusesGain(key, settings[i], status)) return;
    setBits(reg, kGainPathE | kGainPathF, settings[i].gain != 0 ? kGainPathE | kGainPathF : 0);
    setBit(reg, kGainPathEnable, true);
    writeAlways(reg, status);
  }
}

bool IqInSwitchesPrimitive::ConfigV1_refusesGain(unsigned int, const ConfigV1ki::GainSetting& setting,
                                                 tStatus& status) {
  if (status.isFatal()) return true;
  if (setting.uid.kind != 1) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return true;
  }
  return false;
}

bool IqInSwitchesPrimitive::ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type,
                                                    tStatus& status) {
  return refusesMessageOver(id, type, amplifierView(), status);
}

RegisterView IqInSwitchesPrimitive::amplifierView() const { return viewOf(inputMap_->iqInAmplifierRoutingControl); }

// Judges a message against a given state of the amplifier register, which may be one it does not
// hold yet, such as amplifierAfter returns. A reset skips the stored values, since it replaces
// them with the defaults. A status already fatal counts as refused.
bool IqInSwitchesPrimitive::refusesMessageOver(unsigned int id, const ConfigV1_MessageType& type,
                                               const RegisterView& amplifier, tStatus& status) {
  if (status.isFatal()) return true;
  if (id != kComponentId) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return true;
  }
  if (type.value != kMessageApply && type.value != kMessageReset) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return true;
  }
  // What the switches settle must be reachable before the first write: a reset settles every
  // component, an apply those it changes.
  if (type.value == kMessageReset) return !handler_->canSettle(uids_, status);
  // With nothing taught after IO, no settle can be refused: the components are not worked out.
  ComponentUID settled[kSwitchCount];
  // appliedComponents fills the array while the arguments are worked out and returns how many of
  // its entries count.
  if (settlesAfterIO(*handler_) && !handler_->canSettle(settled, appliedComponents(settled, amplifier), status)) {
    return true;
  }
  // A value or combination a step refuses is refused before the first step writes.
  if (applyRefused()) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
    return true;
  }
  return false;
}

// Covers the refusals the program steps can make for a value; a new one there belongs here too, or
// an apply would stop halfway with registers already written. E and F are absent because gainStep
// takes any value, nonzero meaning on.
bool IqInSwitchesPrimitive::applyRefused() const {
  uint32_t code = 0;
  return !codeFor(kRoutingCodes, settings_->values[kA].value, code) || amplifierRefused() ||
         !codeFor(kSourceCodes, settings_->values[kG].value, code) ||
         !codeFor(kCalibrationSwitchCodes, settings_->values[kH].value, code);
}

void IqInSwitchesPrimitive::ConfigV1_sendMessage(const unsigned int& id, const ConfigV1_MessageType& type,
                                                 tStatus& status) {
  // Past this line the type is either apply or reset, so the else branch needs no test of its own.
  if (ConfigV1_refusesMessage(id, type, status)) return;
  if (type.value == kMessageApply) {
    programAll(status);
  } else {
    reset(status);
  }
}

// The defaults must be stored before the steps read them, and the dirty marks make the steps write
// even where a shadow already matches. Dirty flags all three amplifier switches, so the defaults
// over a zero word give 0x100 | 0x200 | 0x002 | 0x800 = 0xB02.
void IqInSwitchesPrimitive::reset(tStatus& status) {
  if (status.isFatal()) return;
  applyDefaults(status);
  markDirty(inputMap_->iqInRoutingControl);
  markDirty(inputMap_->iqInAmplifierRoutingControl);
  markDirty(rxBasebandMap_->rxBasebandGainControl);
  markDirty(calibrationMap_->calSignalSourceSelectRouting);
  programAll(status);
}

void IqInSwitchesPrimitive::applyDefaults(tStatus& status) {
  ConfigV1ki::SwitchSetting defaults[kSwitchCount];
  for (uint32_t i = 0; i < kSwitchCount; ++i) defaults[i] = {kDefaults[i], uids_[i]};
  ConfigV1_setSwitches(kComponentId, defaults, kSwitchCount, status);
}

// Each step returns at once on a fatal status, so a failure ends the sequence and the writes
// before it stay. appliedComponents relies on this order.
void IqInSwitchesPrimitive::programAll(tStatus& status) {
  programRouting(status);
  programAmplifierRouting(status);
  programGainControl(status);
  programCalibrationSelect(status);
  programCalibrationSwitch(status);
}

void IqInSwitchesPrimitive::programRouting(tStatus& status) {
  if (status.isFatal()) return;
  if (!writeCoded(inputMap_->iqInRoutingControl, kRoutingField, kRoutingCodes, settings_->values[kA].value,
                  *handler_, uids_[kA], status)) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
  }
}

// Works out the word and the changed switches from a view and touches no register, so the check,
// the prediction and the write share one calculation.
IqInSwitchesPrimitive::AmplifierStep IqInSwitchesPrimitive::amplifierStep(const RegisterView& reg) const {
  const bool wasDirty = reg.dirty;
  const bool b = settings_->values[kB].value != 0;
  const bool c = settings_->values[kC].value != 0;
  const bool d = settings_->values[kD].value != 0;

  AmplifierStep step{};
  // Each step changes only its own bits, so every flag compares with the shadow as it came.
  const bool flagC = wasDirty || c != ((reg.shadow & kSwitchCBit) != 0);
  const bool flagB = wasDirty || b != ((reg.shadow & kSwitchBBit) != 0);
  const bool flagD = wasDirty || d != ((reg.shadow & kSwitchDBit) != 0);
  step.word = withBit(reg.next, kSwitchCBit, c);
  if (flagC) step.word |= kSwitchCStrobe;
  // The shadow keeps the change of C; the next successful write carries it with its strobe.
  step.refused = amplifierRefused();
  // The flags are still false here: a refused step reports no changed component, though its word
  // already holds C's bit.
  if (step.refused) return step;
  step.word = withBit(step.word, kSwitchBBit, b);
  if (flagB) step.word |= kSwitchBStrobe;
  step.word = withBit(step.word, kSwitchDBit, d);
  if (flagD) step.word |= kSwitchDStrobe;
  step.flagC = flagC;
  step.flagB = flagB;
  step.flagD = flagD;
  return step;
}

// The counterpart of amplifierStep for E and F, with nothing to refuse. One enable bit serves
// both: over a clean zero register, E on and F off give 0x10 | 0x04 = 0x14. Without a change the
// enable bit stays as the next word has it.
IqInSwitchesPrimitive::GainStep IqInSwitchesPrimitive::gainStep() const {
  const auto& reg = rxBasebandMap_->rxBasebandGainControl;
  // As dirty where the live compile's program has not written it (see viewOf).
  const bool wasDirty = viewOf(reg).dirty;
  const bool e = settings_->values[kE].value != 0;
  const bool f = settings_->values[kF].value != 0;
  GainStep step{};
  step.flagE = wasDirty || e != bitSet(reg, kGainPathE);
  step.flagF = wasDirty || f != bitSet(reg, kGainPathF);
  step.word = withBit(withBit(nextWord(reg), kGainPathE, e), kGainPathF, f);
  if (step.flagE || step.flagF) step.word |= kGainPathEnable;
  return step;
}

// Predicts which components programAll would settle, in the same order. A refused value ends the
// list with what was found before it, as the steps would stop there; applyRefused then turns the
// message down.
size_t IqInSwitchesPrimitive::appliedComponents(ComponentUID (&uids)[kSwitchCount],
                                                const RegisterView& amplifierReg) const {
  size_t count = 0;
  uint32_t code = 0;
  if (!codeFor(kRoutingCodes, settings_->values[kA].value, code)) return count;
  const auto& routing = inputMap_->iqInRoutingControl;
  if (dirtyWith(routing, withBits(nextWord(routing), kRoutingField, code))) uids[count++] = uids_[kA];
  const AmplifierStep amplifier = amplifierStep(amplifierReg);
  if (amplifier.refused) return count;
  if (amplifier.flagC) uids[count++] = uids_[kC];
  if (amplifier.flagB) uids[count++] = uids_[kB];
  if (amplifier.flagD) uids[count++] = uids_[kD];
  const GainStep gain = gainStep();
  if (gain.flagE) uids[count++] = uids_[kE];
  if (gain.flagF) uids[count++] = uids_[kF];
  // Select and switch share a register: the switch compares with what the select's write left.
  const auto& calibration = calibrationMap_->calSignalSourceSelectRouting;
  if (!codeFor(kSourceCodes, settings_->values[kG].value, code)) return count;
  const uint32_t selected = withBits(nextWord(calibration), kSourceField, code);
  const bool selects = dirtyWith(calibration, selected);
  if (selects) uids[count++] = uids_[kG];
  if (!codeFor(kCalibrationSwitchCodes, settings_->values[kH].value, code)) return count;
  // When the select writes, H is compared with what that write leaves, so a dirty mark counts for
  // G and not again for H. Going from 65 to 66 with bit 4 clear writes 0x02 | 0x04 = 0x06; a
  // stored 67 still differs in bit 4, so both settle.
  const uint32_t held = heldAfterWrite(calibration, selected | kSourceStrobe);
  const bool switches = selects ? withBit(held, kCalibrationSwitchBit, code != 0) != held
                                : dirtyWith(calibration, withBit(selected, kCalibrationSwitchBit, code != 0));
  if (switches) uids[count++] = uids_[kH];
  return count;
}

// Foretells the amplifier register's view after a message without writing it. An apply that is
// refused or changes nothing returns the view it was given.
RegisterView IqInSwitchesPrimitive::amplifierAfter(const ConfigV1_MessageType& type,
                                                   const RegisterView& amplifier) const {
  using Reg = nIqIn0SignalPathRegMap::tIqIn0SignalPathRegMap::tIqInAmplifierRoutingControl;
  if (type.value == kMessageApply) {
    const AmplifierStep step = amplifierStep(amplifier);
    return !step.refused && viewDirtyWith<Reg>(amplifier, step.word) ? writtenView<Reg>(step.word) : amplifier;
  }
  if (type.value != kMessageReset) return amplifier;
  // A reset writes the defaults whole: B and D off, C on.
  const uint32_t word = withBits(amplifier.next, kSwitchBBit | kSwitchCBit | kSwitchDBit, kSwitchCBit);
  // The defaults are spelled out in this word, not read from kDefaults, so a change there has to
  // be made here too. A next word of 0x401 (B and D on) becomes 0x100.
  return writtenView<Reg>(word);
}

void IqInSwitchesPrimitive::programAmplifierRouting(tStatus& status) {
  if (status.isFatal()) return;
  auto& reg = inputMap_->iqInAmplifierRoutingControl;
  // Worked out before storeWord, or the flags would no longer tell what changed.
  const AmplifierStep step = amplifierStep(viewOf(reg));
  storeWord(reg, step.word);
  if (step.refused) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
    return;
  }
  writeIfDirty(reg, status);
  if (!settlesAfterIO(*handler_)) return;
  const FlaggedComponent settled[] = {{uids_[kC], step.flagC}, {uids_[kB], step.flagB}, {uids_[kD], step.flagD}};
  settleFlagged(*handler_, settled, status);
}

void IqInSwitchesPrimitive::programGainControl(tStatus& status) {
  if (status.isFatal()) return;
  auto& reg = rxBasebandMap_->rxBasebandGainControl;
  const GainStep step = gainStep();
  storeWord(reg, step.word);
  writeIfDirty(reg, status);
  if (!settlesAfterIO(*handler_)) return;
  const FlaggedComponent settled[] = {{uids_[kE], step.flagE}, {uids_[kF], step.flagF}};
  settleFlagged(*handler_, settled, status);
}

void IqInSwitchesPrimitive::programCalibrationSelect(tStatus& status) {
  if (status.isFatal()) return;
  uint32_t code = 0;
  if (!codeFor(kSourceCodes, settings_->values[kG].value, code)) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
    return;
  }
  auto& reg = calibrationMap_->calSignalSourceSelectRouting;
  setBits(reg, kSourceField, code);
  // A clean register already holds this code, so there is no write, strobe or settle;
  // appliedComponents predicts this with dirtyWith.
  if (!reg.dirty) return;
  strobe(reg, kSourceStrobe);
  writeIfDirty(reg, status);
  handler_->settleAfterIO(uids_[kG], status);
}

void IqInSwitchesPrimitive::programCalibrationSwitch(tStatus& status) {
  if (status.isFatal()) return;
  uint32_t code = 0;
  if (!codeFor(kCalibrationSwitchCodes, settings_->values[kH].value, code)) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
    return;
  }
  auto& reg = calibrationMap_->calSignalSourceSelectRouting;
  setBit(reg, kCalibrationSwitchBit, code != 0);
  // With the select step done first, only a changed bit 4 leaves a write due here. Run the other
  // way round, a leftover dirty mark would go out with the switch's strobe instead of the
  // source's.
  if (!reg.dirty) return;
  strobe(reg, kCalibrationSwitchStrobe);
  writeIfDirty(reg, status);
  handler_->settleAfterIO(uids_[kH], status);
}

void IqInSwitchesPrimitive::saveDeployedSettings(tStatus& status) { copySettings(*saved_, *settings_, status); }

// Brings back the stored values only; the registers keep what they hold until an apply programs
// them.
void IqInSwitchesPrimitive::restoreDeployedSettings(tStatus& status) { copySettings(*settings_, *saved_, status); }

void IqInSwitchesPrimitive::onListInitiate(tStatus&) {}

// Keeps the stored values and accesses no hardware. The dirty marks make the next apply write all
// four registers, since a list may have changed them behind their shadows.
void IqInSwitchesPrimitive::onListAbort(tStatus& status) {
  if (status.isFatal()) return;
  markDirty(inputMap_->iqInRoutingControl);
  markDirty(inputMap_->iqInAmplifierRoutingControl);
  markDirty(rxBasebandMap_->rxBasebandGainControl);
  markDirty(calibrationMap_->calSignalSourceSelectRouting);
}

} // namespace wqtiqk
