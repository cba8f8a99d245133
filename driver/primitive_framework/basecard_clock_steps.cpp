// The basecard clock's programming steps: what each writes, in order.
#include "platform/time/pollers.h"
#include "primitive_framework/basecard_clock_primitive.h"

namespace cbak {

using namespace nQX9713K000::nQXAPAL000;

namespace {

// As a mask it clears the whole kept word in writeLmk, so the value replaces it instead of merging
// with older bits.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// A typed register: the bits of mask take value in the shadow (dirty when that changes it).
template <class Register>
void setBits(Register& reg, uint32_t mask, uint32_t value, tStatus& status) {
  // Bits of value outside mask are dropped and bits of the register outside mask are kept. With a
  // shadow of 0x35, mask 0x0F and value 0xF2 the result is 0x32. The sum is done in 32 bits and
  // then narrowed to the register's word type.
  reg.setRegister(static_cast<typename Register::tWord>((reg.getRegister() & ~mask) | (value & mask)), status);
}

template <class Register>
void writeBits(Register& reg, uint32_t mask, uint32_t value, bool force, tStatus& status) {
  // Only the shadow changes here. The flush below sends it, and force asks for the write even when
  // the bits were already right.
  setBits(reg, mask, value, status);
  reg.flush(status, force);
}

// programLmkBase, row by row. A row's value is its constant bits with, for the rows the clock plan
// fills, the plan's bits added in code.
enum tLmkRowKind : uint8_t { kRowWrite, kRowVerifyIdentity, kRowReadBack, kRowExtendedWait };
enum tLmkPlanBits : uint8_t {
  kPlanNone,
  kPlanClkIn1Mux,        // bits 3:2
  kPlanClkInEnables,     // bits 3 and 4
  kPlanPll2NCal2,        // bits 17:16 of the N calibration divider in bits 1:0
  kPlanPll2NCal1,        // bits 15:8
  kPlanPll2NCal0,        // bits 7:0
  kPlanVcoPowerDowns,    // bits 5 and 6
  kPlanVcoSelect,        // bits 6:5
};
// One step of programLmkBase. The plan's bits are ORed into value before mask is applied, so a row
// with a plan keeps those bits zero in value. mask is 32 bits wide to hold kAll and the inverted
// mask of row 29, although value is a byte.
struct tLmkRow {
  tLmkRowKind kind;
  uint16_t chip;
  uint32_t mask;
  uint8_t value;
  tLmkPlanBits plan;
};

// The order matters: the identity check in row 8 ends the sequence on a foreign chip before rows 9
// to 46 are written, and the VCO power bits of row 34 are read back and given their settling time
// before row 37. Masks narrower than a byte leave the other bits as the shadow has them.
constexpr tLmkRow kLmkBaseRows[] = {
    {kRowWrite, 0x002, 0x01, 0x00, kPlanNone},           // 1: chip powered up
    {kRowWrite, 0x000, 0x90, 0x10, kPlanNone},           // 2
    {kRowWrite, 0x171, kAll, 0xAA, kPlanNone},           // 3
    {kRowWrite, 0x172, kAll, 0x02, kPlanNone},           // 4
    {kRowWrite, 0x17C, kAll, 0x15, kPlanNone},           // 5
    {kRowWrite, 0x17D, kAll, 0x33, kPlanNone},           // 6
    {kRowWrite, 0x148, 0x3F, 0x33, kPlanNone},           // 7
    {kRowVerifyIdentity, 0, 0, 0, kPlanNone},            // 8
    {kRowWrite, 0x149, 0x7F, 0x42, kPlanNone},           // 9
    {kRowWrite, 0x147, kAll, 0x82, kPlanClkIn1Mux},      // 10
    {kRowWrite, 0x146, 0x3F, 0x01, kPlanClkInEnables},   // 11
    {kRowWrite, 0x14D, 0x3F, 0x00, kPlanNone},           // 12
    {kRowWrite, 0x14E, kAll, 0xC0, kPlanNone},           // 13
    {kRowWrite, 0x14F, kAll, 0x7F, kPlanNone},           // 14
    {kRowWrite, 0x141, kAll, 0x00, kPlanNone},           // 15
    {kRowWrite, 0x142, 0x0F, 0x00, kPlanNone},           // 16
    {kRowWrite, 0x14B, kAll, 0x16, kPlanNone},           // 17
    {kRowWrite, 0x14C, kAll, 0x00, kPlanNone},           // 18
    {kRowWrite, 0x150, 0x1F, 0x03, kPlanNone},           // 19
    {kRowWrite, 0x152, kAll, 0x00, kPlanNone},           // 20
    {kRowWrite, 0x151, 0x3F, 0x02, kPlanNone},           // 21
    {kRowWrite, 0x15C, 0x3F, 0x20, kPlanNone},           // 22
    {kRowWrite, 0x15D, kAll, 0x00, kPlanNone},           // 23
    {kRowWrite, 0x15F, kAll, 0x0B, kPlanNone},           // 24
    {kRowWrite, 0x16A, 0x7F, 0x20, kPlanNone},           // 25
    {kRowWrite, 0x16B, kAll, 0x00, kPlanNone},           // 26
    {kRowWrite, 0x16E, kAll, 0x13, kPlanNone},           // 27
    {kRowWrite, 0x16C, 0x3F, 0x00, kPlanNone},           // 28
    {kRowWrite, 0x16D, ~0x8u, 0x00, kPlanNone},          // 29: every bit but bit 3
    {kRowWrite, 0x163, 0x03, 0x00, kPlanPll2NCal2},      // 30
    {kRowWrite, 0x164, kAll, 0x00, kPlanPll2NCal1},      // 31
    {kRowWrite, 0x165, kAll, 0x00, kPlanPll2NCal0},      // 32
    {kRowWrite, 0x13F, 0x1F, 0x05, kPlanNone},           // 33
    {kRowWrite, 0x140, kAll, 0x0A, kPlanVcoPowerDowns},  // 34
    {kRowReadBack, 0x140, 0, 0, kPlanNone},              // 35
    {kRowExtendedWait, 0, 0, 0, kPlanNone},              // 36
    {kRowWrite, 0x14A, 0x3F, 0x02, kPlanNone},           // 37
    {kRowWrite, 0x143, kAll, 0x91, kPlanNone},           // 38
    {kRowWrite, 0x145, kAll, 0x7F, kPlanNone},           // 39
    {kRowWrite, 0x156, kAll, 0x01, kPlanNone},           // 40
    {kRowWrite, 0x13C, 0x1F, 0x00, kPlanNone},           // 41
    {kRowWrite, 0x13D, kAll, 0x08, kPlanNone},           // 42
    {kRowWrite, 0x13E, 0x03, 0x03, kPlanNone},           // 43
    {kRowWrite, 0x139, 0x03, 0x00, kPlanNone},           // 44
    {kRowWrite, 0x138, 0x7F, 0x17, kPlanVcoSelect},      // 45
    {kRowExtendedWait, 0, 0, 0, kPlanNone},              // 46
};

// Returns the configured bits already shifted to their place in the row's register. Each field is
// masked before the shift, so an oversized setting is cut off and cannot spill into neighbouring
// bits.
uint32_t planBits(const BasecardClockConfiguration& c, tLmkPlanBits plan) {
  switch (plan) {
  case kPlanNone: return 0;
  // A mux setting of 2 gives 0x08, and row 10 then writes 0x82 | 0x08 = 0x8A.
  case kPlanClkIn1Mux: return (c.clkIn1OutputMux & 0x3) << 2;
  case kPlanClkInEnables: return ((c.clkIn0Enable & 1u) << 3) | ((c.clkIn1Enable & 1u) << 4);
  // The 18-bit calibration divider is spread over rows 30 to 32, high part first: 0x12345 becomes
  // 0x1, 0x23 and 0x45.
  case kPlanPll2NCal2: return (c.pll2NCalibration >> 16) & 0x3;
  case kPlanPll2NCal1: return (c.pll2NCalibration >> 8) & 0xFF;
  case kPlanPll2NCal0: return c.pll2NCalibration & 0xFF;
  // With both power-downs requested this is 0x60, which makes row 34 write 0x6A. With neither, the
  // row writes its plain 0x0A.
  case kPlanVcoPowerDowns: return ((c.vcoPowerDown & 1u) << 5) | ((c.vcoLdoPowerDown & 1u) << 6);
  case kPlanVcoSelect: return (c.vcoSelect & 0x3) << 5;
  }
  // Every enumerator has returned above, so only a value outside the enumeration gets here, and it
  // adds no bits.
  return 0;
}

// The masks the output-pair step sets, register j of a pair.
constexpr uint32_t kOutputPairMasks[8] = {0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0x1F, 0xFF, 0xFF};

// Packs register j, 0 to 7, of one output pair. The result is used with kOutputPairMasks[j], so
// bits the mask covers and this function leaves zero are cleared in the register.
uint32_t outputPairValue(const ClockOutputPairConfiguration& p, uint32_t j) {
  switch (j) {
  // Five bits hold the divider, so 32 is written as 0. A divider of 12 with input level 1 and
  // output level 0 gives 0x0C | 0x20 = 0x2C.
  case 0: return (p.dclkDivider & 0x1Fu) | ((p.inputDriveLevel & 1u) << 5) | ((p.outputDriveLevel & 1u) << 6);
  case 1:
  // Registers 1 and 2 take the same byte, high count in the upper half: counts 5 and 4 give 0x54.
  case 2: return ((p.digitalDelayHighCount & 0xFu) << 4) | (p.digitalDelayLowCount & 0xFu);
  case 3: return p.dclkMux & 0x3u;
  case 4: return ((p.sdclkMux & 1u) << 5) | ((p.sdclkDigitalDelay & 0xFu) << 1) | (p.sdclkHalfStep & 1u);
  // Not a skipped register: with mask 0x1F this clears its low five bits.
  case 5: return 0;
  case 6:
    // Bits 4 and 5 are set whatever the configuration says, so a pair with all its power-downs off
    // still gets 0x30.
    return (p.sdclkPowerDown & 1u) | (1u << 4) | (1u << 5) | ((p.halfStepPowerDown & 1u) << 6) |
           ((p.digitalDelayPowerDown & 1u) << 7);
  // The loop in programOutputs stops at 7, so this is register 7.
  default:
    return (p.dclkOutputFormat & 0x7u) | ((p.dclkInvert & 1u) << 3) | ((p.sdclkOutputFormat & 0x7u) << 4) |
           ((p.sdclkInvert & 1u) << 7);
  }
}

// The output pair whose first register (0x118) the step leaves to the chip.
constexpr uint32_t kPairWithoutDivider = 3;

// The strobe lies just above the four selection bits, so storing a new selection with
// kSelectionMask does not touch it.
constexpr uint32_t kSelectStrobe = 1u << 4;
constexpr uint32_t kSelectionMask = 0xF;

// An unknown source yields the onboard code 4 together with false. The caller reports the error
// and still has a defined code for the shadow.
bool selectionCode(uint32_t source, uint32_t& code) {
  switch (source) {
  case tReferenceSettings::kOnboard: code = 4; return true;
  case tReferenceSettings::kRefIn: code = 1; return true;
  case tReferenceSettings::kPxi: code = 2; return true;
  default: code = 4; return false;
  }
}

// FPGA clocking: locked and re-armed.
constexpr uint32_t kClocksLockedBits = (1u << 1) | (1u << 2) | (1u << 17) | (1u << 18);
// Bits 16 to 18 of the clocking status, 0x70000. lockFpgaClocking and clearLockLost write ones to
// them.
constexpr uint32_t kLockFlagBits = (1u << 16) | (1u << 17) | (1u << 18);
// Two of the four bits in kClocksLockedBits. The check after re-arming asks for less than the test
// that lets lockFpgaClocking skip its work.
constexpr uint32_t kLockedCheckBits = (1u << 1) | (1u << 17);

} // namespace

// Read-modify-write against the kept value, not the chip: bits outside mask go out as the shadow
// has them. It does nothing once status is fatal, so a run of calls stops writing at the first
// failure without checks in between.
void BasecardClockPrimitive::writeLmk(uint32_t chipAddress, uint32_t mask, uint32_t value, bool force,
                                      tStatus& status) {
  if (status.isFatal()) return;
  // Ids count in steps of four per chip address: 0x140 gives offset 0x500, combined with the
  // whole-register marker.
  const uint32_t id = arm::kIdWholeRegister | (chipAddress * 4);
  unsigned long current = 0;
  lmk_.get(id, current, status, 0);
  lmk_.set(id, (current & ~static_cast<unsigned long>(mask)) | (value & mask), status, 0);
  lmk_.flush(id, force, status, 0);
}

// Reads the chip into the shadow and returns the shadow. After a failure the result is the last
// kept value, so status has to be looked at before the result is trusted.
uint32_t BasecardClockPrimitive::readLmk(uint32_t chipAddress, tStatus& status) {
  const uint32_t id = arm::kIdWholeRegister | (chipAddress * 4);
  unsigned long value = 0;
  if (status.isNotFatal()) lmk_.refresh(id, status, 0);
  // A separate status lets the kept value be fetched even when the caller's status is already
  // fatal.
  tStatus shadow;
  lmk_.get(id, value, shadow, 0);
  return static_cast<uint32_t>(value);
}

// Any nonzero extendedSettling turns on a 200 ms busy wait. With zero the steps that call this run
// on without delay.
void BasecardClockPrimitive::waitExtendedSettling() const {
  if (configuration_.extendedSettling != 0) {
    tSpinPreciseTimeout(200, nQXAPAL200_kTimeUnitMilliseconds, true).waitForTimeout();
  }
}

// Both commands go through the same register, so each needs its own flush. Setting both words
// before one flush would send only the second. The command number starts at bit 19: 2 << 19 is
// 0x100000 and 3 << 19 is 0x180000.
void BasecardClockPrimitive::configureAuxDac(bool force, tStatus& status) {
  auto& settings = cpld_.auxDac.dacSettingsControl;
  settings.setRegister(0x00100003, status);  // command 2, data 3
  settings.flush(status, force);
  settings.setRegister(0x00180001, status);  // command 3, data 1
  settings.flush(status, force);
}

void BasecardClockPrimitive::writeAuxDacOutput(bool useOutput1, uint32_t code, bool force, tStatus& status) {
  auto& output = cpld_.auxDac.dacOutputControl[useOutput1 ? 1 : 0];
  // Command 2, the output number in bit 16 and a 12-bit code in bits 15:4. Code 0x800 for output 1
  // gives 0x100000 | 0x10000 | 0x8000 = 0x118000. Higher code bits are dropped.
  const uint32_t value = (2u << 19) | (useOutput1 ? 1u << 16 : 0u) | ((code & 0xFFFu) << 4);
  writeBits(output, (3u << 19) | (1u << 16) | 0xFFF0u, value, force, status);
}

void BasecardClockPrimitive::programLmkBase(bool force, tStatus& status) {
  for (const tLmkRow& row : kLmkBaseRows) {
    // Checked before every row, because the read-back and wait rows would otherwise still run
    // after a failed write.
    if (status.isFatal()) return;
    switch (row.kind) {
    case kRowWrite: writeLmk(row.chip, row.mask, row.value | planBits(configuration_, row.plan), force, status); break;
    case kRowVerifyIdentity: verifyLmkIdentity(status); break;
    // The value is not needed here. The row is there for the read itself and the refreshed shadow.
    case kRowReadBack: readLmk(row.chip, status); break;
    case kRowExtendedWait: waitExtendedSettling(); break;
    }
  }
}

void BasecardClockPrimitive::verifyLmkIdentity(tStatus& status) {
  if (status.isFatal()) return;
  // Each read refreshes its shadow; a failed one leaves the shadow's value in the comparison.
  const uint32_t productLow = lmk_.productIdLSBReg.readRegister(status) & 0xFF;
  // The expected id is split to match the two registers: 0x1234 wants 0x34 in the low one and 0x12
  // in the high one.
  const uint32_t productHigh = lmk_.productIdMSBReg.readRegister(status) & 0xFF;
  const uint32_t revision = lmk_.revisionIdReg.readRegister(status) & 0xFF;
  if (productLow != (expectedProductId_ & 0xFFu) || productHigh != (expectedProductId_ >> 8) ||
      revision != expectedRevision_) {
    status.setCode(kStatusIdentityMismatch, kComponentName, kSourceFile, __LINE__);
  }
}

// Sets the oscillator power and loop control bits in the CPLD before the chip's own PLL1
// registers.
void BasecardClockPrimitive::programPll1(bool force, tStatus& status) {
  if (status.isFatal()) return;
  writeBits(cpld_.clockingControl.oscillatorPowerControl, 0x3, 0x1, force, status);
  writeBits(cpld_.clockingControl.pllLoopControl, 0x3, 0x2, force, status);
  writeLmk(0x15E, 0x3F, 0x00, force, status);
  writeLmk(0x15B, kAll, 0xDE, force, status);
  // The N divider has 14 bits, six in the first register and eight in the second: 1200 is 0x4B0
  // and goes out as 0x04 and 0xB0.
  writeLmk(0x159, 0x3F, (configuration_.pll1NDivider >> 8) & 0x3F, force, status);
  writeLmk(0x15A, kAll, configuration_.pll1NDivider & 0xFF, force, status);
}

// The limits belong to the lower range: exactly 63 MHz gives 0, 127 MHz gives 1, 255 MHz gives 2.
// For example 122.88 MHz gives 1. Code 3 is not returned, and the largest accepted frequency is
// 500 MHz.
uint32_t BasecardClockPrimitive::oscInFrequencyCode(uint32_t frequencyHz, tStatus& status) {
  if (frequencyHz > 500000000u) {
    status.setCode(kStatusOscInTooHigh, kComponentName, kSourceFile, __LINE__);
    return 4;
  }
  if (frequencyHz > 255000000u) return 4;
  if (frequencyHz > 127000000u) return 2;
  if (frequencyHz > 63000000u) return 1;
  return 0;
}

void BasecardClockPrimitive::programPll2(bool force, tStatus& status) {
  if (status.isFatal()) return;
  const BasecardClockConfiguration& c = configuration_;
  writeLmk(0x173, 0x60, 0x00, force, status);
  // Without this return, oscInFrequencyCode could report a frequency error on a status that
  // already carries the failed write.
  if (status.isFatal()) return;
  const uint32_t code = oscInFrequencyCode(c.oscInFrequencyHz, status);
  // Prescaler in bits 7:5, frequency code from bit 2, bit 1 set. Prescaler 2 with code 1 gives
  // 0x40 | 0x04 | 0x02 = 0x46. Three bits hold the prescaler, so 8 is written as 0.
  writeLmk(0x162, kAll, ((c.pll2Prescaler & 0x7u) << 5) | (code << 2) | (1u << 1), force, status);
  writeLmk(0x169, 0x7F, 0x59, force, status);
  // The N divider has 19 bits, sent as 3, 8 and 8 from the top. The R divider below has 12, sent
  // as 4 and 8.
  writeLmk(0x166, 0x07, (c.pll2NDivider >> 16) & 0x7, force, status);
  writeLmk(0x167, kAll, (c.pll2NDivider >> 8) & 0xFF, force, status);
  writeLmk(0x168, kAll, c.pll2NDivider & 0xFF, force, status);
  writeLmk(0x160, 0x0F, (c.pll2RDivider >> 8) & 0xF, force, status);
  writeLmk(0x161, kAll, c.pll2RDivider & 0xFF, force, status);
}

void BasecardClockPrimitive::programOutputs(bool force, tStatus& status) {
  if (status.isFatal()) return;
  // A 13-bit divider, upper five bits first: 768 is 0x300 and goes out as 0x03 and 0x00.
  writeLmk(0x13A, 0x1F, (configuration_.sysrefDivider >> 8) & 0x1F, force, status);
  writeLmk(0x13B, 0xFF, configuration_.sysrefDivider & 0xFF, force, status);
  for (uint32_t k = 0; k < BasecardClockConfiguration::kOutputPairs; ++k) {
    for (uint32_t j = 0; j < 8; ++j) {
      if (k == kPairWithoutDivider && j == 0) continue;  // its divider and drive levels stay the chip's
      writeLmk(outputPairRegisters_[k][j], kOutputPairMasks[j], outputPairValue(configuration_.outputPairs[k], j),
               force, status);
    }
  }
}

void BasecardClockPrimitive::programLockDetector(bool force, tStatus& status) {
  // Bits 8 and 10 set, 9 and 11 clear, 4 set, 5 clear, 0 set: one write.
  writeBits(cpld_.clockingControl.lockDetectorControl, 0xF31, 0x511, force, status);
}

// Stores the selection in the shadow first and then writes it together with the strobe. For kRefIn
// the low five bits go out as 0x11.
void BasecardClockPrimitive::selectReference(const tReferenceSettings& settings, bool force, tStatus& status) {
  if (status.isFatal()) return;
  uint32_t code = 0;
  if (!selectionCode(settings.source, code)) {
    status.setCode(kStatusBadSource, kComponentName, kSourceFile, __LINE__);
  }
  auto& select = cpld_.clockingControl.referenceClockSelect;
  // With its own status the selection reaches the shadow even after a bad source was reported. The
  // return below then keeps it from being sent.
  tStatus shadowOnly;
  setBits(select, kSelectionMask, code, shadowOnly);
  if (status.isFatal()) return;
  // The strobe goes with every write and never stays in the shadow.
  select.setRegister(select.getRegister() | kSelectStrobe, status);
  // Forced whatever the caller asked, so that choosing the current reference again still sends a
  // strobe.
  select.flush(status, true);
  (void)force;
}

void BasecardClockPrimitive::setOscillatorPower(const tReferenceSettings& settings, bool force, tStatus& status) {
  if (status.isFatal()) return;
  const bool pxi = settings.source == tReferenceSettings::kPxi;
  const bool onboard = settings.source == tReferenceSettings::kOnboard;
  // Two pairs of opposite bits: 9 against 8 for PXI, 5 against 4 for onboard. PXI gives 0x120,
  // onboard 0x210 and REF IN 0x220. The mask 0x330 spares bits 1:0, which programPll1 sets in the
  // same register.
  const uint32_t value = (pxi ? 0u : 1u << 9) | (pxi ? 1u << 8 : 0u) | (onboard ? 0u : 1u << 5) | (onboard ? 1u << 4 : 0u);
  writeBits(cpld_.clockingControl.oscillatorPowerControl, 0x330, value, force, status);
}

void BasecardClockPrimitive::programReferenceDivider(const tReferenceSettings& settings, bool force, tStatus& status) {
  if (status.isFatal()) return;
  uint32_t frequency = 0;
  switch (settings.source) {
  case tReferenceSettings::kOnboard: frequency = 10000000; break;
  case tReferenceSettings::kPxi: frequency = 100000000; break;
  case tReferenceSettings::kRefIn:
    // REF IN is the one source whose frequency comes from the caller, and just these two values
    // are accepted.
    if (settings.freq == 10000000 || settings.freq == 100000000) {
      frequency = settings.freq;
    } else {
      status.setCode(kStatusBadRefInFrequency, kComponentName, kSourceFile, __LINE__);
    }
    break;
  default: status.setCode(kStatusBadSource, kComponentName, kSourceFile, __LINE__); break;
  }
  if (status.isFatal()) return;
  // pll1PhaseDetectorHz is the divisor and must not be zero, and a remainder is dropped. At 1 MHz
  // a 100 MHz reference gives R = 100, written as 0x00 and 0x64, and a 10 MHz one gives 10.
  const uint32_t r = frequency / configuration_.pll1PhaseDetectorHz;
  writeLmk(0x153, 0x3F, (r >> 8) & 0x3F, force, status);
  writeLmk(0x154, 0xFF, r & 0xFF, force, status);
}

// Opens bit 7 of the SYNC disable mask alone, raises and drops bit 5 of 0x143, then closes the
// mask again. Register 0x143 goes 0x51, 0x71, 0x51. The writes are forced because the shadow may
// already hold the same values from an earlier run.
void BasecardClockPrimitive::syncDividers(tStatus& status) {
  if (status.isFatal()) return;
  writeLmk(0x144, 0xFF, 0xFF, true, status);
  writeLmk(0x143, kAll, 0x51, true, status);
  writeLmk(0x139, 0x07, 0x01, true, status);
  writeLmk(0x144, 0x80, 0x00, true, status);
  writeLmk(0x143, 0x20, 0x20, true, status);
  // Reads 0x143 while bit 5 is up, so a transfer lies between raising and dropping it.
  if (status.isNotFatal()) readLmk(0x143, status);
  writeLmk(0x143, 0x20, 0x00, true, status);
  writeLmk(0x144, 0x80, 0x80, true, status);
}

void BasecardClockPrimitive::syncOutputs(bool force, tStatus& status) {
  if (status.isFatal()) return;
  // Every row is written; force only chooses the SYNC disable mask of row 4.
  writeLmk(0x143, 0x03, 0x02, true, status);
  // Of the two masks below, 0x80 leaves bits 0 to 6 open and 0xDE only bits 0 and 5. Bit 7 stays
  // disabled in both.
  writeLmk(0x139, 0x03, 0x02, true, status);
  writeLmk(0x13E, 0x03, 0x00, true, status);
  writeLmk(0x144, 0xFF, force ? 0x80 : 0xDE, true, status);
  auto& sync = jesd_.lmkSyncControl;
  // The two fields are 10 bits wide, at bits 25:16 and 9:0, and bit 31 is set along with them.
  // writeBits trims wider settings through its mask.
  const uint32_t fields = (1u << 31) | (uint32_t(configuration_.lmkSyncFieldHigh) << 16) | configuration_.lmkSyncFieldLow;
  writeBits(sync, (1u << 31) | (0x3FFu << 16) | 0x3FFu, fields, true, status);
  sync.refresh(status);
  if (status.isFatal()) return;
  waitExtendedSettling();
  // ORed onto the value just read back, so both fields and bit 31 go out unchanged with the
  // request.
  sync.setRegister(sync.getRegister() | (1u << 30), status);  // the SYNC request, never kept
  sync.flush(status, true);
  sync.refresh(status);
  if (status.isFatal()) return;
  waitExtendedSettling();
  // Disables SYNC for every bit of the mask again, ending the window opened by row 4.
  writeLmk(0x144, 0xFF, 0xFF, true, status);
}

void BasecardClockPrimitive::lockFpgaClocking(bool force, tStatus& status) {
  if (status.isFatal()) return;
  auto& clockingStatus = core_.clockingStatus;
  auto& control = core_.fpgaClockingControl;
  const uint32_t before = clockingStatus.readRegister(status);
  if (status.isFatal()) return;
  // The sequence is skipped only if bits 1, 2, 17 and 18 all read set. A forced call runs it even
  // on locked clocks.
  if (!force && (before & kClocksLockedBits) == kClocksLockedBits) return;
  control.writeRegister(0x10, status, force);
  control.writeRegister(0x101, status, force);
  control.writeRegister(0x202, status, force);
  // If this read fails, the 200 microsecond wait and the 0x20 write after it are left out.
  control.refresh(status);
  if (status.isFatal()) return;
  tSpinPreciseTimeout(200, nQXAPAL200_kTimeUnitMicroseconds, true).waitForTimeout();
  control.writeRegister(0x20, status, force);
  // Re-arm the lock flags over what was read.
  writeBits(clockingStatus, kLockFlagBits | (1u << 11), kLockFlagBits, force, status);
  const uint32_t after = clockingStatus.readRegister(status);
  // Success needs bits 1 and 17 only. If bit 2 or 18 is still clear this call passes, but the next
  // unforced call runs the sequence again.
  if (status.isNotFatal() && (after & kLockedCheckBits) != kLockedCheckBits) {
    status.setCode(kStatusFpgaClocksUnlocked, kComponentName, kSourceFile, __LINE__);
  }
}

void BasecardClockPrimitive::clearLockLost(tStatus& status) {
  if (status.isFatal()) return;
  // Bit 0 of both registers is raised before either is dropped, and each write is forced so that
  // both edges go out.
  writeLmk(0x182, 0x1, 0x1, true, status);
  writeLmk(0x183, 0x1, 0x1, true, status);
  writeLmk(0x182, 0x1, 0x0, true, status);
  writeLmk(0x183, 0x1, 0x0, true, status);
  auto& clockingStatus = core_.clockingStatus;
  writeBits(clockingStatus, kLockFlagBits, kLockFlagBits, true, status);
  if (status.isFatal()) return;
  // The flags leave the shadow unwritten; the next flush sends the register again.
  setBits(clockingStatus, kLockFlagBits, 0, status);
  // setBits marks the register dirty only on a change, so this covers flags that were already
  // clear in the shadow.
  arm::core::markDirty(clockingStatus);
}

} // namespace cbak
