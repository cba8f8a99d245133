// The JESD transceiver maps on the simulated board, through the driver's mapped register window and
// the core-baseband endpoint's read-request interface: pulses delivered once, QPLL locks after their
// reset is released, sticky bits cleared by their pulse, and the DRP words as 32-bit storage.
#include <gtest/gtest.h>

#include <optional>

#include "board/fpga/layout.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "register_access/read_request/io_accessor_read_request.h"
#include "regmaps/JesdMgtControlRegMap.h"
#include "regmaps/JesdMgtDrpRegMap.h"
#include "regmaps/RegPortInterfaceRegMap.h"
#include "support/board_fixture.h"

namespace {

using nJesdMgtControlRegMap::tJesdMgtControlRegMap;
using nJesdMgtDrpRegMap::tJesdMgtDrpRegMap;
using nQXAPALS100::tStatus;

constexpr uint32_t kControl = 0x12000;
constexpr uint32_t kDrp = 0x12800;

class TransceiversOnBoard : public qxtest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    window.emplace(0x30000, physical + 0x10000, bar + 0x10000, false);
    control.emplace(&*window, kControl, 0, 0xFFFFFFFF);
  }
  void TearDown() override {
    control.reset();
    window.reset();
    BoardTest::TearDown();
  }
  board::TransceiverControl& transceivers() { return board->transceivers(); }
  uint32_t qpllWord() {
    tStatus status;
    const uint32_t word = control->mgtQPllControl.readRegister(status);
    EXPECT_EQ(status.getCode(), 0);
    return word;
  }

  std::optional<qxvyr::IoAccessorMappedPci> window;
  std::optional<tJesdMgtControlRegMap> control;
};

TEST_F(TransceiversOnBoard, EveryPulseArrivesOnceAndReadsBackZero) {
  struct Pulse {
    uint32_t id;
    uint32_t offset;
    unsigned bit;
  };
  const Pulse pulses[] = {
      {0x02000000, 0x00, 16}, {0x02000010, 0x10, 16}, {0x0000004C, 0x4C, 0}, {0x00000060, 0x60, 0},
      {0x20000060, 0x60, 1},  {0x1E00006C, 0x6C, 30}, {0x08000074, 0x74, 4}, {0x04000074, 0x74, 8},
      {0x24000074, 0x74, 9},
  };
  tStatus status;
  for (const Pulse& p : pulses) control->write(p.id, 1, false, status, 0);
  // Walks after the pulses, forced or after markDirtyRegMap, send none again.
  control->flushRegMap(true, status);
  control->markDirtyRegMap();
  control->flushRegMap(false, status);
  control->refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  for (const Pulse& p : pulses) {
    SCOPED_TRACE(testing::Message() << std::hex << p.id);
    EXPECT_EQ(transceivers().pulses(kControl + p.offset, p.bit), 1u);
    EXPECT_EQ((transceivers().word(kControl + p.offset) >> p.bit) & 1, 0u);
  }
  EXPECT_EQ(control->mgtTransmitterControl.shadow & 0x3, 0u);
  EXPECT_EQ(control->mgtTestControl.shadow & 0x310, 0u);

  // Two pulses in one write are one delivery each; the other bits are storage.
  control->write(0x80000074, 0xFFFFFFFF, false, status, 0);
  EXPECT_EQ(transceivers().pulses(kControl + 0x74, 4), 2u);
  EXPECT_EQ(transceivers().pulses(kControl + 0x74, 9), 2u);
  EXPECT_EQ(transceivers().word(kControl + 0x74), 0xFFFFFCEFu);
  EXPECT_EQ(control->mgtTestControl.readRegister(status), 0xFFFFFCEFu);
}

