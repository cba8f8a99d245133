// The device fuzz target: short request sequences of every family of the three interfaces
// (instrument, FPGA session, cooling) on the device over the simulated board, started once. Each
// input opens fresh sessions (user files) of the interfaces its requests name, sends its requests,
// closes them, and checks what every sequence must leave behind. A session of each interface opened
// before a restart of the device stays open as the stale session requests may name instead.
//
// Input layout (little-endian), shorter inputs read as zeros past their end:
//   0      bits 0-2: requests in the sequence - 1; bits 4-7: kCostlyMark lets the requests that
//          carry it too run costly (encode sets it when one does)
//   then per request:
//     0-1  operation: index into the operations (modulo their number)
//     2    bits 0-1, sizes: 0 exact, 1 request one byte longer, 2 one byte shorter, 3 response one
//          byte shorter; bit 2 (kOnStaleSession): sent on the stale session; bit 3 (kRestartAfter):
//          the device restarts after it, so the input's sessions go stale with their contexts;
//          bits 4-7: kCostlyMark, in an input that carries it, lets a costly request (a reset, an
//          FPGA or flash download, a personality) or the restart run, else it is skipped
//     3... the request's bytes, as many as its exact size
//   the rest: the first bytes of the caller memory every address field points at (the arena)
//
// Address fields point into the arena at the offset their own low 16 bits give when the bytes the
// request gives them fit there, else at its start when they fit there, else at 0.
//
// A lifecycle input (byte 0 bit 3, kLifecycle) interleaves the requests with the device's
// transitions on sessions that stay open across them. Each step:
//     0-1  operation, 2 sizes (as above, but bits 2-3 name the session: 0 the input's first client,
//          kSecondClient its second, kOnStaleSession the stale one, kThirdClient (both) a third
//          client; each client has a session of each interface, another user file)
//     3    action: bits 0-6 the Action below, modulo kActions; bit 7 (kNoRequest): no request
//     4    parameter: the action's (a shutdown's causes, a quiesce's mode, a race's hold point and
//          rival, the allocation that fails, the interrupt bit raised, a parked request's hold)
//     5... the request's bytes, unless kNoRequest
// The request runs before the action, except in kCloseRacing (rival 0) and the racing actions,
// where it runs on another thread while the rival runs on the harness's: a transition or a pair of
// them (kRequestRacing), or the next step's request, else the other client's close of the
// request's interface (kRacingRequest; the next step then runs its action alone); and in kPark,
// where it runs on a thread of its own and stays in flight across the following steps (without a
// request, the close of the session of the operation's interface on the client the sizes name runs
// so). A parked request may be held at a point (kPark's parameter): it stays there while the
// following kPark steps park theirs, each until it waits, blocks, is held or has answered, and is
// let go, oldest first, once the next one has (a parked request that waited for the FPGA lock's
// writer side the one let go held takes it then); any other step lets every held one go first. A
// request sent while the gate is paused (a quiesce of mode 2 or 3) runs on a thread of its own
// too, on a session of its own, and must have ended once the gate is no longer paused.
// Costly actions (a reset, a shutdown, a power cycle, a stop and start, a removal; a racing pair
// counts once) run at most kMostCostly per input; with QX_DEVICE_FUZZ_COSTLY_EVERY=N at most one
// input in N runs any (long libFuzzer runs). After every step the gate matches the platform's state
// (open when running, paused while quiesced with mode 2 or 3, else closed), each answer is one its
// level allows in the device's state, a refused reset moved no counter, no peer-to-peer endpoint of
// a personality an image replaced is registered, and the endpoints registered are exactly those of
// the personality whose table the FPGA object holds (none missing, none extra): as the harness's
// own configures, downloads and transitions left it, or, once requests on other threads may have
// changed it, as the FPGA object shows it when they have ended. Every parked wait that waited is
// judged when it ends: it answers bits raised for it, the abort code of a transition or a request
// that came after it, or its time limit (an interrupt wait behind a writer there when it came may
// find the interrupts off); with nothing of the sort it must still wait. A parked
// interrupt wait that nothing ended answers bits the board raises for it (kRaiseIrqs) within the
// hang limit. At the input's end the device is brought back running, the sessions without a
// parked request close, every parked request is ended (its interrupt bits raised, else its
// session's abort) and answers, every thread the input started has ended, every session of the
// input is closed and the FPGA object then holds no personality, reserved FIFO or IRQ wait node;
// after an input that configured a personality a fresh FPGA session configures one of another
// signature. Any call of the harness that may block (a transition, a request, an open or close, a
// join) that does not end within the hang limit (hangSeconds(), real time) aborts. An FPGA wait
// without limit (interrupt or FIFO) runs so only on a racing or parked thread; on the harness's own
// thread it gets a limit. After an injected allocation failure that left a stage status nothing
// clears, the input's end removes and adds the device. Each input starts with no interrupt bit
// pending on the board. The list-mode sessions of the input's instrument sessions are followed by a
// model of their own (device_fuzz_listmode.h), told of every request the harness's thread sends and
// of those on other threads, at every step's end and at every close of the harness's thread: each
// program it fetches holds only its own session's instructions, a stopped compile plays back to the
// gain words its own steps committed, and a close leaves running the list another session initiated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace qxdevfuzz {

