/*
 * Builds the descriptor ring that a DMA channel runs through. addSegment appends descriptors to
 * the last link and allocateLink carves further links from DMA memory blocks; finish then evens
 * out the links, closes the ring, writes the headers and commits the blocks. Link objects live on
 * the kernel heap, apart from the memory they describe, and form a list from first_ to last_.
 * After finish that list is circular, so walks end at last_ and not at null. getFirstLink is
 * meaningful for a channel only after finish, because finish can still change the first link's
 * byte count.
 */
#include "platform/bridge/vexl_sgl.h"

#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kSGLFile[] = "deps/qxapal/includes/qxapal/protons/VEXL/tVEXLSGL";
constexpr const char kMemoryFile[] = "deps/qxapal/includes/qxapal/quarks/memory";
constexpr uint64_t kZeroSegmentLine = 187;
constexpr uint64_t kSegmentTooLargeLine = 189;
constexpr uint64_t kLinkSizeLine = 141;
constexpr uint64_t kNothingToFinishLine = 262;
constexpr uint64_t kNoConfigurationLine = 600;
constexpr uint64_t kBlockTooSmallLine = 612;
constexpr uint64_t kLinkObjectLine = 594;

// The smallest link holds its header and one descriptor.
constexpr uint32_t kMinimumLinkSize = tVEXLSGL::kHeaderSize + tVEXLSGL::kDescriptorSize;

inline uint32_t load32(const uint8_t* p) {
  uint32_t value;
  memCpy(&value, p, sizeof value);
  return value;
}
inline void store32(uint8_t* p, uint32_t value) { memCpy(p, &value, sizeof value); }
inline void store64(uint8_t* p, uint64_t value) { memCpy(p, &value, sizeof value); }

// The size of the descriptor at p: 16 for a segment descriptor, 8 when its second word is set.
inline uint32_t descriptorSize(const uint8_t* p) {
  return load32(p + 4) == 0 ? tVEXLSGL::kDescriptorSize : tVEXLSGL::kShortDescriptorSize;
}

inline uint8_t* payload(tVEXLSGLChunkyLink* link) { return link->kernelAddress + tVEXLSGL::kHeaderSize; }
inline uint32_t payloadBytes(const tVEXLSGLChunkyLink* link) { return link->used - tVEXLSGL::kHeaderSize; }
inline bool holdsDescriptors(const tVEXLSGLChunkyLink* link) { return link->used > tVEXLSGL::kHeaderSize; }
inline uint32_t room(const tVEXLSGLChunkyLink* link) {
  return link->capacity > link->used ? static_cast<uint32_t>(link->capacity - link->used) : 0;
}

// The longest run of whole descriptors from the start of bytes[0, length) that is at most limit.
uint32_t fittingPrefix(const uint8_t* bytes, uint32_t length, uint32_t limit) {
  uint32_t taken = 0;
  while (taken < length) {
    const uint32_t size = descriptorSize(bytes + taken);
    if (taken + size > limit || taken + size > length) break;
    taken += size;
  }
  return taken;
}

// The longest run of whole descriptors at the end of bytes[0, length) that is at most limit.
uint32_t fittingSuffix(const uint8_t* bytes, uint32_t length, uint32_t limit) {
  // Descriptor sizes can only be read walking forward, so this looks for the first boundary whose
  // remainder fits. With four 16-byte descriptors (64 bytes) and a limit of 40, the boundary moves
  // to 32 and the result is 32.
  uint32_t boundary = 0;
  while (boundary < length && length - boundary > limit) boundary += descriptorSize(bytes + boundary);
  return boundary < length ? length - boundary : 0;
}

// Moves whole descriptors from the front of from to the end of to, at most limit bytes.
uint32_t pullFront(tVEXLSGLChunkyLink* to, tVEXLSGLChunkyLink* from, uint32_t limit) {
  // limit must not exceed the room in to, since nothing below checks the destination. The same
  // holds for pushBack.
  const uint32_t moved = fittingPrefix(payload(from), payloadBytes(from), limit);
  if (moved == 0) return 0;
  memCpy(to->kernelAddress + to->used, payload(from), moved);
  to->used += moved;
  memMove(payload(from), payload(from) + moved, payloadBytes(from) - moved);
  from->used -= moved;
  return moved;
}

