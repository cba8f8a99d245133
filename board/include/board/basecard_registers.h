// The basecard registers of the register window where a write-side and a read-side register share
// one offset (a control register and its status register, a dummy write and its read-back): the
// board keeps the two words apart, so a write reaches the write side and a read returns the read
// side, which a test or the board's configuration sets to what the hardware reports. Every other
// register of the basecard maps is plain storage: the BAR memory itself.
//
// The table of shared offsets is generated from the register-map data files and the layout in
// board/basecard_layout.txt. The platform passes the board 8-, 16- and 32-bit accesses only; a
// 64-bit register (the flash controller's data registers) is kept apart for its two 32-bit halves,
// while a 64-bit load or store reaches the BAR memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "board/pci_function.h"

namespace board {

class BasecardRegisters {
public:
  // BAR offset of bus address 0.
  static constexpr uint64_t kRegisterWindow = 0x10000;

  struct SharedOffset {
    uint32_t busAddress;
    uint32_t width;  // bytes: 4, or 8 for a 64-bit register
    const char* map;
    const char* writeSide;
    const char* readSide;
  };
  static const std::vector<SharedOffset>& sharedOffsets();

  explicit BasecardRegisters(PciFunction& pci);
  ~BasecardRegisters();
  BasecardRegisters(const BasecardRegisters&) = delete;
  BasecardRegisters& operator=(const BasecardRegisters&) = delete;

  // What a read at a shared offset returns, and what the last write there put (0 until then).
  // false when busAddress is not a shared offset.
  bool setReadSide(uint32_t busAddress, uint64_t value);
  bool readSide(uint32_t busAddress, uint64_t& value) const;
  bool writeSide(uint32_t busAddress, uint64_t& value) const;
  // Writes to the write side at a shared offset (32-bit accesses counted one by one).
  uint64_t writeCount(uint32_t busAddress) const;

private:
  class Cell;
  Cell* find(uint32_t busAddress) const;

  PciFunction& pci_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<Cell>> cells_;
};

} // namespace board
