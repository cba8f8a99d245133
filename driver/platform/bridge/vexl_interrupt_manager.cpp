/*
 * Drives the interrupt controller through a control, a status and a queue register in the bridge
 * window. For a line interrupt, recognizeInterrupt masks the output, dequeueInterrupt yields
 * source words until it gives 0, and acknowledgeInterrupts opens the output again. With MSI,
 * recognizing and acknowledging touch no register.
 */
#include "platform/bridge/vexl_interrupt_manager.h"

#include "platform/bridge/bridge_registers.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

using namespace nVEXLRegisters;

tVEXLInterruptManager::tVEXLInterruptManager(const tMappedRegion& window, bool msi) : window_(window), msi_(msi) {
  writeControl(kDisableAll);
}

tVEXLInterruptManager::~tVEXLInterruptManager() { writeControl(kMasterDisable); }

uint32_t tVEXLInterruptManager::readRegister(uint32_t offset) {
  return nQXKAL100_memoryRead32(window_.kernelAddress + offset);
}

void tVEXLInterruptManager::writeControl(uint32_t value) {
  nQXKAL100_memoryWrite32(window_.kernelAddress + kInterruptControl, value);
}

void tVEXLInterruptManager::deactivate() { writeControl(kMasterDisable); }

void tVEXLInterruptManager::reactivate() { writeControl(kDisableAll); }

bool tVEXLInterruptManager::recognizeInterrupt() {
  if (msi_) return true;
  const uint32_t status = readRegister(kInterruptStatus);
  // All ones is what a read gives when a PCI device no longer answers; the pending bit is set in
  // it too, so it has to be ruled out separately.
  if ((status & kStatusPending) == 0 || status == 0xFFFFFFFFu) return false;
  writeControl(kMasterDisable);
  return true;
}

uint32_t tVEXLInterruptManager::controlWordFor(uint32_t mask) {
  uint32_t word = 0;
  // The word carries an enable or a disable bit for each source, so mask is the whole selection
  // and not an addition to an earlier one.
  word |= mask != 0 ? kMasterEnable : kMasterDisable;
  word |= (mask != 0 && (mask & kEnableSourceD) != 0) ? kSourceDEnable : kSourceDDisable;
  word |= (mask & kEnableSourceC) != 0 ? kSourceCEnable : kSourceCDisable;
  word |= (mask & kEnableSourceB) != 0 ? kSourceBEnable : kSourceBDisable;
  word |= (mask & kEnableSourceA) != 0 ? kSourceAEnable : kSourceADisable;
  return word;
}

void tVEXLInterruptManager::enableInterrupts(uint32_t mask) { writeControl(controlWordFor(mask)); }

uint32_t tVEXLInterruptManager::dequeueInterrupt() {
  const uint32_t word = readRegister(kInterruptQueue);
  return word == kQueueEmpty ? 0 : word;
}

void tVEXLInterruptManager::acknowledgeInterrupts() {
  if (!msi_) writeControl(kMasterEnable);
}

} // namespace nQX9713K000::nQXAPAL000
