// Requests in flight across steps: those parked at the paused gate, those kPark leaves on a thread
// of their own with their holds, and what a request or close sent meanwhile may do to their waits
// (in_flight.h).
#include "in_flight.h"

namespace qxdevfuzz {

kalsim::user::File* Work::sessionFor(const Pending& p, kalsim::user::File* files) {
  const size_t client = clientOf(p.sizes);
  if (client == 3) return &stale[p.entry->interface];
  kalsim::user::File* file = &files[client * kInterfaces + p.entry->interface];
  if (closingOn(file)) return nullptr;
  return openFor(*p.entry, files + client * kInterfaces, device, transitionInFlight());
}

void Work::mayEndWaits(const Known& entry, const std::vector<uint8_t>& request, const kalsim::user::File* file,
                       const Model& model, const InFlight* except) {
  if (entry.interface != 1 && !entry.reset) return;
  bool all = entry.endsWaits || entry.reset;
  if (entry.release) {
    // Only the last release that asks for the reset ends them. The open count is read only with
    // nothing of the input on another thread but waits (one there may replace the FPGA object or
    // change the count): until then any such release may be the last.
    const bool reset = word(request, offsetOf(*entry.record, "resetFpga", nullptr), 1) != 0;
    const bool alone = !racing && !othersInFlight();
    wqtvyr::AtomicVyrResources* fpga = reset && alone ? device->getFpga() : nullptr;
    all = reset && (!alone || fpga == nullptr || *fpga->getOpenCount() <= 1);
  }
  for (std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight.get() == except || flight->finished || !flight->wait) continue;
    if (all) flight->codes.push_back(entry.reset ? kDeviceEnded : kWaitAborted);
    // A FIFO given back by its own session ends its waits (-50405), one stopped or unlocked by it
    // ends them as a wait sent after would answer (-52010).
    if (entry.givesBackFifo && flight->file == file && flight->pending.entry->fifoWait &&
        (!entry.endsFifoRun || sameFifo(entry, request, *flight->pending.entry, flight->pending.request))) {
      flight->codes.push_back(entry.endsFifoRun ? kFifoNotStarted : kWaitAborted);
    }
    if (entry.mayRaise || (entry.fifoOp && flight->pending.entry->fifoWait)) flight->raisedMaybe = true;
    // A FIFO request of the wait's session that reserves the entry on its way and is then refused
    // gives it back, and the wait that found the entry through it ends (-50405).
    if (flight->file == file && flight->pending.entry->fifoWait && entry.fifoOp &&
        offsetOf(*entry.record, "fifo", nullptr) >= 0 &&
        sameFifoAndTag(entry, request, *flight->pending.entry, flight->pending.request) &&
        mayClaimFifo(entry, request, file)) {
      flight->codes.push_back(kWaitAborted);
    }
    // A configure or download sent while a FIFO wait that came in behind a writer may not have
    // looked its FIFO up yet: the writer let go, the wait and this request race for the lock, and
    // the wait that loses answers as a FIFO request sent after this one does: -52005 for a FIFO
    // beyond the table the download left (or none, after a download with no personality open),
    // -52010 for one its end of the waits stopped.
    if (flight->lookupAfterWriter && (entry.configure || entry.download)) {
      flight->codes.push_back(kFifoBeyondTable);
      flight->codes.push_back(kFifoNotStarted);
    }
    // A release keeps the FIFO table (no -52005); it stops the FIFO the wait names only where it
    // resets the FPGA as the last one, or gives back its own session's FIFOs.
    if (flight->lookupAfterWriter && entry.release && (all || flight->file == file)) {
      flight->codes.push_back(kFifoNotStarted);
    }
    // A FIFO request of another session or owner tag that reserves the FIFO a FIFO wait names, sent
    // while that FIFO is free: the wait has not looked it up (its lookup would have reserved it; it
    // still waits behind a writer let go), and may look it up once the request took it (-63082).
    // The table is read only while what runs on other threads is settled (held at its point, blocked
    // or waiting for a mutex), not beside a racing request or one sent at the paused gate (never held;
    // a reset there replaces the FPGA object), nor while a FIFO wait's lookup may still reserve one:
    // then the FIFO may be free.
    if (entry.fifoOp && !entry.givesBackFifo && offsetOf(*entry.record, "fifo", nullptr) >= 0 &&
        flight->pending.entry->fifoWait &&
        sameFifo(entry, request, *flight->pending.entry, flight->pending.request) &&
        (flight->file != file || fieldValue(request, *entry.record, "ownerTag") !=
                                     fieldValue(flight->pending.request, *flight->pending.entry->record, "ownerTag")) &&
        (racing || parkedInFlight() || fifoLookupPending() || fifoFree(*flight))) {
      flight->codes.push_back(kFifoHeldByOther);
    }
    if (model.injected) flight->unsure = true;
  }
}

