// The shared policies the device creates, built here once so that the driver object carries their code.
#include "routing_reservation/reservation/shared_reservation_policy.h"

namespace rfkyoreserve_impl {

template class SharedReservationPolicy<BasecardConfigV1ki::ReferenceClockSourceSettings>;
template class SharedReservationPolicy<bool>;
template class SharedReservationSingleSettingsDeployPolicy<BasecardConfigV1ki::ReferenceClockSourceSettings>;
template class SharedReservationMultipleSettingsDeployPolicy<bool>;

} // namespace rfkyoreserve_impl
