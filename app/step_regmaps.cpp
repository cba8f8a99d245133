// The register maps on the simulated board: lists the basecard, clock, converter, health and IQ
// daughter-card maps the program knows with their bus addresses and the instrument FPGA's maps with
// their elements, then builds one (--regmap NAME or NAME@BASE; the control CPLD by default) and
// refreshes it from the board: a bus map on the mapped register window, dumping every register with
// its bus address and shadow and marking the values the board sets (a map of an IQ card reads
// through the read requests of its daughter-card endpoint, as the device builds it); an instrument
// FPGA map at its element on the instruction path (fpga_maps.h). With --verbose it shows each bus
// access or instruction of the refresh. The windowed AD9695 map is refreshed with the ADC window
// moved to its registers and put back afterwards; its registers that never reach the bus are marked.
#include <cstdio>
#include <string>

#include "adc_maps/adc_window.h"
#include "device_core/device.h"
#include "board/board.h"
#include "fpga_maps.h"
#include "kalsim/pci.h"
#include "platform/memory/memory.h"
#include "qxkal/kal.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "register_access/read_request/io_accessor_read_request.h"
#include "register_access/regmap.h"
#include "register_access/regmap_tables.h"
#include "regmaps/RegPortInterfaceRegMap.h"
#include "sim_steps.h"
// The headers of the maps the generated catalog below places.
#define QX_CATALOG_HEADERS_ONLY
#include "basecard_regmap_catalog.inc"
#undef QX_CATALOG_HEADERS_ONLY

namespace step_regmaps {
namespace {

// The parts of the driver whose codes the step prints: the registry and the register access.
constexpr sim::Parts kAnswered = sim::Part::Registry | sim::Part::RegisterAccess;

constexpr const char* kStep = "regmaps";
constexpr uint64_t kRegisterWindow = 0x10000;
constexpr uint64_t kRegisterWindowSize = 0x30000;

struct RecordName {
  const char* cls;
  const char* member;
  bool readSide;
};

struct Printer {
  const board::Board* board = nullptr;
  unsigned registers = 0;
  unsigned fromBoard = 0;
};

using Accessor = qxvyr::kernel::IIoAccessor;
using ReadRequestAccessor =
    nQX9713K000::tIoAccessorMappedWithReadRequest<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap>;
using nQXAPALS100::tStatus;

// What an access at a bus address reaches on the board: a word an IQ card reports, a side of a
// shared offset, an identity register the board sets, another model of the board, or plain memory
// (64-bit accesses reach the memory unless the board keeps their halves apart).
std::string reachedBy(board::Board& simulated, uint32_t busAddress, unsigned width, bool write) {
  const std::string card = simulated.iqCards().describe(busAddress);
  if (!write && !card.empty()) return "board: " + card;
  for (const board::BasecardRegisters::SharedOffset& shared : board::BasecardRegisters::sharedOffsets()) {
    if (busAddress >= shared.busAddress && busAddress < shared.busAddress + shared.width)
      return std::string(write ? "write side " : "read side ") + shared.map + "." +
             (write ? shared.writeSide : shared.readSide);
  }
  const std::string identity = simulated.identityRegisters().describe(busAddress);
  if (!identity.empty()) return write ? "dropped: read-only " + identity : "board: " + identity;
  const std::string converter = simulated.converters().describe(busAddress);
  if (!converter.empty() && !write) return "board: " + converter;
  board::fpga::Endpoint endpoint = board::fpga::Endpoint::Count;
  if (board::IqCards::endpointOf(busAddress, endpoint)) return "IQ card register";
  if (width <= 4 && simulated.pci().hasRegisterBlock(0, kRegisterWindow + busAddress, width)) return "board model";
  return "plain memory";
}

// What the board sets at a bus address (an identity register, the transceivers' QPLL status, a health
// reading, the converters' identities and the DAC alarm, a word an IQ card reports), from
// board::BoardConfig; empty where the register holds what was written.
std::string boardSets(const board::Board& simulated, uint32_t busAddress) {
  for (const std::string& set : {simulated.identityRegisters().describe(busAddress),
                                 simulated.transceivers().describe(busAddress),
                                 simulated.healthRegisters().describe(busAddress),
                                 simulated.converters().describe(busAddress),
                                 simulated.iqCards().describe(busAddress)}) {
    if (!set.empty()) return set;
  }
  return "";
}

// With --verbose: the map's accessor, showing each access with its bus address, value and what it
// reaches on the board.
class TracingAccessor : public Accessor {
public:
  TracingAccessor(Accessor& bus, board::Board& simulated) : bus_(bus), board_(simulated) {}

