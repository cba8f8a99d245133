/*
 * Exercises the String class through construction, growth, editing in place, comparison, and calls
 * made with failing memory or a failed status. The simulated heap is shared state: tests read its
 * last request and last freed block, and arm a refusal right before the call that should meet it.
 * Contents are checked by copying them into a std::string, while the terminator is checked
 * separately. Capacity leaves out the terminator, so 127 characters go with a 128-byte request.
 */
#include "platform/containers/basic_string.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "container_support.h"

namespace {

using qxhtl::String;
using qxtest::kAllocatorFile;
using qxtest::kMemoryFile;
using qxtest::tExtendedStatus;
using qxtest::tStatus;

class StringTest : public qxtest::ContainerTest {};

// A default or unbuilt String has null data, which becomes an empty std::string here. Otherwise
// size() decides the length, so a wrong size shows up even when the terminator is in the right
// place.
std::string text(const String& s) { return s.data() == nullptr ? std::string() : std::string(s.data(), s.size()); }

// ASSERT_NE returns from this helper only, not from the calling test, but that is enough to keep
// the next line from reading through null.
void expectTerminated(const String& s) {
  ASSERT_NE(s.data(), nullptr);
  EXPECT_EQ(s.data()[s.size()], '\0');
}

TEST_F(StringTest, ConstructorsAlwaysTakeAtLeast128Bytes) {
  tStatus status;
  const String empty("", status);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.capacity(), 127u);
  EXPECT_EQ(kalsim::heap::lastRequestSize(), 128u);
  expectTerminated(empty);

  // Above the minimum the buffer fits exactly: 300 characters plus the terminator make 301 bytes,
  // with no spare room.
  const std::string long300(300, 'q');
  const String big(long300.c_str(), status);
  EXPECT_EQ(big.capacity(), 300u);
  EXPECT_EQ(kalsim::heap::lastRequestSize(), 301u);
  EXPECT_EQ(text(big), long300);
  expectTerminated(big);

  const String counted("abcdef", 3, status);
  EXPECT_EQ(text(counted), "abc");
  expectTerminated(counted);

  const String copy(big, status);
  EXPECT_EQ(text(copy), long300);
  EXPECT_NE(copy.data(), big.data());
  // Copying a String that has no buffer still allocates the minimum one, whereas default
  // construction leaves data null and capacity 0.
  const String copyOfDefault(String(), status);
  EXPECT_EQ(copyOfDefault.capacity(), 127u);
  expectTerminated(copyOfDefault);

  const String unset;
  EXPECT_EQ(unset.data(), nullptr);
  EXPECT_EQ(unset.capacity(), 0u);
  EXPECT_EQ(status.getCode(), 0);

  // With a status already in error the constructors build nothing, so the object looks like a
  // default String.
  tStatus failed = failedStatus();
  const String notBuilt("abc", failed);
  EXPECT_EQ(notBuilt.size(), 0u);
  EXPECT_EQ(notBuilt.data(), nullptr);
  const String notCopied(big, failed);
  EXPECT_EQ(notCopied.data(), nullptr);

  // One pass for each constructor that allocates. The refusal is armed again every time because it
  // covers just the next allocation.
  for (int which = 0; which < 3; ++which) {
    tExtendedStatus exhausted;
    failNextAllocation();
    const String s = which == 0 ? String("abc", exhausted) : which == 1 ? String("abc", 2, exhausted) : String(big, exhausted);
    expectMemoryFull(exhausted, kMemoryFile, 594);
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_EQ(s.size(), 0u);
  }
}

// startSize characters are put into a buffer of the given capacity, then appended more follow.
// startSize must not exceed capacity, or the first append would already grow the buffer.
struct GrowthCase {
  size_t startSize;
  size_t capacity;
  size_t appended;
  size_t expectedCapacity;
};

