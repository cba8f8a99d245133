// User buffers, user memory maps and notifiers on their own.
#include <cstring>

#include "device_fixture.h"

namespace devtest {
namespace {

using kalsim::user::address;

// Checks the bounds, error translation and resource handling of the objects that carry data
// between the framework and user mode. Buffers are built straight over local arrays; maps are
// reached through a started device whose mapper function the test sets before it asks the file for
// a mapping; notifiers send to a simulated port that their fixture opens. Failures are injected by
// arming a fault point just before the call that should meet it. An error stays in its status and
// stops later copies, so a fresh status is used where a call has to run after a failure.
class UserBufferTest : public qxtest::PlatformTest {};

// A request-derived offset and size never reach past the caller's buffer.
TEST_F(UserBufferTest, rangesOutsideTheBufferAreRefused) {
  uint8_t memory[16];
  // Each byte holds its own index, so a moved or overwritten byte gives itself away.
  for (int i = 0; i < 16; ++i) memory[i] = static_cast<uint8_t>(i);
  // Only half of the real array is declared, so an overrun would land in memory the test can
  // inspect.
  const tUserBuffer buffer(tEventDescriptor(), address(memory), 8); // the caller's buffer is 8 bytes
  // Offset plus size must stay within 8: 4 + 4 fits, 7 + 2 reaches 9. An empty range fits at the
  // end, 8 + 0, but not beyond it, 9 + 0. The huge values catch careless arithmetic: 2^64 - 1 plus
  // 2 wraps to 1, and 2^32 + 4 cut to 32 bits becomes 4, both of which would seem to fit.
  struct {
    uint64_t offset;
    uint64_t size;
    bool fits;
  } const cases[] = {{0, 8, true},         {4, 4, true},  {8, 0, true},
                     {0, 9, false},        {7, 2, false}, {9, 0, false},
                     {~uint64_t{0}, 2, false}, {2, ~uint64_t{0}, false}, {0, (uint64_t{1} << 32) + 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size);
    uint8_t copy[16] = {};
    tStatus readStatus;
    buffer.read(c.offset, copy, c.size, readStatus);
    EXPECT_EQ(readStatus.getCode(), c.fits ? int64_t{0} : int64_t{kStatusInvalidParameter});
    if (c.fits && c.size != 0) {
      EXPECT_EQ(copy[0], memory[c.offset]);
    }
    const uint8_t source[16] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    tStatus writeStatus;
    buffer.write(c.offset, source, c.size, writeStatus);
    EXPECT_EQ(writeStatus.getCode(), c.fits ? int64_t{0} : int64_t{kStatusInvalidParameter});
    EXPECT_EQ(memory[8], 8); // beyond the buffer: never touched
    // Restores the pattern after a write that fitted, so that no case depends on the one before.
    for (int i = 0; i < 16; ++i) memory[i] = static_cast<uint8_t>(i);
  }
}

// The kernel layer copies at most 2^32 - 1 bytes at a time: a larger copy is refused, not cut.
TEST_F(UserBufferTest, copiesOf4GiBOrMoreAreRefused) {
  uint8_t memory[16] = {};
  const tUserBuffer huge(tEventDescriptor(), address(memory), (uint64_t{1} << 33)); // as the caller declares it
  // All three lie inside the declared 8 GiB, so it is not the range check that refuses them. Cut
  // to 32 bits they would become 0, 4 and 2^32 - 1.
  for (uint64_t size : {uint64_t{1} << 32, (uint64_t{1} << 32) + 4, (uint64_t{1} << 33) - 1}) {
    SCOPED_TRACE(size);
    uint8_t copy[16] = {};
    tStatus readStatus;
    huge.read(0, copy, size, readStatus);
    EXPECT_EQ(readStatus.getCode(), kStatusInvalidParameter);
    const uint8_t source[16] = {0xEE, 0xEE, 0xEE, 0xEE};
    tStatus writeStatus;
    huge.write(0, source, size, writeStatus);
    EXPECT_EQ(writeStatus.getCode(), kStatusInvalidParameter);
    EXPECT_EQ(memory[0], 0);
  }
  // Zero calls show that the refusal comes before the kernel layer is asked, not from a copy that
  // failed.
  EXPECT_EQ(kalsim::faults::calls(kalsim::FaultPoint::CopyFromCaller), 0u);
  EXPECT_EQ(kalsim::faults::calls(kalsim::FaultPoint::CopyToCaller), 0u);
  // A copy within those limits still goes through.
  tStatus fits;
  uint8_t copy[16] = {};
  huge.read(0, copy, 4, fits);
  EXPECT_EQ(fits.getCode(), 0);
}

TEST_F(UserBufferTest, failedCopiesSetTheTranslatedCodeAndAnErrorStopsThem) {
  uint8_t memory[4] = {1, 2, 3, 4};
  const tUserBuffer buffer(tEventDescriptor(), address(memory), 4);
  uint8_t copy[4] = {};
  // The fault is armed with a kernel code, and the status must hold the framework's counterpart. A
  // read meets the copy from the caller, a write the copy to the caller.
  kalsim::faults::failNth(kalsim::FaultPoint::CopyFromCaller, 1, nQXKAL_kStatusInvalidParameter);
  tStatus status;
  buffer.read(0, copy, 4, status);
  EXPECT_EQ(status.getCode(), kStatusInvalidParameter);
  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1, nQXKAL_kStatusTimeout);
  tStatus writeStatus;
  buffer.write(0, copy, 4, writeStatus);
  EXPECT_EQ(writeStatus.getCode(), kStatusTimeout);
  // With an error already held nothing is copied.
  const uint64_t calls = kalsim::faults::calls(kalsim::FaultPoint::CopyFromCaller);
  // This status still holds the error of the first read, so the number of copies must not move.
  buffer.read(0, copy, 4, status);
  EXPECT_EQ(kalsim::faults::calls(kalsim::FaultPoint::CopyFromCaller), calls);
}

class UserMemoryMapTest : public TransportTest {};

TEST_F(UserMemoryMapTest, physicalRangesMustBePageAligned) {
  ASSERT_EQ(file.open("qxtest_main"), 0);
  // Two full pages from a page boundary give 2 pages, and a single byte is rounded up to 1. The
  // last address lies 0x800, half a page, past a boundary and is refused. Cache mode 1 comes out
  // as uncached, mode 0 does not.
  struct {
    uint64_t address;
    uint64_t size;
    uint32_t cacheMode;
    int32_t result;
    uint64_t pages;
    bool uncached;
  } const cases[] = {{0xE0000000, 8192, 1, 0, 2, true},
                     {0xE0001000, 1, 0, 0, 1, false},
                     {0xE0000800, 4096, 1, -51009, 0, false}};
  for (const auto& c : cases) {
    // The mapper runs inside file.map, while the case it refers to is still in scope.
    device->mapper = [&](const tEventDescriptor&, tUserMemoryMap& map, tStatus& status) {
      map.mapPhysicalAddress(c.address, c.size, c.cacheMode, status);
    };
    uint64_t id = 0;
    // The size asked for here stays 8192 in each case; the pages mapped follow the size the mapper
    // passes, as the one-byte case shows.
    EXPECT_EQ(file.map(8192, 0, 0, &id), c.result);
    if (c.result != 0) continue;
    const auto ranges = file.mappedRanges(id);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_TRUE(ranges[0].physical);
    EXPECT_EQ(ranges[0].physicalAddress, c.address);
    EXPECT_EQ(ranges[0].pageCount, c.pages);
    EXPECT_EQ(ranges[0].uncached, c.uncached);
    file.unmap(id);
  }
}

TEST_F(UserMemoryMapTest, refusalOfTheKernelLayerIsTranslated) {
  ASSERT_EQ(file.open("qxtest_main"), 0);
  device->mapper = [&](const tEventDescriptor&, tUserMemoryMap& map, tStatus& status) {
    map.mapPhysicalAddress(0xE0000000, 4096, 0, status);
  };
  kalsim::faults::failNth(kalsim::FaultPoint::UserMapping, 1, nQXKAL_kStatusMemoryFull);
  uint64_t id = 0;
  // The code makes a round trip: translated into the framework's status inside the map call, then
  // back for the file.
  EXPECT_EQ(file.map(4096, 0, 0, &id), nQXKAL_kStatusMemoryFull);
}

// ---- The notifier ----------------------------------------------------------------------------------

class NotifierTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    qxtest::PlatformTest::SetUp();
    port = kalsim::user::openPort();
  }
  void TearDown() override {
    // Each test must have sent or freed the reserved buffer by now. Messages still waiting in the
    // port do not count as held.
    EXPECT_EQ(kalsim::user::heldSocketBuffers(), 0u);
    kalsim::user::closePort(port);
    qxtest::PlatformTest::TearDown();
  }
  uint32_t port = 0;
};

