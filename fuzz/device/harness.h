// The device fuzz's harness (device_fuzz.h says what it checks), and the map of its parts.
//
// Each part of fuzz/device/ is a header and its source with one concern. The harness is one object
// built in layers: each layer a class deriving from the one it uses (the sequence runner and the
// lifecycle input's layers share the judges as a virtual base), so that a layer's code reaches only
// what lies below it (the compiler holds it to that), and nothing below calls up (no virtual
// functions, no callbacks into a layer above). scripts/check_fuzz_layers.py (the test
// device_fuzz_layers) lists each file's includes and fails on a cycle between parts or a part
// defining what another part's header declares. From the bottom:
//
//   part           concern                                                   uses
//   format         the input's layout, its encoders, decoder and mutation    -
//   formed         the Formed bits: the orders the named seeds are for       -
//   report         the counts printed, the invariants' names (Check), broken format, formed
//   threads        the racing hold, the parked requests' slots and holds,    report
//                  the watchdog (Guard), the process's threads
//   catalog        what the harness knows of each operation (Known), codes   format, report
//   listmode       the model of the list-mode sessions, with its checks      format
//   replay_log     what one run shows the replay judge: the answers by       -
//                  client and compile, the board's state and the compiles'
//                  programs at each step's end
//   rig            the driver, board and device: add, remove, restart,       catalog, report, threads
//                  restore; the stale sessions; the costly budget
//   requests       a request (Pending, Answer), its memory, its send with    rig, listmode, replay_log
//                  the checks of its bytes; opening the input's sessions
//   model          what the harness knows (Model: the state it expects, the  requests
//                  personality's table, its peers, interrupt block, raised
//                  bits; the image and register set) and what the
//                  harness's own configure or download left
//   in_flight      parked and racing work: the requests at the paused gate, model
//                  those parked on threads of their own with their holds,
//                  a parked transition, what may end their waits, the waits
//                  for them to end; the session a step's request goes to
//   judges         the invariants (below)                                    in_flight
//   sequence       the sequence input's runner                               judges
//   step_request   a lifecycle step's request on the harness's thread        judges
//   actions        the actions and transitions of a lifecycle step           step_request
//   lifecycle      the lifecycle input's runner                              actions
//   replay         the replay judge: a lifecycle input with a compile run    lifecycle
//                  again without it, and without the other clients after
//                  it opened, and the runs compared
//   harness        this object: its construction and one input's run         sequence, replay
//   device_fuzz    the target's entry points and what a run reports          harness
//   replay_seeds   the replay judge's seeds: the orders it is for, and       format, formed
//                  inputs of two and three clients for the mutations
//   seeds          the named seed corpus                                     device_fuzz, replay_seeds
//   main           the target's own driver (CI)                              device_fuzz, seeds
//
// Where each invariant lives (report.h names them, Check): judges.cpp holds every one but those
// that belong to one place's own work: a request's bytes (response bytes: requests.cpp, send), a
// session opened at a closed gate (closed gate open: requests.h, openFor), a sequence's heap
// (heap of a sequence: sequence.cpp), the requests at the paused gate (paused requests ended:
// in_flight.cpp, joinParked), the removal's footprint (rig.cpp, removeAndCheck), the threads an
// input started (threads ended: harness.cpp, run), and the list-mode model's (listmode.cpp). To add
// an invariant: a Check and its name in report.h, a routine in judges.h/.cpp that counts it and
// breaks with its words, called where its facts are (after a step: checkDevice; after a request of
// the harness's thread: step_request.cpp; of a wait: judge or the racing and parked actions; at an
// input's end: lifecycle.cpp or sequence.cpp; one that compares two runs of an input: replay.cpp),
// and a Formed bit (formed.h) where a seed is to show
// it reached.
#pragma once

#include "replay.h"
#include "sequence.h"

namespace qxdevfuzz {

class Harness : public Sequences, public Replays {
public:
  Harness();
  void run(const uint8_t* data, size_t size);

private:
  static void testHang();
};

} // namespace qxdevfuzz
