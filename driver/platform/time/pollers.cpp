// The timeouts and pollers the driver uses, instantiated once in the driver object.
#include "platform/time/pollers.h"

namespace nQX9713K000::nQXAPAL000 {

template class tTimeout<tTimeWasterSleep, tTimebaseEfficient>;
template class tTimeout<tTimeWasterSpin, tTimebasePrecise>;
template class tTimeout<tTimeWasterSleep, tTimebasePrecise>;

} // namespace nQX9713K000::nQXAPAL000

template class atut::Poller<nQX9713K000::nQXAPAL000::tSleepEfficientTimeout, unsigned int>;
template class atut::Poller<nQX9713K000::nQXAPAL000::tSpinPreciseTimeout, unsigned int>;
template class atut::Poller<nQX9713K000::nQXAPAL000::tSleepPreciseTimeout, unsigned int>;
