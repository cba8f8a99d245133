// Behaviour of the JESD transceiver control map: its words as the bring-up code writes them, pulse
// bits held pending beside the shadow and the receiver's LPM update strobe held in the shadow, both
// across failed writes, identifiers matched exactly, write-only registers, the window and the walks.
#include <gtest/gtest.h>

#include <vector>

#include "regmaps/JesdMgtControlRegMap.h"
#include "support/regmap_checks.h"

namespace {

using nJesdMgtControlRegMap::tJesdMgtControlRegMap;
using nQXAPALS100::tExtendedStatus;
using nQXAPALS100::tStatus;
using qxtest::Access;
using qxtest::read32;
using qxtest::write32;

constexpr uint32_t kBase = 0x12000;
constexpr int64_t kInvalid = -52005;
constexpr int64_t kNotPresent = -52006;
constexpr int64_t kNotProvided = -52002;
constexpr int64_t kTooSmall = -52019;
constexpr int64_t kFail = qxtest::RecordingCore::kDefaultFailure;
constexpr const char kSource[] = "deps/kyoCommonInfraRegmap/includes/GroupBRegMapsRevBC/armgen/JesdMgtControlRegMap";

using Fixture = qxtest::MapOnBus<tJesdMgtControlRegMap, kBase>;

// The record at a register offset, whatever its layout.
qxtest::RecordState stateAt(const Fixture& f, uint32_t offset) {
  const arm::tMapInfo& info = tJesdMgtControlRegMap::kRegMapInfo;
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    if (info.records[i].offset == offset) return qxtest::recordState(info, &f.map, i);
  }
  ADD_FAILURE() << "no register at 0x" << std::hex << offset;
  return {};
}

// One set on a new map: what the shadow, the pending pulse bits and the dirty flag hold afterwards,
// and what the next unforced flush writes.
struct SetCase {
  const char* what;
  uint32_t id;
  uint64_t value;
  uint32_t offset;
  uint32_t shadow;
  uint32_t pending;
  bool dirty;
  uint32_t written;  // by the flush; with dirty false nothing is written
  uint32_t after;    // the shadow after the flush
};

TEST(JesdControlMap, WordsOfSingleSets) {
  const SetCase cases[] = {
      {"power-down low field takes 4 bits", 0x0000000C, 0x1F, 0x0C, 0xF, 0, true, 0xF, 0xF},
      {"power-down high field takes 16 bits", 0x0200000C, 0x12345, 0x0C, 0x23450000, 0, true, 0x23450000, 0x23450000},
      {"a one-bit field takes 2 as 1", 0x20000004, 2, 0x04, 0x2, 0, true, 0x2, 0x2},
      {"a one-bit field set to 0 on a clean register", 0x20000004, 0, 0x04, 0, 0, false, 0, 0},
      {"whole register: the low 32 bits", 0x80000008, 0x1'8765'4321, 0x08, 0x87654321, 0, true, 0x87654321, 0x87654321},
      {"whole test control: pulse bits wait", 0x80000074, 0xFFFFFFFF, 0x74, 0xFFFFFCEF, 0x310, true, 0xFFFFFFFF,
       0xFFFFFCEF},
      {"transmitter pulse 0", 0x00000060, 1, 0x60, 0, 0x1, true, 0x1, 0},
      {"transmitter pulse 1", 0x20000060, 1, 0x60, 0, 0x2, true, 0x2, 0},
      {"QPLL 0 locked", 0x20000000, 1, 0x00, 0x2, 0, true, 0x2, 0x2},
      {"QPLL clear-sticky pulse", 0x02000000, 1, 0x00, 0, 0x10000, true, 0x10000, 0},
      {"LMK sync bit 31", 0x3E00006C, 1, 0x6C, 0x80000000, 0, true, 0x80000000, 0x80000000},
      {"LMK sync pulse", 0x1E00006C, 1, 0x6C, 0, 0x40000000, true, 0x40000000, 0},
      {"LMK sync low field takes 10 bits", 0x0000006C, 0x7FF, 0x6C, 0x3FF, 0, true, 0x3FF, 0x3FF},
      {"SYSREF capture bits 28-31", 0x0E000078, 0x1F, 0x78, 0xF0000000, 0, true, 0xF0000000, 0xF0000000},
      {"SYSREF capture bits 8-12", 0x04000078, 0x3F, 0x78, 0x1F00, 0, true, 0x1F00, 0x1F00},
      {"LPM update strobe stays in the shadow", 0x0000004C, 1, 0x4C, 0x1, 0, true, 0x1, 0},
      {"CPLL 3 pulse", 0x02000010, 3, 0x10, 0, 0x10000, true, 0x10000, 0},
      {"LPM LF high half (write-only)", 0x02000044, 0xBEEF, 0x44, 0xBEEF0000, 0, true, 0xBEEF0000, 0xBEEF0000},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    EXPECT_EQ(f.set(c.id, c.value), 0);
    qxtest::RecordState s = stateAt(f, c.offset);
    EXPECT_EQ(s.shadow, c.shadow);
    EXPECT_EQ(s.pending, c.pending);
    EXPECT_EQ(s.dirty, c.dirty);
    EXPECT_EQ(f.flush(c.id), 0);
    EXPECT_EQ(f.bus.writes(), c.dirty ? std::vector<Access>{write32(kBase + c.offset, c.written)} : std::vector<Access>{});
    s = stateAt(f, c.offset);
    EXPECT_EQ(s.shadow, c.after);
    EXPECT_EQ(s.pending, 0u);
    EXPECT_FALSE(s.dirty);
  }
}

