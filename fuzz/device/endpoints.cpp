// The model of the personality whose table the FPGA object holds, and the peer-to-peer endpoints
// registered against it (harness.h).
#include "harness.h"

namespace qxdevfuzz {

void Harness::followImage(const Pending& p, const Answer& answer, uint32_t openBefore, const Image& before, Model& model) {
  const bool reloaded = board->reload().reloads() != before.reloads;
  if (!(before.fpga == device->getFpga())) {
    imageReplaced(model);
    return;
  }
  if (p.entry->download) {
    // Replaced while no personality was open, the image takes that personality's table with it;
    // its holder's own download keeps it.
    if (reloaded && openBefore == 0) {
      if (model.imageKnown && !model.peers.empty()) formedBits |= kFormedEndpointsDropped;
      imageReplaced(model);
    } else if (openBefore == 0 && answer.hasStatus && answer.status < 0) {
      // One that failed without a reload may have dropped the table before its programming
      // failed, or been refused before: learnt from the FPGA object at the step's end.
      if (model.imageKnown && !model.peers.empty()) formedBits |= kFormedDownloadFailed;
      forgetImage(model);
    }
    return;
  }
  if (!answer.hasStatus || answer.status != 0) {
    // A refused configure changes nothing; one that failed after its download leaves no table.
    if (reloaded) imageReplaced(model);
    return;
  }
  // The caller memory as the request placed it: the header's interrupt block and open flags, the
  // FIFO descriptions' kinds and numbers.
  std::vector<uint8_t> placed = p.request;
  placeMemory(*p.entry, placed, arena);
  const auto memoryOf = [&](const char* address, const char* size, uint64_t& bytes) {
    uint16_t width = 0;
    const int32_t sizeAt = offsetOf(*p.entry->record, size, &width);
    bytes = word(placed, sizeAt, width);
    return reinterpret_cast<const uint8_t*>(word(placed, offsetOf(*p.entry->record, address, nullptr), 8));
  };
  uint64_t headerSize = 0, fifosSize = 0;
  const uint8_t* header = memoryOf("personality", "personalitySize", headerSize);
  const uint8_t* fifos = memoryOf("fifos", "fifosSize", fifosSize);
  uint32_t flags = 0;
  model.irqBase = kNoIrqBase;
  if (header != nullptr && headerSize >= 28) {
    std::memcpy(&model.irqBase, header + 8, 4);
    std::memcpy(&flags, header + 24, 4);
  }
  constexpr uint32_t kUseRunningFpga = 0x2000000;
  if (flags & kUseRunningFpga) {
    // No table set up: a download leaves none, else the one held stays.
    if (reloaded) imageReplaced(model), model.irqBase = kNoIrqBase;
    return;
  }
  // The table is set up only where none is held: after a download, or where the harness knows none.
  if (!reloaded && !(model.imageKnown && !model.tableHeld)) return;
  model.imageKnown = model.tableHeld = true;
  model.learnt = false;
  model.peers.clear();
  constexpr uint64_t kRecord = 37;
  for (uint64_t at = 0; fifos != nullptr && at + kRecord <= fifosSize; at += kRecord) {
    const uint8_t kind = fifos[at + 1];
    uint32_t number = 0;
    std::memcpy(&number, fifos + at + 16, 4);
    if (kind == 2 || kind == 3) model.peers.emplace_back(number, kind);
  }
}

void Harness::checkTableEndpoints(Model& model, const char* after) {
  if (model.injected || racing || othersInFlight() || device->getFpga() == nullptr) return;
  // The endpoints the FPGA object holds: FIFO, kind (2 sink, 3 source), identifier.
  struct Held {
    uint32_t fifo;
    uint8_t kind;
    uint32_t id;
  };
  std::vector<Held> held;
  qxvyr::P2PEndpointManager* manager = device->getFpga()->getBoard()->getP2PEndpointManager();
  for (uint32_t fifo = 0; manager != nullptr && fifo < 0x1000; ++fifo) {
    if (qxvyr::P2PSourceEndpointVexl* source = manager->getSource(fifo)) held.push_back({fifo, 3, source->getEndpointId()});
    if (qxvyr::P2PSinkEndpointVexl* sink = manager->getSink(fifo)) held.push_back({fifo, 2, sink->getEndpointId()});
  }
  if (!model.imageKnown) {
    // Requests on other threads may have changed the table: learnt from the FPGA object now that
    // they ended, each endpoint it holds must be registered and no other.
    model.imageKnown = model.learnt = true;
    model.tableHeld = device->getFpga()->getFpga().getFifoManager().getEntryCount() != 0 || !held.empty();
    model.peers.clear();
    for (const Held& endpoint : held) model.peers.emplace_back(endpoint.fifo, endpoint.kind);
    model.irqBase = device->getFpga()->getIrqHandler().getBase();
  }
  checked(model.learnt ? kCheckTableLearnt : kCheckTableEndpoints);
  const std::vector<kalsim::stream::Endpoint> registered = kalsim::stream::endpoints();
  if (!registered.empty() || !model.peers.empty()) {
    checked(kCheckTableCompared);
    formedBits |= kFormedEndpointsCompared;
  }
  const auto show = [&] {
    for (const auto& [fifo, peer] : model.peers) std::fprintf(stderr, "device fuzz: the personality's FIFO %u kind %u\n", fifo, peer);
    for (const Held& endpoint : held) {
      std::fprintf(stderr, "device fuzz: the FPGA object's endpoint %#x at FIFO %u kind %u\n", endpoint.id, endpoint.fifo,
                   endpoint.kind);
    }
  };
  // None extra: each one registered is the FPGA object's, at a FIFO the personality gives its kind.
  for (const kalsim::stream::Endpoint& endpoint : registered) {
    if (!model.tableHeld) {
      std::fprintf(stderr, "device fuzz: endpoint %#x (kind %u) registered\n", endpoint.id, endpoint.kind);
      broken("a peer-to-peer endpoint registered while the FPGA object holds no personality's table", after);
    }
    const uint8_t kind = endpoint.kind == 4 ? 3 : 2;
    const auto at = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.id == endpoint.id && h.kind == kind; });
    const bool matches =
        at != held.end() && std::find(model.peers.begin(), model.peers.end(), std::make_pair(at->fifo, kind)) != model.peers.end();
    if (!matches) {
      std::fprintf(stderr, "device fuzz: endpoint %#x (kind %u) registered, %s\n", endpoint.id, endpoint.kind,
                   at != held.end() ? "at a FIFO the personality gives another kind or none" : "not the FPGA object's");
      show();
      broken("a peer-to-peer endpoint registered that is not the personality's", after);
    }
  }
  // None missing: each of the personality's peer-to-peer FIFOs has its endpoint, registered.
  for (const std::pair<uint32_t, uint8_t>& peer : model.peers) {
    const uint32_t fifo = peer.first;
    const uint8_t kind = peer.second;
    const auto at = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.fifo == fifo && h.kind == kind; });
    const bool found = at != held.end() && std::any_of(registered.begin(), registered.end(), [&](const kalsim::stream::Endpoint& e) {
                         return e.id == at->id && e.id != 0;
                       });
    if (!found) {
      std::fprintf(stderr, "device fuzz: the personality's FIFO %u (kind %u) has %s\n", fifo, kind,
                   at != held.end() ? "an endpoint that is not registered" : "no endpoint");
      show();
      broken("an endpoint of the held personality missing", after);
    }
  }
}

