/*
 * Lists the instrument FPGA's register maps and dumps one of them by name. A static table of
 * placements ties a map name to an element path, a factory and a print routine, and the listing,
 * the name check and the dump all work from it. A dump brings up the instruction path on the hub,
 * follows the element path, builds the map there, refreshes it and walks its record table to print
 * the registers with their shadows. The path object has to outlive the map and its accessor, which
 * work through the targets it holds.
 */
#include "fpga_maps.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "engine_control/aux_bus_peripheral_registers_accessor.h"
#include "register_access/hub/io_accessors.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "instruction_step.h"
#include "register_access/regmap_tables.h"
#include "regmaps/AuxControlRegisters.h"
#include "regmaps/BasicSyncPulseGenRegMap.h"
#include "regmaps/BasicTriggerSyncRegMap.h"
#include "regmaps/BasicZelkGenRegMap.h"
#include "regmaps/RfVyrAccTarskFpgaRegMap.h"
#include "regmaps/WQTAcquisitionRegisters.h"
#include "regmaps/WQTGenerationRegisters.h"
#include "regmaps/WQTPLLCounterRegisters.h"
#include "regmaps/WQTPowerRegulationRegisters.h"
#include "regmaps/WQTSettlingTimerRegisters.h"
#include "regmaps/WQTSharedRegisters.h"
#include "regmaps/WQTTdcPulseGeneratorRegisters.h"
#include "regmaps/WQTTimerEventRegisters.h"
#include "regmaps/WQTTimerRegisters.h"
#include "regmaps/qxVnaAcquisitionRegisters.h"
#include "sim_steps.h"

