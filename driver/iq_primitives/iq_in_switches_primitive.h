// The IQ input card's signal routing and its neighbours on the acquisition side: the routing select
// (A), the amplifier switches (B, C, D), two gain-path bits of the receive-baseband ADC interface
// (E, F) and the calibration card's signal source (G) and switch (H). Instance 0, id 256, and the
// basecard gain target under setting key 6, whose gains are written at once. Setters store values
// as given; the program steps check them. The amplifier-routing register is shared with the input
// signaling primitive (bits 16 and 17 are its own): both work on the one map shadow.
//
// No lock: callers hold the device's ioctl mutex (requests, list-mode requests, the device's start).
#pragma once

#include <stdint.h>

#include "iq_primitives/iq_settings.h"
#include "platform/containers/vector.h"
#include "primitive_framework/settling_timer_handler.h"
#include "register_access/listmode/list_listeners.h"
#include "regmaps/IqCal0SignalPathRegMap.h"
#include "regmaps/IqIn0SignalPathRegMap.h"
#include "regmaps/RxBasebandRegMap.h"

namespace wqtiqk {

class IqInSwitchesPrimitive : public cbak::iPrimitive, public listmodek::iListStateListener {
public:
  using tStatus = cbak::tStatus;
  using tListeners = qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;
  static constexpr char kSourceFile[] = "source/qx9713k/primitives/IqInDaughterCardPrimitive/IqInSwitchPrimitive";
  static constexpr uint32_t kComponentId = 256;
  static constexpr uint32_t kInstance = 0;
  static constexpr uint32_t kSettingKey = 6;
  static constexpr ComponentUID kGainUid{1, 57, 0};
  enum tSwitch : uint32_t { kA, kB, kC, kD, kE, kF, kG, kH, kSwitchCount };
  // Defaults, in the order A to H.
  static constexpr uint32_t kDefaults[kSwitchCount] = {49, 0, 1, 0, 1, 1, 65, 67};

  // The components in the order the manager passes them: A, G, H, B, C, D, E, F.
  IqInSwitchesPrimitive(nIqIn0SignalPathRegMap::tIqIn0SignalPathRegMap* inputMap,
                        nIqCal0SignalPathRegMap::tIqCal0SignalPathRegMap* calibrationMap,
                        nRxBasebandRegMap::tRxBasebandRegMap* rxBasebandMap, const ComponentUID& a,
                        const ComponentUID& g, const ComponentUID& h, const ComponentUID& b, const ComponentUID& c,
                        const ComponentUID& d, const ComponentUID& e, const ComponentUID& f, tListeners& listeners,
                        cbak::SettlingTimerHandler* handler, tStatus& status);
  ~IqInSwitchesPrimitive() override = default;

  void ConfigV1_sendMessage(const unsigned int& id, const ConfigV1_MessageType& type, tStatus& status) override;
  bool ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type, tStatus& status) override;
  // The check of a message whose earlier components leave the amplifier-routing register (shared
  // with the signaling) as amplifier shows it.
  bool refusesMessageOver(unsigned int id, const ConfigV1_MessageType& type, const RegisterView& amplifier,
                          tStatus& status);
  // The amplifier-routing register as it stands, and as a message of this type that passed its
  // check leaves it, from the register as amplifier shows it.
  RegisterView amplifierView() const;
  RegisterView amplifierAfter(const ConfigV1_MessageType& type, const RegisterView& amplifier) const;
  void ConfigV1_setSwitches(unsigned int id, const ConfigV1ki::SwitchSetting* settings, unsigned int count,
                            tStatus& status) override;
  // Writes the gain-control register once per element, at once; the key is not looked at (the
  // manager reaches this only under setting key 6).
  bool ConfigV1_refusesGain(unsigned int key, const ConfigV1ki::GainSetting& setting, tStatus& status) override;
  void ConfigV1_setGains(unsigned int key, const ConfigV1ki::GainSetting* settings, unsigned int count,
                         tStatus& status) override;

  // Defaults, the four registers written whole with every strobe.
  virtual void reset(tStatus& status);

  void saveDeployedSettings(tStatus& status) override;
  void restoreDeployedSettings(tStatus& status) override;
  void onListInitiate(tStatus& status) override;
  void onListAbort(tStatus& status) override;

  void applyDefaults(tStatus& status);
  void programAll(tStatus& status);
  void programRouting(tStatus& status);
  void programAmplifierRouting(tStatus& status);
  void programGainControl(tStatus& status);
  void programCalibrationSelect(tStatus& status);
  void programCalibrationSwitch(tStatus& status);

  uint32_t getSetting(tSwitch which) const { return settings_->values[which].value; }

  // What the setters stage for the next message, for a request that puts it back.
  struct Settings {
    ConfigV1ki::SwitchSetting values[kSwitchCount];
  };
  Settings staged() const { return *settings_; }
  void restage(const Settings& staged) { *settings_ = staged; }

private:
  // What programAmplifierRouting and programGainControl store and settle, from their registers as
  // they stand.
  struct AmplifierStep {
    uint32_t word;
    bool refused;
    bool flagC, flagB, flagD;
  };
  struct GainStep {
    uint32_t word;
    bool flagE, flagF;
  };

  [[gnu::always_inline]] inline AmplifierStep amplifierStep(const RegisterView& amplifier) const;
  [[gnu::always_inline]] inline GainStep gainStep() const;
  // The components an apply settles, in order, up to the step that refuses; their count.
  size_t appliedComponents(ComponentUID (&uids)[kSwitchCount], const RegisterView& amplifier) const;
  // Whether the amplifier step refuses the stored combination (B or D on with C off), and whether
  // some step of an apply refuses its value or combination; neither looks at a register.
  bool amplifierRefused() const {
    return (settings_->values[kB].value != 0 || settings_->values[kD].value != 0) && settings_->values[kC].value == 0;
  }
  bool applyRefused() const;

  nIqIn0SignalPathRegMap::tIqIn0SignalPathRegMap* inputMap_;
  nIqCal0SignalPathRegMap::tIqCal0SignalPathRegMap* calibrationMap_;
  nRxBasebandRegMap::tRxBasebandRegMap* rxBasebandMap_;
  ComponentUID uids_[kSwitchCount];  // A to H
  cbak::SettlingTimerHandler* handler_;
  arm::places::Placed<Settings> settings_;
  arm::places::Placed<Settings> saved_;
};

} // namespace wqtiqk
