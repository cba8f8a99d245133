// The configuration interface every primitive (a configurable component of the board) implements,
// with the records it exchanges with its manager.
//
// iPrimitive has 22 message operations, each with a default body: the narrow forms report -52002
// (not provided), the wider forms pass on to their narrower form when the primitive provides it.
// Then come the two destructors and, in a derived primitive, its own operations. Which messages a
// class provides is a word of bits fixed per class (providedMessages<...>()), handed to the base at
// construction; the managers and the defaults ask it through provides().
//
// No lock: callers are the managers on the serialised request path and the bring-up sequences.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "routing_reservation/reservation/reservation_types.h"

namespace ConfigV1ki {

// A component of the board: ordered by kind, then index, then sub-index, each unsigned.
struct ComponentUID {
  uint16_t kind;
  uint8_t index;
  uint8_t subIndex;

  constexpr uint32_t orderKey() const {
    return (static_cast<uint32_t>(kind) << 16) | (static_cast<uint32_t>(index) << 8) | subIndex;
  }
  constexpr bool operator==(const ComponentUID& other) const { return orderKey() == other.orderKey(); }
  constexpr bool operator!=(const ComponentUID& other) const { return orderKey() != other.orderKey(); }
  constexpr bool operator<(const ComponentUID& other) const { return orderKey() < other.orderKey(); }
};
static_assert(sizeof(ComponentUID) == 4);

// Raw settle times for settling timers 0 and 1 of an engine, for one component.
struct SettlingSetting {
  uint32_t time0;
  uint32_t time1;
  ComponentUID uid;
};
static_assert(sizeof(SettlingSetting) == 12);

struct GainSetting {
  uint32_t gain;
  ComponentUID uid;
};
static_assert(sizeof(GainSetting) == 8);

// What a status check adds when its caller can fill it in; cleared otherwise.
struct CheckStatusContext {
  uint8_t flag;
  uint64_t value0;
  uint64_t value1;
};

// Who sends a configuration message: the session's reservation client and the session kind (1 for
// primitive selector 0, else 2). Passed through the framework unread.
struct SessionInformation {
  rfkyoreserve::ReservationClientID client;
  uint32_t kind;
};
static_assert(sizeof(SessionInformation) == 8);

// Passed through the framework unread; the primitives that take them define them.
struct SwitchSetting;
struct FilterSetting;
struct CommonModeDACSetting;
struct CommonModeAuxSetting;

} // namespace ConfigV1ki

// The kind of a message code; read only by the primitive that takes the message.
struct ConfigV1_MessageType;
// A basecard setting key (see cbak::kSettingKey...).
using BasecardConfigV1_PrimitiveId = uint32_t;

namespace BasecardConfigV1ki {

// Both begin with the ADC component they address; the setting word is the ADC primitive's.
struct AdcSettings {
  ConfigV1ki::ComponentUID uid;
  uint32_t setting;
};
struct AdcInputBufferCurrentSettings {
  ConfigV1ki::ComponentUID uid;
  uint32_t setting;
};
static_assert(sizeof(AdcSettings) == 8 && sizeof(AdcInputBufferCurrentSettings) == 8);

struct ReferenceClockSourceSettings;

} // namespace BasecardConfigV1ki

namespace cbak {

using tStatus = nQXAPALS100::tStatus;
using rfkyoreserve::ReservationClientID;

// Basecard setting keys: which primitive listens under each.
enum tSettingKey : uint32_t {
  kSettingKeyClock = 0,              // basecard clock
  kSettingKeyReferenceOutput1 = 1,   // reference-clock outputs
  kSettingKeyReferenceOutput2 = 2,
  kSettingKeyClockSource = 3,        // basecard clock
  kSettingKeyAdc = 4,                // ADC (added by the board's manager)
  kSettingKeyDac = 5,                // DAC
  kSettingKeyIqInSwitches = 6,       // IQ input switches, component {1, 57, 0}
  kSettingKeyAdcSignal = 7,          // ADC, component {1, 72, 0}
  kSettingKeyDacGain = 8,            // basecard DAC gain
  kSettingKeyAdcFilter = 9,          // ADC, component {0x8000, 204, 0}
};

class iPrimitive {
public:
  // The message operations in slot order; a primitive's provided word has bit N for slot N.
  enum tMessage : uint32_t {
    kSendMessage,
    kSendMessageWithInstance,
    kSendMessageWithSession,
    kCheckStatus,
    kCheckStatusWithContext,
    kSetEnable,
    kSetOutputEnable,
    kSetSwitches,
    kSetReservableSwitches,
    kSetGainsWithClient,
    kSetGains,
    kSetFilters,
    kSetReservableFilters,
    kSetCommonModeDACs,
    kSetCommonModeAuxSetting,
    kRelockPll,
    kSetAdcFullScale,
    kSetAdcInputBufferCurrents,
    kSetReferenceClockOutputEnable,
    kSetReferenceClockSource,
    kGetTimeSettled,
    kSetSettlingAfterIO,
    kMessageCount,
  };

  // One record per component a primitive owns, appended by its constructor to the vector its
  // manager hands in. kind: 1 basecard setting key (id is the key); 2 and 4 IQ front-end entries
  // (id is the component's id within its subsystem instance).
  struct PrimitiveListenerData {
    ConfigV1ki::ComponentUID uid;
    uint32_t kind;
    uint32_t instance;
    uint32_t id;
  };

