// The calibration card's MAX2871 synthesizer with the LMK04828 that distributes its clock, the
// card's reference-clock control and its power. A configuration (header and typed entries) is only
// stored; message 1 programs what changed since the last programming, 8 re-initialises the card,
// 2 and checkStatus report the lock. The settling timers are told to wait for the lock.
// Its maps lie behind the calibration card's CPLD, which the generation list takes in: a list that
// played may have programmed the card behind its records, so a list's end makes it forget them.
//
// No lock: the manager's request and bring-up paths are serialised by the device.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "iq_primitives/iq_clock_distributor.h"
#include "iq_primitives/iq_settings.h"
#include "platform/containers/vector.h"
#include "primitive_framework/settling_timer_handler.h"
#include "register_access/listmode/list_listeners.h"
#include "register_access/places.h"
#include "regmaps/IqCal0PowerRegMap.h"
#include "regmaps/IqCal0SignalPathRegMap.h"
#include "regmaps/Lmk04828RegMap.h"
#include "regmaps/Max2871RegMap.h"

namespace wqtiqk {

struct __attribute__((packed)) CalSynthHeader {
  ComponentUID uid;
  uint16_t fraction;           // R0 FRAC, 12 bits
  uint16_t referenceDivider;   // R2 R, 10 bits; decides LDS
  uint16_t integerDivider;     // R0 N, 16 bits
  uint16_t spare10;
  uint16_t bandSelectDivider;  // R4 BS, 10 bits
  uint16_t spare14;
  uint8_t chargePump;          // R2 CP, 4 bits
  uint8_t outputDivider;       // R4 DIVA, 3 bits
  uint16_t modulus;            // R1 M, 12 bits
  uint8_t rfOutputAEnable;     // R4 RFA_EN, 0 or 1
  uint8_t rfOutputAPower;      // R4 APWR, 2 bits
};
static_assert(sizeof(CalSynthHeader) == 22);
static_assert(offsetof(CalSynthHeader, fraction) == 4 && offsetof(CalSynthHeader, referenceDivider) == 6 &&
              offsetof(CalSynthHeader, integerDivider) == 8 && offsetof(CalSynthHeader, bandSelectDivider) == 12 &&
              offsetof(CalSynthHeader, chargePump) == 16 && offsetof(CalSynthHeader, outputDivider) == 17 &&
              offsetof(CalSynthHeader, modulus) == 18 && offsetof(CalSynthHeader, rfOutputAEnable) == 20 &&
              offsetof(CalSynthHeader, rfOutputAPower) == 21);

struct CalSynthEntry {
  uint32_t type;
  uint32_t value;
};
static_assert(sizeof(CalSynthEntry) == 8);

// Entry block A (MAX2871 and reference-clock settings), as compared byte for byte.
struct __attribute__((packed)) CalSynthEntries {
  uint8_t rfOutputBEnable;    // entry 0, 0 or 1
  uint8_t rfOutputBPower;     // entry 1
  uint8_t clockDividerMode;   // entry 2
  uint8_t mux;                // entry 3
  uint16_t phase;             // entry 4
  uint16_t entry6;            // entry 6, no register field
  uint8_t shutdownMode;       // entry 7
  uint8_t cycleSlipMode;      // entry 8, 0 or 1
  uint8_t spare;
  uint8_t referenceInverted;  // entry 5, stored inverted
  uint8_t chargePumpLinearity;  // entry 25
  uint8_t lockDetectPrecision;  // entry 26
};
static_assert(sizeof(CalSynthEntries) == 14);
static_assert(offsetof(CalSynthEntries, phase) == 4 && offsetof(CalSynthEntries, entry6) == 6 &&
              offsetof(CalSynthEntries, shutdownMode) == 8 && offsetof(CalSynthEntries, referenceInverted) == 11 &&
              offsetof(CalSynthEntries, lockDetectPrecision) == 13);
static_assert(offsetof(CalSynthOutputEntries, sysrefDivider) == 4 &&
              offsetof(CalSynthOutputEntries, dclkout10AnalogDelay) == 9 &&
              offsetof(CalSynthOutputEntries, sdclkout11AnalogDelay) == 15 &&
              offsetof(CalSynthOutputEntries, referenceClockMode) == 17);

class CalSynthMax2871Primitive : public cbak::iPrimitive, public listmodek::iListStateListener {
public:
  using tStatus = cbak::tStatus;
  using tListeners = qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;
  static constexpr char kSourceFile[] = "source/qx9713k/primitives/IqCalSynthPrimitive/CalSynthMax2871Primitive";
  static constexpr uint32_t kId = 259;
  static constexpr uint32_t kUidConstant = 0x660040;
  static constexpr uint32_t kLastEntryType = 26;
  static constexpr uint32_t kSettleUs = 750;
  static constexpr uint32_t kPowerGoodMs = 4999;

