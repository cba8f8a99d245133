#include "fpga_interface/shutdown/shutdown_interrupt.h"

#include "fpga_interface/board/board_status_codes.h"

namespace qxvyr {

template class ShutdownInterruptThread<IBoardSpecificInterruptHandler>;
template class ShutdownInterruptHandler<ShutdownInterruptThreadController<BoardShutdownInterruptThread>,
                                        IBoardSpecificInterruptHandler>;

bool RfVyrShutdownInterruptHandler::causeLatched() {
  nQX9713K000::nQXAPAL000::tMutex* const lock =
      registerLock_ != nullptr && registerLock_->isCreated() ? registerLock_ : nullptr;
  if (lock != nullptr) lock->acquire();
  nQXAPALS100::tStatus scratch;
  nInterruptStatusRegMap::tInterruptStatusRegMap::tInterruptStatus& reg = interruptStatus_->interruptStatus;
  reg.refresh(scratch);
  const uint32_t cause = reg.getRegister();
  if (lock != nullptr) lock->release();
  return scratch.isClean() && (cause & (kCause4 | kCause0)) != 0;
}

void RfVyrShutdownInterruptHandler::handleBoardSpecificInterrupt() {
  nQXAPALS100::tStatus scratch;
  const bool setUpSinceEvent = interruptManager_->maskShutdownInterrupt(scratch);
  // Not while a reload's rebuild swaps the map's accessor and resets its shadow; the lock is let go
  // before the recovery, which rebuilds.
  nQX9713K000::nQXAPAL000::tMutex* const lock =
      registerLock_ != nullptr && registerLock_->isCreated() ? registerLock_ : nullptr;
  if (lock != nullptr) lock->acquire();
  nInterruptStatusRegMap::tInterruptStatusRegMap::tInterruptStatus& reg = interruptStatus_->interruptStatus;
  reg.refresh(scratch);
  // A register that could not be read leaves its shadow as it was, and the shadow decides.
  const uint32_t cause = reg.getRegister();
  // Cleared before the recovery: it ends with the shutdown source enabled again, and a cleared bit
  // after that could be a new event's.
  if (scratch.isClean()) {
    nQXAPALS100::tStatus cleared;
    reg.writeRegister(cause, cleared, true);
  }
  if (lock != nullptr) lock->release();
  if ((cause & kCause4) != 0) {
    callback_(userData_, static_cast<int32_t>(wqtvyr::kStatusShutdownCause4), scratch);
  } else if ((cause & kCause0) != 0) {
    callback_(userData_, static_cast<int32_t>(wqtvyr::kStatusShutdownCause0), scratch);
  } else if (setUpSinceEvent && scratch.isClean()) {
    // No cause, for an event from before the interrupts were set up again (a reset, a download, or
    // the recovery of an earlier event whose read took this one's cause): the mask undid that set-up,
    // and nothing would enable the source before the next one. It goes back as the set-up left it.
    nQXAPALS100::tStatus restored;
    interruptManager_->updateInterruptEnables(restored);
  }
}

} // namespace qxvyr
