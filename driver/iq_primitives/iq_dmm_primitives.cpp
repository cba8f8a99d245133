/*
 * Runs measurements on a single-ended and a differential converter through card registers, with
 * the steps they share in a common base class. Setters only stage an input and a sample count; a
 * type-1 message writes them to the control register, a type-2 message pulses the start, and
 * getADCSamples waits for the result and converts it. The base keeps records of the count and
 * input last written, so that a value the card already holds need not be sent again, and forgets
 * them when a list may have changed the card. Its timers link the steps: a start waits for the
 * power and input settles, then starts the acquisition timer without which no result can be
 * fetched. A reset powers up, stages the defaults and configures again.
 */
#include "iq_primitives/iq_dmm_primitives.h"

#include "iq_primitives/iq_register_steps.h"
#include "register_access/listmode/listmode_codes.h"

namespace wqtiqk {

namespace {

using namespace nQX9713K000::nQXAPAL000;

// A result counts as ready only with done set and busy clear: a status of 0x1 is accepted, while
// 0x3 is polled again.
constexpr uint32_t kDone = 0x1;
constexpr uint32_t kBusy = 0x2;

// Single-ended inputs and their selection codes.
constexpr ValueCode kInputCodes[] = {
    {16, 0x00}, {17, 0x20}, {18, 0x40}, {19, 0x60}, {20, 0x80}, {21, 0xA0}, {22, 0xC0},
    {23, 0xE8}, {24, 0xE9}, {25, 0xEA}, {26, 0xEB}, {27, 0xEC}, {28, 0xED}, {29, 0xEE},
    {30, 0xF0}, {31, 0xF1}, {32, 0xF2}, {33, 0xF3}, {34, 0xF4}, {35, 0xF5}, {36, 0xF6},
};

// Single-ended acquisition control.
constexpr uint32_t kSeCountMask = 0xFF;
// The count and the selection each have a take bit, strobed in the same write as the field it
// belongs to.
constexpr uint32_t kSeTakeCount = 1u << 15;
constexpr uint32_t kSeSelectionMask = 0xFF0000;
constexpr uint32_t kSeTakeSelection = 1u << 24;
constexpr uint32_t kStart = 1u << 28;

// Differential acquisition control.
constexpr uint32_t kDiffCountMask = 0x1FFFF;
// The count field is bits 0 to 16, so this take bit sits directly above it, and a count wider than
// 17 bits would run into it.
constexpr uint32_t kDiffTakeCount = 1u << 17;
constexpr uint32_t kDiffSelection = 1u << 23;
constexpr uint32_t kDiffTakeSelection = 1u << 24;
constexpr uint32_t kDiffPowerDown = 1u << 25;
constexpr uint32_t kDiffTakePowerDown = 1u << 26;
constexpr uint32_t kDiffClearDone = 1u << 31;

// Each count is a power of two less one, from 2^13 - 1 to 2^17 - 1; the largest fills the 17-bit
// count field exactly.
constexpr uint32_t kDiffCounts[] = {8191, 16383, 32767, 65535, 131071};

// A two's complement number of width bits, sign-extended.
int64_t signExtend(uint64_t value, uint32_t width) {
  // The number's sign bit moves up to bit 63, and the signed shift back copies it downwards. With
  // width 46 the shift is 18, so a value with just bit 45 set becomes -2^45. Width must be 1 to
  // 64, as a width of 0 would shift by 64, which is undefined.
  const uint32_t shift = 64 - width;
  return static_cast<int64_t>(value << shift) >> shift;
}

} // namespace

// ---- Shared -------------------------------------------------------------------------------------

IqDMMPrimitiveBase::IqDMMPrimitiveBase(nIqCal0PowerRegMap::tIqCal0PowerRegMap* calPower,
                                       nIqOut0PowerRegMap::tIqOut0PowerRegMap* outPower, const ComponentUID& uid,
                                       const ComponentUID& powerUid, const ComponentUID& spareUid,
                                       cbak::SettlingTimerHandler* settling, uint32_t numSamples, uint32_t inputSelect,
                                       const char* sourceFile, uint32_t id)
    : iPrimitive(cbak::providedMessages<kSendMessage, kSetSwitches>()), calPower_(calPower), outPower_(outPower),
      uid_(uid), powerUid_(powerUid), spareUid_(spareUid), settling_(settling), sampleUid_(uid),
      numSamples_(numSamples), writtenSamples_(kCountUnknown, [](const uint32_t&) { return kCountUnknown; }, {}),
      writtenInput_(kInputUnknown, [](const uint32_t&) { return kInputUnknown; }, {}),
      measuredSamples_(numSamples), inputSelect_(inputSelect),
      inputUid_(uid), inputSettleTimer_(stopped()), powerSettleTimer_(stopped()), acquisitionTimer_(stopped()),
      sourceFile_(sourceFile), id_(id) {}

IqDMMPrimitiveBase::tTimer IqDMMPrimitiveBase::started(uint32_t amountUs) {
  return tTimer(amountUs, nQXAPAL200_kTimeUnitMicroseconds, true);
}

// The state for "nothing to wait for": waitForSettles skips such a timer, and waitForResult
// refuses when the acquisition timer is in it.
IqDMMPrimitiveBase::tTimer IqDMMPrimitiveBase::stopped() { return tTimer(0, nQXAPAL200_kTimeUnitMicroseconds, false); }

// The id is checked by the configure and start handlers themselves; a reset goes through whatever
// id came with it.
void IqDMMPrimitiveBase::ConfigV1_sendMessage(const unsigned int& id, const ConfigV1_MessageType& type,
                                              tStatus& status) {
  if (status.isFatal()) return;
  switch (type.value) {
  case 1: configureAcquisition(id, status); break;
  case 2:
    startAcquisition(id, status);
    // Set aside by the start's checks and not filed: the start failed.
    settling_->dropSetAside(uid_);
    break;
  case kMessageReset: reset(status); break;
  default: refuse(status, kStatusResourceNotFound, sourceFile_, __LINE__); break;
  }
}

// Answers true with a fatal status when the message would be refused, and writes no register
// itself. For a start it is not a pure query: startRefused also prepares the settling entry that
// the start files later.
bool IqDMMPrimitiveBase::ConfigV1_refusesMessage(unsigned int id, const ConfigV1_MessageType& type,
                                                 tStatus& status) {
  // A status that is already fatal counts as a refusal and keeps its first error.
  if (status.isFatal()) return true;
  if (type.value != 1 && type.value != 2 && type.value != kMessageReset) {
    refuse(status, kStatusResourceNotFound, sourceFile_, __LINE__);
    return true;
  }
  // The staged input is checked here for the first time, since ConfigV1_setSwitches stores any
  // value.
  if (type.value == 1 && !configureAccepted(id)) {
    refuse(status, kStatusResourceNotFound, sourceFile_, __LINE__);
    return true;
  }
  // A reset reads the power status first, and the differential start its done flag: inside a compile
  // that takes those accesses in, no list can read them.
  if (type.value == kMessageReset && readsIntoList(*outPower_)) {
    refuse(status, listmodek::kStatusReadDuringCompile, sourceFile_, __LINE__);
    return true;
  }
  // Only a start has further conditions; a configure or a reset that got this far is accepted.
  if (type.value != 2) return false;
  if (id != id_) {
    refuse(status, kStatusResourceNotFound, sourceFile_, __LINE__);
    return true;
  }
  if (startRefused(status)) return true;
  if (startReadsIntoList()) {
    refuse(status, listmodek::kStatusReadDuringCompile, sourceFile_, __LINE__);
    return true;
  }
  return false;
}

// The order matters: the settling entry is prepared last, so nothing is set aside when the timers
// are out of reach or a settle is too long. Both the message check and the start itself call this.
bool IqDMMPrimitiveBase::startRefused(tStatus& status) const {
  return !settling_->isReachable(status) || !settlesWithinCap(status) ||
         !settling_->prepareSettlingAfterIO(uid_, status);
}

// Stages the input without touching the card. The uid and id are checked but not the value, which
// configureAccepted judges when the type-1 message comes.
void IqDMMPrimitiveBase::ConfigV1_setSwitches(unsigned int id, const ConfigV1ki::SwitchSetting* settings,
                                              unsigned int count, tStatus& status) {
  if (status.isFatal()) return;
  if (settings == nullptr && count != 0) {
    refuse(status, kStatusNullBuffer, sourceFile_, __LINE__);
    return;
  }
  // An empty request succeeds and changes nothing, even with a null array; it has to leave before
  // settings[0] is read.
  if (count == 0) return;
  if (settings[0].uid != inputUid_ || id != id_) {
    refuse(status, kStatusResourceNotFound, sourceFile_, __LINE__);
    return;
  }
  // The last element wins. If a later uid differs, the elements before it stay staged: values 17
  // and 18 followed by a foreign uid leave 18 and a refusal.
  for (unsigned int i = 0; i < count; ++i) {
    if (settings[i].uid != settings[0].uid) {
      refuse(status, kStatusResourceNotFound, sourceFile_, __LINE__);
      return;
    }
    *inputSelect_ = settings[i].value;
  }
}

// Returns true only if it wrote the calibration power control and started its settle. False means
// either that there was nothing to write or that something failed, so callers tell the two apart
// by the status.
bool IqDMMPrimitiveBase::powerRails(tStatus& status) {
  if (status.isFatal()) return false;
  // Whether the output side's rail is up is read from the card, not from the shadow; bit 16 clear
  // means it still has to be switched on.
  outPower_->powerStatus0C.refresh(status);
  if (status.isFatal()) return false;
  if ((outPower_->powerStatus0C.shadow & (1u << 16)) == 0) {
    auto& clocking = outPower_->clockingPowerControl;
    setBit(clocking, 1u << 2, true);
    // Bit 3 goes with the write that switches the rail on, and stays.
    if (clocking.dirty) setBit(clocking, 1u << 3, true);
    writeIfDirty(clocking, status);
    if (status.isFatal()) return false;
  }
  auto& power = calPower_->powerControl;
  setBit(power, 1u << 2, true);
  // With nothing to write, the rail's settle is not started again, so a repeated power-up costs no
  // new wait.
  if (!power.dirty) return false;
  // Created before the write and handed to the record after it; the other writes in this code that
  // are recorded keep the same order.
  const arm::places::tApplying applying;
  strobe(power, 1u << 3);
  writeIfDirty(power, status);
  if (status.isFatal()) return false;
  // Reached only after a successful write, so a failed one leaves the earlier power settle as it
  // was.
  powerSettleTimer_.record(started(settleTimeOf(powerUid_, kDefaultPowerSettleUs)), applying);
  return true;
}

// The time is looked up when a settle starts, in microseconds; changing the setting does not alter
// a timer that is already running.
uint32_t IqDMMPrimitiveBase::settleTimeOf(const ComponentUID& uid, uint32_t fallback) const {
  const ConfigV1ki::SettlingSetting* setting = settling_->findSettlingAfterIO(uid);
  return setting != nullptr ? setting->time0 : fallback;
}

void IqDMMPrimitiveBase::restartInputSettle(const arm::places::tApplying& applying) {
  inputSettleTimer_.record(started(settleTimeOf(inputUid_, kDefaultSettleUs)), applying);
}

// Keeps a start from sleeping in the caller beyond the cap. It only looks at the timers, so the
// caller may send the start again once enough of the settle has passed.
bool IqDMMPrimitiveBase::settlesWithinCap(tStatus& status) const {
  if (status.isFatal()) return false;
  // The settles run side by side: the start sleeps for the longer one's rest.
  constexpr uint64_t kCapUs = uint64_t{kMaximumCallerWaitMs} * 1000;
  // A timer that is not running is never beyond the cap, and a rest of exactly the cap still
  // passes.
  const auto beyond = [](const tTimer& timer) {
    return timer.isRunning() && timer.getRemainingTime(nQXAPAL200_kTimeUnitMicroseconds) > kCapUs;
  };
  if (!beyond(*powerSettleTimer_) && !beyond(*inputSettleTimer_)) return true;
  refuse(status, kStatusInvalidParameter, sourceFile_, __LINE__);
  return false;
}

// Waiting for one after the other costs no more than the longer rest: with 500 us and 200 us left,
// the first wait takes 500 us and the second timer has run out by then.
void IqDMMPrimitiveBase::waitForSettles() {
  // Copies: waiting changes nothing of the place's timers.
  if (powerSettleTimer_->isRunning()) tTimer(*powerSettleTimer_).waitForTimeout();
  if (inputSettleTimer_->isRunning()) tTimer(*inputSettleTimer_).waitForTimeout();
}

// Called right after the start pulse with that write's status. If the write failed it returns at
// once, so the count and timer of the previous measurement stay in force.
void IqDMMPrimitiveBase::fileMeasurement(const arm::places::tApplying& applying, tStatus& status) {
  if (status.isFatal()) return;
  // A start from a compile's place whose pulse reached the card (a map its list does not take in)
  // measured the count the card holds, which the hardware's record knows; the place's own record may
  // be older.
  measuredSamples_.record(applying.reachedFromList() ? writtenSamples_.hardware() : *writtenSamples_, applying);
  // The time comes from the count that was measured, not from the staged one, which a setter may
  // have changed since the last configure.
  const uint32_t t = measurementTimeUs(*measuredSamples_);
  acquisitionTimer_.record(started(t), applying);
  // Completes what startRefused prepared under the same uid: both times of the entry are the
  // measurement time, and the settle is then put in force.
  settling_->setSettlingAfterIO({t, t, uid_}, status);
  settling_->settleAfterIO(uid_, status);
}

// Sleeps for the rest of the measurement time, then polls for at most about kDonePollUs. The poll
// timer is handed back because the caller passes it on to readDone.
template <class StatusRegister>
void IqDMMPrimitiveBase::waitForResult(StatusRegister& reg, const char* file, tTimer& poll, tStatus& status) {
  if (status.isFatal()) return;
  // No start has been filed since the timers were last cleared, so there is no result to wait for.
  if (!acquisitionTimer_->isRunning()) {
    refuse(status, kStatusDeviceState, file, __LINE__);
    return;
  }
  tTimer(*acquisitionTimer_).waitForTimeout();
  poll = started(kDonePollUs);
  // The flag is read and tested before the expiry, so there is at least one read, and a done seen
  // on the last read still counts.
  for (;;) {
    reg.refresh(status);
    if (status.isFatal()) return;
    if ((reg.shadow & (kDone | kBusy)) == kDone) return;
    if (poll.hasExpired()) {
      refuse(status, kStatusTimeout, file, __LINE__);
      return;
    }
  }
}

// Makes sure a start never pulses with a count nobody has recorded. Outside a compile it writes
// only if the hardware's record is unknown; inside one it writes if either the hardware's or the
// place's record is unknown.
template <class ControlRegister>
void IqDMMPrimitiveBase::takeCountIfUnknown(ControlRegister& reg, uint32_t countMask, uint32_t takeCount,
                                            bool intoList, tStatus& status) {
  if (status.isFatal()) return;
  // The hardware's record counts too: a start from a compile's place may reach the card. One that
  // does (its list does not take the control in) finds the count the card holds, which the
  // hardware's record alone knows; the place's own record speaks for its program only.
  if (writtenSamples_.hardware() != kCountUnknown && (!intoList || *writtenSamples_ != kCountUnknown)) return;
  const arm::places::tApplying applying;
  // The staged count goes in here, so after forget() a start measures with the latest
  // setNumSamples value even without a new configure.
  setBits(reg, countMask, *numSamples_);
  strobe(reg, takeCount);
  writeIfDirty(reg, status);
  if (status.isNotFatal()) countWritten(applying);
}

// After an abort it is open which of the list's writes reached the card, so the records can no
// longer justify leaving a write out.
void IqDMMPrimitiveBase::onListAbort(tStatus& status) {
  if (status.isFatal()) return;
  forget();
}

// A list that is playing can change the control register behind the shadow, so direct accesses
// must not rely on the records meanwhile. Accesses that go into a list themselves keep them, and
// without a watch nothing is forgotten.
template <class Map>
void IqDMMPrimitiveBase::forgetWhileAListMayPlay(const Map& map) {
  if (watch_ != nullptr && !readsIntoList(map) && watch_->listMayPlay(id_)) forget();
}

// The three go together: the dirty register makes the next configure write, and the unknown count
// makes the next start pass through takeCountIfUnknown's write.
void IqDMMPrimitiveBase::forget() {
  forgetControl();
  writtenSamples_.set(kCountUnknown);
  writtenInput_.set(kInputUnknown);
}

// The power settle is left out on purpose, because a reset calls this just after powerRails has
// started it.
void IqDMMPrimitiveBase::clearTimers(const arm::places::tApplying& applying) {
  acquisitionTimer_.record(stopped(), applying);
  inputSettleTimer_.record(stopped(), applying);
}

// ---- Single-ended -------------------------------------------------------------------------------

IqSingleEndedDMMPrimitive::IqSingleEndedDMMPrimitive(nIqCal0PowerRegMap::tIqCal0PowerRegMap* calPower,
                                                     nIqCal0BoardCalRegMap::tIqCal0BoardCalRegMap* boardCal,
                                                     nIqOut0PowerRegMap::tIqOut0PowerRegMap* outPower,
                                                     const ComponentUID& uid, const ComponentUID& powerUid,
                                                     const ComponentUID& spareUid, tListeners& listeners,
                                                     cbak::SettlingTimerHandler* settling, tStatus& status)
    : IqDMMPrimitiveBase(calPower, outPower, uid, powerUid, spareUid, settling, kDefaultSamples, kDefaultInput,
                         kSourceFile, kId),
      boardCal_(boardCal) {
  // On an earlier failure the object is built but neither registered as a listener nor given its
  // defaults through the setters.
  if (status.isFatal()) return;
  listeners.push_back({uid_, 4, 0, kId}, status);
  if (status.isNotFatal()) applyDefaults(status);
}

// Finds the selection code of inputs 16 to 36 and returns false for any other, which is how
// configureAccepted recognises an input that cannot be selected.
bool IqSingleEndedDMMPrimitive::inputCode(uint32_t input, uint32_t& code) { return codeFor(kInputCodes, input, code); }

// The product fits in 32 bits because the largest count accepted here is 255, giving 255,000,000.
// A count above 4294 would overflow it.
uint32_t IqSingleEndedDMMPrimitive::measurementTimeUs(uint32_t numSamples) const {
  return static_cast<uint32_t>(numSamples * 1000000u / kSamplesPerSecond);
}

void IqSingleEndedDMMPrimitive::validateNumSamples(uint32_t value, tStatus& status) {
  if (status.isNotFatal() && value != 127 && value != 255) refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
}

// Stages the count only; configureAcquisition writes it later, or a start that finds the count
// unknown.
void IqSingleEndedDMMPrimitive::setNumSamples(const SampleCountSetting* settings, uint32_t count, tStatus& status) {
  if (status.isFatal()) return;
  if (settings == nullptr && count != 0) {
    refuse(status, kStatusNullBuffer, kSourceFile, __LINE__);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // The value is judged before the uid, so an element wrong in both reports an invalid
    // parameter. Elements before a refused one stay staged.
    validateNumSamples(settings[i].numSamples, status);
    if (status.isFatal()) return;
    if (settings[i].uid != sampleUid_) {
      refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
      return;
    }
    *numSamples_ = settings[i].numSamples;
  }
}

// One value per measurement, whatever the sample count; getADCSamples accepts exactly that many.
void IqSingleEndedDMMPrimitive::getADCNumMeasurements(const ComponentUID* uid, uint32_t* measurements,
                                                      tStatus& status) {
  if (status.isFatal()) return;
  if (uid == nullptr || measurements == nullptr || *uid != sampleUid_) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  *measurements = 1;
}

// Goes through the setters so the defaults meet the same checks as a caller's values. Nothing
// reaches the card until a configure.
void IqSingleEndedDMMPrimitive::applyDefaults(tStatus& status) {
  if (status.isFatal()) return;
  const ConfigV1ki::SwitchSetting input{kDefaultInput, uid_};
  ConfigV1_setSwitches(kId, &input, 1, status);
  const SampleCountSetting samples{uid_, kDefaultSamples};
  setNumSamples(&samples, 1, status);
}

void IqSingleEndedDMMPrimitive::powerUp(tStatus& status) { powerRails(status); }

// Sends the input and the count as two writes, each with its own take bit and each left out when
// it is not owed.
void IqSingleEndedDMMPrimitive::configureAcquisition(uint32_t id, tStatus& status) {
  if (status.isFatal()) return;
  if (!configureAccepted(id)) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  uint32_t code = 0;
  // The result needs no check, as configureAccepted has just found a code for the same input.
  inputCode(*inputSelect_, code);
  auto& reg = boardCal_->acquisitionControl;
  // Has to come before the owed checks below, which would otherwise trust records a playing list
  // may have made stale.
  forgetWhileAListMayPlay(*boardCal_);
  // The code lands in bits 16 to 23: input 17 has code 0x20, which gives 0x200000.
  setBits(reg, kSeSelectionMask, code << 16);
  if (inputOwed(reg.dirty, code << 16)) {
    const arm::places::tApplying applying;
    strobe(reg, kSeTakeSelection);
    writeIfDirty(reg, status);
    if (status.isFatal()) return;
    // Recorded only after the write went through, so a failed write is not taken for the card's
    // selection.
    inputWritten(code << 16, applying);
  }
  // By now the input may already be switched; a refusal here stops only the count.
  validateNumSamples(*numSamples_, status);
  if (status.isFatal()) return;
  setBits(reg, kSeCountMask, *numSamples_);
  if (!countOwed(reg.dirty)) return;
  const arm::places::tApplying applying;
  strobe(reg, kSeTakeCount);
  writeIfDirty(reg, status);
  if (status.isNotFatal()) countWritten(applying);
}

bool IqSingleEndedDMMPrimitive::configureAccepted(uint32_t id) const {
  uint32_t code = 0;
  return id == kId && inputCode(*inputSelect_, code);
}

// The count goes in before the settles are waited for, and the start pulse comes last, so the
// measurement begins on settled power and input.
void IqSingleEndedDMMPrimitive::startAcquisition(uint32_t id, tStatus& status) {
  if (status.isFatal()) return;
  if (id != kId) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  // The start files its time with the settling timers: a list that cannot reach them, timers
  // without controls, or a filing that cannot be made refuse it before anything is written.
  if (startRefused(status)) return;
  auto& reg = boardCal_->acquisitionControl;
  takeCountIfUnknown(reg, kSeCountMask, kSeTakeCount, readsIntoList(*boardCal_), status);
  if (status.isFatal()) return;
  waitForSettles();
  const arm::places::tApplying applying;
  strobe(reg, kStart);
  writeIfDirty(reg, status);
  fileMeasurement(applying, status);
}

void IqSingleEndedDMMPrimitive::forgetControl() { markDirty(boardCal_->acquisitionControl); }

// Needs a start since the last reset and room for exactly one value; it blocks until the
// measurement is over.
void IqSingleEndedDMMPrimitive::getADCSamples(const ComponentUID* uid, qxfxptype::Number* values, uint32_t count,
                                              uint32_t* returned, tStatus& status) {
  if (status.isFatal()) return;
  if (uid == nullptr || *uid != sampleUid_) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  if (values == nullptr || count != 1) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
    return;
  }
  tTimer poll = stopped();
  waitForResult(boardCal_->acquisitionStatus, kSourceFile, poll, status);
  boardCal_->acquisitionResult.refresh(status);
  if (status.isFatal()) return;
  readDone(poll);
  // The result is the low 24 bits and is unsigned, so it needs no sign extension, unlike the
  // differential results.
  values[0] = qxfxptype::Number(boardCal_->acquisitionResult.shadow & 0xFFFFFF, qxfxptype::Configuration(false, 24, 8));
  if (returned != nullptr) *returned = *measuredSamples_;
}

