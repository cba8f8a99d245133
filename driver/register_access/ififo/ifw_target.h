// Instruction-framework reads and writes as words on one instruction FIFO.
#pragma once

#include <stdint.h>

#include "platform/containers/vector.h"
#include "register_access/ififo/instruction_fifo.h"
#include "register_access/ifw/instruction_target.h"

namespace qxififo::ifw {

class IFifoInstructionTarget : public qxifw::InstructionTarget {
public:
  static constexpr uint32_t kResetTimeoutMs = 3000;

  // The FIFO stays the caller's. The staging buffer holds one batch: the FIFO's capacity in words.
  IFifoInstructionTarget(InstructionFifo& fifo, tStatus& status);
  ~IFifoInstructionTarget() override = default;

  void read(const qxifw::ReadInstruction& instruction, uint64_t& data, tStatus& status, uint32_t timeoutMs) override;
  void readMany(const qxifw::ReadInstruction* instructions, uint64_t count, uint64_t* data, tStatus& status,
                uint32_t timeoutMs) override;
  void write(const qxifw::WriteInstruction& instruction, bool acknowledge, tStatus& status, uint32_t timeoutMs) override;
  void writeMany(const qxifw::WriteInstruction* instructions, uint64_t count, bool acknowledge, tStatus& status,
                 uint32_t timeoutMs) override;
  // Sends the reset word; nothing waits for the FPGA to act on it.
  void reset(tStatus& status) override;

  // The result of the word with that sequence; a failed word becomes a code and 0.
  uint64_t waitForResult(uint8_t sequence, uint32_t timeoutMs, tStatus& status);

private:
  InstructionFifo* fifo_;
  qxhtl::Vector<uint64_t> staging_;
};

} // namespace qxififo::ifw
