/*
 * Fills the clock plan in two passes: common values for each output pair first, then the
 * board-wide settings and the per-pair differences from a table. The frequencies and dividers are
 * plain constants that have to agree with each other, since nothing here derives one from another.
 */
#include "primitive_framework/basecard_clock_configuration.h"

namespace cbak {

namespace {

// What differs between the pairs: sdclk format, sdclk mux, sdclk delay, sdclk half step, divider,
// dclk mux, sdclk power-down, dclk format, sdclk invert, dclk invert, half-step power-down,
// digital-delay power-down.
struct tPairPlan {
  uint8_t sdclkFormat, sdclkMux, sdclkDelay, sdclkHalfStep, divider, dclkMux, sdclkPowerDown, dclkFormat, sdclkInvert,
      dclkInvert, halfStepPowerDown, delayPowerDown;
};

// Row k belongs to output pair k and its columns follow tPairPlan's field order, so reordering the
// fields changes what each row means. Row 1 reads as sdclk format 7, mux 1, delay 3, half step 1,
// divider 2.
constexpr tPairPlan kPairPlans[BasecardClockConfiguration::kOutputPairs] = {
    {1, 1, 1, 0, 16, 1, 1, 1, 0, 0, 1, 0},
    {7, 1, 3, 1, 2, 1, 1, 5, 0, 0, 0, 0},
    {6, 0, 1, 0, 25, 0, 0, 6, 1, 1, 1, 1},
    {1, 0, 1, 0, 25, 1, 1, 1, 0, 0, 0, 0},
    {5, 1, 1, 0, 2, 1, 1, 5, 0, 0, 0, 0},
    {0, 0, 1, 0, 16, 1, 1, 0, 0, 0, 0, 0},
    {0, 0, 1, 0, 16, 0, 1, 6, 1, 1, 1, 1},
};

} // namespace

BasecardClockConfiguration& initializeDefaultClockConfiguration(BasecardClockConfiguration& record) {
  // Every pair starts from the common values, then takes its own.
  for (ClockOutputPairConfiguration& pair : record.outputPairs) {
    // Of these values only the two delay counts (5 and 5) and the two drive levels (1 and 1) last;
    // the loop at the end overwrites the other twelve fields.
    pair = ClockOutputPairConfiguration{6, 0, 1, 5, 5, 0, 16, 1, 1, 1, 1, 6, 0, 0, 0, 0};
  }
  record.extendedSettling = 0;
  record.oscInFrequencyHz = 100000000;
  record.vcoFrequencyHz = 2500000000u;
  record.sysrefDivider = 250;
  record.pll1PhaseDetectorHz = 10000000;
  // Both sides of the comparison must meet here: OSCin 100 MHz / R 2 = 50 MHz, and 2.5 GHz /
  // (prescaler 2 x N 25) = 50 MHz.
  record.pll2PhaseDetectorHz = 50000000;
  record.pll1NDivider = 10;
  record.pll2RDivider = 2;
  record.pll2Prescaler = 2;
  record.pll2NDivider = 25;
  record.pll2NCalibration = 5;
  // The calibration code goes to output 1 and the initial code to output 0, so neither write
  // replaces the other.
  record.calDacOutput = 1;
  record.initialDacOutput = 0;
  record.initialDacCode = 0;
  record.clkIn1OutputMux = 0;
  record.clkIn0Enable = 1;
  record.clkIn1Enable = 1;
  record.vcoPowerDown = 1;
  record.vcoLdoPowerDown = 1;
  record.vcoSelect = 2;
  record.lmkSyncFieldLow = 7;
  record.lmkSyncFieldHigh = 6;
  for (uint32_t k = 0; k < BasecardClockConfiguration::kOutputPairs; ++k) {
    const tPairPlan& plan = kPairPlans[k];
    ClockOutputPairConfiguration& pair = record.outputPairs[k];
    pair.sdclkOutputFormat = plan.sdclkFormat;
    pair.sdclkMux = plan.sdclkMux;
    pair.sdclkDigitalDelay = plan.sdclkDelay;
    pair.sdclkHalfStep = plan.sdclkHalfStep;
    pair.dclkDivider = plan.divider;
    pair.dclkMux = plan.dclkMux;
    pair.sdclkPowerDown = plan.sdclkPowerDown;
    pair.dclkOutputFormat = plan.dclkFormat;
    pair.sdclkInvert = plan.sdclkInvert;
    pair.dclkInvert = plan.dclkInvert;
    pair.halfStepPowerDown = plan.halfStepPowerDown;
    pair.digitalDelayPowerDown = plan.delayPowerDown;
  }
  return record;
}

} // namespace cbak
