#include "board/board.h"

#include <cstdio>

namespace board {

Board::Board(const BoardConfig& config)
    : config_(config), pci_(config.pci), fpga_(pci_, config.fpgaTree), bridge_(config), basecard_(pci_) {
  bridge_.attachBar(pci_.bar0(), pci_.bar0Size());
  bridge_.setInterruptSink([this] { return pci_.raiseInterrupt(); });
  pci_.addRegisterBlock(0, 0, Bridge::kRegisterSpace, &bridge_);
}

Board::~Board() {
  pci_.removeRegisterBlock(&bridge_);
  bridge_.setInterruptSink(nullptr);
}

std::string Board::describe() const {
  char text[128];
  std::snprintf(text, sizeof text, "PXIe-9713 simulated board, serial 0x%08X, chassis %u slot %u", config_.serialNumber,
                config_.chassis, config_.slot);
  return text;
}

} // namespace board
