// Mapped-window accessors: single accesses of every width with their bound, block transfers with
// element size and stride, and what an error in the status leaves untouched.
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "register_access/accessors/io_accessor_mapped.h"

namespace {

using namespace bridgetest;
using qxvyr::IoAccessorMappedPci;

// A register block that logs every access; reads of its port register count up.
class RecordingBlock : public board::RegisterBlock {
public:
  // One logged access, with the offset counted from the start of the block and the width in bytes.
  // The comparison below lets a test match the whole log, order included, against a list of
  // expected accesses.
  struct Access {
    bool write;
    uint64_t offset;
    unsigned width;
    uint32_t value;
    bool operator==(const Access& other) const {
      return write == other.write && offset == other.offset && width == other.width && value == other.value;
    }
  };
  // Lies inside the 0x100-byte window and is a multiple of 4, so 32-bit reads of it are admitted.
  static constexpr uint64_t kPort = 0x10;

  bool read(uint64_t offset, unsigned width, uint32_t& value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (offset == kPort) {
      // The first read gives 1, so a test can tell how many reads reached the port and in which
      // order their values were stored.
      value = ++counter_;
    } else {
      // The value encodes where and how wide the read was, so a wrong offset or width shows in the
      // result. Offset 0x42 at width 2 gives 0xA0000422, which the mask below cuts to 0x0422.
      value = static_cast<uint32_t>(0xA0000000u | (offset << 4) | width);
      // Width 4 is left out because shifting a 32-bit one by 32 bits is undefined.
      if (width < 4) value &= (1u << (8 * width)) - 1;
    }
    log_.push_back({false, offset, width, value});
    return true;
  }
  bool write(uint64_t offset, unsigned width, uint32_t value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A write is logged but not stored, so a later read of the same offset still returns the value
    // computed from offset and width.
    log_.push_back({true, offset, width, value});
    return true;
  }
  // Returns a copy made under the lock, so the caller can go through it while further accesses are
  // being logged.
  std::vector<Access> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

private:
  std::mutex mutex_;
  std::vector<Access> log_;
  uint32_t counter_ = 0;
};

class IoAccessorTest : public BoardTest {
protected:
  // Where no model of the board answers (bus 0x2F000), so the recording block sees every access.
  static constexpr uint64_t kWindowOffset = 0x3F000;
  static constexpr uint64_t kWindowSize = 0x100;

  // The board must be built before anything is attached to it. The block and the accessor cover
  // the same range of BAR 0, so an offset given to the accessor is the offset the block logs.
  void SetUp() override {
    BoardTest::SetUp();
    build();
    board->pci().addRegisterBlock(0, kWindowOffset, kWindowSize, &block);
    accessor.emplace(kWindowSize, bar0Physical + kWindowOffset, bar0 + kWindowOffset, false);
  }
  // The board holds a pointer to a member of this fixture, so the block is taken off before the
  // base class tears down. The board pointer is checked because a setup that stopped early may
  // have left it empty.
  void TearDown() override {
    accessor.reset();
    if (board) board->pci().removeRegisterBlock(&block);
    BoardTest::TearDown();
  }

