// The instruction-FIFO subsystem's path elements, set up once at load by the static initialiser.
#include "platform/runtime/initializers.h"
#include "register_access/hub/instruction_fifo_path.h"

namespace nQX9713K000 {
namespace {

// Stored {109, 0} then {2412, 0}; static storage without a constructor.
qxifw::PathElement gInstructionFifoPath[2];

} // namespace

namespace nQXAPAL000 {
void initializeInstructionFifoPathElements() {
  gInstructionFifoPath[0] = qxifw::PathElement{109, 0};
  gInstructionFifoPath[1] = qxifw::PathElement{2412, 0};
}
} // namespace nQXAPAL000

const qxifw::PathElement* getInstructionFifoPathElements() { return gInstructionFifoPath; }

} // namespace nQX9713K000
