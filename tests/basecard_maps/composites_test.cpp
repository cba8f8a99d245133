// The basecard composites: the control-CPLD composite, the extended private map, the interface
// windows, the four endpoints and the module tree. Member placement, walk order over the members,
// the composites' own operations, the dirty flags a mark sets, and failures that stop no member.
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "regmaps/BbCtrlCpldRegMap.h"
#include "regmaps/CoreBasebandEndpoint.h"
#include "regmaps/ExtendedPrivateRegMap.h"
#include "regmaps/ModuleRegMap.h"
#include "regmaps/PrivateEndpoint.h"
#include "regmaps/RxDc0InterfaceRegMap.h"
#include "regmaps/RxDc1InterfaceRegMap.h"
#include "regmaps/RxDcEndpoint.h"
#include "regmaps/TxDc0InterfaceRegMap.h"
#include "regmaps/TxDc1InterfaceRegMap.h"
#include "regmaps/TxDcEndpoint.h"
#include "support/regmap_checks.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::at;
using qxtest::Touch;
using qxtest::touches;

constexpr uint32_t kCpldBase = 0x10800;  // the core-baseband endpoint at 0x10000, the CPLD at + 0x800

// The leaf maps of the two composites, in member order.
std::vector<qxtest::LeafMap> leavesOf(const nBbCtrlCpldRegMap::tBbCtrlCpldRegMap& m) {
  // The order follows the composite's walk, not the addresses: clocking control sits at +0x40,
  // trigger routing at +0x80 and power control at +0x60. A leaf map missing here would drop out of
  // the dirty-flag counts, so the totals checked in the tests would no longer match.
  return {qxtest::leafMap(m.clockingControl), qxtest::leafMap(m.triggerRoutingControl), qxtest::leafMap(m.powerControl),
          qxtest::leafMap(m.userFlash),       qxtest::leafMap(m.auxDac),                qxtest::leafMap(m.auxInterface)};
}

std::vector<qxtest::LeafMap> leavesOf(const nExtendedPrivateRegMap::tExtendedPrivateRegMap& m) {
  return {qxtest::leafMap(m.baseRegisters), qxtest::leafMap(m.interruptStatus), qxtest::leafMap(m.flash),
          qxtest::leafMap(m.instructionFifo)};
}

// The composite's own window must not be handed down to its members. It gets offset 0x800 and size
// 0x100 here, values that differ from the members' 0 and 0xFFFFFFFF, so passing them on would
// break the checks on auxInterface and could push registers out of reach.
TEST(ControlCpldComposite, MembersSitAtTheirOffsetsWhateverWindowTheCompositeGets) {
  qxtest::RecordingAccessor bus;
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap cpld(&bus, kCpldBase, 0x800, 0x100);
  EXPECT_EQ(cpld.clockingControl.regmapTrailer().base, kCpldBase + 0x40);
  EXPECT_EQ(cpld.triggerRoutingControl.regmapTrailer().base, kCpldBase + 0x80);
  EXPECT_EQ(cpld.powerControl.regmapTrailer().base, kCpldBase + 0x60);
  EXPECT_EQ(cpld.userFlash.regmapTrailer().base, kCpldBase + 0x20);
  EXPECT_EQ(cpld.auxDac.regmapTrailer().base, kCpldBase + 0xA0);
  EXPECT_EQ(cpld.auxInterface.regmapTrailer().base, kCpldBase + 0x0);
  EXPECT_EQ(cpld.auxInterface.regmapTrailer().windowOffset, 0u);
  EXPECT_EQ(cpld.auxInterface.regmapTrailer().windowSize, 0xFFFFFFFFu);
  EXPECT_EQ(cpld.regmapTrailer().windowOffset, 0x800u);  // only stored
  EXPECT_TRUE(cpld.clockingControl.lockDetectorStatus.inWindow);
  // The address adds up from three parts: 0x10800 for the CPLD, 0x40 for clockingControl and 0x18
  // for the register inside it.
  EXPECT_EQ(cpld.clockingControl.lockDetectorStatus.busAddress, 0x10858u);
  EXPECT_STREQ(cpld.getVersion(), "2.0.0a16060116");
  EXPECT_STREQ(cpld.getOldestCompatibleVersion(), "2.0.0a14062713");
  for (const arm::tRegMap* member : std::vector<const arm::tRegMap*>{
           &cpld.clockingControl, &cpld.triggerRoutingControl, &cpld.powerControl, &cpld.userFlash, &cpld.auxDac,
           &cpld.auxInterface}) {
    EXPECT_STREQ(member->getVersion(), "");
    EXPECT_STREQ(member->getOldestCompatibleVersion(), "");
  }
  qxtest::checkCompositeOperations(cpld, bus);
}

