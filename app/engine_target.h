// An instruction target that executes straight on a simulated FPGA's instruction engine, counting
// the instructions and the calls it was handed, for the steps that drive the instruction framework
// without a register port or instruction FIFO in between.
#pragma once

#include <cstdint>

#include "board/fpga/instruction_engine.h"
#include "register_access/ifw/instruction_target.h"

namespace sim {

// Each public read or write counts one call, then hands its instructions to the private helpers,
// which count them and run them on the engine before returning. A status that is already fatal on
// entry leaves the counters and the engine untouched. The engine is held by reference and must
// outlive the target.
class EngineTarget : public qxifw::InstructionTarget {
public:
  explicit EngineTarget(board::fpga::InstructionEngine& engine) : engine_(engine) {}

  void read(const qxifw::ReadInstruction& instruction, uint64_t& data, qxifw::tStatus& status, uint32_t) override {
    if (status.isFatal()) return;
    ++calls;
    executeRead(instruction, data, status);
  }
  void readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data, qxifw::tStatus& status,
                uint32_t) override {
    if (status.isFatal()) return;
    ++calls;
    // If a failure makes the status fatal, executeRead returns at once for the remaining elements:
    // they are not counted and their data keeps its old values.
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
    const board::fpga::Outcome outcome = engine_.read(instruction.subsystem, instruction.address);
    // On failure outcome.data describes the failure instead of holding a register value, so it
    // goes into the status and the caller's data stays as it was.
    if (outcome.failed) {
      qxifw::setInstructionFailure(outcome.data, status);
      return;
    }
    data = outcome.data;
  }
  void executeWrite(const qxifw::WriteInstruction& instruction, qxifw::tStatus& status) {
    if (status.isFatal()) return;
    ++instructions;
    // Counted and remembered before the engine answers, so a write that fails shows up in writes
    // and in the last address and data too.
    ++writes;
    lastWriteAddress = instruction.address;
    lastWriteData = instruction.data;
    const board::fpga::Outcome outcome = engine_.write(instruction.subsystem, instruction.address, instruction.data);
    if (outcome.failed) qxifw::setInstructionFailure(outcome.data, status);
  }

  board::fpga::InstructionEngine& engine_;
};

} // namespace sim
