// Checks shared by the tests of generated register maps. Every check is one compiled routine that
// works on the map interface (arm::tRegMap) and the map's generated tables; a test names a map with
// a small record (MapKind) and states what the map's description says as data (MapSpec). Nothing
// here is instantiated per map beyond MapKind's build function, so a test file of many maps compiles
// as fast as its tables.
//
// Writing a map test:
//
//   TEST(MyMaps, Thing) {
//     qxtest::checkMap(qxtest::mapKind<nThingRegMap::tThingRegMap>(), {
//         {{0x0, 'B', false, "0:8, 8:1", "7:0; 8"},          // registers in record order
//          {0x4, 'R', true, "0:64", "63:0"},
//          {0x10, 'W', false, "0:16", "15:0", 4, 0x8}},      // an array of 4 at stride 8
//         {{0x0, 'B', 0x100, true}},                         // pulse bits: offset, side, mask, pending
//         {7, 4, 7, 4, 2, 2, 3},                             // identifiers accepted per operation
//         12, "1.0.0a1", "1.0.0a1"},                         // field count, version strings
//       0x40);                                               // identifiers tried below this offset
//   }
//
// checkMap compares the map with the description:
// - record order: the generated record table against the rows (offset, side, width, array shape,
//   shadowless);
// - identifiers: it tries every identifier below the limit (both sides, every field position, the
//   whole-register form) on each operation and counts what each accepts (AcceptedCounts); the
//   generated facts must agree;
// - fields: getRegisterFormat of every row's key against the row's fields, written in either
//   notation or both (the two must agree); one entry short of room gives -52019;
// - walks: markDirtyRegMap + flushRegMap writes the write sides, refreshRegMap reads the readable
//   registers, each in record order with array elements in turn, as address lists (Touch);
// - pulse bits: every write side set to all ones and flushed sends all ones once and keeps only the
//   non-pulse bits (pending pulses wait beside the shadow until the write);
// - reads: every readable register reads its whole word once; a write side at the same offset keeps
//   its own shadow;
// - off-bus registers: set and get work on the shadow, every transfer gives -52006 and reaches
//   nothing, and the walks pass over them;
// - markDirtyRegMap and reinitialize over every record and element.
//
// A map whose accessor is not a bus accessor (qxvyr::kernel::IIoAccessor) is built by its own
// function: fill MapKind with a build (and, if it places more than the map, a destroy) that puts the
// map on something forwarding to the recording bus. Instruction-framework maps take
// qxtest::instructionMapKind<Map>() (support/instruction_map_rig.h).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "register_access/regmap.h"
#include "register_access/regmap_tables.h"
#include "support/recording_accessor.h"

namespace qxtest {

inline constexpr int64_t kInvalidArgument = -52005;
inline constexpr int64_t kNotProvided = -52002;

// ---- The map under check --------------------------------------------------------------------------

// What the checks need of one generated map: its tables and how to build one.
struct MapKind {
  const arm::tMapInfo* info;
  const arm::tRegMapFacts* facts;
  size_t size;  // bytes build places
  // Builds the map in storage (size bytes, suitably aligned) on bus; returns the map, whose
  // address is the map object's.
  arm::tRegMap* (*build)(void* storage, RecordingAccessor& bus, uint32_t base, uint32_t windowOffset,
                         uint32_t windowSize);
  // Destroys what build placed; null: the map's own destructor.
  void (*destroy)(void* storage) = nullptr;
  // The map's accessor moves 64-bit words (instruction-framework maps): every access reaches the
  // bus as a 64-bit one, and a register's width shows in its data (a 32-bit write zero-extended, a
  // 32-bit read keeping the low half of the word).
  bool wordAccessor = false;
};

template <class Map>
MapKind mapKind() {
  static_assert(std::is_same_v<typename Map::tAccessor, qxvyr::kernel::IIoAccessor>,
                "a map of another accessor kind fills MapKind with its own build function");
  return {&Map::kRegMapInfo, &Map::kRegMapFacts, sizeof(Map),
          [](void* storage, RecordingAccessor& bus, uint32_t base, uint32_t windowOffset,
             uint32_t windowSize) -> arm::tRegMap* { return new (storage) Map(&bus, base, windowOffset, windowSize); }};
}

// One-line forms of a map's identifier operations that return the status code (get and read return
// the value, 0xBAD where the map left it alone, and give the code through code).
class MapCalls {
public:
  explicit MapCalls(arm::tRegMap* map = nullptr) : target_(map) {}
  int64_t set(uint32_t id, uint64_t value, uint32_t index = 0);
  uint64_t get(uint32_t id, int64_t* code = nullptr, uint32_t index = 0);
  int64_t write(uint32_t id, uint64_t value, bool force = false, uint32_t index = 0);
  uint64_t read(uint32_t id, int64_t* code = nullptr, uint32_t index = 0);
  int64_t flush(uint32_t id, bool force = false, uint32_t index = 0);
  int64_t refresh(uint32_t id, uint32_t index = 0);

protected:
  arm::tRegMap* target_;
};

// A map of kind built on its own recording bus, destroyed with the holder.
class BuiltMap : public MapCalls {
public:
  explicit BuiltMap(const MapKind& kind, uint32_t base = 0x40000, uint32_t windowOffset = 0,
                    uint32_t windowSize = 0xFFFFFFFF);
  ~BuiltMap();
  BuiltMap(const BuiltMap&) = delete;
  BuiltMap& operator=(const BuiltMap&) = delete;

