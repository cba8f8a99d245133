// Behaviour of the health maps where their registers are special: one-bit fields that are flags and
// those that take bit 0 of the value, truncated fields, readings returned unsigned, read and write
// sides at one offset, pulse bits held pending (also across a failed write), typed writers, and the
// health readings that nothing can write.
#include <gtest/gtest.h>

#include <vector>

#include "regmaps/DCHealthMonitorControlRegMap.h"
#include "regmaps/DiodeTempMonitorRegMap.h"
#include "regmaps/HealthMonitorControlRegMap.h"
#include "regmaps/HealthRegMap.h"
#include "regmaps/IqTempMonitorRegMap.h"
#include "regmaps/PowerMonitorRegMap.h"
#include "regmaps/S7XADCRegMap.h"
#include "regmaps/TempMonitorRegMap.h"
#include "support/regmap_checks.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::Access;
using qxtest::BuiltMap;
using qxtest::MapKind;
using qxtest::write32;

constexpr uint32_t kBase = 0x25000;
// The code the maps give when an identifier names no register or field that the requested
// operation can use: a set on a read-only reading, a read of a write-only register, or a bit
// position where no field starts.
constexpr int64_t kInvalid = -52005;
// What a bus access fails with when failNth is armed without a code of its own.
constexpr int64_t kFail = qxtest::RecordingCore::kDefaultFailure;

// The case table stores pointers to these kinds, so they must outlive it.
const MapKind kXadc = qxtest::mapKind<nS7XADCRegMap::tS7XADCRegMap>();
const MapKind kTemperature = qxtest::mapKind<nTempMonitorRegMap::tTempMonitorRegMap>();
const MapKind kDiode = qxtest::mapKind<nDiodeTempMonitorRegMap::tDiodeTempMonitorRegMap>();
const MapKind kPower = qxtest::mapKind<nPowerMonitorRegMap::tPowerMonitorRegMap>();
const MapKind kReadings = qxtest::mapKind<nHealthRegMap::tHealthRegMap>();
const MapKind kControl = qxtest::mapKind<nHealthMonitorControlRegMap::tHealthMonitorControlRegMap>();
const MapKind kCardControl = qxtest::mapKind<nDCHealthMonitorControlRegMap::tDCHealthMonitorControlRegMap>();
const MapKind kIqTemperature = qxtest::mapKind<nIqTempMonitorRegMap::tIqTempMonitorRegMap>();

// The record of a register (offset and side: 'R' read side, 'W' write side) of a built map.
qxtest::RecordState stateOf(const MapKind& kind, BuiltMap& built, uint32_t offset, char side) {
  const arm::tMapInfo& info = *kind.info;
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    // A register without the writable flag counts as the read side. The offset alone would not do,
    // because the temperature map has two records at 0x94, one per side.
    const bool readSide = (info.records[i].flags & arm::kRecordWritable) == 0;
    if (info.records[i].offset == offset && readSide == (side == 'R')) return qxtest::recordState(info, built.object(), i);
  }
  // This failure does not stop the test: the caller goes on with a zeroed record, which can
  // satisfy a case that expects zeros, so the message is what shows the wrong offset or side.
  ADD_FAILURE() << "no register at 0x" << std::hex << offset << " " << side;
  return {};
}

// One set on a fresh map: its code, and what the register's shadow and pending word hold after it.
struct SetCase {
  // Shown through SCOPED_TRACE, so a failed check in the shared loop names its case.
  const char* what;
  const MapKind* kind;
  uint32_t id;
  // 64 bits wide so that a case can pass more than a register holds: 0x123456789 must end up as
  // 0x23456789.
  uint64_t value;
  int64_t code;
  // The register to inspect afterwards. For a refused identifier it is some existing register of
  // the map, which must still be zero and clean.
  uint32_t offset;
  char side;
  // The value the map remembers for the register, without its pulse bits.
  uint32_t shadow;
  // Pulse bits waiting for the next write of the register; they are kept apart from the shadow so
  // that they go out once.
  uint32_t pending;
};

