// An instruction target that executes straight on the board's instruction engine, without a
// register port or FIFO in between; records what it was asked to do: every instruction (calls)
// and every call with its kind, instruction count, acknowledge flag and timeout (boundaries), so
// that a test tells one batch of N writes acknowledged on the last from N posted single writes.
#pragma once

#include <cstdint>
#include <vector>

#include "board/fpga/instruction_engine.h"
#include "register_access/ifw/instruction_target.h"

namespace qxtest {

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
    const board::fpga::Outcome outcome = engine_.read(instruction.subsystem, instruction.address);
    if (outcome.failed) {
      qxifw::setInstructionFailure(outcome.data, status);
      return;
    }
    data = outcome.data;
  }
  void executeWrite(const qxifw::WriteInstruction& instruction, bool acknowledge, qxifw::tStatus& status) {
    if (status.isFatal()) return;
    calls.push_back(Call{true, acknowledge, instruction.subsystem, instruction.address, instruction.data});
    if (injected(status)) return;
    const board::fpga::Outcome outcome = engine_.write(instruction.subsystem, instruction.address, instruction.data);
    if (outcome.failed) qxifw::setInstructionFailure(outcome.data, status);
  }
  bool injected(qxifw::tStatus& status) {
    if (failAtCall == 0 || calls.size() != failAtCall) return false;
    status.setCode(failCode, "test", "engine_target", 0);
    return true;
  }
  board::fpga::InstructionEngine& engine_;
};

} // namespace qxtest