// Covers the unforced flush, the refresh and reinitialize in turn on one map. The steps depend on
// each other: the flush leaves the flags that the refresh then clears, and the refresh leaves a
// clean map for the last step.
TEST(ControlCpldComposite, WalksFollowMemberOrder) {
  qxtest::RecordingAccessor bus;
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap cpld(&bus, kCpldBase, 0, 0xFFFFFFFF);
  tStatus status;
  cpld.flushRegMap(false, status);
  EXPECT_TRUE(bus.log().empty());  // nothing dirty: no access
  cpld.markDirtyRegMap();
  // The two address lists below hold 31 different addresses between them, yet 43 flags are
  // counted. A flag therefore belongs to a register object and not to an address, and one address
  // can carry a separate write side and read side.
  EXPECT_EQ(qxtest::dirtyFlags(leavesOf(cpld)), 43u);
  cpld.flushRegMap(false, status);
  EXPECT_EQ(status.getCode(), 0);
  const uint32_t endpoint = 0x10000;
  // The list holds 7 + 1 + 8 + 4 + 4 + 3 = 27 writes. Members come in declaration order, so 0x880
  // precedes 0x860, and within a member the addresses rise.
  EXPECT_EQ(touches(bus.log()),
            at(endpoint, {0x840, 0x844, 0x848, 0x84C, 0x850, 0x854, 0x858,  // clocking control
                          0x880,                                            // trigger routing
                          0x860, 0x864, 0x868, 0x86C, 0x870, 0x874, 0x878, 0x87C,  // power control
                          0x820, 0x824, 0x828, 0x82C,                       // user flash
                          0x8A0, 0x8A4, 0x8A8, 0x8AC,                       // auxiliary DAC
                          0x80C, 0x810, 0x814}));                           // auxiliary interface
  // The read-side registers stay dirty: nothing flushes them.
  EXPECT_EQ(qxtest::dirtyFlags(leavesOf(cpld)), 43u - 27u);

  bus.clearLog();
  // The refresh reads 29 addresses. It skips 0x828 and 0x8A8, which the flush wrote, and adds
  // 0x85C and 0x800 to 0x808, which the flush did not touch. Together the two walks bring the 43
  // flags down to zero.
  cpld.refreshRegMap(status);
  EXPECT_EQ(touches(bus.log()),
            at(endpoint, {0x840, 0x844, 0x848, 0x84C, 0x850, 0x854, 0x858, 0x85C, 0x880, 0x860, 0x864, 0x868, 0x86C,
                          0x870, 0x874, 0x878, 0x87C, 0x820, 0x824, 0x82C, 0x8A0, 0x8A4, 0x8AC, 0x800, 0x804, 0x808,
                          0x80C, 0x810, 0x814}));
  EXPECT_EQ(qxtest::dirtyFlags(leavesOf(cpld)), 0u);

  // A bit is set first because the refresh has just loaded zeros from the bus. Without it the
  // shadow would already be zero and the check after reinitialize would prove nothing.
  cpld.powerControl.mainPowerControl1.setBit2(true, status);
  cpld.reinitialize();
  EXPECT_EQ(cpld.powerControl.mainPowerControl1.shadow, 0u);
  EXPECT_EQ(qxtest::dirtyFlags(leavesOf(cpld)), 0u);
}

