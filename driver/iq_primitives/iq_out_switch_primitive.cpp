/*
 * Stages values for five output-card switches and programs two registers from them. The setter
 * changes only the stored settings; an apply message then writes the routing register first and
 * the amplifier register second, while a reset stores the defaults and writes both with nothing
 * skipped. Before either, refuses looks for reasons to stop, so a message turned down there has
 * written nothing. The check and the programming both take their settle flags from amplifierStep,
 * which keeps the predicted settles in line with the real ones.
 */
#include "iq_primitives/iq_out_switch_primitive.h"

#include "iq_primitives/iq_register_steps.h"

namespace wqtiqk {

using namespace nQX9713K000::nQXAPAL000;

namespace {

// These tables are also the range check: a value without an entry is refused when stored and again
// when programmed.
constexpr ValueCode kRoutingCodes[] = {{81, 1}, {83, 2}};
constexpr ValueCode kModeCodes[] = {{97, 1}, {98, 6}, {99, 10}};

constexpr uint32_t kRoutingField = 0x7;
constexpr uint32_t kModeField = 0xF;
constexpr uint32_t kModeStrobe = 1u << 4;
constexpr uint32_t kSwitchCBit = 1u << 8;
constexpr uint32_t kSwitchCStrobe = 1u << 9;
constexpr uint32_t kSwitchDBit = 1u << 10;
constexpr uint32_t kSwitchDStrobe = 1u << 11;
constexpr uint32_t kSwitchEBit = 1u << 16;
constexpr uint32_t kSwitchEStrobe = 1u << 17;

// Whether the amplifier step refuses a mode or combination; the mode's code in code.
bool modeRefused(uint32_t mode, bool c, bool d, bool e, uint32_t& code) {
  // Mode 98 needs C, mode 99 needs C and E, and mode 97 with C off needs D off. The defaults (97,
  // C on, D off, E on) pass; with C off and D on they would not. A known mode sets code even when
  // its combination is refused.
  return !codeFor(kModeCodes, mode, code) || (mode == 98 && !c) || (mode == 99 && (!c || !e)) ||
         (mode == 97 && !c && d);
}

// Judges one value alone, so mode 98 can be stored while C is still off and a caller may stage a
// new combination in any order.
bool inRange(uint32_t which, uint32_t value) {
  uint32_t code = 0;
  switch (which) {
  case IqOutSwitchPrimitive::kRouting: return codeFor(kRoutingCodes, value, code);
  case IqOutSwitchPrimitive::kMode: return codeFor(kModeCodes, value, code);
  default: return value <= 1;
  }
}

} // namespace

IqOutSwitchPrimitive::IqOutSwitchPrimitive(nIqOut0SignalPathRegMap::tIqOut0SignalPathRegMap* map,
                                           const ComponentUID& a, const ComponentUID& b, const ComponentUID& c,
                                           const ComponentUID& d, const ComponentUID& e, tListeners& listeners,
                                           cbak::SettlingTimerHandler* handler, tStatus& status)
    : iPrimitive(0), map_(map), uids_{a, b, c, d, e}, handler_(handler) {
  for (uint32_t i = 0; i < kSwitchCount; ++i) settings_->values[i] = {kDefaults[i], uids_[i]};
  for (const ComponentUID& uid : uids_) listeners.push_back({uid, 4, kInstance, kComponentId}, status);
  if (status.isNotFatal()) applyDefaults(status);
}

void IqOutSwitchPrimitive::setOutputSwitches(const ConfigV1ki::SwitchSetting* settings, unsigned int count,
                                             tStatus& status) {
  if (status.isFatal()) return;
  if (settings == nullptr && count != 0) {
    refuse(status, kStatusNullBuffer, kSourceFile, __LINE__);
    return;
  }
  // Elements stored before a refused one stay stored; a caller that wants the old set back takes
  // staged beforehand and hands it to restage.
  for (unsigned int i = 0; i < count; ++i) {
    uint32_t which = 0;
    while (which < kSwitchCount && uids_[which] != settings[i].uid) ++which;
    if (which == kSwitchCount) {
      refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
      continue;
    }
    if (!inRange(which, settings[i].value)) {
      refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
      return;
    }
    settings_->values[which].value = settings[i].value;
  }
}

void IqOutSwitchPrimitive::sendMessages(unsigned int instance, const unsigned int* ids, unsigned int count,
                                        const ConfigV1_MessageType& type, tStatus& status) {
  if (status.isFatal()) return;
  if (instance != kInstance) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  // A null id list names nobody. That stops an apply but not a reset, since refuses tests ours for
  // type 1 only.
  bool ours = false;
  for (unsigned int i = 0; ids != nullptr && i < count; ++i) ours = ours || ids[i] == kComponentId;
  if (refuses(ours, type, status)) return;
  if (type.value == kMessageApply) {
    programRouting(status);
    programAmplifierRouting(status);
  } else if (type.value == kMessageReset) {
    reinitialize(status);
  }
}

bool IqOutSwitchPrimitive::ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type,
                                                   tStatus& status) {
  return refuses(id == kComponentId, type, status);
}

