// An instruction target that executes straight on the board's instruction engine, without a
// register port or FIFO in between; records what it was asked to do.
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
  // The nth instruction (1 = the next one) fails at the target with this code.
  uint64_t failAtCall = 0;
  int64_t failCode = -52018;

  void read(const qxifw::ReadInstruction& instruction, uint64_t& data, qxifw::tStatus& status, uint32_t) override {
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
  void readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data, qxifw::tStatus& status,
                uint32_t timeoutMs) override {
    for (uint64_t i = 0; i < count; ++i) read(instructions[i], data[i], status, timeoutMs);
  }
  void write(const qxifw::WriteInstruction& instruction, bool acknowledge, qxifw::tStatus& status, uint32_t) override {
    if (status.isFatal()) return;
    calls.push_back(Call{true, acknowledge, instruction.subsystem, instruction.address, instruction.data});
    if (injected(status)) return;
    const board::fpga::Outcome outcome = engine_.write(instruction.subsystem, instruction.address, instruction.data);
    if (outcome.failed) qxifw::setInstructionFailure(outcome.data, status);
  }
  void writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool acknowledge, qxifw::tStatus& status,
                 uint32_t timeoutMs) override {
    for (uint64_t i = 0; i < count; ++i) write(instructions[i], acknowledge && i + 1 == count, status, timeoutMs);
  }
  void reset(qxifw::tStatus& status) override {}

private:
  bool injected(qxifw::tStatus& status) {
    if (failAtCall == 0 || calls.size() != failAtCall) return false;
    status.setCode(failCode, "test", "engine_target", 0);
    return true;
  }
  board::fpga::InstructionEngine& engine_;
};

} // namespace qxtest
