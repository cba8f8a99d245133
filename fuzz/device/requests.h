// The sessions and one request's send: a request as the input gives it (Pending) and what it
// answered (Answer), its caller memory placed in the arena, its bytes checked (no bytes but the
// response, nothing written past it, nothing written for a refused request), the input's sessions
// opened for it, and what the list-mode model (listmode.h) and the replay judge's log (replay_log.h)
// are told of it. Uses the rig (rig.h).
#pragma once

#include "listmode.h"
#include "replay_log.h"
#include "rig.h"

namespace qxdevfuzz {

// QX_DEVICE_FUZZ_TRACE set: each input's requests with their call results and statuses on stderr.
inline const bool trace = std::getenv("QX_DEVICE_FUZZ_TRACE") != nullptr;

struct Pending {
  const Known* entry;
  uint8_t sizes; // the header's byte
  std::vector<uint8_t> request;
};
// What one request answered.
struct Answer {
  int32_t call = 0;
  uint32_t bytes = 0;
  int32_t status = 0;
  bool hasStatus = false;
  uint32_t first = 0; // the response's first word (an interrupt wait's asserted bits)
  bool timedOut = false; // a wait's response says it timed out
  uint64_t digest = 0;   // of the response's bytes, for the replay judge (replay_log.h)
};

class Requests : public Rig {
protected:
  // An FPGA wait without limit becomes one with a limit (which virtual time ends at once) where it
  // runs on the harness's own thread.
  static Pending bounded(Pending p) {
    const int32_t at = p.entry->waitTimeout;
    if (at >= 0 && static_cast<size_t>(at) + 4 <= p.request.size()) {
      uint32_t timeout = 0;
      std::memcpy(&timeout, &p.request[at], 4);
      if (timeout == kWaitForever) {
        timeout = kWaitForever - 1;
        std::memcpy(&p.request[at], &timeout, 4);
      }
    }
    return p;
  }
  // Sends one request on the file over the arena given, with the checks of its bytes; loseAnswer:
  // with no place for its response, so that its copy of the response to the caller fails.
  Answer send(const Known& entry, Pending p, kalsim::user::File& file, std::vector<uint8_t>& memory,
              bool loseAnswer = false);
  // The same for a request of the harness's thread on one of the input's files, told to the
  // list-mode model with what it answered; alone: no other request, close or transition of the
  // input runs beside it.
  Answer sendFollowed(const Pending& p, kalsim::user::File& file, kalsim::user::File* files,
                      std::vector<uint8_t>& memory, bool alone) {
    const uint64_t before = replayLog().recording() ? memoryDigest(*p.entry, p.request, memory) : 0;
    listSessions().sending(p.entry->operation.name, *board);
    const Answer answer = send(*p.entry, p, file, memory);
    // A lost answer is a refusal the request takes back, as its error says; but for a stop (one
    // that reported earlier failures ends the compile all the same), whose effect the model cannot
    // tell.
    lost = losing != 0 && answer.call != 0 && kalsim::faults::calls(kalsim::FaultPoint::CopyToCaller) >= losing;
    const bool refused = lost && std::strcmp(p.entry->operation.name, "listmode_stopCommitSnooping") != 0;
    listSessions().answerLost = refused;
    listSessions().answered(fileIndex(&file, files), file, p.entry->operation.name, p.request, memory,
                            (answer.call == 0 && answer.hasStatus) || refused, refused ? answer.call : answer.status,
                            answer.first, *board, *device, alone);
    listSessions().answerLost = false;
    replayLog().answered(fileIndex(&file, files), p.entry->operation.name, p.entry->record->level, answer.call,
                         answer.bytes, answer.hasStatus, answer.status, answer.digest, before);
    return answer;
  }
  Pending make(const char* name, std::initializer_list<std::pair<const char*, uint64_t>> fields) const;
  // The index of one of the input's files, -1 for another (the stale session's).
  static int fileIndex(const kalsim::user::File* file, const kalsim::user::File* files) {
    return file >= files && file < files + kFiles ? static_cast<int>(file - files) : -1;
  }
  // A request of the instrument interface, or its session's close, runs on another thread: the
  // list-mode model no longer follows that session (the other interfaces' reach no list).
  void listOffThread(const Known& entry, kalsim::user::File* file, kalsim::user::File* files) {
    if (entry.interface == 0) listSessions().offThread(fileIndex(file, files), *file);
  }

  static uint64_t word(const std::vector<uint8_t>& request, int32_t offset, uint16_t size) {
    uint64_t value = 0;
    if (offset >= 0 && static_cast<size_t>(offset) + size <= request.size()) std::memcpy(&value, &request[offset], size);
    return value;
  }
  // A request's field of that name (0 where it has none): its size known before it is read.
  static uint64_t fieldValue(const std::vector<uint8_t>& request, const qxclient::OperationRecord& record, const char* name) {
    uint16_t size = 0;
    const int32_t offset = offsetOf(record, name, &size);
    return word(request, offset, size);
  }

