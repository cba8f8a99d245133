#include <array>
#include <atomic>
#include <mutex>

#include "kalsim/kalsim.h"
#include "fault_points.h"
#include "thread_counts.h"

namespace kalsim::faults {
namespace {

// A point's plan, under gLock. The calls through a point are counted per thread (thread_counts.h);
// while a plan is armed the calls also take a number under the lock, from 1 at the arming on, which
// picks the call that fails. A call that finds the plan disarmed is one before the arming (or after
// the plan's one fault), and no plan picks it.
struct Plan {
  uint64_t nth = 0;       // the numbered call that fails
  uint64_t numbered = 0;  // calls numbered since the arming
  bool sticky = false;    // every numbered call from nth on fails
  int32_t code = nQXKAL_kStatusKernelFailure;
  uint64_t base = 0;      // the point's count at the last clear
};

std::mutex gLock;
std::array<Plan, static_cast<size_t>(FaultPoint::Count)> gPlans;

size_t indexOf(FaultPoint point) { return static_cast<size_t>(point); }
Plan& plan(FaultPoint point) { return gPlans[indexOf(point)]; }
std::atomic<bool>& armed(FaultPoint point) { return detail::gArmed[indexOf(point)]; }

void arm(FaultPoint point, uint64_t nth, int32_t code, bool sticky) {
  std::lock_guard<std::mutex> guard(gLock);
  Plan& p = plan(point);
  p.nth = nth;
  p.numbered = 0;
  p.sticky = sticky;
  p.code = code;
  armed(point).store(nth != 0, std::memory_order_release);
}

// Under gLock.
void reset(FaultPoint point) {
  Plan& p = plan(point);
  armed(point).store(false, std::memory_order_relaxed);
  p.nth = 0;
  p.numbered = 0;
  p.sticky = false;
  p.code = nQXKAL_kStatusKernelFailure;
  p.base = kalsim::detail::sumOver(indexOf(point));
}

} // namespace

void failNth(FaultPoint point, uint64_t nth, int32_t code) { arm(point, nth, code, false); }
void failFrom(FaultPoint point, uint64_t nth, int32_t code) { arm(point, nth, code, true); }

void clear(FaultPoint point) {
  std::lock_guard<std::mutex> guard(gLock);
  reset(point);
}

void clearAll() {
  std::lock_guard<std::mutex> guard(gLock);
  for (size_t i = 0; i < gPlans.size(); ++i) reset(static_cast<FaultPoint>(i));
}

uint64_t calls(FaultPoint point) {
  std::lock_guard<std::mutex> guard(gLock);
  return kalsim::detail::sumOver(indexOf(point)) - plan(point).base;
}

namespace detail {

std::atomic<bool> gArmed[static_cast<size_t>(FaultPoint::Count)] = {};

bool failArmed(FaultPoint point, int32_t* code) {
  Plan& p = plan(point);
  std::lock_guard<std::mutex> guard(gLock);
  if (!armed(point).load(std::memory_order_relaxed)) return false;
  const uint64_t call = ++p.numbered;
  const bool fail = call == p.nth || (p.sticky && call > p.nth);
  // A plan of one fault has no call left to pick once it fired.
  if (!p.sticky && call >= p.nth) armed(point).store(false, std::memory_order_relaxed);
  if (fail && code != nullptr) *code = p.code;
  return fail;
}

} // namespace detail

bool shouldFail(FaultPoint point, int32_t* code) { return detail::fails(point, code); }

} // namespace kalsim::faults
