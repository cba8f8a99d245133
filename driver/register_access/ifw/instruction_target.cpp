/*
 * Turns failed instruction results into status errors and refuses addresses above 32 bits, a batch
 * going through the single-address check write by write until the first refusal.
 */
#include "register_access/ifw/instruction_target.h"

#include "platform/status/status.h"
#include "platform/status/status_codes.h"

namespace qxifw {
namespace {
constexpr const char kFile[] = "deps/qxifw/includes/qxifw/InstructionTargetErrorHelper";
} // namespace

void setInstructionFailure(uint64_t result, tStatus& status) {
  status.setCode(instructionFailureCode(result), nQX9713K000::nQXAPAL000::kComponentName, kFile, __LINE__);
}

bool instructionAddressFits(uint64_t address, tStatus& status) {
  if (status.isFatal()) return false;
  if (address <= kMaxInstructionAddress) return true;
  status.setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, nQX9713K000::nQXAPAL000::kComponentName, kFile,
                 __LINE__);
  return false;
}

bool instructionAddressesFit(const WriteInstruction* instructions, uint64_t count, tStatus& status) {
  for (uint64_t i = 0; i < count; ++i) {
    if (!instructionAddressFits(instructions[i].address, status)) return false;
  }
  // With a count of 0 the loop never runs, so the incoming status alone decides.
  return status.isNotFatal();
}

} // namespace qxifw
