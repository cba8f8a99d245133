/*
 * Pulls a configure-personality request out of a caller's buffers while the object is constructed.
 * The header comes first, then the FIFO list, then the bitfile. The first two are copied into
 * kernel memory and decoded from the copy by FieldReader, while the bitfile is not copied: its
 * pages are locked and kept as a page list. One status runs through all the steps, and a step that
 * finds an error in it does nothing, so a bad FIFO list means the bitfile is never locked. The
 * locked pages belong to the object until releaseBitfile or the destructor gives them up.
 */
#include "fpga_interface/personality/configure_personality.h"

#include "platform/device/user_buffer.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusMalformed;
using nQX9713K000::nQXAPAL000::kStatusPageLockFailed;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQXAPALS100::tStatus;

constexpr const char kFile[] =
    "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/shared/ConfigurePersonalityCommonDeserializer";
// These go to setCode together with kFile and tell apart failures that share a code: 74 and 41
// both come with kStatusMalformed.
constexpr uint64_t kNoBitfileLine = 74;
constexpr uint64_t kShortFieldLine = 41;
constexpr uint64_t kResourceKindLine = 128;
constexpr uint64_t kListTooLongLine = 112;
constexpr uint64_t kBitfileRangeLine = 151;
constexpr uint64_t kLockLine = 158;

// A kernel copy of size bytes of a caller's buffer; null (with the status set) when it cannot be
// had. Free it with freeBlock.
uint8_t* copyIn(const tEventDescriptor& descriptor, uint64_t address, uint32_t size, tStatus& status) {
  // Size 0 also gives null but leaves the status as it was; for an empty header the error then
  // comes from the reader's first field.
  if (status.isFatal() || size == 0) return nullptr;
  auto* copy = static_cast<uint8_t*>(nQX9713K000::nQXAPAL000::allocateWithStatus(size, status));
  if (copy == nullptr) return nullptr;
  // When this read fails the block is still returned, so the caller has to free it on the error
  // path too.
  nQX9713K000::nQXAPAL000::tUserBuffer(descriptor, address, size).read(0, copy, size, status);
  return copy;
}

// Little-endian fields taken in order from a copy. A field short of bytes is -52003 and reads as
// 0, as does every field once the status holds an error.
class FieldReader {
public:
  FieldReader(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}
  bool atEnd() const { return at_ >= size_; }
  uint8_t u8(tStatus& status) { return static_cast<uint8_t>(take(1, status)); }
  uint32_t u32(tStatus& status) { return take(4, status); }

private:
  uint32_t take(uint32_t width, tStatus& status) {
    if (status.isFatal()) return 0;
    // at_ never passes size_, so the unsigned subtraction cannot wrap.
    if (size_ - at_ < width) {
      status.setCode(kStatusMalformed, kComponentName, kFile, kShortFieldLine);
      at_ = size_;
      return 0;
    }
    uint32_t value = 0;
    // The bytes 78 56 34 12 give 0x12345678. The cast comes before the shift so that the top byte
    // is not shifted into the sign bit of an int.
    for (uint32_t i = 0; i < width; ++i) value |= uint32_t(data_[at_ + i]) << (8 * i);
    at_ += width;
    return value;
  }

  const uint8_t* data_;
  uint32_t size_;
  uint32_t at_ = 0;
};

// One record in its serialised order; false (nothing kept) when it was cut short or is no FIFO.
bool readRecord(FieldReader& reader, FifoInfo& info, tStatus& status) {
  FifoDescriptor& d = info.descriptor();
  d.resourceKind = reader.u8(status);
  d.fifoKind = reader.u8(status);
  d.type.elementByte = reader.u8(status);
  d.type.wordA = reader.u32(status);
  d.type.wordB = reader.u32(status);
  d.type.flag = reader.u8(status);
  d.resourceWord = reader.u32(status);
  d.fifoNumber = reader.u32(status);
  d.registerOffset = reader.u32(status);
  d.capacity = reader.u32(status);
  d.dmaFlag = reader.u8(status);
  info.setSinkWindowOffset(reader.u32(status));
  info.setSinkWindowSize(reader.u32(status));
  // One check after all the fields is enough, because a short field leaves its error in the status
  // and the later ones read as 0.
  if (status.isFatal()) return false;
  if (d.resourceKind != ResourceDescriptor::kResourceFifo) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, kResourceKindLine);
    return false;
  }
  return true;
}

} // namespace

