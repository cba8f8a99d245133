/*
 * Moves 8- and 32-bit values to and from bytes in either byte order. Writers append to a growable
 * vector that reserves room before it stores anything, or fill a fixed range. Readers take bytes
 * from a range directly or through a shared array reader, whose position then advances for all its
 * users. Errors travel in the caller's status, and a fatal one turns later calls into no-ops.
 */
#include "platform/serialization/serialization.h"

#include "platform/status/status_codes.h"

namespace nQX9713K000::nQXAPAL000 {

bool tVector<unsigned char>::reserveMore(size_t count, tStatus& status) {
  if (status.isFatal()) return false;
  size_t needed = 0;
  // A separate status shows whether this growth failed, whatever warning the caller's status
  // already holds.
  tStatus grown;
  if (__builtin_add_overflow(bytes_.size(), count, &needed)) {
    grown.setCode(kStatusMemoryFull, kComponentName, kStlStatusFile, __LINE__);
  } else {
    bytes_.reserve(needed, grown);
  }
  if (grown.isFatal()) {
    failed_ = true;
    status.setCode(kStatusMemoryFull, kComponentName, kStlStatusFile, __LINE__);
    return false;
  }
  return true;
}

void tVector<unsigned char>::append(const unsigned char* bytes, size_t count, tStatus& status) {
  // Reserving the full count first is what makes the append all or nothing.
  if (!reserveMore(count, status)) return;
  for (size_t i = 0; i < count; ++i) bytes_.push_back(bytes[i], status);
}

void tVector<unsigned char>::grow(size_t count, tStatus& status) {
  if (!reserveMore(count, status)) return;
  bytes_.resize(bytes_.size() + count, 0, status);
}

void tDataWriter::writeU8(uint8_t value, tStatus& status) { vector_.append(&value, 1, status); }

void tDataWriter::writeU32(uint32_t value, tStatus& status) {
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) {
    // 0x11223344 is stored as 11 22 33 44 in big endian and as 44 33 22 11 otherwise.
    const int shift = bigEndian_ ? 8 * (3 - i) : 8 * i;
    bytes[i] = static_cast<unsigned char>(value >> shift);
  }
  vector_.append(bytes, 4, status);
}

bool tArrayReader::readByte(unsigned char& out, tStatus& status) {
  if (!mayRead(status)) return false;
  if (position_ >= size_) {
    status.setCode(kWarningEndOfData, kComponentName, kArrayReaderFile, __LINE__);
    return false;
  }
  out = data_[position_++];
  return true;
}

void tArrayWriter::writeU32BigEndian(uint32_t value, tStatus& status) {
  if (status.isFatal()) return;
  // The constructor keeps position_ within size_, so the subtraction cannot wrap. Nothing is
  // written unless all four bytes fit.
  if (size_ - position_ < 4) {
    status.setCode(kWarningEndOfData, kComponentName, kArrayWriterFile, __LINE__);
    return;
  }
  for (int i = 0; i < 4; ++i) data_[position_++] = static_cast<unsigned char>(value >> (8 * (3 - i)));
}

// bytes must be at most 4, the size of the local buffer.
uint32_t tDataReader::read(size_t bytes, tStatus& status) {
  if (!mayRead(status)) return 0;
  unsigned char b[4] = {0, 0, 0, 0};
  if (reader_ != nullptr) {
    // Stops at the first failed byte: if only 12 34 are left of a big-endian 32-bit value, the
    // result is 0x12340000.
    for (size_t i = 0; i < bytes && reader_->readByte(b[i], status); ++i) {
    }
  } else {
    // The direct path checks the whole value first, so a short range leaves the position where it
    // was.
    if (size_ - position_ < bytes) {
      status.setCode(kWarningEndOfData, kComponentName, kDataReaderFile, __LINE__);
      return 0;
    }
    for (size_t i = 0; i < bytes; ++i) b[i] = data_[position_++];
  }
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const size_t shift = bigEndian_ ? 8 * (bytes - 1 - i) : 8 * i;
    value |= static_cast<uint32_t>(b[i]) << shift;
  }
  return value;
}

uint8_t tDataReader::readU8(tStatus& status) { return static_cast<uint8_t>(read(1, status)); }
uint32_t tDataReader::readU32(tStatus& status) { return read(4, status); }

} // namespace nQX9713K000::nQXAPAL000