  uint64_t read64(uint32_t offset, tStatus& status) override {
    return traced(false, 64, offset, bus_.read64(offset, status), status);
  }
  uint32_t read32(uint32_t offset, tStatus& status) override {
    return static_cast<uint32_t>(traced(false, 32, offset, bus_.read32(offset, status), status));
  }
  uint16_t read16(uint32_t offset, tStatus& status) override {
    return static_cast<uint16_t>(traced(false, 16, offset, bus_.read16(offset, status), status));
  }
  uint8_t read8(uint32_t offset, tStatus& status) override {
    return static_cast<uint8_t>(traced(false, 8, offset, bus_.read8(offset, status), status));
  }
  void write64(uint32_t offset, uint64_t value, tStatus& status) override {
    bus_.write64(offset, value, status);
    traced(true, 64, offset, value, status);
  }
  void write32(uint32_t offset, uint32_t value, tStatus& status) override {
    bus_.write32(offset, value, status);
    traced(true, 32, offset, value, status);
  }
  void write16(uint32_t offset, uint16_t value, tStatus& status) override {
    bus_.write16(offset, value, status);
    traced(true, 16, offset, value, status);
  }
  void write8(uint32_t offset, uint8_t value, tStatus& status) override {
    bus_.write8(offset, value, status);
    traced(true, 8, offset, value, status);
  }
  // Blocks go element by element through the traced single accesses.
  void writeBlock(uint32_t offset, const uint8_t* data, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                  tStatus& status) override {
    writeBlockByElements(offset, data, byteCount, elementSize, stride, status);
  }
  void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t elementSize, uint32_t stride,
                 tStatus& status) override {
    readBlockByElements(offset, buffer, byteCount, elementSize, stride, status);
  }
  uint64_t getSize() override { return bus_.getSize(); }
  uint64_t getPhysicalAddress() override { return bus_.getPhysicalAddress(); }
  bool supportsUserModeMemoryMapping() override { return bus_.supportsUserModeMemoryMapping(); }

private:
  uint64_t traced(bool write, int bits, uint32_t offset, uint64_t value, const tStatus& status) {
    char kind[8];
    std::snprintf(kind, sizeof kind, "%s%d", write ? "write" : "read", bits);
    sim::report(kStep, "    %-7s bus 0x%05X %s 0x%0*llX  %s%s%s", kind, offset, write ? "<-" : "->", bits / 4,
                static_cast<unsigned long long>(value), reachedBy(board_, offset, bits / 8, write).c_str(),
                status.isClean() ? "" : "  status ",
                status.isClean() ? "" : sim::statusText(status.getCode(), kAnswered).c_str());
    return value;
  }

