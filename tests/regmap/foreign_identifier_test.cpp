// Identifiers a map does not define, over every generated map with tables of its own (the list
// tests/regmap/every_map.py makes): the all-ones identifier and an identifier of another map are
// refused by every operation, the map's storage is left as it was, and an open compile's book notes
// nothing, so that the map can be reinitialised and freed and the book still move between places.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "every_map.inc"
#include "register_access/places.h"
#include "register_access/regmap_tables.h"

namespace {

using nQXAPALS100::tStatus;

struct EveryMap {
  const char* name;
  const arm::tMapInfo* info;
  size_t size;
};

const EveryMap kEveryMap[] = {QX_EVERY_MAP_ROWS};

constexpr int64_t kInvalidParameter = -52005;
constexpr int64_t kNotSupported = -52002;

// Whether the map names key (register key, no position bits) in any form an operation looks up.
bool holdsKey(const arm::tMapInfo& info, uint32_t key) {
  return arm::engine::findKey(info.lookup, key) >= 0 || arm::engine::findKey(info.lookup, key & arm::kIdOffsetMask) >= 0;
}

// The first key of another map that this map does not hold, as a whole-register identifier.
uint32_t foreignIdentifier(const EveryMap& self) {
  for (const EveryMap& other : kEveryMap) {
    if (other.info == self.info) continue;
    const arm::tKeyLookup& lookup = other.info->lookup;
    for (uint32_t i = 0; i < lookup.span; ++i) {
      const uint32_t rotated = i + lookup.first;
      const uint32_t key = (rotated >> 2) | ((rotated & 1) << 30);
      if (lookup.slots[i] >= 0 && !holdsKey(*self.info, key)) return key | arm::kIdWholeRegister;
    }
    for (uint32_t i = 0; lookup.multiplier != 0 && i <= lookup.mask; ++i) {
      if (lookup.hashSlots[i] >= 0 && !holdsKey(*self.info, lookup.keys[i])) {
        return lookup.keys[i] | arm::kIdWholeRegister;
      }
    }
  }
  return 0;
}

// Every identifier operation on id: each refuses it and nothing in the map's storage changes.
void expectRefused(const EveryMap& map, void* storage, uint32_t id) {
  SCOPED_TRACE(testing::Message() << std::hex << "identifier 0x" << id);
  const arm::tMapInfo& info = *map.info;
  const std::vector<unsigned char> before(static_cast<unsigned char*>(storage),
                                          static_cast<unsigned char*>(storage) + map.size);
  for (uint32_t index : {0u, 1u}) {
    tStatus s;
    unsigned long value = 0xBAD;
    arm::engine::get(info, storage, id, value, s, index);
    EXPECT_EQ(s.getCode(), kInvalidParameter) << "get";
    EXPECT_EQ(value, 0u) << "get";
    s.clear();
    arm::engine::setInMap(info, storage, id, 0x5A, s, index);  // a generated map's own set
    EXPECT_EQ(s.getCode(), kInvalidParameter) << "set (in the map)";
    s.clear();
    arm::engine::set(info, storage, id, 0x5A, s, index);
    EXPECT_EQ(s.getCode(), kInvalidParameter) << "set";
    s.clear();
    value = 0xBAD;
    arm::engine::read(info, storage, id, value, s, index);
    EXPECT_EQ(s.getCode(), kInvalidParameter) << "read";
    EXPECT_EQ(value, 0u) << "read";
    for (bool force : {false, true}) {
      s.clear();
      arm::engine::write(info, storage, id, 0x5A, force, s, index);
      EXPECT_EQ(s.getCode(), kInvalidParameter) << "write";
      s.clear();
      arm::engine::flush(info, storage, id, force, s, index);
      EXPECT_EQ(s.getCode(), kInvalidParameter) << "flush";
    }
    s.clear();
    arm::engine::refresh(info, storage, id, s, index);
    EXPECT_EQ(s.getCode(), kInvalidParameter) << "refresh";
  }
  tStatus s;
  unsigned int count = 8;
  arm::FieldType types[8];
  unsigned long masks[8];
  arm::engine::getRegisterFormat(info, id, count, types, masks, s);
  EXPECT_EQ(s.getCode(), kNotSupported) << "getRegisterFormat";
  EXPECT_EQ(count, 0u) << "getRegisterFormat";
  EXPECT_EQ(std::memcmp(before.data(), storage, map.size), 0) << "the map's storage changed";
}

TEST(ForeignIdentifier, EveryMapRefusesWhatItDoesNotDefineAndNotesNothing) {
  ASSERT_GT(std::size(kEveryMap), 70u);  // the list is not lost
  for (const EveryMap& map : kEveryMap) {
    SCOPED_TRACE(map.name);
    const uint32_t foreign = foreignIdentifier(map);
    ASSERT_NE(foreign, 0u);
    arm::places::tBook book;
    ASSERT_TRUE(book.open(1));
    // Zeroed storage the map's tables work on; the operations refused reach neither the accessor
    // nor the trailer.
    auto storage = std::make_unique<uint64_t[]>((map.size + 7) / 8 + 1);
    expectRefused(map, storage.get(), arm::kNoKey);
    expectRefused(map, storage.get(), foreign);
    EXPECT_EQ(book.noted(), 0u);
    // The map goes; what the book holds of it goes with it (ASan: nothing of the freed map read).
    arm::engine::reinitialize(*map.info, storage.get(), reinterpret_cast<arm::tRegMap*>(storage.get()));
    storage.reset();
    book.moveTo(1);
    book.moveTo(arm::places::kHardware);
    book.close(1);
  }
}

} // namespace
