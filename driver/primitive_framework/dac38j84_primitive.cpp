/*
 * Brings the DAC38J84 converter up through its register map and the transmit baseband registers,
 * and later tells a manager whether it shows alarms. Bring-up resets the data control, plays a
 * fixed table of register writes and waits, lays the board's configuration fields over the result,
 * relocks the PLL and clears the alarms. The stages depend on their order, since later ones change
 * single fields of register words that earlier ones left held. Afterwards messages clear the
 * alarms and status queries read them, both gated by the same clocking bit. The IQ functions
 * change separate fields of one data control word.
 */
#include "primitive_framework/dac38j84_primitive.h"

#include "platform/time/pollers.h"

namespace cbak {

using namespace nQX9713K000::nQXAPAL000;

namespace {

// Alarm bits: register 108 (PLL alarm, and the two counted), the lane error registers.
constexpr uint32_t kPllAlarm = 1u << 0;
// readAlarms tests these two bits on different reads of register 108: bit 12 on the first, bit 2
// on the second.
constexpr uint32_t kAlarm108Bit2 = 1u << 2;
constexpr uint32_t kAlarm108Bit12 = 1u << 12;
// Bits 0 to 3 and 10 to 15 of a lane error register count as alarms; bits 4 to 9 are ignored.
constexpr uint32_t kLaneAlarmMask = 0xFC0F;
// The data control's power-on word: IQ routing 01, channels clear.
constexpr uint32_t kDataControlReset = 0x0100;
constexpr uint32_t kConverterReset = 1u << 1;
constexpr uint32_t kAlarmsCleared = 1u << 17;

// The wait spins and so occupies the calling thread; the four waits of the image add up to 10 + 5
// + 5 + 5 = 25 ms.
void spinMs(uint32_t ms) { tSpinPreciseTimeout(ms, nQXAPAL200_kTimeUnitMilliseconds, true).waitForTimeout(); }

// Changes the masked bits of the held word and keeps the others. It neither reads the chip first
// nor sends the result: the caller refreshes beforehand when the held word may be stale, and
// flushes afterwards. Value bits outside the mask are dropped, so with 0x00F3 held, mask 0xF0 and
// value 0x25 the result is 0x0023.
template <class Register>
void setBits(Register& reg, uint32_t mask, uint32_t value, tStatus& status) {
  reg.setRegister(static_cast<typename Register::tWord>((reg.getRegister() & ~mask) | (value & mask)), status);
}

// A field of the configuration of which the low width bits are used, shifted to lsb.
constexpr uint32_t field(uint32_t value, uint32_t lsb, uint32_t width) {
  // Surplus high bits are cut so that they cannot spill into the neighbouring field: field(0x1B,
  // 4, 4) keeps 0xB and gives 0xB0. The width has to stay below 32, where the shift would be
  // undefined.
  return (value & ((1u << width) - 1u)) << lsb;
}
// The register bits that field can fill for the same lsb and width: mask(4, 5) is 0x1F << 4 =
// 0x1F0.
constexpr uint32_t mask(uint32_t lsb, uint32_t width) { return ((1u << width) - 1u) << lsb; }

// Calls f with the register object of a chip register the image writes; false for one it never
// touches (7, 28, 29, 33, 39-44, 53-58, 64-69, 93, 98, 99, 126 and above).
template <class F>
bool withRegister(nDac38j84RegMap::tDac38j84RegMap& m, uint32_t chip, F&& f) {
  // The registers are separate members that may differ in type, so a run-time number needs a
  // switch, and f has to accept any of them, as a generic lambda does.
  switch (chip) {
  case 0: f(m.config0); return true;
  case 1: f(m.config1); return true;
  case 2: f(m.config2); return true;
  case 3: f(m.config3); return true;
  case 4: f(m.config4); return true;
  case 5: f(m.config5); return true;
  case 6: f(m.config6); return true;
  case 8: f(m.config8); return true;
  case 9: f(m.config9); return true;
  case 10: f(m.config10); return true;
  case 11: f(m.config11); return true;
  case 12: f(m.config12); return true;
  case 13: f(m.config13); return true;
  case 14: f(m.config14); return true;
  case 15: f(m.config15); return true;
  case 16: f(m.config16); return true;
  case 17: f(m.config17); return true;
  case 18: f(m.config18); return true;
  case 19: f(m.config19); return true;
  case 20: f(m.config20); return true;
  case 21: f(m.config21); return true;
  case 22: f(m.config22); return true;
  case 23: f(m.config23); return true;
  case 24: f(m.config24); return true;
  case 25: f(m.config25); return true;
  case 26: f(m.config26); return true;
  case 27: f(m.config27); return true;
  case 30: f(m.config30); return true;
  case 31: f(m.config31); return true;
  case 32: f(m.config32); return true;
  case 34: f(m.config34); return true;
  case 35: f(m.config35); return true;
  case 36: f(m.config36); return true;
  case 37: f(m.config37); return true;
  case 38: f(m.config38); return true;
  case 45: f(m.config45); return true;
  case 46: f(m.config46); return true;
  case 47: f(m.config47); return true;
  case 48: f(m.config48); return true;
  case 49: f(m.config49); return true;
  case 50: f(m.config50); return true;
  case 51: f(m.config51); return true;
  case 52: f(m.config52); return true;
  case 59: f(m.config59); return true;
  case 60: f(m.config60); return true;
  case 61: f(m.config61); return true;
  case 62: f(m.config62); return true;
  case 63: f(m.config63); return true;
  case 70: f(m.config70); return true;
  case 71: f(m.config71); return true;
  case 72: f(m.config72); return true;
  case 73: f(m.config73); return true;
  case 74: f(m.config74); return true;
  case 75: f(m.config75); return true;
  case 76: f(m.config76); return true;
  case 77: f(m.config77); return true;
  case 78: f(m.config78); return true;
  case 79: f(m.config79); return true;
  // Chips 80 to 91 are four groups of three: chip 80 + 3 * n + k is member config(80 + k)_n. Chip
  // 87, for example, has n = 2 and k = 1 and is config81_2.
  case 80: f(m.config80_0); return true;
  case 81: f(m.config81_0); return true;
  case 82: f(m.config82_0); return true;
  case 83: f(m.config80_1); return true;
  case 84: f(m.config81_1); return true;
  case 85: f(m.config82_1); return true;
  case 86: f(m.config80_2); return true;
  case 87: f(m.config81_2); return true;
  case 88: f(m.config82_2); return true;
  case 89: f(m.config80_3); return true;
  case 90: f(m.config81_3); return true;
  case 91: f(m.config82_3); return true;
  case 92: f(m.config92); return true;
  case 94: f(m.config94); return true;
  case 95: f(m.config95); return true;
  case 96: f(m.config96); return true;
  case 97: f(m.config97); return true;
  // Lane i has its error register at chip 100 + i.
  case 100: f(m.laneError[0]); return true;
  case 101: f(m.laneError[1]); return true;
  case 102: f(m.laneError[2]); return true;
  case 103: f(m.laneError[3]); return true;
  case 104: f(m.laneError[4]); return true;
  case 105: f(m.laneError[5]); return true;
  case 106: f(m.laneError[6]); return true;
  case 107: f(m.laneError[7]); return true;
  case 108: f(m.config108); return true;
  case 109: f(m.config109); return true;
  case 110: f(m.config110); return true;
  case 111: f(m.config111); return true;
  case 112: f(m.config112); return true;
  case 113: f(m.config113); return true;
  case 114: f(m.config114); return true;
  case 115: f(m.config115); return true;
  case 116: f(m.config116); return true;
  case 117: f(m.config117); return true;
  case 118: f(m.config118); return true;
  case 119: f(m.config119); return true;
  case 120: f(m.config120); return true;
  case 121: f(m.config121); return true;
  case 122: f(m.config122); return true;
  case 123: f(m.config123); return true;
  case 124: f(m.config124); return true;
  case 125: f(m.config125); return true;
  default: return false;
  }
}

// The register image, row by row in the order it goes out.
enum tImageKind : uint8_t {
  kMarkDataControlDirty,  // the data control dirty, the policy dirty
  kPulseResetHigh,        // tDacControl: read, bit 1 set, forced write, read
  kPulseResetLow,         // tDacControl: bit 1 clear, forced write, read
  kWaitMs,                // busy-wait value ms
  kPrepareAlarms,         // 108: read, bits 0, 3, 2 set, write, read
  kClearSerdesEnable,     // 3: read, bit 0 clear, write
  kLaneEnables,           // 74: 0x003E with the lane enables in bits 8-15, write, read
  kConstant,              // chips first..last: value each
  kConfigWord,            // chip first: the configuration's word
  kAlarmConfiguration,    // configureAlarms
  kResetLowAgain,         // tDacControl: bit 1 clear, forced write
};
// One step of the image. The chip range first to last is inclusive; value is the word of a
// kConstant row or the milliseconds of a kWaitMs row. The member pointer is set for kConfigWord
// rows alone and names a field rather than a value, so one constant table serves any
// configuration.
struct tImageRow {
  tImageKind kind;
  uint8_t first;
  uint8_t last;
  uint16_t value;
  uint32_t Dac38j84Configuration::*word;
};

constexpr tImageRow constant(uint8_t first, uint8_t last, uint16_t value) {
  return {kConstant, first, last, value, nullptr};
}
constexpr tImageRow word(uint8_t chip, uint32_t Dac38j84Configuration::*w) { return {kConfigWord, chip, chip, 0, w}; }
constexpr tImageRow step(tImageKind kind, uint16_t value = 0) { return {kind, 0, 0, value, nullptr}; }

using C = Dac38j84Configuration;
// The order matters, because some rows build on or replace earlier ones. Register 3 has bit 0
// cleared early and gets it back with 0xF301; register 108 is prepared first and overwritten near
// the end. Register 74 has no constant row, so its lane enables survive until kAlarmConfiguration
// reads them. Registers 110 to 117 are zeroed here and get their configuration fields from
// programSettings.
constexpr tImageRow kImage[] = {
    step(kMarkDataControlDirty),       // 1
    step(kPulseResetHigh),             // 2
    step(kWaitMs, 10),                 // 3
    step(kPulseResetLow),              // 4
    step(kWaitMs, 5),                  // 5
    step(kPrepareAlarms),              // 6
    step(kWaitMs, 5),                  // 7
    step(kClearSerdesEnable),          // 8
    step(kLaneEnables),                // 9
    step(kWaitMs, 5),                  // 10
    constant(0, 0, 0x0100),            // 11
    constant(1, 1, 0x0003),            // 12
    constant(2, 2, 0x0002),            // 13: the one-shot bit 0 written 0
    constant(3, 3, 0xF301),            // 14
    constant(8, 11, 0x0000),           // 15
    constant(12, 15, 0x0400),          // 16
    constant(16, 25, 0x0000),          // 17
    constant(26, 26, 0x0003),          // 18
    constant(27, 27, 0x0000),          // 19
    constant(30, 31, 0x2222),          // 20
    constant(32, 32, 0x0000),          // 21
    constant(34, 34, 0x1B1B),          // 22
    constant(35, 35, 0x01FF),          // 23
    constant(36, 36, 0x0010),          // 24
    word(37, &C::reg37),               // 25
    constant(38, 38, 0x0080),          // 26
    constant(45, 45, 0x0000),          // 27
    constant(46, 46, 0xFFFF),          // 28
    constant(47, 47, 0x0004),          // 29
    constant(48, 48, 0x0000),          // 30
    word(49, &C::reg49),               // 31
    word(50, &C::reg50),
    word(51, &C::reg51),
    constant(52, 52, 0x0000),          // 32
    word(59, &C::reg59),               // 33
    word(60, &C::reg60),
    constant(61, 61, 0x0088),          // 34
    word(62, &C::reg62),               // 35
    constant(63, 63, 0x0000),          // 36
    word(70, &C::reg70),               // 37
    word(71, &C::reg71),
    word(72, &C::reg72),
    constant(73, 73, 0x0000),          // 38
    word(75, &C::reg75),               // 39
    word(76, &C::reg76),
    constant(77, 77, 0x0100),          // 40
    word(78, &C::reg78),               // 41
    constant(79, 79, 0x1CC1),          // 42
    constant(80, 80, 0x0000),          // 43
    constant(81, 82, 0x00FF),
    constant(83, 83, 0x0000),          // 44
    constant(84, 84, 0x00FC),
    constant(85, 85, 0x00FF),
    constant(86, 86, 0x0000),          // 45
    constant(87, 88, 0x00FF),
    constant(89, 89, 0x0000),          // 46
    constant(90, 91, 0x00FF),
    constant(92, 92, 0x0000),          // 47
    constant(94, 94, 0x0000),          // 48
    word(95, &C::reg95),               // 49
    word(96, &C::reg96),
    constant(97, 97, 0x0001),          // 50
    constant(100, 107, 0x0703),        // 51
    constant(108, 108, 0x0003),        // 52
    constant(109, 109, 0x0000),        // 53
    constant(110, 117, 0x0000),        // 54
    constant(118, 125, 0x0000),        // 55
    step(kAlarmConfiguration),         // 56
    step(kResetLowAgain),              // 57
};

// One chip register: the whole word, forced.
void writeChip(nDac38j84RegMap::tDac38j84RegMap& dac, uint32_t chip, uint32_t value, tStatus& status) {
  // The chip has to be one withRegister knows: for another number nothing is written and no error
  // is set, since the result is not looked at. The chips named in kImage all have a case there.
  withRegister(dac, chip, [&](auto& reg) {
    reg.setRegister(value, status);
    reg.flush(status, true);
  });
}

} // namespace

Dac38j84Primitive::Dac38j84Primitive(const Dac38j84Configuration& configuration,
                                     nCoreBasebandRegMap::tCoreBasebandRegMap& core,
                                     nDac38j84RegMap::tDac38j84RegMap& dac, nTxBasebandRegMap::tTxBasebandRegMap& tx,
                                     uint8_t expectedIdentityHigh, uint8_t expectedIdentityLow,
                                     rfkyoreserve::iReservationPolicyRegistrar& reservations, tStatus& status)
    : iPrimitive(cbak::providedMessages<kSendMessage, kCheckStatus, kRelockPll>()), core_(core), dac_(dac), tx_(tx),
      configuration_(configuration), expectedIdentityHigh_(expectedIdentityHigh),
      expectedIdentityLow_(expectedIdentityLow), reservations_(reservations),
      policy_(kPolicyDescriptor, kStatusHeldByOther, kStatusPolicy, kStatusPolicy, kStatusPolicy, kStatusPolicy,
              kStatusPolicy, status),
      policyId_() {
  // The registrar gets the address of a member, so the primitive must stay where it is until the
  // destructor has unregistered the policy.
  policyId_ = reservations_.registerPolicy(&policy_, status);
}

Dac38j84Primitive::~Dac38j84Primitive() {
  // A destructor has no caller to report to, so the outcome ends in this local status.
  tStatus unregistered;
  reservations_.unregisterPolicy(policyId_, unregistered);
}

// The first bring-up also compares the chip's identity; reinitialize repeats the rest without that
// check.
void Dac38j84Primitive::initialize(tStatus& status) { bringUp(true, status); }

void Dac38j84Primitive::reinitialize(tStatus& status) { bringUp(false, status); }

// The settings follow the image because the image writes whole words and would wipe them. The PLL
// is relocked once its registers have their final values, and the alarms are cleared last, so that
// those raised along the way do not remain.
void Dac38j84Primitive::bringUp(bool checkIdentity, tStatus& status) {
  if (status.isFatal()) return;
  resetDataControl(status);
  programRegisters(status);
  if (checkIdentity) checkChipIdentity(status);
  applySettings(status);
  relockPll(status);
  dac_.config108.refresh(status);
  clearAlarms(true, status);
}

void Dac38j84Primitive::resetDataControl(tStatus& status) {
  if (status.isFatal()) return;
  // Only the low byte is replaced; the upper bits keep their held value.
  setBits(tx_.dacSerialControl, 0xFF, 5, status);
  tx_.dacSerialControl.flush(status, true);
  // This whole word matches what programIQRouting(1, 0) and programIQChannelConfiguration(0, 0)
  // select.
  tx_.dacDataControl.setRegister(kDataControlReset, status);
  tx_.dacDataControl.flush(status, true);
}

// The register and the policy are marked together, at the start of the image and after a list
// abort, when the held word can no longer be taken for what the hardware has.
void Dac38j84Primitive::markDataControlDirty() {
  arm::core::markDirty(tx_.dacDataControl);
  policy_.markDirty();
}

void Dac38j84Primitive::programRegisters(tStatus& status) {
  for (const tImageRow& row : kImage) {
    // Tested before each row, so that after a failure neither the remaining writes nor the waits
    // are carried out.
    if (status.isFatal()) return;
    switch (row.kind) {
    case kMarkDataControlDirty: markDataControlDirty(); break;
    case kPulseResetHigh:
      // The word is read first so that the forced write changes the reset bit and returns the
      // other control bits as they were.
      tx_.dacControl.refresh(status);
      setBits(tx_.dacControl, kConverterReset, kConverterReset, status);
      tx_.dacControl.flush(status, true);
      tx_.dacControl.refresh(status);
      break;
    case kPulseResetLow:
      setBits(tx_.dacControl, kConverterReset, 0, status);
      tx_.dacControl.flush(status, true);
      tx_.dacControl.refresh(status);
      break;
    case kWaitMs: spinMs(row.value); break;
    case kPrepareAlarms:
      dac_.config108.refresh(status);
      // 0xD is bits 0, 2 and 3.
      setBits(dac_.config108, 0xD, 0xD, status);
      dac_.config108.flush(status, true);
      dac_.config108.refresh(status);
      break;
    case kClearSerdesEnable:
      dac_.config3.refresh(status);
      setBits(dac_.config3, 1, 0, status);
      dac_.config3.flush(status, true);
      break;
    case kLaneEnables: {
      uint32_t lanes = 0;
      for (uint32_t i = 0; i < 8; ++i) {
        // Lane i goes to bit 8 + i. With lanes 4 to 7 enabled, lanes becomes 0xF000 and the
        // register word 0xF03E.
        if (configuration_.laneEnable[i] != 0) lanes |= 1u << (8 + i);
      }
      // Bit 0 clear, bits 1-4 and 5 set, bits 6-7 clear, the lane enables above.
      setBits(dac_.config74, 0xFFFF, 0x003E | lanes, status);
      dac_.config74.flush(status, true);
      // The word read back is the one configureAlarms later takes the lane enables from.
      dac_.config74.refresh(status);
      break;
    }
    case kConstant:
      // The counter is wider than the uint8_t bounds, so the inclusive comparison would end even
      // for a last of 255.
      for (uint32_t chip = row.first; chip <= row.last; ++chip) writeChip(dac_, chip, row.value, status);
      break;
    // The member pointer picks the field out of this primitive's configuration; last is not used
    // here.
    case kConfigWord: writeChip(dac_, row.first, configuration_.*(row.word), status); break;
    case kAlarmConfiguration: configureAlarms(status); break;
    case kResetLowAgain:
      setBits(tx_.dacControl, kConverterReset, 0, status);
      tx_.dacControl.flush(status, true);
      break;
    }
  }
}

// Bits 0 to 2 are compared with the low expectation and bits 3 to 4 with the high one; the other
// bits are ignored. An identity of 0x0B, binary 01 011, matches low 3 and high 1.
void Dac38j84Primitive::checkChipIdentity(tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t identity = dac_.config127.readRegister(status);
  // Leaves before the comparison, so a failed read keeps its own error and is not reported as a
  // mismatch.
  if (status.isFatal()) return;
  if ((identity & 0x7) != (expectedIdentityLow_ & 0x7u) || ((identity >> 3) & 0x3) != (expectedIdentityHigh_ & 0x3u)) {
    status.setCode(kStatusIdentityMismatch, kComponentName, kSourceFile, __LINE__);
  }
}

// Relies on two held words: register 74 with the lane enables and register 0 as the image wrote
// it. The kLaneEnables row and the constant for register 0 therefore have to come earlier.
void Dac38j84Primitive::configureAlarms(tStatus& status) {
  if (status.isFatal()) return;
  // A disabled lane's alarms are masked (bits i and 8+i).
  const uint32_t enables = (dac_.config74.getRegister() >> 8) & 0xFF;
  // With lanes 4 to 7 enabled, enables is 0xF0; lanes 0 to 3 each add two bits and the mask
  // becomes 0x0F0F.
  uint32_t masked = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    if ((enables & (1u << i)) == 0) masked |= (1u << i) | (1u << (8 + i));
  }
  writeChip(dac_, 4, masked, status);
  const uint32_t five = dac_.config5.readRegister(status);
  if (status.isFatal()) return;
  // Bits 4 to 7 keep what the chip reports and the rest is fixed: a read of 0x12A7 leaves 0x00A0
  // and gives 0xEFAB.
  writeChip(dac_, 5, 0xEF0B | (five & 0x00F0), status);
  writeChip(dac_, 6, 0xFFBF, status);
  // Adds bits 3 and 4 to the held word, turning the image's 0x0100 into 0x0118.
  writeChip(dac_, 0, dac_.config0.getRegister() | 0x18, status);
}

