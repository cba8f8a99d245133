// The fault points' check in line, for the layer's own hot calls (the copies to and from a caller,
// the driver's heap): the call is counted on its thread, and only an armed plan takes the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kalsim/kalsim.h"
#include "thread_counts.h"

namespace kalsim::faults::detail {

// Whether each point's plan is armed (changed under the plans' lock).
extern std::atomic<bool> gArmed[static_cast<size_t>(FaultPoint::Count)];
// The numbered call of an armed plan: whether it fails, with the plan's code.
bool failArmed(FaultPoint point, int32_t* code);

inline bool fails(FaultPoint point, int32_t* code = nullptr) {
  const size_t index = static_cast<size_t>(point);
  kalsim::detail::bump(kalsim::detail::threadCounts().calls[index]);
  if (!gArmed[index].load(std::memory_order_acquire)) [[likely]] return false;
  return failArmed(point, code);
}

} // namespace kalsim::faults::detail