  // Address fields point into the arena at the offset the field's low 16 bits give when what the
  // request gives them fits there, else at its start when it fits there, else at 0. Memory the
  // request does not size (a fixed record, or a table as long as the device has entries, such as
  // the register maps' names) gets kUnsizedRoom bytes at that offset, else the arena's start.
  struct Placed {
    bool null;       // the address is 0: what the request sizes fits nowhere in the arena
    uint64_t offset; // in the arena
    uint64_t bytes;
  };
  static Placed placed(const Memory& memory, const std::vector<uint8_t>& request) {
    const uint64_t offset = word(request, memory.address, 8) % kArenaSize;
    if (!memory.sized) return {false, offset + kUnsizedRoom <= kArenaSize ? offset : 0, kUnsizedRoom};
    const uint64_t count = memory.sizeField >= 0 ? word(request, memory.sizeField, memory.sizeFieldSize)
                                                 : memory.fixedSize;
    const uint64_t unit = memory.unitField >= 0 ? word(request, memory.unitField, memory.unitFieldSize) : memory.unit;
    const unsigned __int128 bytes = static_cast<unsigned __int128>(count) * unit;
    if (bytes + offset <= kArenaSize) return {false, offset, static_cast<uint64_t>(bytes)};
    if (bytes <= kArenaSize) return {false, 0, static_cast<uint64_t>(bytes)};
    return {true, 0, 0};
  }
  void placeMemory(const Known& entry, std::vector<uint8_t>& request, std::vector<uint8_t>& arena) {
    for (const Memory& memory : entry.memory) {
      if (memory.address < 0 || static_cast<size_t>(memory.address) + 8 > request.size()) continue;
      const Placed at = placed(memory, request);
      const uint64_t address = at.null ? 0 : reinterpret_cast<uint64_t>(arena.data()) + at.offset;
      std::memcpy(&request[memory.address], &address, 8);
    }
  }
  // For the replay judge: a digest of the caller memory the request points at, as it is before the
  // request is sent (in the memory given: the arena, or an action's own).
  static uint64_t memoryDigest(const Known& entry, const std::vector<uint8_t>& request,
                               const std::vector<uint8_t>& memory) {
    uint64_t digest = 0xCBF29CE484222325ull;
    for (const Memory& field : entry.memory) {
      if (field.address < 0 || static_cast<size_t>(field.address) + 8 > request.size()) continue;
      const Placed at = placed(field, request);
      for (uint64_t index = at.offset; !at.null && index < at.offset + at.bytes && index < memory.size(); ++index) {
        digest = (digest ^ memory[index]) * 0x100000001B3ull;
      }
      digest = (digest ^ at.offset ^ (at.null ? 1ull << 63 : 0)) * 0x100000001B3ull;
    }
    return digest;
  }

  std::vector<uint8_t> arena;
  // The copy to the caller armed to fail (its count since the fault was armed; 0: none), and
  // whether the last request sendFollowed sent lost its answer so.
  uint64_t losing = 0;
  bool lost = false;
  // The waits' abort was sent during the input, on any thread: its code may stay on the FIFOs.
  std::atomic<bool> abortLeft{false};
};

// The input's file of the request's interface, opened when it is not: at a closed gate the open
// must fail (null), at an open one succeed, but where a transition on another thread (a parked stop
// or power-down, transitionMoves) closed the gate under it, or for the FPGA-session interface of a
// device without an FPGA object (refused with the overall status, as after a recovery whose
// allocation of it failed: until the next reset).
inline kalsim::user::File* openFor(const Known& entry, kalsim::user::File* files, nQX9713K000::tDeviceRfVyr* device,
                                   bool transitionMoves = false) {
  using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
  kalsim::user::File* file = &files[entry.interface];
  if (file->isOpen()) return file;
  // An open at the paused gate waits for the resume: not on the harness's thread.
  if (device->getIOGate() == Core::kIOGatePaused) return nullptr;
  const bool gateOpen = device->getIOGate() == Core::kIOGateOpen;
  const Guard guard("a session's open");
  const int32_t opened = file->open(qxclient::operationsCatalog.interfaces[entry.interface].name);
  const bool closedUnder = transitionMoves && device->getIOGate() == Core::kIOGateClosed;
  // The FPGA object is read only where an open failed (a reset on another thread may be replacing it
  // while one that succeeded returns).
  const bool noFpga = opened != 0 && entry.interface == 1 && device->getFpga() == nullptr;
  if (opened != 0 && gateOpen && noFpga) formedBits |= kFormedOpenWithoutFpga;
  if (opened != 0 && gateOpen && !closedUnder && !noFpga) {
    std::fprintf(stderr, "device fuzz: the open answered %d; gate now %u, state %u\n", opened, device->getIOGate(),
                 device->getState());
    broken("an interface did not open", entry.operation.name);
  }
  if (!gateOpen) checked(kCheckClosedGateOpen);
  if (opened == 0 && !gateOpen) broken("a session opened at a closed gate", entry.operation.name);
  return opened == 0 ? file : nullptr;
}

// The client a request's sizes byte names: 0, 1 or 2, or 3 for the stale session.
inline size_t clientOf(uint8_t sizes) {
  const uint8_t who = sizes & kThirdClient;
  return who == kThirdClient ? 2 : who == kSecondClient ? 1 : who == kOnStaleSession ? 3 : 0;
}

// Whether the caller passes an error in (which a request's guard gives back untouched).
inline bool callerError(const Known& entry, const std::vector<uint8_t>& request) {
  int32_t caller = 0;
  if (entry.callerStatus >= 0 && static_cast<size_t>(entry.callerStatus) + 4 <= request.size()) {
    std::memcpy(&caller, &request[entry.callerStatus], 4);
  }
  return caller < 0;
}

// A warning the caller passes in stays in the answer of a request that ends well; 0 for none.
inline int32_t callerWarning(const Known& entry, const std::vector<uint8_t>& request) {
  int32_t caller = 0;
  if (entry.callerStatus >= 0 && static_cast<size_t>(entry.callerStatus) + 4 <= request.size()) {
    std::memcpy(&caller, &request[entry.callerStatus], 4);
  }
  return caller > 0 ? caller : 0;
}

} // namespace qxdevfuzz
