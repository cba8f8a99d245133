// Creation of a command control (or session) from its constructor arguments and the status: null
// when the status already holds an error or no memory is left (-52000), and an object whose
// construction set an error is destroyed before it could reach a map or a caller.
#pragma once

#include <new>

#include "platform/memory/memory.h"

namespace qxdspcontrol {

template <class Object, class... Args>
Object* createChecked(nQXAPALS100::tStatus& status, Args&... args) {
  Object* object = new (status, nQX9713K000::nQXAPAL000::kDefaultMemory) Object(args..., status);
  if (object != nullptr && status.isFatal()) {
    delete object;
    return nullptr;
  }
  return object;
}

} // namespace qxdspcontrol