  RecordingBlock block;
  // Optional because its constructor needs the BAR addresses, which are used only after the board
  // has been built.
  std::optional<IoAccessorMappedPci> accessor;
};

TEST_F(IoAccessorTest, SingleAccessesReachTheRegistersAtTheirWidth) {
  tStatus status;
  EXPECT_EQ(accessor->read32(0x40, status), 0xA0000404u);
  EXPECT_EQ(accessor->read16(0x42, status), 0x0422u);
  EXPECT_EQ(accessor->read8(0x43, status), 0x31u);
  accessor->write32(0x44, 0x11223344, status);
  accessor->write16(0x48, 0x5566, status);
  accessor->write8(0x4A, 0x77, status);
  EXPECT_TRUE(status.isClean());
  const std::vector<RecordingBlock::Access> expected = {
      {false, 0x40, 4, 0xA0000404}, {false, 0x42, 2, 0x0422}, {false, 0x43, 1, 0x31},
      {true, 0x44, 4, 0x11223344},  {true, 0x48, 2, 0x5566},  {true, 0x4A, 1, 0x77}};
  EXPECT_EQ(block.log(), expected);
}

// 64-bit accesses are single loads and stores on the mapping: they reach the BAR memory.
TEST_F(IoAccessorTest, SixtyFourBitAccessesAreSingleLoadsAndStores) {
  tStatus status;
  // Written through the accessor and checked directly in the BAR memory; the read below goes the
  // opposite way, so a mistake shared by both accessor calls cannot cancel itself out.
  accessor->write64(0x80, 0x0123456789ABCDEFull, status);
  uint64_t stored;
  std::memcpy(&stored, barMemory() + kWindowOffset + 0x80, 8);
  EXPECT_EQ(stored, 0x0123456789ABCDEFull);
  const uint64_t value = 0xFEDCBA9876543210ull;
  std::memcpy(barMemory() + kWindowOffset + 0x88, &value, 8);
  EXPECT_EQ(accessor->read64(0x88, status), value);
  EXPECT_TRUE(status.isClean());
  EXPECT_TRUE(block.log().empty());
}

// An access is admitted when its offset is a multiple of its width and offset plus width is at
// most 0x100. At 0xFFFFFFFC a 32-bit sum with width 4 would wrap to 0 and look as if it were
// inside, so that case guards the way the bound is computed.
TEST_F(IoAccessorTest, AnAccessOutsideTheWindowOrMisalignedTouchesNothing) {
  const struct {
    const char* name;
    uint32_t offset;
    unsigned width;
    bool admitted;
  } cases[] = {
      {"read32 at size-4", kWindowSize - 4, 4, true}, {"read32 at size", kWindowSize, 4, false},
      {"read32 at size-2", kWindowSize - 2, 4, false}, {"read16 at size-2", kWindowSize - 2, 2, true},
      {"read16 at size-1", kWindowSize - 1, 2, false}, {"read8 at size-1", kWindowSize - 1, 1, true},
      {"read8 at size", kWindowSize, 1, false},       {"read64 at size-8", kWindowSize - 8, 8, true},
      {"read64 at size-4", kWindowSize - 4, 8, false}, {"read32 far away", 0xFFFFFFFCu, 4, false},
      {"read32 at 0x42", 0x42, 4, false},              {"read16 at 0x41", 0x41, 2, false},
      {"read64 at 0x84", 0x84, 8, false},              {"read8 at 0x41", 0x41, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, because admitted reads from earlier cases have already lengthened
    // the log.
    const size_t before = block.log().size();
    tStatus status;
    uint64_t value = 0;
    switch (c.width) {
    case 1: value = accessor->read8(c.offset, status); break;
    case 2: value = accessor->read16(c.offset, status); break;
    case 4: value = accessor->read32(c.offset, status); break;
    default: value = accessor->read64(c.offset, status); break;
    }
    if (c.admitted) {
      EXPECT_TRUE(status.isClean());
    } else {
      EXPECT_EQ(status.getCode(), kStatusInvalidParameter);
      // A refused read returns all ones in its own width, 0xFFFF for width 2. Width 8 is handled
      // apart because a shift by 64 bits is undefined.
      EXPECT_EQ(value, c.width == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * c.width)) - 1);
      EXPECT_EQ(block.log().size(), before);
      // A fresh status is needed: the first one now holds an error, which would stop the write
      // before its offset mattered.
      tStatus writeStatus;
      switch (c.width) {
      case 1: accessor->write8(c.offset, 1, writeStatus); break;
      case 2: accessor->write16(c.offset, 1, writeStatus); break;
      case 4: accessor->write32(c.offset, 1, writeStatus); break;
      default: accessor->write64(c.offset, 1, writeStatus); break;
      }
      EXPECT_EQ(writeStatus.getCode(), kStatusInvalidParameter);
      EXPECT_EQ(block.log().size(), before);
    }
  }
}

