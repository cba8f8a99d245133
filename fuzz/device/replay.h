// The replay judge: a lifecycle input in which a client compiles a list runs again without what the
// compile did, and again without what the other clients did after it opened, and each pair of runs
// must agree where the compile's place and the hardware's are kept apart:
//   - a direct client's requests give the same answers (call, bytes, status, response but the
//     handles the driver numbers, catalog.h's Known::handles) and leave the
//     same board state (the engines' registers, the DSP blocks' equalizer banks, the DAC's and the
//     ADC's chip registers, the converters' interfaces, the IQ cards; the list engines' own and a
//     playback left out) at every step's end and at the input's end, whether or not another client
//     compiled between them;
//   - a compile's program, fetched at every step's end from its opening on, is the same whether or
//     not the other clients sent direct requests after it opened (their own compiles and list-mode
//     requests stay). Programs that differ are run again, each pair's run on a device brought back
//     afresh after the run without the compiles, so that both start from the same driver records,
//     not only the same board; only a difference there breaks the rule.
// The runs: the input without the compiling clients' requests inside their compiles (those the
// compile takes in its session's list-mode context, as the input's steps foretell them), the input
// (whose answers must show the compiles where the steps foretold them, else it is not judged), the
// input without them again, and the input without the other clients' direct requests after the
// first compile opened. Each run starts where the one before left the board (but the signature
// register's sequence, read from its first word in each, as a read moves it on), so the pairs compared
// (the input and the second replay without the compiles; the input and the one without the others)
// both start after a run that did to the hardware what they do; a place both still hold as they
// started (matched by place where an action changed which places the board holds) is not compared
// (the runs before them left it); a pair that differs runs again, each on a device brought back
// afresh after the run without the compiles, so that both start from the same driver records too,
// and breaks the rule only where that pair differs (or could not start alike, and the first pair
// had started from the same board). Nor is compared, from that step on, a place that a
// step holding a compile's request (alone, or sent before the step's action on the harness's
// thread: a reset, a notifier's call) changed in the input's run and not in the replay (the
// compile wrote through a map its list does not take in: the hardware's by the rule of the records),
// but for the bits a step of a direct request alone changed there in the replay, which the input's
// run must hold alike after that step (a direct write there lost in the input's run).
// The actions: every run sends the input's actions as it gives them: a reset, a shutdown, a quiesce
// that closes the gate and the resume, a power-down and power-up, a stop and start, a route
// programmed, a removal and addition, an interrupt raised, a routing notifier's call on the harness's
// thread, and a session's close (kPark without a request or a hold: it ends before the next step).
// Their part is the device's, with or without a compile before them: a transition must leave the
// hardware's place as it would have without the compile, and a close of another client's session
// works in the hardware's place. The compiling client's own close in mid-compile gives its compile
// up: the runs without the compile close that client's session as well where it is open (it may hold
// what its requests outside the compile bound, a list, a reservation client), and skip the close
// where it is not (nothing of the client's ran there); its requests after the close are on a fresh
// session, which uses nothing of the compile, and stay in every run. A kListCompiled action is the
// compile's, left out with it. Each run's actions must have run alike (the device's state and gate,
// its starts and generations at every step's end), and nothing may be left in flight at a step's
// end, else the input is not judged; the costly budget is met by each run as by the first. Not
// judged: a quiesce that pauses the gate (the requests after it run on threads of their own), the
// racing and parked actions but that close, the notifier's calls on two threads, and a failing
// allocation (the compile's allocations move the one that fails). An input with the costly mark is
// judged too: another client's download, configure or reset request is the device's, sent in every
// run.
// The requests inside a compile: the compile's own (the families' requests in its list-mode context,
// a list's compile, steps, events and fetches) are left out of the runs without it; a reservation request (the
// session's reservation client, what it reserves) is the device's arbitration, writes no register
// and stays in every run, as do the other clients' reservation requests in the run without the
// others (the compile's requests may be refused by them). A compile that takes a list's initiate,
// abort, settings or rebind, a routing request (the route's identifiers and reservations are the
// device's while its programming goes into the list: dropped, the device's part is missing from the
// replay; kept, the list's part reaches the hardware), a platform request (the flash, the sensors,
// the subsystems reached through registers the list may record: the same split) or an instruction
// framework request (its target writes around the shadows, into the list or the card by target) is
// not judged. Nor is an input whose compiling clients send a request outside their compiles on the
// session they compiled on, once one opened (it may use what the compile bound), or where another
// client was refused a compile. A list initiated ends the comparison at that step (a playback is
// the hardware's). So does a direct client's request sent over other caller memory than in the run
// it is compared with, and the programs' comparison a compile's request so sent: a request left out
// of one run wrote what it points at (a compile's fetch of its program over the path another client
// then binds with). The caller's memory is the user's, not the device's: the harness's clients share
// one arena, and the driver answers what it reads there. Uses the lifecycle runner (lifecycle.h)
// and the log the requests keep (replay_log.h).
#pragma once

#include "lifecycle.h"

namespace qxdevfuzz {

// How often the replay judge compared.
struct ReplayChecks {
  uint64_t inputs = 0;   // inputs replayed without the compiling clients
  uint64_t answers = 0;  // a direct client's answers compared
  uint64_t states = 0;   // board states compared (at a step's end or the input's)
  uint64_t programs = 0; // a compile's programs compared, replayed without the other clients
  // Of those, programs that held more writes with the other clients' direct requests, each to a
  // register another client wrote, leaving there what the compile asked.
  uint64_t gained = 0;
  // Pairs whose answers or board states differed, run again on a device brought back afresh: where
  // they then agreed, and where they could not start alike and had started apart (not judged).
  uint64_t afreshAgreed = 0;
  uint64_t afreshApart = 0;
};
ReplayChecks replayChecks();

class Replays : public Lifecycle {
protected:
  // Runs a lifecycle input, with its replays where it is judged.
  void runReplayed(const uint8_t* data, size_t size);
};

} // namespace qxdevfuzz
