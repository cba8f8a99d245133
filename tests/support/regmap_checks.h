// Checks shared by the tests of generated register maps: what a map accepts over the whole
// identifier space, the order of its walks, and its records as the generated tables lay them out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "register_access/regmap.h"
#include "register_access/regmap_tables.h"
#include "support/recording_accessor.h"

namespace qxtest {

inline constexpr int64_t kInvalidArgument = -52005;
inline constexpr int64_t kNotProvided = -52002;

// How many identifiers (or register keys) each operation of a map accepts.
struct AcceptedCounts {
  uint32_t get = 0, set = 0, read = 0, write = 0;  // field and whole-register identifiers
  uint32_t flush = 0, refresh = 0, format = 0;     // register keys
  bool operator==(const AcceptedCounts&) const = default;
};

inline void PrintTo(const AcceptedCounts& c, std::ostream* out) {
  *out << "{get " << c.get << ", set " << c.set << ", read " << c.read << ", write " << c.write << ", flush "
       << c.flush << ", refresh " << c.refresh << ", format " << c.format << "}";
}

// Tries every identifier a map could define for the offsets below limit (in steps of step), on both
// sides and at every field position, and counts what each operation takes: anything but -52005 (for
// getRegisterFormat anything but -52002). Field identifiers with bit 31 set are not counted twice:
// the whole-register identifier is tried once per key.
template <class Map>
AcceptedCounts countAccepted(uint32_t limit, uint32_t step = 4) {
  RecordingAccessor bus;
  Map map(&bus, 0x1000, 0, 0xFFFFFFFF);
  AcceptedCounts counts;
  auto takes = [](auto&& operation) {
    nQXAPALS100::tStatus status;
    operation(status);
    return status.getCode() != kInvalidArgument;
  };
  for (uint32_t offset = 0; offset < limit; offset += step) {
    for (uint32_t side : {0u, arm::kIdReadSide}) {
      const uint32_t key = offset | side;
      std::vector<uint32_t> ids{key | arm::kIdWholeRegister};
      for (uint32_t position = 0; position < 64; ++position) ids.push_back(arm::fieldIdentifier(key, position));
      for (uint32_t id : ids) {
        unsigned long value = 0;
        counts.get += takes([&](auto& s) { map.get(id, value, s, 0); });
        counts.set += takes([&](auto& s) { map.set(id, 0, s, 0); });
        counts.read += takes([&](auto& s) { map.read(id, value, s, 0); });
        counts.write += takes([&](auto& s) { map.write(id, 0, false, s, 0); });
      }
      counts.flush += takes([&](auto& s) { map.flush(key, false, s, 0); });
      counts.refresh += takes([&](auto& s) { map.refresh(key, s, 0); });
      unsigned int count = 64;
      arm::FieldType types[64];
      unsigned long masks[64];
      nQXAPALS100::tStatus status;
      map.getRegisterFormat(key, count, types, masks, status);
      counts.format += status.getCode() != kNotProvided;
    }
  }
  return counts;
}

// A map at Base on a recording bus with a full window, and one-line forms of its operations that
// return the status code (get and read return the value, 0xBAD where the map left it alone, and
// give the code through code).
template <class Map, uint32_t Base>
struct MapOnBus {
  static constexpr uint32_t kBase = Base;
  RecordingAccessor bus;
  Map map{&bus, Base, 0, 0xFFFFFFFF};

