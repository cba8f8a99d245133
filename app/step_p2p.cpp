// Peer-to-peer through the stand-in stream kernel on the started device's board object: its peer
// device (registered with the stream kernel when the board object was built), a source and a sink
// made by its endpoint manager from a stand-in personality's descriptions of the board's
// peer-to-peer FIFOs, and a stream from the source into the sink's window in the bridge's soft
// window, driven by call records. --p2p-fifo N gives both endpoints FIFO number N (the source
// streams through bridge channel N).
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/fpga/dma_fifos.h"
#include "board/fpga/peer_fifos.h"
#include "device_core/device.h"
#include "kalsim/stream.h"
#include "sim_steps.h"

namespace step_p2p {
namespace {

// The parts of the driver whose codes the step prints: the peer-to-peer endpoints and the FIFOs they stream.
constexpr sim::Parts kAnswered = sim::Part::PeerToPeer | sim::Part::FpgaSession;

using nQX9713K000::nQXAPAL000::tStatus;

constexpr const char kStep[] = "p2p";
constexpr uint32_t kBridgeControl = 0xA4;
constexpr uint64_t kDoneWaitMs = 10000;

std::string fifoText = "8";
uint32_t p2pFifo = 8;

// The FIFO numbers the bridge of the board the device step builds serves: its geometry register
// reports them, and the driver makes that many slots.
uint32_t slotCount() { return sim::deviceBoardConfig().bridgeGeometry.channelCount(); }

std::string checkFifo(const std::string& text) {
  uint64_t value = 0;
  const std::string problem = sim::parseNumber(text, 0xFFFFFFFFu, value);
  if (!problem.empty()) return problem;
  if (value >= slotCount()) {
    return "FIFO " + text + " is not below the bridge's slot count, " + std::to_string(slotCount()) +
           " (the FIFO numbers are 0 to " + std::to_string(slotCount() - 1) + ")";
  }
  p2pFifo = static_cast<uint32_t>(value);
  return "";
}

void addOptions(sim::Options& options, sim::Context&) {
  options.text("--p2p-fifo", "N", fifoText,
               "FIFO number of the peer-to-peer source and sink of the stand-in personality, decimal or 0x "
               "hexadecimal, below the bridge's slot count (" + std::to_string(slotCount()) + " on the simulated board: 0 to " +
                   std::to_string(slotCount() - 1) + ")",
               checkFifo);
}

// The stand-in personality: the board's first source and first sink, both with FIFO number fifo.
qxvyr::FifoInfo describe(const board::fpga::PeerFifoConfig& fifo, uint32_t number) {
  const bool source = fifo.kind == board::fpga::PeerKind::Source;
  qxvyr::FifoInfo info;
  info.descriptor().resourceKind = qxvyr::ResourceDescriptor::kResourceFifo;
  info.descriptor().fifoKind = source ? qxvyr::ResourceDescriptor::kPeerSource : qxvyr::ResourceDescriptor::kPeerSink;
  info.descriptor().fifoNumber = number;
  info.setRegisterOffset(fifo.registerBase);
  info.descriptor().capacity = fifo.capacity;
  if (!source) {
    info.setSinkWindowOffset(fifo.windowOffset);
    info.setSinkWindowSize(fifo.windowSize);
  }
  return info;
}

bool findPair(board::Board& simulated, board::fpga::PeerFifoConfig& source, board::fpga::PeerFifoConfig& sink) {
  bool haveSource = false, haveSink = false;
  for (const board::fpga::PeerFifoConfig& fifo : simulated.peerFifos().fifos()) {
    if (fifo.kind == board::fpga::PeerKind::Source && !haveSource) {
      source = fifo;
      haveSource = true;
    } else if (fifo.kind == board::fpga::PeerKind::Sink && !haveSink) {
      sink = fifo;
      haveSink = true;
    }
  }
  return haveSource && haveSink;
}

// Streams from the source into the sink and checks every byte of the window; false on a failure.
bool stream(qxvyr::P2PEndpointManager& endpoints, const volatile uint8_t* bridge, board::Board& simulated,
            const board::fpga::PeerFifoConfig& sinkFifo) {
  qxvyr::P2PSourceEndpointVexl* source = endpoints.getSource(p2pFifo);
  qxvyr::P2PSinkEndpointVexl* sink = endpoints.getSink(p2pFifo);
  tStatus status;
  const uint32_t sourceId = endpoints.getP2PEndpointId(p2pFifo, status);
  const uint32_t sinkId = sink->getEndpointId();
  sim::report(kStep, "endpoints: source %u (0x%08X, kind %u), sink %u (0x%08X, kind 8); FIFO %u answers 0x%08X",
              p2pFifo, sourceId, source->GetInterfaceType(), p2pFifo, sinkId, p2pFifo, sourceId);

  uint8_t* window = simulated.pci().bar0() + sinkFifo.windowOffset;
  std::memset(window, 0, sinkFifo.windowSize);
  const uint32_t before = nQXKAL100_memoryRead32(bridge + kBridgeControl);
  kalsim::stream::clearHistory();
  uint32_t during = 0;
  bool done = false;
  const kalsim::stream::StreamRun run = kalsim::stream::runStream(sourceId, sinkId, [&] {
    done = kalsim::stream::waitFor(kalsim::stream::Report::SourceEvent, 1, kDoneWaitMs);
    during = nQXKAL100_memoryRead32(bridge + kBridgeControl);
  });
  const uint32_t after = nQXKAL100_memoryRead32(bridge + kBridgeControl);
  for (const kalsim::stream::Step& step : run.steps) {
    if (step.result != 0) {
      sim::report(kStep, "%s of 0x%08X: status %s", step.call.c_str(), step.endpoint,
                  sim::statusText(step.result, kAnswered).c_str());
    }
  }
  sim::report(kStep, "stream of %zu calls: status %s; sink window at bus 0x%llX, %u bytes", run.steps.size(),
              sim::statusText(run.result, kAnswered).c_str(), static_cast<unsigned long long>(run.sinkBuffer),
              run.sinkBufferSize);
  for (const kalsim::stream::Entry& event : kalsim::stream::history(kalsim::stream::Report::SourceEvent)) {
    sim::report(kStep, "source event %u (flag %u) reached the stream kernel", event.event, event.flag);
  }
  sim::report(kStep, "bridge register 0xA4: 0x%08X before, 0x%08X during, 0x%08X after", before, during, after);

  std::vector<uint8_t> expected(sinkFifo.windowSize);
  board::fpga::fillPattern(0, expected.data(), expected.size());
  uint64_t differ = 0;
  for (size_t i = 0; i < expected.size(); ++i) differ += window[i] != expected[i];
  sim::report(kStep, "every byte matched: %s (%llu of %u bytes differ)", differ == 0 ? "yes" : "no",
              static_cast<unsigned long long>(differ), sinkFifo.windowSize);
  return run.ran && run.result == 0 && done && differ == 0 && after == before;
}

bool runPeerToPeer(sim::Context& context) {
  auto* simulated = static_cast<board::Board*>(context.board);
  board::fpga::PeerFifoConfig sourceFifo, sinkFifo;
  if (simulated == nullptr || simulated->pci().handle() == nullptr || !findPair(*simulated, sourceFifo, sinkFifo)) {
    sim::report(kStep, "no simulated board with a peer-to-peer source and sink attached");
    return false;
  }
  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  nQX9713K000::tDeviceRfVyr::tFpgaManager* boardObject = device != nullptr ? device->getFpgaManager() : nullptr;
  if (boardObject == nullptr || boardObject->getP2PEndpointManager() == nullptr) {
    sim::report(kStep, "the device holds no FPGA board object");
    return false;
  }
  qxvyr::P2PEndpointManager& endpoints = *boardObject->getP2PEndpointManager();
  const auto& record = device->getRecord();
  sim::report(kStep, "the device's board object: peer device registered with the stream kernel: identifier %u (PCI "
              "%02X:%02X.%u); %u slots",
              boardObject->getPeerDevice().getDeviceId(), record.bus, record.device, record.function,
              boardObject->getSourceEndpointFactory().getSlotCount());

  // The personality's source streams through the bridge channel of the FIFO number it is given.
  simulated->peerFifos().setNumber(sourceFifo.registerBase, p2pFifo);
  tStatus status;
  qxvyr::FifoInfoList fifos;
  fifos.push_back(describe(sourceFifo, p2pFifo), status);
  fifos.push_back(describe(sinkFifo, p2pFifo), status);
  endpoints.createEndpoints(fifos, status);
  endpoints.registerEndpoints(status);
  bool ok = status.isClean();
  if (!ok) {
    sim::report(kStep, "endpoints of FIFO %u not created: status %s", p2pFifo,
                sim::statusText(status.getCode(), kAnswered).c_str());
  } else {
    ok = stream(endpoints, static_cast<const volatile uint8_t*>(device->getBarMapping()), *simulated, sinkFifo);
  }
  endpoints.destroyEndpoints();
  simulated->peerFifos().setNumber(sourceFifo.registerBase, sourceFifo.number);
  sim::report(kStep, "endpoints destroyed; stream-kernel endpoints left: %zu, devices left: %zu",
              kalsim::stream::endpoints().size(), kalsim::stream::devices().size());
  return ok;
}

sim::StepRegistration p2p(550, kStep, runPeerToPeer, addOptions);

} // namespace
} // namespace step_p2p
