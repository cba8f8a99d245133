// The device fuzz target's entry points (device_fuzz.h): the harness, made once, and what a run
// reports of it; libFuzzer's entry point and, in its build, the layout-keeping mutator.
#include "device_fuzz.h"

#include "harness.h"

namespace qxdevfuzz {

// Entry points and reports around one shared harness, which the first call builds and later calls
// reuse. LLVMFuzzerTestOneInput hands an input's bytes to its run, and the accessors and
// printCounts read the counters kept at namespace scope. mayRunCostly walks an input's layout
// without running it, taking operation sizes from the harness's table, so it too builds the
// harness if nothing has yet. printCounts sets a flag that the exit handler tests, so the counts
// are not printed a second time at exit.
Harness& harness() {
  static Harness* instance = [] {
    // Never deleted, so references to the harness stay valid through exit handlers and static
    // destruction.
    Harness* made = new Harness();
    // A run without a driver of its own (libFuzzer's) prints the counts when it ends.
    std::atexit([] {
      if (!countsPrinted) printCounts(stderr);
    });
    return made;
  }();
  return *instance;
}

int hangSeconds() { return hangLimit; }

uint64_t inputsRun() { return inputs; }
uint64_t requestsSent() { return sent; }
uint64_t requestsServed() { return served; }
uint64_t restartsRun() { return restarts; }
uint64_t actionsRun() { return actions; }
uint64_t actionsSkipped() { return skipped; }
uint64_t formed() { return formedBits; }

void printCounts(FILE* out) {
  // Set before the null test, so that a call with a null out also silences the report at exit.
  countsPrinted = true;
  if (out == nullptr) return;
  std::fprintf(out, "device fuzz: %llu inputs; actions run (skipped):", static_cast<unsigned long long>(inputs));
  for (int action = 0; action < kActions; ++action) {
    std::fprintf(out, "%s %s %llu (%llu)", action == 0 ? "" : ",", kActionNames[action],
                 static_cast<unsigned long long>(actionRuns[action]), static_cast<unsigned long long>(actionSkips[action]));
  }
  std::fprintf(out, "\ndevice fuzz: lifecycle requests by client (instrument, FPGA session, cooling):");
  static constexpr const char* kClientNames[] = {"first", "second", "third", "stale"};
  // The row is the client in the order of kClientNames; the column is the interface in the order
  // the heading gives.
  for (size_t client = 0; client < 4; ++client) {
    std::fprintf(out, "%s %s %llu/%llu/%llu", client == 0 ? "" : ";", kClientNames[client],
                 static_cast<unsigned long long>(lifecycleRequests[client][0]),
                 static_cast<unsigned long long>(lifecycleRequests[client][1]),
                 static_cast<unsigned long long>(lifecycleRequests[client][2]));
  }
  std::fprintf(out, "\ndevice fuzz: invariants checked past their early return:");
  for (int check = 0; check < kChecks; ++check) {
    std::fprintf(out, "%s %s %llu", check == 0 ? "" : ",", kCheckNames[check],
                 static_cast<unsigned long long>(checkCounts[check].load()));
  }
  // One copy serves this paragraph and the last one below. The arguments must keep the order of
  // the format's placeholders.
  const ListChecks lists = listChecks();
  std::fprintf(out, "\ndevice fuzz: list invariants checked: %llu programs, %llu playbacks, %llu closes (%llu beside "
               "another session's list, %llu of its own list), %llu settings, %llu engine registers (%llu while a list ran), %llu status-check "
               "pools after a list, %llu lists played on the board (%llu run to their end, %llu registers their compile set)\n",
               static_cast<unsigned long long>(lists.programs), static_cast<unsigned long long>(lists.playbacks),
               static_cast<unsigned long long>(lists.closes), static_cast<unsigned long long>(lists.closesBeside),
               static_cast<unsigned long long>(lists.ownCloses), static_cast<unsigned long long>(lists.settings),
               static_cast<unsigned long long>(lists.engineRegisters),
               static_cast<unsigned long long>(lists.engineRegistersBesideList),
               static_cast<unsigned long long>(lists.statusChecks),
               static_cast<unsigned long long>(lists.listsPlayed), static_cast<unsigned long long>(lists.listsRunToEnd),
               static_cast<unsigned long long>(lists.compiledValues));
  const ReplayChecks replays = replayChecks();
  std::fprintf(out,
               "device fuzz: replays compared: %llu inputs, %llu answers, %llu board states, %llu programs "
               "(%llu with writes another client made necessary); judged again afresh: %llu agreed, %llu not started alike\n",
               static_cast<unsigned long long>(replays.inputs), static_cast<unsigned long long>(replays.answers),
               static_cast<unsigned long long>(replays.states), static_cast<unsigned long long>(replays.programs),
               static_cast<unsigned long long>(replays.gained),
               static_cast<unsigned long long>(replays.afreshAgreed),
               static_cast<unsigned long long>(replays.afreshApart));
  std::fprintf(out,
               "device fuzz: answers lost: %llu judged; aborts inside a compile of a session not initiated: %llu; "
               "multimeter configures compared with its converter: %llu; ADC full-scale applies compared with the "
               "chip: %llu; FIFO byte releases compared with the board: %llu\n",
               static_cast<unsigned long long>(checkCounts[kCheckAnswerLost].load()),
               static_cast<unsigned long long>(lists.compileAborts), static_cast<unsigned long long>(lists.meters),
               static_cast<unsigned long long>(lists.fullScales),
               static_cast<unsigned long long>(checkCounts[kCheckReleaseGiven].load()));
  // Pushes a buffered out to its file now, so the report survives if the process aborts later.
  std::fflush(out);
}

bool mayRunCostly(const std::vector<uint8_t>& input) {
  const std::vector<Known>& known = harness().known;
  size_t at = 1;
  if (!input.empty() && (input[0] & kLifecycle) != 0) {
    // Byte 0 gives 1 to kMostRequests steps, and the first starts at byte 1. The walk stops early
    // where fewer than the five header bytes remain: with at 1, a size of 6 is enough and 5 is
    // not.
    for (size_t index = 0; index <= input[0] % kMostRequests && at + 5 <= input.size(); ++index) {
      // Two bytes, low one first, reduced by the table's size so that every value names an entry:
      // 0x34 0x12 reads as 4660 before the remainder. The table must not be empty.
      const Known& entry = known[(input[at] | input[at + 1] << 8) % known.size()];
      const uint8_t action = (input[at + 3] & 0x7F) % kActions, parameter = input[at + 4];
      // The range test relies on the order of the action values: one added after kRouteProgrammed
      // counts as cheap unless excluded here. For kCloseRacing, bits 4 to 6 of the parameter
      // choose the transition: 0x60 gives 6, remainder 0, so cheap; 0x10 gives 1, so not.
      const bool cheap = action == kNoAction || action == kQuiesce || action == kResume ||
                         (action >= kRouteProgrammed && action != kRemoveAndAdd && action != kRequestRacing) ||
                         (action == kCloseRacing && (parameter >> 4 & 7) % 6 == 0) ||
                         (action == kRequestRacing && (parameter >> 4 & 7) % kRacingPairs == 2);
      // An action that is not cheap decides the answer without any mark; only costly requests need
      // both marks.
      if (!cheap) return true;
      if ((input[0] >> 4) == kCostlyMark && (input[at + 2] >> 4) == kCostlyMark && entry.costly) return true;
      // A step without a request has no body. With inSize 16, a step at 1 is followed by one at
      // 22, or at 6 when kNoRequest is set. Reading any other length would misread every later
      // header.
      at += 5 + ((input[at + 3] & kNoRequest) ? 0 : entry.operation.inSize);
    }
    return false;
  }
  // The empty test must come first, as byte 0 is read next. Without the input's own mark no
  // request's mark counts.
  if (input.empty() || (input[0] >> 4) != kCostlyMark) return false;
  const size_t requests = input[0] % kMostRequests + 1;
  for (size_t index = 0; index < requests && at + 3 <= input.size(); ++index) {
    const Known& entry = known[(input[at] | input[at + 1] << 8) % known.size()];
    const uint8_t sizes = input[at + 2];
    // A marked restart counts even when the request's operation is a cheap one.
    if ((sizes >> 4) == kCostlyMark && (entry.costly || (sizes & kRestartAfter))) return true;
    at += 3 + entry.operation.inSize;
  }
  return false;
}

void limitCostly(uint64_t every) {
  costlyEvery = every;
  // Books the share of the inputs already run as spent, so they leave no saved-up allowance: 1050
  // inputs with every 100 gives 10. Zero is replaced by 1 to avoid dividing by zero.
  costlyInputs = inputs / (every == 0 ? 1 : every);
}

bool removeAndCheck() { return harness().removeAndCheck(); }

} // namespace qxdevfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qxdevfuzz::harness().run(data, size);
  return 0;
}

