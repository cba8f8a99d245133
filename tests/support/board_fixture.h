// A simulated board attached to the platform, with its BAR 0 mapped into kernel space as the
// device maps it; on virtual time.
#pragma once

#include <cstring>
#include <memory>

#include "board/board.h"
#include "kalsim/pci.h"
#include "qxkal/kal.h"
#include "support/platform_fixture.h"

namespace qxtest {

class BoardTest : public VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    board = std::make_unique<board::Board>(boardConfig());
    function = board->pci().attach();
    physical = kalsim::pci::barAddress(function, 0);
    barSize = board->pci().bar0Size();
    bar = static_cast<volatile uint8_t*>(nQXKAL230_mapPhysicalToKernel(physical, barSize, 0));
    ASSERT_NE(bar, nullptr);
  }
  void TearDown() override {
    if (bar != nullptr) nQXKAL230_unmapPhysicalFromKernel(const_cast<uint8_t*>(bar), 0);
    board->pci().detach();
    board.reset();
    VirtualTimeTest::TearDown();
  }
  // What the board is built with; a fixture may change it.
  virtual board::BoardConfig boardConfig() { return board::BoardConfig{}; }

  board::fpga::Fpga& fpga() { return board->fpga(); }
  board::fpga::InstructionEngine& engine() { return board->fpga().engine(); }
  board::fpga::BaseBlock& block() { return board->fpga().block(); }
  // Plain access to the BAR memory as the board holds it.
  uint32_t barWord(uint64_t offset) const {
    uint32_t value;
    std::memcpy(&value, board->pci().bar0() + offset, 4);
    return value;
  }

  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  uint64_t physical = 0;
  uint64_t barSize = 0;
  volatile uint8_t* bar = nullptr;
};

} // namespace qxtest
