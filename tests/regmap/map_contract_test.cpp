// The register-map contract on the generated test maps: identifiers, kinds, shadows, pulse bits,
// windows, walks, typed register classes.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "regmap/map_codes.h"
#include "regmaps/BasicRegMap.h"
#include "support/recording_accessor.h"

namespace {

using arm::fieldIdentifier;
using arm::wholeRegisterIdentifier;
using nBasicRegMap::tBasicRegMap;
using nQXAPALS100::tExtendedStatus;
using nQXAPALS100::tStatus;
using qxtest::Access;
using qxtest::read32;
using qxtest::write32;

// A base other than 0 keeps bus addresses apart from register offsets, so an access that forgot to
// add the base would show in the log.
constexpr uint32_t kBase = 0x10000;
using namespace regmaptest;

// The bus is declared before the map because the map is built with a pointer to it, and members
// are constructed in the order of declaration. The window starts at 0 and spans 0xFFFFFFFF, so the
// registers all lie inside it. The helpers get and set expect success, while flush and write hand
// back the code so that tests can also check failures.
class BasicMap : public ::testing::Test {
protected:
  qxtest::RecordingAccessor bus;
  tBasicRegMap map{&bus, kBase, 0, 0xFFFFFFFF};

  uint64_t get(uint32_t id, uint32_t index = 0) {
    tStatus status;
    // A start value other than 0 shows up when a get leaves its output untouched.
    unsigned long value = 0xDEAD;
    map.get(id, value, status, index);
    EXPECT_EQ(status.getCode(), 0) << std::hex << id;
    return value;
  }
  void set(uint32_t id, uint64_t value, uint32_t index = 0) {
    tStatus status;
    map.set(id, value, status, index);
    EXPECT_EQ(status.getCode(), 0) << std::hex << id;
  }
  int64_t flush(uint32_t id, bool force = false, uint32_t index = 0) {
    tStatus status;
    map.flush(id, force, status, index);
    return status.getCode();
  }
  int64_t write(uint32_t id, uint64_t value, bool force = false, uint32_t index = 0) {
    tStatus status;
    map.write(id, value, force, status, index);
    return status.getCode();
  }
};

// The position of a field's lowest bit is stored with its six bits reversed, in bits 29 to 24 of
// the identifier. Position 19 is 010011, which reversed is 110010, or 0x32. Reversing twice gives
// the start value again, so one function both encodes and decodes.
TEST(FieldIdentifier, PositionCodesAndKeys) {
  const std::pair<uint32_t, uint32_t> codes[] = {{0, 0x00}, {1, 0x20}, {2, 0x10}, {3, 0x30}, {4, 0x08},
                                                 {5, 0x28}, {8, 0x04}, {12, 0x0C}, {16, 0x02}, {19, 0x32},
                                                 {24, 0x06}, {28, 0x0E}, {29, 0x2E}, {30, 0x1E}, {31, 0x3E},
                                                 {32, 0x01}, {63, 0x3F}};
  for (auto [position, code] : codes) {
    EXPECT_EQ(arm::reversePosition(position), code) << position;
    EXPECT_EQ(arm::reversePosition(code), position) << position;
    // The extra bits are the two flags at the top and an offset below; none of them may leak into
    // the position.
    EXPECT_EQ(arm::positionOfIdentifier((code << 24) | 0xC0ABCDEF), position) << position;
  }
  // Field masks from the lowest bit and the width, at both ends of the widths.
  EXPECT_EQ(arm::fieldMask(0, 1), 0x1u);
  EXPECT_EQ(arm::fieldMask(31, 1), 0x80000000u);
  EXPECT_EQ(arm::fieldMask(16, 16), 0xFFFF0000u);
  // Width 64 is an edge of its own: shifting a 64-bit one by 64 is undefined in C++, so the mask
  // cannot come from the usual shift and subtraction.
  EXPECT_EQ(arm::fieldMask(0, 64), ~uint64_t{0});
  EXPECT_EQ(arm::fieldMask(63, 1), uint64_t{1} << 63);
  // Key 4 with position 4 gives code 0x08 in the top byte, hence 0x08000004. With the read side's
  // bit 30 set and position 8, whose code is 0x04, the top byte becomes 0x44.
  EXPECT_EQ(fieldIdentifier(4, 4), 0x08000004u);
  EXPECT_EQ(fieldIdentifier(arm::registerKey(0, true), 8), 0x44000000u);
  // A key keeps the offset and bit 30, and loses bit 31 and the six position bits. Normalizing is
  // narrower: it clears the position bits of a whole-register identifier and leaves a field
  // identifier as it is, since there they choose the field.
  EXPECT_EQ(arm::keyOfIdentifier(0xBF00000C), 0x0Cu);
  EXPECT_EQ(arm::keyOfIdentifier(0xC0000004), 0x40000004u);
  EXPECT_EQ(arm::normalizeIdentifier(0xBF00000C), 0x8000000Cu);
  EXPECT_EQ(arm::normalizeIdentifier(0x3F00000C), 0x3F00000Cu);
  EXPECT_EQ(wholeRegisterIdentifier(0x4000000C), 0xC000000Cu);
}

// Building the map computes addresses and clears state without any bus access. control and
// statusReg get the same address because they are the write side and the read side of offset 0.
TEST_F(BasicMap, ConstructionLaysOutEveryRecord) {
  EXPECT_EQ(map.late.busAddress, kBase + 0x100);
  EXPECT_EQ(map.control.busAddress, kBase);
  EXPECT_EQ(map.statusReg.busAddress, kBase);
  EXPECT_EQ(map.counter.busAddress, kBase + 0x28);
  EXPECT_EQ(map.direct.busAddress, kBase + 0x1C);
  for (uint32_t i = 0; i < 4; ++i) {
    // Elements and repeated registers lie 4 bytes apart, so bank[2] is at kBase + 0x48 and
    // queue[2] at kBase + 0x88.
    EXPECT_EQ(map.bank[i].busAddress, kBase + 0x40 + 4 * i);
    EXPECT_EQ(map.queue[i].busAddress, kBase + 0x80 + 4 * i);
    EXPECT_FALSE(map.bank[i].dirty);
  }
  EXPECT_EQ(map.control.owner, &map);
  EXPECT_EQ(map.direct.owner, &map);
  EXPECT_TRUE(map.late.inWindow);
  EXPECT_EQ(map.control.shadow, 0u);
  EXPECT_FALSE(map.control.dirty);
  EXPECT_EQ(map.getAccessor(), &bus);
  EXPECT_STREQ(map.getVersion(), "1.0.0a20081713");
  EXPECT_STREQ(map.getOldestCompatibleVersion(), "1.0.0a14070816");
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(BasicMap, WholeRegisterIdentifierIgnoresStrayPositionBits) {
  set(0x8000000C, 0x12345678);
  // The value comes back whole although tConfig has one field, in bits 11 to 4: a whole-register
  // set also stores bits that belong to no field.
  EXPECT_EQ(get(0x8000000C), 0x12345678u);
  EXPECT_EQ(get(0xBF00000C), 0x12345678u);
  set(0xBF00000C, 0xCAFE);
  EXPECT_EQ(map.config.shadow, 0xCAFEu);
  // Read side: bit 30 stays.
  map.statusReg.shadow = 0x77;
  // 0xFF000000 holds bit 31, bit 30 and six stray position bits. If bit 30 were dropped along with
  // the stray bits, this would return the shadow of control, which is 0.
  EXPECT_EQ(get(0xFF000000), 0x77u);
}

// A flag asks whether the whole 64-bit value is nonzero; other fields mask it to their width. The
// two rules part on a value of 2, which turns a flag on but leaves a one-bit integer or
// enumeration field at 0.
TEST_F(BasicMap, SetReducesValuesToTheField) {
  struct Case {
    uint32_t id;
    uint64_t value;
    uint32_t key;
    uint64_t shadow;
  } cases[] = {
      {0x00000000, 2, 0x0, 0x1},                        // flag: any nonzero value
      {0x00000000, uint64_t{1} << 40, 0x0, 0x1},        // flag: bits above 32 count too
      {0x04000000, 0x1FF, 0x0, 0xFF00},                 // 8-bit field keeps its low bits
      {0x08000000, 0x1F, 0x0, 0xF0},                    // 4-bit field at bit 4
      {0x3E000000, 5, 0x0, 0x80000000},                 // flag at bit 31
      {0x80000000, 0x100000001, 0x0, 0x1},              // whole register truncated to 32 bits
      {0x2C000030, 2, 0x30, 0x0},                       // one-bit integer field takes bit 0
      {0x2C000030, 3, 0x30, 0x2000},
      {0x0A000030, 2, 0x30, 0x0},                       // one-bit enumeration field takes bit 0
      {0x1C000030, 2, 0x30, 0x4000},                    // a plain flag beside them
      {0x00000030, 7, 0x30, 0x3},                       // 2-bit enumeration
  };
  for (const Case& c : cases) {
    // A fresh map per case starts with a shadow of 0, so the expected word is the reduced field
    // and nothing left by an earlier case.
    tBasicRegMap fresh(&bus, kBase, 0, 0xFFFFFFFF);
    tStatus status;
    fresh.set(c.id, c.value, status, 0);
    ASSERT_EQ(status.getCode(), 0) << std::hex << c.id;
    unsigned long whole = 0;
    fresh.get(wholeRegisterIdentifier(c.key), whole, status, 0);
    EXPECT_EQ(whole, c.shadow) << std::hex << c.id << " " << c.value;
  }
}

// The new word is the shadow with the field's bits replaced, and dirty follows from comparing the
// two words. Level set to 0xAB in 0x12345678 clears 0xFF00 and puts in 0xAB00, which gives
// 0x1234AB78.
TEST_F(BasicMap, SetKeepsTheOtherBitsAndMarksDirtyOnlyWhenTheWordChanges) {
  // tControl: Enable=0 (flag), Mode=4+4, Level=8+8, Top=31 (flag).
  struct Case {
    uint32_t preset;
    uint32_t id;
    uint64_t value;
    uint32_t shadow;
    bool dirty;
  } cases[] = {
      {0xFFFFFFFF, 0x08000000, 0, 0xFFFFFF0F, true},           // Mode cleared, the rest kept
      {0x12345678, 0x04000000, 0xAB, 0x1234AB78, true},        // Level replaced
      {0xFFFFFFFF, 0x00000000, 5, 0xFFFFFFFF, false},          // Enable already set
      {0x00000001, 0x00000000, 0, 0x00000000, true},           // Enable cleared
      {0x80000000, 0x3E000000, 0, 0x00000000, true},           // Top cleared
      {0x12345678, 0x08000000, 0x17, 0x12345678, false},       // Mode's low bits are what it holds
      {0x12345678, 0x80000000, 0x112345678, 0x12345678, false},  // whole, cut to 32 bits: unchanged
      {0x12345678, 0x80000000, 0x87654321, 0x87654321, true},
      {0x00000000, 0x80000000, 0, 0x00000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "preset 0x" << c.preset << " identifier 0x" << c.id);
    // The preset goes straight into the record, and dirty is cleared by hand, so a flag found set
    // afterwards can come from the tested set alone.
    map.control.shadow = c.preset;
    map.control.dirty = false;
    set(c.id, c.value);
    EXPECT_EQ(map.control.shadow, c.shadow);
    EXPECT_EQ(map.control.dirty, c.dirty);
  }
  EXPECT_TRUE(bus.log().empty());
}

TEST_F(BasicMap, GetExtractsUnsignedFields) {
  map.control.shadow = 0xFFFFFFFF;
  EXPECT_EQ(get(0x00000000), 1u);
  EXPECT_EQ(get(0x08000000), 0xFu);
  EXPECT_EQ(get(0x04000000), 0xFFu);
  EXPECT_EQ(get(0x3E000000), 1u);
  EXPECT_EQ(get(0x80000000), 0xFFFFFFFFu);
  // The field at bit 32 holds 0x80000001, with its own top bit set. It must come back without sign
  // extension, as 0x80000001 and not with ones filled in above it.
  map.counter.shadow = 0x8000000100000002ull;
  EXPECT_EQ(get(0x01000028), 0x80000001u);
  EXPECT_EQ(get(0x80000028), 0x8000000100000002ull);
}

// The dirty flag links set to flush: set raises it when the word changes, and an unforced flush
// sends nothing without it. Setting 0 in a new map changes nothing, so the first flush stays off
// the bus.
TEST_F(BasicMap, SetMarksDirtyOnlyOnChange) {
  set(0x04000000, 0);
  EXPECT_FALSE(map.control.dirty);
  EXPECT_EQ(flush(0x80000000), 0);
  EXPECT_TRUE(bus.log().empty());

  set(0x04000000, 3);
  EXPECT_TRUE(map.control.dirty);
  set(0x04000000, 3);  // unchanged: stays dirty
  EXPECT_TRUE(map.control.dirty);
  EXPECT_EQ(flush(0x04000000), 0);  // any identifier of the register flushes it
  // Level starts at bit 8, so 3 goes out as 0x300.
  EXPECT_EQ(bus.log(), (std::vector<Access>{write32(kBase, 0x300)}));
  EXPECT_FALSE(map.control.dirty);
  EXPECT_EQ(flush(0x80000000), 0);
  EXPECT_EQ(bus.log().size(), 1u);
}

// A write is a set followed by a flush. The three writes expected at the end stand for the three
// reasons to send: forced, left dirty by an earlier set, and changed by this call.
TEST_F(BasicMap, WriteFlushesWhenChangedDirtyOrForced) {
  EXPECT_EQ(write(0x8000000C, 0), 0);  // unchanged, clean, not forced
  EXPECT_TRUE(bus.log().empty());
  EXPECT_EQ(write(0x8000000C, 0, true), 0);  // forced
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0xC, 0)}));
  set(0x0800000C, 5);  // dirty from an earlier set
  // The word is 0x50 before and after, so the call itself changes nothing; the flag left by the
  // set above is what sends it.
  EXPECT_EQ(write(0x0800000C, 5), 0);
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0xC, 0x50));
  EXPECT_EQ(write(0x0800000C, 6), 0);
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0xC, 0x60));
  EXPECT_EQ(bus.writes().size(), 3u);
}

