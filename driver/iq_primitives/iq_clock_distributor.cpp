/*
 * Brings up an LMK04828 over its register map and sets the two clock output pairs, 10/11 and
 * 12/13, that the calibration card uses. Register changes go through Lmk04828Registers, which
 * finds a record by chip address, alters its shadow under a mask and flushes it. The fixed
 * programming runs from tables and stops at the identity check if the chip does not answer as
 * expected. The output step writes the configurable dividers, delays, formats and SYSREF settings.
 * Marking registers dirty beforehand makes unforced writes go out even where the shadow already
 * holds the wanted value.
 */
#include "iq_primitives/iq_clock_distributor.h"

#include "iq_primitives/iq_register_steps.h"
#include "register_access/regmap_tables.h"

namespace wqtiqk {

namespace {

using namespace nQX9713K000::nQXAPAL000;
constexpr char kSourceFile[] = "source/qx9713k/primitives/IqCalSynthPrimitive/CalSynthMax2871Primitive";

// The fixed programming, in write order.
constexpr LmkStep kBeforeIdentity[] = {
    {0x000, 0x90, 0x10},  // RESET 0, SPI_3WIRE_DIS 1
    {0x002, 0x01, 0x00},  // POWERDOWN 0
    // Output groups 0 to 8 powered down, both formats off.
    {0x106, 0xF9, 0xF9}, {0x107, 0x77, 0x00}, {0x10E, 0xF9, 0xF9}, {0x10F, 0x77, 0x00},
    {0x116, 0xF9, 0xF9}, {0x117, 0x77, 0x00}, {0x11E, 0xF9, 0xF9}, {0x11F, 0x77, 0x00},
    {0x126, 0xF9, 0xF9}, {0x127, 0x77, 0x00},
    // Groups 10 and 12: bypass, SYSREF output, powered, formats 6.
    {0x12B, 0x03, 0x02}, {0x12C, 0x20, 0x20}, {0x12E, 0xF9, 0x30}, {0x12F, 0x77, 0x66},
    {0x133, 0x03, 0x02}, {0x134, 0x20, 0x20}, {0x136, 0xF9, 0x30}, {0x137, 0x77, 0x66},
    {0x138, 0x6F, 0x40},  // VCO_MUX CLKin1, OSCout_FMT 0
    {0x139, 0x07, 0x00},  // SYSREF_CLKin0_MUX 0, SYSREF_MUX 0
    {0x13C, 0x1F, 0x00},  // SYSREF_DDLY 8
    {0x13D, 0xFF, 0x08},
    {0x13E, 0x03, 0x03},  // SYSREF_PULSE_CNT 3
    {0x141, 0xFF, 0x00},  // dynamic digital delays off
    {0x142, 0x0F, 0x00},
    {0x144, 0xFF, 0x9F},  // SYNC disables
    {0x145, 0xFF, 0x7F},
    {0x173, 0x60, 0x60},  // PLL2 powered down
    {0x146, 0x3F, 0x07},  // clock inputs
    {0x147, 0x7F, 0x03},
    {0x148, 0x3F, 0x33},
    {0x149, 0x7F, 0x42},
    {0x14A, 0x3F, 0x02},
    {0x17C, 0xFF, 0x15},  // OPT_REG_1 and 2
    {0x17D, 0xFF, 0x33},
};

// The chip's identity: ID_PROD low and high byte, ID_MASKREV.
constexpr LmkStep kIdentity[] = {{0x005, 0xFF, 0x5B}, {0x004, 0xFF, 0xD0}, {0x006, 0xFF, 0x20}};

// Leaves 0x143 at 0x11, so bit 5, the SYNC_POL bit the output step toggles, starts at 0.
constexpr LmkStep kAfterIdentity[] = {
    {0x150, 0x41, 0x40},
    {0x140, 0xFF, 0xF1},
    {0x143, 0xFF, 0x11},  // SYNC_EN 1, SYNC_MODE 1
    {0x156, 0xFF, 0x01},  // CLKin1_R low byte 1
};

// Marked dirty by the card's initialisation.
constexpr uint16_t kMarked[] = {0x000, 0x002, 0x12A, 0x132, 0x138, 0x139, 0x13A, 0x13B, 0x13E, 0x140, 0x141,
                                0x142, 0x143, 0x144, 0x145, 0x146, 0x147, 0x148, 0x149, 0x14A, 0x150, 0x156, 0x173};
// Offsets within a group of eight registers. Offset 2 is left out, and kMarked names it separately
// for the last two groups, as 0x12A and 0x132.
constexpr uint8_t kMarkedInGroup[] = {0, 1, 3, 4, 5, 6, 7};

template <size_t N>
void apply(Lmk04828Registers& lmk, const LmkStep (&steps)[N], tStatus& status) {
  // Each step is written before the next is set, so table order is write order. A fatal status
  // leaves the remaining shadows untouched.
  for (const LmkStep& step : steps) {
    if (status.isFatal()) return;
    lmk.set(step.address, step.mask, step.value);
    lmk.write(step.address, false, status);
  }
}

} // namespace

// The map is keyed by byte address, four per chip register, so 0x143 is looked up as 0x50C. The
// table gives the record's offset inside the map object. An address without a record yields null,
// which callers must check.
arm::tRecord32* Lmk04828Registers::record(uint32_t address) const {
  const arm::tMapInfo& info = nLmk04828RegMap::tLmk04828RegMap::kRegMapInfo;
  const int32_t index = arm::engine::findKey(info.lookup, address * 4);
  if (index < 0 || static_cast<uint32_t>(index) >= info.recordCount) return nullptr;
  return reinterpret_cast<arm::tRecord32*>(reinterpret_cast<char*>(&map_) + info.records[index].member);
}

uint8_t Lmk04828Registers::shadow(uint32_t address) const {
  const arm::tRecord32* r = record(address);
  return r != nullptr ? static_cast<uint8_t>(r->shadow) : 0;
}

// Bits outside the mask keep their shadow value, and value bits outside it are dropped: 0xFF with
// mask 0xF9 and value 0x30 becomes 0x36. False means either no change or no such record. An
// unchanged value leaves an existing dirty mark alone.
bool Lmk04828Registers::set(uint32_t address, uint8_t mask, uint8_t value) {
  arm::tRecord32* r = record(address);
  if (r == nullptr) return false;
  const uint32_t next = (r->shadow & ~uint32_t{mask}) | (value & mask);
  if (next == r->shadow) return false;
  arm::core::setWhole(*r, next, 0);
  return true;
}

void Lmk04828Registers::markDirty(uint32_t address) {
  if (arm::tRecord32* r = record(address)) arm::core::markDirty(*r);
}

void Lmk04828Registers::write(uint32_t address, bool force, tStatus& status) {
  if (status.isFatal()) return;
  // Checked here because set and markDirty pass over an unmapped address silently; the write is
  // where it gets reported.
  if (record(address) == nullptr) {
    refuse(status, kStatusResourceNotFound, kSourceFile, __LINE__);
    return;
  }
  map_.flush(address * 4, force, status, 0);
}

void markClockDistributorDirty(nLmk04828RegMap::tLmk04828RegMap& map) {
  Lmk04828Registers lmk(map);
  for (uint16_t address : kMarked) lmk.markDirty(address);
  // Group bases run from 0x100 to 0x130 in steps of eight.
  for (uint32_t group = 0; group < 7; ++group) {
    for (uint8_t offset : kMarkedInGroup) lmk.markDirty(0x100 + 8 * group + offset);
  }
}

// Writes are unforced, so registers already clean at their wanted value rely on
// markClockDistributorDirty having run first to be sent again.
void programClockDistributor(nLmk04828RegMap::tLmk04828RegMap& map, tStatus& status) {
  if (status.isFatal()) return;
  Lmk04828Registers lmk(map);
  apply(lmk, kBeforeIdentity, status);
  // The identity registers are read-side records: read one by one, the first mismatch ends it.
  const auto matches = [&status](uint32_t value, const LmkStep& expected) {
    // The read has already happened as the argument; if it failed, its own status stands and no
    // mismatch is added.
    if (status.isFatal()) return false;
    if ((value & 0xFF) == expected.value) return true;
    refuse(status, kStatusDeviceState, kSourceFile, __LINE__);
    return false;
  };
  if (!matches(map.productIdLSBReg.readRegister(status), kIdentity[0])) return;
  if (!matches(map.productIdMSBReg.readRegister(status), kIdentity[1])) return;
  if (!matches(map.revisionIdReg.readRegister(status), kIdentity[2])) return;
  apply(lmk, kAfterIdentity, status);
}

void programCalibrationClockOutputs(nLmk04828RegMap::tLmk04828RegMap& map, const CalSynthOutputEntries& e,
                                    uint8_t enable, bool force, tStatus& status) {
  if (status.isFatal()) return;
  Lmk04828Registers lmk(map);
  const uint8_t on = enable != 0 ? 1 : 0;
  // Writes one register after its steps; whether it was written.
  const auto step = [&](uint32_t address, uint8_t mask, uint8_t value) {
    if (status.isFatal()) return false;
    lmk.set(address, mask, value);
    arm::tRecord32* r = lmk.record(address);
    // Taken after the set, which may have dirtied the record, and before the write, which may
    // clear that mark.
    const bool writes = force || (r != nullptr && r->dirty) || r == nullptr;
    lmk.write(address, force, status);
    return writes && status.isNotFatal();
  };
  step(0x002, 0x01, on ? 0 : 1);
  // With outputs on, divider 4 gives 0x64; off, it gives 0x04. Only five divider bits fit, so 32
  // lands as 0.
  step(0x128, 0x7F, static_cast<uint8_t>((on << 6) | (on << 5) | (e.dclkout10Divider & 0x1F)));
  step(0x130, 0x7F, static_cast<uint8_t>((on << 6) | (on << 5) | (e.dclkout12Divider & 0x1F)));
  step(0x129, 0xFF, e.dclkout10DigitalDelay);
  bool syncDelay = step(0x12A, 0xFF, e.dclkout10DigitalDelay);
  step(0x131, 0xFF, e.dclkout12DigitalDelay);
  // The step stands left of the || so that it runs even when 0x12A was already written; the other
  // way round, 0x132 would be skipped.
  syncDelay = step(0x132, 0xFF, e.dclkout12DigitalDelay) || syncDelay;
  if (syncDelay) {
    // SYNC_POL toggled to take the new delays.
    constexpr uint8_t kPolarities[] = {0, 1, 0};
    for (uint8_t polarity : kPolarities) {
      lmk.set(0x143, 0x20, static_cast<uint8_t>(polarity << 5));
      // Forced, because the first polarity usually equals the shadow and would otherwise not be
      // sent. From 0x11 the chip sees 0x11, 0x31, 0x11.
      lmk.write(0x143, true, status);
    }
  }
  // Selects 2 only for divider 1 without analog delay, and 1 otherwise. Divider 1 with delay 0
  // gives 0x02 in 0x12B; with delay 3 it gives 0x19.
  const auto dclkMux = [](uint8_t divider, uint8_t analogDelay) -> uint8_t {
    if (divider != 1) return 1;
    return analogDelay == 0 ? 2 : 1;
  };
  step(0x12B, 0xFB, static_cast<uint8_t>(((e.dclkout10AnalogDelay & 0x0F) << 3) |
                                         dclkMux(e.dclkout10Divider, e.dclkout10AnalogDelay)));
  step(0x133, 0xFB, static_cast<uint8_t>(((e.dclkout12AnalogDelay & 0x0F) << 3) |
                                         dclkMux(e.dclkout12Divider, e.dclkout12AnalogDelay)));
  // The select lands in bit 5 and the delay in bits 1 to 4: select 1 with delay 2 gives 0x24. Both
  // pairs share one select.
  step(0x12C, 0x3E, static_cast<uint8_t>(((e.sysrefSelect & 1) << 5) | ((e.sdclkout11DigitalDelay & 0x0F) << 1)));
  step(0x134, 0x3E, static_cast<uint8_t>(((e.sysrefSelect & 1) << 5) | ((e.sdclkout13DigitalDelay & 0x0F) << 1)));
  step(0x12D, 0x1F, static_cast<uint8_t>(0x10 | (e.sdclkout11AnalogDelay & 0x0F)));
  step(0x135, 0x1F, static_cast<uint8_t>(0x10 | (e.sdclkout13AnalogDelay & 0x0F)));
  // Disabled outputs get format 0 whatever the entries ask; enabled, formats 6 and 6 give 0x66.
  const uint8_t formats = on ? static_cast<uint8_t>(((e.sdclkoutFormat & 7) << 4) | (e.dclkoutFormat & 7)) : 0;
  step(0x12F, 0x77, formats);
  step(0x137, 0x77, formats);
  // The divider's 13 bits are split over two registers: 3000 (0x0BB8) goes out as 0x0B, then 0xB8.
  // Higher bits are dropped.
  step(0x13A, 0x1F, static_cast<uint8_t>((e.sysrefDivider >> 8) & 0x1F));
  step(0x13B, 0xFF, static_cast<uint8_t>(e.sysrefDivider & 0xFF));
  // Comes last, so the SYSREF source is selected after its divider and the output delays are
  // written.
  step(0x139, 0x03, static_cast<uint8_t>(e.sysrefMux & 3));
}

} // namespace wqtiqk
