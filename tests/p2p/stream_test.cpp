// A stream on one board, driven through call records by the stand-in stream kernel: the source's
// bridge channel writes the FPGA's pattern into the sink's window in the bridge's soft window.
#include <gtest/gtest.h>

#include <vector>

#include "board/fpga/dma_fifos.h"
#include "p2p_fixture.h"

namespace p2ptest {
namespace {

using Steps = std::vector<std::pair<std::string, uint32_t>>;

class StreamTest : public P2PTest {
protected:
  void SetUp() override {
    P2PTest::SetUp();
    start(config());
    createBoardEndpoints();
    sourceId = source().getEndpointId();
    sinkId = sink().getEndpointId();
  }
  virtual board::BoardConfig config() { return board::BoardConfig{}; }

  // The calls of a run and whom they went to.
  static Steps steps(const kalsim::stream::StreamRun& run) {
    Steps seen;
    for (const auto& step : run.steps) seen.push_back({step.call, step.endpoint});
    return seen;
  }
  uint8_t* window(uint32_t offset) { return board->pci().bar0() + offset; }
  // Runs a stream into the first sink and checks its window; what 0xA4 held while it ran.
  uint32_t runAndCheck() {
    std::memset(window(kSinkWindow), 0xEE, 2 * kSinkWindowSize);
    kalsim::stream::clearHistory();
    uint32_t during = 0;
    const auto run = kalsim::stream::runStream(sourceId, sinkId, [&] {
      EXPECT_TRUE(kalsim::stream::waitFor(Report::SourceEvent, 1));
      during = bridgeControl();
    });
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(run.ran);
    for (const auto& step : run.steps) EXPECT_EQ(step.result, 0) << step.call;
    EXPECT_EQ(run.sinkBuffer, barPhysical() + kSinkWindow);
    EXPECT_EQ(run.sinkBufferSize, kSinkWindowSize);
    EXPECT_EQ(run.sourceSatcr, fpgaBus() + kSourceBase + 8);

    std::vector<uint8_t> expected(kSinkWindowSize);
    board::fpga::fillPattern(0, expected.data(), expected.size());
    EXPECT_EQ(std::memcmp(window(kSinkWindow), expected.data(), expected.size()), 0);
    // Nothing beyond the window: the second sink's window is as it was.
    const std::vector<uint8_t> untouched(kSinkWindowSize, 0xEE);
    EXPECT_EQ(std::memcmp(window(kSecondSinkWindow), untouched.data(), untouched.size()), 0);

    const auto events = kalsim::stream::history(Report::SourceEvent);
    EXPECT_EQ(events.size(), 1u);
    if (!events.empty()) {
      EXPECT_EQ(events[0].id, sourceId);
      EXPECT_EQ(events[0].event, 3u);
      EXPECT_EQ(events[0].flag, 0u);
    }
    return during;
  }

