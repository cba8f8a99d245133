// The request transport: user mode opens the registered interface and sends requests through the
// driver record's callbacks, as the kernel layer delivers them.
#include <cstring>

#include "device_fixture.h"
#include "kalsim/dma.h"
#include "platform/dma/dma_configuration.h"

namespace devtest {
namespace {

using kalsim::user::address;
using kalsim::user::RequestDescriptor;

// Drives requests from a simulated user-mode file through the driver record's callbacks to the
// interface's decoder and back. Unless a test replaces it, the decoder is echo, which copies the
// input in, reverses it and copies it out, so both directions and the returned count can be
// checked. The notifier fixture adds a port for messages, and the map tests install a mapper in
// the device. Copy faults count from the moment they are armed, so a test picks the failing copy
// by its place in a request: the descriptor comes in first, the decoder's input second.
constexpr uint32_t kEchoCode = 0x1234;

// Checks the sizes, reads the input under an operation reference and writes it back reversed.
uint64_t echo(TestDevice* device, const tEventDescriptor& descriptor, uint64_t in, uint64_t inSize, uint64_t out,
              uint64_t outSize, tStatus& status) {
  tUserBuffer input(descriptor, in, inSize);
  tUserBuffer output(descriptor, out, outSize);
  uint8_t bytes[64] = {};
  // The local array limits the input to 64 bytes. An output shorter than the input is refused as
  // well, so 2 bytes in with room for 1 out fails before anything is copied.
  if (inSize > sizeof bytes || outSize < inSize) {
    status.setCode(kStatusInvalidParameter, kComponentName, "deps/test", 1);
    return 0;
  }
  if (!device->acquireOperation(descriptor.getSession(), status, tDeviceCore::kWaitForever)) return 0;
  // An error from the read stays in status and stops the write, so one look at the end covers
  // both.
  input.read(0, bytes, inSize, status);
  std::reverse(bytes, bytes + inSize);
  output.write(0, bytes, inSize, status);
  // Reached on each path after the acquire; a reference left behind would keep the session's close
  // waiting.
  device->releaseOperation(descriptor.getSession());
  // The value returned becomes the byte count the caller sees, so a failed copy must report 0.
  return status.isFatal() ? 0 : inSize;
}

class Transport : public TransportTest {
protected:
  void SetUp() override {
    TransportTest::SetUp();
    // Records what arrived before echoing, so a test can compare the code and session with what it
    // sent.
    device->main.decoder = [this](const tEventDescriptor& d, uint32_t code, uint64_t in, uint64_t inSize, uint64_t out,
                                  uint64_t outSize, tStatus& status) -> uint64_t {
      lastCode = code;
      lastSession = d.getSession();
      return echo(device, d, in, inSize, out, outSize, status);
    };
    ASSERT_EQ(file.open("qxtest_main"), 0);
  }
  uint32_t lastCode = 0;
  tSession* lastSession = nullptr;
};

TEST_F(Transport, openReplacesTheContextWithASessionOfTheInterface) {
  // The file's context is the session that createSession returned when the interface was opened.
  auto* session = static_cast<tSession*>(file.context());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->getInterface(), &device->main);
  EXPECT_EQ(device->getOpenCount(), 1u);
  file.close();
  EXPECT_EQ(device->getOpenCount(), 0u);
  EXPECT_EQ(device->liveSessions, 0);
}

TEST_F(Transport, requestReachesTheDecoderAndCountsTheOutput) {
  const uint8_t input[4] = {1, 2, 3, 4};
  uint8_t output[8] = {};
  uint32_t bytes = 0;
  EXPECT_EQ(file.request(kEchoCode, input, 4, output, 8, &bytes), 0);
  // Counts the bytes echoed, not the 8 the output has room for. Reversed, the 4 comes first.
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(lastCode, kEchoCode);
  EXPECT_EQ(lastSession, file.context());
  EXPECT_EQ(output[0], 4);
  EXPECT_EQ(output[3], 1);
}

TEST_F(Transport, bytesReturnedIsWrittenBackOnlyWhenNonzero) {
  uint8_t output[8] = {};
  // A pattern no request here returns, so an untouched field can be told from a written count.
  uint32_t bytes = 0xDEADBEEF;
  EXPECT_EQ(file.request(kEchoCode, nullptr, 0, output, 8, &bytes), 0);
  EXPECT_EQ(bytes, 0xDEADBEEFu); // no output: the caller's field is left alone

  const uint8_t input[2] = {7, 9};
  bytes = 0xDEADBEEF;
  EXPECT_EQ(file.request(kEchoCode, input, 2, output, 8, &bytes), 0);
  EXPECT_EQ(bytes, 2u);

  // A failed request produces nothing, so the field stays.
  bytes = 0xDEADBEEF;
  EXPECT_EQ(file.request(kEchoCode, input, 2, output, 1, &bytes), -51009);
  EXPECT_EQ(bytes, 0xDEADBEEFu);
}

TEST_F(Transport, onlyTheFourBytesOfTheCountAreWrittenBack) {
  const uint8_t input[3] = {1, 2, 3};
  uint8_t output[3] = {};
  // Built by hand instead of through file.request, so that the field after the count can carry a
  // pattern. Writing the count back as 8 bytes would wipe it.
  RequestDescriptor descriptor{address(input), address(output), 3, 3, 0, 0xA5A5A5A5};
  EXPECT_EQ(file.ioctl(kEchoCode, address(&descriptor)), 0);
  EXPECT_EQ(descriptor.bytesReturned, 3u);
  EXPECT_EQ(descriptor.reserved, 0xA5A5A5A5u);
  EXPECT_EQ(descriptor.inAddress, address(input));
}

TEST_F(Transport, descriptorThatCannotBeCopiedInReturnsTheKernelCodeAndRunsNothing) {
  const int before = device->main.decoded;
  // The descriptor is the first copy of a request. Its failure code comes back unchanged, and the
  // decoder is not reached.
  kalsim::faults::failNth(kalsim::FaultPoint::CopyFromCaller, 1, -51409);
  uint8_t output[4] = {};
  EXPECT_EQ(file.request(kEchoCode, nullptr, 0, output, 4), -51409);
  // The armed fault was used up by the request above, so this refusal is due to the zero address
  // itself.
  EXPECT_EQ(file.ioctl(kEchoCode, 0), nQXKAL_kStatusInvalidParameter); // no descriptor at all
  EXPECT_EQ(device->main.decoded, before);
}

TEST_F(Transport, failedWriteBackOfTheCountIsIgnored) {
  const uint8_t input[2] = {1, 2};
  uint8_t output[2] = {};
  uint32_t bytes = 0;
  // The first copy to the caller is the decoder's output, the second the count.
  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 2);
  EXPECT_EQ(file.request(kEchoCode, input, 2, output, 2, &bytes), 0);
  // Still the caller's own 0 instead of 2: the output had already arrived, so losing the count
  // does not fail the request.
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(output[0], 2);
}