// A refusal for an unknown identifier also sets the output of get and read to 0, hence the start
// value of 99. That differs from an error already in the status, which leaves the output as it
// was.
TEST_F(BasicMap, IdentifiersThatEachOperationRefuses) {
  struct Case {
    const char* what;
    uint32_t id;
  } undefined[] = {
      {"no register at the offset", 0x00000004},
      {"no field at bit 0 of tConfig", 0x0000000C},
      {"no field begins at bit 3", 0x3000000C},
      {"read side of a write-side key", 0x4000000C},
      {"write side of a read-side-only key", 0x80000080},
      {"noid record", 0x0800000C | 0x40000000},
      {"beyond every register", 0x00FFFFFC},
  };
  // Each operation has its own status in every round, since a refusal left in a shared one would
  // stop the calls after it and hide their own codes.
  for (const Case& c : undefined) {
    tStatus status;
    unsigned long value = 99;
    map.get(c.id, value, status, 0);
    EXPECT_EQ(status.getCode(), kInvalid) << c.what;
    EXPECT_EQ(value, 0u) << c.what;
    tStatus readStatus;
    value = 99;
    map.read(c.id, value, readStatus, 0);
    EXPECT_EQ(readStatus.getCode(), kInvalid) << c.what;
    EXPECT_EQ(value, 0u) << c.what;
    tStatus setStatus;
    map.set(c.id, 1, setStatus, 0);
    EXPECT_EQ(setStatus.getCode(), kInvalid) << c.what;
    EXPECT_EQ(write(c.id, 1), kInvalid) << c.what;
  }
  // Kind rules.
  tStatus status;
  // Bit 30 picks the read side of offset 0, which is statusReg. It has a shadow that can be got,
  // but nothing may set, write or flush it.
  map.set(0x40000000, 1, status, 0);  // R
  EXPECT_EQ(status.getCode(), kInvalid);
  EXPECT_EQ(write(0xC0000000, 1), kInvalid);
  EXPECT_EQ(flush(0x40000000), kInvalid);
  EXPECT_EQ(flush(0x42000000), kInvalid);
  unsigned long value = 5;
  tStatus readW;
  map.read(0x10, value, readW, 0);  // W cannot be read back
  EXPECT_EQ(readW.getCode(), kInvalid);
  EXPECT_EQ(value, 0u);
  tStatus refreshW;
  map.refresh(0x80000010, refreshW, 0);
  EXPECT_EQ(refreshW.getCode(), kInvalid);
  // flush and refresh work on the key: a field identifier with a wrong position still names the register.
  EXPECT_EQ(flush(0x3000000C), 0);
  tStatus refreshByKey;
  map.refresh(0x3000000C, refreshByKey, 0);
  EXPECT_EQ(refreshByKey.getCode(), 0);
  EXPECT_TRUE(bus.writes().empty());
  EXPECT_EQ(bus.reads(), (std::vector<Access>{read32(kBase + 0xC, 0)}));
}