void Dac38j84Primitive::applySettings(tStatus& status) {
  if (status.isFatal()) return;
  const C& c = configuration_;
  // A single configuration bit drives register bits 12 and 13 together: 1 gives 0x3000, and higher
  // bits of the field have no effect.
  const uint32_t both = c.reg38Bit12And13 & 1u;
  setBits(dac_.config38, mask(12, 2) | mask(4, 4), (both << 12) | (both << 13) | field(c.reg38Bits4To7, 4, 4),
          status);
  dac_.config38.flush(status, true);
  programSettings(status);
}

void Dac38j84Primitive::programSettings(tStatus& status) {
  if (status.isFatal()) return;
  const C& c = configuration_;
  // Each call replaces the bits under m and keeps the rest from the image. The mask has to cover
  // every field in v, as setBits drops bits outside it.
  const auto put = [&status](auto& reg, uint32_t m, uint32_t v) {
    setBits(reg, m, v, status);
    reg.flush(status, true);
  };
  // The image left 0x0003 here; with reg1Bit13 alone set to 1 the word becomes 0x2003.
  put(dac_.config1, mask(11, 1) | mask(13, 1) | mask(15, 1),
      field(c.reg1Bit11, 11, 1) | field(c.reg1Bit13, 13, 1) | field(c.reg1Bit15, 15, 1));
  put(dac_.config15, mask(14, 2), field(c.reg15Bits14To15, 14, 2));
  // The three masks join to 0xFFFE, so bit 0 alone keeps the image's value.
  put(dac_.config110, mask(14, 2) | mask(9, 5) | mask(1, 8),
      field(c.reg110Bits14To15, 14, 2) | field(c.reg110Bits9To13, 9, 5) | field(c.reg110Bits1To8, 1, 8));
  put(dac_.config111, mask(0, 10), field(c.reg111Bits0To9, 0, 10));
  put(dac_.config112, mask(0, 16), c.reg112);
  // Bits 10 to 12 belong to neither field and stay as they were.
  put(dac_.config113, mask(13, 3) | mask(0, 10), field(c.reg113Bits13To15, 13, 3) | field(c.reg113Bits0To9, 0, 10));
  put(dac_.config114, mask(0, 9), field(c.reg114Bits0To8, 0, 9));
  // The masks join to 0xFFFC, which leaves bits 0 and 1 alone.
  put(dac_.config115, mask(9, 7) | mask(4, 5) | mask(2, 2),
      field(c.reg115Bits9To15, 9, 7) | field(c.reg115Bits4To8, 4, 5) | field(c.reg115Bits2To3, 2, 2));
  put(dac_.config116, mask(0, 16), c.reg116);
  put(dac_.config117, mask(3, 3) | mask(0, 3) | mask(12, 4),
      field(c.reg117Bits3To5, 3, 3) | field(c.reg117Bits0To2, 0, 3) | field(c.reg117Bits12To15, 12, 4));
}