  uint32_t sourceId = 0, sinkId = 0;
};

TEST_F(StreamTest, thePatternArrivesByteExactAndTheEndOfTheStreamReachesTheStreamKernel) {
  nQXKAL100_memoryWrite32(bridgeRegion().kernelAddress + 0xA4, 0x5555A5A5);
  const uint32_t during = runAndCheck();
  EXPECT_EQ(during, (0x5555A5A5u & 0xFFF0F000u) | 0x80000 | 14);
  EXPECT_EQ(bridgeControl(), 0x5555A5A5u);
  EXPECT_EQ(engine().channel(kSourceFifo).position, kSinkWindowSize);
  EXPECT_EQ(fifos().fifo(kSinkBase).grants, 1u);

  const auto run = kalsim::stream::runStream(sourceId, sinkId, nullptr);
  const Steps expected{{"Reserve", sourceId},
                       {"Reserve", sinkId},
                       {"GetSATCRPhysicalAddress", sourceId},
                       {"SetSourceSATCRPhysicalAddress", sinkId},
                       {"GetBufferAddress", sinkId},
                       {"SetDestination", sourceId},
                       {"GetNotificationAddress", sinkId},
                       {"SetNotificationAddress", sourceId},
                       {"SetAttribute", sourceId},
                       {"Configure", sinkId},
                       {"Configure", sourceId},
                       {"Start", sinkId},
                       {"Start", sourceId},
                       {"Stop", sourceId},
                       {"Stop", sinkId},
                       {"Unconfigure", sourceId},
                       {"Unconfigure", sinkId},
                       {"Unreserve", sourceId},
                       {"Unreserve", sinkId}};
  EXPECT_EQ(steps(run), expected);
}

TEST_F(StreamTest, aStreamRunsAgainAfterTheEndpointsWereUnregisteredAroundADownload) {
  runAndCheck();
  tStatus status;
  endpoints->unregisterEndpoints(status);
  endpoints->registerEndpoints(status);
  ASSERT_TRUE(status.isClean());
  sourceId = source().getEndpointId();
  sinkId = sink().getEndpointId();
  runAndCheck();
}

// The endpoints are unregistered (as around a download or reset) while the stream runs: the stream
// kernel drops the stream and takes the sink, still registered when the source goes, down through its
// Stop, Unconfigure and Unreserve; the source gives back what the stream left on it. A stream on the
// endpoints' new identifiers then runs.
TEST_F(StreamTest, aStreamInFlightAcrossAnUnregistrationIsTakenDownAndTheNextOneRuns) {
  const uint32_t before = bridgeControl();
  tStatus status;
  const auto run = kalsim::stream::runStream(sourceId, sinkId, [&] {
    ASSERT_TRUE(kalsim::stream::waitFor(Report::SourceEvent, 1));
    endpoints->unregisterEndpoints(status);
    EXPECT_EQ(bridgeControl(), before);
    EXPECT_FALSE(source().isReserved());
    endpoints->registerEndpoints(status);
  });
  ASSERT_TRUE(status.isClean());
  EXPECT_TRUE(run.ran);
  EXPECT_TRUE(run.dropped);
  const Steps all = steps(run);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(Steps(all.end() - 3, all.end()),
            (Steps{{"Stop", sinkId}, {"Unconfigure", sinkId}, {"Unreserve", sinkId}}));
  EXPECT_EQ(all.size(), 16u) << "the run went on with the dropped stream";
  EXPECT_TRUE(kalsim::stream::streams().empty());
  EXPECT_EQ(bridgeControl(), before);

  sourceId = source().getEndpointId();
  sinkId = sink().getEndpointId();
  runAndCheck();
  EXPECT_EQ(bridgeControl(), before);
}

// A stream the stream kernel cannot take down on these endpoints (its other end on another device):
// the endpoints themselves give back what it left once they are out of the stream kernel, whether
// unregistered (around a download or reset) or destroyed (a download or reset that replaces them).
// The source was started, the first sink started and holding the bridge setting, the second sink
// only configured.
TEST_F(StreamTest, endpointsOutOfTheStreamKernelGiveBackWhatAStreamLeftOnThem) {
  using namespace qxvyr::p2pfifo;
  const uint32_t before = bridgeControl();
  const uint32_t bases[] = {kSourceBase, kSinkBase, kSecondSinkBase};
  // The commands each block was given after the mark.
  const auto commandsSince = [&](const std::vector<size_t>& mark) {
    std::vector<std::vector<uint32_t>> commands(std::size(bases));
    for (size_t i = 0; i < std::size(bases); ++i) {
      const auto all = accesses(bases[i]);
      for (size_t at = mark[i]; at < all.size(); ++at) {
        if (all[at].write && all[at].offset == kCommand) commands[i].push_back(all[at].value);
      }
    }
    return commands;
  };
  const auto mark = [&] {
    std::vector<size_t> sizes;
    for (uint32_t base : bases) sizes.push_back(accesses(base).size());
    return sizes;
  };
  const std::vector<std::vector<uint32_t>> givenBack = {
      {kCommandDisable, kCommandUnconfigure}, {kCommandDisable, kCommandUnconfigure}, {kCommandUnconfigure}};

  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "unregistered");
    uintptr_t buffer = 0;
    uint32_t size = 0;
    ASSERT_EQ(sink().GetBufferAddress(&buffer, &size), 0);
    ASSERT_EQ(source().Reserve(), 0);
    ASSERT_EQ(source().SetDestination(buffer, size), 0);
    ASSERT_EQ(source().Configure(), 0);
    ASSERT_EQ(source().Start(), 0);
    ASSERT_EQ(sink().Configure(), 0);
    ASSERT_EQ(sink().Start(), 0);
    ASSERT_EQ(secondSink().Configure(), 0);
    ASSERT_NE(bridgeControl(), before);

    const std::vector<size_t> start = mark();
    if (destroy) {
      endpoints->destroyEndpoints();
    } else {
      tStatus unregistered;
      endpoints->unregisterEndpoints(unregistered);
      EXPECT_TRUE(unregistered.isClean());
      EXPECT_FALSE(source().isReserved());
      EXPECT_FALSE(sink().isStarted());
    }
    EXPECT_EQ(commandsSince(start), givenBack);
    EXPECT_EQ(bridgeControl(), before);
    if (destroy) break;

    // Once more: nothing is given back twice.
    tStatus status;
    endpoints->registerEndpoints(status);
    const std::vector<size_t> again = mark();
    endpoints->unregisterEndpoints(status);
    EXPECT_EQ(mark(), again);
    endpoints->registerEndpoints(status);
    ASSERT_TRUE(status.isClean());
  }
}

TEST_F(StreamTest, aReservedSourceEndsTheSetUpAndTheRunUndoesWhatItDid) {
  ASSERT_EQ(source().Reserve(), 0);
  const auto run = kalsim::stream::runStream(sourceId, sinkId, nullptr);
  EXPECT_EQ(run.result, -63082);
  EXPECT_FALSE(run.ran);
  EXPECT_EQ(steps(run), (Steps{{"Reserve", sourceId}}));
  EXPECT_EQ(kalsim::stream::runStream(sinkId, sourceId, nullptr).result, kalsim::stream::kCodeNotRegistered);
}

class StuckSinkTest : public StreamTest {
protected:
  board::BoardConfig config() override { return neverDisabledBoard(); }
};

TEST_F(StuckSinkTest, aSinkThatNeverStartsLeavesTheBridgeAsItWas) {
  const auto run = kalsim::stream::runStream(sourceId, sinkId, nullptr);
  EXPECT_EQ(run.result, -63150);
  EXPECT_FALSE(run.ran);
  const Steps all = steps(run);
  ASSERT_GE(all.size(), 5u);
  const Steps undone(all.end() - 5, all.end());
  EXPECT_EQ(undone, (Steps{{"Start", sinkId},
                           {"Unconfigure", sourceId},
                           {"Unconfigure", sinkId},
                           {"Unreserve", sourceId},
                           {"Unreserve", sinkId}}));
  EXPECT_EQ(bridgeControl(), board::FpgaReload::kLinkControlPowerOn);
  EXPECT_EQ(source().Reserve(), 0); // released again
}

} // namespace
} // namespace p2ptest
