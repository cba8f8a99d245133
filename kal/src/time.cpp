// The system timer, the monotonic counter and the time of day, all on the platform clock.
#include <chrono>

#include "kalsim/kalsim.h"

namespace {

// The wall-clock time at which the virtual clock read its start value.
uint64_t virtualEpochUs() {
  static const uint64_t epoch = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  return epoch;
}

constexpr uint64_t kVirtualStartNs = 1'000'000'000ull;

} // namespace

extern "C" {

uint64_t nQXKAL110_getTimerCount(void) { return kalsim::clock::nowNs() / (uint64_t{kalsim::kTimerIntervalUs} * 1000u); }

uint32_t nQXKAL100_getTimerInterval(void) { return kalsim::kTimerIntervalUs; }

uint64_t nQXKAL1_getMonotonicCounter(void) { return kalsim::clock::nowNs(); }

uint64_t nQXKAL100_getTimeOfDay(void) {
  if (kalsim::clock::mode() == kalsim::TimeMode::Real) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  }
  const uint64_t now = kalsim::clock::nowNs();
  return virtualEpochUs() + (now > kVirtualStartNs ? now - kVirtualStartNs : 0) / 1000u;
}

} // extern "C"
