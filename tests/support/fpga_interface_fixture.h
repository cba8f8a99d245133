// A simulated board with the driver's side of the bridge built over it (support/fpga_path.h).
//
// Tests that derive from driver classes build without type information, as the driver does.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "board/board.h"
#include "kalsim/kalsim.h"
#include "support/fpga_path.h"
#include "support/platform_fixture.h"

namespace qxtest {

class FpgaInterfaceTest : public PlatformTest, protected FpgaPath {
protected:
  void TearDown() override {
    tearDownInterface();
    PlatformTest::TearDown();
  }

  // The driver's side, then the board.
  void tearDownInterface() {
    tearDown();
    if (board != nullptr) board->pci().detach();
    board.reset();
  }

  void build(const board::BoardConfig& config = board::BoardConfig{}) {
    board = std::make_unique<board::Board>(config);
    board->pci().attach();
    nQXAPALS100::tStatus status;
    ASSERT_TRUE(FpgaPath::build(*board, status)) << status.getCode();
  }

  const nQX9713K000::nQXAPAL000::tMappedRegion& bridgeRegion() const { return barAccessor->getMappedRegion(); }
  const nQX9713K000::nQXAPAL000::tMappedRegion& fpgaRegion() const { return fpgaWindow->getMappedRegion(); }
  nQX9713K000::nQXAPAL000::tDMAConfiguration* dmaConfiguration() { return &device->getDMAConfiguration(); }
  board::DmaEngine& engine() { return board->dmaEngine(); }
  board::Bridge& bridge() { return board->bridge(); }

  std::unique_ptr<board::Board> board;
};

} // namespace qxtest
