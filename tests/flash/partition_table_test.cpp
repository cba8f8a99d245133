// The partition table over in-memory storage: the stored form, the load with its retries and
// fallback to the second copy, the checks a copy must pass, the core partitions, and the ordered
// writes of both copies (a torn write leaves a loadable table).
#include <optional>

#include <gtest/gtest.h>

#include "flash_fixture.h"
#include "fpga_interface/flash/partitions/flash_partition_manager.h"
#include "kalsim/kalsim.h"
#include "support/platform_fixture.h"

namespace {

using namespace flashtest;
using wqtk::FlashPartitionManager;
using wqtk::PartitionInfo;

// Answered when neither copy of the table can be used, an erased flash included.
constexpr int64_t kNoValidTable = -1074097804;
constexpr int64_t kCoreMissing = -1074097807;
constexpr int64_t kUnknownId = -1074098144;
constexpr int64_t kProtected = -1074098160;
// The erase block and the unit of reservation: a partition takes up whole blocks however short its
// data is.
constexpr uint32_t kBlock = 0x40000;

// Runs a partition manager over a flash held in memory. A test arranges the flash bytes, calls
// open() and looks at the status the constructor left in constructed.
class TableTest : public qxtest::PlatformTest {
protected:
  void TearDown() override {
    // The manager must go while the platform it runs on is still up, so it is destroyed before the
    // base class tears that down.
    manager.reset();
    PlatformTest::TearDown();
  }
  // Builds a new manager on the flash as it stands, like a restart. It asserts nothing, so tests
  // of refused tables can use it too.
  void open(std::vector<uint32_t> core = {}) {
    // The old manager was given a pointer into coreIds, so it goes before the vector is replaced.
    manager.reset();
    // Loops call open() once per case; a fresh status keeps one case's code out of the next.
    constructed = tStatus();
    coreIds = std::move(core);
    // The ids are passed as a bare pointer and length, which is why they live in a member and not
    // in a local.
    manager.emplace(flash, coreIds.data(), static_cast<uint32_t>(coreIds.size()), constructed);
  }

