// The endpoint manager, the endpoint factories and the peer device: creation from a personality's
// descriptions, the refusals that keep endpoints inside their windows, registration around
// downloads, and clean-up.
#include <gtest/gtest.h>

#include "kalsim/user.h"
#include "p2p_fixture.h"

namespace p2ptest {
namespace {

using qxvyr::ResourceDescriptor;
// The tests build a simulated board with its peer device, feed the endpoint manager lists of FIFO
// descriptions, and compare three views of the result: the manager's, the source and sink
// factories', and the registrations held by the simulated stream kernel. The fixture's
// createEndpoints makes the endpoints and then registers them with the same status, so one code
// tells about both steps. Refusals by the stream kernel are injected with failNth, armed just
// before the call that is to fail. Its history of reports is shared by a whole test, so several
// tests clear it before the calls they count.
constexpr uint8_t kSource = ResourceDescriptor::kPeerSource, kSink = ResourceDescriptor::kPeerSink;

class ManagerTest : public P2PTest {
protected:
  // Builds the board, DMA and peer-to-peer members but creates no endpoints; each test brings its
  // own descriptions. The base goes first because it sets virtual time, which the disable polls
  // depend on.
  void SetUp() override {
    P2PTest::SetUp();
    start(config());
  }
  // Called from SetUp, when the object is fully constructed, so a derived fixture's override
  // decides the board that is built.
  virtual board::BoardConfig config() { return board::BoardConfig{}; }
  // Counts what the stream kernel holds, not what the manager holds. The two can differ, as when
  // an unregistration was refused or a personality has no peer-to-peer FIFOs.
  size_t registeredEndpoints() { return kalsim::stream::endpoints().size(); }
};

TEST_F(ManagerTest, thePeerDeviceIsRegisteredAndReportsTheBoardsLocation) {
  const auto devices = kalsim::stream::devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, peer->getDeviceId());
  EXPECT_NE(peer->getDeviceId(), 0);
  nQXP2P::tP2PDeviceInfo info{};
  kalsim::stream::CallRecord record(1, 1, 24);
  // The record carries the address of info at byte 16, so the device call fills this local
  // directly; info has to outlive the call.
  record.putPointer(16, &info);
  EXPECT_EQ(kalsim::stream::callDevice(peer->getDeviceId(), record), 0);
  const auto location = board->pci().config().location;
  EXPECT_EQ(info.bus, location.bus);
  EXPECT_EQ(info.device, location.device);
  EXPECT_EQ(info.function, location.function);
  EXPECT_EQ(peer->GetDeviceInfo(nullptr), -63081);

  // Copied now because the peer is gone after the reset, and the unregistration report has to be
  // matched with the identifier it had.
  const uint16_t id = peer->getDeviceId();
  peer.reset();
  EXPECT_TRUE(kalsim::stream::devices().empty());
  const auto history = kalsim::stream::history(Report::UnregisterDevice);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].id, id);
}

TEST_F(ManagerTest, aRefusedDeviceRegistrationIsReported) {
  // SetUp has already registered a peer device, so that one is taken down before the fault is
  // armed. The board is then built step by step, since start() would assert that buildP2P
  // succeeds.
  tearDownInterface();
  kalsim::faults::failNth(kalsim::FaultPoint::StreamDeviceRegistration, 1, -51405);
  board = std::make_unique<board::Board>();
  board->pci().attach();
  tStatus status;
  ASSERT_TRUE(FpgaPath::build(*board, status) && buildDma(status));
  EXPECT_FALSE(buildP2P(status));
  EXPECT_EQ(status.getCode(), -51405);
  // The peer object still exists after the refusal; identifier 0 marks it as not registered.
  EXPECT_EQ(peer->getDeviceId(), 0);
}

