/*
 * Brings one downstream link up by switching the bus expansion's setup register to its linking
 * value, strobing the attached device's setup, and polling the bus expansion's status until the
 * expected port reports. The setup register drops back to plain enabled only after the link has
 * been confirmed, so each early return after the linking write skips that step. The entry point
 * for callers forwards to the template, which holds the whole sequence.
 */
#include "primitive_framework/endpoint_initializer.h"

#include "platform/status/status_codes.h"
#include "platform/time/pollers.h"

namespace cbak {

using namespace nQX9713K000::nQXAPAL000;

namespace {

constexpr uint32_t kSetupEnabled = 0x0001;
constexpr uint32_t kSetupLinking = 0x0111;

// Both conditions must hold: bit 0 set and bits 4-7 equal to the port. For endpoint 2, 0x21
// passes, while 0x11 is a link on the wrong port and 0x20 is no link.
bool linkUp(nBusExpansionRegMap::tBusExpansionRegMap& busExpansion, uint32_t endpoint, tStatus& status) {
  const uint32_t value = busExpansion.auxStatus.readRegister(status);
  return status.isNotFatal() && (value & 1) != 0 && ((value >> 4) & 0xF) == endpoint;
}

} // namespace

template <class AuxInterfaceMap>
void EndpointInitializer::initializeTemplate(nBusExpansionRegMap::tBusExpansionRegMap& busExpansion,
                                             AuxInterfaceMap& auxInterface, tDownstreamEndpoint endpoint,
                                             tStatus& status) {
  if (status.isFatal()) return;
  busExpansion.auxSetup.writeRegister(kSetupEnabled, status, true);
  busExpansion.auxSetup.writeRegister(kSetupLinking, status, true);
  busExpansion.auxSetup.readRegister(status);
  // Bits 0 and 1 are strobes: the shadow drops them after the write.
  auxInterface.slaveSetup.writeRegister(0x0001, status, true);
  if (status.isFatal()) return;

  // Reads without pause while the limit has not passed, then one confirming read.
  const tSpinPreciseTimeout limit(kLinkTimeoutMs, nQXAPAL200_kTimeUnitMilliseconds, true);
  while (!limit.hasExpired() && status.isNotFatal() && !linkUp(busExpansion, endpoint, status)) {
  }
  if (status.isFatal()) return;
  // This read decides the result however the loop ended, so a link that came up just as the limit
  // passed still counts.
  if (!linkUp(busExpansion, endpoint, status)) {
    if (status.isNotFatal()) status.setCode(kStatusDeviceState, kComponentName, kSourceFile, __LINE__);
    return;
  }
  busExpansion.auxSetup.writeRegister(kSetupEnabled, status, true);
}

// The template body lives in this source file, so another map type needs its own instantiation
// here to link.
template void EndpointInitializer::initializeTemplate<nAuxInterfaceRegMap::tAuxInterfaceRegMap>(
    nBusExpansionRegMap::tBusExpansionRegMap&, nAuxInterfaceRegMap::tAuxInterfaceRegMap&, tDownstreamEndpoint,
    tStatus&);

void EndpointInitializer::initializeDownstreamEndpoint(nBusExpansionRegMap::tBusExpansionRegMap& busExpansion,
                                                       nAuxInterfaceRegMap::tAuxInterfaceRegMap& auxInterface,
                                                       tDownstreamEndpoint endpoint, tStatus& status) {
  initializeTemplate(busExpansion, auxInterface, endpoint, status);
}

} // namespace cbak