  // Declared before the manager, so the flash outlives it when members are destroyed in reverse
  // order.
  MemoryFlash flash;
  std::vector<uint32_t> coreIds;
  std::optional<Manager> manager;
  tStatus constructed;
};

TEST_F(TableTest, AnEmptyTableIsItsHeaderAndCrc) {
  storeTables(flash, StoredTable{});
  open();
  ASSERT_TRUE(constructed.isClean());
  EXPECT_TRUE(manager->isLoaded());
  // Version 1 and oldest version 1 take a byte each. Three 32-bit values follow, low byte first:
  // header size 14, entry size 17 and entry count 0. That makes 2 + 3 * 4 = 14 bytes.
  const std::vector<uint8_t> header = {0x01, 0x01, 0x0E, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::vector<uint8_t> buffer(64, 0xEE);
  tStatus status;
  EXPECT_EQ(manager->serializePartitionTable(buffer.data(), 64, false, status), 14u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 14), header);
  // One byte short of the 14 needed: nothing is reported as written and the status carries the
  // error.
  EXPECT_EQ(manager->serializePartitionTable(buffer.data(), 13, false, status), 0u);
  EXPECT_EQ(status.getCode(), -52019);

  // Filling with zeros makes the 0xFF checked after the copy proof of an erase, not a leftover.
  flash.bytes.assign(flash.bytes.size(), 0x00);
  flash.writes.clear();
  tStatus write;
  manager->writePartitionTables(write);
  ASSERT_TRUE(write.isClean());
  // The primary is in use, so it is written last: until the other copy is complete, the one in use
  // stays intact.
  EXPECT_EQ(flash.takeWriteOffsets(), (std::vector<uint32_t>{flash.secondary(), flash.primary()}));
  std::vector<uint8_t> stored = header;
  // Four CRC bytes follow the header, so the smallest stored table is 18 bytes.
  for (uint8_t byte : {0x9F, 0xA3, 0x02, 0xC8}) stored.push_back(byte);
  for (uint32_t copy : {flash.secondary(), flash.primary()}) {
    EXPECT_EQ(std::vector<uint8_t>(flash.bytes.begin() + copy, flash.bytes.begin() + copy + 18), stored);
    EXPECT_EQ(flash.bytes[copy + 18], 0xFFu); // the rest of the block is erased
  }
  EXPECT_FALSE(manager->isSecondaryCopyInUse());
}

// A primary copy with a bad CRC (five reads) gives way to the secondary; the next table write
// then starts with the primary copy.
TEST_F(TableTest, ABadPrimaryCopyFallsBackToTheSecondary) {
  StoredTable table;
  // An entry gives id, offset, data length and flags. An optional fifth value replaces the stored
  // size, which is otherwise the data length plus 4 for the CRC.
  table.entries = {{80, 0, 10, 0}};
  storeTables(flash, table);
  flash.put(0, withCrc(pattern(10, 1)));
  // Byte 20 lies beyond the 14-byte header, inside the first entry. The header checks still pass
  // and just the CRC fails.
  flash.bytes[flash.primary() + 20] ^= 0xFF;
  open();
  ASSERT_TRUE(constructed.isClean());
  EXPECT_TRUE(manager->isSecondaryCopyInUse());
  uint32_t fullReads = 0;
  for (uint32_t offset : flash.readOffsets) fullReads += offset == flash.primary() ? 1 : 0;
  EXPECT_EQ(fullReads, 1u + 1u + 5u); // header, full header, five CRC-checked reads
  PartitionInfo info{};
  tStatus status;
  manager->getPartitionInfo(info, 80, status);
  // 10 data bytes + 4 CRC bytes = 14, and the reservation is rounded up to one block.
  EXPECT_EQ(info.storedSize, 14u);
  EXPECT_EQ(info.reservedSize, kBlock);

  manager->writePartitionTables(status);
  EXPECT_TRUE(status.isClean());
  // The order is now reversed: the bad primary is rewritten first while the good secondary is
  // still there to fall back on.
  EXPECT_EQ(flash.takeWriteOffsets(), (std::vector<uint32_t>{flash.primary(), flash.secondary()}));
  // Rewriting the primary does not switch copies; the manager stays on the one it loaded.
  EXPECT_TRUE(manager->isSecondaryCopyInUse());
}

TEST_F(TableTest, FormatVersions) {
  // The second number is the oldest format a reader must know. Version 2 with oldest 1 still
  // loads, while version 3 with oldest 2 is refused. An oldest above the version contradicts
  // itself and gets -52018, for version 0 as well.
  const struct {
    uint8_t version;
    uint8_t oldest;
    int64_t code;
  } cases[] = {{1, 1, 0}, {2, 1, 0}, {3, 2, -1074098139}, {0, 0, -1074098141}, {1, 2, -52018}, {0, 1, -52018}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.version) << "/" << int(c.oldest));
    StoredTable table;
    table.version = c.version;
    table.oldest = c.oldest;
    storeTables(flash, table);
    open();
    EXPECT_EQ(constructed.getCode(), c.code);
    EXPECT_EQ(manager->isLoaded(), c.code == 0);
  }
}

