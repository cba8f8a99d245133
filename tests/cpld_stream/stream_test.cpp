// The CPLD programming data stream: the envelope's bytes, its checks, the records read back, and
// the readers and the byte vector at their ends.
#include <gtest/gtest.h>

#include <vector>

#include "kalsim/kalsim.h"
#include "platform/numeric/crc32.h"
#include "primitive_framework/cpld_data.h"

namespace {

using cbak::CpldData;
using cbak::tByteStreamInfo;
using cbak::tByteVector;
using nQX9713K000::nQXAPAL000::tArrayReader;
using nQX9713K000::nQXAPAL000::tDataReader;
using nQX9713K000::nQXAPAL000::tDataWriter;
using nQXAPALS100::tStatus;

// Negative codes are errors and positive ones are warnings, so kEndOfData marks a reader that ran
// out of bytes, while the others mark something refused or failed.
constexpr int64_t kBadStream = -1074097804;
constexpr int64_t kTooShort = -1074098027;
constexpr int64_t kEndOfData = 52012;
constexpr int64_t kMemoryFull = -52000;
constexpr int64_t kInvalid = -52005;

std::vector<uint8_t> bytesOf(const tByteVector& v) { return std::vector<uint8_t>(v.data(), v.data() + v.size()); }

// A whole stream of data, written as the format says.
void stream(const CpldData& data, tByteVector& out, tStatus& status, bool bigEndian = true) {
  // The order matters: finalizeStream has to come last, because it fills in the length at bytes 4
  // to 7 and appends the CRC for the bytes already there. A record written after it would lie
  // outside both.
  tDataWriter writer(out, bigEndian);
  tByteStreamInfo::writeStreamHeader(writer, status);
  data.write(writer, status);
  tByteStreamInfo::finalizeStream(out, status);
}

void addRecord(CpldData& data, CpldData::CpldProgrammingData record) {
  tStatus status;
  data.records.push_back(record, status);
}

TEST(CpldStream, EmptyListIsTwentyBytes) {
  CpldData data;
  data.header = 0xA1B2C3D4;
  tByteVector out;
  tStatus status;
  stream(data, out, status);
  ASSERT_EQ(status.getCode(), 0);
  const std::vector<uint8_t> bytes = bytesOf(out);
  // Five 4-byte words: marker, length, header, count and CRC.
  ASSERT_EQ(bytes.size(), 20u);
  // The length word is 0x10: it counts the 16 bytes from the marker through the count and leaves
  // out the CRC, so the whole stream is always the length plus 4.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16),
            (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x10, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0}));
  // The CRC covers those same 16 bytes and is stored with its most significant byte first.
  const uint32_t crc = nQX9713K000::nQXAPAL000::calculateCRC32(bytes.data(), 16);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.end()),
            (std::vector<uint8_t>{uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)}));
  EXPECT_EQ(tByteStreamInfo::getStreamSize(out, status), 20u);
  tByteStreamInfo::checkStreamCrc(out, status);
  EXPECT_EQ(status.getCode(), 0);
}

