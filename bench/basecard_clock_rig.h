// The simulated board with its register window mapped, the basecard clock's maps on a counting
// accessor over it, and the clock made (not yet initialized): what the clock and JESD link
// benchmarks run on. Taken down in reverse.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "board/board.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "primitive_framework/basecard_clock_primitive.h"
#include "qxkal/kal.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "routing_reservation/reservation/device_activity_access_manager.h"
#include "routing_reservation/reservation/reservation_manager.h"

namespace qxbench {

// Handed to both reservation classes wherever they take an error code. It is inline so that
// several benchmarks can include this header.
inline constexpr int32_t kClockRigFailure = -1074097800;

// Passes every access on to the board's window and counts it.
class CountingAccessor : public qxvyr::kernel::IIoAccessor {
public:
  // Borrows the inner accessor, which must outlive this one.
  explicit CountingAccessor(qxvyr::kernel::IIoAccessor* inner) : inner_(inner) {}
  // Counted before it is passed on, so an access that fails is counted too. The same holds for
  // writes.
  uint32_t read32(uint32_t offset, nQXAPALS100::tStatus& status) override {
    ++reads;
    return inner_->read32(offset, status);
  }
  void write32(uint32_t offset, uint32_t value, nQXAPALS100::tStatus& status) override {
    ++writes;
    inner_->write32(offset, value, status);
  }
  uint64_t accesses() const { return reads + writes; }
  // Running totals that nothing here sets back, so they include the accesses of the clock's
  // initialization. A benchmark notes them after its setup and subtracts, as BM_ReferenceSwitch
  // does.
  uint64_t reads = 0;
  uint64_t writes = 0;

private:
  qxvyr::kernel::IIoAccessor* inner_;
};

inline void idleReservation(rfkyoreserve::ReservationClientID, bool, nQXAPALS100::tStatus&) {}

// Several benchmarks in one process each build their own rig, so the simulated platform is reset
// at both ends. The members are public because the benchmarks work on the bus, the maps and the
// clock directly.
struct BasecardClockRig {
  // `virtualTime`: the platform clock runs on virtual time while the rig stands.
  explicit BasecardClockRig(bool virtualTime) {
    kalsim::reset();
    if (virtualTime) kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    function = simulated.pci().attach();
    physical = kalsim::pci::barAddress(function, 0);
    bar = static_cast<volatile uint8_t*>(nQXKAL230_mapPhysicalToKernel(physical, simulated.pci().bar0Size(), 0));
    window.emplace(0x30000, physical + 0x10000, bar + 0x10000, false);
    // The maps below are built on this accessor and not on the window, so that the clock's
    // register accesses are counted. An access made directly on window would bypass the counts.
    bus.emplace(&*window);
    // The four maps share the one bus and differ in their base address, the second argument.
    lmk.emplace(&*bus, 0x11000, 0, 0xFFFFFFFF);
    cpld.emplace(&*bus, 0x10800, 0, 0xFFFFFFFF);
    core.emplace(&*bus, 0x10000, 0, 0xFFFFFFFF);
    jesd.emplace(&*bus, 0x12000, 0, 0xFFFFFFFF);
    cbak::BasecardClockConfiguration configuration;
    cbak::initializeDefaultClockConfiguration(configuration);
    // Made last, because it takes the filled configuration, all four maps, the reservation manager
    // and the status. The caller still has to call initialize, as ClockRig does in its
    // constructor.
    clock = std::make_unique<cbak::BasecardClockPrimitive>(configuration, *lmk, *cpld, *core, *jesd, 0x0006, 7,
                                                           dependents, manager, status);
  }
  // Each object goes before the one it was built on. The BAR is unmapped only when no accessor is
  // left to use it, and the function is detached after that.
  ~BasecardClockRig() {
    clock.reset();
    jesd.reset();
    core.reset();
    cpld.reset();
    lmk.reset();
    bus.reset();
    window.reset();
    // The cast removes volatile, which the unmap call's parameter does not take.
    nQXKAL230_unmapPhysicalFromKernel(const_cast<uint8_t*>(bar), 0);
    simulated.pci().detach();
    kalsim::reset();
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
  // Has to stay above manager, which is given its address: members are constructed in the order of
  // declaration and destroyed in reverse.
  rfkyoreserve_impl::DeviceActivityAccessManager activities{kClockRigFailure, kClockRigFailure, kClockRigFailure,
                                                            kClockRigFailure, kClockRigFailure};
  rfkyoreserve_impl::ReservationManager manager{&activities,       idleReservation,  kClockRigFailure,
                                                kClockRigFailure,  kClockRigFailure, kClockRigFailure,
                                                kClockRigFailure};
  cbak::BasecardClockPrimitive::tDependents dependents;
  // Shared by the clock's construction and the benchmark's later calls, so one check at the end of
  // a benchmark covers setup as well.
  nQXAPALS100::tStatus status;
  std::unique_ptr<cbak::BasecardClockPrimitive> clock;
};

} // namespace qxbench