TEST(JesdControlMap, PendingPulsesAreSentOnceAndSurviveAFailedWrite) {
  Fixture f;
  auto& tx = f.map.mgtTransmitterControl;
  // With 0x30 in the shadow, a pulse set to 1 and then to 0 stays pending.
  EXPECT_EQ(f.write(0x80000060, 0x30), 0);
  EXPECT_EQ(f.set(0x60, 1), 0);
  EXPECT_EQ(f.set(0x60, 1), 0);  // the same pulse twice is one pulse
  EXPECT_EQ(f.set(0x60, 0), 0);
  EXPECT_EQ(tx.pending, 0x1u);
  EXPECT_EQ(f.get(0x60), 0u);  // a pending pulse never reads back
  EXPECT_EQ(f.flush(0x60), 0);
  EXPECT_EQ(f.flush(0x60), 0);
  EXPECT_EQ(f.flush(0x60, true), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x60, 0x30), write32(kBase + 0x60, 0x31),
                                                 write32(kBase + 0x60, 0x30)}));
  EXPECT_EQ(tx.shadow, 0x30u);

  // A failed write keeps the pulse pending (not in the shadow) and the next flush sends it once.
  f.bus.clearLog();
  EXPECT_EQ(f.set(0x20000060, 1), 0);
  f.bus.failNth(1);
  EXPECT_EQ(f.flush(0x60), kFail);
  EXPECT_TRUE(tx.dirty);
  EXPECT_EQ(tx.pending, 0x2u);
  EXPECT_EQ(f.get(0x20000060), 0u);
  EXPECT_EQ(f.flush(0x60), 0);
  EXPECT_EQ(f.flush(0x60, true), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x60, 0x32), write32(kBase + 0x60, 0x32),
                                                 write32(kBase + 0x60, 0x30)}));

  // A whole-register set replaces the pending pulses; a field set that changes the shadow keeps them.
  f.bus.clearLog();
  EXPECT_EQ(f.set(0x60, 1), 0);
  EXPECT_EQ(f.set(0x80000060, 0x1002), 0);
  EXPECT_EQ(tx.pending, 0x2u);
  EXPECT_EQ(tx.shadow, 0x1000u);
  EXPECT_EQ(f.set(arm::fieldIdentifier(0x60, 13), 1), 0);
  EXPECT_EQ(tx.pending, 0x2u);
  EXPECT_EQ(f.flush(0x60), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x60, 0x3002)}));

  // The typed writer of the clear-sticky pulse writes it once with the register's other bits.
  f.bus.clearLog();
  tStatus status;
  f.map.mgtQPllControl.writeQPll1Reset(true, status, false).writeQPllClearStickyStatus(true, status, false);
  f.map.mgtQPllControl.flush(status, false);
  f.map.mgtCPllControl3.writeCPll1FeedbackClkLostSticky(true, status, false);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x00, 0x10), write32(kBase + 0x00, 0x10010),
                                                 write32(kBase + 0x10, 0x2)}));
}

