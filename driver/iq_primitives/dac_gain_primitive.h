// The coarse gain of the transmit DAC (DAC38J84 register 3, bits 12-15), a basecard setting target
// under key 8. A gain change takes two messages: 1 raises the gain (or keeps it), 6 lowers it.
// Construction marks the register dirty, so the first applying message writes it whole.
//
// No lock: callers hold the device's ioctl mutex (requests, list-mode requests, bring-up).
#pragma once

#include <stdint.h>

#include "iq_primitives/iq_settings.h"
#include "platform/containers/vector.h"
#include "primitive_framework/settling_timer_handler.h"
#include "register_access/listmode/list_listeners.h"
#include "regmaps/Dac38j84RegMap.h"

namespace nQX9713K000 {

class BasecardDacGainPrimitive : public cbak::iPrimitive, public listmodek::iListStateListener {
public:
  using tStatus = cbak::tStatus;
  using tListeners = qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;
  static constexpr char kSourceFile[] = "source/qx9713k/config/BasecardDacGainPrimitive";
  static constexpr uint32_t kSettingKey = 8;
  static constexpr uint32_t kInstance = 1;
  static constexpr uint32_t kMaximumGain = 15;
  static constexpr uint32_t kGainMask = 0xF000;
  static constexpr uint32_t kGainShift = 12;

  BasecardDacGainPrimitive(nDac38j84RegMap::tDac38j84RegMap* map, tListeners& listeners,
                           cbak::SettlingTimerHandler* handler, const ConfigV1ki::ComponentUID& uid, tStatus& status);
  ~BasecardDacGainPrimitive() override = default;

  void ConfigV1_sendMessage(unsigned int instance, const unsigned int& id, const ConfigV1_MessageType& type,
                            tStatus& status) override;
  // Only the apply messages for this key.
  bool ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type, tStatus& status) override;
  // The last element's gain becomes the pending gain; nothing is written.
  bool ConfigV1_refusesGain(unsigned int key, const ConfigV1ki::GainSetting& setting, tStatus& status) override;
  void ConfigV1_setGains(unsigned int key, const ConfigV1ki::GainSetting* settings, unsigned int count,
                         tStatus& status) override;

  void saveDeployedSettings(tStatus& status) override;
  void restoreDeployedSettings(tStatus& status) override;
  void onListInitiate(tStatus& status) override;
  // Reads the gain register back instead of marking it dirty.
  void onListAbort(tStatus& status) override;

  uint32_t getPendingGain() const { return *pendingGain_; }
  // For a request that puts back what it staged.
  void restageGain(uint32_t gain) { *pendingGain_ = gain; }

private:
  void applyGain(uint32_t type, tStatus& status);
  // Whether an apply of this type writes the gain.
  bool gainWrites(uint32_t type) const;

  nDac38j84RegMap::tDac38j84RegMap* map_;
  ConfigV1ki::ComponentUID uid_;
  cbak::SettlingTimerHandler* handler_;
  arm::places::Placed<uint32_t> pendingGain_;
  arm::places::Placed<uint32_t> savedGain_;
};

} // namespace nQX9713K000
