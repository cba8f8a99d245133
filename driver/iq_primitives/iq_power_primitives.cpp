/*
 * Runs the cards' power-up as tables of steps: each step sets bits in one register, writes it and
 * sleeps if it has a wait. The card's own rails come first, then the main rails from a shared
 * table, and a fatal status ends the run at the step where it appears.
 */
#include "iq_primitives/iq_power_primitives.h"

#include "iq_primitives/iq_register_steps.h"
#include "platform/time/pollers.h"

namespace wqtiqk {

namespace {

using nQX9713K000::nQXAPAL000::tSleepEfficientTimeout;

enum tPowerRegister : uint8_t { kClocking, kSwitching, kMain };

struct Step {
  tPowerRegister reg;
  uint32_t bits;
  uint32_t waitMs;
};

// The output card's clocking and switching rails.
constexpr Step kOutFirst[] = {
    {kClocking, 0xC, 10}, {kSwitching, 0xF, 10}, {kSwitching, 0xB0, 10}, {kSwitching, 0xF00, 10}, {kSwitching, 0xB000, 10},
};

// The input card's switching rails.
constexpr Step kInFirst[] = {
    {kSwitching, 0xF, 10},
    {kSwitching, 0xF0, 10},
};

// Then the main rails, the same on both cards: each enable with its pulse.
constexpr Step kMainRails[] = {
    {kMain, 0xC000, 500}, {kMain, 0xC0000, 500}, {kMain, 0xC, 10}, {kMain, 0xC00000, 10}, {kMain, 0xC0, 10}, {kMain, 0xC00, 0},
};

// n ms plus one tick of the efficient timebase, slept.
void sleepFor(uint32_t ms) {
  tSleepEfficientTimeout wait(ms, nQXAPAL200_kTimeUnitMilliseconds, true);
  wait.waitForTimeout();
}

template <class Reg>
void setAndWrite(Reg& reg, uint32_t bits, tStatus& status) {
  // Bits are only added, so levels set by earlier steps stay in the word. Writing regardless of
  // the dirty flag makes a repeated power-up send every step again.
  setBits(reg, bits, bits);
  writeAlways(reg, status);
}

template <size_t N, class Apply>
void runSequence(const Step (&sequence)[N], Apply&& apply, tStatus& status) {
  for (const Step& step : sequence) {
    if (status.isFatal()) return;
    apply(step, status);
    // A failed write skips its wait, and the test at the top makes a following sequence with the
    // same status do nothing.
    if (status.isFatal()) return;
    if (step.waitMs != 0) sleepFor(step.waitMs);
  }
}

} // namespace

IqOutPowerPrimitive::IqOutPowerPrimitive(tMap* map, tStatus&)
    : iPrimitive(cbak::providedMessages<>()), map_(map) {}

void IqOutPowerPrimitive::powerUp(tStatus& status) {
  const auto apply = [this](const Step& step, tStatus& s) {
    switch (step.reg) {
    case kClocking: setAndWrite(map_->clockingPowerControl, step.bits, s); break;
    case kSwitching: setAndWrite(map_->dcDcSwitchingPowerControl, step.bits, s); break;
    case kMain: setAndWrite(map_->mainPowerControl, step.bits, s); break;
    }
  };
  // The waits add up to 50 ms here and 1030 ms for the main rails, plus one tick for each sleep.
  runSequence(kOutFirst, apply, status);
  runSequence(kMainRails, apply, status);
}

IqInPowerPrimitive::IqInPowerPrimitive(tMap* map, tStatus&) : iPrimitive(cbak::providedMessages<>()), map_(map) {}

void IqInPowerPrimitive::powerUp(tStatus& status) {
  const auto apply = [this](const Step& step, tStatus& s) {
    // Both tables run here name only kSwitching and kMain; a kClocking step would land in the main
    // register.
    if (step.reg == kSwitching) {
      setAndWrite(map_->dcDcSwitchingPowerControl, step.bits, s);
    } else {
      setAndWrite(map_->mainPowerControl, step.bits, s);
    }
  };
  runSequence(kInFirst, apply, status);
  runSequence(kMainRails, apply, status);
}

} // namespace wqtiqk
