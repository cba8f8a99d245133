#include "board/board.h"

#include <cstdio>

namespace board {

Board::Board(const BoardConfig& config) : config_(config), pci_(config.pci), fpga_(pci_, config.fpgaTree) {}

std::string Board::describe() const {
  char text[128];
  std::snprintf(text, sizeof text, "PXIe-9713 simulated board, serial 0x%08X, chassis %u slot %u", config_.serialNumber,
                config_.chassis, config_.slot);
  return text;
}

} // namespace board