TEST(JesdControlMap, TheLpmUpdateStrobeIsRetriedAfterAFailedWrite) {
  Fixture f;
  auto& strobe = f.map.mgtRxLpmUpdate;
  EXPECT_EQ(f.set(0x4C, 1), 0);
  EXPECT_EQ(f.get(0x4C), 1u);  // held in the shadow, unlike a pending pulse
  f.bus.failNth(1);
  EXPECT_EQ(f.flush(0x4C), kFail);
  EXPECT_EQ(strobe.shadow, 1u);
  EXPECT_TRUE(strobe.dirty);
  EXPECT_EQ(f.flush(0x4C), 0);
  EXPECT_EQ(strobe.shadow, 0u);
  EXPECT_FALSE(strobe.dirty);
  EXPECT_EQ(f.set(0x4C, 1), 0);  // a second strobe marks it dirty again
  EXPECT_TRUE(strobe.dirty);
  EXPECT_EQ(f.set(0x4C, 0), 0);  // and withdrawing it before the flush leaves it dirty with 0
  EXPECT_EQ(f.flush(0x4C), 0);
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x4C, 1), write32(kBase + 0x4C, 1),
                                                 write32(kBase + 0x4C, 0)}));
}

TEST(JesdControlMap, IdentifierForms) {
  Fixture f;
  f.bus.poke(kBase + 0x4, 0xCAFEF00D);
  EXPECT_EQ(f.refresh(0x4), 0);
  // Whole-register identifiers ignore the position bits; field identifiers must carry exactly theirs.
  for (uint32_t id : {0x80000004u, 0x81000004u, 0xBF000004u}) EXPECT_EQ(f.get(id), 0xCAFEF00Du) << std::hex << id;
  for (uint32_t id : {0x01000004u, 0x40000004u, 0xC0000004u, 0x00000014u, 0x0000007Cu, 0x00000002u, 0x00000800u}) {
    int64_t code = 0;
    EXPECT_EQ(f.get(id, &code), 0u) << std::hex << id;
    EXPECT_EQ(code, kInvalid) << std::hex << id;
    EXPECT_EQ(f.set(id, 1), kInvalid) << std::hex << id;
  }
  EXPECT_EQ(f.get(0x3E000000), 0u);  // bit 31 of the QPLL word is no field
  // Register-addressed operations take any identifier of the register.
  f.bus.clearLog();
  for (uint32_t id : {0x01000004u, 0x80000004u, 0x3F000004u, 0xBF000004u}) EXPECT_EQ(f.flush(id, true), 0) << std::hex << id;
  EXPECT_EQ(f.bus.writes().size(), 4u);
  for (const Access& a : f.bus.writes()) EXPECT_EQ(a, write32(kBase + 0x4, 0xCAFEF00D));
  f.bus.clearLog();
  for (uint32_t id : {0x40000004u, 0xC0000004u, 0x00000014u, 0x0000007Cu, 0x00000012u}) {
    EXPECT_EQ(f.flush(id, true), kInvalid) << std::hex << id;
    EXPECT_EQ(f.refresh(id), kInvalid) << std::hex << id;
  }
  EXPECT_TRUE(f.bus.log().empty());

  // The write-only registers are never read, but set, written and flushed.
  for (uint32_t offset : {0x44u, 0x48u, 0x4Cu, 0x50u}) {
    int64_t code = 0;
    EXPECT_EQ(f.read(offset, &code), 0u) << std::hex << offset;
    EXPECT_EQ(code, kInvalid);
    EXPECT_EQ(f.read(0x80000000 | offset, &code), 0u);
    EXPECT_EQ(code, kInvalid);
    EXPECT_EQ(f.refresh(offset), kInvalid);
    EXPECT_EQ(f.write(0x80000000 | offset, 1), 0);
    EXPECT_EQ(f.flush(offset, true), 0);
  }
  EXPECT_TRUE(f.bus.reads().empty());
  EXPECT_EQ(f.bus.writes().size(), 8u);
}