// The extended status is used for its component and file texts, which a caller sees next to the
// code when a map refuses an identifier.
TEST_F(BasicMap, CodesCarryTheMapSource) {
  tExtendedStatus status;
  unsigned long value;
  map.get(0x4, value, status, 0);
  EXPECT_EQ(status.getCode(), kInvalid);
  EXPECT_STREQ(status.getComponent(), "qx9713k");
  EXPECT_STREQ(status.getFile(), "deps/kyoCommonInfraRegmap/includes/GroupBRegMapsRevBC/armgen/BasicRegMap");
}

// Level set to 0x12 leaves 0x1200 unsent in control. Reading Count then refreshes statusReg alone:
// the upper half of 0xABCD0003 is 0xABCD. If the two sides shared one shadow, the read would
// destroy the unsent value and the flush would send the status word.
TEST_F(BasicMap, ReadAndWriteSidesAtOneOffsetAreSeparateRegisters) {
  set(0x04000000, 0x12);  // control, not flushed
  bus.poke(kBase, 0xABCD0003);
  tStatus status;
  unsigned long value = 0;
  map.read(0x42000000, value, status, 0);  // Count of the status register
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(value, 0xABCDu);
  EXPECT_EQ(map.statusReg.shadow, 0xABCD0003u);
  EXPECT_EQ(map.control.shadow, 0x1200u);
  EXPECT_TRUE(map.control.dirty);
  EXPECT_EQ(flush(0x0), 0);
  EXPECT_EQ(map.statusReg.shadow, 0xABCD0003u);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase, 0x1200)}));
}

// A refresh takes the bus word and clears the dirty flag, so the unsent 0x55 is lost without an
// error. A caller that needs a value on the hardware has to flush it before refreshing.
TEST_F(BasicMap, RefreshReplacesAnUnflushedValue) {
  set(0x100, 0x55);
  bus.poke(kBase + 0x100, 0x66);
  tStatus status;
  map.refresh(0x80000100, status, 0);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(map.late.shadow, 0x66u);
  EXPECT_FALSE(map.late.dirty);
}

// A failed read leaves the shadow alone and returns the field from it, so the caller gets 0x11
// together with the error and not the 0x22 on the bus. The value is therefore current only if the
// status is good.
TEST_F(BasicMap, FailedAccessesKeepShadowAndDirtyFlag) {
  map.late.shadow = 0x11;
  bus.poke(kBase + 0x100, 0x22);
  bus.failAddress(kBase + 0x100);
  tStatus status;
  unsigned long value = 0;
  map.read(0x100, value, status, 0);
  EXPECT_EQ(status.getCode(), kFail);
  EXPECT_EQ(value, 0x11u);  // the old shadow
  EXPECT_EQ(map.late.shadow, 0x11u);

  // The new value enters the shadow before the bus access. When that access fails the value stays
  // there, still dirty, and this is what lets a later flush repeat it.
  EXPECT_EQ(write(0x100, 0x33), kFail);
  EXPECT_EQ(map.late.shadow, 0x33u);
  EXPECT_TRUE(map.late.dirty);
  bus.clearFailures();
  EXPECT_EQ(flush(0x100), 0);  // the next flush sends the value again
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0x100, 0x33));
  EXPECT_FALSE(map.late.dirty);
}

// Operations test the status before doing anything else. The shadow of 7, its dirty flag, the
// output values and the bus log must all stay as they were, and the accessor must not even be
// called with the failing status.
TEST_F(BasicMap, AnErrorOnEntryStopsEveryOperation) {
  set(0x100, 7);
  bus.clearLog();
  // A fresh failing status for nearly every call keeps one operation that altered its status from
  // affecting the next.
  auto failed = [] {
    tStatus status;
    status.setCode(-1, "x", "y", 1);
    return status;
  };
  unsigned long value = 1234;
  tStatus s1 = failed(), s2 = failed(), s3 = failed(), s4 = failed(), s5 = failed(), s6 = failed(), s7 = failed(),
          s8 = failed(), s9 = failed();
  map.get(0x100, value, s1, 0);
  map.read(0x100, value, s2, 0);
  EXPECT_EQ(value, 1234u);
  map.set(0x100, 9, s3, 0);
  map.write(0x100, 9, true, s4, 0);
  map.flush(0x100, true, s5, 0);
  map.refresh(0x100, s6, 0);
  unsigned int count = 17;
  arm::FieldType types[1];
  unsigned long masks[1];
  // Offset 0x4 names no register, and that refusal would set the count to 0. A count still at 17
  // shows that the status is tested before the identifier is looked up.
  map.getRegisterFormat(0x4, count, types, masks, s7);
  EXPECT_EQ(count, 17u);
  map.flushRegMap(true, s8);
  map.refreshRegMap(s9);
  map.late.writeValue(1, s9, true);
  // The typed reader skips its refresh and returns the field from the shadow, which still holds 7
  // because the forced write above was stopped too.
  EXPECT_EQ(map.late.readValue(s9), 7u);
  for (tStatus* s : {&s1, &s2, &s3, &s4, &s5, &s6, &s7, &s8, &s9}) EXPECT_EQ(s->getCode(), -1);
  EXPECT_EQ(map.late.shadow, 7u);
  EXPECT_TRUE(map.late.dirty);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_EQ(bus.callsWithError(), 0u);

  // A warning does not stop anything.
  tStatus warning;
  // Positive codes are warnings and negative ones errors. A warning lets the write through, and
  // the success that follows does not replace it.
  warning.setCode(5, "x", "y", 1);
  map.write(0x100, 9, false, warning, 0);
  EXPECT_EQ(warning.getCode(), 5);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0x100, 9)}));
}

