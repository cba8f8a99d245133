// A peer-to-peer stream from FIFO 4 into FIFO 5 through the stand-in stream kernel, in flight while
// the endpoints leave the stream kernel (the FPGA object quiesced and resumed, or the endpoints
// replaced by a configure): the stream is taken down, nothing it held stays held, and a fresh session
// streams on the same FIFOs afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "activity_hold.h"
#include "board/fpga/dma_fifos.h"
#include "fpga_claims.h"
#include "fpga_interface/p2p/p2p_endpoint_manager.h"
#include "kalsim/kalsim.h"
#include "kalsim/stream.h"
#include "on_thread.h"
#include "support/eventually.h"

namespace twoclientsstream {

namespace ops = nQX9713K000::nRequests;
using Report = kalsim::stream::Report;
using Steps = std::vector<std::pair<std::string, uint32_t>>;

constexpr uint32_t kAlwaysDownload = 0x20000000;
constexpr uint32_t kReleaseCode = 0x4020830B;
constexpr uint32_t kSourceFifo = 4, kSinkFifo = 5;
// The board's peer-to-peer FIFOs the personality names: a source's block, and the sink window in the
// bridge's soft window.
constexpr uint32_t kSourceBlock = 0x4000, kSinkBlock = 0x4080, kSinkWindow = 0x90000, kWindowSize = 0x10000;
// The bridge's peer-to-peer enable in its register 0xA4, set while a sink runs.
constexpr uint32_t kBridgeEnable = 0x80000;

class StreamAcrossFixture : public qxtest::FpgaClaimsTest {
protected:
  void SetUp() override {
    FpgaClaimsTest::SetUp();
    ASSERT_EQ(add(), 0);
    // The board's source streams through the bridge channel of the number the personality gives it.
    board->peerFifos().setNumber(kSourceBlock, kSourceFifo);
    ASSERT_EQ(a.open(kFpgaInterface), 0);
    ASSERT_EQ(b.open(kFpgaInterface), 0);
  }
  void TearDown() override {
    a.close();
    b.close();
    FpgaClaimsTest::TearDown();
  }

  static qxtest::PersonalityDescription peerPersonality(uint32_t flags = 0) {
    qxtest::PersonalityDescription personality;
    personality.flags = flags;
    personality.fifos.push_back({kSourceFifo, 3, kSourceBlock});
    personality.fifos.push_back({kSinkFifo, 2, kSinkBlock, kSinkWindow, kWindowSize});
    return personality;
  }
  uint32_t endpointId(kalsim::user::File& file, uint32_t fifo) {
    ops::qxvyr_getP2PEndpointId::Response response;
    EXPECT_EQ(send<ops::qxvyr_getP2PEndpointId>(file, {fifo, 0}, response), 0) << fifo;
    return response.endpointId;
  }
  static int32_t release(kalsim::user::File& file, bool reset) {
    const ops::qxvyr_releasePersonality::Request request{0, static_cast<uint8_t>(reset ? 1 : 0)};
    return file.request(kReleaseCode, &request, ops::qxvyr_releasePersonality::kRequestSize, nullptr, 0);
  }
  uint32_t bridgeControl() { return board->reload().bridgeRegister(0xA4); }
  uint8_t* window() { return board->pci().bar0() + kSinkWindow; }
  qxvyr::P2PEndpointManager& manager() { return *device->getFpga()->getBoard()->getP2PEndpointManager(); }

  // Streams from the session's FIFO 4 into its FIFO 5; during runs once the data has arrived.
  kalsim::stream::StreamRun stream(kalsim::user::File& file, const std::function<void()>& during) {
    const uint32_t source = endpointId(file, kSourceFifo);
    const uint32_t sink = endpointId(file, kSinkFifo);
    std::memset(window(), 0xEE, kWindowSize);
    kalsim::stream::clearHistory();
    return kalsim::stream::runStream(source, sink, [&] {
      EXPECT_TRUE(kalsim::stream::waitFor(Report::SourceEvent, 1));
      if (during) during();
    });
  }
  void expectWindowFilled() {
    std::vector<uint8_t> expected(kWindowSize);
    board::fpga::fillPattern(0, expected.data(), expected.size());
    EXPECT_EQ(std::memcmp(window(), expected.data(), expected.size()), 0) << "the data did not arrive";
  }

