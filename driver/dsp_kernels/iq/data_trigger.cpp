/*
 * Drives a trigger block whose type is read once at construction and decides what the other
 * methods do. For the power-edge type, deploy checks and stages the settings and commit writes
 * them as two words, skipping the writes when the settings copy reports no change. For another
 * type, deploy and the format getter report an error.
 */
#include "dsp_kernels/iq/data_trigger.h"

#include "dsp_kernels/shared/dsp_support.h"

namespace qxdspcontrol::v1::iqDataTrigger {

namespace {

using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;

constexpr char kFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/iqDataTrigger/CommandControl";

} // namespace

CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               tStatus& status)
    : thresholdFormat_(kThresholdFormat), settings_(SettingsCopy<PowerEdgeSettings>(PowerEdgeSettings{true, 0, qxfxptype::Number(0, kThresholdFormat)})),
      context_(&context), target_(&target) {
  checkElement(context, getUID(), status, kFile, __LINE__);
  context.checkVersion(1, 1, true, nullptr, nullptr, status);
  // The type is kept for the object's lifetime, so later calls test it without reading the
  // hardware again.
  triggerType_ = static_cast<uint32_t>(readBlockRegister(context, target, kTypeOffset, status));
  if (status.isNotFatal() && triggerType_ != kPowerEdgeType) setCode(status, kStatusInvalidParameter, kFile, __LINE__);
}

CommandControl::~CommandControl() = default;

// Takes the caller's line so that the error points at the method that was refused, not at this
// helper.
bool CommandControl::isPowerEdge(tStatus& status, uint64_t line) const {
  if (triggerType_ == kPowerEdgeType) return true;
  setCode(status, kStatusInvalidParameter, kFile, line);
  return false;
}

void CommandControl::getPowerEdgeFxpConfigs(qxfxptype::Configuration& format, tStatus& status) {
  if (status.isFatal() || !isPowerEdge(status, __LINE__)) return;
  format = thresholdFormat_;
}

void CommandControl::deployPowerEdgeSettings(const PowerEdgeSettings& settings, tStatus& status) {
  if (status.isFatal() || !isPowerEdge(status, __LINE__)) return;
  if (!acceptNumber(settings.threshold, thresholdFormat_, status, kFile, __LINE__)) return;
  settings_->working = settings;
}

void CommandControl::commit(tStatus& status, bool force) {
  // Unlike deploy, a commit on another trigger type returns without touching the status.
  if (status.isFatal() || triggerType_ != kPowerEdgeType || settings_->unchanged(force)) return;
  settings_->valid = false;
  const auto writing = settings_.writing([](auto& copy) { copy.valid = false; });
  const PowerEdgeSettings& s = settings_->working;
  // The flag is widened to 64 bits before the shift, and the 32-bit value cannot reach bit 63:
  // flag true with value 5 gives 0x8000000000000005.
  writeBlockRegister(*context_, *target_, kFlagValueOffset, (uint64_t{s.flag} << 63) | s.value, false, status);
  // Sent even when only the flag or value changed, since the settings are compared as a whole.
  writeBlockRegister(*context_, *target_, kThresholdOffset, static_cast<uint64_t>(s.threshold.raw()), false, status);
  settings_->written(s, status);
}

void CommandControl::markDirty(tStatus& status) {
  if (status.isNotFatal()) settings_->valid = false;
}

} // namespace qxdspcontrol::v1::iqDataTrigger