// Copies that fail a check are invalid (each step tried five times), and the other copy is used;
// with both invalid there is no table.
TEST_F(TableTest, ACopyMustHaveSaneSizes) {
  StoredTable good;
  good.entries = {{80, 0, 10, 0}};
  const struct {
    const char* name;
    uint32_t headerSize;
    uint32_t entrySize;
    // Signed and 64 bits wide, so that -1 can mean "keep the real count" while 0xF0F0F0F1 stays a
    // positive value.
    int64_t count;
    bool primaryOnly;
  } cases[] = {
      {"header size 13", 13, 17, 0, false},
      {"header larger than a block", kBlock, 17, 0, false},
      {"entries of 18 bytes", 14, 18, -1, true},
      {"entries of 16 bytes", 14, 16, -1, true},
      {"a length that wraps in 32 bits", 14, 17, 0xF0F0F0F1, true},
      {"a length beyond the block", 14, 17, kBlock / 17, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new flash for each case also restarts the read counter checked below.
    flash = MemoryFlash();
    flash.put(0, withCrc(pattern(10, 1)));
    StoredTable bad = good;
    bad.headerSize = c.headerSize;
    bad.entrySize = c.entrySize;
    // 0xF0F0F0F1 * 17 is 2^36 + 1, which 32 bits cut down to 1, so a narrow product would pass as
    // a tiny table. kBlock / 17 is 15420 entries or 262140 bytes; with the 14-byte header that is
    // 10 bytes more than a block.
    bad.countOverride = c.count;
    flash.put(flash.primary(), bad.bytes());
    flash.put(flash.secondary(), c.primaryOnly ? good.bytes() : bad.bytes());
    open();
    if (c.primaryOnly) {
      EXPECT_TRUE(constructed.isClean());
      EXPECT_TRUE(manager->isSecondaryCopyInUse());
    } else {
      EXPECT_EQ(constructed.getCode(), kNoValidTable);
      EXPECT_FALSE(manager->isLoaded());
      EXPECT_EQ(flash.reads, 10u); // five header reads per copy
    }
  }
}

TEST_F(TableTest, EntriesMustAgreeAndLieInTheDataArea) {
  // The id 0 entry is longer than the whole flash, so skipping must come before the range checks.
  // A full block of data at block 13 needs 4 more bytes for its CRC, which spill into block 14.
  // 0xFFFC0000 plus one block is 2^32, so an end computed in 32 bits would wrap to 0.
  const struct {
    const char* name;
    std::vector<Entry> entries;
    int64_t code;
  } cases[] = {
      {"id 0 is skipped", {{0, 0, 0xFFFFFF, 0}, {5, 0, 10, 0}}, 0},
      {"id 7 twice", {{5, 0, 10, 0}, {7, kBlock, 10, 0}, {7, 2 * kBlock, 10, 0}}, -52003},
      {"stored size not the data length + 4", {{5, 0, 10, 0, 100}}, -52003},
      {"reaching into the table copies", {{5, 13 * kBlock, kBlock, 0}}, -52003},
      {"offset beyond the flash", {{5, 0xFFFC0000u, 10, 0}}, -52003},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flash = MemoryFlash();
    StoredTable table;
    table.entries = c.entries;
    storeTables(flash, table);
    open();
    EXPECT_EQ(constructed.getCode(), c.code);
    if (c.code == 0) {
      PartitionInfo info{};
      tStatus status;
      manager->getPartitionInfo(info, 0, status);
      EXPECT_EQ(status.getCode(), kUnknownId);
      EXPECT_EQ(info.storedSize, 0u);
      // A second status, because the first already holds the error of the failed lookup.
      tStatus listed;
      qxhtl::Vector<PartitionInfo> list;
      manager->getPartitionList(list, listed);
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].id, 5u);
    }
  }
}

TEST_F(TableTest, EveryMissingCorePartitionIsLoggedAndTheTableRefused) {
  StoredTable table;
  table.entries = {{1, 0, 10, 1}};
  storeTables(flash, table);
  // The searches below must see just the messages of this open.
  kalsim::log::clear();
  // Id 1 is in the table, 9 and 4 are not. Both must be logged, so the check may not stop at the
  // first missing id.
  open({1, 9, 4});
  EXPECT_EQ(constructed.getCode(), kCoreMissing);
  EXPECT_FALSE(manager->isLoaded());
  const std::string log = kalsim::log::text();
  EXPECT_NE(log.find("core partition 0x9 is missing from partition table!"), std::string::npos);
  EXPECT_NE(log.find("core partition 0x4 is missing from partition table!"), std::string::npos);
  EXPECT_EQ(log.find("core partition 0x1 is missing"), std::string::npos);

  // Without the check the same table loads.
  tStatus status;
  // The first argument turns the core partition check off; the flash itself has not changed.
  manager->load(false, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_TRUE(manager->isLoaded());
}

// Partition 4 (below 80) gets no buffer from a load and cannot be read; partition 90 gets one of
// its data length. Reserved sizes are whole blocks.
TEST_F(TableTest, LoadedPartitionsBelow80HaveNoBuffer) {
  StoredTable table;
  // 0x100000 data bytes fill four blocks, and the 4 CRC bytes push the partition into a fifth. It
  // therefore reserves 0x140000 bytes, exactly where partition 90 starts.
  table.entries = {{4, 0, 0x100000, 3}, {90, 0x140000, 100, 0}};
  storeTables(flash, table);
  flash.put(0, withCrc(pattern(0x100000, 4)));
  flash.put(0x140000, withCrc(pattern(100, 90)));
  open({4});
  ASSERT_TRUE(constructed.isClean());
  PartitionInfo four{}, ninety{};
  tStatus status;
  manager->getPartitionInfo(four, 4, status);
  manager->getPartitionInfo(ninety, 90, status);
  EXPECT_EQ(four.reservedSize, 0x140000u);
  EXPECT_EQ(ninety.reservedSize, kBlock);
  EXPECT_EQ(four.flags, 3u);
  // The read fills the partition's buffer, which getPartitionData then hands out.
  manager->readPartition(90, false, status);
  EXPECT_TRUE(status.isClean());
  const uint8_t* data = manager->getPartitionData(90, status);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 100), pattern(100, 90));
  manager->readPartition(4, false, status);
  EXPECT_EQ(status.getCode(), -52012);
}

