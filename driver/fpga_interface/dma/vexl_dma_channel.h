// The driver's bridge DMA channels: a channel whose waits are woken by the board interrupt, and the
// factory that hands them out by channel number and routes the bridge's DMA events to them.
//
// Locks: the notification mode, threshold, event callback and the factory's table change under the
// interrupt manager's ISR lock (outside form); the interrupt routine reads them under the interrupt
// spin lock. Waits hold no lock while they block: a caller's mutex handed to a wait is let go for
// the sleep and taken again before the wait looks at the channel.
#pragma once

#include <stdint.h>

#include "fpga_interface/interrupt/interrupt_handlers.h"
#include "fpga_interface/interrupt/interrupt_manager.h"
#include "platform/bridge/mapped_region.h"
#include "platform/bridge/vexl_dma_channel.h"
#include "platform/containers/vector.h"
#include "platform/status/status.h"
#include "platform/sync/event.h"
#include "platform/sync/mutex.h"

namespace qxvyr {

// Channel block registers and event bits the FIFO layer uses.
namespace vexlchannel {
inline constexpr uint32_t kDrainStart = 0x00;
inline constexpr uint32_t kCommand = 0x58;
inline constexpr uint32_t kStatus = 0x60;
inline constexpr uint32_t kCommandPrepareStart = 4;
inline constexpr uint32_t kCommandStopped = 0x2;    // on read
inline constexpr uint32_t kStatusLinkReady = 0x4000;
inline constexpr uint32_t kStatusHostMemoryError = 0x8000000;
inline constexpr uint32_t kEventPosition = 0x2000000;
inline constexpr uint32_t kEventDone = 0x4000000;
inline constexpr uint32_t kEventDoneOther = 0x8000;
inline constexpr uint32_t kControlPosition = 0x2000000;
inline constexpr uint32_t kControlDone = 0x4008000;
} // namespace vexlchannel

class VexlDmaChannel : public nQX9713K000::nQXAPAL000::tVEXLDMAChannel {
public:
  VexlDmaChannel(const nQX9713K000::nQXAPAL000::tMappedRegion& window, uint32_t channel,
                 nQXAPALS100::tStatus& status)
      : tVEXLDMAChannel(window, channel, status) {}
  ~VexlDmaChannel() override {}

  // At interrupt level, under the interrupt spin lock.
  virtual void handleChannelEvent(uint32_t sourceWord) = 0;
  // Waits for the channel's done event; a timeout leaves -52007.
  virtual void waitForDone(uint32_t timeoutMs, nQXAPALS100::tStatus& status) = 0;
  // Waits until the transfer position reaches target (bytes since the start) and returns the last
  // position read (once the limit passed, the waiter's own read, which sets timedOut). A timeout is
  // no error: timedOut tells it. The caller's mutex, when given (held
  // once), is let go while the wait sleeps and held again when it looks at the position.
  virtual uint64_t waitForPosition(uint64_t target, uint32_t timeoutMs, bool& timedOut, nQXAPALS100::tStatus& status,
                                   nQX9713K000::nQXAPAL000::tMutex* releasedAsleep = nullptr) = 0;
  virtual void abortWaits(int32_t code) = 0;
  // Wakes a waiter without an abort: it returns short of its target, not timed out.
  virtual void wakeWaiters() = 0;
  virtual void clearAbort() = 0;
  // Sets the abort's code when the channel is aborted, without waiting; true then.
  virtual bool reportAbort(nQXAPALS100::tStatus& status) = 0;
  // Called first for every event of the channel, at interrupt level; null removes it.
  virtual void registerInterruptCallback(IBoardDmaInterruptHandler* handler) = 0;

  // Plain register accesses of the block that a board FIFO makes around a start and a stop.
  void writeCommand(uint32_t command) { write32(vexlchannel::kCommand, command); }
  uint32_t readCommand() { return read32(vexlchannel::kCommand); }
  uint32_t readStatus() { return read32(vexlchannel::kStatus); }
  void drainStart() { (void)read32(vexlchannel::kDrainStart); }

  // The position word is the hardware's: it only grows, and never past what its FIFO let the
  // engine move (the limit). A word outside that is a fault that stays until the bounds are reset;
  // the position read is then the last good one. The FIFO resets the bounds at its start and raises
  // the limit before it lets the engine move more.
  static constexpr uint64_t kNoPositionLimit = ~uint64_t(0);
  void resetPositionBounds(uint64_t limit) {
    __atomic_store_n(&positionFloor_, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&positionLimit_, limit, __ATOMIC_SEQ_CST);
    __atomic_store_n(&positionFault_, 0, __ATOMIC_SEQ_CST);
  }
  // After a stop the engine starts again from 0; a fault already met stays.
  void forgetPositionFloor() {
    __atomic_store_n(&positionFloor_, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&positionLimit_, kNoPositionLimit, __ATOMIC_SEQ_CST);
  }
  void setPositionLimit(uint64_t limit) { __atomic_store_n(&positionLimit_, limit, __ATOMIC_SEQ_CST); }
  uint64_t getPositionLimit() const { return __atomic_load_n(&positionLimit_, __ATOMIC_SEQ_CST); }
  uint64_t readCheckedPosition();
  bool hasPositionFault() const { return __atomic_load_n(&positionFault_, __ATOMIC_SEQ_CST) != 0; }
  // Sets the hardware-fault code when the position left its bounds; true then.
  bool reportPositionFault(nQXAPALS100::tStatus& status);

private:
  uint64_t positionFloor_ = 0;
  uint64_t positionLimit_ = kNoPositionLimit;
  uint8_t positionFault_ = 0;
};

class VexlDmaChannelInterrupt : public VexlDmaChannel {
public:
  // Notification modes.
  static constexpr uint32_t kNotifyNone = 0;
  static constexpr uint32_t kNotifyPosition = 1;
  static constexpr uint32_t kNotifyDone = 2;

