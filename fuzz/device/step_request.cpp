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
// of it more or less than before it.
struct Held {
  const void* fpga = nullptr;
  uint32_t open = 0, freeNodes = 0;
  std::vector<std::pair<uint64_t, const void*>> fifos;
  uint64_t blocks = 0;
  bool operator==(const Held&) const = default;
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
    held.fifos.emplace_back(fifos.getEntry(index)->client, fifos.getEntry(index)->session);
  }
  return held;
}

std::string described(const Held& held) {
  std::string text = "open " + std::to_string(held.open) + ", free interrupt nodes " + std::to_string(held.freeNodes) +
                     ", heap blocks " + std::to_string(held.blocks) + ", FIFOs held";
  for (size_t index = 0; index < held.fifos.size(); ++index) {
    if (held.fifos[index].second != nullptr) text += " " + std::to_string(index);
  }
  return text;
}

} // namespace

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
  const Image imageBefore = image();
  const bool heap = claims(entry.operation.name);
  const Held before = judged ? heldBy(*device, heap) : Held{};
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
      if (!(after == before)) {
        const std::string what =
            std::string(entry.operation.name) + ": before, " + described(before) + "; after, " + described(after);
        broken("a request whose answer was lost kept what it took or gave back", what.c_str());
      }
    }
  }
  // The retry does what one request does: it is judged as any.
  if ((parameter & 0x80) == 0) lifecycleRequest(p, files, model);
  return wasLost;
}

} // namespace qxdevfuzz
