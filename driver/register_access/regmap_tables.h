// The constant tables a generated map hands to the engine, and the engine's entry points. The
// tables are emitted by tools/regmap_gen from the map's data file; nothing here is written by hand
// per map.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "register_access/regmap.h"

namespace arm {

enum tRecordFlags : uint8_t {
  kRecordReadable = 1,  // R or RW
  kRecordWritable = 2,  // W or RW
  kRecordArray = 4,     // an array reached by element index
  kRecordOffBus = 8,    // never reaches the bus: always outside the window, passed over by the walks
  // A read-side register whose whole-register identifier, and the key that flush, refresh and
  // getRegisterFormat select it by, lack the read-side bit; its field identifiers carry it.
  kRecordWholeWithoutSide = 0x10,
};

// One register, or one register array, in record order. After the map's recordCount records come
// its read views, one row each: a view names the record of a write-side register (same member and
// layout) under its own key and fields; the walks never visit it.
struct tRecordInfo {
  uint32_t offset;      // register offset (of element 0)
  uint32_t stride;      // offset step between array elements
  uint32_t member;      // byte offset of the (first) record in the map object
  uint16_t count;       // array elements; 1 for a plain register
  uint16_t recordSize;  // byte step between element records
  uint8_t layout;       // tRecordLayout
  uint8_t flags;        // tRecordFlags
  uint64_t pulseMask;
};

enum tFieldFlags : uint8_t {
  kFieldFlag = 1,  // one-bit field of type bool: any nonzero value sets it
  // Fields of a register with a read view:
  kFieldNotRead = 2,       // in the write view only: read refuses its identifier
  kFieldNotWritten = 4,    // in the read view only: set and write refuse its identifier
  kFieldNoIdentifier = 8,  // a read-view field that is named by its write-view identifier
};

struct tFieldInfo {
  uint8_t lowestBit;
  uint8_t width;
  uint8_t flags;
};

// The identifier side of one record or read view (the key table runs parallel to the record table).
struct tKeyInfo {
  uint64_t fieldStarts;  // bit p set when a field begins at bit p
  uint32_t key;          // offset or identifier value, plus the read-side bit; kNoKey when none
  uint16_t firstField;   // index in the field table; fields in ascending lowest bit
  uint16_t fieldCount;
};
static_assert(sizeof(tKeyInfo) == 16);

inline constexpr uint32_t kNoKey = 0xFFFFFFFFu;

// Key to record lookup, chosen by the generator: a direct table over the offsets when they are
// dense, an open-addressing hash table otherwise.
struct tKeyLookup {
  const int16_t* slots;      // direct form: record index by rotated key; -1 = no key
  uint32_t first;            // direct form: (lowest offset) << 2
  uint32_t span;             // direct form: slot count (0 in the hash form)
  const int16_t* hashSlots;  // hash form: record index by hash slot; -1 = free
  const uint32_t* keys;      // hash form: the key held by each slot
  uint32_t multiplier;       // hash form: the key multiplier; 0 in the direct form
  uint32_t shift;            // hash form: 32 - log2(slot count)
  uint32_t mask;             // hash form: slot count - 1
};

// A run of records a walk visits one after another: count records of one layout (and, for the
// flush walk, one pulse mask) lying next to each other in the map object, the first at byte offset
// member. The generator emits one list of runs per walk, in record order, holding exactly the
// records (array elements) that walk reaches; it proves at compile time that each run's records
// are adjacent.
struct tWalkRun {
  uint32_t member;
  uint16_t count;
  uint8_t layout;  // tRecordLayout
  uint64_t pulseMask;
};

struct tWalkPlan {
  const tWalkRun* runs;
  uint32_t count;
};

// What set does with one identifier on a plain 32-bit shadowed register (no pending word, not an
// array), decoded by the generator: the record's place in the map object and the field. The
// generator files every such identifier set takes, and only those, in an open-addressing table of
// entry numbers; an identifier it does not find goes the general way.
struct tSetEntry {
  uint32_t identifier = kNoKey;  // kNoKey: entry 0, which every free slot names and nothing matches
  uint32_t mask = 0;             // the field's bits (the whole register: all 32)
  uint16_t member = 0;           // byte offset of the record in the map object
  uint8_t lowestBit = 0;
  bool flag = false;             // a one-bit field of type bool: any nonzero value sets it
};
static_assert(sizeof(tSetEntry) == 12);

struct tSetTable {
  const uint16_t* slots;     // entry number by slot; 0 = free
  const tSetEntry* entries;  // entry 0 names no identifier
  uint32_t multiplier;       // slot of an identifier: (identifier * multiplier) >> shift
  uint32_t shift;
  uint32_t mask;             // slot count - 1
};

// The table of a map that has none: one free slot.
inline constexpr uint16_t kNoSetSlots[1] = {0};
inline constexpr tSetEntry kNoSetEntries[1] = {};
inline constexpr tSetTable kNoSetTable = {kNoSetSlots, kNoSetEntries, 0, 31, 0};

struct tMapInfo {
  const tRecordInfo* records;
  uint32_t recordCount;  // records the walks visit; read views follow them
  const tKeyInfo* keys;  // one per record
  const tFieldInfo* fields;
  tKeyLookup lookup;
  const tAccessOps* access;
  uint32_t trailer;  // byte offset of the trailer in the map object
  bool startDirty;   // every shadowed register starts dirty
  const char* file;  // source file of the status codes
  const char* version;
  const char* oldestCompatibleVersion;
  // Register keys and whole-register identifiers carry no read-side bit; the field identifiers of
  // read-side registers still do, and must.
  bool readSideInFieldsOnly;
  // set's decoded identifiers (kNoSetTable when the map has none).
  tSetTable setTable;
  // The walks: flushRegMap (writable shadowed records on the bus), refreshRegMap (readable shadowed
  // records on the bus) and markDirtyRegMap (every shadowed record).
  tWalkPlan flushWalk;
  tWalkPlan refreshWalk;
  tWalkPlan dirtyWalk;
};

// What a map's data says, for tests that compare it with the counts a map description states.
struct tRegMapFacts {
  uint32_t registers;   // records (array elements counted one by one)
  uint32_t keys;        // registers reachable by identifier (getRegisterFormat keys)
  uint32_t fields;      // fields over all keys
  uint32_t getIds;      // identifiers get accepts (whole-register + field)
  uint32_t setIds;
  uint32_t readIds;
  uint32_t writeIds;
  uint32_t flushKeys;   // registers flush accepts
  uint32_t refreshKeys;
  uint32_t flushRegMapRecords;    // records flushRegMap visits
  uint32_t refreshRegMapRecords;  // records refreshRegMap visits
};

namespace engine {

// The record that key (offset and read-side bit) names, or -1.
inline int32_t findKey(const tKeyLookup& lookup, uint32_t key) {
  // The direct table holds (offset << 2) | read-side bit, counted from the lowest offset: the key
  // rotated left by two, so one comparison bounds it. A hash-form map has an empty direct table.
  const uint32_t index = ((key << 2) | (key >> 30)) - lookup.first;
  if (index < lookup.span) [[likely]] return lookup.slots[index];
  if (lookup.multiplier == 0) return -1;
  uint32_t slot = (key * lookup.multiplier) >> lookup.shift;
  while (lookup.hashSlots[slot] >= 0) {
    if (lookup.keys[slot] == key) return lookup.hashSlots[slot];
    slot = (slot + 1) & lookup.mask;
  }
  return -1;
}

void get(const tMapInfo& info, void* map, uint32_t identifier, unsigned long& value, tStatus& status, uint32_t index);
// set looks the identifier up in the map's decoded table first (setDecoded below), else goes the
// general way.
void set(const tMapInfo& info, void* map, uint32_t identifier, uint64_t value, tStatus& status, uint32_t index);
void read(const tMapInfo& info, void* map, uint32_t identifier, unsigned long& value, tStatus& status, uint32_t index);
void write(const tMapInfo& info, void* map, uint32_t identifier, uint64_t value, bool force, tStatus& status,
           uint32_t index);
void flush(const tMapInfo& info, void* map, uint32_t identifier, bool force, tStatus& status, uint32_t index);
void refresh(const tMapInfo& info, void* map, uint32_t identifier, tStatus& status, uint32_t index);
void getRegisterFormat(const tMapInfo& info, uint32_t identifier, unsigned int& count, FieldType* types,
                       unsigned long* masks, tStatus& status);
void flushRegMap(const tMapInfo& info, void* map, bool force, tStatus& status);
void refreshRegMap(const tMapInfo& info, void* map, tStatus& status);
void markDirtyRegMap(const tMapInfo& info, void* map);
// The shadowed record a set of identifier would change, as it stands (nothing for a name set refuses).
tKeptRecord keep(const tMapInfo& info, void* map, uint32_t identifier, uint32_t index);
// Puts a kept record back as it was kept.
void putBack(const tKeptRecord& kept);
// Recomputes every record from the trailer; self becomes every record's owner.
void reinitialize(const tMapInfo& info, void* map, tRegMap* self);

// The set rule of a 32-bit register without a pending word on a decoded identifier, the whole
// register taken as a field of 32 bits at bit 0.
[[gnu::always_inline]] inline void setDecoded(void* map, const tSetEntry& entry, uint64_t value) {
  const uint32_t bits =
      entry.flag ? (value != 0 ? entry.mask : 0) : static_cast<uint32_t>(value << entry.lowestBit) & entry.mask;
  tRecord32& r = *reinterpret_cast<tRecord32*>(static_cast<char*>(map) + entry.member);
  core::storeValue(r, (r.shadow & ~entry.mask) | bits, 0);
}

// A generated map's set: an identifier in the first slot it hashes to is set in the map's own code,
// its table known to the compiler; any other (a whole-register identifier with stray position bits
// too) goes through set.
[[gnu::always_inline]] inline void setInMap(const tMapInfo& info, void* map, uint32_t identifier, uint64_t value,
                                            tStatus& status, uint32_t index) {
  const tSetTable& table = info.setTable;
  const uint16_t number = table.slots[(identifier * table.multiplier) >> table.shift];
  const tSetEntry& entry = table.entries[number];
  // A free slot names entry 0, whose kNoKey the all-ones identifier would match.
  if (status.isFatal() || number == 0 || entry.identifier != identifier) [[unlikely]] {
    set(info, map, identifier, value, status, index);
    return;
  }
  setDecoded(map, entry, value);
}

// A composite's own per-register operations: -52005 (get and read also store 0), and for
// getRegisterFormat -52002 with count 0.
void refuseIdentifier(tStatus& status, const char* file);
void refuseFormat(unsigned int& count, tStatus& status, const char* file);

} // namespace engine

} // namespace arm
