// The benchmarks' instruction target: the counting engine target the tests and the program share,
// which executes straight on the simulated FPGA's instruction engine and allocates nothing.
#pragma once

#include "support/engine_target.h"

namespace qxbench {

using EngineTarget = qxtest::CountingEngineTarget;

} // namespace qxbench