TEST(ControlCpldComposite, AFailingAccessorStopsNoMember) {
  qxtest::RecordingAccessor bus;
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap cpld(&bus, kCpldBase, 0, 0xFFFFFFFF);
  // The two failures use different codes and lie in different members, the first in clocking
  // control and the second in the auxiliary DAC. This shows which code survives as well as whether
  // the walk goes on.
  bus.failAddress(0x10844, -61001);
  bus.failAddress(0x8A8 + 0x10000, -61002);
  tStatus status;
  // The flush is forced because nothing has been marked dirty; an unforced one would write nothing
  // and never meet the failing addresses.
  cpld.flushRegMap(true, status);
  // The first error met in walk order stays in the status, so the later -61002 does not replace
  // it. The count of 27 writes equals that of a walk without failures, which means failed writes
  // are attempted and logged too.
  EXPECT_EQ(status.getCode(), -61001);
  EXPECT_EQ(bus.writes().size(), 27u);
  // A member whose window was narrowed afterwards reports -52006 and the walk still goes on.
  qxtest::RecordingAccessor other;
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap narrowed(&other, kCpldBase, 0, 0xFFFFFFFF);
  using nTriggerRoutingControl::tTriggerRoutingControl;
  // The member is destroyed and rebuilt in the same storage, since the composite offers its
  // members no window of their own. Nothing may use the member between these two statements, and
  // the rebuilt object is the one the composite's destructor later destroys.
  narrowed.triggerRoutingControl.~tTriggerRoutingControl();
  // The window starts at offset 4 and is 4 long, while the member's one written register sits at
  // offset 0, its address being 0x880 in the walk above. It falls outside, so 27 - 1 = 26 writes
  // remain.
  new (&narrowed.triggerRoutingControl) tTriggerRoutingControl(&other, kCpldBase + 0x80, 4, 4);
  tStatus narrowStatus;
  narrowed.flushRegMap(true, narrowStatus);
  EXPECT_EQ(narrowStatus.getCode(), -52006);
  EXPECT_EQ(other.writes().size(), 26u);
}

// Checks the walks of a composite whose FIFO registers repeat in four blocks 0x40 apart, where the
// order runs across the blocks before moving to the next register.
TEST(ExtendedPrivateComposite, ForcedFlushAndRefreshOrder) {
  qxtest::RecordingAccessor bus;
  nExtendedPrivateRegMap::tExtendedPrivateRegMap map(&bus, 0, 0, 0xFFFFFFFF);
  EXPECT_EQ(map.instructionFifo.iFifoDataSizesReg.busAddress, 0x2010u);
  EXPECT_EQ(map.flash.regmapTrailer().base, 0x40u);
  EXPECT_EQ(map.interruptStatus.interruptStatus.busAddress, 0x20u);
  EXPECT_STREQ(map.getVersion(), "1.0.0a20081713");
  EXPECT_STREQ(map.getOldestCompatibleVersion(), "1.0.0a14070816");
  EXPECT_STREQ(map.instructionFifo.getVersion(), "");
  qxtest::checkCompositeOperations(map, bus);

  tStatus status;
  // The log is not cleared before this flush, so the exact list below also requires that
  // checkCompositeOperations leaves no access in it.
  map.flushRegMap(true, status);
  EXPECT_EQ(status.getCode(), 0);
  // The FIFO part goes 0x2020, 0x2060, 0x20A0, 0x20E0 and then 0x2024: one register in the four
  // blocks, then the next register. Sorting the walk by address would break this expectation. The
  // addresses in the second list also appear in the first.
  EXPECT_EQ(touches(bus.log()),
            at(0, {0x0C, 0x20, 0x40, 0x44, 0x48, 0x50, 0x54, 0x58, 0x2020, 0x2060, 0x20A0, 0x20E0, 0x2024, 0x2064,
                   0x20A4, 0x20E4, 0x2030, 0x2070, 0x20B0, 0x20F0},
               {0x48, 0x58, 0x2030, 0x2070, 0x20B0, 0x20F0}));
  bus.clearLog();
  map.refreshRegMap(status);
  // The FIFO reads start at 0x2010 and come back to 0x2000 afterwards, so this order too is that
  // of the walk and not of the addresses. The registers from 0x2030 to 0x20F0 that the flush wrote
  // are absent, as the refresh does not read them.
  EXPECT_EQ(touches(bus.log()),
            at(0, {0x0, 0x4, 0x8, 0xC, 0x20, 0x40, 0x44, 0x48, 0x50, 0x54, 0x58, 0x2010, 0x2014, 0x2018, 0x201C, 0x2000,
                   0x2004, 0x2008, 0x2020, 0x2060, 0x20A0, 0x20E0, 0x2024, 0x2064, 0x20A4, 0x20E4},
               {0x48, 0x58}));

  // Marking the map gives reinitialize 40 flags to clear; straight after a refresh there might be
  // none left and the zero below would say little.
  map.markDirtyRegMap();
  EXPECT_EQ(qxtest::dirtyFlags(leavesOf(map)), 40u);
  map.reinitialize();
  EXPECT_EQ(qxtest::dirtyFlags(leavesOf(map)), 0u);
}

