// What a run of the device fuzz counts (inputs, requests, actions run and skipped, lifecycle
// requests by client, each invariant checked past its early return, what the input formed) and
// how a broken rule ends it.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "format.h"
#include "formed.h"

namespace qxdevfuzz {

// The operations of the input that runs with their sizes bytes, named when a rule breaks.
inline std::vector<std::pair<const char*, uint8_t>> running;

[[noreturn]] void broken(const char* rule, const char* operation);

inline uint64_t inputs = 0, sent = 0, served = 0, restarts = 0, actions = 0, skipped = 0;


// The invariants, counted each time one is checked past its early return (the figures a run prints).
enum Check : int {
  kCheckResponse,           // no bytes but the response, none written for a refused request
  kCheckReleased,           // the ioctl mutex free and no operation reference once the files closed
  kCheckHeap,               // a sequence input's heap as before
  kCheckGate,               // the gate the platform's state gives
  kCheckReplacedEndpoints,  // no endpoint of a replaced personality registered (with endpoints to look at)
  kCheckTableEndpoints,     // the registered endpoints exactly the held personality's
  kCheckTableLearnt,        // ... as the FPGA object showed them once the requests in flight ended
  kCheckTableCompared,      // ... either, with endpoints registered or held to compare
  kCheckAnswerLevel,        // an answer its level allows in the device's state
  kCheckRoutingTopography,  // no routing request served without a topography
  kCheckRefusedReset,       // a refused reset moved no counter
  kCheckResetKeepsFpga,     // a reset of the running device leaves an FPGA object
  kCheckTopographyGone,     // no topography over released engine objects
  kCheckClosedGateOpen,     // no session opens at a closed gate
  kCheckPausedEnded,        // a request that waited at the paused gate ended once it opened or closed
  kCheckParkedAnswer,       // a parked wait that waited answered what came after it
  kCheckRaisedAnswer,       // a parked wait answered the bit raised for it within the limit
  kCheckRacingWaitAnswer,   // a racing wait that waited answered its rival transition's code
  kCheckClaims,             // no personality, reserved FIFO or IRQ node with every session closed
  kCheckAnotherSignature,   // a fresh session configures a personality of another signature
  kCheckRemoval,            // the removal gives back every heap block and registration
  kCheckThreadsEnded,       // every thread the input started has ended
  kCheckFifoWaitAnswer,     // a FIFO wait on the running device answered no abort nothing left in force
  kCheckFifoRequestBesideWait, // a FIFO request ended beside its own session's FIFO wait
  kCheckRegisterSet,        // the FPGA object's register set after the harness's configure: its own, or
                            // the one before where it was refused
  kCheckStaleAnswer,        // a request on the stale session answered the device's reset
  kCheckLifecycleHeap,      // a lifecycle input's heap as before, where nothing moved its baseline
  kCheckRacingFifoWaitAnswer, // a racing FIFO wait answered its bytes, what ended it or its limit
  kCheckGivenBackFifoRequest, // a FIFO request whose session gave the FIFO back while it was held past
                              // its lookup (or waited in it) answered an error, the next owner's FIFO left alone
  kCheckCloseBesideGivenBack, // a close beside such a request ended on its own
  kCheckFifoRequestAnswer,  // a FIFO request but a wait, as kCheckFifoWaitAnswer
  kCheckOpenCount,          // the open personalities those the input's sessions hold
  kCheckOpenSet,            // the register set the open personality's after every step
  kCheckOthersFifosKept,    // a give-back of the harness's thread left every FIFO it did not name reserved
  kCheckFifoOfAnotherSession, // a FIFO request on a FIFO another session held was refused
  kCheckAnswerLost,         // a request whose answer was lost holds what it held before it
  kCheckReleaseGiven,       // a release of FIFO bytes gave the board its bytes once, or nothing where it
                            // was refused or lost its answer at its answer place
  kCheckSiblingTakeBack,    // a FIFO request held at its place while its session's other request on the
                            // FIFO answered 0 took back nothing of what that one did
  kCheckOthersEntryKept,    // a FIFO request held at its place, let go, left the entry another session held
  kChecks
};
inline constexpr const char* kCheckNames[kChecks] = {
    "response bytes",        "mutex and references released", "heap of a sequence",
    "gate",                  "replaced endpoints",            "table endpoints (followed)",
    "table endpoints (learnt)", "table endpoints compared",   "answer of its level",        "routing topography",
    "refused reset",         "reset keeps an FPGA object",    "topography gone",
    "closed gate open",      "paused requests ended",         "parked answer",
    "raised interrupt answered", "racing wait answer",        "claims at the end",
    "another signature",     "removal footprint",             "threads ended",
    "FIFO wait answer",      "FIFO request beside its wait", "register set",
    "stale answer",          "heap of a lifecycle input",     "racing FIFO wait answer",
    "FIFO request given back", "close beside a given-back request",
    "FIFO request answer",   "open personalities",
    "open register set",     "other sessions' FIFOs kept", "FIFO of another session refused",
    "answer lost",           "FIFO bytes released",          "take-back beside a sibling",
    "another session's entry kept"};
inline std::atomic<uint64_t> checkCounts[kChecks];
inline void checked(Check check) { checkCounts[check].fetch_add(1, std::memory_order_relaxed); }
// Actions run and skipped by kind; requests of lifecycle inputs by client (first, second, third,
// stale) and interface.
inline uint64_t actionRuns[kActions], actionSkips[kActions];
inline uint64_t lifecycleRequests[4][3];
inline uint64_t formedBits = 0;
inline bool countsPrinted = false;

inline constexpr const char* kActionNames[] = {"-",          "reset",        "shutdown",   "quiesce", "resume",
                                        "power down", "power up",     "stop",       "start",   "close racing",
                                        "route",      "list compile", "allocation", "removal", "request racing",
                                        "park",       "raise irqs",   "racing request", "notifier",
                                        "park transition", "answer lost"};
static_assert(sizeof kActionNames / sizeof *kActionNames == kActions);

} // namespace qxdevfuzz
