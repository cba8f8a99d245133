/*
 * Runs the clock primitive with an empty dependents list, so a re-lock started through it stops at
 * the FPGA clocking and reaches no other primitive. The clock, the outputs and the read-back all
 * work on the same endpoint maps, held by reference.
 */
#include "primitive_framework/basecard_clock_bringup.h"

namespace cbak {

BasecardClockConfiguration BasecardClockOnEndpoint::defaultPlan() {
  BasecardClockConfiguration plan;
  return initializeDefaultClockConfiguration(plan);
}

// dependents_ has to live as long as clock_, which keeps a reference to the list and not a copy.
BasecardClockOnEndpoint::BasecardClockOnEndpoint(nCoreBasebandEndpoint::tCoreBasebandEndpoint& endpoint,
                                                 uint16_t expectedProductId, uint8_t expectedRevision,
                                                 rfkyoreserve::iReservationPolicyRegistrar& reservations,
                                                 tStatus& status)
    : endpoint_(endpoint), dependents_(),
      clock_(defaultPlan(), endpoint.lmk04828, endpoint.controlCpld, endpoint.coreBaseband, endpoint.jesdControl,
             expectedProductId, expectedRevision, dependents_, reservations, status),
      outputs_(endpoint.controlCpld, reservations, status) {}

tClockReadBack BasecardClockOnEndpoint::readBack(tStatus& status) {
  tClockReadBack back{};
  auto& lmk = endpoint_.lmk04828;
  const uint32_t high = lmk.productIdMSBReg.readRegister(status) & 0xFF;
  const uint32_t low = lmk.productIdLSBReg.readRegister(status) & 0xFF;
  // Each register supplies one byte: 0x12 and 0x34 give 0x1234. A failed read shows only in
  // status, so check that before using the fields.
  back.productId = static_cast<uint16_t>((high << 8) | low);
  back.revision = static_cast<uint8_t>(lmk.revisionIdReg.readRegister(status));
  back.clockingStatus = endpoint_.coreBaseband.clockingStatus.readRegister(status);
  return back;
}

} // namespace cbak
