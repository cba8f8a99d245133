// The judges: the invariants the harness checks, each in a routine of its own that counts it
// (report.h, Check) past its early return. After every step of a lifecycle input (checkDevice: the
// gate, the endpoints, the topography); after each request of the harness's own thread (its
// answer's level, the stale session's answer, a FIFO wait's answer, a routing request without a
// topography, a refused reset, a configure's register set); of the waits in flight (a parked wait
// when it ends, a racing wait, a raised interrupt's wait, a FIFO request beside its own session's
// FIFO wait); and at an input's end (the mutex and references released, the claims, the heap,
// another signature's configure). A new invariant goes here, with a Check of its own, and is
// called from where its facts are (see harness.h's map). Uses the work in flight (in_flight.h) and
// everything below it.
#pragma once

#include "fpga_interface/p2p/p2p_endpoint_manager.h"
#include "fpga_interface/p2p/p2p_sink_endpoint.h"
#include "fpga_interface/p2p/p2p_source_endpoint.h"
#include "in_flight.h"
#include "kalsim/stream.h"
#include "support/personality_request.h"

namespace qxdevfuzz {

// A peer-to-peer endpoint seen registered, with the counters of the device then.
struct SeenEndpoint {
  uint32_t id;
  const void* record;
  uint32_t startCount;
  uint32_t reloads;
};

class Judges : public Work {
protected:
  // ---- After every step --------------------------------------------------------------------------
  // The checks after every step: the gate the platform's state gives, and no topography over
  // released engine objects.
  void checkDevice(Model& model, const char* after);
  // The gate is the one the platform's state gives: open when running, paused only while quiesced
  // with mode 2 or 3, closed when stopped or powered down. After every step, and at an input's end
  // once the parked requests and the resets sent at the paused gate ended.
  void checkGate(const Model& model, const char* after);
  // No peer-to-peer endpoint registered before an image replaced its personality and the FPGA
  // sessions went stale.
  void checkEndpoints(const char* after);
  // The endpoints registered are exactly those of the personality whose table the FPGA object
  // holds; learnt from the FPGA object when the model no longer knows it.
  void checkTableEndpoints(Model& model, const char* after);

  // ---- A request's answer ------------------------------------------------------------------------
  // The status a request may answer in the device's state, before it is sent; false when any may.
  bool expectAnswer(const Known& entry, const std::vector<uint8_t>& request, const Model& model, int32_t* expected);
  // The answer is the one expectAnswer gave (subject names the request in the words printed).
  void checkAnswerLevel(const char* subject, const char* operation, int32_t status, int32_t expected);
  // A reset refused by a device that was not running moved no counter.
  void checkRefusedReset(uint32_t starts, uint32_t generation, const char* operation);
  // A reset of the running device leaves an FPGA object (but where the failure injected into it
  // was that object's allocation).
  void checkResetKeepsFpga(bool fired);
  // The same, judged once every request of the input on another thread ended, for a reset sent
  // beside one (model.resetLeftFpgaDue).
  void checkResetKeptFpgaOnceEnded(Model& model);
  // A FIFO request or wait of the harness's thread on a fresh session of the running device answers
  // no abort nothing left in force.
  void checkFifoWaitAnswer(const Known& entry, const Answer& answer, bool fresh, bool follow, const Model& model);
  // A request on the stale session answers the device's reset.
  void checkStaleAnswer(const Pending& p, const Answer& answer, bool levelChecked);
  // No routing request that passed the guard is served without a topography.
  void checkRoutingRefused(const Known& entry, const Answer& answer, bool levelChecked, bool routingGone);
  // After the harness's own configure: a refused one left the register set it found, one that
  // opened uses its own. Judged where no download began (the registers stay with the image it
  // began): a refused one only while a personality was open, which a download may not replace.
  void checkRegisterSet(const Pending& p, const Answer& answer, const Image& before, const Registers& found,
                        uint32_t openBefore, Model& model);
  // After every step: while the personality the harness's own configure opened stays open (none
  // opened elsewhere since, no transition), the FPGA object uses its register set, whatever was
  // refused on any thread meanwhile.
  void checkOpenSet(Model& model, const char* after);

  // After a configure or a release of the harness's thread, the FPGA object's count of open
  // personalities is the sum of what the input's sessions hold, as the harness followed the count
  // (file: the session's index, -1 the stale one's): one client's release gives back none of
  // another's, a configure opens one for its own session only.
  void checkOpenCount(const Known& entry, int file, Model& model);

