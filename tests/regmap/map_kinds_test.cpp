// Instruction-target maps (register indices, every register dirty at the start, pulse bits in the
// shadow, identifier values apart from the index), sparse maps and composites.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "regmap/map_codes.h"
#include "regmaps/BankRegMap.h"
#include "regmaps/IfwRegMap.h"
#include "regmaps/OffBusRegMap.h"
#include "regmaps/SparseRegMap.h"
#include "regmaps/TestEndpoint.h"
#include "support/recording_accessor.h"
#include "support/regmap_checks.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::Access;
using qxtest::read32;
using qxtest::write32;
using qxtest::write64;

using namespace regmaptest;

using nIfwRegMap::tIfwRegMap;

// Construction marks both sides dirty, so the first flush sends a zero to each shadowed write-side
// register. The state register is on the read side, so that flush leaves it dirty.
TEST(InstructionTargetMap, EveryRegisterStartsDirtyAtItsIndex) {
  qxtest::RecordingTarget target;
  tIfwRegMap map(&target, 0, 0, 0xFFFFFFFF);
  EXPECT_TRUE(map.enable.dirty);
  EXPECT_TRUE(map.state.dirty);
  EXPECT_EQ(map.enable.busAddress, 16u);
  EXPECT_EQ(map.tagged.busAddress, 24u);
  tStatus status;
  // The walk goes in rising index order. Index 18 is read-side state and index 21 is the
  // shadowless trigger, so neither shows up among the four writes.
  map.flushRegMap(false, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(target.log(), (std::vector<Access>{write32(16, 0), write32(17, 0), write64(20, 0), write32(24, 0)}));
  EXPECT_FALSE(map.enable.dirty);
  EXPECT_TRUE(map.state.dirty);
  // For this kind of map, reinitializing sets the dirty flags again. The bus-address maps in the
  // endpoint test below come out of it with the flags cleared.
  map.reinitialize();
  EXPECT_TRUE(map.enable.dirty);
  EXPECT_TRUE(map.wide.dirty);
}

TEST(InstructionTargetMap, PresenceFollowsBaseFirstIndexAndCount) {
  qxtest::RecordingTarget target;
  // The arguments are base, first present index and count. An address is base + (index - first),
  // so command at index 17 lands on 0x20 + 1 = 0x21, and indices 16 to 19 are present.
  tIfwRegMap map(&target, 0x20, 16, 4);
  EXPECT_EQ(map.enable.busAddress, 0x20u);
  EXPECT_EQ(map.command.busAddress, 0x21u);
  EXPECT_EQ(map.state.busAddress, 0x22u);
  EXPECT_TRUE(map.state.inWindow);
  EXPECT_FALSE(map.wide.inWindow);  // index 20: 20 - 16 is not below 4
  EXPECT_FALSE(map.sample.inWindow);
  tIfwRegMap later(&target, 0, 17, 100);
  EXPECT_FALSE(later.enable.inWindow);  // index below the first present index: no wrap-around
  EXPECT_TRUE(later.command.inWindow);

  // An absent register keeps a written value and stays dirty.
  tStatus status;
  // The low part of the identifier, 0x14, is index 20, one past the last present index 19. The
  // value goes into the shadow before the transfer is refused.
  map.write(0x80000014, 0x5, false, status, 0);
  EXPECT_EQ(status.getCode(), kNotPresent);
  unsigned long value = 0;
  tStatus getStatus;
  map.get(0x80000014, value, getStatus, 0);
  EXPECT_EQ(value, 5u);
  EXPECT_TRUE(map.wide.dirty);
  // Reinitializing zeroes the shadow and so drops the waiting 5, but the presence worked out at
  // construction stays.
  map.reinitialize();
  EXPECT_EQ(map.wide.shadow, 0u);
  EXPECT_FALSE(map.wide.inWindow);
  // An absent shadowed read-side register reads as its current shadow; a shadowless one as all ones.
  tIfwRegMap none(&target, 0, 0, 0);
  tStatus readStatus;
  // A count of zero leaves no index present. The variable still holds 5 from the get above, so the
  // zero expected below must come from the shadow, although the status reports a failure.
  none.read(0x40000012, value, readStatus, 0);
  EXPECT_EQ(readStatus.getCode(), kNotPresent);
  EXPECT_EQ(value, 0u);
  tStatus sampleStatus;
  none.read(0xC0000016, value, sampleStatus, 0);
  EXPECT_EQ(value, ~0ul);
  tStatus typed;
  EXPECT_EQ(none.sample.readRegister(typed), ~uint64_t{0});
  EXPECT_EQ(typed.getCode(), kNotPresent);
}

TEST(InstructionTargetMap, PulseBitsStayInTheShadowUntilWritten) {
  qxtest::RecordingTarget target;
  tIfwRegMap map(&target, 0, 0, 0xFFFFFFFF);
  tStatus status;
  // Flushing everything first cleans the other registers. Otherwise the later walk would send them
  // too and the comparison with two writes to index 17 would fail.
  map.flushRegMap(false, status);
  target.clearLog();
  // The pulse is bit 31, so the value 0x1234 with the pulse set goes out as 0x80001234.
  map.command.setValue(0x1234, status).setGo(true, status);
  EXPECT_TRUE(map.command.getGo());
  // The next transfer fails but is still logged, which is why the same write is expected twice
  // below. A failed write must keep both the pulse and the dirty flag, or the retry would lose the
  // pulse.
  target.failNth(1);
  tStatus failed;
  map.command.flush(failed, false);
  EXPECT_EQ(failed.getCode(), kFail);
  EXPECT_TRUE(map.command.getGo());
  EXPECT_TRUE(map.command.dirty);
  map.flushRegMap(false, status);  // sends it again, pulse included
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(target.writes(), (std::vector<Access>{write32(17, 0x80001234), write32(17, 0x80001234)}));
  // A successful write drops the pulse bit from the shadow and leaves the value field, so a later
  // flush does not fire the pulse again.
  EXPECT_FALSE(map.command.getGo());
  EXPECT_EQ(map.command.getValue(), 0x1234u);
}

TEST(InstructionTargetMap, WideFieldsIdentifierValuesAndShadowlessRegisters) {
  qxtest::RecordingTarget target;
  tIfwRegMap map(&target, 0, 0, 0xFFFFFFFF);
  tStatus status;
  map.write(0x00000014, 0xFFFFFFFFFFull, false, status, 0);  // Low, 40 bits
  // Each field write sends the whole 64-bit shadow. High starts at bit 40, so 1 << 40 joins the
  // forty ones already stored by Low and gives 0x1FFFFFFFFFF.
  map.write(arm::fieldIdentifier(0x14, 40), 0x1, false, status, 0);  // High
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(target.writes().back(), write64(20, 0x000001FFFFFFFFFFull));
  unsigned int count = 2;
  arm::FieldType types[2];
  unsigned long masks[2];
  // Low covers bits 0 to 39 and needs a quad. High has the remaining 64 - 40 = 24 bits, which fit
  // a long, and its mask stays in register position.
  map.getRegisterFormat(0x14, count, types, masks, status);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(types[0], arm::kFieldTypeQuad);
  EXPECT_EQ(masks[0], 0xFFFFFFFFFFul);
  EXPECT_EQ(types[1], arm::kFieldTypeLong);
  EXPECT_EQ(masks[1], 0xFFFFFF0000000000ul);

  // The identifier value of tTagged is not its index.
  map.write(0x123456, 0xAB, true, status, 0);
  EXPECT_EQ(target.writes().back(), write32(24, 0xAB));
  tStatus byIndex;
  map.write(24, 1, true, byIndex, 0);
  EXPECT_EQ(byIndex.getCode(), kInvalid);

  // Shadowless registers of either side.
  map.softTrigger.writeFire(true, status, false);
  EXPECT_EQ(target.writes().back(), write32(21, 1));
  // The top and bottom bits are both set, so a read that handled just 32 bits would lose one of
  // them.
  target.poke(22, 0x8000000000000001ull);
  unsigned long value = 0;
  map.read(0xC0000016, value, status, 0);
  EXPECT_EQ(value, 0x8000000000000001ul);
  EXPECT_EQ(target.reads().back(), qxtest::read64(22, 0x8000000000000001ull));
  EXPECT_EQ(status.getCode(), 0);
  // The get count leaves out softTrigger and sample, which have no shadow to return. The read
  // count leaves out command and softTrigger. Adding a register or field to the map changes these
  // totals.
  const arm::tRegMapFacts& facts = tIfwRegMap::kRegMapFacts;
  EXPECT_EQ(facts.registers, 7u);
  EXPECT_EQ(facts.getIds, 14u);  // enable 3, command 3, state 3, wide 3, tagged 2
  EXPECT_EQ(facts.readIds, 13u);  // enable 3, state 3, wide 3, sample 2, tagged 2
}

using nSparseRegMap::tSparseRegMap;

// Compares the hashed lookup with a plain scan of the key table, for the real keys, for near
// misses and for random keys. A hash that lands on a slot without comparing the key would show up
// as a false hit.
TEST(SparseMap, HashLookupFindsExactlyTheKeys) {
  const arm::tMapInfo& info = tSparseRegMap::kRegMapInfo;
  EXPECT_NE(info.lookup.multiplier, 0u);
  std::vector<uint32_t> probes;
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const uint32_t key = info.keys[i].key;
    EXPECT_EQ(arm::engine::findKey(info.lookup, key), static_cast<int32_t>(i));
    // Near misses are the same offset on the other side and the next word. Some of these may be
    // real keys, so the expected result is looked up below and not assumed to be a miss.
    probes.push_back(key ^ arm::kIdReadSide);
    probes.push_back((key + 4) & arm::kIdKeyMask);
  }
  // The fixed seed gives the same probes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) probes.push_back(random() & arm::kIdKeyMask);
  for (uint32_t probe : probes) {
    // The scan starts from -1, which is what findKey must return for a key that is not in the
    // table.
    int32_t expected = -1;
    for (uint32_t i = 0; i < info.recordCount; ++i) {
      if (info.keys[i].key == probe) expected = static_cast<int32_t>(i);
    }
    EXPECT_EQ(arm::engine::findKey(info.lookup, probe), expected) << std::hex << probe;
  }
}