// The new capacity is the larger of the needed size and the old capacity plus half of it, rounded
// down. From 127, a need of 128 gives 127 + 63 = 190, while a need of 527 gives 527.
TEST_F(StringTest, AppendingGrowsByHalfUnlessMoreIsNeeded) {
  const GrowthCase cases[] = {
      {120, 127, 20, 190},  // 127 + 63 beats 140
      {190, 200, 100, 300}, // 200 + 100 meets 290
      {100, 127, 27, 127},  // fits
      {100, 127, 28, 190},
      {127, 127, 400, 527}, // more than half again
  };
  for (const GrowthCase& c : cases) {
    tStatus status;
    String s;
    s.reserve(c.capacity, status);
    ASSERT_EQ(s.capacity(), c.capacity);
    const std::string start(c.startSize, 's');
    s.append(start.data(), start.data() + start.size(), status);
    const std::string more(c.appended, 'm');
    s.append(more.data(), more.data() + more.size(), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(s.capacity(), c.expectedCapacity) << c.startSize << "+" << c.appended;
    EXPECT_EQ(text(s), start + more);
    expectTerminated(s);
  }
  tStatus status;
  String small;
  // Even a request for one character gets the 127-character minimum.
  small.reserve(1, status);
  EXPECT_EQ(small.capacity(), 127u);
  small.reserve(100, status);
  EXPECT_EQ(small.capacity(), 127u) << "enough room: no new buffer";
}

TEST_F(StringTest, AppendingAPieceOfItselfSurvivesTheMove) {
  tStatus status;
  const std::string base = std::string("hello") + std::string(120, '.');
  String s(base.c_str(), status);
  ASSERT_EQ(s.capacity(), 127u);
  const char* before = s.data();
  // The source lies in the buffer being replaced, so its five characters must be copied before
  // that buffer is freed.
  s.append(s.data(), s.data() + 5, status); // 130 > 127: the buffer moves
  EXPECT_NE(s.data(), before);
  EXPECT_EQ(text(s), base + "hello");
  s.append(s.data() + 1, s.data() + 4, status); // in place
  EXPECT_EQ(text(s), base + "hello" + "ell");
  // An empty range at the terminator must add nothing.
  s.append(s.data() + s.size(), s.data() + s.size(), status);
  EXPECT_EQ(text(s), base + "helloell");
  expectTerminated(s);
}

TEST_F(StringTest, EraseResizeAndAssign) {
  tStatus status;
  String s("abcdef", status);
  // The count is limited to what follows the position: 100 is cut to 4. A position equal to the
  // size, as in the next erase, removes nothing.
  s.erase(2, 100);
  EXPECT_EQ(text(s), "ab");
  expectTerminated(s);
  String t("abcdef", status);
  t.erase(6, 1);
  EXPECT_EQ(text(t), "abcdef");
  t.erase(1, 2);
  EXPECT_EQ(text(t), "adef");
  expectTerminated(t);

  String r("ab", status);
  r.resize(5, 'x', status);
  EXPECT_EQ(text(r), "abxxx");
  expectTerminated(r);
  String q("abc", status);
  q.resize(1, 'x', status);
  EXPECT_EQ(text(q), "a");
  expectTerminated(q);
  // 200 is more than 127 + 63 = 190, so the needed size wins.
  q.resize(200, 'y', status);
  EXPECT_EQ(q.capacity(), 200u);
  EXPECT_EQ(text(q), "a" + std::string(199, 'y'));

  String a("abc", status);
  // Assigning nothing keeps the existing buffer and just moves the terminator to the front.
  a.assign("xyz", 0, status);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.data()[0], '\0');
  EXPECT_EQ(a.capacity(), 127u);
  a.assign("hello world", 5, status);
  EXPECT_EQ(text(a), "hello");
  expectTerminated(a);
  // Source and destination overlap by two characters, so the copy must cope with overlap.
  a.assign(a.data() + 1, 3, status);
  EXPECT_EQ(text(a), "ell");

  const std::string long300(300, 'z');
  const char* old = a.data();
  a.assign(long300.data(), 300, status);
  EXPECT_EQ(a.capacity(), 300u);
  EXPECT_EQ(kalsim::heap::lastFreed(), old) << "the old buffer is returned";
  EXPECT_EQ(text(a), long300);

  // Without a buffer, an empty assign has nothing to terminate and does not allocate.
  String d;
  d.assign("", 0, status);
  EXPECT_EQ(d.data(), nullptr);
  EXPECT_EQ(status.getCode(), 0);
}