  int64_t set(uint32_t id, uint64_t value) {
    nQXAPALS100::tStatus s;
    map.set(id, value, s, 0);
    return s.getCode();
  }
  uint64_t get(uint32_t id, int64_t* code = nullptr) {
    nQXAPALS100::tStatus s;
    unsigned long value = 0xBAD;
    map.get(id, value, s, 0);
    if (code != nullptr) *code = s.getCode();
    return value;
  }
  int64_t write(uint32_t id, uint64_t value, bool force = false) {
    nQXAPALS100::tStatus s;
    map.write(id, value, force, s, 0);
    return s.getCode();
  }
  uint64_t read(uint32_t id, int64_t* code = nullptr) {
    nQXAPALS100::tStatus s;
    unsigned long value = 0xBAD;
    map.read(id, value, s, 0);
    if (code != nullptr) *code = s.getCode();
    return value;
  }
  int64_t flush(uint32_t id, bool force = false) {
    nQXAPALS100::tStatus s;
    map.flush(id, force, s, 0);
    return s.getCode();
  }
  int64_t refresh(uint32_t id) {
    nQXAPALS100::tStatus s;
    map.refresh(id, s, 0);
    return s.getCode();
  }
};

// One record as the generated tables describe it: its offset and which side it is.
struct RecordShape {
  uint32_t offset;
  char access;  // 'R', 'W' or 'B' (both: read-write)
  bool is64 = false;
  bool operator==(const RecordShape&) const = default;
};

inline void PrintTo(const RecordShape& r, std::ostream* out) {
  *out << "{0x" << std::hex << r.offset << std::dec << " " << r.access << (r.is64 ? " 64" : "") << "}";
}

inline std::vector<RecordShape> recordShapes(const arm::tMapInfo& info) {
  std::vector<RecordShape> shapes;
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const arm::tRecordInfo& r = info.records[i];
    const bool readable = r.flags & arm::kRecordReadable;
    const bool writable = r.flags & arm::kRecordWritable;
    const bool is64 = r.layout == arm::kLayout64 || r.layout == arm::kLayout64Pending;
    shapes.push_back({r.offset, readable && writable ? 'B' : readable ? 'R' : 'W', is64});
  }
  return shapes;
}

// The pulse mask of each record, and whether its pulse bits wait in a pending word.
struct PulseShape {
  uint32_t offset;
  char access;
  uint64_t mask;
  bool pending;
  bool operator==(const PulseShape&) const = default;
};

inline void PrintTo(const PulseShape& p, std::ostream* out) {
  *out << "{0x" << std::hex << p.offset << " " << p.access << " mask 0x" << p.mask << std::dec
       << (p.pending ? " pending" : " shadow") << "}";
}

inline std::vector<PulseShape> pulseShapes(const arm::tMapInfo& info) {
  std::vector<PulseShape> shapes;
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const arm::tRecordInfo& r = info.records[i];
    if (r.pulseMask == 0) continue;
    const bool readable = r.flags & arm::kRecordReadable;
    const bool pending = r.layout == arm::kLayout32Pending || r.layout == arm::kLayout64Pending;
    shapes.push_back({r.offset, readable ? 'B' : 'W', r.pulseMask, pending});
  }
  return shapes;
}

// Shadow, pending word and dirty flag of record i, whatever its layout.
struct RecordState {
  uint64_t shadow = 0;
  uint64_t pending = 0;
  bool dirty = false;
  uint32_t busAddress = 0;
};

inline RecordState recordState(const arm::tMapInfo& info, const void* map, uint32_t i) {
  const arm::tRecordInfo& r = info.records[i];
  const char* at = static_cast<const char*>(map) + r.member;
  RecordState s;
  switch (r.layout) {
  case arm::kLayout32: {
    auto* rec = reinterpret_cast<const arm::tRecord32*>(at);
    s = {rec->shadow, 0, rec->dirty, rec->busAddress};
    break;
  }
  case arm::kLayout32Pending: {
    auto* rec = reinterpret_cast<const arm::tRecord32Pending*>(at);
    s = {rec->shadow, rec->pending, rec->dirty, rec->busAddress};
    break;
  }
  case arm::kLayout64: {
    auto* rec = reinterpret_cast<const arm::tRecord64*>(at);
    s = {rec->shadow, 0, rec->dirty, rec->busAddress};
    break;
  }
  case arm::kLayout64Pending: {
    auto* rec = reinterpret_cast<const arm::tRecord64Pending*>(at);
    s = {rec->shadow, rec->pending, rec->dirty, rec->busAddress};
    break;
  }
  default:
    break;
  }
  return s;
}

// The addresses a walk touched, in order, with the kind of access.
struct Touch {
  uint32_t address;
  bool is64;
  bool operator==(const Touch&) const = default;
};

inline void PrintTo(const Touch& t, std::ostream* out) {
  *out << "0x" << std::hex << t.address << std::dec << (t.is64 ? "/64" : "");
}

inline std::vector<Touch> touches(const std::vector<Access>& log) {
  std::vector<Touch> result;
  for (const Access& a : log) {
    result.push_back({a.address, a.kind == Access::Read64 || a.kind == Access::Write64});
  }
  return result;
}

