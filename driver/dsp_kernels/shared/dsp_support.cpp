/*
 * Shared checks and single-register access for the kernels' command controls. Each register or
 * element helper does nothing once the status is fatal, so calls can be chained and the status
 * tested once at the end.
 */
#include "dsp_kernels/shared/dsp_support.h"

#include "dsp_kernels/shared/dsp_codes.h"

namespace qxdspcontrol {

bool acceptNumber(const qxfxptype::Number& number, const qxfxptype::Configuration& expected, tStatus& status,
                  const char* file, uint64_t line) {
  // Nothing is converted: a number of equal value in another format is refused, and so is a raw
  // value outside its own format.
  if (number.getConfiguration() != expected || !rawFitsFormat(number)) {
    setCode(status, nQX9713K000::nQXAPAL000::kStatusInvalidParameter, file, line);
    return false;
  }
  return true;
}

void checkElement(const qxifw::ContextInterface& context, uint16_t UID, tStatus& status, const char* file,
                  uint64_t line) {
  if (status.isFatal()) return;
  if (elementUID(context, status) != UID) setCode(status, kStatusElementMismatch, file, line);
}

uint64_t readBlockRegister(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, uint64_t offset,
                           tStatus& status) {
  uint64_t value = 0;
  if (status.isFatal()) return value;
  const qxifw::ReadInstruction instruction = context.contextualizeRead(offset, status);
  target.read(instruction, value, status, kBlockTimeoutMs);
  // A failed read gives 0, never a partial value; since 0 can also be a genuine register value,
  // callers must test the status.
  return status.isFatal() ? 0 : value;
}

void writeBlockRegister(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, uint64_t offset,
                        uint64_t value, bool acknowledge, tStatus& status) {
  if (status.isFatal()) return;
  const qxifw::WriteInstruction instruction = context.contextualizeWrite(offset, value, status);
  target.write(instruction, acknowledge, status, kBlockTimeoutMs);
}

} // namespace qxdspcontrol
