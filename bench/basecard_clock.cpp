// The basecard clock's reference switches on the simulated board, by commit messages: each switch
// makes exactly the accesses counted by hand (the writes of what changed, the clocking-control
// refresh and the lock check of the re-lock), and a commit of unchanged settings reaches no register
// and costs at most one register write through the same mapped accessor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "board/board.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "primitive_framework/basecard_clock_primitive.h"
#include "qxkal/kal.h"
#include "ratios.h"
#include "routing_reservation/reservation/device_activity_access_manager.h"
#include "routing_reservation/reservation/reservation_manager.h"

namespace {

using nQXAPALS100::tStatus;
using Settings = BasecardConfigV1ki::ReferenceClockSourceSettings;

constexpr int32_t kFailure = -1074097800;

// Passes every access on to the board's window and counts it.
class CountingAccessor : public qxvyr::kernel::IIoAccessor {
public:
  explicit CountingAccessor(qxvyr::kernel::IIoAccessor* inner) : inner_(inner) {}
  uint32_t read32(uint32_t offset, tStatus& status) override {
    ++reads;
    return inner_->read32(offset, status);
  }
  void write32(uint32_t offset, uint32_t value, tStatus& status) override {
    ++writes;
    inner_->write32(offset, value, status);
  }
  uint64_t reads = 0;
  uint64_t writes = 0;

private:
  qxvyr::kernel::IIoAccessor* inner_;
};

void idle(rfkyoreserve::ReservationClientID, bool, tStatus&) {}

// The board with its register window mapped, the clock's maps on a counting accessor over it, and
// the clock after its cold bring-up.
struct ClockRig {
  ClockRig() {
    kalsim::reset();
    function = simulated.pci().attach();
    physical = kalsim::pci::barAddress(function, 0);
    bar = static_cast<volatile uint8_t*>(nQXKAL230_mapPhysicalToKernel(physical, simulated.pci().bar0Size(), 0));
    window.emplace(0x30000, physical + 0x10000, bar + 0x10000, false);
    bus.emplace(&*window);
    lmk.emplace(&*bus, 0x11000, 0, 0xFFFFFFFF);
    cpld.emplace(&*bus, 0x10800, 0, 0xFFFFFFFF);
    core.emplace(&*bus, 0x10000, 0, 0xFFFFFFFF);
    jesd.emplace(&*bus, 0x12000, 0, 0xFFFFFFFF);
    cbak::BasecardClockConfiguration configuration;
    cbak::initializeDefaultClockConfiguration(configuration);
    clock = std::make_unique<cbak::BasecardClockPrimitive>(configuration, *lmk, *cpld, *core, *jesd, 0x0006, 7,
                                                           dependents, manager, status);
    clock->initialize(status);
  }
  ~ClockRig() {
    clock.reset();
    jesd.reset();
    core.reset();
    cpld.reset();
    lmk.reset();
    bus.reset();
    window.reset();
    nQXKAL230_unmapPhysicalFromKernel(const_cast<uint8_t*>(bar), 0);
    simulated.pci().detach();
  }
  // The deployed settings, then the commit message.
  void commit(const Settings& settings) {
    clock->referencePolicy().setCoercedSettings(settings);
    static const ConfigV1_MessageType commitType{cbak::kMessageCommit};
    clock->ConfigV1_sendMessage(0, commitType, status);
  }

  board::Board simulated;
  kalsim::pci::Function* function = nullptr;
  uint64_t physical = 0;
  volatile uint8_t* bar = nullptr;
  std::optional<qxvyr::IoAccessorMappedPci> window;
  std::optional<CountingAccessor> bus;
  std::optional<nLmk04828RegMap::tLmk04828RegMap> lmk;
  std::optional<nBbCtrlCpldRegMap::tBbCtrlCpldRegMap> cpld;
  std::optional<nCoreBasebandRegMap::tCoreBasebandRegMap> core;
  std::optional<nJesdMgtControlRegMap::tJesdMgtControlRegMap> jesd;
  rfkyoreserve_impl::DeviceActivityAccessManager activities{kFailure, kFailure, kFailure, kFailure, kFailure};
  rfkyoreserve_impl::ReservationManager manager{&activities, idle, kFailure, kFailure, kFailure, kFailure, kFailure};
  cbak::BasecardClockPrimitive::tDependents dependents;
  tStatus status;
  std::unique_ptr<cbak::BasecardClockPrimitive> clock;
};

// Counted by hand, per switch between Onboard (2048) and RefIn at 100 MHz: the selection with its
// strobe, the oscillator power and the reference divider's low byte written; the FPGA clocking
// control refreshed and the clocking status read by the re-lock, which finds the clocks locked.
constexpr uint64_t kWritesPerSwitch = 3;
constexpr uint64_t kReadsPerSwitch = 2;

const Settings kOnboard{Settings::kOnboard, 2048, 0};
const Settings kRefIn{Settings::kRefIn, 2048, 100000000};

void BM_ReferenceSwitch(benchmark::State& state) {
  ClockRig rig;
  uint64_t switches = 0;
  const uint64_t reads = rig.bus->reads, writes = rig.bus->writes;
  for (auto _ : state) {
    rig.commit(kRefIn);
    rig.commit(kOnboard);
    switches += 2;
  }
  const double perSwitch =
      static_cast<double>(rig.bus->reads - reads + rig.bus->writes - writes) / static_cast<double>(switches);
  state.counters["accesses_per_switch"] = perSwitch;
  state.counters["counted_by_hand"] = static_cast<double>(kWritesPerSwitch + kReadsPerSwitch);
  state.counters["accesses_over_counted"] = perSwitch / static_cast<double>(kWritesPerSwitch + kReadsPerSwitch);
  if (rig.status.getCode() != 0 || rig.bus->writes - writes != switches * kWritesPerSwitch ||
      rig.bus->reads - reads != switches * kReadsPerSwitch) {
    state.SkipWithError("a reference switch made other accesses than the ones counted by hand");
  }
}
BENCHMARK(BM_ReferenceSwitch);

// The deployed settings equal the applied ones: nothing reaches the board.
void BM_UnchangedCommit(benchmark::State& state) {
  ClockRig rig;
  const uint64_t accesses = rig.bus->reads + rig.bus->writes;
  for (auto _ : state) {
    rig.commit(kOnboard);
  }
  if (rig.status.getCode() != 0 || rig.bus->reads + rig.bus->writes != accesses) {
    state.SkipWithError("an unchanged commit reached the board");
  }
}
BENCHMARK(BM_UnchangedCommit);

// The anchor: one register write through the same mapped accessor.
void BM_OneRegisterWrite(benchmark::State& state) {
  ClockRig rig;
  auto& loop = rig.cpld->clockingControl.pllLoopControl;
  for (auto _ : state) {
    loop.writeRegister(0x2, rig.status, true);
  }
  if (rig.status.getCode() != 0) state.SkipWithError("the write failed");
}
BENCHMARK(BM_OneRegisterWrite);

} // namespace

int main(int argc, char** argv) {
  return qxbench::runWithRatios(argc, argv, {
      qxbench::counter("reference switch accesses / counted by hand (goal 1.00)", "BM_ReferenceSwitch",
                       "accesses_over_counted"),
      qxbench::pair("unchanged commit / one register write (goal <= 1.0)", "BM_UnchangedCommit",
                    "BM_OneRegisterWrite"),
  });
}