TEST(HealthMaps, ValuesOfSingleSets) {
  // Identifiers carry the offset in the low bits. Bit 31 selects the whole register, bit 30 the
  // read side, and bits 25-29 hold the field's lowest bit position with its five bits in reverse
  // order. For 0x180000B4 those bits are 01100, reversed 00110, so the field starts at bit 6 of
  // register 0xB4; the value 7 is cut to two bits, 3, and 3 << 6 gives 0xC0.
  const SetCase cases[] = {
      {"XADC flag bit 8 takes 2 as 1", &kXadc, 0x04000100, 2, 0, 0x100, 'W', 0x100, 0},
      {"XADC mode bit 9 takes bit 0 of 2", &kXadc, 0x24000100, 2, 0, 0x100, 'W', 0, 0},
      {"XADC mode bit 9 takes bit 0 of 3", &kXadc, 0x24000100, 3, 0, 0x100, 'W', 0x200, 0},
      {"XADC channel select keeps 5 bits", &kXadc, 0x00000100, 0x1F3, 0, 0x100, 'W', 0x13, 0},
      {"XADC input mode bit 0 takes bit 0 of 3", &kXadc, 0x00000134, 3, 0, 0x134, 'W', 0x1, 0},
      {"XADC input mode bit 0 takes bit 0 of 2", &kXadc, 0x00000134, 2, 0, 0x134, 'W', 0, 0},
      {"XADC input mode 0 bit 11 takes bit 0", &kXadc, 0x34000130, 2, 0, 0x130, 'W', 0, 0},
      {"XADC sequencer bit 0 is a flag", &kXadc, 0x00000124, 2, 0, 0x124, 'W', 0x1, 0},
      {"XADC whole register: the low 32 bits", &kXadc, 0x80000104, 0x1'2345'6789, 0, 0x104, 'W', 0x23456789, 0},
      {"XADC temperature is read-only", &kXadc, 0x48000000, 1, kInvalid, 0x000, 'R', 0, 0},
      {"XADC unmapped DRP address 0x07", &kXadc, 0x8000001C, 1, kInvalid, 0x000, 'R', 0, 0},
      {"set-up bits 8-14 keep 7 bits", &kTemperature, 0x04000090, 0xFF, 0, 0x90, 'W', 0x7F00, 0},
      {"conversion rate of sensor 1 keeps 2 bits", &kTemperature, 0x180000B4, 7, 0, 0xB4, 'W', 0xC0, 0},
      {"one-shot waits pending", &kTemperature, 0x3C0000A4, 1, 0, 0xA4, 'W', 0, 0x8000},
      {"transaction control is written only", &kTemperature, 0x00000094, 0x1234, 0, 0x94, 'W', 0x1234, 0},
      {"transaction status is read-only", &kTemperature, 0x40000094, 1, kInvalid, 0x94, 'R', 0, 0},
      {"configuration has no field at bit 0", &kTemperature, 0x000000A4, 1, kInvalid, 0xA4, 'W', 0, 0},
      {"diode reading keeps 12 bits", &kDiode, 0x08000070, 0x1234, 0, 0x70, 'W', 0x2340, 0},
      {"diode control bits 8-15 keep 8 bits", &kDiode, 0x04000064, 0x1FF, 0, 0x64, 'W', 0xFF00, 0},
      {"power configuration bits 3-6 keep 4 bits", &kPower, 0x30000020, 0x1F, 0, 0x20, 'W', 0x78, 0},
      {"power configuration bit 13 takes bit 0 of 2", &kPower, 0x2C000020, 2, 0, 0x20, 'W', 0, 0},
      {"power configuration bit 13 takes bit 0 of 3", &kPower, 0x2C000020, 3, 0, 0x20, 'W', 0x2000, 0},
      {"power configuration bit 16 is a flag", &kPower, 0x02000020, 2, 0, 0x20, 'W', 0x10000, 0},
      {"power whole configuration: reset bit pending", &kPower, 0x80000040, 0x8557, 0, 0x40, 'W', 0x557, 0x8000},
      {"power measurement is read-only", &kPower, 0x40000024, 1, kInvalid, 0x24, 'R', 0, 0},
      {"health readings take no set", &kReadings, 0x40000000, 1, kInvalid, 0x00, 'R', 0, 0},
      {"power threshold keeps 17 bits", &kControl, 0x00000010, 0x3FFFF, 0, 0x10, 'W', 0x1FFFF, 0},
      {"upper rail-power threshold", &kControl, 0x02000014, 0x1FFFF, 0, 0x14, 'W', 0xFFFF0000, 0},
      {"shutdown status bit 28 waits pending", &kControl, 0x0E000008, 1, 0, 0x08, 'W', 0, 0x10000000},
      {"thermal shutdown source bit 2 takes 7 as 1", &kControl, 0x10000004, 7, 0, 0x04, 'W', 0x4, 0},
      {"control map has no read side", &kControl, 0x40000000, 1, kInvalid, 0x00, 'W', 0, 0},
      {"card query bit 31 waits pending", &kCardControl, 0x3E000000, 1, 0, 0x00, 'W', 0, 0x80000000},
      {"card whole query: both pulses pending", &kCardControl, 0x80000000, 0x80010000, 0, 0x00, 'W', 0, 0x80010000},
      {"card query bits 24-28 keep 5 bits", &kCardControl, 0x06000000, 0x3F, 0, 0x00, 'W', 0x1F000000, 0},
      {"card entry bits 16-20 keep 5 bits", &kCardControl, 0x02000008, 0x25, 0, 0x08, 'W', 0x50000, 0},
      {"card entry bit 6 takes 7 as 1", &kCardControl, 0x18000010, 7, 0, 0x10, 'W', 0x40, 0},
      {"card queried words are read-only", &kCardControl, 0x400000FC, 1, kInvalid, 0xFC, 'R', 0, 0},
      {"IQ set-up address keeps 7 bits", &kIqTemperature, 0x000000D0, 0x1C8, 0, 0xD0, 'W', 0x48, 0},
      {"IQ second control bit 1 takes 5 as 1", &kIqTemperature, 0x200000D8, 5, 0, 0xD8, 'W', 0x2, 0},
      {"IQ second control has no field at bit 0", &kIqTemperature, 0x000000D8, 1, kInvalid, 0xD8, 'W', 0, 0},
      {"IQ one-shot waits pending", &kIqTemperature, 0x3C0000E4, 1, 0, 0xE4, 'W', 0, 0x8000},
  };
  // Each case builds its own map, so the shadow starts at zero and no pending pulse carries over
  // from the case before.
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    BuiltMap built(*c.kind, kBase);
    EXPECT_EQ(built.set(c.id, c.value), c.code);
    const qxtest::RecordState s = stateOf(*c.kind, built, c.offset, c.side);
    EXPECT_EQ(s.shadow, c.shadow);
    EXPECT_EQ(s.pending, c.pending);
    // An accepted set that changes nothing leaves the register clean: 2 written to a field that
    // takes bit 0 stores 0 over 0, so there is nothing to send.
    EXPECT_EQ(s.dirty, c.code == 0 && (c.shadow != 0 || c.pending != 0));
    // The whole register reads back the shadow, never a pending pulse; nothing reaches the bus.
    const uint32_t whole = 0x80000000u | c.offset | (c.side == 'R' ? 0x40000000u : 0u);
    EXPECT_EQ(built.get(whole), c.shadow);
    EXPECT_TRUE(built.bus.log().empty());
  }
}