void Harness::checkEndpoints(const char* after) {
  const uint32_t starts = device->getStartCount();
  const uint32_t reloads = board->reload().reloads();
  const std::vector<kalsim::stream::Endpoint> registered = kalsim::stream::endpoints();
  if (!seenEndpoints.empty()) checked(kCheckReplacedEndpoints);
  // An endpoint seen before whose image was replaced since is gone.
  for (const SeenEndpoint& seen : seenEndpoints) {
    const bool still = std::any_of(registered.begin(), registered.end(), [&](const kalsim::stream::Endpoint& e) {
      return e.id == seen.id && e.record == seen.record;
    });
    if (!still && seen.startCount != starts && seen.reloads != reloads) formedBits |= kFormedEndpointsReplaced;
  }
  std::vector<SeenEndpoint> now;
  for (const kalsim::stream::Endpoint& endpoint : registered) {
    const auto seen = std::find_if(seenEndpoints.begin(), seenEndpoints.end(), [&](const SeenEndpoint& e) {
      return e.id == endpoint.id && e.record == endpoint.record;
    });
    if (seen == seenEndpoints.end()) {
      now.push_back({endpoint.id, endpoint.record, starts, reloads});
      continue;
    }
    // An image replaced the personality (the FPGA reloaded) and its sessions went stale.
    if (seen->startCount != starts && seen->reloads != reloads) {
      std::fprintf(stderr, "device fuzz: endpoint %#x registered at start count %u and reload %u, now %u and %u\n",
                   endpoint.id, seen->startCount, seen->reloads, starts, reloads);
      broken("a peer-to-peer endpoint of a replaced personality still registered", after);
    }
    now.push_back(*seen);
  }
  seenEndpoints = std::move(now);
}

} // namespace qxdevfuzz
