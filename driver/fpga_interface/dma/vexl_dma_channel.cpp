#include "fpga_interface/dma/vexl_dma_channel.h"

#include "fpga_interface/fpga_status_codes.h"
#include "platform/bridge/bridge_registers.h"
#include "platform/log/qxsdbg.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusTimeout;
using nQX9713K000::nQXAPAL000::tEvent;
using nQXAPALS100::tStatus;

constexpr const char kChannelFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/fifo/VexlDmaChannelInterrupt";
constexpr const char kFactoryFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/fifo/VexlDmaChannelFactoryInterrupt";
constexpr int32_t kAbortedLine = 97;
constexpr int32_t kHostMemoryLine = 142;
constexpr uint64_t kChannelRangeLine = 61;
constexpr int32_t kPositionLine = 118;

// Waits at a counting gate: 0 only checks, all ones waits without limit, anything else is a limit
// in milliseconds. Expiry leaves -52007.
void waitAtGate(tEvent& gate, uint32_t timeoutMs, tStatus& status) { gate.wait(timeoutMs, false, status); }

} // namespace

// ---- VexlDmaChannel ------------------------------------------------------------------------------

// The floor is loaded before the word is read: whatever raised it read the word earlier, so a
// sound engine's word is at least that. The limit is loaded after: a FIFO raises it before it lets
// the engine move on, so a word that counts the new bytes finds the new limit.
uint64_t VexlDmaChannel::readCheckedPosition() {
  uint64_t floor = __atomic_load_n(&positionFloor_, __ATOMIC_SEQ_CST);
  const uint64_t position = readPosition();
  const uint64_t limit = __atomic_load_n(&positionLimit_, __ATOMIC_SEQ_CST);
  if (position < floor || position > limit) {
    __atomic_store_n(&positionFault_, 1, __ATOMIC_SEQ_CST);
    return floor;
  }
  while (position > floor &&
         !__atomic_compare_exchange_n(&positionFloor_, &floor, position, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  return position;
}

bool VexlDmaChannel::reportPositionFault(tStatus& status) {
  if (!hasPositionFault()) return false;
  if (status.isNotFatal()) {
    nQX9713K000::nQXAPAL000::logError(
        kChannelFile, kPositionLine,
        "Error %d (StatusCode::HardwareFault): The DMA position ran backwards or past the buffer",
        static_cast<int>(kStatusDmaHardwareFault));
  }
  status.setCode(kStatusDmaHardwareFault, kComponentName, kChannelFile, kPositionLine);
  return true;
}

// ---- VexlDmaChannelInterrupt ----------------------------------------------------------------------

VexlDmaChannelInterrupt::VexlDmaChannelInterrupt(const nQX9713K000::nQXAPAL000::tMappedRegion& window,
                                                 uint32_t channel, InterruptManagerBase& manager, tStatus& status)
    : VexlDmaChannel(window, channel, status), manager_(manager), gate_(true, 0, status) {}

VexlDmaChannelInterrupt::~VexlDmaChannelInterrupt() {}

bool VexlDmaChannelInterrupt::reportAbort(tStatus& status) {
  if (!isAborted()) return false;
  status.setCode(__atomic_load_n(&abortCode_, __ATOMIC_SEQ_CST), kComponentName, kChannelFile, kAbortedLine);
  return true;
}

void VexlDmaChannelInterrupt::setNotificationMode(uint32_t mode, uint64_t threshold) {
  IsrLockOutside locked(manager_.getIsrLock());
  notificationMode_ = mode;
  if (mode == kNotifyDone) {
    setControl(vexlchannel::kControlDone);
  } else if (mode == kNotifyPosition) {
    threshold_ = threshold;
    setControl(vexlchannel::kControlPosition);
    stop(threshold); // the threshold to 0x90, then the arm command
  } else {
    setControl(0);
  }
}

void VexlDmaChannelInterrupt::handleChannelEvent(uint32_t sourceWord) {
  if (callback_ != nullptr) callback_->handleDmaInterrupt(channel_, sourceWord);
  if (notificationMode_ == kNotifyDone) {
    if ((sourceWord & (vexlchannel::kEventDone | vexlchannel::kEventDoneOther)) != 0) gate_.release();
  } else if (notificationMode_ == kNotifyPosition) {
    if ((sourceWord & vexlchannel::kEventPosition) != 0) {
      const uint64_t position = readCheckedPosition();
      storeLastPosition(position);
      if (position >= threshold_ || hasPositionFault()) gate_.release();
    }
  }
}

// An abort that lands between the first check and the close of the gate would have its opening
// taken back by the close: the flag is looked at again once the gate is closed and armed, and the
// wait is skipped when it is set.
// A wake without an abort (wakeWaiters) returns the last position read, short of the target; a wait
// whose limit passed returns the position it read then.
uint64_t VexlDmaChannelInterrupt::waitForPosition(uint64_t target, uint32_t timeoutMs, bool& timedOut,
                                                  tStatus& status, nQX9713K000::nQXAPAL000::tMutex* releasedAsleep) {
  timedOut = false;
  reportAbort(status);
  reportPositionFault(status);
  if (status.isFatal()) return loadLastPosition();
  const uint64_t position = readCheckedPosition();
  storeLastPosition(position);
  if (reportPositionFault(status)) return position;
  if (position >= target) return position;

  gate_.close();
  setNotificationMode(kNotifyPosition, target);
  tStatus scratch;
  // An abort that wakes the sleep may be lifted again before the waiter looks (a FIFO given back
  // clears its abort once it holds the FIFO, which the sleep let go): its count tells the waiter.
  const uint32_t abortsBefore = __atomic_load_n(&abortCount_, __ATOMIC_SEQ_CST);
  if (!isAborted() && !hasPositionFault()) {
    if (releasedAsleep != nullptr) releasedAsleep->release();
    waitAtGate(gate_, timeoutMs, scratch);
    if (releasedAsleep != nullptr) releasedAsleep->acquire();
  }
  const bool expired = scratch.getCode() == kStatusTimeout;
  // Once the limit passed, the waiter's own read is the answer: an interrupt may store the position
  // it read (older or newer) after the waiter's store, and the count returned must be the one the
  // out flag was set from.
  uint64_t seen = 0;
  if (expired) {
    seen = readCheckedPosition();
    storeLastPosition(seen);
    timedOut = seen < target;
    scratch = tStatus();
  }
  status.merge(scratch);
  if (expired && (readStatus() & vexlchannel::kStatusHostMemoryError) != 0) {
    if (status.isNotFatal()) {
      nQX9713K000::nQXAPAL000::logError(
          kChannelFile, kHostMemoryLine,
          "Error %d (StatusCode::HardwareFault): The FIFO reported an error accessing host memory",
          static_cast<int>(kStatusDmaHardwareFault));
    }
    status.setCode(kStatusDmaHardwareFault, kComponentName, kChannelFile, kHostMemoryLine);
  }
  if (!reportAbort(status) && __atomic_load_n(&abortCount_, __ATOMIC_SEQ_CST) != abortsBefore) {
    status.setCode(__atomic_load_n(&abortCode_, __ATOMIC_SEQ_CST), kComponentName, kChannelFile, kAbortedLine);
  }
  if (reportPositionFault(status)) timedOut = false;
  setNotificationMode(kNotifyNone, 0);
  return expired ? seen : loadLastPosition();
}

// Aborts are reported here as by every other wait of the channel.
void VexlDmaChannelInterrupt::waitForDone(uint32_t timeoutMs, tStatus& status) {
  reportAbort(status);
  if (status.isFatal()) return;
  gate_.close();
  setNotificationMode(kNotifyDone, 0);
  if (!isAborted()) waitAtGate(gate_, timeoutMs, status);
  reportAbort(status);
  setNotificationMode(kNotifyNone, 0);
}

void VexlDmaChannelInterrupt::abortWaits(int32_t code) {
  __atomic_store_n(&abortCode_, code, __ATOMIC_SEQ_CST);
  __atomic_store_n(&aborted_, 1, __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&abortCount_, 1, __ATOMIC_SEQ_CST);
  gate_.release();
}

void VexlDmaChannelInterrupt::wakeWaiters() { gate_.release(); }

void VexlDmaChannelInterrupt::clearAbort() { __atomic_store_n(&aborted_, 0, __ATOMIC_SEQ_CST); }

void VexlDmaChannelInterrupt::registerInterruptCallback(IBoardDmaInterruptHandler* handler) {
  IsrLockOutside locked(manager_.getIsrLock());
  callback_ = handler;
}

// ---- VexlDmaChannelFactoryInterrupt ---------------------------------------------------------------

VexlDmaChannelFactoryInterrupt::VexlDmaChannelFactoryInterrupt(
    const nQX9713K000::nQXAPAL000::tMappedRegion& bridgeWindow, InterruptManagerBase& manager, tStatus& status)
    : window_(bridgeWindow), manager_(manager) {
  if (status.isFatal() || window_.kernelAddress == nullptr) return;
  namespace registers = nQX9713K000::nQXAPAL000::nVEXLRegisters;
  const uint32_t geometry = nQXKAL100_memoryRead32(window_.kernelAddress + registers::kGeometry);
  const size_t count = size_t(1) << registers::geometryChannelCountLog2(geometry);
  table_.resize(count, Entry{nullptr, 0}, status);
}

VexlDmaChannelFactoryInterrupt::~VexlDmaChannelFactoryInterrupt() {}

VexlDmaChannel* VexlDmaChannelFactoryInterrupt::createChannel(uint32_t channel, tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (channel >= table_.size()) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFactoryFile, kChannelRangeLine);
    return nullptr;
  }
  Entry& entry = table_[channel];
  if (entry.channel != nullptr) {
    ++entry.users;
    return entry.channel;
  }
  VexlDmaChannelInterrupt* created = new (status, true) VexlDmaChannelInterrupt(window_, channel, manager_, status);
  if (status.isFatal()) {
    delete created;
    return nullptr;
  }
  IsrLockOutside locked(manager_.getIsrLock());
  entry.channel = created;
  entry.users = 1;
  return created;
}

void VexlDmaChannelFactoryInterrupt::destroyChannel(VexlDmaChannel* channel) {
  if (channel == nullptr) return;
  for (Entry& entry : table_) {
    if (entry.channel != channel) continue;
    if (--entry.users != 0) return;
    {
      IsrLockOutside locked(manager_.getIsrLock());
      entry.channel = nullptr;
    }
    delete channel;
    return;
  }
}

void VexlDmaChannelFactoryInterrupt::handleDmaInterrupt(uint32_t channel, uint32_t sourceWord) {
  if (channel < table_.size() && table_[channel].channel != nullptr) {
    table_[channel].channel->handleChannelEvent(sourceWord);
  }
}

} // namespace qxvyr
