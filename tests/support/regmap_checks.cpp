/*
 * Checks register maps against tables that describe them: a map is built in raw storage over a
 * recording bus, driven by identifiers, and judged by its status codes, its records and the logged
 * accesses. checkMap is the main path; it compares the record shapes first and stops if they
 * differ, because the later checks use a row's position as the index of the map's record. Record
 * state is read straight from the map's memory by the layouts in its tMapInfo, so the map's own
 * get is not trusted to report it. The checks build new maps for separate cases, so shadows, dirty
 * flags and logs do not carry over.
 */
#include "support/regmap_checks.h"

#include <cstdio>
#include <string>
#include <utility>

namespace qxtest {

using nQXAPALS100::tStatus;

// ---- The map under check --------------------------------------------------------------------------

int64_t MapCalls::set(uint32_t id, uint64_t value, uint32_t index) {
  // A new status for each call, so an error from an earlier call cannot reach this one.
  tStatus s;
  target_->set(id, value, s, index);
  return s.getCode();
}

uint64_t MapCalls::get(uint32_t id, int64_t* code, uint32_t index) {
  tStatus s;
  // Starts at 0xBAD so that a call that leaves the value untouched is not taken for one that
  // stored 0.
  unsigned long value = 0xBAD;
  target_->get(id, value, s, index);
  if (code != nullptr) *code = s.getCode();
  return value;
}

int64_t MapCalls::write(uint32_t id, uint64_t value, bool force, uint32_t index) {
  tStatus s;
  target_->write(id, value, force, s, index);
  return s.getCode();
}

uint64_t MapCalls::read(uint32_t id, int64_t* code, uint32_t index) {
  tStatus s;
  unsigned long value = 0xBAD;
  target_->read(id, value, s, index);
  if (code != nullptr) *code = s.getCode();
  return value;
}

int64_t MapCalls::flush(uint32_t id, bool force, uint32_t index) {
  tStatus s;
  target_->flush(id, force, s, index);
  return s.getCode();
}

int64_t MapCalls::refresh(uint32_t id, uint32_t index) {
  tStatus s;
  target_->refresh(id, s, index);
  return s.getCode();
}

// Rounds the storage up to whole max_align_t elements, which gives it the alignment placement new
// needs: with 16-byte elements, a kind of 100 bytes takes (100 + 15) / 16 = 7 of them. The build
// function constructs the object there and returns its map, which may be a member of a larger
// object.
BuiltMap::BuiltMap(const MapKind& kind, uint32_t base, uint32_t windowOffset, uint32_t windowSize)
    : kind_(kind),
      storage_(new std::max_align_t[(kind.size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]) {
  target_ = kind.build(storage_.get(), bus, base, windowOffset, windowSize);
}

// The storage only frees memory, so the object's destructor has to be run here. A kind that places
// more than the map, such as an accessor beside it, brings a destroy function that ends the whole
// object; otherwise the map is ended through its base.
BuiltMap::~BuiltMap() {
  if (kind_.destroy != nullptr) {
    kind_.destroy(storage_.get());
  } else {
    target_->~DynamicAccessInterfaceBase();
  }
}

// ---- Printing ---------------------------------------------------------------------------------------

void PrintTo(const AcceptedCounts& c, std::ostream* out) {
  *out << "{get " << c.get << ", set " << c.set << ", read " << c.read << ", write " << c.write << ", flush "
       << c.flush << ", refresh " << c.refresh << ", format " << c.format << "}";
}

void PrintTo(const PulseShape& p, std::ostream* out) {
  *out << "{0x" << std::hex << p.offset << " " << p.access << " mask 0x" << p.mask << std::dec
       << (p.pending ? " pending" : " shadow") << "}";
}

void PrintTo(const RecordShape& r, std::ostream* out) {
  *out << "{0x" << std::hex << r.offset << std::dec << " " << r.access << (r.is64 ? " 64" : "");
  if (r.count != 1) *out << " [" << r.count << " at 0x" << std::hex << r.stride << std::dec << "]";
  if (r.shadowless) *out << " noshadow";
  if (r.offBus) *out << " offbus";
  *out << "}";
}

void PrintTo(const Touch& t, std::ostream* out) {
  *out << "0x" << std::hex << t.address << std::dec << (t.is64 ? "/64" : "");
}

// ---- Tables -----------------------------------------------------------------------------------------

namespace {

bool is64Layout(uint8_t layout) {
  return layout == arm::kLayout64 || layout == arm::kLayout64Pending || layout == arm::kLayoutDirect64;
}
bool isDirectLayout(uint8_t layout) { return layout == arm::kLayoutDirect32 || layout == arm::kLayoutDirect64; }
bool isPendingLayout(uint8_t layout) { return layout == arm::kLayout32Pending || layout == arm::kLayout64Pending; }

// 'B' for both directions, 'R' for read only; a record that is not readable comes out as 'W'.
char sideOf(uint8_t flags) {
  const bool readable = flags & arm::kRecordReadable;
  const bool writable = flags & arm::kRecordWritable;
  return readable && writable ? 'B' : readable ? 'R' : 'W';
}

} // namespace

// Brings the map's records into the form checkMap builds from the table rows. Count and stride are
// taken only from array records; the others get 1 and 0, so values in unused members cannot cause
// a difference.
std::vector<RecordShape> recordShapes(const arm::tMapInfo& info) {
  std::vector<RecordShape> shapes;
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const arm::tRecordInfo& r = info.records[i];
    const bool array = r.flags & arm::kRecordArray;
    shapes.push_back({r.offset, sideOf(r.flags), is64Layout(r.layout), array ? r.count : 1u, array ? r.stride : 0u,
                      isDirectLayout(r.layout), (r.flags & arm::kRecordOffBus) != 0});
  }
  return shapes;
}

// Lists only the records with pulse bits, in record order, and the table's pulses must follow the
// same order. A readable record is reported as 'B', any other as 'W', so 'R' does not occur.
std::vector<PulseShape> pulseShapes(const arm::tMapInfo& info) {
  std::vector<PulseShape> shapes;
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const arm::tRecordInfo& r = info.records[i];
    if (r.pulseMask == 0) continue;
    shapes.push_back({r.offset, (r.flags & arm::kRecordReadable) ? 'B' : 'W', r.pulseMask, isPendingLayout(r.layout)});
  }
  return shapes;
}

