/*
 * Sorts the board's interrupts by source and passes them to the handlers registered for each.
 * Setters fill the handler slots under the ISR lock, and a separate call then enables the sources
 * whose slots are filled. At interrupt level the manager masks the device through its controller,
 * drains the queued source words, calls the handlers and acknowledges. Shutdown events are also
 * counted against the setups of their source, so that masking can tell whether the source was set
 * up again after the last event.
 */
#include "fpga_interface/interrupt/interrupt_manager.h"

#include "fpga_interface/fpga_status_codes.h"
#include "platform/bridge/bridge_registers.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQXAPALS100::tStatus;
namespace registers = nQX9713K000::nQXAPAL000::nVEXLRegisters;

constexpr const char kManagerFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/interrupt/InterruptManagerBase";
constexpr uint64_t kSlotTakenLine = 88;
constexpr uint64_t kNoStatusPageLine = 164;

} // namespace

// ---- InterruptManagerBase -------------------------------------------------------------------------

InterruptManagerBase::InterruptManagerBase(IDeviceInterruptProvider& provider) : provider_(provider) {}

InterruptManagerBase::~InterruptManagerBase() { provider_.unregisterDeviceIsr(); }

void InterruptManagerBase::unregisterIsr() { provider_.unregisterDeviceIsr(); }

IIsrLock& InterruptManagerBase::getIsrLock() { return provider_.getIsrLock(); }

// Filling or clearing a slot does not change the enabled sources; updateInterruptEnables has to
// follow for that. The ISR lock keeps the interrupt routine from seeing a slot change halfway
// through a pass.
template <typename tHandler>
void InterruptManagerBase::setHandler(tHandler*& slot, tHandler* handler, tStatus& status) {
  if (status.isFatal()) return;
  IIsrLock& lock = getIsrLock();
  lock.acquireOutsideIsr();
  // A filled slot must be cleared with null before it takes another handler, and setting the same
  // handler twice is refused too. Clearing an empty slot is allowed.
  if (slot != nullptr && handler != nullptr) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, kComponentName, kManagerFile, kSlotTakenLine);
  }
  if (status.isNotFatal()) slot = handler;
  lock.releaseOutsideIsr();
}

void InterruptManagerBase::setIrqHandler(IFpgaIpInterruptHandler* handler, tStatus& status) {
  setHandler(irqHandler_, handler, status);
}

void InterruptManagerBase::setP2PHandler(IFpgaIpInterruptHandler* handler, tStatus& status) {
  setHandler(p2pHandler_, handler, status);
}

void InterruptManagerBase::setDmaHandler(IBoardDmaInterruptHandler* handler, tStatus& status) {
  setHandler(dmaHandler_, handler, status);
}

void InterruptManagerBase::setShutdownHandler(IBoardSpecificInterruptHandler* handler, tStatus& status) {
  setHandler(shutdownHandler_, handler, status);
}

void InterruptManagerBase::setStatusPageHandler(IStatusPageInterruptHandler* handler, tStatus& status) {
  setHandler(statusPageHandler_, handler, status);
}

bool InterruptManagerBase::applyEnables(bool shutdown, tStatus& status) {
  if (status.isFatal()) return false;
  IIsrLock& lock = getIsrLock();
  lock.acquireOutsideIsr();
  const bool shutdownOn = shutdown && shutdownHandler_ != nullptr;
  // The FPGA interrupt source serves both the irq and the p2p handler, so it stays on until both
  // slots are empty.
  setInterruptEnables(irqHandler_ != nullptr || p2pHandler_ != nullptr, dmaHandler_ != nullptr, shutdownOn,
                      statusPageHandler_ != nullptr, status);
  // Counted once the source is on: an event passed on in between counts as one from before.
  if (shutdownOn && status.isNotFatal()) __atomic_add_fetch(&shutdownSetups_, 1, __ATOMIC_SEQ_CST);
  const uint64_t atEvent = __atomic_load_n(&shutdownSetupsAtEvent_, __ATOMIC_SEQ_CST);
  // Zero stands for no event noted. With 1 noted at the event and 2 setups now the result is true;
  // with 2 and 2 it is false.
  const bool setUpSinceEvent = atEvent != 0 && atEvent != __atomic_load_n(&shutdownSetups_, __ATOMIC_SEQ_CST);
  lock.releaseOutsideIsr();
  return setUpSinceEvent;
}

void InterruptManagerBase::updateInterruptEnables(tStatus& status) { applyEnables(true, status); }

// Recomputes the other sources from their slots and leaves shutdown off without counting a setup.
// True means the source was set up again since the noted event.
bool InterruptManagerBase::maskShutdownInterrupt(tStatus& status) { return applyEnables(false, status); }

// Takes the same steps as a shutdown word in handleInterrupt, but from outside the interrupt
// level. The lock is held through the call, so the handler cannot be cleared while it runs.
void InterruptManagerBase::passShutdownEvent() {
  IIsrLock& lock = getIsrLock();
  lock.acquireOutsideIsr();
  if (shutdownHandler_ != nullptr) {
    noteShutdownEvent();
    shutdownHandler_->handleBoardSpecificInterrupt();
  }
  lock.releaseOutsideIsr();
}

