// Requests in flight across steps: those parked at the paused gate, those kPark leaves on a thread
// of their own with their holds, and what a request or close sent meanwhile may do to their waits
// (harness.h).
#include "harness.h"

namespace qxdevfuzz {

void Harness::mayEndWaits(const Known& entry, const std::vector<uint8_t>& request, const kalsim::user::File* file,
                          const Model& model, const InFlight* except) {
  if (entry.interface != 1 && !entry.reset) return;
  bool all = entry.endsWaits || entry.reset;
  if (entry.release) {
    // Only the last release that asks for the reset ends them.
    const bool reset = word(request, offsetOf(*entry.record, "resetFpga", nullptr), 1) != 0;
    wqtvyr::AtomicVyrResources* fpga = device->getFpga();
    all = reset && (racing || othersInFlight() || fpga == nullptr || *fpga->getOpenCount() <= 1);
  }
  for (std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight.get() == except || flight->finished || !flight->wait) continue;
    if (all) flight->codes.push_back(entry.reset ? kDeviceEnded : kWaitAborted);
    // A FIFO given back, stopped or unlocked by its own session ends its waits.
    if (entry.givesBackFifo && flight->file == file && flight->pending.entry->fifoWait) flight->codes.push_back(kWaitAborted);
    if (entry.mayRaise || (entry.fifoOp && flight->pending.entry->fifoWait)) flight->raisedMaybe = true;
    if (model.injected) flight->unsure = true;
  }
}

