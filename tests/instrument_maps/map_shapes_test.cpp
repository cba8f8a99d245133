// Every instrument-FPGA leaf map on the instruction path against its register table: record order
// (ascending index), walk orders, fields with their types and masks, pulse bits, widths (a 32-bit
// register's data: written zero-extended, read as the low half of the instruction's word), the
// registers that start dirty, and the identifiers each operation accepts.
#include <gtest/gtest.h>

#include "regmaps/AuxControlRegisters.h"
#include "regmaps/BasicSyncPulseGenRegMap.h"
#include "regmaps/BasicTriggerSyncRegMap.h"
#include "regmaps/BasicZelkGenRegMap.h"
#include "regmaps/WQTAcquisitionRegisters.h"
#include "regmaps/WQTGenerationRegisters.h"
#include "regmaps/WQTPLLCounterRegisters.h"
#include "regmaps/WQTPowerRegulationRegisters.h"
#include "regmaps/WQTSettlingTimerRegisters.h"
#include "regmaps/WQTSharedRegisters.h"
#include "regmaps/WQTTdcPulseGeneratorRegisters.h"
#include "regmaps/WQTTimerEventRegisters.h"
#include "support/instruction_map_rig.h"

namespace {

using qxtest::checkMap;
using qxtest::instructionMapKind;

// Four fields per trigger control: bits 0-7, bit 8, bit 10 and bits 48-63, with bit 9 and bits
// 11-47 in no field. An entry such as 0-6:1 is shorthand for seven one-bit fields at bits 0 to 6.
// Changing this text changes what is expected of trigger registers in both the generation and the
// acquisition map.
constexpr const char* kTrigger = "0:8, 8:1, 10:1, 48:16";
// Two adjacent 32-bit fields that fill a 64-bit register, so each use adds two to a map's field
// count.
constexpr const char* kHalves = "0:32, 32:32";
// Expected in both version entries of the Zelk, trigger synchronizer and sync pulse maps. If one
// of them gets a text of its own, it needs its own constant.
constexpr const char* kZelkVersion = "--oldestCompatibleVersion";

// Each map: its registers by index (side: R read side, W write side, B write side read back; 64-bit;
// fields as lowest:width), its pulse bits, the identifiers each operation accepts {get, set, read,
// write, flush keys, refresh keys, format keys}, its field count, versions, the index step (1) and
// whether it starts dirty; identifiers are tried for every index below the limit.

TEST(InstrumentLeafMaps, Generation) {
  // A register adds one whole identifier plus one per field to get, and the same to set and write
  // if it has a write side, or to read if it has a read side. Flush, refresh and format count
  // registers only. Here get expects 54 + 125 = 179, and the write side's 41 + 104 with the read
  // side's 13 + 21 makes up the same total, because no register is on both sides. The last
  // argument, 148, is one past the highest index, 147, and must grow with the map.
  checkMap(instructionMapKind<nWQTGenerationRegisters::tWQTGenerationRegisters>(),
      {{{16, 'W', true, kTrigger, nullptr}, {17, 'W', true, kTrigger, nullptr}, {18, 'W', true, kTrigger, nullptr},
        {19, 'W', true, kTrigger, nullptr}, {20, 'W', true, kTrigger, nullptr}, {21, 'W', true, "0-6:1", nullptr},
        {22, 'W', true, kHalves, nullptr}, {23, 'W', true, "0:32", nullptr}, {24, 'W', true, kHalves, nullptr},
        {25, 'W', true, kHalves, nullptr}, {26, 'W', true, kHalves, nullptr}, {27, 'W', true, kHalves, nullptr},
        {32, 'W', true, "0:1", nullptr}, {33, 'R', true, "0:1", nullptr}, {34, 'R', true, "0:1", nullptr},
        {35, 'W', true, "0:1", nullptr}, {36, 'R', true, "0:32", nullptr}, {37, 'R', true, "0:64", nullptr},
        {38, 'R', true, "0:16", nullptr}, {39, 'W', true, "0:8, 8:16", nullptr}, {40, 'W', true, "0:1", nullptr},
        {41, 'W', true, "0:1", nullptr}, {42, 'R', true, "0:16, 16:16", nullptr}, {43, 'W', true, "0:10", nullptr},
        {44, 'W', true, "0:1", nullptr}, {48, 'W', true, "0:1", nullptr}, {49, 'R', true, "0:1", nullptr},
        {50, 'W', true, "0:64", nullptr}, {51, 'W', true, "0:64", nullptr}, {64, 'W', true, "0:8, 8:1", nullptr},
        {65, 'W', true, "0:8, 8:1", nullptr}, {66, 'W', true, "0:8, 8:1", nullptr}, {67, 'W', true, "0:8, 8:1", nullptr},
        {68, 'W', true, "0:8", nullptr}, {69, 'W', true, kHalves, nullptr}, {70, 'R', true, "0:1", nullptr},
        {71, 'R', true, "0:16, 32:16", nullptr}, {72, 'W', true, "0:32", nullptr}, {73, 'W', true, "0:32", nullptr},
        {74, 'W', true, "0:1", nullptr}, {80, 'W', true, "0-15:1", nullptr}, {81, 'W', true, "0:8", nullptr},
        {96, 'W', true, "0-6:1", nullptr}, {97, 'W', true, "0:32", nullptr}, {98, 'W', true, "0:64", nullptr},
        {99, 'R', true, "0:1, 1:1", nullptr}, {100, 'R', true, kHalves, nullptr}, {101, 'R', true, kHalves, nullptr},
        {112, 'W', true, "0-3:1", nullptr}, {113, 'R', true, "0:1, 1:8, 9:1, 10:1", nullptr},
        {144, 'W', true, kTrigger, nullptr}, {145, 'W', true, kTrigger, nullptr}, {146, 'W', true, kHalves, nullptr},
        {147, 'W', true, "0:32", nullptr}},
       {{21, 'W', 0x7F, false}, {74, 'W', 0x1, false}},
       // 54 registers with 125 fields, 104 of them on the 41 write-side registers.
       {54 + 125, 41 + 104, 13 + 21, 41 + 104, 41, 13, 54},
       125, "", "", 1},
      148);
}

TEST(InstrumentLeafMaps, Acquisition) {
  // Sixteen four-bit fields that fill all 64 bits of register 36, which alone supplies 16 of the
  // 29 read-side fields.
  constexpr const char* kNibbles =
      "0:4, 4:4, 8:4, 12:4, 16:4, 20:4, 24:4, 28:4, 32:4, 36:4, 40:4, 44:4, 48:4, 52:4, 56:4, 60:4";
  // Registers 66 and 72 are written and read back, so their two whole identifiers and 2 x 3 fields
  // count for read as well as for set and write: read expects 12 + 29 + 2 + 6 = 49. Get counts
  // them once. Refresh takes the 12 read-side registers plus these two. Registers 37, 40, 49, 71
  // and 73 are 32 bits wide, hence the false in their rows.
  checkMap(instructionMapKind<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters>(),
      {{{16, 'W', true, kTrigger, nullptr}, {17, 'W', true, kTrigger, nullptr}, {18, 'W', true, kTrigger, nullptr},
        {20, 'W', true, "0:64", nullptr}, {21, 'W', true, "0:64", nullptr}, {22, 'W', true, "0-4:1", nullptr},
        {23, 'W', true, kHalves, nullptr}, {24, 'W', true, kHalves, nullptr}, {25, 'W', true, kHalves, nullptr},
        {26, 'W', true, kHalves, nullptr}, {27, 'W', true, "0:1", nullptr}, {28, 'W', true, "0:64", nullptr},
        {29, 'W', true, "0:64", nullptr}, {30, 'W', true, "0:64", nullptr}, {31, 'W', true, "0:32", nullptr},
        {32, 'W', true, "0:32", nullptr}, {33, 'W', true, "0:32", nullptr}, {34, 'W', true, "0:32", nullptr},
        {35, 'W', true, "0:32", nullptr}, {36, 'R', true, kNibbles, nullptr}, {37, 'R', false, "0:1", nullptr},
        {38, 'R', true, "16:16, 48:16", nullptr}, {39, 'W', true, "0:1", nullptr}, {40, 'W', false, "0:8, 8:8", nullptr},
        {48, 'W', true, "0:1", nullptr}, {49, 'R', false, "0:1", nullptr}, {50, 'W', true, "0:1", nullptr},
        {51, 'W', true, "0:64", nullptr}, {52, 'W', true, "0:64", nullptr}, {64, 'W', true, "0:1", nullptr},
        {65, 'W', true, "0:1", nullptr}, {66, 'B', true, "0-2:1", nullptr}, {67, 'W', true, "0:1", nullptr},
        {68, 'W', true, "0:1", nullptr}, {69, 'W', true, "0-2:1", nullptr}, {70, 'W', true, "0:1", nullptr},
        {71, 'R', false, "0:1", nullptr}, {72, 'B', true, "0-2:1", nullptr}, {73, 'R', false, "0:1", nullptr},
        {74, 'R', true, "0:32", nullptr}, {75, 'R', true, "0:64", nullptr}, {80, 'W', true, "0-15:1", nullptr},
        {81, 'W', true, "0:8", nullptr}, {96, 'W', true, "0-5:1", nullptr}, {97, 'W', true, "0:64", nullptr},
        {98, 'R', true, "0:1", nullptr}, {99, 'R', true, "0:32", nullptr}, {100, 'R', true, kHalves, nullptr},
        {101, 'R', true, "0:64", nullptr}, {128, 'W', true, kTrigger, nullptr}, {129, 'W', true, kTrigger, nullptr},
        {130, 'W', true, "0:1", nullptr}, {131, 'W', true, kHalves, nullptr}, {132, 'W', true, "0:32", nullptr}},
       {{22, 'W', 0x1F, false}},
       // 54 registers with 122 fields: 42 write-side registers with 93 (66 and 72 read back, 6 of
       // them), 12 read-side registers with 29.
       {54 + 122, 42 + 93, 12 + 29 + 2 + 6, 42 + 93, 42, 12 + 2, 54},
       122, "", "", 1},
      133);
}

TEST(InstrumentLeafMaps, TimerEvent) {
  // The pulse mask 0x7 covers all three bits of register 1. Register 4 is also a single bit but is
  // not listed as a pulse, so its value stays in the shadow after a flush.
  checkMap(instructionMapKind<nWQTTimerEventRegisters::tWQTTimerEventRegisters>(),
      {{{0, 'R', true, "0:1", nullptr}, {1, 'W', true, "0-2:1", nullptr}, {2, 'W', true, "0:64", nullptr},
        {3, 'W', true, "0:64", nullptr}, {4, 'W', true, "0:1", nullptr}},
       {{1, 'W', 0x7, false}},
       {5 + 7, 4 + 6, 1 + 1, 4 + 6, 4, 1, 5},
       7, "", "", 1},
      5);
}

TEST(InstrumentLeafMaps, PowerRegulation) {
  // Index 4 is a gap: the limit of 8 covers indices 0 to 7, yet only seven registers exist.
  // Register 3 is read back, so it counts on both sides, giving 3 write-side and 5 read-side
  // registers out of 7. Its row says 64-bit although its one field has 32 bits, because the flag
  // gives the register's width and a whole read returns all 64 bits.
  checkMap(instructionMapKind<qxwqtpowerregulationregmap::tWQTPowerRegulationRegisters>(),
      {{{0, 'R', true, "0:1", nullptr}, {1, 'W', true, "0:64", nullptr}, {2, 'W', true, "0:32, 32:1, 40:8", nullptr},
        {3, 'B', true, "0:32", nullptr}, {5, 'R', true, "0:32", nullptr}, {6, 'R', true, "0:64", nullptr},
        {7, 'R', true, "0:8", nullptr}},
       {},
       {7 + 9, 3 + 5, 5 + 5, 3 + 5, 3, 5, 7},
       9, "", "", 1, true},
      8);
}

TEST(InstrumentLeafMaps, AuxControl) {
  // The totals are written out here: get is 7 registers + 14 fields = 21, set and write are 4 + 9
  // = 13 (registers 1, 2, 3 and 5), and read is 3 + 5 = 8 (registers 0, 4 and 6).
  checkMap(instructionMapKind<qxrfextauxcontrol_regmap::tAuxControlRegisters>(),
      {{{0, 'R', true, "0:1, 16:16", nullptr}, {1, 'W', true, "0:1, 1:1", nullptr}, {2, 'W', true, "0:1, 1:1", nullptr},
        {3, 'W', true, "0:1, 1:1, 32:8, 63:1", nullptr}, {4, 'R', true, "0:1, 1:1", nullptr},
        {5, 'W', true, "0:1", nullptr}, {6, 'R', true, "0:1", nullptr}},
       {},
       {21, 13, 8, 13, 4, 3, 7},
       14, "", "", 1, true},
      7);
}

TEST(InstrumentLeafMaps, ZelkGenerator) {
  // Registers 0, 2 and 3 are read back, so set and write expect 5 + 6 = 11 and read expects 4 + 5
  // = 9, which together exceed get's 6 + 7 = 13. Register 3 is the only 32-bit one.
  checkMap(instructionMapKind<basiczelkgenregmap::tBasicZelkGenRegMap>(),
      {{{0, 'B', true, "0:1", nullptr}, {1, 'W', true, "0:1", nullptr}, {2, 'B', true, kHalves, nullptr},
        {3, 'B', false, "0:32", nullptr}, {4, 'W', true, "0:1", nullptr}, {5, 'R', true, "0:1", nullptr}},
       {{1, 'W', 0x1, false}, {4, 'W', 0x1, false}},
       {13, 11, 9, 11, 5, 4, 6},
       7, kZelkVersion, kZelkVersion, 1, true},
      6);
}

TEST(InstrumentLeafMaps, TriggerSynchronizerAndSyncPulseGenerator) {
  // With a single read-back register of three bits, get, set, read and write each take the same 1
  // + 3 = 4 identifiers.
  checkMap(instructionMapKind<basictriggersyncregmap::tBasicTriggerSyncRegMap>(),
      {{{0, 'B', true, "0-2:1", nullptr}}, {}, {4, 4, 4, 4, 1, 1, 1}, 3, kZelkVersion, kZelkVersion, 1, true}, 1);
  // The one register is write-side only, so read and refresh expect 0. Get still takes 2
  // identifiers, since it answers from the shadow rather than from the hardware.
  checkMap(instructionMapKind<basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap>(),
      {{{0, 'W', true, "0:1", nullptr}}, {{0, 'W', 0x1, false}}, {2, 2, 0, 2, 1, 0, 1}, 1, kZelkVersion,
       kZelkVersion, 1, true},
      1);
}

TEST(InstrumentLeafMaps, SharedTrigger) {
  // Indices 6 to 15 are a gap between the two groups of registers. The write side is register 1
  // and registers 16 to 20, with 1 + 4 x 2 + 1 = 10 fields.
  checkMap(instructionMapKind<nWQTSharedRegisters::tWQTSharedRegisters>(),
      {{{0, 'R', true, "0:16, 16:16, 32:16, 48:16", nullptr}, {1, 'W', true, "0:1", nullptr},
        {2, 'R', true, kHalves, nullptr}, {3, 'R', true, kHalves, nullptr}, {4, 'R', true, kHalves, nullptr},
        {5, 'R', true, kHalves, nullptr}, {16, 'W', true, kHalves, nullptr}, {17, 'W', true, kHalves, nullptr},
        {18, 'W', true, kHalves, nullptr}, {19, 'W', true, kHalves, nullptr}, {20, 'W', true, "0:32", nullptr}},
       {},
       {11 + 22, 6 + 10, 5 + 12, 6 + 10, 6, 5, 11},
       22, "", "", 1},
      21);
}

TEST(InstrumentLeafMaps, SettlingTimerAndPllCounter) {
  // Registers 0 to 4 of a settling timer and all of a PLL counter have no shadow.
  checkMap(instructionMapKind<nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters>(),
      {{{0, 'R', false, "0:1", nullptr, 1, 0, true}, {1, 'R', false, "0:1", nullptr, 1, 0, true},
        {2, 'R', false, "0:32", nullptr, 1, 0, true}, {3, 'B', false, "0:32", nullptr, 1, 0, true},
        {4, 'W', false, "0:1", nullptr, 1, 0, true}, {5, 'B', false, "0:8, 8:1, 16:8, 24:1", nullptr}},
       {},
       // get and set: register 5 only; read 0 to 3 and 5; write 3 to 5; flush 3 to 5; refresh 5.
       {5, 5, 2 + 2 + 2 + 2 + 5, 2 + 2 + 5, 3, 1, 6},
       9, "", "", 1},
      6);
  // With no shadow in the whole map, get, set and refresh have nothing to work on and expect 0.
  // Read expects 3 x 2 = 6, a whole identifier and a field for each register. Only register 3 can
  // be written, which gives 2 for write and 1 for flush. Index 0 holds no register.
  checkMap(instructionMapKind<nWQTPLLCounterRegisters::tWQTPLLCounterRegisters>(),
      {{{1, 'R', false, "0:1", nullptr, 1, 0, true}, {2, 'R', false, "0:32", nullptr, 1, 0, true},
        {3, 'B', false, "0:32", nullptr, 1, 0, true}},
       {},
       {0, 0, 6, 2, 1, 0, 3},
       3, "", "", 1},
      4);
}

TEST(InstrumentLeafMaps, TdcPulseGenerator) {
  // The pulse mask 0x7 covers only bits 0 to 2 of register 1. Its bits 3 and 4 and the eight-bit
  // field at bit 16 keep their values after a flush, so widening the mask would change what the
  // map is expected to clear.
  checkMap(instructionMapKind<nWQTTdcPulseGeneratorRegisters::tWQTTdcPulseGeneratorRegisters>(),
      {{{0, 'R', true, "0:1", nullptr}, {1, 'W', true, "0-4:1, 16:8", nullptr}, {2, 'R', true, "0:1, 1:1", nullptr},
        {3, 'R', true, "0:64", nullptr}, {4, 'R', true, "0:64", nullptr}, {5, 'R', true, "0:64", nullptr}},
       {{1, 'W', 0x7, false}},
       {6 + 12, 1 + 6, 5 + 6, 1 + 6, 1, 5, 6},
       12, "", "", 1},
      6);
}

} // namespace