// Powers up, clears the old measurement's timers, stages the defaults and writes them. A result
// not fetched by then can no longer be read until a new start.
void IqSingleEndedDMMPrimitive::reset(tStatus& status) {
  const arm::places::tApplying applying;
  // After an earlier primitive's failure (bring-up) the timers are cleared all the same, and stay so
  // until the next reset that goes through.
  const bool failedBefore = status.isFatal();
  // Forces the power write even if the shadow shows the rail as on, so the strobe goes out and the
  // settle starts afresh.
  markDirty(calPower_->powerControl);
  powerUp(status);
  // A reset refused at the power-up leaves the timers as they were.
  if (failedBefore || status.isNotFatal()) clearTimers(applying);
  // With a failure from before, powerRails did nothing, so a power settle still running would be
  // an old one.
  if (failedBefore) powerSettleTimer_.record(stopped(), applying);
  applyDefaults(status);
  // Makes the configure below write even where the defaults equal what the shadow holds.
  markDirty(boardCal_->acquisitionControl);
  configureAcquisition(kId, status);
}

// ---- Differential -------------------------------------------------------------------------------

IqDifferentialDMMPrimitive::IqDifferentialDMMPrimitive(nIqCal0PowerRegMap::tIqCal0PowerRegMap* calPower,
                                                       nIq0DMMRegMap::tIq0DMMRegMap* dmm,
                                                       nIqOut0PowerRegMap::tIqOut0PowerRegMap* outPower,
                                                       const ComponentUID& uid, const ComponentUID& powerUid,
                                                       const ComponentUID& spareUid, uint32_t id, uint32_t instance,
                                                       tListeners& listeners, cbak::SettlingTimerHandler* settling,
                                                       tStatus& status)
    : IqDMMPrimitiveBase(calPower, outPower, uid, powerUid, spareUid, settling, kDefaultSamples, kDefaultInput,
                         kSourceFile, id),
      dmm_(dmm) {
  if (status.isFatal()) return;
  listeners.push_back({uid_, 4, instance, id_}, status);
  if (status.isNotFatal()) applyDefaults(status);
}

