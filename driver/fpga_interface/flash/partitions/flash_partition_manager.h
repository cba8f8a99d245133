// The flash partition table and the partitions it describes.
//
// The table is stored twice, the primary copy in the last block and the secondary copy in the block
// before it (all integers little-endian): u8 format version 1, u8 oldest compatible version 1,
// u32 header size 14, u32 entry size 17, u32 entry count n, then n entries of 17 bytes (u32 id,
// u32 flash offset, u32 data length, u32 stored size = data length + 4, u8 flags) and the CRC-32 of
// everything before it. Each partition is stored as its data followed by the data's CRC-32, in
// whole blocks from its offset. Volatile partitions live in memory only.
//
// The manager loads the table with retries and falls back to the second copy, refuses tables that
// lack a core partition, and writes the two copies in an order that always leaves one valid.
// Writers present a token per partition (from their last read or write); every change advances it,
// and so does every table load. Tokens may outlive the manager (the device keeps them across the
// managers its starts build), so a token from before a new manager's load is stale in it.
// Core partitions are read, never written, moved or deleted.
//
// No locks: the callers run serialised (the device core at start and during recovery, the
// partition requests under the device's ioctl mutex).
#pragma once

#include <stdint.h>

#include "fpga_interface/flash/flash_micron_vexl.h"
#include "fpga_interface/flash/partitions/flash_partition.h"
#include "platform/containers/map.h"
#include "platform/containers/vector.h"
#include "platform/device/user_buffer.h"
#include "platform/status/status.h"

namespace rfplatki {

// Names the flash a partition request is for; this board has one and does not look at it.
struct FlashId {
  uint32_t value = 0;
};

} // namespace rfplatki

namespace wqtk {

// One partition of the table in memory.
struct tPartitionMapElement {
  uint32_t id;
  FlashPartition partition;
  qxitl_RBNode links;

  tPartitionMapElement(uint32_t bufferSize, uint32_t alignment, const PartitionInfo& info, tStatus& status)
      : id(info.id), partition(bufferSize, alignment, info, status), links{0, {nullptr, nullptr}} {}
  tPartitionMapElement(const FlashPartition& other, tStatus& status)
      : id(other.getInfo().id), partition(other, status), links{0, {nullptr, nullptr}} {}
};

// Partitions by ascending id; owns its elements.
class PartitionMap {
public:
  PartitionMap() = default;
  PartitionMap(const PartitionMap&) = delete;
  PartitionMap& operator=(const PartitionMap&) = delete;
  ~PartitionMap() { clear(); }

  tPartitionMapElement* find(uint32_t id) const { return tree_.find(id); }
  tPartitionMapElement* first() const { return tree_.first(); }
  tPartitionMapElement* next(tPartitionMapElement* element) const { return tree_.next(element); }
  uint32_t count() const { return count_; }
  // Takes the element; false (and the element stays the caller's) when its id is present.
  bool insert(tPartitionMapElement* element);
  // Gives the element back to the caller.
  void remove(tPartitionMapElement* element);
  void clear();
  // Empties this map and moves every element of other into it.
  void takeAll(PartitionMap& other);

private:
  using Tree = qxitl::Map<uint32_t, tPartitionMapElement, &tPartitionMapElement::id, &tPartitionMapElement::links>;
  Tree tree_;
  uint32_t count_ = 0;
};

class FlashPartitionManager {
public:
  // Kept and returned unchanged; nothing here interprets them.
  struct Options {
    uint64_t value0 = 0;
    uint8_t value1 = 0;
    uint8_t value2 = 1;
    uint64_t value3 = 0;
    uint8_t value4 = 0;
  };

  static constexpr uint8_t kFormatVersion = 1;
  static constexpr uint8_t kOldestCompatibleFormatVersion = 1;
  static constexpr uint32_t kHeaderSize = 14;
  static constexpr uint32_t kEntrySize = 17;
  static constexpr uint32_t kCrcSize = 4;
  static constexpr uint32_t kReadAttempts = 5;
  // Partitions from this id up are read into memory; a table load gives lower ids no buffer.
  static constexpr uint32_t kFirstCachedId = 80;

