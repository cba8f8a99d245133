// A device on the bus taken through the platform's transitions, a route programmed through a
// session's requests, and the FPGA claims of fpga_claims.h.
#pragma once

#include <cstdint>
#include <vector>

#include "fpga_claims.h"
#include "routing_reservation/routing/routing_resources.h"

namespace qxtest {

class DeviceLifecycleTest : public FpgaClaimsTest {
protected:
  bool transition(uint32_t target, uint32_t mode = 1) {
    nQXAPALS100::tStatus status;
    return device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), target, mode, false, status);
  }

  // The route 10 -> 200 calculated, reserved and programmed through the file's session; the first
  // failing request's status.
  int32_t route(kalsim::user::File& file) {
    const qxark::RouteCalculationSeedBase seeds[] = {{10, 0, 0, {0, 0, 0}}};
    const uint32_t targets[] = {200};
    std::vector<qxark::RoutePossibilityBase> routes(8);
    claimops::routing_calculateRoute::Response calculated;
    const int32_t status = send<claimops::routing_calculateRoute>(
        file,
        {7, reinterpret_cast<uint64_t>(seeds), 1, reinterpret_cast<uint64_t>(targets), 1, 0,
         reinterpret_cast<uint64_t>(routes.data()), static_cast<uint32_t>(routes.size()), 0},
        calculated);
    if (status != 0) return status;
    if (calculated.routeCount == 0) return 1;
    qxark::RouteConflict conflicts[4] = {};
    const uint32_t id = routes[0].routeID;
    if (const int32_t reserved =
            send<claimops::routing_reserveRoute>(file, {id, reinterpret_cast<uint64_t>(conflicts), 4, 0}))
      return reserved;
    return send<claimops::routing_programRoute>(file, {id, 0});
  }
};

} // namespace qxtest
