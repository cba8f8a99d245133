// The FPGA-session front on the simulated board: a personality opened by the configure request
// (downloaded or found running, its signature checked, its FIFOs and host-memory-buffer block set
// up), released with and without a reset, sessions made stale by a device start, the downloads a
// session may make, and configure, FPGA download and a device reset's abort running together.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kalsim/dma.h"
#include "kalsim/stream.h"
#include "kalsim/user.h"
#include "session_fixture.h"
#include "sync/helpers.h"

namespace sessiontest {
namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tUserMemoryMap;

constexpr int64_t kStale = -1074097799;
constexpr int64_t kMismatch = -61018;
constexpr int64_t kRefused = -61141;
constexpr int64_t kDeviceNotReady = -52022;

// ---- Configure personality ---------------------------------------------------------------------------

struct ConfigureCase {
  const char* name;
  Personality personality;
  // The board before the request.
  bool acceptAny = false;
  bool runsThePersonality = false;
  bool staleSession = false;
  uint8_t checkVersion = 0;
  uint32_t version = 0, oldest = 0;
  // What comes out.
  int64_t code;
  uint8_t downloaded;
  uint32_t reloads;
  uint32_t held;
  uint32_t fifoEntries;
  bool hmb;
};

Personality withFlags(uint32_t flags) {
  Personality p;
  p.flags = flags;
  return p;
}

Personality withBitfileSignature(const Words& words) {
  Personality p;
  p.bitfileSignature = words;
  return p;
}

class ConfigureTest : public SessionTest {
protected:
  void check(const ConfigureCase& c) {
    SCOPED_TRACE(c.name);
    board::BoardConfig config;
    config.personality.acceptAnySignature = c.acceptAny;
    if (c.runsThePersonality) config.personality.signature = c.personality.signature;
    build(config);
    wqtvyr::AtomicVyrSession& session = open();
    if (c.staleSession) device->raiseStartCount();
    kalsim::log::clear();
    const uint32_t reloads = simulated->reload().reloads();
    const uint64_t pageLists = kalsim::dma::livePageLists();

    const PersonalityBuffers b = buffers(c.personality);
    Request r = request(b);
    r.checkVersion = c.checkVersion;
    r.version = c.version;
    r.oldestCompatibleVersion = c.oldest;
    Response response{};
    qxvyr::configurePersonality(*device, session, tEventDescriptor(), r, response);

    EXPECT_EQ(response.status, c.code);
    EXPECT_EQ(response.downloaded, c.downloaded);
    EXPECT_EQ(simulated->reload().reloads() - reloads, c.reloads);
    EXPECT_EQ(session.getSession().getPersonalitiesHeld(), c.held);
    EXPECT_EQ(*resources->getOpenCount(), c.held);
    EXPECT_EQ(fpga().getFifoManager().getEntryCount(), c.fifoEntries);
    EXPECT_EQ(fpga().getHMBManager() != nullptr, c.hmb);
    const bool logged = kalsim::log::text().find("Error -61018 (StatusCode::DownloadError): Downloaded Bitfile "
                                                 "Signature and Signature on FPGA do not match after download.") !=
                        std::string::npos;
    EXPECT_EQ(logged, c.code == kMismatch);
    // An open personality installs its refusal code.
    EXPECT_EQ(resources->getRefusalCode()->code(), c.held != 0 ? c.personality.refusalCode : -61141);

    // The bitfile's pages went with the request, the FIFOs' with the session and the resources.
    sessions.clear();
    resources.reset();
    EXPECT_EQ(kalsim::dma::livePageLists(), pageLists);
    tearDown();
    simulated->pci().detach();
    simulated.reset();
  }
};

TEST_F(ConfigureTest, OpensDownloadsOrRefusesAsTheBoardAndTheRequestSay) {
  const Words other = {0xBAD00001, 0xBAD00002, 0xBAD00003, 0xBAD00004};
  const ConfigureCase cases[] = {
      {"the bitfile is downloaded and its signature matches", Personality{}, false, false, false, 0, 0, 0, 0, 1, 1,
       1, 4, true},
      {"the downloaded FPGA reports another signature", withBitfileSignature(other), false, false, false, 0, 0, 0,
       kMismatch, 0, 1, 0, 0, false},
      {"an FPGA that accepts any personality needs no download", Personality{}, true, false, false, 0, 0, 0, 0, 0,
       0, 1, 4, true},
      {"the FPGA runs the personality already", Personality{}, false, true, false, 0, 0, 0, 0, 0, 0, 1, 4, true},
      {"flag 25: the FPGA as it runs, nothing set up, still held", withFlags(kUseRunningFpga), false, false, false,
       0, 0, 0, 0, 0, 0, 1, 0, false},
      {"flag 29: downloaded although the FPGA runs it", withFlags(kAlwaysDownload), false, true, false, 0, 0, 0, 0,
       1, 1, 1, 4, true},
      {"flags 25 and 29 count as 25", withFlags(kUseRunningFpga | kAlwaysDownload), false, false, false, 0, 0, 0, 0,
       0, 0, 1, 0, false},
      {"a session the device outlived", Personality{}, false, false, true, 0, 0, 0, kStale, 0, 0, 0, 0, false},
      // The board's capability versions are 3 and 1.
      {"a personality older than the board supports", Personality{}, false, false, false, 1, 0, 0, -1074100381, 0,
       0, 0, 0, false},
      {"a personality whose versions fit", Personality{}, false, false, false, 1, 2, 1, 0, 1, 1, 1, 4, true},
  };
  for (const ConfigureCase& c : cases) check(c);
}

TEST_F(ConfigureTest, TheCallersStatusComesFirstAndAStaleSessionsCodeWinsOverDeviceNotReady) {
  build();
  wqtvyr::AtomicVyrSession& session = open();
  EXPECT_EQ(configure(session, Personality{}, -12).status, -12);
  EXPECT_EQ(simulated->reload().reloads(), 0u);
  device->raiseStartCount();
  EXPECT_EQ(configure(session, Personality{}, static_cast<int32_t>(kDeviceNotReady)).status, kStale);
}

TEST_F(ConfigureTest, TheRequestsBytesAreTakenOnlyAtTheirExactSizes) {
  build();
  wqtvyr::AtomicVyrSession& session = open();
  const PersonalityBuffers b = buffers(Personality{});
  const Request r = request(b);
  const struct {
    uint64_t in, out;
    int64_t code;
    uint64_t written;
  } cases[] = {{63, 8, -52005, 0}, {64, 7, -52005, 0}, {64, 8, 0, 8}};
  for (const auto& c : cases) {
    uint8_t response[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    tStatus call;
    EXPECT_EQ(qxvyr::configurePersonality(*device, session, tEventDescriptor(), &r, c.in, response, c.out, call),
              c.written);
    EXPECT_EQ(call.getCode(), c.code) << c.in << " " << c.out;
    if (c.written == 0) {
      EXPECT_EQ(response[0], 0xEE);
      continue;
    }
    // Downloaded, bytes 1-3 zero, status 0.
    const uint8_t expected[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(response, expected, 8), 0);
  }
  EXPECT_EQ(simulated->reload().reloads(), 1u);
}

// A configure that will not run (an error in the caller's status, a reference the closed gate
// refused) answers while another thread holds the ioctl mutex, as a long request would: it does not
// wait for it. The holder lets the mutex go after ten seconds in any case, and says so.
TEST_F(SessionTest, AConfigureThatWillNotRunDoesNotWaitForTheIoctlMutex) {
  build();
  wqtvyr::AtomicVyrSession& session = open();
  const struct {
    const char* name;
    int32_t statusIn;
    bool gateClosed;
    int64_t code;
  } cases[] = {{"the caller's error", -12, false, -12}, {"a refused reference", 0, true, kDeviceNotReady}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, done = false, expired = false;
    synctest::DriverThread holder([&] {
      device->getIoctlMutex().acquire();
      std::unique_lock<std::mutex> guard(lock);
      held = true;
      changed.notify_all();
      expired = !changed.wait_for(guard, std::chrono::seconds(10), [&] { return done; });
      guard.unlock();
      device->getIoctlMutex().release();
    });
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return held; });
    }
    if (c.gateClosed) device->setGate(nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateClosed);
    EXPECT_EQ(configure(session, Personality{}, c.statusIn).status, c.code);
    {
      std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_FALSE(expired) << "the request waited for the ioctl mutex";
    device->openIOGate();
  }
  EXPECT_EQ(simulated->reload().reloads(), 0u);
  EXPECT_EQ(device->getOperationCount(), 0u);
}

