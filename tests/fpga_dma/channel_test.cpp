// The driver's bridge DMA channels: position and done waits woken by the board interrupt, aborts
// (again while waits report one), the host memory error, and the factory's table.
#include <atomic>
#include <chrono>
#include <string>

#include "device_core/activity_hold.h"
#include "dma_fixture.h"
#include "fpga_interface/fpga_status_codes.h"
#include "platform/status/status_codes.h"
#include "sync/helpers.h"

namespace dmatest {
namespace {

using qxvyr::VexlDmaChannel;
using qxvyr::VexlDmaChannelInterrupt;
using synctest::DriverThread;

constexpr uint32_t kChannelForever = 0xFFFFFFFFu;
constexpr uint32_t kArmPosition = 0x2000000; // command that arms the position notification

class ChannelTest : public FpgaDmaTest {
protected:
  void SetUp() override {
    FpgaDmaTest::SetUp();
    start();
    tStatus status;
    channel = static_cast<VexlDmaChannelInterrupt*>(channels->createChannel(3, status));
    ASSERT_NE(channel, nullptr);
  }
  void TearDown() override {
    channels->destroyChannel(channel);
    FpgaDmaTest::TearDown();
  }
  VexlDmaChannelInterrupt* channel = nullptr;
};

TEST_F(ChannelTest, ACheckBelowTheTargetSetsTheOutFlagWithoutAnError) {
  engine().setChannelPosition(3, 100);
  bool timedOut = false;
  tStatus status;
  EXPECT_EQ(channel->waitForPosition(200, 0, timedOut, status), 100u);
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(status.isClean());
  const board::DmaEngine::Channel seen = engine().channel(3);
  EXPECT_EQ(seen.commands.back(), kArmPosition);
  EXPECT_EQ(seen.stopPosition, 200u);
  EXPECT_EQ(seen.controlWrites.back() & 0x0F00F000u, 0u); // the notification bits are off again
  EXPECT_EQ(channel->getNotificationMode(), VexlDmaChannelInterrupt::kNotifyNone);

  // At the target already: no arming at all.
  const size_t commands = seen.commands.size();
  EXPECT_EQ(channel->waitForPosition(100, 0, timedOut, status), 100u);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(engine().channel(3).commands.size(), commands);
}

// A position event below the armed threshold wakes nobody; the one at the threshold does.
TEST_F(ChannelTest, OnlyAPositionAtOrPastTheThresholdWakesTheWaiter) {
  std::atomic<uint64_t> returned{0};
  std::atomic<bool> done{false};
  tStatus waitStatus;
  bool timedOut = true;
  DriverThread waiter([&] {
    returned = channel->waitForPosition(0x1000, kChannelForever, timedOut, waitStatus);
    done = true;
  });
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));

  engine().setChannelPosition(3, 0x800);
  bridge().raiseDmaEvent(3, 0x2000000); // channel 3's position word, position still below
  ASSERT_TRUE(bridge().waitUntilQuiet());
  EXPECT_EQ(bridge().queuedWords(), 0u);
  EXPECT_FALSE(done);
  EXPECT_TRUE(kalsim::threads::isBlocked(waiter.handle()));

  engine().setChannelPosition(3, 0x1400); // past the threshold: the engine raises the event
  waiter.join();
  EXPECT_EQ(returned, 0x1400u);
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(waitStatus.isClean());
}

