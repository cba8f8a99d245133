// The calibration card's LMK04828 as a clock distributor: its fixed programming (global set-up,
// unused output groups powered down, the two used groups prepared, identity check) and the output
// step of the synthesizer's programming (the two used groups and SYSREF from entry block B).
// Registers are named by chip address; each step changes fields of the shadow, then writes the
// register when it changed or is dirty (or always, when forced).
#pragma once

#include <stdint.h>

#include "primitive_framework/primitive.h"
#include "register_access/regmap.h"
#include "regmaps/Lmk04828RegMap.h"

namespace wqtiqk {

using cbak::tStatus;

// Entry block B of the synthesizer's configuration (LMK04828 outputs), as compared byte for byte.
struct __attribute__((packed)) CalSynthOutputEntries {
  uint8_t dclkout10Divider;         // entry 9
  uint8_t dclkout12Divider;         // entry 10
  uint8_t sysrefSelect;             // entry 11
  uint8_t spare;
  uint16_t sysrefDivider;           // entry 12
  uint8_t sysrefMux;                // entry 13
  uint8_t dclkout10DigitalDelay;    // entry 14
  uint8_t dclkout12DigitalDelay;    // entry 16
  uint8_t dclkout10AnalogDelay;     // entry 15
  uint8_t dclkout12AnalogDelay;     // entry 17
  uint8_t dclkoutFormat;            // entry 18
  uint8_t sdclkoutFormat;           // entry 19
  uint8_t sdclkout11DigitalDelay;   // entry 20
  uint8_t sdclkout13DigitalDelay;   // entry 22
  uint8_t sdclkout11AnalogDelay;    // entry 21
  uint8_t sdclkout13AnalogDelay;    // entry 23
  uint8_t referenceClockMode;       // entry 24
};
static_assert(sizeof(CalSynthOutputEntries) == 18);

// One LMK04828 register change: bits under mask := value.
struct LmkStep {
  uint16_t address;
  uint8_t mask;
  uint8_t value;
};

// The registers of the LMK04828 map by chip address.
class Lmk04828Registers {
public:
  explicit Lmk04828Registers(nLmk04828RegMap::tLmk04828RegMap& map) : map_(map) {}

  // Null when the map has no register there.
  arm::tRecord32* record(uint32_t address) const;
  uint8_t shadow(uint32_t address) const;
  // Whether the shadow changed.
  bool set(uint32_t address, uint8_t mask, uint8_t value);
  void markDirty(uint32_t address);
  // Writes when dirty or forced (a register the map lacks: -52006).
  void write(uint32_t address, bool force, tStatus& status);

private:
  nLmk04828RegMap::tLmk04828RegMap& map_;
};

// What the card's initialisation marks dirty before programClockDistributor.
void markClockDistributorDirty(nLmk04828RegMap::tLmk04828RegMap& map);
void programClockDistributor(nLmk04828RegMap::tLmk04828RegMap& map, tStatus& status);
// The output step of the synthesizer's programming; enable is 0 or 1.
void programCalibrationClockOutputs(nLmk04828RegMap::tLmk04828RegMap& map, const CalSynthOutputEntries& entries,
                                    uint8_t enable, bool force, tStatus& status);

} // namespace wqtiqk
