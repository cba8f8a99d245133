// A request of a lifecycle step on the harness's own thread, with the answer its level allows
// (step_request.h).
#include "step_request.h"

namespace qxdevfuzz {

void StepRequests::lifecycleRequest(const Pending& p, kalsim::user::File* files, Model& model) {
  const Known& entry = *p.entry;
  if (entry.costly && ((p.sizes >> 4) != kCostlyMark || !mayCost(model))) return;
  model.personality = model.personality || entry.configure || entry.download;
  if (device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGatePaused) {
    park(p, model);
    return;
  }
  const int index = clientOf(p.sizes) < kClients ? static_cast<int>(clientOf(p.sizes) * kInterfaces + entry.interface) : -1;
  const bool opening = index >= 0 && !files[index].isOpen();
  kalsim::user::File* file = sessionFor(p, files);
  if (file == nullptr) return;
  if (opening && file->isOpen()) openedAt[index] = device->getStartCount();
  const bool fresh = index >= 0 && openedAt[index] == device->getStartCount();
  ++lifecycleRequests[clientOf(p.sizes)][entry.interface];
  const bool refusedReset = entry.reset && !model.unchecked &&
                            device->getState() != nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady;
  const uint32_t starts = device->getStartCount();
  int32_t expected = 0;
  const bool levelChecked = expectAnswer(entry, p.request, model, &expected);
  // The version is the routing library's own, served without a topography. A route's unprogram,
  // unreserve and destroy answer no status of their own: a route the session does not own (none,
  // once the topography went with its routes) is ignored, so they answer 0 with or without one.
  const bool answersNoRouteStatus = std::strcmp(entry.operation.name, "routing_unprogramRoute") == 0 ||
                                    std::strcmp(entry.operation.name, "routing_unreserveRoute") == 0 ||
                                    std::strcmp(entry.operation.name, "routing_destroyRoute") == 0;
  // The routing manager's topography, which a programming or a reset on another thread rebuilds:
  // read only where the answer is judged (model.unchecked is set while a costly request or a parked
  // transition runs there).
  const bool routingGone = !model.unchecked && entry.routing && !answersNoRouteStatus &&
                           std::strcmp(entry.operation.name, "routing_queryVersion") != 0 &&
                           device->getRoutingResourcesManager()->getRoutingResources() == nullptr;
  const uint32_t generation = device->getGeneration();
  // Followed only while nothing else of the input may replace it meanwhile.
  const bool follow = !racing && !othersInFlight();
  const Image before = follow ? image() : Image{};
  const uint32_t openBefore = follow && device->getFpga() != nullptr ? *device->getFpga()->getOpenCount() : 0;
  const Registers found = follow ? registers() : Registers{};
  reloadsStartedBefore = board->reload().reloadsStarted();
  mayEndWaits(entry, p.request, file, model);
  // Another client's wait that waits now and that this request leaves alone.
  bool otherWaits = false;
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    otherWaits = otherWaits || (flight->wait && flight->waited && !flight->finished && flight->codes.empty() &&
                                clientOf(flight->pending.sizes) != clientOf(p.sizes));
  }
  // A give-back (a release, an unreserve) of its session: what the FIFO table held before it.
  const bool unreserve = std::strcmp(entry.operation.name, "qxvyr_unreserveFifo") == 0;
  const bool givesBack = (entry.release || unreserve) && entry.interface == 1 && !model.injected;
  const Reservations reserved = givesBack ? reservations() : Reservations{};
  // A release of FIFO bytes: what the board's FIFO was given before it (one whose answer is lost is
  // judged by answerLost).
  const BoardGiven given = follow && losing == 0 && !model.injected && !model.unchecked ? boardGiven(entry, p.request)
                                                                                        : BoardGiven{};
  const void* giver = givesBack ? fpgaSessionOf(*file) : nullptr;
  const bool anothersFifo = !model.injected && fifoOfAnotherSession(entry, p.request, *file);
  Answer answer;
  {
    // Whatever another client's request holds, this one ends.
    const Guard guard(entry.operation.name);
    answer = sendFollowed(bounded(p), *file, files, arena, !racing && !othersInFlight());
  }
  // Its own unreserve or release gave FIFOs back under requests in flight past their lookup.
  if (gaveFifosBack(entry, answer)) fifoGivenBack(entry, p.request, file);
  if (givesBack && !model.injected) {
    const uint64_t owner = fieldValue(p.request, *entry.record, "ownerTag");
    const int64_t fifo = unreserve ? static_cast<int64_t>(fieldValue(p.request, *entry.record, "fifo")) : -1;
    checkGiveBack(reserved, giver, owner, fifo, entry.operation.name);
  }
  // Refused, it gave the board nothing; served (a warning too), its bytes once.
  if (answer.hasStatus && !model.injected && !model.unchecked) {
    checkReleaseGiven(given, entry, p.request, answer.status < 0 ? Given::kNothing : Given::kOnce,
                      answer.status < 0 ? "a refused release" : "a release served");
  }
  if (otherWaits) {
    for (const std::unique_ptr<InFlight>& flight : inFlight) {
      if (flight->wait && flight->waited && !flight->finished && flight->codes.empty()) formedBits |= kFormedOtherClientWhileWaiting;
    }
  }
  if (!follow) {
    forgetImage(model);
  } else if (entry.configure || entry.download) {
    if (entry.configure) checkRegisterSet(p, answer, before, found, openBefore, model);
    followImage(p, answer, openBefore, before, model);
  } else if (!(image() == before)) {
    imageReplaced(model);
  }
  if (refusedReset) checkRefusedReset(starts, generation, entry.operation.name);
  checkOpenCount(entry, index, model);
  // A programming rebuilt the engine objects and the topography, whether or not the answers are
  // still checked: what a racing or parked costly request or an injected failure left before it, it
  // replaced.
  if (entry.costly && device->getGeneration() != generation) {
    if (model.topographyGone && model.unchecked) formedBits |= kFormedTopographyRebuilt;
    model.topographyGone = false;
  }
  if (anothersFifo && !model.injected) checkFifoOfAnotherSession(entry, answer);
  // A FIFO request served (a give-back aside) looked its FIFO up, which reserves a free one: the
  // table's entry is its owner tag's and its session's now.
  // Not while a FIFO wait's lookup may still reserve another FIFO in the table.
  if (follow && !model.injected && !model.unchecked && entry.fifoOp && entry.interface == 1 && !entry.givesBackFifo &&
      answer.hasStatus && answer.status == 0 && !fifoLookupPending() && device->getFpga() != nullptr) {
    uint16_t fifoSize = 0, ownerSize = 0;
    const int32_t fifoAt = offsetOf(*entry.record, "fifo", &fifoSize);
    const int32_t ownerAt = offsetOf(*entry.record, "ownerTag", &ownerSize);
    const qxvyr::FpgaFifoManager& fifos = device->getFpga()->getFpga().getFifoManager();
    const uint64_t index = fifoAt >= 0 ? word(p.request, fifoAt, fifoSize) : ~0ull;
    const qxvyr::FpgaFifoManager::FifoWithSessionInfo* at =
        index < fifos.getEntryCount() ? fifos.getEntry(static_cast<uint32_t>(index)) : nullptr;
    if (at != nullptr && ownerAt >= 0 &&
        (at->session != fpgaSessionOf(*file) || at->client != word(p.request, ownerAt, ownerSize))) {
      broken("a FIFO request served left its FIFO unreserved or another's", entry.operation.name);
    }
  }
  if (!answer.hasStatus || model.unchecked) return;
  if (entry.configure && answer.status != 0) formedBits |= kFormedRefusedConfigure;
  checkFifoWaitAnswer(entry, answer, fresh, follow, model);
  checkStaleAnswer(p, answer, levelChecked);
  if (levelChecked) checkAnswerLevel(entry.operation.name, entry.operation.name, answer.status, expected);
  checkRoutingRefused(entry, answer, levelChecked, routingGone);
}

