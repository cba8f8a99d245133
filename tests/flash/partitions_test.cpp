// The partition operations over in-memory storage: write tokens, creation and placement, rewrites
// in place and at a new place, volatile partitions, deletion, the requests' buffers, and the
// refusals (protected and core partitions, sizes).
#include <optional>

#include <gtest/gtest.h>

#include "flash_fixture.h"
#include "fpga_interface/flash/partitions/flash_partition_manager.h"
#include "kalsim/kalsim.h"
#include "support/platform_fixture.h"

namespace {

using namespace flashtest;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tUserBuffer;
using wqtk::FlashPartitionManager;
using wqtk::PartitionInfo;

constexpr int64_t kStaleToken = -1074098143;
constexpr int64_t kPartitionsProtected = -1074098160;
constexpr int64_t kVolatile = -1074097800;
constexpr int64_t kCrc = -1074097804;
constexpr int64_t kNoRoom = -52000;
constexpr uint32_t kPartitionsBlock = 0x40000;

// Sixteen blocks, data in blocks 0-13. Core partitions 1 and 4; 80 and 81 writable, 82 fixed,
// 83 protected; a gap at block 5, free space from block 8.
class PartitionTest : public qxtest::PlatformTest {
protected:
  static constexpr uint32_t kFlashSize = 16 * kPartitionsBlock;

  void SetUp() override {
    PlatformTest::SetUp();
    reset();
  }
  void TearDown() override {
    manager.reset();
    PlatformTest::TearDown();
  }
  // A fresh flash with the layout, and a manager over it.
  void reset() {
    manager.reset();
    flash = MemoryFlash();
    StoredTable table;
    table.entries = {{1, 0, 100, 1},
                     {4, kPartitionsBlock, 0x50000, 3},
                     {80, 3 * kPartitionsBlock, 1000, 0},
                     {81, 4 * kPartitionsBlock, 0x3FF00, 0},
                     {82, 6 * kPartitionsBlock, 500, 2},
                     {83, 7 * kPartitionsBlock, 10, 1}};
    storeTables(flash, table);
    for (const Entry& e : table.entries) flash.put(e.offset, withCrc(pattern(e.dataLength, static_cast<uint8_t>(e.id))));
    open();
  }
  void open() {
    manager.reset();
    constructed = tStatus();
    manager.emplace(flash, kCore, 2, constructed);
    ASSERT_TRUE(constructed.isClean());
    flash.writes.clear();
    flash.reads = 0;
  }

  uint32_t tokenOf(uint32_t id) {
    uint32_t token = 0;
    const tUserBuffer empty(tEventDescriptor(), 0, 0);
    tStatus status;
    manager->copyPartitionToUser(id, empty, rfplatki::FlashId(), token, status);
    return token;
  }
  // Writes data to the id with its current token; the new token.
  uint32_t write(uint32_t id, const std::vector<uint8_t>& data, bool persist, tStatus& status) {
    uint32_t token = tokenOf(id);
    manager->writePartitionFromUser(id, userBuffer(data), persist, rfplatki::FlashId(), token, status);
    return token;
  }
  std::vector<uint8_t> readBack(uint32_t id, tStatus& status) {
    std::vector<uint8_t> out(manager->getPartitionDataSize(id));
    uint32_t token = 0;
    manager->copyPartitionToUser(id, userBuffer(out), rfplatki::FlashId(), token, status);
    return out;
  }
  PartitionInfo info(uint32_t id) {
    PartitionInfo result{};
    tStatus status;
    manager->getPartitionInfo(result, id, status);
    return result;
  }
  // The table the caller gets (volatile partitions included).
  std::vector<Entry> callerTable() {
    std::vector<uint8_t> bytes(1024);
    tStatus status;
    manager->copyPartitionTableToUser(userBuffer(bytes), rfplatki::FlashId(), status);
    EXPECT_TRUE(status.isClean());
    return entriesOf(bytes, 0);
  }

