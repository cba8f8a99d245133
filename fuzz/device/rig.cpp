// The rig (rig.h): the device's addition, restart, removal and return to running, and the
// catalog's operations as the harness knows them.
#include "rig.h"

namespace qxdevfuzz {

// Builds a board, puts its PCI function on the bus and takes the device object the bus then
// reports. The sessions opened last are live until the device next restarts or resets, so a caller
// that needs them stale must restart after this, as restore does.
void Rig::add() {
  const Guard guard("the device's addition");
  board = std::make_unique<board::Board>(board::BoardConfig{});
  function = board->pci().attach();
  if (kalsim::bus::insertPciFunction(function) != 0) broken("the device was not added", "");
  device = static_cast<nQX9713K000::tDeviceRfVyr*>(kalsim::bus::deviceOf(function));
  if (device == nullptr) broken("no device", "");
  // A session of each interface from before a restart: stale once the device restarts or resets.
  for (size_t index = 0; index < kInterfaces; ++index) {
    if (stale[index].open(qxclient::operationsCatalog.interfaces[index].name) != 0) broken("an interface did not open", "");
  }
}

void Rig::restart() {
  const Guard guard("a restart");
  ++restarts;
  // An allocation failure still armed by the input would otherwise hit the restart itself.
  kalsim::faults::clear(kalsim::FaultPoint::Allocation);
  nQXAPALS100::tStatus status;
  const nQX9713K000::nQXAPAL000::tEventDescriptor none;
  // The three transitions share one status and run in order; the first to return false keeps the
  // later ones from being tried. A nonzero code left at the end breaks the run too, even when all
  // three returned true.
  if (!device->transitionTo(none, 2, 1, false, status) || !device->transitionTo(none, 0, 1, false, status) ||
      !device->transitionTo(none, 1, 0, false, status) || status.getCode() != 0) {
    broken("the device did not restart", "");
  }
}

// Appends one entry per catalog operation in catalog order, so an index into known is also the
// operation's catalog index. That holds only when it runs once, on an empty list.
void Rig::load() {
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  for (size_t index = 0; index < catalog.operationCount; ++index) {
    const qxclient::OperationRecord& record = catalog.operations[index];
    if (record.interface >= kInterfaces) broken("an interface the harness does not know", record.name);
    Known entry{{record.name, record.code, record.requestSize, record.responseSize, record.interface},
                &record, {}, false, false, false, false, record.interface, -1, -1, levelOf(record.level),
                std::strncmp(record.name, "routing_", 8) == 0};
    for (uint32_t field = 0; field < record.fieldCount; ++field) {
      const qxclient::FieldRecord& f = catalog.fields[record.firstField + field];
      // A request and its response can both have a field of this name: the response's offset is
      // where send reads the status, the request's is where the caller's own status goes in.
      if (std::strcmp(f.name, "status") == 0) (f.response ? entry.statusOffset : entry.callerStatus) = f.offset;
    }
    entry.partition = std::strstr(record.name, "Partition") != nullptr;
    entry.repeated = std::strstr(record.name, "_setSettlingAfter") != nullptr;
    for (const char* name : kBuiltOnce) entry.repeated = entry.repeated || std::strcmp(record.name, name) == 0;
    entry.reset = std::strcmp(record.name, "rfplat_resetDevice") == 0;
    if (std::strcmp(record.name, "qxvyr_waitOnIrqs") == 0 || std::strcmp(record.name, "qxvyr_acquireFifoBytes") == 0) {
      entry.waitTimeout = offsetOf(record, "timeout", nullptr);
    }
    entry.fifoWait = std::strcmp(record.name, "qxvyr_acquireFifoBytes") == 0;
    entry.leavesAbort = std::strcmp(record.name, "qxvyr_abortWaits") == 0;
    entry.fifoOp = record.interface == 1 && std::strstr(record.name, "Fifo") != nullptr;
    for (const char* costly : kCostly) entry.costly = entry.costly || std::strcmp(record.name, costly) == 0;
    entry.configure = std::strcmp(record.name, "qxvyr_configurePersonalityWqt") == 0;
    entry.download = std::strcmp(record.name, "qxvyr_downloadToFpga") == 0;
    entry.quiet = record.interface == 2;
    for (const char* quiet : kQuietFpgaRequests) entry.quiet = entry.quiet || std::strcmp(record.name, quiet) == 0;
    for (const char* ender : kWaitEnders) entry.endsWaits = entry.endsWaits || std::strcmp(record.name, ender) == 0;
    for (const char* giver : kFifoGivers) entry.givesBackFifo = entry.givesBackFifo || std::strcmp(record.name, giver) == 0;
    for (const char* stopper : kFifoStoppers) entry.endsFifoRun = entry.endsFifoRun || std::strcmp(record.name, stopper) == 0;
    for (const char* writer : kRegisterWriters) entry.mayRaise = entry.mayRaise || std::strcmp(record.name, writer) == 0;
    entry.release = std::strcmp(record.name, "qxvyr_releasePersonality") == 0;
    for (uint32_t field = 0; field < record.fieldCount; ++field) {
      const qxclient::FieldRecord& f = catalog.fields[record.firstField + field];
      // offsetOf looks at request fields only, so response fields are found by this walk.
      if (f.response && std::strcmp(f.name, "timedOut") == 0) entry.timedOutOffset = f.offset;
      for (const char* handle : {"routeId", "clientId", "contextId", "policyId", "endpointId"}) {
        if (f.response && std::strcmp(f.name, handle) == 0) entry.handles.emplace_back(f.offset, f.size);
      }
    }
    for (uint32_t pair = 0; pair < record.memoryCount; ++pair) {
      const qxclient::MemoryRecord& m = catalog.memory[record.firstMemory + pair];
      Memory memory{offsetOf(record, m.address, nullptr), -1, 0, 0, -1, 0, 1, true};
      // The size text has three forms: "-" or empty for memory the request does not size, a
      // number, or the name of a request field. With a size field holding 3 and a unit of "8",
      // placed works out 24 bytes.
      if (std::strcmp(m.size, "-") == 0 || m.size[0] == '\0') {
        memory.sized = false;
      } else if (m.size[0] >= '0' && m.size[0] <= '9') {
        memory.fixedSize = std::strtoull(m.size, nullptr, 0);
      } else {
        memory.sizeField = offsetOf(record, m.size, &memory.sizeFieldSize);
      }
      if (m.unit[0] >= '0' && m.unit[0] <= '9') {
        memory.unit = std::strtoull(m.unit, nullptr, 0);
      } else {
        // A unit that names no request field gives -1 here, and placed then falls back on the unit
        // of 1 set above.
        memory.unitField = offsetOf(record, m.unit, &memory.unitFieldSize);
      }
      entry.memory.push_back(memory);
    }
    known.push_back(entry);
  }
}

size_t Rig::find(const char* name) const {
  for (size_t index = 0; index < known.size(); ++index) {
    if (std::strcmp(known[index].operation.name, name) == 0) return index;
  }
  broken("no such operation", name);
}

// Ready state and an open gate are not enough: a device can have both and still lack its FPGA
// object or routing resources, and restore then goes on to its next step.
bool Rig::clean() {
  return device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady &&
         device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateOpen &&
         device->getOverallStatus().isClean() && device->getDeviceErrorCode() == 0 && device->getFpga() != nullptr &&
         device->getInstructionFrameworkResources() != nullptr &&
         device->getRoutingResourcesManager()->getRoutingResources() != nullptr;
}

// Tries ever heavier steps and stops as soon as clean() holds: a transition, a reset, a restart,
// then a new device. The last is for injected failures only; without one, a device still not clean
// breaks the run.
void Rig::restore(bool injected) {
  kalsim::faults::clear(kalsim::FaultPoint::Allocation);
  if (clean()) return;
  const Guard guard("the device brought back running");
  const nQX9713K000::nQXAPAL000::tEventDescriptor none;
  nQXAPALS100::tStatus status;
  device->transitionTo(none, nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady, 0, false, status);
  if (!clean()) {
    // A status of its own, so that an error the transition left is not handed to the reset.
    nQXAPALS100::tStatus reset;
    device->resetDevice(reset);
  }
  if (!clean()) restart();
  // A stage status a failed allocation left (a basecard or IQ stage of a power-up) stays until the
  // device object goes: a start does not clear the stage statuses.
  if (!clean() && injected) {
    if (!removeAndCheck()) broken("the device's removal left the heap or the bus registrations changed", "");
    add();
    // Turns the sessions add just opened stale.
    restart();
  }
  if (!clean()) broken("the device did not come back running", "");
}

// Leaves device and board null, so add must run before either is used again. The footprint is
// taken last, once the stale sessions, device and board are gone, and compared with loaded, which
// must date from before the addition.
bool Rig::removeAndCheck() {
  const Guard guard("the device's removal");
  checked(kCheckRemoval);
  for (kalsim::user::File& file : stale) file.close();
  ++removals;
  kalsim::bus::removePciFunction(function);
  device = nullptr;
  board->pci().detach();
  board.reset();
  const Footprint now = Footprint::now();
  const struct {
    const char* what;
    uint64_t before, after;
  } rows[] = {{"heap blocks", loaded.heap, now.heap},          {"bus nodes", loaded.nodes, now.nodes},
              {"worker threads", loaded.workers, now.workers}, {"interfaces", loaded.interfaces, now.interfaces},
              {"properties", loaded.properties, now.properties}, {"kernel mappings", loaded.mappings, now.mappings}};
  bool same = true;
  // Goes through every row so that each difference is reported; a count lower than before fails
  // just as a higher one does.
  for (const auto& row : rows) {
    if (row.before == row.after) continue;
    std::fprintf(stderr, "device fuzz: %s %llu before the device, %llu after its removal\n", row.what,
                 static_cast<unsigned long long>(row.before), static_cast<unsigned long long>(row.after));
    same = false;
  }
  return same;
}

} // namespace qxdevfuzz