TEST_F(Transport, copyFailureInsideTheDecoderIsTranslated) {
  const uint8_t input[2] = {1, 2};
  uint8_t output[2] = {};
  // The first copy brings in the descriptor, the second is echo's read of the input. The kernel
  // code passes through the decoder's status and comes back as the same kernel code.
  kalsim::faults::failNth(kalsim::FaultPoint::CopyFromCaller, 2, nQXKAL_kStatusPageLockFailed);
  EXPECT_EQ(file.request(kEchoCode, input, 2, output, 2), nQXKAL_kStatusPageLockFailed);
}

// The kernel layer's copies stay inside what the caller placed, as a kernel's copies fault at the end of
// what the process mapped: nothing moves and the copy fails. Memory nobody placed is copied as given.
TEST_F(Transport, copiesStayInsideWhatTheCallerPlaced) {
  // Bytes 16 to 31 are placed below; the offsets in the cases count from the start of this block.
  std::vector<uint8_t> memory(64, 0x5A);
  struct Case {
    const char* name;
    size_t offset;
    uint32_t size;
    int32_t result;
  };
  // 24 + 8 ends at 32, just where the placed range ends, while 16 + 17 and 31 + 2 both reach 33,
  // one byte too far. Offset 40 lies outside the placed range, so no limit applies to it.
  const Case cases[] = {
      {"the whole placed range", 16, 16, 0},     {"its tail", 24, 8, 0},
      {"one byte past its end", 16, 17, -51009}, {"from its last byte on", 31, 2, -51009},
      {"memory nobody placed", 40, 8, 0},
  };
  {
    const kalsim::user::PlacedMemory placed(memory.data() + 16, 16);
    // The longer placement has to win: the 16-byte copy overruns this one but fits the other, and
    // must go through.
    const kalsim::user::PlacedMemory alsoAsOutput(memory.data() + 16, 8); // a shorter view of the same bytes
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::fill(memory.begin(), memory.end(), 0x5A);
      std::vector<uint8_t> kernel(c.size, 0xC3);
      EXPECT_EQ(nQXKAL100_replicateInboundIOControlBuffer(kernel.data(), address(memory.data() + c.offset), c.size),
                c.result);
      // The first byte is inside the placed range even in the refused cases, so 0xC3 here shows
      // that not even the part that would fit was moved.
      EXPECT_EQ(kernel[0], c.result == 0 ? 0x5A : 0xC3);
      std::fill(kernel.begin(), kernel.end(), 0xC3);
      EXPECT_EQ(nQXKAL100_replicateOutboundIOControlBuffer(address(memory.data() + c.offset), kernel.data(), c.size),
                c.result);
      // The same check the other way round: on refusal the caller's memory keeps its 0x5A.
      EXPECT_EQ(memory[c.offset], c.result == 0 ? 0xC3 : 0x5A);
    }
  }
  uint8_t kernel[17] = {};
  EXPECT_EQ(nQXKAL100_replicateInboundIOControlBuffer(kernel, address(memory.data() + 16), 17), 0); // placed no longer

  // A descriptor whose input size is beyond the input placed: the decoder's read of it fails.
  uint8_t input[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t output[8] = {};
  // Only 2 input bytes are placed, while the descriptor below claims 8.
  const kalsim::user::PlacedMemory placedInput(input, 2), placedOutput(output, 8);
  RequestDescriptor descriptor{address(input), address(output), 8, 8, 0, 0};
  const kalsim::user::PlacedMemory placedDescriptor(&descriptor, sizeof descriptor);
  EXPECT_EQ(file.ioctl(kEchoCode, address(&descriptor)), -51009);
  EXPECT_EQ(descriptor.bytesReturned, 0u);
  EXPECT_EQ(output[0], 0);
}

