// The settings a client deploys on the reference clock source policy.
#pragma once

#include <stdint.h>

namespace BasecardConfigV1ki {

struct ReferenceClockSourceSettings {
  enum Source : uint32_t { kOnboard = 0, kRefIn = 1, kPxi = 2, kRefIn2 = 3, kPxiMaster = 4 };

  uint32_t source;
  int32_t calDac;
  uint32_t freq;

  // Same source, and what matters for it: the calibration DAC value of the onboard and PXI-master
  // sources, the frequency of the external ones. Values with an unknown source are never equal.
  bool operator==(const ReferenceClockSourceSettings& other) const;
};

} // namespace BasecardConfigV1ki