  // What the stream left: nothing of it held on either endpoint, the bridge as before it.
  void expectNothingHeld(uint32_t bridgeBefore) {
    EXPECT_EQ(bridgeControl(), bridgeBefore);
    qxvyr::P2PSourceEndpointVexl* source = manager().getSource(kSourceFifo);
    qxvyr::P2PSinkEndpointVexl* sink = manager().getSink(kSinkFifo);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(sink, nullptr);
    EXPECT_FALSE(source->isReserved());
    EXPECT_FALSE(sink->isStarted());
  }

  // A fresh session configures the personality (beside whoever holds it) and streams on the same
  // FIFOs: every call succeeds, the data arrives, the bridge carries the setting while the sink runs
  // and is as before afterwards.
  void expectAFreshSessionStreams() {
    kalsim::user::File fresh;
    ASSERT_EQ(fresh.open(kFpgaInterface), 0);
    ASSERT_EQ(configure(fresh, peerPersonality()), 0);
    const uint32_t before = bridgeControl();
    uint32_t during = 0;
    const kalsim::stream::StreamRun run = stream(fresh, [&] { during = bridgeControl(); });
    EXPECT_TRUE(run.ran);
    EXPECT_EQ(run.result, 0);
    for (const auto& step : run.steps) EXPECT_EQ(step.result, 0) << step.call;
    EXPECT_FALSE(run.dropped);
    EXPECT_EQ(run.steps.size(), 19u);
    EXPECT_EQ(during & (kBridgeEnable | 0xF0FFF), kBridgeEnable | (during & 0xF)) << std::hex << during;
    EXPECT_EQ(bridgeControl(), before);
    expectWindowFilled();
    EXPECT_EQ(release(fresh, false), 0);
    fresh.close();
  }

  // The calls of a run from one on (the set-up makes 13, the last two the Starts).
  static Steps stepsFrom(const kalsim::stream::StreamRun& run, size_t first) {
    Steps seen;
    for (size_t i = first; i < run.steps.size(); ++i) seen.push_back({run.steps[i].call, run.steps[i].endpoint});
    return seen;
  }