TEST_F(Transport, defaultDecoderReachesTheDefaultIoControl) {
  // An empty function sends TestInterface on to the framework's own decoder.
  device->main.decoder = nullptr;
  uint32_t bytes = 77;
  EXPECT_EQ(file.request(kEchoCode, nullptr, 0, nullptr, 0, &bytes), nQXKAL_kStatusNotSupported);
  EXPECT_EQ(bytes, 77u);
}

TEST_F(Transport, readAndWriteWithoutDeviceOperationsReportNothingTransferred) {
  uint8_t buffer[16];
  // Unlike the count of an ioctl, this one is written on failure too: 99 becomes 0.
  uint64_t bytes = 99;
  EXPECT_EQ(file.read(buffer, sizeof buffer, &bytes), nQXKAL_kStatusNotSupported);
  EXPECT_EQ(bytes, 0u);
  bytes = 99;
  EXPECT_EQ(file.write(buffer, sizeof buffer, &bytes), nQXKAL_kStatusNotSupported);
  EXPECT_EQ(bytes, 0u);
}

TEST_F(Transport, closeWaitsForTheSessionsOutstandingOperations) {
  auto* session = static_cast<tSession*>(file.context());
  tStatus status;
  // Stands for a request still running in the session. A timeout of 0 is enough, as the gate is
  // open.
  ASSERT_TRUE(device->acquireOperation(session, status, 0));
  std::atomic<bool> closed{false};
  // The close blocks until the reference is given back, so it needs a thread of its own.
  std::thread closer([&] {
    file.close();
    closed = true;
  });
  // Without this wait, closed could be false merely because the thread had not started yet.
  ASSERT_TRUE(kalsim::threads::waitUntilBlockedCount(1));
  EXPECT_FALSE(closed);
  // The session is marked before the close starts to wait, not after it.
  EXPECT_TRUE(session->isClosing());
  device->releaseOperation(session);
  closer.join();
  EXPECT_EQ(device->liveSessions, 0);
}

// ---- Notifiers -----------------------------------------------------------------------------------