// ---- Sessions sharing the personality ---------------------------------------------------------------

TEST_F(SessionTest, OnlyTheHolderMayDownloadAndOthersGetTheInstalledRefusal) {
  build();
  wqtvyr::AtomicVyrSession& a = open();
  wqtvyr::AtomicVyrSession& b = open();
  Personality p;
  p.refusalCode = -12345;
  ASSERT_EQ(configure(a, p).status, 0);

  // Another personality is refused with the code the open one installed.
  Personality other;
  other.signature = other.bitfileSignature = Words{1, 2, 3, 4};
  EXPECT_EQ(configure(b, other).status, -12345);
  qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession> front(device);
  PersonalityBuffers bits = buffers(p);
  const uint64_t address = reinterpret_cast<uint64_t>(bits.bitfile.data());
  const uint32_t size = static_cast<uint32_t>(bits.bitfile.size());
  const uint32_t reloads = simulated->reload().reloads();
  tStatus refused;
  front.qxvyr_downloadToFpga(tEventDescriptor(), b, address, size, refused);
  EXPECT_EQ(refused.getCode(), -12345);
  EXPECT_EQ(simulated->reload().reloads(), reloads);
  // The holder downloads; its own download leaves it valid though the FPGA was programmed.
  const uint32_t generation = device->getGeneration();
  tStatus own;
  front.qxvyr_downloadToFpga(tEventDescriptor(), a, address, size, own);
  EXPECT_EQ(own.getCode(), 0);
  EXPECT_EQ(simulated->reload().reloads(), reloads + 1);
  EXPECT_GT(device->getGeneration(), generation);
  tStatus after;
  EXPECT_TRUE(a.getSession().isSessionValid(after));

  // The same personality opens in the second session too; a stored refusal code that is no error
  // still refuses with -61141.
  EXPECT_EQ(configure(b, p).status, 0);
  EXPECT_EQ(*resources->getOpenCount(), 2u);
  tStatus set;
  a.getSession().setAttribute32(84, 0, set);
  ASSERT_EQ(set.getCode(), 0);
  tStatus flash;
  a.getSession().downloadToFlash(nullptr, 0, flash);
  EXPECT_EQ(flash.getCode(), kRefused);
}

