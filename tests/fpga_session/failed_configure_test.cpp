// A configure that fails once the open policy let it go ahead, after it made the personality's FIFO
// table, host-memory-buffer manager or peer-to-peer endpoints: it holds nothing afterwards. What it
// made goes before it answers, its register set and interrupt block are put back where the image
// stays, and what another session's open personality holds stays as it was. A holder's download
// that fails leaves the personality it holds with its endpoints registered and its host-memory
// block enabled.
#include <cstring>
#include <vector>

#include "kalsim/stream.h"
#include "kalsim/user.h"
#include "session_fixture.h"

namespace sessiontest {
namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tUserMemoryMap;

constexpr int64_t kInvalidParameter = -52005;

// Beside the DMA FIFOs 0-3: a source on FIFO 4 and a sink on FIFO 5 in the soft window.
Personality withEndpoints(uint32_t flags = 0) {
  Personality p;
  p.flags = flags;
  p.fifos.push_back({4, 3, 0x4000});
  p.fifos.push_back({5, 2, 0x4080, 0x90000, 0x10000});
  return p;
}

class FailedConfigureTest : public SessionTest {
protected:
  // The board runs the tests' personality: a configure of it downloads only when asked to.
  void buildRunning() {
    board::BoardConfig config;
    config.personality.signature = Personality{}.signature;
    build(config);
  }
  // Everything of buildRunning gone, for the next round.
  void dropBoard() {
    sessions.clear();
    resources.reset();
    tearDown();
    simulated->pci().detach();
    simulated.reset();
  }

  // What a failed open may leave: none of the personality's resources, no interrupt enabled where it
  // was not, no heap block.
  struct Snapshot {
    uint32_t fifoEntries;
    bool hmb;
    size_t endpoints;
    bool irqsEnabled;
    uint32_t irqBase;
    uint32_t control;
    uint64_t heap;
  };
  Snapshot snapshot() {
    return {fpga().getFifoManager().getEntryCount(), fpga().getHMBManager() != nullptr,
            kalsim::stream::endpoints().size(),     resources->getIrqHandler().isEnabled(),
            resources->getIrqHandler().getBase(),   fpga().getControlRegister(),
            kalsim::heap::outstandingBlocks()};
  }
  // The image stays: the registers too. A download replaced it: the new registers stand.
  void expectAsBefore(const Snapshot& before, bool imageReplaced) {
    const Snapshot after = snapshot();
    EXPECT_EQ(after.fifoEntries, 0u) << "the FIFO table stays";
    EXPECT_FALSE(after.hmb) << "the host-memory-buffer manager stays";
    EXPECT_EQ(after.endpoints, 0u) << "endpoints stay";
    EXPECT_EQ(after.irqsEnabled, before.irqsEnabled && !imageReplaced);
    if (!imageReplaced) {
      EXPECT_EQ(after.irqBase, before.irqBase);
      EXPECT_EQ(after.control, before.control);
    }
    EXPECT_EQ(after.heap, before.heap) << "heap blocks left";
    EXPECT_EQ(*resources->getOpenCount(), 0u);
  }
};

// Personalities the board cannot serve in full, each refused after its DMA FIFOs were made: the
// header of a fuzz input (every register offset 0, refusal code 0, a zero signature: the block at 0
// is no host-memory-buffer block), a host-memory-buffer block where the FPGA has none, and a sink
// whose window passes the end of the FPGA window (after the FIFOs and the block were made). Each
// with the image kept and with the image downloaded; afterwards the board's personality opens with
// its own FIFOs and its interrupt block enabled.
TEST_F(FailedConfigureTest, ARefusedOpenLeavesNothingOfItsOwn) {
  Personality zeros;
  zeros.control = zeros.reset = zeros.irq = zeros.signatureRegister = zeros.hmb = 0;
  zeros.refusalCode = 0;
  zeros.signature = zeros.bitfileSignature = {0, 0, 0, 0};
  Personality noBlock;
  noBlock.hmb = kScratch;
  Personality sinkPastTheWindow = withEndpoints();
  sinkPastTheWindow.fifos.back().windowOffset = 0xFFFF0000;
  struct Case {
    const char* name;
    Personality personality;
  };
  const Case cases[] = {{"every offset 0", zeros},
                        {"no host-memory-buffer block there", noBlock},
                        {"a sink window past the FPGA window", sinkPastTheWindow}};
  for (const Case& c : cases) {
    for (bool download : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (download ? ", downloaded" : ", running image"));
      buildRunning();
      wqtvyr::AtomicVyrSession& session = open();
      const Snapshot before = snapshot();

      Personality p = c.personality;
      if (download) p.flags |= kAlwaysDownload;
      const Response refused = configure(session, p);
      EXPECT_EQ(refused.status, kInvalidParameter);
      EXPECT_EQ(session.getSession().getPersonalitiesHeld(), 0u);
      expectAsBefore(before, download);

      // The next open makes the FIFOs of its own description and enables its interrupt block.
      Personality next;
      next.fifos.pop_back();
      const Response opened = configure(session, next);
      EXPECT_EQ(opened.status, 0);
      EXPECT_EQ(fpga().getFifoManager().getEntryCount(), 3u);
      EXPECT_TRUE(simulated->personality().enabled());
      dropBoard();
    }
  }
}

