// What an input formed: the orders the named seeds are for, as bits the harness sets where it
// meets each (formedBits, report.h) and the seeds expect (seeds.cpp).
#pragma once

#include <cstdint>

namespace qxdevfuzz {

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
  kFormedFifoWaitOwnRelease = 1u << 18, // a parked FIFO wait waited when its own session's release,
                                        // unreserve, stop, unlock or close was parked on another thread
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
  kFormedShutdownSuperseded = 1ull << 36,  // a shutdown's cause was wiped by the reload of a request on another
                                           // thread before the driver read it: nothing to recover
  kFormedShutdownDropped = 1ull << 37,     // a shutdown whose event the bridge dropped (the source was off)
                                           // was recovered
  kFormedFifoGivenBackJudged = 1ull << 40, // a FIFO request held past its lookup while its session gave
                                           // the FIFO back and another deployed on it was judged
  kFormedFifoWaitOwnStop = 1ull << 41,     // a parked FIFO wait answered its own session's stop or unlock
  kFormedTopographyRebuilt = 1ull << 42,   // a programming of the harness's thread rebuilt the topography a
                                           // power-up had taken, its answers unchecked (a racing costly request
                                           // or a parked transition before it)
  kFormedEndpointsRemade = 1ull << 43,     // a configure that did not download made its endpoints where a
                                           // power-down's flash image had taken them and another session kept
                                           // the FIFO table open
  kFormedFifoWaitBehindTableReplaced = 1ull << 45, // a parked FIFO wait that came in behind another
                                                   // client's download found its FIFO beyond the table left
  kFormedFifoWaitHeldByOther = 1ull << 47, // a parked FIFO wait that came in behind a writer found its FIFO
                                           // held by another owner tag or session (-63082)
  kFormedResetAfterResume = 1ull << 39,    // a reset request sent at the paused gate reached the device once
                                           // the resume opened it, and ended
  kFormedOthersFifosKept = 1ull << 38,     // a give-back of the harness's thread (a release, an unreserve,
                                           // a close) left FIFOs it did not name reserved, and was judged
  kFormedListStatusChecksJudged = 1ull << 46, // the status checks of an engine that ran a list and runs
                                              // none were looked at
  kFormedOpenWithoutFpga = 1ull << 44,     // an FPGA session's open at the open gate was refused on a device
                                           // left without an FPGA object
  // The replay judge's (replay.h), apart from the bits above:
  kFormedReplayJudged = 1ull << 48,  // a direct client's answers or the board's state were compared with a
                                     // replay without another client's compile
  kFormedReplayProgram = 1ull << 49, // a compile's program was compared with a replay without the other
                                     // clients' requests after it opened
  kFormedReplayMemoryApart = 1ull << 50, // a replay's comparison ended at a request sent over caller memory
                                         // that a request left out of one run had written
  kFormedReplayProgramsApart = 1ull << 51, // a compile's programs differed before the first request the
                                           // replay left out: the runs started apart in the driver's records
  kFormedReplayStartsApart = 1ull << 54, // a replay's pair broke the rule from starts apart on the board,
                                         // and brought back afresh it could not start alike: not judged
  kFormedListOwnCloseChecked = 1ull << 52, // a close met the list its own session initiated running
  kFormedListPlayed = 1ull << 53,          // a list an initiate started played on the board
  kFormedSiblingTakeBackJudged = 1ull << 55, // a FIFO request held at its place ended after its session's
                                             // other request acted on the FIFO, and was judged
};

} // namespace qxdevfuzz