  kalsim::user::File a; // streams
  kalsim::user::File b; // the other client
};

// Each transition that takes the endpoints out of the stream kernel, sent while A's stream runs: a
// quiesce and resume of the FPGA object (registered again under new identifiers), or a configure
// that replaces them.
enum class Transition { TheOtherClientsReset, TheStreamingClientsReset, TheLastReleaseAskingForAReset,
                        AnotherSessionsConfigureThatDownloads };

class StreamAcrossTransitionTest : public StreamAcrossFixture, public ::testing::WithParamInterface<Transition> {
protected:
  int32_t sendTransition() {
    switch (GetParam()) {
    case Transition::TheOtherClientsReset: return send<ops::qxvyr_reset>(b, {0});
    case Transition::TheStreamingClientsReset: return send<ops::qxvyr_reset>(a, {0});
    case Transition::TheLastReleaseAskingForAReset: return release(a, true);
    case Transition::AnotherSessionsConfigureThatDownloads:
      // A lets the personality go (its stream runs on); B's configure replaces the endpoints.
      if (const int32_t released = release(a, false)) return released;
      return configure(b, peerPersonality(kAlwaysDownload));
    }
    return -1;
  }
};

// The stream is dropped by the stream kernel, which stops, unconfigures and unreserves the sink
// (still registered when the source goes) and calls nothing on the source; the source's reservation
// and the bridge setting are given back; a fresh session then streams on the same FIFOs.
TEST_P(StreamAcrossTransitionTest, TheEndpointsAreFreeForTheNextStream) {
  ASSERT_EQ(configure(a, peerPersonality()), 0);
  const uint32_t before = bridgeControl();
  const uint32_t source = endpointId(a, kSourceFifo);
  const uint32_t sink = endpointId(a, kSinkFifo);
  int32_t sent = 1;
  const kalsim::stream::StreamRun run = stream(a, [&] { sent = sendTransition(); });
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(run.ran);
  expectWindowFilled();
  EXPECT_TRUE(run.dropped);
  EXPECT_EQ(stepsFrom(run, 13), (Steps{{"Stop", sink}, {"Unconfigure", sink}, {"Unreserve", sink}}));
  for (const auto& step : run.steps) EXPECT_EQ(step.result, 0) << step.call;
  EXPECT_NE(endpointId(a, kSourceFifo), source) << "registered again under a new identifier";
  expectNothingHeld(before);
  expectAFreshSessionStreams();
}

std::string transitionName(const ::testing::TestParamInfo<Transition>& info) {
  const char* const names[] = {"TheOtherClientsReset", "TheStreamingClientsReset", "TheLastReleaseAskingForAReset",
                               "AnotherSessionsConfigureThatDownloads"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Transitions, StreamAcrossTransitionTest,
                         ::testing::Values(Transition::TheOtherClientsReset, Transition::TheStreamingClientsReset,
                                           Transition::TheLastReleaseAskingForAReset,
                                           Transition::AnotherSessionsConfigureThatDownloads),
                         transitionName);

// A quiesce of the device and its resume leave the FPGA object and its endpoints registered: the
// stream runs on through each mode, and ends as it began.
TEST_F(StreamAcrossFixture, AStreamRunsOnAcrossADeviceQuiesceOfEachMode) {
  constexpr uint32_t kRunning = 1, kQuiesced = 2;
  ASSERT_EQ(configure(a, peerPersonality()), 0);
  const uint32_t before = bridgeControl();
  const kalsim::stream::StreamRun run = stream(a, [&] {
    for (const uint32_t mode : {0u, 1u, 2u}) {
      SCOPED_TRACE(mode);
      nQXAPALS100::tStatus status;
      EXPECT_TRUE(device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), kQuiesced, mode, false, status));
      EXPECT_TRUE(device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), kRunning, 0, false, status));
      EXPECT_EQ(bridgeControl() & kBridgeEnable, kBridgeEnable);
    }
  });
  EXPECT_TRUE(run.ran);
  EXPECT_FALSE(run.dropped);
  EXPECT_EQ(run.steps.size(), 19u);
  for (const auto& step : run.steps) EXPECT_EQ(step.result, 0) << step.call;
  expectWindowFilled();
  expectNothingHeld(before);
}

// Stream and reset on threads of their own. The stream's thread is held inside a call into an
// endpoint while B's reset unregisters the endpoints: inside the sink's Start during the set-up (once
// the sink holds the bridge setting), and inside the source's Stop as the run ends. The stream kernel
// takes the stream down once that call has returned, and the stream's thread calls nothing further:
// no endpoint is called under its old identifier, nothing stays held, and a fresh session streams.
class StreamResetRaceTest : public StreamAcrossFixture {};