TEST(CpldStream, OneRecordRoundTrips) {
  CpldData data;
  // A record takes 17 bytes with no padding, a one-byte tag and four 32-bit arguments. The stream
  // therefore grows from 20 to 37 bytes and the length from 16 to 33, which is the 0x21 expected
  // in byte 7.
  addRecord(data, {0x7E, 0x01020304, 0x05060708, 0x090A0B0C, 0xFFFFFFFF});
  tByteVector out;
  tStatus status;
  stream(data, out, status);
  ASSERT_EQ(status.getCode(), 0);
  const std::vector<uint8_t> bytes = bytesOf(out);
  ASSERT_EQ(bytes.size(), 37u);
  EXPECT_EQ(bytes[7], 0x21);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 21),
            (std::vector<uint8_t>{0x7E, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(tByteStreamInfo::getStreamSize(out, status), 37u);
  tByteStreamInfo::checkStreamCrc(out, status);

  CpldData back;
  // Reading starts at offset 8, past the marker and length, and the size given stops 4 bytes early
  // so that the CRC cannot be taken for record data.
  tDataReader reader(out.data(), out.size() - 4, true, 8);
  back.read(reader, status);
  EXPECT_EQ(status.getCode(), 0);
  ASSERT_EQ(back.records.size(), 1u);
  EXPECT_EQ(back.records[0].tag, 0x7E);
  EXPECT_EQ(back.records[0].argument0, 0x01020304u);
  EXPECT_EQ(back.records[0].argument3, 0xFFFFFFFFu);

  // Through an array reader, and the info words.
  tArrayReader array(out.data(), out.size());
  tDataReader viaArray(array, true);
  tByteStreamInfo info;
  tByteStreamInfo::readStreamInfo(info, viaArray, status);
  EXPECT_EQ(info.marker, 0x04030201u);
  EXPECT_EQ(info.length, 0x21u);
  // 33 is the value of the length word, so this CRC runs over everything in front of the stored
  // one.
  EXPECT_EQ(tByteStreamInfo::computeStreamCrc(out, 33, status),
            nQX9713K000::nQXAPAL000::calculateCRC32(out.data(), 33));
}

TEST(CpldStream, ChecksFailOnAWrongMarkerAndEveryFlippedByte) {
  tStatus status;
  tByteVector little;
  // The little-endian writer lays the marker down as 01 02 03 04, the reverse of what
  // getStreamSize expects, so a stream in the wrong byte order is refused at its first word.
  stream(CpldData(), little, status, false);
  ASSERT_EQ(little[0], 0x01);
  tStatus marker;
  EXPECT_EQ(tByteStreamInfo::getStreamSize(little, marker), 0u);
  EXPECT_EQ(marker.getCode(), kBadStream);

  CpldData data;
  addRecord(data, {1, 2, 3, 4, 5});
  tByteVector good;
  stream(data, good, status);
  // The loop covers the marker, the length and the stored CRC as well as the data. The second XOR
  // restores the byte, so each round has exactly one wrong bit, and a fresh status keeps one
  // round's error out of the next.
  for (size_t i = 0; i < good.size(); ++i) {
    SCOPED_TRACE(i);
    good[i] ^= 0x10;
    tStatus crc;
    tByteStreamInfo::checkStreamCrc(good, crc);
    EXPECT_EQ(crc.getCode(), kBadStream);
    good[i] ^= 0x10;
  }
  // Too short for the marker: the end-of-data warning, then the marker error.
  tByteVector shortStream;
  shortStream.append(good.data(), 3, status);
  tStatus shortStatus;
  EXPECT_EQ(tByteStreamInfo::getStreamSize(shortStream, shortStatus), 0u);
  EXPECT_EQ(shortStatus.getCode(), kBadStream);
}

// The length word comes with the stream: one that does not cover the header or runs past the bytes
// held is refused, never wrapped into a small size.
TEST(CpldStream, StreamSizeTakesOnlyALengthTheVectorHolds) {
  // The vector holds 20 bytes, so a valid length is at least 8, for the marker and length words,
  // and at most 16. 0x11 would need 21 bytes. In 32 bits, 0xFFFFFFFC plus 4 wraps to 0 and
  // 0xFFFFFFFF plus 4 wraps to 3, which a check made after the addition would let through as small
  // sizes.
  const struct {
    uint32_t length;
    uint32_t size;
    int64_t code;
  } cases[] = {
      {0x10, 20, 0},
      {0x08, 12, 0},
      {0x07, 0, kBadStream},
      {0x11, 0, kBadStream},
      {0xFFFFFFFB, 0, kBadStream},
      {0xFFFFFFFC, 0, kBadStream},
      {0xFFFFFFFE, 0, kBadStream},
      {0xFFFFFFFF, 0, kBadStream},
  };
  tStatus status;
  tByteVector out;
  stream(CpldData(), out, status);
  ASSERT_EQ(out.size(), 20u);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.length);
    // Only the length is patched, which leaves the stored CRC stale. The 0x08 case still succeeds,
    // so getStreamSize does not verify the CRC; that is the job of checkStreamCrc.
    out[4] = uint8_t(c.length >> 24);
    out[5] = uint8_t(c.length >> 16);
    out[6] = uint8_t(c.length >> 8);
    out[7] = uint8_t(c.length);
    tStatus size;
    EXPECT_EQ(tByteStreamInfo::getStreamSize(out, size), c.size);
    EXPECT_EQ(size.getCode(), c.code);
  }
}

TEST(CpldStream, ShortVectorsAreRefusedUnchanged) {
  tStatus status;
  tByteVector seven;
  const uint8_t bytes[7] = {4, 3, 2, 1, 0, 0, 0};
  seven.append(bytes, 7, status);
  tStatus finalize;
  // Seven bytes hold the marker and only three of the length's four, so there is no complete
  // length word to fill in. The refusal must come before anything is appended.
  tByteStreamInfo::finalizeStream(seven, finalize);
  EXPECT_EQ(finalize.getCode(), kInvalid);
  EXPECT_EQ(bytesOf(seven), std::vector<uint8_t>(bytes, bytes + 7));
  tByteVector three;
  three.append(bytes, 3, status);
  tStatus crc;
  // Three bytes cannot even hold a CRC, so a check that subtracted 4 from the size first would
  // wrap around.
  tByteStreamInfo::checkStreamCrc(three, crc);
  EXPECT_EQ(crc.getCode(), kBadStream);
  EXPECT_EQ(three.size(), 3u);
}

