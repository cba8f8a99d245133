#include "iq_primitives/dac_gain_primitive.h"

#include "iq_primitives/iq_register_steps.h"

namespace nQX9713K000 {

using namespace nQXAPAL000;
using wqtiqk::refuse;

BasecardDacGainPrimitive::BasecardDacGainPrimitive(nDac38j84RegMap::tDac38j84RegMap* map, tListeners& listeners,
                                                   cbak::SettlingTimerHandler* handler,
                                                   const ConfigV1ki::ComponentUID& uid, tStatus& status)
    : iPrimitive(cbak::providedMessages<kSendMessageWithInstance, kSetGains>()), map_(map), uid_(uid),
      handler_(handler) {
  if (status.isFatal()) return;
  wqtiqk::markDirty(map_->config3);
  listeners.push_back({uid_, 1, kInstance, kSettingKey}, status);
}

void BasecardDacGainPrimitive::ConfigV1_sendMessage(unsigned int, const unsigned int& id,
                                                    const ConfigV1_MessageType& type, tStatus& status) {
  if (ConfigV1_refusesMessage(id, type, status)) return;
  applyGain(type.value, status);
}

bool BasecardDacGainPrimitive::ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type,
                                                       tStatus& status) {
  if (status.isFatal()) return true;
  if (id != kSettingKey || (type.value != wqtiqk::kMessageApply && type.value != wqtiqk::kMessageApplyLowerGain)) {
    refuse(status, kStatusNotSupported, kSourceFile, __LINE__);
    return true;
  }
  // What the write settles must be reachable before it.
  return gainWrites(type.value) && !handler_->canSettle(&uid_, 1, status);
}

bool BasecardDacGainPrimitive::gainWrites(uint32_t type) const {
  const auto& reg = map_->config3;
  const uint32_t current = (reg.shadow & kGainMask) >> kGainShift;
  const bool applies = type == wqtiqk::kMessageApplyLowerGain ? *pendingGain_ < current : *pendingGain_ >= current;
  return reg.dirty || (applies && *pendingGain_ != current);
}

bool BasecardDacGainPrimitive::ConfigV1_refusesGain(unsigned int key, const ConfigV1ki::GainSetting& setting,
                                                    tStatus& status) {
  if (status.isFatal()) return true;
  if (key != kSettingKey || setting.uid != uid_) {
    refuse(status, kStatusNotSupported, kSourceFile, __LINE__);
    return true;
  }
  // The field holds four bits: a larger gain would land as its low bits.
  if (setting.gain > kMaximumGain) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
    return true;
  }
  return false;
}

void BasecardDacGainPrimitive::ConfigV1_setGains(unsigned int key, const ConfigV1ki::GainSetting* settings,
                                                 unsigned int count, tStatus& status) {
  if (status.isFatal()) return;
  if (key != kSettingKey) {
    refuse(status, kStatusNotSupported, kSourceFile, __LINE__);
    return;
  }
  if (count == 0) return;
  if (settings == nullptr) {
    refuse(status, kStatusNullBuffer, kSourceFile, __LINE__);
    return;
  }
  for (unsigned int i = 0; i < count; ++i) {
    if (ConfigV1_refusesGain(key, settings[i], status)) return;
    *pendingGain_ = settings[i].gain;
  }
}

void BasecardDacGainPrimitive::applyGain(uint32_t type, tStatus& status) {
  auto& reg = map_->config3;
  const uint32_t current = (reg.shadow & kGainMask) >> kGainShift;
  const bool applies = type == wqtiqk::kMessageApplyLowerGain ? *pendingGain_ < current : *pendingGain_ >= current;
  if (applies) wqtiqk::setBits(reg, kGainMask, *pendingGain_ << kGainShift);
  if (!reg.dirty) return;
  wqtiqk::writeIfDirty(reg, status);
  // The settling starts even when the write was refused.
  tStatus settling;
  handler_->settleAfterIO(uid_, settling);
  if (!settling.isClean()) status.merge(settling);
}

void BasecardDacGainPrimitive::saveDeployedSettings(tStatus& status) {
  wqtiqk::copySettings(*savedGain_, *pendingGain_, status);
}

void BasecardDacGainPrimitive::restoreDeployedSettings(tStatus& status) {
  wqtiqk::copySettings(*pendingGain_, *savedGain_, status);
}

void BasecardDacGainPrimitive::onListInitiate(tStatus&) {}

// A list may have left another gain: the record is unknown, so the next apply writes the gain it
// asks whatever the shadow holds. It reads nothing: a read now would record the card as it is now,
// which a list that plays later makes untrue again, and a read that failed would leave the record
// as it was.
void BasecardDacGainPrimitive::onListAbort(tStatus& status) {
  if (status.isFatal()) return;
  wqtiqk::markDirty(map_->config3);
}

} // namespace nQX9713K000
