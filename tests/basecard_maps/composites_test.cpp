// The control-CPLD composite and the extended private map: member placement, walk order over the
// members, the composite's own operations, and counts of what a whole walk touches.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "regmaps/BbCtrlCpldRegMap.h"
#include "regmaps/ExtendedPrivateRegMap.h"
#include "regmaps/RxDc0InterfaceRegMap.h"
#include "regmaps/RxDc1InterfaceRegMap.h"
#include "regmaps/TxDc0InterfaceRegMap.h"
#include "regmaps/TxDc1InterfaceRegMap.h"
#include "support/regmap_checks.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::at;
using qxtest::Touch;
using qxtest::touches;

constexpr int64_t kInvalid = -52005;
constexpr int64_t kNotProvided = -52002;
constexpr uint32_t kCpldBase = 0x10800;  // the core-baseband endpoint at 0x10000, the CPLD at + 0x800

// Every record of every member of a composite, for counting flags.
template <class Map>
uint32_t dirtyRecords(const Map& map) {
  uint32_t dirty = 0;
  for (uint32_t i = 0; i < Map::kRegMapInfo.recordCount; ++i) dirty += qxtest::recordState(Map::kRegMapInfo, &map, i).dirty;
  return dirty;
}

uint32_t dirtyRecords(const nBbCtrlCpldRegMap::tBbCtrlCpldRegMap& m) {
  return dirtyRecords(m.clockingControl) + dirtyRecords(m.triggerRoutingControl) + dirtyRecords(m.powerControl) +
         dirtyRecords(m.userFlash) + dirtyRecords(m.auxDac) + dirtyRecords(m.auxInterface);
}

uint32_t dirtyRecords(const nExtendedPrivateRegMap::tExtendedPrivateRegMap& m) {
  return dirtyRecords(m.baseRegisters) + dirtyRecords(m.interruptStatus) + dirtyRecords(m.flash) +
         dirtyRecords(m.instructionFifo);
}

// The composite's own operations refuse every identifier and leave outputs alone on an error.
template <class Map>
void checkCompositeStubs(Map& map, qxtest::RecordingAccessor& bus) {
  for (uint32_t id : {0x0u, 0x80000000u, 0x40000040u, 0x8000000Cu}) {
    unsigned long value = 7;
    tStatus s1, s2, s3, s4, s5, s6, s7;
    map.get(id, value, s1, 0);
    EXPECT_EQ(s1.getCode(), kInvalid);
    EXPECT_EQ(value, 0u);
    value = 7;
    map.read(id, value, s2, 0);
    EXPECT_EQ(s2.getCode(), kInvalid);
    EXPECT_EQ(value, 0u);
    map.set(id, 1, s3, 0);
    map.write(id, 1, true, s4, 0);
    map.flush(id, true, s5, 0);
    map.refresh(id, s6, 0);
    EXPECT_EQ(s3.getCode(), kInvalid);
    EXPECT_EQ(s4.getCode(), kInvalid);
    EXPECT_EQ(s5.getCode(), kInvalid);
    EXPECT_EQ(s6.getCode(), kInvalid);
    unsigned int count = 9;
    arm::FieldType types[4];
    unsigned long masks[4];
    map.getRegisterFormat(id, count, types, masks, s7);
    EXPECT_EQ(s7.getCode(), kNotProvided);
    EXPECT_EQ(count, 0u);
  }
  tStatus failed;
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
  EXPECT_EQ(cpld.clockingControl.lockDetectorStatus.busAddress, 0x10858u);
  EXPECT_STREQ(cpld.getVersion(), "2.0.0a16060116");
  EXPECT_STREQ(cpld.getOldestCompatibleVersion(), "2.0.0a14062713");
  for (const arm::tRegMap* member : std::vector<const arm::tRegMap*>{
           &cpld.clockingControl, &cpld.triggerRoutingControl, &cpld.powerControl, &cpld.userFlash, &cpld.auxDac,
           &cpld.auxInterface}) {
    EXPECT_STREQ(member->getVersion(), "");
    EXPECT_STREQ(member->getOldestCompatibleVersion(), "");
  }
  checkCompositeStubs(cpld, bus);
}

TEST(ControlCpldComposite, WalksFollowMemberOrder) {
  qxtest::RecordingAccessor bus;
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap cpld(&bus, kCpldBase, 0, 0xFFFFFFFF);
  tStatus status;
  cpld.flushRegMap(false, status);
  EXPECT_TRUE(bus.log().empty());  // nothing dirty: no access
  cpld.markDirtyRegMap();
  EXPECT_EQ(dirtyRecords(cpld), 43u);
  cpld.flushRegMap(false, status);
  EXPECT_EQ(status.getCode(), 0);
  const uint32_t endpoint = 0x10000;
  EXPECT_EQ(touches(bus.log()),
            at(endpoint, {0x840, 0x844, 0x848, 0x84C, 0x850, 0x854, 0x858,  // clocking control
                          0x880,                                            // trigger routing
                          0x860, 0x864, 0x868, 0x86C, 0x870, 0x874, 0x878, 0x87C,  // power control
                          0x820, 0x824, 0x828, 0x82C,                       // user flash
                          0x8A0, 0x8A4, 0x8A8, 0x8AC,                       // auxiliary DAC
                          0x80C, 0x810, 0x814}));                           // auxiliary interface
  // The read-side registers stay dirty: nothing flushes them.
  EXPECT_EQ(dirtyRecords(cpld), 43u - 27u);

  bus.clearLog();
  cpld.refreshRegMap(status);
  EXPECT_EQ(touches(bus.log()),
            at(endpoint, {0x840, 0x844, 0x848, 0x84C, 0x850, 0x854, 0x858, 0x85C, 0x880, 0x860, 0x864, 0x868, 0x86C,
                          0x870, 0x874, 0x878, 0x87C, 0x820, 0x824, 0x82C, 0x8A0, 0x8A4, 0x8AC, 0x800, 0x804, 0x808,
                          0x80C, 0x810, 0x814}));
  EXPECT_EQ(dirtyRecords(cpld), 0u);

  cpld.powerControl.mainPowerControl1.setBit2(true, status);
  cpld.reinitialize();
  EXPECT_EQ(cpld.powerControl.mainPowerControl1.shadow, 0u);
  EXPECT_EQ(dirtyRecords(cpld), 0u);
}

