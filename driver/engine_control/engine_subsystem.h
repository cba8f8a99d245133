// The subsystem number of a context: that of its read instruction for offset 0.
#pragma once

#include <stdint.h>

#include "register_access/ifw/context.h"

namespace wqtifwprim {

inline uint8_t subsystemOf(const qxifw::ContextInterface& context) {
  nQXAPALS100::tStatus local;
  const qxifw::ReadInstruction read = context.contextualizeRead(0, local);
  return local.isFatal() ? 0 : read.subsystem;
}

} // namespace wqtifwprim
