#include <array>
#include <mutex>

#include "kalsim/kalsim.h"

namespace kalsim::faults {
namespace {

struct Plan {
  uint64_t calls = 0;
  uint64_t failAt = 0; // absolute call number that fails; 0 none
  bool sticky = false; // every call from failAt on fails
  int32_t code = nQXKAL_kStatusKernelFailure;
};

std::mutex gLock;
std::array<Plan, static_cast<size_t>(FaultPoint::Count)> gPlans;

Plan& plan(FaultPoint point) { return gPlans[static_cast<size_t>(point)]; }

void arm(FaultPoint point, uint64_t nth, int32_t code, bool sticky) {
  std::lock_guard<std::mutex> guard(gLock);
  Plan& p = plan(point);
  p.failAt = nth == 0 ? 0 : p.calls + nth;
  p.sticky = sticky;
  p.code = code;
}

} // namespace

void failNth(FaultPoint point, uint64_t nth, int32_t code) { arm(point, nth, code, false); }
void failFrom(FaultPoint point, uint64_t nth, int32_t code) { arm(point, nth, code, true); }

void clear(FaultPoint point) {
  std::lock_guard<std::mutex> guard(gLock);
  plan(point) = Plan{};
}

void clearAll() {
  std::lock_guard<std::mutex> guard(gLock);
  gPlans.fill(Plan{});
}

uint64_t calls(FaultPoint point) {
  std::lock_guard<std::mutex> guard(gLock);
  return plan(point).calls;
}

bool shouldFail(FaultPoint point, int32_t* code) {
  std::lock_guard<std::mutex> guard(gLock);
  Plan& p = plan(point);
  const uint64_t call = ++p.calls;
  const bool fail = p.failAt != 0 && (call == p.failAt || (p.sticky && call > p.failAt));
  if (fail && code != nullptr) *code = p.code;
  return fail;
}

} // namespace kalsim::faults
