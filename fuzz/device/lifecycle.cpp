// A lifecycle input's steps on the sessions of its three clients, and its end (lifecycle.h).
#include "lifecycle.h"

namespace qxdevfuzz {

void Lifecycle::runLifecycle(const uint8_t* data, size_t size) {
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
  static constexpr uint8_t kKeepsHeap[] = {kNoAction, kRaiseIrqs, kNotifier, kAnswerLost};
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
    // A parked wait gives back no personality; any other action or thread may.
    if (step.action != kNoAction && step.action != kRaiseIrqs &&
        !(step.action == kPark && request != nullptr && request->entry->waitTimeout >= 0)) {
      model.heldFollowed = false;
    }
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
    const bool losesAnswer = step.action == kAnswerLost;
    if (request != nullptr && !ownThread && !losesAnswer) lifecycleRequest(*request, files, model);
    if (losesAnswer) {
      if (request != nullptr && answerLost(*request, step.parameter, files, model)) {
        ran(kAnswerLost);
      } else {
        skip(kAnswerLost);
      }
    } else if (racesRequest) {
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
    // A transition or a reset replaces or reloads what the register set belongs to; a request on
    // another thread (parked but for a wait, racing the next step's request or a close, or the
    // notifier's calls) may give back one personality and another client's configure open its own,
    // unfollowed and with as many open as before.
    const bool parkedWait = step.action == kPark && request != nullptr && request->entry->waitTimeout >= 0;
    if ((step.action >= kResetRequest && step.action <= kCloseRacing) || step.action == kAllocationFails ||
        step.action == kRemoveAndAdd || step.action == kRequestRacing || step.action == kParkTransition ||
        step.action == kRacingRequest || step.action == kNotifier || (step.action == kPark && !parkedWait) ||
        (step.request && step.pending.entry->reset)) {
      model.openSetKnown = false;
    }
    checkOpenSet(model, kActionNames[step.action]);
    if (device->getIOGate() != nQX9713K000::nQXAPAL000::tDeviceCore::kIOGatePaused) {
      if (parkedWaiting) formedBits |= kFormedPausedRequest;
      joinParked();
    }
    reapInFlight(model);
    checkResetKeptFpgaOnceEnded(model);
    // A step without an action but with a parameter makes the list that plays at its end run to
    // its end.
    listSessions().afterStep(step.action, !racing && !othersInFlight() && !model.unchecked,
                             step.action == kNoAction && step.parameter != 0, files, kFiles, *board, *device);
    replayLog().stepEnd(files, kFiles, *board,
                        uint64_t{device->getState()} | uint64_t{device->getIOGate()} << 8 |
                            uint64_t{device->getStartCount()} << 16 | uint64_t{device->getGeneration()} << 40,
                        inFlight.empty() && !othersInFlight());
  }
  letGoHeld(false);
  // What the sessions hold before they close: the claims check counts only then. Read only with
  // nothing of the input on another thread (a parked wait's nodes, a reset let in by a resume that
  // replaces the FPGA object): the in-flight checks come first.
  const bool settled = !othersInFlight() && inFlight.empty();
  wqtvyr::AtomicVyrResources* fpga = settled ? device->getFpga() : nullptr;
  const bool claims = fpga != nullptr && (*fpga->getOpenCount() != 0 || fpga->getIrqHandler().freeNodeCount() != 0);
  // The sessions no parked request uses close first: a close does not wait for another client's
  // wait. Not one that holds a FIFO a parked request names: its give-back would race that request's
  // lookup (found held or taken free by turns); it closes with the rest.
  bool closed = false;
  {
    const Guard guard("a session's close");
    for (size_t index = 0; index < kFiles; ++index) {
      kalsim::user::File& file = files[index];
      if (inFlightOn(&file) || !file.isOpen() || (index % kInterfaces == 1 && holdsFifoOfInFlight(&file, fpgaSessionOf(file)))) continue;
      closeJudged(index, files, !othersInFlight() && !model.unchecked, model.injected);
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
  // A reset sent at the paused gate gives back the gate it paused once it ends, before the requests
  // waiting there are joined (one that found the gate left paused waits for ever).
  for (const std::unique_ptr<Parked>& waiting : parked) {
    if (waiting->pending.entry->reset) waitFinished(waiting->finished, *waiting->pending.entry, nullptr);
  }
  checkGate(model, "the input's end");
  joinParked();
  // Every thread the input started has ended.
  checkResetKeptFpgaOnceEnded(model);
  {
    const Guard guard("a session's close");
    for (size_t index = 0; index < kFiles; ++index) {
      if (files[index].isOpen()) closeJudged(index, files, !model.unchecked, model.injected);
    }
  }
  listSessions().inputEnd();
  checkReleased();
  // Before anything replaces the FPGA object.
  checkClaims("the input's end");
  if (claims) formedBits |= kFormedClaimsGivenBack;
  if (heapStays && !model.injected && !model.unchecked) checkLifecycleHeap(heapBefore);
  checkEndpoints("the input's end");
  restore(model.injected);
  // The next input starts from an image of another signature than a configure or a download of this
  // one left, so that its own configure of the seeds' personality reprograms whatever ran before it.
  if (model.personality) configureAnother();
  // Transitions rebuild what the device holds; a removal checks the heap whole.
  heapBaseline = kalsim::heap::outstandingBlocks();
}

} // namespace qxdevfuzz