#ifdef QX_DEVICE_FUZZ_LIBFUZZER
// Defined in libFuzzer's runtime, so only a build linked with it can resolve the call.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// Three in four mutations of a lifecycle input keep its layout (format.h's kinds but the splice),
// so that mutated inputs reach the transitions and the other clients as the seeds do; the rest are
// libFuzzer's own. Its cross-over of two lifecycle inputs is the splice.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  if (size > 0 && (data[0] & qxdevfuzz::kLifecycle) != 0 && seed % 4 != 0) {
    const std::vector<uint8_t> mutated = qxdevfuzz::mutateLifecycle(std::vector<uint8_t>(data, data + size), seed);
    // A result too long for the buffer is dropped. data is still unchanged then, so libFuzzer's
    // mutation below starts from the original input.
    if (mutated.size() <= maxSize) {
      std::memcpy(data, mutated.data(), mutated.size());
      return mutated.size();
    }
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                                            uint8_t* out, size_t maxOutSize, unsigned int seed) {
  const std::vector<uint8_t> first(data1, data1 + size1), second(data2, data2 + size2);
  std::vector<uint8_t> mutated = first;
  // Drawn until the splice is among the edits, or a few times.
  for (unsigned int draw = 0; draw < 8 && mutated == first; ++draw) {
    // Each draw starts again from first with the next seed and ends the loop as soon as the result
    // differs. After eight equal draws the output is first itself.
    mutated = qxdevfuzz::mutateLifecycle(first, seed + draw, second);
  }
  // Here a long result is cut rather than dropped: 300 bytes with room for 256 keeps the first
  // 256, possibly ending inside a request.
  const size_t size = std::min(mutated.size(), maxOutSize);
  std::memcpy(out, mutated.data(), size);
  return size;
}
#endif
