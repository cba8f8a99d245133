/*
 * Keeps a staged pair of offsets and brings the chip to it on commit. setOffsets only checks and
 * stages; commit compares the staged pair with the record of the last write, selects one channel
 * at a time through the device index and has writeOffset split each value over two windowed
 * registers. The record counts as deployed only when these writes succeeded, so after a failure
 * the next commit writes both offsets again.
 */
#include "primitive_framework/adc/adc_digital_offset_primitive.h"

#include "dsp_kernels/shared/dsp_support.h"
#include "platform/status/status_codes.h"
#include "primitive_framework/adc/adc_primitive_support.h"
#include "primitive_framework/primitive_codes.h"

namespace cbak {

namespace {

using namespace nQX9713K000::nQXAPAL000;

void fail(tStatus& status, int32_t code, uint64_t line) {
  status.setCode(code, kComponentName, AdcDigitalOffsetPrimitive9695Rev2::kSourceFile, line);
}

} // namespace

AdcDigitalOffsetPrimitive9695Rev2::AdcDigitalOffsetPrimitive9695Rev2(tRxBasebandRegMap* rxBaseband,
                                                                     tAd9695Rev2RegMap* adc,
                                                                     tAd9695WindowedRegMap* windowed,
                                                                     uint32_t windowBase, uint8_t, tStatus& status)
    : iPrimitive(0), rxBaseband_(rxBaseband), adc_(adc), windowed_(windowed), windowBase_(windowBase) {
  if (status.isFatal()) return;
  if (rxBaseband_ == nullptr || adc_ == nullptr || windowed_ == nullptr) {
    fail(status, kStatusObjectMissing, __LINE__);
    return;
  }
  adc_->chipGradeReg.refresh(status);
  // The new record starts out stale, so this writes even without force.
  commit(status, false);
}

AdcDigitalOffsetPrimitive9695Rev2::~AdcDigitalOffsetPrimitive9695Rev2() = default;

void AdcDigitalOffsetPrimitive9695Rev2::getFixedPointConfigurations(OffsetFxpConfigs& formats, tStatus& status) {
  if (status.isFatal()) return;
  formats.first = iFormat_;
  formats.second = qFormat_;
}

void AdcDigitalOffsetPrimitive9695Rev2::setOffsets(const OffsetSettings& settings, tStatus& status) {
  if (status.isFatal()) return;
  if (settings.first.getConfiguration() != iFormat_ || settings.second.getConfiguration() != qFormat_ ||
      !qxdspcontrol::rawFitsFormat(settings.first) || !qxdspcontrol::rawFitsFormat(settings.second)) {
    fail(status, kStatusInvalidParameter, __LINE__);
    return;
  }
  staged_->i = settings.first;
  staged_->q = settings.second;
}

// The recorded values stay; the flags alone make the next commit write when the offsets are
// unchanged.
void AdcDigitalOffsetPrimitive9695Rev2::invalidate() {
  Written written = *written_;
  written.deployed = false;
  written.stale = true;
  written_.set(written);
}

void AdcDigitalOffsetPrimitive9695Rev2::commit(tStatus& status, bool force) {
  if (status.isFatal()) return;
  const Staged staged = *staged_;
  const Written& last = *written_;
  if (!last.stale && !force && last.deployed && staged.i == last.i && staged.q == last.q) return;
  // Both offsets are written whole every time.
  arm::places::tApplying applying;
  auto& index = adc_->deviceIndex;
  // The low two bits must select the channel before its offset is written; the other index bits
  // are kept.
  index.writeRegister((index.getRegister() & ~3u) | 2u, status, force);
  writeOffset(staged.i, false, true, status);
  index.writeRegister((index.getRegister() & ~3u) | 1u, status, force);
  // The sign is applied only on the way to the chip: stage and record both hold the caller's
  // value, so the comparison above stays valid.
  const bool negateQ = adcwindow::dataControlBit0(*rxBaseband_, status);
  writeOffset(staged.q, negateQ, true, status);
  Written written = *written_;
  written.deployed = false;
  if (status.isNotFatal()) {
    written = {staged.i, staged.q, true, false};
  }
  // A status of its own, so an earlier error does not leave a single channel selected.
  tStatus fresh;
  index.writeRegister((index.getRegister() & ~3u) | (channelSelection_ & 3u), fresh, true);
  applying.end();
  written_.record(written, applying);
  status.merge(fresh);
}

void AdcDigitalOffsetPrimitive9695Rev2::writeOffset(const Number& value, bool negate, bool force, tStatus& status) {
  if (status.isFatal()) return;
  adcwindow::setWindowWhenNeeded(*rxBaseband_, windowBase_, force, status);
  // The raw bits sign-extended from the format's word length (a 10-bit pattern 0x3FF is -1).
  int32_t v = static_cast<int16_t>(static_cast<uint64_t>(qxdspcontrol::signExtendedRaw(value)) & 0xFFFF);
  if (negate) {
    // Negating -512 gives 512, whose low ten bits (0x200) would read as -512 again; it is held at
    // 511.
    v = -v;
    if (v > kLargestOffset) v = kLargestOffset;
  }
  // The upper two bits first, then the lower eight.
  auto& msb = windowed_->adcOffsetAdjust2MSBControl;
  // For -3 the ten bits are 0x3FD: 3 goes here and 0xFD into the lower register.
  msb.writeRegister((msb.getRegister() & ~3u) | ((static_cast<uint32_t>(v) >> 8) & 3u), status, force);
  auto& lsb = windowed_->adcOffsetAdjust2LSBControl;
  lsb.writeRegister((lsb.getRegister() & ~0xFFu) | (static_cast<uint32_t>(v) & 0xFFu), status, force);
  // The window has been moved by now, so its return to the main window is tried even after a
  // failed write.
  tStatus fresh;
  adcwindow::setWindowWhenNeeded(*rxBaseband_, nAdcWindow::kMainWindow, force, fresh);
  status.merge(fresh);
}

} // namespace cbak