TEST_F(IoAccessorTest, AnErrorInTheStatusStopsEveryAccess) {
  tStatus status;
  // A negative code is an error and stops accesses, while the positive code used further down is a
  // warning and lets them through.
  status.setCode(-12345, "test", "test", 1);
  EXPECT_EQ(accessor->read32(0, status), 0xFFFFFFFFu);
  EXPECT_EQ(accessor->read16(0, status), 0xFFFFu);
  EXPECT_EQ(accessor->read8(0, status), 0xFFu);
  EXPECT_EQ(accessor->read64(0, status), ~uint64_t(0));
  accessor->write32(0, 1, status);
  accessor->write64(0, 1, status);
  uint8_t buffer[16] = {};
  accessor->readBlock(0, buffer, sizeof buffer, 4, 4, status);
  accessor->writeBlock(0, buffer, sizeof buffer, 4, 4, status);
  // The first error stays in place; the calls that were stopped do not replace it with a code of
  // their own.
  EXPECT_EQ(status.getCode(), -12345);
  EXPECT_TRUE(block.log().empty());

  tStatus warning;
  warning.setCode(5, "test", "test", 1);
  accessor->read32(0, warning);
  EXPECT_EQ(block.log().size(), 1u);
}

TEST_F(IoAccessorTest, AFifoPortIsReadWithStrideZero) {
  tStatus status;
  uint32_t words[4] = {};
  // With stride 0 the device offset stays at 0x10 while the memory position advances by 4, so 16
  // bytes become four reads of the same register.
  accessor->readBlock(RecordingBlock::kPort, reinterpret_cast<uint8_t*>(words), sizeof words, 4, 0, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[2], 3u);
  EXPECT_EQ(words[3], 4u);
  for (const auto& access : block.log()) EXPECT_EQ(access.offset, RecordingBlock::kPort);
}

TEST_F(IoAccessorTest, BlockTransfersStepByStrideOnTheDeviceAndByWidthInMemory) {
  tStatus status;
  uint8_t buffer[8] = {};
  // The count is in bytes of memory, not of device range: 8 bytes at width 4 are two elements,
  // read at 0x20 and 0x28.
  accessor->readBlock(0x20, buffer, 8, 4, 8, status);
  uint32_t first, second;
  std::memcpy(&first, buffer, 4);
  std::memcpy(&second, buffer + 4, 4);
  EXPECT_EQ(first, 0xA0000204u);
  EXPECT_EQ(second, 0xA0000284u);

  const uint8_t source[6] = {1, 2, 3, 4, 5, 6};
  // Three 16-bit elements go to 0x60, 0x64 and 0x68. Bytes 1 and 2 arrive as 0x0201, since the
  // lower address holds the lower byte.
  accessor->writeBlock(0x60, source, sizeof source, 2, 4, status);
  accessor->writeBlock(0x70, source, 3, 1, 1, status);
  // A count that is not a multiple of the width moves the whole elements only.
  accessor->writeBlock(0x78, source, 6, 4, 4, status);
  EXPECT_TRUE(status.isClean());
  const std::vector<RecordingBlock::Access> expected = {
      {false, 0x20, 4, 0xA0000204}, {false, 0x28, 4, 0xA0000284}, {true, 0x60, 2, 0x0201}, {true, 0x64, 2, 0x0403},
      {true, 0x68, 2, 0x0605},      {true, 0x70, 1, 1},           {true, 0x71, 1, 2},      {true, 0x72, 1, 3},
      {true, 0x78, 4, 0x04030201}};
  EXPECT_EQ(block.log(), expected);

  // Width 8 moves plain 64-bit words of the mapping.
  const uint64_t words[2] = {0x1111222233334444ull, 0x5555666677778888ull};
  accessor->writeBlock(0xC0, reinterpret_cast<const uint8_t*>(words), 16, 8, 8, status);
  uint64_t back[2] = {};
  accessor->readBlock(0xC0, reinterpret_cast<uint8_t*>(back), 16, 8, 8, status);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
  EXPECT_TRUE(status.isClean());
}