TEST_F(ManagerTest, createsTheBoardsEndpointsAndTheSourceAnswersFirst) {
  createBoardEndpoints();
  EXPECT_FALSE(endpoints->isEmpty());
  ASSERT_NE(endpoints->getSource(kSourceFifo), nullptr);
  ASSERT_NE(endpoints->getSink(kSinkFifo), nullptr);
  ASSERT_NE(endpoints->getSink(kSecondSinkFifo), nullptr);
  EXPECT_EQ(registeredEndpoints(), 3u);

  tStatus status;
  // FIFO 8 has a source and a sink: the source answers.
  const uint32_t id = endpoints->getP2PEndpointId(kSourceFifo, status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(id, source().getEndpointId());
  EXPECT_EQ(kalsim::stream::findEndpoint(id)->kind, 4u);
  EXPECT_EQ(endpoints->getP2PEndpointId(kSecondSinkFifo, status), secondSink().getEndpointId());
  // The board describes FIFOs 8 and 9 only. 0 and 10 are plain gaps, 64 and 0xFFFFFFFF are far out
  // of range, and all four must get the same answer. A fresh status each round shows that this
  // very lookup set the code.
  for (uint32_t fifo : {0u, 10u, 64u, 0xFFFFFFFFu}) {
    tStatus none;
    EXPECT_EQ(endpoints->getP2PEndpointId(fifo, none), 0u);
    EXPECT_EQ(none.getCode(), -52005) << fifo;
  }
  // The source's channel is the bridge channel of its number.
  EXPECT_EQ(source().getChannel()->getChannel(), kSourceFifo);
  // A second creation does nothing while endpoints exist.
  createEndpoints(boardList(), status);
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(registeredEndpoints(), 3u);

  endpoints->destroyEndpoints();
  EXPECT_TRUE(endpoints->isEmpty());
  EXPECT_EQ(registeredEndpoints(), 0u);
  // The factories must have let go as well; otherwise a lookup by FIFO number would return a
  // destroyed endpoint.
  EXPECT_EQ(sources->getEndpoint(kSourceFifo), nullptr);
  EXPECT_EQ(sinks->getEndpoint(kSinkFifo), nullptr);
}

TEST_F(ManagerTest, aPersonalityWithoutPeerToPeerFifosLeavesTheManagerPopulated) {
  tStatus status;
  // Kinds 0 and 1 are neither kPeerSource nor kPeerSink, so no endpoint results, yet the manager
  // counts as populated because it has handled a list.
  createEndpoints(list({describe(0, 0, 0x1000), describe(1, 1, 0x1010)}), status);
  EXPECT_TRUE(status.isClean());
  EXPECT_FALSE(endpoints->isEmpty());
  EXPECT_EQ(endpoints->getP2PEndpointId(0, status), 0u);
  EXPECT_EQ(status.getCode(), -52005);
  // Nothing more is created until the endpoints are destroyed.
  tStatus again;
  createEndpoints(boardList(), again);
  EXPECT_EQ(registeredEndpoints(), 0u);
  endpoints->destroyEndpoints();
  createEndpoints(boardList(), again);
  EXPECT_TRUE(again.isClean());
  EXPECT_EQ(registeredEndpoints(), 3u);
}

// Gives the bridge 2^4 = 16 channel slots, so FIFOs 8 and 9 fit and FIFO 40 does not.
class SixteenSlotTest : public ManagerTest {
protected:
  board::BoardConfig config() override {
    board::BoardConfig config;
    config.bridgeGeometry.channelCountLog2 = 4;
    return config;
  }
};

TEST_F(SixteenSlotTest, aFifoBeyondTheSlotsFailsAndDestroysTheEndpointsMadeBefore) {
  kalsim::stream::clearHistory();
  tStatus status;
  // The order is the point: two descriptions that fit, then FIFO 40 beyond the sixteen slots, then
  // FIFO 9, which would fit and so shows that creation stops at the first failure.
  createEndpoints(list({describe(kSource, 8, kSourceBase), describe(kSink, 8, kSinkBase, kCapacity, 0x80000, 0x1000),
                        describe(kSink, 40, kSecondSinkBase, kCapacity, 0x90000, 0x1000),
                        describe(kSink, 9, kSecondSinkBase, kCapacity, 0x90000, 0x1000)}),
                   status);
  EXPECT_EQ(status.getCode(), -52005);
  EXPECT_TRUE(endpoints->isEmpty());
  EXPECT_EQ(registeredEndpoints(), 0u);
  EXPECT_EQ(sources->getEndpoint(8), nullptr);
  EXPECT_EQ(sinks->getEndpoint(8), nullptr);
  EXPECT_EQ(sinks->getLiveSinks(), 0u);
  // Two were made and registered, then both went; the one after the refusal was never made.
  EXPECT_EQ(kalsim::stream::history(Report::RegisterEndpoint).size(), 2u);
  EXPECT_EQ(kalsim::stream::history(Report::UnregisterEndpoint).size(), 2u);
  // The channel the source had went back too: the next personality gets it afresh.
  createBoardEndpoints();
  EXPECT_EQ(registeredEndpoints(), 3u);
}

// Each case breaks one rule in an otherwise valid description. A source block takes 0x2C bytes of
// the 0x40000-byte FPGA window, so 0x3FFD4 is its last offset and 0x3FFD8 would end at 0x40004.
// Sink windows must lie between 0x80000 and 0x100000: 0xFF000 + 0x2000 ends at 0x101000. In the
// wrapping case 0x81000 + 0xFFFFF000 comes to 0x80000 in 32 bits, which a plain check of the end
// would let through.
TEST_F(ManagerTest, endpointsOutsideTheirWindowsAreRefused) {
  struct Case {
    const char* name;
    uint8_t kind;
    uint32_t registerOffset;
    uint32_t windowOffset;
    uint32_t windowSize;
  } const cases[] = {
      {"source without registers", kSource, 0xFFFFFFFFu, 0, 0},
      {"source block past the FPGA window", kSource, 0x40000 - 0x2C + 4, 0, 0},
      {"source block at the window's end", kSource, 0x40000, 0, 0},
      {"source block off a word boundary", kSource, kSourceBase + 2, 0, 0},
      {"sink without registers", kSink, 0xFFFFFFFFu, 0x80000, 0x1000},
      {"sink block past the FPGA window", kSink, 0x3FFF0, 0x80000, 0x1000},
      {"sink block off a word boundary", kSink, kSinkBase + 1, 0x80000, 0x1000},
      {"sink window below the soft offset", kSink, kSinkBase, 0x7F000, 0x1000},
      {"sink window without an offset", kSink, kSinkBase, 0xFFFFFFFFu, 0x1000},
      {"sink window past the soft window", kSink, kSinkBase, 0xFF000, 0x2000},
      {"sink window wrapping", kSink, kSinkBase, 0x81000, 0xFFFFF000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    createEndpoints(list({describe(c.kind, 8, c.registerOffset, kCapacity, c.windowOffset, c.windowSize)}), status);
    EXPECT_EQ(status.getCode(), -52005);
    // Also keeps the rounds independent: a manager left populated would ignore the next case's
    // list.
    EXPECT_TRUE(endpoints->isEmpty());
    EXPECT_EQ(registeredEndpoints(), 0u);
  }
  // The last byte of each window is still in.
  tStatus status;
  // The source block ends at 0x3FFD4 + 0x2C = 0x40000 and the sink window at 0xFF000 + 0x1000 =
  // 0x100000, so both ends are exclusive limits.
  createEndpoints(list({describe(kSource, 8, 0x40000 - 0x2C), describe(kSink, 8, kSinkBase, kCapacity, 0xFF000, 0x1000)}),
                  status);
  EXPECT_TRUE(status.isClean()) << status.getCode();
  EXPECT_EQ(registeredEndpoints(), 2u);
}

TEST_F(ManagerTest, sinksWithWindowsInTheFpgaWindowStayInside) {
  tStatus made;
  // A second sink factory whose windows lie in the FPGA window, unlike the fixture's, which places
  // them in the bridge's soft window. Offsets here therefore count from 0 up to 0x40000.
  qxvyr::P2PSinkEndpointFactory fpgaSinks(*peer, bridgeRegion(), fpgaRegion(), fpgaBus(), *manager, made);
  ASSERT_TRUE(made.isClean());
  // 0x3F000 + 0x1000 ends exactly at 0x40000 and fits; one byte more does not. An offset of
  // 0x40000 is refused even for a single byte, while offset 0 with size 0x40000 takes the whole
  // window.
  struct Case {
    uint32_t offset;
    uint32_t size;
    int64_t code;
  } const cases[] = {{0x3F000, 0x1000, 0}, {0x3F000, 0x1001, -52005}, {0x40000, 1, -52005}, {0, 0x40000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    tStatus status;
    qxvyr::P2PSinkEndpointVexl* created = fpgaSinks.createEndpoint(3, kSinkBase, kCapacity, c.offset, c.size, status);
    EXPECT_EQ(status.getCode(), c.code);
    if (created == nullptr) continue;
    uintptr_t address = 0;
    uint32_t size = 0;
    EXPECT_EQ(created->GetBufferAddress(&address, &size), 0);
    // The buffer address is a bus address for the peer to write to, not a kernel mapping: the
    // window's bus base plus the description's offset.
    EXPECT_EQ(address, fpgaBus() + c.offset);
    EXPECT_EQ(size, c.size);
    // Destroyed through the factory that made it, before the next round creates FIFO 3 again.
    fpgaSinks.destroyEndpoint(created);
  }
}

TEST_F(ManagerTest, mappingASourcesFifoIsRefused) {
  tStatus status;
  // FIFO 5 has a source but no sink, so the refusal below comes from the kind of endpoint and not
  // from an unknown number.
  createEndpoints(list({describe(kSource, 5, kSourceBase)}), status);
  ASSERT_TRUE(status.isClean());
  kalsim::user::MapRequest request(0x1000, 0);
  nQX9713K000::nQXAPAL000::tUserMemoryMap map(nullptr, request.handle(), 0x4005);
  endpoints->mapEndpoint(nQX9713K000::nQXAPAL000::tEventDescriptor(), map, 5, status);
  EXPECT_EQ(status.getCode(), -52005);
  tStatus beyond;
  endpoints->mapEndpoint(nQX9713K000::nQXAPAL000::tEventDescriptor(), map, 64, beyond);
  EXPECT_EQ(beyond.getCode(), -52005);
  // Both refusals came before anything was mapped, so the caller has nothing to undo.
  EXPECT_TRUE(request.ranges().empty());
  endpoints->unmapEndpoint(5, map);  // nothing there: nothing happens
  endpoints->unmapEndpoint(99, map);
}

TEST_F(ManagerTest, theLastSinksDestructionDeletesTheBridgeControl) {
  EXPECT_NE(sinks->getBridgeControl(), nullptr); // made with the factory
  createBoardEndpoints();
  EXPECT_EQ(sinks->getLiveSinks(), 2u);
  // Goes straight to the factory, past the manager. Live sinks drop from 2 to 1, which keeps the
  // bridge control; destroyEndpoints then has to cope with the missing sink and takes the count to
  // 0.
  sinks->destroyEndpoint(&secondSink());
  EXPECT_NE(sinks->getBridgeControl(), nullptr);
  endpoints->destroyEndpoints();
  EXPECT_EQ(sinks->getBridgeControl(), nullptr);
  createBoardEndpoints();
  EXPECT_NE(sinks->getBridgeControl(), nullptr);
  EXPECT_EQ(sink().Start(), 0); // the new one works
  EXPECT_EQ(sink().Stop(), 0);
}

TEST_F(ManagerTest, endpointsAreUnregisteredAndRegisteredAgainAroundADownload) {
  createBoardEndpoints();
  const uint32_t before = source().getEndpointId();
  kalsim::stream::clearHistory();
  tStatus status;
  endpoints->unregisterEndpoints(status); // quiesce
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(registeredEndpoints(), 0u);
  EXPECT_EQ(kalsim::stream::history(Report::UnregisterEndpoint).size(), 3u);
  // The endpoint still exists, only unregistered, so the answer is 0 with the status left clean,
  // unlike the -52005 for a FIFO that has no endpoint. The same status is used for the resume
  // below.
  EXPECT_EQ(endpoints->getP2PEndpointId(kSourceFifo, status), 0u);
  endpoints->unregisterEndpoints(status); // nothing left to unregister
  EXPECT_EQ(kalsim::stream::history(Report::UnregisterEndpoint).size(), 3u);

  endpoints->registerEndpoints(status); // resume
  EXPECT_TRUE(status.isClean());
  EXPECT_EQ(registeredEndpoints(), 3u);
  const uint32_t after = endpoints->getP2PEndpointId(kSourceFifo, status);
  EXPECT_NE(after, 0u);
  // Registration hands out a new identifier, so one kept from before a download is stale and must
  // be fetched again. The two calls below show the old one is no longer answered.
  EXPECT_NE(after, before);
  kalsim::stream::CallRecord reserve(2, 1, 12);
  EXPECT_EQ(kalsim::stream::callEndpoint(after, reserve), 0);
  EXPECT_EQ(kalsim::stream::callEndpoint(before, reserve), kalsim::stream::kCodeNotRegistered);

  // A refused unregistration is reported and the others still go.
  kalsim::faults::failNth(kalsim::FaultPoint::StreamEndpointUnregistration, 1, -51401);
  tStatus refused;
  // The first of three unregistrations is refused and the other two still go, which leaves one
  // registration behind.
  endpoints->unregisterEndpoints(refused);
  EXPECT_EQ(refused.getCode(), -51401);
  const size_t kept = registeredEndpoints(); // the stand-in kept the one it refused to let go
  EXPECT_EQ(kept, 1u);
  // A refused registration stops the rest.
  endpoints->destroyEndpoints();
  // The first endpoint registers and the second is refused, so the first must be taken back. The
  // count returns to kept rather than 0, because the registration refused earlier is still held.
  kalsim::faults::failNth(kalsim::FaultPoint::StreamEndpointRegistration, 2, -51401);
  tStatus failed;
  createEndpoints(boardList(), failed);
  EXPECT_EQ(failed.getCode(), -51401);
  EXPECT_TRUE(endpoints->isEmpty());
  EXPECT_EQ(registeredEndpoints(), kept);
}

TEST_F(ManagerTest, disablingTheStreamsAsksForEveryEndpointAndReportsNothing) {
  createBoardEndpoints();
  kalsim::stream::clearHistory();
  kalsim::faults::failNth(kalsim::FaultPoint::StreamDisable, 1, -51401);
  // Being const, the status cannot carry a failure back; the injected refusal shows only in the
  // history, as the result of the first disable.
  const tStatus clean;
  endpoints->disableStreams(clean);
  const auto disables = kalsim::stream::history(Report::Disable);
  ASSERT_EQ(disables.size(), 3u);
  EXPECT_EQ(disables[0].id, source().getEndpointId());
  EXPECT_EQ(disables[0].result, -51401);
  EXPECT_EQ(disables[1].id, sink().getEndpointId());
  EXPECT_EQ(disables[2].id, secondSink().getEndpointId());
  tStatus failed;
  failed.setCode(-52005, "test", "test", 1);
  // With a status that has already failed the call does nothing, so the count of disables stays at
  // 3.
  endpoints->disableStreams(failed);
  EXPECT_EQ(kalsim::stream::history(Report::Disable).size(), 3u);
  // The endpoint's own forms report the stream kernel's answer.
  tStatus removal;
  kalsim::faults::failNth(kalsim::FaultPoint::StreamRemoval, 1, -51401);
  sink().postShutdown(removal);
  EXPECT_EQ(removal.getCode(), -51401);
  EXPECT_EQ(kalsim::stream::history(Report::Removal).size(), 1u);
}

TEST_F(ManagerTest, theInterruptListenerAsksTheSourcesFirst) {
  createBoardEndpoints();
  for (uint32_t base : {kSourceBase, kSinkBase}) {
    nQXKAL100_memoryWrite32(fpgaRegion().kernelAddress + base + 0x10, 0x1);
    fifos().clearAccesses(base);
  }
  kalsim::stream::clearHistory();
  // One interrupt at a time, sink first: the events come in the order they were raised. This is
  // the contrast for the second half, where both are pending together.
  fifos().raiseInterrupts(kSinkBase, 1);
  fifos().raiseInterrupts(kSourceBase, 1);
  const auto history = kalsim::stream::history();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].what, Report::SinkEvent);
  EXPECT_EQ(history[1].what, Report::SourceEvent);
  // Both pending at once: one interrupt, the source's event first.
  for (uint32_t base : {kSourceBase, kSinkBase}) nQXKAL100_memoryWrite32(fpgaRegion().kernelAddress + base + 0x10, 0x1);
  kalsim::stream::clearHistory();
  // Holding delivery lets both FIFOs become pending before the listener runs. The sink is again
  // raised first, so a source event at the front can only come from the order in which the
  // listener asks.
  bridge().holdInterrupts(true);
  fifos().raiseInterrupts(kSinkBase, 1);
  fifos().raiseInterrupts(kSourceBase, 1);
  bridge().holdInterrupts(false);
  // The history is read only once the bridge is quiet, so that both events have been handled by
  // then.
  ASSERT_TRUE(bridge().waitUntilQuiet());
  const auto both = kalsim::stream::history();
  ASSERT_GE(both.size(), 2u);
  EXPECT_EQ(both[0].what, Report::SourceEvent);
  EXPECT_EQ(both[1].what, Report::SinkEvent);
}

} // namespace
} // namespace p2ptest
