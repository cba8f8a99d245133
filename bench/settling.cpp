// The settling service's settle path: 256 components, each with 64-point interpolating tables on
// both timers, settled through a counting settling control. Goals: exactly two settle-time writes
// per change and no heap allocation (else the program fails), and at most twice the time of the
// same lookups done with std::map::find and std::lower_bound and the same two calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "kalsim/kalsim.h"
#include "primitive_framework/settling_timer_handler.h"
#include "ratios.h"
#include "regmaps/WQTTimerRegisters.h"
#include "support/settling_recorder.h"

namespace {

using nQXAPALS100::tStatus;

// Times the settling handler's lookup of settle times for a component and a delta against a map
// and binary search holding the same points. One rig, never freed, keeps both forms of the tables,
// the list of changes and the two controls that count calls, so both benchmarks replay the same
// changes into the same controls. The handler's run compares call and allocation counts from
// before and after its loop, and a mismatch sets a flag that main turns into a failing exit code.
constexpr uint32_t kComponents = 256;
constexpr uint32_t kPoints = 64;
bool gCountWrong = false;

using qxtest::NullContext;
using qxtest::NullTarget;

class CountingControl : public wqtifwprim::SettlingControl {
public:
  CountingControl(tSettlingTimer& timer, tPllCounter& pll, RegisterPoller::PollerStore& pollers, tStatus& status)
      : SettlingControl(timer, pll, 0, 1, pollers, status) {}
  // Only counts the call and keeps the time. A fatal status stops the count, so a failing run
  // comes up short of two calls per change.
  void setSettlingTime(uint32_t time, tStatus& status) override {
    if (status.isFatal()) return;
    ++calls;
    last = time;
  }
  uint64_t calls = 0;
  uint32_t last = 0;
};

struct Rig {
  Rig()
      : accessor(target, context, true), timers(&accessor, 0, 0, 0xFFFFFFFF),
        control0(timers.settlingTimer1, timers.pllCounterA, pollers, status),
        control1(timers.settlingTimer2, timers.pllCounterA, pollers, status), handler(&control0, &control1) {
    for (uint32_t c = 0; c < kComponents; ++c) {
      std::vector<uint32_t> deltas(kPoints), times(kPoints);
      // Deltas rise strictly, which lookup needs for its binary search and a nonzero span.
      // Component 3 gets deltas 3, 1003, up to 63003 and times 53, 90, up to 2384.
      for (uint32_t p = 0; p < kPoints; ++p) {
        deltas[p] = p * 1000 + c;
        times[p] = 50 + p * 37 + c;
      }
      const ConfigV1ki::ComponentUID uid = uidOf(c);
      for (uint8_t timer = 0; timer < 2; ++timer) {
        handler.setSettlingAfterIODelta(uid, times.data(), deltas.data(), kPoints, timer, 0, 1, status);
      }
      Tables& t = reference[uid.orderKey()];
      t.deltas = deltas;
      t.times = times;
    }
    // The changes the runs settle, the same for both.
    for (uint32_t i = 0; i < 4096; ++i) changes.push_back({uidOf((i * 97) % kComponents), (i * 7919u) % 70000u});
  }
  static ConfigV1ki::ComponentUID uidOf(uint32_t c) { return {static_cast<uint16_t>(1 + c / 64), static_cast<uint8_t>(c % 64), 0}; }

  struct Tables {
    std::vector<uint32_t> deltas, times;
  };
  struct Change {
    ConfigV1ki::ComponentUID uid;
    uint32_t delta;
  };