inline constexpr size_t kArenaSize = 64 * 1024;
inline constexpr int kMostRequests = 8;
inline constexpr uint8_t kOnStaleSession = 4;
inline constexpr uint8_t kRestartAfter = 8;
inline constexpr uint8_t kCostlyMark = 0xA;
inline constexpr uint8_t kLifecycle = 8;
inline constexpr uint8_t kNoRequest = 0x80;
inline constexpr uint8_t kSecondClient = 8;
inline constexpr uint8_t kThirdClient = kOnStaleSession | kSecondClient;
inline constexpr int kMostCostly = 3;
// A lifecycle input's sessions: a user file of each of the three interfaces for each of its three
// clients (client * 3 + interface).
inline constexpr size_t kInputFiles = 9;
// Real seconds a call of the harness that may block (a transition, a request, an open, a close, a
// join, a racing or parked request) may take before the harness calls it a hang: 30, or
// QX_DEVICE_FUZZ_HANG_SECONDS.
int hangSeconds();
// The racing pairs of kRequestRacing, by parameter bits 4-6 (modulo their number).
inline constexpr int kRacingPairs = 5;

enum Action : uint8_t {
  kNoAction,
  kResetRequest,    // rfplat_resetDevice on the input's instrument session, else the stale one
  kShutdown,        // the FPGA shuts down (parameter bits 0-1: cause 0x10, 0x01, 0x11), recovery waited for
  kQuiesce,         // parameter bits 0-1: mode (0 and 1 close the gate, 2 and 3 pause it)
  kResume,
  kPowerDown,       // from running or quiesced
  kPowerUp,         // to quiesced
  kStop,            // from running or quiesced
  kStart,           // from stopped
  kCloseRacing,     // a session closed on another thread, held at a point (parameter bits 0-3)
                    // inside the close or the request it races; bits 4-6, the rival: 0 this step's
                    // request (its session is closed), else the close of the instrument session
                    // races kResetRequest, kShutdown, kQuiesce, kPowerDown, kStop (1-5); bit 7: the
                    // points are the kernel mutexes it takes, not its activities and freed blocks
  kRouteProgrammed, // terminal 1 to 2 calculated, reserved and programmed on the instrument session
  kListCompiled,    // a list-mode compile with a gain committed, left open on the instrument session
  kAllocationFails, // the (1 + parameter^2 / 4)th allocation of the next transition fails
  kRemoveAndAdd,    // the device removed (heap and registrations checked) and added again
  kRequestRacing,   // the step's request on another thread, held at its (1 + 2 v^3)th point (v:
                    // parameter bits 0-3, so that the points spread over a download's thousands)
                    // while this thread runs a transition (bits 4-6 modulo 5): a reset,
                    // a shutdown, quiesce then resume (mode: bit 7 gives 2, bit 0 adds 1),
                    // power-down then power-up, stop then start; without a request, the pair alone
  kPark,            // the step's request on a thread of its own, left in flight (a wait without limit
                    // keeps it) until it ends or the input does; without a request, the close of a
                    // session so. Parameter bits 0-3, v: 0 no hold, else held at bits 4-5's point:
                    // 0 its (1 + 2 (v-1)^3)th point (as kRequestRacing's), 1 just before it takes
                    // the FPGA lock's writer side for the vth time, 2 just before it lets it go for
                    // the vth time, 3 just after it took it for the vth time
  kRaiseIrqs,       // the board raises one bit of the personality's interrupt block (its number:
                    // parameter bits 0-4)
  kRacingRequest,   // the step's request on another thread, held at its (1 + 2 v^3)th point as in
                    // kRequestRacing, while this thread sends the next step's request (parameter
                    // bit 7: closes the other client's session of the request's interface instead)
  kNotifier,        // the routing notifier of the instrument session (bit 5: the second client's)
                    // created, or destroyed with bit 4; bits 6-7: 0 on this thread alone; 1 the same
                    // call on another thread of the session, both released at once, or 2 the other
                    // call there, in 1 + v rounds (v: bits 0-3) that each create it first; 3 the
                    // step's request on another thread, held at its (1 + 2 v^3)th point as in
                    // kRequestRacing, while this one creates and destroys it
  kActions
};