// Every allocation, mutex and endpoint registration of a configure fails in turn, on the running
// image and with a download: whatever step refuses, the open leaves nothing of its own.
TEST_F(FailedConfigureTest, EachResourceFailingInTurnLeavesNothing) {
  const kalsim::FaultPoint points[] = {kalsim::FaultPoint::Allocation, kalsim::FaultPoint::MutexCreation,
                                       kalsim::FaultPoint::StreamEndpointRegistration};
  for (kalsim::FaultPoint point : points) {
    for (bool download : {false, true}) {
      buildRunning();
      wqtvyr::AtomicVyrSession& session = open();
      const Snapshot before = snapshot();
      bool opened = false;
      uint64_t failures = 0;
      for (uint64_t nth = 1; !opened && nth < 400; ++nth) {
        SCOPED_TRACE(testing::Message() << "fault point " << static_cast<int>(point) << ", call " << nth
                                        << (download ? ", downloaded" : ", running image"));
        kalsim::faults::failNth(point, nth);
        const Response response = configure(session, withEndpoints(download ? kAlwaysDownload : 0));
        kalsim::faults::clear(point);
        opened = response.status == 0;
        if (opened) break;
        ++failures;
        expectAsBefore(before, download);
        if (HasFailure()) break;
      }
      if (!HasFailure()) {
        EXPECT_TRUE(opened) << "the configure never succeeded";
        EXPECT_GT(failures, 0u);
      }
      dropBoard();
    }
  }
}

// Session A holds the personality open with its DMA FIFOs (FIFO 2 deployed) and no host-memory
// buffers. Session B's configure of the same personality names other control and interrupt
// registers and a host-memory-buffer block where the FPGA has none: refused. A's FIFO table, its
// FIFO, the registers and the interrupt block stay as A opened them.
TEST_F(FailedConfigureTest, AnotherSessionsOpenPersonalityKeepsWhatItHolds) {
  buildRunning();
  wqtvyr::AtomicVyrSession& a = open();
  wqtvyr::AtomicVyrSession& b = open();
  Personality held;
  held.hmb = kNone;
  ASSERT_EQ(configure(a, held).status, 0);
  std::vector<uint8_t> memory(8192);
  qxvyr::FifoSettingsRecord settings{reinterpret_cast<uint64_t>(memory.data()), memory.size(), {}};
  const uint32_t mode = 2;
  std::memcpy(settings.channelSettings + 12, &mode, 4);
  tStatus deployed;
  a.getSession().deployFifoSettings(tEventDescriptor(), 7, 2, settings, deployed);
  ASSERT_EQ(deployed.getCode(), 0);
  const qxvyr::FpgaFifo* fifo2 = fpga().getFifoManager().getEntry(2)->fifo;
  const Snapshot before = snapshot();
  ASSERT_FALSE(before.hmb);
  ASSERT_TRUE(before.irqsEnabled);

  Personality other;
  other.control = 0x2820;
  other.reset = 0x2824;
  other.irq = 0x2800;
  other.hmb = kScratch;
  EXPECT_EQ(configure(b, other).status, kInvalidParameter);

  const Snapshot after = snapshot();
  EXPECT_FALSE(after.hmb);
  EXPECT_EQ(after.fifoEntries, before.fifoEntries);
  EXPECT_EQ(fpga().getFifoManager().getEntry(2)->fifo, fifo2);
  EXPECT_EQ(fpga().getFifoManager().getEntry(2)->session, &a.getSession());
  EXPECT_TRUE(after.irqsEnabled);
  EXPECT_EQ(after.irqBase, kIrqBlock);
  EXPECT_EQ(after.control, kControlRegister);
  EXPECT_EQ(fpga().getResetRegister(), kResetRegister);
  EXPECT_EQ(after.heap, before.heap);
  EXPECT_EQ(*resources->getOpenCount(), 1u);
  tStatus started;
  a.getSession().startFifo(7, 2, started);
  EXPECT_EQ(started.getCode(), 0);
}

