// The CPLD programming data stream: a byte-order marker, a big-endian length word, a record list
// and a CRC-32 trailer. Nothing in the driver reads or writes such a stream; these are the
// envelope and record operations a stream is produced and checked with.
//
// A stream: writeStreamHeader, CpldData::write and finalizeStream on one big-endian writer and its
// vector; getStreamSize and checkStreamCrc check it, and CpldData::read with a big-endian reader
// from offset 8 decodes it.
#pragma once

#include <stdint.h>

#include "platform/containers/vector.h"
#include "platform/serialization/serialization.h"

namespace cbak {

using tStatus = nQXAPALS100::tStatus;
using tByteVector = nQX9713K000::nQXAPAL000::tVector<unsigned char>;
using nQX9713K000::nQXAPAL000::tDataReader;
using nQX9713K000::nQXAPAL000::tDataWriter;

inline constexpr char kByteStreamInfoFile[] = "source/shared/cbak/CPLDInitializer/tByteStreamInfo";
inline constexpr uint32_t kStreamMarker = 0x04030201;
inline constexpr int32_t kStatusBadStream = -1074097804;
inline constexpr int32_t kStatusStreamTooShort = -1074098027;

struct tByteStreamInfo {
  uint32_t marker = 0;
  uint32_t length = 0;

  // The marker and a length word of 0, in the writer's byte order.
  static void writeStreamHeader(tDataWriter& writer, tStatus& status);
  // The vector's size into bytes 4-7 and the CRC of the vector after it, both big endian. Fewer
  // than 8 bytes: -52005, nothing changed.
  static void finalizeStream(tByteVector& vector, tStatus& status);
  // Length + 4 when bytes 0-3 hold the marker, big endian, and the length covers the 8 header bytes
  // and leaves the trailer within the vector; else -1074097804 and 0.
  static uint32_t getStreamSize(const tByteVector& vector, tStatus& status);
  // The last 4 bytes against the CRC of the others; -1074097804 when they differ or fewer than 4.
  static void checkStreamCrc(const tByteVector& vector, tStatus& status);
  // CRC-32 of the first count bytes (at most the vector's size).
  static uint32_t computeStreamCrc(const tByteVector& vector, uint32_t count, tStatus& status);
  // The marker and length words in the reader's byte order, unchecked.
  static void readStreamInfo(tByteStreamInfo& info, tDataReader& reader, tStatus& status);
};

class CpldData {
public:
  struct CpldProgrammingData {
    uint8_t tag = 0;
    uint32_t argument0 = 0;
    uint32_t argument1 = 0;
    uint32_t argument2 = 0;
    uint32_t argument3 = 0;
  };
  static constexpr uint32_t kRecordBytes = 17;

  CpldData() = default;
  ~CpldData() = default;
  CpldData(const CpldData&) = delete;
  CpldData& operator=(const CpldData&) = delete;

  // header, the record count, then every record (tag, then the four arguments).
  void write(tDataWriter& writer, tStatus& status) const;
  // header and count, then the records. The list holds at most what the remaining bytes can; data
  // that runs out ends with -1074098027 (the origin of the end-of-data warning kept).
  void read(tDataReader& reader, tStatus& status);

  uint32_t header = 0;
  qxhtl::Vector<CpldProgrammingData> records;
};

} // namespace cbak
