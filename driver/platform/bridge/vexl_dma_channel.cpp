/*
 * Drives one DMA channel through its register block in the bridge window. The constructor finds
 * the block and resets the channel; setControl and configureNotification then set separate parts
 * of the control register, and start hands over the first link. running_ follows the channel:
 * start sets it, while reset and certain interrupt words clear it. Without a block, register
 * writes are dropped and reads give all ones.
 */
#include "platform/bridge/vexl_dma_channel.h"

#include "platform/bridge/bridge_registers.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kChannelFile[] = "deps/qxapal/includes/qxapal/protons/VEXL/tVEXLDMAChannel";
constexpr uint64_t kBlockOutsideWindowLine = 58;

} // namespace

using namespace nVEXLRegisters;

tVEXLDMAChannel::tVEXLDMAChannel(const tMappedRegion& window, uint32_t channel, tStatus& status) : channel_(channel) {
  if (status.isFatal()) return;
  const uint32_t geometry = nQXKAL100_memoryRead32(window.kernelAddress + kGeometry);
  const uint32_t first = nQXKAL100_memoryRead32(window.kernelAddress + kFirstChannelBlock);
  distance_ = uint64_t(1) << geometryStrideLog2(geometry);
  // Blocks lie a power of two apart: a stride field of 8 gives 256 bytes, so with first = 0x2000
  // channel 2 starts at 0x2200.
  const uint32_t offset = first + static_cast<uint32_t>(channel * distance_);
  if (uint64_t(offset) + kChannelBlockExtent > window.size) {
    // The geometry the bridge reports puts the block outside the mapped window.
    status.setCode(kStatusHardwareFault, kComponentName, kChannelFile, kBlockOutsideWindowLine);
    return;
  }
  block_ = window.kernelAddress + offset;
  reset();
}

tVEXLDMAChannel::~tVEXLDMAChannel() {}

uint32_t tVEXLDMAChannel::read32(uint32_t offset) {
  return block_ != nullptr ? nQXKAL100_memoryRead32(block_ + offset) : 0xFFFFFFFFu;
}

void tVEXLDMAChannel::write32(uint32_t offset, uint32_t value) {
  if (block_ != nullptr) nQXKAL100_memoryWrite32(block_ + offset, value);
}

void tVEXLDMAChannel::write64(uint32_t offset, uint64_t value) {
  if (block_ != nullptr) *reinterpret_cast<volatile uint64_t*>(block_ + offset) = value;
}

void tVEXLDMAChannel::reset() {
  // The writes below replace the whole control register, so the value remembered by setControl
  // starts over, and control and notification settings must be applied again.
  lastControl_ = 0;
  write32(kChannelControl, 1);
  write32(kChannelCommand, kCommandStop);
  write32(kChannelControl, 2);
  running_ = false;
}

// running_ stays as it is until an interrupt word or a reset clears it.
void tVEXLDMAChannel::deactivate() { write32(kChannelCommand, kCommandStop); }

void tVEXLDMAChannel::reactivate() { reset(); }

void tVEXLDMAChannel::interruptOccurred(uint32_t sourceWord) {
  // These bits lie outside the channel number: 0x10008003 clears running_, 0x10000003 does not.
  if ((sourceWord & (0x8000u | 0x4000000u | 0x8000000u)) != 0) running_ = false;
}

void tVEXLDMAChannel::setControl(uint32_t value) {
  if (value == lastControl_) return;
  lastControl_ = value;
  // Replaces bits 12, 13, 15 and 24-27. value is ORed in unmasked, so it must keep to those bits.
  write32(kChannelControl, (read32(kChannelControl) & kControlKeptBySetControl) | value);
}

void tVEXLDMAChannel::configureNotification(uint32_t mask, uint32_t value1, uint64_t value2, uint32_t value3,
                                            uint64_t value4) {
  constexpr uint32_t kBit18 = 1u << 18, kBit22 = 1u << 22, kBit23 = 1u << 23;
  const uint32_t control = read32(kChannelControl);
  if ((mask & (kBit18 | kBit22)) != 0) write32(kChannelNotification1822, value1);
  if ((mask & (kBit22 | kBit23)) != 0) {
    write64(kChannelNotification2223, value2);
    write32(kChannelNotificationSize, value3);
  }
  if ((mask & kBit18) != 0) write64(kChannelNotification18, value4);
  // Written last, so the addresses and values are in place before their mask bits are set. It
  // replaces bits 11 and 16-23, which do not overlap those of setControl; a notification bit
  // missing from mask is cleared.
  write32(kChannelControl, (control & kControlKeptByNotification) | mask);
}

void tVEXLDMAChannel::start(const tVEXLSGL::tLink& firstLink, bool flag) {
  write64(kChannelLinkAddress, firstLink.busAddress);
  write32(kChannelLinkSize, firstLink.byteCount);
  // Set before the command, so an interrupt that arrives at once and clears running_ is not
  // overwritten.
  running_ = true;
  write32(kChannelCommand, flag ? kCommandStartFlagged : kCommandStart);
}

void tVEXLDMAChannel::stop(uint64_t position) {
  // The position must be in place before the command that refers to it.
  write64(kChannelStopPosition, position);
  write32(kChannelCommand, kCommandStopAtPosition);
}

uint64_t tVEXLDMAChannel::readPosition() {
  // All ones means there is no block and must not be taken for a position.
  if (block_ == nullptr) return ~uint64_t(0);
  // One 64-bit load of the word the engine stores whole; the data it counts, written before it, is
  // read after it.
  return __atomic_load_n(reinterpret_cast<volatile uint64_t*>(block_ + kChannelPosition), __ATOMIC_ACQUIRE);
}

} // namespace nQX9713K000::nQXAPAL000
