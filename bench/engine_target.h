// An instruction target for benchmarks that executes straight on the simulated FPGA's instruction
// engine, without a register port or FIFO in between.
#pragma once

#include "board/fpga/instruction_engine.h"
#include "register_access/ifw/instruction_target.h"

namespace qxbench {

using nQXAPALS100::tStatus;

// Executes instructions straight on the simulated FPGA's instruction engine.
class EngineTarget : public qxifw::InstructionTarget {
public:
  explicit EngineTarget(board::fpga::InstructionEngine& engine) : engine_(engine) {}
  void read(const qxifw::ReadInstruction& instruction, uint64_t& data, tStatus& status, uint32_t) override {
    if (status.isFatal()) return;
    const board::fpga::Outcome outcome = engine_.read(instruction.subsystem, instruction.address);
    if (outcome.failed) {
      qxifw::setInstructionFailure(outcome.data, status);
      return;
    }
    data = outcome.data;
  }
  void readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data, tStatus& status,
                uint32_t timeoutMs) override {
    for (uint64_t i = 0; i < count; ++i) read(instructions[i], data[i], status, timeoutMs);
  }
  void write(const qxifw::WriteInstruction& instruction, bool, tStatus& status, uint32_t) override {
    if (status.isFatal()) return;
    const board::fpga::Outcome outcome = engine_.write(instruction.subsystem, instruction.address, instruction.data);
    if (outcome.failed) qxifw::setInstructionFailure(outcome.data, status);
  }
  void writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool acknowledge, tStatus& status,
                 uint32_t timeoutMs) override {
    for (uint64_t i = 0; i < count; ++i) write(instructions[i], acknowledge, status, timeoutMs);
  }
  void reset(tStatus&) override {}

private:
  board::fpga::InstructionEngine& engine_;
};

} // namespace qxbench
