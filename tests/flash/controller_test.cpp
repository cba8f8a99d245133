// The NOR flash controllers on a bus straight onto the model: their bus-cycle sequences, chunking
// and read widths, erase ranges, locking, faults at construction and on the way, and the geometry.
#include <memory>

#include <gtest/gtest.h>

#include "flash_fixture.h"
#include "fpga_interface/flash/flash_controller.h"
#include "fpga_interface/flash/flash_status.h"
#include "kalsim/kalsim.h"
#include "platform/memory/memory.h"
#include "support/platform_fixture.h"

namespace {

using namespace flashtest;
using board::NorFlash;
using board::NorFlashConfig;
using Lines = std::vector<std::string>;

// The two controller families report a device fault with different codes, so tests that run both
// pick the expected code by device. A refused argument gives kControllerInvalid from either.
constexpr int64_t kG18Fault = -63150;
constexpr int64_t kMT28GUFault = -52018;
constexpr int64_t kControllerInvalid = -52005;

enum class Device { G18, MT28GU1Gbit, MT28GU2Gbit };

// The tests drive the controller and then judge it from two sides: the bus log shows which cycles
// it issued, and the model shows what they did to the flash.
class ControllerTest : public qxtest::VirtualTimeTest {
protected:
  // A model of the device's size and a controller over it; the log starts after construction.
  void build(Device device, NorFlashConfig config = NorFlashConfig{}) {
    // Size and image are overwritten here, so a test's config only contributes its other fields,
    // such as stuckStatusBits, neverReady or eraseBusyNs.
    config.size = device == Device::G18 ? (64u << 20) : device == Device::MT28GU1Gbit ? (128u << 20) : (256u << 20);
    config.image.clear();
    flash = std::make_unique<NorFlash>(config);
    bus = std::make_unique<ModelBus>(*flash);
    construct(device);
    bus->log.clear();
  }
  // Separate from build() so that a test can install a readOverride and construct again on the
  // same bus and model. The status starts fresh because ModelBus drops every cycle once it is
  // fatal.
  void construct(Device device) {
    constructed = tStatus();
    if (device == Device::G18) {
      controller.reset(new (constructed, true) qxvyr::FlashController_PC28F512G18xx(bus.get(), constructed));
    } else {
      controller.reset(new (constructed, true) cbak::tFlashController_MT28GU0Family(
          bus.get(), device == Device::MT28GU1Gbit ? cbak::kMT28GU0Geometry1Gbit : cbak::kMT28GU0Geometry2Gbit,
          constructed));
    }
  }

  // Goes straight to the model, past the bus, so a test can prepare a device state without adding
  // to the log.
  void command(uint32_t address, uint16_t value) { flash->write(address, 2, value); }

