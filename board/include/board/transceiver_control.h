// The JESD204 transceiver control block of the core-baseband endpoint, at bus 0x12000 to 0x1207B:
// - QPLL k's lock bit (1, 5, 9, 13 of the word at 0x12000) reads 1 while its reset bit (0, 4, 8, 12)
//   is 0 and the configuration lets that QPLL lock;
// - its sticky bits (2, 3, 6, 7, 10, 11, 14, 15) go up when a test raises them and down with the
//   clear-sticky pulse (bit 16); writes do not change them;
// - the write-one pulse bits (0x12000 bit 16, 0x12010 bit 16, 0x1204C bit 0, 0x12060 bits 0-1,
//   0x1206C bit 30, 0x12074 bits 4, 8, 9) read 0, and every write that carries one counts as one
//   delivery of it;
// - the transmit and receive resets (0x12020, 0x12024): after a write of bit 4 (0x10) followed by a
//   write of bit 5 (0x20) the lanes' reset-done bits 16-19 read 1 (bits 16-23 are status, not
//   storage); a write of bit 4 starts the reset over and takes both links down;
// - SYSREF: each pulse of bit 30 of the LMK sync control (0x1206C) is a SYSREF event, valid when
//   both resets are done, the capture control (0x12078) holds the expected top, high and low fields
//   and the rest of the board is armed (the check the board installs: ADC, DAC, LMK04828). After a
//   valid event the transmitter's link bit (0x12060 bit 10) reads 1 if its bit 12 was set at the
//   event, and the receiver (0x12040) reads bits 2-4 set and bit 21 clear once its bit 1 is clear.
//   An invalid event, a new reset or a reload takes both links down; the latest event decides;
// - every other bit is storage.
// The transceivers' DRP words at 0x12800 to 0x12FFC are plain storage: the BAR memory itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "board/pci_function.h"

namespace board {

struct TransceiverConfig {
  // Bit k set: QPLL k locks once its reset is released.
  uint32_t qpllLocks = 0xF;
  // Sticky bits of the QPLL word raised from the start.
  uint32_t stickyRaised = 0;
  // Reset write pairs (0x10 then 0x20) after which the lanes report done, per direction; 0: never.
  uint32_t txResetPairs = 1;
  uint32_t rxResetPairs = 1;
  // The capture control's top field (bits 24-27) a valid SYSREF needs.
  uint32_t sysrefCaptureTop = 2;
  // Knobs: the links never come up on SYSREF; the receiver's error bit 21 stays up.
  bool linksIgnoreSysref = false;
  bool receiverErrorStuck = false;
};

class TransceiverControl {
public:
  // BAR offset of bus address 0.
  static constexpr uint64_t kRegisterWindow = 0x10000;
  static constexpr uint32_t kBusBase = 0x12000;
  static constexpr uint32_t kSize = 0x80; // 32 words; the last register is at 0x78
  static constexpr uint32_t kQPllLockBits = 0x2222;
  static constexpr uint32_t kQPllStickyBits = 0xCCCC;

  TransceiverControl(PciFunction& pci, const TransceiverConfig& config);
  ~TransceiverControl();
  TransceiverControl(const TransceiverControl&) = delete;
  TransceiverControl& operator=(const TransceiverControl&) = delete;

  // Which QPLLs may lock (bit k for QPLL k).
  void setQPllLocks(uint32_t mask);
  // Raises sticky bits of the QPLL word (bits outside the sticky bits are ignored).
  void raiseSticky(uint32_t bits);
  // Deliveries of the pulse at bit of the register at busAddress so far.
  uint64_t pulses(uint32_t busAddress, unsigned bit) const;
  // The word a 32-bit read at busAddress returns.
  uint32_t word(uint32_t busAddress) const;
  // The rest of the board's part in a valid SYSREF (called under this block's lock), and the
  // capture control's high (bits 16-20) and low (bits 8-12) fields it needs.
  void setSysrefCheck(std::function<bool()> check);
  void setExpectedCapture(uint32_t high, uint32_t low);
  // SYSREF events so far, and those that were valid.
  uint64_t sysrefEvents() const;
  uint64_t validSysrefEvents() const;
  // What the board sets at busAddress, "QPLL lock status of the JESD transceivers"; empty elsewhere.
  std::string describe(uint32_t busAddress) const;
  // Back to the power-on words and sticky bits (an FPGA reload); the pulse counts stay.
  void reset();

private:
  class Block;
  static constexpr uint32_t kWords = kSize / 4;

  uint32_t readLocked(uint32_t index) const;
  void writeLocked(uint32_t index, uint32_t value, uint32_t lanes);
  // One direction's reset: write pairs seen, whether the last write ended a pair.
  struct Reset {
    uint32_t pairs = 0;
    bool started = false;
    bool done = false;
  };
  void resetWrite(Reset& reset, uint32_t value, uint32_t pairsNeeded);
  void sysrefEvent();

  TransceiverConfig config_;
  Reset tx_;
  Reset rx_;
  bool txLink_ = false;
  bool rxLink_ = false;
  uint32_t captureHigh_ = 0;
  uint32_t captureLow_ = 0;
  uint64_t sysrefEvents_ = 0;
  uint64_t validSysrefEvents_ = 0;
  std::function<bool()> sysrefCheck_;

  PciFunction& pci_;
  mutable std::mutex lock_;
  uint32_t stored_[kWords] = {};
  uint32_t qpllLocks_;
  uint32_t sticky_;
  uint32_t stickyAtPowerOn_;
  uint64_t pulseCounts_[kWords][32] = {};
  std::unique_ptr<Block> block_;
};

} // namespace board