// Moves whole descriptors from the end of from to the front of to, at most limit bytes.
uint32_t pushBack(tVEXLSGLChunkyLink* from, tVEXLSGLChunkyLink* to, uint32_t limit) {
  const uint32_t moved = fittingSuffix(payload(from), payloadBytes(from), limit);
  if (moved == 0) return 0;
  // The existing descriptors are shifted up first, so the moved ones land in front of them and the
  // order of the segments is kept.
  memMove(payload(to) + moved, payload(to), payloadBytes(to));
  memCpy(payload(to), payload(from) + payloadBytes(from) - moved, moved);
  to->used += moved;
  from->used -= moved;
  return moved;
}

} // namespace

// ---- tLinkMemory ----------------------------------------------------------------------------------

void tVEXLSGL::tLinkMemory::consume(uint64_t n) {
  // Rounds the running total up: taking 1000 bytes from a fresh block sets consumed to 1024. The
  // total can therefore pass size.
  consumed = (consumed + n + (kLinkAlignment - 1)) & ~(kLinkAlignment - 1);
}

void tVEXLSGL::tLinkMemory::commit() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

void tVEXLSGL::tLinkMemory::reset() {
  consumed = 0;
  next = nullptr;
}

// ---- tVEXLSGL -------------------------------------------------------------------------------------

tVEXLSGL::~tVEXLSGL() { releaseAll(); }

uint32_t tVEXLSGL::linkCount() const {
  if (first_ == nullptr) return 0;
  uint32_t count = 1;
  for (const tVEXLSGLChunkyLink* link = first_; link != last_; link = link->next) ++count;
  return count;
}

tVEXLSGLChunkyLink* tVEXLSGL::allocateLink(tStatus& status) {
  if (configuration_ == nullptr) {
    status.setCode(kStatusWrongState, kComponentName, kSGLFile, kNoConfigurationLine);
  }
  if (status.isFatal()) return nullptr;

  tLinkMemory* block = blocks_;
  // consumed is compared with size before the subtraction, which would otherwise wrap to a huge
  // value when rounding has passed the end. Only the newest block is tried.
  if (block == nullptr || block->consumed > block->size || block->size - block->consumed < linkSize_) {
    block = allocateLinkMemory(status);
    if (block == nullptr || status.isFatal()) {
      delete block;
      return nullptr;
    }
    if (block->size < linkSize_) {
      // A link must lie in memory that the device sees as one contiguous range.
      delete block;
      status.setCode(kStatusMemoryFull, kComponentName, kSGLFile, kBlockTooSmallLine);
      return nullptr;
    }
    block->next = blocks_;
    blocks_ = block;
  }

  // The block is already on the list here, so if this allocation fails the block stays available
  // to the next link and is freed by releaseAll.
  tVEXLSGLChunkyLink* link = static_cast<tVEXLSGLChunkyLink*>(nQXKAL100_malloc(sizeof(tVEXLSGLChunkyLink)));
  if (link == nullptr) {
    status.setCode(kStatusMemoryFull, kComponentName, kMemoryFile, kLinkObjectLine);
    return nullptr;
  }
  link->used = kHeaderSize;
  link->previous = last_;
  link->next = nullptr;
  link->busAddress = block->busAddress + block->consumed;
  link->capacity = linkSize_;
  link->kernelAddress = block->kernelAddress + block->consumed;
  memSet(link->kernelAddress, 0, kHeaderSize);
  if (last_ != nullptr) {
    last_->next = link;
  } else {
    first_ = link;
  }
  last_ = link;
  block->consume(linkSize_);
  return link;
}

// Frees every link after link up to the last one. link becomes the last link.
void tVEXLSGL::freeLinksAfter(tVEXLSGLChunkyLink* link) {
  if (link == last_) return;
  tVEXLSGLChunkyLink* const end = last_;
  tVEXLSGLChunkyLink* current = link->next;
  link->next = end->next; // null, or the first link of a closed ring
  while (true) {
    tVEXLSGLChunkyLink* const following = current->next;
    // Decided by identity and before the free: in a closed ring the last link's next is not null,
    // so a test for null would run on into freed links.
    const bool wasEnd = current == end;
    nQXKAL100_free(current);
    if (wasEnd) break;
    current = following;
  }
  last_ = link;
}

