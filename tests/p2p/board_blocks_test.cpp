// The simulated board's side of peer-to-peer: the FIFO blocks, the bridge's version and
// peer-to-peer control registers, and the platform's bus addresses of this board's BAR.
#include <gtest/gtest.h>

#include "board/fpga/layout.h"
#include "kalsim/dma.h"
#include "support/board_fixture.h"

namespace {

using board::fpga::PeerFifos;

constexpr uint32_t kSource = 0x4000, kSink = 0x4040;

class BoardBlocksTest : public qxtest::BoardTest {
protected:
  uint32_t read(uint32_t base, uint32_t offset) {
    return nQXKAL100_memoryRead32(bar + board::fpga::kUpperWindow + base + offset);
  }
  void write(uint32_t base, uint32_t offset, uint32_t value) {
    nQXKAL100_memoryWrite32(bar + board::fpga::kUpperWindow + base + offset, value);
  }
  PeerFifos& fifos() { return board->peerFifos(); }
};

TEST_F(BoardBlocksTest, theBarReachesTheSoftSinkWindow) {
  EXPECT_EQ(barSize, 0x100000u);
  EXPECT_EQ(kalsim::dma::busToHost(physical + 0x80000, 0x80000), board->pci().bar0() + 0x80000);
  EXPECT_EQ(kalsim::dma::busToHost(physical + 0xFFFF0, 0x20), nullptr); // runs past the BAR
  uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_TRUE(kalsim::dma::writeBus(physical + 0x90000, bytes, 4));
  EXPECT_EQ(barWord(0x90000), 0x04030201u);
}

TEST_F(BoardBlocksTest, theBridgeReportsItsVersionAndKeepsItsPeerToPeerControl) {
  EXPECT_EQ(nQXKAL100_memoryRead32(bar + 0x04), 0x20081713u);
  nQXKAL100_memoryWrite32(bar + 0x04, 0); // read-only
  EXPECT_EQ(nQXKAL100_memoryRead32(bar + 0x04), 0x20081713u);
  nQXKAL100_memoryWrite32(bar + 0xA4, 0x12345678);
  nQXKAL100_memoryWrite32(bar + 0xA4, 0x9ABC);
  EXPECT_EQ(nQXKAL100_memoryRead32(bar + 0xA4), 0x9ABCu);
  EXPECT_EQ(board->reload().linkControlWrites(), (std::vector<uint32_t>{0x12345678, 0x9ABC}));
}

TEST_F(BoardBlocksTest, commandsAndStatus) {
  struct Step {
    uint32_t command;
    uint32_t status; // after it
  } const steps[] = {{2, 0}, {4, 0x2}, {0x20, 0x2}, {2, 0}, {0x1000, 0}, {4, 0x2}};
  for (const Step& step : steps) {
    write(kSink, 0x00, step.command);
    EXPECT_EQ(read(kSink, 0x04), step.status) << step.command;
  }
  EXPECT_EQ(read(kSink, 0x00), 0u); // write-only
  fifos().setStatusBits(kSink, 0xFFFF, true);
  EXPECT_EQ(read(kSink, 0x04), 0x1B2u); // bits 1, 4, 5, 7, 8
  write(kSink, 0x04, 0);                 // read-only
  EXPECT_EQ(read(kSink, 0x04), 0x1B2u);
  // Storage.
  write(kSink, 0x18, 0x11);
  write(kSink, 0x28, 0x22);
  EXPECT_EQ(read(kSink, 0x18), 0x11u);
  EXPECT_EQ(read(kSink, 0x28), 0x22u);
  fifos().setCount(kSink, 77);
  EXPECT_EQ(read(kSink, 0x14), 77u);

  fifos().setNeverReportsDisabled(true);
  write(kSink, 0x00, 2);
  write(kSink, 0x00, 4);
  EXPECT_EQ(read(kSink, 0x04) & 0x2, 0u);
}

TEST_F(BoardBlocksTest, strobesEnableInterruptsThatAskForTheFpgaInterrupt) {
  // The bridge takes FPGA requests once its source is enabled (output off: they stay queued).
  nQXKAL100_memoryWrite32(bar + 0x5C, 0x200);
  struct Case {
    uint32_t strobes;
    uint32_t enables; // status-bit positions
  } const cases[] = {{0x1, 0x1}, {0x4, 0x5}, {0x150, 0x155}, {0x2A8, 0x1}, {0x2, 0x0}};
  for (const Case& c : cases) {
    write(kSource, 0x10, c.strobes);
    EXPECT_EQ(fifos().fifo(kSource).enables, c.enables) << c.strobes;
  }
  // Pending bits: raised by the test, cleared by writing ones.
  fifos().raiseInterrupts(kSource, 0x11);
  EXPECT_EQ(read(kSource, 0x0C), 0x11u);
  EXPECT_EQ(board->bridge().queuedWords(), 0u); // nothing enabled
  write(kSource, 0x10, 0x10);                   // enabling a pending bit asks
  EXPECT_EQ(board->bridge().queuedWords(), 1u);
  write(kSource, 0x10, 0x1);                    // still asking: no second request
  EXPECT_EQ(board->bridge().queuedWords(), 1u);
  write(kSource, 0x0C, 0x11);
  EXPECT_EQ(read(kSource, 0x0C), 0u);
  fifos().raiseInterrupts(kSource, 0x1);
  EXPECT_EQ(fifos().fifo(kSource).requests, 2u);
}

TEST_F(BoardBlocksTest, anEnabledSinkGrantsItsWindowToTheSourcesSatcr) {
  const uint64_t satcr = physical + board::fpga::kUpperWindow + kSource + 0x08;
  write(kSink, 0x18, static_cast<uint32_t>(satcr));
  write(kSink, 0x1C, static_cast<uint32_t>(satcr >> 32));
  write(kSink, 0x00, 2);
  EXPECT_EQ(read(kSource, 0x08), 0x10000u);
  EXPECT_EQ(fifos().fifo(kSink).grants, 1u);
  write(kSource, 0x08, 0x100); // a peer's write adds credit
  EXPECT_EQ(read(kSource, 0x08), 0x10100u);
  write(kSource, 0x00, 0x20);  // a new stream starts without credit
  EXPECT_EQ(read(kSource, 0x08), 0u);
  // Without an address the sink grants nothing.
  write(kSink, 0x18, 0);
  write(kSink, 0x1C, 0);
  write(kSink, 0x00, 2);
  EXPECT_EQ(fifos().fifo(kSink).grants, 1u);
}

} // namespace
