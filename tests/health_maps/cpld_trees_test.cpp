// The four IQ daughter-card CPLD trees and their wrappers, as one table over one checking routine:
// where the members sit, the walks as address lists (member order, not bus order), the dirty flags
// markDirtyRegMap sets, the accessor slots a rebinding reaches, the composites' own operations, and
// a failing member that stops no other.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "regmaps/IqCal0CpldRegMap.h"
#include "regmaps/IqCalExt0CpldRegMap.h"
#include "regmaps/IqIn0CpldRegMap.h"
#include "regmaps/IqOut0CpldRegMap.h"
#include "support/regmap_checks.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::RecordingAccessor;
using qxvyr::kernel::IIoAccessor;

// What a tree gives the checks: its leaves in member order and every accessor slot it holds.
struct TreeView {
  std::vector<qxtest::LeafMap> leaves;
  std::vector<IIoAccessor*> slots;
};

using qxtest::leafMap;

TreeView viewOf(nIqOut0CpldRegMap::tIqOut0CpldRegMap& t) {
  return {{leafMap(t.userFlash), leafMap(t.signalPath), leafMap(t.power), leafMap(t.bandGap.ad5683),
           leafMap(t.temperature), leafMap(t.auxInterface), leafMap(t.vcomControl.vcom)},
          {t.getAccessor(), t.userFlash.getAccessor(), t.signalPath.getAccessor(), t.power.getAccessor(),
           t.bandGap.getAccessor(), t.bandGap.ad5683.getAccessor(), t.temperature.getAccessor(),
           t.auxInterface.getAccessor(), t.vcomControl.getAccessor(), t.vcomControl.vcom.getAccessor()}};
}

TreeView viewOf(nIqIn0CpldRegMap::tIqIn0CpldRegMap& t) {
  return {{leafMap(t.bandGap.ad5683), leafMap(t.userFlash), leafMap(t.temperature), leafMap(t.power),
           leafMap(t.signalPath), leafMap(t.vcomControl.vcom), leafMap(t.auxInterface)},
          {t.getAccessor(), t.bandGap.getAccessor(), t.bandGap.ad5683.getAccessor(), t.userFlash.getAccessor(),
           t.temperature.getAccessor(), t.power.getAccessor(), t.signalPath.getAccessor(),
           t.vcomControl.getAccessor(), t.vcomControl.vcom.getAccessor(), t.auxInterface.getAccessor()}};
}

TreeView viewOf(nIqCal0CpldRegMap::tIqCal0CpldRegMap& t) {
  return {{leafMap(t.lmk04828), leafMap(t.dmm.dmm), leafMap(t.signalPath), leafMap(t.power), leafMap(t.auxInterface),
           leafMap(t.boardCal), leafMap(t.max2871)},
          {t.getAccessor(), t.lmk04828.getAccessor(), t.dmm.getAccessor(), t.dmm.dmm.getAccessor(),
           t.signalPath.getAccessor(), t.power.getAccessor(), t.auxInterface.getAccessor(), t.boardCal.getAccessor(),
           t.max2871.getAccessor()}};
}

TreeView viewOf(nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap& t) {
  return {{leafMap(t.dmm.dmm), leafMap(t.signalPath), leafMap(t.auxInterface)},
          {t.getAccessor(), t.dmm.getAccessor(), t.dmm.dmm.getAccessor(), t.signalPath.getAccessor(),
           t.auxInterface.getAccessor()}};
}

// A tree built in place on a recording bus, seen through the map interface and its view.
struct BuiltTree {
  RecordingAccessor bus;
  std::unique_ptr<std::max_align_t[]> storage;
  arm::tRegMap* map = nullptr;
  std::function<TreeView()> view;
  std::function<void(IIoAccessor*)> rebind;
  ~BuiltTree() {
    if (map != nullptr) map->~DynamicAccessInterfaceBase();
  }
};

struct TreeKind {
  const char* name;
  std::function<void(BuiltTree&, uint32_t base)> build;
};

template <class Tree>
TreeKind treeKind(const char* name) {
  return {name, [](BuiltTree& built, uint32_t base) {
            built.storage.reset(new std::max_align_t[sizeof(Tree) / sizeof(std::max_align_t) + 1]);
            Tree* tree = new (built.storage.get()) Tree(&built.bus, base, 0, 0xFFFFFFFF);
            built.map = tree;
            built.view = [tree] { return viewOf(*tree); };
            built.rebind = [tree](IIoAccessor* accessor) { tree->setAccessor(accessor); };
          }};
}

