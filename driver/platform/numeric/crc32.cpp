#include "platform/numeric/crc32.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

// Reflected: bit 31 of a register is the coefficient of x^0.
constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr uint32_t kOne = 0x80000000u;

// table[k][b]: the register change of byte b followed by k zero bytes. Built at compile time, so
// the tables are plain read-only data.
struct tCrcTables {
  uint32_t table[8][256];
  uint32_t powers[32]; // x^(2^n) mod P
};

constexpr uint32_t multiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t mask = kOne; mask != 0; mask >>= 1) {
    if ((a & mask) != 0) {
      product ^= b;
      if ((a & (mask - 1)) == 0) break;
    }
    b = (b & 1u) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

constexpr tCrcTables makeTables() {
  tCrcTables tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
    tables.table[0][byte] = crc;
  }
  for (int slice = 1; slice < 8; ++slice) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      const uint32_t previous = tables.table[slice - 1][byte];
      tables.table[slice][byte] = (previous >> 8) ^ tables.table[0][previous & 0xFFu];
    }
  }
  uint32_t power = kOne >> 1; // x^1
  for (int n = 0; n < 32; ++n) {
    tables.powers[n] = power;
    power = multiplyModP(power, power);
  }
  return tables;
}

constexpr tCrcTables kTables = makeTables();
static_assert(kTables.table[0][1] == 0x77073096u);
static_assert(kTables.table[0][255] == 0x2D02EF8Du);

// x^(8 * byteCount) mod P: the change a register undergoes over byteCount zero bytes.
uint32_t zeroBytesOperator(uint64_t byteCount) {
  uint32_t result = kOne;
  for (uint32_t n = 3; byteCount != 0; byteCount >>= 1, ++n) {
    if ((byteCount & 1u) != 0) result = multiplyModP(kTables.powers[n & 31u], result);
  }
  return result;
}

// Eight bytes into register crc. Only the first four bytes meet the register; the other four
// index their tables straight from memory, which spares the shifts and masks of a 64-bit word.
inline uint32_t foldEight(const unsigned char* bytes, uint32_t crc) {
  const uint32_t (*t)[256] = kTables.table;
  uint32_t head;
  __builtin_memcpy(&head, bytes, sizeof(head));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  head = __builtin_bswap32(head);
#endif
  head ^= crc;
  return t[7][head & 0xFFu] ^ t[6][(head >> 8) & 0xFFu] ^ t[5][(head >> 16) & 0xFFu] ^ t[4][head >> 24] ^
         t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
}

// Below this the four-lane split does not pay for joining the lanes.
constexpr size_t kLaneThreshold = 2048;
constexpr size_t kLanes = 4;

} // namespace

uint32_t calculateCRC32(const void* bytes, size_t length) {
  const unsigned char* position = static_cast<const unsigned char*>(bytes);
  uint32_t crc = 0xFFFFFFFFu;

  // Long ranges: four equal lanes run side by side, each from its own register (the first from
  // the initial value, the others from 0), so their table look-ups overlap. Each lane's register
  // is then carried over the following lane's length and joined to it.
  if (length >= kLaneThreshold) {
    const size_t laneLength = (length / (kLanes * 8)) * 8;
    const unsigned char* lane0 = position;
    const unsigned char* lane1 = lane0 + laneLength;
    const unsigned char* lane2 = lane1 + laneLength;
    const unsigned char* lane3 = lane2 + laneLength;
    const unsigned char* const end0 = lane1;
    uint32_t crc0 = crc, crc1 = 0, crc2 = 0, crc3 = 0;
    while (lane0 != end0) {
      crc0 = foldEight(lane0, crc0);
      crc1 = foldEight(lane1, crc1);
      crc2 = foldEight(lane2, crc2);
      crc3 = foldEight(lane3, crc3);
      lane0 += 8;
      lane1 += 8;
      lane2 += 8;
      lane3 += 8;
    }
    const uint32_t carry = zeroBytesOperator(laneLength);
    crc = multiplyModP(carry, crc0) ^ crc1;
    crc = multiplyModP(carry, crc) ^ crc2;
    crc = multiplyModP(carry, crc) ^ crc3;
    position += kLanes * laneLength;
    length -= kLanes * laneLength;
  }

  for (; length >= 8; position += 8, length -= 8) crc = foldEight(position, crc);
  for (; length != 0; ++position, --length) crc = (crc >> 8) ^ kTables.table[0][(crc ^ *position) & 0xFFu];
  return crc ^ 0xFFFFFFFFu;
}

} // namespace nQX9713K000::nQXAPAL000
