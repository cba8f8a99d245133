// Byte serialisation: a growable byte vector, a writer that appends values to it in a chosen byte
// order, a reader and a writer over a fixed byte range, and a data reader of 8- and 32-bit values.
// A reader that runs past the end reports the warning +52012 and reads nothing more while the
// status holds it or an error.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/containers/vector.h"
#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {

inline constexpr int32_t kWarningEndOfData = 52012;
inline constexpr char kArrayReaderFile[] = "deps/qxapal/includes/qxapal/protons/serialization/tArrayReader";
inline constexpr char kArrayWriterFile[] = "deps/qxapal/includes/qxapal/protons/serialization/tArrayWriter";
inline constexpr char kDataReaderFile[] = "deps/kyoSerialization/includes/kyoSerialization/tDataReader";
inline constexpr char kStlStatusFile[] = "deps/qxapal/includes/qxapal/protons/status/stlStatus";

// Whether a reader may go on: no error and not already past the end.
inline bool mayRead(const tStatus& status) {
  return status.isNotFatal() && status.getCode() != kWarningEndOfData;
}

template <class T>
class tVector;

// A growable byte vector. Growth that cannot allocate leaves it as it was, sets its failure flag and
// reports -52000.
template <>
class tVector<unsigned char> {
public:
  size_t size() const { return bytes_.size(); }
  const unsigned char* data() const { return bytes_.data(); }
  unsigned char* data() { return bytes_.data(); }
  unsigned char operator[](size_t index) const { return bytes_[index]; }
  unsigned char& operator[](size_t index) { return bytes_[index]; }
  bool failed() const { return failed_; }

  // Appends count bytes, all or none.
  void append(const unsigned char* bytes, size_t count, tStatus& status);
  // Grows by count zero bytes, all or none.
  void grow(size_t count, tStatus& status);

private:
  bool reserveMore(size_t count, tStatus& status);

  qxhtl::Vector<unsigned char> bytes_;
  bool failed_ = false;
};

// Appends values to a byte vector; big endian when the flag is set.
class tDataWriter {
public:
  tDataWriter(tVector<unsigned char>& vector, bool bigEndian) : vector_(vector), bigEndian_(bigEndian) {}
  void writeU8(uint8_t value, tStatus& status);
  void writeU32(uint32_t value, tStatus& status);
  tVector<unsigned char>& getVector() { return vector_; }

private:
  tVector<unsigned char>& vector_;
  bool bigEndian_;
};

// Reads bytes from a fixed range, from a position on.
class tArrayReader {
public:
  tArrayReader(const unsigned char* data, size_t size, size_t position = 0)
      : data_(data), size_(size), position_(position <= size ? position : size) {}
  // One byte into out; false (and +52012 the first time) past the end.
  bool readByte(unsigned char& out, tStatus& status);
  size_t remaining() const { return size_ - position_; }
  size_t getPosition() const { return position_; }

private:
  const unsigned char* data_;
  size_t size_;
  size_t position_;
};

// Writes bytes into a fixed range, from a position on.
class tArrayWriter {
public:
  tArrayWriter(unsigned char* data, size_t size, size_t position = 0)
      : data_(data), size_(size), position_(position <= size ? position : size) {}
  // A 4-byte slot, most significant byte first; +52012 and nothing written when it does not fit.
  void writeU32BigEndian(uint32_t value, tStatus& status);

private:
  unsigned char* data_;
  size_t size_;
  size_t position_;
};

// Reads 8- and 32-bit values from a byte range directly, or through an array reader; big endian
// when the flag is set. Past the end: +52012; a value read directly is then 0, one assembled
// through the array reader keeps 0 in the bytes not read.
class tDataReader {
public:
  tDataReader(const unsigned char* data, size_t size, bool bigEndian, size_t position = 0)
      : data_(data), size_(size), position_(position <= size ? position : size), reader_(nullptr),
        bigEndian_(bigEndian) {}
  tDataReader(tArrayReader& reader, bool bigEndian)
      : data_(nullptr), size_(0), position_(0), reader_(&reader), bigEndian_(bigEndian) {}

  uint8_t readU8(tStatus& status);
  uint32_t readU32(tStatus& status);
  size_t remaining() const { return reader_ != nullptr ? reader_->remaining() : size_ - position_; }

private:
  uint32_t read(size_t bytes, tStatus& status);

  const unsigned char* data_;
  size_t size_;
  size_t position_;
  tArrayReader* reader_;
  bool bigEndian_;
};

} // namespace nQX9713K000::nQXAPAL000