// Readings come back unsigned and unextended; the two sides at one offset keep their own shadows.
TEST(HealthMaps, ReadingsAndSides) {
  BuiltMap readings(kReadings, 0x102C0);
  readings.bus.poke(0x102C0, 0xFFFFFF00);
  readings.bus.poke(0x102D4, 0xABCD1234);
  readings.bus.poke(0x102E0, 0xFFFFFFFF);
  EXPECT_EQ(readings.read(0x40000000), 0xFF00u);
  // 0x42000014 starts at bit 16 of register 0x14, so it yields the upper half of 0xABCD1234; the
  // next line takes the lower half of the same register.
  EXPECT_EQ(readings.read(0x42000014), 0xABCDu);
  EXPECT_EQ(readings.read(0x40000014), 0x1234u);
  EXPECT_EQ(readings.read(0xFC000014), 0xABCD1234u);  // stray position bits of a whole identifier
  EXPECT_EQ(readings.read(0x40000020), 0x1FFFFu);
  // Refused reads must return 0 along with the code. Among them are 0x00000000, which lacks the
  // read-side bit, and 0x42000000, which asks for a field at bit 16 of a register that has none
  // there.
  for (uint32_t id : {0x4000000Cu, 0x00000000u, 0x40000034u, 0x42000000u}) {
    int64_t code = 0;
    EXPECT_EQ(readings.read(id, &code), 0u) << std::hex << id;
    EXPECT_EQ(code, kInvalid) << std::hex << id;
  }

  BuiltMap xadc(kXadc, 0x10400);
  xadc.bus.poke(0x10400, 0x00009A50);
  // The field starts at bit 4 and is 12 bits wide: 0x9A50 >> 4 is 0x9A5. The top bit is set, yet
  // the result is not sign-extended.
  EXPECT_EQ(xadc.read(0x48000000), 0x9A5u);
  EXPECT_EQ(xadc.read(0xC0000000), 0x9A50u);
  // get answers from the shadow that the reads above filled, without another bus access.
  EXPECT_EQ(xadc.get(0x48000000), 0x9A5u);

  BuiltMap temperature(kTemperature, kBase);
  temperature.bus.poke(kBase + 0x94, 0x3);
  EXPECT_EQ(temperature.write(0x80000094, 0xCAFE), 0);
  EXPECT_EQ(temperature.bus.writes(), (std::vector<Access>{write32(kBase + 0x94, 0xCAFE)}));
  EXPECT_EQ(temperature.read(0x60000094), 1u);  // status bit 1 as the engine wrote it
  // Reading the status at the same offset must not overwrite what was last written to the control
  // side.
  EXPECT_EQ(temperature.get(0x80000094), 0xCAFEu);
  int64_t code = 0;
  EXPECT_EQ(temperature.read(0x80000094, &code), 0u);
  EXPECT_EQ(code, kInvalid);
  // The identifier decides the side: 0x94 without bit 30 is the write side, which cannot be
  // refreshed, and 0x40000094 is the read side, which cannot be flushed even when forced.
  EXPECT_EQ(temperature.refresh(0x94), kInvalid);
  EXPECT_EQ(temperature.flush(0x40000094, true), kInvalid);
}

