/*
 * Carries a reference clock choice from a client's reservation to the hardware. A deploy only
 * stores settings in the policy; a commit message checks them, compares them with what was last
 * applied, writes what is needed and then re-locks the FPGA clocking and the dependents, in that
 * order. A cold start programs the whole plan, while a warm start reads the source, DAC code and
 * divider back from the card and rebuilds the settings from them. The policy's coerced settings
 * say what is wanted and applied_ what the hardware was last given, and the two decide together
 * whether a commit writes.
 */
#include "primitive_framework/basecard_clock_primitive.h"

#include "platform/time/pollers.h"
#include "primitive_framework/primitive_codes.h"
#include "register_access/listmode/listmode_codes.h"

namespace cbak {

using namespace nQX9713K000::nQXAPAL000;

namespace {

constexpr uint32_t kWaitBeforeRelockUs = 50;

// The settings the hardware can be programmed with: the three sources this board selects, RefIn
// at 10 or 100 MHz, a DAC code of 12 bits (written whatever the source).
void checkSettings(const tReferenceSettings& settings, tStatus& status) {
  // One error is reported at a time, in this order: a bad source hides a bad DAC code, which hides
  // a bad RefIn frequency.
  if (settings.source > tReferenceSettings::kPxi) {
    status.setCode(BasecardClockPrimitive::kStatusBadSource, kComponentName, BasecardClockPrimitive::kSourceFile,
                   __LINE__);
  } else if (settings.calDac < 0 || settings.calDac > 0xFFF) {
    status.setCode(kStatusInvalidParameter, kComponentName, BasecardClockPrimitive::kSourceFile, __LINE__);
  } else if (settings.source == tReferenceSettings::kRefIn && settings.freq != 10000000 &&
             settings.freq != 100000000) {
    status.setCode(BasecardClockPrimitive::kStatusBadRefInFrequency, kComponentName,
                   BasecardClockPrimitive::kSourceFile, __LINE__);
  }
}

// Whether the deployed settings are what the hardware holds: the source, and what matters for it.
bool sameAsApplied(const tReferenceSettings& deployed, const tReferenceSettings& applied) {
  if (deployed.source != applied.source) return false;
  // Only the value that matters for the source is compared. With RefIn applied at 10 MHz,
  // deploying RefIn at 10 MHz with another DAC code counts as unchanged, and the new code is not
  // written.
  switch (deployed.source) {
  case tReferenceSettings::kOnboard:
  case tReferenceSettings::kPxiMaster: return deployed.calDac == applied.calDac;
  case tReferenceSettings::kRefIn:
  case tReferenceSettings::kPxi:
  case tReferenceSettings::kRefIn2: return deployed.freq == applied.freq;
  default: return false;
  }
}

} // namespace

BasecardClockPrimitive::BasecardClockPrimitive(const BasecardClockConfiguration& configuration,
                                               nLmk04828RegMap::tLmk04828RegMap& lmk,
                                               nBbCtrlCpldRegMap::tBbCtrlCpldRegMap& cpld,
                                               nCoreBasebandRegMap::tCoreBasebandRegMap& core,
                                               nJesdMgtControlRegMap::tJesdMgtControlRegMap& jesd,
                                               uint16_t expectedProductId, uint8_t expectedRevision,
                                               const tDependents& dependents,
                                               rfkyoreserve::iReservationPolicyRegistrar& reservations,
                                               tStatus& status)
    : iPrimitive(cbak::providedMessages<kSendMessage, kCheckStatus, kSetReferenceClockSource, kGetTimeSettled>()),
      lmk_(lmk), cpld_(cpld), core_(core), jesd_(jesd), expectedProductId_(expectedProductId),
      expectedRevision_(expectedRevision), snooping_(false), dependents_(dependents), outputPairRegisters_{},
      configuration_(configuration), applied_(AppliedSettings{false, tReferenceSettings{}}, forgotten),
      reservations_(reservations),
      policy_(kPolicyDescriptor, kStatusPolicy, kStatusPolicy, kStatusPolicy, kStatusPolicy, kStatusPolicy,
              kStatusPolicyConflict, status),
      policyId_() {
  if (status.isFatal()) return;
  for (uint32_t k = 0; k < BasecardClockConfiguration::kOutputPairs; ++k) {
    // Eight consecutive addresses per pair: pair 3, register 4 is 0x100 + 24 + 4 = 0x11C, and the
    // last one, pair 6, register 7, is 0x137.
    for (uint32_t j = 0; j < 8; ++j) outputPairRegisters_[k][j] = static_cast<uint16_t>(0x100 + 8 * k + j);
  }
  policy_.setCoercedSettings(kPowerOnSettings);
  policyId_ = reservations_.registerPolicy(&policy_, status);
}

BasecardClockPrimitive::~BasecardClockPrimitive() {
  // A destructor has no caller to report to, so an error from unregistering is dropped.
  tStatus unregistered;
  reservations_.unregisterPolicy(policyId_, unregistered);
}

void BasecardClockPrimitive::ConfigV1_sendMessage(const unsigned int& message, const ConfigV1_MessageType& type,
                                                  tStatus& status) {
  if (status.isFatal() || message != 0) return;
  // Asked here as well, so a caller that skips the refusal check beforehand still gets the same
  // answer before anything is written.
  if (ConfigV1_refusesMessage(message, type, status)) return;
  switch (type.value) {
  case kMessageCommit: applyReferenceSettings(false, false, status); break;
  case kMessageClearLockLost:
    // During snooping the request is ignored without an error.
    if (!snooping_) clearLockLost(status);
    break;
  default: break;
  }
}

bool BasecardClockPrimitive::ConfigV1_refusesMessage(unsigned int message, const ConfigV1_MessageType& type,
                                                     tStatus& status) {
  if (status.isFatal()) return true;
  // Other ids are not refused, and ConfigV1_sendMessage ignores them without an error.
  if (message != 0) return false;
  switch (type.value) {
  case kMessageCommit: {
    // Settings the hardware cannot take are refused before the first write; the commit marks them
    // uncommitted as it does when it refuses them itself.
    tStatus checked;
    // The checks run on a status of their own, so a warning the caller already holds does not mix
    // with their result; merge hands the outcome over at the end.
    const tReferenceSettings deployed = policy_.getCoercedSettings();
    checkSettings(deployed, checked);
    // A commit that changes the reference reads the card back and relocks the dependents, which
    // read their chips: inside a compile whose list takes any of those reads in, it is refused
    // before its first write.
    const bool writes = !applied_->applied || !sameAsApplied(deployed, applied_->settings);
    if (checked.isNotFatal() && writes && commitReadsIntoList()) {
      checked.setCode(listmodek::kStatusReadDuringCompile, kComponentName, kSourceFile, __LINE__);
    }
    if (checked.isNotFatal()) return false;
    policy_.setSettingsUncommitted(true);
    status.merge(checked);
    return true;
  }
  case kMessageNothing:
  case kMessageClearLockLost: return false;
  default: status.setCode(kStatusNotSupported, kComponentName, kSourceFile, __LINE__); return true;
  }
}

void BasecardClockPrimitive::ConfigV1_checkStatus(unsigned int id, int& flags, tStatus& status) {
  if (status.isFatal()) return;
  // flags is left untouched for an unknown id, so the caller must look at status first.
  if (id != kStatusCheckId) {
    status.setCode(kStatusResourceNotFound, kComponentName, kSourceFile, __LINE__);
    return;
  }
  // The manager refreshed the register just before asking.
  const uint32_t value = core_.clockingStatus.getRegister();
  const auto bit = [value](unsigned n) { return ((value >> n) & 1u) != 0; };
  // The flags add up. 0x000F0000 gives 0; 0x000D0100 has bit 17 clear and bit 8 set, which gives 2
  // + 8 = 10.
  flags = 0;
  if (!bit(16)) flags |= 1;
  if (!bit(17)) flags |= 2;
  if (bit(8) || !bit(19)) flags |= 8;
  if (!bit(18)) flags |= 4;
}

void BasecardClockPrimitive::BasecardConfigV1_setReferenceClockSource(const unsigned int& instance,
                                                                      ReservationClientID client,
                                                                      const tReferenceSettings* settings,
                                                                      tStatus& status) {
  if (status.isFatal() || instance != 0) return;
  if (settings == nullptr) {
    status.setCode(kStatusObjectMissing, kComponentName, kSourceFile, __LINE__);
    return;
  }
  // Nothing reaches the hardware until a commit message.
  policy_.deploySettings(client, *settings, status);
}

void BasecardClockPrimitive::BasecardConfigV1_getTimeSettled(const unsigned int&, unsigned int& time,
                                                             tStatus& status) {
  if (status.isFatal()) return;
  if (snooping_) {
    // The largest value stands in for a settle time while snooping, and the register is not read.
    time = 0xFFFFFFFFu;
    return;
  }
  // A failed read leaves the shadow's value.
  const uint32_t value = cpld_.clockingControl.lockDetectorStatus.readRegister(status);
  // The low 16 bits count in thousands: 25 becomes 25000. The largest result, 65,535,000, still
  // fits the 32-bit type.
  time = (value & 0xFFFFu) * 1000u;
}

// Brings the clock up from nothing, forcing the steps that can be forced so that no write is
// skipped on the strength of a stale shadow. The order matters: PLLs and outputs are programmed
// before the reference is applied, the dividers and outputs are synchronised after it, and the
// FPGA locks last, onto a clock that is already set up.
void BasecardClockPrimitive::initialize(tStatus& status) {
  if (status.isFatal()) return;
  policy_.setCoercedSettings(kPowerOnSettings);
  // Clearing the flag while keeping the settings makes the next commit write in full, even if this
  // bring-up fails before it records anything.
  applied_.set(AppliedSettings{false, applied_->settings});
  configureAuxDac(true, status);
  writeAuxDacOutput(configuration_.initialDacOutput != 0, configuration_.initialDacCode, true, status);
  programLmkBase(true, status);
  programPll1(true, status);
  programPll2(true, status);
  programOutputs(true, status);
  programLockDetector(true, status);
  // The re-lock is skipped because the dividers are not yet synchronised; lockFpgaClocking runs
  // below instead, and the dependents are not re-locked here.
  applyReferenceSettings(true, true, status);
  syncDividers(status);
  syncOutputs(true, status);
  lockFpgaClocking(true, status);
  if (status.isFatal()) return;
  auto& defaults = core_.lmkAutoWriteDefaults;
  const uint32_t value = defaults.readRegister(status);
  // Without this check a failed read would have its value written back with bit 31 added, changing
  // the other bits.
  if (status.isFatal()) return;
  defaults.setRegister(value | (1u << 31), status);
  defaults.flush(status, false);
  core_.fpgaClockingControl.refresh(status);
}

// Commits the policy's coerced settings. An unforced call with nothing changed only marks them
// committed; otherwise the four reference steps run, then the re-lock unless skipped.
void BasecardClockPrimitive::applyReferenceSettings(bool skipRelock, bool force, tStatus& status) {
  if (status.isFatal()) return;
  // Set first so that each early return on an error leaves the settings marked uncommitted; only
  // the two successful exits mark them committed.
  policy_.setSettingsUncommitted(true);
  // With nothing known to be applied, the shadows are no basis for skipping a write.
  if (!applied_->applied) force = true;
  const tReferenceSettings deployed = policy_.getCoercedSettings();
  // Refused before anything is written: the hardware and the applied settings stay as they were.
  checkSettings(deployed, status);
  if (status.isFatal()) return;
  if (!force && sameAsApplied(deployed, applied_->settings)) {
    policy_.markSettingsCommitted(status);
    return;
  }
  arm::places::tApplying applying;
  selectReference(deployed, force, status);
  setOscillatorPower(deployed, force, status);
  writeAuxDacOutput(configuration_.calDacOutput != 0, static_cast<uint32_t>(deployed.calDac), force, status);
  programReferenceDivider(deployed, force, status);
  // The re-lock's accesses are the dependents' own.
  applying.end();
  core_.fpgaClockingControl.refresh(status);
  if (!skipRelock) relockDependents(status);
  // A fatal error in a write or in the re-lock ends here, before the new settings are recorded or
  // marked committed.
  if (status.isFatal()) return;
  applied_.record(AppliedSettings{true, deployed}, applying);
  policy_.markSettingsCommitted(status);
}

// Replaces the coerced settings with the power-on ones and commits them without a re-lock, so
// neither the FPGA clocking nor the dependents follow the change by themselves.
void BasecardClockPrimitive::restoreDefaultReference(tStatus& status) {
  policy_.setCoercedSettings(kPowerOnSettings);
  // A separate status lets the restore run even when the caller's already holds an error, as after
  // a failed operation.
  tStatus restored;
  applyReferenceSettings(true, false, restored);
  status.merge(restored);
}

// Looks at the clock's own four maps first and asks the dependents only if none of those reads
// would go into the list. A map with no accessor counts as not reading.
bool BasecardClockPrimitive::commitReadsIntoList() const {
  const auto intoList = [](const auto& map) {
    const auto* accessor = map.getAccessor();
    return accessor != nullptr && accessor->takesAccessesIntoList();
  };
  bool reads = intoList(lmk_) || intoList(cpld_) || intoList(core_) || intoList(jesd_);
  for (size_t i = 0; i < dependents_.size() && !reads; ++i) reads = dependents_[i]->relockReadsIntoList();
  return reads;
}

void BasecardClockPrimitive::relockDependents(tStatus& status) {
  // The wait happens whatever the status holds.
  tSpinPreciseTimeout(kWaitBeforeRelockUs, nQXAPAL200_kTimeUnitMicroseconds, true).waitForTimeout();
  // The FPGA clocking comes before the dependents; if it fails, none of them is re-locked.
  lockFpgaClocking(false, status);
  if (status.isFatal()) return;
  for (size_t i = 0; i < dependents_.size(); ++i) {
    // Each dependent gets a fresh status, so one that fails does not keep the next from trying.
    tStatus relocked;
    dependents_[i]->relockPll(relocked);
    status.merge(relocked);
  }
}

// Takes over a card that is already running: the reference selection, DAC code and divider are
// read and not rewritten, and the PLL steps are left out. Only the outputs are programmed again,
// then synchronised, before the FPGA locks.
void BasecardClockPrimitive::reinitialize(tStatus& status) {
  if (status.isFatal()) return;
  // What the card holds, read from it.
  const arm::places::tApplying applying;
  // The selection the CPLD holds gives the source.
  const uint32_t selection = cpld_.clockingControl.referenceClockSelect.readRegister(status) & 0xF;
  tReferenceSettings rebuilt{tReferenceSettings::kOnboard, 0, 0};
  switch (selection) {
  case 4: rebuilt.source = tReferenceSettings::kOnboard; break;
  case 1: rebuilt.source = tReferenceSettings::kRefIn; break;
  case 2: rebuilt.source = tReferenceSettings::kPxi; break;
  default:
    // Set only when the read itself worked, so a read failure is not replaced by a bad-source
    // error.
    if (status.isNotFatal()) status.setCode(kStatusBadSource, kComponentName, kSourceFile, __LINE__);
    break;
  }
  const uint32_t dac = cpld_.auxDac.dacOutputControl[configuration_.calDacOutput != 0 ? 1 : 0].readRegister(status);
  // The code sits in bits 15:4: a register value of 0x8000 gives 0x800, or 2048.
  rebuilt.calDac = static_cast<int32_t>((dac >> 4) & 0xFFF);
  // R comes from the chip (up to 16,383): the product is taken in 64 bits and saturates.
  const uint32_t r = (readLmk(0x153, status) & 0x3F) * 256 + (readLmk(0x154, status) & 0xFF);
  // The reverse of the reference divider: R = 10 at a 10 MHz phase detector gives 100 MHz. At that
  // rate, an R of 430 or more no longer fits 32 bits and saturates.
  const uint64_t freq = uint64_t(r) * configuration_.pll1PhaseDetectorHz;
  rebuilt.freq = freq > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(freq);
  // The applied flag is carried over, not set: on a newly built primitive it is still false, so
  // the first commit after a warm start writes in full.
  applied_.record(AppliedSettings{applied_->applied, rebuilt}, applying);
  policy_.setCoercedSettings(rebuilt);
  if (status.isFatal()) return;
  programOutputs(true, status);
  syncDividers(status);
  syncOutputs(false, status);
  lockFpgaClocking(true, status);
  if (status.isFatal()) return;
  auto& defaults = core_.lmkAutoWriteDefaults;
  const uint32_t value = defaults.readRegister(status);
  if (status.isFatal()) return;
  defaults.setRegister(value | (1u << 31), status);
  defaults.flush(status, false);
}

void BasecardClockPrimitive::onStartCommitSnooping(listmodek::iListInstructionInserter*, tStatus& status) {
  // The flag affects the settle time and clear-lock-lost; commits are held back by
  // commitReadsIntoList instead.
  if (status.isNotFatal()) snooping_ = true;
}

void BasecardClockPrimitive::onStopCommitSnooping(tStatus& status) {
  if (status.isNotFatal()) snooping_ = false;
}

} // namespace cbak