// A payload of header, count and the records that are there.
std::vector<uint8_t> payload(uint32_t count, size_t records, size_t extraBytes = 0) {
  // There is no envelope here, so readers start at offset 0. The count is independent of the
  // records that follow, which lets a test claim more than it supplies. Record r has tag 0x10 + r
  // and argument bytes running from r to r + 15.
  std::vector<uint8_t> p = {0, 0, 0, 9, uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)};
  for (size_t r = 0; r < records; ++r) {
    p.push_back(uint8_t(0x10 + r));
    for (int i = 0; i < 16; ++i) p.push_back(uint8_t(r + i));
  }
  for (size_t i = 0; i < extraBytes; ++i) p.push_back(0xEE);
  return p;
}

TEST(CpldStream, ReadStopsAtTheEndOfTheData) {
  struct Case {
    const char* what;
    uint32_t count;
    size_t records;
    size_t extra;
    size_t listed;
    int64_t code;
  };
  // A record is listed only when all 17 of its bytes are present: the 9 extra bytes in the third
  // case add nothing. With a count of 0xFFFFFFFF the list still ends at one record, so the count
  // alone must not decide its size.
  const Case cases[] = {
      {"all there", 3, 3, 0, 3, 0},
      {"two of three", 3, 2, 0, 2, kTooShort},
      {"two and part of the third", 3, 2, 9, 2, kTooShort},
      {"a count far beyond the data", 0xFFFFFFFF, 1, 0, 1, kTooShort},
      {"none of five", 5, 0, 0, 0, kTooShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> p = payload(c.count, c.records, c.extra);
    CpldData data;
    tStatus status;
    tDataReader reader(p.data(), p.size(), true);
    data.read(reader, status);
    EXPECT_EQ(status.getCode(), c.code);
    ASSERT_EQ(data.records.size(), c.listed);
    EXPECT_EQ(data.header, 9u);
    for (size_t r = 0; r < c.listed; ++r) {
      EXPECT_EQ(data.records[r].tag, 0x10 + r);
      // The last argument is bytes 12 to 15 of the run, big-endian; for record 1 that is
      // 0x0D0E0F10.
      EXPECT_EQ(data.records[r].argument3, (uint32_t(r + 12) << 24) | (uint32_t(r + 13) << 16) |
                                               (uint32_t(r + 14) << 8) | uint32_t(r + 15));
    }
  }
}

TEST(CpldStream, ASmallerCountShrinksTheList) {
  CpldData data;
  // The list starts with four records and the payload has one, so read must drop the old entries
  // and overwrite the first, whose tag changes from 0 to 0x10.
  for (int i = 0; i < 4; ++i) addRecord(data, {uint8_t(i), 0, 0, 0, 0});
  const std::vector<uint8_t> p = payload(1, 1);
  tStatus status;
  tDataReader reader(p.data(), p.size(), true);
  data.read(reader, status);
  EXPECT_EQ(status.getCode(), 0);
  ASSERT_EQ(data.records.size(), 1u);
  EXPECT_EQ(data.records[0].tag, 0x10);
}

TEST(CpldStream, ReadersAtTheirEnd) {
  const uint8_t bytes[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  // Direct: a value that does not fit is 0, and nothing more is read while the warning stands.
  tStatus status;
  tDataReader direct(bytes, 6, false);
  EXPECT_EQ(direct.readU32(status), 0x44332211u);
  // Only 0x55 and 0x66 are left, two bytes short of a 32-bit value.
  EXPECT_EQ(direct.readU32(status), 0u);
  EXPECT_EQ(status.getCode(), kEndOfData);
  EXPECT_EQ(direct.readU8(status), 0u);
  // Through an array reader: the bytes read stay, the rest is 0.
  tStatus viaStatus;
  // The third argument is the starting offset, so the same two last bytes remain. Read big-endian,
  // they fill the upper half of the value.
  tArrayReader array(bytes, 6, 4);
  tDataReader via(array, true);
  EXPECT_EQ(via.readU32(viaStatus), 0x55660000u);
  EXPECT_EQ(viaStatus.getCode(), kEndOfData);
}

TEST(CpldStream, AValueThatCannotBeAppendedLeavesNoHole) {
  tByteVector vector;
  tStatus status;
  tDataWriter writer(vector, true);
  writer.writeU8(0xAB, status);
  // The fault is armed after the first byte is stored, so it hits the vector's growth and not its
  // first block.
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  tStatus full;
  for (int i = 0; i < 8; ++i) writer.writeU32(0x01020304, full);  // grows past its first block
  // Disarmed before the checks, so that no leftover fault can reach an allocation made outside the
  // loop.
  kalsim::faults::clearAll();
  EXPECT_EQ(full.getCode(), kMemoryFull);
  EXPECT_TRUE(vector.failed());
  // Whole values only: the size is 1 plus a multiple of 4.
  EXPECT_EQ((vector.size() - 1) % 4, 0u);
  // A failed growth must keep the old block, so the byte written before it is still readable.
  EXPECT_EQ(vector[0], 0xAB);
}

} // namespace
