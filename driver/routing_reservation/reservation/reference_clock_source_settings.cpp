/*
 * Compares two settings by source and then by the one value that source uses; a difference in the
 * other value is ignored.
 */
#include "routing_reservation/reservation/reference_clock_source_settings.h"

namespace BasecardConfigV1ki {

bool ReferenceClockSourceSettings::operator==(const ReferenceClockSourceSettings& other) const {
  if (source != other.source) return false;
  switch (source) {
  case kOnboard:
  case kPxiMaster: return calDac == other.calDac;
  case kRefIn:
  case kPxi:
  case kRefIn2: return freq == other.freq;
  default: return false;
  }
}

} // namespace BasecardConfigV1ki
