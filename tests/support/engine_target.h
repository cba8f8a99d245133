// Instruction targets that execute straight on the board's instruction engine, without a register
// port or FIFO in between.
//  - CountingEngineTarget counts the instructions, writes and calls it was handed and keeps the
//    last write; it allocates nothing, so the benchmarks and the program's steps use it too.
//  - EngineTarget records what it was asked to do: every instruction (calls) and every call with
//    its kind, instruction count, acknowledge flag and timeout (boundaries), so that a test tells
//    one batch of N writes acknowledged on the last from N posted single writes.
// Both hand one instruction to the engine through runOnEngine.
#pragma once

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "board/fpga/instruction_engine.h"
#include "register_access/ifw/instruction_target.h"

namespace qxtest {

// One instruction on the engine; an instruction the engine fails sets its failure on status.
inline void runOnEngine(board::fpga::InstructionEngine& engine, const qxifw::ReadInstruction& instruction,
                        uint64_t& data, qxifw::tStatus& status) {
  const board::fpga::Outcome outcome = engine.read(instruction.subsystem, instruction.address);
  if (outcome.failed) {
    qxifw::setInstructionFailure(outcome.data, status);
    return;
  }
  data = outcome.data;
}
inline void runOnEngine(board::fpga::InstructionEngine& engine, const qxifw::WriteInstruction& instruction,
                        qxifw::tStatus& status) {
  const board::fpga::Outcome outcome = engine.write(instruction.subsystem, instruction.address, instruction.data);
  if (outcome.failed) qxifw::setInstructionFailure(outcome.data, status);
}

class CountingEngineTarget : public qxifw::InstructionTarget {
public:
  explicit CountingEngineTarget(board::fpga::InstructionEngine& engine) : engine_(engine) {}

  void read(const qxifw::ReadInstruction& instruction, uint64_t& data, qxifw::tStatus& status, uint32_t) override {
    if (status.isFatal()) return;
    ++calls;
    executeRead(instruction, data, status);
  }
  void readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data, qxifw::tStatus& status,
                uint32_t) override {
    if (status.isFatal()) return;
    ++calls;
    for (uint64_t i = 0; i < count; ++i) executeRead(instructions[i], data[i], status);
  }
  void write(const qxifw::WriteInstruction& instruction, bool, qxifw::tStatus& status, uint32_t) override {
    if (status.isFatal()) return;
    ++calls;
    executeWrite(instruction, status);
  }
  void writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool, qxifw::tStatus& status,
                 uint32_t) override {
    if (status.isFatal()) return;
    ++calls;
    for (uint64_t i = 0; i < count; ++i) executeWrite(instructions[i], status);
  }
  void reset(qxifw::tStatus&) override {}

  uint64_t instructions = 0;
  uint64_t writes = 0;
  uint64_t calls = 0;
  uint64_t lastWriteAddress = 0;
  uint64_t lastWriteData = 0;

private:
  void executeRead(const qxifw::ReadInstruction& instruction, uint64_t& data, qxifw::tStatus& status) {
    if (status.isFatal()) return;
    ++instructions;
    runOnEngine(engine_, instruction, data, status);
  }
  void executeWrite(const qxifw::WriteInstruction& instruction, qxifw::tStatus& status) {
    if (status.isFatal()) return;
    ++instructions;
    ++writes;
    lastWriteAddress = instruction.address;
    lastWriteData = instruction.data;
    runOnEngine(engine_, instruction, status);
  }

  board::fpga::InstructionEngine& engine_;
};

class EngineTarget : public qxifw::InstructionTarget {
public:
  explicit EngineTarget(board::fpga::InstructionEngine& engine) : engine_(engine) {}

  struct Call {
    bool write;
    bool acknowledge;
    uint8_t subsystem;
    uint64_t address;
    uint64_t data;
  };
  std::vector<Call> calls;