// The window starts at register offset 0x0C and is 0x10 long, so it ends before 0x1C. The base
// address stands for the window's start: a register's bus address is the base plus its offset less
// 0x0C, which puts trigger, at 0x18, at kBase + 0xC.
class WindowedMap : public ::testing::Test {
protected:
  qxtest::RecordingAccessor bus;
  // Offsets 0x0C to 0x1B are in the window.
  tBasicRegMap map{&bus, kBase, 0x0C, 0x10};
};

// The window is tested where the bus would be used, not where the shadow is changed. Operations on
// the shadow alone succeed for any register; those that need the hardware report kNotPresent and
// log no access.
TEST_F(WindowedMap, OnlyRegistersInTheWindowReachTheHardware) {
  EXPECT_TRUE(map.config.inWindow);
  EXPECT_EQ(map.config.busAddress, kBase);
  EXPECT_TRUE(map.trigger.inWindow);
  EXPECT_EQ(map.trigger.busAddress, kBase + 0xC);
  EXPECT_FALSE(map.control.inWindow);  // below the window offset: no wrap-around
  EXPECT_FALSE(map.direct.inWindow);   // 0x1C: just past the end
  EXPECT_FALSE(map.late.inWindow);

  tStatus setStatus;
  map.set(0x100, 5, setStatus, 0);  // set does not test the window
  EXPECT_EQ(setStatus.getCode(), 0);
  tStatus writeStatus;
  // The value is stored and marked dirty before the window stops the flush, so the shadow ends at
  // 6 although the write failed. Later unforced flushes report the same code for as long as the
  // register stays dirty.
  map.write(0x100, 6, false, writeStatus, 0);
  EXPECT_EQ(writeStatus.getCode(), kNotPresent);
  EXPECT_EQ(map.late.shadow, 6u);
  EXPECT_TRUE(map.late.dirty);
  tStatus flushStatus;
  map.flush(0x100, false, flushStatus, 0);
  EXPECT_EQ(flushStatus.getCode(), kNotPresent);
  EXPECT_TRUE(map.late.dirty);

  tStatus cleanStatus;
  map.flush(0x0, false, cleanStatus, 0);  // clean and not forced: the dirty test comes first
  EXPECT_EQ(cleanStatus.getCode(), 0);
  tStatus forcedStatus;
  map.flush(0x0, true, forcedStatus, 0);
  EXPECT_EQ(forcedStatus.getCode(), kNotPresent);

  // A value placed by hand shows where the result comes from: with no bus access possible, read
  // falls back on the shadow.
  map.late.shadow = 0x42;
  tStatus readStatus;
  unsigned long value = 0;
  map.read(0x100, value, readStatus, 0);
  EXPECT_EQ(readStatus.getCode(), kNotPresent);
  EXPECT_EQ(value, 0x42u);  // the current shadow

  // Shadowless register outside the window: all ones masked to the field.
  tStatus directStatus;
  // There is no shadow to fall back on here. All ones cut to the field give 1 for the flag, 0xFF
  // for the 8-bit field and 0xFFFFFFFF for the whole register.
  map.read(0x1C, value, directStatus, 0);
  EXPECT_EQ(directStatus.getCode(), kNotPresent);
  EXPECT_EQ(value, 1u);
  tStatus wholeStatus;
  map.read(0x8000001C, value, wholeStatus, 0);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  tStatus dataStatus;
  map.read(0x0400001C, value, dataStatus, 0);
  EXPECT_EQ(value, 0xFFu);
  tStatus typed;
  EXPECT_EQ(map.direct.readData(typed), 0xFF);
  EXPECT_EQ(typed.getCode(), kNotPresent);
  EXPECT_TRUE(bus.log().empty());
}

// For late the sum is 4 - 0x10 + 0x100 = 0xF4, right even though the first step goes below 0.
// control ends at a wrapped address but is marked out of the window. Testing the unsigned
// difference against the length would not be enough for that: 0 - 0x10 is 0xFFFFFFF0, which is
// less than 0xFFFFFFFF.
TEST_F(WindowedMap, AddressArithmeticWrapsModulo32Bits) {
  qxtest::RecordingAccessor other;
  tBasicRegMap wrapped(&other, 0x4, 0x10, 0xFFFFFFFF);
  EXPECT_EQ(wrapped.late.busAddress, 0x4u - 0x10u + 0x100u);
  EXPECT_EQ(wrapped.control.busAddress, 0xFFFFFFF4u);  // 4 - 0x10 + 0 wraps
  EXPECT_FALSE(wrapped.control.inWindow);
  EXPECT_FALSE(wrapped.config.inWindow);
}

// This kind of pulse bit lives in a field of its own, pending, beside the shadow. A flush sends
// the shadow OR the pending bits, here 0xA0 | 0x1 = 0xA1, and then clears pending, so a later
// forced flush sends the shadow alone and does not fire the pulse again.
TEST_F(BasicMap, PendingPulseBitsAreWrittenOnce) {
  set(0x14, 1);  // Go
  EXPECT_EQ(get(0x14), 0u);  // pending, not in the shadow
  EXPECT_EQ(map.pulsed.pending, 1u);
  EXPECT_TRUE(map.pulsed.dirty);
  set(0x08000014, 0xA);  // Arg: carries the pending pulse along
  EXPECT_EQ(map.pulsed.pending, 1u);
  EXPECT_EQ(flush(0x14), 0);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0x14, 0xA1)}));
  EXPECT_EQ(map.pulsed.shadow, 0xA0u);
  EXPECT_EQ(map.pulsed.pending, 0u);
  EXPECT_FALSE(map.pulsed.dirty);
  EXPECT_EQ(flush(0x14, true), 0);  // a second forced flush sends no pulse
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0x14, 0xA0));

  set(0x14, 1);  // setting the pulse again makes the register dirty again
  EXPECT_TRUE(map.pulsed.dirty);
  set(0x14, 0);  // setting it to 0 does not withdraw a pending pulse
  // A pending pulse goes away when it is sent, when a whole-register set replaces it, or by a
  // refresh or reinitialize, but not by setting its field to 0.
  EXPECT_EQ(map.pulsed.pending, 1u);
  EXPECT_EQ(flush(0x14), 0);
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0x14, 0xA1));
}

// Arg 3 gives 0x30 and Stop is bit 1, so 0x32 goes out and fails. Pending must then be 2 again and
// the register dirty, or the pulse would be lost without notice.
TEST_F(BasicMap, PendingPulseSurvivesAFailedFlush) {
  set(0x08000014, 0x3);
  set(0x20000014, 1);  // Stop
  bus.failNth(1);
  EXPECT_EQ(flush(0x14), kFail);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0x14, 0x32)}));
  // The pulse waits again and stays out of the shadow, so both ways of forming the value a field is
  // placed into agree: the shadow OR the pending bits, and the shadow without pulse bits OR them.
  EXPECT_EQ(map.pulsed.pending, 2u);
  EXPECT_EQ(map.pulsed.shadow & 0x3, 0u);
  EXPECT_EQ(map.pulsed.shadow | map.pulsed.pending, (map.pulsed.shadow & ~3u) | map.pulsed.pending);
  EXPECT_TRUE(map.pulsed.dirty);
  set(0x08000014, 0x4);
  EXPECT_EQ(map.pulsed.pending, 2u);
  EXPECT_EQ(flush(0x14), 0);  // the next flush sends it
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0x14, 0x42));
  EXPECT_EQ(map.pulsed.pending, 0u);
  EXPECT_EQ(map.pulsed.shadow, 0x40u);

  // Out of the window nothing changes either.
  qxtest::RecordingAccessor other;
  // A window of 4 bytes from offset 0 leaves the register at 0x14 outside. The set succeeds, the
  // flush is refused, and the pulse keeps waiting.
  tBasicRegMap narrow(&other, kBase, 0, 4);
  tStatus status;
  narrow.set(0x14, 1, status, 0);
  narrow.flush(0x14, false, status, 0);
  EXPECT_EQ(status.getCode(), kNotPresent);
  EXPECT_EQ(narrow.pulsed.pending, 1u);
  EXPECT_TRUE(narrow.pulsed.dirty);
}