// Position events below the target while waits that only check run out: the interrupt's read of
// the position and the waiter's own after its limit both land in the channel (the thread
// sanitizer's tree checks that they do not race), and every wait returns the position, short.
TEST_F(ChannelTest, PositionEventsBesideWaitsThatRunOut) {
  engine().setChannelPosition(3, 0x800);
  constexpr int kRounds = 300;
  std::atomic<int> unexpected{0};
  std::atomic<bool> stop{false};
  DriverThread waiter([&] {
    while (!stop) {
      tStatus status;
      bool timedOut = false;
      if (channel->waitForPosition(0x1000, 0, timedOut, status) != 0x800u || !timedOut || !status.isClean()) ++unexpected;
    }
  });
  bool quiet = true;
  for (int i = 0; i < kRounds && quiet; ++i) {
    bridge().raiseDmaEvent(3, 0x2000000); // channel 3's position word, below the target
    quiet = bridge().waitUntilQuiet();
  }
  stop = true;
  waiter.join();
  EXPECT_TRUE(quiet);
  EXPECT_EQ(unexpected, 0);

  // The same with a limit the event comes well within: the interrupt's read lands while the waiter
  // sleeps and the waiter's own once the limit has passed, on one core as on many. A virtual timed
  // wait really sleeps only a moment, so a loaded machine may see the waiter run out before this
  // thread sees it asleep: such a round is checked as well and tried again, for as long as the
  // first wait was given to be seen asleep; a test that never saw the event beside the sleep fails.
  bool met = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!met && !HasFailure() && std::chrono::steady_clock::now() < giveUp) {
    std::atomic<uint64_t> returned{0};
    bool timedOut = false;
    tStatus status;
    DriverThread limited([&] { returned = channel->waitForPosition(0x1000, 200, timedOut, status); });
    met = kalsim::threads::waitUntilBlocked(limited.handle(), 100);
    if (met) {
      bridge().raiseDmaEvent(3, 0x2000000);
      EXPECT_TRUE(bridge().waitUntilQuiet());
    }
    limited.join();
    EXPECT_EQ(returned, 0x800u);
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(status.isClean());
  }
  EXPECT_TRUE(met) << "the limited waiter was never seen asleep, so no event came beside its sleep";
}

// Once its limit passed, the waiter's own read of the position decides the out flag, and the wait
// returns that read: an interrupt that stores another position between the waiter's store and its
// return (held there, at the waiter's status read, while the engine moves past the target and its
// event comes) changes neither. The count and the flag a caller gets come from one read.
TEST_F(ChannelTest, AWaitThatRanOutReturnsThePositionItsFlagCameFrom) {
  engine().setChannelPosition(3, 0x800);
  std::atomic<uint64_t> returned{0};
  bool timedOut = false;
  tStatus status;
  // Asked on the waiter's thread: the flag is its own.
  qxtest::HoldAtActivity hold([&] { return timedOut; });
  DriverThread waiter([&] {
    hold.watch(nQXKAL100_getThreadHandle());
    returned = channel->waitForPosition(0x1000, 200, timedOut, status);
  });
  ASSERT_TRUE(hold.waitUntilHeld());
  ASSERT_TRUE(hold.held());
  engine().setChannelPosition(3, 0x1400); // past the armed target: the engine raises the event
  EXPECT_TRUE(bridge().waitUntilQuiet());
  hold.letGo();
  waiter.join();
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(returned, 0x800u) << "the count does not come from the read that set the out flag";
  EXPECT_TRUE(status.isClean());
}

TEST_F(ChannelTest, AnAbortEndsTheWaitAndEveryWaitUntilCleared) {
  tStatus waitStatus;
  bool timedOut = false;
  DriverThread waiter([&] { channel->waitForPosition(0x1000, kChannelForever, timedOut, waitStatus); });
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));
  channel->abortWaits(-50405);
  waiter.join();
  EXPECT_EQ(waitStatus.getCode(), -50405);

  for (const bool done : {false, true}) {
    tStatus status;
    if (done) {
      channel->waitForDone(kChannelForever, status);
    } else {
      channel->waitForPosition(0x1000, kChannelForever, timedOut, status);
    }
    EXPECT_EQ(status.getCode(), -50405) << done;
  }
  channel->clearAbort();
  tStatus status;
  channel->waitForPosition(0x1000, 0, timedOut, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_TRUE(timedOut);
}

// Aborts come again (the device's after a session's, a release's beside a writer's) while waits
// report the code of the one before: no data race (the thread sanitizer's tree checks it), and every
// wait reports one of the codes.
TEST_F(ChannelTest, AnAbortBesideWaitsThatReportAnEarlierOne) {
  channel->abortWaits(-50405);
  constexpr int kRounds = 200;
  std::atomic<int> unexpected{0};
  DriverThread waiter([&] {
    for (int i = 0; i < kRounds; ++i) {
      tStatus status;
      bool timedOut = false;
      channel->waitForPosition(0x1000, 0, timedOut, status);
      if (status.getCode() != -50405 && status.getCode() != -1074097799) ++unexpected;
    }
  });
  for (int i = 0; i < kRounds; ++i) channel->abortWaits(i % 2 == 0 ? -1074097799 : -50405);
  waiter.join();
  EXPECT_EQ(unexpected, 0);
  channel->clearAbort();
}