  // Locates and resets the channel's block; -52000 when the gate's spin lock cannot be created.
  VexlDmaChannelInterrupt(const nQX9713K000::nQXAPAL000::tMappedRegion& window, uint32_t channel,
                          InterruptManagerBase& manager, nQXAPALS100::tStatus& status);
  ~VexlDmaChannelInterrupt() override;

  void handleChannelEvent(uint32_t sourceWord) override;
  void waitForDone(uint32_t timeoutMs, nQXAPALS100::tStatus& status) override;
  uint64_t waitForPosition(uint64_t target, uint32_t timeoutMs, bool& timedOut, nQXAPALS100::tStatus& status,
                           nQX9713K000::nQXAPAL000::tMutex* releasedAsleep = nullptr) override;
  void abortWaits(int32_t code) override;
  void wakeWaiters() override;
  void clearAbort() override;
  bool reportAbort(nQXAPALS100::tStatus& status) override;
  void registerInterruptCallback(IBoardDmaInterruptHandler* handler) override;

  // Under the ISR lock: the mode, its control bits, and for a position the armed threshold.
  void setNotificationMode(uint32_t mode, uint64_t threshold);
  uint32_t getNotificationMode() const { return notificationMode_; }
  bool isAborted() const { return __atomic_load_n(&aborted_, __ATOMIC_SEQ_CST) != 0; }

private:
  // Both atomic: an abort may come while a waiter reads an earlier one's code.
  uint8_t aborted_ = 0;
  int32_t abortCode_ = 0;
  // Aborts since the channel was made (atomic): a waiter whose sleep one of them ended reports it.
  uint32_t abortCount_ = 0;
  InterruptManagerBase& manager_;
  nQX9713K000::nQXAPAL000::tEvent gate_;
  IBoardDmaInterruptHandler* callback_ = nullptr;
  uint32_t notificationMode_ = kNotifyNone;
  uint64_t threshold_ = 0;
  // The last position read, by a waiter or by the interrupt while a wait runs out: stored with
  // release and loaded with acquire, so the data it counts (read by whoever returns it) comes with it.
  void storeLastPosition(uint64_t position) { __atomic_store_n(&lastPosition_, position, __ATOMIC_RELEASE); }
  uint64_t loadLastPosition() const { return __atomic_load_n(&lastPosition_, __ATOMIC_ACQUIRE); }
  uint64_t lastPosition_ = 0;
};

// What board FIFOs and peer-to-peer sources take their channels from.
class VexlDmaChannelFactory {
public:
  virtual ~VexlDmaChannelFactory() {}
  // Channel n, created on first use. -52005 and null for a number the bridge does not have.
  virtual VexlDmaChannel* createChannel(uint32_t channel, nQXAPALS100::tStatus& status) = 0;
  // Returns a channel taken with createChannel.
  virtual void destroyChannel(VexlDmaChannel* channel) = 0;
};

class VexlDmaChannelFactoryInterrupt : public VexlDmaChannelFactory, public IBoardDmaInterruptHandler {
public:
  // One table entry per channel the bridge reports (bits 20-23 of its geometry register); none
  // when the window is not mapped. -52000 when the table cannot be allocated.
  VexlDmaChannelFactoryInterrupt(const nQX9713K000::nQXAPAL000::tMappedRegion& bridgeWindow,
                                 InterruptManagerBase& manager, nQXAPALS100::tStatus& status);
  // Frees only the table: channels belong to their users.
  ~VexlDmaChannelFactoryInterrupt() override;

  // An existing channel is shared: each createChannel counts a user, and the channel is deleted
  // when the last of them returns it.
  VexlDmaChannel* createChannel(uint32_t channel, nQXAPALS100::tStatus& status) override;
  void destroyChannel(VexlDmaChannel* channel) override;
  // At interrupt level.
  void handleDmaInterrupt(uint32_t channel, uint32_t sourceWord) override;

  uint32_t getChannelCount() const { return static_cast<uint32_t>(table_.size()); }
  const nQX9713K000::nQXAPAL000::tMappedRegion& getBridgeWindow() const { return window_; }

private:
  struct Entry {
    VexlDmaChannelInterrupt* channel;
    uint32_t users;
  };

  nQX9713K000::nQXAPAL000::tMappedRegion window_;
  InterruptManagerBase& manager_;
  qxhtl::Vector<Entry> table_;
};

} // namespace qxvyr