  enum class Kind { Read, ReadMany, Write, WriteMany };
  struct Boundary {
    Kind kind;
    uint64_t count;   // instructions handed over in the call
    bool acknowledge; // writes: the flag the call carried
    uint32_t timeoutMs;
    bool operator==(const Boundary&) const = default;
  };
  std::vector<Boundary> boundaries;

  // Calls of one kind so far.
  uint64_t count(Kind kind) const {
    uint64_t n = 0;
    for (const Boundary& b : boundaries) n += b.kind == kind ? 1 : 0;
    return n;
  }
  void clear() {
    calls.clear();
    boundaries.clear();
  }
  // The writes recorded since the last clear as (address - base, data).
  std::vector<std::pair<uint64_t, uint64_t>> writes(uint64_t base = 0) const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const Call& call : calls)
      if (call.write) out.emplace_back(call.address - base, call.data);
    return out;
  }
  // The addresses read since the last clear, less base.
  std::vector<uint64_t> reads(uint64_t base = 0) const {
    std::vector<uint64_t> out;
    for (const Call& call : calls)
      if (!call.write) out.push_back(call.address - base);
    return out;
  }

  // The nth instruction (1 = the next one) fails at the target with this code.
  uint64_t failAtCall = 0;
  int64_t failCode = -52018;

  void read(const qxifw::ReadInstruction& instruction, uint64_t& data, qxifw::tStatus& status,
            uint32_t timeoutMs) override {
    if (status.isFatal()) return;
    boundaries.push_back(Boundary{Kind::Read, 1, false, timeoutMs});
    executeRead(instruction, data, status);
  }
  void readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data, qxifw::tStatus& status,
                uint32_t timeoutMs) override {
    if (status.isFatal()) return;
    boundaries.push_back(Boundary{Kind::ReadMany, count, false, timeoutMs});
    for (uint64_t i = 0; i < count; ++i) executeRead(instructions[i], data[i], status);
  }
  void write(const qxifw::WriteInstruction& instruction, bool acknowledge, qxifw::tStatus& status,
             uint32_t timeoutMs) override {
    if (status.isFatal()) return;
    boundaries.push_back(Boundary{Kind::Write, 1, acknowledge, timeoutMs});
    executeWrite(instruction, acknowledge, status);
  }
  // The acknowledge flag applies to the last write of the batch.
  void writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool acknowledge, qxifw::tStatus& status,
                 uint32_t timeoutMs) override {
    if (status.isFatal()) return;
    boundaries.push_back(Boundary{Kind::WriteMany, count, acknowledge, timeoutMs});
    for (uint64_t i = 0; i < count; ++i) executeWrite(instructions[i], acknowledge && i + 1 == count, status);
  }
  void reset(qxifw::tStatus& status) override {}

private:
  void executeRead(const qxifw::ReadInstruction& instruction, uint64_t& data, qxifw::tStatus& status) {
    if (status.isFatal()) return;
    calls.push_back(Call{false, false, instruction.subsystem, instruction.address, 0});
    if (injected(status)) return;
    runOnEngine(engine_, instruction, data, status);
  }
  void executeWrite(const qxifw::WriteInstruction& instruction, bool acknowledge, qxifw::tStatus& status) {
    if (status.isFatal()) return;
    calls.push_back(Call{true, acknowledge, instruction.subsystem, instruction.address, instruction.data});
    if (injected(status)) return;
    runOnEngine(engine_, instruction, status);
  }
  bool injected(qxifw::tStatus& status) {
    if (failAtCall == 0 || calls.size() != failAtCall) return false;
    status.setCode(failCode, "test", "engine_target", 0);
    return true;
  }
  board::fpga::InstructionEngine& engine_;
};

inline void PrintTo(const EngineTarget::Boundary& b, std::ostream* out) {
  static const char* const kinds[] = {"read", "readMany", "write", "writeMany"};
  *out << "{" << kinds[static_cast<int>(b.kind)] << " of " << b.count << (b.acknowledge ? ", acknowledged" : "")
       << ", " << b.timeoutMs << " ms}";
}

} // namespace qxtest
