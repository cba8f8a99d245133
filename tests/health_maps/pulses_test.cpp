// Pulse bits of the IQ card maps in both forms, as one table over one checking routine: on read-write
// registers they wait in a pending word beside the shadow, on write-only registers they sit in the
// shadow until a write succeeds. A failed write sends its pulses again with the next flush, in
// both forms; setting a pending pulse's field back to 0 leaves it pending, while on a write-only
// register it withdraws the pulse.
#include <gtest/gtest.h>

#include <vector>

#include "regmaps/Ad5683RegMap.h"
#include "regmaps/AlteraMax10UfmRegMap.h"
#include "regmaps/Iq0DMMRegMap.h"
#include "regmaps/Iq0PrimarySecondaryVcomRegMap.h"
#include "regmaps/IqCal0BoardCalRegMap.h"
#include "regmaps/IqCal0PowerRegMap.h"
#include "regmaps/IqCal0SignalPathRegMap.h"
#include "regmaps/IqCalExt0SignalPathRegMap.h"
#include "regmaps/IqIn0PowerRegMap.h"
#include "regmaps/IqIn0SignalPathRegMap.h"
#include "regmaps/IqOut0PowerRegMap.h"
#include "regmaps/IqOut0SignalPathRegMap.h"
#include "regmaps/TemperatureRegMap.h"
#include "support/regmap_checks.h"

