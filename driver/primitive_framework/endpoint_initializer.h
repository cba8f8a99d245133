// Brings up the auxiliary-bus link from an FPGA endpoint's bus expansion to one CPLD behind it:
// resets and enables the endpoint's side, pulses the CPLD's setup, waits up to 5 ms (busy) for the
// endpoint to report the link up on the expected downstream port, and releases the enables. No
// state of its own; it works on the two maps it is given, which its caller owns and serialises.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "regmaps/AuxInterfaceRegMap.h"
#include "regmaps/BusExpansionRegMap.h"

namespace cbak {

class EndpointInitializer {
public:
  using tStatus = nQXAPALS100::tStatus;
  static constexpr char kSourceFile[] = "source/shared/cbak/CPLDInitializer/EndpointInitializer";
  static constexpr uint64_t kLinkTimeoutMs = 5;

  // The bus expansion's downstream port the CPLD is attached to (bits 4-7 of its status).
  enum tDownstreamEndpoint : uint32_t { kDownstreamEndpoint1 = 1, kDownstreamEndpoint2 = 2 };

  // -52024 when no CPLD answers on the port within the limit (the enables are then left set).
  static void initializeDownstreamEndpoint(nBusExpansionRegMap::tBusExpansionRegMap& busExpansion,
                                           nAuxInterfaceRegMap::tAuxInterfaceRegMap& auxInterface,
                                           tDownstreamEndpoint endpoint, tStatus& status);

  template <class AuxInterfaceMap>
  static void initializeTemplate(nBusExpansionRegMap::tBusExpansionRegMap& busExpansion, AuxInterfaceMap& auxInterface,
                                 tDownstreamEndpoint endpoint, tStatus& status);
};

} // namespace cbak