// What markDirtyRegMap followed by an unforced flushRegMap writes, and what refreshRegMap reads,
// on a map built at base.
template <class Map>
std::vector<Touch> flushWalk(uint32_t base) {
  RecordingAccessor bus;
  Map map(&bus, base, 0, 0xFFFFFFFF);
  nQXAPALS100::tStatus status;
  map.flushRegMap(false, status);  // nothing is dirty yet: no access
  map.markDirtyRegMap();
  map.flushRegMap(false, status);
  std::vector<Touch> result = touches(bus.log());
  map.flushRegMap(false, status);  // clean again: no access
  if (bus.log().size() != result.size()) result.push_back({0xDEADDEAD, false});
  return result;
}

template <class Map>
std::vector<Touch> refreshWalk(uint32_t base) {
  RecordingAccessor bus;
  Map map(&bus, base, 0, 0xFFFFFFFF);
  nQXAPALS100::tStatus status;
  map.refreshRegMap(status);
  return touches(bus.log());
}

// Builds the expected walk from offsets relative to base.
inline std::vector<Touch> at(uint32_t base, std::initializer_list<uint32_t> offsets,
                             std::initializer_list<uint32_t> wide = {}) {
  std::vector<Touch> result;
  for (uint32_t offset : offsets) {
    bool is64 = false;
    for (uint32_t w : wide) is64 |= w == offset;
    result.push_back({base + offset, is64});
  }
  return result;
}

// One register as a map's description gives it, in record order: offset, side ('R' read side, 'W'
// write side that cannot be read back, 'B' write side readable back), width, and its fields in
// either notation or both: lowest bit and width ("0:8, 8:1, 13-15:1", a run a-b:1 being the one-bit
// fields from a to b) and most and least significant bit ("7:0; 8; 15:13" or "0-26" for one-bit
// fields).
struct RegisterRow {
  uint32_t offset;
  char access;
  bool is64;
  const char* lowWidth;
  const char* msbLsb;
};

// What a map's description states: its registers in record order, its pulse bits, how many
// identifiers each operation takes, its field count and its version strings.
struct MapSpec {
  std::vector<RegisterRow> registers;
  std::vector<PulseShape> pulses;
  AcceptedCounts accepted;
  uint32_t fields;
  const char* version;
  const char* oldest;
};

namespace detail {

inline std::vector<std::string> splitFields(const char* text) {
  std::vector<std::string> tokens;
  std::string token;
  for (const char* c = text; ; ++c) {
    if (*c == ',' || *c == ';' || *c == 0) {
      size_t first = token.find_first_not_of(' ');
      size_t last = token.find_last_not_of(' ');
      if (first != std::string::npos) tokens.push_back(token.substr(first, last - first + 1));
      token.clear();
      if (*c == 0) break;
    } else {
      token += *c;
    }
  }
  return tokens;
}

inline uint64_t bits(uint32_t low, uint32_t width) {
  return (width >= 64 ? ~uint64_t{0} : ((uint64_t{1} << width) - 1)) << low;
}

} // namespace detail

// Field masks, in ascending lowest bit as written, from "low:width" text.
inline std::vector<uint64_t> masksFromLowWidth(const char* text) {
  std::vector<uint64_t> masks;
  for (const std::string& t : detail::splitFields(text)) {
    unsigned a = 0, b = 0, w = 0;
    if (std::sscanf(t.c_str(), "%u-%u:%u", &a, &b, &w) == 3) {
      for (unsigned bit = a; bit <= b; ++bit) masks.push_back(detail::bits(bit, w));
    } else if (std::sscanf(t.c_str(), "%u:%u", &a, &w) == 2) {
      masks.push_back(detail::bits(a, w));
    } else {
      ADD_FAILURE() << "bad field " << t;
    }
  }
  return masks;
}

// The same from "msb:lsb" text.
inline std::vector<uint64_t> masksFromMsbLsb(const char* text) {
  std::vector<uint64_t> masks;
  for (const std::string& t : detail::splitFields(text)) {
    unsigned a = 0, b = 0;
    if (std::sscanf(t.c_str(), "%u-%u", &a, &b) == 2) {
      for (unsigned bit = a; bit <= b; ++bit) masks.push_back(detail::bits(bit, 1));
    } else if (std::sscanf(t.c_str(), "%u:%u", &a, &b) == 2) {
      masks.push_back(detail::bits(b, a - b + 1));
    } else if (std::sscanf(t.c_str(), "%u", &a) == 1) {
      masks.push_back(detail::bits(a, 1));
    } else {
      ADD_FAILURE() << "bad field " << t;
    }
  }
  return masks;
}

