// The bridge's capability records read through the flash window: the board's own list (in the
// factory flash's first block), lists built for the test in that block (each record kind, each
// next-pointer kind, the failures), and the window registers, which look untouched after every
// read.
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "platform/bridge/capability.h"

namespace {

using namespace bridgetest;

constexpr uint32_t kPointer = 0x0C, kStart0 = 0x10, kStart1 = 0x14;
constexpr uint32_t kSelector = 0x100;

uint32_t header(uint32_t id, uint32_t next, uint32_t kind) { return (id << 16) | (next & 0xFFFC) | kind; }

// The part of the flash the tests' lists use.
constexpr uint32_t kListSpace = 0x20000;

class CapabilityTest : public BoardTest {
protected:
  static constexpr uint32_t kSavedControl = 0x800F; // window at 0x8000, 32 KiB, disabled
  static constexpr uint32_t kSavedBase = 0x18000;

  void SetUp() override {
    BoardTest::SetUp();
    board::BoardConfig config;
    config.slot = 11;
    config.chassis = 3;
    build(config);
    // Window registers the driver did not choose, to be found again after every read.
    uint32_t ignored = 0;
    bridge().write(board::Bridge::kWindowControl, 4, kSavedControl);
    bridge().write(board::Bridge::kWindowBase, 4, kSavedBase);
    ASSERT_FALSE(bridge().read(0x3000, 4, ignored));
  }

  void store32(uint32_t address, uint32_t value) { board->flash().store32(address, value); }

  void expectWindowRestored() {
    EXPECT_EQ(bridge().windowControl(), kSavedControl);
    EXPECT_EQ(bridge().windowBase(), kSavedBase);
  }

  // Replaces the start of the flash with zeros and the words given, list start through the pointer
  // at 0x0C.
  void writeList(uint32_t listStart, const std::vector<std::pair<uint32_t, uint32_t>>& words) {
    const std::vector<uint8_t> zeros(kListSpace, 0);
    board->flash().load(0, zeros.data(), zeros.size());
    store32(kPointer, kSelector);
    store32(kSelector, 0);
    store32(kStart0, listStart);
    for (const auto& word : words) store32(word.first, word.second);
  }

  tQXCapabilityVEXLAccessor& open(tStatus& status) {
    if (accessor) device->unmapBAR(const_cast<uint8_t*>(accessor->accessor.getMappedBar()), 0);
    accessor.reset(new tQXCapabilityVEXLAccessorHolder(*device, status));
    return accessor->accessor;
  }

  void TearDown() override {
    if (accessor) device->unmapBAR(const_cast<uint8_t*>(accessor->accessor.getMappedBar()), 0);
    accessor.reset();
    BoardTest::TearDown();
  }

  struct tQXCapabilityVEXLAccessorHolder {
    tQXCapabilityVEXLAccessorHolder(tPCIDevice& device, tStatus& status)
        : accessor(device, status, kPointer, kStart0, kStart1) {}
    tQXCapabilityVEXLAccessor accessor;
  };
  std::unique_ptr<tQXCapabilityVEXLAccessorHolder> accessor;
};

// The factory flash holds the serial number and the device-specific bytes; the geographic address
// comes from the bridge register the record names (direct mode, 16 bits, shift 3).
TEST_F(CapabilityTest, TheBoardPublishesItsSerialNumberSlotAndDeviceBytes) {
  tStatus status;
  tQXCapabilityVEXLAccessor& list = open(status);
  ASSERT_TRUE(status.isClean());
  expectWindowRestored();

  tSerialNumber<tVEXL> serial;
  list.getCapability(serial, status);
  EXPECT_EQ(serial.getSerialNumber(), 0x01D2C3B4u);
  expectWindowRestored();

  tGeographicAddress<tVEXL> geographic;
  EXPECT_EQ(geographic.getGeographicAddress(), 0xFFFFFFFFu);
  list.getCapability(geographic, status);
  EXPECT_EQ(geographic.getGeographicAddress(), 11u);
  EXPECT_EQ(list.getMode(), tVEXL::kWindowed);
  expectWindowRestored();

  tDeviceSpecific<tVEXL> specific;
  list.getCapability(specific, status);
  ASSERT_TRUE(status.isClean());
  // The default board's capability elements: 16 of them, 24 value bytes; the first is type 1 with
  // one byte, the last type 20 with the firmware revision 0x1330C4B0.
  ASSERT_EQ(specific.getLength(), 16u * 8 + 24);
  const std::vector<uint8_t> bytes(specific.getData(), specific.getData() + specific.getLength());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9), (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 12, bytes.end()),
            (std::vector<uint8_t>{20, 0, 0, 0, 4, 0, 0, 0, 0xB0, 0xC4, 0x30, 0x13}));
  expectWindowRestored();
}

