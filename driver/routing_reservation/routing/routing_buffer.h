// The allocation helper the device core installs in the routing resources: the blocks they hand to
// callers (possibility arrays, conflict lists, terminal paths) come from it and go back through it.
#pragma once

#include <stdint.h>

namespace nQX9713K000 {

// For a nonzero size: a fresh block (null on failure, the old block then kept), the old block deleted;
// for size 0: the old block deleted, null. The content is never copied; context is not used.
void* routingBufferResizeFn(void* oldBlock, uint64_t size, void* context);

} // namespace nQX9713K000
