#include "register_access/ifw/instruction_target_mxrm.h"

namespace qxifw {

uint64_t InstructionTargetMXRM::read64(uint32_t offset, tStatus& status) {
  const ReadInstruction instruction = context_.contextualizeRead(offset, status);
  uint64_t data = 0;
  target_.read(instruction, data, status, kTimeoutMs);
  // A target may leave a partial value behind when the read fails.
  return status.isFatal() ? 0 : data;
}

void InstructionTargetMXRM::write64(uint32_t offset, uint64_t value, tStatus& status) {
  const WriteInstruction instruction = context_.contextualizeWrite(offset, value, status);
  target_.write(instruction, acknowledge_, status, kTimeoutMs);
}

} // namespace qxifw
