// set through a map's decoded identifiers against the general way (the same map tables without the
// decoded ones), on maps of every kind: every identifier around each key (both sides, every field
// position, the whole register with and without stray position bits, element indices 0 and 1) gives
// the same status and leaves the same records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "regmaps/BankRegMap.h"
#include "regmaps/BasicRegMap.h"
#include "regmaps/Dac38j84RegMap.h"
#include "regmaps/JesdMgtDrpRegMap.h"
#include "regmaps/Lmk04828RegMap.h"
#include "regmaps/OffBusRegMap.h"
#include "regmaps/SparseRegMap.h"
#include "support/regmap_checks.h"

namespace {

using nQXAPALS100::tStatus;

// The keys a map's lookup holds, in either form.
std::vector<uint32_t> keysOf(const arm::tKeyLookup& lookup) {
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < lookup.span; ++i) {
    const uint32_t rotated = i + lookup.first;
    if (lookup.slots[i] >= 0) keys.push_back((rotated >> 2) | ((rotated & 1) << 30));
  }
  if (lookup.multiplier != 0) {
    for (uint32_t i = 0; i <= lookup.mask; ++i) {
      if (lookup.hashSlots[i] >= 0) keys.push_back(lookup.keys[i]);
    }
  }
  return keys;
}

// Every record (array element) of a and b alike, the owner pointer at each record's end left out.
bool sameRecords(const arm::tMapInfo& info, const unsigned char* a, const unsigned char* b) {
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const arm::tRecordInfo& record = info.records[i];
    for (uint32_t e = 0; e < record.count; ++e) {
      const size_t at = record.member + e * record.recordSize;
      if (std::memcmp(a + at, b + at, record.recordSize - sizeof(void*)) != 0) return false;
    }
  }
  return true;
}

// A map built in zeroed storage, destroyed with the holder.
struct Placed {
  Placed(const qxtest::MapKind& kind, qxtest::RecordingAccessor& bus)
      : kind(kind), storage((kind.size + sizeof(uint64_t) - 1) / sizeof(uint64_t)),
        map(kind.build(storage.data(), bus, 0x40000, 0, 0xFFFFFFFF)) {}
  ~Placed() {
    if (kind.destroy != nullptr) {
      kind.destroy(storage.data());
    } else {
      map->~DynamicAccessInterfaceBase();
    }
  }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(storage.data()); }

  const qxtest::MapKind& kind;
  std::vector<uint64_t> storage;
  arm::tRegMap* map;
};

// Sets every identifier around the map's keys on two maps, one through its own set, the other
// through the general way; decodes says whether the map has decoded identifiers at all.
void expectDecodedSetAsGeneral(const char* name, const qxtest::MapKind& kind, bool decodes) {
  SCOPED_TRACE(name);
  const arm::tMapInfo& info = *kind.info;
  EXPECT_EQ(info.setTable.entries != arm::kNoSetEntries, decodes);
  arm::tMapInfo general = info;
  general.setTable = arm::kNoSetTable;
  qxtest::RecordingAccessor bus;
  Placed decoded(kind, bus);
  Placed plain(kind, bus);
  uint64_t value = 0x0123456789ABCDEFull;
  uint32_t accepted = 0;
  for (uint32_t key : keysOf(info.lookup)) {
    for (uint32_t side : {0u, arm::kIdReadSide}) {
      const uint32_t base = (key & arm::kIdOffsetMask) | side;
      std::vector<uint32_t> ids{base | arm::kIdWholeRegister, base | arm::kIdWholeRegister | (0x15u << 24)};
      for (uint32_t code = 0; code < 64; ++code) ids.push_back(base | (code << 24));
      for (uint32_t id : ids) {
        for (uint32_t index : {0u, 1u}) {
          // Values with the low bits 0 and with high bits beyond every field, in turn.
          value = value * 6364136223846793005ull + 1442695040888963407ull;
          const uint64_t set = (value & 1) ? value : (value & ~uint64_t{0xFF});
          tStatus viaTable;
          tStatus viaGeneral;
          decoded.map->set(id, set, viaTable, index);
          arm::engine::set(general, plain.storage.data(), id, set, viaGeneral, index);
          accepted += viaTable.getCode() == 0;
          if (viaTable.getCode() != viaGeneral.getCode() || !sameRecords(info, decoded.bytes(), plain.bytes())) {
            ADD_FAILURE() << std::hex << "identifier 0x" << id << " index " << index << ": code "
                          << viaTable.getCode() << " against " << viaGeneral.getCode();
            return;
          }
        }
      }
    }
  }
  EXPECT_GT(accepted, 0u);
  // A status that holds an error: nothing changes.
  for (uint32_t key : keysOf(info.lookup)) {
    tStatus failed;
    failed.setCode(-52003, "test", "decoded_set_test", 1);
    decoded.map->set(key | arm::kIdWholeRegister, ~uint64_t{0}, failed, 0);
    EXPECT_EQ(failed.getCode(), -52003);
  }
  EXPECT_TRUE(sameRecords(info, decoded.bytes(), plain.bytes()));
}

TEST(DecodedSet, AsTheGeneralWayOnEveryKindOfMap) {
  // Arrays, repeats, shadowless, 64-bit and pending-pulse registers, both sides at one offset.
  expectDecodedSetAsGeneral("basic", qxtest::mapKind<nBasicRegMap::tBasicRegMap>(), true);
  expectDecodedSetAsGeneral("off-bus", qxtest::mapKind<nOffBusRegMap::tOffBusRegMap>(), true);
  // Identifier values found by hash.
  expectDecodedSetAsGeneral("sparse", qxtest::mapKind<nSparseRegMap::tSparseRegMap>(), true);
  // Arrays and shadowless registers alone: nothing decoded.
  expectDecodedSetAsGeneral("bank", qxtest::mapKind<nBankRegMap::tBankRegMap>(), false);
  // Flags and wide fields, a pending-pulse register; 512 registers with a field each; pulse bits in
  // the shadow.
  expectDecodedSetAsGeneral("DAC38J84", qxtest::mapKind<nDac38j84RegMap::tDac38j84RegMap>(), true);
  expectDecodedSetAsGeneral("JESD DRP", qxtest::mapKind<nJesdMgtDrpRegMap::tJesdMgtDrpRegMap>(), true);
  expectDecodedSetAsGeneral("LMK04828", qxtest::mapKind<nLmk04828RegMap::tLmk04828RegMap>(), true);
}

} // namespace