TEST(HealthMaps, PendingPulsesAreSentOnceAlsoAfterAFailedWrite) {
  // The one-shot of a sensor configuration, through its typed writer.
  BuiltMap built(kTemperature, kBase);
  // The typed writers belong to the concrete map's members. The cast is valid because kTemperature
  // builds exactly this type.
  auto& map = static_cast<nTempMonitorRegMap::tTempMonitorRegMap&>(built.map());
  tStatus status;
  map.configuration_A4.writeAlert(true, status, false);
  map.configuration_A4.writeAlert(true, status, false);  // unchanged and clean: no write
  map.configuration_A4.writeOneShot(true, status, false);
  // The getter looks at the shadow, and the pulse never enters it, so it reads false straight
  // after being written true.
  EXPECT_FALSE(map.configuration_A4.getOneShot());
  tStatus forced;
  map.configuration_A4.flush(forced, true);
  // Three writes for four calls: the alert bit 0x20, then the one-shot 0x8000 together with the
  // remembered alert, then the forced flush with the pulse gone.
  EXPECT_EQ(built.bus.writes(), (std::vector<Access>{write32(kBase + 0xA4, 0x20), write32(kBase + 0xA4, 0x8020),
                                                     write32(kBase + 0xA4, 0x20)}));
  // The enumerator's low two bits go to bits 6-7.
  map.configuration_A4.writeConversionRate(static_cast<nTempMonitorRegMap::nConfiguration::nConversionRate::ConversionRate>(5),
                                           status, false);
  // 5 & 3 is 1, and 1 << 6 is 0x40, which joins the alert bit 0x20 still in the shadow.
  EXPECT_EQ(built.bus.writes().back(), write32(kBase + 0xA4, 0x60));

  // A failed write keeps the one-shot pending; the next flush sends it, once.
  built.bus.clearLog();
  // Setting does not touch the bus, so the first access that failNth counts is the flush below.
  map.configuration_A4.setOneShot(true, status);
  built.bus.failNth(1);
  tStatus failed;
  map.configuration_A4.flush(failed, false);
  EXPECT_EQ(failed.getCode(), kFail);
  EXPECT_EQ(map.configuration_A4.pending, 0x8000u);
  // The register has to stay dirty as well, or the unforced flush that follows would skip it and
  // the pulse would be lost.
  EXPECT_TRUE(map.configuration_A4.dirty);
  tStatus again;
  // A fresh status, since the earlier one already holds an error. This unforced walk sends just
  // the register left dirty; the forced one after it sends all 14.
  map.flushRegMap(false, again);
  map.flushRegMap(true, again);
  EXPECT_EQ(again.getCode(), 0);
  std::vector<Access> writes = built.bus.writes();
  // An assertion rather than an expectation, because the lines below index into the list.
  ASSERT_EQ(writes.size(), 16u);  // the failed one, the resend, then the forced walk of 14
  EXPECT_EQ(writes[0], write32(kBase + 0xA4, 0x8060));
  EXPECT_EQ(writes[1], write32(kBase + 0xA4, 0x8060));
  EXPECT_EQ(writes[2 + 5], write32(kBase + 0xA4, 0x60));  // the forced walk: set-up, control, 0xA0-0xC0, then 0xA4
  EXPECT_EQ(status.getCode(), 0);

  // A field set of 0 leaves a pending pulse pending; a whole-register set replaces it.
  BuiltMap control(kControl, 0x25100);
  // Bit 16 of register 0 is a pulse and bit 20 an ordinary field. The flush sends both, 0x10000 |
  // 0x100000 = 0x110000, and the shadow then keeps 0x100000.
  EXPECT_EQ(control.set(0x02000000, 1), 0);
  EXPECT_EQ(control.set(0x02000000, 0), 0);
  EXPECT_EQ(control.set(0x0A000000, 1), 0);  // bit 20, with the pulse still pending
  EXPECT_EQ(control.flush(0x00), 0);
  EXPECT_EQ(control.write(0x80000008, 0x30000001), 0);
  EXPECT_EQ(control.set(0x0E000008, 1), 0);
  // The pending bit 28 from the line above is dropped, not merged: the flush sends 0x20000001
  // rather than 0x30000001. Bit 29 is a pulse too, so the shadow ends as 1.
  EXPECT_EQ(control.set(0x80000008, 0x20000001), 0);
  EXPECT_EQ(control.flush(0x08), 0);
  EXPECT_EQ(control.bus.writes(), (std::vector<Access>{write32(0x25100, 0x110000), write32(0x25108, 0x30000001),
                                                       write32(0x25108, 0x20000001)}));
  EXPECT_EQ(control.get(0x80000008), 1u);
  EXPECT_EQ(control.get(0x80000000), 0x100000u);

  // The power monitor's reset bit goes out once with the configuration written whole.
  BuiltMap power(kPower, kBase);
  EXPECT_EQ(power.write(0x80000040, 0x8557), 0);
  EXPECT_EQ(power.get(0x80000040), 0x557u);
  tStatus walk;
  power.map().flushRegMap(true, walk);
  // The leading 0x40 is the direct write; the rest is the forced walk in the map's own order,
  // which is not ascending. Register 0x40 therefore appears again at index 4, now without 0x8000.
  EXPECT_EQ(qxtest::touches(power.bus.writes()),
            qxtest::at(kBase, {0x40, 0x00, 0x04, 0x20, 0x40, 0x34, 0x54}));
  EXPECT_EQ(power.bus.writes().front().value, 0x8557u);
  EXPECT_EQ(power.bus.writes()[4].value, 0x557u);
}