void Harness::park(const Pending& p, Model& model) {
  auto waiting = std::make_unique<Parked>();
  Parked& own = *waiting;
  // Its own session of the request's interface (the input's sessions stay the harness's).
  own.pending = Pending{p.entry, static_cast<uint8_t>(p.sizes & ~kOnStaleSession), p.request};
  own.memory = arena;
  own.thread = std::thread([this, &own] {
    const Known& entry = *own.pending.entry;
    if (own.file.open(qxclient::operationsCatalog.interfaces[entry.interface].name) == 0) {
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

bool Harness::waitFinished(const std::atomic<bool>& finished, const Known& entry, kalsim::user::File* file) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = start + std::chrono::seconds(hangLimit);
  bool aborted = false;
  while (!finished) {
    const auto now = std::chrono::steady_clock::now();
    if (now > limit) return false;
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

void Harness::joinParked() {
  for (std::unique_ptr<Parked>& waiting : parked) {
    checked(kCheckPausedEnded);
    if (!waitFinished(waiting->finished, *waiting->pending.entry, nullptr)) {
      broken("a request still waits at the gate once the device left the paused quiesce",
             waiting->pending.entry->operation.name);
    }
    const Guard guard("a session's close after the paused gate");
    waiting->thread.join();
    waiting->file.close();
  }
  parked.clear();
}

void Harness::learnWriterMutex() {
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

void Harness::settle(InFlight& flight) {
  const Guard guard("a parked request settling");
  for (;;) {
    if (flight.finished) return;
    nQXKAL100_tThread* self = flight.self.load();
    if (self != nullptr && (kalsim::threads::isBlocked(self) || kalsim::threads::waitsForMutex(self))) return;
    if (flight.slot != nullptr && flight.slot->held.load(std::memory_order_acquire)) return;
    std::this_thread::yield();
  }
}

void Harness::letGoHeld(bool keepNewest) {
  for (size_t index = 0; index < inFlight.size(); ++index) {
    InFlight& flight = *inFlight[index];
    if (flight.finished || flight.slot->letGo.load(std::memory_order_relaxed)) continue;
    if (keepNewest && index + 1 == inFlight.size()) continue;
    // A parked transition stays held while the following steps park theirs.
    if (keepNewest && flight.transition != kNoAction) continue;
    flight.slot->letGo.store(true, std::memory_order_release);
    // Until it left its point and settled again.
    {
      const Guard guard("a held request let go");
      while (flight.slot->held.load(std::memory_order_acquire)) std::this_thread::yield();
    }
    settle(flight);
    // A parked request that waited for the writer side it let go takes it before the next step.
    for (const std::unique_ptr<InFlight>& other : inFlight) {
      if (other.get() == &flight || other->finished || other->slot->writer.load() != kWriterWaits) continue;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!other->finished && other->slot->writer.load() == kWriterWaits && std::chrono::steady_clock::now() < limit) {
        bool held = false;
        for (const std::unique_ptr<InFlight>& holder : inFlight) held = held || (!holder->finished && holder->slot->writer.load() == kWriterHolds);
        if (held) break;
        std::this_thread::yield();
      }
      settle(*other);
    }
  }
}

void Harness::parkInFlight(const Pending& p, bool closeOnly, uint8_t parameter, kalsim::user::File* files,
                           Model& model) {
  const Known& entry = *p.entry;
  // At a paused gate it waits there as any other request does (a close would wait for it).
  if (paused()) {
    if (!closeOnly) lifecycleRequest(p, files, model);
    return;
  }
  if (!closeOnly && entry.costly && ((p.sizes >> 4) != kCostlyMark || !mayCost(model))) {
    skip(kPark);
    return;
  }
  kalsim::user::File* file = nullptr;
  if (closeOnly) {
    // The close of a session of the input that is open and that nothing else closes.
    const size_t client = clientOf(p.sizes);
    file = client < kClients ? &files[client * kInterfaces + entry.interface] : nullptr;
    if (file != nullptr && (closingOn(file) || !file->isOpen())) file = nullptr;
  } else {
    file = sessionFor(p, files);
  }
  Slot* slot = nullptr;
  for (Slot& free : slots) {
    if (!free.inUse) slot = &free;
  }
  if (file == nullptr || slot == nullptr) {
    skip(kPark);
    return;
  }
  if (!closeOnly) {
    ++lifecycleRequests[clientOf(p.sizes)][entry.interface];
    model.personality = model.personality || entry.configure;
    if (entry.costly) model.unchecked = true, model.topographyGone = false;
    if (!entry.quiet) forgetImage(model);
  }
  listOffThread(entry, file, files);
  auto flight = std::make_unique<InFlight>();
  InFlight& own = *flight;
  own.pending = p;
  own.file = file;
  own.close = closeOnly;
  own.memory = arena;
  own.wait = !closeOnly && entry.waitTimeout >= 0;
  if (std::strcmp(entry.operation.name, "qxvyr_waitOnIrqs") == 0) {
    own.irqs = static_cast<uint32_t>(word(p.request, offsetOf(*entry.record, "irqs", nullptr), 4));
  }
  own.timeout = own.wait ? static_cast<uint32_t>(word(p.request, entry.waitTimeout, 4)) : 0;
  own.warning = callerWarning(entry, p.request);
  // What it may do to the waits in flight, and what those in flight may do to it.
  if (closeOnly) {
    mayEndWaitsOnClose(file);
  } else {
    mayEndWaits(entry, p.request, file, model);
  }
  // Its own session's release or close against a FIFO wait of that session that waits.
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if ((closeOnly || entry.release) && other->file == file && !other->finished && other->waited &&
        other->pending.entry->fifoWait) {
      formedBits |= kFormedFifoWaitOwnRelease;
    }
  }
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (other->finished || !own.wait) continue;
    if (other->close) {
      if (other->file == file && entry.fifoWait) own.codes.push_back(kWaitAborted);
      continue;
    }
    const Known& its = *other->pending.entry;
    writerEnds(its, own.irqs != 0, own.codes);
    if (its.givesBackFifo && other->file == file && entry.fifoWait) own.codes.push_back(kWaitAborted);
    if (its.mayRaise || (its.fifoOp && entry.fifoWait)) own.raisedMaybe = true;
  }
  if (model.injected) own.unsure = true;
  // A transition parked before it may end it, or leave it to wait at the gate.
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (other->transition != kNoAction && !other->finished && own.wait) own.codes.push_back(kDeviceEnded);
  }
  // Its hold: bits 0-3 the count, 4-5 the kind.
  const uint32_t v = parameter & 0x0F;
  const uint8_t kind = v == 0 ? static_cast<uint8_t>(kHoldNone) : static_cast<uint8_t>(kHoldPoint + (parameter >> 4 & 3));
  const bool writerKnown = writerMutex.load() != nullptr;
  slot->arm(kind == kHoldPoint || writerKnown ? kind : static_cast<uint8_t>(kHoldNone),
            kind == kHoldPoint ? 1 + 2 * (v - 1) * (v - 1) * (v - 1) : v);
  own.slot = slot;
  slot->inUse = true;
  // A FIFO request of a session whose own FIFO wait waits as it is sent (looked at before it runs: a
  // release of bytes may feed the wait and end it at once), with nothing else in flight but waits.
  bool ownWaitWaits = false, othersWork = false;
  if (!closeOnly && entry.fifoOp && !entry.fifoWait && kind == kHoldNone) {
    for (const std::unique_ptr<InFlight>& other : inFlight) {
      if (other->finished) continue;
      ownWaitWaits = ownWaitWaits || (other->file == file && other->pending.entry->fifoWait && other->waited);
      othersWork = othersWork || !other->wait;
    }
  }
  std::atomic<bool> started{false};
  own.thread = std::thread([this, &own, slot, &started] {
    own.self = nQXKAL100_getThreadHandle();
    slot->thread.store(own.self, std::memory_order_release);
    started = true;
    if (own.close) {
      own.file->close();
    } else {
      own.answer = send(*own.pending.entry, own.pending, *own.file, own.memory);
    }
    slot->thread.store(nullptr, std::memory_order_release);
    own.finished = true;
  });
  while (!started) std::this_thread::yield();
  inFlight.push_back(std::move(flight));
  // The following steps start once it waits (a wait, a lock), is held or has answered; the requests
  // held before it go on then.
  settle(own);
  // A FIFO request of a session whose own FIFO wait waits, with nothing else in flight but waits:
  // the wait holds nothing the request needs (a release of bytes feeds it, a stop, unlock, deploy or
  // give-back ends it), so the request ends on its own.
  if (ownWaitWaits && !othersWork) {
    checked(kCheckFifoRequestBesideWait);
    formedBits |= kFormedFifoRequestBesideWait;
    const Guard guard("a FIFO request beside its own session's FIFO wait");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(hangLimit);
    while (!own.finished) {
      if (std::chrono::steady_clock::now() > limit) {
        broken("a FIFO request waited for its own session's FIFO wait", entry.operation.name);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  if (own.wait && !own.finished) {
    nQXKAL100_tThread* self = own.self.load();
    own.waited = self != nullptr && kalsim::threads::isBlocked(self);
    // A wait sent while a parked request waits for the writer side that another holds.
    bool waits = false, holds = false;
    for (const std::unique_ptr<InFlight>& other : inFlight) {
      if (other.get() == &own || other->finished) continue;
      waits = waits || other->slot->writer.load(std::memory_order_acquire) == kWriterWaits;
      holds = holds || other->slot->writer.load(std::memory_order_acquire) == kWriterHolds;
    }
    if (own.waited && waits && holds) formedBits |= kFormedWriterQueued;
  }
  letGoHeld(true);
  ran(kPark);
}

void Harness::reapInFlight(const Model& model) {
  for (auto flight = inFlight.begin(); flight != inFlight.end();) {
    if ((*flight)->finished) {
      judge(**flight, model);
      {
        const Guard guard("a parked request's join");
        (*flight)->thread.join();
      }
      (*flight)->slot->kind.store(kHoldNone, std::memory_order_relaxed);
      (*flight)->slot->inUse = false;
      flight = inFlight.erase(flight);
    } else {
      ++flight;
    }
  }
}

void Harness::endInFlight(Model& model) {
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
  reapInFlight(model);
}

bool Harness::inFlightOn(const kalsim::user::File* file) const {
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->file == file && !flight->finished) return true;
  }
  return false;
}

bool Harness::closingOn(const kalsim::user::File* file) const {
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->close && flight->file == file && !flight->judged) return true;
  }
  return false;
}

bool Harness::othersInFlight() const {
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (!flight->finished && !flight->wait) return true;
  }
  for (const std::unique_ptr<Parked>& waiting : parked) {
    if (!waiting->finished) return true;
  }
  return false;
}

