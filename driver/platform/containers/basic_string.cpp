/*
 * Provides the character comparison behind BasicString::compare and the instantiation of the char
 * string that the header declares extern.
 */
#include "platform/containers/basic_string.h"

namespace qxhtl {

int compareCounted(const char* chars, unsigned long pos, unsigned long count, const char* other,
                   unsigned long otherCount) {
  const char* const left = chars + pos;
  const unsigned long common = count < otherCount ? count : otherCount;
  // An empty range is never read, so its pointer may be null.
  for (unsigned long index = 0; index < common; ++index) {
    const signed char a = static_cast<signed char>(left[index]);
    const signed char b = static_cast<signed char>(other[index]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (count == otherCount) return 0;
  return count < otherCount ? -1 : 1;
}

template class BasicString<char, CharTraits<char>, apal::Allocator<char> >;

} // namespace qxhtl
