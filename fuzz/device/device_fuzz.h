// The device fuzz target: short request sequences of every family of the three interfaces
// (instrument, FPGA session, cooling) on the device over the simulated board, started once. Each
// input opens fresh sessions (user files) of the interfaces its requests name, sends its requests,
// closes them, and checks what every sequence must leave behind. A session of each interface opened
// before a restart of the device stays open as the stale session requests may name instead.
// The input's layout is format.h's. Costly actions (a reset, a shutdown, a power cycle, a stop and
// start, a removal; a racing pair counts once) run at most kMostCostly per input; with
// QX_DEVICE_FUZZ_COSTLY_EVERY=N at most one input in N runs any (long libFuzzer runs). After every
// step the gate matches the platform's state (open when running, paused while quiesced with mode 2
// or 3, else closed), each answer is one its level allows in the device's state, a refused reset
// moved no counter, no peer-to-peer endpoint of a personality an image replaced is registered, and
// the endpoints registered are exactly those of the personality whose table the FPGA object holds
// (none missing, none extra): as the harness's own configures, downloads and transitions left it,
// or, once requests on other threads may have changed it, as the FPGA object shows it when they
// have ended. Every parked wait that waited is judged when it ends: it answers bits raised for it,
// the abort code of a transition or a request that came after it, or its time limit (an interrupt
// wait behind a writer there when it came may find the interrupts off); with nothing of the sort it
// must still wait. A parked interrupt wait that nothing ended answers bits the board raises for it
// (kRaiseIrqs) within the hang limit. At the input's end the device is brought back running, the
// sessions without a parked request close, every parked request is ended (its interrupt bits
// raised, else its session's abort) and answers, every thread the input started has ended, every
// session of the input is closed and the FPGA object then holds no personality, reserved FIFO or
// IRQ wait node; after an input that configured a personality a fresh FPGA session configures one
// of another signature. Any call of the harness that may block (a transition, a request, an open or
// close, a join) that does not end within the hang limit (hangSeconds(), real time) aborts. An FPGA
// wait without limit (interrupt or FIFO) runs so only on a racing or parked thread; on the
// harness's own thread it gets a limit. After an injected allocation failure that left a stage
// status nothing clears, the input's end removes and adds the device. Each input starts with no
// interrupt bit pending on the board. The list-mode sessions of the input's instrument sessions are
// followed by a model of their own (listmode.h), told of every request the harness's thread sends
// and of those on other threads, at every step's end and at every close of the harness's thread:
// each program it fetches holds only its own session's instructions, a stopped compile plays back
// to the gain words its own steps committed, and a close leaves running the list another session
// initiated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "format.h"

