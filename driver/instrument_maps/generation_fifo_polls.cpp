/*
 * Instantiates the two FIFO-empty polls that the header declares extern, so code including that
 * header links to these copies.
 */
#include "instrument_maps/generation_fifo_polls.h"

namespace nQX9713K000::nQXAPAL000 {

template void pollGenerationFifoEmpty<tGenerationP2PStatus, tGenerationP2PStatus>(
    tGenerationP2PStatus&, bool (tGenerationP2PStatus::*)(tStatus&), tStatus&);
template void pollGenerationFifoEmpty<tGenerationUserStatus, tGenerationUserStatus>(
    tGenerationUserStatus&, bool (tGenerationUserStatus::*)(tStatus&), tStatus&);

} // namespace nQX9713K000::nQXAPAL000