bool IqOutSwitchPrimitive::refuses(bool ours, const ConfigV1_MessageType& type, tStatus& status) {
  if (status.isFatal()) return true;
  // What the switch settles must be reachable before the first write: a reset settles every
  // component, an apply those it changes.
  if (type.value == kMessageReset && !handler_->canSettle(uids_, status)) return true;
  // With nothing taught after IO, no settle can be refused: the components are not worked out.
  if (type.value == kMessageApply && settlesAfterIO(*handler_)) {
    ComponentUID settled[kSwitchCount];
    if (!handler_->canSettle(settled, appliedComponents(settled), status)) return true;
  }
  if (type.value == kMessageApply && !ours) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return true;
  }
  // A combination the amplifier step refuses is refused before the routing is written.
  if (type.value == kMessageApply && amplifierRefused()) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
    return true;
  }
  return false;
}

// Marking comes before programming because a dirty register makes amplifierStep set all four
// flags; without it a switch whose shadow already holds its default would get no strobe.
void IqOutSwitchPrimitive::reinitialize(tStatus& status) {
  if (status.isFatal()) return;
  markDirty(map_->iqOutRoutingControl);
  markDirty(map_->iqOutAmplifierRoutingControl);
  applyDefaults(status);
  programRouting(status);
  programAmplifierRouting(status);
}

void IqOutSwitchPrimitive::applyDefaults(tStatus& status) {
  ConfigV1ki::SwitchSetting defaults[kSwitchCount];
  for (uint32_t i = 0; i < kSwitchCount; ++i) defaults[i] = {kDefaults[i], uids_[i]};
  setOutputSwitches(defaults, kSwitchCount, status);
}

void IqOutSwitchPrimitive::programRouting(tStatus& status) {
  if (status.isFatal()) return;
  // The settle follows only a write that the dirty flag called for. A false return means the value
  // has no code and the register was left alone.
  if (!writeCoded(map_->iqOutRoutingControl, kRoutingField, kRoutingCodes, settings_->values[kRouting].value,
                  *handler_, uids_[kRouting], status)) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
  }
}