TEST(SparseMap, SidesAtOneOffsetAndFarOffsets) {
  qxtest::RecordingAccessor bus;
  tSparseRegMap map(&bus, 0x100, 0, 0xFFFFFFFF);
  tStatus status;
  // The field keeps four bits, so 0x1F is stored as 0xF. The check after the read also shows that
  // the read-side register at the same offset has its own shadow.
  map.write(0x00012340, 0x1F, false, status, 0);  // tOther (W): 4-bit field
  bus.poke(0x100 + 0x12340, 0xBEEF);
  unsigned long value = 0;
  map.read(0x40012340, value, status, 0);  // tMiddle (R)
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(value, 0xBEEFu);
  EXPECT_EQ(map.other.shadow, 0xFu);
  // The identifier holds the bit position above the offset: 0x3EFFFFFC is (31 << 25) + 0xFFFFFC.
  // Writing 1 to that field therefore sends 0x80000000.
  map.write(0x3EFFFFFC, 1, false, status, 0);  // bit 31 of tEnd
  EXPECT_EQ(bus.writes().back(), write32(0x100 + 0xFFFFFC, 0x80000000));
  tStatus refresh;
  map.refresh(0x12340, refresh, 0);
  EXPECT_EQ(refresh.getCode(), kInvalid);  // tOther is write-only
}