TEST_F(SessionTest, ReleasingTheLastPersonalityResetsTheFpgaOnlyWhenAsked) {
  build();
  wqtvyr::AtomicVyrSession& a = open();
  wqtvyr::AtomicVyrSession& b = open();
  ASSERT_EQ(configure(a, Personality{}).status, 0);
  ASSERT_EQ(configure(b, Personality{}).status, 0);
  simulated->personalityControl().clearCounts();
  const uint32_t pulses = simulated->personalityControl().abortPulses();

  // Not the last one: no reset although asked.
  a.getSession().releasePersonality(0, true);
  EXPECT_EQ(*resources->getOpenCount(), 1u);
  EXPECT_TRUE(simulated->personalityControl().resetWrites().empty());
  // A session that holds none gives nothing back: the other's stays counted.
  a.getSession().releasePersonality(0, true);
  EXPECT_EQ(*resources->getOpenCount(), 1u);
  EXPECT_TRUE(simulated->personalityControl().resetWrites().empty());
  // The last one, asked: the personality is aborted and reset.
  b.getSession().releasePersonality(0, true);
  EXPECT_EQ(*resources->getOpenCount(), 0u);
  EXPECT_EQ(simulated->personalityControl().resetWrites(), std::vector<uint32_t>{1});
  EXPECT_EQ(simulated->personalityControl().abortPulses(), pulses + 1);
  EXPECT_FALSE(resources->getIrqHandler().isEnabled());

  // Released without the flag the personality keeps running.
  ASSERT_EQ(configure(a, Personality{}).status, 0);
  simulated->personalityControl().clearCounts();
  a.getSession().releasePersonality(0, false);
  EXPECT_EQ(*resources->getOpenCount(), 0u);
  EXPECT_TRUE(simulated->personalityControl().resetWrites().empty());
}

// An interrupt bit the old image raised does not outlive its reload: after the holder's download a
// wait on it waits (and times out) instead of answering the old bit at once.
TEST_F(SessionTest, AReloadedImageStartsWithNoInterruptPending) {
  build();
  wqtvyr::AtomicVyrSession& a = open();
  ASSERT_EQ(configure(a, Personality{}).status, 0);
  simulated->personality().raiseIrqs(0x5);
  ASSERT_EQ(simulated->personality().pending(), 0x5u);
  qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession> front(device);
  PersonalityBuffers bits = buffers(Personality{});
  const uint32_t reloads = simulated->reload().reloads();
  tStatus downloaded;
  front.qxvyr_downloadToFpga(tEventDescriptor(), a, reinterpret_cast<uint64_t>(bits.bitfile.data()),
                             static_cast<uint32_t>(bits.bitfile.size()), downloaded);
  ASSERT_EQ(downloaded.getCode(), 0);
  ASSERT_EQ(simulated->reload().reloads(), reloads + 1);
  EXPECT_EQ(simulated->personality().pending(), 0u);
  tStatus waited;
  bool timedOut = false;
  const uint32_t fired = a.getSession().waitOnIrqs(0x1, 5, timedOut, waited);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(fired, 0u);
}

// ---- IRQ wait nodes ----------------------------------------------------------------------------------

