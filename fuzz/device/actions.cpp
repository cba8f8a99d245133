// The actions of a lifecycle step: the transitions of the device, alone or racing a close or a
// request on another thread, a request or transition parked in flight, the board's interrupt, the
// route and list set up before them, the routing notifier's calls (actions.h).
#include "actions.h"

namespace qxdevfuzz {

void Actions::act(uint8_t action, uint8_t parameter, kalsim::user::File* files, Model& model) {
  bool ran = true;
  switch (action) {
    case kNoAction:
      break;
    case kCloseRacing:
      closeRacing(nullptr, parameter, files, model);
      return;
    // Their requests would wait at a paused gate on the harness's thread.
    case kRouteProgrammed:
      ran = !paused();
      if (ran) routeProgrammed(files);
      break;
    case kListCompiled:
      ran = !paused();
      if (ran) listCompiled(files, (parameter & 1) != 0, (parameter & 3) == 2, (parameter & 7) == 6);
      break;
    case kNotifier:
      ran = notifierCalls(files, parameter, false);
      break;
    case kAllocationFails:
      // 255: the first page list's instead, which a download takes before it touches the FPGA.
      model.armedPageList = parameter == 0xFF;
      model.armedAllocation = parameter == 0xFF ? 1 : 1 + parameter * parameter / 4;
      break;
    case kRemoveAndAdd:
      // Requests waiting at the paused gate keep their sessions open.
      ran = parked.empty() && inFlight.empty() && mayCost(model);
      if (ran) {
        {
          const Guard guard("a session's close");
          for (size_t index = 0; index < kFiles; ++index) {
            if (files[index].isOpen()) closeJudged(index, files, !model.unchecked, model.injected);
          }
        }
        if (!removeAndCheck()) broken("the device's removal left the heap or the bus registrations changed", "");
        add();
        // The stale sessions go stale again.
        restart();
        const Model before = model;
        model = Model{};
        model.costly = before.costly;
        model.personality = before.personality;
        model.raised = before.raised;
        imageReplaced(model);
        learnWriterMutex();
        learnResetMutex();
      }
      break;
    default:
      ran = transition(action, parameter, files, model);
      break;
  }
  if (ran) {
    this->ran(action);
  } else {
    skip(action);
  }
}

bool Actions::applies(uint8_t action) const {
  using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
  const uint32_t state = device->getState();
  switch (action) {
    case kResetRequest: return true;
    case kShutdown: return state != Core::kPnPStateNotStarted && (board->bridge().sourceEnables() & kShutdownSourceEnable) != 0;
    case kQuiesce: return state == Core::kPnPStateReady;
    case kResume: return state == Core::kPnPStateIOSuspended;
    case kPowerDown: return state == Core::kPnPStateReady || state == Core::kPnPStateIOSuspended;
    case kPowerUp: return state == Core::kPnPStateSleep;
    case kStop: return state != Core::kPnPStateNotStarted;
    case kStart: return state == Core::kPnPStateNotStarted;
    default: return false;
  }
}

bool Actions::transition(uint8_t action, uint8_t parameter, kalsim::user::File* files, Model& model, bool charged) {
  using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
  const uint32_t state = device->getState();
  const bool costs = action != kQuiesce && action != kResume;
  // A shutdown racing a request on another thread: the source was on as the race began, and the
  // request may have turned it off since (a programming, which sets it up again at its end). The
  // FPGA shuts down whatever the source shows now, as the hardware does; not where an allocation
  // failure is armed (a programming it cuts short may leave the source off) or a transition is parked.
  const bool raced = action == kShutdown && racing && charged && state != Core::kPnPStateNotStarted &&
                     model.armedAllocation == 0 && !transitionInFlight();
  if ((!applies(action) && !raced) || (costs && !charged && !mayCost(model))) return false;
  // The platform never runs two transitions of one device at once: none beside a parked one (a resume
  // beside a power-down past its drain would let in a request whose wait nothing ends). A reset
  // request and a shutdown are not the platform's transitions.
  if (action != kResetRequest && action != kShutdown && transitionInFlight()) return false;
  const uint64_t failing = model.armedAllocation;
  const kalsim::FaultPoint point = model.armedPageList ? kalsim::FaultPoint::PageList : kalsim::FaultPoint::Allocation;
  model.armedAllocation = 0;
  model.armedPageList = false;
  // A stop takes the FPGA object a reset left; a power cycle or a shutdown's recovery replaces it.
  if (action != kResetRequest) model.resetLeftFpgaDue = false;
  if (failing != 0) {
    kalsim::faults::clear(point);
    kalsim::faults::failNth(point, failing);
  }
  const nQX9713K000::nQXAPAL000::tEventDescriptor none;
  nQXAPALS100::tStatus status;
  // Modes 0 and 1 close the gate, 2 and 3 pause it.
  const uint32_t mode = parameter & 3;
  // Followed only while no other thread of the input may replace the FPGA object meanwhile.
  const bool follow = !racing && !othersInFlight();
  const Image before = follow ? image() : Image{};
  // The parked requests this one may end: those in flight now.
  std::vector<InFlight*> ending;
  for (const std::unique_ptr<InFlight>& flight : inFlight) {
    if (!flight->finished) ending.push_back(flight.get());
  }
  bool ends = action == kResetRequest || action == kShutdown || action == kPowerDown || action == kStop;
  if (action == kQuiesce) formedBits |= kFormedQuiesceMode0 << mode;
  const Guard guard(kActionNames[action]);
  switch (action) {
    case kResetRequest: {
      // On the input's instrument session, else (or racing its close) the stale one.
      kalsim::user::File* file = files != nullptr && !closingOn(&files[0]) && files[0].isOpen() ? &files[0] : &stale[0];
      const Pending reset = make("rfplat_resetDevice", {});
      // A reset's programming is a load (of the built-in image). A parked stop or power-down still
      // running warm-boots from flash while the reset is refused, which is no load; a programming on
      // another thread (parked, or the request the reset races) may load, and then no load is the
      // reset's to judge.
      const auto loads = [this] {
        uint32_t boots = 0;
        for (const board::WarmBoot& boot : board->reload().warmBoots()) boots += boot.imageFound ? 1 : 0;
        return board->reload().reloadsStarted() - boots;
      };
      bool othersLoad = racing;
      for (const std::unique_ptr<InFlight>& flight : inFlight) {
        othersLoad = othersLoad || (!flight->finished && !flight->close && flight->transition == kNoAction &&
                                    flight->pending.entry->costly);
      }
      const uint32_t loadsBefore = loads();
      const uint32_t starts = device->getStartCount(), generation = device->getGeneration();
      int32_t expected = 0;
      const bool levelChecked = expectAnswer(*reset.entry, reset.request, model, &expected);
      const Answer answer = send(*reset.entry, reset, *file, arena);
      const bool fired = failing != 0 && kalsim::faults::calls(point) >= failing;
      if (levelChecked && !fired && answer.hasStatus) checkAnswerLevel("the reset", "rfplat_resetDevice", answer.status, expected);
      if (state != Core::kPnPStateReady) {
        if (!othersLoad && loads() != loadsBefore) broken("a reset reprogrammed a device that is not running", "");
        // Refused, it changes nothing: every session is served after it as before it.
        if (!model.unchecked && !fired) checkRefusedReset(starts, generation, "");
      } else {
        // The FPGA object is read only with nothing of the input beside the harness but waits (a
        // reset parked or let in by a resume, a racing request, may be replacing it); else judged
        // once they ended. Where the injected failure fired it may have been another thread's
        // allocation, and a transition parked in flight may take the object as it ends: not judged.
        if (!racing && !othersInFlight()) {
          checkResetKeepsFpga(fired);
        } else if (!fired && !transitionInFlight()) {
          model.resetLeftFpgaDue = true;
        }
        model.topographyGone = false;
      }
      break;
    }
    case kShutdown: {
      const uint32_t starts = device->getStartCount();
      const uint32_t recovered = starts + (device->getFatalStatus().isFatal() ? 1 : 2);
      const uint32_t wiped = board->reload().causesWiped();
      const uint64_t dropped = board->bridge().wordsDropped();
      static constexpr uint32_t kCauses[] = {0x10, 0x01, 0x11, 0x10};
      board->reload().injectShutdown(kCauses[parameter & 3]);
      const bool sourceOff = board->bridge().wordsDropped() != dropped;
      // Recovered; or gone with the image it shut down: a reload (a request's on another thread) found
      // its cause still set, and no call of the shutdown thread that may have read it before runs (one
      // that did has recovered once it returned). A cause the driver read and dropped, cleared unread,
      // or left set with nothing to pass it on waits here until the watchdog calls a hang.
      const qxvyr::BoardShutdownInterruptThread& thread = device->getShutdownInterruptThread();
      const HangDeadline limit(60);
      bool superseded = false;
      while (device->getStartCount() < recovered) {
        if (board->reload().causesWiped() != wiped && !thread.isCalling() && device->getStartCount() < recovered) {
          superseded = true;
          break;
        }
        if (limit.passed()) broken("no recovery after a shutdown", "");
        std::this_thread::yield();
      }
      if (superseded) {
        formedBits |= kFormedShutdownSuperseded;
        ends = false;
        break;
      }
      // The recovery holds the reset mutex to its end.
      device->getResetMutex().acquire();
      device->getResetMutex().release();
      if (sourceOff) formedBits |= kFormedShutdownDropped;
      if (recovered == starts + 2) model.topographyGone = true;
      break;
    }
    case kQuiesce:
      device->transitionTo(none, Core::kPnPStateIOSuspended, mode, false, status);
      model.paused = mode >= 2;
      break;
    case kResume:
      device->transitionTo(none, Core::kPnPStateReady, mode, false, status);
      model.paused = false;
      break;
    case kPowerDown:
      device->transitionTo(none, Core::kPnPStateSleep, mode, false, status);
      model.paused = false;
      break;
    case kPowerUp:
      device->transitionTo(none, Core::kPnPStateIOSuspended, mode, false, status);
      model.topographyGone = true;
      break;
    case kStop:
      device->transitionTo(none, Core::kPnPStateNotStarted, mode, false, status);
      model.paused = false;
      break;
    case kStart:
      device->transitionTo(none, Core::kPnPStateReady, mode, false, status);
      model.topographyGone = false;
      break;
    default:
      break;
  }
  // The device's abort ended the waits that were in flight (a recovery's with the shutdown's code).
  if (ends && (action != kResetRequest || state == Core::kPnPStateReady)) {
    for (InFlight* flight : ending) {
      flight->codes.push_back(kDeviceEnded);
      if (action == kShutdown) flight->codes.push_back(device->getDeviceErrorCode());
    }
  }
  if (!follow || othersInFlight()) {
    forgetImage(model);
  } else if (!(image() == before)) {
    imageReplaced(model);
  }
  if (failing != 0) {
    if (kalsim::faults::calls(point) >= failing) {
      model.unchecked = model.injected = true;
      for (InFlight* flight : ending) flight->unsure = true;
    }
    kalsim::faults::clear(point);
  }
  return true;
}

void Actions::closeRacing(const Pending* request, uint8_t parameter, kalsim::user::File* files, Model& model) {
  const uint32_t at = (parameter & 0x0F) + 1;
  const uint8_t rival = (parameter >> 4 & 7) % 6;
  const bool mutexPoints = (parameter & 0x80) != 0;
  std::atomic<bool> finished{false};
  if (rival == 0) {
    // The step's request on its own file, which is closed while it runs (not at a paused gate,
    // where it would wait for a resume that does not come).
    if (request == nullptr || paused()) {
      skip(kCloseRacing);
      return;
    }
    const Known& entry = *request->entry;
    if (entry.costly && ((request->sizes >> 4) != kCostlyMark || !mayCost(model))) {
      skip(kCloseRacing);
      return;
    }
    // On its client's session (the first one's for the stale session); not one a parked request
    // still uses.
    const uint8_t sizes = clientOf(request->sizes) == 3 ? static_cast<uint8_t>(request->sizes & ~kOnStaleSession)
                                                        : request->sizes;
    kalsim::user::File* file = sessionFor({&entry, sizes, {}}, files);
    if (file == nullptr || inFlightOn(file)) {
      skip(kCloseRacing);
      return;
    }
    ++lifecycleRequests[clientOf(sizes)][entry.interface];
    model.personality = model.personality || entry.configure || entry.download;
    mayEndWaits(entry, request->request, file, model);
    // A wait without limit would hold the close for ever: nothing else ends it here.
    const Pending racing = bounded({&entry, sizes, request->request});
    listOffThread(entry, file, files);
    std::thread helper([&] {
      hold.arm(at, true, mutexPoints);
      send(entry, racing, *file, arena);
      finished = true;
    });
    const Guard guard("a close racing its session's request");
    if (hold.waitUntilHeldOr(finished)) formedBits |= kFormedCloseRaced;
    hold.setRival(nQXKAL100_getThreadHandle());
    file->close();
    mayEndWaitsOnClose(file);
    hold.rivalDone();
    helper.join();
    hold.disarm();
    // What the request reached may have been rebuilt under it (its programming builds the
    // topography again, as a racing or parked one's does).
    if (entry.costly) model.unchecked = true, model.topographyGone = false, forgetImage(model);
    ran(kCloseRacing);
    return;
  }
  // The instrument session's close, held inside, races a transition.
  static constexpr uint8_t kRivals[] = {kNoAction, kResetRequest, kShutdown, kQuiesce, kPowerDown, kStop};
  if (inFlightOn(&files[0]) || !files[0].isOpen()) {
    skip(kCloseRacing);
    return;
  }
  std::thread helper([&] {
    hold.arm(at, true, mutexPoints);
    files[0].close();
    finished = true;
  });
  const Guard guard("a close racing a transition");
  const bool met = hold.waitUntilHeldOr(finished);
  hold.setRival(nQXKAL100_getThreadHandle());
  const bool transitionRan = transition(kRivals[rival], 0, nullptr, model);
  hold.rivalDone();
  helper.join();
  hold.disarm();
  if (met && transitionRan) formedBits |= kFormedCloseRaced;
  if (transitionRan) {
    ran(kCloseRacing);
  } else {
    skip(kCloseRacing);
  }
}

void Actions::requestRacing(uint8_t action, const Pending* request, const Pending* next, uint8_t parameter,
                            kalsim::user::File* files, Model& model) {
  static constexpr uint8_t kPairs[kRacingPairs][2] = {
      {kResetRequest, kNoAction}, {kShutdown, kNoAction}, {kQuiesce, kResume}, {kPowerDown, kPowerUp}, {kStop, kStart}};
  // Points spread over a long request (a download reaches thousands): 1, 3, 17, 55, ... 6751.
  const uint32_t spread = parameter & 0x0F;
  const uint32_t at = 1 + 2 * spread * spread * spread;
  // The rival on this thread: a transition or a pair of them, the first one's costs paid; or the
  // next step's request; or the close of the other client's session of the request's interface.
  // What a wait the rival meets answers: the transition's code, else the session's abort.
  std::function<void()> rival;
  std::vector<int32_t> ends = {kWaitAborted};
  if (action == kRequestRacing) {
    const uint8_t* pair = kPairs[(parameter >> 4 & 7) % kRacingPairs];
    const uint8_t mode = static_cast<uint8_t>((parameter >> 7) * 2 + (parameter & 1));
    const bool costs = pair[0] != kQuiesce;
    if (!applies(pair[0]) || (costs && !mayCost(model))) {
      skip(action);
      if (request != nullptr) lifecycleRequest(*request, files, model);
      return;
    }
    if (pair[0] != kQuiesce) ends = {kDeviceEnded};
    rival = [this, pair, mode, &model, &ends] {
      const uint32_t starts = device->getStartCount();
      transition(pair[0], mode, nullptr, model, true);
      // A shutdown the request's reload wiped recovers nothing.
      if (pair[0] == kShutdown && device->getStartCount() != starts) ends.push_back(device->getDeviceErrorCode());
      if (pair[1] != kNoAction) transition(pair[1], mode, nullptr, model, true);
    };
  } else if (action == kNotifier) {
    rival = [this, files, parameter] { notifierCalls(files, parameter, true); };
  } else if (parameter & 0x80) {
    const size_t interface = request != nullptr ? request->entry->interface : 1;
    const size_t client = request != nullptr && clientOf(request->sizes) == 0 ? 1 : 0;
    const size_t index = client * kInterfaces + interface;
    kalsim::user::File* other = &files[index];
    rival = [this, other, index, files] {
      if (inFlightOn(other) || !other->isOpen()) return;
      const Guard guard("a session's close");
      listSessions().close(index, files, false, *board, *device);
      mayEndWaitsOnClose(other);
    };
  } else {
    // A reset sent as the next step drains the device: a wait it meets answers the device's end. Only
    // one that reached its drain (the device's counters moved) does: one skipped, refused on a device
    // not running or answered with its caller's error ends nothing.
    const bool resets = request != nullptr && next != nullptr && next->entry->reset;
    rival = [this, next, files, &model, &ends, resets] {
      const uint32_t starts = device->getStartCount();
      if (next != nullptr) lifecycleRequest(*next, files, model);
      if (resets && device->getStartCount() != starts) ends.push_back(kDeviceEnded);
    };
    // The next step's request on the same session gives its FIFO back (-50405, as its abort), or
    // stops or unlocks it: a wait of the session ends as one sent after it answers (-52010).
    if (request != nullptr && next != nullptr && next->entry->givesBackFifo && next->entry->endsFifoRun &&
        clientOf(next->sizes) == clientOf(request->sizes) && next->entry->interface == request->entry->interface &&
        sameFifo(*next->entry, next->request, *request->entry, request->request)) {
      ends.push_back(kFifoNotStarted);
    }
  }
  // At a paused gate the request waits there as any other does, on a thread of its own.
  if (request != nullptr && paused()) {
    lifecycleRequest(*request, files, model);
    rival();
    ran(action);
    return;
  }
  const Known* entry = request != nullptr ? request->entry : nullptr;
  if (entry != nullptr && entry->costly && ((request->sizes >> 4) != kCostlyMark || !mayCost(model))) entry = nullptr;
  const int index = entry != nullptr && clientOf(request->sizes) < kClients
                        ? static_cast<int>(clientOf(request->sizes) * kInterfaces + entry->interface)
                        : -1;
  const bool opening = index >= 0 && !files[index].isOpen();
  kalsim::user::File* file = entry != nullptr ? sessionFor(*request, files) : nullptr;
  if (opening && file != nullptr && file->isOpen()) openedAt[index] = device->getStartCount();
  if (file == nullptr) {
    rival();
    ran(action);
    return;
  }
  ++lifecycleRequests[clientOf(request->sizes)][entry->interface];
  model.personality = model.personality || entry->configure || entry->download;
  // A FIFO wait sent on a session opened since the device last started, on the running device with
  // nothing else of the input in flight and no waits' abort sent: before its rival runs nothing ends
  // it (the device lifts each FIFO's own abort once it serves again).
  const bool fifoJudged = entry->fifoWait && index >= 0 && openedAt[index] == device->getStartCount() &&
                          !model.injected && !model.unchecked && !abortLeft && !othersInFlight() &&
                          device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady &&
                          device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateOpen &&
                          device->getDeviceErrorCode() == 0;
  // A FIFO wait's data may move: a FIFO request or a register write in flight, or the rival's.
  bool fifoFed = false;
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (!other->finished && !other->close && other->transition == kNoAction) {
      fifoFed = fifoFed || other->pending.entry->fifoOp || other->pending.entry->mayRaise;
    }
  }
  if (action == kRacingRequest && next != nullptr) fifoFed = fifoFed || next->entry->fifoOp || next->entry->mayRaise;
  // What the request reaches may be rebuilt under the rival's checks.
  if (entry->costly) model.unchecked = true, model.topographyGone = false;
  mayEndWaits(*entry, request->request, file, model);
  const bool irqWait = std::strcmp(entry->operation.name, "qxvyr_waitOnIrqs") == 0;
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (!other->finished && !other->close) writerEnds(*other->pending.entry, irqWait, entry->fifoWait, ends);
  }
  std::atomic<bool> finished{false};
  std::vector<uint8_t> memory = arena;
  const Pending racingRequest{entry, request->sizes, request->request};
  Answer answer;
  listOffThread(*entry, file, files);
  racing = true;
  // Bit 6 of a racing request's parameter: its points are the kernel mutexes it takes (a request
  // that frees nothing and reaches no platform call has no other).
  const bool mutexPoints = action == kRacingRequest && (parameter & 0x40) != 0;
  std::thread helper([&] {
    hold.arm(at, false, mutexPoints);
    answer = send(*entry, racingRequest, *file, memory);
    finished = true;
  });
  const Guard guard("a racing request", 3 * hangLimit);
  const bool met = hold.waitUntilHeldOr(finished);
  const bool answeredFirst = !met && finished.load();
  const bool waited = met && hold.wasBlocked() && entry->waitTimeout >= 0;
  hold.setRival(nQXKAL100_getThreadHandle());
  rival();
  hold.rivalDone();
  if (met) formedBits |= kFormedRequestRaced | (next != nullptr ? static_cast<uint32_t>(kFormedRacedByRequest) : 0u);
  // Every transition ends a wait without limit but a quiesce and resume, after which the session's
  // abort does; so does it after a rival request.
  if (!waitFinished(finished, *entry, file)) broken("a racing request did not end", entry->operation.name);
  helper.join();
  hold.disarm();
  racing = false;
  // A FIFO wait that answered before its rival came (neither held nor waiting) answers no device
  // abort where nothing left one in force.
  if (answeredFirst && fifoJudged && answer.hasStatus) checkRacingFifoWaitFirst(*entry, answer);
  // A wait that waited when its rival came answers what ended it: an interrupt wait also bits
  // raised during the input, a FIFO wait its bytes where its data may have moved.
  if (waited && !model.injected && answer.hasStatus) checkRacingWait(*entry, racingRequest, answer, ends, fifoFed, model);
  if (!entry->quiet) forgetImage(model);
  ran(action);
}

