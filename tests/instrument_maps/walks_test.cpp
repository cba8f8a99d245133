// The whole-map walks of every instruction-framework map, as the instructions they send: the flush
// after markDirtyRegMap (or right after construction, for the maps that start dirty), nothing on a
// second unforced flush, and the refresh. On a recording store with the widths the data shows (a
// 32-bit register written zero-extended, read as the low half of a word), and on the simulated board
// through the hub at each map's element.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "instrument_rig.h"
#include "regmaps/AuxControlRegisters.h"
#include "regmaps/BasicSyncPulseGenRegMap.h"
#include "regmaps/BasicTriggerSyncRegMap.h"
#include "regmaps/BasicZelkGenRegMap.h"
#include "regmaps/WQTAcquisitionRegisters.h"
#include "regmaps/WQTGenerationRegisters.h"
#include "regmaps/WQTPowerRegulationRegisters.h"
#include "regmaps/WQTSharedRegisters.h"
#include "regmaps/WQTTdcPulseGeneratorRegisters.h"
#include "regmaps/WQTTimerEventRegisters.h"
#include "regmaps/WQTTimerRegisters.h"
#include "regmaps/qxVnaAcquisitionRegisters.h"
#include "support/instruction_map_rig.h"

namespace {

using imtest::make;
using imtest::MapPtr;
using qxtest::Access;
using tStatus = nQXAPALS100::tStatus;

// Puts the maps through flush, repeated flush and refresh and compares the accesses they cause
// with a table of register indexes. walks() holds one Walk row per map, and both tests loop over
// the rows, building a fresh map for each. The first test reads a recording store's log and so
// checks values and widths; the second reads what the board's engine executed and so checks
// subsystem and address. Lists are compared in sequence, so the order of indexes in a row is the
// order the map must send them in.
struct Walk {
  const char* map;
  imtest::MapMaker build;
  std::vector<qxifw::PathElement> path;  // the map's element on the board
  bool first;               // the flush right after construction (the map starts dirty)
  // Where false, the first test leaves the registers at zero, expects zeros in the flush and skips
  // the value check after the refresh.
  bool indexIdentifiers;    // identifiers carry the register index (widths are shown through them)
  std::vector<uint32_t> flush;
  // A subset of flush, not further writes: it changes only the value expected for an index.
  std::vector<uint32_t> flush32;  // written with write32
  std::vector<uint32_t> refresh;
  std::vector<uint32_t> refresh32;  // read with read32
};

// From 37 on the indexes go up in steps of 64, to 485. The timer block flushes all nine and reads
// them again at the end of its refresh.
const std::vector<uint32_t> kSettlingConfigurations = {21, 37, 101, 165, 229, 293, 357, 421, 485};

std::vector<uint32_t> generationFlush() {
  return {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 32, 35, 39, 40, 41, 43, 44, 48, 50,
          51, 64, 65, 66, 67, 68, 69, 72, 73, 74, 80, 81, 96, 97, 98, 112, 144, 145, 146, 147};
}

std::vector<uint32_t> acquisitionFlush() {
  return {16, 17, 18, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 39, 40,
          48, 50, 51, 52, 64, 65, 66, 67, 68, 69, 70, 72, 80, 81, 96, 97, 128, 129, 130, 131, 132};
}

std::vector<uint32_t> timerBlockRefresh() {
  std::vector<uint32_t> refresh = {0, 1, 2};
  refresh.insert(refresh.end(), kSettlingConfigurations.begin(), kSettlingConfigurations.end());
  return refresh;
}

const std::vector<Walk>& walks() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<Walk> table = {
      {"generation", make<nWQTGenerationRegisters::tWQTGenerationRegisters>, {{2400, 0}, {2402, 0}}, false, true,
       generationFlush(), {}, {33, 34, 36, 37, 38, 42, 49, 70, 71, 99, 100, 101, 113}, {}},
      {"acquisition", make<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters>, {{2401, 0}, {2403, 0}}, false, true,
       acquisitionFlush(), {40}, {36, 37, 38, 49, 66, 71, 72, 73, 74, 75, 98, 99, 100, 101}, {37, 49, 71, 73}},
      {"timer event", make<nWQTTimerEventRegisters::tWQTTimerEventRegisters>, {{2405, 0}}, false, true,
       {1, 2, 3, 4}, {}, {0}, {}},
      {"shared", make<nWQTSharedRegisters::tWQTSharedRegisters>, {{2406, 0}, {2408, 0}}, false, true,
       {1, 16, 17, 18, 19, 20}, {}, {0, 2, 3, 4, 5}, {}},
      {"power regulation", make<qxwqtpowerregulationregmap::tWQTPowerRegulationRegisters>, {{2406, 0}, {2407, 0}},
       true, true, {1, 2, 3}, {}, {0, 3, 5, 6, 7}, {}},
      {"aux control", make<qxrfextauxcontrol_regmap::tAuxControlRegisters>, {{2409, 0}, {2701, 0}}, false, true,
       {1, 2, 3, 5}, {}, {0, 4, 6}, {}},
      {"Zelk", make<basiczelkgenregmap::tBasicZelkGenRegMap>, {{2400, 0}, {700, 0}, {701, 0}}, false, true,
       {0, 1, 2, 3, 4}, {3}, {0, 2, 3, 5}, {3}},
      {"sync pulse", make<basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap>, {{2401, 0}, {700, 0}, {702, 0}}, false,
       true, {0}, {}, {}, {}},
      {"trigger synchroniser", make<basictriggersyncregmap::tBasicTriggerSyncRegMap>, {{2401, 0}, {700, 0}, {704, 0}},
       false, true, {0}, {}, {0}, {}},
      {"timer block", make<nWQTTimerRegisters::tWQTTimerRegisters>, {{2400, 0}, {1699, 0}, {1680, 0}}, false, false,
       kSettlingConfigurations, kSettlingConfigurations, timerBlockRefresh(), timerBlockRefresh()},
      {"TDC pulse generator", make<nWQTTdcPulseGeneratorRegisters::tWQTTdcPulseGeneratorRegisters>,
       {{2400, 0}, {700, 0}, {2413, 0}}, false, true, {1}, {}, {0, 2, 3, 4, 5}, {}},
      {"network analyzer", make<ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters>, {{2602, 0}, {2608, 0}},
       true, false, {16, 18, 19, 20, 32, 37, 47, 48, 49, 50, 51, 64, 65, 72, 128, 129, 130, 131, 132}, {},
       {17, 20, 47, 48, 49, 50, 51, 64, 65, 72, 73}, {73}},
  };
  return table;
}