// Bits 0 and 1 are the pulse bits. A set strips them from the shadow: with 0x13 read back, setting
// Arg to the 1 it already holds still gives 0x10, a changed word, so the register becomes dirty. A
// whole value of 0x3D is split into shadow 0x3C and pending 0x1. A whole value equal to the shadow
// changes nothing, not even a waiting pulse.
TEST_F(BasicMap, PendingPulseRulesOnShadowsThatHoldPulseBits) {
  struct Case {
    const char* what;
    uint32_t shadow;
    uint32_t pending;
    uint32_t id;
    uint64_t value;
    uint32_t newShadow;
    uint32_t newPending;
    bool dirty;
  } cases[] = {
      {"field set after a refresh read pulse bits", 0x13, 0, 0x08000014, 1, 0x10, 0, true},
      {"whole set with a pulse bit", 0x3D, 0, 0x80000014, 0x3D, 0x3C, 0x1, true},
      {"whole set equal, no pulse bit", 0x3C, 0, 0x80000014, 0x3C, 0x3C, 0, false},
      {"whole set replaces the pending bits", 0x10, 0x1, 0x80000014, 0x14, 0x14, 0, true},
      {"whole set of the shadow keeps a pending pulse", 0x10, 0x1, 0x80000014, 0x10, 0x10, 0x1, false},
      {"pulse field to 0 keeps it pending", 0x10, 0x1, 0x14, 0, 0x10, 0x1, false},
      {"other pulse field joins the pending one", 0x10, 0x1, 0x20000014, 1, 0x10, 0x3, true},
  };
  for (const Case& c : cases) {
    tBasicRegMap fresh(&bus, kBase, 0, 0xFFFFFFFF);
    // The states are written directly into the record, among them shadows that hold pulse bits,
    // which otherwise takes a refresh as at the end of this test.
    fresh.pulsed.shadow = c.shadow;
    fresh.pulsed.pending = c.pending;
    tStatus status;
    fresh.set(c.id, c.value, status, 0);
    EXPECT_EQ(fresh.pulsed.shadow, c.newShadow) << c.what;
    EXPECT_EQ(fresh.pulsed.pending, c.newPending) << c.what;
    EXPECT_EQ(fresh.pulsed.dirty, c.dirty) << c.what;
  }
  // A successful refresh drops a pending pulse.
  set(0x14, 1);
  bus.poke(kBase + 0x14, 0x3);
  tStatus status;
  // The refresh stores the hardware word as it is, pulse bits included, so the shadow becomes 0x3
  // while the waiting pulse is dropped unsent.
  map.refresh(0x14, status, 0);
  EXPECT_EQ(map.pulsed.pending, 0u);
  EXPECT_EQ(map.pulsed.shadow, 0x3u);
  EXPECT_FALSE(map.pulsed.dirty);
  EXPECT_EQ(flush(0x14, true), 0);  // the pulse bits read back are not sent again
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0x14, 0x0));
}

// The other kind of pulse bit sits in the shadow itself. It can therefore be got before the flush
// and withdrawn by setting it to 0, neither of which works for a pending pulse.
TEST_F(BasicMap, PulseBitsKeptInTheShadow) {
  set(0x18, 1);  // Fire
  EXPECT_EQ(get(0x18), 1u);
  set(0x18, 0);  // withdrawn before the flush
  // The word is 0 again, but the first set made the register dirty and setting it back does not
  // undo that, so a write of 0 still goes out.
  EXPECT_EQ(flush(0x18), 0);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0x18, 0x0)}));  // written, without the pulse
  bus.clearLog();

  set(0x04000018, 0x5);
  set(0x18, 1);
  bus.failNth(1);
  // 5 at bit 8 and the pulse at bit 0 make 0x501. The pulse bit leaves the shadow after a
  // successful access and not before, so the failed flush can be repeated in full and the forced
  // one at the end sends 0x500.
  EXPECT_EQ(flush(0x18), kFail);
  EXPECT_EQ(map.trigger.shadow, 0x501u);  // kept, so the next flush repeats the pulse
  EXPECT_TRUE(map.trigger.dirty);
  EXPECT_EQ(flush(0x18), 0);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0x18, 0x501), write32(kBase + 0x18, 0x501)}));
  EXPECT_EQ(map.trigger.shadow, 0x500u);
  EXPECT_EQ(flush(0x18, true), 0);
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0x18, 0x500));
}

// Without a shadow there is nothing to get, set or refresh, so these are refused. Reads and writes
// by identifier turn into one bus access each.
TEST_F(BasicMap, ShadowlessRegistersGoStraightToTheHardware) {
  tStatus status;
  unsigned long value = 7;
  map.get(0x1C, value, status, 0);
  EXPECT_EQ(status.getCode(), kInvalid);
  EXPECT_EQ(value, 0u);
  tStatus setStatus;
  map.set(0x1C, 1, setStatus, 0);
  EXPECT_EQ(setStatus.getCode(), kInvalid);
  tStatus refreshStatus;
  map.refresh(0x1C, refreshStatus, 0);
  EXPECT_EQ(refreshStatus.getCode(), kInvalid);
  EXPECT_EQ(flush(0x1C, true), 0);  // nothing to do, nothing reported
  EXPECT_TRUE(bus.log().empty());

  bus.poke(kBase + 0x1C, 0x1234);
  tStatus readStatus;
  map.read(0x0400001C, value, readStatus, 0);
  EXPECT_EQ(value, 0x12u);
  map.read(0x0400001C, value, readStatus, 0);
  EXPECT_EQ(bus.reads().size(), 2u);  // every read goes to the hardware

  // 0x1AB cut to 8 bits and moved to bit 8 is 0xAB00. Nothing is stored that could supply the
  // other fields, and the register is not read first, so a field write sends 0 for them. To keep
  // the other fields, the caller has to write the whole register.
  EXPECT_EQ(write(0x0400001C, 0x1AB), 0);  // field alone, other bits 0
  EXPECT_EQ(write(0x1C, 5), 0);            // flag
  EXPECT_EQ(write(0x8000001C, 0x100000007), 0);
  EXPECT_EQ(write(0x08000024, 0x3), 0);  // write-only shadowless
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0x1C, 0xAB00), write32(kBase + 0x1C, 0x1),
                                                write32(kBase + 0x1C, 0x7), write32(kBase + 0x24, 0x30)}));
  bus.poke(kBase + 0x20, 0xFFFF01);
  tStatus inStatus;
  // The identifier is read side, position 8, offset 0x20. 0xFFFF01 moved down by 8 and cut to 16
  // bits is 0xFFFF.
  map.read(0x44000020, value, inStatus, 0);
  EXPECT_EQ(value, 0xFFFFu);
  EXPECT_EQ(write(0x40000020, 1), kInvalid);
  tStatus readOut;
  map.read(0x24, value, readOut, 0);
  EXPECT_EQ(readOut.getCode(), kInvalid);

  // A failed read passes on what the accessor returned.
  bus.failNth(1);
  tStatus failStatus;
  map.read(0x8000001C, value, failStatus, 0);
  EXPECT_EQ(failStatus.getCode(), kFail);
  // The 0 comes from the accessor. A read refused because of the window gives all ones instead, so
  // the value alone does not tell failures apart.
  EXPECT_EQ(value, 0u);

  // The walks leave shadowless registers alone.
  bus.clearLog();
  // Marking the registers dirty makes the flush walk send whatever it can reach, so an absent
  // address shows that the walk passes over that register and not that it was clean.
  map.markDirtyRegMap();
  tStatus walk;
  map.flushRegMap(false, walk);
  map.refreshRegMap(walk);
  for (const Access& access : bus.log()) {
    EXPECT_NE(access.address, kBase + 0x1C);
    EXPECT_NE(access.address, kBase + 0x20);
    EXPECT_NE(access.address, kBase + 0x24);
  }
}