void InterruptManagerBase::disableInterrupts(tStatus& status) {
  if (status.isFatal()) return;
  IIsrLock& lock = getIsrLock();
  lock.acquireOutsideIsr();
  // The slots keep their handlers, so updateInterruptEnables can switch the same sources on again.
  setInterruptEnables(false, false, false, false, status);
  lock.releaseOutsideIsr();
}

// ---- ApalVexlInterruptManagerMsi ------------------------------------------------------------------

ApalVexlInterruptManagerMsi::ApalVexlInterruptManagerMsi(const nQX9713K000::nQXAPAL000::tMappedRegion& window,
                                                         bool msi)
    : tVEXLInterruptManager(window, msi) {}

ApalVexlInterruptManagerMsi::~ApalVexlInterruptManagerMsi() { writeControl(registers::kMasterDisable); }

// A message-signalled interrupt is not shared with other devices, so it needs no test for its
// origin. The master disable holds until acknowledgeInterrupts lifts it.
bool ApalVexlInterruptManagerMsi::recognizeInterrupt() {
  writeControl(registers::kMasterDisable);
  return true;
}

void ApalVexlInterruptManagerMsi::acknowledgeInterrupts() { writeControl(registers::kMasterEnable); }

// ---- InterruptManagerVexl -------------------------------------------------------------------------

InterruptManagerVexl::InterruptManagerVexl(IDeviceInterruptProvider& provider,
                                           nQX9713K000::nQXAPAL000::tPCIDevice& device, bool useStatusPage,
                                           IoAccessorMappedLittleEndian& bridgeAccessor, tStatus& status)
    : InterruptManagerBase(provider), useStatusPage_(useStatusPage) {
  if (status.isFatal()) return;
  const nQX9713K000::nQXAPAL000::tMappedRegion& window = bridgeAccessor.getMappedRegion();
  if (useStatusPage) {
    // The status-page controller is not part of this driver.
    status.setCode(kStatusUnsupported, kComponentName, kManagerFile, kNoStatusPageLine);
    return;
  }
  // With a line interrupt the base controller is used, whose own recognizeInterrupt decides
  // whether the interrupt is the device's.
  if (device.getRecord().msi != 0) {
    controller_ = new (status, true) ApalVexlInterruptManagerMsi(window, true);
  } else {
    controller_ = new (status, true) nQX9713K000::nQXAPAL000::tVEXLInterruptManager(window, false);
  }
}

InterruptManagerVexl::~InterruptManagerVexl() {
  // The interrupt must be gone before the controller, which the routine uses. The base destructor
  // unregisters as well, but runs only after this body, which would be too late.
  unregisterIsr();
  delete controller_;
  controller_ = nullptr;
}

void InterruptManagerVexl::registerIsr(tStatus& status) {
  provider_.registerDeviceIsr(static_cast<IInterruptHandler&>(*this), status);
}

void InterruptManagerVexl::setInterruptEnables(bool fpgaIrq, bool dma, bool shutdown, bool statusPage,
                                               tStatus& status) {
  if (status.isFatal() || controller_ == nullptr) return;
  // Built afresh from the arguments each time: an FPGA interrupt and a DMA handler together give
  // 0x10000200.
  uint32_t mask = 0;
  if (fpgaIrq) mask |= registers::kSourceFpgaIrq;
  if (dma) mask |= registers::kSourceDmaChannel;
  if (shutdown) mask |= registers::kSourceShutdown;
  if (statusPage) mask |= 0x100;
  controller_->enableInterrupts(mask);
}

bool InterruptManagerVexl::recognizeInterrupt() {
  return controller_ != nullptr && controller_->recognizeInterrupt();
}

void InterruptManagerVexl::handleInterrupt() {
  if (controller_ == nullptr) return;
  // The limit bounds the time spent at interrupt level even if the controller keeps reporting more
  // words.
  for (uint32_t taken = 0; taken < kMaximumWordsPerPass; ++taken) {
    const uint32_t word = controller_->dequeueInterrupt();
    // In a DMA event word bits 0-13 are the channel number, so bits 9 and 11 name no source there.
    const bool dmaEvent = (word & registers::kSourceDmaChannel) != 0;
    if (!dmaEvent && (word & registers::kSourceFpgaIrq) != 0) {
      if (irqHandler_ != nullptr) irqHandler_->handleFpgaIpInterrupt();
      if (p2pHandler_ != nullptr) p2pHandler_->handleFpgaIpInterrupt();
    }
    if (!dmaEvent && (word & registers::kSourceShutdown) != 0 && shutdownHandler_ != nullptr) {
      // Noted before the handler runs, so a setup that follows the handler's work counts as later
      // than the event.
      noteShutdownEvent();
      shutdownHandler_->handleBoardSpecificInterrupt();
    }
    if (dmaEvent && dmaHandler_ != nullptr) dmaHandler_->handleDmaInterrupt(word & registers::kSourceChannelMask, word);
    if ((word & registers::kSourceMore) == 0) break;
  }
  if (statusPageHandler_ != nullptr) statusPageHandler_->handleStatusPage(nullptr, 64);
  // Comes after the handlers have run; with the MSI controller it lifts the master disable,
  // without which no further interrupt would arrive.
  controller_->acknowledgeInterrupts();
}

// Like reactivate, does nothing when construction ended without a controller.
void InterruptManagerVexl::deactivate() {
  if (controller_ != nullptr) controller_->deactivate();
}

void InterruptManagerVexl::reactivate() {
  if (controller_ != nullptr) controller_->reactivate();
}

} // namespace qxvyr
