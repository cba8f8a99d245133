// A bridge DMA channel's register block: where it lies, what reset, the mode, the notification,
// start and stop write, and the position it reads.
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "platform/bridge/vexl_dma_channel.h"

namespace {

using namespace bridgetest;

// The tests drive tVEXLDMAChannel through the mapped window and check it from the board's side, by
// the engine's record of writes or the bytes behind BAR 0. The record keeps control words and
// commands in order, so a missing or extra write shows as well as a wrong value.
class DmaChannelTest : public BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    build();
    window = tMappedRegion{bar0, board::Bridge::kRegisterSpace};
  }
  // Reads the board's memory behind BAR 0 and not the mapped pointer, so the driver's own view of
  // its writes plays no part.
  uint64_t memory64(uint64_t offset) {
    uint64_t value;
    std::memcpy(&value, barMemory() + offset, 8);
    return value;
  }
  uint32_t memory32(uint64_t offset) {
    uint32_t value;
    std::memcpy(&value, barMemory() + offset, 4);
    return value;
  }
  tMappedRegion window{};
};

// The board's bridge puts channel 0 at 0x2000 with blocks 2^8 bytes apart.
TEST_F(DmaChannelTest, ChannelBlocksFollowTheGeometryRegisters) {
  for (uint32_t number : {0u, 3u, 7u}) {
    tStatus status;
    tVEXLDMAChannel channel(window, number, status);
    ASSERT_TRUE(status.isClean());
    EXPECT_EQ(channel.getBlock() - bar0, 0x2000 + 0x100 * number);
    EXPECT_EQ(channel.getChannel(), number);
    const board::DmaEngine::Channel seen = engine().channel(number);
    // Construction alone writes control 1 and then 2, and the command 2, without starting the
    // channel.
    EXPECT_EQ(seen.controlWrites, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(seen.commands, (std::vector<uint32_t>{2}));
    EXPECT_FALSE(channel.isRunning());
  }
}

TEST_F(DmaChannelTest, ABlockOutsideTheWindowIsRefused) {
  tStatus status;
  // The window ends at 0x2300, exactly where channel 3's block would begin (0x2000 + 3 * 0x100).
  const tMappedRegion small{bar0, 0x2300};
  tVEXLDMAChannel channel(small, 3, status);
  EXPECT_EQ(status.getCode(), kStatusHardwareFault);
  EXPECT_EQ(channel.getBlock(), nullptr);
  // After the refusal, start and setControl must reach no register, and readPosition answers all
  // ones.
  channel.start({0x1000, 16}, false);
  channel.setControl(0x8000);
  EXPECT_EQ(channel.readPosition(), ~uint64_t(0));
  EXPECT_TRUE(engine().channel(3).commands.empty());
  EXPECT_TRUE(engine().channel(3).controlWrites.empty());

  tStatus failed;
  failed.setCode(-1, "test", "test", 1);
  tVEXLDMAChannel untouched(window, 4, failed);
  EXPECT_EQ(untouched.getChannel(), 4u);
  EXPECT_TRUE(engine().channel(4).commands.empty());
}

TEST_F(DmaChannelTest, SetControlWritesOnlyChanges) {
  tStatus status;
  tVEXLDMAChannel channel(window, 2, status);
  channel.setControl(0x8000);
  channel.setControl(0x8000);
  channel.setControl(0x4008000);
  channel.setControl(0); // keeps what the mode bits do not own
  // 1 and 2 come from construction, and the repeated 0x8000 adds nothing. Bit 1 stays set beside
  // the mode, so 0x8000 goes out as 0x8002 and mode 0 as 2, while getLastControl() gives the mode
  // without it.
  EXPECT_EQ(engine().channel(2).controlWrites, (std::vector<uint32_t>{1, 2, 0x8002, 0x4008002, 0x2}));
  EXPECT_EQ(channel.getLastControl(), 0u);
}

TEST_F(DmaChannelTest, NotificationRegistersFollowTheMask) {
  const struct {
    uint32_t mask;
    bool at30, at20and34, at28;
  } cases[] = {
      {0x800000, false, true, false},
      {0x400000, true, true, false},
      {0x40000, true, false, true},
      {0, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    tStatus status;
    // Cleared before the constructor writes to the same block, so that a register the mask leaves
    // out reads 0 and not the previous case's value.
    std::memset(barMemory() + 0x2100, 0, 0x100);
    tVEXLDMAChannel channel(window, 1, status);
    channel.setControl(0x8000); // a mode bit that the notification keeps
    channel.configureNotification(c.mask, 0x11111111, 0x2222222222222222ull, 0x33333333, 0x4444444444444444ull);
    EXPECT_EQ(memory32(0x2130), c.at30 ? 0x11111111u : 0u);
    EXPECT_EQ(memory64(0x2120), c.at20and34 ? 0x2222222222222222ull : 0u);
    EXPECT_EQ(memory32(0x2134), c.at20and34 ? 0x33333333u : 0u);
    EXPECT_EQ(memory64(0x2128), c.at28 ? 0x4444444444444444ull : 0u);
    EXPECT_EQ(engine().channel(1).controlWrites.back(), 0x8002u | c.mask);
  }
}

TEST_F(DmaChannelTest, StartStopAndPosition) {
  tStatus status;
  tVEXLDMAChannel channel(window, 5, status);
  channel.start({0x123456000ull, 2416}, false);
  EXPECT_TRUE(channel.isRunning());
  board::DmaEngine::Channel seen = engine().channel(5);
  EXPECT_EQ(seen.commands.back(), 1u);
  EXPECT_EQ(seen.linkAddress, 0x123456000ull);
  EXPECT_EQ(seen.linkSize, 2416u);
  channel.start({0x777000ull, 4096}, true);
  seen = engine().channel(5);
  EXPECT_EQ(seen.commands.back(), 5u);
  EXPECT_EQ(seen.starts, 2u);
  EXPECT_EQ(seen.linkAddress, 0x777000ull);

  // The position is wider than 32 bits, so a read of the low half alone would fail here.
  engine().setChannelPosition(5, 0xABCDEF012345ull);
  EXPECT_EQ(channel.readPosition(), 0xABCDEF012345ull);
  channel.stop(0x10000);
  seen = engine().channel(5);
  EXPECT_EQ(seen.commands.back(), 0x2000000u);
  EXPECT_EQ(seen.stopPosition, 0x10000u);

  // The word names channel 5 but carries none of the event bits below, so the channel still counts
  // as running although stop() was called.
  channel.interruptOccurred(0x10000005);
  EXPECT_TRUE(channel.isRunning());
  // One of these bits is enough to end the running state; start() sets it again for the next.
  for (uint32_t event : {0x8000u, 0x4000000u, 0x8000000u}) {
    channel.start({0x777000ull, 4096}, false);
    channel.interruptOccurred(0x10000005 | event);
    EXPECT_FALSE(channel.isRunning()) << event;
  }
  channel.deactivate();
  EXPECT_EQ(engine().channel(5).commands.back(), 2u);
  channel.reactivate();
  seen = engine().channel(5);
  EXPECT_EQ(seen.commands.back(), 2u);
  EXPECT_EQ(seen.controlWrites.back(), 2u);
  EXPECT_EQ(channel.getLastControl(), 0u);
}

} // namespace
