// A lifecycle input's steps on the sessions of its three clients, and a request of the harness's
// own thread among them with the answer its level allows (harness.h).
#include "harness.h"

namespace qxdevfuzz {

void Harness::runLifecycle(const uint8_t* data, size_t size) {
  Reader input{data, size};
  uint8_t count = 0;
  input.take(1, &count);
  std::vector<LifeStep> steps;
  for (int index = 0; index <= count % kMostRequests; ++index) {
    uint8_t header[5];
    input.take(5, header);
    const Known& entry = known[(header[0] | header[1] << 8) % known.size()];
    // Restarts are the actions' here: the bits name the client.
    const uint8_t sizes = (count >> 4) == kCostlyMark ? header[2] : header[2] & 0x0F;
    LifeStep step{{&entry, sizes, {}}, (header[3] & kNoRequest) == 0, static_cast<uint8_t>((header[3] & 0x7F) % kActions),
                  header[4]};
    if (step.request) {
      step.pending.request.assign(entry.operation.inSize, 0);
      input.take(step.pending.request.size(), step.pending.request.data());
    }
    steps.push_back(std::move(step));
  }
  running.clear();
  for (const LifeStep& step : steps) {
    running.emplace_back(step.request ? step.pending.entry->operation.name : "-", step.pending.sizes);
    running.emplace_back(kActionNames[step.action], step.parameter);
  }
  input.fill(arena);

  // Where nothing moves the heap's baseline, the heap at the input's end, every session closed, is
  // as at its start: no transition or action that rebuilds what the device holds or builds what it
  // keeps once built (a route's calculation, a list's bind: kBuiltOnce, as the route and list
  // actions send), no request that reaches the partition manager, teaches or replaces settling
  // handlers, is built once or reprograms.
  static constexpr uint8_t kKeepsHeap[] = {kNoAction, kRaiseIrqs, kNotifier};
  bool heapStays = true;
  for (const LifeStep& step : steps) {
    const Known& entry = *step.pending.entry;
    heapStays = heapStays && std::find(std::begin(kKeepsHeap), std::end(kKeepsHeap), step.action) != std::end(kKeepsHeap) &&
                (!step.request || !(entry.partition || entry.repeated || entry.reset || entry.costly));
  }
  const uint64_t heapBefore = kalsim::heap::outstandingBlocks();

  kalsim::user::File files[kFiles];
  Model model;
  learnWriterMutex();
  learnResetMutex();
  bool taken = false; // the step's request ran as the rival of the step before
  for (size_t index = 0; index < steps.size(); ++index) {
    const LifeStep& step = steps[index];
    const Guard guard(kActionNames[step.action], 3 * hangLimit);
    // Held parked requests stay so only while parked ones follow.
    if (step.action != kPark) letGoHeld(false);
    // A parked transition's hold lets the following kPark steps run; so does it for the step that
    // parks it.
    const Pending* request = step.request && !taken ? &step.pending : nullptr;
    taken = false;
    const bool racesRequest = step.action == kCloseRacing && (step.parameter >> 4 & 7) % 6 == 0;
    const bool racesNotifier = step.action == kNotifier && (step.parameter >> 6) == 3;
    const bool ownThread = racesRequest || racesNotifier || step.action == kRequestRacing ||
                           step.action == kRacingRequest || step.action == kPark;
    const Pending* next = step.action == kRacingRequest && (step.parameter & 0x80) == 0 && index + 1 < steps.size() &&
                                  steps[index + 1].request
                              ? &steps[index + 1].pending
                              : nullptr;
    bool parkedWaiting = false;
    for (const std::unique_ptr<Parked>& waiting : parked) parkedWaiting = parkedWaiting || !waiting->finished;
    if (request != nullptr && !ownThread) lifecycleRequest(*request, files, model);
    if (racesRequest) {
      closeRacing(request, step.parameter, files, model);
    } else if (step.action == kRequestRacing || step.action == kRacingRequest || racesNotifier) {
      requestRacing(step.action, request, next, step.parameter, files, model);
      taken = next != nullptr;
    } else if (step.action == kPark) {
      parkInFlight(request != nullptr ? *request : step.pending, request == nullptr, step.parameter, files, model);
    } else if (step.action == kParkTransition) {
      parkTransition(step.parameter, model);
    } else if (step.action == kRaiseIrqs) {
      raiseIrqs(step.parameter, model);
    } else {
      act(step.action, step.parameter, files, model);
    }
    checkDevice(model, kActionNames[step.action]);
    if (device->getIOGate() != nQX9713K000::nQXAPAL000::tDeviceCore::kIOGatePaused) {
      if (parkedWaiting) formedBits |= kFormedPausedRequest;
      joinParked();
    }
    reapInFlight(model);
    listSessions().afterStep(step.action, !racing && !othersInFlight() && !model.unchecked, files, kFiles, *board,
                             *device);
  }
  letGoHeld(false);
  // What the sessions hold before they close: the claims check counts only then.
  wqtvyr::AtomicVyrResources* fpga = device->getFpga();
  const bool claims = fpga != nullptr && !othersInFlight() && inFlight.empty() &&
                      (*fpga->getOpenCount() != 0 || fpga->getIrqHandler().freeNodeCount() != 0);
  // The sessions no parked request uses close first: a close does not wait for another client's
  // wait.
  bool closed = false;
  {
    const Guard guard("a session's close");
    for (size_t index = 0; index < kFiles; ++index) {
      kalsim::user::File& file = files[index];
      if (inFlightOn(&file) || !file.isOpen()) continue;
      listSessions().close(index, files, !othersInFlight() && !model.unchecked, *board, *device);
      mayEndWaitsOnClose(&file);
      closed = true;
    }
  }
  // A parked wait that waited and still waits once the other sessions closed.
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (closed && flight->wait && flight->waited && !flight->finished && flight->codes.empty()) {
      formedBits |= kFormedOtherClientWhileWaiting;
    }
  }
  // A parked transition ends on its own: whatever began while it was held, it ends or refused.
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (flight->transition == kNoAction) continue;
    if (!waitFinished(flight->finished, *flight->pending.entry, nullptr)) {
      broken("a parked transition did not end", kActionNames[flight->transition]);
    }
  }
  // The requests waiting at a paused gate end with the resume, and their sessions close. A quiesce
  // (gate paused or closed) ends no wait that entered before it: the resume lets the waits parked
  // inside be raised or aborted.
  if (device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGatePaused ||
      device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateIOSuspended) {
    const Guard guard("the resume at the input's end");
    const nQX9713K000::nQXAPAL000::tEventDescriptor none;
    nQXAPALS100::tStatus status;
    device->transitionTo(none, nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady, 0, false, status);
  }
  endInFlight(model);
  joinParked();
  {
    const Guard guard("a session's close");
    for (size_t index = 0; index < kFiles; ++index) {
      if (files[index].isOpen()) listSessions().close(index, files, !model.unchecked, *board, *device);
    }
  }
  listSessions().inputEnd();
  checkReleased();
  // Before anything replaces the FPGA object.
  checkClaims("the input's end");
  if (claims) formedBits |= kFormedClaimsGivenBack;
  if (heapStays && !model.injected && !model.unchecked) {
    checked(kCheckLifecycleHeap);
    formedBits |= kFormedLifecycleHeapChecked;
    const uint64_t heapAfter = kalsim::heap::outstandingBlocks();
    if (heapAfter != heapBefore) {
      std::fprintf(stderr, "device fuzz: %llu heap blocks at the input's start, %llu at its end\n",
                   static_cast<unsigned long long>(heapBefore), static_cast<unsigned long long>(heapAfter));
      broken("a heap block left by a lifecycle input", "the input's end");
    }
  }
  checkEndpoints("the input's end");
  restore(model.injected);
  if (model.personality) configureAnother();
  // Transitions rebuild what the device holds; a removal checks the heap whole.
  heapBaseline = kalsim::heap::outstandingBlocks();
}

