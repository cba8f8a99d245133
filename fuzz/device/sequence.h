// The sequence input's runner: one session of each interface the input's requests name, its
// requests in order with a restart after a marked one, its close, and the heap at its end against
// the baseline (heapBaseline, rig.h) that partition operations, settling setters, resets and
// reprogramming move. Uses the judges (judges.h) and everything below them; the lifecycle input's
// parts (step_request, actions, lifecycle) stand beside it on the same judges, a virtual base.
#pragma once

#include "judges.h"

namespace qxdevfuzz {

// What a sequence's requests touched that moves the heap's baseline.
struct Touched {
  bool partition = false;
  bool repeated = false;
  bool reset = false;
};

class Sequences : public virtual Judges {
protected:
  void runSequence(const uint8_t* data, size_t size);
  // One session of the sequence over the arena as it stands, with the checks after each request
  // and after the close; the heap is left to the caller.
  Touched session(const std::vector<Pending>& pending);

  // Costly requests the input ran (its repeat runs them too).
  int costlyRequests = 0;
};

} // namespace qxdevfuzz
