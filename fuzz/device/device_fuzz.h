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
// close, a join) that does not end within the hang limit (hangSeconds(), of the run's progress: real
// time less what a busy machine kept its threads waiting) aborts. An FPGA wait without limit (interrupt or FIFO) runs so only on a racing or parked thread; on the
// harness's own thread it gets a limit. After an injected allocation failure that left a stage
// status nothing clears, the input's end removes and adds the device. Each input starts with no
// interrupt bit pending on the board. The list-mode sessions of the input's instrument sessions are
// followed by a model of their own (listmode.h), told of every request the harness's thread sends
// and of those on other threads, at every step's end and at every close of the harness's thread:
// each program it fetches holds only its own session's instructions, a stopped compile plays back
// to the gain words its own steps committed, and a close leaves running the list another session
// initiated. A lifecycle input with a client's compile runs again without it, and without the other
// clients' direct requests after it opened (replay.h): a direct client's answers and the board's
// state, and the compile's program, must not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "format.h"
#include "formed.h"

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

// What the last input formed (the orders the named seeds are for), as Formed bits (formed.h).
uint64_t formed();
// Prints how often each action ran and was skipped and how often each invariant was checked past
// its early return, the list-mode model's among them (listmode.h), to out unless null;
// from then on the run's end prints nothing more (else it prints them to standard error at exit).
void printCounts(FILE* out);

} // namespace qxdevfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
