// The shared map check on a map with every register kind: arrays, repeated registers, shadowless
// registers, 64-bit registers, pulse bits of both kinds, a record without identifiers, a register
// without fields, and read and write sides at one offset.
#include <gtest/gtest.h>

#include "regmaps/BasicRegMap.h"
#include "regmaps/OffBusRegMap.h"
#include "support/regmap_checks.h"

namespace {

using qxtest::kNoIdentifier;

// The rows stand in the order in which the map's walks visit its records, which is not offset
// order: 0x100 comes first and the array at 0x40 follows 0x54. A new register needs its row at the
// matching place.
TEST(MapCheck, EveryRegisterKind) {
  // The 21 rows give 20 keys, since the second record at 0xC has no identifier, and 37 fields,
  // with that record's field left out and the array's field counted once. The last argument is
  // 0x100 + 4, just past the highest register.
  qxtest::checkMap(qxtest::mapKind<nBasicRegMap::tBasicRegMap>(),
                   {{{0x100, 'B', false, "0:32", "31:0"},
                     {0x0, 'B', false, "0:1, 4:4, 8:8, 31:1", "0; 7:4; 15:8; 31"},
                     {0x0, 'R', false, "0:1, 1:1, 16:16", "0; 1; 31:16"},
                     {0xC, 'B', false, "4:8", "11:4"},
                     {0x10, 'W', false, "0:16, 16:16", "15:0; 31:16"},
                     {0x14, 'B', false, "0:1, 1:1, 4:8", "0; 1; 11:4"},
                     {0x18, 'W', false, "0:1, 8:8", "0; 15:8"},
                     {0x1C, 'B', false, "0:1, 8:8", "0; 15:8", 1, 0, true},
                     {0x20, 'R', false, "0:1, 8:16", "0; 23:8", 1, 0, true},
                     {0x24, 'W', false, "0:1, 4:4", "0; 7:4", 1, 0, true},
                     {0x28, 'B', true, "0:32, 32:32", "31:0; 63:32"},
                     {0x30, 'B', false, "0:2, 13:1, 14:1, 20:1", "1:0; 13; 14; 20"},
                     {0x50, 'B', false, "0:4, 4:4", "3:0; 7:4"},
                     {0x54, 'B', false, "0:4, 4:4", "3:0; 7:4"},
                     {0x40, 'B', false, "0:16", "15:0", 4, 4},
                     {0x80, 'R', false, "0:32", "31:0"},
                     {0x84, 'R', false, "0:32", "31:0"},
                     {0x88, 'R', false, "0:32", "31:0"},
                     {0x8C, 'R', false, "0:32", "31:0"},
                     {0xC, 'W', false, "4:8", "11:4", 1, 0, false, kNoIdentifier},
                     {0x60, 'B', false, "", nullptr}},
                    {{0x14, 'B', 0x3, true}, {0x18, 'W', 0x1, false}},
                    {48, 36, 48, 42, 14, 15, 20},
                    37, "1.0.0a20081713", "1.0.0a14070816"},
                   0x104);
}

// The same seven counts follow from six keys and eight fields: 6 + 8 = 14 identifiers can be got
// or read. The read-only register at 0x44 takes away its key and its one field, which leaves 12 to
// set or write and five keys to flush.
TEST(MapCheck, OffBusRegisters) {
  using qxtest::offBus;
  qxtest::checkMap(qxtest::mapKind<nOffBusRegMap::tOffBusRegMap>(),
                   {{{0x0, 'B', false, "0:8", "7:0"},
                     offBus({0x40, 'B', false, "0:4, 7:1", "3:0; 7"}),
                     {0x8, 'B', false, "0:1, 4:4", "0; 7:4"},
                     offBus({0x44, 'R', false, "0:16", "15:0"}),
                     offBus({0x100, 'B', false, "0:8", "7:0"}),
                     offBus({0x104, 'B', false, "0:8", "7:0"})},
                    {{0x8, 'B', 0x1, true}},
                    {14, 12, 14, 12, 5, 6, 6},
                    8, "", ""},
                   0x108);
}

} // namespace
