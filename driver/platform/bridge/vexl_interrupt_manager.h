// The bridge's interrupt controller: control, status and the queue of interrupt source words.
#pragma once

#include <stdint.h>

#include "platform/bridge/mapped_region.h"

namespace nQX9713K000::nQXAPAL000 {

class tVEXLInterruptManager {
public:
  // Disables every source and the output (0x54000500).
  tVEXLInterruptManager(const tMappedRegion& window, bool msi);
  // Disables the output.
  virtual ~tVEXLInterruptManager();
  tVEXLInterruptManager(const tVEXLInterruptManager&) = delete;
  tVEXLInterruptManager& operator=(const tVEXLInterruptManager&) = delete;

  virtual void deactivate();
  virtual void reactivate();
  // True when the interrupt is the bridge's; a line interrupt is then masked until acknowledged.
  virtual bool recognizeInterrupt();
  // Writes the control word for the sources that mask enables (bits 9, 11, 24, 25).
  virtual void enableInterrupts(uint32_t mask);
  // The next queued source word, 0 when the queue is empty.
  virtual uint32_t dequeueInterrupt();
  // Re-enables the output of a line interrupt.
  virtual void acknowledgeInterrupts();

  // The control word that enableInterrupts writes for mask.
  static uint32_t controlWordFor(uint32_t mask);

  bool isMsi() const { return msi_; }

protected:
  uint32_t readRegister(uint32_t offset);
  void writeControl(uint32_t value);

  const tMappedRegion& window_;
  bool msi_;
};

} // namespace nQX9713K000::nQXAPAL000