struct TreeCase {
  TreeKind kind;
  uint32_t base;
  std::vector<uint32_t> leafBases;  // in member order
  uint32_t records;                 // dirty flags after markDirtyRegMap
  uint32_t slots;                   // accessor slots
  // The walks: first a run of the LMK04828's registers (count, its base), then the listed addresses.
  uint32_t lmkWrites, lmkReads;
  std::vector<uint32_t> flushTrace;
  std::vector<uint32_t> refreshTrace;
  uint32_t failAt;  // a register whose access fails: the walks still reach every other
};

// The addresses a walk touched, checked against the case: the LMK04828's run (inside its 0x620
// bytes, each register once), then the listed addresses in order.
void checkTrace(const std::vector<qxtest::Access>& log, uint32_t lmkRun, uint32_t lmkBase,
                const std::vector<uint32_t>& rest, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(log.size(), lmkRun + rest.size());
  std::vector<uint32_t> seen;
  for (uint32_t i = 0; i < lmkRun; ++i) {
    EXPECT_GE(log[i].address, lmkBase);
    EXPECT_LE(log[i].address, lmkBase + 0x620);
    for (uint32_t earlier : seen) {
      EXPECT_NE(earlier, log[i].address);
    }
    seen.push_back(log[i].address);
  }
  if (lmkRun != 0) {
    EXPECT_EQ(log[0].address, lmkBase);
  }
  std::vector<uint32_t> tail;
  for (size_t i = lmkRun; i < log.size(); ++i) tail.push_back(log[i].address);
  EXPECT_EQ(tail, rest);
}

void checkTree(const TreeCase& c) {
  SCOPED_TRACE(c.kind.name);
  BuiltTree built;
  c.kind.build(built, c.base);
  TreeView view = built.view();
  EXPECT_STREQ(built.map->getVersion(), "3.0.0a17033017");
  EXPECT_STREQ(built.map->getOldestCompatibleVersion(), "3.0.0a16063009");

  ASSERT_EQ(view.leaves.size(), c.leafBases.size());
  for (size_t i = 0; i < view.leaves.size(); ++i) {
    const qxtest::LeafMap& l = view.leaves[i];
    const auto* trailer = reinterpret_cast<const arm::tTrailer*>(static_cast<const char*>(l.map) + l.info->trailer);
    EXPECT_EQ(trailer->base, c.leafBases[i]) << "leaf " << i;
    EXPECT_EQ(trailer->windowOffset, 0u) << "leaf " << i;
    EXPECT_EQ(trailer->windowSize, 0xFFFFFFFFu) << "leaf " << i;
  }
  qxtest::checkCompositeOperations(*built.map, built.bus);

  // Nothing dirty: nothing written.
  tStatus status;
  built.map->flushRegMap(false, status);
  EXPECT_TRUE(built.bus.log().empty());
  built.map->markDirtyRegMap();
  EXPECT_EQ(qxtest::dirtyFlags(view.leaves), c.records);
  built.map->flushRegMap(false, status);
  EXPECT_EQ(status.getCode(), 0);
  checkTrace(built.bus.log(), c.lmkWrites, c.base + 0x300, c.flushTrace, "flush after markDirtyRegMap");
  built.bus.clearLog();
  built.map->flushRegMap(true, status);
  checkTrace(built.bus.log(), c.lmkWrites, c.base + 0x300, c.flushTrace, "forced flush");
  built.bus.clearLog();
  built.map->refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  checkTrace(built.bus.log(), c.lmkReads, c.base + 0x300, c.refreshTrace, "refresh");
  EXPECT_EQ(qxtest::dirtyFlags(view.leaves), 0u);

  // One accessor for the whole tree, and a rebinding reaches every slot.
  EXPECT_EQ(view.slots.size(), c.slots);
  for (IIoAccessor* slot : view.slots) EXPECT_EQ(slot, &built.bus);
  RecordingAccessor other;
  built.rebind(&other);
  for (IIoAccessor* slot : built.view().slots) EXPECT_EQ(slot, &other);
  built.rebind(&built.bus);

  // A failing register stops no member: every other access still happens, the status keeps the error.
  built.bus.clearLog();
  built.bus.failAddress(c.failAt, -61001);
  tStatus failing;
  built.map->flushRegMap(true, failing);
  EXPECT_EQ(failing.getCode(), -61001);
  EXPECT_EQ(built.bus.writes().size(), c.lmkWrites + c.flushTrace.size());
  built.bus.clearLog();
  tStatus failingRefresh;
  built.map->refreshRegMap(failingRefresh);
  EXPECT_EQ(failingRefresh.getCode(), -61001);
  EXPECT_EQ(built.bus.reads().size(), c.lmkReads + c.refreshTrace.size());

  // reinitialize: every record clean and zero again, no bus access.
  built.bus.clearFailures();
  for (uint32_t address : c.refreshTrace) built.bus.poke(address, 0xA5A5A5A5);
  built.map->refreshRegMap(status);
  EXPECT_NE(qxtest::shadowBits(view.leaves), 0u);
  built.map->markDirtyRegMap();
  built.bus.clearLog();
  built.map->reinitialize();
  EXPECT_TRUE(built.bus.log().empty());
  EXPECT_EQ(qxtest::dirtyFlags(view.leaves), 0u);
  EXPECT_EQ(qxtest::shadowBits(view.leaves), 0u);
}