TEST_F(ChannelTest, ATimedOutWaitOnAHostMemoryErrorIsAHardwareFault) {
  engine().setHostMemoryError(true);
  channel->start({0x123000, 48}, false); // the engine cannot read the ring
  EXPECT_NE(channel->readStatus() & 0x8000000u, 0u);
  kalsim::log::clear();
  bool timedOut = false;
  tStatus status;
  channel->waitForPosition(64, 10, timedOut, status);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(status.getCode(), -63150);
  EXPECT_NE(kalsim::log::text().find("Error -63150 (StatusCode::HardwareFault): The FIFO reported an error accessing "
                                     "host memory"),
            std::string::npos)
      << kalsim::log::text();
}

TEST_F(ChannelTest, DoneWaitsAreWokenByTheDoneEventAndTimeOut) {
  tStatus timed;
  channel->waitForDone(5, timed);
  EXPECT_EQ(timed.getCode(), nQX9713K000::nQXAPAL000::kStatusTimeout);

  tStatus waitStatus;
  DriverThread waiter([&] { channel->waitForDone(kChannelForever, waitStatus); });
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));
  EXPECT_EQ(engine().channel(3).controlWrites.back() & 0x4008000u, 0x4008000u); // done notifications on
  bridge().raiseDmaEvent(3, 0x2000000);                                          // no done bit: nothing
  ASSERT_TRUE(bridge().waitUntilQuiet());
  EXPECT_TRUE(kalsim::threads::isBlocked(waiter.handle()));
  bridge().raiseDmaEvent(3, 0x4000000);
  waiter.join();
  EXPECT_TRUE(waitStatus.isClean());
  EXPECT_EQ(engine().channel(3).controlWrites.back() & 0x4008000u, 0u);
}

class Recorder : public qxvyr::IBoardDmaInterruptHandler {
public:
  void handleDmaInterrupt(uint32_t number, uint32_t word) override {
    channel = number;
    last = word;
    ++calls;
  }
  std::atomic<uint32_t> channel{0}, last{0}, calls{0};
};

TEST_F(ChannelTest, ARegisteredCallbackSeesEveryEventOfItsChannel) {
  Recorder recorder;
  channel->registerInterruptCallback(&recorder);
  bridge().raiseDmaEvent(3, 0x8000);
  ASSERT_TRUE(bridge().waitUntilQuiet());
  bridge().raiseDmaEvent(4, 0x8000); // another channel's
  ASSERT_TRUE(bridge().waitUntilQuiet());
  EXPECT_EQ(recorder.calls, 1u);
  EXPECT_EQ(recorder.channel, 3u);
  EXPECT_EQ(recorder.last, 0x10008003u);
  channel->registerInterruptCallback(nullptr);
  bridge().raiseDmaEvent(3, 0x8000);
  ASSERT_TRUE(bridge().waitUntilQuiet());
  EXPECT_EQ(recorder.calls, 1u);
}

class FactoryTest : public FpgaDmaTest {};

TEST_F(FactoryTest, TheTableHasOneEntryPerChannelTheBridgeReports) {
  const struct {
    uint32_t countLog2;
    uint32_t count;
  } cases[] = {{6, 64}, {3, 8}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    board::BoardConfig config;
    config.bridgeGeometry.channelCountLog2 = c.countLog2;
    start(config);
    EXPECT_EQ(channels->getChannelCount(), c.count);
    tStatus status;
    EXPECT_EQ(channels->createChannel(c.count, status), nullptr);
    EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusInvalidParameter);
    tStatus last;
    VexlDmaChannel* channel = channels->createChannel(c.count - 1, last);
    EXPECT_NE(channel, nullptr);
    channels->destroyChannel(channel);
    tearDownDma();
  }
}

// Two users of one channel number share the channel; it lives until both have returned it.
TEST_F(FactoryTest, ASharedChannelOutlivesItsFirstUser) {
  start();
  tStatus status;
  VexlDmaChannel* first = channels->createChannel(5, status);
  VexlDmaChannel* second = channels->createChannel(5, status);
  ASSERT_EQ(first, second);
  channels->destroyChannel(first);
  tStatus waitStatus;
  DriverThread waiter([&] { second->waitForDone(kChannelForever, waitStatus); });
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));
  bridge().raiseDmaEvent(5, 0x4000000);
  waiter.join();
  EXPECT_TRUE(waitStatus.isClean());
  channels->destroyChannel(second);
  bridge().raiseDmaEvent(5, 0x4000000); // nobody left: the factory drops it
  EXPECT_TRUE(bridge().waitUntilQuiet());
}

} // namespace
} // namespace dmatest