namespace sim::fpgamaps {

namespace {

// The parts of the driver whose codes the step prints: the instruction path and the register maps.
constexpr sim::Parts kAnswered = sim::Part::RegisterAccess | sim::Part::Registry;

using nQXAPALS100::tStatus;

// How the dump prints the registers of one map: where its element lies, and for the accessory map
// the accessor that turns a byte address into the window's instruction index.
struct Dump {
  const char* step;
  uint8_t subsystem;
  uint64_t elementBase;
  // Null except for the accessory map; dumpRecords takes a non-null pointer as the sign that bus
  // addresses count bytes and need converting.
  const AuxBusPeripheralRegistersAccessor* accessory;
  // Running count over all dumpRecords calls of one dump, so a timer block adds up its own
  // registers and those of its members. A dump that ends with 0 here counts as failed.
  unsigned registers;
};

// Walks the map's static record table and reads each record straight out of the map object, so it
// prints what the last refresh left there and causes no bus access of its own. The member text is
// put before each line and is empty for maps without members.
void dumpRecords(Dump& d, const arm::tMapInfo& info, const void* map, const char* member) {
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const arm::tRecordInfo& r = info.records[i];
    // r.member is a byte offset from the start of the map, so info has to describe the very object
    // map points to; with another map's table the casts below would read unrelated bytes.
    const char* at = static_cast<const char*>(map) + r.member;
    uint32_t address = 0;
    uint64_t shadow = 0;
    bool hasShadow = true;
    bool dirty = false;
    unsigned bits = 32;
    // The layout decides which record type lies at that offset, and with it the width and whether
    // there is a shadow at all. A cast that does not match the layout would misread the fields.
    switch (r.layout) {
    case arm::kLayout32: {
      auto* rec = reinterpret_cast<const arm::tRecord32*>(at);
      address = rec->busAddress, shadow = rec->shadow, dirty = rec->dirty;
      break;
    }
    case arm::kLayout64: {
      auto* rec = reinterpret_cast<const arm::tRecord64*>(at);
      address = rec->busAddress, shadow = rec->shadow, dirty = rec->dirty, bits = 64;
      break;
    }
    case arm::kLayout8: {
      auto* rec = reinterpret_cast<const arm::tRecord8*>(at);
      address = rec->busAddress, shadow = rec->shadow, dirty = rec->dirty, bits = 8;
      break;
    }
    // Both direct layouts share one record type, so the width comes from the layout value and not
    // from the record; there is no shadow to print and dirty stays false.
    case arm::kLayoutDirect32:
    case arm::kLayoutDirect64: {
      auto* rec = reinterpret_cast<const arm::tRecordDirect*>(at);
      address = rec->busAddress, hasShadow = false, bits = r.layout == arm::kLayoutDirect64 ? 64 : 32;
      break;
    }
    default:
      // This continues the record loop, not just the switch, so such records are neither printed
      // nor counted.
      continue;  // the instrument maps keep their pulse bits in the shadow: no pending words
    }
    // A record without the readable flag prints as W, whatever its writable flag says.
    const char* side = (r.flags & arm::kRecordReadable) ? ((r.flags & arm::kRecordWritable) ? "RW" : "R ") : "W ";
    char index[16];
    char shadowText[32] = "(no shadow)";
    char instruction[32];
    // A byte address such as 0xA1 has 0xA1 & 3 = 1 and falls between two instruction indices, so
    // indexOf is not asked about it and the line says there is no instruction.
    if (d.accessory != nullptr && (address & 3) != 0) {
      std::snprintf(instruction, sizeof instruction, "none (unaligned)");
    } else {
      // Instructions are addressed relative to the subsystem, so the element's base is added to
      // the register's own index: subsystem 3, element base 0x400 and index 0x12 print as
      // 3:0x0412.
      const uint64_t at = d.accessory != nullptr ? d.accessory->indexOf(address, true) : address;
      std::snprintf(instruction, sizeof instruction, "%u:0x%04llX", static_cast<unsigned>(d.subsystem),
                    static_cast<unsigned long long>(d.elementBase + at));
    }
    // The accessory map's offsets print in hexadecimal, the other maps' in decimal: offset 161
    // shows as 0x0A1 for the accessory and as 161 elsewhere.
    std::snprintf(index, sizeof index, d.accessory != nullptr ? "0x%03X" : "%u", r.offset);
    if (hasShadow) {
      // One hex digit for every four bits, padded with zeros: an 8-bit shadow of 5 prints as 0x05,
      // a 32-bit one as 0x00000005.
      std::snprintf(shadowText, sizeof shadowText, "0x%0*llX", static_cast<int>(bits / 4),
                    static_cast<unsigned long long>(shadow));
    }
    sim::report(d.step, "  %s%sindex %5s  instruction %-16s %s %2u bits  shadow %s%s", member, *member != 0 ? " " : "",
                index, instruction, side, bits, shadowText, dirty ? " dirty" : "");
    ++d.registers;
  }
}

// Map only picks the static record table; the object itself is passed on through its base type.
// That gives every instance the same signature, so it fits the dump pointer of a placement.
template <class Map>
void dumpLeaf(Dump& d, const arm::tRegMap& map) {
  dumpRecords(d, Map::kRegMapInfo, &map, "");
}

// The timer block: its three timer registers, then each of its eleven members at its window.
void dumpTimerBlock(Dump& d, const arm::tRegMap& map) {
  using nWQTTimerRegisters::tWQTTimerRegisters;
  // An unchecked downcast: a placement that names this routine must also build its map with
  // make<tWQTTimerRegisters>, as the three timer block entries do.
  const auto& block = static_cast<const tWQTTimerRegisters&>(map);
  dumpRecords(d, tWQTTimerRegisters::kRegMapInfo, &block, "block");
  struct Member {
    const char* name;
    const arm::tMapInfo& info;
    const arm::tRegMap& map;
    const arm::tTrailer& trailer;
  };
  // Kept as references to the static tables, so that the loop below can tell the two member types
  // apart by comparing the address of info with that of pll.
  const auto& pll = nWQTPLLCounterRegisters::tWQTPLLCounterRegisters::kRegMapInfo;
  const auto& settling = nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters::kRegMapInfo;
  // The entries only refer to members inside block and copy nothing. The trailer is fetched here
  // because the loop sees a member through its base type, while its base index is printed from the
  // trailer.
  const Member members[] = {
      {"pllCounterA", pll, block.pllCounterA, block.pllCounterA.regmapTrailer()},         {"pllCounterB", pll, block.pllCounterB, block.pllCounterB.regmapTrailer()},
      {"settlingTimer0", settling, block.settlingTimer0, block.settlingTimer0.regmapTrailer()}, {"settlingTimer1", settling, block.settlingTimer1, block.settlingTimer1.regmapTrailer()},
      {"settlingTimer2", settling, block.settlingTimer2, block.settlingTimer2.regmapTrailer()}, {"settlingTimer3", settling, block.settlingTimer3, block.settlingTimer3.regmapTrailer()},
      {"settlingTimer4", settling, block.settlingTimer4, block.settlingTimer4.regmapTrailer()}, {"settlingTimer5", settling, block.settlingTimer5, block.settlingTimer5.regmapTrailer()},
      {"settlingTimer6", settling, block.settlingTimer6, block.settlingTimer6.regmapTrailer()}, {"settlingTimer7", settling, block.settlingTimer7, block.settlingTimer7.regmapTrailer()},
      {"settlingTimer8", settling, block.settlingTimer8, block.settlingTimer8.regmapTrailer()},
  };
  for (const Member& m : members) {
    sim::report(d.step, "  member %s (%s), base index %u", m.name,
                &m.info == &pll ? "WQTPLLCounterRegisters" : "WQTSettlingTimerRegisters",
                m.trailer.base);
    dumpRecords(d, m.info, &m.map, m.name);
  }
}

using Maker = arm::tRegMap* (*)(qxifw::InstructionTargetMXRM* accessor, uint32_t base, uint32_t count);

// Gives every map type the same factory signature, so the table can hold it as a plain function
// pointer. The caller owns the new map; dump puts it into a unique_ptr straight away.
template <class Map>
arm::tRegMap* make(qxifw::InstructionTargetMXRM* accessor, uint32_t base, uint32_t count) {
  return new Map(accessor, base, 0, count);
}

// The present count for maps that are not cut down to a window. The listing relies on it too: any
// other count makes it print an index range.
constexpr uint32_t kEvery = 0xFFFFFFFF;

// One place where a map can be built. Names may repeat, as the timer block's does, and then the
// order of the table decides which entry a dump by name takes.
struct Placement {
  const char* name;
  const char* role;
  std::vector<qxifw::PathElement> path;
  // Several windows can share one element path and differ only here: settling timer 0 starts at
  // index 16 and PLL counter A at index 48 of the same generation timer block.
  uint32_t base;   // a timer block's member shown on its own: the base index of its window
  uint32_t count;  // and its present count
  // Null also makes dump build an AccessoryChain, and it is what the listing shows as "accessory".
  Maker make;      // null: the accessory map, built on the aux-bus peripheral registers accessor
  // Must match the type that make builds, since the routine reads the object by that type's record
  // table.
  void (*dump)(Dump&, const arm::tRegMap&);
};

// Built on the first call and never changed afterwards, so dump can keep a pointer to an entry.
// The order shows in the listing and in the names text.
const std::vector<Placement>& placements() {
  using namespace nWQTGenerationRegisters;
  static const std::vector<Placement> all = {
      {"WQTGenerationRegisters", "generation engine registers", {{2400, 0}, {2402, 0}}, 0, kEvery,
       make<tWQTGenerationRegisters>, dumpLeaf<tWQTGenerationRegisters>},
      {"WQTAcquisitionRegisters", "acquisition engine registers", {{2401, 0}, {2403, 0}}, 0, kEvery,
       make<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters>,
       dumpLeaf<nWQTAcquisitionRegisters::tWQTAcquisitionRegisters>},
      {"WQTTimerEventRegisters", "timer events", {{2405, 0}}, 0, kEvery,
       make<nWQTTimerEventRegisters::tWQTTimerEventRegisters>, dumpLeaf<nWQTTimerEventRegisters::tWQTTimerEventRegisters>},
      {"WQTPowerRegulationRegisters", "power regulation", {{2406, 0}, {2407, 0}}, 0, kEvery,
       make<qxwqtpowerregulationregmap::tWQTPowerRegulationRegisters>,
       dumpLeaf<qxwqtpowerregulationregmap::tWQTPowerRegulationRegisters>},
      {"WQTSharedRegisters", "shared trigger", {{2406, 0}, {2408, 0}}, 0, kEvery,
       make<nWQTSharedRegisters::tWQTSharedRegisters>, dumpLeaf<nWQTSharedRegisters::tWQTSharedRegisters>},
      {"AuxControlRegisters", "aux-bus control", {{2409, 0}, {2701, 0}}, 0, kEvery,
       make<qxrfextauxcontrol_regmap::tAuxControlRegisters>, dumpLeaf<qxrfextauxcontrol_regmap::tAuxControlRegisters>},
      {"RfVyrAccTarskFpgaRegMap", "accessory FPGA, in the aux-bus control's window", {{2409, 0}, {2701, 0}}, 0,
       kEvery, nullptr, dumpLeaf<nRfVyrAccTarskFpgaRegMap::tRfVyrAccTarskFpgaRegMap>},
      {"WQTTimerRegisters", "generation timer block", {{2400, 0}, {1699, 0}, {1680, 0}}, 0, kEvery,
       make<nWQTTimerRegisters::tWQTTimerRegisters>, dumpTimerBlock},
      {"WQTTimerRegisters", "acquisition timer block", {{2401, 0}, {1699, 0}, {1680, 0}}, 0, kEvery,
       make<nWQTTimerRegisters::tWQTTimerRegisters>, dumpTimerBlock},
      {"WQTTimerRegisters", "third engine's timer block", {{2603, 0}, {2613, 0}}, 0, kEvery,
       make<nWQTTimerRegisters::tWQTTimerRegisters>, dumpTimerBlock},
      {"WQTSettlingTimerRegisters", "settling timer 0 of the generation timer block", {{2400, 0}, {1699, 0}, {1680, 0}},
       16, 16, make<nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters>,
       dumpLeaf<nWQTSettlingTimerRegisters::tWQTSettlingTimerRegisters>},
      {"WQTPLLCounterRegisters", "PLL counter A of the generation timer block", {{2400, 0}, {1699, 0}, {1680, 0}}, 48,
       16, make<nWQTPLLCounterRegisters::tWQTPLLCounterRegisters>,
       dumpLeaf<nWQTPLLCounterRegisters::tWQTPLLCounterRegisters>},
      {"BasicZelkGenRegMap", "generation Zelk generator", {{2400, 0}, {700, 0}, {701, 0}}, 0, kEvery,
       make<basiczelkgenregmap::tBasicZelkGenRegMap>, dumpLeaf<basiczelkgenregmap::tBasicZelkGenRegMap>},
      {"BasicZelkGenRegMap", "acquisition Zelk generator", {{2401, 0}, {700, 0}, {701, 0}}, 0, kEvery,
       make<basiczelkgenregmap::tBasicZelkGenRegMap>, dumpLeaf<basiczelkgenregmap::tBasicZelkGenRegMap>},
      {"BasicSyncPulseGenRegMap", "generation sync pulse generator", {{2400, 0}, {700, 0}, {702, 0}}, 0, kEvery,
       make<basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap>, dumpLeaf<basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap>},
      {"BasicSyncPulseGenRegMap", "acquisition sync pulse generator", {{2401, 0}, {700, 0}, {702, 0}}, 0, kEvery,
       make<basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap>, dumpLeaf<basicsyncpulsegenregmap::tBasicSyncPulseGenRegMap>},
      {"BasicTriggerSyncRegMap", "generation trigger synchroniser", {{2400, 0}, {700, 0}, {704, 0}}, 0, kEvery,
       make<basictriggersyncregmap::tBasicTriggerSyncRegMap>, dumpLeaf<basictriggersyncregmap::tBasicTriggerSyncRegMap>},
      {"BasicTriggerSyncRegMap", "acquisition trigger synchroniser", {{2401, 0}, {700, 0}, {704, 0}}, 0, kEvery,
       make<basictriggersyncregmap::tBasicTriggerSyncRegMap>, dumpLeaf<basictriggersyncregmap::tBasicTriggerSyncRegMap>},
      {"WQTTdcPulseGeneratorRegisters", "TDC pulse generator", {{2400, 0}, {700, 0}, {2413, 0}}, 0, kEvery,
       make<nWQTTdcPulseGeneratorRegisters::tWQTTdcPulseGeneratorRegisters>,
       dumpLeaf<nWQTTdcPulseGeneratorRegisters::tWQTTdcPulseGeneratorRegisters>},
      {"qxVnaAcquisitionRegisters", "network-analyzer acquisition registers", {{2602, 0}, {2608, 0}}, 0, kEvery,
       make<ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters>,
       dumpLeaf<ifw_qxVnaAcquisitionRegisters::tqxVnaAcquisitionRegisters>},
  };
  return all;
}

// Joins the element UIDs from the root downwards, so {2400, 0}, {1699, 0}, {1680, 0} gives
// 2400/1699/1680; the second value of each element is not shown. An empty path gives an empty
// text.
std::string pathText(const std::vector<qxifw::PathElement>& path) {
  std::string text;
  for (const qxifw::PathElement& e : path) text += (text.empty() ? "" : "/") + std::to_string(e.UID);
  return text;
}

// The instruction targets and the subsystem tree on the device's accessor hub, for one dump.
class InstructionPath {
public:
  // targets_ is constructed before this body runs, so the lookups find targets that it may just
  // have built. All three calls report into the same status, which the caller prints when target
  // or root stays null.
  explicit InstructionPath(nQX9713K000::IoAccessors& hub) : hub_(hub), targets_(hub, status) {
    target = hub_.getInstructionTarget(status);
    root = hub_.getRootContext(status);
  }
  InstructionPath(const InstructionPath&) = delete;
  InstructionPath& operator=(const InstructionPath&) = delete;

