// Every leaf map of the IQ daughter cards against its description: record order (read and write
// sides at one offset, the read side first where the card puts it first), fields and their formats,
// pulse bits held pending (read-write registers) or in the shadow (write-only ones), walk orders and
// the identifiers each operation accepts.
#include <gtest/gtest.h>

#include "regmaps/Ad5683RegMap.h"
#include "regmaps/AlteraMax10UfmRegMap.h"
#include "regmaps/Iq0DMMRegMap.h"
#include "regmaps/Iq0PrimarySecondaryVcomRegMap.h"
#include "regmaps/IqCal0BoardCalRegMap.h"
#include "regmaps/IqCal0PowerRegMap.h"
#include "regmaps/IqCal0SignalPathRegMap.h"
#include "regmaps/IqCalExt0SignalPathRegMap.h"
#include "regmaps/IqIn0PowerRegMap.h"
#include "regmaps/IqIn0SignalPathRegMap.h"
#include "regmaps/IqOut0PowerRegMap.h"
#include "regmaps/IqOut0SignalPathRegMap.h"
#include "regmaps/TemperatureRegMap.h"
#include "support/regmap_checks.h"

namespace {

using qxtest::checkMap;

// Each map: its registers in record order (offset, side, 64-bit, fields as lowest:width and as
// msb:lsb), its pulse bits (offset, side, mask, held pending), the identifiers each operation accepts
// {get, set, read, write, flush keys, refresh keys, format keys}, its field count and versions.

TEST(IqLeafMaps, CommonModeDacs) {
  // The counts follow from the records: 25 fields and 9 registers make the 34 identifiers of get.
  // The written sides give 21 fields and 7 registers, hence 28 for set and write, and the read
  // sides 12 and 6, hence 18. Offsets 0x0 and 0x18 each hold two records, which is why 7 flush
  // keys and 6 refresh keys add up to more than the 9 format keys.
  checkMap(qxtest::mapKind<nIq0PrimarySecondaryVcomRegMap::tIq0PrimarySecondaryVcomRegMap>(),
      {{{0x0, 'W', false, "0:1, 1:1", "0; 1"},
        {0x0, 'R', false, "1:1, 16:1", "1; 16"},
        {0x4, 'B', false, "0:16, 16:16", "15:0; 31:16"},
        {0x8, 'B', false, "0:16, 16:16", "15:0; 31:16"},
        {0xC, 'B', false, "0:16, 16:16", "15:0; 31:16"},
        {0x10, 'B', false, "0:16, 16:16", "15:0; 31:16"},
        {0x14, 'W', false, "0:2, 2:2, 4:2, 6:2, 16-19:1, 24:1", "1:0; 3:2; 5:4; 7:6; 16; 17; 18; 19; 24"},
        {0x18, 'W', false, "16:4, 24:1", "19:16; 24"},
        {0x18, 'R', false, "0:16, 24:1", "15:0; 24"}},
       {{0x0, 'W', 0x1, false}},
       {34, 28, 18, 28, 7, 6, 9},
       25, "", ""},
      0x40);
}

TEST(IqLeafMaps, BandGapDac) {
  // Three records but only two offsets, since the command and readback sides share 0x0. The
  // readback has the data field alone, so read accepts 2 identifiers: one field and one register.
  // The two written records give 7 fields and 2 registers, hence 9.
  checkMap(qxtest::mapKind<nAd5683RegMap::tAd5683RegMap>(),
      {{{0x0, 'W', false, "4:16, 20:4", "19:4; 23:20"},
        {0x0, 'R', false, "4:16", "19:4"},
        {0x4, 'W', false, "15:1, 16:1, 17:2, 19:1, 22:1", "15; 16; 18:17; 19; 22"}},
       {},
       {11, 9, 2, 9, 2, 1, 3},
       8, "", ""},
      0x20);
}

TEST(IqLeafMaps, UserFlash) {
  // Every register can be read, so get and read both accept 27. The first register is read-only;
  // its 10 fields and itself drop out of set and write, which leaves 16.
  checkMap(qxtest::mapKind<nAlteraMax10UfmRegMap::tAlteraMax10UfmRegMap>(),
      {{{0x0, 'R', false, "0:2, 2-9:1, 10:22", "1:0; 2; 3; 4; 5; 6; 7; 8; 9; 31:10"},
        {0x4, 'B', false, "0:20, 20:3, 23-27:1, 28:4", "19:0; 22:20; 23; 24; 25; 26; 27; 31:28"},
        {0x8, 'B', false, "0:16, 16:5, 24:1, 28:1", "15:0; 20:16; 24; 28"},
        {0xC, 'B', false, "0:32", "31:0"}},
       {},
       {27, 16, 27, 16, 3, 4, 4},
       23, "", ""},
      0x20);
}

TEST(IqLeafMaps, TemperatureSensor) {
  // The two registers share no offset and no side, so the accepted sets are disjoint: 2 written
  // and 2 read identifiers make the 4 of get.
  checkMap(qxtest::mapKind<nTemperatureRegMap::tTemperatureRegMap>(),
      {{{0x0, 'W', false, "0:8", "7:0"},
        {0x4, 'R', false, "2:14", "15:2"}},
       {},
       {4, 2, 2, 2, 1, 1, 2},
       2, "", ""},
      0x20);
}

TEST(IqLeafMaps, OutputSignalPath) {
  // The mask 0x20A10 is bits 4, 9, 11 and 17, and 0xA is bits 1 and 3. Both belong to read-write
  // registers, so their pulses are held pending. The read-only status accounts for the difference
  // between 18 and 16.
  checkMap(qxtest::mapKind<nIqOut0SignalPathRegMap::tIqOut0SignalPathRegMap>(),
      {{{0x0, 'B', false, "0:3", "2:0"},
        {0x4, 'B', false, "0:4, 4:1, 8-11:1, 16:1, 17:1", "3:0; 4; 8; 9; 10; 11; 16; 17"},
        {0x8, 'B', false, "0-3:1", "0; 1; 2; 3"},
        {0xC, 'R', false, "0:2", "1:0"}},
       {{0x4, 'B', 0x20A10, true}, {0x8, 'B', 0xA, true}},
       {18, 16, 18, 16, 3, 4, 4},
       14, "", ""},
      0x20);
}

TEST(IqLeafMaps, OutputPower) {
  // Format counts in record order: 1, 12, 10, 10, 7, 2, 2.
  checkMap(qxtest::mapKind<nIqOut0PowerRegMap::tIqOut0PowerRegMap>(),
      {{{0x0, 'R', false, "3:1", "3"},
        {0x4, 'W', false, "2:1, 3:1, 6:1, 7:1, 10:1, 11:1, 14:1, 15:1, 18:1, 19:1, 22:1, 23:1",
         "2; 3; 6; 7; 10; 11; 14; 15; 18; 19; 22; 23"},
        {0x4, 'R', false, "2:1, 3:1, 6:1, 7:1, 10:1, 11:1, 14:1, 18:1, 22:1, 23:1", "2; 3; 6; 7; 10; 11; 14; 18; 22; 23"},
        {0x8, 'W', false, "0:2, 2:1, 3:1, 4:2, 7:1, 8:2, 10:1, 11:1, 12:2, 15:1",
         "1:0; 2; 3; 5:4; 7; 9:8; 10; 11; 13:12; 15"},
        {0x8, 'R', false, "0:2, 2:1, 4:2, 8:2, 10:1, 12:2, 15:1", "1:0; 2; 5:4; 9:8; 10; 13:12; 15"},
        {0xC, 'R', false, "2:1, 16:1", "2; 16"},
        {0xC, 'W', false, "2:1, 3:1", "2; 3"}},
       {{0x4, 'W', 0x888888, false}, {0x8, 'W', 0x888, false}},
       {51, 27, 24, 27, 3, 4, 7},
       44, "", ""},
      0x20);
}

TEST(IqLeafMaps, InputSignalPath) {
  // Differs from the output card at 0x4 only: bit 0 is a single-bit field and its pulse is bit 1,
  // where the output card has a 4-bit field and a pulse at bit 4. The mask is therefore 0x20A02,
  // while all the counts stay the same.
  checkMap(qxtest::mapKind<nIqIn0SignalPathRegMap::tIqIn0SignalPathRegMap>(),
      {{{0x0, 'B', false, "0:3", "2:0"},
        {0x4, 'B', false, "0:1, 1:1, 8-11:1, 16:1, 17:1", "0; 1; 8; 9; 10; 11; 16; 17"},
        {0x8, 'B', false, "0-3:1", "0; 1; 2; 3"},
        {0xC, 'R', false, "0:2", "1:0"}},
       {{0x4, 'B', 0x20A02, true}, {0x8, 'B', 0xA, true}},
       {18, 16, 18, 16, 3, 4, 4},
       14, "", ""},
      0x20);
}

TEST(IqLeafMaps, InputPower) {
  // Unlike the output card, 0x8 has two groups, with pulses at bits 3 and 7 (mask 0x88), and 0xC
  // has no write side. Set and read both come to 20 by different sums: 18 fields and 2 registers
  // written, 16 fields and 4 registers read.
  checkMap(qxtest::mapKind<nIqIn0PowerRegMap::tIqIn0PowerRegMap>(),
      {{{0x0, 'R', false, "3:1", "3"},
        {0x4, 'W', false, "2:1, 3:1, 6:1, 7:1, 10:1, 11:1, 14:1, 15:1, 18:1, 19:1, 22:1, 23:1",
         "2; 3; 6; 7; 10; 11; 14; 15; 18; 19; 22; 23"},
        {0x4, 'R', false, "2:1, 3:1, 6:1, 7:1, 10:1, 11:1, 14:1, 18:1, 22:1, 23:1", "2; 3; 6; 7; 10; 11; 14; 18; 22; 23"},
        {0x8, 'W', false, "0:2, 2:1, 3:1, 4:2, 6:1, 7:1", "1:0; 2; 3; 5:4; 6; 7"},
        {0x8, 'R', false, "0:2, 2:1, 4:2, 6:1", "1:0; 2; 5:4; 6"},
        {0xC, 'R', false, "16:1", "16"}},
       {{0x4, 'W', 0x888888, false}, {0x8, 'W', 0x88, false}},
       {40, 20, 20, 20, 2, 4, 6},
       34, "", ""},
      0x20);
}

TEST(IqLeafMaps, Multimeter) {
  // Format counts: 8 for the control, 2 for the status, 1 for each result word.
  checkMap(qxtest::mapKind<nIq0DMMRegMap::tIq0DMMRegMap>(),
      {{{0x0, 'B', false, "0:17, 17:1, 23-26:1, 28:1, 31:1", "16:0; 17; 23; 24; 25; 26; 28; 31"},
        {0x4, 'R', false, "0:1, 1:1", "0; 1"},
        {0x8, 'R', false, "0:27", "26:0"},
        {0xC, 'R', false, "0:32", "31:0"},
        {0x10, 'R', false, "0:27", "26:0"},
        {0x14, 'R', false, "0:32", "31:0"},
        {0x18, 'R', false, "0:14", "13:0"},
        {0x1C, 'R', false, "0:32", "31:0"},
        {0x20, 'R', false, "0:14", "13:0"},
        {0x24, 'R', false, "0:32", "31:0"}},
       {{0x0, 'B', 0x95020000, true}},
       {28, 9, 28, 9, 1, 10, 10},
       18, "", ""},
      0x40);
}

TEST(IqLeafMaps, CalibrationSignalPath) {
  // Format counts: 12 and 4.
  checkMap(qxtest::mapKind<nIqCal0SignalPathRegMap::tIqCal0SignalPathRegMap>(),
      {{{0x0, 'B', false, "0:1, 1:1, 4:1, 5:1, 8:1, 9:1, 12:1, 16:1, 17:1, 24:1, 28:2, 31:1",
         "0; 1; 4; 5; 8; 9; 12; 16; 17; 24; 29:28; 31"},
        {0x4, 'B', false, "0:2, 2:1, 4:1, 5:1", "1:0; 2; 4; 5"}},
       {{0x0, 'B', 0x81020222, true}, {0x4, 'B', 0x24, true}},
       {18, 18, 18, 18, 2, 2, 2},
       16, "", ""},
      0x20);
}

TEST(IqLeafMaps, CalibrationPower) {
  // Both sides have the same bits at the same offset, yet they are separate records with
  // identifiers of their own, so get accepts 6 and not 3. Bit 3 is a pulse on the write side only.
  checkMap(qxtest::mapKind<nIqCal0PowerRegMap::tIqCal0PowerRegMap>(),
      {{{0x0, 'W', false, "2:1, 3:1", "2; 3"},
        {0x0, 'R', false, "2:1, 3:1", "2; 3"}},
       {{0x0, 'W', 0x8, false}},
       {6, 3, 3, 3, 1, 1, 2},
       4, "", ""},
      0x20);
}

TEST(IqLeafMaps, BoardCalibration) {
  // The mask 0x91008000 is bits 15, 24, 28 and 31, which leaves the two 8-bit fields as the values
  // that stay. The 6 control fields and their register make the 7 of set and write.
  checkMap(qxtest::mapKind<nIqCal0BoardCalRegMap::tIqCal0BoardCalRegMap>(),
      {{{0x0, 'B', false, "0:8, 15:1, 16:8, 24:1, 28:1, 31:1", "7:0; 15; 23:16; 24; 28; 31"},
        {0x4, 'R', false, "0:1, 1:1", "0; 1"},
        {0x8, 'R', false, "0:24", "23:0"}},
       {{0x0, 'B', 0x91008000, true}},
       {12, 7, 12, 7, 1, 3, 3},
       9, "", ""},
      0x20);
}

TEST(IqLeafMaps, ExternalCalibrationSignalPath) {
  // The smallest of the maps: one read-write register with a 2-bit field and its pulse at bit 2,
  // so each operation accepts 3 identifiers.
  checkMap(qxtest::mapKind<nIqCalExt0SignalPathRegMap::tIqCalExt0SignalPathRegMap>(),
      {{{0x0, 'B', false, "0:2, 2:1", "1:0; 2"}},
       {{0x0, 'B', 0x4, true}},
       {3, 3, 3, 3, 1, 1, 1},
       2, "", ""},
      0x20);
}

} // namespace
