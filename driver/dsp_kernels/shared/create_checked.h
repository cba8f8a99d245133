// Creation of a command control (or session) from its constructor arguments and the status: null
// when the status already holds an error or no memory is left (-52000), and an object whose
// construction set an error is destroyed before it could reach a map or a caller.
#pragma once

#include <stdint.h>

#include <new>

#include "platform/memory/memory.h"
#include "register_access/ifw/context.h"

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

// The factory of a kernel whose blocks are all of one element UID and one command-control class
// (Control::getUID, constructor (context, target, status)), for the kernel's command control map.
template <class Iface, class Control>
struct SingleBlockFactory {
  static bool serves(uint16_t UID) { return UID == Control::getUID(); }
  static Iface* create(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target,
                       nQXAPALS100::tStatus& status) {
    return createChecked<Control>(status, context, target);
  }
};

} // namespace qxdspcontrol