TEST_F(NotifierTest, shutdownOfANotifierNeverInitialisedSendsNothing) {
  tIONotifier notifier;
  EXPECT_EQ(notifier.shutdown(), 0);
  EXPECT_EQ(kalsim::user::pending(port), 0u);
}

TEST_F(NotifierTest, initialisationWithoutABufferFails) {
  tIONotifier notifier;
  // initialize reserves the buffer for the final message in advance, and the fault hits that
  // allocation.
  kalsim::faults::failNth(kalsim::FaultPoint::SocketBuffer, 1);
  tStatus status;
  notifier.initialize({5, port}, status);
  EXPECT_EQ(status.getCode(), kStatusMemoryFull);
  // A failed initialisation leaves the notifier as if it had not been tried, with no listener
  // taken.
  EXPECT_FALSE(notifier.isInitialized());
  EXPECT_EQ(notifier.getPort(), 0u);
}

TEST_F(NotifierTest, eventWithoutABufferOrAFailedSendKeepsNothing) {
  tIONotifier notifier;
  tStatus status;
  notifier.initialize({5, port}, status);
  ASSERT_TRUE(status.isClean());
  // Armed after initialize, so it hits the event's own buffer and not the reserved one.
  kalsim::faults::failNth(kalsim::FaultPoint::SocketBuffer, 1);
  tStatus noBuffer;
  notifier.notify("x", 1, noBuffer);
  EXPECT_EQ(noBuffer.getCode(), kStatusMemoryFull);
  // Now the buffer is obtained and the send fails, so the event's buffer has to be gone afterwards
  // as well.
  kalsim::faults::failNth(kalsim::FaultPoint::SocketSend, 1, nQXKAL_kStatusBusy);
  tStatus failed;
  notifier.notify("x", 1, failed);
  EXPECT_EQ(failed.getCode(), kStatusKernelBusy);
  EXPECT_EQ(kalsim::user::heldSocketBuffers(), 1u); // only the reserved one
  EXPECT_EQ(kalsim::user::pending(port), 0u);
  notifier.shutdown();
}

