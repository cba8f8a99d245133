// Interim: deadlines and yielding until the platform's timebases are available.
#pragma once

#include <stdint.h>

#include "qxkal/kal.h"

namespace qxifw {

class ReadyDeadline {
public:
  explicit ReadyDeadline(uint32_t milliseconds) : passes_(milliseconds) {}
  bool expired() { return passes_ == 0 || --passes_ == 0; }

private:
  uint32_t passes_;
};

inline void yieldProcessor() { nQXKAL200_yield(); }

} // namespace qxifw
