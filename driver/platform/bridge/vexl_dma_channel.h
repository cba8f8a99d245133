// One DMA channel of the bridge: its register block in the bridge window.
#pragma once

#include <stdint.h>

#include "platform/bridge/mapped_region.h"
#include "platform/bridge/vexl_sgl.h"
#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {

class tVEXLDMAChannel {
public:
  // Locates channel's block from the window's geometry registers and resets the channel.
  tVEXLDMAChannel(const tMappedRegion& window, uint32_t channel, tStatus& status);
  virtual ~tVEXLDMAChannel();
  tVEXLDMAChannel(const tVEXLDMAChannel&) = delete;
  tVEXLDMAChannel& operator=(const tVEXLDMAChannel&) = delete;

  // Stops the channel.
  virtual void deactivate();
  // Puts the channel back into its reset state.
  virtual void reactivate();
  // A channel event from the interrupt source word.
  virtual void interruptOccurred(uint32_t sourceWord);

  void reset();
  // Sets the mode bits (12, 13, 15 and 24-27) of the control register; nothing when unchanged.
  void setControl(uint32_t value);
  // Programs the notification registers that mask selects and the notification bits (11, 16-23).
  void configureNotification(uint32_t mask, uint32_t value1, uint64_t value2, uint32_t value3, uint64_t value4);
  // Starts at the first link of a finished descriptor list.
  void start(const tVEXLSGL::tLink& firstLink, bool flag);
  void stop(uint64_t position);
  uint64_t readPosition();

  uint32_t getChannel() const { return channel_; }
  bool isRunning() const { return running_; }
  uint32_t getLastControl() const { return lastControl_; }
  // The channel's register block, null when it could not be located.
  volatile uint8_t* getBlock() const { return block_; }

protected:
  volatile uint8_t* block_ = nullptr;
  uint64_t distance_ = 0;
  bool running_ = false;
  uint32_t channel_;
  uint32_t lastControl_ = 0;

  // Registers of the block; reads give all ones and writes go nowhere when it was not located.
  uint32_t read32(uint32_t offset);
  void write32(uint32_t offset, uint32_t value);
  void write64(uint32_t offset, uint64_t value);
};

} // namespace nQX9713K000::nQXAPAL000
