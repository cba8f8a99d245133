// The basecard clock and its reference outputs over the core-baseband endpoint's maps, as a
// bring-up step runs them before the primitive manager exists: the cold bring-up, then what the
// board shows of the clock (the LMK04828's identity and the FPGA clocking status).
//
// No lock: one caller at a time. The endpoint and the registrar outlive it.
#pragma once

#include <stdint.h>

#include "primitive_framework/basecard_clock_primitive.h"
#include "primitive_framework/reference_clock_output_primitive.h"
#include "regmaps/CoreBasebandEndpoint.h"

namespace cbak {

struct tClockReadBack {
  uint16_t productId;
  uint8_t revision;
  uint32_t clockingStatus;
};

class BasecardClockOnEndpoint {
public:
  // expectedProductId and expectedRevision: what the capability record says (types 6 and 7).
  BasecardClockOnEndpoint(nCoreBasebandEndpoint::tCoreBasebandEndpoint& endpoint, uint16_t expectedProductId,
                          uint8_t expectedRevision, rfkyoreserve::iReservationPolicyRegistrar& reservations,
                          tStatus& status);

  // The clock's cold bring-up with the default clock plan.
  void initializeClock(tStatus& status) { clock_.initialize(status); }
  // Both reference outputs off.
  void initializeReferenceOutputs(tStatus& status) { outputs_.initialize(status); }
  // Reads the identity registers and the clocking status (each read refreshes its shadow).
  tClockReadBack readBack(tStatus& status);

  BasecardClockPrimitive& clock() { return clock_; }
  ReferenceClockOutputEnablePrimitive& referenceOutputs() { return outputs_; }

private:
  static BasecardClockConfiguration defaultPlan();

  nCoreBasebandEndpoint::tCoreBasebandEndpoint& endpoint_;
  BasecardClockPrimitive::tDependents dependents_;
  BasecardClockPrimitive clock_;
  ReferenceClockOutputEnablePrimitive outputs_;
};

} // namespace cbak
