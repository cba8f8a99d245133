// Reservation: one client reserves and releases this device's five policies (two exclusive, the
// single-settings clock source and the two multiple-settings clock exports, the client's settings
// deployed on all three) through its reservation client, against five finds of the same IDs in a
// std::map, in one run. Goal: a pair costs at most 20 times the five finds. After the first pair
// no pair may allocate from the driver heap: the benchmark stops with an error when one does, and
// the program exits with 1.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>

#include "kalsim/kalsim.h"
#include "ratios.h"
#include "routing_reservation/reservation/exclusive_reservation_policy.h"
#include "routing_reservation/reservation/reservation_client.h"
#include "routing_reservation/reservation/shared_reservation_policy.h"

namespace {

using BasecardConfigV1ki::ReferenceClockSourceSettings;
using nQXAPALS100::tStatus;
using rfkyoreserve::kExclusiveResourceHeld;
using rfkyoreserve::kReferenceClockConflict;
using rfkyoreserve::kReservationFailure;
using ClockPolicy = rfkyoreserve_impl::SharedReservationSingleSettingsDeployPolicy<ReferenceClockSourceSettings>;
using ExportPolicy = rfkyoreserve_impl::SharedReservationMultipleSettingsDeployPolicy<bool>;

// Set when a pair allocated after the first: the program then exits with 1.
bool gAllocationCheckFailed = false;

uint64_t driverAllocations() { return kalsim::faults::calls(kalsim::FaultPoint::Allocation); }

// The device's composite with its five policies registered (IDs 1 to 5) and one client holding
// settings on the three shared ones.
struct Device {
  tStatus status;
  rfkyoreserve_impl::ReservationClientExternalResources resources{kReservationFailure, kReservationFailure,
                                                                  kReservationFailure, kReservationFailure,
                                                                  kReservationFailure, kReservationFailure, true};
  rfkyoreserve_impl::ExclusiveReservationPolicy adc{"QX-KWAL Exclusive Resource", kExclusiveResourceHeld,
                                                    kReservationFailure, kReservationFailure, kReservationFailure,
                                                    kReservationFailure, kReservationFailure, status};
  rfkyoreserve_impl::ExclusiveReservationPolicy dac{"QX-KWEG Exclusive Resource", kExclusiveResourceHeld,
                                                    kReservationFailure, kReservationFailure, kReservationFailure,
                                                    kReservationFailure, kReservationFailure, status};
  ClockPolicy clock{"Reference Clock Source", kReservationFailure, kReservationFailure, kReservationFailure,
                    kReservationFailure, kReservationFailure, kReferenceClockConflict, status};
  ExportPolicy refOut{"Reference Clock Export To Ref Out", kReservationFailure, kReservationFailure,
                      kReservationFailure, kReservationFailure, kReservationFailure, status};
  ExportPolicy calSynth{"Reference Clock Export To Cal Synth", kReservationFailure, kReservationFailure,
                        kReservationFailure, kReservationFailure, kReservationFailure, status};
  // In place: a driver object is deleted by the driver's own delete, never the program's.
  std::optional<rfkyoreserve_impl::ReservationClient> client;
  rfkyoreserve::PolicyList all;

  Device() {
    for (rfkyoreserve::iReservationPolicy* policy :
         std::initializer_list<rfkyoreserve::iReservationPolicy*>{&adc, &dac, &clock, &refOut, &calSynth}) {
      all.push_back(resources.getReservationManager().registerPolicy(policy, status), status);
    }
    client.emplace("session", resources, status);
    const rfkyoreserve::ReservationClientID id = client->getReservationClientID();
    clock.deploySettings(id, {ReferenceClockSourceSettings::kRefIn, 0, 10000000}, status);
    refOut.deploySettings(id, true, status);
    calSynth.deploySettings(id, false, status);
  }
};

// One pair: the five policies reserved as one list, then released.
void reserveAndRelease(Device& device, rfkyoreserve::DirtinessList& dirtiness, tStatus& status) {
  rfkyoreserve::ReserveErrorInfo error{};
  device.client->reserve(device.all, dirtiness, error, status);
  device.client->release(device.all, status);
}

std::map<uint32_t, void*> makeAnchor(Device& device) {
  std::map<uint32_t, void*> anchor;
  for (uint32_t id = 1; id <= 5; ++id) anchor.emplace(id, &device);
  return anchor;
}

void BM_ClientReservesAndReleasesFivePolicies(benchmark::State& state) {
  kalsim::reset();
  Device device;
  rfkyoreserve::DirtinessList dirtiness;
  tStatus status = device.status;
  reserveAndRelease(device, dirtiness, status);
  const uint64_t allocationsAfterFirst = driverAllocations();
  for (auto _ : state) {
    reserveAndRelease(device, dirtiness, status);
    benchmark::DoNotOptimize(dirtiness.data());
  }
  const uint64_t perPairAllocations = driverAllocations() - allocationsAfterFirst;
  state.counters["allocations_after_first"] = static_cast<double>(perPairAllocations);
  if (status.isFatal()) state.SkipWithError("a reservation failed");
  if (perPairAllocations != 0) {
    gAllocationCheckFailed = true;
    state.SkipWithError("a reserve and release pair allocated from the driver heap after the first");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ClientReservesAndReleasesFivePolicies);

void BM_StdMapFiveFinds(benchmark::State& state) {
  kalsim::reset();
  Device device;
  const std::map<uint32_t, void*> anchor = makeAnchor(device);
  for (auto _ : state) {
    for (const rfkyoreserve::ReservationPolicyID& id : device.all) benchmark::DoNotOptimize(anchor.find(id.value));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_StdMapFiveFinds);

} // namespace

int main(int argc, char** argv) {
  const int code = qxbench::runWithRatios(argc, argv, {
      qxbench::pair("reserve and release of five policies / five std::map finds (goal <= 20)",
                    "BM_ClientReservesAndReleasesFivePolicies", "BM_StdMapFiveFinds"),
  });
  return gAllocationCheckFailed ? 1 : code;
}