const qxvyr::FpgaFifoManager::FifoWithSessionInfo* Work::tableEntry(wqtvyr::AtomicVyrResources& fpga, uint64_t index) {
  const qxvyr::FpgaFifoManager& fifos = fpga.getFpga().getFifoManager();
  return index < fifos.getEntryCount() ? fifos.getEntry(static_cast<uint32_t>(index)) : nullptr;
}

const qxvyr::FpgaFifoManager::FifoWithSessionInfo* Work::fifoEntry(const InFlight& flight) const {
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr) return nullptr;
  return tableEntry(*fpga, fieldValue(flight.pending.request, *flight.pending.entry->record, "fifo"));
}

bool Work::mayClaimFifo(const Known& entry, const std::vector<uint8_t>& request, const kalsim::user::File* file) const {
  // The unreserve reserves nothing; every other FIFO request with an index reserves a free entry.
  if (!entry.fifoOp || entry.interface != 1 || std::strcmp(entry.operation.name, "qxvyr_unreserveFifo") == 0 ||
      offsetOf(*entry.record, "fifo", nullptr) < 0) {
    return false;
  }
  if (file == nullptr || file->context() == nullptr || racing || parkedInFlight() || fifoLookupPending()) return true;
  // A give-back of its session in flight may free the entry before this request looks it up: an
  // unreserve frees it only in its settle, after its answer.
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (!other->finished && other->file == file && (other->close || other->pending.entry->givesBackFifo)) return true;
  }
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr) return true;
  const qxvyr::FpgaFifoManager::FifoWithSessionInfo* at = tableEntry(*fpga, fieldValue(request, *entry.record, "fifo"));
  if (at == nullptr) return false;
  const void* own = &static_cast<wqtvyr::AtomicVyrSession*>(file->context())->getSession();
  return !(at->session == own && at->client == fieldValue(request, *entry.record, "ownerTag"));
}

bool Work::fifoFree(const InFlight& flight) const {
  const qxvyr::FpgaFifoManager::FifoWithSessionInfo* at = fifoEntry(flight);
  return at != nullptr && at->client == 0 && at->session == nullptr;
}

int32_t Work::fifoAbortInForce(const InFlight& flight) const {
  const qxvyr::FpgaFifoManager::FifoWithSessionInfo* at = fifoEntry(flight);
  if (at == nullptr || at->fifo == nullptr) return 0;
  nQXAPALS100::tStatus code;
  return at->fifo->getBoardFifo()->getChannel()->reportAbort(code) ? static_cast<int32_t>(code.getCode()) : 0;
}