  // Declared ahead of targets_ because members are constructed in declaration order and targets_
  // already writes into it.
  tStatus status;
  qxifw::InstructionTarget* target = nullptr;
  const qxifw::ContextInterface* root = nullptr;

private:
  nQX9713K000::IoAccessors& hub_;
  // Takes down the targets it built when this object is destroyed; target must not be used after
  // that.
  sim::HubTargets targets_;
};

// The accessory map on its accessor, over the aux-bus control map at the element: the control
// map's register 0 gives the window's base.
struct AccessoryChain {
  // Each link needs the one before it: the control map goes through registers, the accessor over
  // the control map, and the accessory map through the accessor. Errors do not stop the
  // construction; they come back in status, and map and accessor are set either way.
  AccessoryChain(qxifw::InstructionTarget& target, const qxifw::ContextInterface& element, tStatus& status)
      : registers(target, element, true), auxControl(&registers, 0, 0, kEvery) {
    auxControl.flushRegMap(false, status);
    // Has to come before the accessor is put to use: the window's base comes from this map, whose
    // shadows hold the board's values only after a refresh.
    auxControl.refreshRegMap(status);
    accessor = std::make_unique<AuxBusPeripheralRegistersAccessor>(target, element, auxControl);
    map = std::make_unique<nRfVyrAccTarskFpgaRegMap::tRfVyrAccTarskFpgaRegMap>(accessor.get(), 0);
  }
  // The members stand in the order they depend on each other, since destruction runs backwards:
  // map, accessor, auxControl, then registers.
  qxifw::InstructionTargetMXRM registers;
  qxrfextauxcontrol_regmap::tAuxControlRegisters auxControl;
  std::unique_ptr<AuxBusPeripheralRegistersAccessor> accessor;
  std::unique_ptr<nRfVyrAccTarskFpgaRegMap::tRfVyrAccTarskFpgaRegMap> map;
};

} // namespace