struct Decoded {
  uint32_t kind;
  uint64_t cookie;
  uint32_t length;
  std::vector<uint8_t> payload;
};

// Splits a message into its fields: 48 bytes in all, with the cookie at 0, the length at 8 and up
// to 32 bytes of payload from 12.
Decoded decode(const kalsim::user::Message& message) {
  EXPECT_EQ(message.bytes.size(), 48u);
  Decoded decoded{message.kind, 0, 0, {}};
  std::memcpy(&decoded.cookie, message.bytes.data(), 8);
  std::memcpy(&decoded.length, message.bytes.data() + 8, 4);
  // Limited to 32, so that a wrong length cannot carry the copy past the end of the message.
  decoded.payload.assign(message.bytes.begin() + 12, message.bytes.begin() + 12 + std::min<uint32_t>(decoded.length, 32));
  return decoded;
}

class Notifiers : public Transport {
protected:
  void SetUp() override {
    Transport::SetUp();
    port = kalsim::user::openPort();
  }
  void TearDown() override {
    // Closes the file first, which destroys the session and its notifier; only then can the count
    // of reserved buffers be zero.
    Transport::TearDown();
    EXPECT_EQ(kalsim::user::heldSocketBuffers(), 0u);
    kalsim::user::closePort(port);
  }
  // Looked up anew at each call and valid only while the file is open.
  TestSession& session() { return *static_cast<TestSession*>(file.context()); }
  uint32_t port = 0;
};

TEST_F(Notifiers, createSendEventsAndDestroy) {
  ASSERT_EQ(file.createNotifier(0x1122334455667788ull, port, kNotifierId), 0);
  ASSERT_TRUE(session().notifier.isInitialized());
  // Creation reserves a buffer for later but sends nothing.
  EXPECT_EQ(kalsim::user::pending(port), 0u);

  const uint8_t full[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  // An empty event is allowed and 32 bytes fill the payload; 33 is refused and leaves nothing in
  // the port.
  struct {
    uint32_t length;
    int64_t code;
  } const cases[] = {{3, 0}, {0, 0}, {32, 0}, {33, kStatusInvalidParameter}};
  for (const auto& c : cases) {
    tStatus status;
    session().notifier.notify(full, c.length, status);
    EXPECT_EQ(status.getCode(), c.code) << c.length;
    if (c.code != 0) {
      EXPECT_EQ(kalsim::user::pending(port), 0u);
      continue;
    }
    auto message = kalsim::user::receive(port);
    ASSERT_TRUE(message.has_value());
    const Decoded decoded = decode(*message);
    EXPECT_EQ(decoded.kind, tIONotifier::kKindEvent);
    EXPECT_EQ(decoded.cookie, 0x1122334455667788ull);
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.payload, std::vector<uint8_t>(full, full + c.length));
  }

  EXPECT_EQ(file.destroyNotifier(kNotifierId), 0);
  // Destroying shuts the notifier down, which sends one last message with the same cookie and no
  // payload.
  auto final = kalsim::user::receive(port);
  ASSERT_TRUE(final.has_value());
  const Decoded decoded = decode(*final);
  EXPECT_EQ(decoded.kind, tIONotifier::kKindFinal);
  EXPECT_EQ(decoded.cookie, 0x1122334455667788ull);
  EXPECT_EQ(decoded.length, 0u);
  EXPECT_FALSE(session().notifier.isInitialized());
  EXPECT_EQ(kalsim::user::pending(port), 0u);
}

TEST_F(Notifiers, destroyReturnsZeroEvenWithoutANotifier) {
  EXPECT_EQ(file.destroyNotifier(kNotifierId), 0);
  EXPECT_EQ(file.destroyNotifier(5), 0);
  EXPECT_EQ(kalsim::user::pending(port), 0u);
  device->notifiers = false; // the default destroy does nothing
  EXPECT_EQ(file.destroyNotifier(kNotifierId), 0);
}

TEST_F(Notifiers, otherIdentifiersAreAcceptedAndIgnored) {
  EXPECT_EQ(file.createNotifier(1, port, 7), 0);
  EXPECT_FALSE(session().notifier.isInitialized());
}

