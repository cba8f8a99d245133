// One flash partition: its table descriptor and a buffer that caches its data, and the write
// tokens that coordinate the partitions' writers.
#pragma once

#include <stdint.h>

#include "platform/containers/map.h"
#include "platform/containers/vector.h"
#include "platform/device/user_buffer.h"
#include "platform/status/status.h"

namespace cbak::nFlash {

using tPartitionId = uint32_t;

} // namespace cbak::nFlash

namespace wqtk {

using nQXAPALS100::tStatus;

// Flags of a partition.
inline constexpr uint8_t kPartitionWriteProtected = 1u << 0;
inline constexpr uint8_t kPartitionFixedLocation = 1u << 1;
inline constexpr uint8_t kPartitionVolatile = 1u << 3;

// The in-memory form of a table entry.
struct PartitionInfo {
  uint32_t id;
  uint32_t offset;       // a volatile partition's is the flash size
  uint32_t storedSize;   // data length + 4 (the data's CRC-32 follows the data)
  uint32_t reservedSize; // the stored size in whole blocks: the flash the partition occupies
  uint8_t flags;
  uint8_t cached;        // the buffer holds what was read from or written to flash
};

// Rounds up to a multiple of alignment (nonzero), in 64 bits.
inline uint64_t roundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

class FlashPartition {
public:
  using Buffer = qxhtl::Vector<uint8_t, AllocPaged<uint8_t> >;

  // A buffer of bufferSize zero bytes; -52000 when it cannot be had.
  FlashPartition(uint32_t bufferSize, uint32_t alignment, const PartitionInfo& info, tStatus& status);
  // A copy with its own buffer.
  FlashPartition(const FlashPartition& other, tStatus& status);
  FlashPartition(const FlashPartition&) = delete;
  FlashPartition& operator=(const FlashPartition&) = delete;

  const PartitionInfo& getInfo() const { return info_; }
  void setInfo(const PartitionInfo& info) { info_ = info; }
  uint32_t getStoredSize() const { return info_.storedSize; }
  uint32_t getDataSize() const { return info_.storedSize - 4; }
  uint32_t getReservedSize() const { return info_.reservedSize; }
  uint64_t getBufferSize() const { return data_.size(); }
  bool isWriteProtected() const { return (info_.flags & kPartitionWriteProtected) != 0; }
  bool isFixedLocation() const { return (info_.flags & kPartitionFixedLocation) != 0; }
  bool isVolatile() const { return (info_.flags & kPartitionVolatile) != 0; }
  bool isCached() const { return info_.cached != 0; }

  // The setters do nothing when the status holds an error.
  void setVolatile(bool isVolatile, tStatus& status);
  void setCached(bool cached, tStatus& status);
  // Cuts the buffer, or grows it with 0xFF; the stored size becomes dataSize + 4 and the reserved
  // size the stored size rounded up to the alignment.
  void resize(uint32_t dataSize, tStatus& status);
  // count bytes to the buffer's start; a buffer smaller than count sets -52012.
  void copyFromKernel(const uint8_t* bytes, uint32_t count, tStatus& status);
  void copyFromUser(const nQX9713K000::nQXAPAL000::tUserBuffer& buffer, uint32_t count, tStatus& status);
  // The buffer; null with -52003 when it holds fewer than minimumSize bytes.
  uint8_t* getData(uint32_t minimumSize, tStatus& status);
  // The partition becomes memory-only, holding the caller's count bytes.
  void setVolatileFromUser(uint32_t count, const nQX9713K000::nQXAPAL000::tUserBuffer& buffer, tStatus& status);

private:
  PartitionInfo info_;
  Buffer data_;
  uint32_t alignment_;
};

// Write tokens by partition id. An id without an entry has the token 2 x id. An entry is made for
// every id of a parsed table and for every partition created, and kept while the manager lives
// (a deleted id keeps its token); naming an id in a read makes none, so callers cannot grow the
// map by naming ids.
class SequenceNumberMap {
public:
  // The id's token; an absent id gets 2 x id (-52000 when no entry can be had). With an error in
  // the status: 2 x id, nothing created.
  uint32_t getOrCreate(uint32_t id, tStatus& status);
  // The id's token, 2 x id without an entry; makes none.
  uint32_t get(uint32_t id) const;
  // Makes the id's entry (2 x id) unless it has one; true when it was made now. -52000 when no
  // entry can be had.
  bool add(uint32_t id, tStatus& status);
  // Drops the id's entry (a creation that failed after add).
  void remove(uint32_t id);
  void incrementAll();
  // A token other than the id's (get) sets -1074098143.
  void check(uint32_t id, uint32_t token, tStatus& status) const;
  // Advances the id's token and returns it; an absent id sets -1074098144.
  void next(uint32_t id, uint32_t& token, tStatus& status);
  // Forgets every token.
  void clear();

private:
  qxhtl::Map<uint32_t, uint32_t> tokens_;
};

} // namespace wqtk
