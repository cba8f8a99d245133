// The simulated NOR flash on its own and behind the bridge's window: identity, read modes, the
// command set's rules, busy times, and what 64-bit loads of the window memory see.
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "board/board.h"
#include "flash_fixture.h"
#include "support/board_fixture.h"

namespace {

using board::NorFlash;
using board::NorFlashConfig;

// Fields other than the size keep the config's defaults, so a test changes just the one it is
// about. The default size is 128 MiB, 512 blocks of 0x40000 bytes.
NorFlashConfig erased(uint32_t size = 128u << 20) {
  NorFlashConfig config;
  config.size = size;
  return config;
}

// Commands are 16-bit writes whose address counts too: it picks the block or partition, and for
// 0x60/0x03 it carries the register value.
void command(NorFlash& flash, uint32_t address, uint16_t value) { flash.write(address, 2, value); }

// Any address inside the block will do. The rule tests unlock at 0x40000 and then program at
// 0x40400.
void unlock(NorFlash& flash, uint32_t address) {
  command(flash, address, 0x60);
  command(flash, address, 0xD0);
}

// A buffered program of words at address, confirmed with 0xD0.
void program(NorFlash& flash, uint32_t address, const std::vector<uint16_t>& words, uint32_t announced = 0) {
  // The order is fixed: setup, word count minus one, the words, then the confirm. Four words are
  // announced as 3.
  command(flash, address, 0xE9);
  command(flash, address, static_cast<uint16_t>((announced != 0 ? announced : words.size()) - 1));
  // Addresses count bytes, so each word moves on by 2: the third word goes to address + 4.
  for (size_t i = 0; i < words.size(); ++i) command(flash, address + 2 * static_cast<uint32_t>(i), words[i]);
  command(flash, address, 0xD0);
}

// This leaves the partition in status mode; a later array read there needs 0xFF first.
uint16_t statusAt(NorFlash& flash, uint32_t address) {
  command(flash, address, 0x70);
  return static_cast<uint16_t>(flash.read(address, 2));
}

TEST(NorModel, IdentifiesItselfThroughTheCfiQuery) {
  // A code of -1 lets the size decide: the expected value is its power of two, so 64 MiB is 2^26
  // and gives 26. The last case reports 25 for a 128 MiB device, so a wrong size report can be
  // simulated.
  const struct {
    uint32_t size;
    int code;
    uint16_t expected;
  } cases[] = {{64u << 20, -1, 26}, {128u << 20, -1, 27}, {256u << 20, -1, 28}, {128u << 20, 25, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    NorFlashConfig config = erased(c.size);
    config.cfiSizeCode = c.code;
    NorFlash flash(config);
    command(flash, 0, 0x98);
    // Byte address 78 is word 0x27, where a CFI query holds the device size. The letters at bytes
    // 0x20 to 0x24 are likewise words 0x10 to 0x12.
    EXPECT_EQ(flash.read(78, 2), c.expected);
    EXPECT_EQ(flash.read(0x20, 2), 'Q');
    EXPECT_EQ(flash.read(0x22, 2), 'R');
    EXPECT_EQ(flash.read(0x24, 2), 'Y');
    // Back in array mode the same address reads as erased, which shows the earlier value came from
    // the query data.
    command(flash, 0, 0xFF);
    EXPECT_EQ(flash.read(78, 2), 0xFFFFu);
  }
  EXPECT_THROW(NorFlash(erased(32u << 20)), std::runtime_error);
}

TEST(NorModel, PowersUpLockedErasedAndAsynchronous) {
  NorFlash flash(erased());
  // The first, second and last block: 128 MiB in blocks of 256 KiB makes 512.
  for (uint32_t block : {0u, 1u, 511u}) EXPECT_TRUE(flash.isLocked(block));
  EXPECT_EQ(flash.read(0x1234, 2), 0xFFFFu);
  command(flash, 0, 0x90);
  EXPECT_EQ(flash.read(0, 2), NorFlash::kMakerCode);
  // Byte 10 is word 5, the configuration register. Its bit 15 is set here and clear in the
  // synchronous device below.
  EXPECT_EQ(flash.read(10, 2), 0xBFCFu);
  EXPECT_EQ(flash.read(0x40004, 2), 1u); // lock bits of block 1

  NorFlashConfig synchronous = erased();
  synchronous.synchronousReadMode = true;
  NorFlash slow(synchronous);
  command(slow, 0, 0x90);
  EXPECT_EQ(slow.read(10, 2) & 0x8000, 0u);
  // The register takes the value the address carries.
  command(slow, 0x17A0E, 0x60);
  // The value is the word address, not the data: 0x17A0E / 2 = 0xBD07.
  command(slow, 0x17A0E, 0x03);
  EXPECT_EQ(slow.configurationRegister(), 0xBD07u);
}

TEST(NorModel, ReadModesBelongToProgramErasePartitions) {
  NorFlash flash(erased());
  // store32 changes the array directly, with no unlock or program sequence, though the blocks are
  // locked at power-up.
  flash.store32(0x1000000, 0x12345678); // partition 1 of 16 MiB
  command(flash, 0x10, 0x70);           // partition 0 to status mode
  EXPECT_EQ(flash.readMode(0), NorFlash::ReadMode::Status);
  EXPECT_EQ(flash.readMode(0x1000000), NorFlash::ReadMode::Array);
  EXPECT_EQ(flash.read(0x1000000, 4), 0x12345678u);
  // The command went to 0x10 and the read goes to 0x20: the whole partition changed mode, not just
  // one address.
  EXPECT_EQ(flash.read(0x20, 2), NorFlash::kReady);

  NorFlash small(erased(64u << 20)); // 8 MiB partitions
  command(small, 0x800000, 0x70);
  // The last word of partition 0 and the first word of partition 1 pin the boundary at exactly 8
  // MiB.
  EXPECT_EQ(small.readMode(0x7FFFFE), NorFlash::ReadMode::Array);
  EXPECT_EQ(small.readMode(0x800000), NorFlash::ReadMode::Status);
}

// Each case programs words at an address of block 1 and names the status bits and the array
// afterwards.
TEST(NorModel, BufferedProgramRules) {
  // An announced count of 0 stands for the real number of words. Of the error bits, 0x10 marks the
  // failed program and 0x02 the locked block, hence 0x12. The full buffer is 512 words, 1024
  // bytes, so two words at 0x403FE straddle the boundary at 0x40400.
  const struct {
    const char* name;
    uint32_t address;
    std::vector<uint16_t> words;
    uint32_t announced;
    bool unlockFirst;
    uint16_t errors;
    bool programmed;
  } cases[] = {
      {"four words", 0x40400, {1, 2, 3, 4}, 0, true, 0, true},
      {"the whole buffer", 0x40800, std::vector<uint16_t>(512, 0x0F0F), 0, true, 0, true},
      {"across a 1024-byte boundary", 0x403FE, {1, 2}, 0, true, 0x10, false},
      {"more than 512 words", 0x40000, std::vector<uint16_t>(513, 0), 0, true, 0x10, false},
      {"a word outside the buffer", 0x40400, {1, 2}, 1, true, 0x10, false},
      {"a locked block", 0x40400, {1}, 0, false, 0x12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NorFlash flash(erased());
    if (c.unlockFirst) unlock(flash, 0x40000);
    // The helper puts its first word at the start address, which is inside any buffer, so this
    // case spells out the sequence itself.
    if (c.announced != 0) {
      command(flash, c.address, 0xE9);
      command(flash, c.address, static_cast<uint16_t>(c.announced - 1));
      command(flash, c.address + 2, c.words[0]); // outside a one-word buffer at address
      command(flash, c.address, 0xD0);
    } else {
      program(flash, c.address, c.words);
    }
    EXPECT_EQ(flash.readMode(c.address), NorFlash::ReadMode::Status);
    // The program sequence leaves the partition in status mode, so no 0x70 is needed before this
    // read.
    EXPECT_EQ(flash.read(c.address, 2), static_cast<uint16_t>(NorFlash::kReady | c.errors));
    // peek returns array bytes whatever the read mode is. The first word alone decides, which
    // works because no case programs 0xFFFF there.
    const std::vector<uint8_t> stored = flash.peek(c.address, 2);
    EXPECT_EQ(stored[0] != 0xFF || stored[1] != 0xFF, c.programmed);
  }
}

TEST(NorModel, ProgrammingOnlyClearsBits) {
  NorFlash flash(erased());
  unlock(flash, 0);
  program(flash, 0x100, {0xF0F0});
  program(flash, 0x100, {0x00FF});
  // 0xF0F0 & 0x00FF = 0x00F0, stored low byte first as F0 00.
  EXPECT_EQ(flash.peek(0x100, 2), (std::vector<uint8_t>{0xF0, 0x00}));
}

TEST(NorModel, EraseBlankCheckAndClearStatus) {
  NorFlash flash(erased());
  flash.store32(0x80010, 0);
  // Locked: bits 1 and 5, nothing erased.
  command(flash, 0x80000, 0x20);
  command(flash, 0x80000, 0xD0);
  EXPECT_EQ(flash.read(0x80000, 2), NorFlash::kReady | 0x22u);
  EXPECT_EQ(flash.peek(0x80010, 1)[0], 0u);
  // A blank check of the written block fails with bit 5.
  command(flash, 0x80000, 0x50);
  // The 0x50 before it has cleared the lock bit, so the status read below shows the result of the
  // blank check alone.
  command(flash, 0x80000, 0xBC);
  command(flash, 0x80000, 0xD0);
  EXPECT_EQ(flash.read(0x80000, 2), NorFlash::kReady | 0x20u);
  // Unlocked, erased, blank.
  command(flash, 0x80000, 0x50);
  unlock(flash, 0x80000);
  command(flash, 0x80000, 0x20);
  command(flash, 0x80000, 0xD0);
  command(flash, 0x80000, 0xBC);
  command(flash, 0x80000, 0xD0);
  EXPECT_EQ(flash.read(0x80000, 2), NorFlash::kReady);
  EXPECT_EQ(flash.peek(0x80010, 1)[0], 0xFFu);
  // Two erases have been confirmed so far: the refused one on the locked block and the one that
  // went through.
  EXPECT_EQ(flash.counters().erases, 2u);
  // A broken sequence.
  command(flash, 0x80000, 0x20);
  command(flash, 0x80000, 0xFF);
  // Anything but 0xD0 after the erase setup sets bits 4 and 5 together. statusErrors leaves out
  // the ready bit.
  EXPECT_EQ(flash.statusErrors(), 0x30u);

  NorFlashConfig stuck = erased();
  stuck.stuckStatusBits = 0x10;
  NorFlash faulty(stuck);
  // The clear command does not remove a stuck bit, so the status still shows 0x10.
  command(faulty, 0, 0x50);
  EXPECT_EQ(statusAt(faulty, 0), NorFlash::kReady | 0x10u);
}

TEST(NorModel, BusyTimesRunOnThePlatformClock) {
  // Under virtual time the clock moves by advanceNs, so the test does not wait for the 120 ms.
  kalsim::ScopedTimeMode time(kalsim::TimeMode::Virtual);
  NorFlashConfig config = erased();
  config.eraseBusyNs = 120'000'000;
  NorFlash flash(config);
  unlock(flash, 0);
  command(flash, 0, 0x20);
  command(flash, 0, 0xD0);
  EXPECT_EQ(flash.read(0, 2), 0u);
  kalsim::clock::advanceNs(119'000'000);
  EXPECT_EQ(flash.read(0, 2), 0u);
  // 119 ms + 1 ms is exactly the busy time: the device is ready at that instant, not one step
  // later.
  kalsim::clock::advanceNs(1'000'000);
  EXPECT_EQ(flash.read(0, 2), NorFlash::kReady);

  NorFlashConfig never = erased();
  never.neverReady = true;
  NorFlash dead(never);
  // The ready bit is missing even though no operation was started.
  EXPECT_EQ(statusAt(dead, 0), 0u);
}

TEST(NorModel, ImagesAreCheckedWhenLoaded) {
  NorFlash flash(erased());
  EXPECT_THROW(flash.loadImage("/nonexistent/flash.img"), std::runtime_error);
  const std::string garbage = ::testing::TempDir() + "/garbage.img";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // loaded.
  std::ofstream(garbage) << "not an image at all, but long enough";
  EXPECT_THROW(flash.loadImage(garbage), std::runtime_error);
  // The factory image is made for 128 MiB.
  NorFlash small(erased(64u << 20));
  EXPECT_THROW(small.loadImage(QX_FACTORY_FLASH_IMAGE), std::runtime_error);
  // This is the device that refused the two bad files: a failed load leaves it able to take a good
  // image.
  flash.loadImage(QX_FACTORY_FLASH_IMAGE);
  EXPECT_GT(flash.writtenBlocks(), 3u);
  EXPECT_EQ(flash.read(0x0C, 4), 0x20u); // the capability pointer
}

// ---- behind the bridge --------------------------------------------------------------------------

class WindowTest : public qxtest::BoardTest {
protected:
  static constexpr uint32_t kWindow = 0x8000;
  // Sets the flash address shown at the start of the window: after page(0x18000), window offset 8
  // is flash address 0x18008.
  void page(uint32_t base) { nQXKAL100_memoryWrite32(const_cast<uint8_t*>(bar) + 0xE0, base); }
  // Reads the mapped memory directly instead of through the access functions, so it sees what the
  // window's memory holds. volatile makes each call a real load. Offsets must be multiples of 8.
  uint64_t load64(uint32_t offset) { return *reinterpret_cast<volatile uint64_t*>(bar + offset); }
  void write16(uint32_t offset, uint16_t value) { nQXKAL100_memoryWrite16(const_cast<uint8_t*>(bar) + offset, value); }
  uint16_t read16(uint32_t offset) { return nQXKAL100_memoryRead16(bar + offset); }
};

TEST_F(WindowTest, TheWindowShowsTheFlashFromPowerOn) {
  EXPECT_EQ(board->bridge().windowControl(), 0x808Fu);
  EXPECT_EQ(board->bridge().windowBase(), 0u);
  board->flash().store32(0x18008, 0xA5A5C3C3);
  board->flash().store32(0x1800C, 0x01020304);
  page(0x18000);
  EXPECT_EQ(read16(kWindow + 8), 0xC3C3u);
  // The lower address gives the low half: 0xA5A5C3C3 from 0x18008, then 0x01020304 from 0x1800C.
  EXPECT_EQ(load64(kWindow + 8), 0x01020304A5A5C3C3ull);
  // In status mode the window's memory holds no array bytes: 64-bit loads see all ones.
  write16(kWindow + 8, 0x70);
  EXPECT_EQ(read16(kWindow + 8), NorFlash::kReady);
  EXPECT_EQ(load64(kWindow + 8), ~0ull);
  // Offset 0 serves as well as offset 8, since the read mode belongs to the partition.
  write16(kWindow, 0xFF);
  EXPECT_EQ(load64(kWindow + 8), 0x01020304A5A5C3C3ull);
  // A reload takes the window away.
  board->bridge().resetWindow();
  EXPECT_EQ(board->bridge().windowControl(), 0u);
  // The flash is still in array mode, so these ones come from the missing window and not from the
  // read mode.
  EXPECT_EQ(load64(kWindow + 8), ~0ull);
}

} // namespace