// The holder of a personality with a source and a sink, its region buffer mapped, downloads a
// bitfile the board does not take: the download fails without a reload, the personality stays open
// and running, and what the download took away before programming comes back: its endpoints are
// registered again under their FIFOs, its host-memory block enabled again.
TEST_F(FailedConfigureTest, AHoldersFailedDownloadLeavesItsPersonalityAsItWas) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bitfile;
  };
  std::vector<uint8_t> truncated = PersonalityBuffers(withEndpoints()).bitfile;
  truncated.resize(truncated.size() / 2);
  const Case cases[] = {{"bytes that are no bitfile", std::vector<uint8_t>(4096, 0xA5)},
                        {"half of the personality's bitfile", truncated}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buildRunning();
    wqtvyr::AtomicVyrSession& session = open();
    ASSERT_EQ(configure(session, withEndpoints()).status, 0);
    ASSERT_EQ(kalsim::stream::endpoints().size(), 2u);
    kalsim::user::MapRequest request(64 * 1024, tUserMemoryMap::kAccessReadWrite);
    tUserMemoryMap regions(nullptr, request.handle(), 0x2001);
    tStatus mapped;
    session.getSession().mapMemory(tEventDescriptor(), regions, mapped);
    ASSERT_EQ(mapped.getCode(), 0);
    ASSERT_TRUE(simulated->personalityControl().hmbRegionsEnabled());
    const uint32_t reloads = simulated->reload().reloads();

    qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession> front(device);
    tStatus failed;
    front.qxvyr_downloadToFpga(tEventDescriptor(), session, reinterpret_cast<uint64_t>(c.bitfile.data()),
                               static_cast<uint32_t>(c.bitfile.size()), failed);
    EXPECT_LT(failed.getCode(), 0);
    EXPECT_EQ(simulated->reload().reloads(), reloads);
    EXPECT_EQ(*resources->getOpenCount(), 1u);
    qxvyr::P2PEndpointManager* endpoints = resources->getBoard()->getP2PEndpointManager();
    ASSERT_NE(endpoints, nullptr);
    const uint32_t ids[] = {endpoints->getSource(4) != nullptr ? endpoints->getSource(4)->getEndpointId() : 0u,
                            endpoints->getSink(5) != nullptr ? endpoints->getSink(5)->getEndpointId() : 0u};
    for (uint32_t id : ids) {
      EXPECT_TRUE(id != 0 && kalsim::stream::findEndpoint(id).has_value())
          << "an endpoint of the held personality left unregistered (identifier " << id << ")";
    }
    EXPECT_EQ(kalsim::stream::endpoints().size(), 2u);
    EXPECT_TRUE(simulated->personalityControl().hmbRegionsEnabled()) << "the held personality's host-memory block left disabled";
    session.getSession().unmapMemory(tEventDescriptor(), regions);
    dropBoard();
  }
}

}
} // namespace sessiontest
