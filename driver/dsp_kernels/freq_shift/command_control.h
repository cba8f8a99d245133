// The frequency-shift block: a frequency shift at offset 0 and a phase at offset 1, each one
// 64-bit word, committed together in one acknowledged batch of what changed.
#pragma once

#include <stdint.h>

#include "dsp_kernels/shared/create_checked.h"
#include "platform/numeric/fixed_point.h"
#include "register_access/ifw/context.h"
#include "register_access/places.h"

namespace qxdspcontrol::v1::freqShift {

using tStatus = nQXAPALS100::tStatus;

class CommandControlInterface {
public:
  virtual void getFrequencyShiftFxpConfig(qxfxptype::Configuration& format, tStatus& status) = 0;
  virtual void getPhaseFxpConfig(qxfxptype::Configuration& format, tStatus& status) = 0;
  virtual void deployFrequencyShift(const qxfxptype::Number& shift, tStatus& status) = 0;
  virtual void deployPhase(const qxfxptype::Number& phase, tStatus& status) = 0;
  virtual void commit(tStatus& status, bool force) = 0;
  virtual void markDirty(tStatus& status) = 0;
  // What deploys staged for the next commit, in the live place; no hardware access. A deploy that
  // is refused or whose answer is lost puts it back, so no later commit writes it.
  struct Staged {
    qxfxptype::Number frequencyShift;
    qxfxptype::Number phase;
  };
  virtual Staged staged() const = 0;
  virtual void restage(const Staged& staged) = 0;
  virtual ~CommandControlInterface() = default;
};

class CommandControl : public CommandControlInterface {
public:
  static constexpr qxfxptype::Configuration kFrequencyShiftFormat{true, 48, 0};
  static constexpr qxfxptype::Configuration kPhaseFormat{true, 21, 0};
  static constexpr uint64_t kFrequencyShiftOffset = 0;
  static constexpr uint64_t kPhaseOffset = 1;
  static constexpr uint16_t getUID() { return 1616; }

  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  ~CommandControl() override;

  void getFrequencyShiftFxpConfig(qxfxptype::Configuration& format, tStatus& status) override;
  void getPhaseFxpConfig(qxfxptype::Configuration& format, tStatus& status) override;
  // A number in another format, or whose raw value does not fit it: -52005, nothing stored.
  void deployFrequencyShift(const qxfxptype::Number& shift, tStatus& status) override;
  void deployPhase(const qxfxptype::Number& phase, tStatus& status) override;
  void commit(tStatus& status, bool force) override;
  void markDirty(tStatus& status) override;
  Staged staged() const override { return {state_->frequencyShift, state_->phase}; }
  void restage(const Staged& staged) override {
    state_->frequencyShift = staged.frequencyShift;
    state_->phase = staged.phase;
  }

private:
  qxfxptype::Configuration frequencyShiftFormat_;
  qxfxptype::Configuration phaseFormat_;
  // Per place: what deploys staged, and what the last commit wrote.
  struct State {
    qxfxptype::Number frequencyShift;
    qxfxptype::Number phase;
    qxfxptype::Number deployedFrequencyShift;
    qxfxptype::Number deployedPhase;
    bool deployedValid = false;
  };
  arm::places::Placed<State> state_;
  const qxifw::ContextInterface* context_;
  qxifw::InstructionTarget* target_;
};

} // namespace qxdspcontrol::v1::freqShift

namespace freqshiftk::internal {

using FreqShiftCommandControlFactory =
    qxdspcontrol::SingleBlockFactory<qxdspcontrol::v1::freqShift::CommandControlInterface,
                                     qxdspcontrol::v1::freqShift::CommandControl>;

} // namespace freqshiftk::internal
