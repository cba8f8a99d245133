// Two small primitives of the acquisition side (instance 0): the cross switch selects the signal
// source on the external calibration card (id 265); the signaling primitive switches the input
// card's signaling mode (id 264) in the amplifier-routing register it shares with the input
// switches primitive (bit 16 is its own; it sets bit 8, the amplifier switch C, when the mode goes
// on and never clears it).
//
// No lock: callers hold the device's ioctl mutex (requests, list-mode requests, the device's start).
#pragma once

#include <stdint.h>

#include "iq_primitives/iq_settings.h"
#include "platform/containers/vector.h"
#include "primitive_framework/settling_timer_handler.h"
#include "register_access/listmode/list_listeners.h"
#include "regmaps/IqCalExt0SignalPathRegMap.h"
#include "regmaps/IqIn0SignalPathRegMap.h"

namespace wqtiqk {

class IqCrossSwitchPrimitive : public cbak::iPrimitive, public listmodek::iListStateListener {
public:
  using tStatus = cbak::tStatus;
  using tListeners = qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;
  static constexpr char kSourceFile[] = "source/qx9713k/primitives/IqCrossSwitchPrimitive/IqCrossSwitchPrimitive";
  static constexpr uint32_t kComponentId = 265;
  static constexpr uint32_t kInstance = 0;
  static constexpr uint32_t kDefault = 113;

  IqCrossSwitchPrimitive(nIqCalExt0SignalPathRegMap::tIqCalExt0SignalPathRegMap* map, const ComponentUID& uid,
                         tListeners& listeners, cbak::SettlingTimerHandler* handler, tStatus& status);
  ~IqCrossSwitchPrimitive() override = default;

  void ConfigV1_sendMessage(const unsigned int& id, const ConfigV1_MessageType& type, tStatus& status) override;
  bool ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type, tStatus& status) override;
  // Stores the last element's value as given; the next type-1 message checks it.
  void ConfigV1_setSwitches(unsigned int id, const ConfigV1ki::SwitchSetting* settings, unsigned int count,
                            tStatus& status) override;
  virtual void reset(tStatus& status);

  void saveDeployedSettings(tStatus& status) override;
  void restoreDeployedSettings(tStatus& status) override;
  void onListInitiate(tStatus& status) override;
  void onListAbort(tStatus& status) override;

  void applyDefaults(tStatus& status);
  void programCrossSwitch(tStatus& status);

  uint32_t getSetting() const { return setting_->value; }
  // What the setter stages for the next message, for a request that puts it back.
  ConfigV1ki::SwitchSetting staged() const { return *setting_; }
  void restage(const ConfigV1ki::SwitchSetting& staged) { *setting_ = staged; }

private:
  // Whether programCrossSwitch writes (and settles) with the stored value: it has a code that changes
  // the register, or the register is dirty.
  bool writes() const;

  nIqCalExt0SignalPathRegMap::tIqCalExt0SignalPathRegMap* map_;
  ComponentUID uid_;
  cbak::SettlingTimerHandler* handler_;
  arm::places::Placed<ConfigV1ki::SwitchSetting> setting_;
  arm::places::Placed<ConfigV1ki::SwitchSetting> saved_;
};

class IqInSignalingPrimitive : public cbak::iPrimitive, public listmodek::iListStateListener {
public:
  using tStatus = cbak::tStatus;
  using tListeners = qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;
  static constexpr char kSourceFile[] = "source/qx9713k/primitives/IqInDaughterCardPrimitive/IqInSignalingPrimitive";
  static constexpr uint32_t kComponentId = 264;
  static constexpr uint32_t kInstance = 0;

  IqInSignalingPrimitive(nIqIn0SignalPathRegMap::tIqIn0SignalPathRegMap* map, const ComponentUID& uid,
                         tListeners& listeners, cbak::SettlingTimerHandler* handler, tStatus& status);
  ~IqInSignalingPrimitive() override = default;

  void ConfigV1_sendMessage(const unsigned int& id, const ConfigV1_MessageType& type, tStatus& status) override;
  bool ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type, tStatus& status) override;
  // The check of a message whose earlier components leave the amplifier-routing register (shared
  // with the input switches) as amplifier shows it.
  bool refusesMessageOver(unsigned int id, const ConfigV1_MessageType& type, const RegisterView& amplifier,
                          tStatus& status);
  // The amplifier-routing register as a message of this type that passed its check leaves it, from
  // the register as amplifier shows it (an apply that turns the mode on turns C on too).
  RegisterView amplifierAfter(const ConfigV1_MessageType& type, const RegisterView& amplifier) const;
  // Stores the last element's mode; a null array or a count of 0 gives -52012.
  virtual void setSignalingMode(const SignalingModeSetting* settings, unsigned int count, tStatus& status);
  virtual void reset(tStatus& status);

  void saveDeployedSettings(tStatus& status) override;
  void restoreDeployedSettings(tStatus& status) override;
  void onListInitiate(tStatus& status) override;
  void onListAbort(tStatus& status) override;

  void applyDefaults(tStatus& status);
  void programSignaling(tStatus& status);

  uint8_t getMode() const { return setting_->mode; }
  // What the setter stages for the next message, for a request that puts it back.
  SignalingModeSetting staged() const { return *setting_; }
  void restage(const SignalingModeSetting& staged) { *setting_ = staged; }

private:
  // Whether programSignaling writes (and settles) with the stored mode, over the register as shown.
  bool writes(const RegisterView& amplifier) const;

  nIqIn0SignalPathRegMap::tIqIn0SignalPathRegMap* map_;
  ComponentUID uid_;
  cbak::SettlingTimerHandler* handler_;
  arm::places::Placed<SignalingModeSetting> setting_;
  arm::places::Placed<SignalingModeSetting> saved_;
};

} // namespace wqtiqk