// The match is exact, with upper and lower case kept apart. A name this accepts is also one that
// dump finds, as both search the same table.
bool knows(const std::string& name) {
  for (const Placement& p : placements())
    if (name == p.name) return true;
  return false;
}

std::string names() {
  std::string text;
  for (const Placement& p : placements()) {
    // The commas on both sides make this match whole names only, so a name that is merely part of
    // another is still added. The leading ", " put before text lets the first name match as well,
    // and every added name already ends in a comma.
    if ((", " + text).find(", " + std::string(p.name) + ",") != std::string::npos) continue;
    text += std::string(p.name) + ", ";
  }
  // Drops the last ", ". This needs at least one placement, as an empty text would make the size
  // wrap around.
  text.resize(text.size() - 2);
  return text;
}

void list(const char* step) {
  sim::report(step, "instrument FPGA maps on the instruction path (element path from the FPGA's root):");
  for (const Placement& p : placements()) {
    std::string where = pathText(p.path);
    // The +16 is fixed text that fits the two windowed placements, both with count 16: PLL counter
    // A is listed at 2400/1699/1680, index 48+16.
    if (p.count != kEvery) where += ", index " + std::to_string(p.base) + "+16";
    sim::report(step, "  %-30s %-9s at %-28s %s", p.name, p.make == nullptr ? "accessory" : "map", where.c_str(),
                p.role);
  }
}