TEST_F(CapabilityTest, NextPointersOfEachKind) {
  // Kind 2 (relative) from 0x180 by 0x40, kind 0 (absolute) to 0x200, kind 1 (upper half from the
  // word before the record) to 0x10040.
  writeList(0x180, {{0x180, header(7, 0x40, 2)},
                    {0x1C0, header(8, 0x200, 0)},
                    {0x1FC, 0x00010000},
                    {0x200, header(9, 0x40, 1)},
                    {0x10040, header(4, 0, 0)},
                    {0x10044, 0xCAFE0001},
                    {0x10048, 0x00000002}});
  tStatus status;
  tQXCapabilityVEXLAccessor& list = open(status);
  tSerialNumber<tVEXL> serial;
  list.getCapability(serial, status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(serial.getSerialNumber(), 0x00000002CAFE0001ull);
  EXPECT_EQ(serial.getAddress(), 0x10040u);
  expectWindowRestored();
}

TEST_F(CapabilityTest, AFirstRecordThatMatchesIsReadWithoutFollowingItsPointer) {
  writeList(0x300, {{0x300, header(4, 0x40, 2)}, {0x304, 0x1234}, {0x308, 0}, {0x340, header(4, 0, 0)}});
  tStatus status;
  tQXCapabilityVEXLAccessor& list = open(status);
  bridge().clearWindowReads();
  tSerialNumber<tVEXL> serial;
  list.getCapability(serial, status);
  EXPECT_EQ(serial.getSerialNumber(), 0x1234u);
  const std::vector<board::Bridge::WindowRead> expected = {{0x300, 4}, {0x304, 4}, {0x308, 4}};
  EXPECT_EQ(bridge().windowReads(), expected);

  // The record's address starts the next search after it.
  list.getCapability(serial, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(serial.getAddress(), 0x340u);
  EXPECT_EQ(serial.getSerialNumber(), 0u);
  list.getCapability(serial, status);
  EXPECT_EQ(status.getCode(), kStatusResourceNotFound);
  EXPECT_EQ(serial.getAddress(), 0x340u);
  expectWindowRestored();
}

TEST_F(CapabilityTest, TheListStartIsChosenByTheSelectorBit) {
  writeList(0x400, {{0x400, header(4, 0, 0)}, {0x404, 1}, {0x500, header(4, 0, 0)}, {0x504, 2}});
  store32(kSelector, 1);
  store32(kStart1, 0x500);
  tStatus status;
  tQXCapabilityVEXLAccessor& list = open(status);
  EXPECT_EQ(list.getListStart(), 0x500u);
  tSerialNumber<tVEXL> serial;
  list.getCapability(serial, status);
  EXPECT_EQ(serial.getSerialNumber(), 2u);
  EXPECT_TRUE(status.isClean());
}

TEST_F(CapabilityTest, AListThatCannotBeFoundIsNotSupported) {
  const struct {
    const char* name;
    uint32_t pointer;
    uint32_t start;
  } cases[] = {{"pointer 0", 0, 0x400}, {"pointer unaligned", 0x102, 0x400},
               {"list start 0", kSelector, 0}, {"list start unaligned", kSelector, 0x402}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeList(c.start, {});
    store32(kPointer, c.pointer);
    tStatus status;
    tQXCapabilityVEXLAccessor& list = open(status);
    EXPECT_EQ(status.getCode(), kStatusNotSupported);
    expectWindowRestored();
    tSerialNumber<tVEXL> serial;
    list.getCapability(serial, status);
    EXPECT_EQ(serial.getSerialNumber(), 0u);
  }
}

// Each failing kind leaves the record as it was and the window registers as they were.
TEST_F(CapabilityTest, FailingRecordsKeepTheirValues) {
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> words;
    int64_t code;
  } cases[] = {
      {"next pointer kind 3", {{0x400, header(9, 0x40, 3)}}, kStatusHardwareFault},
      {"not in the list", {{0x400, header(9, 0x440, 0)}, {0x440, header(10, 0, 0)}}, kStatusResourceNotFound},
      {"a record pointing at itself", {{0x400, header(9, 0, 2)}}, kStatusMalformed},
      {"two records pointing at each other", {{0x400, header(9, 0x480, 0)}, {0x480, header(10, 0x400, 0)}},
       kStatusMalformed},
      {"a list that never ends", {}, kStatusMalformed},
      {"geographic address space 2", {{0x400, header(0x4741, 0, 0)}, {0x404, 0x600}, {0x408, 2}}, kStatusInvalidParameter},
      {"geographic address outside BAR 0", {{0x400, header(0x4741, 0, 0)}, {0x404, 0xFFFFFF00u}, {0x408, 1}},
       kStatusMalformed},
      {"device-specific beyond the cap", {{0x400, header(1, 0, 0)}, {0x404, 0x01000000}}, kStatusMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<uint32_t, uint32_t>> words = c.words;
    if (words.empty()) {
      // 0x400, 0x410, 0x420, ... every record leading to the next, up to the end of the space.
      for (uint32_t at = 0x400; at + 0x10 < kListSpace; at += 0x10) words.push_back({at, header(9, 0x10, 2)});
    }
    writeList(0x400, words);
    tStatus status;
    tQXCapabilityVEXLAccessor& list = open(status);
    ASSERT_TRUE(status.isClean());
    tGeographicAddress<tVEXL> geographic(77);
    tDeviceSpecific<tVEXL> specific;
    if (std::string(c.name).find("device") != std::string::npos) {
      list.getCapability(specific, status);
      EXPECT_EQ(specific.getData(), nullptr);
      EXPECT_EQ(specific.getLength(), 0u);
    } else {
      list.getCapability(geographic, status);
      EXPECT_EQ(geographic.getGeographicAddress(), 77u);
      EXPECT_EQ(geographic.getAddress(), 0u);
    }
    EXPECT_EQ(status.getCode(), c.code);
    expectWindowRestored();
  }
}

TEST_F(CapabilityTest, GeographicAddressDescriptors) {
  // The register in BAR 0 itself (direct) at 0x3000, or in the flash (windowed) at 0x800.
  const uint32_t barValue = 0xABCD0000u | (21u << 7);
  std::memcpy(barMemory() + 0x3000, &barValue, 4);
  const struct {
    const char* name;
    uint32_t location;
    uint32_t descriptor;
    uint32_t expected;
  } cases[] = {
      {"space 0: nothing read", 0x800, 0x00000000, 0xFFFFFFFFu},
      {"direct, 32-bit, shift 7", 0x3000, 0x00070001, 21},
      {"direct, 8-bit, shift 0", 0x3000, 0x00000101, (21u << 7) & 0x1F},
      {"windowed, 16-bit, shift 4", 0x800, 0x00040204, 0x0A},
      {"windowed, 8-bit at an odd address, shift 1", 0x801, 0x00010104, 0x09},
      {"windowed, width 7 reads 32 bits, shift 8", 0x800, 0x00080704, 0x12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeList(0x400, {{0x400, header(0x4741, 0, 0)}, {0x404, c.location}, {0x408, c.descriptor}, {0x800, 0x000012A5}});
    tStatus status;
    tQXCapabilityVEXLAccessor& list = open(status);
    tGeographicAddress<tVEXL> geographic;
    list.getCapability(geographic, status);
    EXPECT_TRUE(status.isClean());
    EXPECT_EQ(geographic.getGeographicAddress(), c.expected);
    EXPECT_EQ(geographic.getAddress(), 0x400u);
    EXPECT_EQ(list.getMode(), tVEXL::kWindowed);
    expectWindowRestored();
  }
}

TEST_F(CapabilityTest, DeviceSpecificBytesAreReadInTheWidestPieces) {
  const uint8_t bytes[7] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
  writeList(0x400, {{0x400, header(1, 0, 0)}, {0x404, 7}});
  board->flash().load(0x408, bytes, sizeof bytes);
  tStatus status;
  tQXCapabilityVEXLAccessor& list = open(status);
  bridge().clearWindowReads();
  tDeviceSpecific<tVEXL> specific;
  list.getCapability(specific, status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(std::vector<uint8_t>(specific.getData(), specific.getData() + specific.getLength()),
            std::vector<uint8_t>(bytes, bytes + 7));
  const std::vector<board::Bridge::WindowRead> expected = {{0x400, 4}, {0x404, 4}, {0x408, 4}, {0x40C, 2}, {0x40E, 1}};
  EXPECT_EQ(bridge().windowReads(), expected);

  // A second record replaces the first one's bytes; an empty record holds none.
  writeList(0x400, {{0x400, header(1, 0, 0)}, {0x404, 0}});
  list.getCapability(specific, status); // searches after 0x400: not found
  EXPECT_EQ(status.getCode(), kStatusResourceNotFound);
  EXPECT_EQ(specific.getLength(), 7u);
  tStatus fresh;
  tDeviceSpecific<tVEXL> empty;
  list.getCapability(empty, fresh);
  EXPECT_TRUE(fresh.isClean());
  EXPECT_EQ(empty.getLength(), 0u);
}

TEST_F(CapabilityTest, DeviceSpecificAllocationFailure) {
  writeList(0x400, {{0x400, header(1, 0, 0)}, {0x404, 64}});
  tStatus status;
  tQXCapabilityVEXLAccessor& list = open(status);
  tDeviceSpecific<tVEXL> specific;
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  list.getCapability(specific, status);
  EXPECT_EQ(status.getCode(), kStatusMemoryFull);
  EXPECT_EQ(specific.getData(), nullptr);
  expectWindowRestored();
}

TEST_F(CapabilityTest, AnErrorInTheStatusReadsNothing) {
  tStatus status;
  tQXCapabilityVEXLAccessor& list = open(status);
  bridge().clearWindowReads();
  const uint64_t baseWrites = bridge().windowBaseWrites();
  tStatus failed;
  failed.setCode(-1, "test", "test", 1);
  tSerialNumber<tVEXL> serial;
  list.getCapability(serial, failed);
  EXPECT_EQ(failed.getCode(), -1);
  EXPECT_TRUE(bridge().windowReads().empty());
  EXPECT_EQ(bridge().windowBaseWrites(), baseWrites);
}

} // namespace
