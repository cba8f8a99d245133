// Instructions on the FPGA's numbered subsystems and the interface of everything that executes them.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"

namespace qxifw {

using tStatus = nQXAPALS100::tStatus;

// One read of a 64-bit location of a subsystem.
struct ReadInstruction {
  uint8_t subsystem;
  uint64_t address;
};

// One write of a 64-bit location of a subsystem.
struct WriteInstruction {
  uint8_t subsystem;
  uint64_t address;
  uint64_t data;
};

// One step of a path through the subsystem tree: an element type and its instance among siblings.
struct PathElement {
  uint16_t UID;
  uint8_t instance;
};

// Executes instructions. Every operation does nothing when the status already holds an error.
// Timeouts are in milliseconds.
class InstructionTarget {
public:
  virtual ~InstructionTarget() = default;
  // One read; on failure the data is 0 or left as the caller set it.
  virtual void read(const ReadInstruction& instruction, uint64_t& data, tStatus& status, uint32_t timeoutMs) = 0;
  // The reads in order; result i belongs to instruction i.
  virtual void readMany(const ReadInstruction* instructions, uint64_t count, uint64_t* data, tStatus& status,
                        uint32_t timeoutMs) = 0;
  // One write; with acknowledge the executor waits until the FPGA confirms it.
  virtual void write(const WriteInstruction& instruction, bool acknowledge, tStatus& status, uint32_t timeoutMs) = 0;
  // The writes in order; which of them carries the acknowledgement is the executor's rule.
  virtual void writeMany(const WriteInstruction* instructions, uint64_t count, bool acknowledge, tStatus& status,
                         uint32_t timeoutMs) = 0;
  // Resets the executor; one that cannot reset reports -52002.
  virtual void reset(tStatus& status) = 0;
};

// The code of an instruction that the FPGA reported as failed, from the low 32 bits of its result
// taken as a signed code: 1 gives -1074101879, a negative code stands as it is, anything else gives
// -1074101874.
inline constexpr int64_t kStatusInstructionFailed = -1074101879;
inline constexpr int64_t kStatusInstructionFailedOther = -1074101874;
constexpr int64_t instructionFailureCode(uint64_t result) {
  const int32_t code = static_cast<int32_t>(static_cast<uint32_t>(result));
  if (code == 1) return kStatusInstructionFailed;
  if (code < 0) return code;
  return kStatusInstructionFailedOther;
}
// Sets that code in the status, with the origin shared by every executor.
void setInstructionFailure(uint64_t result, tStatus& status);

// Instruction addresses travel in 32 bits. Every executor refuses a longer address with -52005
// rather than cut it; a batch of writes is refused whole, before any of it goes out.
inline constexpr uint64_t kMaxInstructionAddress = 0xFFFFFFFFull;
bool instructionAddressFits(uint64_t address, tStatus& status);
bool instructionAddressesFit(const WriteInstruction* instructions, uint64_t count, tStatus& status);

} // namespace qxifw
