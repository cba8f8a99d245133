// The device fuzz target's input: its layout, the actions of a lifecycle input, and the encoders,
// the decoder and the layout-keeping mutation the seeds and the mutators use.
//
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
//          rival, the allocation that fails, the interrupt bit raised, a parked request's hold);
//          without an action, any but 0 runs the list that plays at the step's end to its end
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
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  kListCompiled,    // a list-mode compile with a gain committed, left open on the instrument session;
                    // parameter bit 0: the ADC chip's digital offset committed directly
                    // (kAdcOffsetDirect), then into the compile, on the other engine's list; bits
                    // 0-1 2: the single-ended multimeter and the calibration synthesizer set
                    // directly (kMeterDirect), then otherwise in the compile on the generation list,
                    // which is stopped and initiated; bits 0-2 6: the same with the ADC's full scale
                    // requested and applied (kFullScaleDirect) on the acquisition list
  kAllocationFails, // the (1 + parameter^2 / 4)th allocation of the next transition fails; parameter
                    // 255: its first page list's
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
                    // the vth time, 3 just after it took it for the vth time. Bit 6 on a FIFO request
                    // (with nothing in flight but waits): held at a place of its own instead, by bits
                    // 4-5: 0 and 3 past its vth lookup, as it takes the next kernel mutex; 1 once it
                    // acted, as it asks for the next lock; 2 once it acted, as its take-back asks for
                    // the FIFO manager's mutex. Bits 6 and 7 on a FIFO request: its answer is lost,
                    // its copy of the response to the caller failing
  kRaiseIrqs,       // the board raises one bit of the personality's interrupt block (its number:
                    // parameter bits 0-4)
  kRacingRequest,   // the step's request on another thread, held at its (1 + 2 v^3)th point as in
                    // kRequestRacing (bit 6: the points counted are the kernel mutexes it takes,
                    // once it holds each), while this thread sends the next step's request
                    // (parameter bit 7: closes the other client's session of the request's
                    // interface instead)
  kNotifier,        // the routing notifier of the instrument session (bit 5: the second client's)
                    // created, or destroyed with bit 4; bits 6-7: 0 on this thread alone; 1 the same
                    // call on another thread of the session, both released at once, or 2 the other
                    // call there, in 1 + v rounds (v: bits 0-3) that each create it first; 3 the
                    // step's request on another thread, held at its (1 + 2 v^3)th point as in
                    // kRequestRacing, while this one creates and destroys it
  kParkTransition,  // a stop (parameter bit 0 clear) or a power-down (set) on a thread of its own, left
                    // in flight as kPark leaves a request: held (v: bits 4-7, 0 none) just before it
                    // takes the device's reset mutex for the vth time while the following kPark steps
                    // park theirs, let go by any other step, and joined once it ended
  kAnswerLost,      // the step's request on the harness's thread with its answer lost: its (1 + bits
                    // 0-1)th copy to the caller fails; then sent again unless bit 7
  kActions
};


// The ADC chip's digital offsets (I, Q: signed, 10 bits) the list compile action commits directly
// and into its compile.
inline constexpr uint64_t kAdcOffsetDirect[2] = {0x10, 0x3E0};
inline constexpr uint64_t kAdcOffsetListed[2] = {0x30, 0x50};

// The single-ended multimeter's input and sample count the list compile action sets directly and
// in its compile, and where in its caller memory it places them ({input, uid} then {uid, count}),
// the multimeter's id and the synthesizer's after it.
struct MeterSetting {
  uint32_t input, count;
};
inline constexpr MeterSetting kMeterDirect{19, 255};
inline constexpr MeterSetting kMeterListed{18, 127};
inline constexpr uint32_t kMeterId = 266;
inline constexpr size_t kMeterDirectAt = 0x180, kMeterListedAt = 0x1A0, kMeterIdAt = 0x1C0;
// The ADC's full scale the list compile action requests and applies directly and in its compile
// (parameter bits 0-2 6), and where it places the records ({uid, setting}) and the apply's key.
inline constexpr uint32_t kFullScaleDirect = 1500, kFullScaleListed = 1700;
inline constexpr size_t kFullScaleDirectAt = 0x1D0, kFullScaleListedAt = 0x1D8, kFullScaleKeyAt = 0x1E0;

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
// One mutation of a lifecycle input that keeps its layout, one to three edits of these kinds: a
// step's action and parameter, its client (or every step of its client moved to another), its
// operation (of the same interface, or an FPGA-session one), its request's bytes, a step dropped,
// repeated, moved or swapped; a run of the other input's steps interleaved into this one's (its
// clients kept or moved one on); the step's request moved onto another thread (parked, racing a
// transition or the next step, racing its own session's close) or back onto the harness's; a
// request inserted between two steps (either input's, or any of the catalogue); a transition
// inserted between two steps (with the one that brings the device back, at times); a park moved
// to another request or another hold, a parked transition to another of its mutex takes; a
// request's caller memory moved to another block of the arena laid out alike; and orders built from
// building blocks: a client's requests copied onto another client interleaved (their memory moved
// at times, the other input's arena laid in where this one's holds zeros), a client's requests of
// either input sent again on a fresh client after a transition and its bring-back, a parked and
// held stop or power-down before a client's requests parked behind it (crossed at times by a parked
// costly request of another client), a request of a family the input sends that it does not send
// yet, a family's deploy and commit crossing between two clients (each bound first where the family
// binds an engine, while the harness still follows them), a client's configure and FIFO
// requests sent again on a fresh client after a power cycle or a reset that follows a configure, a
// parked and held stop or power-down crossed by another client's parked reset with a fresh
// client's requests parked behind both, a client's FIFO requests sent again by another beside its
// reservation (the last parked) before the first gives its FIFO back, a FIFO request held at its
// lookup, once it acted or at its take-back, its answer lost at times, while its session's request
// on another thread acts on the same FIFO. The same seed gives the same mutation.
std::vector<uint8_t> mutateLifecycle(const std::vector<uint8_t>& input, uint64_t seed,
                                     const std::vector<uint8_t>& other = {});
// The input as it runs: a lifecycle input's actions read modulo the actions and its sizes bits as
// its mark lets them count, re-encoded; the zeros at its end dropped (an input reads as zeros past
// its end). Two inputs that run alike compare equal so.
std::vector<uint8_t> canonical(const std::vector<uint8_t>& input);

// An input's bytes in order, zeros past its end.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  void take(size_t n, uint8_t* out) {
    for (size_t index = 0; index < n; ++index) out[index] = at < size ? data[at++] : 0;
  }
  // The arena: the input's rest, then zeros.
  void fill(std::vector<uint8_t>& arena) const {
    const size_t rest = std::min(at < size ? size - at : 0, arena.size());
    std::memcpy(arena.data(), data + at, rest);
    std::memset(arena.data() + rest, 0, arena.size() - rest);
  }
};

} // namespace qxdevfuzz