namespace {

// A base other than zero makes the address check cover the map's base as well as the register's
// offset.
constexpr uint32_t kPulsesBase = 0x20000;
// The status planted by step x. The rows that end on a failed write expect it back unchanged as
// their last code.
constexpr int64_t kBusFailure = -61001;

// s: set(id, value); f: flush(id) unforced; F: flush(id) forced; r: refresh(id); g: get(id) must
// give value; x: the next bus access fails.
struct Step {
  char op;
  // For s and g this names a field or a whole register: 0x30000004 is the pulse on bit 3 of the
  // output power register at 0x4, and 0x80000004 would be that whole register. The flushes in the
  // table pass the plain offset. Step x uses neither this nor the value, so both have defaults.
  uint32_t id = 0;
  uint64_t value = 0;
};

// One row of the pulse table: a sequence of steps on a fresh map, the words the bus must have
// seen, and the state left at the end. State between steps is visible only through g steps.
struct PulseCase {
  const char* what;
  qxtest::MapKind kind;
  // This is an index into the map's records and not the offset divided by 4: the input power row
  // pairs record 3 with offset 0x8. The two have to be kept in step by hand.
  uint32_t record;  // the register's record index
  uint32_t offset;
  std::vector<Step> steps;
  // Order and repeats matter. A pulse whose first write fails and whose second succeeds gives
  // {0x4, 0x4}, and a forced flush after a pulse gives {0x10, 0x0}, because the second word no
  // longer carries it.
  std::vector<uint32_t> written;  // words the register received, failed writes included
  // For the pending form this holds the levels alone, so setting the word 0x6 on the external card
  // leaves 0x2 here. For the shadow form an unsent pulse shows up here too, such as 0x8.
  uint32_t shadow;
  // Pulses waiting beside the shadow, 0x4 in the same example. It stays 0 in the shadow-form rows,
  // even while a pulse is waiting to be written.
  uint32_t pending;
  // Whether an unforced flush still has something to send. A set that changes nothing leaves it
  // false: 0x20000 cut to the multimeter's 17-bit count is 0, equal to the shadow. Withdrawing a
  // shadow-form pulse does not clear it, so the flush still writes 0x0.
  bool dirty;
  int64_t lastCode = 0;  // the status of the last step
};

// Plays the steps in order and then compares the last status, the bus writes and the record's
// final state with the row.
void checkCase(const PulseCase& c) {
  SCOPED_TRACE(c.what);
  // Each case gets its own map and bus, so rows whose text starts with dots repeat the earlier
  // steps instead of continuing from the row above.
  qxtest::BuiltMap built(c.kind, kPulsesBase);
  // Each s, f, F, r or g step overwrites this, so only the last status is compared. In a row that
  // fails and then flushes again, the first failure shows only as the repeated word in the write
  // list.
  int64_t code = 0;
  for (const Step& step : c.steps) {
    switch (step.op) {
    case 's': code = built.set(step.id, step.value); break;
    case 'f': code = built.flush(step.id, false); break;
    case 'F': code = built.flush(step.id, true); break;
    case 'r': code = built.refresh(step.id); break;
    case 'g': EXPECT_EQ(built.get(step.id, &code), step.value) << "get 0x" << std::hex << step.id; break;
    // This arms a failure for the next bus access and leaves the code alone. The flush after it is
    // the step that reports the error.
    case 'x': built.bus.failNth(1, kBusFailure); break;
    default: ADD_FAILURE() << "bad step " << step.op;
    }
  }
  EXPECT_EQ(code, c.lastCode);
  std::vector<uint32_t> written;
  for (const qxtest::Access& a : built.bus.writes()) {
    // A write to another register fails here even if its value happens to match the row's list.
    EXPECT_EQ(a.address, kPulsesBase + c.offset);
    written.push_back(static_cast<uint32_t>(a.value));
  }
  EXPECT_EQ(written, c.written);
  // The state is taken straight from the record without a bus access through the map's operations,
  // so pending bits that a get reports as 0 can still be checked.
  const qxtest::RecordState state = qxtest::recordState(*c.kind.info, built.object(), c.record);
  EXPECT_EQ(state.shadow, c.shadow);
  EXPECT_EQ(state.pending, c.pending);
  EXPECT_EQ(state.dirty, c.dirty);
}

TEST(IqPulseBits, BothFormsWithFailedWrites) {
  const qxtest::MapKind external = qxtest::mapKind<nIqCalExt0SignalPathRegMap::tIqCalExt0SignalPathRegMap>();
  const qxtest::MapKind outputPower = qxtest::mapKind<nIqOut0PowerRegMap::tIqOut0PowerRegMap>();
  const qxtest::MapKind inputPower = qxtest::mapKind<nIqIn0PowerRegMap::tIqIn0PowerRegMap>();
  const qxtest::MapKind calibrationPower = qxtest::mapKind<nIqCal0PowerRegMap::tIqCal0PowerRegMap>();
  const qxtest::MapKind calibrationPath = qxtest::mapKind<nIqCal0SignalPathRegMap::tIqCal0SignalPathRegMap>();
  const qxtest::MapKind multimeter = qxtest::mapKind<nIq0DMMRegMap::tIq0DMMRegMap>();
  const qxtest::MapKind outputPath = qxtest::mapKind<nIqOut0SignalPathRegMap::tIqOut0SignalPathRegMap>();
  const qxtest::MapKind inputPath = qxtest::mapKind<nIqIn0SignalPathRegMap::tIqIn0SignalPathRegMap>();
  const qxtest::MapKind vcom = qxtest::mapKind<nIq0PrimarySecondaryVcomRegMap::tIq0PrimarySecondaryVcomRegMap>();

  // The first rows trace the pending form. Setting 0x6 stores level 0x2 in the shadow and pulse
  // 0x4 in the pending word; the flush writes their union, 0x6, and on success clears only the
  // pending part. The multimeter's whole word shows the same split at full width: 0xFFFFFFFF goes
  // out once, then the forced flush sends 0x6AFDFFFF, which lacks the pulse bits 17, 24, 26, 28
  // and 31. In the shadow form, level 0x4 and pulse 0x8 go out as 0xC and leave 0x4.
  const PulseCase cases[] = {
      // Pending form: the external-calibration card's source routing, pulse bit 2.
      {"whole word 0x6: level 0x2 in the shadow, pulse 0x4 pending", external, 0, 0x0,
       {{'s', 0x80000000, 0x6}, {'g', 0x80000000, 0x2}}, {}, 0x2, 0x4, true},
      {"... and one write of 0x6", external, 0, 0x0, {{'s', 0x80000000, 0x6}, {'f', 0x0}}, {0x6}, 0x2, 0, false},
      {"a level field takes the value's low bits, the pulse stays alone", external, 0, 0x0, {{'s', 0x0, 7}},
       {}, 0x3, 0, true},
      {"a pulse reads 0 until written, then 0 again", external, 0, 0x0,
       {{'s', 0x10000000, 1}, {'g', 0x10000000, 0}, {'f', 0x0}, {'g', 0x10000000, 0}}, {0x4}, 0, 0, false},
      {"a pulse field set back to 0 stays pending", external, 0, 0x0,
       {{'s', 0x10000000, 1}, {'s', 0x10000000, 0}, {'f', 0x0}}, {0x4}, 0, 0, false},
      {"the unchanged word set again keeps the pending pulse", external, 0, 0x0,
       {{'s', 0x10000000, 1}, {'s', 0x80000000, 0x0}, {'f', 0x0}}, {0x4}, 0, 0, false},
      {"a failed write keeps the pulse pending and the register dirty", external, 0, 0x0,
       {{'s', 0x10000000, 1}, {'x'}, {'f', 0x0}}, {0x4}, 0, 0x4, true, kBusFailure},
      {"... and the next flush sends it again", external, 0, 0x0,
       {{'s', 0x10000000, 1}, {'x'}, {'f', 0x0}, {'f', 0x0}}, {0x4, 0x4}, 0, 0, false},
      {"a refresh discards a pending pulse", external, 0, 0x0, {{'s', 0x10000000, 1}, {'r', 0x0}}, {}, 0, 0, false},
      // Shadow form: the IQ output card's main power control, pulse bits 3, 7, ... 23.
      {"shadow form: the pulse sits in the shadow until the write", outputPower, 1, 0x4,
       {{'s', 0x30000004, 1}, {'g', 0x30000004, 1}}, {}, 0x8, 0, true},
      {"... the write clears it", outputPower, 1, 0x4, {{'s', 0x30000004, 1}, {'f', 0x4}, {'g', 0x30000004, 0}},
       {0x8}, 0, 0, false},
      {"shadow form: a pulse set back to 0 is withdrawn", outputPower, 1, 0x4,
       {{'s', 0x30000004, 1}, {'s', 0x30000004, 0}, {'f', 0x4}}, {0x0}, 0, 0, false},
      {"shadow form: a failed write keeps the pulse and the register dirty", outputPower, 1, 0x4,
       {{'s', 0x30000004, 1}, {'x'}, {'f', 0x4}}, {0x8}, 0x8, 0, true, kBusFailure},
      {"... and the next flush sends it again", outputPower, 1, 0x4,
       {{'s', 0x30000004, 1}, {'x'}, {'f', 0x4}, {'f', 0x4}}, {0x8, 0x8}, 0, 0, false},
      {"the level beside a pulse stays in the shadow", outputPower, 1, 0x4,
       {{'s', 0x10000004, 1}, {'s', 0x30000004, 1}, {'f', 0x4}}, {0xC}, 0x4, 0, false},
      {"DC-DC switching: bit 7 pulses, bit 6 keeps its level", inputPower, 3, 0x8,
       {{'s', 0x18000008, 1}, {'s', 0x38000008, 1}, {'f', 0x8}, {'g', 0x38000008, 0}}, {0xC0}, 0x40, 0, false},
      {"every pulse request is a write", calibrationPower, 0, 0x0,
       {{'s', 0x30000000, 1}, {'f', 0x0}, {'s', 0x30000000, 1}, {'f', 0x0}}, {0x8, 0x8}, 0, 0, false},
      {"common-mode control: bit 0 pulses beside bit 1", vcom, 0, 0x0,
       {{'s', 0x20000000, 1}, {'s', 0x0, 1}, {'f', 0x0}}, {0x3}, 0x2, 0, false},
      // Pending form with level fields beside the pulses.
      {"source routing: level 2, then the pulse on bit 2: one write", calibrationPath, 1, 0x4,
       {{'s', 0x4, 2}, {'s', 0x10000004, 1}, {'f', 0x4}}, {0x6}, 0x2, 0, false},
      {"bits 28-29 after a pulse on bit 31: one word, the shadow keeps the level", calibrationPath, 0, 0x0,
       {{'s', 0x3E000000, 1}, {'s', 0x0E000000, 3}, {'f', 0x0}}, {0xB0000000}, 0x30000000, 0, false},
      {"a multimeter count above 17 bits changes nothing", multimeter, 0, 0x0, {{'s', 0x0, 0x20000}}, {}, 0, 0,
       false},
      {"the multimeter's count pulse: pending, written once", multimeter, 0, 0x0,
       {{'s', 0x22000000, 1}, {'g', 0x22000000, 0}, {'f', 0x0}}, {0x20000}, 0, 0, false},
      {"the multimeter's level bit 25 stays", multimeter, 0, 0x0, {{'s', 0x26000000, 1}, {'f', 0x0}},
       {0x2000000}, 0x2000000, 0, false},
      {"the multimeter's whole word: every pulse once", multimeter, 0, 0x0,
       {{'s', 0x80000000, 0xFFFFFFFF}, {'f', 0x0}, {'F', 0x0}}, {0xFFFFFFFF, 0x6AFDFFFF}, 0x6AFDFFFF, 0, false},
      {"output amplifier routing: bit 4 written once, then 0", outputPath, 1, 0x4,
       {{'s', 0x08000004, 1}, {'f', 0x4}, {'F', 0x4}}, {0x10, 0x0}, 0, 0, false},
      {"input amplifier routing: the four pulse bits in one word", inputPath, 1, 0x4,
       {{'s', 0x80000004, 0x20A02}, {'f', 0x4}}, {0x20A02}, 0, 0, false},
  };
  // The cases share no state, so rows can be added or reordered freely as long as record, offset
  // and steps agree within the row.
  for (const PulseCase& c : cases) checkCase(c);
}

// A field takes the value's low bits (a one-bit field any nonzero value); a field is read back
// unsigned, the whole register as the bus word.
struct ValueCase {
  const char* what;
  qxtest::MapKind kind;
  // For p the id is a plain offset. The r and g steps that follow it carry 0x40000000 in their
  // identifiers, which selects the read side.
  std::vector<Step> steps;  // s, r, g as above; p: the bus word at offset id is value
};

TEST(IqFieldValues, FieldsTakeAndGiveTheirWidth) {
  const qxtest::MapKind vcom = qxtest::mapKind<nIq0PrimarySecondaryVcomRegMap::tIq0PrimarySecondaryVcomRegMap>();
  const qxtest::MapKind bandGap = qxtest::mapKind<nAd5683RegMap::tAd5683RegMap>();
  const qxtest::MapKind temperature = qxtest::mapKind<nTemperatureRegMap::tTemperatureRegMap>();
  const qxtest::MapKind userFlash = qxtest::mapKind<nAlteraMax10UfmRegMap::tAlteraMax10UfmRegMap>();
  const qxtest::MapKind boardCal = qxtest::mapKind<nIqCal0BoardCalRegMap::tIqCal0BoardCalRegMap>();
  const qxtest::MapKind multimeter = qxtest::mapKind<nIq0DMMRegMap::tIq0DMMRegMap>();
  const qxtest::MapKind calibrationPath = qxtest::mapKind<nIqCal0SignalPathRegMap::tIqCal0SignalPathRegMap>();
  const qxtest::MapKind outputPath = qxtest::mapKind<nIqOut0SignalPathRegMap::tIqOut0SignalPathRegMap>();
  // Fields are cut to their width and then shifted into place. In the band-gap row, 0x12345 keeps
  // its low 16 bits, 0x2345, at bit 4, and command 0x13 keeps 0x3 at bit 20, giving 0x323450.
  // Reading goes the other way: bus word 0xFFFF at the temperature register gives 0x3FFF, because
  // the field starts at bit 2, with no sign extension, while the whole register still gives
  // 0xFFFF.
  const ValueCase cases[] = {
      {"a DAC code above 16 bits", vcom, {{'s', 0x02000004, 0x1FFFF}, {'g', 0x80000004, 0xFFFF0000}}},
      {"power-down fields", vcom, {{'s', 0x14, 7}, {'s', 0x06000014, 5}, {'g', 0x80000014, 0x1000003}}},
      {"read-back data and status beside the control words", vcom,
       {{'p', 0x18, 0x1FFFFFF}, {'r', 0x40000018}, {'g', 0x40000018, 0xFFFF}, {'g', 0x46000018, 1},
        {'p', 0x0, 0x10002}, {'r', 0x40000000}, {'g', 0x60000000, 1}, {'g', 0x42000000, 1}}},
      {"band-gap data, then its command", bandGap,
       {{'s', 0x08000000, 0x1234}, {'g', 0x80000000, 0x12340}, {'s', 0x0A000000, 3}, {'g', 0x80000000, 0x312340}}},
      {"band-gap data and command cut to their width", bandGap,
       {{'s', 0x08000000, 0x12345}, {'s', 0x0A000000, 0x13}, {'g', 0x80000000, 0x323450}}},
      {"band-gap control fields", bandGap, {{'s', 0x22000004, 3}, {'s', 0x3C000004, 2}, {'g', 0x80000004, 0x68000}}},
      {"band-gap read-back", bandGap, {{'p', 0x0, 0x12340}, {'r', 0x48000000}, {'g', 0x48000000, 0x1234}}},
      {"a reading of -1 step is 0x3FFF", temperature,
       {{'p', 0x4, 0xFFFF}, {'r', 0x50000004}, {'g', 0x50000004, 0x3FFF}, {'g', 0xC0000004, 0xFFFF}}},
      {"user-flash control fields", userFlash, {{'s', 0x0A000004, 9}, {'s', 0x26000004, 2}, {'g', 0x80000004, 0x2100000}}},
      {"user-flash status fields", userFlash,
       {{'p', 0x0, 0xFFFFFFFF}, {'r', 0x40000000}, {'g', 0x40000000, 0x3}, {'g', 0x54000000, 0x3FFFFF}}},
      {"board-calibration selection", boardCal, {{'s', 0x02000000, 0x1E8}, {'g', 0x02000000, 0xE8}}},
      {"board-calibration result: 24 bits of the word", boardCal,
       {{'p', 0x8, 0xFFFFFFFF}, {'r', 0x40000008}, {'g', 0x40000008, 0xFFFFFF}, {'g', 0xC0000008, 0xFFFFFFFF}}},
      {"a 14-bit high result word", multimeter,
       {{'p', 0x18, 0xFFFFFFFF}, {'r', 0x40000018}, {'g', 0x40000018, 0x3FFF}, {'g', 0xC0000018, 0xFFFFFFFF}}},
      {"a 2-bit source takes 5 as 1", calibrationPath, {{'s', 0x4, 5}, {'g', 0x4, 1}}},
      {"bits 28-29 take 7 as 3", calibrationPath, {{'s', 0x0E000000, 7}, {'g', 0x80000000, 0x30000000}}},
      {"the 3-bit route takes 9 as 1", outputPath, {{'s', 0x0, 9}, {'g', 0x0, 1}}},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    qxtest::BuiltMap built(c.kind, kPulsesBase);
    for (const Step& step : c.steps) {
      // Unlike in checkCase, the code starts at 0 for each step and is checked after it, so no
      // step in this table may fail. A p step returns no status and passes.
      int64_t code = 0;
      switch (step.op) {
      case 's': code = built.set(step.id, step.value); break;
      case 'r': code = built.refresh(step.id); break;
      // The poke changes the word on the bus behind the map's back. Each row that uses it
      // refreshes the register before the get, so the value checked is the one just loaded.
      case 'p': built.bus.poke(kPulsesBase + step.id, step.value); break;
      case 'g': EXPECT_EQ(built.get(step.id, &code), step.value) << "get 0x" << std::hex << step.id; break;
      default: ADD_FAILURE() << "bad step " << step.op;
      }
      EXPECT_EQ(code, 0) << step.op << " 0x" << std::hex << step.id;
    }
  }
}

} // namespace
