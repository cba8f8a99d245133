// A deadline on one timebase, with one way of wasting the time until it passes.
#pragma once

#include <stdint.h>

#include "platform/time/time_unit.h"
#include "platform/time/timebase.h"

namespace nQX9713K000::nQXAPAL000 {

// The longest a request may make its caller wait on a time it chose itself (a wait for hardware
// under the device's ioctl mutex, which every other request waits for meanwhile). Longer or
// unlimited requests wait this long.
inline constexpr uint32_t kMaximumCallerWaitMs = 10000;

template <typename Waster, typename Timebase>
class tTimeout {
public:
  // amount in unit; stored in the timebase's unit plus one tick. startNow starts it at once.
  tTimeout(uint64_t amount, nQXAPAL200_tTimeUnit unit, bool startNow)
      : start_(0), elapsedBefore_(0), running_(false), amount_(toTimebaseAmount<Timebase>(amount, unit)),
        unit_(Timebase::kUnit), startOnConstruction_(startNow) {
    if (startNow) start();
  }

  void start() {
    start_ = Timebase::getTicks();
    running_ = true;
  }

  bool isRunning() const { return running_; }
  // The amount in the timebase's unit, tick included.
  uint64_t getAmount() const { return amount_; }
  nQXAPAL200_tTimeUnit getUnit() const { return unit_; }

  // In the timebase's unit.
  uint64_t getElapsedTime() const { return elapsedBefore_ + (running_ ? Timebase::getTicks() - start_ : 0); }
  bool hasExpired() const { return getElapsedTime() >= amount_; }

  // Returns once the timeout has expired. It must be running (or have expired) already.
  void waitForTimeout() {
    for (;;) {
      const uint64_t elapsed = getElapsedTime();
      if (elapsed >= amount_) return;
      Waster::waste(amount_ - elapsed, unit_);
    }
  }

  // amount - elapsed in unit, each converted on its own (so each truncated), or 0 once expired.
  uint64_t getRemainingTime(nQXAPAL200_tTimeUnit unit) const {
    const uint64_t elapsed = getElapsedTime();
    if (elapsed >= amount_) return 0;
    return convertTime(amount_, unit_, unit) - convertTime(elapsed, unit_, unit);
  }

private:
  uint64_t start_;
  uint64_t elapsedBefore_;
  bool running_;
  uint64_t amount_;
  nQXAPAL200_tTimeUnit unit_;
  bool startOnConstruction_;
};

} // namespace nQX9713K000::nQXAPAL000