uint32_t IqDifferentialDMMPrimitive::measurementTimeUs(uint32_t numSamples) const {
  // Needs the 64-bit product: 131071 samples times 1,000,000 is 131,071,000,000, far beyond 32
  // bits.
  return static_cast<uint32_t>(uint64_t{numSamples} * 1000000u / kSamplesPerSecond);
}

void IqDifferentialDMMPrimitive::validateNumSamples(uint32_t value, tStatus& status) {
  if (status.isFatal()) return;
  for (uint32_t accepted : kDiffCounts) {
    if (value == accepted) return;
  }
  refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
}

void IqDifferentialDMMPrimitive::setNumSamples(const SampleCountSetting* settings, uint32_t count, tStatus& status) {
  if (status.isFatal()) return;
  if (settings == nullptr && count != 0) {
    refuse(status, kStatusNullBuffer, kSourceFile, __LINE__);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // Here the uid is judged before the value, the reverse of the single-ended setter, so an
    // element wrong in both reports that the resource was not found.
    if (settings[i].uid != sampleUid_) {
      refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
      return;
    }
    validateNumSamples(settings[i].numSamples, status);
    if (status.isFatal()) return;
    *numSamples_ = settings[i].numSamples;
  }
}

void IqDifferentialDMMPrimitive::getADCNumMeasurements(const ComponentUID* uid, uint32_t* measurements,
                                                       tStatus& status) {
  if (status.isFatal()) return;
  if (uid == nullptr || measurements == nullptr || *uid != sampleUid_) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  *measurements = kValues;
}