// Finds the record by byte offset from map: with member 0x40 and recordSize 24, element 2 is at
// 0x40 + 48 = 0x70. So map must be the address of the object the info describes, not of a base
// class inside it, and i and element must be in range, as neither is checked. Layouts without a
// pending word report 0 for it.
RecordState recordState(const arm::tMapInfo& info, const void* map, uint32_t i, uint32_t element) {
  const arm::tRecordInfo& r = info.records[i];
  const char* at = static_cast<const char*>(map) + r.member + element * r.recordSize;
  RecordState s;
  switch (r.layout) {
  case arm::kLayout32: {
    auto* rec = reinterpret_cast<const arm::tRecord32*>(at);
    s = {rec->shadow, 0, rec->dirty, rec->busAddress, rec->inWindow};
    break;
  }
  case arm::kLayout32Pending: {
    auto* rec = reinterpret_cast<const arm::tRecord32Pending*>(at);
    s = {rec->shadow, rec->pending, rec->dirty, rec->busAddress, rec->inWindow};
    break;
  }
  case arm::kLayout64: {
    auto* rec = reinterpret_cast<const arm::tRecord64*>(at);
    s = {rec->shadow, 0, rec->dirty, rec->busAddress, rec->inWindow};
    break;
  }
  case arm::kLayout64Pending: {
    auto* rec = reinterpret_cast<const arm::tRecord64Pending*>(at);
    s = {rec->shadow, rec->pending, rec->dirty, rec->busAddress, rec->inWindow};
    break;
  }
  case arm::kLayout8: {
    auto* rec = reinterpret_cast<const arm::tRecord8*>(at);
    s = {rec->shadow, 0, rec->dirty, rec->busAddress, rec->inWindow};
    break;
  }
  // Direct records hold only an address and the window flag; shadow, pending and dirty keep the
  // defaults of RecordState.
  default: {
    auto* rec = reinterpret_cast<const arm::tRecordDirect*>(at);
    s.busAddress = rec->busAddress;
    s.inWindow = rec->inWindow;
    break;
  }
  }
  return s;
}

// ---- Identifiers ------------------------------------------------------------------------------------

AcceptedCounts countAccepted(const MapKind& kind, uint32_t limit, uint32_t step) {
  // Tries each offset on both sides with the whole-register identifier and 64 field positions, 65
  // identifiers a key. With limit 0x10 and step 4 that is 4 * 2 * 65 = 520 tries each for get,
  // set, read and write, and 8 each for flush, refresh and format. One map serves all tries, since
  // only the codes matter, not the values left behind.
  BuiltMap built(kind, 0x1000);
  arm::tRegMap& map = built.map();
  AcceptedCounts counts;
  // Only kInvalidArgument means the identifier was refused; an operation that took it and failed
  // for another reason still counts.
  auto takes = [](const tStatus& status) { return status.getCode() != kInvalidArgument; };
  std::vector<uint32_t> ids;
  for (uint32_t offset = 0; offset < limit; offset += step) {
    for (uint32_t side : {0u, arm::kIdReadSide}) {
      const uint32_t key = offset | side;
      ids.assign(1, key | arm::kIdWholeRegister);
      for (uint32_t position = 0; position < 64; ++position) ids.push_back(arm::fieldIdentifier(key, position));
      for (uint32_t id : ids) {
        unsigned long value = 0;
        // Separate statuses, because an error left by one operation would be counted against the
        // next.
        tStatus get, set, read, write;
        map.get(id, value, get, 0);
        map.set(id, 0, set, 0);
        map.read(id, value, read, 0);
        map.write(id, 0, false, write, 0);
        counts.get += takes(get);
        counts.set += takes(set);
        counts.read += takes(read);
        counts.write += takes(write);
      }
      tStatus flush, refresh, format;
      map.flush(key, false, flush, 0);
      map.refresh(key, refresh, 0);
      counts.flush += takes(flush);
      counts.refresh += takes(refresh);
      unsigned int count = 64;
      arm::FieldType types[64];
      unsigned long masks[64];
      map.getRegisterFormat(key, count, types, masks, format);
      // The format call has a refusal code of its own, kNotProvided.
      counts.format += format.getCode() != kNotProvided;
    }
  }
  return counts;
}