// The wait nodes a session reserves, itself or through a wait that found none free, and does not
// unreserve go with the session: the heap and the handler's pool are where they were before it
// opened. A reprogramming in between has freed them already, and the close frees nothing twice.
TEST_F(SessionTest, TheIrqNodesASessionKeptGoWhenItCloses) {
  struct Case {
    const char* name;
    uint32_t reserved;
    uint32_t unreserved;
    bool waitWithoutFreeNode;
    bool reprogrammed;
    uint32_t reservedAfter;
  };
  const Case cases[] = {
      {"three reserved", 3, 0, false, false, 0},
      {"three reserved, one unreserved", 3, 1, false, false, 0},
      {"one reserved by a timed wait", 0, 0, true, false, 0},
      {"two reserved before a reprogramming, one after", 2, 0, false, true, 1},
      {"two reserved before a reprogramming, none after", 2, 0, false, true, 0},
  };
  build();
  wqtvyr::AtomicVyrSession& holder = open();
  ASSERT_EQ(configure(holder, Personality{}).status, 0);
  qxvyr::IrqHandler& irq = resources->getIrqHandler();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t heap = kalsim::heap::outstandingBlocks();
    const uint32_t pool = irq.freeNodeCount();
    wqtvyr::AtomicVyrSession& session = open();
    qxvyr::Session& s = session.getSession();
    tStatus status;
    for (uint32_t i = 0; i < c.reserved; ++i) s.irqNodeReserve(status);
    for (uint32_t i = 0; i < c.unreserved; ++i) s.irqNodeUnreserve(status);
    if (c.waitWithoutFreeNode) {
      bool timedOut = false;
      s.waitOnIrqs(0x1, 5, timedOut, status);
      EXPECT_TRUE(timedOut);
    }
    if (c.reprogrammed) {
      holder.getSession().releasePersonality(0, false);
      ASSERT_EQ(configure(holder, withFlags(kAlwaysDownload)).status, 0);
      EXPECT_EQ(irq.freeNodeCount(), 0u);
    }
    for (uint32_t i = 0; i < c.reservedAfter; ++i) s.irqNodeReserve(status);
    ASSERT_EQ(status.getCode(), 0);
    const uint32_t kept = c.reserved - c.unreserved + (c.waitWithoutFreeNode ? 1 : 0);
    EXPECT_EQ(irq.freeNodeCount(), (c.reprogrammed ? 0 : pool + kept) + c.reservedAfter);
    close(session);
    EXPECT_EQ(irq.freeNodeCount(), c.reprogrammed ? 0u : pool);
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), heap);
  }
}

// A node another session's wait holds when its owner closes is freed when that wait ends, not put
// back in the pool.
TEST_F(SessionTest, AnIrqNodeInAnotherSessionsWaitGoesWhenThatWaitEnds) {
  build();
  wqtvyr::AtomicVyrSession& waiting = open();
  ASSERT_EQ(configure(waiting, Personality{}).status, 0);
  qxvyr::IrqHandler& irq = resources->getIrqHandler();
  const uint64_t heap = kalsim::heap::outstandingBlocks();
  wqtvyr::AtomicVyrSession& owner = open();
  tStatus reserved;
  owner.getSession().irqNodeReserve(reserved);
  ASSERT_EQ(reserved.getCode(), 0);
  tStatus waited;
  synctest::DriverThread waiter([&] {
    bool timedOut = false;
    waiting.getSession().waitOnIrqs(0x1, 0xFFFFFFFF, timedOut, waited);
  });
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter.handle()));
  ASSERT_EQ(irq.waitingNodeCount(), 1u);
  close(owner);
  tStatus aborted;
  waiting.getSession().abortWaits(static_cast<uint32_t>(-50405), aborted);
  waiter.join();
  EXPECT_EQ(waited.getCode(), -50405);
  EXPECT_EQ(irq.freeNodeCount(), 0u);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), heap);
}

// ---- Stale sessions ----------------------------------------------------------------------------------

TEST_F(SessionTest, AMovedStartCounterInvalidatesTheSessionForGood) {
  build();
  wqtvyr::AtomicVyrSession& session = open();
  ASSERT_EQ(configure(session, Personality{}).status, 0);
  qxvyr::Session& s = session.getSession();
  tStatus before;
  EXPECT_EQ(s.read32(kScratch, before), 0u);
  EXPECT_EQ(before.getCode(), 0);

  device->raiseStartCount();
  wqtvyr::applyDeviceErrorToSession(*device, session);
  // Every later request, whatever its status held, reports the stale session.
  const int64_t incoming[] = {0, kDeviceNotReady};
  for (int64_t in : incoming) {
    tStatus read;
    if (in != 0) read.setCode(in, "qx9713k", "test", 1);
    s.read32(kScratch, read);
    EXPECT_EQ(read.getCode(), kStale) << in;
    tStatus valid;
    if (in != 0) valid.setCode(in, "qx9713k", "test", 1);
    EXPECT_FALSE(s.isSessionValid(valid));
    EXPECT_EQ(valid.getCode(), kStale) << in;
  }
  // The device healthy again does not bring it back.
  wqtvyr::AtomicVyrSession& fresh = open();
  tStatus healthy;
  EXPECT_TRUE(fresh.getSession().isSessionValid(healthy));
  wqtvyr::applyDeviceErrorToSession(*device, session);
  tStatus still;
  s.write32(kScratch, 1, still);
  EXPECT_EQ(still.getCode(), kStale);
}

