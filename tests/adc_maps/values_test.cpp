// How the ADC maps place values: fields and whole registers by identifier, the two integer one-bit
// fields, the pulse bits of the AD9695 and of the ADC window control, and the typed writers, as one
// table of cases per map; the identifier forms each operation tells apart.
#include <gtest/gtest.h>

#include "regmaps/Ad9695Rev2RegMap.h"
#include "regmaps/Ad9695WindowedRegMap.h"
#include "regmaps/RxBasebandRegMap.h"
#include "support/regmap_checks.h"

namespace {

using nAd9695Rev2RegMap::tAd9695Rev2RegMap;
using nAd9695WindowedRegMap::tAd9695WindowedRegMap;
using nQXAPALS100::tStatus;
using qxtest::MapStep;

constexpr uint32_t kAdc = 0x18000;
constexpr MapStep::Op Set = MapStep::Set, Write = MapStep::Write, WriteForced = MapStep::WriteForced,
                      Flush = MapStep::Flush, Read = MapStep::Read;

tAd9695Rev2RegMap& adc(arm::tRegMap& map) { return static_cast<tAd9695Rev2RegMap&>(map); }

TEST(AdcValues, Ad9695) {
  namespace rate = nAd9695Rev2RegMap::nDDCControl::nDecimationRate;
  namespace aux = nAd9695Rev2RegMap::nDDCInputSelect::nDecimationRateAux;
  qxtest::checkValueCases(qxtest::mapKind<tAd9695Rev2RegMap>(), kAdc, {
      // Fields and whole registers by identifier (chip register 0x00A: key 0x28).
      {"8-bit field keeps its bits", 0x28, 0, {{Set, 0x28, 0x1FF}}, 0xFF, 0, true, {}},
      {"whole register beyond the chip's 8 bits", 0x28, 0, {{Write, 0x80000028, 0x1FF}}, 0x1FF, 0, false, {0x1FF}},
      {"whole register keeps the low 32 bits", 0x28, 0, {{Set, 0x80000028, 0x1000000AA}}, 0xAA, 0, true, {}},
      {"whole register with stray position bits", 0x28, 0, {{Write, 0xBF000028, 0x1FF}}, 0x1FF, 0, false, {0x1FF}},
      {"the value a field holds changes nothing", 0x28, 0x33, {{Set, 0x28, 0x33}}, 0x33, 0, false, {}},
      {"flag takes 2", 0x0, 0, {{Set, 0x10000000, 2}}, 0x4, 0, true, {}},
      {"flag takes bit 40", 0x0, 0, {{Set, 0x10000000, 1ull << 40}}, 0x4, 0, true, {}},
      {"integer one-bit field of 0x572: 2 clears", 0x15C8, 0x10, {{Write, 0x080015C8, 2}}, 0, 0, false, {0}},
      {"integer one-bit field of 0x572: 3 sets", 0x15C8, 0, {{Set, 0x080015C8, 3}}, 0x10, 0, true, {}},
      {"integer one-bit field of 0x26F: 2 clears", 0x9BC, 0x2, {{Write, 0x200009BC, 2}}, 0, 0, false, {0}},
      {"flag of 0x572 bit 5 takes 2", 0x15C8, 0, {{Write, 0x280015C8, 2}}, 0x20, 0, false, {0x20}},
      {"flag of 0x03F bit 7 takes 2", 0xFC, 0, {{Write, 0x380000FC, 2}}, 0x80, 0, false, {0x80}},
      {"first DDC's decimation rate keeps 3 bits", 0xC40, 0, {{Write, 0xC40, 0xF}}, 0x7, 0, false, {0x7}},
      {"second DDC's too", 0xCC0, 0, {{Write, 0xCC0, 0xF}}, 0x7, 0, false, {0x7}},
      {"post-emphasis keeps 3 bits", 0x1710, 0, {{Write, 0x08001710, 0xFF}}, 0x70, 0, false, {0x70}},
      {"unchanged clean register, forced: one write", 0x28, 0x33, {{WriteForced, 0x28, 0x33}}, 0x33, 0, false, {0x33}},
      {"a read drops an unflushed change", 0x28, 0x33, {{Set, 0x28, 0x44}, {Read, 0x80000028}}, 0x33, 0, false, {}},
      // Pulse bits of chip register 0x000 (0x81).
      {"pulse bit 0 waits beside the shadow", 0x0, 0, {{Set, 0x0, 1}}, 0, 0x1, true, {}},
      {"whole register splits its pulses", 0x0, 0, {{Set, 0x80000000, 0xFF}}, 0x7E, 0x81, true, {}},
      {"a field keeps the pending pulse", 0x0, 0, {{Set, 0x0, 1}, {Set, 0x20000000, 1}}, 0x2, 0x1, true, {}},
      {"0 leaves a pending pulse", 0x0, 0, {{Set, 0x0, 1}, {Set, 0x0, 0}}, 0, 0x1, true, {}},
      {"whole register with its own value pends bit 0", 0x0, 0x3D, {{Set, 0x80000000, 0x3D}}, 0x3C, 0x1, true, {}},
      {"whole register equal and without pulses", 0x0, 0x3C, {{Set, 0x80000000, 0x3C}}, 0x3C, 0, false, {}},
      {"pulses read back are not sent again", 0x0, 0x81, {{Set, 0x10000000, 0}}, 0, 0, true, {}},
      {"0xA5 to the whole register", 0x0, 0, {{Write, 0x80000000, 0xA5}}, 0x24, 0, false, {0xA5}},
      {"2 to pulse bit 0", 0x0, 0, {{Write, 0x0, 2}}, 0, 0, false, {0x1}},
      {"0 to a pending pulse bit 7 still sends it", 0x0, 0, {{Set, 0x38000000, 1}, {Write, 0x38000000, 0}}, 0, 0, false,
       {0x80}},
      {"a field write sends the pending pulse", 0x0, 0x4, {{Set, 0x0, 1}, {Write, 0x10000000, 1}}, 0x4, 0, false,
       {0x5}},
      {"shadow 0x3C with 0x81 pending", 0x0, 0x3C, {{Set, 0x80000000, 0xBD}, {Flush, 0x0}}, 0x3C, 0, false, {0xBD}},
      {"a read drops pending pulses", 0x3C, 0, {{Set, 0x3C, 1}, {Read, 0x3C}}, 0, 0, false, {}},
      {"pulse of 0x274", 0x9D0, 0, {{Write, 0x080009D0, 1}}, 0, 0, false, {0x10}},
      {"pulse of 0x001", 0x4, 0, {{Write, 0x20000004, 1}}, 0, 0, false, {0x2}},
      // Typed writers.
      {"DecimationRate code 9 on 0x30", 0xD40, 0x30, {}, 0x31, 0, false, {0x31},
       [](arm::tRegMap& m, tStatus& s) { adc(m).ddc2Control.writeDecimationRate(static_cast<rate::DecimationRate>(9), s, false); }},
      {"SerPostemphasis 9 on 0x0F", 0x1724, 0x0F, {}, 0x1F, 0, false, {0x1F},
       [](arm::tRegMap& m, tStatus& s) { adc(m).serializerEmphasis[5].writeSerPostemphasis(9, s, false); }},
      {"DecimationRateAux code 0x1F on 0x05", 0xC44, 0x05, {}, 0xF5, 0, false, {0xF5},
       [](arm::tRegMap& m, tStatus& s) { adc(m).ddc0InputSelect.writeDecimationRateAux(static_cast<aux::DecimationRateAux>(0x1F), s, false); }},
      {"NCOChannelMode 0x12", 0xDD0, 0, {}, 0x20, 0, false, {0x20},
       [](arm::tRegMap& m, tStatus& s) { adc(m).ddc3NcoControl.writeNCOChannelMode(0x12, s, false); }},
      {"unchanged value, clean: nothing", 0xC9C, 0x4, {}, 0x4, 0, false, {},
       [](arm::tRegMap& m, tStatus& s) { adc(m).ddc0OutputTestModeSelect.writeTestModeEnableOutputQ(true, s, false); }},
      {"unchanged value, forced: once", 0xC9C, 0x4, {}, 0x4, 0, false, {0x4},
       [](arm::tRegMap& m, tStatus& s) { adc(m).ddc0OutputTestModeSelect.writeTestModeEnableOutputQ(true, s, true); }},
  });
}

TEST(AdcValues, Ad9695Windowed) {
  qxtest::checkValueCases(qxtest::mapKind<tAd9695WindowedRegMap>(), 0x16000, {
      {"flag takes 2", 0x1C04, 0, {{Set, 0x38001C04, 2}}, 0x80, 0, true, {}},
      {"flag set again: nothing new", 0x1C04, 0, {{Set, 0x38001C04, 2}, {Set, 0x38001C04, 1}}, 0x80, 0, true, {}},
      {"7-bit field leaves bit 7", 0x1C04, 0, {{Set, 0x38001C04, 1}, {Set, 0x1C04, 0x1FF}}, 0xFF, 0, true, {}},
      {"field at bit 4", 0x37E4, 0, {{Write, 0x080037E4, 0xF}}, 0x70, 0, false, {0x70}},
      {"whole register beyond the chip's 8 bits", 0x2BC0, 0, {{Write, 0x80002BC0, 0x1FF}}, 0x1FF, 0, false, {0x1FF}},
      {"2-bit field", 0x2BC0, 0, {{Write, 0x2BC0, 0x1FF}}, 0x3, 0, false, {0x3}},
      {"whole register with stray position bits", 0x3CC0, 0, {{Write, 0xBF003CC0, 0x12}}, 0x12, 0, false, {0x12}},
      {"a read of a coefficient", 0x3800, 0x1234, {{Read, 0x3800}}, 0x1234, 0, false, {}},
      {"off bus: written nowhere, kept waiting", 0x6C0C, 0, {{Write, 0x6C0C, 0x5A}}, 0x5A, 0, true, {}, nullptr,
       -52006},
  });
}

TEST(AdcValues, RxBasebandInterface) {
  qxtest::checkValueCases(qxtest::mapKind<nRxBasebandRegMap::tRxBasebandRegMap>(), 0x1A000, {
      {"the window field", 0x8, 0, {{Write, 0x8, 0x2000}}, 0x2000, 0, false, {0x2000}},
      {"the window field keeps 24 bits", 0x8, 0, {{Set, 0x8, 0x7123456}}, 0x123456, 0, true, {}},
      {"pulse bit 28 goes out once", 0x8, 0x2000, {{Set, 0x0E000008, 1}, {Flush, 0x8}, {Flush, 0x8}}, 0x2000, 0, false,
       {0x10002000}},
      {"whole register splits its pulses", 0x8, 0, {{Set, 0x80000008, 0x70002000}}, 0x40002000, 0x30000000, true, {}},
      {"0 leaves a pending pulse", 0x8, 0, {{Set, 0x0E000008, 1}, {Set, 0x0E000008, 0}}, 0, 0x10000000, true, {}},
      {"a field keeps both pending pulses", 0x8, 0, {{Set, 0x80000008, 0x30000000}, {Write, 0x8, 0x2000}}, 0x2000, 0,
       false, {0x30002000}},
      {"bit 30 is a plain flag", 0x8, 0, {{Write, 0x1E000008, 5}}, 0x40000000, 0, false, {0x40000000}},
      {"two-bit field", 0x30, 0, {{Set, 0x04000030, 7}}, 0x300, 0, true, {}},
      {"flush by any field identifier", 0x20, 0, {{Set, 0x28000020, 1}, {Flush, 0x04000020}}, 0x20, 0, false, {0x20}},
  });
}

// Identifiers: exact field identifiers for get, set, write and read (bit 31 drops the position
// bits), any identifier of a register's key for flush and refresh, and bit 30 for the read-only
// registers alone.
TEST(AdcValues, IdentifierForms) {
  qxtest::MapOnBus<tAd9695Rev2RegMap, kAdc> main;
  qxtest::checkIdentifierCases(main, {
      {0x30000000, -52005, -52005, 0, 0},            // position 3 of chip register 0x000: no field
      {0x38000000, 0, 0, 0, 0},                      // its bit 7
      {0xBF000028, 0, 0, 0, 0},                      // whole register with stray position bits
      {0x4000000C, 0, -52005, -52005, 0},            // chip register 0x003, read-only
      {0xC000000C, 0, -52005, -52005, 0},
      {0xC, -52005, -52005, -52005, -52005},         // read-only register without bit 30
      {0x8000000C, -52005, -52005, -52005, -52005},
      {0x40000008, -52005, -52005, -52005, -52005},  // read-write register with bit 30
      {0x48000018, 0, -52005, -52005, 0},            // the grade field, bits 4-7 of 0x006
      {0x1F34, 0, 0, 0, 0},                          // the last register, 0x7CD
      {0x1F38, -52005, -52005, -52005, -52005},      // no register
      {0x38, -52005, -52005, -52005, -52005},        // chip register 0x00E is not in the map
  });
  qxtest::MapOnBus<tAd9695WindowedRegMap, 0x16000> upper;
  qxtest::checkIdentifierCases(upper, {
      {0x40001C04, -52005, -52005, -52005, -52005},  // bit 30 on any register
      {0xC0001C04, -52005, -52005, -52005, -52005},
      {0x38002BBC, -52005, -52005, 0, 0},            // 0xAEF has no field at bit 7
      {0x01002BBC, -52005, -52005, 0, 0},
      {0x38C0, -52005, -52005, -52005, -52005},      // 0xE30, right after the first bank
      {0x3CC4, -52005, -52005, -52005, -52005},      // 0xF31, right after the tapped delay
      {0x3CBC, 0, 0, 0, 0},                          // the last coefficient
  });
  qxtest::MapOnBus<nRxBasebandRegMap::tRxBasebandRegMap, 0x1A000> rx;
  int64_t code = 0;
  EXPECT_EQ(rx.set(0x14, 1), -52005);  // no field at bit 0 of the gain control
  rx.get(0x40000008, &code);
  EXPECT_EQ(code, -52005);
  EXPECT_EQ(rx.refresh(0x40000008), -52005);
}

TEST(AdcValues, RegisterFormats) {
  qxtest::MapOnBus<tAd9695Rev2RegMap, kAdc> m;
  struct Case {
    uint32_t key;
    unsigned int room;
    int64_t code;
    unsigned int count;
    uint64_t lastMask;
  };
  const Case cases[] = {
      {0xC, 8, -52002, 0, 0},                // chip register 0x003 without bit 30
      {0x4000000C, 8, 0, 1, 0xFF},
      {0x40000000, 8, -52002, 0, 0},         // bit 30 on a read-write register
      {0x3F000004, 8, 0, 2, 0x80},           // any identifier of chip register 0x001
      {0x80000004, 8, 0, 2, 0x80},
      {0x0, 5, -52019, 5, 0},                // room one short: count and arrays left alone
      {0x0, 6, 0, 6, 0x80},
      {0x38, 8, -52002, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.key);
    unsigned int count = c.room;
    arm::FieldType types[8] = {};
    unsigned long masks[8] = {};
    tStatus status;
    m.map.getRegisterFormat(c.key, count, types, masks, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(c.code == 0 ? masks[count - 1] : masks[0], c.lastMask);
  }
}

// A window of 0x1000 bytes: registers at keys 0x1000 and above report -52006 in both walks while the
// others are still written and read.
TEST(AdcValues, RegistersOutsideASmallWindow) {
  qxtest::RecordingAccessor bus;
  tAd9695Rev2RegMap map(&bus, kAdc, 0, 0x1000);
  tStatus flush;
  map.flushRegMap(true, flush);
  EXPECT_EQ(flush.getCode(), -52006);
  for (const qxtest::Access& a : bus.log()) EXPECT_LT(a.address, kAdc + 0x1000);
  EXPECT_EQ(bus.writes().size(), 164u);  // the read-write registers below chip address 0x400
  bus.clearLog();
  tStatus refresh;
  map.refreshRegMap(refresh);
  EXPECT_EQ(refresh.getCode(), -52006);
  EXPECT_EQ(bus.reads().size(), 177u);
}

} // namespace