using nOffBusRegMap::tOffBusRegMap;

// Off-bus registers: whatever the window, their transfers fail as outside it and reach nothing, while
// the walks pass over them without a word and reach the others.
TEST(OffBusMap, TransfersFailAndWalksPassOver) {
  qxtest::RecordingAccessor bus;
  tOffBusRegMap map(&bus, 0x1000, 0, 0xFFFFFFFF);
  tStatus status;
  // The setters change just the shadow, so they succeed even though the register can never be
  // sent. The flag is bit 7, and 0x80 + 0x3 gives 0x83.
  map.away.setB(0x3, status);
  map.away.setFlag(true, status);
  EXPECT_EQ(map.away.getRegister(), 0x83u);
  EXPECT_TRUE(map.away.dirty);
  EXPECT_FALSE(map.away.inWindow);
  EXPECT_FALSE(map.farBank[1].inWindow);
  EXPECT_TRUE(map.near.inWindow);

  tStatus typed;
  // Replacing B keeps the flag, which turns 0x83 into 0x85 before the transfer is refused.
  map.away.writeB(0x5, typed, true);
  EXPECT_EQ(typed.getCode(), kNotPresent);
  EXPECT_EQ(map.away.getRegister(), 0x85u);  // the value stays, waiting
  tStatus refresh;
  map.statusAway.refresh(refresh);
  EXPECT_EQ(refresh.getCode(), kNotPresent);
  tStatus byIdentifier;
  map.flush(0x40, true, byIdentifier, 0);
  EXPECT_EQ(byIdentifier.getCode(), kNotPresent);
  EXPECT_TRUE(bus.log().empty());

  // A clean off-bus register without force reports nothing, as any clean register.
  map.reinitialize();
  EXPECT_FALSE(map.away.inWindow);
  tStatus clean;
  map.flush(0x40, false, clean, 0);
  EXPECT_EQ(clean.getCode(), 0);

  // Marking does not look at the window: off-bus registers become dirty too, and the flush walk
  // has to skip them.
  map.markDirtyRegMap();
  EXPECT_TRUE(map.farBank[0].dirty);
  tStatus walk;
  // Both walks share one status, so the single zero code below covers the flush and the refresh.
  map.flushRegMap(false, walk);
  map.refreshRegMap(walk);
  EXPECT_EQ(walk.getCode(), 0);
  EXPECT_EQ(bus.log(), (std::vector<Access>{write32(0x1000, 0), write32(0x1008, 0), read32(0x1000, 0),
                                            read32(0x1008, 0)}));
  EXPECT_TRUE(map.away.dirty);  // never written, so still waiting
}