void Actions::parkInFlight(const Pending& p, bool closeOnly, uint8_t parameter, kalsim::user::File* files,
                           Model& model) {
  const Known& entry = *p.entry;
  // At a paused gate it waits there as any other request does (a close would wait for it).
  if (paused()) {
    if (!closeOnly) lifecycleRequest(p, files, model);
    return;
  }
  // Requests sent at the paused gate that still run once it is no longer paused (a reset let in by a
  // resume held the gate paused as the step before ended, and gave it back since) end first, as they
  // do at a step's end: this request's judges look at the FIFO table they may change or replace, and
  // they are never held or settled.
  if (parkedInFlight()) joinParked();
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
    model.personality = model.personality || entry.configure || entry.download;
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
  if (!closeOnly) own.mayClaim = mayClaimFifo(entry, p.request, file);
  // What it may do to the waits in flight, and what those in flight may do to it.
  if (closeOnly) {
    mayEndWaitsOnClose(file);
  } else {
    mayEndWaits(entry, p.request, file, model);
  }
  // Its own session's release, unreserve, stop, unlock or close against a FIFO wait of that session
  // that waits.
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if ((closeOnly || entry.givesBackFifo) && other->file == file && !other->finished && other->waited &&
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
    writerEnds(its, own.irqs != 0, entry.fifoWait, own.codes);
    // Its own session's give-back (an unreserve, a release) ends its waits (-50405); a stop or an
    // unlock ends them as below.
    if (its.givesBackFifo && !its.endsFifoRun && other->file == file && entry.fifoWait) own.codes.push_back(kWaitAborted);
    // Its own session's stop or unlock of the same FIFO still in flight (held, or waiting for the
    // FIFO's mutex): once it acts, the run this wait sleeps in ends, or the wait finds the FIFO not
    // started, as a wait sent after it would (-52010). Not one held past its lookup whose session
    // gave the FIFO back since: let go, it finds the owner generation moved and acts on nothing, so
    // it ends no run the session started on the FIFO taken again.
    if (its.endsFifoRun && !other->givenBack && other->file == file && entry.fifoWait &&
        sameFifo(its, other->pending.request, entry, p.request)) {
      own.codes.push_back(kFifoNotStarted);
    }
    // A FIFO request of its session before it that may have reserved the entry this wait finds:
    // refused (or its answer lost), it gives the entry back, and this wait ends (-50405).
    // Where that request is an acquire, it holds the FIFO's turn past its lookup: once it leaves
    // refused, this wait may take the turn before the give-back runs, and finds the FIFO it reserved
    // free, so not started (-52010).
    if (other->mayClaim && other->file == file && entry.fifoWait &&
        sameFifoAndTag(its, other->pending.request, entry, p.request)) {
      own.codes.push_back(kWaitAborted);
      if (its.fifoWait) own.codes.push_back(kFifoNotStarted);
    }
    // An acquire of this FIFO held past its lookup, whose session gave the FIFO back meanwhile, may
    // hold the FIFO's turn: this wait (of the FIFO's next owner, its lookup takes the FIFO again)
    // queues behind it, and once that one leaves on its moved generation the FIFO answers this one
    // as it is: -52010 where the give-back let it go and nothing started it since. The same where
    // the FIFO is seen not started as this wait comes in behind an acquire of it in flight (one
    // held past its lookup holds the turn): once that one leaves, the FIFO answers this one -52010.
    // Where an end of the waits is in force on the FIFO as it comes in (the waits' abort, which a
    // give-back or a start leaves in place), it answers that end's code instead, started or not:
    // the channel answers it at once to the wait that reaches it, and the FIFO to one that waited
    // for its turn and finds it no longer started (its own stop or unlock meanwhile, a give-back).
    if (its.fifoWait && entry.fifoWait && sameFifo(its, other->pending.request, entry, p.request)) {
      const InFlight::FifoSeen seen = lookAtFifo(own);
      if (other->givenBack ? (seen.seen ? seen.state != qxvyr::FpgaFifo::kStarted : !seen.looked)
                           : seen.seen && seen.state != qxvyr::FpgaFifo::kStarted) {
        own.codes.push_back(kFifoNotStarted);
      }
      if (const int32_t inForce = fifoAbortInForce(own); inForce != 0) own.codes.push_back(inForce);
    }
    if (its.mayRaise || (its.fifoOp && entry.fifoWait)) own.raisedMaybe = true;
  }
  // A FIFO wait that comes in behind a writer there already, on a FIFO not started (given back,
  // stopped or unlocked before), answers -52010 as any FIFO request does once past the writer (it
  // looks its FIFO up only with the reader side).
  // A writer that stops every FIFO (an FPGA reset or abort, a release that resets the FPGA when it is
  // the last) leaves a FIFO started as the wait comes in stopped once the wait is past it: -52010 too.
  bool behindWriter = false, behindStopper = false;
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    const Known& its = *other->pending.entry;
    if (other->finished || other->close || other->transition != kNoAction) continue;
    behindWriter = behindWriter || its.endsWaits || its.release || its.reset || its.configure || its.download;
    behindStopper = behindStopper || std::strcmp(its.operation.name, "qxvyr_reset") == 0 ||
                    std::strcmp(its.operation.name, "qxvyr_abort") == 0 ||
                    (its.release && fieldValue(other->pending.request, *its.record, "resetFpga") != 0);
  }
  if (entry.fifoWait && own.wait && behindWriter) {
    own.lookupAfterWriter = true;
    const InFlight::FifoSeen seen = lookAtFifo(own);
    if (seen.seen && (seen.state != qxvyr::FpgaFifo::kStarted || behindStopper)) own.codes.push_back(kFifoNotStarted);
    // Where the harness sees no FIFO there (a FIFO beyond the table, which a release keeps), the
    // wait answers -52005 once past the writer, as a FIFO request sent after the release does.
    // Only where it saw the table without it: a FIFO there whose state another FIFO request in
    // flight may move is not seen either, and answers no -52005.
    if (!seen.seen && seen.looked) own.codes.push_back(kFifoBeyondTable);
    // Its lookup reserves the FIFO only where it is free: held by another owner tag or session (one
    // that deployed or started it, which no release or reset of this session gives back), it answers
    // -63082, as a FIFO request sent after the writer does.
    // Not read while another FIFO wait's lookup may still reserve one (it may be held then).
    if (fifoLookupPending() || fifoHeldByOther(own)) own.codes.push_back(kFifoHeldByOther);
  }
  if (model.injected) own.unsure = true;
  // A transition parked before it may end it, or leave it to wait at the gate.
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (other->transition != kNoAction && !other->finished && own.wait) own.codes.push_back(kDeviceEnded);
  }
  // Its hold: bits 0-3 the count, 4-5 the kind; bit 6 past the count-th lookup of a FIFO request
  // (as it takes the FIFO's mutex).
  const uint32_t v = parameter & 0x0F;
  // The harness learns the FIFO manager's mutex by a lookup of its own: only while nothing in flight
  // but waits may hold that mutex (a writer held inside its FIFOs' stop would hold the harness).
  bool managerMayBeHeld = false;
  for (const std::unique_ptr<InFlight>& other : inFlight) managerMayBeHeld = managerMayBeHeld || (!other->finished && !other->wait);
  // Bits 4-5 with bit 6 then give its place: past its lookup (0, 3), once it acted (1), at its
  // take-back (2).
  const bool pastLookup =
      (parameter & 0x40) != 0 && entry.fifoOp && !closeOnly && device->getFpga() != nullptr && !managerMayBeHeld;
  static constexpr uint8_t kPlaces[] = {kHoldPastLookup, kHoldPastAct, kHoldAtSettle, kHoldPastLookup};
  const uint8_t kind = v == 0       ? static_cast<uint8_t>(kHoldNone)
                       : pastLookup ? kPlaces[parameter >> 4 & 3]
                                    : static_cast<uint8_t>(kHoldPoint + (parameter >> 4 & 3));
  if (fifoPlaceHold(kind)) {
    // The FIFO manager's mutex of the FPGA object there now: a lookup past the table takes it alone.
    const Guard guard("the harness's FIFO lookup");
    qxvyr::FpgaFifoManager& fifos = device->getFpga()->getFpga().getFifoManager();
    nQXAPALS100::tStatus status;
    learningFifo = nQXKAL100_getThreadHandle();
    fifos.lookup(fifos.getEntryCount(), 0, nullptr, status);
    learningFifo = nullptr;
  }
  const bool writerKnown = writerMutex.load() != nullptr;
  slot->arm(kind == kHoldPoint || fifoPlaceHold(kind) || writerKnown ? kind : static_cast<uint8_t>(kHoldNone),
            kind == kHoldPoint ? 1 + 2 * (v - 1) * (v - 1) * (v - 1) : v);
  // An unreserve acts under the FIFO manager's mutex: its lookup is its act.
  slot->actsUnderManager.store(std::strcmp(entry.operation.name, "qxvyr_unreserveFifo") == 0, std::memory_order_relaxed);
  own.place = fifoPlaceHold(kind) ? kind : static_cast<uint8_t>(kHoldNone);
  // Bits 6 and 7 on a FIFO request: its answer is lost, its copy of the response failing.
  own.losesAnswer = !closeOnly && (parameter & 0xC0) == 0xC0 && entry.fifoOp && entry.interface == 1;
  // A start whose answer is lost stops the run it began once let go, while nothing acted on the FIFO
  // since: the waits in that run, parked before it or after, end as a stop ends them (-52010).
  const auto startLost = [](const InFlight& flight) {
    return flight.losesAnswer && std::strcmp(flight.pending.entry->operation.name, "qxvyr_startFifo") == 0;
  };
  for (const std::unique_ptr<InFlight>& other : inFlight) {
    if (other->finished || other->file != file || other->close || other->transition != kNoAction) continue;
    const Known& its = *other->pending.entry;
    if (startLost(own) && its.fifoWait && sameFifo(entry, p.request, its, other->pending.request)) {
      other->codes.push_back(kFifoNotStarted);
    }
    if (startLost(*other) && own.wait && entry.fifoWait && sameFifo(its, other->pending.request, entry, p.request)) {
      own.codes.push_back(kFifoNotStarted);
    }
  }
  own.slot = slot;
  slot->inUse = true;
  // A FIFO request of a session whose own FIFO wait waits as it is sent (looked at before it runs: a
  // release of bytes may feed the wait and end it at once), with nothing else in flight but waits.
  const bool besideWait = !closeOnly && entry.fifoOp && !entry.fifoWait && kind == kHoldNone && ownFifoWaitWaits(file);
  std::atomic<bool> started{false};
  own.thread = std::thread([this, &own, slot, &started] {
    own.self = nQXKAL100_getThreadHandle();
    slot->thread.store(own.self, std::memory_order_release);
    started = true;
    if (own.close) {
      own.file->close();
    } else {
      own.answer = send(*own.pending.entry, own.pending, *own.file, own.memory, own.losesAnswer);
    }
    slot->thread.store(nullptr, std::memory_order_release);
    own.finished = true;
  });
  while (!started) std::this_thread::yield();
  inFlight.push_back(std::move(flight));
  // The following steps start once it waits (a wait, a lock), is held or has answered; the requests
  // held before it go on then.
  settle(own);
  if (besideWait) checkFifoRequestBesideWait(own, entry);
  if (!closeOnly && (entry.release || std::strcmp(entry.operation.name, "qxvyr_unreserveFifo") == 0)) {
    // A give-back that ends (bounded: it may wait for what the input holds) under FIFO requests held
    // past their lookup. One held at its own point goes on only once the harness lets it go: not
    // waited for.
    const HangDeadline limit(2);
    while (!own.finished && !slot->held.load(std::memory_order_acquire) && !limit.passed()) {
      std::this_thread::yield();
    }
    if (own.finished && gaveFifosBack(entry, own.answer)) fifoGivenBack(entry, p.request, file);
  }
  siblingParked(own);
  const bool closeBesideGivenBack = closeOnly && closeEndsOnItsOwn(file);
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
  if (closeBesideGivenBack) checkCloseBesideGivenBack(own);
  ran(kPark);
}