TEST_F(BasicMap, SixtyFourBitRegistersUseWideAccesses) {
  EXPECT_EQ(write(0x80000028, 0x1122334455667788ull), 0);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{qxtest::write64(kBase + 0x28, 0x1122334455667788ull)}));
  // 0xAABBCCDDEE is cut to the field's 32 bits, 0xBBCCDDEE, and placed in the upper half; the
  // lower half stays 0x55667788. The register travels as one 64-bit access, not as two 32-bit
  // ones.
  EXPECT_EQ(write(0x01000028, 0xAABBCCDDEEull), 0);
  EXPECT_EQ(map.counter.shadow, 0xBBCCDDEE55667788ull);
  bus.poke(kBase + 0x28, 0xF000000000000001ull);
  tStatus status;
  unsigned long value = 0;
  map.read(0x01000028, value, status, 0);
  EXPECT_EQ(value, 0xF0000000u);
  EXPECT_EQ(bus.reads(), (std::vector<Access>{qxtest::read64(kBase + 0x28, 0xF000000000000001ull)}));
}

// The format describes the register an identifier belongs to, so a field identifier and the
// register's key give the same answer. The type follows the width: 1 bit is Bit, 4 and 8 are Byte,
// 16 is Word, 32 is Long.
TEST_F(BasicMap, RegisterFormat) {
  struct Case {
    uint32_t id;
    std::vector<arm::FieldType> types;
    std::vector<unsigned long> masks;
  } cases[] = {
      {0x0, {arm::kFieldTypeBit, arm::kFieldTypeByte, arm::kFieldTypeByte, arm::kFieldTypeBit},
       {0x1, 0xF0, 0xFF00, 0x80000000}},
      {0x3E000000, {arm::kFieldTypeBit, arm::kFieldTypeByte, arm::kFieldTypeByte, arm::kFieldTypeBit},
       {0x1, 0xF0, 0xFF00, 0x80000000}},
      {0xC0000000, {arm::kFieldTypeBit, arm::kFieldTypeBit, arm::kFieldTypeWord}, {0x1, 0x2, 0xFFFF0000}},
      {0x28, {arm::kFieldTypeLong, arm::kFieldTypeLong}, {0xFFFFFFFF, 0xFFFFFFFF00000000}},
      {0x1C, {arm::kFieldTypeBit, arm::kFieldTypeByte}, {0x1, 0xFF00}},  // shadowless too
      {0x60, {}, {}},
      {0x40000084, {arm::kFieldTypeLong}, {0xFFFFFFFF}},
  };
  for (const Case& c : cases) {
    unsigned int count = 8;
    arm::FieldType types[8];
    unsigned long masks[8];
    tStatus status;
    // The count works both ways: it brings in the room in the two arrays and takes back the number
    // of fields, which is 0 for a register without any.
    map.getRegisterFormat(c.id, count, types, masks, status);
    ASSERT_EQ(status.getCode(), 0) << std::hex << c.id;
    ASSERT_EQ(count, c.types.size()) << std::hex << c.id;
    for (unsigned int i = 0; i < count; ++i) {
      EXPECT_EQ(types[i], c.types[i]) << std::hex << c.id << " " << i;
      EXPECT_EQ(masks[i], c.masks[i]) << std::hex << c.id << " " << i;
    }
  }
  unsigned int count = 0;
  arm::FieldType types[4] = {};
  unsigned long masks[4] = {};
  tStatus small;
  map.getRegisterFormat(0x100, count, types, masks, small);
  EXPECT_EQ(small.getCode(), kTooSmall);
  EXPECT_EQ(count, 0u);
  count = 3;
  tStatus exact;
  // tControl has four fields, one more than the room given. The call fails as a whole: the count
  // stays at 3 and no mask is filled in.
  map.getRegisterFormat(0x80000000, count, types, masks, exact);
  EXPECT_EQ(exact.getCode(), kTooSmall);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(masks[0], 0u);
  count = 0;
  tStatus undefined;
  map.getRegisterFormat(0x44, count, types, masks, undefined);  // an array element is not a key
  EXPECT_EQ(undefined.getCode(), kNotSupported);
  count = 4;
  tStatus readSide;
  map.getRegisterFormat(0x80, count, types, masks, readSide);  // read-side register asked without bit 30
  EXPECT_EQ(readSide.getCode(), kNotSupported);
  EXPECT_EQ(count, 0u);
}

// Flushing follows record order, not address order. Of the shadowed records it leaves out the
// read-only ones, statusReg and queue. 0xC appears twice because a second record without an
// identifier lies at the offset of tConfig, and being later in the order its word is the last one
// written there.
TEST_F(BasicMap, FlushRegMapVisitsWriteSideRegistersInRecordOrder) {
  tStatus status;
  map.flushRegMap(false, status);
  EXPECT_TRUE(bus.log().empty());
  map.markDirtyRegMap();
  EXPECT_TRUE(map.statusReg.dirty);  // read side marked too
  EXPECT_TRUE(map.queue[2].dirty);
  map.flushRegMap(false, status);
  EXPECT_EQ(status.getCode(), 0);
  std::vector<uint32_t> addresses;
  for (const Access& access : bus.log()) {
    EXPECT_TRUE(access.isWrite());
    addresses.push_back(access.address - kBase);
  }
  EXPECT_EQ(addresses, (std::vector<uint32_t>{0x100, 0x0, 0xC, 0x10, 0x14, 0x18, 0x28, 0x30, 0x50, 0x54, 0x40, 0x44,
                                              0x48, 0x4C, 0xC, 0x60}));
  EXPECT_EQ(addresses.size(), tBasicRegMap::kRegMapFacts.flushRegMapRecords);
  EXPECT_TRUE(map.statusReg.dirty);  // only a refresh cleans the read side
  bus.clearLog();
  map.flushRegMap(false, status);
  EXPECT_TRUE(bus.log().empty());
  // Force sends all 16 records again although they are clean by now.
  map.flushRegMap(true, status);
  EXPECT_EQ(bus.writes().size(), tBasicRegMap::kRegMapFacts.flushRegMapRecords);
}

