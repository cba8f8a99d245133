// The calibration cards' multimeters: the single-ended board-calibration converter (id 266) and
// the two differential converters (268 on the calibration card, 267 on the external one). Requests
// store the input and the sample count; message 1 writes them, 2 starts a measurement and files
// its time with the settling service, getADCSamples waits for the time, polls done and reads.
//
// Three timers: the input settle (from the last input write), the power settle (from the last
// power-up write) and the acquisition (the measurement time from the start, then the 100 ms limit
// of the done poll). A start waits for the settles that run; one that would sleep longer than a
// caller may make the device wait (a settle time taught that long) is refused before any write, and
// so is one in a compile whose list cannot reach the settling timers the start writes.
//
// The sample count is staged by setNumSamples, shared by every client; a start measures with the
// count last written to the converter, and a read reports and waits for that measurement's count,
// whatever was staged since. The staged input and count are per place, and what was written and
// measured follows the register records: a compile's configure or start that a list took in is the
// list's only. So do the timers: each is kept per place and taken by the place whose write started
// or stopped it (and by the hardware's too when that write reached the card from a list's place).
//
// The converter takes its input and its count each only with its own pulse, so the meter keeps a
// record of each beside the register's shadow: a write of the register without a pulse changes
// neither. Both start unknown, until the first configure writes them.
//
// A list that played may have configured the converter behind these records: at a list's end the
// acquisition control is marked dirty and neither the input nor the count is known any more, so
// that the next configure writes both, each with its pulse. A start before that configure first has
// the staged count taken, so that it measures, waits for and reports a count it knows. Until that
// end a list that started may play at any time: while one may still play on the engine whose list
// takes the meter's card in, a configure outside that list's compile trusts neither record and
// writes both (the manager tells, see iListPlayWatch).
//
// No lock: the manager's request and bring-up paths are serialised by the device.
#pragma once

#include <stdint.h>

#include "iq_primitives/iq_settings.h"
#include "platform/containers/vector.h"
#include "platform/numeric/fixed_point.h"
#include "platform/time/pollers.h"
#include "primitive_framework/settling_timer_handler.h"
#include "register_access/listmode/list_listeners.h"
#include "register_access/places.h"
#include "regmaps/Iq0DMMRegMap.h"
#include "regmaps/IqCal0BoardCalRegMap.h"
#include "regmaps/IqCal0PowerRegMap.h"
#include "regmaps/IqOut0PowerRegMap.h"

namespace wqtiqk {

// A sample count for a multimeter, as requests carry it.
struct SampleCountSetting {
  ComponentUID uid;
  uint32_t numSamples;
};
static_assert(sizeof(SampleCountSetting) == 8);

// Whether a list that may still play can reach a meter's card: one started on the engine whose list
// takes the card in, and nobody has seen its end.
class iListPlayWatch {
public:
  virtual bool listMayPlay(uint32_t meterId) const = 0;

protected:
  ~iListPlayWatch() = default;
};

// What both multimeters share: the power-up of the card's converter section, the three timers and
// what a list's end makes them forget.
class IqDMMPrimitiveBase : public cbak::iPrimitive, public listmodek::iListStateListener {
public:
  using tStatus = cbak::tStatus;
  using tListeners = qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData>;
  using tTimer = nQX9713K000::nQXAPAL000::tSleepPreciseTimeout;
  static constexpr uint32_t kDefaultSettleUs = 50;
  static constexpr uint32_t kDefaultPowerSettleUs = 2;
  static constexpr uint32_t kDonePollUs = 100000;
  // What the converter's count is recorded as while it is not known (no converter takes 0 samples).
  static constexpr uint32_t kCountUnknown = 0;
  // What its input is recorded as while it is not known (no selection field has every bit set).
  static constexpr uint32_t kInputUnknown = ~0u;

  ~IqDMMPrimitiveBase() override = default;