void IqDifferentialDMMPrimitive::applyDefaults(tStatus& status) {
  if (status.isFatal()) return;
  const ConfigV1ki::SwitchSetting input{kDefaultInput, uid_};
  ConfigV1_setSwitches(id_, &input, 1, status);
  const SampleCountSetting samples{uid_, kDefaultSamples};
  setNumSamples(&samples, 1, status);
}

// Switches the rails on and then takes the converter out of power-down, which has its own take
// bit.
void IqDifferentialDMMPrimitive::powerUp(tStatus& status) {
  powerRails(status);
  // The result of powerRails cannot serve here, since it is also false when the rails were already
  // on.
  if (status.isFatal()) return;
  auto& reg = dmm_->acquisitionControlReg;
  setBit(reg, kDiffPowerDown, false);
  if (!reg.dirty) return;
  strobe(reg, kDiffTakePowerDown);
  writeIfDirty(reg, status);
}

void IqDifferentialDMMPrimitive::configureAcquisition(uint32_t id, tStatus& status) {
  if (status.isFatal()) return;
  if (!configureAccepted(id)) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  auto& reg = dmm_->acquisitionControlReg;
  forgetWhileAListMayPlay(*dmm_);
  // Input 38 sets the selection bit and 37 clears it; configureAccepted has ruled out the rest.
  const uint32_t selection = *inputSelect_ == 38 ? kDiffSelection : 0;
  setBits(reg, kDiffSelection, selection);
  if (inputOwed(reg.dirty, selection)) {
    const arm::places::tApplying applying;
    strobe(reg, kDiffTakeSelection);
    writeIfDirty(reg, status);
    if (status.isFatal()) return;
    inputWritten(selection, applying);
  }
  validateNumSamples(*numSamples_, status);
  if (status.isFatal()) return;
  setBits(reg, kDiffCountMask, *numSamples_);
  if (!countOwed(reg.dirty)) return;
  const arm::places::tApplying applying;
  strobe(reg, kDiffTakeCount);
  writeIfDirty(reg, status);
  if (status.isNotFatal()) countWritten(applying);
}

