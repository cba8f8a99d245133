/*
 * Stages a set of coefficients and writes them packed two to a word, as one batch. Deploy accepts
 * or refuses the set as a whole, and commit sends the full set if the settings copy reports a
 * change or force is given. The prepared instructions sit in one buffer shared by all places,
 * while the settings are kept per place.
 */
#include "dsp_kernels/iq/impairments.h"

#include "dsp_kernels/shared/dsp_support.h"

namespace qxdspcontrol::v1::iqImpairments {

namespace {
constexpr char kFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/iqImpairments/CommandControl";
} // namespace

// The first two coefficients start at kDefaultDiagonal and the rest at raw 0; this set is staged
// until a deploy replaces it.
ImpairmentsSettings CommandControl::defaults() {
  ImpairmentsSettings settings;
  for (uint32_t i = 0; i < kCoefficientCount; ++i)
    settings.coefficients[i] = qxfxptype::Number(i < 2 ? kDefaultDiagonal : 0, kFormat);
  return settings;
}

CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               tStatus& status)
    : formats_{}, settings_(SettingsCopy<ImpairmentsSettings>(defaults())), context_(&context), target_(&target), writes_{} {
  for (qxfxptype::Configuration& format : formats_.coefficients) format = kFormat;
  context.checkVersion(1, 1, true, nullptr, nullptr, status);
  checkElement(context, getUID(), status, kFile, __LINE__);
  prepareWrites(status);
}

CommandControl::~CommandControl() = default;

// Word k goes to offset k with coefficient 2k in the low bits and 2k + 1 directly above it, so k =
// 1 packs coefficients 2 and 3. The halves are ORed, so the lower one must be masked to its word
// length or it would corrupt the upper.
void CommandControl::prepareWrites(tStatus& status) {
  const qxfxptype::Number* const c = settings_->working.coefficients;
  for (uint32_t k = 0; k < kWordCount; ++k) {
    const uint64_t word = maskedRaw(c[2 * k]) | (maskedRaw(c[2 * k + 1]) << c[2 * k].getConfiguration().wordLength());
    writes_[k] = context_->contextualizeWrite(k, word, status);
  }
}

void CommandControl::getFxpConfigs(ImpairmentsFxpConfigs& formats, tStatus& status) {
  if (status.isNotFatal()) formats = formats_;
}

void CommandControl::deployImpairmentsSettings(const ImpairmentsSettings& settings, tStatus& status) {
  if (status.isFatal()) return;
  // Every coefficient is checked before anything is stored, so one refusal keeps the previous set
  // staged whole.
  for (uint32_t i = 0; i < kCoefficientCount; ++i)
    if (!acceptNumber(settings.coefficients[i], formats_.coefficients[i], status, kFile, __LINE__)) return;
  settings_->working = settings;
  prepareWrites(status);
}

void CommandControl::commit(tStatus& status, bool force) {
  if (status.isFatal() || settings_->unchanged(force)) return;
  settings_->valid = false;
  const auto writing = settings_.writing([](auto& copy) { copy.valid = false; });
  // The words of this place's staged settings (another place may have deployed since).
  prepareWrites(status);
  target_->writeMany(writes_, kWordCount, false, status, kBlockTimeoutMs);
  settings_->written(settings_->working, status);
}

void CommandControl::markDirty(tStatus& status) {
  if (status.isNotFatal()) settings_->valid = false;
}

} // namespace qxdspcontrol::v1::iqImpairments
