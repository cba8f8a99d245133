// A holder's download that the board refuses, while a second client of the same device configures
// the running image on another thread and then closes: the holder keeps its personality, with its endpoints registered once
// and no reload, whatever the other client's requests met.
#include <atomic>
#include <thread>
#include <vector>

#include "kalsim/stream.h"
#include "session_fixture.h"

namespace sessiontest {
namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;

// Beside the DMA FIFOs 0-3: a source on FIFO 4 and a sink on FIFO 5 in the soft window.
Personality heldWithEndpoints() {
  Personality p;
  p.fifos.push_back({4, 3, 0x4000});
  p.fifos.push_back({5, 2, 0x4080, 0x90000, 0x10000});
  return p;
}

class HeldDownloadRaceTest : public SessionTest {};

TEST_F(HeldDownloadRaceTest, AHoldersFailedDownloadsBesideAnotherClientsConfiguresAndClose) {
  board::BoardConfig config;
  config.personality.signature = Personality{}.signature;
  build(config);
  wqtvyr::AtomicVyrSession& holder = open();
  ASSERT_EQ(configure(holder, heldWithEndpoints()).status, 0);
  ASSERT_EQ(kalsim::stream::endpoints().size(), 2u);
  const uint32_t reloads = simulated->reload().reloads();
  wqtvyr::AtomicVyrSession& other = open();
  const std::vector<uint8_t> junk(4096, 0xA5);
  qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession> front(device);
  const auto failDownload = [&](int round) {
    tStatus failed;
    front.qxvyr_downloadToFpga(tEventDescriptor(), holder, reinterpret_cast<uint64_t>(junk.data()),
                               static_cast<uint32_t>(junk.size()), failed);
    EXPECT_LT(failed.getCode(), 0) << "round " << round;
  };
  std::atomic<bool> downloading{true};
  std::thread download([&] {
    for (int round = 0; round < 20; ++round) failDownload(round);
    downloading = false;
  });
  std::vector<int32_t> answers;
  while (downloading) answers.push_back(configure(other, heldWithEndpoints()).status);
  download.join();
  close(other);
  // A last one alone: the other client's configures above register the endpoints again themselves.
  failDownload(20);
  // The other client's configures of the running image open it beside the holder (0) or meet the
  // download in progress; none reloads the board.
  EXPECT_FALSE(answers.empty());
  EXPECT_EQ(simulated->reload().reloads(), reloads);
  EXPECT_EQ(*resources->getOpenCount(), 1u);
  EXPECT_EQ(kalsim::stream::endpoints().size(), 2u);
  qxvyr::P2PEndpointManager* endpoints = resources->getBoard()->getP2PEndpointManager();
  ASSERT_NE(endpoints, nullptr);
  for (uint32_t id : {endpoints->getSource(4) != nullptr ? endpoints->getSource(4)->getEndpointId() : 0u,
                      endpoints->getSink(5) != nullptr ? endpoints->getSink(5)->getEndpointId() : 0u}) {
    EXPECT_TRUE(id != 0 && kalsim::stream::findEndpoint(id).has_value()) << "endpoint " << id << " left unregistered";
  }
  // The holder's personality still answers: its configure of the same image is let through.
  EXPECT_EQ(configure(holder, heldWithEndpoints()).status, 0);
}

}  // namespace
}  // namespace sessiontest