// Returns a letter for each operation that takes the identifier, always in the order g, s, r, w,
// f, h, F: an identifier good for get, read, refresh and format gives grhF. The upper-case F is
// the register format, the lower-case one flush.
std::string operationsTaking(const MapKind& kind, uint32_t id) {
  BuiltMap built(kind, 0x1000);
  arm::tRegMap& map = built.map();
  unsigned long value = 0;
  tStatus get, set, read, write, flush, refresh, format;
  map.get(id, value, get, 0);
  map.set(id, 1, set, 0);
  map.read(id, value, read, 0);
  map.write(id, 1, false, write, 0);
  map.flush(id, true, flush, 0);
  map.refresh(id, refresh, 0);
  unsigned int count = 64;
  arm::FieldType types[64];
  unsigned long masks[64];
  map.getRegisterFormat(id, count, types, masks, format);
  std::string taken;
  const std::pair<const tStatus*, char> operations[] = {{&get, 'g'},   {&set, 's'},   {&read, 'r'},   {&write, 'w'},
                                                        {&flush, 'f'}, {&refresh, 'h'}};
  for (const auto& [status, letter] : operations) {
    if (status->getCode() != kInvalidArgument) taken += letter;
  }
  if (format.getCode() != kNotProvided) taken += 'F';
  return taken;
}

// ---- Walks ------------------------------------------------------------------------------------------

std::vector<Touch> touches(const std::vector<Access>& log) {
  // Keeps address and width only; direction and value are dropped, and 8-, 16- and 32-bit accesses
  // all count as not 64-bit.
  std::vector<Touch> result;
  for (const Access& a : log) result.push_back({a.address, a.kind == Access::Read64 || a.kind == Access::Write64});
  return result;
}

// Gives the accesses of a flush of the whole map after everything was marked dirty, in bus order.
// Two more flushes surround it: one on the new map, to see whether it starts dirty, and one
// afterwards, to see that the first left nothing dirty.
std::vector<Touch> flushWalk(const MapKind& kind, uint32_t base, bool startsDirty) {
  BuiltMap built(kind, base);
  tStatus status;
  built.map().flushRegMap(false, status);  // a map that starts clean writes nothing here
  const bool wroteBeforeMark = !built.bus.log().empty();
  built.bus.clearLog();
  built.map().markDirtyRegMap();
  built.map().flushRegMap(false, status);
  std::vector<Touch> result = touches(built.bus.log());
  built.map().flushRegMap(false, status);  // clean again: no access
  // Misbehaviour is reported as an extra touch at 0xDEADDEAD, which makes the caller's comparison
  // fail. If the walk wrote 3 words and the repeated flush wrote them again, the log holds 6
  // entries against 3. A map declared as starting dirty may write before the mark.
  if (built.bus.log().size() != result.size() || (wroteBeforeMark && !startsDirty)) {
    result.push_back({0xDEADDEAD, false});
  }
  return result;
}

std::vector<Touch> refreshWalk(const MapKind& kind, uint32_t base) {
  BuiltMap built(kind, base);
  tStatus status;
  built.map().refreshRegMap(status);
  return touches(built.bus.log());
}

// ---- Composites -----------------------------------------------------------------------------------

uint32_t dirtyFlags(const std::vector<LeafMap>& leaves) {
  // Counts dirty elements rather than records, so a fully dirty array of 4 adds 4.
  uint32_t dirty = 0;
  for (const LeafMap& leaf : leaves) {
    for (uint32_t i = 0; i < leaf.info->recordCount; ++i) {
      for (uint32_t e = 0; e < leaf.info->records[i].count; ++e) dirty += recordState(*leaf.info, leaf.map, i, e).dirty;
    }
  }
  return dirty;
}

// ORs all shadow and pending words together, so a result of 0 proves that every one of them is 0.
uint64_t shadowBits(const std::vector<LeafMap>& leaves) {
  uint64_t bits = 0;
  for (const LeafMap& leaf : leaves) {
    for (uint32_t i = 0; i < leaf.info->recordCount; ++i) {
      for (uint32_t e = 0; e < leaf.info->records[i].count; ++e) {
        const RecordState s = recordState(*leaf.info, leaf.map, i, e);
        bits |= s.shadow | s.pending;
      }
    }
  }
  return bits;
}