TEST_F(SessionTest, ADeviceErrorInvalidatesSessionsOpenAndToCome) {
  build();
  wqtvyr::AtomicVyrSession& session = open();
  device->setErrorCode(-63150);
  wqtvyr::applyDeviceErrorToSession(*device, session);
  tStatus status;
  session.getSession().read32(kScratch, status);
  EXPECT_EQ(status.getCode(), -63150);
  wqtvyr::AtomicVyrSession& later = open();
  tStatus opened;
  EXPECT_FALSE(later.getSession().isSessionValid(opened));
  EXPECT_EQ(opened.getCode(), -63150);
}

TEST_F(SessionTest, WithoutResourcesTheOpenFails) {
  build();
  tStatus overall, status;
  EXPECT_EQ(wqtvyr::openFpgaSession(*device, nullptr, nullptr, overall, status), nullptr);
  EXPECT_EQ(status.getCode(), -52010);
}

// ---- The device's front ------------------------------------------------------------------------------

TEST_F(SessionTest, DownloadAndFlashBuffersThatContradictThemselvesAreRefusedFirst) {
  build();
  wqtvyr::AtomicVyrSession& session = open();
  qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession> front(device);
  uint8_t byte = 0;
  const uint64_t address = reinterpret_cast<uint64_t>(&byte);
  const struct {
    uint64_t address;
    uint32_t size;
  } cases[] = {{0, 16}, {address, 0}};
  for (const auto& c : cases) {
    tStatus fpgaDownload;
    front.qxvyr_downloadToFpga(tEventDescriptor(), session, c.address, c.size, fpgaDownload);
    EXPECT_EQ(fpgaDownload.getCode(), -52005);
    tStatus flash;
    front.qxvyr_downloadToFlash(tEventDescriptor(), session, c.address, c.size, flash);
    EXPECT_EQ(flash.getCode(), -52005);
  }
  EXPECT_EQ(simulated->reload().reloads(), 0u);
  // No image larger than the largest flash is copied in.
  tStatus huge;
  front.qxvyr_downloadToFlash(tEventDescriptor(), session, address, (256u << 20) + 1, huge);
  EXPECT_EQ(huge.getCode(), -52005);
  EXPECT_NE(kalsim::heap::lastRequestSize(), (256u << 20) + 1);
  // A flash download with no data reaches the board, which refuses every flash operation.
  tStatus empty;
  front.qxvyr_downloadToFlash(tEventDescriptor(), session, 0, 0, empty);
  EXPECT_EQ(empty.getCode(), -63193);
  EXPECT_FALSE(resources->getFlashProgress().isDownloadToFlashInProgress());
}

// ---- FIFOs and host memory buffers through the session ---------------------------------------------

TEST_F(SessionTest, FifosBelongToTheirFirstOwnerUntilItsSessionCloses) {
  build();
  wqtvyr::AtomicVyrSession& a = open();
  wqtvyr::AtomicVyrSession& b = open();
  Personality p;
  p.fifos.push_back({4, 2, 0x1040, 0x80000, 0x1000});  // a peer-to-peer sink: an entry without a DMA FIFO
  ASSERT_EQ(configure(a, p).status, 0);
  ASSERT_EQ(configure(b, p).status, 0);
  qxvyr::Session& first = a.getSession();
  qxvyr::Session& second = b.getSession();
  const struct {
    qxvyr::Session* session;
    uint64_t owner;
    uint32_t fifo;
    int64_t code;
  } starts[] = {
      {&first, 7, 2, -61252},    // reserved on the spot; no buffer yet
      {&second, 7, 2, -63082},   // another session
      {&first, 8, 2, -63082},    // another client of the same session
      {&first, 7, 4, 0},         // the peer-to-peer entry: nothing to start, no error
      {&second, 7, 4, -63082},
      {&first, 7, 9, -52005},    // no such FIFO
  };
  for (const auto& c : starts) {
    tStatus status;
    c.session->startFifo(c.owner, c.fifo, status);
    EXPECT_EQ(status.getCode(), c.code) << c.fifo;
  }
  // Closing the session gives its entries back.
  close(a);
  tStatus after;
  second.startFifo(7, 2, after);
  EXPECT_EQ(after.getCode(), -61252);
}