bool Harness::mayCost(Model& model) {
  return model.costly < kMostCostly && budgetAllows(model.costly);
}

kalsim::user::File* Harness::sessionFor(const Pending& p, kalsim::user::File* files) {
  const size_t client = clientOf(p.sizes);
  if (client == 3) return &stale[p.entry->interface];
  kalsim::user::File* file = &files[client * kInterfaces + p.entry->interface];
  if (closingOn(file)) return nullptr;
  return openFor(*p.entry, files + client * kInterfaces, device);
}

bool Harness::expectAnswer(const Known& entry, const std::vector<uint8_t>& request, const Model& model, int32_t* expected) {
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

void Harness::lifecycleRequest(const Pending& p, kalsim::user::File* files, Model& model) {
  const Known& entry = *p.entry;
  if (entry.costly && ((p.sizes >> 4) != kCostlyMark || !mayCost(model))) return;
  model.personality = model.personality || entry.configure;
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
  // The version is the routing library's own, served without a topography.
  const bool routingGone = entry.routing && std::strcmp(entry.operation.name, "routing_queryVersion") != 0 &&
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
  Answer answer;
  {
    // Whatever another client's request holds, this one ends.
    const Guard guard(entry.operation.name);
    answer = sendFollowed(bounded(p), *file, files, arena);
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
  if (refusedReset) {
    checked(kCheckRefusedReset);
    formedBits |= kFormedRefusedReset;
    if (device->getStartCount() != starts || device->getGeneration() != generation) {
      broken("a refused reset moved the device's counters", entry.operation.name);
    }
  }
  if (!answer.hasStatus || model.unchecked) return;
  if (entry.configure && answer.status != 0) formedBits |= kFormedRefusedConfigure;
  // A FIFO wait of this thread, on a session opened since the device last started (a stale one
  // answers the device's reset), on the running device: nothing ends it while it runs (no
  // transition, no request on another thread), so it answers the device's abort only where that is
  // still in force on the FIFO, which the device lifts with every FIFO's own once it serves again.
  if (entry.fifoWait && fresh && follow && !model.injected && !abortLeft && !othersInFlight() &&
      device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady &&
      device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateOpen && device->getDeviceErrorCode() == 0) {
    checked(kCheckFifoWaitAnswer);
    formedBits |= kFormedFifoWaitChecked;
    if (answer.status == kDeviceEnded) {
      std::fprintf(stderr, "device fuzz: the FIFO wait answered %d on the running device\n", answer.status);
      broken("a FIFO wait answered the device's abort once the device served again", entry.operation.name);
    }
  }
  // The stale session (opened before the device last started) answers the device's reset to every
  // request its guard lets through (a level's entry guard, an FPGA session's): nothing of it reaches
  // the device that replaced it.
  if (clientOf(p.sizes) == 3 && !levelChecked && (entry.level <= 4 || entry.level == kFpgaSession) && callerWarning(entry, p.request) == 0 && !callerError(entry, p.request)) {
    checked(kCheckStaleAnswer);
    formedBits |= kFormedStaleAnswered;
    if (answer.status != kDeviceEnded) {
      std::fprintf(stderr, "device fuzz: %s on the stale session answered %d, not %d\n", entry.operation.name,
                   answer.status, kDeviceEnded);
      broken("a request on the stale session did not answer the device's reset", entry.operation.name);
    }
  }
  if (levelChecked) {
    checked(kCheckAnswerLevel);
    if (answer.status != expected) {
      std::fprintf(stderr, "device fuzz: %s answered %d, not %d\n", entry.operation.name, answer.status, expected);
      broken("an answer the request's level does not allow in the device's state", entry.operation.name);
    }
  }
  // Without a topography a routing request that passed the guard is refused as such.
  if (!levelChecked && routingGone) {
    checked(kCheckRoutingTopography);
    formedBits |= kFormedRoutingRefused;
    if (answer.status == 0) broken("a routing request served without a topography", entry.operation.name);
  }
  // A programming rebuilt the engine objects and the topography.
  if (entry.costly && device->getGeneration() != generation) model.topographyGone = false;
}

} // namespace qxdevfuzz