  static constexpr uint32_t kCore[2] = {1, 4};
  MemoryFlash flash;
  std::optional<Manager> manager;
  tStatus constructed;
};

// A never-stored id: the size question gives 0 and token 2 x id; a write with that token creates
// the partition in the lowest gap (block 5) and gives 2 x id + 1.
TEST_F(PartitionTest, TokensOfANewPartition) {
  uint32_t token = 0;
  const tUserBuffer empty(tEventDescriptor(), 0, 0);
  tStatus status;
  EXPECT_EQ(manager->copyPartitionToUser(90, empty, rfplatki::FlashId(), token, status), 0u);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(token, 180u);
  const std::vector<uint8_t> data = pattern(300, 1);
  manager->writePartitionFromUser(90, userBuffer(data), true, rfplatki::FlashId(), token, status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(token, 181u);
  EXPECT_EQ(info(90).offset, 5 * kPartitionsBlock);
  EXPECT_EQ(flash.takeWriteOffsets(), (std::vector<uint32_t>{5 * kPartitionsBlock, flash.secondary(), flash.primary()}));
  EXPECT_EQ(readBack(90, status), data);
  EXPECT_EQ(tokenOf(90), 181u);
  // Loaded ids got 2 x id, advanced once by the load.
  EXPECT_EQ(tokenOf(80), 161u);
}

// Naming ids costs no memory: a read of an id without a partition only reports the token 2 x id.
// Its entry is made with the partition; a creation that fails leaves none, and a deleted id keeps
// its advanced token.
TEST_F(PartitionTest, TokensOfIdsWithoutAPartitionTakeNoMemory) {
  const uint64_t blocks = kalsim::heap::outstandingBlocks();
  const uint64_t allocations = kalsim::heap::allocations();
  std::vector<uint8_t> small(16);
  for (uint32_t id = 1000; id < 21000; ++id) {
    ASSERT_EQ(tokenOf(id), 2 * id);
    tStatus read;
    uint32_t token = 0;
    EXPECT_EQ(manager->copyPartitionToUser(id, userBuffer(small), rfplatki::FlashId(), token, read), 0u);
    ASSERT_EQ(read.getCode(), -1074098144);
    ASSERT_EQ(token, 2 * id);
  }
  EXPECT_EQ(kalsim::heap::allocations(), allocations);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);

  // A wrong token for such an id is stale; nothing is made.
  uint32_t wrong = 2 * 1500 + 1;
  tStatus stale;
  manager->writePartitionFromUser(1500, userBuffer(pattern(10, 1)), false, rfplatki::FlashId(), wrong, stale);
  EXPECT_EQ(stale.getCode(), kStaleToken);
  EXPECT_EQ(wrong, 2u * 1500 + 1);
  // A creation that finds no room (seven blocks) keeps no entry.
  tStatus full;
  EXPECT_EQ(write(1501, pattern(7 * kPartitionsBlock - 4, 2), true, full), 2u * 1501);
  EXPECT_EQ(full.getCode(), kNoRoom);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
  EXPECT_EQ(tokenOf(1501), 2u * 1501);

  // Created, then deleted: the entry stays with the advanced token.
  tStatus status;
  EXPECT_EQ(write(1502, pattern(10, 3), false, status), 2u * 1502 + 1);
  uint32_t token = 0;
  manager->deletePartition(1502, rfplatki::FlashId(), token, status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(token, 2u * 1502 + 2);
  EXPECT_EQ(tokenOf(1502), 2u * 1502 + 2);
  uint32_t old = 2 * 1502;
  manager->writePartitionFromUser(1502, userBuffer(pattern(10, 4)), false, rfplatki::FlashId(), old, status);
  EXPECT_EQ(status.getCode(), kStaleToken);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks + 1);
}

TEST_F(PartitionTest, AReloadMakesEveryTokenStale) {
  const uint32_t before = tokenOf(80);
  tStatus status;
  manager->reloadPartitionTable(true, status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(tokenOf(80), before + 1);
  uint32_t stale = before;
  const std::vector<uint8_t> data = pattern(1000, 2);
  manager->writePartitionFromUser(80, userBuffer(data), true, rfplatki::FlashId(), stale, status);
  EXPECT_EQ(status.getCode(), kStaleToken);
  EXPECT_EQ(stale, before);
  EXPECT_TRUE(flash.writes.empty());
}

// Where a persistent rewrite goes and what it writes: the data at the partition's place, and
// both table copies when the place or the length changes.
TEST_F(PartitionTest, RewritesInPlaceAndElsewhere) {
  const struct {
    const char* name;
    uint32_t id;
    uint32_t size;
    int64_t code;
    uint32_t offset;
    bool tables;
  } cases[] = {
      {"same length", 80, 1000, 0, 3 * kPartitionsBlock, false},
      {"another length in the same block", 80, 2000, 0, 3 * kPartitionsBlock, true},
      {"shrinking a two-block partition", 81, 100, 0, 4 * kPartitionsBlock, true},
      {"growing past its blocks", 80, 0x50000, 0, 8 * kPartitionsBlock, true},
      {"growing into the gap it leaves", 81, 0x50000, 0, 4 * kPartitionsBlock, true},
      {"a fixed partition that would move", 82, 0x40000, kNoRoom, 6 * kPartitionsBlock, false},
      {"a fixed partition that stays", 82, 700, 0, 6 * kPartitionsBlock, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const std::vector<uint8_t> old = pattern(manager->getPartitionDataSize(c.id), static_cast<uint8_t>(c.id));
    const std::vector<uint8_t> data = pattern(c.size, 0x77);
    tStatus status;
    const uint32_t before = tokenOf(c.id);
    const uint32_t after = write(c.id, data, true, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(info(c.id).offset, c.offset);
    std::vector<uint32_t> expected;
    if (c.code == 0) expected.push_back(c.offset);
    if (c.tables) {
      expected.push_back(flash.secondary());
      expected.push_back(flash.primary());
    }
    EXPECT_EQ(flash.takeWriteOffsets(), expected);
    EXPECT_EQ(after, c.code == 0 ? before + 1 : before);
    tStatus read;
    EXPECT_EQ(readBack(c.id, read), c.code == 0 ? data : old);
    // What the flash holds loads again the same way.
    open();
    EXPECT_EQ(info(c.id).offset, c.offset);
    EXPECT_EQ(readBack(c.id, read), c.code == 0 ? data : old);
    EXPECT_TRUE(read.isClean());
  }
}

// A non-persistent write makes the partition memory-only: the caller's table lists it, the stored
// table does not, and it cannot be stored; a persistent write places it in flash again.
TEST_F(PartitionTest, VolatilePartitions) {
  const std::vector<uint8_t> data = pattern(50, 3);
  tStatus status;
  EXPECT_EQ(write(90, data, false, status), 181u);
  ASSERT_TRUE(status.isClean());
  EXPECT_TRUE(flash.writes.empty());
  EXPECT_EQ(readBack(90, status), data);
  const std::vector<Entry> listed = callerTable();
  ASSERT_EQ(listed.size(), 7u);
  EXPECT_EQ(listed.back().id, 90u);
  EXPECT_EQ(listed.back().offset, kFlashSize);
  EXPECT_EQ(listed.back().flags, 8u);

  write(91, pattern(10, 4), true, status);
  ASSERT_TRUE(status.isClean());
  for (const Entry& e : entriesOf(flash.bytes, flash.primary())) EXPECT_NE(e.id, 90u);
  manager->storePartition(90, status);
  EXPECT_EQ(status.getCode(), kVolatile);

  // A stored partition made volatile keeps its flash data but leaves the stored table.
  tStatus again;
  write(80, pattern(10, 5), false, again);
  EXPECT_TRUE(info(80).flags & 8);
  write(92, pattern(10, 6), true, again);
  for (const Entry& e : entriesOf(flash.bytes, flash.primary())) EXPECT_NE(e.id, 80u);
  write(80, pattern(10, 7), true, again);
  EXPECT_TRUE(again.isClean());
  EXPECT_EQ(info(80).flags, 0u);
  EXPECT_EQ(info(80).offset, 3 * kPartitionsBlock); // the lowest gap again
}

TEST_F(PartitionTest, RefusedWrites) {
  const std::vector<uint8_t> small = pattern(16, 1);
  const struct {
    const char* name;
    uint32_t id;
    uint64_t size;
    bool persist;
    int64_t code;
  } cases[] = {
      {"core partition", 1, 16, true, kPartitionsProtected},
      {"core partition, in memory", 4, 16, false, kPartitionsProtected},
      {"protected partition", 83, 16, true, kPartitionsProtected},
      {"protected partition, in memory", 83, 16, false, kPartitionsProtected},
      {"nothing to write", 90, 0, true, -52005},
      {"more than the data area", 90, 14u * kPartitionsBlock + 1, true, -52005},
      {"more than the data area, in memory", 90, 14u * kPartitionsBlock + 1, false, -52005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t token = tokenOf(c.id);
    const tUserBuffer buffer(tEventDescriptor(), reinterpret_cast<uint64_t>(small.data()), c.size);
    const uint64_t allocations = kalsim::faults::calls(kalsim::FaultPoint::Allocation);
    tStatus status;
    manager->writePartitionFromUser(c.id, buffer, c.persist, rfplatki::FlashId(), token, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(kalsim::faults::calls(kalsim::FaultPoint::Allocation), allocations);
    EXPECT_TRUE(flash.writes.empty());
  }
}

TEST_F(PartitionTest, Deletion) {
  uint32_t token = 7;
  tStatus status;
  manager->deletePartition(99, rfplatki::FlashId(), token, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(token, 7u);
  EXPECT_TRUE(flash.writes.empty());
  for (uint32_t id : {1u, 4u, 83u}) {
    tStatus refused;
    manager->deletePartition(id, rfplatki::FlashId(), token, refused);
    EXPECT_EQ(refused.getCode(), kPartitionsProtected) << id;
  }
  EXPECT_TRUE(flash.writes.empty());

  manager->deletePartition(80, rfplatki::FlashId(), token, status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(token, 162u);
  EXPECT_EQ(flash.takeWriteOffsets(), (std::vector<uint32_t>{flash.secondary(), flash.primary()}));
  EXPECT_EQ(manager->getPartitionDataSize(80), 0u);
  // Its blocks are free for the next placement.
  write(97, pattern(100, 9), true, status);
  EXPECT_EQ(info(97).offset, 3 * kPartitionsBlock);
}

// Placement is first fit below the table copies; a volatile partition takes no flash.
TEST_F(PartitionTest, AFullDataAreaHasNoRoom) {
  tStatus status;
  write(90, pattern(20, 1), false, status);
  write(91, pattern(6 * kPartitionsBlock - 4, 2), true, status); // blocks 8 to 13
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(info(91).offset, 8 * kPartitionsBlock);
  write(92, pattern(2 * kPartitionsBlock, 3), true, status);
  EXPECT_EQ(status.getCode(), kNoRoom);
  EXPECT_EQ(manager->getPartitionDataSize(92), 0u);
  tStatus small;
  write(92, pattern(kPartitionsBlock - 4, 3), true, small); // still fits the gap at block 5
  EXPECT_TRUE(small.isClean());
  EXPECT_EQ(info(92).offset, 5 * kPartitionsBlock);
}

TEST_F(PartitionTest, RequestBuffers) {
  // Ids: a 4-byte buffer for six ids is too small; an empty one asks for the count.
  std::vector<uint8_t> four(4), all(24);
  tStatus status;
  EXPECT_EQ(manager->copyPartitionIdsToUser(userBuffer(four), rfplatki::FlashId(), status), 6u);
  EXPECT_EQ(status.getCode(), -52019);
  tStatus counting;
  const tUserBuffer empty(tEventDescriptor(), 0, 0);
  EXPECT_EQ(manager->copyPartitionIdsToUser(empty, rfplatki::FlashId(), counting), 6u);
  EXPECT_TRUE(counting.isClean());
  EXPECT_EQ(manager->copyPartitionIdsToUser(userBuffer(all), rfplatki::FlashId(), counting), 6u);
  std::vector<uint32_t> ids(6);
  std::memcpy(ids.data(), all.data(), 24);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 4, 80, 81, 82, 83}));

  // The table needs 14 + 6 x 17 bytes.
  std::vector<uint8_t> table(14 + 6 * 17 - 1);
  tStatus shortTable;
  manager->copyPartitionTableToUser(userBuffer(table), rfplatki::FlashId(), shortTable);
  EXPECT_EQ(shortTable.getCode(), -52019);

  // Data: too small a buffer, an unknown id, partition 4 (no buffer of its size).
  std::vector<uint8_t> tiny(10), big(0x50000);
  uint32_t token = 0;
  const struct {
    uint32_t id;
    std::vector<uint8_t>* buffer;
    int64_t code;
    uint32_t size;
  } reads[] = {{80, &tiny, -52019, 1000}, {95, &tiny, -1074098144, 0}, {4, &big, -52012, 0x50000}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.id);
    tStatus read;
    EXPECT_EQ(manager->copyPartitionToUser(r.id, userBuffer(*r.buffer), rfplatki::FlashId(), token, read), r.size);
    EXPECT_EQ(read.getCode(), r.code);
  }
}

TEST_F(PartitionTest, ADamagedPartitionFailsItsCrc) {
  flash.bytes[3 * kPartitionsBlock + 10] ^= 0xFF;
  tStatus status;
  manager->readPartition(80, false, status);
  EXPECT_EQ(status.getCode(), kCrc);
  EXPECT_EQ(flash.reads, 5u);
}

// A rewrite whose data reached the flash but whose table write failed stays in memory with what
// the caller wrote (cached, token advanced) and answers the failure; the stored table still names
// the old place, where the old data lies, so a stop/start reads that. Moved or rewritten in place.
TEST_F(PartitionTest, AFailedTableWriteKeepsTheWrittenData) {
  const struct {
    const char* name;
    uint32_t size;
    uint32_t offset;
    bool oldDataSurvives;
  } cases[] = {
      {"moved", 0x50000, 8 * kPartitionsBlock, true},
      {"in place, another length", 500, 3 * kPartitionsBlock, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const uint32_t before = tokenOf(80);
    flash.failWrite = 2; // the data is stored, the first table copy fails
    tStatus status;
    uint32_t token = before;
    const std::vector<uint8_t> data = pattern(c.size, 0x44);
    manager->writePartitionFromUser(80, userBuffer(data), true, rfplatki::FlashId(), token, status);
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(token, before + 1);
    EXPECT_EQ(info(80).offset, c.offset);
    EXPECT_EQ(info(80).cached, 1);
    tStatus read;
    EXPECT_EQ(readBack(80, read), data);
    EXPECT_TRUE(read.isClean());
    // The next table write stores it.
    tStatus retry;
    manager->writePartitionFromUser(80, userBuffer(data), true, rfplatki::FlashId(), token, retry);
    EXPECT_TRUE(retry.isClean());
    EXPECT_EQ(token, before + 2);
    open();
    EXPECT_EQ(readBack(80, read), data);
    EXPECT_TRUE(read.isClean());

    // Without that later write a stop/start reads the stored table's old entry.
    reset();
    flash.failWrite = 2;
    tStatus failed;
    write(80, data, true, failed);
    EXPECT_EQ(failed.getCode(), -52018);
    open();
    tStatus reloaded;
    const std::vector<uint8_t> after = readBack(80, reloaded);
    if (c.oldDataSurvives) {
      EXPECT_EQ(after, pattern(1000, 80));
      EXPECT_TRUE(reloaded.isClean());
    } else {
      EXPECT_EQ(reloaded.getCode(), kCrc);
    }
  }
}

// A delete or a persistent rewrite that finds no memory, whichever allocation it is, answers
// -52000 with nothing written: the partition reads, lists and reloads as before, and the same
// request without the fault does what it should.
TEST_F(PartitionTest, WantOfMemoryLeavesThePartitionAsItWas) {
  const struct {
    const char* name;
    uint32_t size; // 0: a delete
    uint32_t offset;
  } cases[] = {
      {"delete", 0, 0},
      {"rewrite, same length", 1000, 3 * kPartitionsBlock},
      {"rewrite in place, another length", 500, 3 * kPartitionsBlock},
      {"rewrite to a new place", 0x50000, 8 * kPartitionsBlock},
      {"rewrite in memory", 0, 0},
  };
  for (const auto& c : cases) {
    const bool inMemory = std::string(c.name) == "rewrite in memory";
    const std::vector<uint8_t> data = pattern(inMemory ? 300 : c.size, 0x31);
    uint64_t failed = 0;
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(nth));
      reset();
      const uint32_t before = tokenOf(80);
      const uint64_t blocks = kalsim::heap::outstandingBlocks();
      uint32_t token = before;
      tStatus status;
      kalsim::faults::clearAll();
      kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
      if (c.size == 0 && !inMemory) {
        manager->deletePartition(80, rfplatki::FlashId(), token, status);
      } else {
        manager->writePartitionFromUser(80, userBuffer(data), !inMemory, rfplatki::FlashId(), token, status);
      }
      const bool hit = kalsim::faults::calls(kalsim::FaultPoint::Allocation) >= nth;
      kalsim::faults::clearAll();
      if (!hit) {
        ASSERT_TRUE(status.isClean());
        break;
      }
      ++failed;
      EXPECT_EQ(status.getCode(), kNoRoom);
      EXPECT_TRUE(flash.writes.empty());
      EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
      EXPECT_EQ(tokenOf(80), before);
      EXPECT_EQ(info(80).storedSize, 1004u);
      EXPECT_EQ(info(80).flags, 0u);
      tStatus read;
      EXPECT_EQ(readBack(80, read), pattern(1000, 80));
      EXPECT_TRUE(read.isClean());
      EXPECT_EQ(callerTable().size(), 6u);

      // The retry does the request and a stop/start reads what it answered.
      tStatus retry;
      token = before;
      if (c.size == 0 && !inMemory) {
        manager->deletePartition(80, rfplatki::FlashId(), token, retry);
        ASSERT_TRUE(retry.isClean());
        EXPECT_EQ(flash.takeWriteOffsets(), (std::vector<uint32_t>{flash.secondary(), flash.primary()}));
        open();
        EXPECT_EQ(manager->getPartitionDataSize(80), 0u);
        EXPECT_EQ(callerTable().size(), 5u);
      } else {
        manager->writePartitionFromUser(80, userBuffer(data), !inMemory, rfplatki::FlashId(), token, retry);
        ASSERT_TRUE(retry.isClean());
        EXPECT_EQ(token, before + 1);
        if (!inMemory) {
          open();
          EXPECT_EQ(info(80).offset, c.offset);
        }
        EXPECT_EQ(readBack(80, read), data);
      }
      // Failing before the stop/start reads the partition as it was.
      reset();
      kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
      tStatus again;
      token = before;
      if (c.size == 0 && !inMemory) {
        manager->deletePartition(80, rfplatki::FlashId(), token, again);
      } else {
        manager->writePartitionFromUser(80, userBuffer(data), !inMemory, rfplatki::FlashId(), token, again);
      }
      kalsim::faults::clearAll();
      EXPECT_EQ(again.getCode(), kNoRoom);
      open();
      EXPECT_EQ(readBack(80, read), pattern(1000, 80));
      EXPECT_TRUE(read.isClean());
    }
    EXPECT_GE(failed, 1u) << c.name;
  }
}

// A delete or a create whose first table copy was stored and whose second copy failed answers the
// failure; the copy already written is taken back, so a stop/start reads what the request answered
// (the flash here erases the copy whose write fails, so the loader falls back to the one written).
TEST_F(PartitionTest, AFailedSecondTableCopyIsTakenBack) {
  const struct {
    const char* name;
    uint32_t id;
    uint64_t failWrite; // the second table copy's write
    uint32_t sizeBefore;
  } cases[] = {
      {"delete", 80, 2, 1000},
      {"create", 97, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const uint32_t before = tokenOf(c.id);
    flash.failWrite = c.failWrite;
    tStatus status;
    uint32_t token = before;
    if (c.sizeBefore != 0) {
      manager->deletePartition(c.id, rfplatki::FlashId(), token, status);
    } else {
      manager->writePartitionFromUser(c.id, userBuffer(pattern(300, 5)), true, rfplatki::FlashId(), token, status);
    }
    EXPECT_EQ(status.getCode(), -52018);
    EXPECT_EQ(token, before);
    EXPECT_EQ(manager->getPartitionDataSize(c.id), c.sizeBefore);
    open();
    EXPECT_EQ(manager->getPartitionDataSize(c.id), c.sizeBefore);
    EXPECT_EQ(callerTable().size(), 6u);
    if (c.sizeBefore != 0) {
      tStatus read;
      EXPECT_EQ(readBack(c.id, read), pattern(1000, 80));
      EXPECT_TRUE(read.isClean());
    }
  }
}

// The stored table reads id 0 as an unused entry, so nothing makes partition 0.
TEST_F(PartitionTest, PartitionZeroIsRefused) {
  for (const bool persist : {true, false}) {
    SCOPED_TRACE(persist);
    tStatus status;
    const uint32_t token = write(0, pattern(700, 1), persist, status);
    EXPECT_EQ(status.getCode(), -52005);
    EXPECT_EQ(token, 0u);
    EXPECT_TRUE(flash.writes.empty());
    EXPECT_EQ(manager->getPartitionDataSize(0), 0u);
    EXPECT_EQ(callerTable().size(), 6u);
  }
}

// Managers built one after another over the same tokens, as a device's starts and resets build
// them: the later one's table load makes stale every token the earlier one handed out, the one a
// client read and the one another client's write returned, and a write with either is refused
// before anything reaches the flash. A later manager whose construction fails at an allocation
// hands nothing out, and the next one built still finds them stale; the written data stays.
TEST_F(PartitionTest, ManagersOverTheSameTokensNeverTakeAnEarlierOneAgain) {
  const std::vector<uint8_t> written = pattern(1000, 0x5A);
  const std::vector<uint8_t> late = pattern(1000, 0xC3);
  uint64_t failed = 0;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of the next manager");
    reset();
    manager.reset();
    wqtk::SequenceNumberMap tokens;
    tStatus status;
    std::optional<Manager> earlier;
    earlier.emplace(flash, kCore, 2, tokens, status);
    ASSERT_TRUE(status.isClean());
    // Client A reads partition 80; client B writes it with the same token.
    uint32_t readToken = 0;
    earlier->copyPartitionToUser(80, tUserBuffer(tEventDescriptor(), 0, 0), rfplatki::FlashId(), readToken, status);
    uint32_t writeToken = readToken;
    earlier->writePartitionFromUser(80, userBuffer(written), true, rfplatki::FlashId(), writeToken, status);
    ASSERT_TRUE(status.isClean());
    ASSERT_EQ(writeToken, readToken + 1);
    earlier.reset();

    kalsim::faults::clearAll();
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    tStatus built;
    manager.emplace(flash, kCore, 2, tokens, built);
    const bool hit = kalsim::faults::calls(kalsim::FaultPoint::Allocation) >= nth;
    kalsim::faults::clearAll();
    if (hit && built.isFatal()) {
      ++failed;
      EXPECT_EQ(built.getCode(), kNoRoom);
      // The next manager, built whole.
      manager.reset();
      built = tStatus();
      manager.emplace(flash, kCore, 2, tokens, built);
    }
    ASSERT_TRUE(built.isClean());
    flash.writes.clear();
    for (const uint32_t old : {readToken, writeToken}) {
      uint32_t token = old;
      tStatus refused;
      manager->writePartitionFromUser(80, userBuffer(late), true, rfplatki::FlashId(), token, refused);
      EXPECT_EQ(refused.getCode(), kStaleToken) << "token " << old;
      EXPECT_EQ(token, old);
    }
    EXPECT_TRUE(flash.writes.empty());
    EXPECT_GT(tokenOf(80), writeToken);
    tStatus read;
    EXPECT_EQ(readBack(80, read), written);
    EXPECT_TRUE(read.isClean());
    manager.reset(); // before the tokens it stands on
    if (!hit) break;
  }
  EXPECT_GE(failed, 1u);
}

} // namespace