TEST(HealthMaps, HealthReadingsAreNeverWritten) {
  BuiltMap readings(kReadings, 0x102C0);
  // A read-side field, the same offset without the read-side bit, and a whole read-side register:
  // set, write and flush must refuse all three, and forcing does not help.
  for (uint32_t id : {0x40000000u, 0x00000000u, 0xC0000030u}) {
    EXPECT_EQ(readings.set(id, 1), kInvalid) << std::hex << id;
    EXPECT_EQ(readings.write(id, 1, true), kInvalid) << std::hex << id;
    EXPECT_EQ(readings.flush(id, true), kInvalid) << std::hex << id;
  }
  tStatus status;
  readings.map().flushRegMap(true, status);
  // Marking everything dirty must not give the next walk anything to write on a map that has no
  // write side.
  readings.map().markDirtyRegMap();
  readings.map().flushRegMap(false, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(readings.bus.log().empty());
  tStatus failed;
  // A status that already holds an error keeps it: the refused set must not replace -4 with
  // kInvalid.
  failed.setCode(-4, "c", "f", 1);
  readings.map().set(0x40000000, 1, failed, 0);
  EXPECT_EQ(failed.getCode(), -4);
}

TEST(HealthMaps, AFailingRegisterStopsNoWalk) {
  BuiltMap power(kPower, kBase);
  // 0x20 is touched by both walks, but 0x28 by the refresh alone, so the refresh meets two
  // failures and must report the earlier one, -61020.
  power.bus.failAddress(kBase + 0x20, -61020);
  power.bus.failAddress(kBase + 0x28, -61028);
  power.map().markDirtyRegMap();
  tStatus flushed;
  power.map().flushRegMap(false, flushed);
  EXPECT_EQ(flushed.getCode(), -61020);
  EXPECT_EQ(qxtest::touches(power.bus.writes()), qxtest::at(kBase, {0x00, 0x04, 0x20, 0x40, 0x34, 0x54}));
  // The register whose write failed stays dirty for a later flush, while 0x40, written after it in
  // the same walk, is clean.
  EXPECT_TRUE(stateOf(kPower, power, 0x20, 'W').dirty);
  EXPECT_FALSE(stateOf(kPower, power, 0x40, 'W').dirty);
  // Clearing the log leaves the failing addresses in place, so the refresh runs into them again.
  power.bus.clearLog();
  tStatus refreshed;
  power.map().refreshRegMap(refreshed);
  EXPECT_EQ(refreshed.getCode(), -61020);
  EXPECT_EQ(qxtest::touches(power.bus.reads()),
            qxtest::at(kBase, {0x00, 0x04, 0x20, 0x40, 0x24, 0x44, 0x28, 0x48, 0x2C, 0x4C, 0x30, 0x50, 0x34, 0x54}));
}

} // namespace