void Work::fifoGivenBack(const Known& giver, const std::vector<uint8_t>& request, const kalsim::user::File* file) {
  const bool unreserve = std::strcmp(giver.operation.name, "qxvyr_unreserveFifo") == 0;
  if (!unreserve && !giver.release) return;
  const uint64_t owner = fieldValue(request, *giver.record, "ownerTag");
  const uint64_t fifo = unreserve ? fieldValue(request, *giver.record, "fifo") : 0;
  for (std::unique_ptr<InFlight>& flight : inFlight) {
    const Known& its = *flight->pending.entry;
    if (flight->finished || flight->close || flight->file != file || !its.fifoOp) continue;
    const std::vector<uint8_t>& own = flight->pending.request;
    if (owner != 0 && fieldValue(own, *its.record, "ownerTag") != owner) continue;
    if (unreserve && fieldValue(own, *its.record, "fifo") != fifo) continue;
    // An unreserve's lookup is its act: held past it, it gave the FIFO back before this give-back.
    const bool pastLookup = flight->slot->kind.load(std::memory_order_relaxed) == kHoldPastLookup &&
                            flight->slot->held.load(std::memory_order_acquire) &&
                            std::strcmp(its.operation.name, "qxvyr_unreserveFifo") != 0;
    if (pastLookup || (its.fifoWait && flight->waited)) flight->givenBack = true;
  }
}

InFlight::FifoSeen Work::lookAtFifo(const InFlight& flight) const {
  // Whether a FIFO is in the table changes only with the personality's resources (a configure, a
  // download, a release, a reset), never with a FIFO request; its state does with one in flight,
  // a wait too where its lookup may have reserved the entry (refused, it gives the entry back).
  bool fifoOpInFlight = false;
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    fifoOpInFlight = fifoOpInFlight || (other.get() != &flight && !other->finished && !other->close &&
                                        other->transition == kNoAction && other->pending.entry->fifoOp &&
                                        (!other->pending.entry->fifoWait || other->mayClaim));
  }
  // Nor beside what is never settled: a racing request, one sent at the paused gate that a resume let
  // in (a reset there replaces the FPGA object).
  if (racing || parkedInFlight()) return {};
  const InFlight::FifoSeen none{false, 0, 0, 0, true};
  const qxvyr::FpgaFifoManager::FifoWithSessionInfo* at = fifoEntry(flight);
  if (at == nullptr || at->fifo == nullptr) return none;
  // There, but another FIFO request may be moving it: nothing known of its state.
  if (fifoOpInFlight) return {};
  return {true, at->fifo->getState(), at->fifo->getBoardFifo()->getReleased(), at->fifo->getBoardFifo()->getBufferSize(), true};
}

InFlight::FifoNow Work::fifoNow(const InFlight& flight) const {
  if (racing || parkedInFlight()) return {};
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (other.get() != &flight && !other->finished) return {};
  }
  if (!flight.finished && !flight.slot->held.load(std::memory_order_acquire)) return {};
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  const qxvyr::FpgaFifoManager::FifoWithSessionInfo* at = fpga != nullptr ? fifoEntry(flight) : nullptr;
  if (at == nullptr || at->fifo == nullptr || at->fifo->getBoardFifo() == nullptr) return {};
  return {true,
          fpga,
          at->session,
          at->client,
          at->fifo->getState(),
          at->fifo->getLockedBuffer().getHandle() != nullptr,
          at->fifo->getBoardFifo()->getBufferSize(),
          at->fifo->getBoardFifo()->getReleased()};
}

void Work::siblingParked(const InFlight& own) {
  for (std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight.get() == &own || flight->finished || !fifoPlaceHold(flight->place)) continue;
    flight->siblingLeft = {};
    flight->sibling = nullptr;
    const Known& its = *own.pending.entry;
    const Known& held = *flight->pending.entry;
    // Its session's request on the same FIFO and owner tag, ended while the held one stays at its
    // place, answered 0 or a warning: it acted on the FIFO.
    if (own.close || own.transition != kNoAction || !own.finished || own.file != flight->file || !its.fifoOp ||
        its.interface != 1 || offsetOf(*its.record, "fifo", nullptr) < 0 ||
        !sameFifoAndTag(its, own.pending.request, held, flight->pending.request) || own.losesAnswer ||
        own.answer.call != 0 || !own.answer.hasStatus || own.answer.status < 0 ||
        !flight->slot->held.load(std::memory_order_acquire)) {
      continue;
    }
    flight->siblingLeft = fifoNow(*flight);
    flight->sibling = its.operation.name;
  }
}