void Harness::parkTransition(uint8_t parameter, Model& model) {
  using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
  const uint8_t action = (parameter & 1) != 0 ? kPowerDown : kStop;
  Slot* slot = nullptr;
  for (Slot& free : slots) {
    if (!free.inUse) slot = &free;
  }
  if (paused() || !applies(action) || transitionInFlight() || slot == nullptr || !mayCost(model)) {
    skip(kParkTransition);
    return;
  }
  // What the device holds is no longer followed until the input's end; the waits in flight it ends.
  model.unchecked = true;
  model.paused = false;
  forgetImage(model);
  mayEndWaits(kDeviceEnded);
  auto flight = std::make_unique<InFlight>();
  InFlight& own = *flight;
  own.pending = make("rfplat_resetDevice", {});
  own.transition = action;
  const uint32_t v = parameter >> 4;
  slot->arm(v != 0 && resetMutex.load() != nullptr ? static_cast<uint8_t>(kHoldBeforeResetMutex)
                                                    : static_cast<uint8_t>(kHoldNone),
            v);
  own.slot = slot;
  slot->inUse = true;
  std::atomic<bool> started{false};
  own.thread = std::thread([this, &own, slot, &started] {
    own.self = nQXKAL100_getThreadHandle();
    slot->thread.store(own.self, std::memory_order_release);
    started = true;
    const nQX9713K000::nQXAPAL000::tEventDescriptor none;
    nQXAPALS100::tStatus status;
    device->transitionTo(none, own.transition == kStop ? Core::kPnPStateNotStarted : Core::kPnPStateSleep, 0, false,
                         status);
    slot->thread.store(nullptr, std::memory_order_release);
    own.finished = true;
  });
  while (!started) std::this_thread::yield();
  inFlight.push_back(std::move(flight));
  settle(own);
  if (slot->held.load(std::memory_order_acquire)) formedBits |= kFormedTransitionHeld;
  ran(kParkTransition);
}

} // namespace qxdevfuzz
