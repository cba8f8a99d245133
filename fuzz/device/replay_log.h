// What the replay judge (replay.h) sees of one run of a lifecycle input: every answer of the
// harness's own thread with the step and client it came from, the caller memory its request pointed
// at, whether it came inside its client's
// compile (or after its client's instrument session closed), the board's state and the device's at
// each step's end, and the program each client whose compile opened in the run fetches there. The requests (requests.h) tell it of each answer, the lifecycle runner
// of each step's end; it records only while a replayed input runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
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

// One answer of the harness's thread.
struct ReplayAnswer {
  uint32_t step;
  uint8_t client;       // 0-2, 3 for the stale session
  uint8_t interface;
  const char* name;
  int32_t call;
  uint32_t bytes;
  int32_t status;
  bool hasStatus;
  uint64_t digest;      // of the response's bytes
  uint64_t memory;      // of the caller memory its request pointed at, as it was sent
  bool inCompile;       // its client's compile was open (or this request opened it)
  bool afterClose;      // its client's instrument session closed since its compile first opened
  bool listContext;     // it runs in its session's list-mode context (its level is not "no list")
};

// The board's state the hardware's place covers: the engines' registers (the list engines' own left
// out), the DSP blocks' equalizer banks, the DAC's and the ADC's chip registers, the converters'
// interfaces and the IQ cards' registers, as (where, word) pairs in a fixed order.
struct BoardState {
  std::vector<std::pair<uint64_t, uint64_t>> words;
  bool operator==(const BoardState&) const = default;
  // The first place where the two differ, in words ("engine subsystem 3 register 0x802: 0x5 here,
  // 0x6 there"); empty when they do not. With the states each started from, a place both still hold
  // as they started does not count: what the runs before them left differs there, not what these
  // runs did. A start is matched by place where an action between changed which places the board
  // holds (a stop, a shutdown's recovery).
  // The places in skip are not compared.
  std::string difference(const BoardState& other, const BoardState* start = nullptr,
                         const BoardState* otherStart = nullptr, const std::set<uint64_t>* skip = nullptr) const;
};
BoardState boardState(board::Board& board);

class ReplayLog {
public:
  // From now on records a run (a fresh log).
  void start(board::Board& board);
  void stop() { recording_ = false; }
  bool recording() const { return recording_; }
  // An answer of the harness's thread on the input's file (-1: the stale session's), with the digest
  // of the caller memory its request pointed at.
  void answered(int file, const char* name, const char* level, int32_t call, uint32_t bytes, bool hasStatus,
                int32_t status, uint64_t digest, uint64_t memory);
  // A step ended: the board's state (read only when settled), the programs of the clients whose
  // compile opened, the device's state and starts (device), and whether nothing of the input is left
  // in flight (settled). A compiling client's instrument session found closed ends its compile.
  void stepEnd(kalsim::user::File* files, size_t fileCount, board::Board& board, uint64_t device, bool settled);

  std::vector<ReplayAnswer> answers;
  std::vector<BoardState> states;          // at each step's end
  std::vector<bool> listRan;               // a list engine was initiated by that step's end
  std::vector<uint64_t> devices;           // the device's state, gate, starts and generation there
  bool settled = true;                     // nothing of the input was in flight at any step's end
  // Per client, the step its compile first opened in (-1: none), and the step it closed in (-1:
  // none, or still open).
  int32_t opened[3] = {-1, -1, -1};
  int32_t closed[3] = {-1, -1, -1};
  // Per step, the program each client whose compile opened fetched at its end (absent: none).
  std::vector<std::map<uint8_t, std::vector<uint64_t>>> programs;

private:
  bool recording_ = false;
  bool open_[3] = {false, false, false};
  bool closedSince_[3] = {false, false, false};
  uint32_t step_ = 0;
  uint64_t initiates_ = 0;
};
ReplayLog& replayLog();

} // namespace qxdevfuzz