  // Message 1 configures, 2 starts, the reset message resets; setSwitches takes one input for this
  // meter's id.
  void ConfigV1_sendMessage(const unsigned int& id, const ConfigV1_MessageType& type, tStatus& status) override;
  bool ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type, tStatus& status) override;
  void ConfigV1_setSwitches(unsigned int id, const ConfigV1ki::SwitchSetting* settings, unsigned int count,
                            tStatus& status) override;
  virtual void configureAcquisition(uint32_t id, tStatus& status) = 0;
  // Whether a configure of id goes ahead: the id is this meter's and its stored input has a code.
  virtual bool configureAccepted(uint32_t id) const = 0;
  virtual void startAcquisition(uint32_t id, tStatus& status) = 0;
  virtual void setNumSamples(const SampleCountSetting* settings, uint32_t count, tStatus& status) = 0;
  // number returned: the sample count the values cover.
  virtual void getADCSamples(const ComponentUID* uid, qxfxptype::Number* values, uint32_t count, uint32_t* returned,
                             tStatus& status) = 0;
  virtual void getADCNumMeasurements(const ComponentUID* uid, uint32_t* measurements, tStatus& status) = 0;
  virtual void reset(tStatus& status) = 0;

  // What the setters stage for the next message (the count and the input), for a request that
  // puts it back.
  struct Staged {
    uint32_t numSamples;
    uint32_t inputSelect;
  };
  Staged staged() const { return {*numSamples_, *inputSelect_}; }
  void restage(const Staged& staged) {
    *numSamples_ = staged.numSamples;
    *inputSelect_ = staged.inputSelect;
  }

  uint32_t getNumSamples() const { return *numSamples_; }
  const ComponentUID& getPowerUid() const { return powerUid_; }
  uint32_t getInputSelect() const { return *inputSelect_; }
  const ComponentUID& getUid() const { return uid_; }
  // The measurement time of a sample count, in microseconds.
  virtual uint32_t measurementTimeUs(uint32_t numSamples) const = 0;

  // The staged input and count are per place already: nothing to save or put back.
  void saveDeployedSettings(tStatus&) override {}
  void restoreDeployedSettings(tStatus&) override {}
  void onListInitiate(tStatus&) override {}
  // Touches no hardware.
  void onListAbort(tStatus& status) override;
  // Who tells the meter whether a list may still play over its card (none: no list is looked at).
  void watchLists(const iListPlayWatch* watch) { watch_ = watch; }

protected:
  IqDMMPrimitiveBase(nIqCal0PowerRegMap::tIqCal0PowerRegMap* calPower, nIqOut0PowerRegMap::tIqOut0PowerRegMap* outPower,
                     const ComponentUID& uid, const ComponentUID& powerUid, const ComponentUID& spareUid,
                     cbak::SettlingTimerHandler* settling, uint32_t numSamples, uint32_t inputSelect,
                     const char* sourceFile, uint32_t id);

