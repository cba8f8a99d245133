// The generation engine's FIFO-empty polls run on the map's own readers,
// tGenerationP2PStatusRegType::readP2PfifoIsEmpty and tGenerationUserStatusRegType::readUserfifoIsEmpty,
// through pollGenerationFifoEmpty: the engine controls poll them when a peer-to-peer sink or a user
// generation is aborted. The two polls are compiled once, in the driver.
#pragma once

#include "platform/time/pollers.h"
#include "regmaps/WQTGenerationRegisters.h"

namespace nQX9713K000::nQXAPAL000 {

using tGenerationP2PStatus = nWQTGenerationRegisters::tWQTGenerationRegisters::tGenerationP2PStatusRegType;
using tGenerationUserStatus = nWQTGenerationRegisters::tWQTGenerationRegisters::tGenerationUserStatusRegType;

extern template void pollGenerationFifoEmpty<tGenerationP2PStatus, tGenerationP2PStatus>(
    tGenerationP2PStatus&, bool (tGenerationP2PStatus::*)(tStatus&), tStatus&);
extern template void pollGenerationFifoEmpty<tGenerationUserStatus, tGenerationUserStatus>(
    tGenerationUserStatus&, bool (tGenerationUserStatus::*)(tStatus&), tStatus&);

} // namespace nQX9713K000::nQXAPAL000
