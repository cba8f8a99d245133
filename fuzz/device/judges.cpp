// The judges (judges.h): the invariants after a step, of a request's answer, of the waits, and at
// an input's end.
#include "judges.h"

namespace qxdevfuzz {

void Judges::checkDevice(Model& model, const char* after) {
  // A parked transition moves the state and the gate on its own thread.
  if (transitionInFlight()) return;
  checkGate(model, after);
  checkEndpoints(after);
  checkTableEndpoints(model, after);
  // The topography is the routing manager's, which a programming or a reset on another thread
  // rebuilds: read with nothing of the input beside it but waits (model.topographyGone stays, and is
  // judged after the first step that ends with every such thread ended).
  if (model.topographyGone && !racing && !othersInFlight()) {
    checked(kCheckTopographyGone);
    if (device->getRoutingResourcesManager()->getRoutingResources() != nullptr) {
      broken("a routing topography outlived the engine objects", after);
    }
  }
}

void Judges::checkGate(const Model& model, const char* after) {
  using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
  // A reset request sent at the paused gate runs on a thread of its own once a resume opens the
  // gate: while it drains the requests the running device's gate is paused, and its end gives back
  // the platform's. Such a reset explains a paused gate only if it had not ended before the gate was
  // read and had reached the device just after (it pauses the gate only once sent): a gate it left
  // paused is judged once it ended (the next steps, the input's end), and a resume that left the
  // gate paused lets no reset in to explain it.
  std::vector<const Parked*> resets;
  for (const std::unique_ptr<Parked>& waiting : parked) {
    if (waiting->pending.entry->reset && !waiting->finished) resets.push_back(waiting.get());
  }
  // Open when running, paused only while quiesced with mode 2 or 3, closed when stopped or powered
  // down whatever quiesce came before.
  const uint32_t state = device->getState();
  const uint32_t expected = state == Core::kPnPStateReady                        ? Core::kIOGateOpen
                            : state == Core::kPnPStateIOSuspended && model.paused ? Core::kIOGatePaused
                                                                                  : Core::kIOGateClosed;
  checked(kCheckGate);
  const uint32_t gate = device->getIOGate();
  if (gate == expected) return;
  if (state == Core::kPnPStateReady && gate == Core::kIOGatePaused &&
      std::any_of(resets.begin(), resets.end(), [](const Parked* reset) { return reset->sent.load(); })) {
    return;
  }
  std::fprintf(stderr, "device fuzz: gate %u in state %u, not %u\n", gate, state, expected);
  broken("the gate does not match the platform's state", after);
}

void Judges::checkEndpoints(const char* after) {
  const uint32_t starts = device->getStartCount();
  const uint32_t reloads = board->reload().reloads();
  const std::vector<kalsim::stream::Endpoint> registered = kalsim::stream::endpoints();
  // What was seen before the device's last removal is gone with it.
  if (seenRemovals != removals) {
    seenEndpoints.clear();
    seenRemovals = removals;
  }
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

void Judges::checkTableEndpoints(Model& model, const char* after) {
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
    // The endpoint manager's own mark: a configure makes endpoints only while it holds none, whatever
    // FIFO table is kept (a stale session's, once a power-down's flash image took the endpoints).
    model.tableHeld = manager != nullptr && !manager->isEmpty();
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

bool Judges::expectAnswer(const Known& entry, const std::vector<uint8_t>& request, const Model& model, int32_t* expected) {
  if (model.unchecked) return false;
  int32_t caller = 0;
  if (entry.callerStatus >= 0 && static_cast<size_t>(entry.callerStatus) + 4 <= request.size()) {
    std::memcpy(&caller, &request[entry.callerStatus], 4);
  }
  const bool guarded = entry.level <= kGuardByField || entry.level == kReferenceOnly || entry.level == kMutexAfterReference;
  // A caller's error passes through untouched.
  if (caller < 0 && (guarded || entry.reset)) {
    *expected = caller;
    return true;
  }
  const bool running = device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady;
  if (entry.reset) {
    // A reset of a device that is not running is refused and changes nothing.
    *expected = kDeviceNotReady;
    return !running;
  }
  if (!guarded) return false;
  if (device->getIOGate() != nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateOpen) {
    *expected = kDeviceNotReady;
    return true;
  }
  if (entry.level <= 4) {
    nQXAPALS100::tStatus readiness;
    device->checkDriverStatus(static_cast<uint32_t>(entry.level), readiness);
    if (readiness.isFatal()) {
      *expected = static_cast<int32_t>(readiness.getCode());
      return true;
    }
  }
  return false;
}

void Judges::checkAnswerLevel(const char* subject, const char* operation, int32_t status, int32_t expected) {
  checked(kCheckAnswerLevel);
  if (status != expected) {
    std::fprintf(stderr, "device fuzz: %s answered %d, not %d\n", subject, status, expected);
    broken("an answer the request's level does not allow in the device's state", operation);
  }
}

void Judges::checkRefusedReset(uint32_t starts, uint32_t generation, const char* operation) {
  checked(kCheckRefusedReset);
  formedBits |= kFormedRefusedReset;
  if (device->getStartCount() != starts || device->getGeneration() != generation) {
    broken("a refused reset moved the device's counters", operation);
  }
}

void Judges::checkResetKeepsFpga(bool fired) {
  checked(kCheckResetKeepsFpga);
  if (device->getFpga() == nullptr &&
      !(fired && kalsim::heap::lastRequestSize() == sizeof(wqtvyr::AtomicVyrResources))) {
    broken("no FPGA object after a reset", "");
  }
}

void Judges::checkResetKeptFpgaOnceEnded(Model& model) {
  if (!model.resetLeftFpgaDue || racing || othersInFlight()) return;
  model.resetLeftFpgaDue = false;
  // An allocation failure fired since (a transition's) may have been the FPGA object's.
  if (!model.injected) checkResetKeepsFpga(false);
}

// A FIFO request of this thread (a wait or any other), of any client, on a session opened since
// the device last started (a stale one answers the device's reset), on the running device: nothing
// ends it while it runs (no transition, no request on another thread), so it answers the device's
// abort only where that is still in force on the FIFO, which the device lifts with every FIFO's own
// once it serves again.
void Judges::checkFifoWaitAnswer(const Known& entry, const Answer& answer, bool fresh, bool follow, const Model& model) {
  if ((entry.fifoWait || entry.fifoOp) && fresh && follow && !model.injected && !abortLeft && !othersInFlight() &&
      device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady &&
      device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateOpen && device->getDeviceErrorCode() == 0) {
    checked(entry.fifoWait ? kCheckFifoWaitAnswer : kCheckFifoRequestAnswer);
    if (entry.fifoWait) formedBits |= kFormedFifoWaitChecked;
    if (answer.status == kDeviceEnded) {
      std::fprintf(stderr, "device fuzz: the FIFO request answered %d on the running device\n", answer.status);
      broken(entry.fifoWait ? "a FIFO wait answered the device's abort once the device served again"
                            : "a FIFO request answered the device's abort once the device served again",
             entry.operation.name);
    }
  }
}

// The stale session (opened before the device last started) answers the device's reset to every
// request its guard lets through (a level's entry guard, an FPGA session's): nothing of it reaches
// the device that replaced it.
void Judges::checkStaleAnswer(const Pending& p, const Answer& answer, bool levelChecked) {
  const Known& entry = *p.entry;
  // FPGA attribute 1 is the device's interface object's own value, shared by every FPGA session: its
  // requests never reach the session or its guard.
  const bool interfaceAttribute = (std::strcmp(entry.operation.name, "qxvyr_getAttribute32") == 0 ||
                                   std::strcmp(entry.operation.name, "qxvyr_setAttribute32") == 0) &&
                                  word(p.request, offsetOf(*entry.record, "attribute", nullptr), 4) == 1;
  if (clientOf(p.sizes) == 3 && !levelChecked && !interfaceAttribute && (entry.level <= 4 || entry.level == kFpgaSession) && callerWarning(entry, p.request) == 0 && !callerError(entry, p.request)) {
    checked(kCheckStaleAnswer);
    formedBits |= kFormedStaleAnswered;
    // An FPGA session's request answers the device's error first, where a shutdown left one.
    const int32_t deviceError = device->getDeviceErrorCode();
    const bool deviceErrorFirst = entry.level == kFpgaSession && deviceError != 0 && answer.status == deviceError;
    // A configure or a download reads its personality and bitfile before it asks the session: a
    // malformed one answers the reading's code (the size, a bitfile of none, its pages not locked).
    // So does a flash download its image: an address and a size that disagree or a size beyond a
    // flash image (-52005), its kernel copy not allocated (-52000).
    const bool flashDownload = std::strcmp(entry.operation.name, "qxvyr_downloadToFlash") == 0;
    const bool readFirst = ((entry.configure || entry.download) &&
                            (answer.status == -52005 || answer.status == -52003 || answer.status == -52001)) ||
                           (flashDownload && (answer.status == -52005 || answer.status == -52000));
    if (answer.status != kDeviceEnded && !deviceErrorFirst && !readFirst) {
      std::fprintf(stderr, "device fuzz: %s on the stale session answered %d, not %d\n", entry.operation.name,
                   answer.status, kDeviceEnded);
      broken("a request on the stale session did not answer the device's reset", entry.operation.name);
    }
  }
}

// Without a topography a routing request that passed the guard is refused as such.
void Judges::checkRoutingRefused(const Known& entry, const Answer& answer, bool levelChecked, bool routingGone) {
  if (!levelChecked && routingGone) {
    checked(kCheckRoutingTopography);
    formedBits |= kFormedRoutingRefused;
    if (answer.status == 0) broken("a routing request served without a topography", entry.operation.name);
  }
}

void Judges::checkRegisterSet(const Pending& p, const Answer& answer, const Image& before, const Registers& found,
                              uint32_t openBefore, Model& model) {
  rememberOpenSet(p, answer, model);
  if ((answer.status < 0 && openBefore == 0) || model.injected || model.unchecked || !answer.hasStatus || device->getFpga() == nullptr ||
      before.fpga != device->getFpga() || board->reload().reloads() != before.reloads ||
      board->reload().reloadsStarted() != reloadsStartedBefore) {
    return;
  }
  const Registers now = registers();
  // A configure that opened (its answer 0 or the caller's warning) uses its own: the header's words
  // as the request placed them. One refused or failed without a reload leaves the one it found.
  Registers own{};
  if (!ownRegisters(p, own)) return;
  const Registers expected = answer.status >= 0 ? own : found;
  checked(kCheckRegisterSet);
  if (answer.status < 0 && !(own == found) && now == found) formedBits |= kFormedRefusedRegistersKept;
  if (!(now == expected)) {
    std::fprintf(stderr,
                 "device fuzz: the configure answered %d; register set control %#x reset %#x irq %#x hmb %#x, not "
                 "%#x %#x %#x %#x\n",
                 answer.status, now.control, now.reset, now.irq, now.hmb, expected.control, expected.reset, expected.irq,
                 expected.hmb);
    broken(answer.status >= 0 ? "a configure that opened left another register set in place"
                              : "a refused configure left its register set in place",
           p.entry->operation.name);
  }
}

// Nothing else changes the count while the model follows it: before the request it was the sum of
// what the sessions hold. A configure opens at most one for its own session, a release gives back
// at most one of its own (whatever either answers: a release that reports a FIFO's failure still
// gives its personality back).
void Judges::checkOpenCount(const Known& entry, int file, Model& model) {
  if (entry.reset) model.heldFollowed = false;
  if (!model.heldFollowed || model.injected || model.unchecked || !(entry.configure || entry.release)) return;
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr) return;
  uint32_t before = 0;
  for (uint32_t each : model.held) before += each;
  const uint32_t after = *fpga->getOpenCount();
  checked(kCheckOpenCount);
  const bool opened = entry.configure && file >= 0 && after == before + 1;
  const bool gaveBack = entry.release && file >= 0 && model.held[file] != 0 && after + 1 == before;
  if (after != before && !opened && !gaveBack) {
    std::fprintf(stderr, "device fuzz: %u personalities open, the input's sessions held %u before (this session %u)\n",
                 after, before, file >= 0 ? model.held[file] : 0);
    broken("the open personalities are not those the sessions hold", entry.operation.name);
  }
  if (opened) ++model.held[file];
  if (gaveBack) --model.held[file];
}

// The header's words of the harness's own configure (its request as placed in the arena), false
// when it points at none.
bool Judges::ownRegisters(const Pending& p, Registers& own) {
  std::vector<uint8_t> placed = p.request;
  placeMemory(*p.entry, placed, arena);
  uint16_t width = 0;
  const int32_t sizeAt = offsetOf(*p.entry->record, "personalitySize", &width);
  const uint64_t size = word(placed, sizeAt, width);
  const auto* header = reinterpret_cast<const uint8_t*>(word(placed, offsetOf(*p.entry->record, "personality", nullptr), 8));
  if (header == nullptr || size < 20) return false;
  std::memcpy(&own.control, header, 4);
  std::memcpy(&own.reset, header + 4, 4);
  std::memcpy(&own.irq, header + 8, 4);
  std::memcpy(&own.hmb, header + 16, 4);
  return true;
}

void Judges::rememberOpenSet(const Pending& p, const Answer& answer, Model& model) {
  // Called where the harness follows the image: nothing of the input on another thread but waits.
  if (!answer.hasStatus || answer.status < 0 || model.injected || model.unchecked || racing || othersInFlight()) return;
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  Registers own{};
  if (fpga == nullptr || !ownRegisters(p, own)) return;
  model.openSet[0] = own.control;
  model.openSet[1] = own.reset;
  model.openSet[2] = own.irq;
  model.openSet[3] = own.hmb;
  model.openSetFpga = fpga;
  model.openSetCount = *fpga->getOpenCount();
  model.openSetKnown = true;
}

void Judges::checkOpenSet(Model& model, const char* after) {
  if (!model.openSetKnown) return;
  // A configure, release or close on another thread may be under way (the open count is theirs to
  // change until they end), or a request sent at the paused gate that a resume let in (a reset there
  // replaces the FPGA object); a wait changes nothing. What is known stays, and is judged after the
  // first step that ends with every such thread ended.
  if (racing || othersInFlight()) return;
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  // Another FPGA object, none open, or one opened elsewhere with its own registers perhaps.
  if (fpga == nullptr || fpga != model.openSetFpga || *fpga->getOpenCount() == 0 ||
      *fpga->getOpenCount() > model.openSetCount || model.injected || model.unchecked) {
    model.openSetKnown = false;
    return;
  }
  checked(kCheckOpenSet);
  const Registers now = registers();
  const Registers open{model.openSet[0], model.openSet[1], model.openSet[2], model.openSet[3]};
  if (!(now == open)) {
    std::fprintf(stderr, "device fuzz: register set control %#x reset %#x irq %#x hmb %#x, the open personality's %#x %#x %#x %#x\n",
                 now.control, now.reset, now.irq, now.hmb, open.control, open.reset, open.irq, open.hmb);
    broken("the register set is not the open personality's", after);
  }
}

void Judges::judge(InFlight& flight, const Model& model) {
  if (flight.judged || !flight.finished) return;
  flight.judged = true;
  if (!model.injected) checkGivenBackFifoRequest(flight);
  if (!model.injected) checkSiblingTakeBack(flight);
  if (!model.injected) checkOthersEntryKept(flight);
  if (!flight.wait || !flight.waited || flight.unsure || model.injected || !flight.answer.hasStatus) return;
  checked(kCheckParkedAnswer);
  const Answer& answer = flight.answer;
  // -52010 is an interrupt wait's refusal with every bit asserted, a FIFO wait's own stop or unlock.
  const bool ended = answer.status != 0 && (answer.status != kIrqsOff || answer.first == kRefusedBits || flight.irqs == 0) &&
                     std::find(flight.codes.begin(), flight.codes.end(), answer.status) != flight.codes.end();
  const bool limited = answer.timedOut && flight.timeout != kWaitForever;
  // An interrupt wait answers bits raised during the input; a FIFO wait the data another FIFO request
  // may have moved.
  const bool raised = answer.status == flight.warning && !answer.timedOut &&
                      (flight.irqs != 0 ? (answer.first & flight.irqs) != 0 &&
                                              ((answer.first & model.raised) != 0 || flight.raisedMaybe)
                                        : flight.raisedMaybe);
  if (!ended && !limited && !raised) {
    std::fprintf(stderr, "device fuzz: the parked wait answered %d (bits %#x, timed out %d); it may answer", answer.status,
                 answer.first, answer.timedOut);
    for (int32_t code : flight.codes) std::fprintf(stderr, " %d", code);
    std::fprintf(stderr, "%s%s\n", flight.raisedMaybe || model.raised != 0 ? " or raised bits" : "",
                 flight.timeout != kWaitForever ? " or its limit" : "");
    broken(flight.codes.empty() ? "a parked wait ended though nothing ended it"
                                : "a parked wait answered what nothing after it explains",
           flight.pending.entry->operation.name);
  }
  if (ended && flight.irqs == 0 && answer.status == kFifoBeyondTable) {
    formedBits |= kFormedFifoWaitBehindTableReplaced;
  } else if (ended && flight.irqs == 0 && answer.status == kFifoHeldByOther) {
    formedBits |= kFormedFifoWaitHeldByOther;
  } else if (ended && flight.irqs == 0 && answer.status == kFifoNotStarted) {
    formedBits |= kFormedFifoWaitOwnStop;
  } else if (ended && answer.status == kIrqsOff) {
    formedBits |= kFormedWaitFoundIrqsOff;
  } else if (ended) {
    formedBits |= answer.status != kWaitAborted ? kFormedWaitEndedByTransition : kFormedWaitEndedByAbort;
  }
  if (raised && flight.irqs != 0) formedBits |= kFormedRaiseAnswered;
}

void Judges::reapInFlight(const Model& model) {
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

void Judges::endInFlight(Model& model) {
  finishInFlight(model);
  reapInFlight(model);
}

void Judges::checkRacingFifoWaitFirst(const Known& entry, const Answer& answer) {
  checked(kCheckRacingFifoWaitAnswer);
  formedBits |= kFormedRacingFifoWaitChecked;
  if (answer.status == kDeviceEnded) {
    std::fprintf(stderr, "device fuzz: the racing FIFO wait answered %d before its rival ran\n", answer.status);
    broken("a racing FIFO wait answered the device's abort once the device served again", entry.operation.name);
  }
}

void Judges::checkRacingWait(const Known& entry, const Pending& racingRequest, const Answer& answer,
                             const std::vector<int32_t>& ends, bool fifoFed, const Model& model) {
  checked(kCheckRacingWaitAnswer);
  if (entry.fifoWait) checked(kCheckRacingFifoWaitAnswer), formedBits |= kFormedRacingFifoWaitChecked;
  // -52010 is an interrupt wait's refusal with every bit asserted, a FIFO wait's own stop or unlock.
  const bool ended = (answer.status != kIrqsOff || answer.first == kRefusedBits || entry.fifoWait) &&
                     std::find(ends.begin(), ends.end(), answer.status) != ends.end();
  const bool raised = answer.status == callerWarning(entry, racingRequest.request) &&
                      (entry.fifoWait ? !answer.timedOut && fifoFed : (answer.first & model.raised) != 0);
  const bool limited = answer.timedOut && racingRequest.request.size() >= static_cast<size_t>(entry.waitTimeout) + 4 &&
                       word(racingRequest.request, entry.waitTimeout, 4) != kWaitForever;
  if (!ended && !raised && !limited) {
    std::fprintf(stderr, "device fuzz: the racing wait answered %d (bits %#x, timed out %d), not %d\n", answer.status,
                 answer.first, answer.timedOut, ends.front());
    broken("a racing wait answered what its rival does not explain", entry.operation.name);
  }
  if (ended && answer.status != kWaitAborted) formedBits |= kFormedWaitEndedByTransition;
  if (ended && answer.status == kWaitAborted) formedBits |= kFormedWaitEndedByAbort;
}

void Judges::checkRaisedAnswered(uint32_t bits) {
  // A parked wait on the bit that nothing ended answers it.
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->irqs == 0 || (flight->irqs & bits) == 0 || !flight->waited || !flight->codes.empty() || flight->unsure) continue;
    checked(kCheckRaisedAnswer);
    const HangDeadline limit(hangLimit);
    while (!flight->finished) {
      if (limit.passed()) {
        broken("a parked wait did not answer the interrupt raised for it", flight->pending.entry->operation.name);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!flight->answer.hasStatus || flight->answer.status != flight->warning || (flight->answer.first & bits) == 0) {
      std::fprintf(stderr, "device fuzz: the wait answered %d with bits %#x, raised %#x\n", flight->answer.status,
                   flight->answer.first, bits);
      broken("a parked wait answered without the interrupt raised for it", flight->pending.entry->operation.name);
    }
    formedBits |= kFormedRaiseAnswered;
  }
}

bool Judges::ownFifoWaitWaits(const kalsim::user::File* file) const {
  bool ownWaitWaits = false, othersWork = false;
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (other->finished) continue;
    ownWaitWaits = ownWaitWaits || (other->file == file && other->pending.entry->fifoWait && other->waited);
    // A FIFO wait held at a point may hold what the request needs (an acquire held inside its FIFO's
    // mutex): the request would wait for the harness, not for the wait. One held past its lookup
    // stops as it takes the FIFO's mutex and holds only the turn, which no other FIFO request takes.
    othersWork = othersWork || !other->wait ||
                 (other->pending.entry->fifoWait && other->slot->held.load(std::memory_order_acquire) &&
                  other->slot->kind.load(std::memory_order_relaxed) != kHoldPastLookup);
  }
  return ownWaitWaits && !othersWork;
}

// A FIFO request of a session whose own FIFO wait waits, with nothing else in flight but waits:
// the wait holds nothing the request needs (a release of bytes feeds it, a stop, unlock, deploy or
// give-back ends it), so the request ends on its own.
void Judges::checkFifoRequestBesideWait(const InFlight& own, const Known& entry) {
  checked(kCheckFifoRequestBesideWait);
  formedBits |= kFormedFifoRequestBesideWait;
  const Guard guard("a FIFO request beside its own session's FIFO wait");
  const HangDeadline limit(hangLimit);
  while (!own.finished) {
    if (limit.passed()) {
      broken("a FIFO request waited for its own session's FIFO wait", entry.operation.name);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void Judges::checkGivenBackFifoRequest(const InFlight& flight) {
  if (!flight.givenBack || flight.unsure || !flight.answer.hasStatus) return;
  checked(kCheckGivenBackFifoRequest);
  formedBits |= kFormedFifoGivenBackJudged;
  const char* name = flight.pending.entry->operation.name;
  if (flight.answer.status >= 0) {
    std::fprintf(stderr, "device fuzz: %s answered %d after its session gave the FIFO back\n", name, flight.answer.status);
    broken("a FIFO request acted on a FIFO its session had given back", name);
  }
  if (flight.nextBefore.seen && flight.nextAfter.seen && !(flight.nextBefore == flight.nextAfter)) {
    std::fprintf(stderr,
                 "device fuzz: the next owner's FIFO went from state %u, %llu bytes released, buffer %llu to %u, %llu, "
                 "%llu\n",
                 flight.nextBefore.state, static_cast<unsigned long long>(flight.nextBefore.released),
                 static_cast<unsigned long long>(flight.nextBefore.buffer), flight.nextAfter.state,
                 static_cast<unsigned long long>(flight.nextAfter.released),
                 static_cast<unsigned long long>(flight.nextAfter.buffer));
    broken("a FIFO request changed the next owner's FIFO after its session gave it back", name);
  }
}

void Judges::checkSiblingTakeBack(const InFlight& flight) {
  const InFlight::FifoNow& left = flight.siblingLeft;
  const InFlight::FifoNow& after = flight.siblingAfter;
  if (!left.seen || !after.seen || flight.unsure || left.fpga != after.fpga) return;
  const char* name = flight.pending.entry->operation.name;
  const bool unreserve = std::strcmp(name, "qxvyr_unreserveFifo") == 0;
  const bool answered = flight.answer.call == 0 && flight.answer.hasStatus && flight.answer.status >= 0;
  const bool pastLookup = flight.place == kHoldPastLookup && !unreserve;
  checked(kCheckSiblingTakeBack);
  formedBits |= kFormedSiblingTakeBackJudged;
  // An unreserve's lookup is its act: it gives the FIFO back and keeps the entry its session's until
  // its answer went out. Answered, it then frees the entry, but where its session deployed on the
  // entry since (the FIFO no longer empty): that deploy keeps the entry, as though it came after.
  InFlight::FifoNow expected = left;
  if (unreserve && answered && left.session != nullptr && left.state == qxvyr::FpgaFifo::kNone) {
    expected.session = nullptr;
    expected.client = 0;
  }
  const bool holds = pastLookup ? left.session == nullptr || (after.session == left.session && after.client == left.client)
                                : after == expected;
  if (holds) return;
  std::fprintf(stderr,
               "device fuzz: %s (%s, held %s) after %s answered 0: the FIFO went from %s, state %u, buffer %s %llu, "
               "released %llu to %s, state %u, buffer %s %llu, released %llu\n",
               name, flight.losesAnswer ? "its answer lost" : answered ? "answered" : "refused",
               flight.place == kHoldPastLookup ? "past its lookup" : flight.place == kHoldPastAct ? "once it acted" : "at its take-back",
               flight.sibling, left.session != nullptr ? "held" : "free", left.state, left.buffer ? "of" : "none",
               static_cast<unsigned long long>(left.bufferSize), static_cast<unsigned long long>(left.released),
               after.session != nullptr ? "held" : "free", after.state, after.buffer ? "of" : "none",
               static_cast<unsigned long long>(after.bufferSize), static_cast<unsigned long long>(after.released));
  broken(pastLookup ? "a FIFO request's take-back gave back the entry its session's other request acted on since its lookup"
         : unreserve  ? "an unreserve left its entry other than its answer and its session's other request since make it"
                      : "a FIFO request's take-back undid what its session's other request did since it acted",
         name);
}

void Judges::checkOthersEntryKept(const InFlight& flight) {
  const InFlight::FifoNow& before = flight.othersBefore;
  const InFlight::FifoNow& after = flight.othersAfter;
  if (!before.seen || !after.seen || flight.unsure || before.fpga != after.fpga) return;
  checked(kCheckOthersEntryKept);
  if (after.session == before.session && after.client == before.client) return;
  const char* name = flight.pending.entry->operation.name;
  std::fprintf(stderr, "device fuzz: %s (%s, held %s): the entry another session held is %s once it ended\n", name,
               flight.losesAnswer ? "its answer lost" : flight.answer.call == 0 ? "answered" : "refused",
               flight.place == kHoldPastLookup ? "past its lookup" : flight.place == kHoldPastAct ? "once it acted" : "at its take-back",
               after.session == nullptr ? "free" : "another's");
  broken("a FIFO request let go gave back the entry another session holds", name);
}

bool Judges::closeEndsOnItsOwn(const kalsim::user::File* file) const {
  bool givenBack = false;
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->finished || (flight->close && flight->file == file)) continue;
    if (flight->transition != kNoAction || flight->close) return false;
    const bool ownFifo = flight->file == file && flight->pending.entry->fifoOp;
    // Another wait of the closing session (an interrupt wait without a limit) holds the close, as
    // any request of the session in flight does: the close ends nothing of it.
    if (!ownFifo && (!flight->wait || flight->file == file)) return false;
    givenBack = givenBack || (ownFifo && flight->givenBack);
  }
  return givenBack && parked.empty();
}

// Its FIFO requests held or waiting in a FIFO it gave back hold nothing the close needs and wait for
// nothing of the next owner's: let go, they end, and so does the close. A hold of the close's own
// goes first: held at its point, the close would wait for the harness, not for its requests.
void Judges::checkCloseBesideGivenBack(const InFlight& close) {
  checked(kCheckCloseBesideGivenBack);
  close.slot->letGo.store(true, std::memory_order_release);
  const Guard guard("a close beside its session's given-back FIFO request");
  const HangDeadline limit(hangLimit);
  while (!close.finished) {
    if (limit.passed()) {
      broken("a close waited for its request in a FIFO its session gave back", "a session's close");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

Judges::Reservations Judges::reservations() const {
  Reservations seen;
  // The FPGA object is read only with nothing of the input on another thread: a transition there
  // may be replacing it. Nor while a FIFO wait's lookup may still reserve a FIFO of it.
  if (racing || othersInFlight() || fifoLookupPending() || fifoClaimPending()) return seen;
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr) return seen;
  const qxvyr::FpgaFifoManager& fifos = fpga->getFpga().getFifoManager();
  seen.known = true;
  seen.image = image();
  for (uint32_t index = 0; index < fifos.getEntryCount(); ++index) seen.entries.push_back(*fifos.getEntry(index));
  return seen;
}

const void* Judges::fpgaSessionOf(const kalsim::user::File& file) {
  auto* session = static_cast<nQX9713K000::nQXAPAL000::tSession*>(file.context());
  if (!file.isOpen() || session == nullptr) return nullptr;
  return &static_cast<wqtvyr::AtomicVyrSession*>(session)->getSession();
}

void Judges::checkGiveBack(const Reservations& before, const void* giver, uint64_t owner, int64_t fifo, const char* what) {
  // Another table (a reset or a restart replaced the FPGA object, a reload its personality), or
  // something of the input on another thread beside it (read no FPGA object then).
  if (!before.known || giver == nullptr || racing || othersInFlight() || fifoLookupPending() || fifoClaimPending()) {
    return;
  }
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr || !(image() == before.image)) return;
  const qxvyr::FpgaFifoManager& fifos = fpga->getFpga().getFifoManager();
  if (fifos.getEntryCount() != before.entries.size()) return;
  bool others = false;
  for (uint32_t index = 0; index < before.entries.size(); ++index) {
    const qxvyr::FpgaFifoManager::FifoWithSessionInfo& was = before.entries[index];
    if (was.session == nullptr) continue;
    const bool named = was.session == giver && (owner == 0 || was.client == owner) && (fifo < 0 || fifo == index);
    if (named) {
      // What it gave back it stopped: the next owner finds the FIFO not started.
      const qxvyr::FpgaFifoManager::FifoWithSessionInfo& now = *fifos.getEntry(index);
      if (now.session == nullptr && now.fifo != nullptr && now.fifo->getState() == qxvyr::FpgaFifo::kStarted) {
        std::fprintf(stderr, "device fuzz: FIFO %u given back is still started\n", index);
        broken("a give-back left the FIFO it gave back started", what);
      }
      continue;
    }
    others = true;
    const qxvyr::FpgaFifoManager::FifoWithSessionInfo& now = *fifos.getEntry(index);
    if (now.client != was.client || now.session != was.session || now.fifo != was.fifo) {
      std::fprintf(stderr,
                   "device fuzz: FIFO %u was reserved by owner tag %#llx of %s session, now by %#llx of %s; the give-back "
                   "named owner tag %#llx%s\n",
                   index, static_cast<unsigned long long>(was.client), was.session == giver ? "the giving" : "another",
                   static_cast<unsigned long long>(now.client),
                   now.session == nullptr ? "none" : now.session == was.session ? "the same" : "another",
                   static_cast<unsigned long long>(owner), fifo >= 0 ? " and one FIFO" : "");
      broken(was.session == giver ? "a give-back took a FIFO of its session it did not name"
                                  : "a give-back took a FIFO another session holds",
             what);
    }
  }
  if (!others) return;
  checked(kCheckOthersFifosKept);
  formedBits |= kFormedOthersFifosKept;
}

void Judges::closeJudged(size_t index, kalsim::user::File* files, bool quiet, bool injected) {
  const bool fpgaSession = index % kInterfaces == 1 && !injected;
  const Reservations before = fpgaSession ? reservations() : Reservations{};
  const void* giver = fpgaSession ? fpgaSessionOf(files[index]) : nullptr;
  listSessions().close(index, files, quiet, *board, *device);
  if (fpgaSession) checkGiveBack(before, giver, 0, -1, "a session's close");
}

bool Judges::fifoOfAnotherSession(const Known& entry, const std::vector<uint8_t>& request, const kalsim::user::File& file) const {
  if (!entry.fifoOp || entry.interface != 1 || racing || othersInFlight() || fifoLookupPending()) return false;
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr) return false;
  const void* own = fpgaSessionOf(file);
  const uint64_t index = fieldValue(request, *entry.record, "fifo");
  const qxvyr::FpgaFifoManager& fifos = fpga->getFpga().getFifoManager();
  if (own == nullptr || index >= fifos.getEntryCount()) return false;
  const void* holder = fifos.getEntry(static_cast<uint32_t>(index))->session;
  return holder != nullptr && holder != own;
}

void Judges::checkFifoOfAnotherSession(const Known& entry, const Answer& answer) {
  if (!answer.hasStatus) return;
  checked(kCheckFifoOfAnotherSession);
  if (answer.status >= 0) {
    std::fprintf(stderr, "device fuzz: %s answered %d on a FIFO another session holds\n", entry.operation.name, answer.status);
    broken("a FIFO request acted on a FIFO another session holds", entry.operation.name);
  }
}

// Once the input's files closed: the ioctl mutex free and no operation reference.
void Judges::checkReleased() {
  checked(kCheckReleased);
  if (device->getIoctlMutex().getDepth() != 0 || device->getIoctlMutex().getOwner() != nullptr) {
    broken("the ioctl mutex held", "");
  }
  if (device->getOperationCount() != 0) broken("an operation reference left", "");
}

void Judges::checkClaims(const char* after) {
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  if (fpga == nullptr) return;
  checked(kCheckClaims);
  if (*fpga->getOpenCount() != 0) {
    std::fprintf(stderr, "device fuzz: %u personalities open\n", *fpga->getOpenCount());
    broken("a personality held with every session closed", after);
  }
  qxvyr::FpgaFifoManager& fifos = fpga->getFpga().getFifoManager();
  for (uint32_t index = 0; index < fifos.getEntryCount(); ++index) {
    const qxvyr::FpgaFifoManager::FifoWithSessionInfo* entry = fifos.getEntry(index);
    if (entry->client != 0 || entry->session != nullptr) {
      std::fprintf(stderr, "device fuzz: FIFO %u reserved\n", index);
      broken("a FIFO reserved with every session closed", after);
    }
  }
  const uint32_t free = fpga->getIrqHandler().freeNodeCount(), waiting = fpga->getIrqHandler().waitingNodeCount();
  if (free != 0 || waiting != 0) {
    std::fprintf(stderr, "device fuzz: %u free and %u waiting IRQ nodes\n", free, waiting);
    broken("IRQ wait nodes held with every session closed", after);
  }
}

void Judges::checkLifecycleHeap(uint64_t heapBefore) {
  checked(kCheckLifecycleHeap);
  formedBits |= kFormedLifecycleHeapChecked;
  const uint64_t heapAfter = kalsim::heap::outstandingBlocks();
  if (heapAfter != heapBefore) {
    std::fprintf(stderr, "device fuzz: %llu heap blocks at the input's start, %llu at its end\n",
                 static_cast<unsigned long long>(heapBefore), static_cast<unsigned long long>(heapAfter));
    broken("a heap block left by a lifecycle input", "the input's end");
  }
}

void Judges::configureAnother() {
  qxtest::PersonalityDescription description;
  description.signature = {0x7E57C0DE, 0x7E57C0DF, 0x7E57C0E0, 0x7E57C0E1};
  description.bitfileSignature = description.signature;
  const qxtest::PersonalityRequest personality{description};
  std::vector<uint8_t> memory(kArenaSize, 0);
  std::copy(personality.header.begin(), personality.header.end(), memory.begin());
  std::copy(personality.fifos.begin(), personality.fifos.end(), memory.begin() + 0x200);
  std::copy(personality.bitfile.begin(), personality.bitfile.end(), memory.begin() + 0x400);
  const Pending configure =
      make("qxvyr_configurePersonalityWqt", {{"personality", 0}, {"personalitySize", personality.header.size()},
                                             {"fifos", 0x200}, {"fifosSize", personality.fifos.size()},
                                             {"bitfile", 0x400}, {"bitfileSize", personality.bitfile.size()}});
  const Guard guard("the configure of another signature");
  kalsim::user::File file;
  if (file.open(qxclient::operationsCatalog.interfaces[1].name) != 0) broken("an FPGA session did not open", "");
  const uint32_t generation = device->getGeneration();
  const Answer answer = send(*configure.entry, configure, file, memory);
  checked(kCheckAnotherSignature);
  if (!answer.hasStatus || answer.status != 0) {
    std::fprintf(stderr, "device fuzz: the configure answered %d\n", answer.status);
    broken("a fresh FPGA session could not configure a personality of another signature", "");
  }
  file.close();
  checkClaims("the personality of another signature");
  // Its image replaced the instrument's.
  if (device->getGeneration() != generation) restart();
}

} // namespace qxdevfuzz