  // 0
  virtual void ConfigV1_sendMessage(const unsigned int& message, const ConfigV1_MessageType& type, tStatus& status);
  // 1
  virtual void ConfigV1_sendMessage(unsigned int instance, const unsigned int& message,
                                    const ConfigV1_MessageType& type, tStatus& status);
  // 2
  virtual void ConfigV1_sendMessage(unsigned int instance, const unsigned int& message,
                                    const ConfigV1_MessageType& type, const ConfigV1ki::SessionInformation& session,
                                    tStatus& status);
  // Whether the message would be refused for this component before its first write; the refusal goes
  // into status. A manager asks every component a message names before it applies any of them.
  virtual bool ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type, tStatus& status);
  // 3
  virtual void ConfigV1_checkStatus(unsigned int id, int& result, tStatus& status);
  // 4
  virtual void ConfigV1_checkStatusWithContext(unsigned int id, int& result, ConfigV1ki::CheckStatusContext& context,
                                               tStatus& status);
  // 5, 6
  virtual void ConfigV1_setEnable(unsigned int id, bool enable, tStatus& status);
  virtual void ConfigV1_setOutputEnable(unsigned int id, bool enable, tStatus& status);
  // 7, 8
  virtual void ConfigV1_setSwitches(unsigned int id, const ConfigV1ki::SwitchSetting* settings, unsigned int count,
                                    tStatus& status);
  virtual void ConfigV1_setReservableSwitches(unsigned int id, const ConfigV1ki::SwitchSetting* settings,
                                              unsigned int count, ReservationClientID client, tStatus& status);
  // 9, 10
  virtual void ConfigV1_setGains(unsigned int id, const ConfigV1ki::GainSetting* settings, unsigned int count,
                                 ReservationClientID client, tStatus& status);
  virtual void ConfigV1_setGains(unsigned int id, const ConfigV1ki::GainSetting* settings, unsigned int count,
                                 tStatus& status);
  // Whether setGains would refuse the record; the refusal goes into status. A manager asks of every
  // record before it takes the first, since a gain may be written at once.
  virtual bool ConfigV1_refusesGain(unsigned int id, const ConfigV1ki::GainSetting& setting, tStatus& status);
  // 11, 12
  virtual void ConfigV1_setFilters(unsigned int id, const ConfigV1ki::FilterSetting* settings, unsigned int count,
                                   tStatus& status);
  virtual void ConfigV1_setReservableFilters(unsigned int id, const ConfigV1ki::FilterSetting* settings,
                                             unsigned int count, ReservationClientID client, tStatus& status);
  // 13, 14
  virtual void ConfigV1_setCommonModeDACs(unsigned int id, const ConfigV1ki::CommonModeDACSetting& setting,
                                          tStatus& status);
  virtual void ConfigV1_setCommonModeAuxSetting(unsigned int id, const ConfigV1ki::ComponentUID& uid,
                                                const ConfigV1ki::CommonModeAuxSetting* settings, unsigned int count,
                                                tStatus& status);
  // 15
  virtual void relockPll(tStatus& status);
  // Whether relockPll would read what a list being compiled takes in (a read refused there).
  virtual bool relockReadsIntoList() const;
  // 16, 17
  virtual void BasecardConfigV1_setAdcFullScale(const BasecardConfigV1ki::AdcSettings* settings, tStatus& status);
  virtual void BasecardConfigV1_setAdcInputBufferCurrents(
      const BasecardConfigV1ki::AdcInputBufferCurrentSettings* settings, tStatus& status);
  // 18, 19, 20
  virtual void BasecardConfigV1_setReferenceClockOutputEnable(const BasecardConfigV1_PrimitiveId& id,
                                                              ReservationClientID client, bool enable,
                                                              tStatus& status);
  virtual void BasecardConfigV1_setReferenceClockSource(const unsigned int& id, ReservationClientID client,
                                                        const BasecardConfigV1ki::ReferenceClockSourceSettings* settings,
                                                        tStatus& status);
  virtual void BasecardConfigV1_getTimeSettled(const unsigned int& id, unsigned int& time, tStatus& status);
  // 21
  virtual void setSettlingAfterIO(unsigned int id, const ConfigV1ki::SettlingSetting& setting, tStatus& status);
  // 22, 23
  virtual ~iPrimitive() = default;

  // Whether this primitive replaces the default body of a message operation.
  bool provides(tMessage message) const { return message < kMessageCount && ((provided_ >> message) & 1u) != 0; }
  uint32_t providedMessages() const { return provided_; }

  iPrimitive(const iPrimitive&) = delete;
  iPrimitive& operator=(const iPrimitive&) = delete;

protected:
  // provided: the class's word, from providedMessages<...>().
  explicit iPrimitive(uint32_t provided) : provided_(provided) {}

private:
  const uint32_t provided_;
};

// The provided word of a class that replaces the bodies of these slots.
template <iPrimitive::tMessage... Messages>
constexpr uint32_t providedMessages() {
  return (0u | ... | (1u << Messages));
}

} // namespace cbak