bool Work::holderClosing(const InFlight& flight) const {
  if (racing || parkedInFlight()) return false;
  const qxvyr::FpgaFifoManager::FifoWithSessionInfo* at = fifoEntry(flight);
  if (at == nullptr || at->session == nullptr) return false;
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (other->finished || !other->close || other->pending.entry->interface != 1 || other->file->context() == nullptr) continue;
    if (&static_cast<wqtvyr::AtomicVyrSession*>(other->file->context())->getSession() == at->session) return true;
  }
  return false;
}

bool Work::fifoHeldByOther(const InFlight& flight) const {
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr || flight.file == nullptr || flight.file->context() == nullptr) return false;
  const Known& entry = *flight.pending.entry;
  uint16_t size = 0;
  const int32_t fifoAt = offsetOf(*entry.record, "fifo", &size);
  const uint16_t fifoSize = size;
  const uint64_t index = word(flight.pending.request, fifoAt, fifoSize);
  const int32_t ownerAt = offsetOf(*entry.record, "ownerTag", &size);
  const uint16_t ownerSize = size;
  const uint64_t owner = word(flight.pending.request, ownerAt, ownerSize);
  const qxvyr::FpgaFifoManager::FifoWithSessionInfo* at = tableEntry(*fpga, index);
  if (at == nullptr) return false;
  const qxvyr::Session* own = &static_cast<wqtvyr::AtomicVyrSession*>(flight.file->context())->getSession();
  if (at->client != 0 || at->session != nullptr) return at->client != owner || at->session != own;
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (other.get() == &flight || other->finished || other->close || other->transition != kNoAction ||
        !other->pending.entry->fifoOp) {
      continue;
    }
    const Known& its = *other->pending.entry;
    uint16_t itsSize = 0;
    const int32_t itsFifoAt = offsetOf(*its.record, "fifo", &itsSize);
    if (itsFifoAt < 0 || word(other->pending.request, itsFifoAt, itsSize) != index) continue;
    const int32_t itsOwnerAt = offsetOf(*its.record, "ownerTag", &itsSize);
    if (other->file != flight.file || word(other->pending.request, itsOwnerAt, itsSize) != owner) return true;
  }
  return false;
}

void Work::park(const Pending& p, Model& model) {
  auto waiting = std::make_unique<Parked>();
  Parked& own = *waiting;
  // Its own session of the request's interface (the input's sessions stay the harness's).
  own.pending = Pending{p.entry, static_cast<uint8_t>(p.sizes & ~kOnStaleSession), p.request};
  own.memory = arena;
  own.thread = std::thread([this, &own] {
    const Known& entry = *own.pending.entry;
    if (own.file.open(qxclient::operationsCatalog.interfaces[entry.interface].name) == 0) {
      own.sent = true;
      send(entry, own.pending, own.file, own.memory);
    }
    own.finished = true;
  });
  parked.push_back(std::move(waiting));
  // It runs once the gate opens, on a session of its own.
  mayEndWaits(*p.entry, p.request, nullptr, model);
  // What the request reached may have been rebuilt under the harness.
  if (p.entry->costly) model.unchecked = true, model.topographyGone = false;
  if (!p.entry->quiet) forgetImage(model);
  ++actions;
}