// Peer-to-peer FIFOs beside the DMA FIFOs 0-3: a source on FIFO 4 and a sink on FIFO 5 with 64 KiB of
// the soft window. The endpoints follow the personality through resets and aborts.
TEST_F(SessionTest, PeerToPeerEndpointsFollowThePersonalityThroughResetsAndAborts) {
  using kalsim::stream::Report;
  build();
  ASSERT_EQ(kalsim::stream::devices().size(), 1u); // the board as a peer device
  wqtvyr::AtomicVyrSession& session = open();
  Personality p;
  p.fifos.push_back({4, 3, 0x4000});
  p.fifos.push_back({5, 2, 0x4080, 0x90000, 0x10000});
  ASSERT_EQ(configure(session, p).status, 0);
  qxvyr::Session& s = session.getSession();
  // The stream kernel's identifiers of both endpoints, by FIFO number.
  const auto identifiers = [&] {
    tStatus status;
    const uint32_t source = s.getP2PEndpointId(4, status);
    const uint32_t sink = s.getP2PEndpointId(5, status);
    EXPECT_EQ(status.getCode(), 0);
    const auto registered = kalsim::stream::endpoints();
    EXPECT_EQ(registered.size(), 2u);
    EXPECT_EQ(kalsim::stream::findEndpoint(source).value_or(kalsim::stream::Endpoint{}).kind, 4u);
    EXPECT_EQ(kalsim::stream::findEndpoint(sink).value_or(kalsim::stream::Endpoint{}).kind, 8u);
    return std::make_pair(source, sink);
  };
  const auto before = identifiers();
  tStatus none;
  EXPECT_EQ(s.getP2PEndpointId(3, none), 0u); // a DMA FIFO
  EXPECT_EQ(none.getCode(), -52005);

  // A reset unregisters both around the FPGA's reset and registers them again.
  kalsim::stream::clearHistory();
  tStatus reset;
  s.reset(reset);
  ASSERT_EQ(reset.getCode(), 0);
  EXPECT_EQ(kalsim::stream::history(Report::UnregisterEndpoint).size(), 2u);
  EXPECT_EQ(kalsim::stream::history(Report::RegisterEndpoint).size(), 2u);
  const auto after = identifiers();
  EXPECT_NE(after, before);

  // An abort, and the resources' abort before a device reset, ask for both streams to be disabled.
  kalsim::stream::clearHistory();
  tStatus abort;
  s.abort(abort);
  EXPECT_EQ(abort.getCode(), 0);
  EXPECT_EQ(kalsim::stream::history(Report::Disable).size(), 2u);
  tStatus all;
  resources->abortAll(-50405, all);
  EXPECT_EQ(kalsim::stream::history(Report::Disable).size(), 4u);
  EXPECT_EQ(identifiers(), after);
}

