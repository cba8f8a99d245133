// Behaviour of the transceiver DRP maps, each test run over every map of the shape: the 16-bit field
// beside the full 32-bit shadow, identifiers matched exactly, the whole-map walks in ascending DRP
// address with a failing register and a narrowed window, and the status rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drp_maps.h"
#include "platform/status/status.h"

namespace {

using nQXAPALS100::tExtendedStatus;
using nQXAPALS100::tStatus;
using qxtest::Access;
using qxtest::BuiltMap;
using qxtest::DrpMap;
using qxtest::write32;

constexpr uint32_t kDrpMapsBase = 0x12800;
constexpr uint32_t kRegisters = 512;
constexpr int64_t kDrpMapsInvalid = -52005;
constexpr int64_t kDrpMapsNotPresent = -52006;
constexpr int64_t kDrpMapsNotProvided = -52002;
constexpr int64_t kDrpMapsTooSmall = -52019;
constexpr int64_t kDrpMapsFail = qxtest::RecordingCore::kDefaultFailure;

qxtest::RecordState stateOf(const DrpMap& drp, BuiltMap& built, uint32_t address) {
  return qxtest::recordState(*drp.kind.info, built.object(), address);
}

// Runs check on a fresh map of every DRP class at kDrpMapsBase.
void forEachDrpMap(const std::function<void(const DrpMap&, BuiltMap&)>& check) {
  for (const DrpMap& drp : qxtest::drpMaps()) {
    SCOPED_TRACE(drp.name);
    BuiltMap built(drp.kind, kDrpMapsBase);
    check(drp, built);
  }
}

TEST(DrpMaps, MarkDirtyThenFlushWritesEveryFullShadowInAscendingOrder) {
  forEachDrpMap([](const DrpMap& drp, BuiltMap& built) {
    // A forced flush of a map never refreshed writes its zero shadows.
    tStatus status;
    built.map().flushRegMap(true, status);
    std::vector<Access> zeros;
    for (uint32_t i = 0; i < kRegisters; ++i) zeros.push_back(write32(kDrpMapsBase + 4 * i, 0));
    EXPECT_EQ(built.bus.writes(), zeros);

    for (uint32_t i = 0; i < kRegisters; ++i) built.map().set(0x80000000 | (4 * i), 0xA5000000u | (i << 8) | i, status, 0);
    built.map().flushRegMap(false, status);
    built.bus.clearLog();
    built.map().flushRegMap(false, status);  // clean: nothing
    EXPECT_TRUE(built.bus.log().empty());
    built.map().markDirtyRegMap();
    built.map().flushRegMap(false, status);
    std::vector<Access> expected;
    for (uint32_t i = 0; i < kRegisters; ++i) expected.push_back(write32(kDrpMapsBase + 4 * i, 0xA5000000u | (i << 8) | i));
    EXPECT_EQ(built.bus.writes(), expected);
    EXPECT_EQ(status.getCode(), 0);
    for (uint32_t i = 0; i < kRegisters; ++i) EXPECT_FALSE(stateOf(drp, built, i).dirty) << i;
  });
}

TEST(DrpMaps, AFailingRegisterStaysDirtyAndItsCodeArrivesWithoutComponent) {
  forEachDrpMap([](const DrpMap& drp, BuiltMap& built) {
    built.map().markDirtyRegMap();
    built.bus.failAddress(kDrpMapsBase + 0x14, -61005);
    tExtendedStatus status;
    built.map().flushRegMap(false, status);
    EXPECT_EQ(status.getCode(), -61005);
    EXPECT_STREQ(status.getComponent(), "");
    EXPECT_STREQ(status.getFile(), "");
    EXPECT_EQ(built.bus.writes().size(), kRegisters);  // the failing one is attempted, none skipped
    EXPECT_EQ(built.bus.writes().back(), write32(kDrpMapsBase + 0x7FC, 0));
    for (uint32_t i = 0; i < kRegisters; ++i) EXPECT_EQ(stateOf(drp, built, i).dirty, i == 5) << i;

    // The same failure on the register's own flush keeps the accessor's origin, and the map adds none.
    tExtendedStatus single;
    built.map().flush(0x14, false, single, 0);
    EXPECT_EQ(single.getCode(), -61005);
    EXPECT_STREQ(single.getComponent(), "qxtest");
  });
}

TEST(DrpMaps, ANarrowedWindowWritesOnlyItsRegisters) {
  for (const DrpMap& drp : qxtest::drpMaps()) {
    SCOPED_TRACE(drp.name);
    BuiltMap built(drp.kind, kDrpMapsBase, 0x100, 0x100);
    EXPECT_EQ(stateOf(drp, built, 0x40).busAddress, kDrpMapsBase);
    EXPECT_EQ(stateOf(drp, built, 0).busAddress, kDrpMapsBase - 0x100);
    EXPECT_EQ(stateOf(drp, built, 1).busAddress, kDrpMapsBase - 0xFC);
    EXPECT_EQ(built.set(0x80000000, 7), 0);  // register 0: outside the window, dirty

    tExtendedStatus status;
    built.map().flushRegMap(true, status);
    std::vector<Access> expected;
    for (uint32_t i = 0; i < 64; ++i) expected.push_back(write32(kDrpMapsBase + 4 * i, 0));
    EXPECT_EQ(built.bus.log(), expected);
    EXPECT_EQ(status.getCode(), kDrpMapsNotPresent);
    EXPECT_STREQ(status.getComponent(), "");
    for (uint32_t i = 0; i < kRegisters; ++i) {
      const bool inside = i >= 0x40 && i < 0x80;
      EXPECT_EQ(stateOf(drp, built, i).inWindow, inside) << i;
      EXPECT_EQ(stateOf(drp, built, i).dirty, i == 0) << i;  // flags outside the window as they were
    }

    // Register by register: 448 refusals, each with the map's own origin, and no bus access.
    built.bus.clearLog();
    uint32_t refused = 0;
    for (uint32_t i = 0; i < kRegisters; ++i) {
      tExtendedStatus one;
      built.map().flush(4 * i, true, one, 0);
      if (one.getCode() == kDrpMapsNotPresent) {
        ++refused;
        EXPECT_STREQ(one.getComponent(), "qx9713k");
        EXPECT_STREQ(one.getFile(), drp.source);
      }
    }
    EXPECT_EQ(refused, 448u);
    EXPECT_EQ(built.bus.log().size(), 64u);

    // Outside the window a read refuses and still delivers the shadow's field; a clean register
    // flushed without force is no error.
    int64_t code = 0;
    EXPECT_EQ(built.read(0x0, &code), 7u);
    EXPECT_EQ(code, kDrpMapsNotPresent);
    EXPECT_EQ(built.flush(0x4), 0);
    EXPECT_EQ(built.bus.log().size(), 64u);
  }
}

TEST(DrpMaps, TheUpperBitsSurviveARefreshAndAFieldSet) {
  forEachDrpMap([](const DrpMap& drp, BuiltMap& built) {
    built.bus.poke(kDrpMapsBase + 0x4, 0xDEAD1234);
    EXPECT_EQ(built.refresh(0x4), 0);
    EXPECT_EQ(built.get(0x4), 0x1234u);
    EXPECT_EQ(built.get(0x80000004), 0xDEAD1234u);
    EXPECT_EQ(built.get(0xBF000004), 0xDEAD1234u);  // position bits of a whole identifier are ignored
    EXPECT_EQ(built.set(0x4, 0xABC5678), 0);        // a field takes the value's bits 0-15 only
    EXPECT_EQ(stateOf(drp, built, 1).shadow, 0xDEAD5678u);
    EXPECT_TRUE(stateOf(drp, built, 1).dirty);
    EXPECT_EQ(built.flush(0x4), 0);
    EXPECT_EQ(built.bus.writes(), (std::vector<Access>{write32(kDrpMapsBase + 0x4, 0xDEAD5678)}));
    // A field read gives bits 0-15, a whole read all 32; the shadow keeps all 32 either way.
    built.bus.poke(kDrpMapsBase + 0x7FC, 0x80008001);
    EXPECT_EQ(built.read(0x7FC), 0x8001u);
    EXPECT_EQ(built.read(0x800007FC), 0x80008001u);
    EXPECT_EQ(built.get(0x7FC), 0x8001u);
    // A whole-register set keeps the low 32 bits of a wider value.
    EXPECT_EQ(built.write(0x80000008, 0x1'2345'6789), 0);
    EXPECT_EQ(built.bus.writes().back(), write32(kDrpMapsBase + 0x8, 0x23456789));
  });
}

// Forms the field-addressed operations refuse; the register-addressed ones take a field identifier
// with position bits and act on its register.
TEST(DrpMaps, IdentifiersAreMatchedExactly) {
  struct Case {
    uint32_t id;
    bool byRegister;  // flush, refresh and the format take it
    uint32_t address; // DRP address it names then
  };
  const Case cases[] = {
      {0x00000800, false, 0},  {0x80000800, false, 0}, {0x00000002, false, 0}, {0x00000012, false, 0},
      {0x01000004, true, 1},   {0x3F000010, true, 4},  {0x40000004, false, 0}, {0xC0000004, false, 0},
      {0x40000010, false, 0},  {0x00FFFFFC, false, 0},
  };
  forEachDrpMap([&](const DrpMap& drp, BuiltMap& built) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.id);
      built.bus.clearLog();
      int64_t code = 0;
      EXPECT_EQ(built.get(c.id, &code), 0u);
      EXPECT_EQ(code, kDrpMapsInvalid);
      EXPECT_EQ(built.read(c.id, &code), 0u);
      EXPECT_EQ(code, kDrpMapsInvalid);
      EXPECT_EQ(built.set(c.id, 1), kDrpMapsInvalid);
      EXPECT_EQ(built.write(c.id, 1, true), kDrpMapsInvalid);
      EXPECT_EQ(built.flush(c.id, true), c.byRegister ? 0 : kDrpMapsInvalid);
      EXPECT_EQ(built.refresh(c.id), c.byRegister ? 0 : kDrpMapsInvalid);
      std::vector<Access> expected;
      if (c.byRegister) {
        expected = {write32(kDrpMapsBase + 4 * c.address, 0), qxtest::read32(kDrpMapsBase + 4 * c.address, 0)};
      }
      EXPECT_EQ(built.bus.log(), expected);
      for (uint32_t i = 0; i < kRegisters; ++i) ASSERT_FALSE(stateOf(drp, built, i).dirty) << i;
    }
    // The last register's field, and its whole-register identifier with any position bits.
    EXPECT_EQ(built.set(0x800007FC, 0x5555AAAA), 0);
    EXPECT_EQ(built.get(0x7FC), 0xAAAAu);
    EXPECT_EQ(built.get(0xAA0007FC), 0x5555AAAAu);
    EXPECT_EQ(built.flush(0x810007FC), 0);
    EXPECT_EQ(built.bus.writes().back(), write32(kDrpMapsBase + 0x7FC, 0x5555AAAA));
  });
}

