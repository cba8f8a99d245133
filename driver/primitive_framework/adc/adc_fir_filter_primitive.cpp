/*
 * Stages four sets of filter coefficients and loads them into the chip on commit. Construction
 * first checks the chip grade and sets a mode through several windows. setCoefficients settles the
 * signs and stages the sets; commit compares them with the record of the last write and, if they
 * differ, writes sets 0 and 2 under device index 2 and sets 1 and 3 under index 1. Each pair goes
 * through the ADC window, which then returns to the main window before a transfer write closes the
 * pair.
 */
#include "primitive_framework/adc/adc_fir_filter_primitive.h"

#include "dsp_kernels/shared/dsp_support.h"
#include "platform/status/status_codes.h"
#include "primitive_framework/adc/adc_primitive_support.h"
#include "primitive_framework/primitive_codes.h"

namespace cbak {

namespace {

using namespace nQX9713K000::nQXAPAL000;

// Windows under which the construction reads and writes chip register 0x000.
constexpr uint32_t kProbeWindowA = 0x3480;
constexpr uint32_t kProbeWindowB = 0x3484;
constexpr uint32_t kProbeWindowC = 0x345C;
constexpr uint32_t kModeWindow = 0x8018;
constexpr uint32_t kClearWindow = 0x8234;
constexpr uint32_t kModeExpected = 3;
constexpr uint32_t kModeOther = 0x0F;

void fail(tStatus& status, int32_t code, uint64_t line) {
  status.setCode(code, kComponentName, AdcFirFilterPrimitive9695Rev2::kSourceFile, line);
}

} // namespace

AdcFirFilterPrimitive9695Rev2::AdcFirFilterPrimitive9695Rev2(tRxBasebandRegMap* rxBaseband, tAd9695Rev2RegMap* adc,
                                                             tAd9695WindowedRegMap* windowed, uint32_t windowBase,
                                                             uint8_t, tStatus& status)
    : iPrimitive(0), rxBaseband_(rxBaseband), adc_(adc), windowed_(windowed), windowBase_(windowBase) {
  if (status.isFatal()) return;
  if (rxBaseband_ == nullptr || adc_ == nullptr || windowed_ == nullptr) {
    fail(status, kStatusObjectMissing, __LINE__);
    return;
  }
  setUp(status);
}

AdcFirFilterPrimitive9695Rev2::~AdcFirFilterPrimitive9695Rev2() = default;

void AdcFirFilterPrimitive9695Rev2::setWindow(uint32_t window, tStatus& status) {
  adcwindow::setWindowEveryTime(*rxBaseband_, window, status);
}

void AdcFirFilterPrimitive9695Rev2::setUp(tStatus& status) {
  const uint32_t grade = adc_->chipGradeReg.readRegister(status) & 0xF;
  if (status.isFatal()) return;
  // Grades 0 and 1 are turned away before the window is moved, so there is nothing to put back.
  if (grade <= 1) {
    fail(status, kStatusNotSupported, __LINE__);
    return;
  }
  // One register object serves all the windows below. The window set last decides what an access
  // reaches, so the order of setWindow and access must be kept.
  auto& config = adc_->interfaceConfigA;
  bool haveC = false;
  uint32_t c = 0;
  setWindow(kProbeWindowA, status);
  const uint32_t a = config.readRegister(status);
  setWindow(kProbeWindowB, status);
  const uint32_t b = config.readRegister(status);
  setWindow(kProbeWindowC, status);
  // haveC tells a value that was really read from the initial 0; only a read value may be put back
  // into the register object further down.
  if (status.isNotFatal()) {
    c = config.readRegister(status);
    haveC = status.isNotFatal();
  }
  // Readings of 6, 0x12 and 0 give mode 3; a single different reading, such as 6, 0x12 and 1,
  // gives 0x0F.
  const uint32_t mode = (a == 6 && b == 0x12 && c == 0) ? kModeExpected : kModeOther;
  setWindow(kModeWindow, status);
  config.writeRegister(mode, status, true);
  setWindow(kClearWindow, status);
  config.writeRegister(0, status, true);

  // The register's state as the chip's main space holds it, left for the next write.
  tStatus quiet;
  // The object last wrote 0 under another window, and that must not pass for the main space's
  // content. The value read as c replaces it when there is one.
  const uint32_t restore = haveC ? c : adcwindow::logicalValue(config);
  config.setRegister(restore, quiet);
  arm::core::markDirty(config);
  tStatus dropped;
  // Tried even when a step above failed, since later accesses count on the main window; an error
  // here is not reported to the caller.
  setWindow(nAdcWindow::kMainWindow, dropped);
}

void AdcFirFilterPrimitive9695Rev2::getTraits(qxdspcontrol::v1::eq::EqTraits& traits, tStatus& status) {
  if (status.isFatal()) return;
  traits.coefficientFormat = coefficientFormat_;
  traits.scalarFormat = qxfxptype::Configuration(true, 16, 1);
  traits.taps = tapCount_;
  traits.filterMode = qxdspcontrol::v1::eq::kFilterModeFourSets;
}

bool AdcFirFilterPrimitive9695Rev2::adcDataControlBit0(tStatus& status) {
  return adcwindow::dataControlBit0(*rxBaseband_, status);
}

void AdcFirFilterPrimitive9695Rev2::setCoefficients(uint64_t count, const Number* set0, const Number* set1,
                                                    const Number* set2, const Number* set3, tStatus& status) {
  if (status.isFatal()) return;
  const Number* const sets[kBankCount] = {set0, set1, set2, set3};
  if (set0 == nullptr || set1 == nullptr || set2 == nullptr || set3 == nullptr || count != tapCount_) {
    fail(status, kStatusInvalidParameter, __LINE__);
    return;
  }
  // Every element, not only the first: a value outside its format would be written cut.
  for (const Number* set : sets) {
    for (uint64_t n = 0; n < count; ++n) {
      if (set[n].getConfiguration() != coefficientFormat_ || !qxdspcontrol::rawFitsFormat(set[n])) {
        fail(status, kStatusInvalidParameter, __LINE__);
        return;
      }
    }
  }
  // The sign is settled at staging, not at commit: if this bit changes later, the staged sets keep
  // their signs until setCoefficients is called again.
  const bool negateSet2 = adcDataControlBit0(status);
  // Leaving here keeps the previously staged sets whole when the bit could not be read.
  if (status.isFatal()) return;
  for (uint32_t s = 0; s < kBankCount; ++s) {
    // Exactly one of sets 2 and 3 is negated: set 2 when the bit is set, set 3 when it is clear.
    // Sets 0 and 1 keep their signs.
    const bool negate = (s == 2 && negateSet2) || (s == 3 && !negateSet2);
    Bank& bank = staged_->banks[s];
    bank.count = tapCount_;
    for (uint64_t n = 0; n < count; ++n) bank.taps[n] = negate ? adcwindow::negated(sets[s][n]) : sets[s][n];
  }
}

void AdcFirFilterPrimitive9695Rev2::setScalar(const Number& scalar, tStatus& status) {
  if (status.isFatal()) return;
  staged_->scalar = scalar;
}

// The sets come out as staged, with the negation already in them. restage copies them back without
// negating, so saving and restaging gives the same banks.
void AdcFirFilterPrimitive9695Rev2::saveStaged(qxdspcontrol::v1::eq::StagedSettings& into, tStatus& status) const {
  for (uint32_t s = 0; s < kBankCount && status.isNotFatal(); ++s) {
    const Bank& bank = staged_->banks[s];
    // The resize can fail, so the status is tested again before the elements are assigned.
    into.sets[s].resize(bank.count, Number(), status);
    for (uint32_t n = 0; n < bank.count && status.isNotFatal(); ++n) into.sets[s][n] = bank.taps[n];
  }
  into.scalar = staged_->scalar;
}

void AdcFirFilterPrimitive9695Rev2::restage(const qxdspcontrol::v1::eq::StagedSettings& from) {
  for (uint32_t s = 0; s < kBankCount; ++s) {
    Bank& bank = staged_->banks[s];
    // A longer set is cut to kTapCount. With a shorter one the taps past the count keep old
    // values, which do no harm because comparing and writing stop at the count.
    const size_t count = from.sets[s].size() < kTapCount ? from.sets[s].size() : kTapCount;
    bank.count = static_cast<uint8_t>(count);
    for (size_t n = 0; n < count; ++n) bank.taps[n] = from.sets[s][n];
  }
  staged_->scalar = from.scalar;
}

// Stale does more than get past the comparison in commit: it also forces the device index writes.
void AdcFirFilterPrimitive9695Rev2::invalidate() {
  Written written = *written_;
  written.deployed = false;
  written.stale = true;
  written_.set(written);
}

bool AdcFirFilterPrimitive9695Rev2::sameBanks(const Staged& staged, const Written& written) {
  // A new scalar alone is enough to make commit write the banks again.
  if (!(staged.scalar == written.scalar)) return false;
  for (uint32_t s = 0; s < kBankCount; ++s) {
    const Bank& a = staged.banks[s];
    const Bank& b = written.banks[s];
    // Equal counts are needed first, as the loop below uses one count for both banks.
    if (a.count != b.count) return false;
    for (uint32_t n = 0; n < a.count; ++n)
      if (!(a.taps[n] == b.taps[n])) return false;
  }
  return true;
}

void AdcFirFilterPrimitive9695Rev2::commit(tStatus& status, bool force) {
  if (status.isFatal()) return;
  const Staged& staged = *staged_;
  if (!force && !written_->stale && written_->deployed && sameBanks(staged, *written_)) return;
  // The banks are written whole every time (no access is skipped), so the record needs no forgetting.
  arm::places::tApplying applying;
  writeFilter(force || written_->stale, status);
  Written written = *written_;
  // A write that failed halfway may have replaced some coefficients. The record then keeps its old
  // values but loses deployed, so the next commit does not skip, even if the old sets are staged
  // again.
  written.deployed = false;
  if (status.isNotFatal()) {
    for (uint32_t s = 0; s < kBankCount; ++s) written.banks[s] = staged.banks[s];
    written.scalar = staged.scalar;
    written.deployed = true;
    written.stale = false;
  }
  written_.record(written, applying);
}

void AdcFirFilterPrimitive9695Rev2::writeFilter(bool force, tStatus& status) {
  auto& index = adc_->deviceIndex;
  const Staged& staged = *staged_;
  // Only the two selection bits change. They must be in place before the pair is written, because
  // both pairs use the same windowed registers.
  index.writeRegister((index.getRegister() & ~3u) | 2u, status, force);
  writeBankPair(staged.banks[0], staged.banks[2], status);
  index.writeRegister((index.getRegister() & ~3u) | 1u, status, force);
  writeBankPair(staged.banks[1], staged.banks[3], status);
  // The channel selection is restored even after a failed pair; its own error is merged
  // afterwards.
  tStatus fresh;
  index.writeRegister((index.getRegister() & ~3u) | (channelSelection_ & 3u), fresh, force);
  status.merge(fresh);
}

void AdcFirFilterPrimitive9695Rev2::writeBankPair(const Bank& x, const Bank& y, tStatus& status) {
  // The windowed registers are reached only while this window is set, so it comes before all the
  // accesses below.
  setWindow(windowBase_, status);
  auto& control = windowed_->progFilterControl;
  control.writeRegister((control.getRegister() & ~7u) | kFilterMode24Taps, status, true);
  // Two coefficient registers per tap: the low byte, then the high byte.
  const size_t taps = x.count < tapCount_ ? x.count : tapCount_;
  // A bank with fewer taps leaves the remaining coefficient registers untouched, and the first
  // error ends the loop.
  for (size_t n = 0; n < taps && status.isNotFatal(); ++n) {
    // Tap 3 with raw value -2 (0xFFFE) puts 0xFE into register 6 and 0xFF into register 7.
    const uint64_t raw = static_cast<uint64_t>(x.taps[n].raw());
    windowed_->coefficientBank0[2 * n].writeRegister(raw & 0xFF, status, true);
    windowed_->coefficientBank0[2 * n + 1].writeRegister((raw >> 8) & 0xFF, status, true);
  }
  const size_t yTaps = y.count < tapCount_ ? y.count : tapCount_;
  for (size_t n = 0; n < yTaps && status.isNotFatal(); ++n) {
    const uint64_t raw = static_cast<uint64_t>(y.taps[n].raw());
    windowed_->coefficientBank1[2 * n].writeRegister(raw & 0xFF, status, true);
    windowed_->coefficientBank1[2 * n + 1].writeRegister((raw >> 8) & 0xFF, status, true);
  }
  auto& gains = windowed_->progFilterGainControl;
  // Clears bits 0 to 2 and 4 to 6; bits 3 and 7 keep their values.
  gains.writeRegister(gains.getRegister() & ~0x77u, status, true);
  // With a fresh status the window goes back to the main window even when a coefficient write
  // failed.
  tStatus fresh;
  setWindow(nAdcWindow::kMainWindow, fresh);
  status.merge(fresh);
  // Comes last and only after success, the window's return included: the register belongs to the
  // main map, and a partly written pair must not be transferred.
  if (status.isNotFatal()) adc_->transferReg.writeRegister(1, status, true);
}

} // namespace cbak
