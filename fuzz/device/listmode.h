// The device fuzz's model of the list-mode sessions of a lifecycle input's clients, and what it
// checks with it (device_fuzz.h names the hooks' places).
//
// The harness reports every request its own thread sends on the input's sessions with what it
// answered, the sessions whose requests run on another thread (whose list the model stops
// following until they close), each step's end and each close. From the answers the model keeps,
// per session, the list engine its list-mode session binds, the compile it opened with the blocks
// its step requests began and the trigger, event and ready instructions its requests added, the
// gain blocks its digital-gain sessions bind with the words their commits leave, and the lists it
// initiated. With those it checks:
//   (1) a program a session fetches holds only instructions its own requests added: the blocks are
//       the steps it began, the trigger, event and ready instructions its own, writes and polls only
//       in a step where it sent a request that may make them (or step 0, which restores settings);
//       a session that compiled nothing is shown no program (its size answers 0). At each quiet
//       step's end the harness fetches the program of every followed session that compiled, or
//       that asked for a program in the step.
//   (2) a compile the session stopped, played back block by block on a list engine of the
//       harness's own over a copy of the registers it touches, leaves in each gain block, after
//       every step that follows the first to commit a known word there, the word its own last
//       commit gave (the first such step may write nothing, where the block's shadow held the word
//       already: the copy takes the word from it on, as the compile did); a program with an
//       instruction the board's list engine cannot run (another subsystem's, or one past every
//       element's registers) is not played back;
//   (3) a close strobes the abort of no list engine but its own list's, and ends that one: every
//       engine whose list the closed session may own (an initiate of its own since the bind that
//       no other session's initiate or its own abort followed, as far as the model saw) aside, the
//       board's list engines run on as it found them (the list another session initiated since
//       still runs), without an abort strobe; and the list its last initiate (answered 0 alone)
//       left running, with no initiate or abort on its engine since, stops with an abort strobe.
//       Every close of a session bound to a list engine is judged, whoever initiated what; where
//       the model no longer follows the sessions (a transition, a request on another thread), the
//       board's initiate and abort counts still tell whose last initiate left a list running (the
//       device not restarted, reset or reloaded since): that list is judged at every close;
//   (4) a commit writes the list settings its own session deployed last, though another session
//       deployed (and committed) its own on the same engine since: the engine's settings register
//       holds them once the commit answered;
//   (5) a direct engine request that answered 0 outside its session's compile leaves its value in
//       the engine registers the model knows it writes (the engine-register model below; a gain
//       block's commit of the pair its session deployed last outside a compile, with no deploy to
//       the block since, the pair's word in the block's register), though another session's compile
//       captured the same value before: a compile's shadows are its own.
//       Looked at as the request answers, it needs only its own session followed, nothing else of
//       the input running beside it and no list running: sessions the model no longer follows
//       (stale ones, ones whose requests ran on other threads) write nothing meanwhile.
//   (6) once no list runs on an engine (the board's engine stopped: its last initiate aborted, by
//       whichever session, or the engine never initiated), none of the device's status checks of
//       that engine's subsystem still stands under a list: each reads its register again. Looked at
//       at each quiet step's end; counted where the engine ran a list before.
//   (7) an abort inside the session's own compile, the session not initiated since it opened or
//       since its last abort outside a compile answered 0 (an initiate inside the compile that was
//       refused or lost its answer leaves it so), answers 0: there is nothing of its own to abort.
//   (8) a direct configure of the single-ended multimeter that answered 0 outside a compile leaves
//       on its converter the input and the sample count staged for direct requests (by a followed
//       session outside a compile, seen since), whatever a list wrote there before it ended.
//   (9) a direct apply of the ADC's full scale (its key alone) that answered 0 outside a compile
//       leaves on the chip the code of the full scale requested for direct applies (as for (8)).
// Each check runs only where the model can tell (no request of the input in flight, no injected
// failure, the device running with its gate open, nothing since the session opened that the model
// did not see), and is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace board {
class Board;
}
namespace kalsim::user {
class File;
}
namespace nQX9713K000 {
class tDeviceRfVyr;
}

namespace qxdevfuzz {

// How often each invariant was checked past its early returns.
struct ListChecks {
  uint64_t programs = 0;  // (1): programs and program sizes compared with the session's own requests
  uint64_t playbacks = 0; // (2): stopped compiles played back with a gain word to compare
  uint64_t closes = 0;       // (3): closes of a session bound to a list engine, or beside another's list
  uint64_t closesBeside = 0; // (3): closes that found another session's list running
  uint64_t ownCloses = 0;    // (3): closes that found the session's own list running
  uint64_t settings = 0;  // (4): commits of deployed list settings compared with the engine's register
  uint64_t engineRegisters = 0; // (5): direct engine requests' values compared with the engine's register
  uint64_t engineRegistersBesideList = 0; // (5): of those, while a list engine ran a list
  uint64_t statusChecks = 0;    // (6): engines whose list ended, their status checks looked at
  uint64_t listsPlayed = 0;     // lists played on the board's engines, as their trigger would
  uint64_t listsRunToEnd = 0;   // of those, passes that ran their list to its end
  uint64_t compiledValues = 0;  // (10): engine registers a played program's compile set, compared after the pass
  uint64_t compileAborts = 0;   // (7): aborts inside a compile of a session not initiated
  uint64_t meters = 0;          // (8): direct configures of the multimeter compared with its converter
  uint64_t fullScales = 0;      // (9): direct applies of the ADC's full scale compared with the chip
};
ListChecks listChecks();

// The hooks. A file is an index into the input's files (-1: a session the model does not follow,
// such as the stale one).
class ListSessions {
public:
  // A request the harness's thread sent and what it answered (status only when it answered one).
  // The request is as the input gave it; memory is what its address fields point into; alone: no
  // other request, close or transition of the input ran beside it.
  void answered(int file, const kalsim::user::File& session, const char* operation, const std::vector<uint8_t>& request,
                const std::vector<uint8_t>& memory, bool hasStatus, int32_t status, uint32_t first,
                board::Board& board, const nQX9713K000::tDeviceRfVyr& device, bool alone);
  // The harness's thread is about to send that request (before answered()).
  void sending(const char* operation, board::Board& board);
  // A request of that session runs on another thread.
  void offThread(int file, const kalsim::user::File& session);
  // After a step with this action: what a transition or close did, then the checks of (1) and (2)
  // when quiet (no request of the input in flight, no injected failure), then the pass of each list
  // that plays on the board (endsLists: the pass runs it to its end).
  void afterStep(uint8_t action, bool quiet, bool endsLists, kalsim::user::File* files, size_t fileCount,
                 board::Board& board, const nQX9713K000::tDeviceRfVyr& device);
  // Closes files[file] on the harness's thread, with the check of (3) when quiet.
  void close(size_t file, kalsim::user::File* files, bool quiet, board::Board& board,
             const nQX9713K000::tDeviceRfVyr& device);
  // Every session of the input closed.
  void inputEnd();
  // The request answered tells lost its answer (its copy to the caller failed): refused, as its
  // status says, but not by its own checks.
  bool answerLost = false;
};
ListSessions& listSessions();

} // namespace qxdevfuzz