bool Dac38j84Primitive::relockReadsIntoList() const {
  // No accessor counts as not collecting into a list.
  const auto* accessor = dac_.getAccessor();
  return accessor != nullptr && accessor->takesAccessesIntoList();
}

// Clears the PLL alarm and looks whether it comes back, until it stays away or the time limit has
// passed. A PLL without an alarm is left untouched, and a failed access ends the loop with its own
// error.
void Dac38j84Primitive::relockPll(tStatus& status) {
  if (status.isFatal()) return;
  const uint64_t limit = toTimebaseAmount<tTimebasePrecise>(kRelockLimitMs, nQXAPAL200_kTimeUnitMilliseconds);
  const uint64_t start = tTimebasePrecise::getTicks();
  if ((dac_.config108.readRegister(status) & kPllAlarm) == 0 || status.isFatal()) return;
  for (;;) {
    // The time is taken before the attempt but judged after it. An attempt that began within the
    // limit is thus followed by another, and even a thread held up for long makes one full attempt
    // past the limit before giving up.
    const uint64_t elapsed = tTimebasePrecise::getTicks() - start;
    setBits(dac_.config108, kPllAlarm, 0, status);
    dac_.config108.flush(status, false);
    // Gives the alarm 5 microseconds to return before the register is read again.
    tSpinPreciseTimeout(5, nQXAPAL200_kTimeUnitMicroseconds, true).waitForTimeout();
    const uint32_t alarms = dac_.config108.readRegister(status);
    if (status.isFatal()) return;
    if ((alarms & kPllAlarm) == 0) return;
    if (elapsed >= limit) break;
  }
  // Brings the held word of register 49 up to date before the error is set; if this read fails,
  // its error is reported instead.
  dac_.config49.refresh(status);
  if (status.isFatal()) return;
  status.setCode(kStatusPllUnlocked, kComponentName, kSourceFile, __LINE__);
}

