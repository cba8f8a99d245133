// The common-mode voltages of an IQ card: the band-gap DAC (AD5683) code U0 and the Vcom control's
// primary (U1) and secondary (U2) pairs of I and Q registers, two 16-bit values each. One base for
// both cards; the input card refuses empty setting arrays and programs its DAC command register
// before the control register, the output card the other way round. Id 261.
//
// No lock: callers hold the device's ioctl mutex (requests, list-mode requests, the device's start).
#pragma once

#include <stdint.h>

#include "iq_primitives/iq_settings.h"
#include "platform/containers/vector.h"
#include "primitive_framework/settling_timer_handler.h"
#include "register_access/listmode/list_listeners.h"
#include "regmaps/IqIn0BandGapRegMap.h"
#include "regmaps/IqIn0VcomControlRegMap.h"
#include "regmaps/IqOut0BandGapRegMap.h"
#include "regmaps/IqOut0VcomControlRegMap.h"

namespace wqtiqk {

class IqCommonModePrimitive : public cbak::iPrimitive, public listmodek::iListStateListener {
public:
  using tStatus = cbak::tStatus;
  using tListeners = qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;
  using tVcomMap = nIq0PrimarySecondaryVcomRegMap::tIq0PrimarySecondaryVcomRegMap;
  using tDacMap = nAd5683RegMap::tAd5683RegMap;
  static constexpr uint32_t kComponentId = 261;
  static constexpr uint32_t kDefaultCode = 0x8000;
  static constexpr uint32_t kDefaultPrimary = 0xB193;
  static constexpr uint32_t kDefaultSecondary = 0x4210;

  ~IqCommonModePrimitive() override = default;

  void ConfigV1_sendMessage(const unsigned int& id, const ConfigV1_MessageType& type, tStatus& status) override;
  bool ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type, tStatus& status) override;
  // Every element must be U0; the last code is stored.
  virtual void setCommonMode(const CommonModeSetting* settings, unsigned int count, tStatus& status);
  // U1 stores the primary values, U2 the secondary ones; another component ends the walk.
  virtual void setCommonModeIQ(const CommonModeIQSetting* settings, unsigned int count, tStatus& status);
  // The Vcom control word, then the defaults written whole.
  virtual void reinitialize(tStatus& status);

  void saveDeployedSettings(tStatus& status) override;
  void restoreDeployedSettings(tStatus& status) override;
  void onListInitiate(tStatus& status) override;
  void onListAbort(tStatus& status) override;

  void applyDefaults(tStatus& status);
  void programDac(tStatus& status);
  void programVcom(tStatus& status);

  uint32_t getCode() const { return settings_->dac.code; }
  // Whether uid is U0, U1 or U2: the components whose settling is looked up in delta tables.
  bool settlesByDelta(const ComponentUID& uid) const { return uid == u0_ || uid == u1_ || uid == u2_; }
  const CommonModeIQSetting& getPrimary() const { return settings_->primary; }
  const CommonModeIQSetting& getSecondary() const { return settings_->secondary; }
  // What the setters stage for the next message, for a request that puts it back.
  struct Settings {
    CommonModeSetting dac;
    CommonModeIQSetting primary;
    CommonModeIQSetting secondary;
  };
  Settings staged() const { return *settings_; }
  void restage(const Settings& staged) { *settings_ = staged; }

protected:
  enum tCard : uint8_t { kInputCard, kOutputCard };

  // Whether a vcom register must be read back from the card before its next change.
  bool vcomNeedsRead() const;

  IqCommonModePrimitive(tCard card, const char* sourceFile, tVcomMap* vcom, tDacMap* dac, const ComponentUID& u0,
                        const ComponentUID& u1, const ComponentUID& u2, tListeners& listeners,
                        cbak::SettlingTimerHandler* handler, tStatus& status);

private:

  using tChange = cbak::SettlingTimerHandler::DeltaChange;
  // What programDac writes and settles (withChanges: the settles too), from the registers as they
  // stand (marked: as a reset leaves them, dirty). Only the first changeCount changes are set.
  struct DacStep {
    uint32_t controlWord;
    uint32_t commandWord;
    bool writes;
    tChange changes[2];
    size_t changeCount;
  };
  // What programVcom writes and settles (withChanges: the settles too), from the registers once the
  // dirty ones are read back. Only the first changeCount changes are set.
  struct VcomStep {
    uint32_t words[4];
    bool primaryDirty;
    bool secondaryDirty;
    tChange changes[4];
    size_t changeCount;
  };

  // Whether an array is refused (-52012): null with elements, and on the input card also empty.
  bool refusedArray(const void* settings, unsigned int count, tStatus& status, uint64_t line);
  [[gnu::always_inline]] inline DacStep dacStep(uint32_t code, bool marked, bool withChanges) const;
  [[gnu::always_inline]] inline VcomStep vcomStep(const CommonModeIQSetting& primary,
                                                  const CommonModeIQSetting& secondary, bool withChanges) const;
  // Reads each dirty vcom register back from the card: its old value is the hardware's.
  [[gnu::always_inline]] inline void readBackVcom(tStatus& status);
  void settle(const tChange* changes, size_t count, tStatus& status);
  // Whether the settle of an apply (or a reset) would answer: the changes it makes, looked up as
  // the settle looks them up. Reads back the vcom registers the changes depend on.
  bool canSettleMessage(bool reset, tStatus& status);
  bool vcomTaught() const;
  // The reset's writes; vcomRead: the four vcom registers were just read back from the card.
  void resetWrites(bool vcomRead, tStatus& status);

  tCard card_;
  const char* sourceFile_;
  tVcomMap* vcom_;
  tDacMap* dac_;
  ComponentUID u0_;
  ComponentUID u1_;
  ComponentUID u2_;
  cbak::SettlingTimerHandler* handler_;
  arm::places::Placed<Settings> settings_;
  arm::places::Placed<Settings> saved_;
};

class IqOutCommonModePrimitive : public IqCommonModePrimitive {
public:
  static constexpr char kSourceFile[] =
      "source/qx9713k/primitives/IqOutDaughterCardPrimitive/IqOutCommonModePrimitive/IqOutCommonModePrimitive";
  static constexpr uint32_t kInstance = 1;

  IqOutCommonModePrimitive(nIqOut0VcomControlRegMap::tIqOut0VcomControlRegMap* vcom,
                           nIqOut0BandGapRegMap::tIqOut0BandGapRegMap* bandGap, const ComponentUID& u0,
                           const ComponentUID& u1, const ComponentUID& u2, tListeners& listeners,
                           cbak::SettlingTimerHandler* handler, tStatus& status)
      : IqCommonModePrimitive(kOutputCard, kSourceFile, &vcom->vcom, &bandGap->ad5683, u0, u1, u2, listeners,
                              handler, status) {}
};

class IqInCommonModePrimitive : public IqCommonModePrimitive {
public:
  static constexpr char kSourceFile[] =
      "source/qx9713k/primitives/IqInDaughterCardPrimitive/IqInCommonModePrimitive";
  static constexpr uint32_t kInstance = 0;

  IqInCommonModePrimitive(nIqIn0VcomControlRegMap::tIqIn0VcomControlRegMap* vcom,
                          nIqIn0BandGapRegMap::tIqIn0BandGapRegMap* bandGap, const ComponentUID& u0,
                          const ComponentUID& u1, const ComponentUID& u2, tListeners& listeners,
                          cbak::SettlingTimerHandler* handler, tStatus& status)
      : IqCommonModePrimitive(kInputCard, kSourceFile, &vcom->vcom, &bandGap->ad5683, u0, u1, u2, listeners,
                              handler, status) {}
};

} // namespace wqtiqk