bool Work::waitFinished(const std::atomic<bool>& finished, const Known& entry, kalsim::user::File* file) {
  const auto start = std::chrono::steady_clock::now();
  const HangDeadline limit(hangLimit);
  bool aborted = false;
  while (!finished) {
    const auto now = std::chrono::steady_clock::now();
    if (limit.passed()) return false;
    if (!aborted && entry.interface == 1 && now > start + std::chrono::milliseconds(200) &&
        device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady) {
      // Through the request's session, or a session of its own while that one closes on another
      // thread (the abort reaches every wait).
      std::vector<uint8_t> memory(64, 0);
      mayEndWaits(kWaitAborted);
      const Guard guard("the session's abort of a waiting request");
      if (file != nullptr && !closingOn(file) && file->isOpen()) {
        send(*abortWaits.entry, abortWaits, *file, memory);
      } else {
        kalsim::user::File own;
        if (own.open(qxclient::operationsCatalog.interfaces[1].name) == 0) send(*abortWaits.entry, abortWaits, own, memory);
      }
      aborted = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

void Work::joinParked() {
  for (std::unique_ptr<Parked>& waiting : parked) {
    checked(kCheckPausedEnded);
    if (!waitFinished(waiting->finished, *waiting->pending.entry, nullptr)) {
      broken("a request still waits at the gate once the device left the paused quiesce",
             waiting->pending.entry->operation.name);
    }
    if (waiting->pending.entry->reset && waiting->sent) formedBits |= kFormedResetAfterResume;
    const Guard guard("a session's close after the paused gate");
    waiting->thread.join();
    waiting->file.close();
  }
  parked.clear();
}

void Work::learnWriterMutex() {
  writerMutex = nullptr;
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr) return;
  // The first kernel mutex the writer side takes is its own.
  const Guard guard("the harness's writer side");
  learning = nQXKAL100_getThreadHandle();
  fpga->getLock().acquireWriter();
  learning = nullptr;
  fpga->getLock().releaseWriter();
}

void Work::settle(InFlight& flight) {
  const Guard guard("a parked request settling");
  for (;;) {
    if (flight.finished) return;
    nQXKAL100_tThread* self = flight.self.load();
    if (self != nullptr && (kalsim::threads::isBlocked(self) || kalsim::threads::waitsForMutex(self))) return;
    if (flight.slot != nullptr && flight.slot->held.load(std::memory_order_acquire)) return;
    std::this_thread::yield();
  }
}

void Work::letGoHeld(bool keepNewest) {
  const bool newestCloses = !inFlight.empty() && inFlight.back()->close;
  for (size_t index = 0; index < inFlight.size(); ++index) {
    InFlight& flight = *inFlight[index];
    if (flight.finished || flight.slot->letGo.load(std::memory_order_relaxed)) continue;
    if (keepNewest && index + 1 == inFlight.size()) continue;
    // A parked transition stays held while the following steps park theirs.
    if (keepNewest && flight.transition != kNoAction) continue;
    // So does a FIFO request held at its place, but for a close's (which waits for it).
    if (keepNewest && !newestCloses && fifoPlaceHold(flight.slot->kind.load(std::memory_order_relaxed))) continue;
    // Not where the FIFO's holder closes once this one is let go: the close gives it back.
    if (flight.givenBack) flight.nextBefore = holderClosing(flight) ? InFlight::FifoSeen{} : lookAtFifo(flight);
    if (fifoPlaceHold(flight.place) && flight.file != nullptr && flight.file->context() != nullptr) {
      const InFlight::FifoNow now = fifoNow(flight);
      const qxvyr::Session* own = &static_cast<wqtvyr::AtomicVyrSession*>(flight.file->context())->getSession();
      if (now.seen && now.session != nullptr && now.session != own) flight.othersBefore = now;
    }
    flight.slot->letGo.store(true, std::memory_order_release);
    // Until it left its point and settled again.
    {
      const Guard guard("a held request let go");
      while (flight.slot->held.load(std::memory_order_acquire)) std::this_thread::yield();
    }
    settle(flight);
    // Once it ended, beside nothing else of the input: the FIFO its sibling acted on.
    if (flight.siblingLeft.seen && flight.finished.load(std::memory_order_acquire)) flight.siblingAfter = fifoNow(flight);
    if (flight.othersBefore.seen && flight.finished.load(std::memory_order_acquire)) flight.othersAfter = fifoNow(flight);
    // Only once it ended: a refused FIFO request gives back what its lookup reserved after it
    // answered, and may wait for a mutex there, which settles it no further.
    if (flight.givenBack && flight.nextBefore.seen && flight.finished.load(std::memory_order_acquire)) {
      flight.nextAfter = lookAtFifo(flight);
    }
    // A parked request that waited for the writer side it let go takes it before the next step.
    for (const std::unique_ptr<InFlight>& other : inFlight) {
      if (other.get() == &flight || other->finished || other->slot->writer.load() != kWriterWaits) continue;
      const HangDeadline limit(2);
      while (!other->finished && other->slot->writer.load() == kWriterWaits && !limit.passed()) {
        bool held = false;
        for (const std::unique_ptr<InFlight>& holder : inFlight) held = held || (!holder->finished && holder->slot->writer.load() == kWriterHolds);
        if (held) break;
        std::this_thread::yield();
      }
      settle(*other);
    }
  }
}

void Work::finishInFlight(Model& model) {
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->finished || flight->irqs == 0) continue;
    if (device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady) {
      model.raised |= flight->irqs;
      for (const std::unique_ptr<InFlight>& other : inFlight) other->raisedMaybe = true;
      const Guard guard("the board's interrupt");
      board->personality().raiseIrqs(flight->irqs);
    }
  }
  // The requests first, then the closes that wait for them.
  for (const bool closes : {false, true}) {
    for (const std::unique_ptr<InFlight>& flight : inFlight) {
      if (flight->close != closes) continue;
      if (!waitFinished(flight->finished, *flight->pending.entry, flight->file)) {
        broken(closes                              ? "a parked close did not end"
               : flight->transition != kNoAction ? "a parked transition did not end"
                                                  : "a parked request did not end",
               flight->transition != kNoAction ? kActionNames[flight->transition] : flight->pending.entry->operation.name);
      }
    }
  }
}

