// The IQ output card's signal routing: the routing select (A) and the amplifier routing with its
// mode (B) and three switches (C, D, E), on the card's signal-path map. Instance 1, id 256.
// Setters check each value's range; the combinations of mode and switches are checked when a
// type-1 message programs them.
//
// No lock: callers hold the device's ioctl mutex (requests, list-mode requests, the device's start).
#pragma once

#include <stdint.h>

#include "iq_primitives/iq_settings.h"
#include "platform/containers/vector.h"
#include "primitive_framework/settling_timer_handler.h"
#include "register_access/listmode/list_listeners.h"
#include "regmaps/IqOut0SignalPathRegMap.h"

namespace wqtiqk {

class IqOutSwitchPrimitive : public cbak::iPrimitive, public listmodek::iListStateListener {
public:
  using tStatus = cbak::tStatus;
  using tListeners = qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;
  static constexpr char kSourceFile[] =
      "source/qx9713k/primitives/IqOutDaughterCardPrimitive/IqOutSwitchPrimitive/IqOutSwitchPrimitive";
  static constexpr uint32_t kComponentId = 256;
  static constexpr uint32_t kInstance = 1;
  enum tSwitch : uint32_t { kRouting, kMode, kSwitchC, kSwitchD, kSwitchE, kSwitchCount };
  // Defaults, in the order A to E.
  static constexpr uint32_t kDefaults[kSwitchCount] = {81, 97, 1, 0, 1};

  IqOutSwitchPrimitive(nIqOut0SignalPathRegMap::tIqOut0SignalPathRegMap* map, const ComponentUID& a,
                       const ComponentUID& b, const ComponentUID& c, const ComponentUID& d, const ComponentUID& e,
                       tListeners& listeners, cbak::SettlingTimerHandler* handler, tStatus& status);
  ~IqOutSwitchPrimitive() override = default;

  // Stores settings; an unknown component gives -52006 and the walk goes on, a value out of its
  // range -52005 and the walk ends.
  virtual void setOutputSwitches(const ConfigV1ki::SwitchSetting* settings, unsigned int count, tStatus& status);
  virtual void sendMessages(unsigned int instance, const unsigned int* ids, unsigned int count,
                            const ConfigV1_MessageType& type, tStatus& status);
  bool ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type, tStatus& status) override;
  // Defaults, written whole with every strobe.
  virtual void reinitialize(tStatus& status);

  void saveDeployedSettings(tStatus& status) override;
  void restoreDeployedSettings(tStatus& status) override;
  void onListInitiate(tStatus& status) override;
  void onListAbort(tStatus& status) override;

  void applyDefaults(tStatus& status);
  void programRouting(tStatus& status);
  void programAmplifierRouting(tStatus& status);

  uint32_t getSetting(tSwitch which) const { return settings_->values[which].value; }

  // What the setter stages for the next message, for a request that puts it back.
  struct Settings {
    ConfigV1ki::SwitchSetting values[kSwitchCount];
  };
  Settings staged() const { return *settings_; }
  void restage(const Settings& staged) { *settings_ = staged; }

private:
  // What programAmplifierRouting stores and settles, from the register as it stands.
  struct AmplifierStep {
    uint32_t word;
    bool refused;
    bool flagC, flagE, flagD, flagB;
  };

  // The refusals that come before a message's first write; ours: the message names this switch.
  bool refuses(bool ours, const ConfigV1_MessageType& type, tStatus& status);
  [[gnu::always_inline]] inline AmplifierStep amplifierStep() const;
  // Whether the amplifier step refuses the stored mode or combination (no register looked at).
  bool amplifierRefused() const;
  // The components an apply settles, in order, up to the step that refuses; their count.
  size_t appliedComponents(ComponentUID (&uids)[kSwitchCount]) const;

  nIqOut0SignalPathRegMap::tIqOut0SignalPathRegMap* map_;
  ComponentUID uids_[kSwitchCount];
  cbak::SettlingTimerHandler* handler_;
  arm::places::Placed<Settings> settings_;
  arm::places::Placed<Settings> saved_;
};

} // namespace wqtiqk