// A composite takes no identifier itself: each register operation must refuse, and the value and
// count outputs must be set to 0. The caller has to pass a bus with an empty log, because the last
// check expects no access at all.
void checkCompositeOperations(arm::tRegMap& map, RecordingAccessor& bus) {
  for (uint32_t id : {0x0u, 0x80000000u, 0x40000040u, 0x3000000Cu, 0x8000000Cu}) {
    SCOPED_TRACE(id);
    // Starts at 7 so that the 0 expected below must have been written by the call.
    unsigned long value = 7;
    tStatus g, r, s, w, f, x, format;
    map.get(id, value, g, 0);
    EXPECT_EQ(value, 0u);
    value = 7;
    map.read(id, value, r, 0);
    EXPECT_EQ(value, 0u);
    map.set(id, 1, s, 0);
    map.write(id, 1, true, w, 0);
    map.flush(id, true, f, 0);
    map.refresh(id, x, 0);
    for (const tStatus* status : {&g, &r, &s, &w, &f, &x}) EXPECT_EQ(status->getCode(), kInvalidArgument);
    unsigned int count = 9;
    arm::FieldType types[4];
    unsigned long masks[4];
    map.getRegisterFormat(id, count, types, masks, format);
    EXPECT_EQ(format.getCode(), kNotProvided);
    EXPECT_EQ(count, 0u);
  }
  tStatus failed;
  // With an error already present the calls must do nothing: value stays 7, count stays 9 and the
  // code stays -1. The format call gets null arrays, so it has to return before it uses them.
  failed.setCode(-1, "x", "y", 1);
  unsigned long value = 7;
  unsigned int count = 9;
  map.get(0, value, failed, 0);
  map.read(0, value, failed, 0);
  map.getRegisterFormat(0, count, nullptr, nullptr, failed);
  map.flushRegMap(true, failed);
  map.refreshRegMap(failed);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(failed.getCode(), -1);
  EXPECT_TRUE(bus.log().empty());
}

// Builds an expected walk: at(0x1000, {0, 8, 0x10}, {8}) gives 0x1000, 0x1008 as 64-bit, and
// 0x1010. An offset in wide that is not also in offsets adds nothing.
std::vector<Touch> at(uint32_t base, std::initializer_list<uint32_t> offsets, std::initializer_list<uint32_t> wide) {
  std::vector<Touch> result;
  for (uint32_t offset : offsets) {
    bool is64 = false;
    for (uint32_t w : wide) is64 |= w == offset;
    result.push_back({base + offset, is64});
  }
  return result;
}

// ---- Fields -----------------------------------------------------------------------------------------

namespace {

// Splits at commas and semicolons, trims spaces and drops empty pieces: "0:4, 8:2;" gives "0:4"
// and "8:2".
std::vector<std::string> splitFields(const char* text) {
  std::vector<std::string> tokens;
  std::string token;
  for (const char* c = text;; ++c) {
    // The terminating zero is handled as a separator too, so the last piece is stored before the
    // loop ends.
    if (*c == ',' || *c == ';' || *c == 0) {
      const size_t first = token.find_first_not_of(' ');
      const size_t last = token.find_last_not_of(' ');
      if (first != std::string::npos) tokens.push_back(token.substr(first, last - first + 1));
      token.clear();
      if (*c == 0) break;
    } else {
      token += *c;
    }
  }
  return tokens;
}

// Width 64 is taken apart because shifting a 64-bit value by 64 is undefined. bits(4, 3) is ((1 <<
// 3) - 1) << 4 = 0x70.
uint64_t bits(uint32_t low, uint32_t width) {
  return (width >= 64 ? ~uint64_t{0} : ((uint64_t{1} << width) - 1)) << low;
}

arm::FieldType typeOfMask(uint64_t mask) {
  uint32_t width = 0;
  // Each round clears the lowest set bit, so the rounds count the set bits: 0x70 takes 3. That
  // equals the field's width as long as the mask has no gaps.
  for (; mask != 0; mask &= mask - 1) ++width;
  return arm::fieldTypeOfWidth(width);
}

} // namespace

// Reads low:width, or first-last:width for a run of fields whose low bit moves up by one each
// time. "4:3" gives 0x70, and "0-3:1" gives 0x1, 0x2, 0x4 and 0x8.
std::vector<uint64_t> masksFromLowWidth(const char* text) {
  std::vector<uint64_t> masks;
  for (const std::string& t : splitFields(text)) {
    unsigned a = 0, b = 0, w = 0;
    if (std::sscanf(t.c_str(), "%u-%u:%u", &a, &b, &w) == 3) {
      for (unsigned bit = a; bit <= b; ++bit) masks.push_back(bits(bit, w));
    } else if (std::sscanf(t.c_str(), "%u:%u", &a, &w) == 2) {
      masks.push_back(bits(a, w));
    } else {
      ADD_FAILURE() << "bad field " << t;
    }
  }
  return masks;
}

// Reads msb:lsb, first-last for a run of single bits, or a lone bit number. "7:4" gives 0xF0,
// "3-5" gives 0x8, 0x10 and 0x20, and "9" gives 0x200.
std::vector<uint64_t> masksFromMsbLsb(const char* text) {
  std::vector<uint64_t> masks;
  for (const std::string& t : splitFields(text)) {
    unsigned a = 0, b = 0;
    if (std::sscanf(t.c_str(), "%u-%u", &a, &b) == 2) {
      for (unsigned bit = a; bit <= b; ++bit) masks.push_back(bits(bit, 1));
    } else if (std::sscanf(t.c_str(), "%u:%u", &a, &b) == 2) {
      // Both ends belong to the field, hence the + 1: 7:4 is 7 - 4 + 1 = 4 bits from bit 4. The
      // msb must not be below the lsb, or the unsigned width wraps.
      masks.push_back(bits(b, a - b + 1));
    } else if (std::sscanf(t.c_str(), "%u", &a) == 1) {
      masks.push_back(bits(a, 1));
    } else {
      ADD_FAILURE() << "bad field " << t;
    }
  }
  return masks;
}