TEST(JesdControlMap, RegisterFormat) {
  struct Case {
    uint32_t id;
    unsigned int capacity;
    int64_t code;
    unsigned int count;
    std::vector<uint64_t> masks;
    std::vector<arm::FieldType> types;
  };
  using T = arm::FieldType;
  const T bit = arm::kFieldTypeBit, byte = arm::kFieldTypeByte, word = arm::kFieldTypeWord;
  const Case cases[] = {
      {0x00, 16, kTooSmall, 16, {}, {}},
      {0x0C, 2, 0, 2, {0xF, 0xFFFF0000}, {byte, word}},
      {0x1E00006C, 8, 0, 5, {0x3FF, 0x3FF0000, 0x20000000, 0x40000000, 0x80000000}, {word, word, bit, bit, bit}},
      {0x80000064, 8, 0, 4, {0x1F, 0x1F00, 0xF0000, 0x1000000}, {byte, byte, byte, bit}},
      {0x70, 3, 0, 3, {0xFFFF, 0x10000, 0x100000}, {word, bit, bit}},
      {0x74, 5, 0, 5, {0x7, 0x10, 0x100, 0x200, 0x800}, {byte, bit, bit, bit, bit}},
      {0xBF000078, 7, 0, 7, {0x1F, 0x40, 0x80, 0x1F00, 0x1F0000, 0xF000000, 0xF0000000}, {byte, bit, bit, byte, byte, byte, byte}},
      {0x14, 64, kNotProvided, 0, {}, {}},
      {0x40000000, 64, kNotProvided, 0, {}, {}},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    unsigned int count = c.capacity;
    T types[64] = {};
    unsigned long masks[64] = {};
    tStatus status;
    f.map.getRegisterFormat(c.id, count, types, masks, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(std::vector<uint64_t>(masks, masks + c.masks.size()), c.masks);
    EXPECT_EQ(std::vector<T>(types, types + c.types.size()), c.types);
  }
  // 17 one-bit fields 0x1 to 0x10000 for the QPLL word, by any of its identifiers.
  for (uint32_t id : {0x0u, 0x02000000u, 0x80000000u}) {
    unsigned int count = 17;
    T types[17];
    unsigned long masks[17];
    tStatus status;
    f.map.getRegisterFormat(id, count, types, masks, status);
    ASSERT_EQ(count, 17u);
    for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(masks[i], 1ul << i);
    for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(types[i], bit);
  }
}

TEST(JesdControlMap, WalksWithAFailingRegister) {
  Fixture f;
  f.map.markDirtyRegMap();
  f.bus.failAddress(kBase + 0x24, -61024);
  tExtendedStatus status;
  f.map.flushRegMap(false, status);
  EXPECT_EQ(status.getCode(), -61024);
  EXPECT_STREQ(status.getComponent(), "");
  EXPECT_EQ(qxtest::touches(f.bus.writes()),
            qxtest::at(kBase, {0x00, 0x04, 0x08, 0x0C, 0x10, 0x20, 0x24, 0x40, 0x44, 0x48, 0x4C, 0x50, 0x60, 0x64, 0x68,
                               0x6C, 0x70, 0x74, 0x78}));
  const arm::tMapInfo& info = tJesdMgtControlRegMap::kRegMapInfo;
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    EXPECT_EQ(qxtest::recordState(info, &f.map, i).dirty, info.records[i].offset == 0x24) << i;
  }
  // The refresh reads the 15 readable registers in table order; the failure there does not stop it.
  f.bus.clearLog();
  tStatus refreshed;
  f.map.refreshRegMap(refreshed);
  EXPECT_EQ(refreshed.getCode(), -61024);
  EXPECT_EQ(qxtest::touches(f.bus.reads()),
            qxtest::at(kBase, {0x00, 0x04, 0x08, 0x0C, 0x10, 0x20, 0x24, 0x40, 0x60, 0x64, 0x68, 0x6C, 0x70, 0x74,
                               0x78}));
  EXPECT_TRUE(f.map.mgtRxResetControl.dirty);
}

