/*
 * Stages a frequency shift and a phase, then sends the staged values that differ from the last
 * written ones. Deploys only replace the staged pair; commit compares it with the deployed pair,
 * writes, and copies staged to deployed once the batch succeeds. The deployed pair counts only
 * while deployedValid is set, which a successful commit does and markDirty undoes.
 */
#include "dsp_kernels/freq_shift/command_control.h"

#include "dsp_kernels/shared/dsp_support.h"

namespace qxdspcontrol::v1::freqShift {

namespace {
constexpr char kFile[] = "deps/qxdspcontrol_v1/includes/qxdspcontrol/v1/freqShift/CommandControl";
} // namespace

// Both pairs start at raw 0, so only deployedValid being false makes the first commit write them,
// even when nothing was deployed.
CommandControl::CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                               tStatus& status)
    : frequencyShiftFormat_(kFrequencyShiftFormat), phaseFormat_(kPhaseFormat),
      state_(State{qxfxptype::Number(0, kFrequencyShiftFormat), qxfxptype::Number(0, kPhaseFormat),
                   qxfxptype::Number(0, kFrequencyShiftFormat), qxfxptype::Number(0, kPhaseFormat), false}),
      context_(&context), target_(&target) {
  context.checkVersion(1, 1, true, nullptr, nullptr, status);
  checkElement(context, getUID(), status, kFile, __LINE__);
}

CommandControl::~CommandControl() = default;

void CommandControl::getFrequencyShiftFxpConfig(qxfxptype::Configuration& format, tStatus& status) {
  if (status.isNotFatal()) format = frequencyShiftFormat_;
}

void CommandControl::getPhaseFxpConfig(qxfxptype::Configuration& format, tStatus& status) {
  if (status.isNotFatal()) format = phaseFormat_;
}

void CommandControl::deployFrequencyShift(const qxfxptype::Number& shift, tStatus& status) {
  if (status.isFatal()) return;
  // A refused number leaves the earlier staged shift in place for the next commit.
  if (acceptNumber(shift, frequencyShiftFormat_, status, kFile, __LINE__)) state_->frequencyShift = shift;
}

void CommandControl::deployPhase(const qxfxptype::Number& phase, tStatus& status) {
  if (status.isFatal()) return;
  if (acceptNumber(phase, phaseFormat_, status, kFile, __LINE__)) state_->phase = phase;
}

void CommandControl::commit(tStatus& status, bool force) {
  if (status.isFatal()) return;
  qxifw::WriteInstruction writes[2];
  uint64_t count = 0;
  // The writes are packed from index 0: after a good commit, a change of phase alone gives count 1
  // with the phase in writes[0].
  if (force || !state_->deployedValid || state_->frequencyShift != state_->deployedFrequencyShift)
    writes[count++] =
        context_->contextualizeWrite(kFrequencyShiftOffset, static_cast<uint64_t>(state_->frequencyShift.raw()), status);
  if (force || !state_->deployedValid || state_->phase != state_->deployedPhase)
    writes[count++] = context_->contextualizeWrite(kPhaseOffset, static_cast<uint64_t>(state_->phase.raw()), status);
  if (count == 0) return;
  // Cleared before the write, so a batch that fails leaves the flag false and the next commit
  // sends both words, including one that had not changed.
  state_->deployedValid = false;
  const auto writing = state_.writing([](State& state) { state.deployedValid = false; });
  target_->writeMany(writes, count, true, status, kBlockTimeoutMs);
  if (status.isFatal()) return;
  state_->deployedFrequencyShift = state_->frequencyShift;
  state_->deployedPhase = state_->phase;
  state_->deployedValid = true;
}

// The staged values stay; the next commit sends both even without force.
void CommandControl::markDirty(tStatus& status) {
  if (status.isNotFatal()) state_->deployedValid = false;
}

} // namespace qxdspcontrol::v1::freqShift
