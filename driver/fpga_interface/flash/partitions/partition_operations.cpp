// The partitions: reads through the cache, creation, rewrites in place or at a new place, deletion,
// and the requests of the instrument interface.
#include "fpga_interface/flash/flash_status.h"
#include "fpga_interface/flash/partitions/flash_partition_manager.h"
#include "platform/memory/memory.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"

namespace wqtk {
namespace {

namespace apal = nQX9713K000::nQXAPAL000;
using apal::tUserBuffer;
using qxvyr::flash::kManagerFile;

constexpr uint64_t kNotFoundLine = 512;
constexpr uint64_t kCrcLine = 530;
constexpr uint64_t kSizeLine = 561;
constexpr uint64_t kProtectedLine = 604;
constexpr uint64_t kCoreLine = 607;
constexpr uint64_t kVolatileLine = 655;
constexpr uint64_t kDuplicateLine = 700;
constexpr uint64_t kFixedLine = 742;
constexpr uint64_t kNoRoomLine = 771;
constexpr uint64_t kShortBufferLine = 811;
constexpr uint64_t kEmptyLine = 583;
constexpr uint64_t kZeroIdLine = 626;

void setCode(tStatus& status, int64_t code, uint64_t line) { status.setCode(code, apal::kComponentName, kManagerFile, line); }

} // namespace

// ---- reading ------------------------------------------------------------------------------------

FlashPartition* FlashPartitionManager::findPartition(uint32_t id, tStatus& status) {
  if (status.isFatal()) return nullptr;
  tPartitionMapElement* const element = partitions_.find(id);
  if (element == nullptr) {
    setCode(status, qxvyr::flash::kStatusPartitionNotFound, kNotFoundLine);
    return nullptr;
  }
  return &element->partition;
}

void FlashPartitionManager::readPartition(uint32_t id, bool reloadIfUnloaded, tStatus& status) {
  if (status.isFatal()) return;
  if (reloadIfUnloaded) ensureLoaded(status);
  FlashPartition* const found = findPartition(id, status);
  if (found == nullptr) return;
  FlashPartition& partition = *found;
  if (partition.isCached()) return;
  uint8_t* const buffer = new (status, apal::kPagedMemory) uint8_t[partition.getStoredSize()];
  if (buffer == nullptr) return;
  const PartitionInfo& info = partition.getInfo();
  if (!readVerified(buffer, info.offset, partition.getDataSize(), status)) {
    setCode(status, qxvyr::flash::kStatusPartitionCrc, kCrcLine);
  }
  // The large partitions below id 80 have no buffer for their data and fail here.
  partition.copyFromKernel(buffer, partition.getDataSize(), status);
  partition.setCached(true, status);
  delete[] buffer;
}

const uint8_t* FlashPartitionManager::getPartitionData(uint32_t id, tStatus& status) {
  ensureLoaded(status);
  FlashPartition* const partition = findPartition(id, status);
  if (partition == nullptr) return nullptr;
  readPartition(id, false, status);
  return partition->getData(partition->getDataSize(), status);
}

uint32_t FlashPartitionManager::getPartitionDataSize(uint32_t id) {
  const tPartitionMapElement* element = partitions_.find(id);
  return element != nullptr ? element->partition.getDataSize() : 0;
}

uint32_t FlashPartitionManager::copyPartitionToUser(uint32_t id, const tUserBuffer& buffer, const rfplatki::FlashId&,
                                                    uint32_t& token, tStatus& status) {
  if (status.isFatal()) {
    token = 2 * id;
    return 0;
  }
  // Only read: a token for an id without a partition takes no memory until the partition is made.
  token = tokens_.get(id);
  if (buffer.getSize() > 0xFFFFFFFFu) {
    setCode(status, apal::kStatusInvalidParameter, kSizeLine);
    return 0;
  }
  const uint32_t size = getPartitionDataSize(id);
  if (buffer.getSize() == 0) return size; // a question for the size
  if (buffer.getSize() < size) {
    setCode(status, apal::kStatusBufferTooSmall, kShortBufferLine);
    return size;
  }
  if (size == 0) {
    setCode(status, qxvyr::flash::kStatusPartitionNotFound, kEmptyLine);
    return 0;
  }
  const uint8_t* data = getPartitionData(id, status);
  if (data != nullptr) buffer.write(0, data, size, status);
  return size;
}

// ---- placement ----------------------------------------------------------------------------------

// First fit from offset 0 between the partitions sorted by offset; volatile partitions (at the
// flash size) sort last. The candidate never moves back, so nested or overlapping entries cannot
// lead it into a partition.
uint32_t FlashPartitionManager::findFreeOffset(uint32_t excludedId, uint64_t size, tStatus& status) {
  if (status.isFatal()) return 0;
  struct Range {
    uint64_t offset;
    uint64_t reserved;
  };
  qxhtl::Vector<Range> ranges;
  ranges.reserve(partitions_.count(), status);
  for (tPartitionMapElement* element = partitions_.first(); element != nullptr && status.isNotFatal();
       element = partitions_.next(element)) {
    if (element->id == excludedId) continue;
    const PartitionInfo& info = element->partition.getInfo();
    Range range = {info.offset, info.reservedSize};
    Range* at = ranges.end();
    while (at != ranges.begin() && (at - 1)->offset > range.offset) --at;
    ranges.insert(at, 1, range, status);
  }
  if (status.isFatal()) return 0;
  const uint64_t limit = uint64_t(geometry_.lastDataByte) + 1;
  uint64_t candidate = 0;
  for (const Range& range : ranges) {
    if (candidate + size <= range.offset && candidate + size <= limit) return static_cast<uint32_t>(candidate);
    if (range.offset + range.reserved > candidate) candidate = range.offset + range.reserved;
  }
  if (candidate + size > limit) {
    setCode(status, apal::kStatusMemoryFull, kNoRoomLine);
    return 0;
  }
  return static_cast<uint32_t>(candidate);
}

void FlashPartitionManager::planPartitionPlacement(const FlashPartition& partition, uint32_t n, bool& resize,
                                                   uint32_t& newOffset, bool& relocate, tStatus& status) {
  resize = false;
  relocate = false;
  newOffset = 0;
  if (status.isFatal()) return;
  const uint64_t need = roundUp(uint64_t(n) + kCrcSize, geometry_.blockSize);
  bool moves = partition.isVolatile() || need != partition.getReservedSize();
  if (moves) {
    newOffset = findFreeOffset(partition.getInfo().id, need, status);
    if (status.isFatal()) return;
    if (partition.isFixedLocation() && newOffset != partition.getInfo().offset) {
      setCode(status, apal::kStatusMemoryFull, kFixedLine);
      return;
    }
    if (!partition.isVolatile()) moves = newOffset != partition.getInfo().offset;
  }
  relocate = moves;
  resize = n != partition.getDataSize();
}

// ---- writing ------------------------------------------------------------------------------------

void FlashPartitionManager::storePartition(uint32_t id, tStatus& status) {
  ensureLoaded(status);
  FlashPartition* const found = findPartition(id, status);
  if (found == nullptr) return;
  FlashPartition& partition = *found;
  if (partition.isWriteProtected()) {
    setCode(status, qxvyr::flash::kStatusPartitionProtected, kProtectedLine);
    return;
  }
  if (partition.isVolatile()) {
    setCode(status, qxvyr::flash::kStatusPartitionVolatile, kVolatileLine);
    return;
  }
  const uint8_t* data = partition.getData(partition.getDataSize(), status);
  if (data != nullptr) writeVerified(data, partition.getInfo().offset, partition.getDataSize(), status);
}

// Every buffer is taken before the first flash write, so a want of memory leaves the flash alone.
void FlashPartitionManager::createPartition(uint32_t id, const tUserBuffer& buffer, bool persist, tStatus& status) {
  if (status.isFatal()) return;
  if (buffer.getSize() > 0xFFFFFFFFu) {
    setCode(status, apal::kStatusInvalidParameter, kSizeLine);
    return;
  }
  const uint32_t n = static_cast<uint32_t>(buffer.getSize());
  const uint64_t reserved = roundUp(uint64_t(n) + kCrcSize, geometry_.blockSize);
  uint32_t offset = geometry_.size;
  uint8_t flags = kPartitionVolatile;
  if (persist) {
    offset = findFreeOffset(id, reserved, status);
    flags = 0;
    if (status.isFatal()) return;
  }
  const PartitionInfo info = {id, offset, n + kCrcSize, static_cast<uint32_t>(reserved), flags, 0};
  tPartitionMapElement* element =
      new (status, apal::kDefaultMemory) tPartitionMapElement(n, geometry_.blockSize, info, status);
  if (element == nullptr) return;
  element->partition.copyFromUser(buffer, n, status);
  uint8_t* const scratch = persist ? takeWriteBuffer(offset, n, status) : nullptr;
  TableBuffers tables;
  if (persist) takeTableBuffers(tables, status);
  if (persist) writeVerifiedWith(scratch, element->partition.getData(n, status), offset, n, status);
  delete[] scratch;
  element->partition.setCached(true, status);
  if (status.isFatal()) {
    delete element;
    return;
  }
  if (!partitions_.insert(element)) {
    delete element;
    setCode(status, apal::kStatusMalformed, kDuplicateLine);
    return;
  }
  if (!persist) return;
  writePartitionTables(tables, status);
  if (status.isFatal()) {
    partitions_.remove(element);
    delete element;
    takeBackFirstCopy(tables);
  }
}

// A rewrite builds the partition anew beside the old one and swaps it in once its data is stored.
// A persistent one keeps its place unless its size in blocks changes (or it was volatile); then it
// goes to the lowest gap that fits and both table copies are rewritten. Every buffer is taken
// before the first flash write: a want of memory, or a refused caller buffer, leaves the partition
// and the flash as they were. A failed data write leaves the old partition, not cached when the
// write went over its place; a failed table write comes after the data reached the flash, so the
// new partition stays (cached, token advanced) and the next table write stores it.
void FlashPartitionManager::writePartitionFromUser(uint32_t id, const tUserBuffer& buffer, bool persist,
                                                   const rfplatki::FlashId&, uint32_t& token, tStatus& status) {
  if (status.isFatal()) return;
  const uint64_t n = buffer.getSize();
  if (n == 0 || n > 0xFFFFFFFFu || n > uint64_t(geometry_.lastDataByte) + 1) {
    setCode(status, apal::kStatusInvalidParameter, kSizeLine);
    return;
  }
  // The stored table reads id 0 as an unused entry: such a partition would not come back.
  if (id == 0) {
    setCode(status, apal::kStatusInvalidParameter, kZeroIdLine);
    return;
  }
  if (isCoreId(id)) {
    setCode(status, qxvyr::flash::kStatusPartitionProtected, kCoreLine);
    return;
  }
  if (persist) ensureLoaded(status);
  tokens_.check(id, token, status);
  if (status.isFatal()) return;
  tPartitionMapElement* const element = partitions_.find(id);
  if (element == nullptr) {
    // The token's entry is had before anything is made; a creation that fails leaves none behind.
    const bool added = tokens_.add(id, status);
    createPartition(id, buffer, persist, status);
    if (status.isFatal()) {
      if (added) tokens_.remove(id);
      return;
    }
    tokens_.next(id, token, status);
    return;
  }
  const FlashPartition& partition = element->partition;
  if (partition.isWriteProtected()) {
    setCode(status, qxvyr::flash::kStatusPartitionProtected, kProtectedLine);
    return;
  }
  const uint32_t size = static_cast<uint32_t>(n);
  const PartitionInfo saved = partition.getInfo();
  bool resize = false, relocate = false;
  uint32_t newOffset = 0;
  if (persist) planPartitionPlacement(partition, size, resize, newOffset, relocate, status);
  if (status.isFatal()) return;
  PartitionInfo info = saved;
  info.storedSize = size + kCrcSize;
  info.reservedSize = static_cast<uint32_t>(roundUp(info.storedSize, geometry_.blockSize));
  info.cached = 0;
  if (persist) {
    if (relocate) info.offset = newOffset;
    info.flags = static_cast<uint8_t>(info.flags & ~kPartitionVolatile);
  } else {
    info.flags = static_cast<uint8_t>(info.flags | kPartitionVolatile);
  }
  tPartitionMapElement* fresh =
      new (status, apal::kDefaultMemory) tPartitionMapElement(size, geometry_.blockSize, info, status);
  if (fresh != nullptr) fresh->partition.copyFromUser(buffer, size, status);
  uint8_t* const scratch = persist ? takeWriteBuffer(info.offset, size, status) : nullptr;
  TableBuffers tables;
  const bool tableChanges = persist && (relocate || resize || tableBehind_);
  if (tableChanges) takeTableBuffers(tables, status);
  const bool writing = persist && status.isNotFatal();
  if (writing) writeVerifiedWith(scratch, fresh->partition.getData(size, status), info.offset, size, status);
  delete[] scratch;
  if (status.isFatal()) {
    // Only a write that reached the flash over the old place spoils what is stored there.
    const bool overlaps = writing && !partition.isVolatile() && info.offset < saved.offset + uint64_t(saved.reservedSize) &&
                          saved.offset < info.offset + uint64_t(info.reservedSize);
    if (overlaps) {
      tStatus quiet;
      element->partition.setCached(false, quiet);
    }
    delete fresh;
    return;
  }
  tStatus cached;
  fresh->partition.setCached(true, cached);
  partitions_.remove(element);
  partitions_.insert(fresh);
  delete element;
  tokens_.next(id, token, status);
  if (tableChanges) writePartitionTables(tables, status);
}

// The table is written without the partition before it goes: a failure puts it back as it was, in
// the map and in a table copy already stored.
void FlashPartitionManager::deletePartition(uint32_t id, const rfplatki::FlashId&, uint32_t& token, tStatus& status) {
  ensureLoaded(status);
  if (status.isFatal()) return;
  if (isCoreId(id)) {
    setCode(status, qxvyr::flash::kStatusPartitionProtected, kCoreLine);
    return;
  }
  tPartitionMapElement* const element = partitions_.find(id);
  if (element == nullptr) return;
  if (element->partition.isWriteProtected()) {
    setCode(status, qxvyr::flash::kStatusPartitionProtected, kProtectedLine);
    return;
  }
  TableBuffers tables;
  takeTableBuffers(tables, status);
  if (status.isFatal()) return;
  partitions_.remove(element);
  writePartitionTables(tables, status);
  if (status.isFatal()) {
    partitions_.insert(element);
    takeBackFirstCopy(tables);
    return;
  }
  delete element;
  tokens_.next(id, token, status);
}

// ---- the table and the ids ----------------------------------------------------------------------

void FlashPartitionManager::copyPartitionTableToUser(const tUserBuffer& buffer, const rfplatki::FlashId&,
                                                     tStatus& status) {
  ensureLoaded(status);
  if (status.isFatal()) return;
  // Only what the table needs is allocated, whatever the caller's buffer size.
  const uint64_t need = kHeaderSize + uint64_t(kEntrySize) * partitions_.count();
  if (buffer.getSize() < need) {
    setCode(status, apal::kStatusBufferTooSmall, kShortBufferLine);
    return;
  }
  uint8_t* const table = new (status, apal::kDefaultMemory) uint8_t[need];
  if (table == nullptr) return;
  const uint32_t length = serializePartitionTable(table, static_cast<uint32_t>(need), false, status);
  buffer.write(0, table, length, status);
  delete[] table;
}

uint32_t FlashPartitionManager::copyPartitionIdsToUser(const tUserBuffer& buffer, const rfplatki::FlashId&,
                                                       tStatus& status) {
  ensureLoaded(status);
  if (status.isFatal()) return 0;
  const uint32_t count = partitions_.count();
  if (buffer.getSize() < uint64_t(count) * 4) {
    if (buffer.getSize() != 0) setCode(status, apal::kStatusBufferTooSmall, kShortBufferLine);
    return count;
  }
  if (count == 0) return 0;
  uint32_t* const ids = new (status, apal::kDefaultMemory) uint32_t[count];
  if (ids == nullptr) return count;
  uint32_t index = 0;
  for (tPartitionMapElement* element = partitions_.first(); element != nullptr; element = partitions_.next(element)) {
    ids[index++] = element->id;
  }
  buffer.write(0, ids, uint64_t(count) * 4, status);
  delete[] ids;
  return count;
}

} // namespace wqtk
