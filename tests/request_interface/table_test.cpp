// The table of operations as the driver carries it: counts per interface, family and level, and the
// layout of every code.
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>

#include "request_interface/operations.h"

namespace {

using nQX9713K000::findOperation;
using nQX9713K000::tCodeTable;
using nQX9713K000::tLevelKind;
using nQX9713K000::tOperationInfo;
using nQX9713K000::tStatusPlace;
namespace ops = nQX9713K000::nRequests;

// Checks the three operation tables against fixed expectations, reading each through a span over
// its array. The counts are tallied into maps or totals and compared whole, so a lost, added or
// moved entry shows up as a difference. The later tests split each 32-bit code into its bit fields
// and then look every code up again through the code table that goes with the span. The tests
// share only these constant spans and can run in any order.
const std::span<const tOperationInfo> kInstrument(ops::kOperations_qx9713k);
const std::span<const tOperationInfo> kFpgaSession(ops::kOperations_atomicvyrddkwqt);
const std::span<const tOperationInfo> kCooling(ops::kOperations_pxiCooling);

// Turns an entry's level into the key for the tally. Only the guarded kinds carry the number, so
// level 4 splits into "4" and "4, no list", while the other kinds ignore op.level.
std::string levelName(const tOperationInfo& op) {
  switch (op.levelKind) {
    case tLevelKind::kGuarded: return std::to_string(op.level);
    case tLevelKind::kGuardedNoList: return std::to_string(op.level) + ", no list";
    case tLevelKind::kGuardedByField: return "by field";
    case tLevelKind::kOperationReference: return "IO";
    case tLevelKind::kFpgaSession: return "IO, FPGA session";
    case tLevelKind::kMutex: return "mutex";
    case tLevelKind::kNone: return "none";
  }
  // Reached only by a value outside the cases above. "?" is not an expected key, so such an entry
  // fails the level test.
  return "?";
}

TEST(OperationTable, interfacesHoldTheirOperations) {
  EXPECT_EQ(kInstrument.size(), 309u);
  EXPECT_EQ(kFpgaSession.size(), 30u);
  EXPECT_EQ(kCooling.size(), 2u);
  EXPECT_EQ(kInstrument.size() + kFpgaSession.size() + kCooling.size(), 341u);
  EXPECT_EQ(ops::kCodeTable_qx9713k.count, 309u);
  EXPECT_EQ(ops::kCodeTable_atomicvyrddkwqt.count, 30u);
  EXPECT_EQ(ops::kCodeTable_pxiCooling.count, 2u);
}

TEST(OperationTable, everyFamilyHasItsOperations) {
  const std::map<uint32_t, size_t> expected = {
      {0x40, 9},  {0x41, 17}, {0x42, 24}, {0x43, 24}, {0x44, 14}, {0x45, 6},  {0x46, 24}, {0x47, 4},
      {0x48, 4},  {0x49, 9},  {0x4a, 4},  {0x4b, 4},  {0x4c, 15}, {0x4d, 4},  {0x4e, 19}, {0x4f, 3},
      {0x50, 19}, {0x51, 3},  {0x52, 19}, {0x54, 4},  {0x55, 17}, {0x58, 5},  {0x59, 18}, {0x5a, 6},
      {0x80, 11}, {0x81, 18}, {0x85, 5}};
  std::map<uint32_t, size_t> instrument;
  // Bits 8 to 15 hold the family: 0xC0204003 counts under 0x40. A family seen for the first time
  // starts at zero, and one missing from the expected map breaks the equality.
  for (const tOperationInfo& op : kInstrument) ++instrument[(op.code >> 8) & 0xFF];
  EXPECT_EQ(instrument, expected);
  EXPECT_EQ(instrument.size(), 27u);
  for (const tOperationInfo& op : kFpgaSession) EXPECT_EQ((op.code >> 8) & 0xFF, 0x83u) << op.name;
  for (const tOperationInfo& op : kCooling) EXPECT_EQ((op.code >> 8) & 0xFF, 0x84u) << op.name;
}

TEST(OperationTable, levelsAcrossAllInterfaces) {
  const std::map<std::string, size_t> expected = {
      {"0", 2},   {"1", 11},         {"2", 96},        {"3", 18},     {"by field", 1},
      {"4", 153}, {"4, no list", 15}, {"IO", 3},       {"IO, FPGA session", 30},
      {"none", 7}, {"mutex", 5}};
  std::map<std::string, size_t> levels;
  for (auto table : {kInstrument, kFpgaSession, kCooling}) {
    for (const tOperationInfo& op : table) ++levels[levelName(op)];
  }
  // The expected counts add up to 341, the total of the three tables, so every entry must land
  // under one of these keys.
  EXPECT_EQ(levels, expected);
}

TEST(OperationTable, statusPlaces) {
  size_t first = 0;
  size_t none = 0;
  for (auto table : {kInstrument, kFpgaSession, kCooling}) {
    for (const tOperationInfo& op : table) {
      // Each comparison adds 0 or 1. With 11 first and 1 none, the other 329 entries have some
      // other place.
      first += op.statusPlace == tStatusPlace::kFirst;
      none += op.statusPlace == tStatusPlace::kNone;
    }
  }
  EXPECT_EQ(first, 11u);
  EXPECT_EQ(none, 1u);
}

// Size field 0x20 always; the type byte of the family; direction bits 3 for the basecard and IQ
// configuration families and rfplat numbers 3 to 7, 1 or 2 on the cooling interface and in the VISA
// family, 0 to 2 on the FPGA-session interface, 0 elsewhere.
TEST(OperationTable, codesFollowTheIoctlLayout) {
  auto check = [](const tOperationInfo& op, const char* where) {
    // The code is unsigned, so the shift leaves just the top two bits. 0xC0204003 splits into
    // direction 3, size 0x20, type 0x40 and number 3.
    const uint32_t direction = op.code >> 30;
    const uint32_t type = (op.code >> 8) & 0xFF;
    const uint32_t number = op.code & 0xFF;
    // The 14-bit mask drops the direction bits: 0xC020 becomes 0x20.
    EXPECT_EQ((op.code >> 16) & 0x3FFF, 0x20u) << op.name;
    if (type == 0x40 || type == 0x50 || (type == 0x42 && number >= 3 && number <= 7)) {
      EXPECT_EQ(direction, 3u) << op.name;
    } else if (type == 0x84 || type == 0x85) {
      EXPECT_TRUE(direction == 1 || direction == 2) << op.name;
    } else if (type == 0x83) {
      EXPECT_LE(direction, 2u) << op.name;
    } else {
      EXPECT_EQ(direction, 0u) << op.name << " on " << where;
    }
  };
  for (const tOperationInfo& op : kInstrument) check(op, "instrument");
  for (const tOperationInfo& op : kFpgaSession) check(op, "FPGA session");
  for (const tOperationInfo& op : kCooling) check(op, "cooling");
}

// The lookup finds every code at its own handler, and nothing for a code with one bit changed.
TEST(OperationTable, lookupIsExactOnTheWholeCode) {
  struct Case {
    const tCodeTable& table;
    std::span<const tOperationInfo> operations;
  };
  for (const Case& c : {Case{ops::kCodeTable_qx9713k, kInstrument}, Case{ops::kCodeTable_atomicvyrddkwqt, kFpgaSession},
                        Case{ops::kCodeTable_pxiCooling, kCooling}}) {
    for (size_t index = 0; index < c.operations.size(); ++index) {
      const uint32_t code = c.operations[index].code;
      // The index returned must match the entry's position in the span, so table and span have to
      // keep the same order. Two entries sharing a code would fail here, since one lookup cannot
      // return both positions.
      EXPECT_EQ(findOperation(c.table, code), static_cast<int32_t>(index)) << c.operations[index].name;
      for (uint32_t bit = 0; bit < 32; ++bit) {
        const int32_t found = findOperation(c.table, code ^ (1u << bit));
        // A flipped bit can land on another real code, as numbers 0 and 1 differ in one bit. A hit
        // is therefore accepted if its entry holds exactly the flipped code.
        if (found >= 0) {
          EXPECT_EQ(c.operations[found].code, code ^ (1u << bit));
        }
      }
    }
  }
  EXPECT_EQ(findOperation(ops::kCodeTable_qx9713k, 0), -1);
  EXPECT_EQ(findOperation(ops::kCodeTable_qx9713k, 0xFFFFFFFFu), -1);
  EXPECT_EQ(findOperation(ops::kCodeTable_pxiCooling, 0x40208400u), -1); // the get code with write bits
  // Type 0x42 belongs to the instrument table; the FPGA-session entries are all type 0x83.
  EXPECT_EQ(findOperation(ops::kCodeTable_atomicvyrddkwqt, 0x00204200u), -1);
}

} // namespace
