// The board as it leaves the factory: the flash object and the partition manager load the factory
// image's table, its partitions read back, partition 4 holds a raw bitstream, a partition from 80
// up is rewritten with its token, and the capability records in the same flash stay readable.
#include <optional>

#include <gtest/gtest.h>

#include "bridge/bridge_fixture.h"
#include "flash_fixture.h"
#include "fpga_interface/flash/partitions/flash_partition_manager.h"
#include "platform/bridge/capability.h"

namespace {

using namespace flashtest;
using namespace nQX9713K000::nQXAPAL000;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tUserBuffer;

constexpr uint32_t kCore[] = {11, 12, 1, 2, 3, 7, 8, 9, 4, 10};

class FactoryImageTest : public bridgetest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    build();
    barAccessor.emplace(bar0Size, bar0Physical, bar0, false);
    tStatus status;
    flash.emplace(bar0Physical, reinterpret_cast<uint64_t>(bar0), &*barAccessor, status);
    ASSERT_TRUE(status.isClean());
    manager.emplace(*flash, kCore, 10, status);
    ASSERT_TRUE(status.isClean());
  }
  void TearDown() override {
    manager.reset();
    flash.reset();
    barAccessor.reset();
    BoardTest::TearDown();
  }

  uint64_t serialNumber() {
    tStatus status;
    tQXCapabilityVEXLAccessor list(*device, status, 0x0C, 0x10, 0x14);
    tSerialNumber<tVEXL> serial;
    list.getCapability(serial, status);
    device->unmapBAR(const_cast<uint8_t*>(list.getMappedBar()), 0);
    EXPECT_TRUE(status.isClean());
    return serial.getSerialNumber();
  }

  std::optional<qxvyr::IoAccessorMappedPci> barAccessor;
  std::optional<cbak::tFlashMicronVexlRfVyr> flash;
  std::optional<wqtk::FlashPartitionManager> manager;
};

TEST_F(FactoryImageTest, TheTableAndItsPartitionsLoad) {
  qxhtl::Vector<wqtk::PartitionInfo> list;
  tStatus status;
  manager->getPartitionList(list, status);
  ASSERT_TRUE(status.isClean());
  std::vector<uint32_t> ids;
  for (const wqtk::PartitionInfo& info : list) ids.push_back(info.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 80, 81, 82, 96}));
  EXPECT_FALSE(manager->isSecondaryCopyInUse());

  // The capability records: a protected core partition at offset 0.
  wqtk::PartitionInfo capabilities{}, boot{};
  manager->getPartitionInfo(capabilities, 11, status);
  manager->getPartitionInfo(boot, 4, status);
  EXPECT_EQ(capabilities.offset, 0u);
  EXPECT_EQ(capabilities.flags, 1u);
  EXPECT_EQ(boot.flags, 3u);
  EXPECT_EQ(boot.offset % 0x40000, 0u);

  // Partition 80 holds 4 KiB, byte i being (7 i + 80) mod 256.
  std::vector<uint8_t> data(4096);
  uint32_t token = 0;
  EXPECT_EQ(manager->copyPartitionToUser(80, userBuffer(data), rfplatki::FlashId(), token, status), 4096u);
  ASSERT_TRUE(status.isClean());
  for (uint32_t i : {0u, 1u, 255u, 4095u}) EXPECT_EQ(data[i], static_cast<uint8_t>(7 * i + 80)) << i;

  // Partition 4 is a raw bitstream: padding, bus-width pattern, sync word. It is read from the
  // flash, never into a partition buffer.
  std::vector<uint8_t> head(52);
  flash->read(head.data(), boot.offset, 52, status);
  EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 32), std::vector<uint8_t>(32, 0xFF));
  EXPECT_EQ(std::vector<uint8_t>(head.begin() + 32, head.end()),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0xBB, 0x11, 0x22, 0x00, 0x44, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66}));
  std::vector<uint8_t> whole(boot.storedSize - 4);
  tStatus refused;
  manager->copyPartitionToUser(4, userBuffer(whole), rfplatki::FlashId(), token, refused);
  EXPECT_EQ(refused.getCode(), -52012);
}

TEST_F(FactoryImageTest, APartitionIsRewrittenAndTheCapabilitiesStayReadable) {
  EXPECT_EQ(serialNumber(), 0x01D2C3B4u);
  const tUserBuffer empty(tEventDescriptor(), 0, 0);
  uint32_t token = 0;
  tStatus status;
  const uint32_t size = manager->copyPartitionToUser(81, empty, rfplatki::FlashId(), token, status);
  EXPECT_EQ(size, 0x100000u);
  const std::vector<uint8_t> data = pattern(size, 0x3C);
  const uint32_t before = token;
  manager->writePartitionFromUser(81, userBuffer(data), true, rfplatki::FlashId(), token, status);
  ASSERT_TRUE(status.isClean()) << status.getCode();
  EXPECT_EQ(token, before + 1);
  EXPECT_EQ(serialNumber(), 0x01D2C3B4u);

  // A fresh manager reads the new data from the flash.
  manager.reset();
  manager.emplace(*flash, kCore, 10, status);
  std::vector<uint8_t> back(size);
  manager->copyPartitionToUser(81, userBuffer(back), rfplatki::FlashId(), token, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(back, data);
}

} // namespace