namespace qxdevfuzz {

// Real seconds a call of the harness that may block (a transition, a request, an open, a close, a
// join, a racing or parked request) may take before the harness calls it a hang: 30, or
// QX_DEVICE_FUZZ_HANG_SECONDS.
int hangSeconds();

// Whether the input has a marked costly request or restart.
bool mayRunCostly(const std::vector<uint8_t>& input);

// Inputs run, requests sent, and responses with status 0.
uint64_t inputsRun();
uint64_t requestsSent();
uint64_t requestsServed();
// Restarts the harness made: the stale sessions', marked ones, and after an image was replaced.
uint64_t restartsRun();
// From now on at most one input in every runs a costly lifecycle action (0: no limit; the default
// is QX_DEVICE_FUZZ_COSTLY_EVERY's value, else 0).
void limitCostly(uint64_t every);
// Lifecycle actions run, and those skipped (a costly one over the cap or the budget, or one the
// device's state does not allow).
uint64_t actionsRun();
uint64_t actionsSkipped();
// Removes the device and checks that the heap and the bus registrations are where they were
// before it was added; false (with the difference on stderr) when not.
bool removeAndCheck();

// What the last input formed (the orders the named seeds are for), as Formed bits.
enum Formed : uint64_t {
  kFormedCloseRaced = 1u << 0,         // a close ran while its rival was held at its point
  kFormedRequestRaced = 1u << 1,       // a racing request was held (or waited) while its rival ran
  kFormedRacedByRequest = 1u << 2,     // ... and the rival was the next step's request
  kFormedQuiesceMode0 = 1u << 3,       // a quiesce of mode 0 ran; modes 1-3 the next bits
  kFormedPausedRequest = 1u << 7,      // a request waited at the paused gate until it opened or closed
  kFormedRefusedReset = 1u << 8,       // a reset was refused by a device that was not running
  kFormedWaitEndedByTransition = 1u << 9, // a wait that waited answered a transition's abort code
  kFormedWaitEndedByAbort = 1u << 10,  // a wait that waited answered the abort of a request (-50405)
  kFormedClaimsGivenBack = 1u << 11,   // sessions held claims at the input's end and gave them back
  kFormedEndpointsReplaced = 1u << 12, // an endpoint seen registered had its image replaced
  kFormedEndpointsDropped = 1u << 13,  // the harness's own download dropped a personality's endpoints
  kFormedOtherClientWhileWaiting = 1u << 14, // another client's request or close answered while a
                                             // parked wait waited, and the wait went on
  kFormedRaiseAnswered = 1u << 15,     // a parked wait answered the bit raised for it
  kFormedRefusedConfigure = 1u << 16,  // a configure of the harness's thread was refused
  kFormedWriterQueued = 1u << 17,      // a parked wait waited while a parked request waited for the
                                       // FPGA lock's writer side that another parked request held
  kFormedFifoWaitOwnRelease = 1u << 18, // a parked FIFO wait waited when its own session's release or
                                        // close was parked on another thread
  kFormedEndpointsCompared = 1u << 19, // the registered endpoints were compared with a table holding some
  kFormedListProgramChecked = 1u << 20, // a program or its size was compared with its session's own requests
  kFormedListPlayedBack = 1u << 21,     // a stopped compile played back with a gain word to compare
  kFormedListCloseChecked = 1u << 22,   // a close met another session's list running
  kFormedNotifierTwoThreads = 1u << 23, // the routing notifier's calls ran on two threads of one client
  kFormedWaitFoundIrqsOff = 1u << 24,   // a parked interrupt wait that came in behind a writer found the
                                        // interrupts off
  kFormedDownloadFailed = 1u << 25,     // the harness's explicit download failed without a reload while
                                        // no personality was open
  kFormedRefusedRegistersKept = 1u << 27, // a refused configure of another register set left the held one
  kFormedFifoRequestBesideWait = 1u << 28, // a FIFO request ran while its own session's FIFO wait waited
  kFormedTransitionHeld = 1u << 29, // a parked transition was held at its point while the next steps ran
  kFormedFifoWaitChecked = 1u << 26,    // a FIFO wait of the harness's thread answered on the running
                                        // device with no abort in force that the harness knows of
  kFormedListSettingsChecked = 1u << 30, // a list commit's settings were compared with its session's deploy
  kFormedStaleAnswered = 1u << 31,      // a request on the stale session answered the device's reset
  kFormedLifecycleHeapChecked = 1ull << 32, // a lifecycle input's heap at its end was compared with its start
  kFormedRoutingRefused = 1ull << 33,   // a routing request passed the guard with no topography left
  kFormedEngineRegisterChecked = 1ull << 34, // a direct engine request's value was compared with its register
  kFormedRacingFifoWaitChecked = 1ull << 35, // a racing FIFO wait's answer was judged
};
uint64_t formed();
// Prints how often each action ran and was skipped and how often each invariant was checked past
// its early return, the list-mode model's among them (listmode.h), to out unless null;
// from then on the run's end prints nothing more (else it prints them to standard error at exit).
void printCounts(FILE* out);

} // namespace qxdevfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