TEST_F(StreamResetRaceTest, AResetWhileTheStreamsThreadIsInsideACall) {
  struct Case {
    const char* name;
    bool inSetUp; // held inside the sink's Start; else inside the source's Stop
  };
  for (const Case& c : {Case{"the sink's Start", true}, Case{"the source's Stop", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(configure(a, peerPersonality()), 0);
    const uint32_t before = bridgeControl();
    const uint32_t source = endpointId(a, kSourceFifo);
    const uint32_t sink = endpointId(a, kSinkFifo);
    // The source's Stop: its first strobe (interrupt bit 8 off) after the run's data arrived.
    std::atomic<bool> ending{false};
    size_t endingAt = 0;
    const auto inSourceStop = [&] {
      if (!ending.load()) return false;
      const auto all = board->peerFifos().fifo(kSourceBlock).accesses;
      for (size_t at = endingAt; at < all.size(); ++at) {
        if (all[at].write && all[at].offset == 0x10 && all[at].value == 0x200) return true;
      }
      return false;
    };
    qxtest::HoldAtActivity hold([&] { return c.inSetUp ? (bridgeControl() & kBridgeEnable) != 0 : inSourceStop(); });
    kalsim::stream::StreamRun run;
    kalsim::stream::clearHistory();
    std::thread streaming([&] {
      hold.watch(nQXKAL100_getThreadHandle());
      run = kalsim::stream::runStream(source, sink, [&] {
        EXPECT_TRUE(kalsim::stream::waitFor(Report::SourceEvent, 1));
        endingAt = board->peerFifos().fifo(kSourceBlock).accesses.size();
        ending = true;
      });
    });
    const bool held = hold.waitUntilHeld();
    EXPECT_TRUE(held) << "the stream's thread was never held";
    {
      qxtest::OnThread reset([&] { return send<ops::qxvyr_reset>(b, {0}); });
      if (held) {
        // The reset reaches the stream, drops it and waits for its call in progress.
        EXPECT_TRUE(qxtest::eventually(
            [&] {
              const auto streams = kalsim::stream::streams();
              return reset.hasAnswered() || (!streams.empty() && streams[0].dropped);
            },
            std::chrono::seconds(10)));
        EXPECT_FALSE(reset.hasAnswered()) << "the reset did not wait for the stream's call";
      }
      hold.letGo();
      streaming.join();
      EXPECT_TRUE(reset.answered(std::chrono::seconds(20)));
    }
    EXPECT_TRUE(run.dropped);
    const Steps ends = c.inSetUp ? Steps{{"Start", sink}, {"Stop", sink}, {"Unconfigure", sink}, {"Unreserve", sink}}
                                 : Steps{{"Start", sink}, {"Start", source},       {"Stop", source},
                                         {"Stop", sink},  {"Unconfigure", sink}, {"Unreserve", sink}};
    EXPECT_EQ(stepsFrom(run, 11), ends);
    for (const auto& step : run.steps) EXPECT_EQ(step.result, 0) << step.call;
    EXPECT_TRUE(kalsim::stream::streams().empty());
    expectNothingHeld(before);
    expectAFreshSessionStreams();
    EXPECT_EQ(release(a, false), 0);
  }
}

// B opens A's running peer-to-peer personality beside A's stream, by its signature and as it runs,
// and releases it asking for a reset: A's stream is not dropped, every step of it is served, and the
// data arrives through the window.
TEST_F(StreamAcrossFixture, AnOpenBesideTheHoldersPeerStreamLeavesItRunning) {
  ASSERT_EQ(configure(a, peerPersonality()), 0);
  const uint32_t before = bridgeControl();
  const uint32_t source = endpointId(a, kSourceFifo);
  const kalsim::stream::StreamRun run = stream(a, [&] {
    for (const uint32_t flags : {0u, 0x2000000u}) {
      EXPECT_EQ(configure(b, peerPersonality(flags)), 0);
      EXPECT_EQ(release(b, true), 0);
    }
  });
  EXPECT_TRUE(run.ran);
  EXPECT_FALSE(run.dropped);
  EXPECT_EQ(run.steps.size(), 19u);
  for (const auto& step : run.steps) EXPECT_EQ(step.result, 0) << step.call;
  expectWindowFilled();
  expectNothingHeld(before);
  EXPECT_EQ(endpointId(a, kSourceFifo), source);
}

} // namespace twoclientsstream