TEST(IqCpldTrees, PlacementWalksSlotsAndFailures) {
  const TreeCase cases[] = {
      {treeKind<nIqOut0CpldRegMap::tIqOut0CpldRegMap>("IQ output"), 0x20000,
       {0x20020, 0x20300, 0x200A0, 0x20380, 0x200C0, 0x20000, 0x20100}, 37, 10, 0, 0,
       // user flash, signal path, power, band gap, temperature, aux interface, common mode
       {0x20024, 0x20028, 0x2002C, 0x20300, 0x20304, 0x20308, 0x200A4, 0x200A8, 0x200AC, 0x20380, 0x20384, 0x200C0,
        0x2000C, 0x20010, 0x20014, 0x20100, 0x20104, 0x20108, 0x2010C, 0x20110, 0x20114, 0x20118},
       {0x20020, 0x20024, 0x20028, 0x2002C, 0x20300, 0x20304, 0x20308, 0x2030C, 0x200A0, 0x200A4, 0x200A8, 0x200AC,
        0x20380, 0x200C4, 0x20000, 0x20004, 0x20008, 0x2000C, 0x20010, 0x20014, 0x20100, 0x20104, 0x20108, 0x2010C,
        0x20110, 0x20118},
       0x200A4},
      {treeKind<nIqIn0CpldRegMap::tIqIn0CpldRegMap>("IQ input"), 0x1C000,
       {0x1C380, 0x1C020, 0x1C0C0, 0x1C0A0, 0x1C300, 0x1C100, 0x1C000}, 36, 10, 0, 0,
       // band gap, user flash, temperature, power, signal path, common mode, aux interface
       {0x1C380, 0x1C384, 0x1C024, 0x1C028, 0x1C02C, 0x1C0C0, 0x1C0A4, 0x1C0A8, 0x1C300, 0x1C304, 0x1C308, 0x1C100,
        0x1C104, 0x1C108, 0x1C10C, 0x1C110, 0x1C114, 0x1C118, 0x1C00C, 0x1C010, 0x1C014},
       {0x1C380, 0x1C020, 0x1C024, 0x1C028, 0x1C02C, 0x1C0C4, 0x1C0A0, 0x1C0A4, 0x1C0A8, 0x1C0AC, 0x1C300, 0x1C304,
        0x1C308, 0x1C30C, 0x1C100, 0x1C104, 0x1C108, 0x1C10C, 0x1C110, 0x1C118, 0x1C000, 0x1C004, 0x1C008, 0x1C00C,
        0x1C010, 0x1C014},
       0x1C0A4},
      {treeKind<nIqCal0CpldRegMap::tIqCal0CpldRegMap>("IQ calibration"), 0x22000,
       {0x22300, 0x22200, 0x220C0, 0x220A0, 0x22000, 0x22280, 0x22100}, 163, 9, 124, 130,
       // after the LMK04828: multimeter, signal path, power, aux interface, board calibration, MAX2871
       {0x22200, 0x220C0, 0x220C4, 0x220A0, 0x2200C, 0x22010, 0x22014, 0x22280, 0x22100, 0x22104, 0x22108, 0x2210C,
        0x22110, 0x22114, 0x22118},
       {0x22200, 0x22204, 0x22208, 0x2220C, 0x22210, 0x22214, 0x22218, 0x2221C, 0x22220, 0x22224, 0x220C0, 0x220C4,
        0x220A0, 0x22000, 0x22004, 0x22008, 0x2200C, 0x22010, 0x22014, 0x22280, 0x22284, 0x22288, 0x22118},
       0x220A0},
      {treeKind<nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap>("external calibration"), 0x1E000,
       {0x1E200, 0x1E0C0, 0x1E000}, 19, 5, 0, 0,
       {0x1E200, 0x1E0C0, 0x1E00C, 0x1E010, 0x1E014},
       {0x1E200, 0x1E204, 0x1E208, 0x1E20C, 0x1E210, 0x1E214, 0x1E218, 0x1E21C, 0x1E220, 0x1E224, 0x1E0C0, 0x1E000,
        0x1E004, 0x1E008, 0x1E00C, 0x1E010, 0x1E014},
       0x1E200},
  };
  for (const TreeCase& c : cases) checkTree(c);
}