// The daughter-card endpoints' interface windows hold no register: they keep the base where a card's
// map is built, refuse every identifier, and their walks touch nothing and report nothing.
template <class Window>
void checkInterfaceWindow(uint32_t base) {
  qxtest::RecordingAccessor bus;
  Window window(&bus, base, 0, 0xFFFFFFFF);
  EXPECT_EQ(window.regmapTrailer().base, base);
  EXPECT_EQ(window.getAccessor(), &bus);
  EXPECT_STREQ(window.getVersion(), "1.0.0a20081713");
  EXPECT_STREQ(window.getOldestCompatibleVersion(), "1.0.0a14070816");
  qxtest::checkCompositeOperations(window, bus);
  tStatus status;
  // A forced flush writes clean registers as well, so the empty log at the end rules out a
  // register that was merely not dirty.
  window.flushRegMap(true, status);
  window.refreshRegMap(status);
  window.markDirtyRegMap();
  window.reinitialize();
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(bus.log().empty());
}

// The bases come in pairs 0x2000 apart: a receive endpoint at 0x1C000 has its second interface at
// 0x1E000, and a transmit endpoint at 0x20000 has its second at 0x22000.
TEST(InterfaceWindows, KeepTheirBaseAndReachNoRegister) {
  checkInterfaceWindow<nRxDc0InterfaceRegMap::tRxDc0InterfaceRegMap>(0x1C000);
  checkInterfaceWindow<nRxDc1InterfaceRegMap::tRxDc1InterfaceRegMap>(0x1E000);
  checkInterfaceWindow<nTxDc0InterfaceRegMap::tTxDc0InterfaceRegMap>(0x20000);
  checkInterfaceWindow<nTxDc1InterfaceRegMap::tTxDc1InterfaceRegMap>(0x22000);
}

// ---- The endpoints and the module tree -----------------------------------------------------------------

using Leaves = std::vector<qxtest::LeafMap>;
using qxtest::leafMap;

