// The token maps the device keeps, built here once so that the driver object carries their code.
#include "routing_reservation/reservation/token_maps.h"

namespace rfkyoreserve_impl {

template class TokenToStringMap<rfkyoreserve::ReservationClientID>;
template class TokenToStringBiMap<rfkyoreserve::ReservationPolicyID>;
template class TokenToStringBiMap<rfkyoreserve::DeviceActivityContextID>;

} // namespace rfkyoreserve_impl
