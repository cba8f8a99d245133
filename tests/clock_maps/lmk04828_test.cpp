// The LMK04828 map: the typed writers of the clock-output groups, field access by identifier, and
// the walks over its 130 registers.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "regmaps/Lmk04828RegMap.h"
#include "support/regmap_checks.h"

namespace {

using nLmk04828RegMap::tLmk04828RegMap;
using nQXAPALS100::tStatus;
using qxtest::Access;
using qxtest::write32;
namespace lmk = nLmk04828RegMap::nLmk04828RegMap;

// Tests a register map against a bus that records accesses. Setting a field changes the register's
// shadow word and marks it dirty, a flush sends that word to the bus, and a refresh or read
// replaces it with the chip's value. Typed writers and 32-bit identifiers are two ways to the same
// registers, so the tests compare bus log, shadow and dirty flag after using either. The log
// accumulates, which is why it is cleared between steps. Where the address window matters, a test
// builds a second, narrow map on an accessor of its own.
constexpr uint32_t kBase = 0x11000;  // the core-baseband endpoint at 0x10000, the LMK04828 at + 0x1000
// Given for an identifier that names no field, or that names a side its register does not have.
constexpr int64_t kLmkInvalid = -52005;
// Given when a bus access is needed for a register outside the map's address window.
constexpr int64_t kLmkNotPresent = -52006;
// Given by getRegisterFormat when it has nothing to describe for the identifier; the count then
// comes back as 0.
constexpr int64_t kLmkNotProvided = -52002;

// Protected inheritance still lets the test bodies, which derive from this class, use map, bus,
// set and get by plain name. GoogleTest builds a new fixture for each test, so shadows and log do
// not carry over.
class Lmk04828 : public ::testing::Test, protected qxtest::MapOnBus<tLmk04828RegMap, kBase> {};

// One typed writer on the group-0 register at offset, called with value on a starting shadow; the
// register word it must write.
struct WriterCase {
  // Used only to label failures.
  const char* writer;
  uint32_t offset;
  uint32_t shadow;
  // A std::function, so that rows can call different register classes with integer, bool or enum
  // arguments through one signature.
  std::function<void(tLmk04828RegMap&, tStatus&)> call;
  uint32_t word;
};

TEST_F(Lmk04828, TypedWritersProduceTheirRegisterWords) {
  // Each row checks masking, shifting or the preservation of neighbouring bits. Divider 37 is
  // 0x25; its bit 5 would spill into the input drive bit, so 0x05 is written. Divider 31 on a
  // shadow of 0x60 gives 0x7F, both drive bits kept. A high count of 9 goes to bits 7:4 above a
  // low count of 3, giving 0x93. A digital delay of 9 starts at bit 1 and becomes 0x12.
  const WriterCase cases[] = {
      {"writeDClkoutDivider", 0x400, 0x00, [](auto& m, auto& s) { m.clkOutControl0_400.writeDClkoutDivider(37, s, false); }, 0x05},
      {"writeDClkoutDivider", 0x400, 0x60, [](auto& m, auto& s) { m.clkOutControl0_400.writeDClkoutDivider(31, s, false); }, 0x7F},
      {"writeInputDriveLevel", 0x400, 0x00, [](auto& m, auto& s) { m.clkOutControl0_400.writeInputDriveLevel(true, s, false); }, 0x20},
      {"writeOutputDriveLevel", 0x400, 0xFF, [](auto& m, auto& s) { m.clkOutControl0_400.writeOutputDriveLevel(false, s, false); }, 0xBF},
      {"writeDigitalDelayLowCount", 0x404, 0x00, [](auto& m, auto& s) { m.clkOutControl1_404.writeDigitalDelayLowCount(0x1F, s, false); }, 0x0F},
      {"writeDigitalDelayHighCount", 0x408, 0x03, [](auto& m, auto& s) { m.clkOutControl1_408.writeDigitalDelayHighCount(9, s, false); }, 0x93},
      {"writeDClkoutMUX", 0x40C, 0xF8, [](auto& m, auto& s) { m.clkOutControl2_40C.writeDClkoutMUX(lmk::AnalogDelay, s, false); }, 0xFB},
      {"writeAnalogDelaySelect", 0x40C, 0x00, [](auto& m, auto& s) { m.clkOutControl2_40C.writeAnalogDelaySelect(true, s, false); }, 0x04},
      {"writeAnalogDelay", 0x40C, 0x07, [](auto& m, auto& s) { m.clkOutControl2_40C.writeAnalogDelay(0x3F, s, false); }, 0xFF},
      {"writeSDCLKoutDigitalDelay", 0x410, 0x00, [](auto& m, auto& s) { m.clkOutControl3_410.writeSDCLKoutDigitalDelay(9, s, false); }, 0x12},
      {"writeSDCLKoutMux", 0x410, 0x01, [](auto& m, auto& s) { m.clkOutControl3_410.writeSDCLKoutMux(true, s, false); }, 0x21},
      {"writeDCLKoutHalfStep", 0x410, 0x00, [](auto& m, auto& s) { m.clkOutControl3_410.writeDCLKoutHalfStep(true, s, false); }, 0x40},
      {"writeSDCLKoutAnalogDelay", 0x414, 0x10, [](auto& m, auto& s) { m.clkOutControl4_414.writeSDCLKoutAnalogDelay(0x1A, s, false); }, 0x1A},
      {"writeSDCLKoutAnalogDelayEnable", 0x414, 0x00, [](auto& m, auto& s) { m.clkOutControl4_414.writeSDCLKoutAnalogDelayEnable(true, s, false); }, 0x10},
      {"writeSDCLKoutDisableMode", 0x418, 0x01, [](auto& m, auto& s) { m.clkOutControl5_418.writeSDCLKoutDisableMode(lmk::Mode3, s, false); }, 0x07},
      {"writeCLKoutPowerDown", 0x418, 0x00, [](auto& m, auto& s) { m.clkOutControl5_418.writeCLKoutPowerDown(true, s, false); }, 0x08},
      {"writeAnalogDelayPowerDown", 0x418, 0x00, [](auto& m, auto& s) { m.clkOutControl5_418.writeAnalogDelayPowerDown(true, s, false); }, 0x10},
      {"writeGlichlessAnalogDelayPowerDown", 0x418, 0x00, [](auto& m, auto& s) { m.clkOutControl5_418.writeGlichlessAnalogDelayPowerDown(true, s, false); }, 0x20},
      {"writeHalfStepPowerDown", 0x418, 0xFF, [](auto& m, auto& s) { m.clkOutControl5_418.writeHalfStepPowerDown(false, s, false); }, 0xBF},
      {"writeDigitalDelayPowerDown", 0x418, 0x01, [](auto& m, auto& s) { m.clkOutControl5_418.writeDigitalDelayPowerDown(true, s, false); }, 0x81},
      {"writeDigitalDelayPowerDown", 0x418, 0xFF, [](auto& m, auto& s) { m.clkOutControl5_418.writeDigitalDelayPowerDown(false, s, false); }, 0x7F},
      {"writeDCLKoutOutputFormat", 0x41C, 0x00, [](auto& m, auto& s) { m.clkOutControl6_41C.writeDCLKoutOutputFormat(lmk::Lcpecl, s, false); }, 0x07},
      {"writeDCLKoutInvert", 0x41C, 0x00, [](auto& m, auto& s) { m.clkOutControl6_41C.writeDCLKoutInvert(true, s, false); }, 0x08},
      {"writeSDCLKoutOutputFormat", 0x41C, 0x07, [](auto& m, auto& s) { m.clkOutControl6_41C.writeSDCLKoutOutputFormat(lmk::Hsds8mA, s, false); }, 0x37},
      {"writeSDCLKoutInvert", 0x41C, 0x00, [](auto& m, auto& s) { m.clkOutControl6_41C.writeSDCLKoutInvert(true, s, false); }, 0x80},
  };
  for (const WriterCase& c : cases) {
    // Every case gets a new accessor and map, so the starting shadow is the row's value and
    // nothing left by an earlier writer.
    qxtest::RecordingAccessor fresh;
    tLmk04828RegMap m(&fresh, kBase, 0, 0xFFFFFFFF);
    tStatus setup;
    // Puts the starting word in place through the whole-register identifier. A write rather than a
    // set leaves the register clean, so what follows comes from the writer alone.
    m.write(0x80000000 | c.offset, c.shadow, false, setup, 0);
    // The setup write may itself have been logged; without this the exact comparison below would
    // count it.
    fresh.clearLog();
    tStatus status;
    c.call(m, status);
    EXPECT_EQ(status.getCode(), 0) << c.writer;
    // Compares the entire log, so a writer that first read the register or wrote it twice would
    // fail.
    EXPECT_EQ(fresh.log(), (std::vector<Access>{write32(kBase + c.offset, c.word)})) << c.writer;
    unsigned long value = 0;
    m.get(0x80000000 | c.offset, value, status, 0);
    EXPECT_EQ(value, c.word) << c.writer;
  }
}

TEST_F(Lmk04828, WritersChainOnOneRegisterAndFlushEachTime) {
  tStatus status;
  auto& reg = map.clkOutControl5_438;  // group 1, position 6
  // Each writer sets its field and flushes at once, so the chain gives two bus writes: 0x08, then
  // 0x48 with the second bit added to the first.
  auto& same = reg.writeCLKoutPowerDown(true, status, false).writeHalfStepPowerDown(true, status, false);
  // Compares addresses: a writer that returned a copy would let the rest of a chain change the
  // wrong object.
  EXPECT_EQ(&same, &reg);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0x438, 0x08), write32(kBase + 0x438, 0x48)}));
  // The value already there: nothing unless forced.
  bus.clearLog();
  reg.writeHalfStepPowerDown(true, status, false);
  EXPECT_TRUE(bus.log().empty());
  reg.writeHalfStepPowerDown(true, status, true);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0x438, 0x48)}));
  // Shadow-only changes, then one flush.
  bus.clearLog();
  // The setters take no force argument and do not touch the bus. Divider 8 and the output drive
  // bit 0x40 gather in the shadow and leave as the single word 0x48.
  map.clkOutControl0_4C0.setDClkoutDivider(8, status).setOutputDriveLevel(true, status);
  EXPECT_TRUE(map.clkOutControl0_4C0.dirty);
  EXPECT_EQ(map.clkOutControl0_4C0.getDClkoutDivider(), 8u);
  map.clkOutControl0_4C0.flush(status, false);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0x4C0, 0x48)}));
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(Lmk04828, PositionsOneAndTwoAreSeparateRegistersOfOneClass) {
  tStatus status;
  for (uint32_t group = 0; group < 7; ++group) {
    bus.clearLog();
    // Groups are 0x20 apart, so this runs from 0x404 to 0x4C4, and position 2 sits 4 bytes above
    // it.
    const uint32_t position1 = 0x404 + 0x20 * group;
    unsigned long value = 0;
    // Clears the shadow without bus traffic, so the write below is the only entry in the log.
    map.set(0x80000000 | position1, 0, status, 0);
    map.write(position1, 0xA, false, status, 0);  // the low count of position 1 by identifier
    map.get(0x80000000 | (position1 + 4), value, status, 0);
    EXPECT_EQ(value, 0u) << group;
    EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + position1, 0xA)})) << group;
  }
  // The last pass of the loop left 0xA in the register at 0x4C4. Writing 3 to the high count of
  // its neighbour must keep that value and put 0x30 in 0x4C8.
  map.clkOutControl1_4C8.writeDigitalDelayHighCount(3, status, false);
  EXPECT_EQ(map.clkOutControl1_4C4.shadow, 0xAu);
  EXPECT_EQ(map.clkOutControl1_4C8.shadow, 0x30u);
}

