// The basecard's cold and warm bring-up through the basecard-only manager on the simulated board
// with every delay 0: the virtual time of each against the mandated waits (cold 510 + 0.2 + 25 + 5 +
// 19 = 559.2 ms, warm 0.2 + 25 + 19 = 44.2 ms), and the wall time of both against their virtual time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "board/board.h"
#include "board_description/register_map_collection.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "qxkal/kal.h"
#include "ratios.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "routing_reservation/reservation/device_activity_access_manager.h"
#include "routing_reservation/reservation/reservation_manager.h"
#include "support/basecard_manager.h"

namespace {

using nQXAPALS100::tStatus;

constexpr int32_t kFailure = -1074097800;
constexpr double kColdNs = 559.2e6;
constexpr double kWarmNs = 44.2e6;

// The reservation manager needs a callback. This one does nothing and leaves the status as it was.
void idle(rfkyoreserve::ReservationClientID, bool, tStatus&) {}

// Set when a run misses a goal: the program then fails.
bool goalMissed = false;

// The constructor builds from the board upwards: attached function, mapped BAR, accessors,
// register maps, manager. The optionals make this possible, because their arguments, such as the
// BAR address, exist only once the body runs.
struct BringUpRig {
  BringUpRig() {
    kalsim::reset();
    // The bring-up's waits then advance the simulated clock instead of holding up the thread,
    // which is what lets wall time be compared with virtual time.
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    function = simulated.pci().attach();
    physical = kalsim::pci::barAddress(function, 0);
    bar = static_cast<volatile uint8_t*>(nQXKAL230_mapPhysicalToKernel(physical, simulated.pci().bar0Size(), 0));
    // The physical and the mapped address must be shifted by the same 0x10000, since both name the
    // window's first byte. The second accessor covers BAR 0 from its start.
    window.emplace(0x30000, physical + 0x10000, bar + 0x10000, false);
    whole.emplace(simulated.pci().bar0Size(), physical, bar, false);
    maps.emplace(&*whole, &*window, 0x7713, status);
    manager.emplace(&reservations, maps->getAd9695Rev2RegMap());
    // The capabilities are passed by position and are not in numerical order: 6, 7, 2, 3, 4, 16,
    // 17. Sorting them would hand the manager the wrong values.
    const board::CapabilityRecordConfig& r = simulated.config().capabilityRecord;
    manager->configure(*maps, {r.capability6, r.capability7, r.capability2, r.capability3, r.capability4,
                               r.capability16, r.capability17});
    manager->createPrimitives(status);
  }
  // Takes things down in reverse, so that nothing outlives what it points to: the manager goes
  // before the maps, the maps before the accessors, and the mapping before the function is
  // detached.
  ~BringUpRig() {
    manager.reset();
    maps.reset();
    whole.reset();
    window.reset();
    nQXKAL230_unmapPhysicalFromKernel(const_cast<uint8_t*>(bar), 0);
    simulated.pci().detach();
    kalsim::reset();
  }
  // Makes the board disappear for 1 ms and waits until it is back. Virtual time has to be pushed
  // on by hand here, 1000000 ns a turn, or the loop would not end.
  void reload() {
    simulated.reload().setAbsentMs(1);
    simulated.reload().begin(0x20081713, 0x14070816, "bench");
    while (simulated.reload().absent()) kalsim::clock::advanceNs(1000000);
  }

  board::Board simulated;
  kalsim::pci::Function* function = nullptr;
  uint64_t physical = 0;
  volatile uint8_t* bar = nullptr;
  std::optional<qxvyr::IoAccessorMappedPci> window;
  std::optional<qxvyr::IoAccessorMappedPci> whole;
  tStatus status;
  std::optional<nQX9713K000::RegisterMapCollection> maps;
  // Declared before reservations, which takes its address, and so also destroyed after it.
  rfkyoreserve_impl::DeviceActivityAccessManager activities{kFailure, kFailure, kFailure, kFailure, kFailure};
  rfkyoreserve_impl::ReservationManager reservations{&activities, idle, kFailure, kFailure, kFailure, kFailure,
                                                      kFailure};
  std::optional<qxtest::BasecardManager> manager;
};

// Each iteration times a cold bring-up, reloads the board and times a warm one. The reload lies
// between the two measured spans, so it counts in neither the virtual nor the wall time.
void BM_ColdThenWarm(benchmark::State& state) {
  BringUpRig rig;
  uint64_t runs = 0;
  uint64_t coldNs = 0;
  uint64_t warmNs = 0;
  double wallNs = 0;
  for (auto _ : state) {
    const auto wallStart = std::chrono::steady_clock::now();
    uint64_t start = kalsim::clock::peekNs();
    rig.manager->initialize(rig.status);
    coldNs += kalsim::clock::peekNs() - start;
    const auto wallReload = std::chrono::steady_clock::now();
    rig.reload();
    const auto wallWarm = std::chrono::steady_clock::now();
    start = kalsim::clock::peekNs();
    rig.manager->reinitialize(rig.status);
    warmNs += kalsim::clock::peekNs() - start;
    const auto wallEnd = std::chrono::steady_clock::now();
    wallNs += std::chrono::duration<double, std::nano>((wallReload - wallStart) + (wallEnd - wallWarm)).count();
    ++runs;
  }
  const double cold = static_cast<double>(coldNs) / static_cast<double>(runs);
  const double warm = static_cast<double>(warmNs) / static_cast<double>(runs);
  state.counters["cold_over_waits"] = cold / kColdNs;
  state.counters["warm_over_waits"] = warm / kWarmNs;
  // One run at exactly the mandated waits is 559.2 + 44.2 = 603.4 ms of virtual time, so the goal
  // of 0.05 allows about 30 ms of wall time. This ratio is reported only and does not set
  // goalMissed.
  state.counters["wall_over_virtual"] = wallNs / static_cast<double>(coldNs + warmNs);
  // The rig's one status serves setup and all iterations and is looked at here, once. A failure is
  // reported ahead of the times, which would mean little after it. The limits come to 1.02 * 559.2
  // = 570.4 ms cold and 1.05 * 44.2 = 46.4 ms warm.
  if (rig.status.getCode() != 0) {
    goalMissed = true;
    state.SkipWithError("a bring-up failed");
  } else if (cold > 1.02 * kColdNs || warm > 1.05 * kWarmNs) {
    goalMissed = true;
    state.SkipWithError("a bring-up took more virtual time than its goal");
  }
}
BENCHMARK(BM_ColdThenWarm)->Unit(benchmark::kMillisecond);

} // namespace

// The comparison binds tighter than the ||, which in turn binds tighter than the ?:. The
// benchmarks therefore run first and goalMissed is read afterwards, and either failure gives exit
// code 1.
int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::counter("cold bring-up virtual time / 559.2 ms of waits (goal <= 1.02)", "BM_ColdThenWarm",
                       "cold_over_waits"),
      qxbench::counter("warm bring-up virtual time / 44.2 ms of waits (goal <= 1.05)", "BM_ColdThenWarm",
                       "warm_over_waits"),
      qxbench::counter("cold + warm wall time / their virtual time (goal <= 0.05)", "BM_ColdThenWarm",
                       "wall_over_virtual"),
  }) != 0 || goalMissed ? 1 : 0;
}