bool contains(const std::vector<uint32_t>& list, uint32_t index) {
  return std::find(list.begin(), list.end(), index) != list.end();
}

// What a register full of ones shows: for the Zelk map's index 3, listed as narrow,
// 0x00000000FFFFFFFF; for its index 0, all 64 bits.
uint64_t ones(const std::vector<uint32_t>& narrow, uint32_t index) {
  return contains(narrow, index) ? 0xFFFFFFFFull : ~uint64_t{0};
}

// The whole value of a register by its index, from either side.
uint64_t wholeOf(arm::tRegMap& map, uint32_t index) {
  // An index can be in both lists, as the Zelk map's 0 is. Its write side was set to ones before
  // the flush, so asking that side first could pass the check whatever the refresh brought.
  for (uint32_t side : {arm::kIdReadSide, 0u}) {
    tStatus status;
    unsigned long value = 0;
    map.get(arm::kIdWholeRegister | side | index, value, status, 0);
    if (status.isClean()) return value;
  }
  // Neither side answered. 0xBAD equals neither 0xFFFFFFFF nor 64 ones, so the caller's comparison
  // fails.
  return 0xBAD;
}

TEST(InstrumentWalks, InstructionsAndWidthsOnARecordingStore) {
  for (const Walk& w : walks()) {
    SCOPED_TRACE(w.map);
    qxtest::RecordingTarget store;
    qxtest::InstructionRig rig(store);
    MapPtr map(w.build(&rig.accessor, 0, 0, imtest::kEveryIndex));
    tStatus status;
    // Maps that start dirty skip this block. Their log is not cleared after construction, so the
    // comparison also shows that building them sends nothing.
    if (!w.first) {
      map->flushRegMap(false, status);  // the maps that start dirty come clean
      // Every register set to all ones: the instruction shows the register's width.
      if (w.indexIdentifiers) {
        for (uint32_t index : w.flush) {
          tStatus set;
          map->set(arm::kIdWholeRegister | index, ~0ul, set, 0);
        }
      }
      store.clearLog();
      map->markDirtyRegMap();
    }
    map->flushRegMap(false, status);
    EXPECT_EQ(status.getCode(), 0);
    std::vector<Access> expected;
    for (uint32_t index : w.flush) {
      const bool shown = !w.first && w.indexIdentifiers;
      // A narrow register is logged as a 64-bit write too, so its width shows only in the value:
      // 0xFFFFFFFF against 64 ones.
      expected.push_back({Access::Write64, index, shown ? ones(w.flush32, index) : 0});
    }
    EXPECT_EQ(store.log(), expected);
    EXPECT_TRUE(std::all_of(rig.target.acknowledged.begin(), rig.target.acknowledged.end(), [](bool a) { return a; }));
    store.clearLog();
    map->flushRegMap(false, status);
    EXPECT_EQ(store.log(), std::vector<Access>{}) << "a second flush";

    // The flush left 0x00000000FFFFFFFF in the Zelk map's narrow register 3. Filling all 64 bits
    // makes the upper half nonzero, so a read that kept the whole word would fail the value check
    // below.
    for (uint32_t index : w.refresh) store.poke(index, ~uint64_t{0});
    store.clearLog();
    map->refreshRegMap(status);
    EXPECT_EQ(status.getCode(), 0);
    expected.clear();
    for (uint32_t index : w.refresh) expected.push_back({Access::Read64, index, ~uint64_t{0}});
    EXPECT_EQ(store.log(), expected);
    if (w.indexIdentifiers) {
      for (uint32_t index : w.refresh) EXPECT_EQ(wholeOf(*map, index), ones(w.refresh32, index)) << "index " << index;
    }
  }
}