  // Declaration order matters: members are destroyed in reverse, so the controller goes before the
  // bus it points to, and the bus before the model it refers to.
  std::unique_ptr<NorFlash> flash;
  std::unique_ptr<ModelBus> bus;
  std::unique_ptr<qxvyr::FlashController> controller;
  tStatus constructed;
};

// Every bus cycle of a 2-byte G18 write at 1022: read mode, unlock, clear and read status, one
// program chunk, relock, then the read-back through its own read.
TEST_F(ControllerTest, G18WriteOfTwoBytesAtTheEndOfABufferIsOneChunk) {
  build(Device::G18);
  const uint8_t data[2] = {0x34, 0x12};
  tStatus status;
  // 1022 + 2 = 1024, so the data ends exactly on a program buffer boundary and must not spill into
  // a second chunk.
  controller->write(1022, 2, data, status);
  ASSERT_TRUE(status.isClean());
  // Addresses are byte offsets. The value after 0xE9 is the word count minus one, so 0x0 announces
  // one word. The read at 0x4 returns the block's lock state.
  const Lines expected = {
      "w 0x0 0x90", "r 0xA",                                 // asynchronous read mode
      "w 0x0 0x60", "w 0x0 0xD0", "w 0x0 0x90", "r 0x4",     // unlock block 0
      "w 0x3FE 0x50", "w 0x3FE 0x70", "r 0x3FE",             // clear and read status
      "w 0x3FE 0xE9", "w 0x3FE 0x0", "wb 0x3FE 2/2", "w 0x3FE 0xD0", "r 0x3FE", // one chunk of one word
      "w 0x0 0x60", "w 0x0 0x1", "w 0x0 0x90", "r 0x4",      // relock block 0
      "w 0x3FE 0x90", "r 0xA", "w 0x3FE 0x50", "w 0x3FE 0x70", "r 0x3FE", "w 0x0 0xFF", "rb 0x3FE 2/2", // verify
  };
  // The whole log is compared, so an added, dropped or reordered cycle fails the test even when
  // the flash content comes out right.
  EXPECT_EQ(bus->log, expected);
  EXPECT_EQ(flash->peek(1022, 2), (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_TRUE(flash->isLocked(0));
}

TEST_F(ControllerTest, ChunksNeverCrossAProgramBufferBoundary) {
  const struct {
    Device device;
    uint32_t offset;
    uint32_t count;
    // Chunks are counted in words, and a buffer holds 512 words, or 1024 bytes. For 2048 bytes at
    // 0x100, 768 bytes (384 words) reach 0x400, 1024 bytes (512 words) reach 0x800, and 256 bytes
    // (128 words) remain.
    Lines chunks;
  } cases[] = {
      {Device::G18, 1022, 4, {"0x3FE+1", "0x400+1"}},
      {Device::G18, 0x100, 2048, {"0x100+384", "0x400+512", "0x800+128"}},
      {Device::MT28GU1Gbit, 0x400, 2050, {"0x400+512", "0x800+512", "0xC00+1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    build(c.device);
    const std::vector<uint8_t> data = pattern(c.count, 3);
    tStatus status;
    controller->write(c.offset, c.count, data.data(), status);
    EXPECT_TRUE(status.isClean());
    EXPECT_EQ(bus->programChunks(), c.chunks);
    EXPECT_EQ(flash->peek(c.offset, c.count), data);
  }
}

TEST_F(ControllerTest, RefusedRequestsTouchNoBus) {
  // The last case ends at 0x3FFFFFE + 4 = 0x4000002, two bytes past the 64 MiB device, although
  // its offset is still inside.
  const struct {
    const char* name;
    Device device;
    bool write;
    uint32_t offset;
    uint32_t count;
  } cases[] = {
      {"MT28GU write at 512", Device::MT28GU1Gbit, true, 512, 2},
      {"odd write offset", Device::G18, true, 3, 2},
      {"odd write count", Device::G18, true, 2, 3},
      {"odd read offset", Device::MT28GU1Gbit, false, 1, 2},
      {"odd read count", Device::MT28GU2Gbit, false, 0, 5},
      {"write past the device", Device::G18, true, 0x3FFFFFE, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.device);
    uint8_t buffer[8] = {};
    tStatus status;
    if (c.write) {
      // The check the board flash object makes before its erase refuses the same writes.
      tStatus checked;
      EXPECT_FALSE(controller->checkWrite(c.offset, c.count, checked));
      EXPECT_EQ(checked.getCode(), kControllerInvalid);
      controller->write(c.offset, c.count, buffer, status);
    } else {
      controller->read(c.offset, c.count, buffer, status);
    }
    EXPECT_EQ(status.getCode(), kControllerInvalid);
    // build() emptied the log after construction, so a single cycle here would have come from the
    // refused request itself.
    EXPECT_TRUE(bus->log.empty());
  }
}

// A G18 read of 4 bytes from 2 below the 8 MiB partition boundary issues Read Array in both
// partitions before the transfer.
TEST_F(ControllerTest, G18ReadAcrossAPartitionBoundaryReadsArrayInBoth) {
  build(Device::G18);
  flash->store32(0x7FFFFE, 0xCAFEF00D);
  // Leaves the second partition in status mode, so its half of the data would read back as status
  // unless the controller switches it to array mode first.
  command(0x800000, 0x70);
  uint8_t buffer[4] = {};
  tStatus status;
  controller->read(0x7FFFFE, 4, buffer, status);
  ASSERT_TRUE(status.isClean());
  const Lines tail(bus->log.end() - 3, bus->log.end());
  EXPECT_EQ(tail, (Lines{"w 0x0 0xFF", "w 0x800000 0xFF", "rb 0x7FFFFE 4/2"}));
  EXPECT_EQ(buffer[0] | buffer[1] << 8 | buffer[2] << 16 | uint32_t(buffer[3]) << 24, 0xCAFEF00Du);
}

TEST_F(ControllerTest, MT28GUReadsWideWhereTheOffsetAllows) {
  const struct {
    uint32_t offset;
    uint32_t count;
    // Eight-byte elements need an aligned offset and at least eight bytes left. For 20 bytes at 2,
    // a head of 6 reaches 8, one wide element reaches 0x10, and a tail of 6 remains. At 0x100 the
    // offset is aligned, but 6 bytes are too few.
    Lines transfers;
  } cases[] = {
      {2, 20, {"rb 0x2 6/2", "rb 0x8 8/8", "rb 0x10 6/2"}},
      {8, 16, {"rb 0x8 16/8"}},
      {4, 2, {"rb 0x4 2/2"}},
      {0x100, 6, {"rb 0x100 6/2"}},
  };
  build(Device::MT28GU1Gbit);
  const std::vector<uint8_t> data = pattern(0x200, 9);
  flash->load(0, data.data(), data.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // One controller serves all the cases, so the log is emptied to keep an earlier case's cycles
    // out of the comparison. Only the tail is compared, as mode and status cycles come before the
    // transfers.
    bus->log.clear();
    std::vector<uint8_t> buffer(c.count);
    tStatus status;
    controller->read(c.offset, c.count, buffer.data(), status);
    ASSERT_TRUE(status.isClean());
    const Lines tail(bus->log.end() - static_cast<long>(c.transfers.size()), bus->log.end());
    EXPECT_EQ(tail, c.transfers);
    EXPECT_EQ(buffer, std::vector<uint8_t>(data.begin() + c.offset, data.begin() + c.offset + c.count));
  }
}

TEST_F(ControllerTest, EraseWorksOnWholeBlocksAndRelocksThem) {
  build(Device::MT28GU1Gbit);
  const std::vector<uint8_t> filled(0x100000, 0x00);
  flash->load(0x80000, filled.data(), filled.size()); // blocks 2 to 5
  tStatus status;
  // 0xC0100 lies inside block 3, which spans 0xC0000 to 0xFFFFF. Two bytes erase all of it, while
  // the bytes just outside, 0xBFFFF and 0x100000, must keep their zeros.
  controller->erase(0xC0100, 2, status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(flash->peek(0xC0000, 1)[0], 0xFFu);
  EXPECT_EQ(flash->peek(0xFFFFF, 1)[0], 0xFFu);
  EXPECT_EQ(flash->peek(0xBFFFF, 1)[0], 0x00u);
  EXPECT_EQ(flash->peek(0x100000, 1)[0], 0x00u);
  for (const char* cycle : {"w 0xC0000 0x20", "w 0xC0000 0xBC"}) EXPECT_TRUE(bus->contains(cycle)) << cycle;
  EXPECT_EQ(flash->counters().erases, 1u);
  EXPECT_EQ(flash->counters().blankChecks, 1u);
  EXPECT_TRUE(flash->isLocked(3));

  // A range over three blocks erases and relocks all three.
  controller->erase(0x13FFFE, 0x80002, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(flash->counters().erases, 4u);
  for (uint32_t block : {4u, 5u, 6u}) EXPECT_TRUE(flash->isLocked(block));
}

// An error bit that clear status does not remove fails the construction and leaves the device in
// status mode; only the G18 controller logs it.
TEST_F(ControllerTest, AStuckErrorBitFailsTheConstruction) {
  const struct {
    Device device;
    int64_t code;
    bool logged;
  } cases[] = {{Device::G18, kG18Fault, true}, {Device::MT28GU1Gbit, kMT28GUFault, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The log text is shared between cases; without this the G18 message would still be found in
    // the MT28GU case.
    kalsim::log::clear();
    NorFlashConfig config;
    config.stuckStatusBits = 0x10;
    build(c.device, config);
    EXPECT_EQ(constructed.getCode(), c.code);
    EXPECT_EQ(flash->readMode(0), NorFlash::ReadMode::Status);
    const bool logged = kalsim::log::text().find(
                            "Error -63150 (StatusCode::HardwareFault): Flash still shows errors after clearing them") !=
                        std::string::npos;
    EXPECT_EQ(logged, c.logged);
  }
}

TEST_F(ControllerTest, ASynchronousReadModeIsProgrammedAway) {
  NorFlashConfig config;
  config.synchronousReadMode = true;
  build(Device::MT28GU1Gbit, config);
  EXPECT_TRUE(constructed.isClean());
  // The register value travels as a word address while the model is addressed in bytes, hence the
  // halving: 0x17A0E / 2 = 0xBD07.
  EXPECT_EQ(flash->configurationRegister(), 0x17A0Eu / 2);
  build(Device::G18, config);
  EXPECT_TRUE(constructed.isClean());
  EXPECT_EQ(flash->configurationRegister(), 0x17F9Eu / 2);

  // A register that stays synchronous: only the MT28GU controller checks.
  for (Device device : {Device::MT28GU1Gbit, Device::G18}) {
    build(device);
    bus->readOverride = [](uint32_t address, uint16_t& value) {
      // This is 0xBFCF, the value the G18 controller programs, with bit 15 cleared. It is set for
      // every address, but the bus uses it only when the function returns true, at address 10.
      value = 0x3FCF;
      return address == 10;
    };
    construct(device);
    EXPECT_EQ(constructed.getCode(), device == Device::G18 ? 0 : kMT28GUFault);
  }
}

// Faults on the way: a device that never becomes ready (after the 4 s wait), a read-back that
// differs (G18 only: programming only clears bits), a block that does not unlock.
TEST_F(ControllerTest, DeviceFaultsDuringOperations) {
  NorFlashConfig never;
  never.neverReady = true;
  for (Device device : {Device::G18, Device::MT28GU1Gbit}) {
    build(device, never);
    ASSERT_TRUE(constructed.isClean());
    // Time is virtual in this fixture, so the 4 s wait is measured on the simulated clock.
    const uint64_t before = kalsim::clock::peekNs();
    uint8_t buffer[2];
    tStatus status;
    controller->read(0, 2, buffer, status);
    EXPECT_EQ(status.getCode(), device == Device::G18 ? kG18Fault : kMT28GUFault);
    EXPECT_GE(kalsim::clock::peekNs() - before, 4'000'000'000ull);
  }

  // Writing ones over zeros changes nothing in the flash. G18 notices in its read-back, while
  // MT28GU returns a clean status with the zeros still there.
  const std::vector<uint8_t> zeros(4, 0x00), ones(4, 0xFF);
  for (Device device : {Device::G18, Device::MT28GU1Gbit}) {
    build(device);
    flash->load(0x400, zeros.data(), zeros.size());
    tStatus status;
    controller->write(0x400, 4, ones.data(), status);
    EXPECT_EQ(status.getCode(), device == Device::G18 ? kG18Fault : 0);
    EXPECT_EQ(flash->peek(0x400, 4), zeros);
  }

  build(Device::MT28GU1Gbit);
  // The lock state of a block is read 4 bytes past its start, so 0x40004 belongs to block 1, the
  // one written below.
  bus->readOverride = [](uint32_t address, uint16_t& value) {
    value = 1; // still locked
    return address == 0x40004;
  };
  tStatus status;
  controller->write(0x40000, 2, ones.data(), status);
  EXPECT_EQ(status.getCode(), kMT28GUFault);
  EXPECT_TRUE(bus->programChunks().empty());
}

// Erase and program wait one poll interval between status reads until the device is ready.
TEST_F(ControllerTest, WaitsPollUntilReady) {
  NorFlashConfig slow;
  slow.eraseBusyNs = 120'000'000; // three 50 ms polls
  build(Device::MT28GU1Gbit, slow);
  tStatus status;
  controller->erase(0, 2, status);
  ASSERT_TRUE(status.isClean());
  size_t statusReads = 0;
  for (size_t i = 0; i < bus->log.size(); ++i) {
    // The blank check that follows the erase polls status too, so counting stops at its command.
    if (bus->log[i] == "w 0x0 0xBC") break;
    if (bus->log[i] == "r 0x0") ++statusReads;
  }
  EXPECT_EQ(statusReads, 3u);
}

TEST_F(ControllerTest, Geometry) {
  const struct {
    Device device;
    uint32_t size;
    uint32_t blocks;
  } cases[] = {{Device::G18, 0x4000000, 256}, {Device::MT28GU1Gbit, 0x8000000, 512}, {Device::MT28GU2Gbit, 0x10000000, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    build(c.device);
    EXPECT_EQ(controller->getSize(), c.size);
    EXPECT_EQ(controller->getAlignment(), 2u);
    tStatus status;
    // The last block is the edge case: for G18, index 255 starts at 0x4000000 - 0x40000, and the
    // device's last byte maps back to 255.
    EXPECT_EQ(controller->getBlockSize(c.blocks - 1, status), 0x40000u);
    EXPECT_EQ(controller->getBlockOffset(c.blocks - 1, status), c.size - 0x40000);
    EXPECT_EQ(controller->getBlockIndex(c.size - 1, status), c.blocks - 1);
    EXPECT_TRUE(status.isClean());
    // The three getters share one signature, so a member pointer lets one loop try each with the
    // first value out of range: the block count for an index, the device size for an offset.
    struct Outside {
      uint32_t (qxvyr::FlashController::*get)(uint32_t, tStatus&);
      uint32_t argument;
    };
    for (const Outside& outside : {Outside{&qxvyr::FlashController::getBlockSize, c.blocks},
                                   Outside{&qxvyr::FlashController::getBlockOffset, c.blocks},
                                   Outside{&qxvyr::FlashController::getBlockIndex, c.size}}) {
      tStatus refused;
      // A refused query returns all ones as well as setting the status, since 0 is a valid offset
      // and index.
      EXPECT_EQ((controller.get()->*outside.get)(outside.argument, refused), 0xFFFFFFFFu);
      EXPECT_EQ(refused.getCode(), kControllerInvalid);
    }
  }
  // No Device value selects the 512 Mbit geometry, so only its constant is checked here, without a
  // controller.
  EXPECT_EQ(cbak::kMT28GU0Geometry512Mbit.cfiSizeCode, 26u);
  EXPECT_EQ(cbak::kMT28GU0Geometry2Gbit.partitionCount, 16u);
  EXPECT_EQ(cbak::kMT28GU0Geometry1Gbit.partitionSize, 0x1000000u);
}

} // namespace