  // Reads the geometry and loads the table (core partitions checked). flash is not owned.
  FlashPartitionManager(iPartitionFlash& flash, const uint32_t* coreIds, uint32_t coreIdCount, tStatus& status);
  FlashPartitionManager(iPartitionFlash& flash, const uint32_t* coreIds, uint32_t coreIdCount, const Options& options,
                        tStatus& status);
  // The same over write tokens that outlive the manager (not owned): its table load advances every
  // token an earlier manager over them handed out, so none of them is taken again.
  FlashPartitionManager(iPartitionFlash& flash, const uint32_t* coreIds, uint32_t coreIdCount,
                        SequenceNumberMap& tokens, tStatus& status);
  virtual ~FlashPartitionManager();
  FlashPartitionManager(const FlashPartitionManager&) = delete;
  FlashPartitionManager& operator=(const FlashPartitionManager&) = delete;

  // ---- requests (each does nothing when the status already holds an error) ----
  // The data of a partition: with an empty buffer only its size (0 for an unknown id); token gets
  // the id's write token.
  virtual uint32_t copyPartitionToUser(uint32_t id, const nQX9713K000::nQXAPAL000::tUserBuffer& buffer,
                                       const rfplatki::FlashId& flashId, uint32_t& token, tStatus& status);
  // Creates or rewrites a partition (persist: in flash; else in memory only) given the current
  // token; token becomes the next one.
  virtual void writePartitionFromUser(uint32_t id, const nQX9713K000::nQXAPAL000::tUserBuffer& buffer, bool persist,
                                      const rfplatki::FlashId& flashId, uint32_t& token, tStatus& status);
  virtual void deletePartition(uint32_t id, const rfplatki::FlashId& flashId, uint32_t& token, tStatus& status);
  // The table as stored (volatile partitions included, no CRC).
  virtual void copyPartitionTableToUser(const nQX9713K000::nQXAPAL000::tUserBuffer& buffer,
                                        const rfplatki::FlashId& flashId, tStatus& status);
  // The ids in ascending order; returns the count (an empty buffer only asks for it).
  virtual uint32_t copyPartitionIdsToUser(const nQX9713K000::nQXAPAL000::tUserBuffer& buffer,
                                          const rfplatki::FlashId& flashId, tStatus& status);
  virtual void getFlashDeviceInfo(uint32_t& size, uint32_t& blockSize, uint32_t& alignment,
                                  const rfplatki::FlashId& flashId, tStatus& status);
  virtual const Options& getOptions();

  // ---- the table ----
  // Loads the table unless it is loaded.
  void load(bool checkCore, tStatus& status);
  bool isLoaded() const { return loaded_; }
  // false: the last load used the primary copy.
  bool isSecondaryCopyInUse() const { return copyInUse_; }
  // An unknown id sets -1074098144 and zeroes the descriptor.
  void getPartitionInfo(PartitionInfo& info, uint32_t id, tStatus& status);
  void getPartitionList(qxhtl::Vector<PartitionInfo>& list, tStatus& status);
  const FlashGeometry& getGeometry() const { return geometry_; }

  // ---- partitions ----
  // Reads a partition into its buffer (from flash, CRC checked) unless it is cached.
  void readPartition(uint32_t id, bool reloadIfUnloaded, tStatus& status);
  // The partition's data (read first when needed); null on any error.
  const uint8_t* getPartitionData(uint32_t id, tStatus& status);
  // 0 for an unknown id.
  uint32_t getPartitionDataSize(uint32_t id);
  void storePartition(uint32_t id, tStatus& status);

