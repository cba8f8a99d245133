/*
 * Brings the ADC from reset to a running JESD204 link and later changes its full scale and
 * input-buffer currents on request. One class holds the raw register sequences; the primitive
 * decides when they run. A request passes through two steps: a setter stages a code in state_, and
 * an apply message compares it with the record in applied_, writes what differs, lets the signal
 * path settle and then updates the record. Register writes edit a shadow first and then flush it,
 * so the shadows must be marked dirty whenever the chip may no longer match them. The bring-up has
 * to run first, because it sets the channel selection and defaults that the later applies build
 * on.
 */
#include "primitive_framework/adc_ad9695_primitive.h"

#include "platform/time/pollers.h"
#include "primitive_framework/primitive_codes.h"

namespace cbak {

using namespace nQX9713K000::nQXAPAL000;

namespace {

constexpr int32_t kStatusHeldByOther = -1074097771;
constexpr int32_t kStatusPolicy = -1074097800;
// Bits of the device index, which steers the writes that follow to one channel or, with both bits
// set (3, the board's configuration), to both at once.
constexpr uint32_t kChannelA = 0x1;
constexpr uint32_t kChannelB = 0x2;

// Replaces the masked bits in the shadow and keeps the rest; nothing is sent until a flush. Value
// bits outside the mask are dropped: a shadow of 0xF3 with mask 0x0F and value 0x1A becomes 0xFA.
template <class Register>
void setBits(Register& reg, uint32_t mask, uint32_t value, tStatus& status) {
  reg.setRegister(static_cast<typename Register::tWord>((reg.getRegister() & ~mask) | (value & mask)), status);
}

// Stages the bits and flushes at once. Without force the flush may skip a register whose value did
// not change, so pass force where the shadow cannot speak for the chip.
template <class Register>
void writeBits(Register& reg, uint32_t mask, uint32_t value, bool force, tStatus& status) {
  setBits(reg, mask, value, status);
  reg.flush(status, force);
}

} // namespace

// ---- the register sequences ----

Adc9695Rev2Common::Adc9695Rev2Common(nAd9695Rev2RegMap::tAd9695Rev2RegMap& adc, const AdcConfiguration& configuration,
                                     rfkyoreserve::iReservationPolicyRegistrar& reservations, tStatus& status)
    : adc_(adc), configuration_(configuration), reservations_(reservations),
      policy_(kPolicyDescriptor, kStatusHeldByOther, kStatusPolicy, kStatusPolicy, kStatusPolicy, kStatusPolicy,
              kStatusPolicy, status),
      policyId_() {
  // The registrar receives the address of a member, so this object has to stay where it is until
  // the destructor has unregistered the policy under the same id.
  policyId_ = reservations_.registerPolicy(&policy_, status);
}

// Unregisters while policy_ still exists, since members are destroyed after this body. A
// destructor has no caller to report to, so the status is local and dropped.
Adc9695Rev2Common::~Adc9695Rev2Common() {
  tStatus unregistered;
  reservations_.unregisterPolicy(policyId_, unregistered);
}

// Only the second value is flushed: 0x81 sets bit 7 and its mirror, bit 0, which together request
// the reset. The read-back replaces 0x81 in the shadow with what the chip reports.
void Adc9695Rev2Common::softReset(tStatus& status) {
  adc_.interfaceConfigA.setRegister(0, status);
  adc_.interfaceConfigA.setRegister(0x81, status);
  adc_.interfaceConfigA.flush(status, true);
  adc_.interfaceConfigA.refresh(status);
  // The reset's settle time passes whatever the writes did.
  tSpinPreciseTimeout(5, nQXAPAL200_kTimeUnitMilliseconds, true).waitForTimeout();
}

// Compares the identity byte by byte: for an expected 0x1234 the low register must read 0x34 and
// the high one 0x12. A wrong low byte ends the check before the high one is read.
void Adc9695Rev2Common::checkChipIdentity(uint16_t expected, tStatus& status) {
  if (status.isFatal()) return;
  adc_.chipIdLowReg.refresh(status);
  if ((adc_.chipIdLowReg.getRegister() & 0xFF) != (expected & 0xFFu)) {
    status.setCode(kStatusIdentityMismatch, kComponentName, kSourceFile, __LINE__);
    return;
  }
  adc_.chipIdHighReg.refresh(status);
  if ((adc_.chipIdHighReg.getRegister() & 0xFF) != ((expected >> 8) & 0xFFu)) {
    status.setCode(kStatusIdentityMismatch, kComponentName, kSourceFile, __LINE__);
  }
}

// Proves that SPI writes and reads work in both directions. 0xAA and 0x55 are complements, so each
// of the eight bits is seen both as 1 and as 0; the earlier content goes back once both patterns
// have passed.
void Adc9695Rev2Common::checkScratchPad(tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t kept = adc_.scratchPadReg.readRegister(status) & 0xFF;
  const uint32_t patterns[] = {0xAA, 0x55};
  for (const uint32_t pattern : patterns) {
    writeBits(adc_.scratchPadReg, 0xFF, pattern, true, status);
    const uint32_t back = adc_.scratchPadReg.readRegister(status);
    // Tested before the comparison, so a failed transfer is reported as itself and not as an
    // identity mismatch.
    if (status.isFatal()) return;
    if ((back & 0xFF) != pattern) {
      status.setCode(kStatusIdentityMismatch, kComponentName, kSourceFile, __LINE__);
      return;
    }
  }
  writeBits(adc_.scratchPadReg, 0xFF, kept, true, status);
}

// Sets the link framing. The channel selection, frames per multiframe, quick configuration and
// lane rate come from the configuration; the other values are fixed here. The channels are
// selected near the start, and the full-scale apply that follows in initialize relies on that
// selection.
void Adc9695Rev2Common::programJesd(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const AdcConfiguration& c = configuration_;
  writeBits(adc_.powerDownPinEnableReg, 0x80, 0x80, force, status);
  selectChannels(force, status);
  writeBits(adc_.outputModeControl1, 0xFF, 0x11, force, status);
  writeBits(adc_.outputModeControl2, 0x0F, 0x01, force, status);
  // Also the register reinitialize reads to tell whether the chip kept its setup, so a change of
  // value or mask here must be matched there.
  writeBits(adc_.jesdFramesPerMultiframe, 0x1F, c.jesdFramesPerMultiframe, force, status);
  writeBits(adc_.jesdLinkModeControl3, 0x0F, 0, force, status);
  writeBits(adc_.adcTestModes, 0xBF, 0, force, status);
  writeBits(adc_.jesdLinkModeControl1, 0xFF, 0x54, force, status);
  // Packs three fields into one byte: bits 0-2, 3-5 and 6-7. The board's 0, 1 and 2 give 0x00 |
  // 0x08 | 0x80 = 0x88.
  writeBits(adc_.jesdQuickConfiguration, 0xFF,
            (c.jesdQuickConfig0 & 0x7u) | (c.jesdQuickConfig1 & 0x7u) << 3 | (c.jesdQuickConfig2 & 0x3u) << 6, force,
            status);
  // JESD204 codes sizes as one less: 13 means 14-bit resolution, with 2 control bits in bits 6-7,
  // giving 0x8D. Bit 5 lies outside the mask and keeps its value.
  writeBits(adc_.jesdControlBitsAndResolution, 0xDF, (2u << 6) | 13u, force, status);
  // By the same coding 15 means 16 bits per sample, which the 14 data bits and 2 control bits fill
  // exactly.
  writeBits(adc_.jesdBitsPerSample, 0xFF, (1u << 5) | 15u, force, status);
  writeBits(adc_.jesdLaneRateControl, 0xF0, uint32_t{c.jesdLaneRate} << 4, force, status);
  writeBits(adc_.chipPinControl, 0xFF, 2u << 6, force, status);
}

void Adc9695Rev2Common::selectChannel(uint32_t bits, bool force, tStatus& status) {
  writeBits(adc_.deviceIndex, 0x3, bits, force, status);
}

void Adc9695Rev2Common::selectChannels(bool force, tStatus& status) {
  if (configuration_.channelSelection > 3) return;
  selectChannel(configuration_.channelSelection, force, status);
}

void Adc9695Rev2Common::programClockDivider(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const AdcConfiguration& c = configuration_;
  // Errors collect here, apart from the caller's status. The reselection at the end uses a fresh
  // status as well, because one that already holds an error would stop its write and leave channel
  // B alone selected.
  tStatus local;
  selectChannels(force, local);
  writeBits(adc_.clockDividerReg, 0x7, c.clockDivider & 0x7u, force, local);
  selectChannel(kChannelA, force, local);
  // Forced whatever the caller asked, because one shadow serves both channels: with equal phases,
  // B's write would look unchanged right after A's and could be skipped.
  writeBits(adc_.clockDividerPhaseReg, 0xF, c.clockDividerPhaseA, true, local);
  selectChannel(kChannelB, force, local);
  writeBits(adc_.clockDividerPhaseReg, 0xF, c.clockDividerPhaseB, true, local);
  status.merge(local);
  // Both channels selected again, whatever failed.
  tStatus restore;
  selectChannels(force, restore);
  status.merge(restore);
}

void Adc9695Rev2Common::programOutputMode(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const AdcConfiguration& c = configuration_;
  selectChannels(force, status);
  writeBits(adc_.outputMode, 0x7, (c.outputFormat & 0x3u) | (c.outputModeBit2 & 0x1u) << 2, force, status);
  // Replaces bit 0, clears bits 2-3 and keeps the other bits of the shadow. With a shadow of 0x1C
  // and a configured 1: 0x1C, then 0x1D, then 0x11.
  const uint32_t fast = ((adc_.fastDetectControl.getRegister() & ~0x1u) | c.fastDetectControl) & ~0xCu;
  writeBits(adc_.fastDetectControl, 0xFF, fast, force, status);
  writeBits(adc_.fastDetectDwellTimeMSB, 0xFF, c.fastDetectDwellTimeMsb, force, status);
  writeBits(adc_.fastDetectDwellTimeLSB, 0xFF, c.fastDetectDwellTimeLsb, force, status);
}

void Adc9695Rev2Common::armSysrefCapture(bool force, tStatus& status) {
  if (status.isFatal()) return;
  // Cleared first, so the write always goes out.
  adc_.sysRefControl.setRegister(0, status);
  arm::core::markDirty(adc_.sysRefControl);
  // The shadow was zeroed as a whole, so the register ends at exactly 0x04, with no bits left from
  // earlier. disarmSysrefCapture later clears bits 1-2 and leaves the others.
  writeBits(adc_.sysRefControl, 0xE, 0x4, force, status);
  writeBits(adc_.sysRefNShotControl, 0xF, 0, force, status);
  adc_.sysRefNShotControl.refresh(status);
}

void Adc9695Rev2Common::disarmSysrefCapture(bool force, tStatus& status) {
  if (status.isFatal()) return;
  writeBits(adc_.sysRefControl, 0x6, 0, force, status);
  adc_.sysRefControl.refresh(status);
}

// ---- the primitive ----

AdcAD9695Rev2Primitive::AdcAD9695Rev2Primitive(const AdcConfiguration& configuration,
                                               nCoreBasebandRegMap::tCoreBasebandRegMap& core,
                                               nAd9695Rev2RegMap::tAd9695Rev2RegMap& adc,
                                               nRxBasebandRegMap::tRxBasebandRegMap& rx, tListeners& listeners,
                                               uint16_t expectedIdentity, SettlingTimerHandler* settling,
                                               rfkyoreserve::iReservationPolicyRegistrar& reservations,
                                               tStatus& status)
    : iPrimitive(cbak::providedMessages<kSendMessage, kCheckStatus, kSetAdcFullScale, kSetAdcInputBufferCurrents>()),
      core_(core), adc_(adc), rx_(rx), settling_(settling), configuration_(configuration),
      common_(adc, configuration_, reservations, status), expectedIdentity_(expectedIdentity) {
  // The keys registered here are the ones ConfigV1_sendMessage and ConfigV1_refusesMessage compare
  // against; the three places must agree.
  listeners.push_back({kFullScaleUid, 1, 0, kSettingKeyAdcSignal}, status);
  listeners.push_back({kInputBufferUid, 1, 0, kSettingKeyAdcFilter}, status);
  if (status.isFatal()) return;
  state_.initialise([](State& state) {
    state.requestedFullScale = kDefaultFullScaleCode;
    for (uint32_t i = 0; i < 4; ++i) state.requestedInputBuffer[i] = kDefaultInputBufferCode;
  });
  applied_.initialise([](AppliedValues& applied) { applied = defaultApplied(); });
}

// Holds the default codes with both flags false. The first apply therefore writes even though
// request and record already agree, as with full-scale code 14 on both sides.
AdcAD9695Rev2Primitive::AppliedValues AdcAD9695Rev2Primitive::defaultApplied() {
  AppliedValues applied{};
  applied.values.fullScale = kDefaultFullScaleCode;
  for (uint8_t& code : applied.values.inputBuffer) code = kDefaultInputBufferCode;
  return applied;
}

// Drops the flags but keeps the values, so appliedFullScaleCode and saveDeployedSettings still
// have something to read while the next apply has to write.
AdcAD9695Rev2Primitive::AppliedValues AdcAD9695Rev2Primitive::forgotten(const AppliedValues& applied) {
  AppliedValues forgotten = applied;
  forgotten.fullScaleApplied = false;
  forgotten.inputBufferApplied = false;
  return forgotten;
}

// Picks the first step that is not below the value: 1400 gives 13, the code for 1500, and anything
// above 1800 gives 1. The codes wrap from 15 to 0, so they cannot be compared by size.
uint32_t AdcAD9695Rev2Primitive::fullScaleCode(uint32_t value) {
  if (value <= 1000) return 8;
  if (value <= 1300) return 11;
  if (value <= 1500) return 13;
  if (value <= 1600) return 14;
  if (value <= 1700) return 15;
  if (value <= 1800) return 0;
  return 1;
}

// Applies what the setters staged earlier and carries no value itself, so the setter has to come
// first. Applies run unforced, and a repeated message with nothing new writes nothing.
void AdcAD9695Rev2Primitive::ConfigV1_sendMessage(const unsigned int& message, const ConfigV1_MessageType& type,
                                                  tStatus& status) {
  if (status.isFatal() || type.value != kMessageApply) return;
  if (message == kSettingKeyAdcSignal) {
    applyFullScale(false, status);
  } else if (message == kSettingKeyAdcFilter) {
    applyInputBufferCurrents(false, status);
  } else {
    status.setCode(kStatusResourceNotFound, kComponentName, kSourceFile, __LINE__);
  }
}

// Tells beforehand whether sending the message would fail. The settling service is asked only when
// the apply would write, since an unchanged setting does not settle. An unknown key is refused and
// also sets the status.
bool AdcAD9695Rev2Primitive::ConfigV1_refusesMessage(unsigned int message, const ConfigV1_MessageType& type,
                                                     tStatus& status) {
  if (status.isFatal()) return true;
  if (type.value != kMessageApply) return false;
  if (message == kSettingKeyAdcSignal) return fullScaleWrites(false) && settleRefused(kFullScaleUid, status);
  if (message == kSettingKeyAdcFilter) return inputBufferWrites(false) && settleRefused(kInputBufferUid, status);
  status.setCode(kStatusResourceNotFound, kComponentName, kSourceFile, __LINE__);
  return true;
}

bool AdcAD9695Rev2Primitive::fullScaleWrites(bool force) const {
  return force || !applied_->fullScaleApplied || state_->requestedFullScale != applied_->values.fullScale;
}

bool AdcAD9695Rev2Primitive::inputBufferWrites(bool force) const {
  bool same = true;
  for (uint32_t i = 0; i < 4; ++i) same = same && state_->requestedInputBuffer[i] == applied_->values.inputBuffer[i];
  return force || !applied_->inputBufferApplied || !same;
}

// Without a settling service nothing is refused, which matches settle, where the wait is then
// skipped.
bool AdcAD9695Rev2Primitive::settleRefused(const ComponentUID& uid, tStatus& status) const {
  return settling_ != nullptr && !settling_->canSettle(&uid, 1, status);
}

void AdcAD9695Rev2Primitive::ConfigV1_checkStatus(unsigned int id, int& result, tStatus& status) {
  if (status.isFatal()) return;
  if (id != kCheckClocking) {
    status.setCode(kStatusResourceNotFound, kComponentName, kSourceFile, __LINE__);
    return;
  }
  // Taken from the shadow without a refresh, so the answer is as old as the last read of the
  // register.
  result = (core_.clockingStatus.getRegister() & (1u << 29)) != 0 ? 1 : 0;
}

void AdcAD9695Rev2Primitive::BasecardConfigV1_setAdcFullScale(const BasecardConfigV1ki::AdcSettings* settings,
                                                              tStatus& status) {
  if (status.isFatal()) return;
  if (settings == nullptr) {
    status.setCode(kStatusObjectMissing, kComponentName, kSourceFile, __LINE__);
    return;
  }
  state_->requestedFullScale = fullScaleCode(settings->setting);
}

// Stages four codes unpacked from one word, lowest byte first: 0x0F0E0D0C gives 0x0C, 0x0D, 0x0E
// and 0x0F. A null record leaves the earlier request in place.
void AdcAD9695Rev2Primitive::BasecardConfigV1_setAdcInputBufferCurrents(
    const BasecardConfigV1ki::AdcInputBufferCurrentSettings* settings, tStatus& status) {
  if (status.isFatal()) return;
  if (settings == nullptr) {
    status.setCode(kStatusObjectMissing, kComponentName, kSourceFile, __LINE__);
    return;
  }
  // Four codes in record order: A buffer, A N-buffer, B buffer, B N-buffer.
  for (uint32_t i = 0; i < 4; ++i) state_->requestedInputBuffer[i] = static_cast<uint8_t>(settings->setting >> (8 * i));
}

void AdcAD9695Rev2Primitive::applyFullScale(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t requested = state_->requestedFullScale;
  if (!fullScaleWrites(force)) return;
  // The settle comes after the write: what it reaches is checked before.
  if (settleRefused(kFullScaleUid, status)) return;
  arm::places::tApplying applying;
  // Selects no channel itself, so it depends on the device index the preceding sequences left.
  // That is why those that narrow it to one channel end by selecting the configured channels
  // again.
  writeBits(adc_.inputFullScaleRange, 0xF, requested, force, status);
  // The settling's accesses are not the apply's.
  applying.end();
  settle(kFullScaleUid, status);
  // After a failure the record stays as it was, so a changed request still differs from it and the
  // next apply tries again.
  if (status.isFatal()) return;
  AppliedValues applied = *applied_;
  applied.fullScaleApplied = true;
  applied.values.fullScale = requested;
  applied_.record(applied, applying);
}

void AdcAD9695Rev2Primitive::applyInputBufferCurrents(bool force, tStatus& status) {
  if (status.isFatal()) return;
  if (!inputBufferWrites(force)) return;
  if (settleRefused(kInputBufferUid, status)) return;
  arm::places::tApplying applying;
  common_.selectChannel(kChannelA, force, status);
  writeBits(adc_.inputBufferCurrentControl, 0x3F, state_->requestedInputBuffer[0], force, status);
  writeBits(adc_.inputNBufferCurrentControl, 0x3F, state_->requestedInputBuffer[1], force, status);
  common_.selectChannel(kChannelB, force, status);
  writeBits(adc_.inputBufferCurrentControl, 0x3F, state_->requestedInputBuffer[2], force, status);
  writeBits(adc_.inputNBufferCurrentControl, 0x3F, state_->requestedInputBuffer[3], force, status);
  applying.end();
  settle(kInputBufferUid, status);
  // Returns the device index from channel B to the configured selection even if a write or the
  // settle failed. An error here also keeps the record from being updated.
  tStatus restore;
  common_.selectChannels(force, restore);
  status.merge(restore);
  if (status.isFatal()) return;
  AppliedValues applied = *applied_;
  applied.inputBufferApplied = true;
  for (uint32_t i = 0; i < 4; ++i) applied.values.inputBuffer[i] = state_->requestedInputBuffer[i];
  applied_.record(applied, applying);
}

void AdcAD9695Rev2Primitive::settle(const ConfigV1ki::ComponentUID& uid, tStatus& status) {
  // The settling follows whatever the writes did.
  tStatus settled;
  if (settling_ != nullptr) settling_->settleAfterIO(uid, settled);
  status.merge(settled);
}

// Discards staged requests in favour of the defaults. The reset comes first because it wipes the
// chip's registers, and the identity and SPI checks follow before any configuration is written.
// Everything after that is forced, as shadows from before the reset say nothing about the chip.
void AdcAD9695Rev2Primitive::initialize(tStatus& status) {
  if (status.isFatal()) return;
  state_->requestedFullScale = kDefaultFullScaleCode;
  for (uint32_t i = 0; i < 4; ++i) state_->requestedInputBuffer[i] = kDefaultInputBufferCode;
  applied_.set(defaultApplied());
  markDirty();
  common_.softReset(status);
  common_.checkChipIdentity(expectedIdentity_, status);
  common_.checkScratchPad(status);
  common_.programJesd(true, status);
  applyFullScale(true, status);
  applyInputBufferCurrents(true, status);
  common_.programClockDivider(true, status);
  common_.programOutputMode(true, status);
  adc_.interfaceConfigA.refresh(status);
}

// Warm path: a chip that still holds its frames value keeps its settings and staged requests.
// Otherwise the full bring-up runs and both settings return to their defaults.
void AdcAD9695Rev2Primitive::reinitialize(tStatus& status) {
  if (status.isFatal()) return;
  // A failed read falls back on the shadow; a register the map does not reach is reported.
  tStatus read;
  adc_.jesdFramesPerMultiframe.refresh(read);
  if (!adc_.jesdFramesPerMultiframe.inWindow) status.merge(read);
  // A chip that lost its registers (0x58D no longer holds the frames) is brought up again.
  if ((adc_.jesdFramesPerMultiframe.getRegister() & 0x1F) != (configuration_.jesdFramesPerMultiframe & 0x1Fu)) {
    initialize(status);
  }
  adc_.interfaceConfigA.refresh(status);
}

// Of the two bits, the lower equals a and the upper is set when a and b are the same: (1, 1) gives
// 3, written as 0x300. A pair with any other value changes nothing and reports no error.
void AdcAD9695Rev2Primitive::programIQRouting(uint32_t a, uint32_t b, tStatus& status) {
  if (status.isFatal()) return;
  uint32_t bits;
  if (a == 0 && b == 1) {
    bits = 0;
  } else if (a == 0 && b == 0) {
    bits = 2;
  } else if (a == 1 && b == 1) {
    bits = 3;
  } else if (a == 1 && b == 0) {
    bits = 1;
  } else {
    return;
  }
  writeBits(rx_.adcDataControl, 0x300, bits << 8, false, status);
}

// Each kind drives a pair of bits: 0 clears both, 1 sets the lower, 2 the upper, and other values
// leave the pair alone. Kinds 1 and 2 give bits 0 and 5, or 0x21. Bit 0 also decides which
// coefficient set the FIR filter stores negated, so set it before coefficients are staged.
void AdcAD9695Rev2Primitive::programIQChannelConfiguration(uint32_t kind1, uint32_t kind2, tStatus& status) {
  if (status.isFatal()) return;
  const auto apply = [&](uint32_t value, uint32_t lower, uint32_t upper) {
    const uint32_t both = (1u << lower) | (1u << upper);
    if (value == 0) setBits(rx_.adcDataControl, both, 0, status);
    if (value == 1) setBits(rx_.adcDataControl, both, 1u << lower, status);
    if (value == 2) setBits(rx_.adcDataControl, both, 1u << upper, status);
  };
  apply(kind1, 0, 4);
  apply(kind2, 1, 5);
  // One flush for both pairs, so the FPGA does not see one kind changed without the other.
  rx_.adcDataControl.flush(status, false);
}

void AdcAD9695Rev2Primitive::armSysrefCapture(tStatus& status, bool force) { common_.armSysrefCapture(force, status); }

void AdcAD9695Rev2Primitive::disarmSysrefCapture(tStatus& status, bool force) {
  common_.disarmSysrefCapture(force, status);
}

void AdcAD9695Rev2Primitive::saveDeployedSettings(tStatus& status) {
  if (status.isFatal()) return;
  state_->savedApplied = applied_->values;
  state_->savedRequested.fullScale = state_->requestedFullScale;
  for (uint32_t i = 0; i < 4; ++i) state_->savedRequested.inputBuffer[i] = state_->requestedInputBuffer[i];
}

// Needs an earlier saveDeployedSettings: the saved values start as zeros, which would otherwise
// become the requests.
void AdcAD9695Rev2Primitive::restoreDeployedSettings(tStatus& status) {
  if (status.isFatal()) return;
  // The list's record alone: nothing was written.
  AppliedValues applied = *applied_;
  // Only the values come back. The applied flags stay as they are now, so a setting marked dirty
  // since the save is still written by the next apply.
  applied.values = state_->savedApplied;
  applied_.set(applied);
  state_->requestedFullScale = state_->savedRequested.fullScale;
  for (uint32_t i = 0; i < 4; ++i) state_->requestedInputBuffer[i] = state_->savedRequested.inputBuffer[i];
}

void AdcAD9695Rev2Primitive::onListInitiate(tStatus&) {}

// An abandoned list leaves open which of its writes took effect, so nothing recorded is relied on
// afterwards.
void AdcAD9695Rev2Primitive::onListAbort(tStatus& status) {
  if (status.isFatal()) return;
  markDirty();
}

// Makes the next unforced applies write again. The recorded codes stay readable; only the flags
// drop, and the shadows of the listed registers and the reservation policy are marked with them.
void AdcAD9695Rev2Primitive::markDirty() {
  AppliedValues applied = *applied_;
  applied.fullScaleApplied = false;
  applied.inputBufferApplied = false;
  applied_.set(applied);
  arm::core::markDirty(rx_.adcDataControl);
  arm::core::markDirty(adc_.outputMode);
  arm::core::markDirty(adc_.fastDetectControl);
  arm::core::markDirty(adc_.fastDetectDwellTimeMSB);
  arm::core::markDirty(adc_.clockDividerReg);
  arm::core::markDirty(adc_.clockDividerPhaseReg);
  arm::core::markDirty(adc_.deviceIndex);
  arm::core::markDirty(adc_.inputBufferCurrentControl);
  arm::core::markDirty(adc_.inputFullScaleRange);
  common_.policy().markDirty();
  arm::core::markDirty(adc_.inputNBufferCurrentControl);
}

} // namespace cbak