  Accessor& bus_;
  board::Board& board_;
};

struct Placement {
  const char* name;
  const char* label;
  uint32_t base;
  bool composite;
  arm::tRegMap* (*make)(Accessor* accessor, uint32_t base, nQXAPALS100::tStatus& status);
  void (*dump)(arm::tRegMap* map, const char* path, Printer& print);
};

// Built with the driver's allocation form, so that its deleting destructor frees it.
template <class Map>
arm::tRegMap* makeMap(Accessor* accessor, uint32_t base, nQXAPALS100::tStatus& status) {
  return new (status, true) Map(accessor, base, 0, 0xFFFFFFFF);
}

void dumpLeaf(const arm::tMapInfo& info, const void* map, const RecordName* names, const char* path, Printer& print) {
  for (uint32_t i = 0; i < info.recordCount; ++i) {
    const arm::tRecordInfo& r = info.records[i];
    const char* at = static_cast<const char*>(map) + r.member;
    uint32_t busAddress = 0;
    uint64_t shadow = 0;
    uint64_t pending = 0;
    bool dirty = false;
    bool hasPending = false;
    switch (r.layout) {
    case arm::kLayout32: {
      auto* rec = reinterpret_cast<const arm::tRecord32*>(at);
      busAddress = rec->busAddress, shadow = rec->shadow, dirty = rec->dirty;
      break;
    }
    case arm::kLayout32Pending: {
      auto* rec = reinterpret_cast<const arm::tRecord32Pending*>(at);
      busAddress = rec->busAddress, shadow = rec->shadow, pending = rec->pending, dirty = rec->dirty;
      hasPending = true;
      break;
    }
    case arm::kLayout64: {
      auto* rec = reinterpret_cast<const arm::tRecord64*>(at);
      busAddress = rec->busAddress, shadow = rec->shadow, dirty = rec->dirty;
      break;
    }
    default:
      continue;
    }
    const bool wide = r.layout == arm::kLayout64;
    const char* side = (r.flags & arm::kRecordReadable) ? ((r.flags & arm::kRecordWritable) ? "RW" : "R ") : "W ";
    char shadowText[32];
    if (wide) {
      std::snprintf(shadowText, sizeof shadowText, "0x%016llX", static_cast<unsigned long long>(shadow));
    } else {
      std::snprintf(shadowText, sizeof shadowText, "0x%08llX", static_cast<unsigned long long>(shadow));
    }
    char extra[48] = "";
    if (hasPending) std::snprintf(extra, sizeof extra, " pending 0x%08llX", static_cast<unsigned long long>(pending));
    std::string identity;
    if ((r.flags & arm::kRecordReadable) && print.board != nullptr) identity = boardSets(*print.board, busAddress);
    std::string mark = identity.empty() ? "" : "  [board: " + identity + "]";
    if (!(r.flags & arm::kRecordReadable)) mark = "  (write-only: not read)";
    if (r.flags & arm::kRecordOffBus) mark += "  [off bus: never reaches the bus]";
    sim::report(kStep, "  %-38s %-32s %s bus 0x%05X  shadow %s%s%s%s", path, names[i].member, side, busAddress,
                shadowText, extra, dirty ? " dirty" : "", mark.c_str());
    ++print.registers;
    if (!identity.empty()) ++print.fromBoard;
  }
}

// The generated catalog: every placed map, the names of its registers and its dump.
#include "basecard_regmap_catalog.inc"

constexpr const char* kWindowedMap = "Ad9695WindowedRegMap";

// --regmap NAME[@BASE]: the map to dump; the control CPLD unless the command line names another.
std::string requested = "BbCtrlCpldRegMap";
const Placement* chosen = nullptr;
bool chosenOnInstructionPath = false;

std::string hexAddress(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%05X", address);
  return text;
}

// Where the maps of one name are placed, for a message: "0x13FF0, 0x17FF0".
std::string placesOf(const std::string& name) {
  std::string places;
  for (const Placement& p : kPlacements) {
    if (name != p.name) continue;
    if (!places.empty()) places += ", ";
    places += hexAddress(p.base);
  }
  return places;
}

// Every map name the program knows, once each: "ExtendedPrivateRegMap, CoreBasebandRegMap, ...".
std::string mapNames() {
  std::string names;
  for (const Placement& p : kPlacements) {
    if ((", " + names).find(", " + std::string(p.name) + ",") != std::string::npos) continue;
    names += std::string(p.name) + ", ";
  }
  names.resize(names.size() - 2);
  return names;
}

// Finds the placement NAME or NAME@BASE asks for; "" when found, else why not.
std::string choosePlacement(const std::string& request) {
  const size_t at = request.find('@');
  const std::string name = request.substr(0, at);
  if (sim::fpgamaps::knows(name)) {
    if (at != std::string::npos)
      return name + " is an instrument FPGA map, built at its element on the instruction path: it takes no @BASE";
    chosenOnInstructionPath = true;
    return "";
  }
  const std::string places = placesOf(name);
  if (places.empty())
    return "no register map \"" + name + "\"; the maps are " + mapNames() + "; the instrument FPGA maps are " +
           sim::fpgamaps::names();
  uint64_t base = 0;
  if (at != std::string::npos) {
    const std::string why = sim::parseNumber(request.substr(at + 1), 0xFFFFFFFF, base);
    if (!why.empty()) return "the base of " + name + ": " + why + "; " + name + " is placed at " + places;
  }
  for (const Placement& p : kPlacements) {
    if (name == p.name && (at == std::string::npos || base == p.base)) {
      chosen = &p;
      return "";
    }
  }
  return name + " is not placed at " + hexAddress(static_cast<uint32_t>(base)) + "; it is placed at " + places +
         "; the maps are " + mapNames();
}

void addOptions(sim::Options& options, sim::Context&) {
  options.text("--regmap", "NAME[@BASE]", requested,
               "The register map to dump: its name, and its bus base where the name is placed more than once (an "
               "instrument FPGA map sits at its element and takes no base)",
               choosePlacement);
}

// The windowed AD9695 map holds the chip registers the ADC window shows while W is 0x2000: its refresh
// runs with W moved there and put back to 0 afterwards, under the window protocol the maps' users
// follow. The receive endpoint lies 0x2000 above the map's base, its ADC interface 0x2000 above that.
void refreshThroughTheMovedWindow(arm::tRegMap& map, uint32_t base, Accessor* accessor, board::Board& simulated,
                                  nQXAPALS100::tStatus& status) {
  nRxBasebandRegMap::tRxBasebandRegMap rxBaseband(accessor, base + 0x4000, 0, 0xFFFFFFFF);
  {
    nAdcWindow::tAdcWindowScope window(rxBaseband, status);
    sim::report(kStep, "ADC window moved: W = 0x%06X (the board shows chip registers 0x%03X to 0x%03X at bus 0x%05X)",
                simulated.converters().adcWindow(), simulated.converters().adcWindow() / 4,
                simulated.converters().adcWindow() / 4 + 0x7FF, base + 0x2000);
    map.refreshRegMap(status);
  }
  nQXAPALS100::tStatus readBack;
  const uint32_t window = rxBaseband.adcWindowControl.readWindow(readBack);
  sim::report(kStep, "ADC window back: W = 0x%06X read from the ADC interface at bus 0x%05X, status %s", window,
              base + 0x4000 + 0x8, sim::statusText(readBack.getCode(), kAnswered).c_str());
  status.merge(readBack);
}

bool dumpRegisterMaps(sim::Context& context) {
  auto* simulated = static_cast<board::Board*>(context.board);
  if (simulated == nullptr || simulated->pci().handle() == nullptr) {
    sim::report(kStep, "no simulated board attached");
    return false;
  }
  sim::report(kStep, "register maps known (bus address = BAR offset - 0x%llX):",
              static_cast<unsigned long long>(kRegisterWindow));
  for (const Placement& p : kPlacements) {
    sim::report(kStep, "  %-24s %s 0x%05X  %s", p.name, p.composite ? "composite" : "map      ", p.base, p.label);
  }
  sim::fpgamaps::list(kStep);
  if (chosen == nullptr && !chosenOnInstructionPath && !choosePlacement(requested).empty()) {
    sim::report(kStep, "no register map \"%s\"", requested.c_str());
    return false;
  }
  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  if (chosenOnInstructionPath) {
    nQX9713K000::IoAccessors* hub = device != nullptr ? device->getIoAccessors() : nullptr;
    if (hub == nullptr) {
      sim::report(kStep, "the device holds no accessor hub");
      return false;
    }
    return sim::fpgamaps::dump(kStep, requested, *simulated, *hub, context.verbose);
  }

  // BAR 0 as the device mapped it.
  const uint64_t physical = kalsim::pci::barAddress(simulated->pci().handle(), 0);
  auto* bar = static_cast<volatile uint8_t*>(device != nullptr ? device->getBarMapping() : nullptr);
  if (bar == nullptr) {
    sim::report(kStep, "the device has not mapped BAR 0");
    return false;
  }
  bool ok = false;
  {
    // The register window as the driver maps it: bus address 0 at BAR offset 0x10000.
    qxvyr::IoAccessorMappedPci window(kRegisterWindowSize, physical + kRegisterWindow, bar + kRegisterWindow, false);
    qxvyr::IoAccessorMappedPci whole(simulated->pci().bar0Size(), physical, bar, false);
    // An IQ card answers reads only through the read requests of its daughter-card endpoint.
    board::fpga::Endpoint endpoint = board::fpga::Endpoint::Count;
    const bool throughRequests = board::IqCards::endpointOf(chosen->base, endpoint);
    const uint32_t requestInterface =
        static_cast<uint32_t>(board::fpga::endpointBase(endpoint) + board::fpga::kReadRequestInterface);
    ReadRequestAccessor requests(&whole, &window, requestInterface);
    Accessor* bus = throughRequests ? static_cast<Accessor*>(&requests) : &window;
    TracingAccessor traced(*bus, *simulated);
    Accessor* accessor = context.verbose ? static_cast<Accessor*>(&traced) : bus;
    nQXAPALS100::tStatus status;
    arm::tRegMap* map = chosen->make(accessor, chosen->base, status);
    if (map != nullptr && status.isNotFatal()) {
      if (context.verbose) sim::report(kStep, "refreshing %s at bus 0x%05X:", chosen->name, chosen->base);
      const uint64_t requestsBefore = simulated->fpga().block().readRequests();
      if (std::string(chosen->name) == kWindowedMap) {
        refreshThroughTheMovedWindow(*map, chosen->base, accessor, *simulated, status);
      } else {
        map->refreshRegMap(status);
      }
      // The versions are the map file's, which the driver was built from; a block's own version
      // registers, where it has them, are among the registers below.
      sim::report(kStep,
                  "%s at bus 0x%05X (%s), map file version \"%s\", oldest compatible map file \"%s\"; refresh "
                  "status %s",
                  chosen->name, chosen->base, chosen->label, map->getVersion(), map->getOldestCompatibleVersion(),
                  sim::statusText(status.getCode(), kAnswered).c_str());
      if (throughRequests) {
        sim::report(kStep, "reads through the read-request interface at bus 0x%05X: %llu read requests",
                    requestInterface,
                    static_cast<unsigned long long>(simulated->fpga().block().readRequests() - requestsBefore));
      }
      Printer print;
      print.board = simulated;
      chosen->dump(map, chosen->name, print);
      sim::report(kStep, "%u registers; %u hold values the board sets ([board: ...], board::BoardConfig), the others "
                  "what the board's registers hold, 0 until written", print.registers, print.fromBoard);
      ok = status.isClean() && print.registers != 0;
    } else {
      sim::report(kStep, "%s not built: status %s", chosen->name, sim::statusText(status.getCode(), kAnswered).c_str());
    }
    delete map;
  }
  return ok;
}

sim::StepRegistration regmaps(400, kStep, dumpRegisterMaps, addOptions);

} // namespace
} // namespace step_regmaps
