// The basecard clock as the register window shows it:
// - the LMK04828 (bus 0x11000 + 4 x chip address): its registers are plain storage, except the
//   product identifier (0x004 high byte, 0x005 low byte) and the revision (0x006), read-only, which
//   report what the capability record's types 6 and 7 say unless a knob makes the chip differ;
// - the control CPLD's clocking control (0x10840): the reference clock select (0x10844) keeps bits
//   3:0 and 9:8, its strobe (bit 4) reads 0 and is counted; the lock detector's settled time is the
//   read side of 0x10858 (board::BasecardRegisters), bits 15:0; the rest is storage;
// - the FPGA's clocking block (core-baseband 0x10024 status, 0x10028 control): the clocks lock
//   (status bits 1 and 2, with the lock flags 17 and 18) when the control goes from 0x202 to 0x20
//   while LMK 0x144 holds 0xFF, after the lock delay; a write with bit 5 clear drops the lock.
//   Writing status bits 16-18 as 1 re-arms the lock flags (16, 17, 18 while locked) and clears the
//   loss bit 8; after a lock loss bit 8 reads 1 and bit 17 0 until they are re-armed. Bit 11 is a
//   pulse (reads 0, counted) that sets the ready bit 19 while the clocks are locked. Bits 28 and 29
//   read 1 (settable); the other bits are storage. An FPGA reload resets the block.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "board/pci_function.h"

namespace board {

class BasecardRegisters;

struct BasecardClockConfig {
  // What the LMK04828 reports instead of the capability record's identity (the device still
  // expects the record's).
  std::optional<uint16_t> lmkProductId;
  std::optional<uint8_t> lmkRevision;
  // The lock detector's settled time, bits 15:0 of its status.
  uint16_t settledTime = 0;
  // From the locking write to the FPGA clocks reporting lock.
  uint64_t fpgaLockDelayNs = 0;
  // The FPGA clocks never lock.
  bool fpgaClocksNeverLock = false;
  // The lock does not hold: it is lost again at once whenever it locks or is re-armed.
  bool fpgaLockLost = false;
  // Status bits 28 and 29.
  uint32_t clockingStatusFixed = 0x30000000;
};

class BasecardClock {
public:
  // Bus addresses (BAR offset - 0x10000).
  static constexpr uint32_t kLmk = 0x11000;
  static constexpr uint32_t kReferenceClockSelect = 0x10844;
  static constexpr uint32_t kLockDetector = 0x10858;
  static constexpr uint32_t kClockingStatus = 0x10024;
  static constexpr uint32_t kFpgaClockingControl = 0x10028;

  // productId and revision: what the capability record says (types 6 and 7).
  BasecardClock(PciFunction& pci, BasecardRegisters& registers, const BasecardClockConfig& config, uint16_t productId,
                uint8_t revision);
  ~BasecardClock();
  BasecardClock(const BasecardClock&) = delete;
  BasecardClock& operator=(const BasecardClock&) = delete;

  // ---- knobs ----
  void setSettledTime(uint16_t time);
  void setFpgaClocksNeverLock(bool never);
  void setFpgaLockLost(bool lost);
  void setClockingStatusFixed(uint32_t bits);
  // One lock loss: bit 8 up, bit 17 down until re-armed.
  void loseFpgaLock();
  // The FPGA side starts over (an FPGA reload).
  void resetFpga();

  // ---- what happened ----
  bool fpgaLocked() const;
  uint32_t clockingStatus() const;
  uint64_t selectStrobes() const;
  uint64_t readyPulses() const;
  // Locking sequences completed (0x202 then 0x20 with the SYNC disables all set).
  uint64_t locks() const;

private:
  class Lmk;
  class ClockingControl;
  class FpgaClocking;

  uint32_t lmkWord(uint32_t chip) const;
  uint32_t statusLocked() const;
  void lockLocked();
  void rearmLocked();

  PciFunction& pci_;
  BasecardRegisters& registers_;
  BasecardClockConfig config_;
  uint16_t productId_;
  uint8_t revision_;
  mutable std::mutex lock_;
  // FPGA clocking.
  uint32_t control_ = 0;
  uint32_t stored_ = 0;
  bool locked_ = false;
  uint64_t lockedAt_ = 0;
  uint32_t flags_ = 0;  // bits 8, 16, 17, 18, 19
  uint64_t locks_ = 0;
  uint64_t selectStrobes_ = 0;
  uint64_t readyPulses_ = 0;
  std::unique_ptr<Lmk> lmk_;
  std::unique_ptr<ClockingControl> clocking_;
  std::unique_ptr<FpgaClocking> fpga_;
};

} // namespace board