inline arm::FieldType typeOfMask(uint64_t mask) {
  uint32_t width = 0;
  for (; mask != 0; mask &= mask - 1) ++width;
  return arm::fieldTypeOfWidth(width);
}

// Checks a generated map against its description, through its tables and through its behaviour:
// record order, the order of both walks, what markDirtyRegMap and reinitialize do, each register's
// pulse bits, 64-bit registers, read and write sides that share an offset, and every identifier the
// map accepts (tried over the offsets below limit).
template <class Map>
void checkMap(const MapSpec& spec, uint32_t limit) {
  constexpr uint32_t kBase = 0x40000;
  const arm::tMapInfo& info = Map::kRegMapInfo;
  std::vector<RecordShape> records;
  for (const RegisterRow& row : spec.registers) records.push_back({row.offset, row.access, row.is64});
  EXPECT_EQ(recordShapes(info), records);
  EXPECT_EQ(pulseShapes(info), spec.pulses);
  EXPECT_EQ(countAccepted<Map>(limit), spec.accepted);
  const arm::tRegMapFacts& facts = Map::kRegMapFacts;
  EXPECT_EQ(facts.registers, records.size());
  EXPECT_EQ(facts.fields, spec.fields);
  EXPECT_EQ(facts.getIds, spec.accepted.get);
  EXPECT_EQ(facts.setIds, spec.accepted.set);
  EXPECT_EQ(facts.readIds, spec.accepted.read);

  // Fields: getRegisterFormat of each register's key gives the fields of both notations, in
  // ascending lowest bit, each with the type its width implies; one entry short gives -52019.
  {
    RecordingAccessor bus;
    const Map map(&bus, kBase, 0, 0xFFFFFFFF);
    for (const RegisterRow& row : spec.registers) {
      const uint32_t key = row.offset | (row.access == 'R' ? arm::kIdReadSide : 0);
      std::vector<uint64_t> expected;
      if (row.lowWidth != nullptr) expected = masksFromLowWidth(row.lowWidth);
      if (row.msbLsb != nullptr) {
        if (row.lowWidth != nullptr) {
          EXPECT_EQ(masksFromMsbLsb(row.msbLsb), expected) << "the two notations differ at key 0x" << std::hex << key;
        }
        expected = masksFromMsbLsb(row.msbLsb);
      }
      unsigned int count = 64;
      arm::FieldType types[64];
      unsigned long masks[64];
      nQXAPALS100::tStatus status;
      map.getRegisterFormat(key, count, types, masks, status);
      EXPECT_EQ(status.getCode(), 0);
      ASSERT_EQ(count, expected.size()) << "key 0x" << std::hex << key;
      for (uint32_t f = 0; f < count; ++f) {
        EXPECT_EQ(masks[f], expected[f]) << "key 0x" << std::hex << key << " field " << std::dec << f;
        EXPECT_EQ(types[f], typeOfMask(expected[f])) << "key 0x" << std::hex << key << " field " << std::dec << f;
      }
      unsigned int shortCount = count - 1;
      nQXAPALS100::tStatus shortStatus;
      map.getRegisterFormat(key | arm::kIdWholeRegister, shortCount, types, masks, shortStatus);
      EXPECT_EQ(shortStatus.getCode(), -52019);
      EXPECT_EQ(shortCount, count - 1);
    }
  }

  // Walks: the write sides, then the readable registers, each in record order.
  std::vector<Touch> writes, reads;
  for (const RecordShape& r : records) {
    if (r.access != 'R') writes.push_back({kBase + r.offset, r.is64});
    if (r.access != 'W') reads.push_back({kBase + r.offset, r.is64});
  }
  EXPECT_EQ(flushWalk<Map>(kBase), writes);
  EXPECT_EQ(refreshWalk<Map>(kBase), reads);

  RecordingAccessor bus;
  Map map(&bus, kBase, 0, 0xFFFFFFFF);
  EXPECT_STREQ(map.getVersion(), spec.version);
  EXPECT_STREQ(map.getOldestCompatibleVersion(), spec.oldest);
  map.markDirtyRegMap();
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    EXPECT_TRUE(recordState(info, &map, i).dirty) << "record " << i;
    EXPECT_EQ(recordState(info, &map, i).busAddress, kBase + info.records[i].offset) << "record " << i;
  }

  // Every write side: set to all ones, flushed; the pulse bits leave the shadow, nothing else does.
  // Register keys are offsets; a read side adds bit 30.
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const RecordShape r = records[i];
    if (r.access == 'R') continue;
    uint64_t pulse = 0;
    bool pending = false;
    for (const PulseShape& p : spec.pulses) {
      if (p.offset == r.offset) {
        pulse = p.mask;
        pending = p.pending;
      }
    }
    const uint64_t ones = r.is64 ? ~uint64_t{0} : 0xFFFFFFFFull;
    const uint32_t whole = arm::kIdWholeRegister | r.offset;
    Map fresh(&bus, kBase, 0, 0xFFFFFFFF);
    bus.clearLog();
    nQXAPALS100::tStatus status;
    fresh.set(whole, ones, status, 0);
    RecordState s = recordState(info, &fresh, i);
    EXPECT_TRUE(s.dirty) << std::hex << r.offset;
    EXPECT_EQ(s.shadow, pending ? ones & ~pulse : ones) << std::hex << r.offset;
    EXPECT_EQ(s.pending, pending ? pulse : 0) << std::hex << r.offset;
    unsigned long value = 0;
    fresh.get(whole, value, status, 0);
    EXPECT_EQ(value, pending ? ones & ~pulse : ones) << std::hex << r.offset;
    fresh.flush(whole, false, status, 0);
    fresh.flush(whole, true, status, 0);
    EXPECT_EQ(status.getCode(), 0);
    const Access::Kind kind = r.is64 ? Access::Write64 : Access::Write32;
    EXPECT_EQ(bus.log(), (std::vector<Access>{{kind, kBase + r.offset, ones}, {kind, kBase + r.offset, ones & ~pulse}}))
        << std::hex << r.offset;
    s = recordState(info, &fresh, i);
    EXPECT_FALSE(s.dirty);
    EXPECT_EQ(s.shadow, ones & ~pulse) << std::hex << r.offset;
    EXPECT_EQ(s.pending, 0u);
  }

  // Every readable register reads the whole word (64 bits where it is 64 bits wide); where a write
  // side shares the offset, it keeps its own shadow.
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const RecordShape r = records[i];
    if (r.access == 'W') continue;
    const uint64_t word = r.is64 ? 0x0123456789ABCDEFull : 0x89ABCDEFull;
    const uint32_t readWhole = arm::kIdWholeRegister | r.offset | (r.access == 'R' ? arm::kIdReadSide : 0);
    Map fresh(&bus, kBase, 0, 0xFFFFFFFF);
    nQXAPALS100::tStatus status;
    bool split = false;
    for (const RecordShape& other : records) split |= other.offset == r.offset && other.access == 'W';
    uint64_t writePulse = 0;  // a successful write leaves the write side without its pulse bits
    for (const PulseShape& p : spec.pulses) {
      if (p.offset == r.offset && p.access == 'W') writePulse = p.mask;
    }
    if (split) fresh.write(arm::kIdWholeRegister | r.offset, 0x5A5A5A5A, true, status, 0);
    bus.poke(kBase + r.offset, word);
    bus.clearLog();
    unsigned long value = 0;
    fresh.read(readWhole, value, status, 0);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(value, word) << std::hex << r.offset;
    EXPECT_EQ(bus.log().size(), 1u);
    if (!bus.log().empty()) {
      EXPECT_EQ(bus.log()[0].kind, r.is64 ? Access::Read64 : Access::Read32);
    }
    if (split) {
      fresh.get(arm::kIdWholeRegister | r.offset, value, status, 0);
      EXPECT_EQ(value, 0x5A5A5A5Au & ~writePulse) << "write side at 0x" << std::hex << r.offset;
    }
  }

  // reinitialize: every shadow and pending word 0, every register clean, addresses from the trailer.
  map.reinitialize();
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    RecordState s = recordState(info, &map, i);
    EXPECT_FALSE(s.dirty);
    EXPECT_EQ(s.shadow, 0u);
    EXPECT_EQ(s.pending, 0u);
  }
}

} // namespace qxtest