TEST_F(Lmk04828, WritersOutsideTheWindowAndAfterAnError) {
  qxtest::RecordingAccessor other;
  tLmk04828RegMap narrow(&other, kBase, 0x400, 0x20);  // only clock-output group 0 is in the window
  tStatus status;
  // The offset 0x420 is the first one past the window of 0x400 to 0x41F. The field change still
  // takes effect in the shadow, and since the flush fails the register stays dirty.
  narrow.clkOutControl0_420.writeDClkoutDivider(3, status, false);
  EXPECT_EQ(status.getCode(), kLmkNotPresent);
  EXPECT_EQ(narrow.clkOutControl0_420.shadow, 3u);
  EXPECT_TRUE(narrow.clkOutControl0_420.dirty);
  tStatus ok;
  narrow.clkOutControl0_400.writeDClkoutDivider(3, ok, false);
  EXPECT_EQ(other.writes(), (std::vector<Access>{write32(kBase, 3)}));  // bus address base - 0x400 + 0x400
  // A clean register outside the window: an unforced flush is silent, a forced one is not.
  tStatus clean;
  narrow.deviceIdReg.flush(clean, false);
  EXPECT_EQ(clean.getCode(), 0);
  narrow.deviceIdReg.flush(clean, true);
  EXPECT_EQ(clean.getCode(), kLmkNotPresent);

  tStatus failed;
  // A status that already holds an error turns the writer into a no-op, even when forced: shadow,
  // dirty flag and bus stay untouched. The register is still returned, so a chain can run on after
  // a failure.
  failed.setCode(-1, "x", "y", 1);
  auto& same = map.clkOutControl6_41C.writeSDCLKoutInvert(true, failed, true);
  EXPECT_EQ(&same, &map.clkOutControl6_41C);
  EXPECT_EQ(map.clkOutControl6_41C.shadow, 0u);
  EXPECT_FALSE(map.clkOutControl6_41C.dirty);
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(Lmk04828, FieldAccessByIdentifier) {
  struct SetCase {
    uint32_t id;
    uint64_t value;
    // Shadow word before the set, which shows that the other bits of the register survive.
    uint32_t start;
    uint32_t offset;
    uint32_t shadow;
  } cases[] = {
      {0x28000400, 2, 0, 0x400, 0x20},
      {0x28000400, 0x100000000, 0, 0x400, 0x20},
      {0x00000400, 37, 0x60, 0x400, 0x65},
      {0x80000008, 0x100000003, 0, 0x008, 0x3},
      {0xBF000008, 0x5, 0, 0x008, 0x5},
      {0x000005F0, 0x123456789, 0, 0x5F0, 0x23456789},
      {0x800005F4, 0xFFFFFFFFFF, 0, 0x5F4, 0xFFFFFFFF},
  };
  // A one-bit field takes 1 for a nonzero value, even 2 or 0x100000000, whose low bits alone would
  // give 0. Wider fields drop what does not fit: 37 on a shadow of 0x60 gives 0x65, and
  // 0x123456789 becomes 0x23456789.
  for (const SetCase& c : cases) {
    tStatus status;
    // The map is shared by the rows, so the shadow is reset first; otherwise the second row could
    // pass on the bit set by the first.
    map.set(0x80000000 | c.offset, c.start, status, 0);
    EXPECT_EQ(set(c.id, c.value), 0) << std::hex << c.id;
    EXPECT_EQ(get(0x80000000 | c.offset), c.shadow) << std::hex << c.id;
  }
  int64_t code = 0;
  EXPECT_EQ(set(0x10000000, 1), kLmkInvalid);  // bit 2 of the register at 0x000 is no field
  EXPECT_EQ(get(0x00000000, &code), 0u);
  EXPECT_EQ(code, kLmkInvalid);
  bus.poke(kBase + 0x610, 0xC5);
  EXPECT_EQ(refresh(0x40000610), 0);
  // 0xC5 is 1100 0101 in binary, and this field is its top two bits, hence 3.
  EXPECT_EQ(get(0x58000610), 3u);
  EXPECT_EQ(get(0xC0000610), 0xC5u);
  get(0x80000610, &code);
  // The register at 0x610 was just reached with 0x40000000 in the identifier; without that bit the
  // identifier asks for a side that is not there.
  EXPECT_EQ(code, kLmkInvalid);
  EXPECT_EQ(set(0xC0000610, 1), kLmkInvalid);
  // flush and refresh take any identifier of a register as its key, with the side it names.
  EXPECT_EQ(set(0x28000400, 0), 0);
  EXPECT_EQ(set(0x80000400, 0x7), 0);
  bus.clearLog();
  EXPECT_EQ(flush(0x0C000400), 0);  // other position bits: the same register
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0x400, 0x7)}));
  // Offset 0x010 can be refreshed but not flushed, so both forms of its identifier are refused
  // here even when forced, and the refresh below works only with 0x40000000 set.
  EXPECT_EQ(flush(0x40000010, true), kLmkInvalid);
  EXPECT_EQ(flush(0x00000010, true), kLmkInvalid);
  EXPECT_EQ(refresh(0x40000010), 0);
  EXPECT_EQ(refresh(0x00000010), kLmkInvalid);
  EXPECT_EQ(refresh(0x40000400), kLmkInvalid);
  // Still the one write from the flush above: the refused flushes sent nothing.
  EXPECT_EQ(bus.writes().size(), 1u);
  // write of a field with a typed writer and of one without, in one register.
  tStatus status;
  map.write(0x410, 1, false, status, 0);          // bit 0, no typed writer
  map.write(0x28000410, 1, false, status, 0);     // bit 5, the SDCLKout mux
  // The second write goes out from the shadow, so it carries bit 0 from the first: 0x01 and 0x20
  // make 0x21.
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0x410, 0x21));
  // read after set: the chip's value wins.
  bus.poke(kBase + 0x500, 0x81);
  // Left pending on purpose. The read below overwrites it with 0x81 and clears the dirty flag, so
  // a change that was set but not flushed is lost.
  EXPECT_EQ(set(0x80000500, 0x7E), 0);
  unsigned long value = 0;
  map.read(0x80000500, value, status, 0);
  EXPECT_EQ(value, 0x81u);
  EXPECT_FALSE(map.powerDownControl.dirty);
}