class InstrumentWalksOnTheBoard : public imtest::HubBoard {};

TEST_F(InstrumentWalksOnTheBoard, EachMapReachesItsElement) {
  for (const Walk& w : walks()) {
    SCOPED_TRACE(w.map);
    const board::fpga::Element& where = boardElement(w.path);
    qxifw::InstructionTargetMXRM& accessor = accessorAt(w.path);
    // Recording starts before the map is built, so a write from the constructor of a map that
    // starts dirty would show up as a mismatch.
    engine().setRecording(true);
    engine().clearExecuted();
    MapPtr map(w.build(&accessor, 0, 0, imtest::kEveryIndex));
    tStatus status;
    if (!w.first) {
      map->flushRegMap(false, status);
      engine().clearExecuted();
      map->markDirtyRegMap();
    }
    map->flushRegMap(false, status);
    // Has to add nothing: the expected list holds the flush indexes once, followed directly by the
    // refresh.
    map->flushRegMap(false, status);
    map->refreshRegMap(status);
    EXPECT_EQ(status.getCode(), 0);
    std::vector<std::vector<uint64_t>> expected, executed;
    // Each row is write flag, subsystem, address and data. The map counts its registers from 0, as
    // in the first test, and the element's base is added on the way: index 16 must arrive at
    // baseOffset + 16. No register is set here, hence data 0.
    for (uint32_t index : w.flush) expected.push_back({1, where.subsystem, where.baseOffset + index, 0});
    for (uint32_t index : w.refresh) expected.push_back({0, where.subsystem, where.baseOffset + index, 0});
    for (const board::fpga::InstructionEngine::Executed& e : engine().executed())
      executed.push_back({e.write ? 1u : 0u, e.subsystem, e.address, e.data});
    EXPECT_EQ(executed, expected);
    engine().setRecording(false);
  }
}

} // namespace