// Reports through alarm, which means something only while status is not fatal: a failed read may
// leave it true from an earlier lane or false without a full check.
void Dac38j84Primitive::readAlarms(bool& alarm, tStatus& status) {
  alarm = false;
  if (status.isFatal()) return;
  for (uint32_t i = 0; i < 8; ++i) {
    // Disabled lanes are not read, so whatever their registers show cannot raise the alarm.
    if (configuration_.laneEnable[i] == 0) continue;
    if ((dac_.laneError[i].readRegister(status) & kLaneAlarmMask) != 0) alarm = true;
  }
  const uint32_t first = dac_.config108.readRegister(status);
  if (status.isFatal()) return;
  if ((first & kAlarm108Bit12) != 0) {
    alarm = true;
    return;
  }
  // The second read is made only when bit 12 was clear in the first; bit 2 is judged from this
  // newer word, not from the first.
  const uint32_t second = dac_.config108.readRegister(status);
  if (status.isFatal()) return;
  if ((second & kAlarm108Bit2) != 0) alarm = true;
}

// Without force an alarm that is present is left standing, so a later ConfigV1_checkStatus can
// still report it; the sequence then runs only when none is found. With force it runs regardless,
// as at the end of bring-up.
void Dac38j84Primitive::clearAlarms(bool force, tStatus& status) {
  if (status.isFatal()) return;
  if (!force) {
    bool alarm = false;
    readAlarms(alarm, status);
    if (alarm || status.isFatal()) return;
  }
  // A separate status shows whether this sequence itself failed; it is merged into the caller's at
  // the end.
  tStatus local;
  // Bit 3 has to go out as 0 and then as 1, so each value gets its own flush; one combined write
  // would lose the transition.
  setBits(dac_.config92, 1u << 3, 0, local);
  dac_.config92.flush(local, false);
  setBits(dac_.config92, 1u << 3, 1u << 3, local);
  dac_.config92.flush(local, false);
  // All eight lanes are cleared, including those readAlarms skips.
  for (uint32_t i = 0; i < 8; ++i) {
    dac_.laneError[i].setRegister(0, local);
    dac_.laneError[i].flush(local, true);
  }
  dac_.config108.setRegister(0, local);
  dac_.config108.flush(local, true);
  // The transmit interface drops its alarm once the converter's are clear.
  const tSpinPrecisePoller poller(0, 0, kStatusTimeout);
  // Waits for readDacAlarm to give 0. The factor 1000 turns milliseconds into microseconds, and
  // the uint64_t makes the product 64 bits wide. Running out of time gives kStatusTimeout.
  poller.poll(tx_.dacControl, &nTxBasebandRegMap::tTxBasebandRegMap::tDacControl::readDacAlarm, 0u, 1u,
              uint64_t{kAlarmClearLimitMs} * 1000, true, tSpinPrecisePoller::kConditionEqualsExpected, local);
  setBits(tx_.dacControl, kAlarmsCleared, kAlarmsCleared, local);
  tx_.dacControl.flush(local, true);
  if (local.isFatal()) {
    // Refresh the alarm shadows; what they say is not this call's outcome.
    tStatus refreshed;
    bool ignored = false;
    readAlarms(ignored, refreshed);
  }
  status.merge(local);
}

