// The health maps against their descriptions: record order, fields, pulse bits (held pending beside
// the shadow), walk orders and the identifiers each operation accepts, tried over every offset below
// and beyond each map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regmaps/DCHealthMonitorControlRegMap.h"
#include "regmaps/DiodeTempMonitorRegMap.h"
#include "regmaps/HealthMonitorControlRegMap.h"
#include "regmaps/HealthRegMap.h"
#include "regmaps/IqTempMonitorRegMap.h"
#include "regmaps/PowerMonitorRegMap.h"
#include "regmaps/S7XADCRegMap.h"
#include "regmaps/TempMonitorRegMap.h"
#include "support/regmap_checks.h"

namespace {

using qxtest::checkMap;
using qxtest::RegisterRow;

// This version pair is expected of six of the eight maps below. The XADC and IQ card tests pass
// their own strings.
constexpr const char* kBasecard = "1.0.0a20081713";
constexpr const char* kBasecardOldest = "1.0.0a14070816";

// Registers in record order (offset, side, 64-bit, fields as lowest:width and as msb:lsb), pulse bits
// (offset, side, mask, held pending), identifiers accepted {get, set, read, write, flush keys,
// refresh keys, format keys}, field count, versions.

TEST(HealthMaps, Xadc) {
  // A code is a 12-bit value in bits 4 to 15, while a word fills bits 0 to 15. The msb:lsb string
  // beside either one has to name the same bits in the other notation.
  const char* code = "4:12";
  const char* word = "0:16";
  std::vector<RegisterRow> rows;
  // Multiplying by 4 turns the register index into the map's byte offset, so 0x06 becomes 0x18.
  // Rows are pushed in record order, so moving one of these loops changes the walk order the test
  // expects.
  for (uint32_t drp : {0x00u, 0x01u, 0x02u, 0x03u, 0x04u, 0x05u, 0x06u}) rows.push_back({4 * drp, 'R', false, code, "15:4"});
  for (uint32_t drp : {0x08u, 0x09u, 0x0Au}) rows.push_back({4 * drp, 'R', false, word, "15:0"});
  for (uint32_t drp : {0x0Du, 0x0Eu, 0x0Fu}) rows.push_back({4 * drp, 'R', false, code, "15:4"});
  // The map has no record for 0x2B, so this loop gives 14 rows from 0x80 to 0xB8 with a gap at
  // 0xAC.
  for (uint32_t drp = 0x20; drp <= 0x2E; ++drp) {
    if (drp != 0x2B) rows.push_back({4 * drp, 'R', false, code, "15:4"});
  }
  for (uint32_t drp : {0x30u, 0x31u, 0x32u}) rows.push_back({4 * drp, 'R', false, word, "15:0"});
  rows.push_back({0x0FC, 'R', false, "0-7:1, 9-11:1", "0-7; 9-11"});
  // The 11 rows from here to 0x13C and the 16 of the next loop are the writable ones, which gives
  // the 27 flush keys. They hold 120 + 18 = 138 fields.
  rows.push_back({0x100, 'B', false, "0:5, 8-11:1, 12:2, 15:1", "4:0; 8; 9; 10; 11; 13:12; 15"});
  rows.push_back({0x104, 'B', false, "0-11:1, 12:4", "0-11; 15:12"});
  rows.push_back({0x108, 'B', false, "4-5:1, 8:8", "4; 5; 15:8"});
  rows.push_back({0x120, 'B', false, "0:1, 5-14:1", "0; 5-14"});
  rows.push_back({0x124, 'B', false, "0-15:1", "0-15"});
  rows.push_back({0x128, 'B', false, "5-14:1", "5-14"});
  rows.push_back({0x12C, 'B', false, "0-15:1", "0-15"});
  rows.push_back({0x130, 'B', false, "11:1", "11"});
  rows.push_back({0x134, 'B', false, "0-15:1", "0-15"});
  rows.push_back({0x138, 'B', false, "0:1, 5-14:1", "0; 5-14"});
  rows.push_back({0x13C, 'B', false, "0-15:1", "0-15"});
  for (uint32_t drp = 0x50; drp <= 0x5F; ++drp) {
    // These two registers split off their low four bits as a second field, so the sixteen rows
    // hold 14 + 2 * 2 = 18 fields.
    const bool overTemperature = drp == 0x53 || drp == 0x57;
    rows.push_back({4 * drp, 'B', false, overTemperature ? "0:4, 4:12" : code, overTemperature ? "3:0; 15:4" : "15:4"});
  }
  // Offsets 0x40 to 0x7C fall in the gap between 0x3C and 0x80, yet their records come last.
  // Sorting the table by offset would therefore give the wrong record order.
  for (uint32_t aux = 0; aux < 16; ++aux) rows.push_back({0x40 + 4 * aux, 'R', false, code, "15:4"});
  ASSERT_EQ(rows.size(), 74u);
  // The counts follow from the rows, with one identifier per field and one per whole register. Get
  // and read take 195 + 74 = 269, while set and write take 138 + 27 = 165 from the writable rows.
  // Adding a field or a register means updating these numbers too.
  checkMap(qxtest::mapKind<nS7XADCRegMap::tS7XADCRegMap>(),
           {rows, {}, {269, 165, 269, 165, 27, 74, 74}, 195, "1.0.0a16050607", "1.0.0a16050607"}, 0x400);
}

TEST(HealthMaps, TemperatureMonitor) {
  // The offset 0 in this row and the next is a placeholder that the loop below replaces.
  const RegisterRow temperature{0, 'B', false, "0:16, 16:1, 20:1", "15:0; 16; 20"};
  const RegisterRow configuration{0, 'B', false, "4:1, 5:1, 6:2, 8-10:1, 11:2, 13:2, 15:1, 16:1, 20:1",
                                  "4; 5; 7:6; 8; 9; 10; 12:11; 14:13; 15; 16; 20"};
  // Offset 0x94 has two records, the write side first and then the read side, with different
  // fields. Both count towards the 15 records.
  std::vector<RegisterRow> rows = {{0x90, 'B', false, "0:7, 8:7, 16:7", "6:0; 14:8; 22:16"},
                                   {0x94, 'W', false, "0:32", "31:0"},
                                   {0x94, 'R', false, "0:1, 1:1", "0; 1"}};
  // The word is the outer loop, so the records run 0xA0, 0xB0, 0xC0, then 0xA4, 0xB4, 0xC4, and
  // not sensor by sensor.
  for (uint32_t word : {0x0u, 0x4u, 0x8u, 0xCu}) {
    for (uint32_t sensor = 0; sensor < 3; ++sensor) {
      RegisterRow row = word == 0x4 ? configuration : temperature;
      row.offset = 0xA0 + 0x10 * sensor + word;
      rows.push_back(row);
    }
  }
  // Get takes 66 fields + 15 registers = 81. Set and write lose the read side of 0x94 (two fields
  // and the register), leaving 78. Read loses the write side (one field and the register), leaving
  // 79. Flush and refresh keys each miss one side of 0x94, so both are 14.
  checkMap(qxtest::mapKind<nTempMonitorRegMap::tTempMonitorRegMap>(),
           {rows,
            {{0xA4, 'B', 0x8000, true}, {0xB4, 'B', 0x8000, true}, {0xC4, 'B', 0x8000, true}},
            {81, 78, 79, 78, 14, 14, 15},
            66, kBasecard, kBasecardOldest},
           0x200);
}

TEST(HealthMaps, DiodeTemperatureMonitor) {
  std::vector<RegisterRow> rows = {{0x60, 'B', false, "0:7", "6:0"}, {0x64, 'B', false, "0:1, 1:1, 8:8", "0; 1; 15:8"}};
  for (uint32_t offset : {0x70u, 0x74u, 0x78u, 0x7Cu}) {
    rows.push_back({offset, 'B', false, "0:1, 1:1, 4:12, 16:1, 20:1", "0; 1; 15:4; 16; 20"});
  }
  // All six registers are read-write, so get, set, read and write accept the same 24 + 6 = 30
  // identifiers.
  checkMap(qxtest::mapKind<nDiodeTempMonitorRegMap::tDiodeTempMonitorRegMap>(),
           {rows, {}, {30, 30, 30, 30, 6, 6, 6}, 24, kBasecard, kBasecardOldest}, 0x100);
}

TEST(HealthMaps, PowerMonitor) {
  const RegisterRow configuration{0, 'B', false, "0:3, 3:4, 7:4, 11:2, 13:1, 15:1, 16:1, 20:1",
                                  "2:0; 6:3; 10:7; 12:11; 13; 15; 16; 20"};
  std::vector<RegisterRow> rows = {{0x00, 'B', false, "0:7, 8:7", "6:0; 14:8"},
                                   {0x04, 'W', false, "0:32", "31:0"},
                                   {0x04, 'R', false, "0:1, 1:1", "0; 1"}};
  for (uint32_t offset : {0x20u, 0x40u}) {
    RegisterRow row = configuration;
    row.offset = offset;
    rows.push_back(row);
  }
  // The two banks lie 0x20 apart and alternate in record order, one word at a time.
  for (uint32_t offset : {0x24u, 0x44u, 0x28u, 0x48u, 0x2Cu, 0x4Cu, 0x30u, 0x50u}) {
    rows.push_back({offset, 'R', false, "0:16, 16:1, 20:1", "15:0; 16; 20"});
  }
  for (uint32_t offset : {0x34u, 0x54u}) rows.push_back({offset, 'B', false, "0:16, 16:1, 20:1", "15:0; 16; 20"});
  // Only six records are writable: 0x00, the write side of 0x04, both configurations, 0x34 and
  // 0x54. With their fields they give 3 + 2 + 18 + 8 = 31 identifiers to set.
  checkMap(qxtest::mapKind<nPowerMonitorRegMap::tPowerMonitorRegMap>(),
           {rows, {{0x20, 'B', 0x8000, true}, {0x40, 'B', 0x8000, true}}, {66, 31, 64, 31, 6, 14, 15}, 51, kBasecard,
            kBasecardOldest},
           0x100);
}

TEST(HealthMaps, HealthReadings) {
  // With read-only registers throughout, set, write and flush accept nothing. Offset 0x0C has no
  // record.
  checkMap(qxtest::mapKind<nHealthRegMap::tHealthRegMap>(),
           {{{0x00, 'R', false, "0:16", "15:0"},
             {0x04, 'R', false, "0:16", "15:0"},
             {0x08, 'R', false, "0:16", "15:0"},
             {0x10, 'R', false, "0:16", "15:0"},
             {0x14, 'R', false, "0:16, 16:16", "15:0; 31:16"},
             {0x18, 'R', false, "0:16", "15:0"},
             {0x1C, 'R', false, "0:16, 16:16", "15:0; 31:16"},
             {0x20, 'R', false, "0:17", "16:0"},
             {0x24, 'R', false, "0:16, 16:16", "15:0; 31:16"},
             {0x28, 'R', false, "0:1", "0"},
             {0x2C, 'R', false, "0:16", "15:0"},
             {0x30, 'R', false, "0:17", "16:0"}},
            {},
            {27, 0, 27, 0, 0, 12, 12},
            15, kBasecard, kBasecardOldest},
           0x100);
}

TEST(HealthMaps, HealthMonitorControl) {
  // The pulse masks are bit 16 of the first register and bits 28 and 29 of the one at 0x08. The
  // other one-bit fields are levels.
  checkMap(qxtest::mapKind<nHealthMonitorControlRegMap::tHealthMonitorControlRegMap>(),
           {{{0x00, 'B', false, "0:16, 16:1, 20:1, 21:1, 24:1, 28:1", "15:0; 16; 20; 21; 24; 28"},
             {0x04, 'B', false, "0-2:1", "0-2"},
             {0x08, 'B', false, "0:1, 1:1, 28:1, 29:1", "0; 1; 28; 29"},
             {0x0C, 'B', false, "0:1, 1:1", "0; 1"},
             {0x10, 'B', false, "0:17", "16:0"},
             {0x14, 'B', false, "0:16, 16:16", "15:0; 31:16"},
             {0x18, 'B', false, "0:16", "15:0"}},
            {{0x00, 'B', 0x10000, true}, {0x08, 'B', 0x30000000, true}},
            {26, 26, 26, 26, 7, 7, 7},
            19, kBasecard, kBasecardOldest},
           0x100);
}

TEST(HealthMaps, DaughterCardHealthMonitorControl) {
  std::vector<RegisterRow> rows = {
      {0x00, 'B', false, "0:16, 16:1, 18:1, 20-22:1, 24:5, 31:1", "15:0; 16; 18; 20; 21; 22; 28:24; 31"},
      {0x04, 'B', false, "0:32", "31:0"},
      {0x08, 'B', false, "0:16, 16:5, 22:1, 24:5, 29-31:1", "15:0; 20:16; 22; 28:24; 29; 30; 31"},
      {0x0C, 'B', false, "0:16, 16:16", "15:0; 31:16"},
      {0x10, 'B', false, "0:5, 6:1", "4:0; 6"}};
  for (uint32_t k = 0; k < 32; ++k) rows.push_back({0x80 + 4 * k, 'R', false, "0:32", "31:0"});
  // Mask 0x80010000 is bits 31 and 16. The 32 read-only words count towards get and read (52 + 37
  // = 89) but not towards set and write (20 + 5 = 25).
  checkMap(qxtest::mapKind<nDCHealthMonitorControlRegMap::tDCHealthMonitorControlRegMap>(),
           {rows, {{0x00, 'B', 0x80010000, true}}, {89, 25, 89, 25, 5, 37, 37}, 52, kBasecard, kBasecardOldest}, 0x200);
}

TEST(HealthMaps, IqCardTemperatureMonitor) {
  const RegisterRow temperature{0, 'B', false, "0:16, 16:1, 20:1", "15:0; 16; 20"};
  // At 0xD8 the two sides do not even share a bit: bit 1 is written and bit 0 is read.
  std::vector<RegisterRow> rows = {{0xD0, 'B', false, "0:7", "6:0"},
                                   {0xD4, 'W', false, "0:32", "31:0"},
                                   {0xD4, 'R', false, "0:1", "0"},
                                   {0xD8, 'W', false, "1:1", "1"},
                                   {0xD8, 'R', false, "0:1", "0"}};
  for (uint32_t offset : {0xE0u, 0xE4u, 0xE8u, 0xECu}) {
    RegisterRow row = temperature;
    // This configuration has no bits 16 and 20, unlike its neighbours. The assignment also resets
    // the offset to 0, so the real offset has to be stored after it.
    if (offset == 0xE4) row = {0, 'B', false, "4:1, 5:1, 6:2, 8-10:1, 11:2, 13:2, 15:1", "4; 5; 7:6; 8; 9; 10; 12:11; 14:13; 15"};
    row.offset = offset;
    rows.push_back(row);
  }
  // The two write-only and two read-only records hold one field each, so each direction loses 2 *
  // 2 of the 32 identifiers and keeps 28.
  checkMap(qxtest::mapKind<nIqTempMonitorRegMap::tIqTempMonitorRegMap>(),
           {rows, {{0xE4, 'B', 0x8000, true}}, {32, 28, 28, 28, 7, 7, 9}, 23, "", ""}, 0x200);
}

} // namespace
