// The register polls the driver makes, each with its poller: the timebase, the waster, the sleeps
// between evaluations, the time-out code and the call.
#pragma once

#include <stdint.h>

#include "platform/status/status_codes.h"
#include "platform/time/poller.h"
#include "platform/time/timebase.h"
#include "platform/time/timeout.h"

namespace nQX9713K000::nQXAPAL000 {

using tSleepEfficientTimeout = tTimeout<tTimeWasterSleep, tTimebaseEfficient>;
using tSpinPreciseTimeout = tTimeout<tTimeWasterSpin, tTimebasePrecise>;
using tSleepPreciseTimeout = tTimeout<tTimeWasterSleep, tTimebasePrecise>;

using tSleepEfficientPoller = atut::Poller<tSleepEfficientTimeout, unsigned int>;
using tSpinPrecisePoller = atut::Poller<tSpinPreciseTimeout, unsigned int>;
using tSleepPrecisePoller = atut::Poller<tSleepPreciseTimeout, unsigned int>;

// Engine control: a generation FIFO (peer-to-peer or user) has drained. Predicate: the register
// type's FIFO-is-empty reader. Sleeps 1 ms between evaluations, the shortest sleep the sleeping
// waster makes (plus the timer tick every timeout on the timer adds); 1000 ms on the timer; -52007.
// The aborts wait here under the ioctl mutex: without a sleep they would read the register
// without pause for the whole second.
template <typename Register, typename Owner>
void pollGenerationFifoEmpty(Register& reg, bool (Owner::*isEmpty)(tStatus&), tStatus& status) {
  const tSleepEfficientPoller poller(1000, 1000, kStatusTimeout);
  poller.poll(reg, isEmpty, 1u, 0xFFFFFFFFu, 1000000, true, tSleepEfficientPoller::kConditionEqualsExpected, status);
}

// List mode: the list engine reports the list done. Spins 10 us between evaluations; 10000 us on
// the monotonic counter; -52007.
template <typename Control, typename Owner>
void pollListDone(Control& control, bool (Owner::*isDone)(tStatus&), tStatus& status) {
  const tSpinPrecisePoller poller(10, 10, kStatusTimeout);
  poller.poll(control, isDone, 1u, 0xFFFFFFFFu, 10000, true, tSpinPrecisePoller::kConditionEqualsExpected, status);
}

// Instruction FIFO: the FIFO's user clock toggles (its not-toggling flag reads 0). Sleeps 10 us
// between evaluations; 50000 us on the monotonic counter; -52018.
template <typename Register, typename Owner>
void pollUserClockToggling(Register& reg, bool (Owner::*isNotToggling)(tStatus&), tStatus& status) {
  const tSleepPrecisePoller poller(10, 10, kStatusHardwareFault);
  poller.poll(reg, isNotToggling, 0u, 0xFFFFFFFFu, 50000, true, tSleepPrecisePoller::kConditionEqualsExpected,
              status);
}

} // namespace nQX9713K000::nQXAPAL000
