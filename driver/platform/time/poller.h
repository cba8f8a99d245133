// The register poller: evaluates a predicate on a register object until a condition holds or the
// time runs out, sleeping with a doubling interval in between.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "platform/status/status_codes.h"
#include "platform/time/timeout.h"

namespace atut {

// Called instead of setting the poller's time-out code.
class PollerTimeoutHandler {
public:
  virtual ~PollerTimeoutHandler() {}
  virtual void onTimeout(nQXAPALS100::tStatus& status) = 0;
};

inline constexpr const char kPollerFile[] = "deps/atut/includes/atut/poller/Poller";
inline constexpr uint64_t kPollerTimeoutLine = 585;
inline constexpr uint64_t kPollerConditionLine = 611;

template <typename Timeout, typename Value>
class Poller;

template <typename Waster, typename Timebase, typename Value>
class Poller<nQX9713K000::nQXAPAL000::tTimeout<Waster, Timebase>, Value> {
public:
  using tTimeout = nQX9713K000::nQXAPAL000::tTimeout<Waster, Timebase>;
  using tStatus = nQXAPALS100::tStatus;

  // What the masked predicate value must satisfy.
  enum PollCondition : uint32_t {
    kConditionNotZero = 0,       // masked value != 0
    kConditionEqualsMask = 1,    // masked value == mask
    kConditionZero = 2,          // masked value == 0
    kConditionEqualsExpected = 3 // masked value == expected
  };

  // Sleeps in microseconds; maximumSleepUs 0 means no sleep between evaluations.
  Poller(uint64_t initialSleepUs, uint64_t maximumSleepUs, int32_t timeoutCode,
         PollerTimeoutHandler* timeoutHandler = nullptr)
      : initialSleepUs_(initialSleepUs), maximumSleepUs_(maximumSleepUs), timeoutCode_(timeoutCode),
        timeoutHandler_(timeoutHandler) {}

  // Evaluates (object.*predicate)(status) until the condition holds; gives up (time-out code, or
  // the handler) once the time has run out or the status holds an error. The expiry is decided
  // before each evaluation, so the predicate runs at least once, and once more after the time has
  // run out. timeoutUs counts only when timeoutEnabled.
  template <typename Object, typename Owner>
  void poll(Object& object, bool (Owner::*predicate)(tStatus&), Value expected, Value mask, uint64_t timeoutUs,
            bool timeoutEnabled, PollCondition condition, tStatus& status) const {
    using nQX9713K000::nQXAPAL000::kComponentName;
    if (status.isFatal()) return;
    const uint64_t deadline =
        nQX9713K000::nQXAPAL000::toTimebaseAmount<Timebase>(timeoutUs, nQXAPAL200_kTimeUnitMicroseconds);
    const uint64_t start = timeoutEnabled ? Timebase::getTicks() : 0;
    uint64_t sleepUs = initialSleepUs_;
    for (;;) {
      const bool expired = timeoutEnabled && Timebase::getTicks() - start >= deadline;
      const Value value = static_cast<Value>((object.*predicate)(status) ? 1 : 0) & mask;
      bool met = false;
      switch (condition) {
      case kConditionNotZero: met = value != 0; break;
      case kConditionEqualsMask: met = value == mask; break;
      case kConditionZero: met = value == 0; break;
      case kConditionEqualsExpected: met = value == expected; break;
      default:
        status.setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, kComponentName, kPollerFile,
                       kPollerConditionLine);
        break;
      }
      if (met) return;
      if (maximumSleepUs_ != 0) {
        tTimeout(sleepUs, nQXAPAL200_kTimeUnitMicroseconds, true).waitForTimeout();
        sleepUs = sleepUs > maximumSleepUs_ / 2 ? maximumSleepUs_ : sleepUs * 2;
      }
      if (expired || status.isFatal()) break;
    }
    if (timeoutHandler_ != nullptr) {
      timeoutHandler_->onTimeout(status);
    } else {
      status.setCode(timeoutCode_, kComponentName, kPollerFile, kPollerTimeoutLine);
    }
  }

private:
  uint64_t initialSleepUs_;
  uint64_t maximumSleepUs_;
  int32_t timeoutCode_;
  PollerTimeoutHandler* timeoutHandler_;
};

} // namespace atut