// The sizes byte of a request that may run costly: mark, stale and restart bits, sizes.
constexpr uint8_t costly(uint8_t bits) { return static_cast<uint8_t>(kCostlyMark << 4 | bits); }

// One operation of the fuzzed families: its name, code, sizes and interface.
struct Operation {
  const char* name;
  uint32_t code;
  uint16_t inSize;
  uint16_t outSize;
  uint8_t interface; // 0 instrument, 1 FPGA session, 2 cooling
};
const std::vector<Operation>& operations();

// Field offsets of an operation's request (-1 when it has none of that name) and its size.
int32_t fieldOffset(size_t operation, const char* field, uint16_t* size = nullptr);

struct Request {
  uint16_t operation = 0;
  uint8_t sizes = 0;
  std::vector<uint8_t> bytes; // the request at its exact size
};
std::vector<uint8_t> encode(const std::vector<Request>& requests, const std::vector<uint8_t>& arena);

// One step of a lifecycle input.
struct Step {
  Request request;
  uint8_t action = kNoAction; // with kNoRequest when the step sends none
  uint8_t parameter = 0;
};
std::vector<uint8_t> encodeLifecycle(const std::vector<Step>& steps, const std::vector<uint8_t>& arena);

// A lifecycle input's steps and arena, as encodeLifecycle writes them (false: not a lifecycle
// input).
bool decodeLifecycle(const std::vector<uint8_t>& input, std::vector<Step>& steps, std::vector<uint8_t>& arena);
// One mutation of a lifecycle input that keeps its layout: a step's action and parameter, its
// client, its operation (of the same interface, or an FPGA-session one), its request's bytes, a
// step dropped, repeated or moved.
std::vector<uint8_t> mutateLifecycle(const std::vector<uint8_t>& input, uint64_t seed);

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
enum Formed : uint32_t {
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
};
uint32_t formed();
// Prints how often each action ran and was skipped and how often each invariant was checked past
// its early return, the list-mode model's among them (device_fuzz_listmode.h), to out unless null;
// from then on the run's end prints nothing more (else it prints them to standard error at exit).
void printCounts(FILE* out);

} // namespace qxdevfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
