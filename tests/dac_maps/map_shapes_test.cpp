// The DAC maps against their descriptions: the DAC38J84 and the transmit-baseband DAC interface
// (record order, fields, walks, pulse bits, the identifiers each operation accepts, versions), and
// the transmit-baseband endpoint's walks over its five members.
#include <gtest/gtest.h>

#include "regmaps/Dac38j84RegMap.h"
#include "regmaps/TxBasebandEndpoint.h"
#include "regmaps/TxBasebandRegMap.h"
#include "support/regmap_checks.h"

namespace {

using nQXAPALS100::tExtendedStatus;
using nQXAPALS100::tStatus;
using qxtest::checkMap;
using qxtest::RegisterRow;
using qxtest::Touch;

// The DAC38J84: 107 registers in ascending key order (offset, side, fields as lowest bit:width).
const std::vector<RegisterRow> kDacRegisters =
      {{0x0, 'B', false, "0-7:1, 8:4, 12-15:1", nullptr},
       {0x4, 'B', false, "0:1, 1:1, 4-7:1, 10-15:1", nullptr},
       {0x8, 'B', false, "0:1, 1:1, 4-7:1, 12:1, 13:1, 14:2", nullptr},
       {0xC, 'B', false, "0:1, 7:1, 8:4, 12:4", nullptr},
       {0x10, 'B', false, "0-15:1", nullptr},
       {0x14, 'B', false, "0-3:1, 4:4, 8-15:1", nullptr},
       {0x18, 'B', false, "0-15:1", nullptr},
       {0x1C, 'R', false, "0:5, 8:8", nullptr},
       {0x20, 'B', false, "0:13", nullptr},
       {0x24, 'B', false, "0:13", nullptr},
       {0x28, 'B', false, "0:13", nullptr},
       {0x2C, 'B', false, "0:13", nullptr},
       {0x30, 'B', false, "0:11", nullptr},
       {0x34, 'B', false, "0:11, 12:4", nullptr},
       {0x38, 'B', false, "0:11", nullptr},
       {0x3C, 'B', false, "0:11, 12:2, 14:2", nullptr},
       {0x40, 'B', false, "0:12", nullptr},
       {0x44, 'B', false, "0:12", nullptr},
       {0x48, 'B', false, "0:16", nullptr},
       {0x4C, 'B', false, "0:16", nullptr},
       {0x50, 'B', false, "0:16", nullptr},
       {0x54, 'B', false, "0:16", nullptr},
       {0x58, 'B', false, "0:16", nullptr},
       {0x5C, 'B', false, "0:16", nullptr},
       {0x60, 'B', false, "0:16", nullptr},
       {0x64, 'B', false, "0:16", nullptr},
       {0x68, 'B', false, "0-8:1", nullptr},
       {0x6C, 'B', false, "0:6, 8:4, 12:3, 15:1", nullptr},
       {0x78, 'B', false, "0:4, 4:4, 8:4, 12:4", nullptr},
       {0x7C, 'B', false, "1:1, 4:4, 8:4, 12:4", nullptr},
       {0x80, 'B', false, "0:4, 4:4, 12:4", nullptr},
       {0x88, 'B', false, "0:2, 2:2, 4:2, 6:2, 8:2, 10:2, 12:2, 14:2", nullptr},
       {0x8C, 'B', false, "0-8:1", nullptr},
       {0x90, 'B', false, "4:3", nullptr},
       {0x94, 'B', false, "13:3", nullptr},
       {0x98, 'B', false, "4:4, 8-15:1", nullptr},
       {0xB4, 'B', false, "0:3, 3:1", nullptr},
       {0xB8, 'B', false, "0:16", nullptr},
       {0xBC, 'B', false, "0:1, 2:1, 14:1", nullptr},
       {0xC0, 'B', false, "0:16", nullptr},
       {0xC4, 'B', false, "0:3, 3:5, 8:2, 10-12:1, 13:3", nullptr},
       {0xC8, 'B', false, "4:4, 8:8", nullptr},
       {0xCC, 'B', false, "2:5, 7:2, 9:6, 15:1", nullptr},
       {0xD0, 'B', false, "7:1, 8:1, 12-15:1", nullptr},
       {0xEC, 'B', false, "11:4, 15:1", nullptr},
       {0xF0, 'B', false, "1:8, 9:1, 10:1, 11:2, 15:1", nullptr},
       {0xF4, 'B', false, "0:3, 3:3, 6:1, 7:1, 12:3", nullptr},
       {0xF8, 'B', false, "1:1, 2:3, 5:2, 8:3, 13:3", nullptr},
       {0xFC, 'B', false, "0-7:1", nullptr},
       {0x104, 'R', false, "0:16", nullptr},
       {0x108, 'R', false, "0:16", nullptr},
       {0x10C, 'R', false, "0:16", nullptr},
       {0x110, 'B', false, "0:16", nullptr},
       {0x118, 'B', false, "1:5, 6:5, 11:5", nullptr},
       {0x11C, 'B', false, "1:5, 6:5, 11:5", nullptr},
       {0x120, 'B', false, "0:1, 1:3, 6:5, 11:5", nullptr},
       {0x124, 'B', false, "0:2, 2:2, 4:2, 6:2, 8:2, 10:2, 12:2, 14:2", nullptr},
       {0x128, 'B', false, "0:1, 1:4, 5:1, 6:2, 8-15:1", nullptr},
       {0x12C, 'B', false, "0:8, 8:5", nullptr},
       {0x130, 'B', false, "0:5, 8:5", nullptr},
       {0x134, 'B', false, "0:5, 8:8", nullptr},
       {0x138, 'B', false, "0:5, 5:1, 6:1, 8:5", nullptr},
       {0x13C, 'B', false, "0:1, 5-7:1, 8:8", nullptr},
       {0x140, 'B', false, "0:2, 2:5, 7:4, 11:1, 12:4", nullptr},
       {0x144, 'B', false, "0-7:1, 8:8", nullptr},
       {0x148, 'B', false, "0-9:1", nullptr},
       {0x14C, 'B', false, "0:2, 2:5, 7:4, 11:1, 12:4", nullptr},
       {0x150, 'B', false, "0-7:1, 8:8", nullptr},
       {0x154, 'B', false, "0-9:1", nullptr},
       {0x158, 'B', false, "0:2, 2:5, 7:4, 11:1, 12:4", nullptr},
       {0x15C, 'B', false, "0-7:1, 8:8", nullptr},
       {0x160, 'B', false, "0-9:1", nullptr},
       {0x164, 'B', false, "0:2, 2:5, 7:4, 11:1, 12:4", nullptr},
       {0x168, 'B', false, "0-7:1, 8:8", nullptr},
       {0x16C, 'B', false, "0-9:1", nullptr},
       {0x170, 'B', false, "0:3, 3:1, 4:3, 7:1, 8:3, 11:1, 12:3, 15:1", nullptr},
       {0x178, 'B', false, "0:32", nullptr},
       {0x17C, 'B', false, "0:3, 4:3, 8:3, 12:3", nullptr},
       {0x180, 'B', false, "0:3, 4:3, 8:3, 12:3", nullptr},
       {0x184, 'B', false, "0:4, 4:4, 8:4, 15:1", nullptr},
       {0x190, 'B', false, "0-3:1, 8-15:1", nullptr},
       {0x194, 'B', false, "0-3:1, 8-15:1", nullptr},
       {0x198, 'B', false, "0-3:1, 8-15:1", nullptr},
       {0x19C, 'B', false, "0-3:1, 8-15:1", nullptr},
       {0x1A0, 'B', false, "0-3:1, 8-15:1", nullptr},
       {0x1A4, 'B', false, "0-3:1, 8-15:1", nullptr},
       {0x1A8, 'B', false, "0-3:1, 8-15:1", nullptr},
       {0x1AC, 'B', false, "0-3:1, 8-15:1", nullptr},
       {0x1B0, 'B', false, "0:1, 2:1, 3:1, 8-15:1", nullptr},
       {0x1B4, 'B', false, "0-15:1", nullptr},
       {0x1B8, 'B', false, "1:8, 9:5, 14:2", nullptr},
       {0x1BC, 'B', false, "0:10", nullptr},
       {0x1C0, 'B', false, "0:16", nullptr},
       {0x1C4, 'B', false, "0:10, 13:3", nullptr},
       {0x1C8, 'B', false, "0:9", nullptr},
       {0x1CC, 'B', false, "2:2, 4:5, 9:7", nullptr},
       {0x1D0, 'B', false, "0:16", nullptr},
       {0x1D4, 'B', false, "0:3, 3:3, 12:4", nullptr},
       {0x1D8, 'B', false, "1:8, 9:5, 14:2", nullptr},
       {0x1DC, 'B', false, "0:10", nullptr},
       {0x1E0, 'B', false, "0:16", nullptr},
       {0x1E4, 'B', false, "0:10, 13:3", nullptr},
       {0x1E8, 'B', false, "0:9", nullptr},
       {0x1EC, 'B', false, "2:2, 4:5, 9:7", nullptr},
       {0x1F0, 'B', false, "0:16", nullptr},
       {0x1F4, 'B', false, "0:3, 3:3, 12:4", nullptr},
       {0x1FC, 'R', false, "0:3, 3:2, 10:5, 15:1", nullptr}};

// The larger counts are registers plus fields: 107 registers and 532 fields make 639. Five
// registers are read-only, at 0x1C, 0x104, 0x108, 0x10C and 0x1FC, and they hold 9 fields, so what
// can be written is 102 registers and 523 fields, 625 in all. Adding a register or field to the
// table means changing these totals too. The span of 0x200 ends just after the last register, at
// 0x1FC.
TEST(DacMaps, Dac38j84) {
  checkMap(qxtest::mapKind<nDac38j84RegMap::tDac38j84RegMap>(),
           {kDacRegisters,
            {{0x8, 'B', 0x1, true}},
            {639, 625, 639, 625, 102, 107, 107},
            532, "1.0.0a16050607", "1.0.0a16050607"},
           0x200);
}

// All three registers are writable, so reading and writing give the same totals: 3 registers and
// 11 fields make 14. The empty second list says that no bit here is a pulse, unlike bit 0 of the
// DAC's register 0x8.
TEST(DacMaps, TxBasebandInterface) {
  checkMap(qxtest::mapKind<nTxBasebandRegMap::tTxBasebandRegMap>(),
           {{{0x0, 'B', false, "0:8", nullptr},
             {0x20, 'B', false, "0:1, 1:1, 2:1, 16:1, 17:1", nullptr},
             {0x30, 'B', false, "0:1, 1:1, 4:1, 5:1, 8:2", nullptr}},
            {},
            {14, 14, 14, 14, 3, 3, 3},
            11, "1.0.0a20081713", "1.0.0a14070816"},
           0x40);
}

// ---- The transmit-baseband endpoint ------------------------------------------------------------------

using nTxBasebandEndpoint::tTxBasebandEndpoint;
// The members lie at fixed distances from this base: the DAC at 0, the baseband interface at
// 0x2000, and the trigger, port and required registers in the last 0x100 bytes, from 0x3F00 up.
constexpr uint32_t kTxEndpoint = 0x14000;


// The DAC38J84's registers at the endpoint's base, read-write ones or all.
std::vector<Touch> dacTouches(bool writable) {
  std::vector<Touch> touches;
  // The result keeps the table's order, so the table has to stay in ascending offsets to match the
  // walk. Leaving out the rows marked 'R' takes it from 107 entries to 102.
  for (const RegisterRow& row : kDacRegisters) {
    if (!writable || row.access != 'R') touches.push_back({kTxEndpoint + row.offset, false});
  }
  return touches;
}

// Joins two expected walks, keeping the order of both, because the logs are compared entry by
// entry and not as sets. The left side is taken by value so that it can be extended and returned.
std::vector<Touch> operator+(std::vector<Touch> a, const std::vector<Touch>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TxBasebandEndpoint, WalksVisitTheMembersInTheirOrder) {
  qxtest::BuiltMap endpoint(qxtest::compositeKind<tTxBasebandEndpoint>(), kTxEndpoint);
  tStatus status;
  // Forced, so every writable register goes out even though nothing in the new map has been
  // changed.
  endpoint.map().flushRegMap(true, status);
  EXPECT_EQ(status.getCode(), 0);
  // The walk follows the order of the members and not of the addresses: 0x17FFC, the only required
  // register written, comes before the trigger registers from 0x17F00, and the port comes last.
  // The 102 DAC writes and these 13 make 115.
  const std::vector<Touch> writes =
      dacTouches(true) + qxtest::at(0, {0x16000, 0x16020, 0x16030, 0x17FFC, 0x17F00, 0x17F04, 0x17F08, 0x17F10,
                                        0x17F14, 0x17F18, 0x17FC4, 0x17FC8, 0x17FD0});
  EXPECT_EQ(qxtest::touches(endpoint.bus.log()), writes);
  EXPECT_EQ(writes.size(), 115u);

  // Each phase starts with an empty log, so that the comparison sees only its own accesses.
  endpoint.bus.clearLog();
  endpoint.map().refreshRegMap(status);
  // Refreshing also visits the read-only registers, so the DAC gives 107 entries, the required
  // registers four and the port five. The trigger registers from 0x17F00 to 0x17F18 are written by
  // a flush but left out here. With the 3 baseband registers that makes 119.
  const std::vector<Touch> reads =
      dacTouches(false) + qxtest::at(0, {0x16000, 0x16020, 0x16030, 0x17FF0, 0x17FF4, 0x17FF8, 0x17FFC, 0x17FC0,
                                         0x17FC4, 0x17FC8, 0x17FCC, 0x17FD0});
  EXPECT_EQ(qxtest::touches(endpoint.bus.log()), reads);
  EXPECT_EQ(reads.size(), 119u);

  // Marked dirty, an unforced flush writes the same 115 registers; then nothing.
  endpoint.bus.clearLog();
  // Marking the map dirty makes every writable register due without force. A write that succeeds
  // clears the mark, which is why the second unforced flush finds nothing to do.
  endpoint.map().markDirtyRegMap();
  endpoint.map().flushRegMap(false, status);
  EXPECT_EQ(qxtest::touches(endpoint.bus.log()), writes);
  endpoint.bus.clearLog();
  endpoint.map().flushRegMap(false, status);
  EXPECT_TRUE(endpoint.bus.log().empty());
}

TEST(TxBasebandEndpoint, AFailingWriteStopsNothingAndArrivesWithoutComponent) {
  qxtest::BuiltMap endpoint(qxtest::compositeKind<tTxBasebandEndpoint>(), kTxEndpoint);
  // Two failures are placed in different members, the DAC and the baseband interface, so that the
  // test shows both that the walk goes on and which error is kept.
  endpoint.bus.failAddress(kTxEndpoint + 0x20, -61001);  // chip register 0x08 of the DAC
  endpoint.bus.failAddress(0x16020, -61002);
  tExtendedStatus status;
  endpoint.map().markDirtyRegMap();
  endpoint.map().flushRegMap(false, status);
  // All 115 writes are still attempted, the two failing ones included.
  EXPECT_EQ(endpoint.bus.writes().size(), 115u);
  // The DAC is walked first, so its error is the one reported, and the later -61002 does not
  // replace it.
  EXPECT_EQ(status.getCode(), -61001);
  // An extended status can also carry a component, file and line. The bus error must arrive with
  // these empty, so callers can rely on the code alone.
  EXPECT_STREQ(status.getComponent(), "");
  EXPECT_STREQ(status.getFile(), "");
  EXPECT_EQ(status.getLine(), 0u);

  // The cast is valid because this BuiltMap was made from the endpoint's own kind; it gives access
  // to the members that the base interface does not show.
  auto& map = static_cast<tTxBasebandEndpoint&>(endpoint.map());
  // A failed write leaves its register dirty, so a later unforced flush tries it again. This is
  // also the only trace of the second failure, since the status holds just the first. The
  // neighbour at 0x16030 was written and is no longer dirty.
  EXPECT_TRUE(map.dac38j84.config8.dirty);
  EXPECT_TRUE(map.txBaseband.dacControl.dirty);
  EXPECT_FALSE(map.txBaseband.dacDataControl.dirty);
}

TEST(TxBasebandEndpoint, AcceptsNoIdentifierAndKeepsItsAccessorsTogether) {
  // The scan covers the endpoint's whole 0x4000 bytes, and a default AcceptedCounts means that no
  // operation accepted anything. Registers have to be reached through the member that owns them.
  EXPECT_EQ(qxtest::countAccepted(qxtest::compositeKind<tTxBasebandEndpoint>(), 0x4000), qxtest::AcceptedCounts{});
  qxtest::BuiltMap endpoint(qxtest::compositeKind<tTxBasebandEndpoint>(), kTxEndpoint);
  auto& map = static_cast<tTxBasebandEndpoint&>(endpoint.map());
  int64_t code = 0;
  // Offset 0x20 is a real DAC register, config8, yet the endpoint answers with 0 and an error and
  // does not pass the identifier on.
  EXPECT_EQ(endpoint.get(0x80000020, &code), 0u);  // a member's register is no identifier here
  EXPECT_EQ(code, -52005);
  // The endpoint reports the same pair of versions as the baseband interface map, so a change
  // there has to be made in both expectations.
  EXPECT_STREQ(map.getVersion(), "1.0.0a20081713");
  EXPECT_STREQ(map.getOldestCompatibleVersion(), "1.0.0a14070816");

  // reinitialize zeroes every member and keeps the six accessors.
  tStatus status;
  // Three different members get a value, so that a reinitialize that skipped one of them would
  // show.
  map.dac38j84.config3.setRegister(0x1234, status);
  map.txBaseband.dacControl.setRegister(5, status);
  map.regPortInterface.orderingControl.setRegister(3, status);
  qxtest::RecordingAccessor other;
  // Set once on the endpoint, the accessor must reach all five members, and it is replaced before
  // reinitialize so that a return to the first one would be noticed.
  map.setAccessor(&other);
  map.reinitialize();
  EXPECT_EQ(map.dac38j84.config3.shadow, 0u);
  EXPECT_EQ(map.txBaseband.dacControl.shadow, 0u);
  EXPECT_FALSE(map.regPortInterface.orderingControl.dirty);
  // The six are the endpoint's own accessor and one for each member. If one differed, part of a
  // walk would go to another bus.
  for (qxvyr::kernel::IIoAccessor* accessor :
       {map.getAccessor(), map.dac38j84.getAccessor(), map.txBaseband.getAccessor(), map.endpointRequired.getAccessor(),
        map.regBusTrigger.getAccessor(), map.regPortInterface.getAccessor()}) {
    EXPECT_EQ(accessor, &other);
  }
}

} // namespace