TEST_F(Lmk04828, RegisterFormats) {
  struct Case {
    uint32_t id;
    unsigned int capacity;
    int64_t code;
    unsigned int count;
    // In these rows 0 goes with single-bit masks, 1 with wider fields and 3 with the full 32-bit
    // register.
    std::vector<uint32_t> types;
    std::vector<uint64_t> masks;
  } cases[] = {
      {0x5F0, 1, 0, 1, {3}, {0xFFFFFFFF}},
      {0x400, 2, -52019, 2, {}, {}},
      {0x400, 8, 0, 3, {1, 0, 0}, {0x1F, 0x20, 0x40}},
      {0x10, 8, kLmkNotProvided, 0, {}, {}},
      {0x40000010, 8, 0, 1, {1}, {0xFF}},
      {0x80000418, 8, 0, 7, {0, 1, 0, 0, 0, 0, 0}, {0x1, 0x6, 0x8, 0x10, 0x20, 0x40, 0x80}},
      {0x20000418, 8, 0, 7, {0, 1, 0, 0, 0, 0, 0}, {0x1, 0x6, 0x8, 0x10, 0x20, 0x40, 0x80}},
      {0x004, 8, kLmkNotProvided, 0, {}, {}},
  };
  for (const Case& c : cases) {
    // Works in both directions: capacity of the arrays going in, number of fields coming out. When
    // three fields meet a capacity of 2 the call fails and the count stays 2.
    unsigned int count = c.capacity;
    arm::FieldType types[8] = {};
    unsigned long masks[8] = {};
    tStatus status;
    map.getRegisterFormat(c.id, count, types, masks, status);
    EXPECT_EQ(status.getCode(), c.code) << std::hex << c.id;
    EXPECT_EQ(count, c.count) << std::hex << c.id;
    // The failing rows have empty lists, so for them only the code and the count are checked.
    for (size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(types[i], c.types[i]) << std::hex << c.id << " field " << i;
      EXPECT_EQ(masks[i], c.masks[i]) << std::hex << c.id << " field " << i;
    }
  }
}