ConfigurePersonalityCommonDeserializer::ConfigurePersonalityCommonDeserializer(
    const tEventDescriptor& descriptor, uint64_t headerAddress, uint32_t headerSize, uint64_t fifoListAddress,
    uint32_t fifoListSize, uint64_t bitfileAddress, uint32_t bitfileSize, tStatus& status, bool bitfileRequired) {
  if (bitfileRequired && bitfileSize == 0) {
    status.setCode(kStatusMalformed, kComponentName, kFile, kNoBitfileLine);
    return;
  }
  readHeader(descriptor, headerAddress, headerSize, status);
  if (fifoListSize != 0) readFifos(descriptor, fifoListAddress, fifoListSize, status);
  if (bitfileSize != 0) lockBitfile(bitfileAddress, bitfileSize, status);
}

ConfigurePersonalityCommonDeserializer::~ConfigurePersonalityCommonDeserializer() { releaseBitfile(); }

// At most the 48 bytes that hold fields are copied, whatever size the request gives.
void ConfigurePersonalityCommonDeserializer::readHeader(const tEventDescriptor& descriptor, uint64_t address,
                                                        uint32_t size, tStatus& status) {
  if (status.isFatal()) return;
  const uint32_t copied = size < kHeaderBytes ? size : kHeaderBytes;
  uint8_t* copy = copyIn(descriptor, address, copied, status);
  // After a failed copy the reader gets size 0 and the status is fatal, so a null copy is never
  // dereferenced and the fields below become 0.
  FieldReader reader(copy, status.isFatal() ? 0 : copied);
  for (uint32_t word = 0; word < kWordCount; ++word) words_[word] = reader.u32(status);
  headerWord20_ = reader.u32(status);
  openFlags_ = reader.u32(status);
  refusalCode_ = static_cast<int32_t>(reader.u32(status));
  const uint32_t zero = 0;
  signature_ = Signature();
  // Appends four zeros, the iterators counting from 0 to 4 over the same value. The loop below
  // overwrites existing elements and would read nothing from an empty vector.
  signature_.insert_(signature_.end(), qxhtl::NIteratorT<uint32_t>(0, &zero), qxhtl::NIteratorT<uint32_t>(4, &zero));
  for (uint32_t& word : signature_) word = reader.u32(status);
  nQX9713K000::nQXAPAL000::freeBlock(copy);
}

// The list's size is checked before anything is copied: no bridge has more channels than 32768,
// so no personality describes more FIFOs.
void ConfigurePersonalityCommonDeserializer::readFifos(const tEventDescriptor& descriptor, uint64_t address,
                                                       uint32_t size, tStatus& status) {
  if (status.isFatal()) return;
  if (size > kMostFifoListBytes) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, kListTooLongLine);
    return;
  }
  uint8_t* copy = copyIn(descriptor, address, size, status);
  if (status.isNotFatal()) {
    FieldReader reader(copy, size);
    // A pass either consumes a whole record or ends with an error, so the loop terminates. A
    // 40-byte list keeps its first 37-byte record, then fails with -52003 on the 3 bytes left
    // over.
    while (!reader.atEnd() && status.isNotFatal()) {
      FifoInfo info;
      if (readRecord(reader, info, status)) fifos_.push_back(info, status);
    }
  }
  nQX9713K000::nQXAPAL000::freeBlock(copy);
}

void ConfigurePersonalityCommonDeserializer::lockBitfile(uint64_t address, uint32_t size, tStatus& status) {
  if (status.isFatal()) return;
  const uint64_t pageSize = nQXKAL100_getPageSize();
  const uint64_t offset = address % pageSize;
  uint64_t end = 0, pagesSpan = 0;
  // The first sum only checks that the range does not wrap; the second prepares the rounding up to
  // whole pages. With 4096-byte pages, offset 3840 and size 512 it is 4095 + 3840 + 512 = 8447,
  // which makes 2 pages.
  if (__builtin_add_overflow(address, uint64_t(size), &end) ||
      __builtin_add_overflow(pageSize - 1 + offset, uint64_t(size), &pagesSpan)) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, kBitfileRangeLine);
    return;
  }
  nQXKAL220_tPageList* pages = nQXKAL220_tPageList_createFromUser(address - offset, pagesSpan / pageSize, 0);
  if (pages == nullptr) {
    status.setCode(kStatusPageLockFailed, kComponentName, kFile, kLockLine);
    return;
  }
  bitfile_.set(pages, size, offset);
}

void ConfigurePersonalityCommonDeserializer::releaseBitfile() {
  if (!bitfile_.isEmpty()) nQXKAL220_tPageList_destroy(bitfile_.getHandle());
  // The destructor comes here again after an explicit release, so the handle must not stay behind
  // or it would be destroyed twice.
  bitfile_.clear();
}

void ConfigurePersonalityCommonDeserializer::releaseFifos() {
  // The swap moves the records into a local, which frees them on return and leaves the member
  // empty.
  FifoInfoList empty;
  fifos_.swap(empty);
}

} // namespace qxvyr
