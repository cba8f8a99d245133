// Byte registers on an accessor with byte forms, maps built on (accessor, base offset) without a
// window, identifier values found by hash, read-side registers named whole without the read-side
// bit, read views on a write-side record, and composites with registers of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regmap/map_codes.h"
#include "regmaps/ByteRegMap.h"
#include "regmaps/TimerBlockRegMap.h"
#include "regmaps/ViewRegMap.h"
#include "support/recording_accessor.h"
#include "support/regmap_checks.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::Access;
using qxtest::read32;
using qxtest::read64;
using qxtest::write32;
using qxtest::write64;

using namespace regmaptest;

Access read8(uint32_t address, uint64_t value) { return {Access::Read8, address, value}; }
Access write8(uint32_t address, uint64_t value) { return {Access::Write8, address, value}; }

// ---- Byte registers, no window ------------------------------------------------------------------

using nByteRegMap::tByteRegMap;

TEST(ByteRegisters, BuiltOnAnAccessorAndABaseOffsetEveryRegisterIsPresent) {
  qxtest::RecordingByteTarget target;
  tByteRegMap map(&target, 0x1000);
  EXPECT_EQ(map.control.busAddress, 0x1010u);
  EXPECT_EQ(map.state.busAddress, 0x1010u);
  EXPECT_EQ(map.level.busAddress, 0x1011u);
  EXPECT_EQ(map.word.busAddress, 0x1020u);
  EXPECT_TRUE(map.control.inWindow && map.state.inWindow && map.level.inWindow && map.word.inWindow);
  static_assert(sizeof(map.control.shadow) == 1 && sizeof(map.word.shadow) == 4);

  // reinitialize leaves the map as it stands: the shadow, the dirty flag and the addresses.
  tStatus status;
  map.set(0x80000011, 0x5A, status, 0);
  map.reinitialize();
  EXPECT_EQ(map.level.shadow, 0x5A);
  EXPECT_TRUE(map.level.dirty);
  EXPECT_EQ(map.level.busAddress, 0x1011u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST(ByteRegisters, AccessesUseTheByteFormsAndKeepTheLowByte) {
  qxtest::RecordingByteTarget target;
  tByteRegMap map(&target, 0x1000);
  tStatus status;
  // A whole byte register takes the low 8 bits; the pulse bit goes out once and leaves the shadow.
  map.write(0x80000010, 0x1C1, false, status, 0);
  EXPECT_EQ(target.log(), (std::vector<Access>{write8(0x1010, 0xC1)}));
  EXPECT_EQ(map.control.shadow, 0x41);
  // The read side at the same offset comes back through read8; the register keeps the low byte of
  // the wider word the accessor returns.
  target.poke(0x1010, 0xABCD0012);
  unsigned long value = 0;
  map.read(0x48000010, value, status, 0);  // Fault, bit 4
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(map.state.shadow, 0x12);
  map.read(0xC0000010, value, status, 0);
  EXPECT_EQ(value, 0x12u);
  EXPECT_EQ(map.control.shadow, 0x41);  // the write side keeps its own shadow
  target.poke(0x1020, 0x1122334455667788ull);
  map.read(0x80000020, value, status, 0);
  EXPECT_EQ(value, 0x55667788u);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(target.reads(), (std::vector<Access>{read8(0x1010, 0x12), read8(0x1010, 0x12), read32(0x1020, 0x55667788)}));

  unsigned int count = 3;
  arm::FieldType types[3];
  unsigned long masks[3];
  map.getRegisterFormat(0x80000010, count, types, masks, status);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(types[0], arm::kFieldTypeByte);
  EXPECT_EQ(masks[0], 0x3u);
  EXPECT_EQ(masks[2], 0x80u);
}

TEST(ByteRegisters, WalksAndAFailedPulse) {
  qxtest::RecordingByteTarget target;
  tByteRegMap map(&target, 0x200);
  tStatus status;
  map.flushRegMap(false, status);
  EXPECT_TRUE(target.log().empty());  // clean at the start
  map.markDirtyRegMap();
  map.flushRegMap(false, status);
  map.refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(target.log(), (std::vector<Access>{write8(0x210, 0), write8(0x211, 0), write32(0x220, 0), read8(0x210, 0),
                                               read8(0x211, 0), read32(0x220, 0)}));
  target.clearLog();
  map.control.setGo(true, status).setHold(true, status);
  target.failNth(1);
  tStatus failed;
  map.flushRegMap(false, failed);
  EXPECT_EQ(failed.getCode(), kFail);
  EXPECT_TRUE(map.control.getGo());
  map.flushRegMap(false, status);
  EXPECT_EQ(target.writes(), (std::vector<Access>{write8(0x210, 0xC0), write8(0x210, 0xC0)}));
  EXPECT_EQ(map.control.shadow, 0x40);
  EXPECT_EQ(status.getCode(), 0);
}

// ---- Hash identifiers, read-side registers named whole without bit 30, read views ---------------

using nViewRegMap::tViewRegMap;

// A view map on its own recording target, for the identifier checks.
qxtest::MapKind viewMapKind() {
  struct Placed {
    qxtest::RecordingTarget target;
    tViewRegMap map{&target, 0, 0, 0xFFFFFFFF};
  };
  return {&tViewRegMap::kRegMapInfo, &tViewRegMap::kRegMapFacts, sizeof(Placed),
          [](void* storage, qxtest::RecordingAccessor&, uint32_t, uint32_t, uint32_t) -> arm::tRegMap* {
            return &(new (storage) Placed)->map;
          },
          [](void* storage) { static_cast<Placed*>(storage)->~Placed(); }};
}

struct IdentifierCase {
  uint32_t id;
  const char* accepted;  // the operations that take it (qxtest::operationsTaking)
};

TEST(HashIdentifiersAndViews, EachOperationTakesItsIdentifiers) {
  const IdentifierCase cases[] = {
      // tSetup (W): identifier value 0x314146 at index 16.
      {0x80314146, "gswfF"}, {0x00314146, "gswfF"}, {0x1E314146, "gswfF"}, {0x01314146, "gswfF"},
      {0xBF314146, "gswfF"},  // stray position bits in a whole identifier
      {0x04314146, "fF"},     // no field at bit 8: field operations refuse it, the register operations ignore it
      {0x80000010, ""}, {0x00000010, ""},  // the index is not the identifier
      {0xC0314146, ""},
      // tHealth (R, whole without bit 30): fields carry it, the whole identifier does not.
      {0x80829181, "grhF"}, {0x40829181, "gr"}, {0x60829181, "gr"},
      {0xC0829181, ""}, {0x00829181, "hF"}, {0x20829181, "hF"},
      // tNarrow, likewise, 32 bits.
      {0x80371080, "grhF"}, {0x40371080, "gr"}, {0xC0371080, ""},
      // tControl: the write view.
      {0x80021C2A, "gsrwfhF"}, {0x00021C2A, "gswfhF"}, {0x20021C2A, "gswfhF"}, {0x18021C2A, "gswfhF"},
      {0x08021C2A, "gsrwfhF"}, {0x28021C2A, "gsrwfhF"},
      // Its read view: both whole identifiers take set and flush; a field in both views keeps its
      // write-view identifier; the read view's own field is not written.
      {0xC0021C2A, "gsrwfhF"}, {0x78021C2A, "grfhF"}, {0x48021C2A, "fhF"}, {0x68021C2A, "fhF"},
      {0x50021C2A, "fhF"},
      // tChannel (RW).
      {0x80AFEA5C, "gsrwfhF"}, {0x01AFEA5C, "gsrwfhF"}, {0xC0AFEA5C, ""},
      // No register.
      {0x80123456, ""}, {0x40123456, ""},
  };
  for (const IdentifierCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "identifier 0x" << std::hex << c.id);
    EXPECT_EQ(qxtest::operationsTaking(viewMapKind(), c.id), c.accepted);
  }
  EXPECT_NE(tViewRegMap::kRegMapInfo.lookup.multiplier, 0u);  // the hash form of the lookup
}

TEST(HashIdentifiersAndViews, BothViewsShareOneShadowAndDirtyFlag) {
  qxtest::RecordingTarget target;
  tViewRegMap map(&target, 0, 0, 0xFFFFFFFF);
  tStatus status;
  map.flushRegMap(false, status);  // every register starts dirty
  target.clearLog();

  // A pending set is replaced by a read of the read view, which clears the dirty flag.
  map.set(0x08021C2A, 1, status, 0);  // bit 4
  EXPECT_TRUE(map.control.dirty);
  target.poke(47, 0xA0);  // bits 5 and 7
  unsigned long value = 0;
  map.read(0xC0021C2A, value, status, 0);
  EXPECT_EQ(value, 0xA0u);
  EXPECT_FALSE(map.control.dirty);
  map.get(0x08021C2A, value, status, 0);
  EXPECT_EQ(value, 0u);
  map.get(0x78021C2A, value, status, 0);
  EXPECT_EQ(value, 1u);
  map.flushRegMap(false, status);
  EXPECT_EQ(target.writes(), std::vector<Access>{});

  // The whole read view sets the record, and its flush clears the pulse bits.
  map.write(0xC0021C2A, 0xF3, false, status, 0);
  EXPECT_EQ(target.writes(), (std::vector<Access>{write64(47, 0xF3)}));
  EXPECT_EQ(map.control.shadow, 0xF3u & ~0x43u);
  map.set(0x00021C2A, 1, status, 0);
  map.flush(0xC0021C2A, false, status, 0);
  EXPECT_EQ(target.writes().back(), write64(47, 0xB1));
  EXPECT_EQ(map.control.shadow, 0xB0u);
  map.refresh(0x40021C2A, status, 0);
  EXPECT_EQ(target.reads().back(), read64(47, 0xB1));
  EXPECT_EQ(status.getCode(), 0);

  // getRegisterFormat reports the named view's fields.
  unsigned int count = 8;
  arm::FieldType types[8];
  unsigned long masks[8];
  map.getRegisterFormat(0x80021C2A, count, types, masks, status);
  EXPECT_EQ(std::vector<unsigned long>(masks, masks + count), (std::vector<unsigned long>{0x1, 0x2, 0x10, 0x20, 0x40}));
  count = 8;
  map.getRegisterFormat(0xC0021C2A, count, types, masks, status);
  EXPECT_EQ(std::vector<unsigned long>(masks, masks + count), (std::vector<unsigned long>{0x10, 0x20, 0x80}));
  EXPECT_EQ(status.getCode(), 0);
}

TEST(HashIdentifiersAndViews, WalksVisitTheRecordOnceAndNeverTheView) {
  qxtest::RecordingTarget target;
  tViewRegMap map(&target, 100, 0, 0xFFFFFFFF);
  tStatus status;
  map.flushRegMap(false, status);
  map.refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(target.log(), (std::vector<Access>{write64(116, 0), write64(147, 0), write64(148, 0), read64(117, 0),
                                               read64(147, 0), read64(148, 0), read32(173, 0)}));
  EXPECT_EQ(tViewRegMap::kRegMapFacts.registers, 5u);
  // The plain-whole read side reads as any read-side register; an absent one answers its shadow.
  tViewRegMap absent(&target, 0, 0, 17);
  unsigned long value = 7;
  tStatus missing;
  absent.read(0x40371080, value, missing, 0);
  EXPECT_EQ(missing.getCode(), kNotPresent);
  EXPECT_EQ(value, 0u);
}

// ---- Composites with registers of their own ------------------------------------------------------

using nTimerBlockRegMap::tTimerBlockRegMap;

TEST(CompositeWithRegisters, WalksTakeTheOwnRegistersFirst) {
  qxtest::RecordingTarget target;
  tTimerBlockRegMap block(&target, 0x1000, 0, 0xFFFFFFFF);
  EXPECT_EQ(block.ticks.busAddress, 0x1000u);
  EXPECT_EQ(block.control.busAddress, 0x1002u);
  EXPECT_EQ(block.first.enable.busAddress, 0x1040u);  // index 16 at the window's start
  EXPECT_EQ(block.second.command.busAddress, 0x1081u);
  EXPECT_FALSE(block.second.wide.inWindow);  // index 20 lies beyond the 16 + 4 window
  tStatus status;
  block.control.setGo(true, status);
  block.flushRegMap(false, status);  // the members start dirty
  EXPECT_EQ(status.getCode(), kNotPresent);  // second.wide and second.tagged
  EXPECT_EQ(target.writes(), (std::vector<Access>{write32(0x1002, 1), write32(0x1040, 0), write32(0x1041, 0),
                                                  write64(0x1044, 0), write32(0x1048, 0), write32(0x1080, 0),
                                                  write32(0x1081, 0)}));
  EXPECT_EQ(block.control.shadow, 0u);
  target.clearLog();
  tStatus refresh;
  block.refreshRegMap(refresh);
  EXPECT_EQ(target.reads(), (std::vector<Access>{read32(0x1000, 0), read64(0x1001, 0), read32(0x1040, 0),
                                                 read32(0x1042, 0), read64(0x1044, 0), read32(0x1048, 0),
                                                 read32(0x1080, 0), read32(0x1082, 0)}));
  EXPECT_EQ(refresh.getCode(), kNotPresent);

  block.markDirtyRegMap();
  EXPECT_TRUE(block.ticks.dirty && block.control.dirty && block.first.state.dirty);
  block.reinitialize();
  EXPECT_FALSE(block.ticks.dirty || block.control.dirty);
  EXPECT_TRUE(block.first.enable.dirty);  // the member's own start
  EXPECT_EQ(block.first.enable.busAddress, 0x1040u);
}

TEST(CompositeWithRegisters, IdentifiersReachTheOwnRegistersOnly) {
  qxtest::RecordingTarget target;
  tTimerBlockRegMap block(&target, 0, 0, 0xFFFFFFFF);
  target.poke(1, 0x0123456789ABCDEFull);
  unsigned long value = 0;
  tStatus status;
  block.read(0xC0000001, value, status, 0);
  EXPECT_EQ(value, 0x0123456789ABCDEFu);
  block.write(0x04000002, 0x1FF, false, status, 0);  // Rate, bits 8-15
  EXPECT_EQ(target.writes(), (std::vector<Access>{write32(2, 0xFF00)}));
  EXPECT_EQ(status.getCode(), 0);
  tStatus member, format;
  block.get(0x80000010, value, member, 0);  // a member's register
  EXPECT_EQ(member.getCode(), kInvalid);
  EXPECT_EQ(value, 0u);
  unsigned int count = 4;
  block.getRegisterFormat(0x80000011, count, nullptr, nullptr, format);
  EXPECT_EQ(format.getCode(), kNotSupported);
  EXPECT_EQ(count, 0u);
  qxtest::RecordingTarget other;
  block.setAccessor(&other);
  EXPECT_EQ(block.getAccessor(), &other);
  EXPECT_EQ(block.second.getAccessor(), &other);
}

} // namespace