bool IqDifferentialDMMPrimitive::startReadsIntoList() const { return readsIntoList(*dmm_); }

void IqDifferentialDMMPrimitive::forgetControl() { markDirty(dmm_->acquisitionControlReg); }

// Shared by the message check and the configure, so both accept the same ids and inputs.
bool IqDifferentialDMMPrimitive::configureAccepted(uint32_t id) const {
  return id == id_ && (*inputSelect_ == 37 || *inputSelect_ == 38);
}

// Clears an old done flag, makes sure of the count, waits for the settles and only then pulses the
// start.
void IqDifferentialDMMPrimitive::startAcquisition(uint32_t id, tStatus& status) {
  if (status.isFatal()) return;
  if (id != id_) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  if (startRefused(status)) return;
  auto& reg = dmm_->acquisitionControlReg;
  // The flag must be fresh from the card: waitForResult takes done without busy as the end of the
  // new measurement, so one left set could pass off the old values as new.
  dmm_->acquisitionStatusReg.refresh(status);
  if (status.isFatal()) return;
  // A done left from the last measurement is cleared first, in its own write.
  if ((dmm_->acquisitionStatusReg.shadow & kDone) != 0) {
    strobe(reg, kDiffClearDone);
    writeIfDirty(reg, status);
    if (status.isFatal()) return;
  }
  takeCountIfUnknown(reg, kDiffCountMask, kDiffTakeCount, readsIntoList(*dmm_), status);
  if (status.isFatal()) return;
  waitForSettles();
  const arm::places::tApplying applying;
  strobe(reg, kStart);
  writeIfDirty(reg, status);
  fileMeasurement(applying, status);
}