TEST_F(Lmk04828, WalksOverAllRegisters) {
  // A fresh map: register 0x17D in the window at base + 0x5F4.
  EXPECT_EQ(map.chipDependentReg2.busAddress, kBase + 0x5F4);
  EXPECT_TRUE(map.chipDependentReg2.inWindow);
  tStatus status;
  map.flushRegMap(true, status);
  // The map has 130 registers, six of them read-only, which leaves 124 to write.
  EXPECT_EQ(bus.writes().size(), 124u);
  EXPECT_EQ(bus.writes().front(), write32(kBase + 0x000, 0));
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0x620, 0));

  // A failed write in the middle stops nothing and leaves that register dirty.
  bus.clearLog();
  // Marks the read-only registers too. The flush walk does not write those, so their flags are
  // still set in the count below.
  map.markDirtyRegMap();
  bus.failAddress(kBase + 0x500, -61001);
  tStatus failing;
  map.flushRegMap(false, failing);
  EXPECT_EQ(failing.getCode(), -61001);
  // The failed write is in the log as well, so the total is the same as for the walk without a
  // failure.
  EXPECT_EQ(bus.writes().size(), 124u);
  EXPECT_TRUE(map.powerDownControl.dirty);
  EXPECT_FALSE(map.holdoverStatus.dirty);
  uint32_t dirty = 0;
  for (uint32_t i = 0; i < tLmk04828RegMap::kRegMapInfo.recordCount; ++i) {
    dirty += qxtest::recordState(tLmk04828RegMap::kRegMapInfo, &map, i).dirty;
  }
  EXPECT_EQ(dirty, 7u);  // the six read-only registers and the failed one

  // Only clock-output group 0 in the window: eight reads, -52006 merged for the rest.
  qxtest::RecordingAccessor other;
  // A window of 0x20 bytes holds eight registers, 4 bytes apart.
  tLmk04828RegMap narrow(&other, kBase, 0x400, 0x20);
  tStatus narrowStatus;
  narrow.refreshRegMap(narrowStatus);
  EXPECT_EQ(narrowStatus.getCode(), kLmkNotPresent);
  // The start of the window maps to kBase, so offset 0x400 is read at kBase + 0 and 0x41C at kBase
  // + 0x1C.
  EXPECT_EQ(qxtest::touches(other.log()), qxtest::at(kBase, {0x0, 0x4, 0x8, 0xC, 0x10, 0x14, 0x18, 0x1C}));
}

} // namespace