TEST(JesdControlMap, ANarrowedWindowAndReinitialize) {
  qxtest::RecordingAccessor bus;
  tJesdMgtControlRegMap map(&bus, kBase, 0x40, 0x14);
  tStatus status;
  map.set(0x80000060, 0x1234, status, 0);
  map.set(0x80000048, 0x5678, status, 0);
  map.reinitialize();
  const arm::tMapInfo& info = tJesdMgtControlRegMap::kRegMapInfo;
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const uint32_t offset = info.records[i].offset;
    const qxtest::RecordState s = qxtest::recordState(info, &map, i);
    EXPECT_EQ(s.inWindow, offset >= 0x40 && offset <= 0x50) << std::hex << offset;
    EXPECT_EQ(s.busAddress, kBase - 0x40 + offset) << std::hex << offset;
    EXPECT_EQ(s.shadow, 0u);
    EXPECT_FALSE(s.dirty);
  }
  EXPECT_TRUE(bus.log().empty());

  tExtendedStatus forced;
  map.flushRegMap(true, forced);
  EXPECT_EQ(forced.getCode(), kNotPresent);
  EXPECT_EQ(qxtest::touches(bus.writes()), qxtest::at(kBase - 0x40, {0x40, 0x44, 0x48, 0x4C, 0x50}));

  // Outside the window: a dirty flush refuses and stays dirty, a clean unforced one is no error, a
  // read refuses and delivers the shadow's field; no bus access.
  bus.clearLog();
  tExtendedStatus outside;
  map.write(0x0000000C, 0x5, false, outside, 0);
  EXPECT_EQ(outside.getCode(), kNotPresent);
  EXPECT_STREQ(outside.getComponent(), "qx9713k");
  EXPECT_STREQ(outside.getFile(), kSource);
  EXPECT_TRUE(map.mgtPllPowerDownControl.dirty);
  tStatus clean;
  map.flush(0x4, false, clean, 0);
  EXPECT_EQ(clean.getCode(), 0);
  tStatus reading;
  unsigned long value = 0;
  map.read(0x0000000C, value, reading, 0);
  EXPECT_EQ(reading.getCode(), kNotPresent);
  EXPECT_EQ(value, 0x5u);
  EXPECT_TRUE(bus.log().empty());
}

TEST(JesdControlMap, StatusOnEntryAndTheAccessorOfTheMoment) {
  Fixture f;
  tStatus failed;
  failed.setCode(-3, "c", "f", 1);
  unsigned long value = 0xBAD;
  unsigned int count = 4;
  arm::FieldType types[4];
  unsigned long masks[4];
  for (uint32_t id : {0x60u, 0x14u}) {
    f.map.get(id, value, failed, 0);
    f.map.read(id, value, failed, 0);
    f.map.set(id, 1, failed, 0);
    f.map.write(id, 1, true, failed, 0);
    f.map.flush(id, true, failed, 0);
    f.map.refresh(id, failed, 0);
    f.map.getRegisterFormat(id, count, types, masks, failed);
  }
  f.map.mgtQPllControl.writeQPllClearStickyStatus(true, failed, true);
  f.map.flushRegMap(true, failed);
  f.map.refreshRegMap(failed);
  EXPECT_EQ(failed.getCode(), -3);
  EXPECT_EQ(value, 0xBADu);
  EXPECT_EQ(count, 4u);
  EXPECT_TRUE(f.bus.log().empty());
  EXPECT_EQ(f.map.mgtTransmitterControl.pending, 0u);
  EXPECT_EQ(f.map.mgtQPllControl.pending, 0u);

  // A warning survives success and gives way to -52005 and -52006.
  tStatus warned;
  warned.setCode(9, "c", "f", 1);
  f.map.write(0x1E00006C, 1, false, warned, 0);
  f.map.read(0x6C, value, warned, 0);
  EXPECT_EQ(warned.getCode(), 9);
  f.map.set(0x14, 1, warned, 0);
  EXPECT_EQ(warned.getCode(), kInvalid);

  // Every transfer uses the accessor the map holds at that moment.
  qxtest::RecordingAccessor other;
  f.map.setAccessor(&other);
  tStatus status;
  f.map.mgtTxScramblerControl.writeRegister(0x11, status, false);
  f.map.setAccessor(&f.bus);
  EXPECT_EQ(other.writes(), (std::vector<Access>{write32(kBase + 0x68, 0x11)}));
  EXPECT_EQ(f.bus.writes(), (std::vector<Access>{write32(kBase + 0x6C, 0x40000000)}));
  EXPECT_EQ(f.bus.reads(), (std::vector<Access>{read32(kBase + 0x6C, 0x40000000)}));  // the recording bus keeps what was written
}

} // namespace