void Dac38j84Primitive::ConfigV1_sendMessage(const unsigned int& message, const ConfigV1_MessageType& type,
                                             tStatus& status) {
  // A message must pass three tests: its type, its key and the clocking bit. A wrong type is an
  // error, whereas a foreign key or a clear bit 28 ends the call quietly.
  if (ConfigV1_refusesMessage(message, type, status)) return;
  if (message != kKey) return;
  // Read from the hardware here, unlike in ConfigV1_checkStatus, which uses the held word.
  const uint32_t clocking = core_.clockingStatus.readRegister(status);
  if (status.isFatal()) return;
  if ((clocking & (1u << 28)) != 0) clearAlarms(false, status);
}

bool Dac38j84Primitive::ConfigV1_refusesMessage(unsigned int, const ConfigV1_MessageType& type, tStatus& status) {
  // A status that is already fatal also counts as a refusal and keeps its code.
  if (status.isFatal()) return true;
  if (type.value == kMessageRearm) return false;
  status.setCode(kStatusNotSupported, kComponentName, kSourceFile, __LINE__);
  return true;
}

void Dac38j84Primitive::ConfigV1_checkStatus(unsigned int id, int& result, tStatus& status) {
  if (status.isFatal()) return;
  if (id != kKey) {
    status.setCode(kStatusResourceNotFound, kComponentName, kSourceFile, __LINE__);
    return;
  }
  // Set before the checks, so a clear clocking bit or a failed read leaves kNotChecked rather than
  // a claim of no alarm. For a foreign id the result is not touched at all.
  result = kNotChecked;
  // The manager refreshed the clocking status before asking.
  if ((core_.clockingStatus.getRegister() & (1u << 28)) == 0) return;
  bool alarm = false;
  readAlarms(alarm, status);
  if (status.isFatal()) return;
  result = alarm ? kAlarm : kNoAlarm;
}