void tVEXLSGL::releaseAll() {
  if (first_ != nullptr) {
    freeLinksAfter(first_);
    nQXKAL100_free(first_);
    first_ = last_ = nullptr;
  }
  while (blocks_ != nullptr) {
    tLinkMemory* const following = blocks_->next;
    delete blocks_;
    blocks_ = following;
  }
}

void tVEXLSGL::initialize(tDMAConfiguration* configuration, uint32_t linkSize, tStatus& status) {
  if (status.isFatal()) return;
  // Runs after the status check, so an earlier error leaves the old list untouched. A link size
  // that is too small, however, is rejected only after the old list is gone.
  releaseAll();
  configuration_ = configuration;
  linkSize_ = linkSize;
  if (linkSize < kMinimumLinkSize) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSGLFile, kLinkSizeLine);
    return;
  }
  allocateLink(status);
}

tVEXLSGLChunkyLink* tVEXLSGL::addSegment(uint64_t busAddress, uint64_t byteCount, tStatus& status, bool newLink) {
  // Failures also return the last link, possibly null, so callers must look at the status to learn
  // whether the segment was added.
  if (status.isFatal()) return last_;
  if (byteCount == 0) {
    status.setCode(kStatusInvalidParameter, kComponentName, kSGLFile, kZeroSegmentLine);
    return last_;
  }
  if (byteCount > 0xFFFFFFFFu) {
    // The descriptor holds a 32-bit count; a larger segment would be cut short.
    status.setCode(kStatusInvalidParameter, kComponentName, kSGLFile, kSegmentTooLargeLine);
    return last_;
  }
  // An empty last link already counts as a new one; adding another would leave a gap in the list.
  if (last_ == nullptr || (newLink && holdsDescriptors(last_))) {
    if (allocateLink(status) == nullptr) return last_;
  }
  // A descriptor is not split across links. With a link size of 100, five descriptors bring used
  // to 96 and the sixth goes to a new link.
  if (room(last_) < kDescriptorSize) {
    if (allocateLink(status) == nullptr) return last_;
  }
  uint8_t* const descriptor = last_->kernelAddress + last_->used;
  store32(descriptor, static_cast<uint32_t>(byteCount));
  // The zero is what descriptorSize uses to recognize a 16-byte descriptor.
  store32(descriptor + 4, 0);
  store64(descriptor + 8, busAddress);
  last_->used += kDescriptorSize;
  return last_;
}

// Pulls descriptors forward so that every link but the last is as full as whole descriptors allow,
// frees the links left empty, and counts the links that hold descriptors.
void tVEXLSGL::fillForward(uint32_t& count) {
  count = 0;
  tVEXLSGLChunkyLink* firstEmpty = nullptr;
  for (tVEXLSGLChunkyLink* link = first_;; link = link->next) {
    tVEXLSGLChunkyLink* from = link;
    while (from != last_ && room(link) > 0) {
      from = from->next;
      if (!holdsDescriptors(from)) continue;
      pullFront(link, from, room(link));
      // Stopping here keeps the segments in order: a smaller descriptor from a later link must not
      // overtake this one.
      if (holdsDescriptors(from)) break; // the next descriptor does not fit
    }
    if (holdsDescriptors(link)) {
      ++count;
    } else if (firstEmpty == nullptr) {
      firstEmpty = link;
    }
    if (link == last_) break;
  }
  // Once one link stays empty, those after it are empty too, so the tail can be cut at this point.
  // The first link is kept even when empty.
  if (firstEmpty != nullptr && firstEmpty != first_) freeLinksAfter(firstEmpty->previous);
}