TEST_F(Notifiers, blockThatCannotBeCopiedReportsTheTranslatedCode) {
  // The copy that fails here is that of the block with the notifier's parameters, so the device's
  // createIONotifier has nothing to work with.
  kalsim::faults::failNth(kalsim::FaultPoint::CopyFromCaller, 1, nQXKAL_kStatusHardwareFault);
  EXPECT_EQ(file.createNotifier(1, port, kNotifierId), nQXKAL_kStatusHardwareFault);
  EXPECT_FALSE(session().notifier.isInitialized());
  kalsim::faults::failNth(kalsim::FaultPoint::CopyFromCaller, 1, -51999); // unknown: -52008 and back
  EXPECT_EQ(file.createNotifier(1, port, kNotifierId), nQXKAL_kStatusKernelFailure);
}

TEST_F(Notifiers, deviceWithoutNotifiersRefusesCreation) {
  device->notifiers = false;
  EXPECT_EQ(file.createNotifier(1, port, kNotifierId), nQXKAL_kStatusNotSupported);
}

TEST_F(Notifiers, closingTheSessionSendsTheFinalMessage) {
  ASSERT_EQ(file.createNotifier(9, port, kNotifierId), 0);
  // Nothing destroys the notifier explicitly; the session's destructor shuts it down.
  file.close();
  auto final = kalsim::user::receive(port);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->kind, tIONotifier::kKindFinal);
}

// ---- Memory maps ---------------------------------------------------------------------------------

TEST_F(Transport, mapRefusedByTheDefaultFreesItsRecord) {
  // Taken just before the request, since the fixture and the open file hold blocks already. An
  // equal count afterwards means the refused map kept none.
  const uint64_t blocks = kalsim::heap::outstandingBlocks();
  uint64_t id = 0;
  EXPECT_EQ(file.map(8192, 2, 0, &id), nQXKAL_kStatusNotSupported);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
}

TEST_F(Transport, mapOfAPageListAndItsUnmap) {
  tPageList pages;
  tDMAConfiguration configuration;
  configuration.configure(tDMAConfiguration::kDMAType64Bit, nullptr);
  tStatus status;
  // Three pages, so that a map of the middle one can be told from a map of the first page or of
  // the whole list.
  configuration.allocateDMABuffer(pages, 3 * 4096, 0, status);
  ASSERT_TRUE(status.isClean());
  uint32_t seenAccess = 0;
  uint16_t seenValue = 0;
  device->mapper = [&](const tEventDescriptor& d, tUserMemoryMap& map, tStatus& st) {
    EXPECT_EQ(d.getSession(), file.context());
    EXPECT_EQ(map.getOwner(), file.context());
    seenAccess = map.getAccess();
    seenValue = map.getValue();
    // The offset is in bytes: 4096 comes out as first page 1 in the range checked below.
    map.mapPageList(pages, 4096, 1, st);
  };
  uint64_t id = 0;
  // Access 2 reaches the map as read and write, and 0 further down as read only. The 0x1234 is
  // passed through unchanged.
  ASSERT_EQ(file.map(4096, 2, 0x1234, &id), 0);
  EXPECT_EQ(seenAccess, tUserMemoryMap::kAccessReadWrite);
  EXPECT_EQ(seenValue, 0x1234);
  const auto ranges = file.mappedRanges(id);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].pageList, pages.getHandle());
  EXPECT_EQ(ranges[0].firstPage, 1u);
  EXPECT_EQ(ranges[0].pageCount, 1u);

  EXPECT_EQ(file.unmap(id), 0);
  EXPECT_EQ(device->calls().back(), "unmapMemory");
  // The map still names the session that made it when the device is asked to undo it.
  EXPECT_EQ(device->unmappedOwner, file.context());

  device->mapper = [&](const tEventDescriptor&, tUserMemoryMap& map, tStatus& st) {
    seenAccess = map.getAccess();
    map.mapPageList(pages, 100, 1, st); // not on a page boundary
  };
  // The mapper did run, as seenAccess shows, so the refusal comes from mapPageList: 100 is not a
  // multiple of 4096.
  EXPECT_EQ(file.map(4096, 0, 0, &id), -51009);
  EXPECT_EQ(seenAccess, tUserMemoryMap::kAccessRead);
  // Freed only now, after the mapping that used these pages has been undone.
  configuration.freeDMABuffer(pages);
}

} // namespace
} // namespace devtest