  // The clocking rail when off, then the card's power. False when the power was on already (no
  // write, no power settle).
  bool powerRails(tStatus& status);
  // The first after-IO time filed for uid, or fallback.
  uint32_t settleTimeOf(const ComponentUID& uid, uint32_t fallback) const;
  // After an input write (begun with `applying`): the input settle runs.
  void restartInputSettle(const arm::places::tApplying& applying);
  // Refuses a start whose settles would sleep longer than kMaximumCallerWaitMs.
  bool settlesWithinCap(tStatus& status) const;
  // A start files its time with the settling timers: refused before its first write when they
  // cannot be reached, its settles would sleep too long, or its filing cannot be made sure of (what
  // the filing needs is set aside here, so that it cannot fail for memory after the write).
  bool startRefused(tStatus& status) const;
  // Whether a start's first access is a read a list being compiled would take in.
  virtual bool startReadsIntoList() const { return false; }
  // Sleeps out the power settle, then the input settle, each only while it runs.
  void waitForSettles();
  // After a start's write (its accesses begun with `applying`): the acquisition timer runs for the
  // measurement of the written count, filed as the meter's settle time; the settling timers wait as
  // long.
  void fileMeasurement(const arm::places::tApplying& applying, tStatus& status);
  // After a configure's count write (begun with `applying`).
  void countWritten(const arm::places::tApplying& applying) { writtenSamples_.record(*numSamples_, applying); }
  // Before a configure whose accesses (through map) go to the card: where a list that may still play
  // reaches it, the converter may hold the list's input and count, and the meter forgets as at the
  // list's end.
  template <class Map>
  void forgetWhileAListMayPlay(const Map& map);
  // The acquisition control dirty, neither the input nor the count known.
  void forget();
  // Whether a configure writes the count: its field or the record changed, or the converter is not
  // known to hold the staged count.
  bool countOwed(bool recordDirty) const { return recordDirty || *writtenSamples_ != *numSamples_; }
  // Whether a configure writes the input, its field bits `selection`: as for the count.
  bool inputOwed(bool recordDirty, uint32_t selection) const { return recordDirty || *writtenInput_ != selection; }
  // After a configure's input write (begun with `applying`).
  void inputWritten(uint32_t selection, const arm::places::tApplying& applying) {
    writtenInput_.record(selection, applying);
    restartInputSettle(applying);
  }
  // A start while the converter's count is not known: the staged count is taken first (with no
  // input pulse: the input's record stays).
  template <class ControlRegister>
  void takeCountIfUnknown(ControlRegister& reg, uint32_t countMask, uint32_t takeCount, bool intoList,
                          tStatus& status);
  // The acquisition control marked dirty.
  virtual void forgetControl() = 0;
  // The count a read reports: the started measurement's, or the staged one before any start.
  uint32_t reportedSamples() const { return acquisitionTimer_->isRunning() ? *measuredSamples_ : *numSamples_; }
  // Waits out the measurement, then polls done (bit 0 set, bit 1 clear) for up to 100 ms on `poll`.
  template <class StatusRegister>
  void waitForResult(StatusRegister& reg, const char* file, tTimer& poll, tStatus& status);
  // A read answered: the next one of its place waits out this one's poll limit first. A read that
  // answers an error leaves the timer as it was.
  void readDone(const tTimer& poll) { acquisitionTimer_.set(poll); }
  // After a reset's power-up (its accesses begun with `applying`): no measurement, no input settle.
  void clearTimers(const arm::places::tApplying& applying);
  static tTimer started(uint32_t amountUs);
  static tTimer stopped();

  nIqCal0PowerRegMap::tIqCal0PowerRegMap* calPower_;
  nIqOut0PowerRegMap::tIqOut0PowerRegMap* outPower_;
  ComponentUID uid_;
  ComponentUID powerUid_;
  ComponentUID spareUid_;
  cbak::SettlingTimerHandler* settling_;
  ComponentUID sampleUid_;
  arm::places::Placed<uint32_t> numSamples_;
  arm::places::Applied<uint32_t> writtenSamples_;   // what the converter holds: last written with its take pulse
  arm::places::Applied<uint32_t> writtenInput_;     // its selection field bits, as for the count
  arm::places::Applied<uint32_t> measuredSamples_;  // the count of the last start
  arm::places::Placed<uint32_t> inputSelect_;
  ComponentUID inputUid_;
  arm::places::Applied<tTimer> inputSettleTimer_;
  arm::places::Applied<tTimer> powerSettleTimer_;
  arm::places::Applied<tTimer> acquisitionTimer_;
  const char* sourceFile_;
  uint32_t id_;
  const iListPlayWatch* watch_ = nullptr;
};

class IqSingleEndedDMMPrimitive : public IqDMMPrimitiveBase {
public:
  static constexpr char kSourceFile[] = "source/qx9713k/primitives/IqDMMPrimitive/IqSingleEndedDMMPrimitive";
  static constexpr uint32_t kId = 266;
  static constexpr uint32_t kDefaultSamples = 255;
  static constexpr uint32_t kDefaultInput = 16;
  static constexpr uint32_t kSamplesPerSecond = 182356;

