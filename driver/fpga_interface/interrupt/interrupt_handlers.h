// The handlers that the bridge interrupt manager calls for the board's interrupt sources, all at
// interrupt level: they must not block, allocate or take the ISR lock.
#pragma once

#include <stdint.h>

namespace qxvyr {

// An FPGA interrupt request (source bit 0x200).
class IFpgaIpInterruptHandler {
public:
  virtual ~IFpgaIpInterruptHandler() = default;
  virtual void handleFpgaIpInterrupt() = 0;
};

// A DMA channel event (source bit 0x10000000); the channel's event bits ride in the word.
class IBoardDmaInterruptHandler {
public:
  virtual ~IBoardDmaInterruptHandler() = default;
  virtual void handleDmaInterrupt(uint32_t channel, uint32_t sourceWord) = 0;
};

// The FPGA shutdown event (source bit 0x800).
class IBoardSpecificInterruptHandler {
public:
  virtual ~IBoardSpecificInterruptHandler() = default;
  virtual void handleBoardSpecificInterrupt() = 0;
};

// The words of an interrupt status page, after each pass over the source words.
class IStatusPageInterruptHandler {
public:
  virtual ~IStatusPageInterruptHandler() = default;
  virtual void handleStatusPage(const volatile uint32_t* words, uint32_t count) = 0;
};

// What an interrupt provider forwards its device's interrupt to.
class IInterruptHandler {
public:
  virtual ~IInterruptHandler() = default;
  // True when the interrupt is the device's own; it is then masked until handled.
  virtual bool recognizeInterrupt() = 0;
  virtual void handleInterrupt() = 0;
};

} // namespace qxvyr
