// The token managers the device keeps, built here once so that the driver object carries their code.
#include "routing_reservation/reservation/token_managers.h"

namespace rfkyoreserve_impl {

template class TokenManager<rfkyoreserve::ReservationPolicyID>;
template class TokenManager<rfkyoreserve::DeviceActivityContextID>;
template class ExternalTokenManager<rfkyoreserve::ReservationClientID>;

} // namespace rfkyoreserve_impl
