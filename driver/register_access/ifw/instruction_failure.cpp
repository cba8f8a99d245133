/*
 * Records a failed instruction's result in the status as an error code, with a fixed component and
 * origin.
 */
#include "platform/status/status.h"
#include "register_access/ifw/instruction_target.h"

namespace qxifw {

void setInstructionFailure(uint64_t result, tStatus& status) {
  status.setCode(instructionFailureCode(result), nQX9713K000::nQXAPAL000::kComponentName,
                 "deps/qxifw/includes/qxifw/InstructionTargetErrorHelper", __LINE__);
}

} // namespace qxifw