TEST_F(SessionTest, ALoopbackThroughTheSessionsFifos) {
  build();
  wqtvyr::AtomicVyrSession& session = open();
  ASSERT_EQ(configure(session, Personality{}).status, 0);
  qxvyr::Session& s = session.getSession();
  constexpr uint64_t kSize = 256 * 1024;
  std::vector<uint8_t> out(kSize), in(kSize);
  for (uint64_t i = 0; i < kSize; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
  // FIFO 2 takes the host's bytes to the FPGA, which loops them back through FIFO 3.
  auto deploy = [&](uint32_t fifo, std::vector<uint8_t>& buffer) {
    qxvyr::FifoSettingsRecord settings{reinterpret_cast<uint64_t>(buffer.data()), kSize, {}};
    const uint32_t mode = 2;
    std::memcpy(settings.channelSettings + 12, &mode, 4);
    tStatus status;
    s.deployFifoSettings(tEventDescriptor(), 1, fifo, settings, status);
    s.startFifo(1, fifo, status);
    return status.getCode();
  };
  ASSERT_EQ(deploy(3, in), 0);
  ASSERT_EQ(deploy(2, out), 0);
  tStatus status;
  bool timedOut = false;
  EXPECT_GE(s.acquireFifoBytes(1, 2, kSize, 0xFFFFFFFF, timedOut, status), kSize);
  s.releaseFifoBytes(1, 2, kSize, status);
  EXPECT_GE(s.acquireFifoBytes(1, 3, kSize, 0xFFFFFFFF, timedOut, status), kSize);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(in, out);
  s.releaseFifoBytes(1, 3, kSize, status);
  s.unreserveFifo(1, 2, status);
  s.unreserveFifo(1, 3, status);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(SessionTest, HostMemoryBuffersThroughTheSession) {
  build();
  wqtvyr::AtomicVyrSession& session = open();
  ASSERT_EQ(configure(session, Personality{}).status, 0);
  qxvyr::Session& s = session.getSession();
  // The region buffer mapped into the process: the block writes its pattern there.
  kalsim::user::MapRequest request(64 * 1024, tUserMemoryMap::kAccessReadWrite);
  tUserMemoryMap map(nullptr, request.handle(), 0x2001);
  tStatus mapped;
  s.mapMemory(tEventDescriptor(), map, mapped);
  EXPECT_EQ(mapped.getCode(), 0);
  EXPECT_TRUE(simulated->personalityControl().hmbRegionsEnabled());
  EXPECT_EQ(simulated->personalityControl().hmbPatternWrites(), 1u);
  // Only variant 0 and function 3 are client functions.
  qxvyr::HMBRegionRecord record{};
  record.index = 9;  // 8 regions
  const struct {
    int32_t variant;
    uint32_t function;
    int64_t code;
  } calls[] = {{1, 3, -63193}, {0, 4, -63193}, {0, 3, -52005}};
  for (const auto& c : calls) {
    tStatus status;
    s.clientFunctionCall(tEventDescriptor(), c.variant, c.function, reinterpret_cast<uint64_t>(&record),
                         sizeof record, 0, 0, status);
    EXPECT_EQ(status.getCode(), c.code) << c.variant << " " << c.function;
  }
  s.unmapMemory(tEventDescriptor(), map);
  EXPECT_FALSE(simulated->personalityControl().hmbRegionsEnabled());

  // A personality without a block has no host memory buffers to map or call.
  ASSERT_EQ(s.getPersonalitiesHeld(), 1u);
  s.releasePersonality(0, false);
  Personality none;
  none.hmb = kNone;
  none.flags = kAlwaysDownload;
  ASSERT_EQ(configure(session, none).status, 0);
  ASSERT_EQ(fpga().getHMBManager(), nullptr);
  kalsim::user::MapRequest again(64 * 1024, tUserMemoryMap::kAccessReadWrite);
  tUserMemoryMap second(nullptr, again.handle(), 0x2001);
  tStatus noBlock, noCall;
  s.mapMemory(tEventDescriptor(), second, noBlock);
  EXPECT_EQ(noBlock.getCode(), -63193);
  s.clientFunctionCall(tEventDescriptor(), 0, 3, reinterpret_cast<uint64_t>(&record), sizeof record, 0, 0, noCall);
  EXPECT_EQ(noCall.getCode(), -63193);
}

// A reset or abort first wakes the readers that wait in a FIFO or for an interrupt (they hold the
// FPGA lock as readers), then takes the writer side; afterwards waits work again.
TEST_F(SessionTest, AResetWakesTheWaitingReadersBeforeItTakesTheWriterSide) {
  build();
  wqtvyr::AtomicVyrSession& session = open();
  ASSERT_EQ(configure(session, Personality{}).status, 0);
  qxvyr::Session& s = session.getSession();
  std::vector<uint8_t> memory(8192);
  qxvyr::FifoSettingsRecord settings{reinterpret_cast<uint64_t>(memory.data()), memory.size(), {}};
  const uint32_t mode = 2;
  std::memcpy(settings.channelSettings + 12, &mode, 4);
  tStatus started;
  s.deployFifoSettings(tEventDescriptor(), 1, 3, settings, started);  // the loopback's output: nothing comes
  s.startFifo(1, 3, started);
  ASSERT_EQ(started.getCode(), 0);

  const bool resets[] = {true, false};
  for (bool reset : resets) {
    SCOPED_TRACE(reset ? "reset" : "abort");
    tStatus fifoWait, irqWait;
    synctest::DriverThread fifoWaiter([&] {
      bool timedOut = false;
      s.acquireFifoBytes(1, 3, 4096, 0xFFFFFFFF, timedOut, fifoWait);
    });
    synctest::DriverThread irqWaiter([&] {
      bool timedOut = false;
      s.waitOnIrqs(0x1, 0xFFFFFFFF, timedOut, irqWait);
    });
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(fifoWaiter.handle()));
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(irqWaiter.handle()));
    tStatus status;
    if (reset) {
      s.reset(status);
    } else {
      s.abort(status);
    }
    fifoWaiter.join();
    irqWaiter.join();
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(fifoWait.getCode(), -50405);
    EXPECT_EQ(irqWait.getCode(), -50405);
    // The aborts are cleared: a wait that checks once reports no error.
    tStatus after;
    bool timedOut = false;
    s.waitOnIrqs(0x1, 0, timedOut, after);
    EXPECT_EQ(after.getCode(), 0);
    s.startFifo(1, 3, after);
    s.acquireFifoBytes(1, 3, 4096, 0, timedOut, after);
    EXPECT_EQ(after.getCode(), 0);
    EXPECT_TRUE(timedOut);
  }
}

