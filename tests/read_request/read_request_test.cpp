// 32-bit reads of an endpoint's registers through its read-request interface.
#include <optional>

#include "board/fpga/layout.h"
#include "register_access/accessors/io_accessor_mapped.h"
#include "register_access/read_request/io_accessor_read_request.h"
#include "regmaps/RegPortInterfaceRegMap.h"
#include "support/accessor_checks.h"
#include "support/board_fixture.h"

namespace {

using nQXAPALS100::tStatus;
using tReadRequestAccessor =
    nQX9713K000::tIoAccessorMappedWithReadRequest<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap>;
using board::fpga::Endpoint;

constexpr uint32_t kPrivate = 0x24000;
constexpr uint32_t kInterface = kPrivate + 0x3FC0;

class ReadRequestTest : public qxtest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    whole.emplace(barSize, physical, bar, false);
    window.emplace(0x30000, physical + 0x10000, bar + 0x10000, false);
    accessor.emplace(&*whole, &*window, kInterface);
  }
  void TearDown() override {
    accessor.reset();
    BoardTest::TearDown();
  }
  void setRegister(uint32_t offset, uint32_t value) {
    std::memcpy(board->pci().bar0() + 0x10000 + offset, &value, 4);
  }
  board::fpga::ReadRequestConfig& port() { return block().readRequest(Endpoint::Private); }
  std::optional<qxvyr::IoAccessorMappedPci> whole;
  std::optional<qxvyr::IoAccessorMappedPci> window;
  std::optional<tReadRequestAccessor> accessor;
};

TEST_F(ReadRequestTest, ReadsThroughTheEndpointAndWritesStraight) {
  setRegister(kPrivate + 0x10, 0xA5A51234);
  tStatus status;
  EXPECT_EQ(accessor->read32(kPrivate + 0x10, status), 0xA5A51234u);
  EXPECT_EQ(block().readRequests(), 1u);
  // Only the low 24 bits of the offset reach the address field.
  EXPECT_EQ(accessor->read32(0x7000000 | (kPrivate + 0x10), status), 0xA5A51234u);
  EXPECT_EQ(status.getCode(), 0);

  accessor->write32(kPrivate + 0x14, 0x600DF00D, status);
  EXPECT_EQ(barWord(0x10000 + kPrivate + 0x14), 0x600DF00Du);
  EXPECT_EQ(block().readRequests(), 2u);
}

TEST_F(ReadRequestTest, WaitsForTheFifoToDrainAndTheDataToBeValid) {
  setRegister(kPrivate + 0x20, 77);
  port().drainLevel = 6;
  port().drainReads = 4;
  port().validDelayReads = 3;
  const uint64_t start = kalsim::clock::peekNs();
  tStatus status;
  EXPECT_EQ(accessor->read32(kPrivate + 0x20, status), 77u);
  EXPECT_EQ(status.getCode(), 0);
  // Each pass over a level above 2 waits 3 microseconds per pending entry.
  EXPECT_GE(kalsim::clock::peekNs() - start, 4 * 18'000u);
}

TEST_F(ReadRequestTest, TimeoutsAndTheUnreachableEndpoint) {
  struct Case {
    const char* name;
    bool stuck;
    uint32_t validDelay;
    uint8_t diagnostic;
    int64_t code;
    uint64_t readStepNs = 10'000;
    uint32_t drainReads = 0;
  };
  const Case cases[] = {
      {"unreachable endpoint", true, 0, 0xE0, -1074100459},
      {"stuck FIFO without the diagnosis", true, 0, 0x12, -52007},
      {"data never valid", false, 0xFFFFFFFF, 0xE0, -52007},
      // Each look at the clock moves it 600 ms: the FIFO shows one entry at the request and on the
      // one pass inside the wait, and has drained when it is looked at after the wait. The wait
      // has run out all the same.
      {"drained only after the wait", false, 0, 0xE0, -52007, 600'000'000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kalsim::clock::setReadStepNs(c.readStepNs);
    port() = board::fpga::ReadRequestConfig{};
    port().fifoStuck = c.stuck;
    port().validDelayReads = c.validDelay;
    port().drainLevel = 1;
    port().drainReads = c.drainReads;
    board->bridge().setDiagnosticWord(c.diagnostic);
    tStatus status;
    EXPECT_EQ(accessor->read32(kPrivate + 0x20, status), 0u);
    EXPECT_EQ(status.getCode(), c.code);
  }
}

TEST_F(ReadRequestTest, RefusalsAndAnEarlierError) {
  tStatus failed;
  failed.setCode(-9, "t", "t", 0);
  EXPECT_EQ(accessor->read32(kPrivate, failed), 0xFFFFFFFFu);
  EXPECT_EQ(block().readRequests(), 0u);

  tStatus misaligned;
  EXPECT_EQ(accessor->read32(kPrivate + 2, misaligned), 0u);
  EXPECT_EQ(misaligned.getCode(), -52005);

  qxtest::expectOnly32BitAccess(*accessor);
}

} // namespace
