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

  // The device's start count when the harness's thread opened each of the input's files: a session
  // opened before the count moved is stale, and answers the device's reset for every request.
  uint32_t openedAt[kFiles] = {};
};

} // namespace qxdevfuzz
