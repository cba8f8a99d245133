// The small text and memory routines.
#include <cstring>
#include <string>

#include "platform/runtime/text.h"
#include "support/platform_fixture.h"

namespace {

using namespace nQX9713K000::nQXAPAL000;

// Digits above 9 are upper-case letters. The prefix is "0x" for base 16, nothing for base 10, and
// otherwise the base in decimal with a '#'.
TEST(Text, UnsignedToText) {
  struct Case {
    uint64_t value;
    uint32_t base;
    const char* plain;
    const char* prefixed;
  };
  const Case cases[] = {
      {255, 16, "FF", "0xFF"},
      {255, 8, "377", "8#377"},
      {255, 10, "255", "255"},
      {5, 2, "101", "2#101"},
      {0, 10, "0", "0"},
      {0, 16, "0", "0x0"},
      {35, 36, "Z", "36#Z"},
      {UINT64_MAX, 16, "FFFFFFFFFFFFFFFF", "0xFFFFFFFFFFFFFFFF"},
      {UINT64_MAX, 10, "18446744073709551615", "18446744073709551615"},
      {UINT64_MAX, 2, "1111111111111111111111111111111111111111111111111111111111111111",
       "2#1111111111111111111111111111111111111111111111111111111111111111"},
  };
  for (const Case& c : cases) {
    // The longest result is base 2 with its prefix: 2 + 64 characters and the zero, 67 bytes.
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    char* end = utoa(buffer, c.value, c.base);
    EXPECT_STREQ(buffer, c.plain);
    EXPECT_EQ(end, buffer + std::strlen(c.plain)); // the terminating zero
    // Filled again because the first call left a zero behind: for 255 in base 10 it would stand
    // just where the second text must end.
    std::memset(buffer, '#', sizeof buffer);
    end = utoaPrefixed(buffer, c.value, c.base);
    EXPECT_STREQ(buffer, c.prefixed);
    EXPECT_EQ(end, buffer + std::strlen(c.prefixed));
  }
}

// The digit count is exact and leaves out the terminating zero. 0x12345 with two digits keeps the
// low "45", and no digits at all give an empty text.
TEST(Text, FixedWidthDigitsKeepLeadingZerosAndDropExcessDigits) {
  struct Case {
    uint64_t value;
    uint32_t digits;
    uint32_t base;
    const char* expected;
  };
  const Case cases[] = {
      {255, 4, 16, "00FF"}, {0xABCDEF, 8, 16, "00ABCDEF"}, {7, 3, 10, "007"}, {0x12345, 2, 16, "45"}, {1, 0, 10, ""},
  };
  for (const Case& c : cases) {
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    char* end = utoaFixed(buffer, c.value, c.digits, c.base);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(end, buffer + c.digits);
  }
}

// A "0x" is skipped in base 10 too, and reading stops at the first character that is no digit. In
// base 8 "19" gives 1 * 8 + 9 = 17. A minus sign is not read, so "-5" gives 0.
TEST(Text, StrtoulIsLenient) {
  struct Case {
    const char* text;
    uint32_t base;
    unsigned long expected;
  };
  const Case cases[] = {
      {"  0x1f", 16, 31}, {"0X1F", 16, 31}, {"0x12", 10, 12}, {"12ab", 10, 12}, {"12ab", 16, 0x12ab},
      {"\t\n\v\f\r 42", 10, 42}, {"19", 8, 17}, // decimal digits are taken whatever the base
      {"", 10, 0}, {"x", 16, 0}, {"0", 16, 0}, {"-5", 10, 0}, {"7 8", 10, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(nQX9713K000::nQXAPAL000::strtoul(c.text, c.base), c.expected) << c.text;
  // Null gives 0, just like "", "x" and "0", so the result alone does not tell a caller whether a
  // number was there.
  EXPECT_EQ(nQX9713K000::nQXAPAL000::strtoul(nullptr, 10), 0u);
}

TEST(Text, MemoryRoutines) {
  unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(memSet(bytes, 0x1AB, 3), bytes); // the low byte only
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(bytes[2], 0xAB);
  EXPECT_EQ(bytes[3], 4);

  unsigned char overlap[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The target starts inside the source, so the copy must not overwrite bytes it has yet to read.
  // A plain forward copy would leave 1 2 1 2 1 2 1 8.
  memMove(overlap + 2, overlap, 5);
  const unsigned char moved[8] = {1, 2, 1, 2, 3, 4, 5, 8};
  EXPECT_EQ(std::memcmp(overlap, moved, 8), 0);

  unsigned char copy[4] = {};
  memCpy(copy, moved, 4);
  EXPECT_EQ(std::memcmp(copy, moved, 4), 0);

  const unsigned char a[3] = {1, 0x80, 3};
  const unsigned char b[3] = {1, 0x10, 9};
  EXPECT_EQ(memCmp(a, b, 0), 0);
  EXPECT_EQ(memCmp(a, b, 1), 0);
  // The result is the difference of the first unequal pair, 128 - 16 = 112, and the third pair is
  // not looked at. Signed bytes would turn the sign round.
  EXPECT_EQ(memCmp(a, b, 3), 0x80 - 0x10); // bytes compare as unsigned values
  EXPECT_EQ(memCmp(b, a, 3), 0x10 - 0x80);

  EXPECT_EQ(strLen(""), 0u);
  EXPECT_EQ(strLen("qx9713k"), 7u);
}

class TextTest : public qxtest::PlatformTest {};

TEST_F(TextTest, SnPrintfReportsACutText) {
  char buffer[8];
  EXPECT_EQ(snPrintf(buffer, sizeof buffer, "%d", 1234), 4);
  EXPECT_STREQ(buffer, "1234");
  // Eight characters need nine bytes. The result is -1, not the needed length as in the C library,
  // yet the buffer holds the first seven characters and a zero.
  EXPECT_EQ(snPrintf(buffer, sizeof buffer, "%s", "abcdefgh"), -1);
  EXPECT_STREQ(buffer, "abcdefg");
}

} // namespace
