// Work in flight across steps: the requests parked at the paused gate (Parked), those kPark leaves
// on a thread of their own or that race a step (InFlight) with the slots of their holds
// (threads.h), the parked transition, and what a request, close or transition sent meanwhile may do
// to their waits (the codes a wait may answer, gathered until it is judged: judges.h). Also the
// waits for them to end, bounded by the hang limit, and the session a request of the input goes
// to. Uses the model (model.h) and the requests and rig below it.
#pragma once

#include "model.h"

namespace qxdevfuzz {

// A request sent at the paused gate: on its own thread, session and caller memory.
struct Parked {
  Pending pending;
  kalsim::user::File file;
  std::vector<uint8_t> memory;
  std::atomic<bool> sent{false}; // its session opened (the gate let it in): the request reaches the device
  std::atomic<bool> finished{false};
  std::thread thread;
};
// A request kPark left in flight on a session of the input, or a session's close.
struct InFlight {
  Pending pending;
  kalsim::user::File* file = nullptr;
  bool close = false;
  uint8_t transition = kNoAction; // a parked transition (kStop, kPowerDown), not a request
  std::vector<uint8_t> memory;
  std::atomic<bool> finished{false};
  Answer answer;
  bool wait = false;      // an FPGA wait (interrupt or FIFO)
  uint32_t irqs = 0;      // an interrupt wait's bits, else 0
  uint32_t timeout = 0;   // a wait's limit
  int32_t warning = 0;    // the caller's own status when a warning: a wait that succeeds answers it
  bool waited = false;    // seen blocked in its wait
  // What may end its wait, gathered since it was parked; judged when it ends.
  std::vector<int32_t> codes; // abort codes of the transitions and requests since
  bool raisedMaybe = false;   // bits pending on the board may have been let through to it
  bool unsure = false;        // an injected failure or a request the harness cannot follow
  bool judged = false;
  // A FIFO request whose session gave its FIFO back (the harness's unreserve or release, answered 0)
  // while it was held past its lookup or waited in the FIFO: it answers an error. The next owner's
  // FIFO (state, released count, buffer size) just before it was let go and once it settled, when
  // no other FIFO request was in flight to change it.
  bool givenBack = false;
  // A FIFO request whose lookup may reserve its FIFO's free entry for its session: refused or its
  // answer lost, it gives the entry back, and that ends the waits its session's other requests
  // began on it meanwhile (-50405).
  bool mayClaim = false;
  // A FIFO wait that came in behind a writer: it looks its FIFO up only once past it, so a request
  // sent after it that replaces the FIFO table or stops its FIFO may still come before its lookup.
  bool lookupAfterWriter = false;
  struct FifoSeen {
    bool seen;
    uint32_t state;
    uint64_t released;
    uint64_t buffer;
    // Whether the harness knows: seen false and looked true is a FIFO the table does not hold.
    bool looked;
    bool operator==(const FifoSeen&) const = default;
  };
  FifoSeen nextBefore{}, nextAfter{};
  // Its copy of the response to the caller fails (kPark bits 6-7 on a FIFO request): a lost answer
  // on a thread of its own, which no other thread's copy takes the place of.
  bool losesAnswer = false;
  // Where a FIFO request is held (fifoPlaceHold), kHoldNone otherwise.
  uint8_t place = kHoldNone;
  // A FIFO request held at its place while a sibling (a request of its session on the same FIFO and
  // owner tag, parked after it, nothing else in flight) ran whole and answered 0 or a warning: the
  // FIFO as the sibling left it, and as it is once this one ended.
  struct FifoNow {
    bool seen = false;
    const void* fpga = nullptr;
    const void* session = nullptr;
    uint64_t client = 0;
    uint32_t state = 0;
    bool buffer = false;
    uint64_t bufferSize = 0;
    uint64_t released = 0;
    bool operator==(const FifoNow&) const = default;
  };
  FifoNow siblingLeft{}, siblingAfter{};
  const char* sibling = nullptr;
  // Held at its place with nothing else of the input in flight, where another session holds the
  // entry it names (a give-back of its own session and another's lookup since): the entry as it is
  // let go, and once it ended.
  FifoNow othersBefore{}, othersAfter{};
  Slot* slot = nullptr;
  std::atomic<nQXKAL100_tThread*> self{nullptr};
  std::thread thread;
};

class Work : public Knowledge {
protected:
  // The session of the request's interface on the client its sizes byte names (kSecondClient),
  // opened when it is not; the stale one for kOnStaleSession; null when it cannot open.
  kalsim::user::File* sessionFor(const Pending& p, kalsim::user::File* files);
  // A parked transition (or a parked reset request) still runs.
  bool transitionInFlight() const {
    for (const std::unique_ptr<InFlight>& flight : inFlight) {
      // A parked reset request is a transition too: the gate closes while it runs.
      if ((flight->transition != kNoAction || flight->pending.entry->reset) && !flight->finished) return true;
    }
    return false;
  }
  // The device's reset mutex, learnt while nothing is in flight.
  void learnResetMutex() {
    resetMutex = nullptr;
    const Guard guard("the harness's reset mutex");
    learningReset = nQXKAL100_getThreadHandle();
    device->getResetMutex().acquire();
    learningReset = nullptr;
    device->getResetMutex().release();
  }
  // At the input's end: each parked request still in flight gets its interrupt bits raised, else
  // its session's abort, and must end (judges.h, endInFlight, judges and joins them then).
  void finishInFlight(Model& model);
  // A parked request or close still runs on that file.
  bool inFlightOn(const kalsim::user::File* file) const;
  // The file's FPGA session (session) holds a FIFO that a FIFO request in flight on another file names: its close
  // would give the FIFO back under that request's lookup.
  bool holdsFifoOfInFlight(const kalsim::user::File* file, const void* session) const;
  // A parked close still runs on that file: the harness does not touch it.
  bool closingOn(const kalsim::user::File* file) const;
  // What a request sent now (on the file) may do to the parked waits in flight.
  void mayEndWaits(const Known& entry, const std::vector<uint8_t>& request, const kalsim::user::File* file,
                   const Model& model, const InFlight* except = nullptr);
  // The harness's own unreserve or release (giver, its request), answered 0, gave back the FIFOs of
  // the file's session it names: the FIFO requests held past their lookup, and the FIFO waits that
  // waited, on them are marked givenBack.
  void fifoGivenBack(const Known& giver, const std::vector<uint8_t>& request, const kalsim::user::File* file);
  // The FIFO a FIFO request names, as the FPGA object holds it now (not seen: none, or another FIFO
  // request in flight beside it).
  InFlight::FifoSeen lookAtFifo(const InFlight& flight) const;
  // The FIFO a FIFO request names and its entry, read only while nothing of the input runs but that
  // request, held or ended (not seen otherwise, or without the FIFO).
  InFlight::FifoNow fifoNow(const InFlight& flight) const;
  // A request just parked (own) that ended as the sibling of a FIFO request held at its place: the
  // FIFO as it left it is kept for the held one's judge; any other park leaves the held one unjudged.
  void siblingParked(const InFlight& own);
  // Whether the session that holds the FIFO a FIFO request names has its close in flight: let go,
  // the request it waits for sends it on, and it gives the FIFO back beside the harness's look.
  // Read only while what is in flight is settled (the close has not left its session yet).
  bool holderClosing(const InFlight& flight) const;
  // Whether a FIFO request that has not looked its FIFO up yet may find it held by another owner tag
  // or session (-63082): the table's entry is held so now, or it is free and another FIFO request in
  // flight, of another session or owner tag, names it and may take it first.
  bool fifoHeldByOther(const InFlight& flight) const;
  // The FPGA object's FIFO table entry at an index, or the one a FIFO request names; none beyond the
  // table or without an FPGA object.
  static const qxvyr::FpgaFifoManager::FifoWithSessionInfo* tableEntry(wqtvyr::AtomicVyrResources& fpga, uint64_t index);
  const qxvyr::FpgaFifoManager::FifoWithSessionInfo* fifoEntry(const InFlight& flight) const;
  // Whether the FIFO a FIFO request names is free in the table (no owner tag nor session holds it).
  bool fifoFree(const InFlight& flight) const;
  // Whether a FIFO request sent now on the file may reserve its FIFO's entry on its way: it is not
  // known held by the file's session under the request's owner tag (read only while what is in
  // flight is settled, else it may).
  bool mayClaimFifo(const Known& entry, const std::vector<uint8_t>& request, const kalsim::user::File* file) const;
  // Whether a FIFO request and a FIFO wait name the same FIFO and owner tag.
  static bool sameFifoAndTag(const Known& one, const std::vector<uint8_t>& oneRequest, const Known& wait,
                             const std::vector<uint8_t>& waitRequest) {
    return sameFifo(one, oneRequest, wait, waitRequest) &&
           fieldValue(oneRequest, *one.record, "ownerTag") == fieldValue(waitRequest, *wait.record, "ownerTag");
  }
  // The code of the end of the waits in force now on the FIFO a FIFO request names (the waits' abort,
  // which neither a give-back nor a start of the FIFO lifts; the device's), 0 while none is: an
  // acquire that reaches the channel answers it at once, and one that waited for its turn and finds
  // the FIFO no longer started answers it too.
  int32_t fifoAbortInForce(const InFlight& flight) const;
  // Whether a stop or an unlock names the FIFO a FIFO wait waits in: it ends the waits of that FIFO
  // alone (-52010), those of the session's other FIFOs wait on.
  static bool sameFifo(const Known& stop, const std::vector<uint8_t>& stopRequest, const Known& wait,
                       const std::vector<uint8_t>& waitRequest) {
    uint16_t stopSize = 0;
    uint16_t waitSize = 0;
    const int32_t stopAt = offsetOf(*stop.record, "fifo", &stopSize);
    const int32_t waitAt = offsetOf(*wait.record, "fifo", &waitSize);
    return word(stopRequest, stopAt, stopSize) == word(waitRequest, waitAt, waitSize);
  }
  // A session closed: its FIFOs go back, and with them their waits.
  void mayEndWaitsOnClose(const kalsim::user::File* file) {
    for (std::unique_ptr<InFlight>& flight : inFlight) {
      if (!flight->finished && flight->file == file && flight->pending.entry->fifoWait) flight->codes.push_back(kWaitAborted);
    }
  }
  // What a wait that comes in behind a request there already (not a close) may answer for it: a
  // writer's or a release's end of the waits, and for an interrupt wait the interrupts found off (a
  // configure that failed, a reset of no personality, the last release with the reset). A FIFO wait
  // behind a configure or a download there already may look its FIFO up only once that replaced the
  // FIFO table (the wait holds off for the reader side before its lookup): it answers as a FIFO
  // request sent after it, -52005 for a FIFO beyond the table left, -52010 for one not started.
  static void writerEnds(const Known& its, bool irqWait, bool fifoWait, std::vector<int32_t>& codes) {
    if (its.endsWaits || its.release || its.reset) codes.push_back(its.reset ? kDeviceEnded : kWaitAborted);
    if (irqWait && (its.endsWaits || its.release)) codes.push_back(kIrqsOff);
    if (fifoWait && (its.configure || its.download)) codes.push_back(kFifoBeyondTable);
    // Every request that ends the waits stops every FIFO as it does (a reset or an abort of the
    // session too), so a FIFO wait that looks its FIFO up only after it finds it not started.
    if (fifoWait && its.endsWaits) codes.push_back(kFifoNotStarted);
  }
  // Whether a give-back (an unreserve, a release) went through: an unreserve answers 0; a release
  // reports nothing and gives the session's FIFOs back once served.
  static bool gaveFifosBack(const Known& giver, const Answer& answer) {
    return giver.release ? answer.call == 0 : answer.hasStatus && answer.status == 0;
  }
  void mayEndWaits(int32_t code) {
    for (std::unique_ptr<InFlight>& flight : inFlight) {
      if (!flight->finished) flight->codes.push_back(code);
    }
  }
  // The parked requests held at their points are let go, oldest first, each until it settles
  // (all of them, or all but the newest, the parked transitions and, unless the newest is a close,
  // the requests held past their lookup).
  void letGoHeld(bool keepNewest);
  // Waits until the parked request waits, blocks, is held or has answered.
  void settle(InFlight& flight);
  // The FPGA lock's writer mutex, learnt while nothing is in flight.
  void learnWriterMutex();
  // A thread of the input runs something other than an FPGA wait: the harness cannot follow the
  // image nor read what a writer replaces. It covers the requests sent at the paused gate (parked)
  // as well as those kPark left in flight.
  bool othersInFlight() const;
  // A FIFO wait in flight that came in behind a writer may not have looked its FIFO up yet: once the
  // writer lets it past (let go, it ends beside the harness's thread) its lookup reserves a free FIFO
  // in the FPGA object's table, under the FIFO manager's mutex the harness does not hold. The table's
  // reservations are not read meanwhile, but while a parked request held at its point holds the
  // writer side (no reader gets past it then).
  // A FIFO request in flight (a wait too) that may reserve its FIFO's free entry: refused, it gives
  // the entry back after its answer, beside whatever the harness's thread runs then. The table's
  // reservations are not read meanwhile either.
  bool fifoClaimPending() const {
    for (const std::unique_ptr<InFlight>& flight : inFlight) {
      if (!flight->finished && flight->mayClaim) return true;
    }
    return false;
  }
  bool fifoLookupPending() const {
    bool pending = false, writerHeld = false;
    for (const std::unique_ptr<InFlight>& flight : inFlight) {
      if (flight->finished) continue;
      pending = pending || flight->lookupAfterWriter;
      writerHeld = writerHeld || (flight->slot != nullptr && flight->slot->held.load(std::memory_order_acquire) &&
                                  flight->slot->writer.load(std::memory_order_acquire) == kWriterHolds);
    }
    return pending && !writerHeld;
  }
  // A request sent at the paused gate has not ended: once a resume lets it in it runs beside the
  // harness's thread, never held at a point nor settled (a reset there replaces the FPGA object and
  // may run past the steps that follow the resume).
  bool parkedInFlight() const {
    for (const std::unique_ptr<Parked>& waiting : parked) {
      if (!waiting->finished) return true;
    }
    return false;
  }
  // The request on a thread of its own, while the gate is paused.
  void park(const Pending& p, Model& model);
  // Once the gate is no longer paused: every parked request ends (bounded), its session closes.
  void joinParked();
  // Waits (real time, the hang limit) until finished; an FPGA-session request still running on a
  // running device (an unbounded wait nothing else ends) gets the session's abort after a while,
  // through file, or a session of its own when file is null (a session the request's own thread
  // opened, which the harness leaves to it until it ends).
  bool waitFinished(const std::atomic<bool>& finished, const Known& entry, kalsim::user::File* file);

  std::vector<std::unique_ptr<Parked>> parked;
  std::vector<std::unique_ptr<InFlight>> inFlight;
  // A racing request runs on another thread.
  bool racing = false;
  Pending abortWaits{};
};

} // namespace qxdevfuzz