// Reads are tried five times against the CRC; five bad reads fail without a code of their own.
TEST_F(TableTest, VerifiedReadsRetry) {
  StoredTable table;
  table.entries = {{80, 0, 10, 0}};
  storeTables(flash, table);
  flash.put(0, withCrc(pattern(10, 1)));
  open();
  ASSERT_TRUE(constructed.isClean());
  // Room for the 10 data bytes and the 4 CRC bytes behind them.
  uint8_t out[14];
  // With 4 bad reads the fifth and last try succeeds; with 5 all tries are used up. Both cases
  // cost five reads.
  for (uint32_t bad : {4u, 5u}) {
    SCOPED_TRACE(bad);
    flash.corruptAt = 3;
    flash.corruptReads = bad;
    flash.reads = 0;
    tStatus status;
    EXPECT_EQ(manager->readVerified(out, 0, 10, status), bad < 5);
    // A failed check shows up in the return value alone, so a caller that looks just at the status
    // would miss it.
    EXPECT_TRUE(status.isClean());
    EXPECT_EQ(flash.reads, bad < 5 ? bad + 1 : 5u);
  }
  // An odd offset reads from the even byte below it.
  flash.corruptReads = 0;
  // This CRC covers AA 1 2 3, so a read of the three bytes from 0x40001 must not match it.
  flash.put(0x40000, withCrc(std::vector<uint8_t>{0xAA, 1, 2, 3}));
  tStatus status;
  EXPECT_TRUE(manager->readVerified(out, 0x40001, 3, status) == false);
  flash.put(0x40000, std::vector<uint8_t>{0xAA});
  // Now the CRC covers 1 2 3 alone. The AA at the even address is read along but must enter
  // neither the check nor the output.
  flash.put(0x40001, withCrc(std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(manager->readVerified(out, 0x40001, 3, status));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(TableTest, CorePartitionsAreNeverWritten) {
  StoredTable table;
  table.entries = {{1, 0, 10, 0}};
  storeTables(flash, table);
  open({1});
  ASSERT_TRUE(constructed.isClean());
  const uint8_t data[4] = {};
  tStatus status;
  // The stored bytes end at 14, but 0x3FFF0 is still inside the reserved block: protection covers
  // the whole reservation.
  manager->writeVerified(data, 0x3FFF0, 4, status);
  EXPECT_EQ(status.getCode(), kProtected);
  EXPECT_TRUE(flash.writes.empty());
  tStatus beside;
  // The first byte after the reservation can be written, so the protected range ends exactly at
  // the block boundary.
  manager->writeVerified(data, kBlock, 4, beside);
  EXPECT_TRUE(beside.isClean());
}

// A write that fails between the two copies, in either order, leaves a table that loads, without
// the partition whose create answered the failure.
TEST_F(TableTest, ATornTableWriteLeavesALoadableCopy) {
  for (bool primaryFirst : {false, true}) {
    for (uint64_t failing : {2u, 3u}) { // the data is write 1, then the two copies
      SCOPED_TRACE(testing::Message() << "primary first " << primaryFirst << ", write " << failing);
      flash = MemoryFlash();
      StoredTable table;
      table.entries = {{80, 0, 10, 0}};
      storeTables(flash, table);
      flash.put(0, withCrc(pattern(10, 1)));
      // Damaging the primary makes the manager load the secondary, which reverses the order of the
      // table writes.
      if (primaryFirst) flash.bytes[flash.primary() + 20] ^= 0xFF;
      open();
      ASSERT_TRUE(constructed.isClean());
      ASSERT_EQ(manager->isSecondaryCopyInUse(), primaryFirst);
      uint32_t token = 0;
      const std::vector<uint8_t> data = pattern(64, 7);
      tStatus status;
      // Partition 81 does not exist yet. This call with an empty buffer comes first for the token
      // that the write below passes back.
      manager->copyPartitionToUser(81, userBuffer({}), rfplatki::FlashId(), token, status);
      // Drops earlier entries, so the list compared below starts with the data write.
      flash.writes.clear();
      flash.failWrite = failing;
      manager->writePartitionFromUser(81, userBuffer(data), true, rfplatki::FlashId(), token, status);
      EXPECT_TRUE(status.isFatal());
      // The new data goes to the block after partition 80. The table copy not in use comes next
      // and the one in use last.
      const std::vector<uint32_t> expected = primaryFirst
                                                 ? std::vector<uint32_t>{kBlock, flash.primary(), flash.secondary()}
                                                 : std::vector<uint32_t>{kBlock, flash.secondary(), flash.primary()};
      // A failed second copy has the first copy taken back.
      std::vector<uint32_t> written(expected.begin(), expected.begin() + failing);
      // If the first copy fails, the one in use is untouched. If the second fails, the first
      // already lists partition 81 and is written once more to remove it, so a failed create
      // cannot come back after a restart.
      if (failing == 3) written.push_back(expected[1]);
      EXPECT_EQ(flash.takeWriteOffsets(), written);

      // A new manager sees just what is in flash, as after a restart. The assignment in the
      // argument list resets status and passes that same object to the constructor.
      Manager fresh(flash, nullptr, 0, status = tStatus());
      EXPECT_TRUE(status.isClean());
      EXPECT_TRUE(fresh.isLoaded());
      PartitionInfo info{};
      fresh.getPartitionInfo(info, 80, status);
      EXPECT_TRUE(status.isClean());
      EXPECT_EQ(fresh.getPartitionDataSize(81), 0u) << "the create answered its failure";
    }
  }
}

TEST_F(TableTest, GeometryAndDeviceInfo) {
  flash.badGeometry = true;
  open();
  EXPECT_EQ(constructed.getCode(), -52005);

  // Replacing the flash also drops the bad geometry setting.
  flash = MemoryFlash();
  open();
  EXPECT_EQ(constructed.getCode(), kNoValidTable); // an erased flash holds no table
  uint32_t size = 0, blockSize = 0, alignment = 0;
  tStatus status;
  // Device data is available although no table could be loaded.
  manager->getFlashDeviceInfo(size, blockSize, alignment, rfplatki::FlashId(), status);
  EXPECT_EQ(size, 16 * kBlock);
  EXPECT_EQ(blockSize, kBlock);
  EXPECT_EQ(alignment, 2u);
  // The options can be read without a table too; value2 is the one that is not zero.
  const FlashPartitionManager::Options& options = manager->getOptions();
  EXPECT_EQ(options.value0, 0u);
  EXPECT_EQ(options.value1, 0u);
  EXPECT_EQ(options.value2, 1u);
  EXPECT_EQ(options.value3, 0u);
  EXPECT_EQ(options.value4, 0u);

  // A table that appears later is loaded by the next operation that needs it.
  storeTables(flash, StoredTable{});
  qxhtl::Vector<PartitionInfo> list;
  // The failed load at construction is not final: listing tries again and finds the table stored
  // in the meantime, with no new manager.
  manager->getPartitionList(list, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_TRUE(manager->isLoaded());
}

} // namespace