// A wrapper holds its one member at its own base, refuses every identifier, and walks the member.
struct WrapperCase {
  const char* name;
  std::function<void(RecordingAccessor&, uint32_t)> check;
};

template <class Wrapper, class Member>
WrapperCase wrapperCase(const char* name, Member Wrapper::*member, std::vector<uint32_t> writes) {
  return {name, [member, writes](RecordingAccessor& bus, uint32_t base) {
            Wrapper wrapper(&bus, base, 0, 0xFFFFFFFF);
            Member& inner = wrapper.*member;
            EXPECT_EQ(inner.regmapTrailer().base, base);
            EXPECT_EQ(wrapper.regmapTrailer().base, base);
            EXPECT_EQ(inner.getAccessor(), &bus);
            EXPECT_STREQ(wrapper.getVersion(), "");
            EXPECT_STREQ(wrapper.getOldestCompatibleVersion(), "");
            qxtest::checkCompositeOperations(wrapper, bus);
            tStatus status;
            wrapper.flushRegMap(true, status);
            std::vector<uint32_t> seen;
            for (const qxtest::Access& a : bus.writes()) seen.push_back(a.address - base);
            EXPECT_EQ(seen, writes);
            wrapper.markDirtyRegMap();
            uint32_t dirty = 0;
            for (uint32_t i = 0; i < Member::kRegMapInfo.recordCount; ++i)
              dirty += qxtest::recordState(Member::kRegMapInfo, &inner, i).dirty;
            EXPECT_EQ(dirty, Member::kRegMapInfo.recordCount);
            wrapper.reinitialize();
            EXPECT_FALSE(qxtest::recordState(Member::kRegMapInfo, &inner, 0).dirty);
          }};
}

TEST(IqCpldTrees, WrappersPassTheWalksToTheirMember) {
  const std::vector<uint32_t> vcom = {0x0, 0x4, 0x8, 0xC, 0x10, 0x14, 0x18};
  const WrapperCase cases[] = {
      wrapperCase("IQ output common mode", &nIqOut0VcomControlRegMap::tIqOut0VcomControlRegMap::vcom, vcom),
      wrapperCase("IQ input common mode", &nIqIn0VcomControlRegMap::tIqIn0VcomControlRegMap::vcom, vcom),
      wrapperCase("IQ output band gap", &nIqOut0BandGapRegMap::tIqOut0BandGapRegMap::ad5683, {0x0, 0x4}),
      wrapperCase("IQ input band gap", &nIqIn0BandGapRegMap::tIqIn0BandGapRegMap::ad5683, {0x0, 0x4}),
      wrapperCase("IQ calibration multimeter", &nIqCal0DMMRegMap::tIqCal0DMMRegMap::dmm, {0x0}),
      wrapperCase("external calibration multimeter", &nIqCalExt0DMMRegMap::tIqCalExt0DMMRegMap::dmm, {0x0}),
  };
  for (const WrapperCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingAccessor bus;
    c.check(bus, 0x20100);
  }
}

} // namespace
