// The accessory FPGA's map through the aux-bus peripheral registers accessor: the accessor's window
// index, the bus access bit around every access, its refusal of unaligned addresses, and the map's
// byte and word registers, walks and identifiers.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "engine_control/aux_bus_peripheral_registers_accessor.h"
#include "instrument_rig.h"
#include "regmaps/AuxControlRegisters.h"
#include "regmaps/RfVyrAccTarskFpgaRegMap.h"
#include "support/instruction_map_rig.h"

namespace {

using namespace imtest;

using nQXAPALS100::tStatus;
using nRfVyrAccTarskFpgaRegMap::tRfVyrAccTarskFpgaRegMap;
using qxrfextauxcontrol_regmap::tAuxControlRegisters;
using qxtest::Access;
using qxtest::read64;
using qxtest::write64;

// The aux-control element on a recording store: its register n at index n, register 0 reporting the
// accessory window at 0x100 (the accessor takes it when it is built).
constexpr uint64_t kWindowBase = 0x100;
constexpr uint32_t kBusAccess = 2;  // aux-control register 2, the bus access bit in bit 0

uint32_t windowed(uint32_t address) { return static_cast<uint32_t>(kWindowBase + (0x3000 + address) / 4); }

struct Accessory {
  explicit Accessory(qxtest::RecordingCore& store, uint32_t baseOffset = 0)
      : rig(store), auxControl(&rig.accessor, 0, 0, 0xFFFFFFFF), windowKnown(readWindow(store)),
        accessor(rig.target, rig.context, auxControl), map(&accessor, baseOffset) {
    store.clearLog();
  }
  bool readWindow(qxtest::RecordingCore& store) {
    store.poke(0, (kWindowBase << 16) | 1);
    tStatus status;
    auxControl.flushRegMap(false, status);  // the registers start dirty
    auxControl.refreshRegMap(status);
    return status.isClean();
  }
  qxtest::InstructionRig rig;
  tAuxControlRegisters auxControl;
  bool windowKnown;
  AuxBusPeripheralRegistersAccessor accessor;
  tRfVyrAccTarskFpgaRegMap map;
};

// One accessor access: the bus access bit set, the access, the bit cleared.
std::vector<Access> framed(Access access) {
  return {write64(kBusAccess, 1), access, write64(kBusAccess, 0)};
}

TEST(AuxBusAccessor, WindowIndexAndTheBusAccessBit) {
  qxtest::RecordingTarget store;
  Accessory a(store);
  ASSERT_TRUE(a.windowKnown);
  EXPECT_EQ(a.accessor.getWindowBase(), 0x100);
  EXPECT_EQ(a.accessor.indexOf(0, true), 0xD00u);
  EXPECT_EQ(a.accessor.indexOf(16, false), 0x104u);
  store.poke(0xD00, 0x12345678AB);
  tStatus status;
  EXPECT_EQ(a.accessor.read8(0, status), 0x12345678ABu);  // the whole word; the caller keeps its width
  a.accessor.write(16, 1, status, false);
  a.accessor.write16(0x20, 0xBEEF, status);
  EXPECT_EQ(status.getCode(), 0);
  std::vector<Access> expected = framed(read64(0xD00, 0x12345678AB));
  for (const Access& access : framed(write64(0x104, 1))) expected.push_back(access);
  for (const Access& access : framed(write64(0xD08, 0xBEEF))) expected.push_back(access);
  EXPECT_EQ(store.log(), expected);
  EXPECT_TRUE(std::all_of(a.rig.target.acknowledged.begin(), a.rig.target.acknowledged.end(), [](bool x) { return x; }));
}

TEST(AuxBusAccessor, RefusesUnalignedAddressesAndClearsTheBitAfterAFailure) {
  qxtest::RecordingTarget store;
  Accessory a(store);
  for (uint32_t address : {1u, 2u, 3u, 0xA1u}) {
    tStatus status;
    EXPECT_EQ(a.accessor.read32(address, status), 0u);
    EXPECT_EQ(status.getCode(), kInvalid);
    tStatus write;
    a.accessor.write8(address, 1, write);
    EXPECT_EQ(write.getCode(), kInvalid);
  }
  EXPECT_TRUE(store.log().empty());
  EXPECT_FALSE(a.auxControl.busAccessControl.getBusAccess());

  // A failed instruction: 0, the code, and the bus access bit cleared all the same.
  store.failAddress(windowed(0x100));
  tStatus failed;
  EXPECT_EQ(a.accessor.read32(0x100, failed), 0u);
  EXPECT_EQ(failed.getCode(), kFail);
  EXPECT_EQ(store.log(), framed(read64(windowed(0x100), 0)));
  EXPECT_FALSE(a.auxControl.busAccessControl.getBusAccess());
  store.clearLog();
  tStatus failedWrite;
  a.accessor.write32(0x100, 5, failedWrite);
  EXPECT_EQ(failedWrite.getCode(), kFail);
  EXPECT_EQ(store.log(), framed(write64(windowed(0x100), 5)));
  EXPECT_FALSE(a.auxControl.busAccessControl.getBusAccess());
  // A bus access bit that cannot be set: the access does not run, the bit is written clear again.
  store.clearLog();
  store.failAddress(kBusAccess);
  tStatus gate;
  EXPECT_EQ(a.accessor.read32(0x104, gate), 0u);
  EXPECT_EQ(gate.getCode(), kFail);
  EXPECT_EQ(store.log(), (std::vector<Access>{write64(kBusAccess, 1), write64(kBusAccess, 0)}));
  EXPECT_FALSE(a.auxControl.busAccessControl.getBusAccess());

  // An error on entry: nothing at all.
  store.clearLog();
  tStatus entered;
  entered.setCode(-3, "test", "t", 1);
  EXPECT_EQ(a.accessor.read32(0x104, entered), 0u);
  a.accessor.write32(0x104, 1, entered);
  EXPECT_TRUE(store.log().empty());
  EXPECT_EQ(entered.getCode(), -3);
}

TEST(AccessoryMap, RegistersThroughTheAccessor) {
  qxtest::RecordingTarget store;
  Accessory a(store);
  qxtest::MapCalls map(&a.map);
  // A pulse bit of a byte register goes out once, with write8.
  EXPECT_EQ(map.write(0x380000A0, 1), 0);
  EXPECT_EQ(store.log(), framed(write64(windowed(0xA0), 0x80)));
  EXPECT_EQ(map.get(0x800000A0), 0u);
  store.clearLog();
  EXPECT_EQ(map.write(0x20000158, 1), 0);
  EXPECT_EQ(store.writes()[1], write64(windowed(0x158), 0x2));
  EXPECT_EQ(map.get(0x80000158), 0u);
  // A readable word: the read replaces the shadow and clears the dirty flag.
  EXPECT_EQ(map.set(0x80000108, 0x5), 0);
  store.poke(windowed(0x108), 0xFFFFFFFFABCD1234);
  store.clearLog();
  EXPECT_EQ(map.read(0x108), 0x1234u);
  EXPECT_EQ(store.log(), framed(read64(windowed(0x108), 0xFFFFFFFFABCD1234)));
  EXPECT_EQ(map.get(0x80000108), 0xABCD1234u);
  EXPECT_FALSE(a.map.accessorySetting[0].dirty);
  // The read side of a byte register keeps the low byte of the word.
  store.poke(windowed(0xA0), 0xFFFFFF11);
  EXPECT_EQ(map.read(0x400000A0), 1u);
  EXPECT_EQ(map.get(0xC00000A0), 0x11u);
  store.clearLog();
  // Write-only registers, and identifiers of no register, are not read: no accessor call.
  for (uint32_t id : {0x144u, 0x000000A0u, 0x80000148u, 0x80000110u | 0x40000000u}) {
    int64_t code = 0;
    EXPECT_EQ(map.read(id, &code), 0u);
    EXPECT_EQ(code, kInvalid) << std::hex << id;
  }
  EXPECT_TRUE(store.log().empty());
  EXPECT_EQ(map.set(0x138, 0xFFFF), 0);
  EXPECT_EQ(map.get(0x80000138), 0x3FFu);
  EXPECT_EQ(map.refresh(0x80000100), 0);
  EXPECT_EQ(store.reads(), (std::vector<Access>{read64(windowed(0x100), 0)}));
  EXPECT_EQ(map.refresh(0x14C), kInvalid);
  EXPECT_EQ(map.flush(0x40000104, true), kInvalid);
}

TEST(AccessoryMap, FormatsAndIdentifiers) {
  qxtest::RecordingTarget store;
  Accessory a(store);
  unsigned count = 13;
  arm::FieldType types[13];
  unsigned long masks[13];
  tStatus status;
  a.map.getRegisterFormat(0x40000104, count, types, masks, status);
  ASSERT_EQ(count, 13u);
  for (uint32_t bit = 0; bit < 13; ++bit) EXPECT_EQ(masks[bit], 1ul << bit);
  count = 12;
  tStatus tooSmall;
  a.map.getRegisterFormat(0x40000104, count, types, masks, tooSmall);
  EXPECT_EQ(tooSmall.getCode(), kTooSmall);
  count = 4;
  tStatus wrongSide;
  a.map.getRegisterFormat(0x40000100, count, types, masks, wrongSide);
  EXPECT_EQ(wrongSide.getCode(), kNotProvided);
  EXPECT_EQ(count, 0u);

  // The identifiers each operation takes. The map takes 105 (62 on the write side, 43 on the read
  // side); of the 80 read identifiers and 29 readable registers, those of the read sides at 0xA1,
  // 0xA2 and 0xA3 meet the accessor's refusal of an unaligned address (-52005) on every read.
  qxtest::MapKind kind{&tRfVyrAccTarskFpgaRegMap::kRegMapInfo, &tRfVyrAccTarskFpgaRegMap::kRegMapFacts,
                       sizeof(Accessory),
                       [](void* storage, qxtest::RecordingAccessor& bus, uint32_t, uint32_t, uint32_t) -> arm::tRegMap* {
                         return &(new (storage) Accessory(bus))->map;
                       },
                       [](void* storage) { static_cast<Accessory*>(storage)->~Accessory(); }};
  EXPECT_EQ(qxtest::countAccepted(kind, 0x170, 1), (qxtest::AcceptedCounts{105, 62, 80 - 6, 62, 25, 29 - 3, 38}));
  const arm::tRegMapFacts& facts = tRfVyrAccTarskFpgaRegMap::kRegMapFacts;
  EXPECT_EQ(facts.getIds, 62u + 43u);
  EXPECT_EQ(facts.readIds, 80u);
  EXPECT_EQ(facts.registers, 38u);
}

// Every write side set to all ones, then flushed: five byte registers with write8 (three of them at
// unaligned addresses, refused by the accessor) and twenty words with write32, each framed by the
// bus access bit. Then every readable register read back: five byte read sides with read8 and 24
// words with read32.
TEST(AccessoryMap, WalksThroughTheAccessor) {
  qxtest::RecordingTarget store;
  Accessory a(store, 0);
  qxtest::MapCalls map(&a.map);
  tStatus status;
  a.map.flushRegMap(false, status);
  EXPECT_TRUE(store.log().empty());  // clean at the start
  const uint32_t bytes[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
  std::vector<uint32_t> words = {0x100};
  for (uint32_t address = 0x108; address <= 0x14C; address += 4) words.push_back(address);
  words.push_back(0x158);
  ASSERT_EQ(words.size(), 20u);
  for (uint32_t address : bytes) map.set(0x80000000 | address, ~0ul);
  for (uint32_t address : words) map.set(0x80000000 | address, ~0ul);
  a.map.markDirtyRegMap();
  tStatus flushed;
  a.map.flushRegMap(false, flushed);
  EXPECT_EQ(flushed.getCode(), kInvalid);  // 0xA1 to 0xA3, merged; the others go out
  std::vector<Access> expected;
  for (uint32_t address : {0xA0u, 0xA4u}) {
    for (const Access& access : framed(write64(windowed(address), 0xFF))) expected.push_back(access);
  }
  for (uint32_t address : words) {
    for (const Access& access : framed(write64(windowed(address), 0xFFFFFFFF))) expected.push_back(access);
  }
  EXPECT_EQ(store.log(), expected);
  // The refused registers keep their values and stay dirty; the others are clean.
  EXPECT_EQ(map.get(0x800000A2), 0xFFu);
  EXPECT_TRUE(a.map.accessoryByteOut_A2.dirty);
  EXPECT_FALSE(a.map.accessoryByteOut_A4.dirty);
  EXPECT_EQ(map.get(0x800000A0), 0x7Fu);  // the pulse bit went out

  std::vector<uint32_t> readable = {0x100, 0x104};
  for (uint32_t address = 0x108; address <= 0x140; address += 4) readable.push_back(address);
  for (uint32_t address : {0x150u, 0x154u, 0x15Cu, 0x160u, 0x164u, 0x168u, 0x16Cu}) readable.push_back(address);
  ASSERT_EQ(readable.size(), 24u);
  for (uint32_t address : bytes) store.poke(windowed(address), ~uint64_t{0});
  for (uint32_t address : readable) store.poke(windowed(address), ~uint64_t{0});
  store.clearLog();
  tStatus refreshed;
  a.map.refreshRegMap(refreshed);
  EXPECT_EQ(refreshed.getCode(), kInvalid);
  expected.clear();
  for (uint32_t address : {0xA0u, 0xA4u}) {
    for (const Access& access : framed(read64(windowed(address), ~uint64_t{0}))) expected.push_back(access);
  }
  for (uint32_t address : readable) {
    for (const Access& access : framed(read64(windowed(address), ~uint64_t{0}))) expected.push_back(access);
  }
  EXPECT_EQ(store.log(), expected);
  EXPECT_EQ(map.get(0xC00000A4), 0xFFu);        // a byte register keeps 8 bits
  EXPECT_EQ(map.get(0xC000016C), 0xFFFFFFFFu);  // a word 32
  EXPECT_EQ(map.get(0xC00000A1), 0u);           // refused: unchanged
}

TEST(AccessoryMap, ReinitializeChangesNothing) {
  qxtest::RecordingTarget store;
  Accessory a(store, 0x40);
  qxtest::MapCalls map(&a.map);
  EXPECT_EQ(map.set(0x80000148, 0x12345678), 0);
  a.map.reinitialize();
  EXPECT_EQ(map.get(0x80000148), 0x12345678u);
  EXPECT_TRUE(a.map.accessoryPair.dirty);
  EXPECT_EQ(map.flush(0x148, false), 0);
  // The base offset moves every register: 0x148 + 0x40.
  EXPECT_EQ(store.writes()[1], write64(windowed(0x188), 0x12345678));
}

} // namespace