void Actions::parkTransition(uint8_t parameter, Model& model) {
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
  model.resetLeftFpgaDue = false;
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

void Actions::raiseIrqs(uint8_t parameter, Model& model) {
  const uint32_t bits = 1u << (parameter & 31);
  // Delivered while the personality's interrupt block is the board's and enabled, on the running
  // device.
  const bool delivered = !model.injected && model.imageKnown && model.irqBase == board::BoardConfig{}.personality.irqBase &&
                         board->personality().enabled() &&
                         device->getState() == nQX9713K000::nQXAPAL000::tDeviceCore::kPnPStateReady;
  model.raised |= bits;
  {
    const Guard guard("the board's interrupt");
    board->personality().raiseIrqs(bits);
  }
  ran(kRaiseIrqs);
  if (!delivered) return;
  checkRaisedAnswered(bits);
}

void Actions::routeProgrammed(kalsim::user::File* files) {
  std::vector<uint8_t> memory(0x400, 0);
  memory[0] = 1;     // the seed terminal
  memory[0x100] = 2; // the target terminal
  const std::vector<Pending> steps = {
      make("routing_calculateRoute", {{"seeds", 0}, {"seedCount", 1}, {"targets", 0x100}, {"targetCount", 1},
                                      {"routes", 0x200}, {"routeCapacity", 4}}),
      make("routing_reserveRoute", {{"routeId", 1}, {"conflicts", 0x300}, {"conflictCapacity", 1}}),
      make("routing_programRoute", {{"routeId", 1}})};
  sendSteps(steps, files, memory);
}

void Actions::sendSteps(const std::vector<Pending>& steps, kalsim::user::File* files, std::vector<uint8_t>& memory) {
  for (const Pending& step : steps) {
    if (closingOn(&files[step.entry->interface])) return;
    kalsim::user::File* file = openFor(*step.entry, files, device, transitionInFlight());
    if (file == nullptr) return;
    const Guard guard(step.entry->operation.name);
    sendFollowed(step, *file, files, memory, !racing && !othersInFlight());
  }
}

void Actions::listCompiled(kalsim::user::File* files, bool adcOffset, bool cards, bool fullScale) {
  std::vector<uint8_t> memory(0x400, 0);
  const auto element = [&](size_t at, uint16_t uid, uint8_t instance) {
    memory[at] = static_cast<uint8_t>(uid);
    memory[at + 1] = static_cast<uint8_t>(uid >> 8);
    memory[at + 2] = instance;
  };
  element(0, 2400, 0); // the list engine
  element(4, 2404, 0);
  element(0x100, 2400, 0); // a gain of the acquisition engine
  element(0x104, 1620, 0);
  element(0x108, 1613, 0);
  std::memcpy(&memory[0x200], "client", 7);
  // 0.25 as a signed number of 24 bits with 3 integer bits.
  const std::pair<const char*, uint64_t> quarter[] = {
      {"value0.raw", 0x80000}, {"value0.format.signedness", 1}, {"value0.format.wordLength", 24},
      {"value0.format.integerWordLength", 3}, {"value1.raw", 0x80000}, {"value1.format.signedness", 1},
      {"value1.format.wordLength", 24}, {"value1.format.integerWordLength", 3}};
  Pending deploy = make("digitalgain_deployGainSettings", {});
  for (const auto& [field, value] : quarter) {
    uint16_t size = 0;
    const int32_t offset = offsetOf(*deploy.entry->record, field, &size);
    std::memcpy(&deploy.request[offset], &value, size);
  }
  if (adcOffset) {
    // The ADC chip's digital offset, a block of the other engine's baseband: committed directly
    // (kAdcOffsetDirect), then into a compile on that engine's list (kAdcOffsetListed).
    element(0x10, 2401, 0);
    element(0x14, 2404, 0);
    element(0x140, 2401, 0);
    element(0x144, 1699, 0);
    element(0x148, 1701, 0);
    const auto offset = [&](uint64_t i, uint64_t q) {
      Pending deploy = make("digitaloffset_deployOffsetSettings", {});
      for (const auto& [field, value] :
           {std::pair<const char*, uint64_t>{"value0.raw", i}, {"value0.format.signedness", 1}, {"value0.format.wordLength", 10},
            {"value0.format.integerWordLength", 0xFFFD}, {"value1.raw", q}, {"value1.format.signedness", 1},
            {"value1.format.wordLength", 10}, {"value1.format.integerWordLength", 0xFFFD}}) {
        uint16_t size = 0;
        const int32_t at = offsetOf(*deploy.entry->record, field, &size);
        std::memcpy(&deploy.request[at], &value, size);
      }
      return deploy;
    };
    sendSteps({make("digitaloffset_setSessionContext", {{"path", 0x140}, {"pathCount", 3}}),
               offset(kAdcOffsetDirect[0], kAdcOffsetDirect[1]), make("digitaloffset_sendMessage", {{"message", 1}}),
               make("listmode_setContext", {{"path", 0x10}, {"pathCount", 2}}), make("listmode_startCommitSnooping", {}),
               offset(kAdcOffsetListed[0], kAdcOffsetListed[1]), make("digitaloffset_sendMessage", {{"message", 1}})},
              files, memory);
    return;
  }
  if (fullScale) {
    // The ADC's full scale requested and applied directly, then otherwise in a compile on the
    // acquisition list, which is stopped and initiated.
    element(0x10, 2401, 0);
    element(0x14, 2404, 0);
    const uint8_t uid[4] = {1, 0, 72, 0};
    for (const auto& [at, setting] : {std::pair{kFullScaleDirectAt, kFullScaleDirect}, std::pair{kFullScaleListedAt, kFullScaleListed}}) {
      std::memcpy(&memory[at], uid, 4);
      std::memcpy(&memory[at + 4], &setting, 4);
    }
    memory[kFullScaleKeyAt] = 7;
    const Pending apply = make("BasecardConfigV1_sendMessage", {{"primitiveIds", kFullScaleKeyAt}, {"count", 1}, {"messageType", 1}});
    sendSteps({make("BasecardConfigV1_setAdcFullScale", {{"record", kFullScaleDirectAt}}), apply,
               make("listmode_setContext", {{"path", 0x10}, {"pathCount", 2}}), make("listmode_startCommitSnooping", {}),
               make("BasecardConfigV1_setAdcFullScale", {{"record", kFullScaleListedAt}}), apply,
               make("listmode_stopCommitSnooping", {}), make("listmode_initiate", {})},
              files, memory);
    return;
  }
  if (cards) {
    // The calibration card's components the generation list reaches: the single-ended multimeter
    // and the calibration synthesizer, each set directly (kMeterDirect), then otherwise in a compile
    // on that list, which is stopped and initiated.
    for (const MeterSetting& setting : {kMeterDirect, kMeterListed}) {
      const size_t at = setting.input == kMeterDirect.input ? kMeterDirectAt : kMeterListedAt;
      const uint8_t uid[4] = {0x00, 0x04, 0, 0};
      std::memcpy(&memory[at], &setting.input, 4);
      std::memcpy(&memory[at + 4], uid, 4);
      std::memcpy(&memory[at + 8], uid, 4);
      std::memcpy(&memory[at + 12], &setting.count, 4);
    }
    const uint32_t ids[] = {kMeterId, 259};
    std::memcpy(&memory[kMeterIdAt], &ids[0], 4);
    std::memcpy(&memory[kMeterIdAt + 4], &ids[1], 4);
    // The synthesizer's configuration headers (component {0x40, 0x66, 0}, integer divider 81 and
    // 82), and an entry that sets no register field.
    for (const auto& [at, divider] : {std::pair{0x2C0u, 81u}, std::pair{0x2E0u, 82u}}) {
      const uint8_t header[] = {0x40, 0, 0x66, 0, 0, 0, 2, 0, static_cast<uint8_t>(divider), 0, 0, 0, 0xE8, 3, 0, 0, 0, 3, 200, 0, 0, 2};
      std::memcpy(&memory[at], header, sizeof header);
    }
    memory[0x300] = 6;
    const auto meter = [&](size_t at) {
      return std::vector<Pending>{make("IQConfigV1_setSwitches", {{"settings", at}, {"count", 1}}),
                                  make("IQConfigV1_setNumSamples", {{"settings", at + 8}, {"count", 1}}),
                                  make("IQConfigV1_sendMessage", {{"subsystem", 0}, {"componentIds", kMeterIdAt}, {"count", 1}, {"messageType", 1}})};
    };
    const auto synth = [&](uint64_t header) {
      return std::vector<Pending>{make("IQConfigV1_setSynthConfiguration", {{"header", header}, {"entries", 0x300}, {"count", 1}}),
                                  make("IQConfigV1_sendMessage", {{"subsystem", 0}, {"componentIds", kMeterIdAt + 4}, {"count", 1}, {"messageType", 1}})};
    };
    std::vector<Pending> steps = meter(kMeterDirectAt);
    for (Pending& each : synth(0x2E0)) steps.push_back(std::move(each));
    steps.push_back(make("listmode_setContext", {{"path", 0}, {"pathCount", 2}}));
    steps.push_back(make("listmode_startCommitSnooping", {}));
    for (Pending& each : meter(kMeterListedAt)) steps.push_back(std::move(each));
    for (Pending& each : synth(0x2C0)) steps.push_back(std::move(each));
    steps.push_back(make("listmode_stopCommitSnooping", {}));
    steps.push_back(make("listmode_initiate", {}));
    sendSteps(steps, files, memory);
    return;
  }
  const std::vector<Pending> steps = {make("reservation_setDescriptor", {{"text", 0x200}, {"length", 6}}),
                                      make("listmode_setContext", {{"path", 0}, {"pathCount", 2}}),
                                      make("digitalgain_setSessionContext", {{"path", 0x100}, {"pathCount", 3}}),
                                      make("listmode_startCommitSnooping", {}),
                                      deploy,
                                      make("digitalgain_sendMessage", {{"message", 1}})};
  sendSteps(steps, files, memory);
}

bool Actions::notifierCalls(kalsim::user::File* files, uint8_t parameter, bool createAndDestroy) {
  // The routing session's notifier; calls at the paused gate wait there for a resume.
  constexpr uint32_t kRoutingNotifier = 0x80000000u;
  constexpr uint64_t kCookie = 0x9713;
  if (paused()) return false;
  kalsim::user::File& file = files[(parameter & 0x20) ? kInterfaces : 0];
  // Not on a session a parked close closes.
  if (closingOn(&file)) return false;
  if (!file.isOpen()) {
    const bool gateOpen = device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateOpen;
    if (!gateOpen) return false;
    if (file.open(qxclient::operationsCatalog.interfaces[0].name) != 0) {
      // A parked stop or power-down may have closed the gate under it.
      const bool closedUnder = device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateClosed;
      if (transitionInFlight() && closedUnder) return false;
      broken("an interface did not open", "notifier");
    }
  }
  const auto call = [this, &file](bool destroy) {
    if (destroy) {
      file.destroyNotifier(kRoutingNotifier);
    } else {
      file.createNotifier(kCookie, notifierPort, kRoutingNotifier);
    }
  };
  const bool destroy = (parameter & 0x10) != 0;
  const uint8_t mode = parameter >> 6;
  const Guard guard("a routing notifier's create or destroy");
  if (createAndDestroy) {
    call(false);
    call(true);
  } else if (mode == 0) {
    call(destroy);
  } else {
    // Two threads of one client, released at once (a call has no point to hold it at), a round
    // after a create of this thread's each.
    for (uint32_t round = 0; round <= (parameter & 0x0Fu); ++round) {
      call(false);
      std::atomic<int> ready{0};
      std::thread helper([&] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        call(destroy);
      });
      while (ready.load() < 1) std::this_thread::yield();
      ready.fetch_add(1);
      call(mode == 1 ? destroy : !destroy);
      helper.join();
      formedBits |= kFormedNotifierTwoThreads;
    }
  }
  return true;
}

} // namespace qxdevfuzz
