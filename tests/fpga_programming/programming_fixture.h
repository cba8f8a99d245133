// A simulated board with the board object built over it as the device builds it (on the stand-in
// device), on virtual time.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "board/board.h"
#include "kalsim/kalsim.h"
#include "support/fpga_board_rig.h"
#include "support/platform_fixture.h"

namespace qxtest {

class ProgrammingTest : public VirtualTimeTest, protected FpgaBoardRig {
protected:
  using tStatus = nQXAPALS100::tStatus;

  void TearDown() override {
    tearDown();
    if (board != nullptr) board->pci().detach();
    board.reset();
    VirtualTimeTest::TearDown();
  }

  void build(const board::BoardConfig& config = board::BoardConfig{}) {
    board = std::make_unique<board::Board>(config);
    board->pci().attach();
    tStatus status;
    ASSERT_TRUE(FpgaBoardRig::build(*board, status)) << status.getCode();
  }

  // Builds and initialises; the initialisation must succeed.
  void buildInitialized(const board::BoardConfig& config = board::BoardConfig{}) {
    build(config);
    tStatus status;
    manager().initialize(status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_EQ(manager().getOwnStatus().getCode(), 0);
  }

  std::unique_ptr<board::Board> board;
};

} // namespace qxtest