  // ---- Waits -------------------------------------------------------------------------------------
  // A parked wait that waited answers what came after it; a wait that nothing ended still waits.
  void judge(InFlight& flight, const Model& model);
  // Joins the parked requests that finished, each judged.
  void reapInFlight(const Model& model);
  // At the input's end: each parked request still in flight gets its interrupt bits raised, else
  // its session's abort, and must answer; each is judged.
  void endInFlight(Model& model);
  // A racing FIFO wait that answered before its rival came answers no device abort.
  void checkRacingFifoWaitFirst(const Known& entry, const Answer& answer);
  // A racing wait that waited when its rival came answers what ended it (ends: the rival's codes;
  // fifoFed: a FIFO wait's data may have moved).
  void checkRacingWait(const Known& entry, const Pending& racingRequest, const Answer& answer,
                       const std::vector<int32_t>& ends, bool fifoFed, const Model& model);
  // The parked waits on the bits the board raised that nothing ended answer them.
  void checkRaisedAnswered(uint32_t bits);
  // A FIFO wait of the session waits, with nothing else in flight but waits that the harness does
  // not hold at a point (before a FIFO request of the session is parked).
  bool ownFifoWaitWaits(const kalsim::user::File* file) const;
  // A FIFO request parked beside its own session's FIFO wait (ownFifoWaitWaits as it was sent) ends
  // on its own.
  void checkFifoRequestBesideWait(const InFlight& own, const Known& entry);
  // A FIFO request whose session gave the FIFO back while it was held past its lookup or waited in
  // it (givenBack) answers an error, and the next owner's FIFO is as it was before it went on.
  void checkGivenBackFifoRequest(const InFlight& flight);
  // A FIFO request held at its place while a sibling of its session acted on the same FIFO and owner
  // tag (siblingLeft): held once it acted (before its answer, or as its take-back takes the FIFO
  // manager's mutex), it leaves the FIFO and its entry as the sibling left them, whatever it answered:
  // a lost or refused request takes back only what it did itself, never what its sibling did since.
  // Held past its lookup, it acts after the sibling, and its take-back leaves the entry its session's.
  // An unreserve acts at its lookup: answered, it frees the entry its session still holds once the
  // answer went out, unless the FIFO is no longer empty (its session deployed on it since).
  void checkSiblingTakeBack(const InFlight& flight);
  // A FIFO request held at its place while its session gave the entry back and another session took
  // it: let go, whatever it answers and takes back, the entry stays the other session's.
  void checkOthersEntryKept(const InFlight& flight);
  // A close of a session with a FIFO request given back in flight, with nothing else in flight but
  // waits and that session's FIFO requests: it ends on its own (its requests end without it).
  bool closeEndsOnItsOwn(const kalsim::user::File* file) const;
  void checkCloseBesideGivenBack(const InFlight& close);

  // ---- FIFO reservations -------------------------------------------------------------------------
  // The FPGA object's FIFO table as a give-back of the harness's thread finds it (not known while
  // anything of the input runs on another thread but waits, which reserve no FIFO they did not
  // hold before).
  struct Reservations {
    bool known = false;
    Image image{};
    std::vector<qxvyr::FpgaFifoManager::FifoWithSessionInfo> entries;
  };
  Reservations reservations() const;
  // The FPGA session of an open file of the FPGA-session interface (null where it is not open).
  static const void* fpgaSessionOf(const kalsim::user::File& file);
  // After a give-back of the harness's thread by the session giver (a release of owner tag owner, an
  // unreserve of FIFO fifo; a close: owner 0, fifo -1), on the same table: only the entries it names
  // went back (its session's, of that owner tag where one is given), every other reservation stays,
  // another session's above all, whatever owner tag the two share.
  void checkGiveBack(const Reservations& before, const void* giver, uint64_t owner, int64_t fifo, const char* what);
  // The close of files[index] on the harness's thread (the list model's close), judged as a give-back
  // where it is an FPGA session's.
  void closeJudged(size_t index, kalsim::user::File* files, bool quiet, bool injected);
  // Whether another session than the file's holds the FIFO a FIFO request names, as the table shows it
  // before the request (false where the harness cannot tell: anything of the input beside it but
  // waits, no table or no such FIFO).
  bool fifoOfAnotherSession(const Known& entry, const std::vector<uint8_t>& request, const kalsim::user::File& file) const;
  // A FIFO request on a FIFO another session held as it was sent is refused (whatever owner tag the
  // two share): no session reaches another's FIFO.
  void checkFifoOfAnotherSession(const Known& entry, const Answer& answer);

  // ---- An input's end ----------------------------------------------------------------------------
  // Once the input's files closed: the ioctl mutex free and no operation reference.
  void checkReleased();
  // Every session of the input closed: the FPGA object holds no personality, reserved FIFO or IRQ
  // wait node.
  void checkClaims(const char* after);
  // A lifecycle input where nothing moved the heap's baseline leaves it as it found it.
  void checkLifecycleHeap(uint64_t heapBefore);
  // A fresh FPGA session configures a personality of another signature.
  void configureAnother();

private:
  bool ownRegisters(const Pending& p, Registers& own);
  // What checkOpenSet compares with: the set of a configure of the harness's thread that opened.
  void rememberOpenSet(const Pending& p, const Answer& answer, Model& model);
  std::vector<SeenEndpoint> seenEndpoints;
  // The rig's removals when seenEndpoints was last brought up to date: a removal forgets them.
  uint64_t seenRemovals = 0;
};

} // namespace qxdevfuzz
