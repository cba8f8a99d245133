// The JESD transceiver maps against their descriptions: record order, fields, pulse bits of both
// kinds, walk orders and the identifiers each operation accepts, tried over every offset below and
// beyond the map.
#include <gtest/gtest.h>

#include "drp_maps.h"
#include "regmaps/JesdMgtControlRegMap.h"
#include "support/regmap_checks.h"

namespace {

using qxtest::checkMap;

// Registers in record order (offset, side, 64-bit, fields as lowest:width and as msb:lsb), pulse bits
// (offset, side, mask, held pending), identifiers accepted {get, set, read, write, flush keys,
// refresh keys, format keys}, field count, versions.
TEST(TransceiverMaps, Control) {
  checkMap(qxtest::mapKind<nJesdMgtControlRegMap::tJesdMgtControlRegMap>(),
      {{{0x00, 'B', false, "0-16:1", "0-16"},
        {0x04, 'B', false, "0-31:1", "0-31"},
        {0x08, 'B', false, "0-31:1", "0-31"},
        {0x0C, 'B', false, "0:4, 16:16", "3:0; 31:16"},
        {0x10, 'B', false, "0-16:1", "0-16"},
        {0x20, 'B', false, "0:1, 1:1, 4:1, 5:1, 16:16", "0; 1; 4; 5; 31:16"},
        {0x24, 'B', false, "0:1, 1:1, 4:1, 5:1, 16:16", "0; 1; 4; 5; 31:16"},
        {0x40, 'B', false, "0-4:1, 16-21:1", "0-4; 16-21"},
        {0x44, 'W', false, "0:16, 16:16", "15:0; 31:16"},
        {0x48, 'W', false, "0:16, 16:16", "15:0; 31:16"},
        {0x4C, 'W', false, "0:1", "0"},
        {0x50, 'W', false, "0:1", "0"},
        {0x60, 'B', false, "0:1, 1:1, 4-10:1, 12:1, 13:1", "0; 1; 4-10; 12; 13"},
        {0x64, 'B', false, "0:5, 8:5, 16:4, 24:1", "4:0; 12:8; 19:16; 24"},
        {0x68, 'B', false, "0:1, 4:1", "0; 4"},
        {0x6C, 'B', false, "0:10, 16:10, 29:1, 30:1, 31:1", "9:0; 25:16; 29; 30; 31"},
        {0x70, 'B', false, "0:16, 16:1, 20:1", "15:0; 16; 20"},
        {0x74, 'B', false, "0:3, 4:1, 8:1, 9:1, 11:1", "2:0; 4; 8; 9; 11"},
        {0x78, 'B', false, "0:5, 6:1, 7:1, 8:5, 16:5, 24:4, 28:4", "4:0; 6; 7; 12:8; 20:16; 27:24; 31:28"}},
       {{0x00, 'B', 0x00010000, true},
        {0x10, 'B', 0x00010000, true},
        {0x4C, 'W', 0x00000001, false},
        {0x60, 'B', 0x00000003, true},
        {0x6C, 'B', 0x40000000, true},
        {0x74, 'B', 0x00000310, true}},
       {183, 183, 173, 183, 19, 15, 19},
       164, "1.0.0a20081713", "1.0.0a14070816"},
      0x100);
}

// Every DRP map: 512 read-write registers of one 16-bit field at 4 x DRP address, no pulse bits.
TEST(TransceiverMaps, DrpMaps) {
  std::vector<qxtest::RegisterRow> rows;
  for (uint32_t address = 0; address < 512; ++address) rows.push_back({4 * address, 'B', false, "0:16", "15:0"});
  for (const qxtest::DrpMap& drp : qxtest::drpMaps()) {
    SCOPED_TRACE(drp.name);
    checkMap(drp.kind, {rows, {}, {1024, 1024, 1024, 1024, 512, 512, 512}, 512, "1.0.0a20081713", "1.0.0a14070816"},
             0x1000);
  }
}

} // namespace