using nTestEndpoint::tTestEndpoint;

// The bus is declared before the endpoint that is given its address, so it is built first and
// destroyed last.
class Endpoint : public ::testing::Test {
protected:
  qxtest::RecordingAccessor bus;
  tTestEndpoint endpoint{&bus, 0x100000, 0x55, 0x66};
};

TEST_F(Endpoint, MembersAreBuiltAtTheirOffsetsOnTheCompositeAccessor) {
  // Addresses add up through the levels: 0x100000 for the endpoint plus 0x1000 for basic. The late
  // register of the wrapped map is at 0x100000 + 0x2000 + 0x100.
  EXPECT_EQ(endpoint.basic.control.busAddress, 0x101000u);
  EXPECT_EQ(endpoint.sparse.far.busAddress, 0x4100000u + 0x7F0000u);
  EXPECT_EQ(endpoint.wrapped.inner.late.busAddress, 0x102100u);
  EXPECT_FALSE(endpoint.wrapped.inner.late.inWindow);  // the wrapper gives its member a window
  EXPECT_TRUE(endpoint.wrapped.inner.trigger.inWindow);
  EXPECT_TRUE(endpoint.basic.late.inWindow);  // members have the full window
  EXPECT_EQ(endpoint.wrapped.inner.getAccessor(), &bus);
  EXPECT_STREQ(endpoint.getVersion(), "2.0.0a1");
  EXPECT_STREQ(endpoint.getOldestCompatibleVersion(), "1.0.0a1");
  EXPECT_STREQ(endpoint.wrapped.getVersion(), "");
}

// A composite does not pass identifiers on to its members. 0x1000 is where basic begins, yet the
// call is refused as invalid. Callers must address the member map itself.
TEST_F(Endpoint, OwnIdentifierOperationsReachNoRegister) {
  unsigned long value = 5;
  tStatus get, read, set, write, flush, refresh, format;
  endpoint.get(0x1000, value, get, 0);
  EXPECT_EQ(value, 0u);
  // Put back to 5 because the get has just cleared it, so the zero below is the work of read.
  value = 5;
  endpoint.read(0x80001000, value, read, 0);
  EXPECT_EQ(value, 0u);
  endpoint.set(0x1000, 1, set, 0);
  endpoint.write(0x1000, 1, true, write, 0);
  endpoint.flush(0x1000, true, flush, 0);
  endpoint.refresh(0x1000, refresh, 0);
  for (tStatus* status : {&get, &read, &set, &write, &flush, &refresh}) EXPECT_EQ(status->getCode(), kInvalid);
  unsigned int count = 9;
  // Null arrays are acceptable here since the composite has no format to deliver. The count is
  // still brought down from 9 to 0.
  endpoint.getRegisterFormat(0x1000, count, nullptr, nullptr, format);
  EXPECT_EQ(format.getCode(), kNotSupported);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(bus.log().empty());
  tStatus failed;
  // With an error already in the status, the call does nothing at all: it neither clears the value
  // nor replaces the code.
  failed.setCode(-3, "x", "y", 1);
  value = 5;
  endpoint.get(0, value, failed, 0);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(failed.getCode(), -3);
}