// Every allocating operation tried with the heap refusing: -52000, the string unchanged.
TEST_F(StringTest, ExhaustionLeavesTheStringAsItWas) {
  tStatus status;
  // 127 characters fill the minimum buffer exactly, so each operation below has to ask the heap
  // for more.
  String s(std::string(127, 'a').c_str(), status);
  const std::string start = text(s);
  const std::string extra(50, 'b');
  const std::vector<std::function<void(tStatus&)>> operations = {
      [&](tStatus& st) { s.append(extra.data(), extra.data() + extra.size(), st); },
      [&](tStatus& st) { s.reserve(500, st); },
      [&](tStatus& st) { s.resize(300, 'c', st); },
      [&](tStatus& st) { s.assign(std::string(400, 'd').c_str(), 400, st); },
  };
  for (size_t i = 0; i < operations.size(); ++i) {
    const char* data = s.data();
    tExtendedStatus exhausted;
    failNextAllocation();
    operations[i](exhausted);
    expectMemoryFull(exhausted, kMemoryFile, 594);
    EXPECT_EQ(text(s), start) << i;
    EXPECT_EQ(s.capacity(), 127u);
    EXPECT_EQ(s.data(), data);
    expectTerminated(s);
  }
  kalsim::faults::clearAll();

  // Sizes that cannot be represented are refused by the allocator, hence the other file and line.
  // Here 127 + (SIZE_MAX - 10) would wrap to 116 and seem to fit; in the reserve, SIZE_MAX plus
  // the terminator would wrap to 0.
  tExtendedStatus overflow;
  s.append(extra.data(), extra.data() + (SIZE_MAX - 10), overflow);
  expectMemoryFull(overflow, kAllocatorFile, 32);
  tExtendedStatus reserveOverflow;
  s.reserve(SIZE_MAX, reserveOverflow);
  expectMemoryFull(reserveOverflow, kAllocatorFile, 32);
  EXPECT_EQ(text(s), start);
}

// erase takes no status and therefore still works. Even the shrinking resize, which needs no
// memory, is refused.
TEST_F(StringTest, AStatusInErrorStopsGrowthButNotErase) {
  tStatus status;
  String s("abcdef", status);
  tStatus failed = failedStatus();
  s.append("xyz", "xyz" + 3, failed);
  s.resize(10, 'q', failed);
  s.resize(2, 'q', failed);
  s.assign("zz", 2, failed);
  EXPECT_EQ(text(s), "abcdef");
  s.reserve(100, failed); // room enough: returns at once
  s.reserve(1000, failed);
  EXPECT_EQ(s.capacity(), 127u);
  s.erase(0, 2);
  EXPECT_EQ(text(s), "cdef");
  EXPECT_EQ(failed.getCode(), -1);

  tStatus warning = warningStatus();
  s.append("gh", "gh" + 2, warning);
  EXPECT_EQ(text(s), "cdefgh");
}

// As signed values \xE9 is -23 and sorts before 'a' (97), and \x80 is -128 and sorts below \x7F
// (127). std::string would order these pairs the other way round.
TEST_F(StringTest, ComparisonTreatsCharactersAsSigned) {
  tStatus status;
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } const cases[] = {
      {"abc", "abd", -1}, {"ab", "abc", -1}, {"b", "a", 1},   {"same", "same", 0},
      {"\xE9", "a", -1},  {"a", "\xE9", 1},  {"", "", 0},      {"", "a", -1},
      {"\x7F", "\x80", 1},
  };
  for (const Case& c : cases) {
    const String a(c.a, status), b(c.b, status);
    EXPECT_EQ(a.compare(b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(b.compare(a), -c.expected);
    EXPECT_EQ(a < b, c.expected < 0);
    EXPECT_EQ(qxhtl::compareCounted(c.a, 0, std::strlen(c.a), c.b, std::strlen(c.b)), c.expected);
  }
  // The arguments are position and count in this string, then the same for the other. From
  // position 2, a count of 100 is cut to "abcxx", which beats its prefix "abc"; position 7 equals
  // the size and gives an empty piece.
  const String hay("xxabcxx", status), needle("abc", status);
  EXPECT_EQ(hay.compare(2, 3, needle, 0, 3), 0);
  EXPECT_EQ(hay.compare(2, 100, needle, 0, 100), 1) << "counts are limited to what is there";
  EXPECT_EQ(hay.compare(2, 2, needle, 0, 3), -1);
  EXPECT_EQ(hay.compare(7, 5, needle, 3, 0), 0);
  EXPECT_EQ(qxhtl::compareCounted("xxabc", 2, 3, "abc", 3), 0);
  EXPECT_EQ(String().compare(String()), 0);
}

} // namespace
