#include "iq_primitives/iq_out_switch_primitive.h"

#include "iq_primitives/iq_register_steps.h"

namespace wqtiqk {

using namespace nQX9713K000::nQXAPAL000;

namespace {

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
  // What the switch settles must be reachable before the first write.
  if ((type.value == kMessageApply || type.value == kMessageReset) && !handler_->canSettle(uids_, status)) return true;
  if (type.value == kMessageApply && !ours) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return true;
  }
  return false;
}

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
  if (!writeCoded(map_->iqOutRoutingControl, kRoutingField, kRoutingCodes, settings_->values[kRouting].value,
                  *handler_, uids_[kRouting], status)) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
  }
}

void IqOutSwitchPrimitive::programAmplifierRouting(tStatus& status) {
  if (status.isFatal()) return;
  auto& reg = map_->iqOutAmplifierRoutingControl;
  const bool wasDirty = reg.dirty;
  const bool c = settings_->values[kSwitchC].value != 0;
  const bool d = settings_->values[kSwitchD].value != 0;
  const bool e = settings_->values[kSwitchE].value != 0;
  const uint32_t mode = settings_->values[kMode].value;

  // Each step changes only its own bits, so every flag compares with the shadow as it came.
  const bool flagC = wasDirty || c != bitSet(reg, kSwitchCBit);
  const bool flagE = wasDirty || e != bitSet(reg, kSwitchEBit);
  const bool flagD = wasDirty || d != bitSet(reg, kSwitchDBit);
  uint32_t word = withBit(withBit(nextWord(reg), kSwitchCBit, c), kSwitchEBit, e);

  uint32_t code = 0;
  const bool refused = !codeFor(kModeCodes, mode, code) || (mode == 98 && !c) || (mode == 99 && (!c || !e)) ||
                       (mode == 97 && !c && d);
  if (refused) {
    // The shadow keeps C and E.
    storeWord(reg, word);
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
    return;
  }
  const bool flagB = wasDirty || code != (reg.shadow & kModeField);

  if (flagC) word |= kSwitchCStrobe;
  if (flagE) word |= kSwitchEStrobe;
  word = withBit(word, kSwitchDBit, d);
  if (flagD) word |= kSwitchDStrobe;
  word = withBits(word, kModeField, code);
  if (flagB) word |= kModeStrobe;
  storeWord(reg, word);

  writeIfDirty(reg, status);
  if (!settlesAfterIO(*handler_)) return;
  const FlaggedComponent settled[] = {{uids_[kSwitchC], flagC},
                                      {uids_[kSwitchE], flagE},
                                      {uids_[kSwitchD], flagD},
                                      {uids_[kMode], flagB}};
  settleFlagged(*handler_, settled, status);
}

void IqOutSwitchPrimitive::saveDeployedSettings(tStatus& status) { copySettings(*saved_, *settings_, status); }

void IqOutSwitchPrimitive::restoreDeployedSettings(tStatus& status) { copySettings(*settings_, *saved_, status); }

void IqOutSwitchPrimitive::onListInitiate(tStatus&) {}

void IqOutSwitchPrimitive::onListAbort(tStatus& status) {
  if (status.isFatal()) return;
  markDirty(map_->iqOutRoutingControl);
  markDirty(map_->iqOutAmplifierRoutingControl);
}

} // namespace wqtiqk