TEST_F(Endpoint, WalksReachEveryMemberEvenAfterAFailure) {
  endpoint.markDirtyRegMap();
  // The mark goes through the wrapper to the last queue element, and it covers read-side registers
  // such as sparse.middle, which the refresh further down cleans.
  EXPECT_TRUE(endpoint.wrapped.inner.queue[3].dirty);
  EXPECT_TRUE(endpoint.sparse.middle.dirty);
  // The failure belongs to the address and is not used up by one transfer, so the refresh below
  // meets it again.
  bus.failAddress(0x101000);  // basic.control
  tStatus status;
  endpoint.flushRegMap(false, status);
  EXPECT_EQ(status.getCode(), kFail);  // the first failure; the wrapper's out-of-window -52006 comes later
  EXPECT_TRUE(endpoint.basic.control.dirty);
  // These registers belong to other members than the failing one, so their clean flags show that
  // the flush went on.
  EXPECT_FALSE(endpoint.sparse.far.dirty);
  EXPECT_FALSE(endpoint.wrapped.inner.trigger.dirty);
  EXPECT_TRUE(endpoint.wrapped.inner.late.dirty);  // outside its window

  // A new status is needed because the first one already holds the flush failure, which would hide
  // what the refresh reports.
  tStatus refresh;
  endpoint.refreshRegMap(refresh);
  EXPECT_EQ(refresh.getCode(), kFail);
  EXPECT_FALSE(endpoint.sparse.middle.dirty);
  EXPECT_FALSE(endpoint.wrapped.inner.statusReg.dirty);

  // Reinitializing clears the dirty flags of registers that were never sent, and the addresses
  // from construction are kept.
  endpoint.reinitialize();
  EXPECT_FALSE(endpoint.basic.control.dirty);
  EXPECT_FALSE(endpoint.wrapped.inner.late.dirty);
  EXPECT_EQ(endpoint.wrapped.inner.late.busAddress, 0x102100u);
}

// setMemberAccessors rebinds the members, nested ones included, and leaves the composite's own
// accessor alone. setAccessor changes both. This lets a test or tool listen in and then restore
// the members from getAccessor.
TEST_F(Endpoint, RebindingReachesNestedMembers) {
  qxtest::RecordingAccessor snoop;
  endpoint.setMemberAccessors(&snoop);
  EXPECT_EQ(endpoint.getAccessor(), &bus);
  EXPECT_EQ(endpoint.wrapped.getAccessor(), &snoop);
  EXPECT_EQ(endpoint.wrapped.inner.getAccessor(), &snoop);
  tStatus status;
  endpoint.wrapped.inner.control.writeEnable(true, status, false);
  // Rebinding changes where transfers go but not their addresses, so the write still carries
  // 0x102000.
  EXPECT_EQ(snoop.writes(), (std::vector<Access>{write32(0x102000, 1)}));
  endpoint.setMemberAccessors(endpoint.getAccessor());
  EXPECT_EQ(endpoint.basic.getAccessor(), &bus);
  endpoint.setAccessor(&snoop);
  EXPECT_EQ(endpoint.getAccessor(), &snoop);
  EXPECT_EQ(endpoint.sparse.getAccessor(), &snoop);
}

} // namespace

// An element index beyond an array: a shadowless register refuses get, set and refresh as a bad
// identifier whatever the index; the operations that reach it report a bad index.
TEST(ArrayMap, ElementIndexBeyondTheArray) {
  qxtest::RecordingAccessor bus;
  nBankRegMap::tBankRegMap map(&bus, 0x1000, 0, 0xFFFFFFFF);
  using Op = qxtest::MapOperation;
  // Index 4 is the first one beyond these four-element arrays. An in-range flush of a shadowless
  // register succeeds without a transfer, having nothing stored to send, so the bus log must stay
  // empty after the whole table.
  qxtest::checkOperationCases(map, {
      {"shadowed get", Op::Get, 0x0, 4, kNotPresent},
      {"shadowed set", Op::Set, 0x0, 4, kNotPresent},
      {"shadowed refresh", Op::Refresh, 0x0, 4, kNotPresent},
      {"shadowed flush", Op::Flush, 0x0, 4, kNotPresent},
      {"shadowless get", Op::Get, 0x100, 4, kInvalid},
      {"shadowless get in range", Op::Get, 0x100, 0, kInvalid},
      {"shadowless set", Op::Set, 0x100, 99, kInvalid},
      {"shadowless refresh", Op::Refresh, 0x40000104, 4, kInvalid},
      {"shadowless write", Op::Write, 0x100, 4, kNotPresent},
      {"shadowless read", Op::Read, 0x40000104, 4, kNotPresent},
      {"shadowless flush", Op::Flush, 0x100, 4, kNotPresent},
      {"shadowless flush in range", Op::Flush, 0x100, 3, 0},
      {"read side flushed", Op::Flush, 0x40000104, 4, kInvalid},
      {"unknown", Op::Write, 0x200, 4, kInvalid},
  });
  EXPECT_TRUE(bus.log().empty());
  tStatus status;
  // Without a shadow the write goes out at once, even unforced. Elements are 0x10 apart, so
  // element 3 of the array at 0x100 is at 0x130.
  map.write(0x100, 0xAB, false, status, 3);
  EXPECT_EQ(bus.writes(), (std::vector<Access>{write32(0x1000 + 0x130, 0xAB)}));
}
