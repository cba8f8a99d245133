// The control CPLD's clocking control (pulse bits pending and kept in the shadow, a control and a
// status register at one offset) and the MAX2871 map (address bits outside every field, a dummy
// write and a read-back at one offset).
#include <gtest/gtest.h>

#include <vector>

#include "regmaps/ClockingControl.h"
#include "regmaps/Max2871RegMap.h"
#include "support/regmap_checks.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::Access;
using qxtest::read32;
using qxtest::write32;

constexpr int64_t kInvalid = -52005;
constexpr int64_t kNotProvided = -52002;
constexpr int64_t kFail = qxtest::RecordingCore::kDefaultFailure;

template <class Map>
using Fixture = qxtest::MapOnBus<Map, 0x10840>;

using Clocking = Fixture<nClockingControl::tClockingControl>;
using Synth = Fixture<nMax2871RegMap::tMax2871RegMap>;

TEST(ClockingControlMap, PendingPulsesGoOutInOneWord) {
  Clocking f;
  const uint32_t base = f.kBase;
  EXPECT_EQ(f.set(0x24000000, 1), 0);  // tAuxiliaryClockControl bit 9
  EXPECT_EQ(f.map.auxiliaryClockControl.shadow, 0u);
  EXPECT_EQ(f.map.auxiliaryClockControl.pending, 0x200u);
  EXPECT_EQ(f.get(0x24000000), 0u);
  EXPECT_EQ(f.set(0x0C000000, 1), 0);  // bit 12 joins it
  EXPECT_EQ(f.set(0x24000000, 0), 0);  // the pulse stays pending
  EXPECT_EQ(f.flush(0x0), 0);
  EXPECT_EQ(f.flush(0x0), 0);  // clean: nothing
  EXPECT_EQ(f.flush(0x0, true), 0);  // forced: the pulse bits as 0
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(base, 0x1200), write32(base, 0x1000)}));

  EXPECT_EQ(f.set(0x80000004, 0x13), 0);  // whole tReferenceClockSelect
  EXPECT_EQ(f.map.referenceClockSelect.shadow, 0x3u);
  EXPECT_EQ(f.map.referenceClockSelect.pending, 0x10u);
  f.bus.poke(base + 4, 0x301);
  EXPECT_EQ(f.refresh(0x4), 0);  // a refresh drops the pending pulse
  EXPECT_EQ(f.map.referenceClockSelect.pending, 0u);
  EXPECT_EQ(f.set(0x00000004, 0x1F), 0);  // bits 3:0 take 0xF
  EXPECT_EQ(f.get(0x00000004), 0xFu);
  EXPECT_EQ(f.set(0x10000008, 2), kInvalid);  // bit 2 of tReferenceClockOutControl is no field
  EXPECT_EQ(f.set(0x20000008, 2), 0);  // bit 1 takes 1
  EXPECT_EQ(f.get(0x80000008), 0x2u);
}

TEST(ClockingControlMap, LockDetectorControlAndStatusShareTheirOffset) {
  Clocking f;
  const uint32_t base = f.kBase;
  EXPECT_EQ(f.set(0x00000018, 1), 0);  // bit 0 kept in the shadow
  EXPECT_EQ(f.get(0x00000018), 1u);
  f.bus.failNth(1);
  EXPECT_EQ(f.flush(0x18), kFail);
  EXPECT_EQ(f.get(0x00000018), 1u);  // kept for the retry
  EXPECT_EQ(f.flush(0x18), 0);
  EXPECT_EQ(f.get(0x00000018), 0u);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(base + 0x18, 1), write32(base + 0x18, 1)}));

  f.bus.poke(base + 0x18, 0x0300ABCD);
  EXPECT_EQ(f.read(0x40000018), 0xABCDu);
  EXPECT_EQ(f.read(0x66000018), 1u);  // bit 25
  EXPECT_EQ(f.bus.reads().back(), read32(base + 0x18, 0x0300ABCD));
  int64_t code = 0;
  EXPECT_EQ(f.refresh(0x18), kInvalid);
  f.read(0x34000018, &code);  // a field of tLockDetectorControl
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(f.set(0x40000018, 1), kInvalid);
  EXPECT_EQ(f.flush(0x4000001C), kInvalid);
  f.bus.poke(base + 0x1C, 0x5);
  tStatus status;
  EXPECT_EQ(f.map.register1C.readBits3to0(status), 0x5u);

  unsigned int count = 5;
  arm::FieldType types[8];
  unsigned long masks[8];
  tStatus shortStatus;
  f.map.getRegisterFormat(0x2C000000, count, types, masks, shortStatus);
  EXPECT_EQ(shortStatus.getCode(), -52019);
  EXPECT_EQ(count, 5u);
  count = 8;
  tStatus absent;
  f.map.getRegisterFormat(0x20, count, types, masks, absent);
  EXPECT_EQ(absent.getCode(), kNotProvided);
  EXPECT_EQ(count, 0u);
}

