/*
 * Supplies the text and memory helpers that the driver uses in place of a C library. Bounded
 * formatting and block copies are passed to the kernel layer, while number conversion, comparison
 * and string copying are done here. The number writers take no buffer size, so the caller must
 * provide enough room; they return the address of the terminator, which lets calls be chained.
 */
#include "platform/runtime/text.h"

#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

int32_t vsnPrintf(char* buffer, size_t size, const char* format, va_list arguments) {
  return nQXKAL100_vsnPrintf(buffer, size, format, arguments);
}

int32_t snPrintf(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int32_t result = nQXKAL100_vsnPrintf(buffer, size, format, arguments);
  va_end(arguments);
  return result;
}

namespace {

char digitOf(uint32_t digit) {
  return static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
}

} // namespace

char* utoa(char* buffer, uint64_t value, uint32_t base) {
  // A base outside 2 to 36 is replaced by 10, which also rules out division by zero.
  if (base < 2 || base > 36) base = 10;
  // 64 characters hold the longest case, a 64-bit value in base 2.
  char reversed[64];
  uint32_t count = 0;
  // The body runs at least once, so 0 gives "0" and not an empty text.
  do {
    reversed[count++] = digitOf(static_cast<uint32_t>(value % base));
    value /= base;
  } while (value != 0);
  while (count != 0) *buffer++ = reversed[--count];
  *buffer = '\0';
  return buffer;
}

// Fills from the right and drops digits that do not fit: 0x1234 with two digits in base 16 gives
// "34". The buffer needs digitCount + 1 characters.
char* utoaFixed(char* buffer, uint64_t value, uint32_t digitCount, uint32_t base) {
  if (base < 2 || base > 36) base = 10;
  for (uint32_t i = digitCount; i != 0; --i) {
    buffer[i - 1] = digitOf(static_cast<uint32_t>(value % base));
    value /= base;
  }
  buffer[digitCount] = '\0';
  return buffer + digitCount;
}

char* utoaPrefixed(char* buffer, uint64_t value, uint32_t base) {
  if (base == 16) {
    *buffer++ = '0';
    *buffer++ = 'x';
  } else if (base != 10) {
    // The returned terminator is overwritten by '#', so 5 in base 2 becomes "2#101".
    buffer = utoa(buffer, base, 10);
    *buffer++ = '#';
  }
  return utoa(buffer, value, base);
}

// Skips white space and a "0x" prefix, then stops at the first character that is no digit: "12ab"
// in base 10 gives 12. Null or no digits give 0, a sign is not accepted, and a value too large
// wraps.
unsigned long strtoul(const char* text, uint32_t base) {
  if (text == nullptr) return 0;
  while (*text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' || *text == '\r' || *text == ' ') ++text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  unsigned long value = 0;
  for (;; ++text) {
    const char c = *text;
    unsigned long digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned long>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned long>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned long>(c - 'A' + 10);
    } else {
      break;
    }
    value = value * base + digit;
  }
  return value;
}

void* memMove(void* destination, const void* source, size_t count) {
  return nQXKAL180_memMove(destination, source, count);
}

void* memCpy(void* destination, const void* source, size_t count) {
  return nQXKAL180_memCpy(destination, source, count);
}

void* memSet(void* buffer, int value, size_t count) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  const unsigned char byte = static_cast<unsigned char>(value);
  for (size_t i = 0; i < count; ++i) bytes[i] = byte;
  return buffer;
}

int memCmp(const void* a, const void* b, size_t count) {
  const unsigned char* left = static_cast<const unsigned char*>(a);
  const unsigned char* right = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; ++i) {
    // Bytes are compared as unsigned, so 0x80 ranks above 0x7F.
    if (left[i] != right[i]) return static_cast<int>(left[i]) - static_cast<int>(right[i]);
  }
  return 0;
}

size_t strLen(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

// Stops at the first difference or at the end of a, so "ab" against "abc" gives 0 - 99 = -99.
int strCmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(static_cast<unsigned char>(*a)) - static_cast<int>(static_cast<unsigned char>(*b));
}

size_t strCopy(char* destination, const char* source, size_t size) {
  if (size == 0) return 0;
  size_t i = 0;
  // One place is kept for the terminator: size 4 and "abcdef" store "abc" and return 3.
  for (; i + 1 < size && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
  return i;
}

} // namespace nQX9713K000::nQXAPAL000
