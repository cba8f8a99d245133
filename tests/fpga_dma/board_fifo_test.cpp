// Board FIFOs: the register sequences of a start and a stop in each direction, the FPGA side that
// never reports disabled, acquire and release counts, whole-buffer mode, and the refusals.
#include <string>
#include <vector>

#include "board/fpga/dma_fifos.h"
#include "dma_fixture.h"
#include "fpga_interface/fpga_status_codes.h"
#include "platform/status/status_codes.h"
#include "sync/helpers.h"

namespace dmatest {
namespace {

using synctest::DriverThread;
namespace codes = nQX9713K000::nQXAPAL000;

constexpr uint32_t kForever = 0xFFFFFFFFu;

class BoardFifoTest : public FpgaDmaTest {
protected:
  void SetUp() override {
    FpgaDmaTest::SetUp();
    start();
  }
  std::vector<uint32_t> fpgaControl(uint32_t number) { return engine().fifo(number).controlWrites; }
  std::vector<uint32_t> fpgaCounts(uint32_t number) { return engine().fifo(number).countWrites; }
  static std::vector<uint32_t> tail(const std::vector<uint32_t>& all, size_t from) {
    return std::vector<uint32_t>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }
};

// Start: FPGA side disabled (4), cleared (0x10), then enabled (2); the bridge channel reset (control
// 1, command 2, control 2), command 4, then started (command 1). Target-to-host starts the channel
// before it enables the FPGA side and hands over the whole buffer as space. Stop: disable (4) and
// reset (1) the FPGA side; only a host-to-target channel is told to stop (command 2).
TEST_F(BoardFifoTest, StartAndStopWriteTheirSequencesInEachDirection) {
  const struct {
    const char* name;
    uint32_t number, base;
    uint8_t direction;
    bool countsBuffer;
    std::vector<uint32_t> stopCommands;
  } cases[] = {
      {"target to host", kSourceFifo, kSourceBase, BoardFifoVexl::kTargetToHost, true, {}},
      {"host to target", kSinkFifo, kSinkBase, BoardFifoVexl::kHostToTarget, false, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LockedBuffer buffer(3 * 4096 + 100, 100);
    BoardFifoVexl* fifo = createFifo(c.number, c.base, c.direction);
    ASSERT_NE(fifo, nullptr);
    const size_t controls = engine().channel(c.number).controlWrites.size();
    const size_t commands = engine().channel(c.number).commands.size();
    tStatus status;
    fifo->setBuffer(&buffer.pages(), status);
    fifo->start(status);
    ASSERT_TRUE(status.isClean()) << status.getCode();
    EXPECT_EQ(fpgaControl(c.number), (std::vector<uint32_t>{4, 0x10, 2}));
    EXPECT_EQ(fpgaCounts(c.number), c.countsBuffer ? std::vector<uint32_t>{3 * 4096 + 100} : std::vector<uint32_t>{});
    board::DmaEngine::Channel channel = engine().channel(c.number);
    EXPECT_EQ(tail(channel.controlWrites, controls), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(tail(channel.commands, commands), (std::vector<uint32_t>{2, 4, 1}));
    EXPECT_EQ(channel.linkAddress, fifo->getDescriptorList().getFirstLink().busAddress);
    EXPECT_TRUE(channel.running);

    fifo->stop(status);
    EXPECT_TRUE(status.isClean()) << status.getCode();
    EXPECT_EQ(fpgaControl(c.number), (std::vector<uint32_t>{4, 0x10, 2, 4, 1}));
    channel = engine().channel(c.number);
    EXPECT_EQ(tail(channel.commands, commands + 3), c.stopCommands);
    EXPECT_TRUE(channel.stopped);
    EXPECT_FALSE(fifo->isRunning());
  }
}

// The pattern source fills the buffer as far as its space reaches; a release gives more space and
// the ring wraps over the buffer.
TEST_F(BoardFifoTest, TargetToHostDataArrivesAsSpaceIsReleased) {
  const auto [fifo, buffer] = startFifo(kSourceFifo, kSourceBase, BoardFifoVexl::kTargetToHost, 8192);
  tStatus status;
  bool timedOut = false;
  EXPECT_EQ(fifo->acquire(8192, 0, timedOut, status), 8192u);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(fifo->acquire(8193, 0, timedOut, status), 8192u);
  EXPECT_TRUE(timedOut);
  std::vector<uint8_t> expected(8192);
  board::fpga::fillPattern(0, expected.data(), 8192);
  EXPECT_EQ(std::memcmp(buffer->data(), expected.data(), 8192), 0);

  fifo->release(4096, status);
  EXPECT_EQ(fifo->acquire(12288, kForever, timedOut, status), 12288u);
  EXPECT_TRUE(status.isClean());
  board::fpga::fillPattern(8192, expected.data(), 4096); // stream bytes 8192.. over the first page
  EXPECT_EQ(std::memcmp(buffer->data(), expected.data(), 4096), 0);
}

// With the whole buffer handed over the pattern source runs on without releases: the board's engine
// goes on moving data while the driver is blocked in its wait.
TEST_F(BoardFifoTest, WholeBufferModeRunsOnWhileTheDriverWaits) {
  LockedBuffer buffer(8192, 0);
  BoardFifoVexl* fifo = createFifo(kSourceFifo, kSourceBase, BoardFifoVexl::kTargetToHost);
  tStatus status;
  fifo->setMode(1, status);
  fifo->setBuffer(&buffer.pages(), status);
  fifo->start(status);
  EXPECT_TRUE(fpgaCounts(kSourceFifo).empty());
  EXPECT_EQ(fpgaControl(kSourceFifo).back(), 0x400u); // the whole buffer, instead of a count
  bool timedOut = true;
  constexpr uint64_t kFar = 20u << 20; // several of the engine's bounded runs
  EXPECT_GE(fifo->acquire(kFar, kForever, timedOut, status), kFar);
  EXPECT_FALSE(timedOut);
  fifo->stop(status);
  EXPECT_TRUE(status.isClean()) << status.getCode();
  EXPECT_FALSE(engine().channel(kSourceFifo).running);
}

TEST_F(BoardFifoTest, AnFpgaThatNeverReportsDisabledFailsTheStartAfterASecond) {
  tearDownDma();
  board::BoardConfig config;
  config.personality.fifoNeverReportsDisabled = true;
  start(config);
  LockedBuffer buffer(4096, 0);
  BoardFifoVexl* fifo = createFifo(kSourceFifo, kSourceBase, BoardFifoVexl::kTargetToHost);
  tStatus status;
  fifo->setBuffer(&buffer.pages(), status);
  kalsim::log::clear();
  const uint64_t before = kalsim::clock::peekNs();
  fifo->start(status);
  EXPECT_EQ(status.getCode(), -63150);
  // A second on the timer's timebase, which counts in ticks of 4 ms.
  EXPECT_GE(kalsim::clock::peekNs() - before, 1'000'000'000u - 4'000'000u);
  EXPECT_EQ(engine().channel(kSourceFifo).starts, 0u);
  EXPECT_NE(kalsim::log::text().find("Error -63150 (StatusCode::HardwareFault): Timed out waiting for the FPGA to "
                                     "disable DMA channel"),
            std::string::npos);
}

TEST_F(BoardFifoTest, AChannelThatNeverStopsFailsTheStop) {
  BoardFifoVexl* fifo = startFifo(kSinkFifo, kSinkBase, BoardFifoVexl::kHostToTarget, 4096).fifo;
  engine().setChannelNeverStops(true);
  tStatus status;
  kalsim::log::clear();
  fifo->stop(status);
  EXPECT_EQ(status.getCode(), -63150);
  EXPECT_NE(kalsim::log::text().find("Timed out waiting for the VEXL DMA channel to stop. 0"), std::string::npos)
      << kalsim::log::text();
  // The channel may still walk the ring: the FIFO counts as running and keeps its buffer mapped.
  EXPECT_TRUE(fifo->isRunning());
  tStatus detached;
  fifo->setBuffer(nullptr, detached);
  EXPECT_EQ(detached.getCode(), -63150);
  EXPECT_EQ(fifo->getBufferSize(), 4096u);
}

// Release counts go to the FPGA's count register; in whole-buffer mode the release that brings the
// total to the buffer size or past it hands the whole buffer over (0x400) instead.
TEST_F(BoardFifoTest, ReleasesCountOrHandOverTheWholeBuffer) {
  const struct {
    const char* name;
    bool wholeBuffer;
    std::vector<uint64_t> releases;
    std::vector<uint32_t> counts;
    bool handedOver;
    int64_t code;
  } cases[] = {
      {"counted, cumulative", false, {100, 200, 4096}, {100, 200, 4096}, false, 0},
      {"whole buffer, short of the size", true, {4000, 95}, {4000, 95}, false, 0},
      {"whole buffer, reaching the size", true, {4000, 96}, {4000}, true, 0},
      {"whole buffer, passing the size", true, {4000, 100}, {4000}, true, 0},
      {"whole buffer, counts after the hand-over", true, {4096, 5}, {5}, true, 0},
      {"counted, above 32 bits", false, {0x100000000ull}, {}, false, codes::kStatusInvalidParameter},
      {"whole buffer, above 32 bits past the size", true, {0x100000000ull}, {}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LockedBuffer buffer(4096, 0);
    BoardFifoVexl* fifo = createFifo(kSinkFifo, kSinkBase, BoardFifoVexl::kHostToTarget);
    tStatus status;
    fifo->setMode(c.wholeBuffer ? 1 : 2, status);
    fifo->setBuffer(&buffer.pages(), status);
    const size_t controls = fpgaControl(kSinkFifo).size();
    const size_t counts = fpgaCounts(kSinkFifo).size();
    for (uint64_t count : c.releases) fifo->release(count, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(tail(fpgaCounts(kSinkFifo), counts), c.counts);
    const std::vector<uint32_t> control = tail(fpgaControl(kSinkFifo), controls);
    EXPECT_EQ(std::count(control.begin(), control.end(), 0x400u), c.handedOver ? 1 : 0);
    destroyFifo(fifo);
  }
}

// A release whose count the count register cannot carry is refused with nothing moved: the released
// total, the engine's position limit and the registers stay as they were, so the engine never runs
// past what the client released.
TEST_F(BoardFifoTest, ARefusedReleaseMovesNothing) {
  LockedBuffer buffer(4096, 0);
  BoardFifoVexl* fifo = createFifo(kSinkFifo, kSinkBase, BoardFifoVexl::kHostToTarget);
  tStatus status;
  fifo->setMode(2, status);
  fifo->setBuffer(&buffer.pages(), status);
  fifo->start(status);
  fifo->release(100, status);
  ASSERT_TRUE(status.isClean()) << status.getCode();
  const uint64_t released = fifo->getReleased();
  const uint64_t limit = fifo->getChannel()->getPositionLimit();
  const size_t controls = fpgaControl(kSinkFifo).size();
  const size_t counts = fpgaCounts(kSinkFifo).size();
  for (const uint64_t count : {0x100000000ull, ~0ull}) {
    SCOPED_TRACE(count);
    tStatus refused;
    fifo->release(count, refused);
    EXPECT_EQ(refused.getCode(), codes::kStatusInvalidParameter);
    EXPECT_EQ(fifo->getReleased(), released);
    EXPECT_EQ(fifo->getChannel()->getPositionLimit(), limit);
    EXPECT_EQ(fpgaControl(kSinkFifo).size(), controls);
    EXPECT_EQ(fpgaCounts(kSinkFifo).size(), counts);
  }
  fifo->stop(status);
  destroyFifo(fifo);
}

// Host-to-target space: up to the buffer size nothing is waited for; beyond it the position counts.
TEST_F(BoardFifoTest, HostToTargetSpaceIsTheBufferPlusThePosition) {
  LockedBuffer buffer(4096, 0);
  BoardFifoVexl* fifo = createFifo(kSinkFifo, kSinkBase, BoardFifoVexl::kHostToTarget);
  tStatus status;
  fifo->setBuffer(&buffer.pages(), status);
  engine().setChannelPosition(kSinkFifo, 123);
  bool timedOut = true;
  EXPECT_EQ(fifo->acquire(1000, 0, timedOut, status), 4096u + 123);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(engine().channel(kSinkFifo).commands.size(), 1u); // no wait was armed
  EXPECT_EQ(fifo->acquire(4096 + 200, 0, timedOut, status), 4096u + 123);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(engine().channel(kSinkFifo).stopPosition, 200u);
  EXPECT_TRUE(status.isClean());
}

TEST_F(BoardFifoTest, RefusedRequests) {
  BoardFifoVexl* fifo = createFifo(kSinkFifo, kSinkBase, BoardFifoVexl::kHostToTarget);
  tStatus noBuffer;
  fifo->start(noBuffer);
  EXPECT_EQ(noBuffer.getCode(), codes::kStatusMalformed);
  EXPECT_TRUE(fpgaControl(kSinkFifo).empty());

  tPageList large;
  large.set(nullptr, 0x100000001ull, 0);
  tStatus tooLarge;
  fifo->setBuffer(&large, tooLarge);
  EXPECT_EQ(tooLarge.getCode(), -61072);

  tStatus mode;
  fifo->setMode(3, mode);
  EXPECT_EQ(mode.getCode(), -63196);
}

// The FPGA block comes from the caller's FIFO description: it must lie in the FPGA window, on a
// 32-bit boundary.
TEST_F(BoardFifoTest, CreationChecksTheBlockTheDirectionAndTheChannel) {
  const struct {
    uint32_t number, base;
    uint8_t direction;
    int64_t code;
  } cases[] = {
      {4, 0xFFFFFFFFu, 0, codes::kStatusInvalidParameter}, {4, 0x40000 - 11, 0, codes::kStatusInvalidParameter},
      {4, 0x40000, 1, codes::kStatusInvalidParameter},     {4, 0x40000 - 12, 1, 0},
      {4, 0x100, 2, codes::kStatusInvalidParameter},       {64, 0x100, 0, codes::kStatusInvalidParameter},
      {4, 0x102, 0, codes::kStatusInvalidParameter},       {4, 0x101, 1, codes::kStatusInvalidParameter},
      {4, 0x40000 - 13, 1, codes::kStatusInvalidParameter}, {4, 0x104, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    tStatus status;
    BoardFifoVexl* fifo = fifos->createBoardFifo(c.number, c.base, c.direction, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(fifo != nullptr, c.code == 0);
    fifos->destroyBoardFifo(fifo);
  }
}

// Engines running on a buffer are stopped before the buffer is detached or the FIFO goes.
TEST_F(BoardFifoTest, RunningEnginesStopBeforeTheirBufferGoes) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "detached");
    BoardFifoVexl* fifo = startFifo(kSourceFifo, kSourceBase, BoardFifoVexl::kTargetToHost, 8192).fifo;
    ASSERT_TRUE(engine().channel(kSourceFifo).running);
    tStatus status;
    if (destroy) {
      destroyFifo(fifo);
    } else {
      fifo->setBuffer(nullptr, status);
      EXPECT_EQ(fifo->getBufferSize(), 0u);
    }
    EXPECT_FALSE(engine().channel(kSourceFifo).running);
    EXPECT_EQ(fpgaControl(kSourceFifo).back(), 1u); // reset
    if (!destroy) destroyFifo(fifo);
  }
}

// Two descriptions naming one channel share it: the second FIFO still runs after the first is gone.
TEST_F(BoardFifoTest, FifosSharingAChannelNumberDoNotFreeItUnderEachOther) {
  BoardFifoVexl* first = createFifo(kSourceFifo, kSourceBase, BoardFifoVexl::kTargetToHost);
  BoardFifoVexl* second = createFifo(kSourceFifo, kSourceBase, BoardFifoVexl::kTargetToHost);
  destroyFifo(first);
  LockedBuffer buffer(4096, 0);
  tStatus status;
  second->setBuffer(&buffer.pages(), status);
  second->start(status);
  bool timedOut = false;
  EXPECT_EQ(second->acquire(4096, kForever, timedOut, status), 4096u);
  second->stop(status);
  EXPECT_TRUE(status.isClean());
}

TEST_F(BoardFifoTest, AnAbortEndsAnAcquireAndLeavesWholeBufferMode) {
  BoardFifoVexl* fifo = startFifo(kSourceFifo, kSourceBase, BoardFifoVexl::kTargetToHost, 4096).fifo;
  tStatus status;
  tStatus waitStatus;
  bool timedOut = false;
  DriverThread waiter([&] { fifo->acquire(8192, kForever, timedOut, waitStatus); });
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));
  fifo->abortWaits(-50405);
  waiter.join();
  EXPECT_EQ(waitStatus.getCode(), -50405);
  EXPECT_NE(fpgaControl(kSourceFifo).back(), 0x200u); // counted mode: nothing to leave

  fifo->clearAbort();
  fifo->setMode(1, status);
  fifo->abortWaits(-50405);
  EXPECT_EQ(fpgaControl(kSourceFifo).back(), 0x200u);
}

// The position word is the hardware's. One that runs backwards, past what the FIFO let the engine
// move, or reads all ones is a hardware fault: it ends the acquire asleep on it with the last good
// count, answers every later request at once, and the FIFO still stops and starts again.
TEST_F(BoardFifoTest, APositionOutOfItsBoundsIsAHardwareFault) {
  const struct {
    const char* name;
    board::PositionFault fault;
  } cases[] = {
      {"backwards", board::PositionFault::Backwards},
      {"beyond the buffer", board::PositionFault::BeyondBuffer},
      {"all ones", board::PositionFault::AllOnes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine().setPositionFault(board::PositionFault::None);
    BoardFifoVexl* fifo = startFifo(kSourceFifo, kSourceBase, BoardFifoVexl::kTargetToHost, 8192).fifo;
    tStatus status;
    bool timedOut = false;
    ASSERT_EQ(fifo->acquire(8192, 0, timedOut, status), 8192u);
    engine().setPositionFault(c.fault);
    tStatus waitStatus;
    uint64_t got = 0;
    bool waitTimedOut = true;
    DriverThread waiter([&] { got = fifo->acquire(9216, kForever, waitTimedOut, waitStatus); });
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));
    fifo->release(1024, status); // the engine moves 1 KiB and raises the position event
    waiter.join();
    EXPECT_EQ(waitStatus.getCode(), -63150);
    EXPECT_EQ(got, 8192u);
    EXPECT_FALSE(waitTimedOut);

    tStatus later;
    EXPECT_EQ(fifo->acquire(9216, kForever, timedOut, later), 8192u);
    EXPECT_EQ(later.getCode(), -63150);
    tStatus now;
    EXPECT_EQ(fifo->available(now), 8192u);
    EXPECT_EQ(now.getCode(), -63150);

    tStatus stopped;
    fifo->stop(stopped);
    EXPECT_TRUE(stopped.isClean());
    EXPECT_FALSE(fifo->isRunning());
    engine().setPositionFault(board::PositionFault::None);
    fifo->start(stopped);
    EXPECT_EQ(fifo->acquire(8192, kForever, timedOut, stopped), 8192u);
    EXPECT_TRUE(stopped.isClean());
    destroyFifo(fifo);
  }

  // Host to target: a word of all ones never becomes a count that wraps.
  LockedBuffer buffer(4096, 0);
  BoardFifoVexl* sink = createFifo(kSinkFifo, kSinkBase, BoardFifoVexl::kHostToTarget);
  tStatus status;
  sink->setBuffer(&buffer.pages(), status);
  sink->start(status);
  ASSERT_TRUE(status.isClean());
  engine().setPositionFault(board::PositionFault::AllOnes);
  engine().setChannelPosition(kSinkFifo, 0);
  bool timedOut = false;
  EXPECT_EQ(sink->acquire(1000, 0, timedOut, status), 0u);
  EXPECT_EQ(status.getCode(), -63150);
  engine().setPositionFault(board::PositionFault::None);
}

} // namespace
} // namespace dmatest