// ---- The whole check --------------------------------------------------------------------------------

namespace {

// Not 0, so an access that leaves out the base lands on a different address and is noticed.
constexpr uint32_t kBase = 0x40000;

// An explicit key in the row wins. Otherwise the key is the offset, with the read-side bit only
// for 'R' rows, which keeps a read-only and a write-only register at the same offset apart; a 'B'
// row uses the plain offset.
uint32_t keyOf(const RegisterRow& row) {
  if (row.key != kKeyFromOffset) return row.key;
  return row.offset | (row.access == 'R' ? arm::kIdReadSide : 0);
}

// One register of the description, or one element of an array: its row, record and element index.
struct Element {
  // Points into the spec's register list, which must outlive the element and not be changed
  // meanwhile.
  const RegisterRow* row;
  // The row's position in the table, used as the index into the map's records.
  uint32_t record;
  uint32_t index;
  // Relative to the map's base, with index * stride already added.
  uint32_t offset;
};

// Lists elements in record order and, within an array, by rising index, the order checkMap expects
// of the walks. A row at 0x100 with count 3 and stride 8 gives 0x100, 0x108 and 0x110, all with
// the same record.
std::vector<Element> elementsOf(const MapSpec& spec) {
  std::vector<Element> elements;
  for (uint32_t i = 0; i < spec.registers.size(); ++i) {
    const RegisterRow& row = spec.registers[i];
    for (uint32_t e = 0; e < row.count; ++e) elements.push_back({&row, i, e, row.offset + e * row.stride});
  }
  return elements;
}

std::string where(const Element& e) {
  char text[64];
  std::snprintf(text, sizeof text, "register 0x%X %c element %u", e.row->offset, e.row->access, e.index);
  return text;
}

// Compares the fields the map reports with those in the row. If a row gives both notations they
// must agree; a row with neither must report no fields.
void checkFields(const MapKind& kind, const MapSpec& spec) {
  BuiltMap built(kind, kBase);
  for (const RegisterRow& row : spec.registers) {
    if (row.key == kNoIdentifier) continue;
    const uint32_t key = keyOf(row);
    std::vector<uint64_t> expected;
    if (row.lowWidth != nullptr) expected = masksFromLowWidth(row.lowWidth);
    if (row.msbLsb != nullptr) {
      if (row.lowWidth != nullptr) {
        EXPECT_EQ(masksFromMsbLsb(row.msbLsb), expected) << "the two notations differ at key 0x" << std::hex << key;
      }
      expected = masksFromMsbLsb(row.msbLsb);
    }
    // Goes in as the room in the arrays and comes back as the number of fields.
    unsigned int count = 64;
    arm::FieldType types[64];
    unsigned long masks[64];
    tStatus status;
    built.map().getRegisterFormat(key, count, types, masks, status);
    EXPECT_EQ(status.getCode(), 0) << "key 0x" << std::hex << key;
    // Stops here for this register, because comparing by position would run past the shorter list.
    if (count != expected.size()) {
      ADD_FAILURE() << "key 0x" << std::hex << key << std::dec << ": " << count << " fields, expected "
                    << expected.size();
      continue;
    }
    for (uint32_t f = 0; f < count; ++f) {
      EXPECT_EQ(masks[f], expected[f]) << "key 0x" << std::hex << key << " field " << std::dec << f;
      EXPECT_EQ(types[f], typeOfMask(expected[f])) << "key 0x" << std::hex << key << " field " << std::dec << f;
    }
    // With no fields, count - 1 would wrap to a huge room instead of one too small.
    if (count == 0) continue;
    // One slot too few must give -52019 and leave the count as passed: a register of 5 fields is
    // asked with 4, and 4 must remain. The whole-register bit in the identifier also shows that
    // this form is taken.
    unsigned int shortCount = count - 1;
    tStatus shortStatus;
    built.map().getRegisterFormat(key | arm::kIdWholeRegister, shortCount, types, masks, shortStatus);
    EXPECT_EQ(shortStatus.getCode(), -52019) << "key 0x" << std::hex << key;
    EXPECT_EQ(shortCount, count - 1) << "key 0x" << std::hex << key;
  }
}

// Every write side: set to all ones, flushed twice (unforced, forced); the pulse bits leave the
// shadow, nothing else does. A shadowless one is written at once and keeps nothing.
void checkWriteSides(const MapKind& kind, const MapSpec& spec, const std::vector<Element>& elements) {
  const arm::tMapInfo& info = *kind.info;
  for (const Element& e : elements) {
    const RegisterRow& r = *e.row;
    if (r.access == 'R' || r.key == kNoIdentifier || r.offBus) continue;
    uint64_t pulse = 0;
    bool pending = false;
    for (const PulseShape& p : spec.pulses) {
      if (p.offset == r.offset && p.access != 'R') {
        pulse = p.mask;
        pending = p.pending;
      }
    }
    // Cut to the register's width, since a 32-bit shadow cannot hold the upper half.
    const uint64_t ones = r.is64 ? ~uint64_t{0} : 0xFFFFFFFFull;
    const uint32_t whole = arm::kIdWholeRegister | keyOf(r);
    // Through a word accessor a 32-bit register's write is a 64-bit word zero-extended.
    const Access::Kind kind64 = r.is64 || kind.wordAccessor ? Access::Write64 : Access::Write32;
    BuiltMap built(kind, kBase);
    tStatus status;
    built.map().set(whole, ones, status, e.index);
    if (r.shadowless) {
      EXPECT_EQ(status.getCode(), kInvalidArgument) << where(e) << ": set of a shadowless register";
      // A second status, because the refusal of the set is still in the first and would stop the
      // write.
      tStatus written;
      built.map().write(whole, ones, false, written, e.index);
      EXPECT_EQ(written.getCode(), 0) << where(e);
      EXPECT_EQ(built.bus.log(), (std::vector<Access>{{kind64, kBase + e.offset, ones}})) << where(e);
      continue;
    }
    RecordState s = recordState(info, built.object(), e.record, e.index);
    EXPECT_TRUE(s.dirty) << where(e);
    // Where pulse bits wait depends on the layout. With pulse mask 0x3 on a 32-bit register, a
    // pending layout holds 0xFFFFFFFC in the shadow and 0x3 in pending; any other layout holds
    // 0xFFFFFFFF in the shadow until the write.
    EXPECT_EQ(s.shadow, pending ? ones & ~pulse : ones) << where(e);
    EXPECT_EQ(s.pending, pending ? pulse : 0) << where(e);
    unsigned long value = 0;
    built.map().get(whole, value, status, e.index);
    EXPECT_EQ(value, pending ? ones & ~pulse : ones) << where(e);
    // The set left the register dirty, so the unforced flush writes it with the pulse bits,
    // 0xFFFFFFFF in the example above. It is then clean, and only the forced flush can cause the
    // second write, now without them: 0xFFFFFFFC.
    built.map().flush(whole, false, status, e.index);
    built.map().flush(whole, true, status, e.index);
    EXPECT_EQ(status.getCode(), 0) << where(e);
    EXPECT_EQ(built.bus.log(),
              (std::vector<Access>{{kind64, kBase + e.offset, ones}, {kind64, kBase + e.offset, ones & ~pulse}}))
        << where(e);
    s = recordState(info, built.object(), e.record, e.index);
    EXPECT_FALSE(s.dirty) << where(e);
    EXPECT_EQ(s.shadow, ones & ~pulse) << where(e);
    EXPECT_EQ(s.pending, 0u) << where(e);
  }
}

// Every readable register reads the whole word once (64 bits where it is 64 bits wide); where a
// write side shares the offset, it keeps its own shadow.
void checkReadSides(const MapKind& kind, const MapSpec& spec, const std::vector<Element>& elements) {
  for (const Element& e : elements) {
    const RegisterRow& r = *e.row;
    if (r.access == 'W' || r.key == kNoIdentifier || r.offBus) continue;
    // A word accessor's read returns a whole word, of which a 32-bit register keeps the low half.
    const uint64_t stored = r.is64 || kind.wordAccessor ? 0x0123456789ABCDEFull : 0x89ABCDEFull;
    // What the register should return. Through a word accessor a 32-bit register is handed
    // 0x0123456789ABCDEF and must return 0x89ABCDEF.
    const uint64_t word = r.is64 ? stored : stored & 0xFFFFFFFFu;
    BuiltMap built(kind, kBase);
    tStatus status;
    const RegisterRow* writeSide = nullptr;
    for (const RegisterRow& other : spec.registers) {
      // Only a separate 'W' register counts here: a 'B' register has one shadow for both
      // directions, so reading it may change what get returns.
      if (other.offset == r.offset && other.access == 'W' && !other.shadowless && other.key != kNoIdentifier) {
        writeSide = &other;
      }
    }
    uint64_t writePulse = 0;  // a successful write leaves the write side without its pulse bits
    for (const PulseShape& p : spec.pulses) {
      if (p.offset == r.offset && p.access == 'W') writePulse = p.mask;
    }
    if (writeSide != nullptr) {
      // Has to come before the poke, because it stores its own word at the same address. Clearing
      // the log afterwards leaves only the read to compare.
      built.map().write(arm::kIdWholeRegister | keyOf(*writeSide), 0x5A5A5A5A, true, status, e.index);
    }
    built.bus.poke(kBase + e.offset, stored);
    built.bus.clearLog();
    unsigned long value = 0;
    built.map().read(arm::kIdWholeRegister | keyOf(r), value, status, e.index);
    EXPECT_EQ(status.getCode(), 0) << where(e);
    EXPECT_EQ(value, word) << where(e);
    // The log shows the whole stored word the bus returned, even where the register keeps just its
    // low half.
    EXPECT_EQ(built.bus.log(), (std::vector<Access>{{r.is64 || kind.wordAccessor ? Access::Read64 : Access::Read32,
                                                     kBase + e.offset, stored}}))
        << where(e);
    if (writeSide != nullptr) {
      // Had the read landed in the write side's shadow, this would give the word read. With a
      // write pulse mask of 0x2 the expected value is 0x5A5A5A58.
      built.map().get(arm::kIdWholeRegister | keyOf(*writeSide), value, status, e.index);
      EXPECT_EQ(value, 0x5A5A5A5Au & ~writePulse) << "write side of " << where(e);
    }
  }
}

// Every off-bus register: its shadow takes and gives values, while each transfer (forced flush,
// write, read, refresh) gives -52006 without a bus access and leaves the shadow and dirty flag alone.
void checkOffBus(const MapKind& kind, const std::vector<Element>& elements) {
  const arm::tMapInfo& info = *kind.info;
  for (const Element& e : elements) {
    const RegisterRow& r = *e.row;
    if (!r.offBus) continue;
    const uint32_t whole = arm::kIdWholeRegister | keyOf(r);
    BuiltMap built(kind, kBase);
    // Differs from every value expected below, so a read that did reach the bus would be noticed.
    built.bus.poke(kBase + e.offset, 0x5A);
    int64_t code = 0;
    if (r.access != 'R') {
      EXPECT_EQ(built.set(whole, 0xA5, e.index), 0) << where(e);
      EXPECT_EQ(built.get(whole, &code, e.index), 0xA5u) << where(e);
      EXPECT_EQ(built.flush(whole, true, e.index), -52006) << where(e);
      // The write puts 0xA6 into the shadow before its transfer is refused, so it replaces 0xA5
      // and the register stays dirty.
      EXPECT_EQ(built.write(whole, 0xA6, false, e.index), -52006) << where(e);
    }
    // The refused read still returns the shadow: 0xA6 from the write above, or 0 for a read-only
    // register, whose shadow nothing has set.
    const uint64_t held = r.access != 'R' ? 0xA6u : 0u;
    EXPECT_EQ(built.read(whole, &code, e.index), held) << where(e);
    EXPECT_EQ(code, -52006) << where(e);
    EXPECT_EQ(built.refresh(whole, e.index), -52006) << where(e);
    const RecordState s = recordState(info, built.object(), e.record, e.index);
    EXPECT_EQ(s.shadow, held) << where(e);
    EXPECT_EQ(s.dirty, r.access != 'R') << where(e);
    EXPECT_FALSE(s.inWindow) << where(e);
    EXPECT_TRUE(built.bus.log().empty()) << where(e);
  }
}

} // namespace