void Dac38j84Primitive::saveDeployedSettings(tStatus&) {}
void Dac38j84Primitive::restoreDeployedSettings(tStatus&) {}
void Dac38j84Primitive::onListInitiate(tStatus&) {}

void Dac38j84Primitive::onListAbort(tStatus& status) {
  if (status.isFatal()) return;
  // Writes collected in the aborted list may not have reached the data control.
  markDataControlDirty();
}

// Puts the pair into bits 8 and 9 of the data control: (0, 1) gives 0x000, (1, 0) 0x100, (0, 0)
// 0x200 and (1, 1) 0x300. Any other pair returns without a write and without an error.
void Dac38j84Primitive::programIQRouting(uint32_t first, uint32_t second, tStatus& status) {
  if (status.isFatal()) return;
  uint32_t bits = 0;
  if (first == 0 && second == 1) {
    bits = 0x000;
  } else if (first == 1 && second == 0) {
    bits = 0x100;
  } else if (first == 0 && second == 0) {
    bits = 0x200;
  } else if (first == 1 && second == 1) {
    bits = 0x300;
  } else {
    return;
  }
  setBits(tx_.dacDataControl, 0x300, bits, status);
  tx_.dacDataControl.flush(status, false);
}

void Dac38j84Primitive::programIQChannelConfiguration(uint32_t first, uint32_t second, tStatus& status) {
  if (status.isFatal()) return;
  // A channel's (lower, upper) bits from its value; unknown values keep them.
  const auto apply = [&](uint32_t value, uint32_t lower, uint32_t upper) {
    const uint32_t both = (1u << lower) | (1u << upper);
    if (value == 0) setBits(tx_.dacDataControl, both, 0, status);
    if (value == 1) setBits(tx_.dacDataControl, both, 1u << lower, status);
    if (value == 2) setBits(tx_.dacDataControl, both, 1u << upper, status);
  };
  // The first channel owns bits 0 and 4, the second bits 1 and 5. Values 2 and 1 set bits 4 and 1,
  // so a held 0x0100 becomes 0x0112 with the routing bits unchanged.
  apply(first, 0, 4);
  apply(second, 1, 5);
  // One flush after both channels, so that they go out in a single word.
  tx_.dacDataControl.flush(status, false);
}

} // namespace cbak