// An unsupported width has its own code, while a bad range or alignment is an invalid parameter.
// With stride 0x60 the four elements would start at 0, 0x60, 0xC0 and 0x120, the last one outside
// the window. With stride 6 the second element would land on 0x26, which is not a multiple of 4.
TEST_F(IoAccessorTest, BadBlocksTransferNothing) {
  const struct {
    const char* name;
    uint32_t offset, count, width, stride;
    int64_t code;
  } cases[] = {
      {"width 3", 0, 12, 3, 3, kStatusMalformed},
      {"width 0", 0, 12, 0, 0, kStatusMalformed},
      {"past the end", kWindowSize - 8, 16, 4, 4, kStatusInvalidParameter},
      {"stride past the end", 0, 16, 4, 0x60, kStatusInvalidParameter},
      {"offset far away", 0xFFFFFFF0u, 16, 4, 4, kStatusInvalidParameter},
      {"huge count", 0, 0xFFFFFFF0u, 4, 4, kStatusInvalidParameter},
      {"misaligned offset", 0x22, 8, 4, 4, kStatusInvalidParameter},
      {"misaligned stride", 0x20, 8, 4, 6, kStatusInvalidParameter},
      {"64-bit elements at a 32-bit offset", 0x24, 16, 8, 8, kStatusInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(64, 0xEE);
    if (c.count <= buffer.size()) {
      tStatus status;
      accessor->readBlock(c.offset, buffer.data(), c.count, c.width, c.stride, status);
      EXPECT_EQ(status.getCode(), c.code);
      // Unlike a refused single read, which yields all ones, a refused block read leaves the
      // caller's memory as it was.
      EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xEE));
    }
    // A count the caller's buffer cannot hold is refused before the buffer is touched.
    tStatus writeStatus;
    // The huge count is passed with a null source, so the test would crash if the transfer began
    // before the range was checked.
    accessor->writeBlock(c.offset, c.count <= buffer.size() ? buffer.data() : nullptr, c.count, c.width, c.stride,
                         writeStatus);
    EXPECT_EQ(writeStatus.getCode(), c.code);
  }
  EXPECT_TRUE(block.log().empty());
  // The last element may end exactly at the window's end; nothing moves for a count of 0.
  tStatus status;
  uint8_t buffer[8];
  // Elements at 0xF8 and 0xFC, the second ending at 0x100. These two reads are the whole log, as
  // the call with count 0 adds none.
  accessor->readBlock(kWindowSize - 8, buffer, 8, 4, 4, status);
  accessor->readBlock(0, buffer, 0, 4, 4, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(block.log().size(), 2u);
}

TEST_F(IoAccessorTest, TheWindowDescribesItself) {
  EXPECT_EQ(accessor->getSize(), kWindowSize);
  EXPECT_EQ(accessor->getPhysicalAddress(), bar0Physical + kWindowOffset);
  EXPECT_FALSE(accessor->supportsUserModeMemoryMapping());
  EXPECT_EQ(accessor->getMappedAddress(), bar0 + kWindowOffset);
  EXPECT_EQ(accessor->getMappedRegion().kernelAddress, bar0 + kWindowOffset);
  EXPECT_EQ(accessor->getMappedRegion().size, kWindowSize);
  // The same object seen through its interface must report the same size.
  qxvyr::kernel::IIoAccessor& asInterface = *accessor;
  EXPECT_EQ(asInterface.getSize(), kWindowSize);
}

} // namespace
