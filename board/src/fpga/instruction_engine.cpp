/*
 * Builds the tree of FPGA elements and executes register instructions against it. From a tree the
 * InstructionEngine derives the directory that the driver reads, the ranges of registers that
 * exist, and the preset values. An instruction names a subsystem and an address, and the first
 * match answers it: an injected failure, the directory, an attached device, then the stored
 * registers of an owned range. Devices reach the stored values directly with peek and poke. A
 * reload restores the presets but leaves devices, failures and ranges as they are.
 */
#include "board/fpga/instruction_engine.h"

#include <stdexcept>

#include "board/fpga/bus_bridges.h"
#include "board/fpga/dsp_blocks.h"
#include "board/fpga/layout.h"

namespace board::fpga {
namespace {

// The subsystem and versions keep their defaults here; setSubsystem() and the callers fill them in
// later.
Element leaf(const char* name, uint16_t uid, uint64_t base, uint64_t count = 0x40, uint8_t instance = 0) {
  Element e;
  e.name = name;
  e.uid = uid;
  e.instance = instance;
  e.baseOffset = base;
  e.registerCount = count;
  return e;
}

// A timer block's instruction indices: three timer registers, PLL counters at 48 and 112 and settling
// timers up to 480 + 5.
constexpr uint64_t kTimerBlockRegisters = 0x200;

// The baseband and front-end buses are windows onto an endpoint (bus_bridges.h): one register per
// byte of the endpoint, above the engine's other elements.
constexpr uint64_t kBasebandBusBase = 0x4000;
// The baseband window begins 0x4000 registers lower, so the two stay apart as long as
// kEndpointSize is no more than 0x4000.
constexpr uint64_t kFrontEndBusBase = 0x8000;

Element container(const char* name, uint16_t uid, uint64_t base, std::vector<Element> children) {
  // With a count of 0 a container owns no registers itself; addRanges() skips it and only its
  // children's ranges count.
  Element e = leaf(name, uid, base, 0);
  e.children = std::move(children);
  return e;
}

void setSubsystem(Element& element, uint8_t subsystem) {
  element.subsystem = subsystem;
  for (Element& child : element.children) setSubsystem(child, subsystem);
}

// The waveform-generation (101) and multi-record acquisition (100) elements and the fine
// time-to-digital converter (108): their versions and the capabilities they report.
void engineElementPresets(Element& element, bool generation) {
  // The element is recognised by its UID, and one of another kind is left unchanged. Preset
  // offsets count from the element's base.
  if (element.uid == 101) {
    element.version = 8;
    element.oldestCompatibleVersion = 2;
    // Traits: 17, 0, a data word of 256 bits at 2, the memory at 3, 4, 5, 1 (never 0 in bits 0-7), 27.
    element.presets = {{17, 2}, {0, 4}, {1, 4}, {2, 256}, {3, 0x1000000}, {4, 0x1000}, {5, 16}, {27, 64}};
  } else if (element.uid == 100) {
    element.version = 4;
    element.oldestCompatibleVersion = 2;
    // Consistent capabilities: 23 x 26 = 3, 9 in 22, 37 a multiple of 3, 24 a power of two, 1 GiB
    // of memory (21), fetch format 27, 28, 33; flags 44.
    element.presets = {{27, 32}, {28, 16}, {33, 4}, {23, 1}, {24, 16}, {26, 3}, {39, 1}, {40, 2},
                       {32, 8},  {22, 9},  {21, 0x40000000}, {37, 12}, {44, 0x5}};
  } else if (element.uid == 108) {
    // Results 3-5 and the constants 6-9.
    element.presets = {{3, generation ? 0x123456789ull : 0x23456789Aull}, {4, 0x0ABCDEF01ull}, {5, 0x1122334455667788ull},
                       {6, 0x0000000600000016ull}, {7, 0x0000000700000017ull}, {8, 0x0000000800000018ull},
                       {9, 0x0909090909090909ull}};
  }
}

// An engine of one direction with its register block, list engine, timers, bus contexts,
// synchronisation block and, under one DSP element, its DSP blocks.
Element engine(bool generation, uint8_t subsystem) {
  // Bases are absolute within the subsystem, not relative to the parent: the Zelk generator and
  // the container around it both have 0x800. The code below picks children by position, so their
  // order matters.
  std::vector<Element> children = {
      leaf(generation ? "generation registers" : "acquisition registers", generation ? 2402 : 2403, 0x0, 0x100),
      leaf(generation ? "waveform generation" : "multi-record acquisition", generation ? 101 : 100, 0x100, 0x80),
      leaf("list engine", 2404, 0x200, 0x80),
      container("timing and buses", 1699, 0x300,
                {leaf("timer block", 1680, 0x400, kTimerBlockRegisters),
                 leaf("baseband bus", generation ? kGenerationBasebandBusUID : kAcquisitionBasebandBusUID,
                      kBasebandBusBase, kEndpointSize),
                 leaf("converter bus", generation ? 1704 : 1703, 0x380),
                 leaf("front-end bus", generation ? kGenerationFrontEndBusUID : kAcquisitionFrontEndBusUID,
                      kFrontEndBusBase, kEndpointSize)}),
      container("synchronisation", 700, 0x800,
                {leaf("Zelk generator", 701, 0x800), leaf("sync pulse generator", 702, 0x840),
                 leaf("trigger synchronizer", 704, 0x880), leaf("fine time-to-digital converter", 108, 0x8C0),
                 leaf("TDC pulse generator", 2413, 0x900), leaf("trigger synchronizer", 704, 0x940, 0x40, 1),
                 leaf("trigger synchronizer", 704, 0x980, 0x40, 2)}),
  };
  // The register blocks' versions the engine controls accept: generation 2, acquisition 3, both
  // compatible back to 2.
  children[0].version = generation ? 2 : 3;
  children[0].oldestCompatibleVersion = 2;
  // If another element took position 1, or position 3 of the synchronisation block, the UID checks
  // in engineElementPresets() would not match and the presets would be missing without an error.
  engineElementPresets(children[1], generation);
  engineElementPresets(children[4].children[3], generation);
  children.push_back(container("DSP", kDspUID, 0x1000, dspBlocks(generation)));
  Element e = container(generation ? "generation engine" : "acquisition engine", generation ? 2400 : 2401, 0x0,
                        std::move(children));
  // Has to follow the last push_back, so that the DSP blocks get the subsystem number too.
  setSubsystem(e, subsystem);
  return e;
}

// Appends an element and its descendants in the same subsystem, parent first, each with its number
// of direct children, from which a reader can rebuild the tree. The shared block of defaultTree()
// with its three leaves gives four entries with child counts 3, 0, 0 and 0.
void emit(const Element& element, DirectoryRecord& record, bool isRoot) {
  DirectoryElement d;
  d.uid = element.uid;
  d.version = element.version;
  d.oldestCompatibleVersion = element.oldestCompatibleVersion;
  d.instance = element.instance;
  d.baseOffset = element.baseOffset;
  uint64_t sameSubsystem = 0;
  for (const Element& child : element.children) {
    // Children of the root in another subsystem are left out of its count, as directoryOf() puts
    // them into their own subsystem's record. Deeper down such a child would get into no record,
    // hence the exception.
    if (child.subsystem == element.subsystem) {
      ++sameSubsystem;
    } else if (!isRoot) {
      throw std::invalid_argument("only the root may hold children of another subsystem: " + child.name);
    }
  }
  d.childCount = sameSubsystem;
  record.elements.push_back(d);
  for (const Element& child : element.children)
    if (child.subsystem == element.subsystem) emit(child, record, false);
}

const Element* findChild(const Element& parent, uint16_t uid, uint8_t instance) {
  for (const Element& child : parent.children)
    if (child.uid == uid && child.instance == instance) return &child;
  return nullptr;
}

} // namespace

Directory directoryOf(const Element& root) {
  // The map sorts the records by subsystem number. Root children that share another subsystem go
  // into one record, one subtree after the other.
  std::map<uint8_t, DirectoryRecord> bySubsystem;
  bySubsystem[root.subsystem].subsystem = root.subsystem;
  emit(root, bySubsystem[root.subsystem], true);
  for (const Element& child : root.children) {
    if (child.subsystem == root.subsystem) continue;
    // Together with the sorted map this makes the root's record the first one in the directory.
    if (child.subsystem < root.subsystem)
      throw std::invalid_argument("the root must be in the lowest subsystem: " + child.name);
    DirectoryRecord& record = bySubsystem[child.subsystem];
    record.subsystem = child.subsystem;
    emit(child, record, false);
  }
  Directory directory;
  for (auto& [number, record] : bySubsystem) directory.records.push_back(std::move(record));
  return directory;
}

Element defaultTree() {
  Element root = container("instrument FPGA", 2399, 0x100, {});
  // Unlike other containers the root has registers of its own, 0x100 to 0x13F.
  root.registerCount = 0x40;
  Element shared = container("shared block", 2406, 0x200,
                             {leaf("shared triggers", 2408, 0x200), leaf("power regulation", 2407, 0x240),
                              leaf("PXI trigger routing matrix", 103, 0x1000, 0x1000)});
  Element timerEvents = leaf("timer events", 2405, 0x300);
  timerEvents.version = 1;
  timerEvents.oldestCompatibleVersion = 1;
  shared.children[1].version = 1;  // power regulation
  shared.children[1].oldestCompatibleVersion = 1;
  // The aux-bus control registers, and behind them the accessory's register window.
  Element auxiliary = container("accessory FPGA", 2409, 0x2000, {leaf("aux-bus control", 2701, 0x2000, 0x1000)});
  // A third engine with a timer block of its own, and the network-analyzer acquisition engine.
  Element third = container("third engine", 2603, 0x0, {leaf("timer block", 2613, 0x0, kTimerBlockRegisters)});
  // Each subsystem has its own address space, so this engine's timer block can start at 0x0
  // although other elements do as well.
  setSubsystem(third, 3);
  Element analyzer = container("network-analyzer acquisition", 2602, 0x0,
                               {leaf("network-analyzer acquisition registers", 2608, 0x0, 0x100)});
  setSubsystem(analyzer, 4);
  // The routing matrix is a version 4 block, compatible back to 3.
  shared.children[2].version = 4;
  shared.children[2].oldestCompatibleVersion = 3;
  // The list takes copies, so versions and subsystem numbers must be set before this point; later
  // changes to the local elements would not reach the tree.
  root.children = {shared, timerEvents, auxiliary, engine(true, 1), engine(false, 2), third, analyzer};
  Element ififo = container("instruction FIFOs", 2412, 0x0, {leaf("instruction FIFO control", 109, 0x0, 0x40)});
  ififo.children[0].version = 1;
  ififo.children[0].oldestCompatibleVersion = 1;
  setSubsystem(ififo, 5);
  root.children.push_back(ififo);
  return root;
}

// The path starts at the root's children, not at the root, and an empty path gives the root
// itself. The path {2400, 0}, {1699, 0}, {1680, 0} leads to the generation engine's timer block.
// The pointer refers into the given tree and is valid only as long as that is.
const Element* findElement(const Element& root, const std::vector<std::pair<uint16_t, uint8_t>>& path) {
  const Element* element = &root;
  for (const auto& [uid, instance] : path) {
    element = findChild(*element, uid, instance);
    if (element == nullptr) return nullptr;
  }
  return element;
}

InstructionEngine::InstructionEngine(Element root) : root_(std::move(root)) {
  // Works on root_, as the parameter has been moved from. A tree with misplaced subsystems throws
  // here, so no engine is made from it.
  directory_ = directoryOf(root_);
  addRanges(root_);
  applyPresets(root_);
}

void InstructionEngine::reload() {
  // This also drops what other models poked in, so they must place their values again after this
  // call, as EngineBlocks::reload() does for its presets.
  registers_.clear();
  applyPresets(root_);
  recordSelect_ = 0;
  elementSelect_ = 0;
}

void InstructionEngine::applyPresets(const Element& element) {
  // An equalizer's preset for offset 1 at base 0x1080 lands at 0x1081. Parents come before
  // children, so a child's value wins where both set the same address.
  for (const auto& [offset, value] : element.presets) registers_[{element.subsystem, element.baseOffset + offset}] = value;
  for (const Element& child : element.children) applyPresets(child);
}

void InstructionEngine::addRanges(const Element& element) {
  if (element.registerCount != 0) ranges_.push_back(Range{element.subsystem, element.baseOffset, element.registerCount});
  for (const Element& child : element.children) addRanges(child);
}

void InstructionEngine::setDirectory(const Directory& directory) {
  directory_ = directory;
  // The ready delay starts again for the new directory.
  readyReads_ = 0;
  // The elements of the published directory own registers as well.
  ranges_.clear();
  // Starting from the tree again keeps ranges of an earlier published directory from piling up.
  // Stored registers are not touched. Each published element then owns 0x100 registers from its
  // base, whatever the tree says.
  addRanges(root_);
  for (const DirectoryRecord& record : directory.records)
    for (const DirectoryElement& element : record.elements)
      ranges_.push_back(Range{static_cast<uint8_t>(record.subsystem), element.baseOffset, 0x100});
}

bool InstructionEngine::owned(uint8_t subsystem, uint64_t address) const {
  for (const Range& range : ranges_)
    if (range.subsystem == subsystem && address >= range.first && address - range.first < range.count) return true;
  return false;
}

Outcome InstructionEngine::read(uint8_t subsystem, uint64_t address) {
  ++instructionCount_;
  if (recording_) executed_.push_back(Executed{false, subsystem, address, 0});
  // Checked before everything else, so a failure can also be set on a directory or device
  // register. The instruction has been counted and recorded by then.
  if (auto failure = failures_.find({subsystem, address}); failure != failures_.end()) return Outcome{true, failure->second};
  if (subsystem == 0 && address < 16) return directoryRead(address);
  // The device sees offsets from its own first register: address 0x1085 reaches a device attached
  // at 0x1080 as offset 5.
  if (const AttachedDevice* device = deviceAt(subsystem, address)) return device->device->read(address - device->first);
  if (!owned(subsystem, address)) return Outcome{true, kUnmappedCode};
  auto value = registers_.find({subsystem, address});
  // An owned register that was never written reads as 0, and find() avoids creating an entry for
  // it.
  return Outcome{false, value == registers_.end() ? 0 : value->second};
}

Outcome InstructionEngine::write(uint8_t subsystem, uint64_t address, uint64_t data) {
  ++instructionCount_;
  if (recording_) executed_.push_back(Executed{true, subsystem, address, data});
  if (auto failure = failures_.find({subsystem, address}); failure != failures_.end()) return Outcome{true, failure->second};
  if (subsystem == 0 && address < 16) {
    directoryWrite(address, data);
    return Outcome{};
  }
  // Asked before owned(), so a device answers even at addresses where no element has registers.
  // Whether the data is stored is up to the device.
  if (const AttachedDevice* device = deviceAt(subsystem, address))
    return device->device->write(address - device->first, data);
  if (!owned(subsystem, address)) return Outcome{true, kUnmappedCode};
  registers_[{subsystem, address}] = data;
  return Outcome{};
}

Outcome InstructionEngine::directoryRead(uint64_t address) {
  const Directory& d = directory_;
  // The driver writes a record number to register 4 and an element number to register 7, then
  // reads the selected entry. A number past the end is accepted on writing; the entry's registers
  // then read as 0.
  const DirectoryRecord* record = recordSelect_ < d.records.size() ? &d.records[recordSelect_] : nullptr;
  const DirectoryElement* element =
      record != nullptr && elementSelect_ < record->elements.size() ? &record->elements[elementSelect_] : nullptr;
  switch (address) {
  case 0: return Outcome{false, d.signature};
  case 1: return Outcome{false, d.format};
  // The override makes the directory report a count that differs from the records it holds.
  case 2: return Outcome{false, d.overrideRecordCount ? d.recordCount : d.records.size()};
  case 3:
    if (d.neverReady) return Outcome{false, 0};
    // With a delay of 2, the first two reads give 0 and the third gives 1, as do later ones until
    // the count is reset.
    if (readyReads_ < d.readyDelayReads) {
      ++readyReads_;
      return Outcome{false, 0};
    }
    return Outcome{false, 1};
  case 5: return Outcome{false, record != nullptr ? record->subsystem : 0};
  case 6:
    if (record == nullptr) return Outcome{false, 0};
    return Outcome{false, record->overrideElementCount ? record->elementCount : record->elements.size()};
  case 8: return Outcome{false, element != nullptr ? element->uid : 0};
  case 9: return Outcome{false, element != nullptr ? element->version : 0};
  case 10: return Outcome{false, element != nullptr ? element->oldestCompatibleVersion : 0};
  case 11: return Outcome{false, element != nullptr ? element->instance : 0};
  case 12: return Outcome{false, element != nullptr ? element->childCount : 0};
  case 13: return Outcome{false, element != nullptr ? element->baseOffset : 0};
  default: return Outcome{false, 0};
  }
}

void InstructionEngine::directoryWrite(uint64_t address, uint64_t data) {
  switch (address) {
  case 3:
    // The driver releases the directory; it is published again after the ready delay.
    if (data == 0) readyReads_ = 0;
    break;
  case 4:
    recordSelect_ = data;
    // Each record starts at its first element again, so the driver must select the record before
    // the element.
    elementSelect_ = 0;
    break;
  case 7: elementSelect_ = data; break;
  default: break;
  }
}

void InstructionEngine::attachDevice(uint8_t subsystem, uint64_t first, uint64_t count, RegisterDevice* device) {
  // At most one device starts at a given register: a new one replaces the old, and a null device
  // just removes it. The engine does not own devices, so one must be detached before it is
  // destroyed.
  for (auto it = devices_.begin(); it != devices_.end(); ++it) {
    if (it->subsystem == subsystem && it->first == first) {
      devices_.erase(it);
      break;
    }
  }
  if (device != nullptr) devices_.push_back(AttachedDevice{subsystem, first, count, device});
}

const InstructionEngine::AttachedDevice* InstructionEngine::deviceAt(uint8_t subsystem, uint64_t address) const {
  // Where ranges with different first registers overlap, the device attached earlier answers.
  for (const AttachedDevice& device : devices_)
    if (device.subsystem == subsystem && address >= device.first && address - device.first < device.count) return &device;
  return nullptr;
}

// Skips failures, devices, ownership checks and the instruction count. A device can thus read the
// stored value behind its own range without being called again.
uint64_t InstructionEngine::peek(uint8_t subsystem, uint64_t address) const {
  auto value = registers_.find({subsystem, address});
  return value == registers_.end() ? 0 : value->second;
}

// Stores even where no element owns the address, but an instruction that reads there still fails
// with kUnmappedCode unless a device covers it.
void InstructionEngine::poke(uint8_t subsystem, uint64_t address, uint64_t value) { registers_[{subsystem, address}] = value; }

// Makes both reads and writes of the address fail with this code, and a failed write stores
// nothing. A second call replaces the code, and a reload does not lift the failure.
void InstructionEngine::failAt(uint8_t subsystem, uint64_t address, uint64_t code) { failures_[{subsystem, address}] = code; }

} // namespace board::fpga