TEST(Max2871Map, FieldsLeaveTheAddressBitsAlone) {
  Synth f;
  struct Case {
    uint32_t id;
    uint64_t value;
    uint32_t offset;
    uint32_t shadow;
  } cases[] = {
      {0x30000000, 0x123, 0x0, 0x918},       // bits 14:3
      {0x30000000, 0x1123, 0x0, 0x918},      // the same: higher bits are dropped
      {0x3E000000, 5, 0x0, 0x80000918},      // bit 31 takes 1
      {0x0C000010, 0x1FF, 0x10, 0xFF000},    // tRegister4 bits 19:12
      {0x80000004, 0x9, 0x4, 0x9},           // whole tRegister1, bits 2:0 included
      {0x30000004, 0x1, 0x4, 0x9},           // bits 14:3 keep bits 2:0
      {0x30000018, 1, 0x18, 0x8},            // the dummy write word
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.set(c.id, c.value), 0) << std::hex << c.id;
    EXPECT_EQ(f.get(0x80000000 | c.offset), c.shadow) << std::hex << c.id;
  }
  EXPECT_EQ(f.write(0x30000018, 1, true), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(f.kBase + 0x18, 0x8)}));

  // An unforced walk writes the changed registers only, in record order.
  Synth h;
  EXPECT_EQ(h.set(0x18000014, 1), 0);  // tRegister5 bit 6
  EXPECT_EQ(h.set(0x30000000, 2), 0);  // tRegister0 bits 14:3
  tStatus status;
  h.map.flushRegMap(false, status);
  EXPECT_EQ(h.bus.writes(), (std::vector<Access>{write32(h.kBase, 0x10), write32(h.kBase + 0x14, 0x40)}));
}

TEST(Max2871Map, ReadBackRegisterAndRefusedIdentifiers) {
  Synth f;
  f.bus.poke(f.kBase + 0x18, 0x00AB0000);
  EXPECT_EQ(f.read(0x42000018), 0x2Bu);  // bits 22:16
  EXPECT_EQ(f.bus.reads(), (std::vector<Access>{read32(f.kBase + 0x18, 0x00AB0000)}));
  int64_t code = 0;
  EXPECT_EQ(f.read(0x80000000, &code), 0u);
  EXPECT_EQ(code, kInvalid);
  EXPECT_EQ(f.refresh(0x00), kInvalid);
  EXPECT_EQ(f.set(0x42000018, 1), kInvalid);
  EXPECT_EQ(f.flush(0x40000018), kInvalid);
  struct Case {
    uint32_t id;
    unsigned int capacity;
    int64_t code;
    unsigned int count;
    uint64_t firstMask;
  } cases[] = {
      {0x80000018, 8, 0, 1, 0xFFFFFFF8},
      {0xC0000018, 8, 0, 6, 0x1F8},
      {0x1C, 8, kNotProvided, 0, 0},
      {0x08, 13, -52019, 13, 0},
      {0x08, 14, 0, 14, 0x8},
  };
  for (const Case& c : cases) {
    unsigned int count = c.capacity;
    arm::FieldType types[16] = {};
    unsigned long masks[16] = {};
    tStatus status;
    f.map.getRegisterFormat(c.id, count, types, masks, status);
    EXPECT_EQ(status.getCode(), c.code) << std::hex << c.id;
    EXPECT_EQ(count, c.count) << std::hex << c.id;
    if (c.code == 0) {
      EXPECT_EQ(masks[0], c.firstMask) << std::hex << c.id;
    }
  }
  // A forced walk writes seven zero words; the refresh walk reads the read-back word alone.
  f.bus.clearLog();
  tStatus status;
  f.map.flushRegMap(true, status);
  f.map.refreshRegMap(status);
  EXPECT_EQ(qxtest::touches(f.bus.log()),
            qxtest::at(f.kBase, {0x00, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x18}));
  for (const Access& a : f.bus.writes()) EXPECT_EQ(a.value, 0u);
}

} // namespace