// The left list is taken by value and extended, so a caller's own list is left alone and a chain
// of sums keeps the order in which it is written.
Leaves operator+(Leaves a, const Leaves& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Leaves leavesOf(const nCoreBasebandEndpoint::tCoreBasebandEndpoint& e) {
  // The control CPLD is itself a composite, so its six leaf maps are spliced in at its place in
  // the walk, between endpointRequired and xadc.
  return Leaves{leafMap(e.coreBaseband), leafMap(e.lmk04828), leafMap(e.endpointRequired)} + leavesOf(e.controlCpld) +
         Leaves{leafMap(e.xadc),    leafMap(e.busExpansion), leafMap(e.jesdDrp),       leafMap(e.jesdControl),
                leafMap(e.pcieDrp), leafMap(e.health),       leafMap(e.regBusTrigger), leafMap(e.regPortInterface)};
}

// The receive and transmit daughter-card endpoints share their layout; the windows hold no register.
template <class Endpoint>
Leaves daughterCardLeaves(const Endpoint& e) {
  // The parameter is a template because the two endpoints are separate types that share these
  // member names. Their interface windows are left out, having no flag or shadow to count.
  return {leafMap(e.busExpansion), leafMap(e.endpointRequired), leafMap(e.regBusTrigger), leafMap(e.regPortInterface),
          leafMap(e.healthMonitorControl)};
}
Leaves leavesOf(const nRxDcEndpoint::tRxDcEndpoint& e) { return daughterCardLeaves(e); }
Leaves leavesOf(const nTxDcEndpoint::tTxDcEndpoint& e) { return daughterCardLeaves(e); }

Leaves leavesOf(const nPrivateEndpoint::tPrivateEndpoint& e) {
  // The temperature monitor comes before the diode monitor although it lies higher, at 0x1090
  // against 0x1060.
  return {leafMap(e.endpointRequired), leafMap(e.privateRegisters),     leafMap(e.powerMonitor),
          leafMap(e.tempMonitor),      leafMap(e.diodeTempMonitor),     leafMap(e.healthMonitorControl),
          leafMap(e.regPortInterface)};
}

Leaves leavesOf(const nModuleRegMap::tModuleRegMap& m) {
  // The two baseband endpoints have no leavesOf overload, so their leaf maps are listed directly,
  // receive before transmit as the module walks them.
  const auto& rx = m.rxBaseband;
  const auto& tx = m.txBaseband;
  return leavesOf(m.coreBaseband) +
         Leaves{leafMap(rx.rxBaseband), leafMap(rx.endpointRequired), leafMap(rx.regBusTrigger),
                leafMap(rx.regPortInterface), leafMap(tx.dac38j84), leafMap(tx.txBaseband), leafMap(tx.endpointRequired),
                leafMap(tx.regBusTrigger), leafMap(tx.regPortInterface)} +
         leavesOf(m.rxDc) + leavesOf(m.txDc) + leavesOf(m.privateEndpoint) + Leaves{leafMap(m.routing)};
}

template <class Composite>
Leaves leavesAt(const void* map) {
  // Hides the composite's type behind one function signature so that a table of cases can hold it.
  // The pointer must really point to a Composite, as the cast checks nothing.
  return leavesOf(*static_cast<const Composite*>(map));
}

// Where a member's registers lie, as offsets from the composite's base (first and last inclusive).
struct MemberRange {
  const char* member;
  uint32_t first, last;
};

// A run of consecutive accesses inside one member; first, when given, is the offset of its first.
constexpr uint32_t kAnyOffset = 0xFFFFFFFF;
struct Run {
  const char* member;
  uint32_t accesses;
  // Runs built from a log always fill this in. An expected run may leave it out, and then the
  // offset takes no part in the comparison.
  uint32_t first = kAnyOffset;
};

// The accesses of a walk as runs over the members, in the form of the expected runs: "member x N",
// with " from 0x..." where the expected run at that place names its first offset.
std::vector<std::string> runsOf(const std::vector<qxtest::Access>& log, uint32_t base,
                                const std::vector<MemberRange>& members, const std::vector<Run>& expected) {
  std::vector<Run> runs;
  // An access is matched to a member by its offset from the base. With the private endpoint at
  // 0x24000, an access to 0x25090 has offset 0x1090 and counts for tempMonitor.
  for (const qxtest::Access& a : log) {
    const char* member = "outside every member";
    for (const MemberRange& m : members) {
      // The subtraction is unsigned, so an address below the base wraps to a huge offset, matches
      // no range and shows up as outside every member. Ranges must not overlap, since the last
      // match would win.
      if (a.address - base >= m.first && a.address - base <= m.last) member = m.member;
    }
    // A new run starts whenever the member changes. A member visited twice with another in between
    // gives two runs, so interleaved walks do not pass as ordered ones. The names are compared as
    // text, not as pointers.
    if (runs.empty() || std::string(runs.back().member) != member) runs.push_back({member, 0, a.address - base});
    ++runs.back().accesses;
  }
  std::vector<std::string> text;
  for (size_t i = 0; i < runs.size(); ++i) {
    char line[96];
    // Runs are paired with the expected ones by position. Past the end of the expected list no
    // offset is printed, and the differing lengths make the comparison fail anyway.
    const bool named = i < expected.size() && expected[i].first != kAnyOffset;
    // The offset is passed in both cases; printf-style functions ignore arguments that the shorter
    // format does not use.
    std::snprintf(line, sizeof line, named ? "%s x %u from 0x%X" : "%s x %u", runs[i].member, runs[i].accesses,
                  runs[i].first);
    text.push_back(line);
  }
  return text;
}

// The format strings must stay the same as in runsOf, because the two lists are compared as text.
// Text also makes a failed comparison readable.
std::vector<std::string> runsAsText(const std::vector<Run>& runs) {
  std::vector<std::string> text;
  for (const Run& r : runs) {
    char line[96];
    std::snprintf(line, sizeof line, r.first != kAnyOffset ? "%s x %u from 0x%X" : "%s x %u", r.member, r.accesses,
                  r.first);
    text.push_back(line);
  }
  return text;
}

struct EndpointCase {
  const char* name;
  qxtest::MapKind kind;
  // Must be instantiated for the same composite type as kind, because it casts the untyped object
  // that kind builds.
  Leaves (*leaves)(const void* map);
  uint32_t base;
  uint32_t registers;  // dirty flags after markDirtyRegMap
  std::vector<MemberRange> members;
  std::vector<Run> flush;    // markDirtyRegMap, then an unforced flushRegMap
  std::vector<Run> refresh;  // refreshRegMap
  uint32_t failAt;           // a register both walks reach; its failure stops nothing
};

void checkEndpoint(const EndpointCase& c) {
  // Adds the case name to failures reported from here on, since the cases share these checks.
  SCOPED_TRACE(c.name);
  // The composite's own window reaches no member: every register stays in its member's window.
  qxtest::BuiltMap built(c.kind, c.base, 0x100, 0x10);
  const Leaves leaves = c.leaves(built.object());
  EXPECT_STREQ(built.map().getVersion(), "1.0.0a20081713");
  EXPECT_STREQ(built.map().getOldestCompatibleVersion(), "1.0.0a14070816");
  qxtest::checkCompositeOperations(built.map(), built.bus);

  tStatus status;
  built.map().flushRegMap(false, status);
  EXPECT_TRUE(built.bus.log().empty());  // nothing dirty yet
  built.map().markDirtyRegMap();
  EXPECT_EQ(qxtest::dirtyFlags(leaves), c.registers);
  EXPECT_TRUE(built.bus.log().empty());
  built.map().flushRegMap(false, status);
  EXPECT_EQ(status.getCode(), 0);
  // A copy is needed because the log is cleared next. It serves as the reference for the forced
  // flush and for the number of accesses when a register fails.
  const std::vector<qxtest::Access> flushed = built.bus.log();
  EXPECT_EQ(runsOf(flushed, c.base, c.members, c.flush), runsAsText(c.flush));
  built.bus.clearLog();
  built.map().flushRegMap(false, status);
  EXPECT_TRUE(built.bus.log().empty());  // every write side clean again
  // The map is clean at this point, so a forced flush must ignore the flags and still produce the
  // same accesses in the same order.
  built.map().flushRegMap(true, status);
  EXPECT_EQ(built.bus.log(), flushed);
  built.bus.clearLog();
  built.map().refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  const std::vector<qxtest::Access> refreshed = built.bus.log();
  EXPECT_EQ(runsOf(refreshed, c.base, c.members, c.refresh), runsAsText(c.refresh));
  // The flush cleaned the write sides and left the registers it does not write dirty; reading
  // those in the refresh brings the count to zero.
  EXPECT_EQ(qxtest::dirtyFlags(leaves), 0u);

  // A failing register stops neither its member nor the members after it; the code arrives bare.
  built.bus.failAddress(c.failAt, -61001);
  // Each pass uses a fresh status, since an error kept from the first would hide the outcome of
  // the second. Marking the map again restores the flags that the unforced flush needs to reach
  // its full number of accesses.
  for (bool flush : {true, false}) {
    built.bus.clearLog();
    nQXAPALS100::tExtendedStatus failing;
    built.map().markDirtyRegMap();
    if (flush) {
      built.map().flushRegMap(false, failing);
    } else {
      built.map().refreshRegMap(failing);
    }
    EXPECT_EQ(built.bus.log().size(), (flush ? flushed : refreshed).size()) << (flush ? "flush" : "refresh");
    EXPECT_EQ(failing.getCode(), -61001);
    EXPECT_STREQ(failing.getComponent(), "");
    EXPECT_EQ(failing.getLine(), 0u);
  }

  // reinitialize: every register clean and zero, no bus access.
  built.bus.clearFailures();
  // The bus is filled with a nonzero pattern at the addresses the refresh reads, so the shadows
  // hold something for reinitialize to clear. The failure has to be lifted first, or the register
  // concerned would fail again.
  for (const qxtest::Access& a : refreshed) built.bus.poke(a.address, 0x5A5A5A5A);
  built.map().refreshRegMap(status);
  EXPECT_NE(qxtest::shadowBits(leaves), 0u);
  built.map().markDirtyRegMap();
  built.bus.clearLog();
  built.map().reinitialize();
  EXPECT_TRUE(built.bus.log().empty());
  EXPECT_EQ(qxtest::dirtyFlags(leaves), 0u);
  EXPECT_EQ(qxtest::shadowBits(leaves), 0u);
}

// Offsets count from the endpoint's base, so one table serves both daughter cards. The interface
// windows have a range but no expected run; an access landing there would appear as an extra run
// under that name.
const std::vector<MemberRange> kDaughterCardMembers = {
    {"interface windows", 0x0000, 0x2FFF},  {"busExpansion", 0x3000, 0x3004},
    {"healthMonitorControl", 0x3100, 0x31FC}, {"regBusTrigger", 0x3F00, 0x3F18},
    {"regPortInterface", 0x3FC0, 0x3FD0},   {"endpointRequired", 0x3FF0, 0x3FFC}};
// The runs add up to 2 + 1 + 6 + 3 + 5 = 17 writes, the number the module case expects for rxDc
// and for txDc.
const std::vector<Run> kDaughterCardFlush = {{"busExpansion", 2, 0x3000},
                                              {"endpointRequired", 1, 0x3FFC},
                                              {"regBusTrigger", 6},
                                              {"regPortInterface", 3},
                                              {"healthMonitorControl", 5}};
// The sum is 2 + 4 + 5 + 37 = 48 reads, again matching the module case. regBusTrigger is missing
// because the refresh reads nothing in it.
const std::vector<Run> kDaughterCardRefresh = {
    {"busExpansion", 2}, {"endpointRequired", 4}, {"regPortInterface", 5}, {"healthMonitorControl", 37}};

TEST(Endpoints, MembersWalkInMemberOrderAndAFailureStopsNone) {
  // The module case repeats the totals of the endpoints it contains, so a change in one must be
  // carried over. The core baseband writes add up to 1243 and its reads to 1311, the private
  // endpoint's to 53 and 69. Of the 1667 registers, 1335 + 54 + 54 + 75 = 1518 belong to those
  // four endpoints, leaving 149 for the two baseband endpoints and the routing registers.
  const EndpointCase cases[] = {
      {"core baseband", qxtest::compositeKind<nCoreBasebandEndpoint::tCoreBasebandEndpoint>(),
       leavesAt<nCoreBasebandEndpoint::tCoreBasebandEndpoint>, 0x10000, 1335,
       {{"coreBaseband", 0x000, 0x088},     {"health", 0x2C0, 0x2F0},
        {"busExpansion", 0x380, 0x384},     {"xadc", 0x400, 0x57C},
        {"controlCpld", 0x800, 0x8AC},      {"lmk04828", 0x1000, 0x1620},
        {"jesdControl", 0x2000, 0x2078},    {"jesdDrp", 0x2800, 0x2FFC},
        {"pcieDrp", 0x3000, 0x37FC},        {"regBusTrigger", 0x3F00, 0x3F18},
        {"regPortInterface", 0x3FC0, 0x3FD0}, {"endpointRequired", 0x3FF0, 0x3FFC}},
       // The health readings are read-only: nothing of theirs is written.
       {{"coreBaseband", 10},
        {"lmk04828", 124, 0x1000},
        {"endpointRequired", 1, 0x3FFC},
        {"controlCpld", 27, 0x840},
        {"xadc", 27},
        {"busExpansion", 2},
        {"jesdDrp", 512, 0x2800},
        {"jesdControl", 19},
        {"pcieDrp", 512, 0x3000},
        {"regBusTrigger", 6},
        {"regPortInterface", 3}},
       // The register-bus triggers are write-only: nothing of theirs is read.
       {{"coreBaseband", 16},
        {"lmk04828", 130},
        {"endpointRequired", 4},
        {"controlCpld", 29},
        {"xadc", 74},
        {"busExpansion", 2},
        {"jesdDrp", 512},
        {"jesdControl", 15},
        {"pcieDrp", 512},
        {"health", 12},
        {"regPortInterface", 5}},
       0x11000},
      {"private", qxtest::compositeKind<nPrivateEndpoint::tPrivateEndpoint>(),
       leavesAt<nPrivateEndpoint::tPrivateEndpoint>, 0x24000, 75,
       {{"privateRegisters", 0x0000, 0x0FFF},
        {"powerMonitor", 0x1000, 0x1054},
        {"diodeTempMonitor", 0x1060, 0x107C},
        {"tempMonitor", 0x1090, 0x10CC},
        {"healthMonitorControl", 0x1100, 0x1118},
        {"regPortInterface", 0x3FC0, 0x3FD0},
        {"endpointRequired", 0x3FF0, 0x3FFC}},
       {{"endpointRequired", 1, 0x3FFC},
        {"privateRegisters", 16},
        {"powerMonitor", 6},
        {"tempMonitor", 14},
        {"diodeTempMonitor", 6},
        {"healthMonitorControl", 7},
        {"regPortInterface", 3}},
       {{"endpointRequired", 4},
        {"privateRegisters", 19},
        {"powerMonitor", 14},
        {"tempMonitor", 14},
        {"diodeTempMonitor", 6},
        {"healthMonitorControl", 7},
        {"regPortInterface", 5}},
       0x25090},  // the temperature monitor's first register
      {"receive daughter card", qxtest::compositeKind<nRxDcEndpoint::tRxDcEndpoint>(),
       leavesAt<nRxDcEndpoint::tRxDcEndpoint>, 0x1C000, 54, kDaughterCardMembers, kDaughterCardFlush,
       kDaughterCardRefresh, 0x1F000},
      {"transmit daughter card", qxtest::compositeKind<nTxDcEndpoint::tTxDcEndpoint>(),
       leavesAt<nTxDcEndpoint::tTxDcEndpoint>, 0x20000, 54, kDaughterCardMembers, kDaughterCardFlush,
       kDaughterCardRefresh, 0x23004},
      {"module", qxtest::compositeKind<nModuleRegMap::tModuleRegMap>(), leavesAt<nModuleRegMap::tModuleRegMap>, 0x10000,
       1667,
       {{"coreBaseband", 0x0000, 0x3FFF},
        {"txBaseband", 0x4000, 0x7FFF},
        {"rxBaseband", 0x8000, 0xBFFF},
        {"rxDc", 0xC000, 0xFFFF},
        {"txDc", 0x10000, 0x13FFF},
        {"privateEndpoint", 0x14000, 0x17FFF},
        {"routing", 0x18000, 0x1800C}},
       // The receive-baseband endpoint (+0x8000) before the transmit-baseband one (+0x4000).
       {{"coreBaseband", 1243},
        {"rxBaseband", 15},
        {"txBaseband", 115},
        {"rxDc", 17},
        {"txDc", 17},
        {"privateEndpoint", 53},
        {"routing", 1, 0x1800C}},
       {{"coreBaseband", 1311},
        {"rxBaseband", 14},
        {"txBaseband", 119},
        {"rxDc", 48},
        {"txDc", 48},
        {"privateEndpoint", 69},
        {"routing", 4, 0x18000}},
       0x1A000},  // the receive-baseband ADC interface: the transmit endpoint and the rest still follow
  };
  for (const EndpointCase& c : cases) checkEndpoint(c);
}

TEST(ModuleTree, PlacesItsMembersFromItsBaseAndReadsTheRoutingRegistersLast) {
  qxtest::RecordingAccessor bus;
  // The base differs from the 0x10000 used in the endpoint cases, which shows that the members'
  // places follow the base given and are not fixed addresses.
  nModuleRegMap::tModuleRegMap module(&bus, 0x40000, 0x800, 0x100);
  // Bases add up through the levels: rxDc.interface1 is 0x40000 + 0xC000 + 0x2000 = 0x4E000, and
  // lmk04828 is 0x40000 + 0x1000 = 0x41000. These nested entries also show that the full window
  // reaches the second level.
  const std::pair<const arm::tTrailer*, uint32_t> members[] = {
      {&module.coreBaseband.regmapTrailer(), 0x40000},    {&module.rxBaseband.regmapTrailer(), 0x48000},
      {&module.txBaseband.regmapTrailer(), 0x44000},      {&module.rxDc.regmapTrailer(), 0x4C000},
      {&module.txDc.regmapTrailer(), 0x50000},            {&module.privateEndpoint.regmapTrailer(), 0x54000},
      {&module.routing.regmapTrailer(), 0x58000},         {&module.rxDc.interface1.regmapTrailer(), 0x4E000},
      {&module.txDc.interface1.regmapTrailer(), 0x52000}, {&module.coreBaseband.lmk04828.regmapTrailer(), 0x41000}};
  for (const auto& [trailer, base] : members) {
    EXPECT_EQ(trailer->base, base);
    EXPECT_EQ(trailer->windowOffset, 0u);
    EXPECT_EQ(trailer->windowSize, 0xFFFFFFFFu);
  }
  EXPECT_EQ(module.regmapTrailer().windowOffset, 0x800u);  // only stored

  // The routing registers come last in both walks.
  tStatus status;
  module.flushRegMap(true, status);
  // An ASSERT ends the test here, because calling back() on an empty vector is undefined. The size
  // check before end() - 4 below guards the same kind of access.
  ASSERT_FALSE(bus.writes().empty());
  // This is 0x40000 + 0x18000 + 0xC, the one routing register that the flush writes, whereas the
  // refresh reads four.
  EXPECT_EQ(bus.writes().back().address, 0x5800Cu);
  bus.clearLog();
  module.refreshRegMap(status);
  const std::vector<Touch> reads = touches(bus.reads());
  ASSERT_GE(reads.size(), 4u);
  EXPECT_EQ(std::vector<Touch>(reads.end() - 4, reads.end()), at(0x58000, {0x0, 0x4, 0x8, 0xC}));

  // A routing value set and not yet flushed is lost by a refresh: the read replaces the shadow.
  qxtest::MapCalls routing(&module.routing);
  EXPECT_EQ(routing.set(0x8000000C, 0x1234), 0);
  EXPECT_TRUE(module.routing.register0C.dirty);
  module.refreshRegMap(status);
  EXPECT_FALSE(module.routing.register0C.dirty);
  EXPECT_EQ(module.routing.register0C.shadow, 0u);
  bus.clearLog();
  // The refresh also cleared the dirty flag, so this flush has nothing to write and the 0x1234
  // never reaches the bus. A caller who wants to keep a value must flush before refreshing.
  module.flushRegMap(false, status);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_EQ(status.getCode(), 0);
}

} // namespace