TEST_F(TransceiversOnBoard, AQPllLocksOnceItsResetIsReleased) {
  EXPECT_EQ(qpllWord(), 0x2222u);  // every reset released, every QPLL allowed to lock
  tStatus status;
  control->mgtQPllControl.writeQPll2Reset(true, status, false).writeQPll0Reset(true, status, false);
  EXPECT_EQ(qpllWord(), 0x2121u);
  control->mgtQPllControl.writeQPll2Reset(false, status, false);
  EXPECT_EQ(qpllWord(), 0x2221u);
  EXPECT_TRUE(control->mgtQPllControl.getQPll2Locked());
  EXPECT_FALSE(control->mgtQPllControl.getQPll0Locked());

  // A QPLL the board does not let lock stays unlocked with its reset released.
  transceivers().setQPllLocks(0x7);
  control->mgtQPllControl.writeQPll0Reset(false, status, false);
  EXPECT_EQ(qpllWord(), 0x0222u);
  // Writes to the lock bits change nothing.
  control->mgtQPllControl.writeRegister(0x2000, status, false);
  EXPECT_EQ(qpllWord(), 0x0222u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(TransceiversOnBoard, TheClearStickyPulseClearsTheRaisedStickyBits) {
  transceivers().raiseSticky(0xFFFFFFFF);  // only the sticky bits go up
  EXPECT_EQ(qpllWord(), 0xEEEEu);
  // Writing the word back, sticky bits included, leaves them up.
  tStatus status;
  control->mgtQPllControl.flush(status, true);
  EXPECT_EQ(qpllWord(), 0xEEEEu);
  control->mgtQPllControl.writeQPllClearStickyStatus(true, status, false);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(transceivers().pulses(kControl, 16), 1u);
  EXPECT_EQ(qpllWord(), 0x2222u);
  transceivers().raiseSticky(0x0004);
  EXPECT_TRUE(control->mgtQPllControl.readQPll0UnlockedSticky(status));
}

TEST_F(TransceiversOnBoard, DrpWordsAreStorageOnBothPaths) {
  tJesdMgtDrpRegMap drp(&*window, kDrp, 0, 0xFFFFFFFF);
  tStatus status;
  for (uint32_t i = 0; i < 512; ++i) drp.set(0x80000000 | (4 * i), 0xABCD0000u | i, status, 0);
  drp.flushRegMap(false, status);
  EXPECT_EQ(barWord(0x10000 + kDrp), 0xABCD0000u);
  EXPECT_EQ(barWord(0x10000 + kDrp + 0x7FC), 0xABCD01FFu);

  // A second map refreshed through the endpoint's read requests sees the full words.
  qxvyr::IoAccessorMappedPci whole(barSize, physical, bar, false);
  nQX9713K000::tIoAccessorMappedWithReadRequest<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap> readRequest(
      &whole, &*window, static_cast<uint32_t>(board::fpga::endpointBase(board::fpga::Endpoint::CoreBaseband) + 0x3FC0));
  tJesdMgtDrpRegMap other(&readRequest, kDrp, 0, 0xFFFFFFFF);
  const uint64_t before = block().readRequests();
  other.refreshRegMap(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(block().readRequests() - before, 512u);
  EXPECT_EQ(other.mgtDrpType[7].getRegister(), 0xABCD0007u);
  unsigned long value = 0;
  other.get(0x1C, value, status, 0);
  EXPECT_EQ(value, 0x0007u);
  // The control block answers read requests as it answers the window.
  tJesdMgtControlRegMap viaRequests(&readRequest, kControl, 0, 0xFFFFFFFF);
  EXPECT_EQ(viaRequests.mgtQPllControl.readRegister(status), 0x2222u);
  EXPECT_EQ(status.getCode(), 0);
}

// The QPLLs that lock come from the board's configuration.
class ConfiguredTransceivers : public TransceiversOnBoard {
protected:
  board::BoardConfig boardConfig() override {
    board::BoardConfig config;
    config.transceivers.qpllLocks = 0x5;
    config.transceivers.stickyRaised = 0x8008;
    return config;
  }
};

TEST_F(ConfiguredTransceivers, LocksAndStickyBitsFollowTheConfiguration) {
  EXPECT_EQ(qpllWord(), 0x820Au);  // QPLLs 0 and 2 locked; the reference-clock-lost sticky bits of QPLLs 0 and 3
}

} // namespace