void checkMap(const MapKind& kind, const MapSpec& spec, uint32_t limit) {
  const arm::tMapInfo& info = *kind.info;
  std::vector<RecordShape> records;
  for (const RegisterRow& row : spec.registers) {
    // A row with count 1 gets stride 0 whatever the table says, to match what recordShapes gives
    // for a record that is not an array.
    records.push_back(
        {row.offset, row.access, row.is64, row.count, row.count == 1 ? 0 : row.stride, row.shadowless, row.offBus});
  }
  EXPECT_EQ(recordShapes(info), records);
  if (recordShapes(info) != records) return;  // the rest would only repeat the difference
  EXPECT_EQ(pulseShapes(info), spec.pulses);
  EXPECT_EQ(countAccepted(kind, limit, spec.step), spec.accepted);
  const std::vector<Element> elements = elementsOf(spec);
  const arm::tRegMapFacts& facts = *kind.facts;
  // Counts elements, so an array of 3 adds 3 where the record list has one entry.
  EXPECT_EQ(facts.registers, elements.size());
  EXPECT_EQ(facts.fields, spec.fields);
  EXPECT_EQ(facts.getIds, spec.accepted.get);
  EXPECT_EQ(facts.setIds, spec.accepted.set);
  EXPECT_EQ(facts.readIds, spec.accepted.read);
  EXPECT_EQ(facts.writeIds, spec.accepted.write);

  checkFields(kind, spec);

  // Walks: the write sides, then the readable registers, each in record order; shadowless and
  // off-bus registers take part in neither.
  std::vector<Touch> writes, reads;
  for (const Element& e : elements) {
    if (e.row->shadowless || e.row->offBus) continue;
    // A word accessor moves 64 bits for a 32-bit register too, so all its touches are wide.
    const bool wide = e.row->is64 || kind.wordAccessor;
    // A 'B' register appears in both lists.
    if (e.row->access != 'R') writes.push_back({kBase + e.offset, wide});
    if (e.row->access != 'W') reads.push_back({kBase + e.offset, wide});
  }
  EXPECT_EQ(flushWalk(kind, kBase, spec.startsDirty), writes);
  EXPECT_EQ(refreshWalk(kind, kBase), reads);

  {
    BuiltMap built(kind, kBase);
    EXPECT_STREQ(built.map().getVersion(), spec.version);
    EXPECT_STREQ(built.map().getOldestCompatibleVersion(), spec.oldest);
    // Makes every flag dirty first, so that the check after reinitialize shows it really put them
    // back and did not just find them that way.
    built.map().markDirtyRegMap();
    for (const Element& e : elements) {
      const RecordState s = recordState(info, built.object(), e.record, e.index);
      // Shadowless registers have no dirty flag to check, but their address and window flag are
      // still compared.
      if (!e.row->shadowless) EXPECT_TRUE(s.dirty) << where(e);
      EXPECT_EQ(s.busAddress, kBase + e.offset) << where(e);
      EXPECT_EQ(s.inWindow, !e.row->offBus) << where(e);
    }
    // reinitialize: every shadow and pending word 0, every register as a new map has it, addresses
    // from the trailer.
    built.map().reinitialize();
    for (const Element& e : elements) {
      const RecordState s = recordState(info, built.object(), e.record, e.index);
      if (!e.row->shadowless) EXPECT_EQ(s.dirty, spec.startsDirty) << where(e);
      EXPECT_EQ(s.shadow, 0u) << where(e);
      EXPECT_EQ(s.pending, 0u) << where(e);
      EXPECT_EQ(s.busAddress, kBase + e.offset) << where(e);
    }
  }

  checkWriteSides(kind, spec, elements);
  checkReadSides(kind, spec, elements);
  checkOffBus(kind, elements);
}