TEST(DrpMaps, RegisterFormat) {
  struct Case {
    uint32_t id;
    unsigned int capacity;
    int64_t code;
    unsigned int count;  // afterwards
  };
  const Case cases[] = {
      {0x4, 64, 0, 1},         {0x80000004, 64, 0, 1},           {0x3F000004, 1, 0, 1},
      {0xBF0007FC, 2, 0, 1},   {0x40000004, 64, kDrpMapsNotProvided, 0}, {0x6, 64, kDrpMapsNotProvided, 0},
      {0x800, 64, kDrpMapsNotProvided, 0}, {0x4, 0, kDrpMapsTooSmall, 0},
  };
  forEachDrpMap([&](const DrpMap&, BuiltMap& built) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.id);
      unsigned int count = c.capacity;
      arm::FieldType types[64];
      unsigned long masks[64];
      for (uint32_t i = 0; i < 64; ++i) types[i] = arm::kFieldTypeQuad, masks[i] = 0xBAD;
      tStatus status;
      built.map().getRegisterFormat(c.id, count, types, masks, status);
      EXPECT_EQ(status.getCode(), c.code);
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(types[0], c.code == 0 ? arm::kFieldTypeWord : arm::kFieldTypeQuad);
      EXPECT_EQ(masks[0], c.code == 0 ? 0xFFFFu : 0xBADu);
      EXPECT_EQ(masks[1], 0xBADu);  // nothing past the one field
    }
  });
}

