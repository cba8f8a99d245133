/*
 * Stages a pair of gain components and leaves format checks, packing and writing to the shared
 * packed-pair block. What it adds is commitGainDecrease, which compares the staged gain with the
 * last written one and writes it only if it is smaller in magnitude.
 */
#include "dsp_kernels/iq/gain.h"

namespace qxdspcontrol::v1::iqGain {

namespace {

constexpr char kFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/iqGain/CommandControl";

// Each component sign-extended from its word length, squared, the squares added.
int64_t squaredMagnitude(const GainSettings& settings) {
  const int64_t first = signExtendedRaw(settings.first);
  const int64_t second = signExtendedRaw(settings.second);
  // Components of 24 bits square to at most 2^46 each, so the sum stays within 2^47 and cannot
  // overflow.
  return first * first + second * second;
}

} // namespace

CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               tStatus& status)
    : block_(GainFxpConfigs{kFormat, kFormat},
             GainSettings{qxfxptype::Number(kUnityGain, kFormat), qxfxptype::Number(kUnityGain, kFormat)}, context,
             target) {
  context.checkVersion(1, 1, true, nullptr, nullptr, status);
  checkElement(context, getUID(), status, kFile, __LINE__);
}

CommandControl::~CommandControl() = default;

void CommandControl::getFxpConfigs(GainFxpConfigs& formats, tStatus& status) { block_.getFormats(formats, status); }

void CommandControl::deployGainSettings(const GainSettings& settings, tStatus& status) {
  block_.deploy(settings, status, kFile);
}

void CommandControl::commit(tStatus& status, bool force) { block_.commit(status, force); }

void CommandControl::commitGainDecrease(tStatus& status) {
  if (status.isFatal()) return;
  const SettingsCopy<GainSettings>& settings = block_.settings();
  if (!settings.valid) {
    // Nothing known about the block: zero gain is the one value that cannot be an increase.
    const GainSettings zero{qxfxptype::Number(0, block_.formats().first),
                            qxfxptype::Number(0, block_.formats().second)};
    block_.write(zero, status);
    return;
  }
  // An equal magnitude is not written, so a mere sign change waits for commit. Only the sum
  // counts: from 0x200000 in both components (2^43), a move to 0x280000 and 0 is written, although
  // the first component rises.
  if (squaredMagnitude(settings.working) >= squaredMagnitude(settings.deployed)) return;
  block_.write(settings.working, status);
}

void CommandControl::markDirty(tStatus& status) { block_.markDirty(status); }

} // namespace qxdspcontrol::v1::iqGain