// ---- Value cases ---------------------------------------------------------------------------------------

void checkValueCases(const MapKind& kind, uint32_t base, const std::vector<ValueCase>& cases) {
  // Each case has a map of its own, while its steps share one status: an error in one step is
  // still there for the later ones, and c.code is compared after the last.
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    BuiltMap built(kind, base);
    const int32_t record = arm::engine::findKey(kind.info->lookup, c.key);
    // A key the map does not know gives a negative index. The assertion then leaves the function,
    // so the remaining cases do not run.
    ASSERT_GE(record, 0) << "no register at key 0x" << std::hex << c.key;
    const uint32_t address = base + (c.key & arm::kIdOffsetMask);
    // Loads a starting value through the bus: the word is put in the store and refreshed into the
    // shadow, and the log is cleared so that only the steps show. The register must therefore be
    // one that refresh accepts. A preset of 0 leaves the map as built.
    if (c.preset != 0) {
      built.bus.poke(address, c.preset);
      ASSERT_EQ(built.refresh(c.key), 0);
      built.bus.clearLog();
    }
    tStatus status;
    unsigned long value = 0;
    for (const MapStep& step : c.steps) {
      switch (step.op) {
      case MapStep::Set: built.map().set(step.id, step.value, status, 0); break;
      case MapStep::Write: built.map().write(step.id, step.value, false, status, 0); break;
      case MapStep::WriteForced: built.map().write(step.id, step.value, true, status, 0); break;
      case MapStep::Flush: built.map().flush(step.id, false, status, 0); break;
      case MapStep::FlushForced: built.map().flush(step.id, true, status, 0); break;
      case MapStep::Read: built.map().read(step.id, value, status, 0); break;
      }
    }
    // Runs after the listed steps on the same status, so it can add calls that a step cannot
    // express.
    if (c.typed != nullptr) c.typed(built.map(), status);
    EXPECT_EQ(status.getCode(), c.code);
    const RecordState s = recordState(*kind.info, built.object(), static_cast<uint32_t>(record));
    EXPECT_EQ(s.shadow, c.shadow) << std::hex << "shadow 0x" << s.shadow;
    EXPECT_EQ(s.pending, c.pending) << std::hex << "pending 0x" << s.pending;
    EXPECT_EQ(s.dirty, c.dirty);
    std::vector<Access> expected;
    // Expects 32-bit writes at the register's own address, so cases with writes suit 32-bit
    // registers on a bus without a word accessor. Reads are left out of the comparison.
    for (uint64_t word : c.written) expected.push_back({Access::Write32, address, word});
    EXPECT_EQ(built.bus.writes(), expected);
  }
}