// Delivers kValues results from one measurement; a larger array is accepted and its remaining
// elements are left untouched.
void IqDifferentialDMMPrimitive::getADCSamples(const ComponentUID* uid, qxfxptype::Number* values, uint32_t count,
                                               uint32_t* returned, tStatus& status) {
  if (status.isFatal()) return;
  if (values == nullptr) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
    return;
  }
  if (uid == nullptr || *uid != sampleUid_) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  if (count < kValues) {
    refuse(status, kStatusInvalidParameter, kSourceFile, __LINE__);
    return;
  }
  // Set before the wait, so the caller gets the count even if the wait then times out.
  if (returned != nullptr) *returned = reportedSamples();
  tTimer poll = stopped();
  waitForResult(dmm_->acquisitionStatusReg, kSourceFile, poll, status);
  if (status.isFatal()) return;
  // A braced list is evaluated from left to right, so the reads happen in this order, each high
  // word before its low word.
  const uint64_t words[8] = {
      dmm_->result0HighReg.readRegister(status), dmm_->result0LowReg.readRegister(status),
      dmm_->result1HighReg.readRegister(status), dmm_->result1LowReg.readRegister(status),
      dmm_->result2HighReg.readRegister(status), dmm_->result2LowReg.readRegister(status),
      dmm_->result3HighReg.readRegister(status), dmm_->result3LowReg.readRegister(status),
  };
  if (status.isFatal()) return;
  // The widths follow from the masks below: 27 high bits plus 32 low bits make 59, and 14 plus 32
  // make 46.
  const qxfxptype::Configuration wide(true, 59, 18), narrow(true, 46, 18);
  // If all 27 high bits and all 32 low bits are set, the joined value is 2^59 - 1, which sign
  // extension turns into -1.
  values[0] = qxfxptype::Number(signExtend(((words[0] & 0x7FFFFFF) << 32) | words[1], 59), wide);
  values[1] = qxfxptype::Number(signExtend(((words[2] & 0x7FFFFFF) << 32) | words[3], 59), wide);
  values[2] = qxfxptype::Number(signExtend(((words[4] & 0x3FFF) << 32) | words[5], 46), narrow);
  values[3] = qxfxptype::Number(signExtend(((words[6] & 0x3FFF) << 32) | words[7], 46), narrow);
  readDone(poll);
}

// Follows the single-ended reset, except that its powerUp also ends the converter's power-down,
// before the control register is marked dirty for the configure.
void IqDifferentialDMMPrimitive::reset(tStatus& status) {
  const arm::places::tApplying applying;
  // After an earlier primitive's failure (bring-up) the timers are cleared all the same, and stay so
  // until the next reset that goes through.
  const bool failedBefore = status.isFatal();
  markDirty(calPower_->powerControl);
  powerUp(status);
  // A reset refused at the power-up leaves the timers as they were.
  if (failedBefore || status.isNotFatal()) clearTimers(applying);
  if (failedBefore) powerSettleTimer_.record(stopped(), applying);
  applyDefaults(status);
  markDirty(dmm_->acquisitionControlReg);
  configureAcquisition(id_, status);
}

} // namespace wqtiqk