  RecordingAccessor bus;
  arm::tRegMap& map() { return *target_; }
  const void* object() const { return target_; }

private:
  MapKind kind_;
  std::unique_ptr<std::max_align_t[]> storage_;
};

// A map of a known class at Base on a recording bus with a full window, with the one-line forms of
// its operations and its typed registers (map.someRegister).
template <class Map, uint32_t Base>
struct MapOnBus : MapCalls {
  static constexpr uint32_t kBase = Base;
  RecordingAccessor bus;
  Map map{&bus, Base, 0, 0xFFFFFFFF};
  MapOnBus() { target_ = &map; }
};

// A composite (or any map without tables) as a MapKind, for the checks that only build maps
// (countAccepted, BuiltMap).
template <class Composite>
MapKind compositeKind() {
  return {nullptr, nullptr, sizeof(Composite),
          [](void* storage, RecordingAccessor& bus, uint32_t base, uint32_t windowOffset,
             uint32_t windowSize) -> arm::tRegMap* {
            return new (storage) Composite(&bus, base, windowOffset, windowSize);
          }};
}

// ---- What a description states -------------------------------------------------------------------

// How many identifiers (or register keys) each operation of a map accepts.
struct AcceptedCounts {
  uint32_t get = 0, set = 0, read = 0, write = 0;  // field and whole-register identifiers
  uint32_t flush = 0, refresh = 0, format = 0;     // register keys
  bool operator==(const AcceptedCounts&) const = default;
};
void PrintTo(const AcceptedCounts& c, std::ostream* out);

// Tries every identifier a map could define for the offsets below limit (in steps of step), on both
// sides and at every field position, and counts what each operation takes: anything but -52005 (for
// getRegisterFormat anything but -52002). Field identifiers with bit 31 set are not counted twice:
// the whole-register identifier is tried once per key. Arrays are tried at element 0.
AcceptedCounts countAccepted(const MapKind& kind, uint32_t limit, uint32_t step = 4);

// The operations that take one identifier, each tried on a fresh map, as letters in this order:
// g get, s set, r read, w write, f flush, h refresh (anything but -52005), F getRegisterFormat
// (anything but -52002). For maps whose identifiers are not their offsets (identifier values, read
// views, read sides named whole without bit 30), checked against a table of identifiers.
std::string operationsTaking(const MapKind& kind, uint32_t id);

inline constexpr uint32_t kKeyFromOffset = 0xFFFFFFFFu;
inline constexpr uint32_t kNoIdentifier = 0xFFFFFFFEu;

// One register as a map's description gives it, in record order: offset (of element 0), side ('R'
// read side, 'W' write side that cannot be read back, 'B' write side readable back), width, and
// its fields in either notation or both: lowest bit and width ("0:8, 8:1, 13-15:1", a run a-b:1
// being the one-bit fields from a to b) and most and least significant bit ("7:0; 8; 15:13" or
// "0-26" for one-bit fields). An array gives its element count and stride; a shadowless register
// says so; a register named by an identifier value rather than its offset gives that value, and one
// that only the walks reach gives kNoIdentifier. An off-bus register keeps its identifiers and
// shadow but never reaches the bus.
struct RegisterRow {
  uint32_t offset;
  char access;
  bool is64;
  const char* lowWidth;
  const char* msbLsb;
  uint32_t count = 1;
  uint32_t stride = 0;
  bool shadowless = false;
  uint32_t key = kKeyFromOffset;
  bool offBus = false;
};

// The row of a register that keeps its identifiers and shadow but never reaches the bus.
inline RegisterRow offBus(RegisterRow row) {
  row.offBus = true;
  return row;
}

// The pulse mask of a register, and whether its pulse bits wait in a pending word.
struct PulseShape {
  uint32_t offset;
  char access;
  uint64_t mask;
  bool pending;
  bool operator==(const PulseShape&) const = default;
};
void PrintTo(const PulseShape& p, std::ostream* out);

// What a map's description states: its registers in record order, its pulse bits, how many
// identifiers each operation takes, its field count and its version strings; step is the distance
// between the offsets the identifier count tries (4 for byte offsets, 1 for register indices), and
// startsDirty whether a new map's registers are dirty (instruction-target maps).
struct MapSpec {
  std::vector<RegisterRow> registers;
  std::vector<PulseShape> pulses;
  AcceptedCounts accepted;
  uint32_t fields;
  const char* version;
  const char* oldest;
  uint32_t step = 4;
  bool startsDirty = false;
};

// Checks a generated map against its description (see the top of this file); identifiers are tried
// over the offsets below limit.
void checkMap(const MapKind& kind, const MapSpec& spec, uint32_t limit);

// ---- Value cases ---------------------------------------------------------------------------------------

// One operation by identifier.
struct MapStep {
  enum Op { Set, Write, WriteForced, Flush, FlushForced, Read };
  Op op;
  uint32_t id;
  uint64_t value = 0;
};

// How one register takes a value: it is preset (refreshed from the bus, unless the preset is 0), the
// steps run by identifier, then the typed operation if any, all under one status; then the register
// holds shadow, pending and dirty, the words written reached its bus address in that order, and the
// status holds code.
struct ValueCase {
  const char* what;
  uint32_t key;  // of the register checked: offset, with bit 30 on a read side
  uint32_t preset;
  std::vector<MapStep> steps;
  uint64_t shadow;
  uint64_t pending;
  bool dirty;
  std::vector<uint64_t> written;
  void (*typed)(arm::tRegMap& map, nQXAPALS100::tStatus& status) = nullptr;
  int64_t code = 0;
};

// Runs each case on a new map of kind built at base.
void checkValueCases(const MapKind& kind, uint32_t base, const std::vector<ValueCase>& cases);

// What each operation says to one identifier: the codes of get (which must then give 0 unless it
// took the identifier), set, flush and refresh.
struct IdentifierCase {
  uint32_t id;
  int64_t get, set, flush, refresh;
};
void checkIdentifierCases(MapCalls& map, std::initializer_list<IdentifierCase> cases);

// One operation on one identifier and element index, and the code it gives; a get or read that
// fails must give 0.
enum class MapOperation { Get, Set, Read, Write, Flush, Refresh };
struct OperationCase {
  const char* what;
  MapOperation op;
  uint32_t id;
  uint32_t index;
  int64_t code;
};
void checkOperationCases(arm::tRegMap& map, std::initializer_list<OperationCase> cases);

// ---- The pieces, for tests of their own --------------------------------------------------------------

// One record as the generated tables describe it.
struct RecordShape {
  uint32_t offset;
  char access;  // 'R', 'W' or 'B' (both: read-write)
  bool is64 = false;
  uint32_t count = 1;
  uint32_t stride = 0;
  bool shadowless = false;
  bool offBus = false;
  bool operator==(const RecordShape&) const = default;
};
void PrintTo(const RecordShape& r, std::ostream* out);

std::vector<RecordShape> recordShapes(const arm::tMapInfo& info);
std::vector<PulseShape> pulseShapes(const arm::tMapInfo& info);

// Shadow, pending word and dirty flag of record i (array element element), whatever its layout.
struct RecordState {
  uint64_t shadow = 0;
  uint64_t pending = 0;
  bool dirty = false;
  uint32_t busAddress = 0;
  bool inWindow = false;
};
RecordState recordState(const arm::tMapInfo& info, const void* map, uint32_t i, uint32_t element = 0);

// The addresses a walk touched, in order, with the kind of access.
struct Touch {
  uint32_t address;
  bool is64;
  bool operator==(const Touch&) const = default;
};
void PrintTo(const Touch& t, std::ostream* out);

std::vector<Touch> touches(const std::vector<Access>& log);

// What markDirtyRegMap followed by an unforced flushRegMap writes, and what refreshRegMap reads, on
// a map built at base. A map whose registers do not start dirty must write nothing before the mark,
// and a second flush must write nothing (either shows as an extra touch at 0xDEADDEAD).
std::vector<Touch> flushWalk(const MapKind& kind, uint32_t base, bool startsDirty = false);
std::vector<Touch> refreshWalk(const MapKind& kind, uint32_t base);

// Builds the expected walk from offsets relative to base.
std::vector<Touch> at(uint32_t base, std::initializer_list<uint32_t> offsets, std::initializer_list<uint32_t> wide = {});

// ---- Composites -----------------------------------------------------------------------------------

// One leaf map inside a composite: its tables and the object.
struct LeafMap {
  const arm::tMapInfo* info;
  const void* map;
};

template <class Map>
LeafMap leafMap(const Map& map) {
  return {&Map::kRegMapInfo, &map};
}

// The dirty flags set over every register (every array element) of the leaves, and every bit any of
// their shadows or pending words holds.
uint32_t dirtyFlags(const std::vector<LeafMap>& leaves);
uint64_t shadowBits(const std::vector<LeafMap>& leaves);

// A composite's own operations: get, set, read, write, flush and refresh refuse every identifier
// with -52005 (get and read storing 0), getRegisterFormat gives -52002 and count 0; with an error
// already in the status nothing changes and the walks reach no member (bus sees no access).
void checkCompositeOperations(arm::tRegMap& map, RecordingAccessor& bus);

// Field masks, in ascending lowest bit as written, from "low:width" or "msb:lsb" text.
std::vector<uint64_t> masksFromLowWidth(const char* text);
std::vector<uint64_t> masksFromMsbLsb(const char* text);

} // namespace qxtest
