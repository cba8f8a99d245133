// The board's clock plan: what the basecard clock primitive programs into the LMK04828, the clock
// logic of the control CPLD and the JESD transceivers' LMK sync control. A plain record copied by
// value; the basecard manager keeps one and the clock primitive its own.
#pragma once

#include <stdint.h>

namespace cbak {

// One LMK04828 output pair k (chip registers 0x100 + 8k to 0x107 + 8k). Flags are bytes of which
// only bit 0 reaches the chip.
struct ClockOutputPairConfiguration {
  uint32_t sdclkOutputFormat;     // 0x107 bits 6:4
  uint8_t sdclkMux;               // 0x104 bit 5
  uint8_t sdclkDigitalDelay;      // 0x104 bits 4:1
  uint8_t digitalDelayHighCount;  // 0x101 and 0x102 bits 7:4
  uint8_t digitalDelayLowCount;   // 0x101 and 0x102 bits 3:0
  uint8_t sdclkHalfStep;          // 0x104 bit 0
  uint8_t dclkDivider;            // 0x100 bits 4:0
  uint32_t dclkMux;               // 0x103 bits 1:0
  uint8_t sdclkPowerDown;         // 0x106 bit 0
  uint8_t inputDriveLevel;        // 0x100 bit 5
  uint8_t outputDriveLevel;       // 0x100 bit 6
  uint32_t dclkOutputFormat;      // 0x107 bits 2:0
  uint8_t sdclkInvert;            // 0x107 bit 7
  uint8_t dclkInvert;             // 0x107 bit 3
  uint8_t halfStepPowerDown;      // 0x106 bit 6
  uint8_t digitalDelayPowerDown;  // 0x106 bit 7
};

struct BasecardClockConfiguration {
  static constexpr uint32_t kOutputPairs = 7;

  uint8_t extendedSettling;        // nonzero: four 200 ms waits in the bring-up
  uint32_t oscInFrequencyHz;       // gives the OSCin frequency code
  uint32_t vcoFrequencyHz;         // carried, read by no step
  uint16_t sysrefDivider;          // 13 bits
  uint32_t pll1PhaseDetectorHz;    // the reference divider is the reference frequency over this
  uint32_t pll2PhaseDetectorHz;    // carried, read by no step
  uint16_t pll1NDivider;           // 14 bits
  uint16_t pll2RDivider;           // 12 bits
  uint8_t pll2Prescaler;           // 3 bits
  uint32_t pll2NDivider;           // 18 bits
  uint32_t pll2NCalibration;       // 18 bits
  uint8_t calDacOutput;            // auxiliary DAC output carrying calDac: nonzero = output 1
  uint8_t initialDacOutput;        // output written once at bring-up with initialDacCode
  uint16_t initialDacCode;         // 12 bits
  uint32_t clkIn1OutputMux;        // LMK 0x147 bits 3:2
  uint8_t clkIn0Enable;            // LMK 0x146 bit 3
  uint8_t clkIn1Enable;            // LMK 0x146 bit 4
  uint8_t vcoPowerDown;            // LMK 0x140 bit 5
  uint8_t vcoLdoPowerDown;         // LMK 0x140 bit 6
  uint32_t vcoSelect;              // LMK 0x138 bits 6:5
  uint8_t lmkSyncFieldLow;         // LMK sync control, low field
  uint8_t lmkSyncFieldHigh;        // LMK sync control, high field
  ClockOutputPairConfiguration outputPairs[kOutputPairs];
};

// Fills the whole record with this board's clock plan and returns it.
BasecardClockConfiguration& initializeDefaultClockConfiguration(BasecardClockConfiguration& record);

} // namespace cbak
