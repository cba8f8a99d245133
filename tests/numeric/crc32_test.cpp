/*
 * Holds calculateCRC32 to fixed checksums and to zlib's crc32, which serves as the reference for
 * inputs too many to list. The known values include null and empty input; the comparisons then
 * sweep short lengths at 16 offsets, lengths near 2 KiB, random ranges and a buffer of about 1
 * MiB. The random data comes from generators with fixed seeds, so a failing case comes back on the
 * next run.
 */
#include "platform/numeric/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using nQX9713K000::nQXAPAL000::calculateCRC32;

uint32_t zlibCrc(const unsigned char* bytes, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes 32-bit lengths; feed it in pieces.
  while (length > 0) {
    // The cap of 2^30 keeps the cast to uInt exact. A length of 2^30 + 5 goes in as two pieces,
    // and passing crc back in makes them count as one run.
    const uInt piece = static_cast<uInt>(length > (1u << 30) ? (1u << 30) : length);
    crc = crc32(crc, bytes, piece);
    bytes += piece;
    length -= piece;
  }
  return static_cast<uint32_t>(crc);
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(calculateCRC32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(calculateCRC32(nullptr, 0), 0u);
  EXPECT_EQ(calculateCRC32("", 0), 0u);
  EXPECT_EQ(calculateCRC32("a", 1), 0xE8B7BE43u);
  EXPECT_EQ(calculateCRC32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
  const std::vector<unsigned char> zeros(32, 0);
  EXPECT_EQ(calculateCRC32(zeros.data(), zeros.size()), 0x190A55ADu);
  const std::vector<unsigned char> ones(32, 0xFF);
  EXPECT_EQ(calculateCRC32(ones.data(), ones.size()), 0xFF6CAB0Bu);
}

// Every length around the 8- and 16-byte steps, at every alignment, against zlib.
TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment) {
  std::mt19937_64 random(12345);
  std::vector<unsigned char> buffer(4096 + 64);
  for (unsigned char& byte : buffer) byte = static_cast<unsigned char>(random());
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length = 0; length <= 80; ++length) {
      ASSERT_EQ(calculateCRC32(buffer.data() + offset, length), zlibCrc(buffer.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
  // Around the length from which the range is split into lanes.
  for (size_t length = 2040; length <= 2120; ++length) {
    ASSERT_EQ(calculateCRC32(buffer.data() + 5, length), zlibCrc(buffer.data() + 5, length)) << "length " << length;
  }
  for (int round = 0; round < 200; ++round) {
    const size_t offset = random() % 64;
    // The largest offset, 63, plus the largest length, 4095, ends at 4158, inside the 4160-byte
    // buffer.
    const size_t length = random() % 4096;
    ASSERT_EQ(calculateCRC32(buffer.data() + offset, length), zlibCrc(buffer.data() + offset, length))
        << "offset " << offset << " length " << length;
  }
}

TEST(Crc32, AgreesWithZlibOnLargeBuffers) {
  std::mt19937_64 random(99);
  std::vector<unsigned char> buffer((1u << 20) + 7);
  for (unsigned char& byte : buffer) byte = static_cast<unsigned char>(random() >> 17);
  EXPECT_EQ(calculateCRC32(buffer.data(), buffer.size()), zlibCrc(buffer.data(), buffer.size()));
  // Starting 3 bytes in misaligns the long run; the length drops by the same 3 to stay within the
  // buffer.
  EXPECT_EQ(calculateCRC32(buffer.data() + 3, buffer.size() - 3), zlibCrc(buffer.data() + 3, buffer.size() - 3));
}

} // namespace