TEST(ControlCpldComposite, AFailingAccessorStopsNoMember) {
  qxtest::RecordingAccessor bus;
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap cpld(&bus, kCpldBase, 0, 0xFFFFFFFF);
  bus.failAddress(0x10844, -61001);
  bus.failAddress(0x8A8 + 0x10000, -61002);
  tStatus status;
  cpld.flushRegMap(true, status);
  EXPECT_EQ(status.getCode(), -61001);
  EXPECT_EQ(bus.writes().size(), 27u);
  // A member whose window was narrowed afterwards reports -52006 and the walk still goes on.
  qxtest::RecordingAccessor other;
  nBbCtrlCpldRegMap::tBbCtrlCpldRegMap narrowed(&other, kCpldBase, 0, 0xFFFFFFFF);
  using nTriggerRoutingControl::tTriggerRoutingControl;
  narrowed.triggerRoutingControl.~tTriggerRoutingControl();
  new (&narrowed.triggerRoutingControl) tTriggerRoutingControl(&other, kCpldBase + 0x80, 4, 4);
  tStatus narrowStatus;
  narrowed.flushRegMap(true, narrowStatus);
  EXPECT_EQ(narrowStatus.getCode(), -52006);
  EXPECT_EQ(other.writes().size(), 26u);
}

TEST(ExtendedPrivateComposite, ForcedFlushAndRefreshOrder) {
  qxtest::RecordingAccessor bus;
  nExtendedPrivateRegMap::tExtendedPrivateRegMap map(&bus, 0, 0, 0xFFFFFFFF);
  EXPECT_EQ(map.instructionFifo.iFifoDataSizesReg.busAddress, 0x2010u);
  EXPECT_EQ(map.flash.regmapTrailer().base, 0x40u);
  EXPECT_EQ(map.interruptStatus.interruptStatus.busAddress, 0x20u);
  EXPECT_STREQ(map.getVersion(), "1.0.0a20081713");
  EXPECT_STREQ(map.getOldestCompatibleVersion(), "1.0.0a14070816");
  EXPECT_STREQ(map.instructionFifo.getVersion(), "");
  checkCompositeStubs(map, bus);

  tStatus status;
  map.flushRegMap(true, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(touches(bus.log()),
            at(0, {0x0C, 0x20, 0x40, 0x44, 0x48, 0x50, 0x54, 0x58, 0x2020, 0x2060, 0x20A0, 0x20E0, 0x2024, 0x2064,
                   0x20A4, 0x20E4, 0x2030, 0x2070, 0x20B0, 0x20F0},
               {0x48, 0x58, 0x2030, 0x2070, 0x20B0, 0x20F0}));
  bus.clearLog();
  map.refreshRegMap(status);
  EXPECT_EQ(touches(bus.log()),
            at(0, {0x0, 0x4, 0x8, 0xC, 0x20, 0x40, 0x44, 0x48, 0x50, 0x54, 0x58, 0x2010, 0x2014, 0x2018, 0x201C, 0x2000,
                   0x2004, 0x2008, 0x2020, 0x2060, 0x20A0, 0x20E0, 0x2024, 0x2064, 0x20A4, 0x20E4},
               {0x48, 0x58}));

  map.markDirtyRegMap();
  EXPECT_EQ(dirtyRecords(map), 40u);
  map.reinitialize();
  EXPECT_EQ(dirtyRecords(map), 0u);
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
  checkCompositeStubs(window, bus);
  tStatus status;
  window.flushRegMap(true, status);
  window.refreshRegMap(status);
  window.markDirtyRegMap();
  window.reinitialize();
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(bus.log().empty());
}

TEST(InterfaceWindows, KeepTheirBaseAndReachNoRegister) {
  checkInterfaceWindow<nRxDc0InterfaceRegMap::tRxDc0InterfaceRegMap>(0x1C000);
  checkInterfaceWindow<nRxDc1InterfaceRegMap::tRxDc1InterfaceRegMap>(0x1E000);
  checkInterfaceWindow<nTxDc0InterfaceRegMap::tTxDc0InterfaceRegMap>(0x20000);
  checkInterfaceWindow<nTxDc1InterfaceRegMap::tTxDc1InterfaceRegMap>(0x22000);
}

} // namespace