TEST(DrpMaps, ShadowRulesAndFailedTransfers) {
  forEachDrpMap([](const DrpMap& drp, BuiltMap& built) {
    // An unchanged set leaves a clean register clean; only force writes it.
    EXPECT_EQ(built.set(0x10, 0), 0);
    EXPECT_FALSE(stateOf(drp, built, 4).dirty);
    EXPECT_EQ(built.flush(0x10), 0);
    EXPECT_TRUE(built.bus.log().empty());
    EXPECT_EQ(built.write(0x10, 0, false), 0);
    EXPECT_TRUE(built.bus.log().empty());
    EXPECT_EQ(built.write(0x10, 0, true), 0);
    EXPECT_EQ(built.bus.writes(), (std::vector<Access>{write32(kDrpMapsBase + 0x10, 0)}));

    // A set without a flush makes a later unforced write of the same value reach the bus.
    EXPECT_EQ(built.set(0x14, 0x99), 0);
    EXPECT_EQ(built.write(0x14, 0x99, false), 0);
    EXPECT_EQ(built.bus.writes().back(), write32(kDrpMapsBase + 0x14, 0x99));
    EXPECT_FALSE(stateOf(drp, built, 5).dirty);

    // A failed read changes nothing and read still delivers the shadow; a good one drops the change.
    EXPECT_EQ(built.set(0x18, 0x42), 0);
    built.bus.poke(kDrpMapsBase + 0x18, 0x77);
    built.bus.failNth(1);
    int64_t code = 0;
    EXPECT_EQ(built.read(0x18, &code), 0x42u);
    EXPECT_EQ(code, kDrpMapsFail);
    EXPECT_TRUE(stateOf(drp, built, 6).dirty);
    EXPECT_EQ(built.read(0x18, &code), 0x77u);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(stateOf(drp, built, 6).dirty);

    // A failed write keeps the new shadow and the dirty flag.
    built.bus.failNth(1);
    EXPECT_EQ(built.write(0x1C, 0x1234), kDrpMapsFail);
    EXPECT_EQ(stateOf(drp, built, 7).shadow, 0x1234u);
    EXPECT_TRUE(stateOf(drp, built, 7).dirty);

    // A set not flushed is what get returns, and a successful refreshRegMap loses it.
    tStatus status;
    built.map().refreshRegMap(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(built.get(0x1C), 0u);
    EXPECT_FALSE(stateOf(drp, built, 7).dirty);

    // reinitialize: zero shadows, clean, no bus access.
    built.map().set(0x80000020, 0xFFFFFFFF, status, 0);
    built.bus.clearLog();
    built.map().reinitialize();
    EXPECT_TRUE(built.bus.log().empty());
    EXPECT_EQ(stateOf(drp, built, 8).shadow, 0u);
    EXPECT_FALSE(stateOf(drp, built, 8).dirty);
    EXPECT_EQ(stateOf(drp, built, 8).busAddress, kDrpMapsBase + 0x20);
  });
}

TEST(DrpMaps, StatusOnEntry) {
  forEachDrpMap([](const DrpMap& drp, BuiltMap& built) {
    // An error on entry: nothing changes, outputs stay as passed, even for an identifier not in the map.
    tStatus failed;
    failed.setCode(-7, "c", "f", 1);
    unsigned long value = 0xBAD;
    unsigned int count = 9;
    arm::FieldType types[1];
    unsigned long masks[1];
    for (uint32_t id : {0x4u, 0x800u}) {
      built.map().get(id, value, failed, 0);
      built.map().read(id, value, failed, 0);
      built.map().set(id, 1, failed, 0);
      built.map().write(id, 1, true, failed, 0);
      built.map().flush(id, true, failed, 0);
      built.map().refresh(id, failed, 0);
      built.map().getRegisterFormat(id, count, types, masks, failed);
    }
    built.map().flushRegMap(true, failed);
    built.map().refreshRegMap(failed);
    EXPECT_EQ(failed.getCode(), -7);
    EXPECT_EQ(value, 0xBADu);
    EXPECT_EQ(count, 9u);
    EXPECT_TRUE(built.bus.log().empty());
    EXPECT_FALSE(stateOf(drp, built, 1).dirty);

    // A warning survives success and gives way to the map's own codes.
    const auto warned = [] {
      tStatus status;
      status.setCode(5, "c", "f", 1);
      return status;
    };
    tStatus status = warned();
    built.map().write(0x4, 3, false, status, 0);
    built.map().read(0x4, value, status, 0);
    built.map().flush(0x4, true, status, 0);
    built.map().flushRegMap(true, status);
    EXPECT_EQ(status.getCode(), 5);
    EXPECT_FALSE(stateOf(drp, built, 1).dirty);
    status = warned();
    built.map().set(0x2, 1, status, 0);
    EXPECT_EQ(status.getCode(), kDrpMapsInvalid);
  });
}

} // namespace
