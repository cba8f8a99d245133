// A request of a lifecycle step on the harness's own thread: on the session of the client its
// header names (or the stale one), parked when the gate is paused, sent with what it may do to the
// waits in flight, followed in the model (the image, the personality's table) and judged as its
// level, its session and the device's state allow (judges.h). The racing and parked actions send
// theirs through it when they cannot race or park. Uses the judges (judges.h) and everything below
// them.
#pragma once

#include "judges.h"

namespace qxdevfuzz {

class StepRequests : public virtual Judges {
protected:
  void lifecycleRequest(const Pending& p, kalsim::user::File* files, Model& model);
  // The request with its answer lost (kAnswerLost), then, unless parameter bit 7, sent again;
  // false where no copy of its answer failed (where anything else of the input runs it is sent as
  // any).
  bool answerLost(const Pending& p, uint8_t parameter, kalsim::user::File* files, Model& model);
  // Whether the request's guard refuses it before it does anything of its own: its session is of an
  // older generation, or its level's readiness, the gate or the caller's own error refuses it.
  bool refusedAtGuard(const Pending& p, const kalsim::user::File& file, const Model& model);

  // What the board's FIFO behind a release of FIFO bytes was given: the counts written to it and its
  // whole-buffer hand-overs (control 0x400); not known for another request, or a FIFO the board lacks.
  struct BoardGiven {
    bool known = false;
    uint32_t number = 0;
    std::vector<uint32_t> counts;
    size_t handOvers = 0;
  };
  static constexpr uint32_t kWholeBufferReleased = 0x400;
  BoardGiven boardGiven(const Known& entry, const std::vector<uint8_t>& request) const;
  // What a release may have given the board since before: nothing, its bytes once, or either.
  enum class Given { kNothing, kOnce, kAtMostOnce };
  void checkReleaseGiven(const BoardGiven& before, const Known& entry, const std::vector<uint8_t>& request,
                         Given allowed, const char* what);

  // The device's start count when the harness's thread opened each of the input's files: a session
  // opened before the count moved is stale, and answers the device's reset for every request.
  uint32_t openedAt[kFiles] = {};
};

} // namespace qxdevfuzz