bool Work::inFlightOn(const kalsim::user::File* file) const {
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->file == file && !flight->finished) return true;
  }
  return false;
}

bool Work::holdsFifoOfInFlight(const kalsim::user::File* file, const void* session) const {
  if (session == nullptr) return false;
  // The FIFOs the FIFO requests in flight on other files name; none, and the table is not read.
  std::vector<uint64_t> named;
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->file == file || flight->finished || flight->close || !flight->pending.entry->fifoOp) continue;
    uint16_t size = 0;
    const int32_t fifoAt = offsetOf(*flight->pending.entry->record, "fifo", &size);
    if (fifoAt >= 0) named.push_back(word(flight->pending.request, fifoAt, size));
  }
  if (named.empty()) return false;
  // The table is the FPGA object's, which a request or transition on another thread may be changing
  // or replacing (a reservation, a give-back, a reset let in by a resume), as may a FIFO wait's
  // lookup still to come: read only with nothing of the input beside it but waits that looked their
  // FIFOs up. Until then the session may hold one, and closes with the rest once every thread ended.
  if (racing || othersInFlight() || fifoLookupPending()) return true;
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr) return false;
  const qxvyr::FpgaFifoManager& fifos = fpga->getFpga().getFifoManager();
  for (const uint64_t index : named) {
    if (index < fifos.getEntryCount() && fifos.getEntry(static_cast<uint32_t>(index))->session == session) return true;
  }
  return false;
}

bool Work::closingOn(const kalsim::user::File* file) const {
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->close && flight->file == file && !flight->judged) return true;
  }
  return false;
}

bool Work::othersInFlight() const {
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (!flight->finished && !flight->wait) return true;
  }
  for (const std::unique_ptr<Parked>& waiting : parked) {
    if (!waiting->finished) return true;
  }
  return false;
}

} // namespace qxdevfuzz
