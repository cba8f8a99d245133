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
//     requests stay).
// The runs: the input without the compiling clients' requests inside their compiles (those the
// compile takes in its session's list-mode context, as the input's steps foretell them), the input
// (whose answers must show the compiles where the steps foretold them, else it is not judged), the
// input without them again, and the input without the other clients' direct requests after the
// first compile opened. Each run starts where the one before left the board (but the signature
// register's sequence, read from its first word in each, as a read moves it on), so the pairs compared
// (the input and the second replay without the compiles; the input and the one without the others)
// both start after a run that did to the hardware what they do; a place both still hold as they
// started is not compared (the runs before them left it). Judged are the inputs
// whose steps run on the harness's thread (no action but a list compiled), carry no costly mark,
// and whose compiles take only requests a compile keeps to itself (not a list's initiate, abort,
// settings or rebind, no reservation, routing, platform or framework request), whose compiling
// clients send no request outside their compiles once one opened (it may use what the compile
// bound), and where no other client was refused a compile; a list initiated
// ends the comparison at that step (a playback is the hardware's). Uses the lifecycle runner
// (lifecycle.h) and the log the requests keep (replay_log.h).
#pragma once

#include "lifecycle.h"

namespace qxdevfuzz {

// How often the replay judge compared.
struct ReplayChecks {
  uint64_t inputs = 0;   // inputs replayed without the compiling clients
  uint64_t answers = 0;  // a direct client's answers compared
  uint64_t states = 0;   // board states compared (at a step's end or the input's)
  uint64_t programs = 0; // a compile's programs compared, replayed without the other clients
};
ReplayChecks replayChecks();

class Replays : public Lifecycle {
protected:
  // Runs a lifecycle input, with its replays where it is judged.
  void runReplayed(const uint8_t* data, size_t size);
};

} // namespace qxdevfuzz
