// The paged window accessor on recording accessors, and the board flash object on the simulated
// board: detection by CFI size code, the erase before a write, refused ranges, the geometry, and
// the window brought back after a reload.
#include <gtest/gtest.h>

#include "flash_fixture.h"
#include "fpga_interface/flash/io_accessor_page_mode.h"
#include "support/platform_fixture.h"
#include "support/recording_accessor.h"

namespace {

using namespace flashtest;
using qxtest::Access;

constexpr int64_t kInvalid = -52005;

class PageModeTest : public qxtest::PlatformTest {
protected:
  std::vector<uint32_t> pageWrites() const {
    std::vector<uint32_t> values;
    for (const Access& access : registers.writes()) {
      EXPECT_EQ(access.address, 0xE0u);
      values.push_back(static_cast<uint32_t>(access.value));
    }
    return values;
  }
  std::vector<uint32_t> windowAddresses() const {
    std::vector<uint32_t> addresses;
    for (const Access& access : window.log()) addresses.push_back(access.address);
    return addresses;
  }

  qxtest::RecordingAccessor window;
  qxtest::RecordingAccessor registers;
};

TEST_F(PageModeTest, TheFirstAccessResetsThePageThenSelectsItsOwn) {
  tStatus status;
  qxvyr::IoAccessorPageMode paged(&window, &registers, 0x8000, 0xE0, 0xFFFFFF00, status);
  EXPECT_EQ(paged.getCurrentPage(), -1);
  paged.read16(0x10004, status);
  EXPECT_EQ(pageWrites(), (std::vector<uint32_t>{0, 0x10000}));
  EXPECT_EQ(window.log(), (std::vector<Access>{{Access::Read16, 4, 0}}));
  paged.write16(0x17FFE, 0x70, status); // same page: no register write
  EXPECT_EQ(pageWrites().size(), 2u);
  EXPECT_EQ(window.log().back(), (Access{Access::Write16, 0x7FFE, 0x70}));
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(paged.getPhysicalAddress(), ~uint64_t{0});
  EXPECT_FALSE(paged.supportsUserModeMemoryMapping());
}

TEST_F(PageModeTest, BlockTransfersSplitAtPageBoundaries) {
  tStatus status;
  qxvyr::IoAccessorPageMode paged(&window, &registers, 0x8000, 0xE0, 0xFFFFFF00, status);
  uint8_t buffer[16];
  paged.readBlock(0x7FF8, buffer, 16, 2, 2, status);
  EXPECT_EQ(windowAddresses(), (std::vector<uint32_t>{0x7FF8, 0x7FFA, 0x7FFC, 0x7FFE, 0, 2, 4, 6}));
  EXPECT_EQ(pageWrites(), (std::vector<uint32_t>{0, 0x8000}));
  window.clearLog();
  const uint8_t data[8] = {};
  paged.writeBlock(0x17FFC, data, 8, 2, 2, status);
  EXPECT_EQ(windowAddresses(), (std::vector<uint32_t>{0x7FFC, 0x7FFE, 0, 2}));
  EXPECT_EQ(pageWrites(), (std::vector<uint32_t>{0, 0x8000, 0x10000, 0x18000}));
}

// A page register write that fails leaves the cached page as it was, so the next access writes it
// again; with the error in the status nothing reaches the window.
TEST_F(PageModeTest, AFailedPageWriteIsRepeated) {
  tStatus status;
  qxvyr::IoAccessorPageMode paged(&window, &registers, 0x8000, 0xE0, 0xFFFFFF00, status);
  paged.read16(0, status);
  registers.failNth(1);
  paged.read16(0x8000, status);
  EXPECT_EQ(status.getCode(), qxtest::RecordingCore::kDefaultFailure);
  EXPECT_EQ(paged.getCurrentPage(), 0);
  EXPECT_EQ(window.log().size(), 1u);
  tStatus fresh;
  paged.read16(0x8002, fresh);
  EXPECT_TRUE(fresh.isClean());
  EXPECT_EQ(pageWrites(), (std::vector<uint32_t>{0, 0x8000, 0x8000}));
  EXPECT_EQ(paged.getCurrentPage(), 0x8000);
}

TEST_F(PageModeTest, ConstructionAndDestruction) {
  {
    tStatus status;
    qxvyr::IoAccessorPageMode refused(&window, &registers, 0, 0xE0, 0xFFFFFF00, status);
    EXPECT_EQ(status.getCode(), kInvalid);
  }
  registers.clearLog();
  {
    tStatus status;
    qxvyr::IoAccessorPageMode paged(&window, &registers, 0x8000, 0xE0, 0xFFFFFF00, status);
    paged.read8(0x20000, status);
    tStatus failed;
    failed.setCode(-1, "test", "test", 1);
    paged.resetPage(failed); // nothing with an error
    EXPECT_EQ(paged.getCurrentPage(), 0x20000);
  }
  EXPECT_EQ(pageWrites(), (std::vector<uint32_t>{0, 0x20000, 0}));
}

// ---- the board flash object ---------------------------------------------------------------------

class BoardFlashTest : public qxtest::VirtualTimeTest {};

TEST_F(BoardFlashTest, TheCfiSizeCodeChoosesTheController) {
  const struct {
    uint32_t size;
    int code;
    int64_t status;
    uint32_t controllerSize;
  } cases[] = {
      {64u << 20, -1, 0, 0x4000000},   // 26: G18
      {128u << 20, -1, 0, 0x8000000},  // 27: MT28GU, 1 Gbit
      {256u << 20, -1, 0, 0x10000000}, // 28: MT28GU, 2 Gbit
      {128u << 20, 25, -52006, 0},     // unknown: no object
      {128u << 20, 29, -52006, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    BoardRig rig(boardWithFlash(c.size, c.code));
    EXPECT_EQ(rig.buildFlash().getCode(), c.status);
    ASSERT_EQ(rig.flash != nullptr, c.status == 0);
    if (rig.flash) {
      EXPECT_EQ(rig.flash->getController()->getSize(), c.controllerSize);
      EXPECT_EQ(rig.flash->getPagedAccessor().getSize(), 0x8000u); // the window, whatever the flash
    }
    // The first access set the page register to 0; nothing wrote the window configuration.
    ASSERT_FALSE(rig.loggingBar->writes.empty());
    EXPECT_EQ(rig.loggingBar->writes.front(), std::make_pair(0xE0u, 0u));
    for (const auto& write : rig.loggingBar->writes) EXPECT_NE(write.first, 0xC0u);
  }
}

// On the G18 device, which programs at any even offset.
TEST_F(BoardFlashTest, AWriteErasesTheBlocksItTouches) {
  BoardRig rig(boardWithFlash(64u << 20));
  const std::vector<uint8_t> old(0x80000, 0x00);
  rig.model().load(0, old.data(), old.size()); // blocks 0 and 1
  ASSERT_TRUE(rig.buildFlash().isClean());
  const uint8_t data[2] = {0xAB, 0xCD};
  tStatus status;
  rig.flash->write(data, 0x100, 2, status);
  ASSERT_TRUE(status.isClean()) << status.getCode();
  EXPECT_EQ(rig.model().peek(0x100, 2), (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(rig.model().peek(0, 1)[0], 0xFFu);
  EXPECT_EQ(rig.model().peek(0x3FFFF, 1)[0], 0xFFu);
  EXPECT_EQ(rig.model().peek(0x40000, 1)[0], 0x00u);
  EXPECT_TRUE(rig.model().isLocked(0));
}

// A stored table may place a partition where the MT28GU family cannot start a program (512 bytes
// past a 1024-byte boundary here). Rewriting it is refused before the erase: the flash keeps every
// byte, the rest of the partition's block included.
TEST_F(BoardFlashTest, AWriteTheControllerRefusesErasesNothing) {
  constexpr uint32_t kSize = 128u << 20, kBlock = 0x40000, kOffset = kBlock + 0x200, kLength = 100;
  BoardRig rig(boardWithFlash(kSize));
  StoredTable table;
  table.entries = {{90, kOffset, kLength, 0}};
  const std::vector<uint8_t> copy = table.bytes();
  rig.model().load(kSize - 2 * kBlock, copy.data(), copy.size());
  rig.model().load(kSize - kBlock, copy.data(), copy.size());
  const std::vector<uint8_t> data = pattern(3 * kBlock, 3); // blocks 0 to 2, the partition inside block 1
  rig.model().load(0, data.data(), data.size());
  ASSERT_TRUE(rig.buildFlash().isClean());
  tStatus constructed;
  Manager manager(*rig.flash, nullptr, 0, constructed);
  ASSERT_TRUE(constructed.isClean()) << constructed.getCode();
  wqtk::PartitionInfo info{};
  manager.getPartitionInfo(info, 90, constructed);
  ASSERT_EQ(info.offset, kOffset); // the table's offset is taken as it stands

  const std::vector<uint8_t> tables = rig.model().peek(kSize - 2 * kBlock, 2 * kBlock);
  const board::NorFlash::Counters before = rig.model().counters();
  const std::vector<uint8_t> rewrite = pattern(kLength, 9);
  tStatus status;
  manager.writeVerified(rewrite.data(), kOffset, kLength, status);
  EXPECT_EQ(status.getCode(), kInvalid);
  EXPECT_EQ(rig.model().counters().erases, before.erases);
  EXPECT_EQ(rig.model().counters().programs, before.programs);
  EXPECT_TRUE(rig.model().peek(0, 3 * kBlock) == data);
  EXPECT_TRUE(rig.model().peek(kSize - 2 * kBlock, 2 * kBlock) == tables);
  for (uint32_t block = 0; block < 3; ++block) EXPECT_TRUE(rig.model().isLocked(block)) << block;
}

// Reads across a page boundary, 64-bit words in the middle, see the flash through the window.
TEST_F(BoardFlashTest, ReadsCrossPages) {
  BoardRig rig(boardWithFlash(128u << 20));
  ASSERT_TRUE(rig.buildFlash().isClean());
  const std::vector<uint8_t> bytes = pattern(0x42, 5);
  rig.model().load(0x47FDE, bytes.data(), bytes.size());
  std::vector<uint8_t> back(0x42);
  tStatus status;
  rig.flash->read(back.data(), 0x47FDE, 0x42, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(back, bytes);
}

TEST_F(BoardFlashTest, RangesOutsideTheDeviceAreRefused) {
  BoardRig rig(boardWithFlash(128u << 20));
  ASSERT_TRUE(rig.buildFlash().isClean());
  uint8_t buffer[8] = {};
  const struct {
    const char* name;
    uint8_t* buffer;
    uint32_t offset;
    uint32_t count;
  } cases[] = {
      {"null buffer", nullptr, 0, 2},
      {"count 0", buffer, 0, 0},
      {"offset at the device size", buffer, 0x8000000, 2},
      {"range ending past the device", buffer, 0x7FFFFFE, 4},
      {"range wrapping", buffer, 0x100, 0xFFFFFF00u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const board::NorFlash::Counters before = rig.model().counters();
    const uint64_t pageWrites = rig.board->bridge().windowBaseWrites();
    tStatus read, write;
    rig.flash->read(c.buffer, c.offset, c.count, read);
    rig.flash->write(c.buffer, c.offset, c.count, write);
    EXPECT_EQ(read.getCode(), kInvalid);
    EXPECT_EQ(write.getCode(), kInvalid);
    EXPECT_EQ(rig.model().counters().erases, before.erases);
    EXPECT_EQ(rig.board->bridge().windowBaseWrites(), pageWrites);
  }
}

TEST_F(BoardFlashTest, GeometryOfThe128MiBDevice) {
  BoardRig rig(boardWithFlash(128u << 20));
  ASSERT_TRUE(rig.buildFlash().isClean());
  wqtk::FlashGeometry g{};
  tStatus status;
  rig.flash->getGeometry(g, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(g.size, 0x8000000u);
  EXPECT_EQ(g.blockSize, 0x40000u);
  EXPECT_EQ(g.primaryTableOffset, 0x7FC0000u);
  EXPECT_EQ(g.secondaryTableOffset, 0x7F80000u);
  EXPECT_EQ(g.lastDataByte, 0x7F7FFFFu);
  EXPECT_EQ(g.maximumTableLength, 0x3FFFCu);
  EXPECT_EQ(g.alignment, 2u);
  EXPECT_EQ(g.erasedValue, 255u);
}

// A reload clears both window registers: the flash is out of reach until the window
// configuration and the page are restored.
TEST_F(BoardFlashTest, TheWindowIsRestoredAfterAReload) {
  BoardRig rig(boardWithFlash(128u << 20));
  rig.model().store32(0x20000, 0x600DF00D);
  ASSERT_TRUE(rig.buildFlash().isClean());
  uint8_t buffer[4] = {};
  tStatus status;
  rig.flash->read(buffer, 0x20000, 4, status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(rig.flash->getPagedAccessor().getCurrentPage(), 0x20000);

  rig.board->bridge().resetWindow();
  tStatus lost;
  rig.flash->read(buffer, 0x20000, 4, lost);
  EXPECT_TRUE(lost.isFatal());

  rig.loggingBar->writes.clear();
  tStatus restored;
  rig.flash->reinitializeWindow(restored);
  rig.flash->resetPageWindow(restored);
  EXPECT_TRUE(restored.isClean());
  EXPECT_EQ(rig.loggingBar->writes,
            (std::vector<std::pair<uint32_t, uint32_t>>{{0xC0, 0x808F}, {0xE0, 0}, {0xE0, 0}}));
  EXPECT_EQ(rig.board->bridge().windowControl(), 0x808Fu);
  EXPECT_EQ(rig.flash->getPagedAccessor().getCurrentPage(), 0);
  std::fill(buffer, buffer + 4, 0);
  rig.flash->read(buffer, 0x20000, 4, restored);
  EXPECT_TRUE(restored.isClean());
  EXPECT_EQ(buffer[0] | buffer[1] << 8 | buffer[2] << 16 | uint32_t(buffer[3]) << 24, 0x600DF00Du);
}

} // namespace
