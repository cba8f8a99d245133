// The simulated PXIe-9713 board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/basecard_registers.h"
#include "board/bridge.h"
#include "board/fpga/fpga.h"
#include "board/pci_function.h"

namespace board {

// What the simulated board is configured with.
struct BoardConfig {
  uint32_t serialNumber = 0x01D2C3B4;
  uint32_t chassis = 1;
  uint32_t slot = 4;
  // The bytes of the bridge's device-specific capability record.
  std::vector<uint8_t> deviceSpecific = {0x51, 0x58, 0x97, 0x13, 0x01, 0x02, 0x03};
  PciConfig pci;
  // The instrument FPGA's tree of elements (subsystems, directory, element registers).
  fpga::Element fpgaTree = fpga::defaultTree();
};

class Board {
public:
  explicit Board(const BoardConfig& config = BoardConfig{});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  const BoardConfig& config() const { return config_; }
  std::string describe() const;
  // The board's PCI Express function.
  PciFunction& pci() { return pci_; }
  // The instrument FPGA behind BAR 0.
  fpga::Fpga& fpga() { return fpga_; }
  // The PCI Express bridge at the bottom of BAR 0.
  Bridge& bridge() { return bridge_; }
  // The basecard registers whose write and read sides share an offset.
  BasecardRegisters& basecardRegisters() { return basecard_; }

private:
  BoardConfig config_;
  PciFunction pci_;
  fpga::Fpga fpga_;
  Bridge bridge_;
  BasecardRegisters basecard_;
};

} // namespace board