// All cases run on the caller's map, one after the other, so a case meets the state the earlier
// ones left. Each of the four operations has its own expected code.
void checkIdentifierCases(MapCalls& map, std::initializer_list<IdentifierCase> cases) {
  for (const IdentifierCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "identifier 0x" << c.id);
    int64_t code = 0;
    const uint64_t value = map.get(c.id, &code);
    EXPECT_EQ(code, c.get);
    if (c.get != 0) {
      // A refused get must store 0; the 0xBAD that MapCalls::get starts from would mean the value
      // was left alone.
      EXPECT_EQ(value, 0u);
    }
    EXPECT_EQ(map.set(c.id, 0), c.set);
    EXPECT_EQ(map.flush(c.id, false), c.flush);
    EXPECT_EQ(map.refresh(c.id), c.refresh);
  }
}

// Runs one operation per case with its own status, on a map shared by all cases. The index is
// passed through, so a case can also try elements of an array.
void checkOperationCases(arm::tRegMap& map, std::initializer_list<OperationCase> cases) {
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.what);
    nQXAPALS100::tStatus status;
    unsigned long value = 7;
    switch (c.op) {
    case MapOperation::Get: map.get(c.id, value, status, c.index); break;
    case MapOperation::Set: map.set(c.id, 1, status, c.index); break;
    case MapOperation::Read: map.read(c.id, value, status, c.index); break;
    case MapOperation::Write: map.write(c.id, 1, true, status, c.index); break;
    // Forced, so the transfer is tried even when the register is clean and a transfer error can
    // show in the code.
    case MapOperation::Flush: map.flush(c.id, true, status, c.index); break;
    case MapOperation::Refresh: map.refresh(c.id, status, c.index); break;
    }
    EXPECT_EQ(status.getCode(), c.code);
    // A get or read that fails must overwrite the 7 with 0.
    if ((c.op == MapOperation::Get || c.op == MapOperation::Read) && c.code != 0) EXPECT_EQ(value, 0u);
  }
}

} // namespace qxtest
