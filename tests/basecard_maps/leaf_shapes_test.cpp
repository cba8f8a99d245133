// Every leaf map of the basecard FPGA endpoints and control CPLD against its description: record
// order, walk orders, fields in both notations, pulse bits of both kinds, 64-bit registers, read and
// write sides at one offset, and the identifiers each operation accepts.
#include <gtest/gtest.h>

#include "regmaps/AlteraMax5UfmRegMap.h"
#include "regmaps/AuxDacControl.h"
#include "regmaps/AuxInterfaceRegMap.h"
#include "regmaps/BbPowerControl.h"
#include "regmaps/BusExpansionRegMap.h"
#include "regmaps/CoreBasebandRegMap.h"
#include "regmaps/EndpointRequiredRegs.h"
#include "regmaps/G18SeriesFlashRegMap.h"
#include "regmaps/InstructionFifoRegMap.h"
#include "regmaps/InterruptStatusRegMap.h"
#include "regmaps/PrivateRegMap.h"
#include "regmaps/QXBaseRegMap.h"
#include "regmaps/RegBusTriggerRegMap.h"
#include "regmaps/RegPortInterfaceRegMap.h"
#include "regmaps/RoutingRegs.h"
#include "regmaps/TriggerRoutingControl.h"
#include "support/regmap_checks.h"