  IqSingleEndedDMMPrimitive(nIqCal0PowerRegMap::tIqCal0PowerRegMap* calPower,
                            nIqCal0BoardCalRegMap::tIqCal0BoardCalRegMap* boardCal,
                            nIqOut0PowerRegMap::tIqOut0PowerRegMap* outPower, const ComponentUID& uid,
                            const ComponentUID& powerUid, const ComponentUID& spareUid, tListeners& listeners,
                            cbak::SettlingTimerHandler* settling, tStatus& status);
  ~IqSingleEndedDMMPrimitive() override = default;

  void setNumSamples(const SampleCountSetting* settings, uint32_t count, tStatus& status) override;
  void getADCSamples(const ComponentUID* uid, qxfxptype::Number* values, uint32_t count, uint32_t* returned,
                     tStatus& status) override;
  void getADCNumMeasurements(const ComponentUID* uid, uint32_t* measurements, tStatus& status) override;
  void reset(tStatus& status) override;
  uint32_t measurementTimeUs(uint32_t numSamples) const override;

  void powerUp(tStatus& status);
  void applyDefaults(tStatus& status);
  void configureAcquisition(uint32_t id, tStatus& status) override;
  bool configureAccepted(uint32_t id) const override;
  void startAcquisition(uint32_t id, tStatus& status) override;
  void validateNumSamples(uint32_t value, tStatus& status);
  // The selection code of an input (16-36); false for any other.
  static bool inputCode(uint32_t input, uint32_t& code);

protected:
  void forgetControl() override;

private:
  nIqCal0BoardCalRegMap::tIqCal0BoardCalRegMap* boardCal_;
};

class IqDifferentialDMMPrimitive : public IqDMMPrimitiveBase {
public:
  static constexpr char kSourceFile[] = "source/qx9713k/primitives/IqDMMPrimitive/IqDifferentialDMMPrimitive";
  static constexpr uint32_t kDefaultSamples = 131071;
  static constexpr uint32_t kDefaultInput = 37;
  static constexpr uint32_t kSamplesPerSecond = 720000;
  static constexpr uint32_t kValues = 4;

  IqDifferentialDMMPrimitive(nIqCal0PowerRegMap::tIqCal0PowerRegMap* calPower, nIq0DMMRegMap::tIq0DMMRegMap* dmm,
                             nIqOut0PowerRegMap::tIqOut0PowerRegMap* outPower, const ComponentUID& uid,
                             const ComponentUID& powerUid, const ComponentUID& spareUid, uint32_t id,
                             uint32_t instance, tListeners& listeners, cbak::SettlingTimerHandler* settling,
                             tStatus& status);
  ~IqDifferentialDMMPrimitive() override = default;

  void setNumSamples(const SampleCountSetting* settings, uint32_t count, tStatus& status) override;
  void getADCSamples(const ComponentUID* uid, qxfxptype::Number* values, uint32_t count, uint32_t* returned,
                     tStatus& status) override;
  void getADCNumMeasurements(const ComponentUID* uid, uint32_t* measurements, tStatus& status) override;
  void reset(tStatus& status) override;
  uint32_t measurementTimeUs(uint32_t numSamples) const override;

  void powerUp(tStatus& status);
  void applyDefaults(tStatus& status);
  void configureAcquisition(uint32_t id, tStatus& status) override;
  bool configureAccepted(uint32_t id) const override;
  void startAcquisition(uint32_t id, tStatus& status) override;
  void validateNumSamples(uint32_t value, tStatus& status);

protected:
  bool startReadsIntoList() const override;
  void forgetControl() override;

private:
  nIq0DMMRegMap::tIq0DMMRegMap* dmm_;
};

} // namespace wqtiqk