void tVEXLSGL::balance() {
  if (first_ == last_) return;
  // finish writes this flag, so a two-link ring that was finished before keeps its layout. A new
  // link's header is zeroed and does not carry it.
  if (first_->next == last_ && (load32(last_->kernelAddress + 4) & kFlagTwoLinkRing) != 0) return;

  uint32_t count = 0;
  fillForward(count);
  if (last_->used > linkSize_ / 2 || first_ == last_) return;

  // Spreads the free space of the last link over all links. With a link size of 4096 and four
  // links, the last at 32 bytes: 4064 / 16 = 254 descriptors, 254 / 4 = 63, so each gives up 1008
  // bytes and the target is 3088. count is at least 1 because finish refuses an empty first link.
  uint32_t give = ((linkSize_ - last_->used) / kDescriptorSize / count) * kDescriptorSize;
  if (give < kDescriptorSize) give = kDescriptorSize;
  const uint32_t target = linkSize_ - give;

  // Goes backwards because each link filled here leaves its predecessor short. In the example the
  // links end at 3056, 3088, 3088 and 3088 bytes.
  for (tVEXLSGLChunkyLink* link = last_; link != first_ && link->used < target; link = link->previous) {
    pushBack(link->previous, link, target - link->used);
  }
}

void tVEXLSGL::duplicateSingleLink(tStatus& status) {
  tVEXLSGLChunkyLink* const first = first_;
  // Taken before the copying below makes used grow. It must not be zero, or the loops would never
  // end; finish ensures that.
  const uint32_t n = payloadBytes(first);
  tVEXLSGLChunkyLink* const second = allocateLink(status);
  if (second == nullptr) return;
  const uint8_t* const copy = payload(first);
  // Repeats the sequence across both links so that the ring holds whole repetitions and wraps to
  // its first descriptor. With a link size of 128 and three descriptors (48 bytes), the first link
  // gets 1 2 3 1 2 3 1 and the second 2 3 1 2 3, four rounds in all.
  while (room(first) >= n) {
    memCpy(first->kernelAddress + first->used, copy, n);
    first->used += n;
  }
  const uint32_t head = fittingPrefix(copy, n, room(first));
  memCpy(first->kernelAddress + first->used, copy, head);
  first->used += head;
  memCpy(second->kernelAddress + second->used, copy + head, n - head);
  second->used += n - head;
  while (room(second) >= n) {
    memCpy(second->kernelAddress + second->used, copy, n);
    second->used += n;
  }
}

void tVEXLSGL::finish(tStatus& status) {
  if (status.isFatal()) return;
  if (first_ == nullptr || !holdsDescriptors(first_)) {
    // A ring without a segment would describe nothing for the channel to run through.
    status.setCode(kStatusWrongState, kComponentName, kSGLFile, kNothingToFinishLine);
    return;
  }
  balance();
  if (first_ == last_) {
    duplicateSingleLink(status);
    if (status.isFatal()) return;
  }

  last_->next = first_;
  // The flag is combined into the header's second word; the loop below writes only the words
  // around it.
  if (first_->next == last_) {
    store32(last_->kernelAddress + 4, load32(last_->kernelAddress + 4) | kFlagTwoLinkRing);
  }
  for (tVEXLSGLChunkyLink* link = first_;; link = link->next) {
    // Each header gives the size of the link after it, so used must be final in every link before
    // this loop.
    store32(link->kernelAddress, link->next->used);
    store64(link->kernelAddress + 8, link->next->busAddress);
    if (link == last_) break;
  }
  // Comes last so that the headers are covered as well as the descriptors.
  for (tLinkMemory* block = blocks_; block != nullptr; block = block->next) block->commit();
}

tVEXLSGL::tLink tVEXLSGL::getFirstLink() const {
  if (first_ == nullptr) return {0, 0};
  return {first_->busAddress, first_->used};
}

void tVEXLSGL::reset() {
  if (first_ == nullptr) return;
  // The ring must no longer be in use by a channel, since links, headers and blocks are given up
  // here.
  freeLinksAfter(first_);
  first_->used = kHeaderSize;
  first_->previous = nullptr;
  first_->next = nullptr;
  memSet(first_->kernelAddress, 0, kHeaderSize);
  last_ = first_;

  // Blocks are listed newest first and the first link was carved from the start of the oldest, so
  // that one is kept.
  tLinkMemory* oldest = blocks_;
  while (oldest != nullptr && oldest->next != nullptr) {
    tLinkMemory* const following = oldest->next;
    delete oldest;
    oldest = following;
  }
  blocks_ = oldest;
  if (oldest != nullptr) {
    oldest->reset();
    // Marks the first link's piece as taken again; otherwise the next allocateLink would hand out
    // the same memory.
    oldest->consume(linkSize_);
  }
}

} // namespace nQX9713K000::nQXAPAL000
