// The lifecycle input's runner: its steps on the sessions of its three clients (a request and an
// action each, actions.h), the checks after each step and the work in flight reaped, then at its
// end the sessions closed, every parked request ended and judged, the claims, heap and endpoints
// checked, and the device brought back running. Uses the actions (actions.h) and everything below
// them.
#pragma once

#include "actions.h"

namespace qxdevfuzz {

// A step as the input gives it.
struct LifeStep {
  Pending pending;
  bool request;
  uint8_t action;
  uint8_t parameter;
};

class Lifecycle : public Actions {
protected:
  void runLifecycle(const uint8_t* data, size_t size);
};

} // namespace qxdevfuzz