  // Members are initialized in this order, so each must follow what its initializer uses: accessor
  // needs target and context, the controls need status, timers and pollers, and handler points to
  // the controls.
  tStatus status;
  NullTarget target;
  NullContext context;
  qxifw::InstructionTargetMXRM accessor;
  nWQTTimerRegisters::tWQTTimerRegisters timers;
  RegisterPoller::PollerStore pollers;
  CountingControl control0, control1;
  cbak::SettlingTimerHandler handler;
  std::map<uint32_t, Tables> reference;
  // 97 shares no factor with 256, so each run of 256 entries covers every component once. Some
  // deltas fall outside the tables: entry 8 is component 8 with delta 63352, past its last point,
  // 63008.
  std::vector<Change> changes;
};

Rig& rig() {
  static Rig* instance = new Rig;
  return *instance;
}

void BM_SettleAfterIODelta(benchmark::State& state) {
  Rig& r = rig();
  tStatus status;
  // Baselines are taken after rig() has built the tables, and differences are used because the
  // other benchmark adds to the same call counters.
  const uint64_t callsBefore = r.control0.calls + r.control1.calls;
  const uint64_t allocationsBefore = kalsim::heap::allocations();
  size_t i = 0;
  for (auto _ : state) {
    const Rig::Change& change = r.changes[i++ & 4095];
    r.handler.settleAfterIODelta(change.uid, 0, change.delta, status);
  }
  const uint64_t calls = r.control0.calls + r.control1.calls - callsBefore;
  const uint64_t allocated = kalsim::heap::allocations() - allocationsBefore;
  state.counters["writes_per_change"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
  state.counters["allocations"] = static_cast<double>(allocated);
  if (calls != 2 * static_cast<uint64_t>(state.iterations()) || allocated != 0 || status.getCode() != 0) {
    gCountWrong = true;
    state.SkipWithError("settling did not write exactly two times per change without allocating");
  }
}
BENCHMARK(BM_SettleAfterIODelta);

// The anchor: the same lookups on std::map and std::lower_bound, the same interpolation and calls.
uint32_t lookup(const Rig::Tables& t, uint32_t delta) {
  const size_t n = t.deltas.size();
  // Deltas at or beyond either end take the end time. This also keeps k between 1 and n - 1 below,
  // so k - 1 is a valid index.
  if (delta <= t.deltas[0]) return t.times[0];
  if (delta >= t.deltas[n - 1]) return t.times[n - 1];
  const size_t k = static_cast<size_t>(std::lower_bound(t.deltas.begin(), t.deltas.end(), delta) - t.deltas.begin());
  const uint64_t way = delta - t.deltas[k - 1], span = t.deltas[k] - t.deltas[k - 1];
  // Component 0 with delta 1500 gives k = 2, way 500 and span 1000, so 87 + 37 * 500 / 1000 = 105
  // after truncation. The product is taken in 64 bits so that it cannot overflow.
  return t.times[k - 1] + static_cast<uint32_t>(static_cast<uint64_t>(t.times[k] - t.times[k - 1]) * way / span);
}

void BM_StdMapAndLowerBound(benchmark::State& state) {
  Rig& r = rig();
  tStatus status;
  wqtifwprim::SettlingControl* controls[2] = {&r.control0, &r.control1};
  benchmark::DoNotOptimize(controls);
  size_t i = 0;
  for (auto _ : state) {
    const Rig::Change& change = r.changes[i++ & 4095];
    const auto found = r.reference.find(change.uid.orderKey());
    const uint32_t time0 = lookup(found->second, change.delta);
    // The handler was given one table per timer, so the same lookup is repeated here to match its
    // work.
    const uint32_t time1 = lookup(found->second, change.delta);
    controls[0]->setSettlingTime(time0, status);
    controls[1]->setSettlingTime(time1, status);
  }
}
BENCHMARK(BM_StdMapAndLowerBound);

} // namespace

int main(int argc, char** argv) {
  const int code = qxbench::runWithRatios(
      argc, argv,
      {qxbench::counter("settle-time writes per change (goal 2)", "BM_SettleAfterIODelta", "writes_per_change"),
       qxbench::pair("settleAfterIODelta / std::map::find + std::lower_bound, goal <= 2", "BM_SettleAfterIODelta",
                     "BM_StdMapAndLowerBound")});
  return code != 0 ? code : (gCountWrong ? 1 : 0);
}