namespace {

using qxtest::checkMap;

// Nine of the sixteen maps below expect this pair of strings; the other seven pass literals of
// their own. A map that moves to another version on its own needs its own values in its test,
// since an edit here changes the expectation for all nine.
constexpr const char* kGroupVersion = "1.0.0a20081713";
// Passed right after kGroupVersion in each description. Both constants have the same type, so the
// compiler would not notice the two being swapped.
constexpr const char* kGroupOldest = "1.0.0a14070816";

// Each map: its registers in record order (offset, side, 64-bit, fields as lowest:width and as
// msb:lsb), its pulse bits (offset, side, mask, held pending), the identifiers each operation accepts
// {get, set, read, write, flush keys, refresh keys, format keys}, its field count and versions.

TEST(BasecardLeafMaps, CoreBaseband) {
  // The counts follow from the register list. Each register has one whole-register identifier plus
  // one per field, so get accepts 97 + 16 = 113. Set and write lose the six 'R' registers with
  // their 41 fields and one whole identifier each: 113 - 47 = 66. Read equals get because no
  // register here is 'W'. The last three count registers: 10 writable, 16 readable, 16 in total.
  // One more field in a 'B' register thus raises the first four counts and the field count by one.
  // A range such as "0-4:1" stands for five one-bit fields.
  checkMap(qxtest::mapKind<nCoreBasebandRegMap::tCoreBasebandRegMap>(),
      {{{0x20, 'B', false, "0-4:1, 8-12:1", "0; 1; 2; 3; 4; 8; 9; 10; 11; 12"},
        {0x24, 'B', false, "0-3:1, 5-8:1, 11:1, 16-19:1, 24-26:1, 28:1, 29:1", "0; 1; 2; 3; 5; 6; 7; 8; 11; 16; 17; 18; 19; 24; 25; 26; 28; 29"},
        {0x28, 'B', false, "0:1, 1:1, 4:1, 5:1, 8:1, 9:1, 12:1, 13:1, 16:1, 17:1", "0; 1; 4; 5; 8; 9; 12; 13; 16; 17"},
        {0x30, 'B', false, "0:8, 8:8, 16:8, 24:1", "7:0; 15:8; 23:16; 24"},
        {0x40, 'R', false, "0:31, 31:1", "30:0; 31"},
        {0x44, 'R', false, "0:31, 31:1", "30:0; 31"},
        {0x48, 'R', false, "0-26:1", "0-26"},
        {0x50, 'B', false, "0:8, 8:1, 16:8, 24:8", "7:0; 8; 23:16; 31:24"},
        {0x60, 'B', false, "0:16, 16:1, 20:1", "15:0; 16; 20"},
        {0x80, 'B', false, "0:8", "7:0"},
        {0x84, 'B', false, "0:8", "7:0"},
        {0x88, 'B', false, "0:8, 8:8, 16:5, 31:1", "7:0; 15:8; 20:16; 31"},
        {0x0, 'R', false, "0:16, 16:16", "15:0; 31:16"},
        {0x4, 'R', false, "0:8, 8:8, 16:8, 24:8", "7:0; 15:8; 23:16; 31:24"},
        {0x8, 'R', false, "0:8, 8:8, 16:8, 24:8", "7:0; 15:8; 23:16; 31:24"},
        {0xC, 'B', false, "0:32", "31:0"}},
       {{0x24, 'B', 0x800, true}},
       {113, 66, 113, 66, 10, 16, 16},
       97, kGroupVersion, kGroupOldest},
      0x100);
}

// Records are listed in the map's own order, not by offset: this one starts at 0x200 and ends at
// 0x3C, so sorting the rows would break the check. Offset 0x80 has two records, a read side and a
// write side with different fields, and each counts as a register of its own.
TEST(BasecardLeafMaps, Private) {
  // The four 'W' registers hold 11 fields, so read accepts 76 - 15 = 61. The seven 'R' registers
  // hold 12, so set and write accept 76 - 19 = 57. Both kinds of pulse bit occur: bit 8 at 0x84
  // (0x100) sits in the shadow until a write succeeds, while bit 24 at 0x30 (0x1000000) is held
  // pending and never shows in the shadow.
  checkMap(qxtest::mapKind<nPrivateRegMap::tPrivateRegMap>(),
      {{{0x200, 'B', false, "0:7, 8:8, 16:8, 24:1", "6:0; 15:8; 23:16; 24"},
        {0x204, 'R', false, "0:8, 8:1, 12:1", "7:0; 8; 12"},
        {0x208, 'B', false, "0:1", "0"},
        {0x140, 'B', false, "0:32", "31:0"},
        {0x144, 'W', false, "0:16, 16:8", "15:0; 23:16"},
        {0x148, 'W', false, "0:16, 16:16", "15:0; 31:16"},
        {0x14C, 'R', false, "0:16, 31:1", "15:0; 31"},
        {0x150, 'R', false, "0:1, 1:1", "0; 1"},
        {0x154, 'B', false, "0:24, 28:1", "23:0; 28"},
        {0x158, 'B', false, "0:1", "0"},
        {0x100, 'B', false, "0:32", "31:0"},
        {0x104, 'B', false, "0:32", "31:0"},
        {0x108, 'R', false, "0:32", "31:0"},
        {0x80, 'R', false, "0:16, 16:1", "15:0; 16"},
        {0x80, 'W', false, "0:16, 16:16", "15:0; 31:16"},
        {0x84, 'W', false, "0:5, 8:1, 9:1, 12:4, 16:5", "4:0; 8; 9; 15:12; 20:16"},
        {0x88, 'B', false, "0:1, 4:1", "0; 4"},
        {0x20, 'B', false, "0:1, 1:1, 2:1", "0; 1; 2"},
        {0x24, 'B', false, "0:1, 1:1, 8:1, 9:1, 16:1, 17:1", "0; 1; 8; 9; 16; 17"},
        {0x30, 'B', false, "0:1, 1:1, 4:1, 5:1, 24:1", "0; 1; 4; 5; 24"},
        {0x34, 'B', false, "0:2, 4:2, 8:1", "1:0; 5:4; 8"},
        {0x38, 'R', false, "0:1", "0"},
        {0x3C, 'R', false, "0:4", "3:0"}},
       {{0x84, 'W', 0x100, false}, {0x30, 'B', 0x1000000, true}},
       {76, 57, 61, 57, 16, 19, 23},
       53, kGroupVersion, kGroupOldest},
      0x220);
}

// Six offsets carry separate read and write sides whose fields differ, so the two rows of a pair
// cannot be copied from each other. At 0x0, for example, the write side has one-bit fields at 3, 7
// and 11 that the read side lacks.
TEST(BasecardLeafMaps, PowerControl) {
  // Each pulse mask marks the top bit of successive groups of four: 0x888 is bits 3, 7 and 11, and
  // 0x88888888 runs from bit 3 to bit 31. Each marked bit is also a one-bit field in its row. Only
  // 0x14, with bits 3, 11 and 19, holds its pulses pending; the five 'W' registers keep theirs in
  // the shadow. Six registers are 'W', six 'R' and two 'B', which gives 8 flush keys and 8 refresh
  // keys.
  checkMap(qxtest::mapKind<nBbPowerControl::tBbPowerControl>(),
      {{{0x0, 'W', false, "0:2, 3:1, 4:2, 7:1, 8:2, 11:1", "1:0; 3; 5:4; 7; 9:8; 11"},
        {0x0, 'R', false, "0:2, 4:2, 8:2", "1:0; 5:4; 9:8"},
        {0x4, 'W', false, "0:2, 2:1, 3:1, 4:2, 7:1, 8:2, 11:1, 14:1, 15:1, 16:2, 19:1, 20:2, 23:1, 24:2, 26:1, 27:1", "1:0; 2; 3; 5:4; 7; 9:8; 11; 14; 15; 17:16; 19; 21:20; 23; 25:24; 26; 27"},
        {0x4, 'R', false, "0:2, 2:1, 4:2, 8:2, 14:1, 15:1, 16:2, 20:2, 24:2, 26:1, 27:1", "1:0; 2; 5:4; 9:8; 14; 15; 17:16; 21:20; 25:24; 26; 27"},
        {0x8, 'W', false, "2:1, 3:1, 6:1, 7:1, 8:2, 10:1, 11:1, 14:1, 15:1, 18:1, 19:1, 22:1, 23:1, 26:1, 27:1, 28:2, 30:1, 31:1", "2; 3; 6; 7; 9:8; 10; 11; 14; 15; 18; 19; 22; 23; 26; 27; 29:28; 30; 31"},
        {0x8, 'R', false, "2:1, 3:1, 6:1, 7:1, 8:2, 10:1, 11:1, 14:1, 18:1, 19:1, 22:1, 26:1, 27:1, 28:2, 30:1, 31:1", "2; 3; 6; 7; 9:8; 10; 11; 14; 18; 19; 22; 26; 27; 29:28; 30; 31"},
        {0xC, 'W', false, "2:1, 3:1, 6:1, 7:1, 10:1, 11:1, 14:1, 15:1, 16:2, 18:1, 19:1", "2; 3; 6; 7; 10; 11; 14; 15; 17:16; 18; 19"},
        {0xC, 'R', false, "2:1, 3:1, 6:1, 10:1, 14:1, 16:2, 18:1, 19:1", "2; 3; 6; 10; 14; 17:16; 18; 19"},
        {0x10, 'W', false, "0:1", "0"},
        {0x10, 'R', false, "0-4:1, 16:1", "0; 1; 2; 3; 4; 16"},
        {0x14, 'B', false, "2-4:1, 10-12:1, 18-20:1", "2; 3; 4; 10; 11; 12; 18; 19; 20"},
        {0x18, 'W', false, "2:1, 3:1, 6:1, 7:1, 8:2, 11:1, 12:2, 14:1, 15:1, 18:1, 19:1", "2; 3; 6; 7; 9:8; 11; 13:12; 14; 15; 18; 19"},
        {0x18, 'R', false, "2:1, 6:1, 8:2, 12:2, 14:1, 15:1, 18:1, 19:1", "2; 6; 9:8; 13:12; 14; 15; 18; 19"},
        {0x1C, 'B', false, "0:1, 1:1", "0; 1"}},
       {{0x0, 'W', 0x888, false}, {0x4, 'W', 0x8888888, false}, {0x8, 'W', 0x88888888, false}, {0xC, 'W', 0x88888, false}, {0x14, 'B', 0x80808, true}, {0x18, 'W', 0x88888, false}},
       {140, 82, 71, 82, 8, 8, 14},
       126, "", ""},
      0x40);
}

// The mask 0x20100 covers bits 8 and 17. Bit 16 lies between them but is an ordinary field that
// keeps its value after a write. With one 'B' register of four fields, the first four counts are
// all 4 + 1 = 5.
TEST(BasecardLeafMaps, TriggerRouting) {
  checkMap(qxtest::mapKind<nTriggerRoutingControl::tTriggerRoutingControl>(),
      {{{0x0, 'B', false, "0:8, 8:1, 16:1, 17:1", "7:0, 8, 16, 17"}},
       {{0x0, 'B', 0x20100, true}},
       {5, 5, 5, 5, 1, 1, 1},
       4, "", ""},
      0x20);
}

// The first two rows must stay identical, because both registers are instances of one class. Bits
// 3:0 belong to no field there, so only a whole-register identifier reaches them. The 'W' register
// at 0x8 takes its two fields and its whole identifier out of read, 13 - 3 = 10, and leaves three
// refresh keys out of four.
TEST(BasecardLeafMaps, AuxiliaryDac) {
  checkMap(qxtest::mapKind<nAuxDacControl::tAuxDacControl>(),
      {{{0x0, 'B', false, "4:12, 16:1, 19:2", "15:4, 16, 20:19"},
        {0x4, 'B', false, "4:12, 16:1, 19:2", "15:4, 16, 20:19"},
        {0x8, 'W', false, "0:16, 19:2", "15:0, 20:19"},
        {0xC, 'B', false, "0:16", "15:0"}},
       {},
       {13, 13, 10, 13, 4, 3, 4},
       9, "", ""},
      0x20);
}

// Bit 8 at 0x0 is a field on both sides, but it is a pulse only on the write side, hence the 'W'
// in the pulse entry. Offset 0x8 has no read side, so there are four flush keys but three refresh
// keys.
TEST(BasecardLeafMaps, UserFlash) {
  checkMap(qxtest::mapKind<nAlteraMax5UfmRegMap::tAlteraMax5UfmRegMap>(),
      {{{0x0, 'W', false, "8:1, 12:1, 24:1, 28:1", "8, 12, 24, 28"},
        {0x0, 'R', false, "0:1, 4:1, 8:1, 12:1", "0, 4, 8, 12"},
        {0x4, 'W', false, "0:1", "0"},
        {0x4, 'R', false, "0:1", "0"},
        {0x8, 'W', false, "0:9", "8:0"},
        {0xC, 'W', false, "0:16", "15:0"},
        {0xC, 'R', false, "0:16", "15:0"}},
       {{0x0, 'W', 0x100, false}},
       {20, 11, 9, 11, 4, 3, 7},
       13, "", ""},
      0x20);
}

// The mask 0x3 covers bits 0 and 1 at 0x10; bits 4, 8 and 12 of the same register stay set after a
// flush. Flushing 0x11 therefore leaves 0x10 in the shadow. Writable are 0xC and the write sides
// of 0x10 and 0x14: 8 fields + 3 registers = 11.
TEST(BasecardLeafMaps, AuxiliaryInterface) {
  checkMap(qxtest::mapKind<nAuxInterfaceRegMap::tAuxInterfaceRegMap>(),
      {{{0x0, 'R', false, "0:8, 8:5, 13-15:1, 16:16", "7:0, 12:8, 13, 14, 15, 31:16"},
        {0x4, 'R', false, "0:32", "31:0"},
        {0x8, 'R', false, "0:32", "31:0"},
        {0xC, 'B', false, "0:32", "31:0"},
        {0x10, 'W', false, "0:1, 1:1, 4:1, 8:1, 12:1", "0, 1, 4, 8, 12"},
        {0x10, 'R', false, "0:1, 8:1", "0, 8"},
        {0x14, 'W', false, "0:1, 4:1", "0, 4"},
        {0x14, 'R', false, "0:6", "5:0"}},
       {{0x10, 'W', 0x3, false}, {0x14, 'W', 0x1, false}},
       {27, 11, 18, 11, 3, 6, 8},
       19, "", ""},
      0x20);
}

// Both registers are 'B', so the first four counts agree at 10 + 2 = 12. Bit 20 at 0x4 is held
// pending, which means that a refresh before the flush drops it.
TEST(BasecardLeafMaps, BusExpansion) {
  checkMap(qxtest::mapKind<nBusExpansionRegMap::tBusExpansionRegMap>(),
      {{{0x0, 'B', false, "0:1, 4:1, 5:1, 8:1, 12:1, 16:1", "0, 4, 5, 8, 12, 16"},
        {0x4, 'B', false, "0:1, 4:4, 16:4, 20:1", "0, 7:4, 19:16, 20"}},
       {{0x4, 'B', 0x100000, true}},
       {12, 12, 12, 12, 2, 2, 2},
       10, kGroupVersion, kGroupOldest},
      0x20);
}

// Only 0xC is writable, yet set and write accept two identifiers: its field covers all 32 bits,
// and 0x0000000C and 0x8000000C are separate identifiers for the same bits.
TEST(BasecardLeafMaps, EndpointIdentity) {
  checkMap(qxtest::mapKind<nEndpointRequiredRegs::tEndpointRequiredRegs>(),
      {{{0x0, 'R', false, "0:16, 16:16", "15:0, 31:16"},
        {0x4, 'R', false, "0:8, 8:8, 16:8, 24:8", "7:0, 15:8, 23:16, 31:24"},
        {0x8, 'R', false, "0:8, 8:8, 16:8, 24:8", "7:0, 15:8, 23:16, 31:24"},
        {0xC, 'B', false, "0:32", "31:0"}},
       {},
       {15, 2, 15, 2, 1, 4, 4},
       11, kGroupVersion, kGroupOldest},
      0x20);
}

// The expected description equals that of the endpoint identity map above, row for row and count
// for count, though the two are separate classes. A change to one class does not carry over to the
// other.
TEST(BasecardLeafMaps, BaseIdentity) {
  checkMap(qxtest::mapKind<nQXBaseRegMap::tQXBaseRegMap>(),
      {{{0x0, 'R', false, "0:16, 16:16", "15:0, 31:16"},
        {0x4, 'R', false, "0:8, 8:8, 16:8, 24:8", "7:0, 15:8, 23:16, 31:24"},
        {0x8, 'R', false, "0:8, 8:8, 16:8, 24:8", "7:0, 15:8, 23:16, 31:24"},
        {0xC, 'B', false, "0:32", "31:0"}},
       {},
       {15, 2, 15, 2, 1, 4, 4},
       11, kGroupVersion, kGroupOldest},
      0x20);
}

// These registers pass nullptr for the msb:lsb notation, so only the lowest:width form describes
// their fields. Each has one field over all 32 bits, which gives 4 + 4 = 8 identifiers for get and
// read.
TEST(BasecardLeafMaps, Routing) {
  checkMap(qxtest::mapKind<nRoutingRegs::tRoutingRegs>(),
      {{{0x0, 'R', false, "0:32", nullptr},
        {0x4, 'R', false, "0:32", nullptr},
        {0x8, 'R', false, "0:32", nullptr},
        {0xC, 'B', false, "0:32", nullptr}},
       {},
       {8, 2, 8, 2, 1, 4, 4},
       4, "", ""},
      0x20);
}

// Bit 4 at 0x4 (0x10) is pending, so get returns 0 for it even between set and flush. The three
// 'B' registers hold 8 fields, hence 8 + 3 = 11 for set and write.
TEST(BasecardLeafMaps, RegisterPortInterface) {
  checkMap(qxtest::mapKind<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap>(),
      {{{0x0, 'R', false, "0:16", "15:0"},
        {0x4, 'B', false, "0:1, 4:1", "0, 4"},
        {0x8, 'B', false, "0:24, 28:1", "23:0, 28"},
        {0xC, 'R', false, "0:32", "31:0"},
        {0x10, 'B', false, "0:1, 1:1, 4:1, 5:1", "0, 1, 4, 5"}},
       {{0x4, 'B', 0x10, true}},
       {15, 11, 15, 11, 3, 5, 5},
       10, kGroupVersion, kGroupOldest},
      0x20);
}

// All six registers are 'W', so read and refresh accept nothing. Get still accepts all 16 + 6 = 22
// identifiers because it answers from the shadow and needs no bus access.
TEST(BasecardLeafMaps, RegisterBusTriggers) {
  checkMap(qxtest::mapKind<nRegBusTriggerRegMap::tRegBusTriggerRegMap>(),
      {{{0x0, 'W', false, "0:16, 16:1, 17:1, 20:1, 24:1, 28:1", "15:0, 16, 17, 20, 24, 28"},
        {0x4, 'W', false, "0:32", "31:0"},
        {0x8, 'W', false, "0:32", "31:0"},
        {0x10, 'W', false, "0:16, 16:1, 17:1, 20:1, 24:1, 28:1", "15:0, 16, 17, 20, 24, 28"},
        {0x14, 'W', false, "0:32", "31:0"},
        {0x18, 'W', false, "0:32", "31:0"}},
       {},
       {22, 22, 0, 22, 6, 0, 6},
       16, kGroupVersion, kGroupOldest},
      0x20);
}

// The 64-bit offsets 0x8 and 0x18 have separate read and write records, each with its own shadow.
// A value set on the write side does not show on the read side. Each side's two records hold two
// fields and two whole identifiers, so read, set and write each come to 23 - 4 = 19. Bit 28 at 0x0
// belongs to no field.
TEST(BasecardLeafMaps, FlashController) {
  checkMap(qxtest::mapKind<nG18SeriesFlashRegMap::tG18SeriesFlashRegMap>(),
      {{{0x0, 'B', false, "0:28, 29:1, 30:1, 31:1", "27:0, 29, 30, 31"},
        {0x4, 'B', false, "0:8, 8:1, 16:16", "7:0, 8, 31:16"},
        {0x8, 'R', true, "0:64", "63:0"},
        {0x8, 'W', true, "0:64", "63:0"},
        {0x10, 'B', false, "0:8, 8:1, 16:1", "7:0, 8, 16"},
        {0x14, 'B', false, "0:32", "31:0"},
        {0x18, 'R', true, "0:64", "63:0"},
        {0x18, 'W', true, "0:64", "63:0"}},
       {},
       {23, 19, 19, 19, 6, 6, 8},
       15, kGroupVersion, kGroupOldest},
      0x20);
}

// No pulse bits are expected, so the bits stay in the shadow after a write. The five fields and
// one whole identifier give 6.
TEST(BasecardLeafMaps, InterruptStatus) {
  checkMap(qxtest::mapKind<nInterruptStatusRegMap::tInterruptStatusRegMap>(),
      {{{0x0, 'B', false, "0:1, 4:1, 8:1, 12:1, 16:1", "0, 4, 8, 12, 16"}},
       {},
       {6, 6, 6, 6, 1, 1, 1},
       5, kGroupVersion, kGroupOldest},
      0x20);
}

// Four channels lie 0x40 apart, so channel n's control register is at 0x20 + n * 0x40, and channel
// 3's at 0xE0. Records are grouped by kind and then by channel, not by address. A fifth channel
// would add a row to each of the five groups.
TEST(BasecardLeafMaps, InstructionFifoBlock) {
  // The mask 0x31 is bits 0, 4 and 5, which is every field of a channel's control register, so a
  // successful write of field bits leaves its shadow at 0. The twelve 'W' registers hold 20
  // fields, giving 32 for set and write; the fifteen 'R' registers hold 29, giving 44 for read. No
  // register is 'B', so the two add up to the 76 of get.
  checkMap(qxtest::mapKind<nInstructionFifoRegMap::tInstructionFifoRegMap>(),
      {{{0x10, 'R', false, "0:8, 8:8, 16:8, 24:8", "7:0, 15:8, 23:16, 31:24"},
        {0x14, 'R', false, "0:4, 4:4, 8:8, 16:16", "3:0, 7:4, 15:8, 31:16"},
        {0x18, 'R', false, "0:32", "31:0"},
        {0x1C, 'R', false, "0:16", "15:0"},
        {0x0, 'R', false, "0:32", "31:0"},
        {0x4, 'R', false, "0:32", "31:0"},
        {0x8, 'R', false, "0:32", "31:0"},
        {0x20, 'W', false, "0:1, 4:1, 5:1", "0, 4, 5"},
        {0x60, 'W', false, "0:1, 4:1, 5:1", "0, 4, 5"},
        {0xA0, 'W', false, "0:1, 4:1, 5:1", "0, 4, 5"},
        {0xE0, 'W', false, "0:1, 4:1, 5:1", "0, 4, 5"},
        {0x20, 'R', false, "0:1, 2:1, 4:1", "0, 2, 4"},
        {0x60, 'R', false, "0:1, 2:1, 4:1", "0, 2, 4"},
        {0xA0, 'R', false, "0:1, 2:1, 4:1", "0, 2, 4"},
        {0xE0, 'R', false, "0:1, 2:1, 4:1", "0, 2, 4"},
        {0x24, 'R', false, "0:32", "31:0"},
        {0x64, 'R', false, "0:32", "31:0"},
        {0xA4, 'R', false, "0:32", "31:0"},
        {0xE4, 'R', false, "0:32", "31:0"},
        {0x24, 'W', false, "0:32", "31:0"},
        {0x64, 'W', false, "0:32", "31:0"},
        {0xA4, 'W', false, "0:32", "31:0"},
        {0xE4, 'W', false, "0:32", "31:0"},
        {0x30, 'W', true, "0:64", "63:0"},
        {0x70, 'W', true, "0:64", "63:0"},
        {0xB0, 'W', true, "0:64", "63:0"},
        {0xF0, 'W', true, "0:64", "63:0"}},
       {{0x20, 'W', 0x31, false}, {0x60, 'W', 0x31, false}, {0xA0, 'W', 0x31, false}, {0xE0, 'W', 0x31, false}},
       {76, 32, 44, 32, 12, 15, 27},
       49, "", ""},
      0x200);
}

} // namespace