// Registers after a failing one are still handled, and the walk reports the first failure it
// meets: 0x14 comes before 0x30 in record order, so -61001 wins. Failed registers stay dirty,
// which lets a second walk send them again, while pair_54 and bare, further on, are already clean.
TEST_F(BasicMap, WalksGoOnPastFailingRegisters) {
  map.markDirtyRegMap();
  bus.failAddress(kBase + 0x14, -61001);
  bus.failAddress(kBase + 0x30, -61002);
  tStatus status;
  map.flushRegMap(false, status);
  EXPECT_EQ(status.getCode(), -61001);  // the first failure
  EXPECT_TRUE(map.pulsed.dirty);
  EXPECT_TRUE(map.select.dirty);
  EXPECT_FALSE(map.pair_54.dirty);
  EXPECT_FALSE(map.bare.dirty);

  bus.clearLog();
  tExtendedStatus refresh;
  map.refreshRegMap(refresh);
  EXPECT_EQ(refresh.getCode(), -61001);
  std::vector<uint32_t> addresses;
  for (const Access& access : bus.log()) addresses.push_back(access.address - kBase);
  // Failed attempts are logged too, so 0x14 and 0x30 are present. 0x0 appears twice, for control
  // and statusReg. The write-only registers at 0x10 and 0x18, and the second record at 0xC, cannot
  // be read and are missing.
  EXPECT_EQ(addresses, (std::vector<uint32_t>{0x100, 0x0, 0x0, 0xC, 0x14, 0x28, 0x30, 0x50, 0x54, 0x40, 0x44, 0x48,
                                              0x4C, 0x80, 0x84, 0x88, 0x8C, 0x60}));
  EXPECT_EQ(addresses.size(), tBasicRegMap::kRegMapFacts.refreshRegMapRecords);
  // Each register ran under a fresh short status: only the code reaches the caller.
  EXPECT_STREQ(refresh.getFile(), "");
}

TEST_F(BasicMap, ReinitializeReturnsToTheConstructedState) {
  set(0x100, 5);
  set(0x14, 1);
  map.markDirtyRegMap();
  qxtest::RecordingAccessor other;
  map.setAccessor(&other);
  // Shadows, dirty flags and pending pulses are dropped without being sent, as both empty logs
  // show. Values that must reach the hardware have to be flushed first.
  map.reinitialize();
  EXPECT_EQ(map.late.shadow, 0u);
  EXPECT_FALSE(map.late.dirty);
  EXPECT_EQ(map.pulsed.pending, 0u);
  EXPECT_FALSE(map.statusReg.dirty);
  EXPECT_EQ(map.getAccessor(), &other);  // the accessor is not part of the layout
  EXPECT_EQ(map.late.busAddress, kBase + 0x100);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_TRUE(other.log().empty());
}

// An array has one key, that of its first element, and the index chooses the record: element 2 of
// the bank at 0x40 is at 0x40 + 2 * 4 = 0x48.
TEST_F(BasicMap, ArraysAreReachedByElementIndex) {
  set(0x40, 0x1234, 2);
  EXPECT_EQ(map.bank[2].shadow, 0x1234u);
  EXPECT_EQ(get(0x80000040, 2), 0x1234u);
  EXPECT_EQ(get(0x80000040, 1), 0u);
  EXPECT_EQ(flush(0x40, false, 2), 0);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0x48, 0x1234)}));
  tStatus status;
  unsigned long value = 3;
  map.get(0x40, value, status, 4);  // index equal to the length
  EXPECT_EQ(status.getCode(), kNotPresent);
  EXPECT_EQ(write(0x40, 1, true, 4), kNotPresent);
  // The index itself has to be checked, not the address made from it: in 32 bits, 0x40 + 4 *
  // 0xFFFFFFFF wraps round to 0x3C, which looks like an ordinary offset.
  EXPECT_EQ(flush(0x40, true, 0xFFFFFFFF), kNotPresent);
  // Maps ignore the index of registers that are not arrays.
  set(0x100, 9, 77);
  EXPECT_EQ(get(0x100, 12345), 9u);
  // Repeated registers have identifiers of their own.
  bus.poke(kBase + 0x88, 0xABC);
  tStatus readStatus;
  map.read(0x40000088, value, readStatus, 0);
  EXPECT_EQ(value, 0xABCu);
  EXPECT_EQ(map.queue[2].shadow, 0xABCu);
}

TEST_F(BasicMap, RecordsWithoutIdentifierAreWalkedButNotAddressed) {
  // No identifier leads to this record, so its state is set directly. The walk still flushes it to
  // offset 0xC, while a set by identifier at that offset changes config and leaves it alone.
  map.shadowCopy.shadow = 0x77;
  map.shadowCopy.dirty = true;
  tStatus status;
  map.flushRegMap(false, status);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase + 0xC, 0x77)}));
  set(0x8000000C, 0x5);  // reaches tConfig, the register with the identifier
  EXPECT_EQ(map.config.shadow, 0x5u);
  EXPECT_EQ(map.shadowCopy.shadow, 0x77u);
}

TEST_F(BasicMap, TypedRegisterClasses) {
  tStatus status;
  // Writers return the register, change only their field and flush.
  tBasicRegMap::tControl& self = map.control.writeMode(0x13, status, false).writeEnable(true, status, false);
  // Writers return the object they were called on, not a copy, so chained calls work on one
  // shadow. 0x13 cut to 4 bits gives 0x30, and Enable then adds bit 0 to make 0x31.
  EXPECT_EQ(&self, &map.control);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(kBase, 0x30), write32(kBase, 0x31)}));
  map.control.writeMode(3, status, false);  // unchanged: nothing sent
  EXPECT_EQ(bus.writes().size(), 2u);
  map.control.writeMode(3, status, true);
  EXPECT_EQ(bus.writes().size(), 3u);
  // Shadow-only changes and reads.
  map.control.setLevel(0xAB, status).setTop(true, status);
  EXPECT_EQ(map.control.getLevel(), 0xAB);
  EXPECT_TRUE(map.control.getTop());
  EXPECT_TRUE(map.control.dirty);
  map.control.flush(status, false);
  // One flush carries everything gathered in the shadow: 0x31 from the writers above, 0xAB00 for
  // Level and bit 31 for Top.
  EXPECT_EQ(bus.writes().back(), write32(kBase, 0x8000AB31));
  // One class, several registers: each object is its own register.
  map.pair_50.writeB(0xF, status, false);
  EXPECT_EQ(map.pair_54.shadow, 0u);
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0x50, 0xF0));
  // Readers refresh first.
  bus.poke(kBase, 0x00050002);
  // readError refreshes the shadow from 0x00050002, where bit 1 is Error. getCount then takes 5
  // from the upper half of that same shadow without another read.
  EXPECT_TRUE(map.statusReg.readError(status));
  EXPECT_EQ(map.statusReg.getCount(), 5);
  EXPECT_EQ(map.statusReg.readRegister(status), 0x00050002u);
  // Enumerations and integer one-bit fields.
  map.select.writeMux(nBasicRegMap::nBasicRegMap::Vco, status, false);
  EXPECT_EQ(map.select.getMux(), nBasicRegMap::nBasicRegMap::Vco);
  map.select.writePick(2, status, false);  // bit 0 of the value only
  EXPECT_EQ(map.select.getPick(), 0);
  map.select.writeFlag(true, status, false);
  // 0x4002 is Flag at bit 14 plus 2 in the two bits of Mux. Pick, at bit 13, stays 0 because bit 0
  // of the value 2 is 0.
  EXPECT_EQ(map.select.shadow, 0x4002u);
  // Whole register.
  map.late.writeRegister(0xFEEDF00D, status, false);
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0x100, 0xFEEDF00D));
  EXPECT_EQ(map.late.getRegister(), 0xFEEDF00Du);
  EXPECT_EQ(status.getCode(), 0);
  // A reader whose refresh fails returns the field of the old shadow.
  bus.failNth(1);
  tStatus failed;
  EXPECT_EQ(map.late.readValue(failed), 0xFEEDF00Du);
  EXPECT_EQ(failed.getCode(), kFail);
  // Pulses through the typed writers.
  tStatus pulse;
  map.pulsed.writeGo(true, pulse, false);
  // The forced or unforced writer sends the pulse at once, but the bit does not enter the shadow,
  // so the getter reports false straight afterwards.
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0x14, 0x1));
  EXPECT_FALSE(map.pulsed.getGo());
  // Shadowless typed access.
  map.direct.writeData(0x12, pulse, false);
  EXPECT_EQ(bus.writes().back(), write32(kBase + 0x1C, 0x1200));
  bus.poke(kBase + 0x20, 0x300);
  EXPECT_EQ(map.directIn.readWord(pulse), 3);
  tStatus error;
  error.setCode(-7, "x", "y", 1);
  EXPECT_EQ(map.directIn.readRegister(error), 0xFFFFFFFFu);
}

