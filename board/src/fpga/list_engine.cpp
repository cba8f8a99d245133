/*
 * Simulates list engines that execute small programs of two-word instructions on behalf of one
 * subsystem each. A ListEngine attaches itself to the InstructionEngine as a register device, so
 * accesses from outside arrive in read() and write(), while run() sends the reads and writes of a
 * program back through that same engine. Control writes change the running and done state but
 * execute nothing; the program words are handed to run() or play(). ListEngines walks the element
 * tree and owns one ListEngine per matching element.
 */
#include "board/fpga/list_engine.h"

namespace board::fpga {

// Packs the fields at fixed bit positions. With supported set, trigger and event 9, both versions
// 1 and tick factor 1 the word is 0x101019901. Trigger and event keep four bits, so 16 would be
// stored as 0.
uint64_t ListEngineCapabilities::word() const {
  return (supported ? 1ull : 0ull) | (static_cast<uint64_t>(highestTrigger & 0xF) << 8) |
         (static_cast<uint64_t>(highestEvent & 0xF) << 12) | (static_cast<uint64_t>(formatVersion) << 16) |
         (static_cast<uint64_t>(oldestCompatibleVersion) << 24) | (static_cast<uint64_t>(tickFactor) << 32);
}

ListEngine::ListEngine(InstructionEngine& engine, uint8_t subsystem, uint64_t base, Capabilities capabilities)
    : engine_(engine), subsystem_(subsystem), base_(base) {
  registers_[kCapabilities] = capabilities.word();
  engine_.attachDevice(subsystem_, base_, kRegisterCount, this);
}

// Attaching a null device over the same range takes this object's pointer out of the engine, which
// therefore has to outlive it.
ListEngine::~ListEngine() { engine_.attachDevice(subsystem_, base_, kRegisterCount, nullptr); }

Outcome ListEngine::read(uint64_t offset) { return Outcome{false, registers_[offset]}; }

Outcome ListEngine::write(uint64_t offset, uint64_t data) {
  switch (offset) {
  case kControl: control(data); break;
  case kSettings:
  case kWord5:
  case kWord6: registers_[offset] = data; break;
  default: break; // read-only registers ignore writes
  }
  return Outcome{};
}

void ListEngine::setFifoUnderflow(bool underflow) {
  registers_[kStatus] = underflow ? (registers_[kStatus] | 2) : (registers_[kStatus] & ~2ull);
}

// Registers numbered below kStatus keep their contents, as do the counters and the log of control
// writes.
void ListEngine::reload() {
  for (uint64_t reg = kStatus; reg < kRegisterCount; ++reg) registers_[reg] = 0;
  running_ = false;
}

// Commands act on bits that go from 0 to 1, so writing the same value twice triggers once and the
// bit must be cleared before it can trigger again. Initiate also needs kRunEnable in the same
// write.
void ListEngine::control(uint64_t data) {
  const uint64_t previous = registers_[kControl];
  const uint64_t rising = data & ~previous;
  registers_[kControl] = data;
  controlWrites_.push_back(data);
  if (rising & kCommit) ++commits_;
  if ((rising & kInitiate) && (data & kRunEnable)) {
    ++initiates_;
    running_ = true;
    registers_[kStatus] &= ~1ull;
    registers_[kDeviceStatus] = 0;
    registers_[kDeviceStatusDetail] = 0;
  }
  if (rising & kAbort) {
    ++aborts_;
    // With hangOnAbort_ set the abort is counted, but the engine stays running and the done bit is
    // not raised.
    if (!hangOnAbort_) {
      running_ = false;
      registers_[kStatus] |= 1;
    }
  }
}

// Executes word pairs, operand first and header second. The program is a sequence of blocks, each
// opened by a header that announces its instruction count. A failure returns the counts gathered
// so far and leaves running_ and the done bit as they were.
ListEngine::RunResult ListEngine::run(const uint64_t* words, uint64_t count) {
  RunResult result;
  auto fail = [&result](std::string why) {
    result.ok = false;
    result.error = std::move(why);
    return result;
  };
  ++runs_;
  if (count % 2 != 0) return fail("odd number of words");
  registers_[kDeviceStatus] = 0;
  registers_[kDeviceStatusDetail] = 0;
  uint64_t left = 0; // instructions left in the current block
  for (uint64_t i = 0; i < count; i += 2) {
    const uint64_t operand = words[i];
    const uint64_t header = words[i + 1];
    const uint32_t address = static_cast<uint32_t>(header);
    const uint8_t subsystem = static_cast<uint8_t>(header >> 32);
    const uint8_t flag = static_cast<uint8_t>(header >> 40);
    const uint16_t opcode = static_cast<uint16_t>(header >> 48);
    ++result.instructions;
    // Opcode 0 is a block header when flag is 0 and filler otherwise. The operand's low half is
    // the block length, its high half goes to the low half of kProgress: 0x0000000500000003
    // announces three instructions and progress 5. The header itself is not part of the length.
    if (opcode == 0 && flag == 0) {
      if (left != 0) return fail("block header inside a block at word " + std::to_string(i));
      left = operand & 0xFFFFFFFF;
      if (left == 0) return fail("empty block at word " + std::to_string(i));
      ++result.blocks;
      registers_[kProgress] = (registers_[kProgress] & ~0xFFFFFFFFull) | (operand >> 32);
      continue;
    }
    if (left == 0) return fail("instruction outside a block at word " + std::to_string(i));
    --left;
    // Subsystem 0 is accepted as this engine's own, and filler may carry any number.
    if (subsystem != 0 && subsystem != subsystem_ && opcode != 0)
      return fail("instruction for subsystem " + std::to_string(subsystem) + " at word " + std::to_string(i));
    switch (opcode) {
    case 0: break; // filler
    case 1: result.waitTicks += operand & 0xFFFFFFFF; break;
    case 2: {
      const Outcome outcome = engine_.write(subsystem_, address, operand);
      if (outcome.failed) return fail("write failed at word " + std::to_string(i));
      ++result.writes;
      break;
    }
    case 3: {
      // Operand bits 32 to 37 select the bit and bit 38 is the value expected: 0x0000034500000000
      // polls for bit 5 being 1. The register is read once, and a mismatch counts as a timeout
      // without ending the program.
      if (((operand >> 40) & 0xFF) != 3) return fail("malformed poll at word " + std::to_string(i));
      const uint32_t bit = (operand >> 32) & 0x3F;
      const uint64_t expected = (operand >> 38) & 1;
      const Outcome outcome = engine_.read(subsystem_, address);
      if (outcome.failed) return fail("poll read failed at word " + std::to_string(i));
      if (((outcome.data >> bit) & 1) != expected) ++result.pollTimeouts;
      break;
    }
    case 4: result.triggersWaited.push_back(static_cast<uint8_t>((operand >> 32) & 0xF)); break;
    case 5: result.eventsGenerated.push_back(static_cast<uint8_t>((operand >> 32) & 0xF)); break;
    case 6: {
      // An operand of 0x143 expects bit 3 to be 1 and reports a mismatch under index 2. A failed
      // check is recorded and the program goes on.
      const uint32_t bit = operand & 0x3F;
      const uint64_t expected = (operand >> 6) & 1;
      const uint32_t index = (operand >> 7) & 0x1F;
      const Outcome outcome = engine_.read(subsystem_, address);
      if (outcome.failed) return fail("status check read failed at word " + std::to_string(i));
      if (((outcome.data >> bit) & 1) != expected) {
        // Detail describes the first failure, so this test must come before the status bit is set.
        // It holds the address below and the low 32 bits of the data above.
        if (registers_[kDeviceStatus] == 0) registers_[kDeviceStatusDetail] = address | (outcome.data << 32);
        registers_[kDeviceStatus] |= 1ull << index;
        result.failedChecks |= 1u << index;
      }
      break;
    }
    case 7: result.triggersReady.push_back(static_cast<uint8_t>((operand >> 32) & 0xF)); break;
    default: return fail("unknown opcode " + std::to_string(opcode) + " at word " + std::to_string(i));
    }
  }
  if (left != 0) return fail("program ends inside a block");
  running_ = false;
  registers_[kStatus] |= 1;
  return result;
}

// Runs a program without disturbing the running state or the done bit, which run() changes on
// success. Device status, progress, the run count and the program's register writes do stay
// changed.
ListEngine::RunResult ListEngine::play(const std::vector<uint64_t>& words) {
  const bool wasRunning = running_;
  const uint64_t done = registers_[kStatus] & 1;
  RunResult result = run(words);
  running_ = wasRunning;
  registers_[kStatus] = (registers_[kStatus] & ~1ull) | done;
  return result;
}

ListEngines::ListEngines(InstructionEngine& engine, const ListEngineCapabilities& capabilities) {
  attach(engine, engine.tree(), capabilities);
}

ListEngines::~ListEngines() = default;

void ListEngines::attach(InstructionEngine& engine, const Element& element, const ListEngineCapabilities& capabilities) {
  if (element.uid == kListEngineUID || element.uid == kLegacyListEngineUID)
    engines_.push_back(std::make_unique<ListEngine>(engine, element.subsystem, element.baseOffset, capabilities));
  for (const Element& child : element.children) attach(engine, child, capabilities);
}

// Returns the first match in tree order, parents before children, or null. The engine remains
// owned by this object.
ListEngine* ListEngines::engine(uint8_t subsystem) const {
  for (const auto& list : engines_)
    if (list->subsystem() == subsystem) return list.get();
  return nullptr;
}

void ListEngines::reload() {
  for (const auto& list : engines_) list->reload();
}

void ListEngines::setCapabilities(const ListEngineCapabilities& capabilities) {
  for (const auto& list : engines_) list->setCapabilityWord(capabilities.word());
}

} // namespace board::fpga
