/*
 * Builds and checks a length-prefixed byte stream closed by a CRC, and codes the record list it
 * carries. A producer writes the header with a length of 0, then the records; finalizeStream
 * patches the length and appends the CRC once the size is known. A consumer checks the envelope's
 * size and CRC first and decodes the records afterwards. The functions share no state but the
 * vector, reader or writer and the status handed along.
 */
#include "primitive_framework/cpld_data.h"

#include "platform/numeric/crc32.h"
#include "platform/status/status_codes.h"

namespace cbak {

namespace {

using namespace nQX9713K000::nQXAPAL000;

// The caller makes sure that offset + 3 lies inside the vector. The casts come before the shifts,
// because a byte promoted to int could be shifted into the sign bit.
uint32_t bigEndianAt(const tByteVector& vector, size_t offset) {
  return (static_cast<uint32_t>(vector[offset]) << 24) | (static_cast<uint32_t>(vector[offset + 1]) << 16) |
         (static_cast<uint32_t>(vector[offset + 2]) << 8) | static_cast<uint32_t>(vector[offset + 3]);
}

// The end-of-data warning turned into the stream's error, its origin kept.
void endOfDataToError(tStatus& status) {
  if (status.getCode() != kWarningEndOfData) return;
  const char* component = kComponentName;
  char file[nQXAPALS100::tExtendedStatus::kFileSize] = {};
  uint64_t line = 0;
  if (status.isExtended()) {
    const auto& extended = static_cast<const nQXAPALS100::tExtendedStatus&>(status);
    // The name is copied out before setCode overwrites the status it is read from. The loop stops
    // one short of the zeroed buffer, so a longer name is cut but still terminated.
    for (size_t i = 0; i + 1 < sizeof(file) && extended.getFile()[i] != '\0'; ++i) file[i] = extended.getFile()[i];
    line = extended.getLine();
  }
  status.setCode(kStatusStreamTooShort, component, file, line);
}

} // namespace

void tByteStreamInfo::writeStreamHeader(tDataWriter& writer, tStatus& status) {
  if (status.isFatal()) return;
  writer.writeU32(kStreamMarker, status);
  // A placeholder: the size is unknown until the records are written.
  writer.writeU32(0, status);
}

void tByteStreamInfo::finalizeStream(tByteVector& vector, tStatus& status) {
  if (status.isFatal()) return;
  if (vector.size() < 8) {
    status.setCode(kStatusInvalidParameter, kComponentName, kByteStreamInfoFile, __LINE__);
    return;
  }
  const size_t size = vector.size();
  if (size > 0xFFFFFFFFu) {
    status.setCode(kStatusInvalidParameter, kComponentName, kByteStreamInfoFile, __LINE__);
    return;
  }
  // Grow first, so a failed growth changes nothing.
  vector.grow(4, status);
  if (status.isFatal()) return;
  // The length goes in before the CRC is taken, since the CRC covers bytes 4 to 7 too. It counts
  // all but the trailer: with one record it is 8 + 4 + 4 + 17 = 33, the CRC lands at offset 33 and
  // the vector ends up with 37 bytes.
  tArrayWriter length(vector.data(), vector.size(), 4);
  length.writeU32BigEndian(static_cast<uint32_t>(size), status);
  const uint32_t crc = calculateCRC32(vector.data(), size);
  tArrayWriter trailer(vector.data(), vector.size(), size);
  trailer.writeU32BigEndian(crc, status);
}

uint32_t tByteStreamInfo::getStreamSize(const tByteVector& vector, tStatus& status) {
  if (status.isFatal()) return 0;
  tDataReader reader(vector.data(), vector.size(), true);
  const uint32_t marker = reader.readU32(status);
  if (marker != kStreamMarker) {
    status.setCode(kStatusBadStream, kComponentName, kByteStreamInfoFile, __LINE__);
    return 0;
  }
  const uint32_t length = reader.readU32(status);
  if (!mayRead(status)) return 0;
  // The length comes with the data: it covers the header and leaves the trailer in the vector.
  if (length < 8 || uint64_t{length} + 4 > vector.size()) {
    status.setCode(kStatusBadStream, kComponentName, kByteStreamInfoFile, __LINE__);
    return 0;
  }
  return length + 4;
}

void tByteStreamInfo::checkStreamCrc(const tByteVector& vector, tStatus& status) {
  if (status.isFatal()) return;
  // The size test comes first, as size - 4 would wrap for a shorter vector. The trailer has to be
  // the very end of the vector.
  if (vector.size() < 4 || bigEndianAt(vector, vector.size() - 4) != calculateCRC32(vector.data(), vector.size() - 4))
    status.setCode(kStatusBadStream, kComponentName, kByteStreamInfoFile, __LINE__);
}

uint32_t tByteStreamInfo::computeStreamCrc(const tByteVector& vector, uint32_t count, tStatus& status) {
  if (status.isFatal()) return 0;
  const size_t bytes = count < vector.size() ? count : vector.size();
  return calculateCRC32(vector.data(), bytes);
}

void tByteStreamInfo::readStreamInfo(tByteStreamInfo& info, tDataReader& reader, tStatus& status) {
  if (status.isFatal()) return;
  info.marker = reader.readU32(status);
  info.length = reader.readU32(status);
}

void CpldData::write(tDataWriter& writer, tStatus& status) const {
  if (status.isFatal()) return;
  writer.writeU32(header, status);
  writer.writeU32(static_cast<uint32_t>(records.size()), status);
  // A record takes 1 + 4 * 4 = 17 bytes; kRecordBytes has to match, because read divides by it.
  for (const CpldProgrammingData& record : records) {
    writer.writeU8(record.tag, status);
    writer.writeU32(record.argument0, status);
    writer.writeU32(record.argument1, status);
    writer.writeU32(record.argument2, status);
    writer.writeU32(record.argument3, status);
  }
}

void CpldData::read(tDataReader& reader, tStatus& status) {
  if (status.isFatal()) return;
  header = reader.readU32(status);
  const uint32_t count = reader.readU32(status);
  if (mayRead(status)) {
    // No more records than the bytes left can hold: the count comes with the data.
    const size_t fits = reader.remaining() / kRecordBytes;
    // With 40 bytes left, 40 / 17 makes room for 2 records, so an announced count of 5 is cut to 2
    // before the list is sized.
    const size_t kept = count < fits ? count : fits;
    records.resize(kept, CpldProgrammingData{}, status);
    for (size_t i = 0; i < kept && mayRead(status); ++i) {
      CpldProgrammingData& record = records[i];
      record.tag = reader.readU8(status);
      record.argument0 = reader.readU32(status);
      record.argument1 = reader.readU32(status);
      record.argument2 = reader.readU32(status);
      record.argument3 = reader.readU32(status);
    }
    // The announced records beyond the data: reading the first of them runs out.
    if (kept < count && mayRead(status)) {
      // Fewer than 17 bytes are left here (6 in the example of 40), so these five reads must pass
      // the end of the data.
      reader.readU8(status);
      for (int i = 0; i < 4; ++i) reader.readU32(status);
    }
  }
  endOfDataToError(status);
}

} // namespace cbak