// Registers find the accessor through their map at the time of the access, so a swap takes effect
// for typed calls and identifiers alike. Shadows are kept across the swap: Enable is still 1 from
// the other bus, so writing 0 is a change and sends one word.
TEST_F(BasicMap, TheAccessorCanBeSwapped) {
  qxtest::RecordingAccessor other;
  map.setAccessor(&other);
  tStatus status;
  map.late.writeValue(1, status, false);
  EXPECT_EQ(write(0x0, 1), 0);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_EQ(other.writes(), (std::vector<Access>{write32(kBase + 0x100, 1), write32(kBase, 1)}));
  map.setAccessor(&bus);
  EXPECT_EQ(write(0x0, 0), 0);
  EXPECT_EQ(bus.writes().size(), 1u);
}

// Every identifier an operation accepts, by trying each register key with every position.
struct Accepted {
  std::set<uint32_t> get, set, read, write, flush, refresh, format;
};

// Identifiers are tried on both sides of each key and also at the key plus 1 and plus 4, so that
// unaligned offsets and neighbours that should be refused are covered. Sets remove the duplicates
// that arise when one register's neighbour is another register.
template <class Map>
Accepted probe(Map& map) {
  Accepted result;
  std::set<uint32_t> keys;
  for (uint32_t i = 0; i < Map::kRegMapInfo.recordCount; ++i) {
    // Records without an identifier hold kNoKey, which is not an offset to search around.
    if (Map::kRegMapInfo.keys[i].key != arm::kNoKey) keys.insert(Map::kRegMapInfo.keys[i].key);
  }
  std::set<uint32_t> candidates;
  for (uint32_t key : keys) {
    for (uint32_t side : {0u, arm::kIdReadSide}) {
      const uint32_t k = (key & arm::kIdOffsetMask) | side;
      for (uint32_t around : {0u, 1u, 4u}) {
        candidates.insert(wholeRegisterIdentifier(k + around));
        for (uint32_t p = 0; p < 64; ++p) candidates.insert(fieldIdentifier(k + around, p));
      }
    }
  }
  for (uint32_t id : candidates) {
    // Accepted means that the identifier was understood. A call that fails for another reason,
    // such as a register outside the window, still counts.
    auto accepted = [](tStatus& status) { return status.getCode() != kInvalid && status.getCode() != kNotSupported; };
    unsigned long value;
    tStatus s1, s2, s3, s4, s5, s6, s7;
    map.get(id, value, s1, 0);
    map.set(id, 0, s2, 0);
    map.read(id, value, s3, 0);
    map.write(id, 0, false, s4, 0);
    if (accepted(s1)) result.get.insert(id);
    if (accepted(s2)) result.set.insert(id);
    if (accepted(s3)) result.read.insert(id);
    if (accepted(s4)) result.write.insert(id);
    // These three operations go by the key and ignore the position, so every position of a
    // register would be accepted. Trying whole-register identifiers alone counts each key once.
    if ((id & arm::kIdWholeRegister) != 0) {
      map.flush(id, false, s5, 0);
      map.refresh(id, s6, 0);
      unsigned int count = 64;
      arm::FieldType types[64];
      unsigned long masks[64];
      map.getRegisterFormat(id, count, types, masks, s7);
      if (accepted(s5)) result.flush.insert(id);
      if (accepted(s6)) result.refresh.insert(id);
      if (accepted(s7)) result.format.insert(id);
    }
  }
  return result;
}

TEST_F(BasicMap, AcceptedIdentifiersMatchTheMapData) {
  const Accepted accepted = probe(map);
  const arm::tRegMapFacts& facts = tBasicRegMap::kRegMapFacts;
  EXPECT_EQ(accepted.get.size(), facts.getIds);
  EXPECT_EQ(accepted.set.size(), facts.setIds);
  EXPECT_EQ(accepted.read.size(), facts.readIds);
  EXPECT_EQ(accepted.write.size(), facts.writeIds);
  EXPECT_EQ(accepted.flush.size(), facts.flushKeys);
  EXPECT_EQ(accepted.refresh.size(), facts.refreshKeys);
  EXPECT_EQ(accepted.format.size(), facts.keys);
  // The counts this map's description implies, worked out by hand.
  EXPECT_EQ(facts.registers, 24u);
  // Of the 24 registers, the four bank elements share one key and the second record at 0xC has
  // none: 24 - 3 - 1 = 20.
  EXPECT_EQ(facts.keys, 20u);
  EXPECT_EQ(facts.fields, 37u);
  // Get needs a shadow: 17 of the 20 keys have one, with 31 of the 37 fields, which makes 48. Set
  // also leaves out statusReg and the four queue registers with their 7 fields: 12 + 24 = 36.
  EXPECT_EQ(facts.getIds, 48u);
  EXPECT_EQ(facts.setIds, 36u);
  // Read leaves out the three write-only registers and their 6 fields: 17 + 31 = 48. Write leaves
  // out the six read-only ones and their 9 fields: 14 + 28 = 42. Both include shadowless
  // registers.
  EXPECT_EQ(facts.readIds, 48u);
  EXPECT_EQ(facts.writeIds, 42u);
  // Flush takes the 14 writable keys, counting the shadowless ones, for which it does nothing.
  // Refresh needs a register that is both readable and shadowed: 17 less the two readable
  // shadowless ones is 15.
  EXPECT_EQ(facts.flushKeys, 14u);
  EXPECT_EQ(facts.refreshKeys, 15u);
}

// The plain scan gives the expected index for every offset below 0x200 on both sides. That covers
// the highest key, 0x100, as well as unaligned offsets and gaps, where the lookup has to return -1
// and not a neighbouring record.
TEST(RegMapEngine, KeyLookupAgreesWithAScanOfTheKeys) {
  const arm::tMapInfo& info = tBasicRegMap::kRegMapInfo;
  EXPECT_EQ(info.lookup.multiplier, 0u);  // dense offsets: the direct form
  for (uint32_t key = 0; key < 0x200; ++key) {
    for (uint32_t side : {0u, arm::kIdReadSide}) {
      int32_t expected = -1;
      for (uint32_t i = 0; i < info.recordCount; ++i) {
        if (info.keys[i].key == (key | side)) expected = static_cast<int32_t>(i);
      }
      EXPECT_EQ(arm::engine::findKey(info.lookup, key | side), expected) << std::hex << (key | side);
    }
  }
}

} // namespace
