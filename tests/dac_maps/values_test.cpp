// How the DAC maps place values: fields and whole registers by identifier, the integer one-bit
// field, the pulse bit of chip register 0x02 and the typed writers, as one table of cases each; the
// identifier forms that get, set and flush tell apart; the alarm reader.
#include <gtest/gtest.h>

#include "regmaps/Dac38j84RegMap.h"
#include "regmaps/TxBasebandRegMap.h"
#include "support/regmap_checks.h"

namespace {

using nDac38j84RegMap::tDac38j84RegMap;
using nQXAPALS100::tStatus;
using qxtest::MapStep;
using qxtest::ValueCase;

constexpr uint32_t kDac = 0x14000;
constexpr MapStep::Op Set = MapStep::Set, Write = MapStep::Write, WriteForced = MapStep::WriteForced,
                      Flush = MapStep::Flush;

tDac38j84RegMap& dac(arm::tRegMap& map) { return static_cast<tDac38j84RegMap&>(map); }

TEST(DacValues, Dac38j84) {
  qxtest::checkValueCases(qxtest::mapKind<tDac38j84RegMap>(), kDac, {
      // Fields and whole registers by identifier.
      {"whole register keeps the low 32 bits", 0x20, 0, {{Set, 0x80000020, 0x1BEEF1234}}, 0xBEEF1234, 0, true, {}},
      {"13-bit field keeps its bits", 0x20, 0, {{Set, 0x20, 0xFFFFF}}, 0x1FFF, 0, true, {}},
      {"field 0x2000 on 0x5 stores 0", 0x20, 0x5, {{Set, 0x20, 0x2000}}, 0, 0, true, {}},
      {"the 32-bit field of 0x5E", 0x178, 0, {{Set, 0x178, 0x123456789}}, 0x23456789, 0, true, {}},
      {"4-bit field at bit 8", 0x0, 0, {{Set, 0x04000000, 0x1F}}, 0xF00, 0, true, {}},
      {"one-bit field takes any nonzero value", 0x0, 0, {{Set, 0x0C000000, 2}}, 0x1000, 0, true, {}},
      {"one-bit field takes bit 40 too", 0x0, 0, {{Set, 0x0C000000, 1ull << 40}}, 0x1000, 0, true, {}},
      {"integer one-bit field: 2 clears", 0xD0, 0x2000, {{Set, 0x2C0000D0, 2}}, 0, 0, true, {}},
      {"integer one-bit field: 3 sets", 0xD0, 0, {{Set, 0x2C0000D0, 3}}, 0x2000, 0, true, {}},
      {"the flag beside it: 2 sets", 0xD0, 0, {{Set, 0x1C0000D0, 2}}, 0x4000, 0, true, {}},
      {"the value the field holds changes nothing", 0x20, 0x5, {{Set, 0x20, 0x5}}, 0x5, 0, false, {}},
      {"whole register with stray position bits", 0x20, 0, {{Set, 0xBF000020, 7}}, 7, 0, true, {}},
      {"8-bit field drops the bit above it", 0x144, 0, {{Write, 0x04000144, 0x1AB}}, 0xAB00, 0, false, {0xAB00}},
      {"unchanged clean register: no write", 0x0, 0, {{Write, 0x80000000, 0}}, 0, 0, false, {}},
      {"unchanged clean register, forced: one write", 0x0, 0, {{WriteForced, 0x80000000, 0}}, 0, 0, false, {0}},
      {"flush of a clean register: nothing", 0x0, 0, {{Flush, 0x80000000}}, 0, 0, false, {}},
      // The pulse bit of chip register 0x02.
      {"pulse waits beside the shadow", 0x8, 0x12, {{Set, 0x8, 1}}, 0x12, 1, true, {}},
      {"pulse goes out once", 0x8, 0x12, {{Write, 0x8, 1}}, 0x12, 0, false, {0x13}},
      {"0 leaves a pending pulse", 0x8, 0x12, {{Set, 0x8, 1}, {Set, 0x8, 0}}, 0x12, 1, true, {}},
      {"whole register replaces a pending pulse", 0x8, 0x12, {{Set, 0x8, 1}, {Set, 0x80000008, 0x14}}, 0x14, 0, true, {}},
      {"whole register with bit 0 pends it", 0x8, 0x12, {{Set, 0x80000008, 0x13}}, 0x12, 1, true, {}},
      {"bit 0 read back is not sent again", 0x8, 0x13, {{Set, 0x20000008, 1}}, 0x12, 0, true, {}},
      {"a field keeps the pending pulse", 0x8, 0, {{Set, 0x8, 1}, {Write, 0x08000008, 1}}, 0x10, 0, false, {0x11}},
      // Typed writers.
      {"LaneConfigDataCF 0x25", 0x140, 0, {}, 0x14, 0, false, {0x14},
       [](arm::tRegMap& m, tStatus& s) { dac(m).config80_0.writeLaneConfigDataCF(0x25, s, false); }},
      {"LaneConfigDataBID 0x1A on all ones", 0x14C, 0xFFFF, {}, 0xFD7F, 0, false, {0xFD7F},
       [](arm::tRegMap& m, tStatus& s) { dac(m).config80_1.writeLaneConfigDataBID(0x1A, s, false); }},
      {"LaneConfigDataAdjCnt 0x13 on 0x1234", 0x158, 0x1234, {}, 0x3234, 0, false, {0x3234},
       [](arm::tRegMap& m, tStatus& s) { dac(m).config80_2.writeLaneConfigDataAdjCnt(0x13, s, false); }},
      {"LaneConfigDataDID 0xFF on 0xA5", 0x15C, 0xA5, {}, 0xFFA5, 0, false, {0xFFA5},
       [](arm::tRegMap& m, tStatus& s) { dac(m).config81_2.writeLaneConfigDataDID(0xFF, s, false); }},
      {"MultiFrameAlignError on 0x1", 0x19C, 0x1, {}, 0x8001, 0, false, {0x8001},
       [](arm::tRegMap& m, tStatus& s) { dac(m).laneError[3].writeMultiFrameAlignError(true, s, false); }},
      {"DisableErrorReport on the last set", 0x16C, 0, {}, 0x200, 0, false, {0x200},
       [](arm::tRegMap& m, tStatus& s) { dac(m).config82_3.writeDisableErrorReport(true, s, false); }},
      {"unchanged value, clean: nothing", 0x190, 0x100, {}, 0x100, 0, false, {},
       [](arm::tRegMap& m, tStatus& s) { dac(m).laneError[0].writeDisparityError(true, s, false); }},
      {"unchanged value, forced: once", 0x190, 0x100, {}, 0x100, 0, false, {0x100},
       [](arm::tRegMap& m, tStatus& s) { dac(m).laneError[0].writeDisparityError(true, s, true); }},
      {"unchanged value, dirty: written", 0x190, 0, {{Set, 0x04000190, 1}}, 0x100, 0, false, {0x100},
       [](arm::tRegMap& m, tStatus& s) { dac(m).laneError[0].writeDisparityError(true, s, false); }},
  });
}

TEST(DacValues, TxBasebandInterface) {
  qxtest::checkValueCases(qxtest::mapKind<nTxBasebandRegMap::tTxBasebandRegMap>(), 0x16000, {
      {"flag takes a value beyond 32 bits", 0x20, 0, {{Set, 0x20000020, 0x100000000}}, 0x2, 0, true, {}},
      {"two-bit field", 0x30, 0, {{Set, 0x04000030, 7}}, 0x300, 0, true, {}},
      {"whole register beyond its field", 0x0, 0, {{Set, 0x80000000, 0x1FF}}, 0x1FF, 0, true, {}},
      {"forced flush with stray position bits", 0x20, 0, {{MapStep::FlushForced, 0x3F000020}}, 0, 0, false, {0}},
  });
}

// The typed writers act on the register they are called on, never its siblings of the same class.
TEST(DacValues, TypedWritersTouchOnlyTheirRegister) {
  qxtest::MapOnBus<tDac38j84RegMap, kDac> m;
  tStatus status;
  m.map.config81_2.writeEnableSyncReqOnFrameAlignError(true, status, false);  // chip register 0x57
  m.map.laneError[3].writeLinkConfigError(true, status, false);              // chip register 0x67
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(m.bus.writes(), (std::vector<qxtest::Access>{qxtest::write32(kDac + 0x15C, 0x40),
                                                         qxtest::write32(kDac + 0x19C, 0x2000)}));
  for (uint32_t key : {0x144u, 0x150u, 0x168u, 0x190u, 0x194u, 0x198u, 0x1A0u, 0x1A4u, 0x1A8u, 0x1ACu}) {
    EXPECT_EQ(m.get(0x80000000 | key), 0u) << std::hex << key;
  }
  // With an error in the status the writer changes nothing and reaches nothing.
  tStatus failed;
  failed.setCode(-1, "test", "", 0);
  m.bus.clearLog();
  tDac38j84RegMap::tLaneErrorReg& same = m.map.laneError[5].writeFrameAlignError(true, failed, true);
  EXPECT_EQ(&same, &m.map.laneError[5]);
  EXPECT_EQ(m.map.laneError[5].shadow, 0u);
  EXPECT_TRUE(m.bus.log().empty());
}

// Identifiers: get and set take exact field identifiers (bit 31 drops the position bits), flush and
// refresh any identifier of a register's key, and bit 30 belongs to the read-only registers alone.
TEST(DacValues, IdentifierForms) {
  qxtest::MapOnBus<tDac38j84RegMap, kDac> m;
  qxtest::checkIdentifierCases(m, {
      {0x30000020, -52005, -52005, 0, 0},            // bit 3 of 0x20 begins no field
      {0x3F000020, -52005, -52005, 0, 0},            // bits 24-29 all set without bit 31
      {0xBF000020, 0, 0, 0, 0},                      // whole register with stray position bits
      {0x4000001C, 0, -52005, -52005, 0},            // chip register 0x07, read-only
      {0x4400001C, 0, -52005, -52005, 0},            // its field at bit 8
      {0xC000001C, 0, -52005, -52005, 0},
      {0x1C, -52005, -52005, -52005, -52005},        // read-only register without bit 30
      {0x8000001C, -52005, -52005, -52005, -52005},
      {0x40000020, -52005, -52005, -52005, -52005},  // read-write register with bit 30
      {0xC0000020, -52005, -52005, -52005, -52005},
      {0x74, -52005, -52005, -52005, -52005},        // chip register 0x1D is not in the map
      {0x700001FC, 0, -52005, -52005, 0},            // chip register 0x7F, field at bit 3
      {0x3800008C, 0, 0, 0, 0},                      // bit 7 of chip register 0x23
  });
}

// Formats by any identifier of a register; arrays one entry short are refused and left alone.
TEST(DacValues, RegisterFormats) {
  qxtest::MapOnBus<tDac38j84RegMap, kDac> m;
  unsigned int count = 2;
  arm::FieldType types[16] = {};
  unsigned long masks[16] = {};
  tStatus status;
  m.map.getRegisterFormat(0x4000001C, count, types, masks, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(masks[0], 0x1Fu);
  EXPECT_EQ(types[1], arm::kFieldTypeByte);
  EXPECT_EQ(masks[1], 0xFF00u);
  count = 16;
  m.map.getRegisterFormat(0x1C000008, count, types, masks, status);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(masks[8], 0xC000u);
  m.map.getRegisterFormat(0x80000178, count, types, masks, status);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(masks[0], 0xFFFFFFFFu);
  EXPECT_EQ(types[0], arm::kFieldTypeLong);
  EXPECT_EQ(status.getCode(), 0);
  count = 12;
  masks[0] = 0x77;
  m.map.getRegisterFormat(0x0, count, types, masks, status);
  EXPECT_EQ(status.getCode(), -52019);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(masks[0], 0x77u);
  for (uint32_t key : {0x1Cu, 0x40000020u, 0x74u}) {
    tStatus missing;
    count = 16;
    m.map.getRegisterFormat(key, count, types, masks, missing);
    EXPECT_EQ(missing.getCode(), -52002) << std::hex << key;
    EXPECT_EQ(count, 0u);
  }
}

// A window of 0x100 bytes: the registers at 0x100 and above report -52006 in both walks while the
// others are still written and read.
TEST(DacValues, RegistersOutsideASmallWindow) {
  qxtest::RecordingAccessor bus;
  tDac38j84RegMap map(&bus, kDac, 0, 0x100);
  nQXAPALS100::tExtendedStatus flush;
  map.flushRegMap(true, flush);
  EXPECT_EQ(flush.getCode(), -52006);
  EXPECT_EQ(bus.writes().size(), 48u);  // the read-write registers below chip address 0x40
  bus.clearLog();
  tStatus refresh;
  map.refreshRegMap(refresh);
  EXPECT_EQ(refresh.getCode(), -52006);
  EXPECT_EQ(bus.reads().size(), 49u);
}

// The alarm reader refreshes the DAC control and gives bit 16; with an error already in the status it
// gives the shadow's bit without a bus access.
TEST(DacValues, AlarmReader) {
  qxtest::MapOnBus<nTxBasebandRegMap::tTxBasebandRegMap, 0x16000> m;
  tStatus failed;
  failed.setCode(-1, "test", "", 0);
  m.bus.poke(0x16020, 0x10000);
  EXPECT_FALSE(m.map.dacControl.readDacAlarm(failed));
  EXPECT_TRUE(m.bus.log().empty());
  tStatus status;
  EXPECT_TRUE(m.map.dacControl.readDacAlarm(status));
  EXPECT_EQ(m.read(0x02000020), 1u);
  m.bus.failAddress(0x16020);
  m.bus.poke(0x16020, 0);
  tStatus broken;
  EXPECT_TRUE(m.map.dacControl.readDacAlarm(broken));  // the shadow as it was
  EXPECT_EQ(broken.getCode(), qxtest::RecordingCore::kDefaultFailure);
}

} // namespace