TEST_F(NotifierTest, finalMessageThatCannotBeSentFreesTheReservedBuffer) {
  tIONotifier notifier;
  tStatus status;
  notifier.initialize({5, port}, status);
  // The send that fails is that of the reserved buffer; the count in TearDown shows that it was
  // freed all the same.
  kalsim::faults::failNth(kalsim::FaultPoint::SocketSend, 1);
  // shutdown takes no status, so it returns the kernel layer's code directly.
  EXPECT_EQ(notifier.shutdown(), nQXKAL_kStatusKernelFailure);
  EXPECT_FALSE(notifier.isInitialized());
  EXPECT_EQ(notifier.getPort(), 0u);
}

TEST_F(NotifierTest, secondInitialisationKeepsOneReservedBufferAndTakesTheNewListener) {
  tIONotifier notifier;
  tStatus status;
  notifier.initialize({5, port}, status);
  const uint32_t second = kalsim::user::openPort();
  // A second reservation would raise the held count to 2; instead the buffer is kept and only the
  // cookie and port change.
  notifier.initialize({6, second}, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(kalsim::user::heldSocketBuffers(), 1u);
  EXPECT_EQ(notifier.getCookie(), 6u);
  notifier.shutdown();
  EXPECT_EQ(kalsim::user::pending(second), 1u);
  // The replaced listener gets no final message.
  EXPECT_EQ(kalsim::user::pending(port), 0u);
  kalsim::user::closePort(second);
}

TEST_F(NotifierTest, aWarningInTheCallersStatusStillTakesTheListenerAndStays) {
  tIONotifier notifier;
  tStatus status;
  // Set before the call: initialize has to go on despite it and must not overwrite it with
  // success, or the caller would lose the warning.
  status.setCode(34816, "test", "objects_test", __LINE__);
  notifier.initialize({5, port}, status);
  EXPECT_EQ(status.getCode(), 34816);
  EXPECT_TRUE(notifier.isInitialized());
  EXPECT_EQ(notifier.getCookie(), 5u);
  EXPECT_EQ(notifier.getPort(), port);
  notifier.shutdown();
  EXPECT_EQ(kalsim::user::pending(port), 1u);
}

TEST_F(NotifierTest, aListenerThatIsGoneRefusesEvents) {
  tIONotifier notifier;
  tStatus status;
  notifier.initialize({5, port}, status);
  // The notifier is not told of this and learns it only from the send that fails.
  kalsim::user::closePort(port);
  tStatus send;
  notifier.notify("abc", 3, send);
  EXPECT_EQ(send.getCode(), kStatusNotPresent);
  // Still needed, because the reserved buffer is held whether or not anyone listens.
  notifier.shutdown();
}

} // namespace
} // namespace devtest