IqOutSwitchPrimitive::AmplifierStep IqOutSwitchPrimitive::amplifierStep() const {
  const auto& reg = map_->iqOutAmplifierRoutingControl;
  // A register the live compile's program has not written counts as dirty: its copy is no promise
  // of the card's levels, so every switch goes with its pulse.
  const bool wasDirty = viewOf(reg).dirty;
  const bool c = settings_->values[kSwitchC].value != 0;
  const bool d = settings_->values[kSwitchD].value != 0;
  const bool e = settings_->values[kSwitchE].value != 0;
  const uint32_t mode = settings_->values[kMode].value;

  AmplifierStep step{};
  // Each step changes only its own bits, so every flag compares with the shadow as it came.
  step.flagC = wasDirty || c != bitSet(reg, kSwitchCBit);
  step.flagE = wasDirty || e != bitSet(reg, kSwitchEBit);
  step.flagD = wasDirty || d != bitSet(reg, kSwitchDBit);
  // C and E enter the word before the refusal test, D and the mode only after it, so a refused
  // word carries the new C and E with the old D and mode.
  step.word = withBit(withBit(nextWord(reg), kSwitchCBit, c), kSwitchEBit, e);

  uint32_t code = 0;
  step.refused = modeRefused(mode, c, d, e, code);
  // A refused step keeps C and E in the shadow, and settles nothing.
  if (step.refused) {
    step.flagC = step.flagE = step.flagD = false;
    return step;
  }
  // Compares register codes, not setting values: going from mode 97 to 98 sets 6 against 1, and
  // the low five bits become 0x16, code plus strobe.
  step.flagB = wasDirty || code != (reg.shadow & kModeField);
  if (step.flagC) step.word |= kSwitchCStrobe;
  if (step.flagE) step.word |= kSwitchEStrobe;
  step.word = withBit(step.word, kSwitchDBit, d);
  if (step.flagD) step.word |= kSwitchDStrobe;
  step.word = withBits(step.word, kModeField, code);
  if (step.flagB) step.word |= kModeStrobe;
  // After a reset each flag is set, so the defaults put 0x30B11 in the bits handled here: mode
  // code 1, C and E on, D off, and four strobes.
  return step;
}

bool IqOutSwitchPrimitive::amplifierRefused() const {
  uint32_t code = 0;
  return modeRefused(settings_->values[kMode].value, settings_->values[kSwitchC].value != 0,
                     settings_->values[kSwitchD].value != 0, settings_->values[kSwitchE].value != 0, code);
}

size_t IqOutSwitchPrimitive::appliedComponents(ComponentUID (&uids)[kSwitchCount]) const {
  size_t count = 0;
  uint32_t code = 0;
  // programRouting refuses such a value and the fatal status then stops the amplifier step, so
  // nothing would settle.
  if (!codeFor(kRoutingCodes, settings_->values[kRouting].value, code)) return count;
  const auto& routing = map_->iqOutRoutingControl;
  if (dirtyWith(routing, withBits(nextWord(routing), kRoutingField, code))) uids[count++] = uids_[kRouting];
  const AmplifierStep step = amplifierStep();
  // Keep this order the same as the settled list in programAmplifierRouting. A refused step has
  // its flags cleared and adds nothing.
  if (step.flagC) uids[count++] = uids_[kSwitchC];
  if (step.flagE) uids[count++] = uids_[kSwitchE];
  if (step.flagD) uids[count++] = uids_[kSwitchD];
  if (step.flagB) uids[count++] = uids_[kMode];
  return count;
}

void IqOutSwitchPrimitive::programAmplifierRouting(tStatus& status) {
  if (status.isFatal()) return;
  auto& reg = map_->iqOutAmplifierRoutingControl;
  const AmplifierStep step = amplifierStep();
  // Stored before the refusal test, so C and E reach the shadow even when this call writes
  // nothing; they wait there for the next write.
  storeWord(reg, step.word);
  if (step.refused) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
    return;
  }

  writeIfDirty(reg, status);
  if (!settlesAfterIO(*handler_)) return;
  const FlaggedComponent settled[] = {{uids_[kSwitchC], step.flagC},
                                      {uids_[kSwitchE], step.flagE},
                                      {uids_[kSwitchD], step.flagD},
                                      {uids_[kMode], step.flagB}};
  settleFlagged(*handler_, settled, status);
}

void IqOutSwitchPrimitive::saveDeployedSettings(tStatus& status) { copySettings(*saved_, *settings_, status); }

// Only the stored settings come back; the registers keep their levels until a later message
// programs them.
void IqOutSwitchPrimitive::restoreDeployedSettings(tStatus& status) { copySettings(*settings_, *saved_, status); }

void IqOutSwitchPrimitive::onListInitiate(tStatus&) {}

// Nothing is written here: the next accepted apply writes both registers even if no setting
// changed, the amplifier register with all its strobes.
void IqOutSwitchPrimitive::onListAbort(tStatus& status) {
  if (status.isFatal()) return;
  markDirty(map_->iqOutRoutingControl);
  markDirty(map_->iqOutAmplifierRoutingControl);
}

} // namespace wqtiqk