// A download and a configure take the writer side too: clients waiting without a time limit in a
// FIFO and for an interrupt (readers of the FPGA lock) are woken with -50405 first, so that both
// finish; afterwards waits work again.
TEST_F(SessionTest, ADownloadOrAConfigureEndsUnboundedWaitsFirst) {
  build();
  wqtvyr::AtomicVyrSession& session = open();
  ASSERT_EQ(configure(session, Personality{}).status, 0);
  qxvyr::Session& s = session.getSession();
  const PersonalityBuffers bits = buffers(Personality{});
  qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession> front(device);
  std::vector<uint8_t> memory(8192);
  // The loopback's output, where nothing arrives.
  auto startOutput = [&] {
    qxvyr::FifoSettingsRecord settings{reinterpret_cast<uint64_t>(memory.data()), memory.size(), {}};
    const uint32_t mode = 2;
    std::memcpy(settings.channelSettings + 12, &mode, 4);
    tStatus status;
    s.stopFifo(1, 3, status);
    s.deployFifoSettings(tEventDescriptor(), 1, 3, settings, status);
    s.startFifo(1, 3, status);
    return status.getCode();
  };
  Watchdog watchdog("a download or configure behind unbounded waits");

  for (const bool download : {true, false}) {
    SCOPED_TRACE(download ? "download" : "configure");
    ASSERT_EQ(startOutput(), 0);
    tStatus fifoWait, irqWait;
    synctest::DriverThread fifoWaiter([&] {
      bool timedOut = false;
      s.acquireFifoBytes(1, 3, 4096, 0xFFFFFFFF, timedOut, fifoWait);
    });
    synctest::DriverThread irqWaiter([&] {
      bool timedOut = false;
      s.waitOnIrqs(0x1, 0xFFFFFFFF, timedOut, irqWait);
    });
    // Both hold the FPGA lock as readers and sit in their waits.
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(fifoWaiter.handle()));
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(irqWaiter.handle()));
    if (download) {
      tStatus status;
      front.qxvyr_downloadToFpga(tEventDescriptor(), session, reinterpret_cast<uint64_t>(bits.bitfile.data()),
                                 static_cast<uint32_t>(bits.bitfile.size()), status);
      EXPECT_EQ(status.getCode(), 0);
    } else {
      EXPECT_EQ(configure(session, Personality{}).status, 0);
    }
    fifoWaiter.join();
    irqWaiter.join();
    EXPECT_EQ(fifoWait.getCode(), -50405);
    EXPECT_EQ(irqWait.getCode(), -50405);
    // The aborts are lifted: a wait that checks once reports no error.
    tStatus after;
    bool timedOut = false;
    s.waitOnIrqs(0x1, 0, timedOut, after);
    EXPECT_EQ(after.getCode(), 0);
    ASSERT_EQ(startOutput(), 0);
    s.acquireFifoBytes(1, 3, 4096, 0, timedOut, after);
    EXPECT_EQ(after.getCode(), 0);
    EXPECT_TRUE(timedOut);
  }
  EXPECT_EQ(resources->getLock().getReaderCount(), 1);
  EXPECT_EQ(resources->getLock().getWriterFlag(), 0u);
}

// ---- Lock order --------------------------------------------------------------------------------------

// A configure, a download of the holder (the FPGA programmed under the ioctl mutex) and a device
// reset's abort of every wait, each on its own thread for many rounds, all finish.
TEST_F(SessionTest, ConfigureDownloadAndAbortAllTogetherNeverDeadlock) {
  build();
  wqtvyr::AtomicVyrSession& session = open();
  const PersonalityBuffers bits = buffers(Personality{});
  qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession> front(device);
  constexpr int kRounds = 12;
  std::atomic<int> finished{0};
  auto configureRounds = [&] {
    for (int i = 0; i < kRounds; ++i) {
      configure(session, Personality{});
      session.getSession().releasePersonality(0, false);
    }
    ++finished;
  };
  auto downloadRounds = [&] {
    for (int i = 0; i < kRounds; ++i) {
      tStatus status;
      front.qxvyr_downloadToFpga(tEventDescriptor(), session, reinterpret_cast<uint64_t>(bits.bitfile.data()),
                                 static_cast<uint32_t>(bits.bitfile.size()), status);
    }
    ++finished;
  };
  auto abortRounds = [&] {
    for (int i = 0; i < 4 * kRounds; ++i) {
      tStatus status;
      resources->abortAll(-1074097799, status);
      std::this_thread::yield();
    }
    ++finished;
  };
  std::thread threads[] = {std::thread(configureRounds), std::thread(downloadRounds), std::thread(abortRounds)};
  // The watchdog: a deadlock ends the program with a message instead of hanging the run.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      std::fprintf(stderr, "deadlock: %d of 3 threads finished\n", finished.load());
      std::abort();
    }
  });
  for (std::thread& t : threads) t.join();
  done = true;
  watchdog.join();
  EXPECT_EQ(finished, 3);
  // Whatever the interleaving, the lock is free at the end.
  EXPECT_EQ(resources->getLock().getReaderCount(), 1);
  EXPECT_EQ(resources->getLock().getWriterFlag(), 0u);
}

} // namespace
} // namespace sessiontest
