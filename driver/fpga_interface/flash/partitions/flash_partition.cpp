/*
 * Keeps a partition's descriptor and data buffer in step, and counts the write tokens that show
 * whether a writer is current. A partition is filled by resize and then a copy, as the copies
 * never grow the buffer. A step given a status with an error changes nothing, so calls can be
 * chained without tests between them.
 */
#include "fpga_interface/flash/partitions/flash_partition.h"

#include "fpga_interface/flash/flash_status.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"

namespace wqtk {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::tUserBuffer;
using qxvyr::flash::kPartitionFile;
using qxvyr::flash::kTokensFile;

// Both copies set the same code for a short buffer; these numbers tell them apart.
constexpr uint64_t kTooLargeLine = 132;
constexpr uint64_t kUserTooLargeLine = 147;
constexpr uint64_t kShortBufferLine = 161;
constexpr uint64_t kStaleTokenLine = 62;
constexpr uint64_t kNextNotFoundLine = 74;

} // namespace

// The alignment must not be zero, since resize divides by it.
FlashPartition::FlashPartition(uint32_t bufferSize, uint32_t alignment, const PartitionInfo& info, tStatus& status)
    : info_(info), data_(bufferSize, status), alignment_(alignment) {}

FlashPartition::FlashPartition(const FlashPartition& other, tStatus& status)
    : info_(other.info_), data_(other.data_, status), alignment_(other.alignment_) {}

void FlashPartition::setVolatile(bool isVolatile, tStatus& status) {
  if (status.isFatal()) return;
  info_.flags = static_cast<uint8_t>(isVolatile ? (info_.flags | kPartitionVolatile) : (info_.flags & ~kPartitionVolatile));
}

void FlashPartition::setCached(bool cached, tStatus& status) {
  if (status.isFatal()) return;
  info_.cached = cached ? 1 : 0;
}

void FlashPartition::resize(uint32_t dataSize, tStatus& status) {
  if (status.isFatal()) return;
  data_.resize(dataSize, 0xFF, status);
  // The sizes change only after the buffer has, so a failed resize keeps the old ones.
  if (status.isFatal()) return;
  // With an alignment of 256, 1000 data bytes give a stored size of 1004 and a reserved size of
  // 1024.
  info_.storedSize = dataSize + 4;
  info_.reservedSize = static_cast<uint32_t>(roundUp(info_.storedSize, alignment_));
}

// Bytes past count, the descriptor and the cached mark stay as they were.
void FlashPartition::copyFromKernel(const uint8_t* bytes, uint32_t count, tStatus& status) {
  if (status.isFatal()) return;
  if (data_.size() < count) {
    status.setCode(qxvyr::flash::kStatusPartitionBufferTooSmall, kComponentName, kPartitionFile, kTooLargeLine);
    return;
  }
  nQX9713K000::nQXAPAL000::memCpy(data_.data(), bytes, count);
}

void FlashPartition::copyFromUser(const tUserBuffer& buffer, uint32_t count, tStatus& status) {
  if (status.isFatal()) return;
  if (data_.size() < count) {
    status.setCode(qxvyr::flash::kStatusPartitionBufferTooSmall, kComponentName, kPartitionFile, kUserTooLargeLine);
    return;
  }
  buffer.read(0, data_.data(), count, status);
}

uint8_t* FlashPartition::getData(uint32_t minimumSize, tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (data_.size() < minimumSize) {
    status.setCode(nQX9713K000::nQXAPAL000::kStatusMalformed, kComponentName, kPartitionFile, kShortBufferLine);
    return nullptr;
  }
  // Points into the vector, so a later resize can leave it dangling.
  return data_.data();
}

// resize must come before copyFromUser, which refuses a count above the buffer size. The cached
// mark comes last, so it is set only after a complete copy. A failure does not undo earlier steps.
void FlashPartition::setVolatileFromUser(uint32_t count, const tUserBuffer& buffer, tStatus& status) {
  setVolatile(true, status);
  resize(count, status);
  copyFromUser(buffer, count, status);
  setCached(true, status);
}

// ---- SequenceNumberMap ----------------------------------------------------------------------------

uint32_t SequenceNumberMap::getOrCreate(uint32_t id, tStatus& status) {
  const uint32_t first = 2 * id;
  if (status.isFatal()) return first;
  // An existing entry keeps its token; a null node means none could be made.
  auto result = tokens_.insert_helper(id, first, status);
  return result.node != nullptr ? result.node->second : first;
}

uint32_t SequenceNumberMap::get(uint32_t id) const {
  auto found = tokens_.find(id);
  return found == tokens_.end() ? 2 * id : found->second;
}

// The result tells a caller whether remove may undo this: removing an older entry would drop its
// token back to 2 x id.
bool SequenceNumberMap::add(uint32_t id, tStatus& status) {
  if (status.isFatal()) return false;
  return tokens_.insert_helper(id, 2 * id, status).inserted;
}

void SequenceNumberMap::remove(uint32_t id) { tokens_.erase(id); }

// Ids without an entry are not advanced and stay at 2 x id.
void SequenceNumberMap::incrementAll() {
  for (auto it = tokens_.begin(); it != tokens_.end(); ++it) ++it->second;
}

void SequenceNumberMap::check(uint32_t id, uint32_t token, tStatus& status) const {
  if (status.isFatal()) return;
  if (get(id) != token) status.setCode(qxvyr::flash::kStatusStaleToken, kComponentName, kTokensFile, kStaleTokenLine);
}

void SequenceNumberMap::next(uint32_t id, uint32_t& token, tStatus& status) {
  if (status.isFatal()) return;
  auto found = tokens_.find(id);
  if (found == tokens_.end()) {
    status.setCode(qxvyr::flash::kStatusPartitionNotFound, kComponentName, kTokensFile, kNextNotFoundLine);
    return;
  }
  // Advances before returning: 160 becomes 161, and a writer still holding 160 then fails check.
  token = ++found->second;
}

void SequenceNumberMap::clear() { tokens_.clear(); }

} // namespace wqtk