  // ---- stored form ----
  // Reads length bytes and their CRC (length + 4 bytes to destination), up to five times until the
  // CRC matches; false without a code after five mismatches.
  bool readVerified(uint8_t* destination, uint32_t offset, uint32_t length, tStatus& status);
  // Stores length bytes and their CRC at offset and reads them back.
  void writeVerified(const uint8_t* source, uint32_t offset, uint32_t length, tStatus& status);
  // The table without its CRC into buffer; its length, or 0 with -52019 when capacity is short.
  uint32_t serializePartitionTable(uint8_t* buffer, uint32_t capacity, bool skipVolatile, tStatus& status);
  // Both copies, the one the last load did not use first.
  void writePartitionTables(tStatus& status);

  // The buffers one table write needs, taken before anything reaches the flash; freed with it.
  struct TableBuffers {
    uint8_t* table = nullptr;
    uint8_t* scratch = nullptr;
    uint32_t capacity = 0;
    uint32_t copiesStored = 0; // by the last write through these buffers
    TableBuffers() = default;
    TableBuffers(const TableBuffers&) = delete;
    TableBuffers& operator=(const TableBuffers&) = delete;
    ~TableBuffers() {
      delete[] table;
      delete[] scratch;
    }
  };
  // Room for the table as it is with one partition more.
  void takeTableBuffers(TableBuffers& buffers, tStatus& status);
  void writePartitionTables(TableBuffers& buffers, tStatus& status);
  // After a table write that stored its first copy and failed at the second: that copy gets the
  // map as it is now (the caller has put back what it changed), so no copy holds what failed.
  void takeBackFirstCopy(TableBuffers& buffers);
  // The buffer writeVerified needs for length bytes at offset (both checked first).
  uint8_t* takeWriteBuffer(uint32_t offset, uint32_t length, tStatus& status);
  // writeVerified through a buffer from takeWriteBuffer for the same offset and length.
  void writeVerifiedWith(uint8_t* buffer, const uint8_t* source, uint32_t offset, uint32_t length, tStatus& status);

protected:
  // One copy's table and CRC, in a buffer the caller frees (delete[]); length is the table's.
  bool readPartitionTable(uint32_t offset, uint8_t*& table, uint32_t& length, tStatus& status);
  void reloadPartitionTable(bool checkCore, tStatus& status);
  void parsePartitionTable(const uint8_t* table, uint32_t length, bool checkCore, tStatus& status);
  bool checkCorePartitions(const PartitionMap& map);
  void validateGeometry(tStatus& status);
  bool isCoreId(uint32_t id) const;
  bool overlapsCorePartition(uint64_t start, uint64_t length) const;

  void createPartition(uint32_t id, const nQX9713K000::nQXAPAL000::tUserBuffer& buffer, bool persist,
                       tStatus& status);
  // Where a rewrite of n data bytes puts the partition.
  void planPartitionPlacement(const FlashPartition& partition, uint32_t n, bool& resize, uint32_t& newOffset,
                              bool& relocate, tStatus& status);
  // The lowest offset where size bytes fit between the partitions (all but excludedId), first fit.
  uint32_t findFreeOffset(uint32_t excludedId, uint64_t size, tStatus& status);
  void ensureLoaded(tStatus& status);
  // The id's partition; null with -1074098144 when the table does not hold it.
  FlashPartition* findPartition(uint32_t id, tStatus& status);

private:
  void construct(const uint32_t* coreIds, uint32_t coreIdCount, tStatus& status);

  PartitionMap partitions_;
  bool loaded_;
  bool copyInUse_;
  // A table write failed since the table was last stored or loaded: the next rewrite stores it.
  bool tableBehind_ = false;
  iPartitionFlash* flash_;
  FlashGeometry geometry_;
  qxhtl::Vector<uint32_t> coreIds_;
  Options options_;
  // The write tokens: the manager's own, or the caller's that outlive it.
  SequenceNumberMap ownTokens_;
  SequenceNumberMap& tokens_;
};

} // namespace wqtk