// Problems before the map is built are reported and return false at once. From there on the
// registers are printed even when the status is fatal, and only the return value tells the
// difference.
bool dump(const char* step, const std::string& name, board::Board& simulated, nQX9713K000::IoAccessors& hub,
          bool verbose) {
  const Placement* chosen = nullptr;
  for (const Placement& p : placements()) {
    // The first entry of that name wins: WQTTimerRegisters dumps the generation timer block, not
    // the acquisition or third engine's block that the listing also shows.
    if (name == p.name && chosen == nullptr) chosen = &p;
  }
  if (chosen == nullptr) return false;
  // Declared before the accessors and maps below, so it is destroyed after them and the targets
  // stay up for as long as a map could use them.
  InstructionPath path(hub);
  if (path.root == nullptr || path.target == nullptr) {
    sim::report(step, "the instruction path did not come up: status %s",
                sim::statusText(path.status.getCode(), kAnswered).c_str());
    return false;
  }
  tStatus status;
  const qxifw::ContextInterface* element =
      qxifw::followPath(path.root, chosen->path.data(), chosen->path.size(), status);
  if (element == nullptr) {
    sim::report(step, "element %s not found: status %s", pathText(chosen->path).c_str(),
                sim::statusText(status.getCode(), kAnswered).c_str());
    return false;
  }
  Dump d{step, 0, 0, nullptr, 0};
  element->getSubsystemAndOffset(&d.subsystem, &d.elementBase, status);

  // The accessor comes before the map that is built on it, so that the map is destroyed first.
  std::unique_ptr<qxifw::InstructionTargetMXRM> accessor;
  std::unique_ptr<arm::tRegMap> owned;
  std::unique_ptr<AccessoryChain> accessory;
  arm::tRegMap* map = nullptr;
  if (chosen->make != nullptr) {
    accessor = std::make_unique<qxifw::InstructionTargetMXRM>(*path.target, *element, true);
    owned.reset(chosen->make(accessor.get(), chosen->base, chosen->count));
    map = owned.get();
  } else {
    accessory = std::make_unique<AccessoryChain>(*path.target, *element, status);
    map = accessory->map.get();
    // From here on dumpRecords converts byte addresses through this accessor; without it they
    // would print as instruction indices.
    d.accessory = accessory->accessor.get();
    sim::report(step, "aux-bus control at %s: bus %s, accessory window at index 0x%X", pathText(chosen->path).c_str(),
                accessory->auxControl.auxBusStatus.getBusPresent() ? "present" : "absent",
                accessory->accessor->getWindowBase());
  }
  board::fpga::InstructionEngine& engine = simulated.fpga().engine();
  if (verbose) {
    // The lock covers only the switch to recording and is released before the refresh. The list is
    // emptied first so that it starts with this refresh; for the accessory map, the control map's
    // own flush and refresh are already over and do not appear.
    std::lock_guard<std::recursive_mutex> guard(simulated.fpga().lock());
    engine.clearExecuted();
    engine.setRecording(true);
  }
  // Skipped after a fatal status from the steps above; the dump then shows the shadows as
  // construction left them.
  if (status.isNotFatal()) map->refreshRegMap(status);
  if (verbose) {
    std::lock_guard<std::recursive_mutex> guard(simulated.fpga().lock());
    engine.setRecording(false);
    for (const board::fpga::InstructionEngine::Executed& e : engine.executed()) {
      // Stays empty for a read, so only writes show a value after the address.
      char data[32] = "";
      if (e.write) std::snprintf(data, sizeof data, " <- 0x%llX", static_cast<unsigned long long>(e.data));
      sim::report(step, "    %-5s %u:0x%04llX%s", e.write ? "write" : "read", static_cast<unsigned>(e.subsystem),
                  static_cast<unsigned long long>(e.address), data);
    }
    // Empties the list again, so that nothing of this dump is left for a later user of the
    // engine's recording.
    engine.clearExecuted();
  }
  // The accessor refuses the accessory's byte registers at addresses that are not multiples of 4.
  const bool refused = chosen->make == nullptr && status.getCode() == nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
  sim::report(step, "%s at %s (%s), subsystem %u, element base 0x%llX; refresh status %s%s", chosen->name,
              pathText(chosen->path).c_str(), chosen->role, static_cast<unsigned>(d.subsystem),
              static_cast<unsigned long long>(d.elementBase), sim::statusText(status.getCode(), kAnswered).c_str(),
              refused ? " (the byte registers at 0xA1, 0xA2 and 0xA3 are not word-aligned: the accessor refuses them)"
                      : "");
  chosen->dump(d, *map);
  sim::report(step, "%u registers", d.registers);
  // A refused accessory refresh still passes, because its byte registers at unaligned addresses
  // bring that status about by themselves. Any other fatal status fails the dump, and so does a
  // map that printed no register.
  return (status.isNotFatal() || refused) && d.registers != 0;
}

} // namespace sim::fpgamaps
