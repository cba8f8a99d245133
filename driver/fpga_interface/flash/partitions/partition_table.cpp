// The partition table: load with retries and fallback, parse, serialise, and the ordered writes of
// the two stored copies.
#include "fpga_interface/flash/flash_status.h"
#include "fpga_interface/flash/partitions/flash_partition_manager.h"
#include "platform/log/qxsdbg.h"
#include "platform/memory/memory.h"
#include "platform/numeric/crc32.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"

namespace wqtk {
namespace {

namespace apal = nQX9713K000::nQXAPAL000;
using qxvyr::flash::kManagerFile;

// These values go to setCode as the line reported beside kManagerFile, and kCoreMissingLine also
// goes to the log. They are fixed labels, so moving code in this file does not change what a
// failure reports.
constexpr uint64_t kGeometryLine = 212;
constexpr uint64_t kNoValidTableLine = 318;
constexpr uint64_t kNoTableLine = 341;
constexpr uint64_t kVersionLine = 352;
constexpr uint64_t kBadEntryLine = 371;
constexpr uint64_t kDuplicateLine = 396;
constexpr uint64_t kCoreMissingLine = 405;
constexpr uint64_t kCoreOverlapLine = 263;
constexpr uint64_t kReadBackLine = 288;
constexpr uint64_t kTableCapacityLine = 431;
constexpr uint64_t kTooLargeLine = 247;
constexpr uint64_t kUnknownIdLine = 452;

// Builds the value byte by byte, least significant first, so it depends neither on the host's byte
// order nor on alignment. Alignment matters because entries are 17 bytes long: after a 14-byte
// header the second one starts at byte 31.
uint32_t load32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The inverse of load32: 0x12345678 is stored as 78 56 34 12. Both must keep the same byte order,
// or tables and CRCs already in flash stop matching.
void store32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

void setCode(tStatus& status, int64_t code, uint64_t line) { status.setCode(code, apal::kComponentName, kManagerFile, line); }

// Byte buffers of a partition's size come from paged memory.
uint8_t* allocateBytes(uint64_t size, tStatus& status) {
  // A size of 0 still takes one byte, so callers can read a null result as a failed allocation and
  // not as an empty request. The caller frees the buffer with delete[].
  return new (status, apal::kPagedMemory) uint8_t[size != 0 ? size : 1];
}

} // namespace

// ---- the map ------------------------------------------------------------------------------------

bool PartitionMap::insert(tPartitionMapElement* element) {
  // A second element with the same id is refused and the map stays as it was. On false the caller
  // still owns the element and has to delete it.
  if (tree_.find(element->id) != nullptr) return false;
  tree_.insert(element);
  ++count_;
  return true;
}

// Takes the element out without freeing it; ownership goes back to the caller. The element must be
// in this map, because the count drops without a check.
void PartitionMap::remove(tPartitionMapElement* element) {
  tree_.remove(element);
  --count_;
}

void PartitionMap::clear() {
  while (tPartitionMapElement* element = tree_.first()) {
    // The element leaves the tree before it is freed, so the tree does not refer to freed memory
    // when first() is asked again.
    remove(element);
    delete element;
  }
}

// Moves the elements over without copying them. Everything this map held before is deleted, so
// element pointers obtained earlier are dangling afterwards. The inserts cannot meet a duplicate,
// as this map starts empty and the ids in the other one are unique.
void PartitionMap::takeAll(PartitionMap& other) {
  clear();
  while (tPartitionMapElement* element = other.first()) {
    other.remove(element);
    insert(element);
  }
}

// ---- construction -------------------------------------------------------------------------------

FlashPartitionManager::FlashPartitionManager(iPartitionFlash& flash, const uint32_t* coreIds, uint32_t coreIdCount,
                                             tStatus& status)
    : FlashPartitionManager(flash, coreIds, coreIdCount, Options(), status) {}

FlashPartitionManager::FlashPartitionManager(iPartitionFlash& flash, const uint32_t* coreIds, uint32_t coreIdCount,
                                             const Options& options, tStatus& status)
    : loaded_(false), copyInUse_(false), flash_(&flash), geometry_{}, options_(options), tokens_(ownTokens_) {
  // Set before construct() asks the flash for its geometry, so 255 stands unless the flash
  // supplies another value. writeVerifiedWith fills the padding around the data with it.
  geometry_.erasedValue = 255;
  construct(coreIds, coreIdCount, status);
}

// Works on the caller's token map in place of ownTokens_. The load inside construct() already
// creates entries in that map and advances its tokens.
FlashPartitionManager::FlashPartitionManager(iPartitionFlash& flash, const uint32_t* coreIds, uint32_t coreIdCount,
                                             SequenceNumberMap& tokens, tStatus& status)
    : loaded_(false), copyInUse_(false), flash_(&flash), geometry_{}, options_(), tokens_(tokens) {
  geometry_.erasedValue = 255;
  construct(coreIds, coreIdCount, status);
}

void FlashPartitionManager::construct(const uint32_t* coreIds, uint32_t coreIdCount, tStatus& status) {
  // The core ids must be in place before the table is loaded, since parsing checks the new map
  // against them. The count is tested first so that a null pointer with a count of 0 is not used.
  if (coreIdCount != 0) coreIds_.insert_(coreIds_.end(), coreIds, coreIds + coreIdCount, status);
  if (status.isFatal()) return;
  flash_->getGeometry(geometry_, status);
  validateGeometry(status);
  // A load that fails here leaves loaded_ false, so a later ensureLoaded tries again.
  if (status.isNotFatal() && !loaded_) reloadPartitionTable(true, status);
}

// Tokens the manager does not own stay with their owner.
FlashPartitionManager::~FlashPartitionManager() {
  partitions_.clear();
  ownTokens_.clear();
}

void FlashPartitionManager::validateGeometry(tStatus& status) {
  if (status.isFatal()) return;
  const FlashGeometry& g = geometry_;
  // Block size and alignment are divisors in the rounding and in the lead computation, so a zero
  // must be stopped before any table is read.
  if (g.blockSize == 0 || g.alignment == 0 || g.size <= 3 || g.maximumTableLength <= 3 ||
      g.primaryTableOffset < g.lastDataByte || g.secondaryTableOffset < g.lastDataByte) {
    status.setCode(apal::kStatusInvalidParameter, apal::kComponentName, kManagerFile, kGeometryLine);
  }
}

const FlashPartitionManager::Options& FlashPartitionManager::getOptions() { return options_; }

void FlashPartitionManager::getFlashDeviceInfo(uint32_t& size, uint32_t& blockSize, uint32_t& alignment,
                                               const rfplatki::FlashId&, tStatus& status) {
  if (status.isFatal()) return;
  size = geometry_.size;
  blockSize = geometry_.blockSize;
  alignment = geometry_.alignment;
}

// Goes by the configured list and not by the map, so a core id is recognised even when the loaded
// table has no such partition.
bool FlashPartitionManager::isCoreId(uint32_t id) const {
  for (uint32_t core : coreIds_) {
    if (core == id) return true;
  }
  return false;
}

// ---- verified storage ---------------------------------------------------------------------------

bool FlashPartitionManager::readVerified(uint8_t* destination, uint32_t offset, uint32_t length, tStatus& status) {
  // False with a status that is not fatal means that no attempt gave a matching CRC.
  // reloadPartitionTable relies on this difference to decide whether the secondary copy may be
  // tried. The destination needs room for length plus kCrcSize bytes, as the CRC is copied too.
  if (status.isFatal()) return false;
  // The flash is read in whole alignment units from the unit that holds the offset. With alignment
  // 16, offset 37, length 20 and a four-byte CRC, lead is 5, the read starts at 32, and 29 bytes
  // round up to 32.
  const uint32_t lead = offset % geometry_.alignment;
  const uint64_t padded = roundUp(uint64_t(lead) + length + kCrcSize, geometry_.alignment);
  if (padded > 0xFFFFFFFFu) {
    setCode(status, apal::kStatusInvalidParameter, kTooLargeLine);
    return false;
  }
  uint8_t* const buffer = allocateBytes(padded, status);
  if (buffer == nullptr) return false;
  bool good = false;
  for (uint32_t attempt = 0; attempt < kReadAttempts && !good; ++attempt) {
    flash_->read(buffer, offset - lead, static_cast<uint32_t>(padded), status);
    // A flash error ends the loop at once; only a CRC mismatch is worth another attempt.
    if (status.isFatal()) break;
    good = load32(buffer + lead + length) == apal::calculateCRC32(buffer + lead, length);
  }
  if (good) apal::memCpy(destination, buffer + lead, uint64_t(length) + kCrcSize);
  delete[] buffer;
  return good;
}

bool FlashPartitionManager::overlapsCorePartition(uint64_t start, uint64_t length) const {
  for (uint32_t core : coreIds_) {
    const tPartitionMapElement* element = partitions_.find(core);
    // Core partitions are found through the current map, so before the first load there is nothing
    // to overlap and the answer is false.
    if (element == nullptr) continue;
    const PartitionInfo& info = element->partition.getInfo();
    // Both ranges exclude their end, and the core side counts its whole reserved size. For a core
    // partition at 4096, a write of 16 bytes at 4080 ends at 4096 and passes; one of 32 bytes does
    // not.
    if (info.offset < start + length && start < uint64_t(info.offset) + info.reservedSize) return true;
  }
  return false;
}

// Does everything that can fail before the flash is touched, so callers can take their buffers
// first and write later. The buffer must be used with the same length or a shorter one, and with a
// lead no longer than this one.
uint8_t* FlashPartitionManager::takeWriteBuffer(uint32_t offset, uint32_t length, tStatus& status) {
  if (status.isFatal()) return nullptr;
  const uint32_t lead = offset % geometry_.alignment;
  const uint64_t padded = roundUp(uint64_t(lead) + length + kCrcSize, geometry_.alignment);
  if (padded > 0xFFFFFFFFu) {
    setCode(status, apal::kStatusInvalidParameter, kTooLargeLine);
    return nullptr;
  }
  // The check covers the padded range and not just the data, because the lead and the tail are
  // written as well.
  if (overlapsCorePartition(offset - lead, padded)) {
    setCode(status, qxvyr::flash::kStatusPartitionProtected, kCoreOverlapLine);
    return nullptr;
  }
  return allocateBytes(padded, status);
}

void FlashPartitionManager::writeVerified(const uint8_t* source, uint32_t offset, uint32_t length, tStatus& status) {
  // If no buffer can be had the status is fatal, and writeVerifiedWith returns before it touches
  // the null pointer.
  uint8_t* const buffer = takeWriteBuffer(offset, length, status);
  writeVerifiedWith(buffer, source, offset, length, status);
  delete[] buffer;
}

void FlashPartitionManager::writeVerifiedWith(uint8_t* buffer, const uint8_t* source, uint32_t offset,
                                              uint32_t length, tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t lead = offset % geometry_.alignment;
  const uint64_t padded = roundUp(uint64_t(lead) + length + kCrcSize, geometry_.alignment);
  const uint32_t start = offset - lead;
  // Checked again although takeWriteBuffer did so, because the buffer may have been taken for
  // another offset: one table buffer serves both copies, and only one of their places was checked
  // then.
  if (overlapsCorePartition(start, padded)) {
    setCode(status, qxvyr::flash::kStatusPartitionProtected, kCoreOverlapLine);
    return;
  }
  apal::memSet(buffer, static_cast<int>(geometry_.erasedValue), padded);
  apal::memCpy(buffer + lead, source, length);
  const uint32_t crc = apal::calculateCRC32(source, length);
  store32(buffer + lead + length, crc);
  flash_->write(buffer, start, static_cast<uint32_t>(padded), status);
  if (status.isNotFatal()) {
    // Clears the written data out of the buffer, so that a read which delivers nothing cannot pass
    // the comparison on leftovers.
    apal::memSet(buffer, 0, padded);
    flash_->read(buffer, start, static_cast<uint32_t>(padded), status);
    if (status.isNotFatal() &&
        (load32(buffer + lead + length) != crc || apal::memCmp(buffer + lead, source, length) != 0)) {
      setCode(status, qxvyr::flash::kStatusPartitionCrc, kReadBackLine);
    }
  }
}

// ---- loading ------------------------------------------------------------------------------------

// A copy is valid when its header size lies in [14, maximum table length], its entries are 17
// bytes, its length (computed in 64 bits) lies in the same range and its CRC matches. Each step is
// tried five times; a flash error ends the read at once.
bool FlashPartitionManager::readPartitionTable(uint32_t offset, uint8_t*& table, uint32_t& length, tStatus& status) {
  // The table is null unless the result is true; then the caller owns it and frees it with
  // delete[]. The length leaves out the CRC. False without a fatal status means that this copy is
  // invalid and the other may be tried.
  table = nullptr;
  if (status.isFatal()) return false;
  const uint32_t maximum = geometry_.maximumTableLength;
  uint8_t head[6];
  uint32_t headerSize = 0;
  bool valid = false;
  for (uint32_t attempt = 0; attempt < kReadAttempts && !valid; ++attempt) {
    flash_->read(head, offset, sizeof head, status);
    if (status.isFatal()) return false;
    headerSize = load32(head + 2);
    // A header of at least 14 bytes also guarantees that the entry size at byte 6 and the count at
    // byte 10 lie inside the buffer read next.
    valid = headerSize >= kHeaderSize && headerSize <= maximum;
  }
  if (!valid) return false;

  // A header of odd size is read up to the flash's alignment.
  const uint64_t headerRead = roundUp(headerSize, geometry_.alignment);
  uint8_t* const header = allocateBytes(headerRead, status);
  if (header == nullptr) return false;
  uint64_t tableLength = 0;
  valid = false;
  for (uint32_t attempt = 0; attempt < kReadAttempts && !valid; ++attempt) {
    flash_->read(header, offset, static_cast<uint32_t>(headerRead), status);
    if (status.isFatal()) break;
    const uint32_t entrySize = load32(header + 6);
    // Ten entries after a 14-byte header give 184 bytes. In 32 bits a count of 252645136 times 17
    // would wrap to 16 and pass the range test; in 64 bits the product and sum of 32-bit fields
    // cannot wrap.
    tableLength = uint64_t(load32(header + 10)) * entrySize + headerSize;
    valid = entrySize == kEntrySize && tableLength >= kHeaderSize && tableLength <= maximum;
  }
  delete[] header;
  if (!valid) return false;

  // The extra kCrcSize bytes are needed because readVerified copies the stored CRC behind the
  // table.
  uint8_t* const buffer = allocateBytes(tableLength + kCrcSize, status);
  if (buffer == nullptr) return false;
  if (!readVerified(buffer, offset, static_cast<uint32_t>(tableLength), status)) {
    delete[] buffer;
    return false;
  }
  table = buffer;
  length = static_cast<uint32_t>(tableLength);
  return true;
}

void FlashPartitionManager::reloadPartitionTable(bool checkCore, tStatus& status) {
  if (status.isFatal()) return;
  uint8_t* table = nullptr;
  uint32_t length = 0;
  bool secondary = false;
  if (!readPartitionTable(geometry_.primaryTableOffset, table, length, status)) {
    if (status.isFatal()) return; // a flash error at the primary copy: no fallback
    secondary = true;
    if (!readPartitionTable(geometry_.secondaryTableOffset, table, length, status)) {
      if (status.isNotFatal()) setCode(status, qxvyr::flash::kStatusPartitionCrc, kNoValidTableLine);
      return;
    }
  }
  // The fallback covers a primary copy that cannot be validated. One whose CRC matches but which
  // fails to parse ends the load, without a look at the secondary.
  parsePartitionTable(table, length, checkCore, status);
  delete[] table;
  // The flags change only after a full success, so a failed reload keeps the old map together with
  // the flags that describe it. copyInUse_ is true when the secondary copy was the one read.
  if (status.isNotFatal()) {
    loaded_ = true;
    copyInUse_ = secondary;
    tableBehind_ = false;
  }
}

void FlashPartitionManager::ensureLoaded(tStatus& status) {
  if (status.isNotFatal() && !loaded_) reloadPartitionTable(true, status);
}

// With checkCore false a table without its core partitions is accepted. loaded_ is then set, so a
// later ensureLoaded does not make up for the check.
void FlashPartitionManager::load(bool checkCore, tStatus& status) {
  if (status.isNotFatal() && !loaded_) reloadPartitionTable(checkCore, status);
}

bool FlashPartitionManager::checkCorePartitions(const PartitionMap& map) {
  bool complete = true;
  for (uint32_t core : coreIds_) {
    if (map.find(core) != nullptr) continue;
    apal::logError(kManagerFile, static_cast<int32_t>(kCoreMissingLine), "core partition 0x%X is missing from partition table!",
                   core);
    // The loop goes on after a missing partition so that the log names each one.
    complete = false;
  }
  return complete;
}

// The new map is taken over only when the whole table parses; partitions already known keep their
// buffers but are no longer cached. Every parse advances all write tokens.
void FlashPartitionManager::parsePartitionTable(const uint8_t* table, uint32_t length, bool checkCore,
                                                tStatus& status) {
  if (status.isFatal()) return;
  if (table == nullptr) {
    setCode(status, qxvyr::flash::kStatusNoTable, kNoTableLine);
    return;
  }
  const uint8_t version = table[0];
  const uint8_t oldest = table[1];
  int64_t code = 0;
  if (version < kOldestCompatibleFormatVersion) code = qxvyr::flash::kStatusTableTooOld;
  if (kFormatVersion < oldest) code = qxvyr::flash::kStatusTableTooNew;
  // Later tests override earlier ones: a table with version 1 that demands at least 2 contradicts
  // itself and reports kStatusHardwareFault, whatever the first two tests found.
  if (version < oldest) code = apal::kStatusHardwareFault;
  if (code != 0) {
    setCode(status, code, kVersionLine);
    return;
  }

  const uint32_t headerSize = load32(table + 2);
  const uint32_t count = load32(table + 10);
  const uint64_t dataEnd = uint64_t(geometry_.lastDataByte) + 1;
  PartitionMap fresh;
  for (uint32_t index = 0; index < count && status.isNotFatal(); ++index) {
    const uint64_t at = headerSize + uint64_t(kEntrySize) * index;
    // Ends the loop without an error, and the entries before this point are kept.
    if (at + kEntrySize > length) break; // the reader checked this; a caller's table may be short
    const uint8_t* entry = table + at;
    const uint32_t id = load32(entry);
    if (id == 0) continue;
    const uint32_t offset = load32(entry + 4);
    const uint32_t dataLength = load32(entry + 8);
    const uint32_t storedSize = load32(entry + 12);
    // Sizes from the flash size buffers: an entry must agree with itself and lie in the data area.
    const uint64_t reserved = roundUp(storedSize, geometry_.blockSize);
    // With blocks of 4096 and a four-byte CRC, data of 5000 bytes must come with a stored size of
    // 5004 and reserves 8192; at offset 4096 it ends at 12288, which must not exceed dataEnd.
    if (uint64_t(dataLength) + kCrcSize != storedSize || uint64_t(offset) + reserved > dataEnd) {
      setCode(status, apal::kStatusMalformed, kBadEntryLine);
      break;
    }
    const PartitionInfo info = {id, offset, storedSize, static_cast<uint32_t>(reserved), entry[16], 0};
    tPartitionMapElement* element = nullptr;
    const tPartitionMapElement* known = partitions_.find(id);
    if (known != nullptr) {
      // Copied and not moved out of the current map, so that map stays whole if a later entry
      // fails.
      element = new (status, apal::kDefaultMemory) tPartitionMapElement(known->partition, status);
      if (element != nullptr && id >= kFirstCachedId) element->partition.resize(dataLength, status);
      if (element != nullptr) element->partition.setInfo(info);
    } else {
      // Below kFirstCachedId the element is made with a data size of 0, so a large partition takes
      // no buffer for its contents; its true sizes are in the info.
      element = new (status, apal::kDefaultMemory)
          tPartitionMapElement(id >= kFirstCachedId ? dataLength : 0, geometry_.blockSize, info, status);
    }
    if (status.isFatal()) {
      delete element;
      break;
    }
    if (!fresh.insert(element)) {
      delete element;
      setCode(status, apal::kStatusMalformed, kDuplicateLine);
    }
  }
  if (status.isNotFatal() && checkCore && !checkCorePartitions(fresh)) {
    setCode(status, qxvyr::flash::kStatusCorePartitionMissing, kCoreMissingLine);
  }
  if (status.isFatal()) return;
  for (tPartitionMapElement* element = fresh.first(); element != nullptr; element = fresh.next(element)) {
    // Each id needs its token entry before the map is replaced: a failure here still leaves the
    // current partitions in place.
    tokens_.getOrCreate(element->id, status);
  }
  if (status.isFatal()) return;
  tokens_.incrementAll();
  partitions_.takeAll(fresh);
}

// ---- storing ------------------------------------------------------------------------------------

uint32_t FlashPartitionManager::serializePartitionTable(uint8_t* buffer, uint32_t capacity, bool skipVolatile,
                                                        tStatus& status) {
  if (status.isFatal()) return 0;
  // The room is reckoned for all partitions, even when volatile ones are skipped below. This lets
  // the loop write its entries without a check of its own.
  if (capacity < kHeaderSize + uint64_t(kEntrySize) * partitions_.count()) {
    setCode(status, apal::kStatusBufferTooSmall, kTableCapacityLine);
    return 0;
  }
  buffer[0] = kFormatVersion;
  buffer[1] = kOldestCompatibleFormatVersion;
  store32(buffer + 2, kHeaderSize);
  store32(buffer + 6, kEntrySize);
  uint32_t written = 0;
  for (tPartitionMapElement* element = partitions_.first(); element != nullptr; element = partitions_.next(element)) {
    const FlashPartition& partition = element->partition;
    if (skipVolatile && partition.isVolatile()) continue;
    uint8_t* entry = buffer + kHeaderSize + kEntrySize * written;
    const PartitionInfo& info = partition.getInfo();
    store32(entry, info.id);
    store32(entry + 4, info.offset);
    store32(entry + 8, info.storedSize - kCrcSize);
    store32(entry + 12, info.storedSize);
    entry[16] = info.flags;
    ++written;
  }
  // The count is stored last because skipped volatile partitions make it smaller than the map's
  // count. The returned length has no CRC in it; writeVerifiedWith adds that.
  store32(buffer + 10, written);
  return kHeaderSize + kEntrySize * written;
}

void FlashPartitionManager::takeTableBuffers(TableBuffers& buffers, tStatus& status) {
  if (status.isFatal()) return;
  // Room for one entry more than the map holds now, because createPartition takes these buffers
  // before it inserts the new partition.
  const uint64_t longest = kHeaderSize + uint64_t(kEntrySize) * (uint64_t(partitions_.count()) + 1);
  buffers.capacity = static_cast<uint32_t>(longest < geometry_.maximumTableLength ? longest : geometry_.maximumTableLength);
  buffers.table = new (status, apal::kDefaultMemory) uint8_t[buffers.capacity];
  // One write buffer serves both copies: the one for the copy with the longer lead.
  const uint32_t primary = geometry_.primaryTableOffset, secondary = geometry_.secondaryTableOffset;
  // For the same length the longer lead needs at least as much room. With alignment 16, capacity
  // 20 and a four-byte CRC, a lead of 4 pads to 32 bytes and a lead of 12 to 48.
  const uint32_t widest = primary % geometry_.alignment >= secondary % geometry_.alignment ? primary : secondary;
  if (buffers.table != nullptr) buffers.scratch = takeWriteBuffer(widest, buffers.capacity, status);
}

void FlashPartitionManager::writePartitionTables(tStatus& status) {
  TableBuffers buffers;
  takeTableBuffers(buffers, status);
  writePartitionTables(buffers, status);
}

// The copy the last load trusted is overwritten only after the other one holds the new table.
void FlashPartitionManager::writePartitionTables(TableBuffers& buffers, tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t length = serializePartitionTable(buffers.table, buffers.capacity, true, status);
  // The order is fixed before the loop, as copyInUse_ flips after each stored copy. Two successes
  // bring it back to its first value; if the second write fails, it names the copy just stored.
  const uint32_t order[2] = {copyInUse_ ? geometry_.primaryTableOffset : geometry_.secondaryTableOffset,
                             copyInUse_ ? geometry_.secondaryTableOffset : geometry_.primaryTableOffset};
  buffers.copiesStored = 0;
  for (uint32_t offset : order) {
    writeVerifiedWith(buffers.scratch, buffers.table, offset, length, status);
    if (status.isFatal()) break;
    copyInUse_ = !copyInUse_;
    ++buffers.copiesStored;
  }
  // Remembers that the flash does not hold the current map in both copies. writePartitionFromUser
  // then rewrites the table even when the partition neither moves nor changes size.
  tableBehind_ = status.isFatal();
}

// The copy stored first is the one copy in use names now; it stays the copy in use, as the other
// may be spoilt. A failure here leaves that copy as the failed write left it.
void FlashPartitionManager::takeBackFirstCopy(TableBuffers& buffers) {
  // With 0 copies stored the flash still has the old table in the copy in use, and there is
  // nothing to take back.
  if (buffers.copiesStored != 1) return;
  tStatus quiet;
  // Serialises the map as it is now, so the caller must have undone its change in the map first.
  // The separate status keeps the original error for the caller.
  const uint32_t length = serializePartitionTable(buffers.table, buffers.capacity, true, quiet);
  const uint32_t offset = copyInUse_ ? geometry_.secondaryTableOffset : geometry_.primaryTableOffset;
  writeVerifiedWith(buffers.scratch, buffers.table, offset, length, quiet);
  buffers.copiesStored = 0;
}

// ---- descriptors --------------------------------------------------------------------------------

void FlashPartitionManager::getPartitionInfo(PartitionInfo& info, uint32_t id, tStatus& status) {
  if (status.isFatal()) return;
  const tPartitionMapElement* element = partitions_.find(id);
  if (element == nullptr) {
    // An unknown id clears the caller's descriptor, while a status already fatal on entry leaves
    // it untouched. The table is not loaded from here, so before a load each id is unknown.
    info = PartitionInfo{};
    setCode(status, qxvyr::flash::kStatusPartitionNotFound, kUnknownIdLine);
    return;
  }
  info = element->partition.getInfo();
}

void FlashPartitionManager::getPartitionList(qxhtl::Vector<PartitionInfo>& list, tStatus& status) {
  if (status.isFatal()) return;
  // Emptied before the load, so a load that fails leaves an empty list and not the caller's old
  // entries.
  list.erase(list.begin(), list.end());
  ensureLoaded(status);
  for (tPartitionMapElement* element = partitions_.first(); element != nullptr && status.isNotFatal();
       element = partitions_.next(element)) {
    list.push_back(element->partition.getInfo(), status);
  }
}

} // namespace wqtk