  CalSynthMax2871Primitive(nMax2871RegMap::tMax2871RegMap* synth, nLmk04828RegMap::tLmk04828RegMap* clockChip,
                           nIqCal0SignalPathRegMap::tIqCal0SignalPathRegMap* signalPath,
                           nIqCal0PowerRegMap::tIqCal0PowerRegMap* calPower, tListeners& listeners,
                           cbak::SettlingTimerHandler* settling, uint8_t expectedDieId, uint32_t uidConstant,
                           tStatus& status);
  ~CalSynthMax2871Primitive() override = default;

  void ConfigV1_sendMessage(const unsigned int& id, const ConfigV1_MessageType& type, tStatus& status) override;
  bool ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type, tStatus& status) override;
  void ConfigV1_checkStatus(unsigned int id, int& result, tStatus& status) override;

  virtual void reset(tStatus& status);
  virtual void setSynthConfiguration(const CalSynthHeader* header, const CalSynthEntry* entries,
                                     const uint32_t* count, tStatus& status);

  void programSynthesizer(tStatus& status, bool force);
  // Whether configureSynthesizerSettling(enable) writes the settling timers.
  bool settlingWrites(bool enable) const;
  // Whether a programming writes the synthesizer (not only its outputs).
  bool synthesizerRewrites(bool force) const;
  // A programming ends with its settling: refused before its first write when it writes the
  // synthesizer and a list cannot reach the settling timers.
  bool programmingRefused(bool force, tStatus& status) const;
  // Files the default settle times where none are taught (before the programming's first write).
  void fileDefaultSettling(tStatus& status);
  void configureSynthesizerSettling(bool enable, tStatus& status);

  const CalSynthHeader& getHeader() const { return staged_->header; }
  const CalSynthEntries& getSynthEntries() const { return staged_->synth; }
  const CalSynthOutputEntries& getOutputEntries() const { return staged_->outputs; }
  // The configuration the requests stored, per place; a request that is not answered puts it back.
  struct Staged {
    CalSynthHeader header;
    CalSynthEntries synth;
    CalSynthOutputEntries outputs;
  };
  Staged staged() const { return *staged_; }
  void restage(const Staged& staged) { *staged_ = staged; }
  const ComponentUID& getUid() const { return uid_; }
  // The die identifier the last initialisation read (bits 28-31 of register 6).
  uint8_t getDieId() const { return dieId_; }

  // The stored configuration is per place already: nothing to save or put back.
  void saveDeployedSettings(tStatus&) override {}
  void restoreDeployedSettings(tStatus&) override {}
  void onListInitiate(tStatus&) override {}
  // The next programming writes everything again. Touches no hardware.
  void onListAbort(tStatus& status) override;

  static CalSynthHeader defaultHeader(const ComponentUID& uid);
  static void defaultEntries(CalSynthEntries& synth, CalSynthOutputEntries& outputs);

private:
  // Whether a reset's reads of the power status and the synthesizer would go into a list.
  bool resetReadsIntoList() const;

  // What the synthesizer step last wrote (programmed: a first one was sent; levelsUnknown: forgotten
  // since, the card may hold other reference-clock levels than the control's record shows).
  struct SynthProgrammed {
    bool programmed;
    CalSynthHeader header;
    CalSynthEntries synth;
    bool levelsUnknown;
  };
  static SynthProgrammed synthForgotten(const SynthProgrammed& last) {
    SynthProgrammed forgotten = last;
    forgotten.programmed = false;
    forgotten.levelsUnknown = true;
    return forgotten;
  }
  // What the output step last wrote (owed: it is due and has not been sent; modeUnknown: the card
  // may hold another reference-clock mode than the control's record shows).
  struct OutputsProgrammed {
    bool owed;
    CalSynthOutputEntries outputs;
    bool modeUnknown;
  };
  static OutputsProgrammed outputsForgotten(const OutputsProgrammed& last) { return {true, last.outputs, true}; }

  static void storeDefaults(Staged& staged, const ComponentUID& uid);
  uint8_t enableValue() const;
  bool currentlyEnabled() const;
  void lockCheck(tStatus& status);

  nMax2871RegMap::tMax2871RegMap* synth_;
  nIqCal0SignalPathRegMap::tIqCal0SignalPathRegMap* signalPath_;
  nIqCal0PowerRegMap::tIqCal0PowerRegMap* calPower_;
  nLmk04828RegMap::tLmk04828RegMap* clockChip_;
  cbak::SettlingTimerHandler* settling_;
  ComponentUID uid_;
  uint8_t expectedDieId_;
  uint8_t dieId_ = 0;
  arm::places::Placed<Staged> staged_;
  arm::places::Applied<SynthProgrammed> synthProgrammed_{synthForgotten};
  arm::places::Applied<OutputsProgrammed> outputsProgrammed_{outputsForgotten};
};

} // namespace wqtiqk