namespace {

// What a request holds of the FPGA object and the heap: a request whose answer was lost holds none
// of it more or less than before it, but for what its row of kLostLeaves lets go.
struct Held {
  const void* fpga = nullptr;
  uint32_t open = 0, freeNodes = 0;
  std::vector<std::pair<uint64_t, const void*>> fifos;
  uint64_t blocks = 0;
  // Per FIFO: started, and holding a locked buffer (compared only where a row names them).
  std::vector<std::pair<bool, bool>> runs;
  bool operator==(const Held& other) const {
    return fpga == other.fpga && open == other.open && freeNodes == other.freeNodes && fifos == other.fifos &&
           blocks == other.blocks;
  }
};

// The families whose requests take and give back what the device counts (reservations, routes,
// VISA uses, the FPGA sessions' claims): what they hold lives in blocks of its own, so a lost answer
// leaves the heap as it found it. Elsewhere a request taken back may keep the room it grew (a
// program's storage).
bool claims(const char* name) {
  for (const char* prefix : {"reservation_", "routing_", "qxvyr_", "visapxipluginapalcodegen_"}) {
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

// What a request whose answer was lost has done all the same, as docs/fpga-sessions.md gives it for
// the FPGA-session requests: each row is judged so, every other request holds what it held before.
// Where the caller held the FIFO it names (its session and owner tag) as the request came in:
struct LostLeaves {
  const char* operation;
  bool bufferGone;  // the FIFO holds no buffer and does not run
  bool stopped;     // the FIFO does not run
  bool heapFalls;   // the heap may hold fewer blocks (what went with the buffer or its pages), never more
  bool heapMoves;   // the heap may hold more or fewer blocks (one buffer's pages for another's)
  const char* why;
};
constexpr LostLeaves kLostLeaves[] = {
    {"qxvyr_unreserveFifo", true, true, true, false,
     "the give-back acts at once: it stops the FIFO, lets go of its buffer and ends its owner's waits; only the "
     "entry waits for the answer, so it stays the caller's until the retry frees it"},
    {"qxvyr_unlockFifoBuffer", true, true, true, false,
     "the client lets go of the buffer at once, so the FIFO cannot start on it again; the caller deploys again "
     "before it starts it"},
    {"qxvyr_stopFifo", false, true, true, false,
     "the FIFO stopped, and a stop that succeeds gives back the pages an earlier unlock left with the board FIFO; "
     "the retry answers 0"},
    {"qxvyr_deployFifoSettings", false, false, false, true,
     "it wrote the FIFO's settings registers, and its buffer stays deployed in place of the one before; the next "
     "deploy writes its own (one it reserved the entry for goes with the entry)"},
};

const LostLeaves* lostLeaves(const char* operation) {
  for (const LostLeaves& row : kLostLeaves) {
    if (std::strcmp(row.operation, operation) == 0) return &row;
  }
  return nullptr;
}

Held heldBy(nQX9713K000::tDeviceRfVyr& device, bool heap) {
  Held held;
  held.blocks = heap ? kalsim::heap::outstandingBlocks() : 0;
  wqtvyr::AtomicVyrResources* fpga = device.getFpga();
  if (fpga == nullptr) return held;
  held.fpga = fpga;
  held.open = *fpga->getOpenCount();
  held.freeNodes = static_cast<uint32_t>(fpga->getIrqHandler().freeNodeCount());
  const qxvyr::FpgaFifoManager& fifos = fpga->getFpga().getFifoManager();
  for (uint32_t index = 0; index < fifos.getEntryCount(); ++index) {
    const qxvyr::FpgaFifoManager::FifoWithSessionInfo* entry = fifos.getEntry(index);
    held.fifos.emplace_back(entry->client, entry->session);
    const qxvyr::FpgaFifo* fifo = entry->fifo;
    held.runs.emplace_back(fifo != nullptr && fifo->getState() == qxvyr::FpgaFifo::kStarted,
                           fifo != nullptr && fifo->getLockedBuffer().getHandle() != nullptr);
  }
  return held;
}

std::string described(const Held& held) {
  std::string text = "open " + std::to_string(held.open) + ", free interrupt nodes " + std::to_string(held.freeNodes) +
                     ", heap blocks " + std::to_string(held.blocks) + ", FIFOs held";
  for (size_t index = 0; index < held.fifos.size(); ++index) {
    if (held.fifos[index].second != nullptr) text += " " + std::to_string(index);
  }
  text += ", FIFOs started";
  for (size_t index = 0; index < held.runs.size(); ++index) {
    if (held.runs[index].first) text += " " + std::to_string(index);
  }
  text += ", FIFOs with a buffer";
  for (size_t index = 0; index < held.runs.size(); ++index) {
    if (held.runs[index].second) text += " " + std::to_string(index);
  }
  return text;
}

} // namespace

bool StepRequests::refusedAtGuard(const Pending& p, const kalsim::user::File& file, const Model& model) {
  // A session of an older generation: the instrument interface's guard refuses it (-1074097799).
  if (p.entry->interface == 0 && file.isOpen() && file.context() != nullptr &&
      static_cast<nQX9713K000::tDeviceRfVyrSession*>(static_cast<nQX9713K000::nQXAPAL000::tSession*>(file.context()))
          ->isStale()) {
    return true;
  }
  // A readiness its level does not pass, a gate not open, or the caller's own error.
  int32_t expected = 0;
  return !p.entry->reset && expectAnswer(*p.entry, p.request, model, &expected) && expected < 0;
}

StepRequests::BoardGiven StepRequests::boardGiven(const Known& entry, const std::vector<uint8_t>& request) const {
  BoardGiven given;
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr || std::strcmp(entry.operation.name, "qxvyr_releaseFifoBytes") != 0) return given;
  const qxvyr::FpgaFifoManager& fifos = fpga->getFpga().getFifoManager();
  const uint64_t index = fieldValue(request, *entry.record, "fifo");
  const qxvyr::FpgaFifoManager::FifoWithSessionInfo* at =
      index < fifos.getEntryCount() ? fifos.getEntry(static_cast<uint32_t>(index)) : nullptr;
  if (at == nullptr || at->fifo == nullptr || at->fifo->getBoardFifo() == nullptr) return given;
  given.number = at->fifo->getBoardFifo()->getNumber();
  const board::fpga::DmaFifos::Fifo seen = board->dmaEngine().fifo(given.number);
  if (seen.config.number != given.number || seen.config.registerBase == 0) return given;
  given.known = true;
  given.counts = seen.countWrites;
  for (uint32_t control : seen.controlWrites) given.handOvers += control == kWholeBufferReleased ? 1 : 0;
  return given;
}

void StepRequests::checkReleaseGiven(const BoardGiven& before, const Known& entry, const std::vector<uint8_t>& request,
                                     Given allowed, const char* what) {
  if (!before.known) return;
  const BoardGiven after = boardGiven(entry, request);
  if (!after.known || after.number != before.number || after.counts.size() < before.counts.size() ||
      after.handOvers < before.handOvers) {
    return;
  }
  checked(kCheckReleaseGiven);
  const uint64_t bytes = fieldValue(request, *entry.record, "bytes");
  const size_t counts = after.counts.size() - before.counts.size();
  const size_t handOvers = after.handOvers - before.handOvers;
  const bool nothing = counts == 0 && handOvers == 0;
  // The bytes as one count, or the whole buffer handed over (no count then).
  const bool once = (counts == 1 && handOvers == 0 && after.counts.back() == static_cast<uint32_t>(bytes)) ||
                    (counts == 0 && handOvers == 1);
  const bool holds = allowed == Given::kNothing ? nothing : allowed == Given::kOnce ? once : nothing || once;
  if (!holds) {
    std::fprintf(stderr,
                 "device fuzz: %s of %llu bytes on FIFO %u: %zu counts written (the last %u), %zu whole-buffer "
                 "hand-overs; it may give the board %s\n",
                 what, static_cast<unsigned long long>(bytes), before.number, counts,
                 counts != 0 ? after.counts.back() : 0, handOvers,
                 allowed == Given::kNothing ? "nothing" : allowed == Given::kOnce ? "its bytes once"
                                                                                    : "nothing or its bytes once");
    broken("a release of FIFO bytes gave the board other than its bytes once, or gave a lost one's", entry.operation.name);
  }
}

bool StepRequests::answerLost(const Pending& p, uint8_t parameter, kalsim::user::File* files, Model& model) {
  const Known& entry = *p.entry;
  // The failing copy must be this request's: nothing else of the input runs, not at a paused gate
  // (the request would run on a thread of its own), not a costly one (its reload is the device's).
  bool anyInFlight = racing || othersInFlight();
  for (const std::unique_ptr<InFlight>& flight : inFlight) anyInFlight = anyInFlight || !flight->finished;
  if (anyInFlight || paused() || entry.costly) {
    lifecycleRequest(p, files, model);
    return false;
  }
  // Judged where the harness knows what the device holds, and nothing the request may do keeps a
  // block on purpose (what is built once, a settling handler taught, the partition manager).
  const bool judged = !model.unchecked && !model.injected && !entry.partition && !entry.repeated && !entry.reset;
  // Its session opened first: the open's own blocks are not the request's.
  const int index = clientOf(p.sizes) < kClients ? static_cast<int>(clientOf(p.sizes) * kInterfaces + entry.interface) : -1;
  if (index >= 0 && !files[index].isOpen()) {
    if (sessionFor(p, files) == nullptr) {
      lifecycleRequest(p, files, model);
      return false;
    }
    openedAt[index] = device->getStartCount();
  }
  const kalsim::user::File& file = index >= 0 ? files[index] : stale[entry.interface];
  // A request its guard refuses does nothing of its own; the guard tears the session's contexts
  // down all the same, answered or not (what a close would free): those blocks are not the
  // request's.
  const bool guardRefuses = judged && refusedAtGuard(p, file, model);
  const LostLeaves* row = guardRefuses ? nullptr : lostLeaves(entry.operation.name);
  // Whether the caller held the FIFO the request names, as the request came in.
  bool callerHeld = false;
  uint64_t fifo = ~0ull;
  if (row != nullptr && device->getFpga() != nullptr) {
    const qxvyr::FpgaFifoManager& fifos = device->getFpga()->getFpga().getFifoManager();
    fifo = fieldValue(p.request, *entry.record, "fifo");
    const qxvyr::FpgaFifoManager::FifoWithSessionInfo* at =
        fifo < fifos.getEntryCount() ? fifos.getEntry(static_cast<uint32_t>(fifo)) : nullptr;
    callerHeld = at != nullptr && at->session != nullptr && at->session == fpgaSessionOf(file) &&
                 at->client == fieldValue(p.request, *entry.record, "ownerTag");
  }
  const Image imageBefore = image();
  const bool heap = claims(entry.operation.name);
  const Held before = judged ? heldBy(*device, heap) : Held{};
  const BoardGiven givenBefore = judged ? boardGiven(entry, p.request) : BoardGiven{};
  const uint64_t nth = 1 + (parameter & 3);
  kalsim::faults::clear(kalsim::FaultPoint::CopyToCaller);
  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, nth);
  losing = nth;
  lost = false;
  lifecycleRequest(p, files, model);
  const bool wasLost = lost;
  losing = 0;
  lost = false;
  kalsim::faults::clear(kalsim::FaultPoint::CopyToCaller);
  if (wasLost) {
    if (judged && image() == imageBefore && !racing && !othersInFlight()) {
      const Held after = heldBy(*device, heap);
      checked(kCheckAnswerLost);
      Held expected = before;
      bool holds = true;
      if (guardRefuses || (row != nullptr && row->heapFalls)) {
        holds = after.blocks <= before.blocks;
        expected.blocks = after.blocks;
      } else if (row != nullptr && row->heapMoves && callerHeld) {
        expected.blocks = after.blocks;
      }
      holds = holds && after == expected;
      if (holds && row != nullptr && callerHeld && fifo < after.runs.size()) {
        holds = !(row->stopped && after.runs[fifo].first) && !(row->bufferGone && after.runs[fifo].second);
      }
      if (!holds) {
        const std::string what = std::string(entry.operation.name) + (guardRefuses ? " (refused at its guard)" : "") +
                                 ": before, " + described(before) + "; after, " + described(after) +
                                 (row != nullptr ? std::string("; it may have let go: ") + row->why : std::string());
        broken("a request whose answer was lost kept what it took or gave back", what.c_str());
      }
      // A release's bytes go to the board only once its answer place was written: lost at its
      // first copy to the caller (that place), it gave the board nothing; lost later, its bytes
      // once or nothing (a refusal after the place was written).
      checkReleaseGiven(givenBefore, entry, p.request, nth == 1 ? Given::kNothing : Given::kAtMostOnce,
                        "a release whose answer was lost");
    }
  }
  // The retry does what one request does: it is judged as any.
  if ((parameter & 0x80) == 0) lifecycleRequest(p, files, model);
  return wasLost;
}

} // namespace qxdevfuzz
