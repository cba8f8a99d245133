/*
 * Checks a fixed-capacity array and a string that allocates exactly what it needs. The array's
 * insertion merely moves the tail, leaving the caller to fill the gap and raise the size, and an
 * overflow ends the process, which the death tests observe. The string tests follow capacity and
 * request size through assignments, then make a reservation fail and check that the old text
 * survives.
 */
#include "platform/containers/platform_containers.h"

#include <string>
#include <vector>

#include "container_support.h"

namespace {

using nQX9713K000::nQXAPAL000::tArray;
using nQX9713K000::nQXAPAL000::tBasicString;
using qxtest::tExtendedStatus;
using qxtest::tStatus;

class PlatformContainersTest : public qxtest::ContainerTest {};

TEST_F(PlatformContainersTest, ArrayOpensGapsForTheCaller) {
  tArray<unsigned char, 256ul> path;
  // 256 bytes of elements plus an 8-byte size.
  EXPECT_EQ(sizeof(path), 264u);
  path._insert(0, 2);
  path[0] = 1;
  path[1] = 2;
  // The size must be raised before the next insertion, which uses it to know how much of the tail
  // to move.
  path._size += 2;
  path._insert(1, 3);
  EXPECT_EQ(path[4], 2) << "2 moved up by three";
  EXPECT_EQ(path.size(), 2u) << "the caller sets the size";
  for (int i = 1; i <= 3; ++i) path[i] = static_cast<unsigned char>(10 + i);
  path._size += 3;
  EXPECT_EQ(std::vector<unsigned char>(path.data(), path.data() + path.size()),
            (std::vector<unsigned char>{1, 11, 12, 13, 2}));
  // Up to the last byte.
  path._insert(path.size(), 251);
  path._size += 251;
  EXPECT_EQ(path.size(), 256u);
  // The test never wrote to this gap, which took the size from 5 to 256, and its last byte still
  // reads 0.
  EXPECT_EQ(path[255], 0);
}

using PlatformContainersDeathTest = PlatformContainersTest;

TEST_F(PlatformContainersDeathTest, ArrayOverflowIsAFatalAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tArray<unsigned char, 256ul> path;
  // Not constants, so the compiler does not look down the refused path.
  volatile uint64_t two = 2, huge = UINT64_MAX - 5;
  path._size = 255;
  // 255 + 2 is 257, one past the capacity.
  EXPECT_DEATH(path._insert(255, two), "tArray");
  path._size = 10;
  // 10 + huge wraps round to 4, which would pass a plain comparison with 256, yet the call must be
  // refused.
  EXPECT_DEATH(path._insert(0, huge), "_size\\+n <= kMaxSize");
}

std::string text(const tBasicString<char>& s) { return s.data() == nullptr ? "" : std::string(s.data(), s.size()); }

TEST_F(PlatformContainersTest, StringAssignmentReservesExactly) {
  tStatus status;
  tBasicString<char> s;
  EXPECT_EQ(s.data(), nullptr);
  // Assigning nothing to a fresh string needs no buffer, so data stays null.
  s.assign("", status);
  EXPECT_EQ(s.data(), nullptr);
  s.reserve(4);
  EXPECT_EQ(s.capacity(), 4u);
  EXPECT_EQ(kalsim::heap::lastRequestSize(), 5u + 16u) << "exactly n + 1 bytes behind the operator new header";
  s.assign("abc", status);
  EXPECT_EQ(text(s), "abc");
  EXPECT_EQ(s.data()[3], '\0');
  s.assign("0123456789", status);
  EXPECT_EQ(s.capacity(), 10u);
  EXPECT_EQ(kalsim::heap::lastRequestSize(), 11u + 16u);
  EXPECT_EQ(text(s), "0123456789");
  EXPECT_EQ(s.data()[10], '\0');
  // An emptied string keeps its buffer and gets a terminator at the front, unlike the fresh one
  // above.
  s.assign("", status);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.data()[0], '\0');
  EXPECT_EQ(s.capacity(), 10u);
  s.assign("xy", status);
  EXPECT_EQ(text(s), "xy");
  EXPECT_EQ(status.getCode(), 0);

  tStatus failed = failedStatus();
  s.assign("a much longer text", failed);
  EXPECT_EQ(text(s), "xy");
  EXPECT_EQ(s.capacity(), 10u);
}

TEST_F(PlatformContainersTest, AFailedReservationIsReportedByAssign) {
  tStatus status;
  tBasicString<char> s;
  s.assign("path", status);
  const char* data = s.data();
  tExtendedStatus exhausted;
  failNextAllocation();
  // 13 characters do not fit the capacity of 4, so the assignment must allocate and meets the
  // armed failure.
  s.assign("a longer path", exhausted);
  expectMemoryFull(exhausted, "deps/qxapal/includes/qxapal/protons/containers/tBasicString", 1641);
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(text(s), "path");
  EXPECT_EQ(s.data(), data);

  // A later assignment that succeeds reports success.
  tStatus again;
  s.assign("p2", again);
  EXPECT_EQ(again.getCode(), 0);
  EXPECT_FALSE(s.failed());
  EXPECT_EQ(text(s), "p2");

  tBasicString<char> t;
  // The terminator's extra byte would wrap the request to 0, so the reservation has to fail
  // instead.
  t.reserve(SIZE_MAX);
  EXPECT_TRUE(t.failed());
  EXPECT_EQ(t.capacity(), 0u);
}

} // namespace
