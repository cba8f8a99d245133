// The instruction-FIFO subsystem's place in the FPGA's subsystem tree.
#pragma once

#include "register_access/ifw/instruction_target.h"

namespace nQX9713K000 {

// The two path elements as the static initialiser stores them: {109, 0} then {2412, 0}. The path
// from the root context walks them last first: {2412, 0}, then {109, 0}.
const qxifw::PathElement* getInstructionFifoPathElements();

} // namespace nQX9713K000
