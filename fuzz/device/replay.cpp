// The replay judge's runs of a lifecycle input and their comparisons (replay.h).
#include "replay.h"

#include "program_effect.h"

#include <unordered_map>

namespace qxdevfuzz {
namespace {

ReplayChecks replayCounts;

// A step of the input as the runner reads it: where its header and request lie.
struct StepSpan {
  size_t at;        // its header
  size_t request;   // its request's bytes (0 without one)
  uint8_t client;   // as its sizes name it
  uint8_t action;
  uint8_t parameter;
  bool hasRequest;
  const char* name; // its operation
  uint8_t interface;
};

uint8_t byteAt(const uint8_t* data, size_t size, size_t index) { return index < size ? data[index] : 0; }

// What a run showed the judge.
struct Run {
  uint64_t device;  // the device's starts and generation at its start (bits 16-63, as the log's)
  BoardState start;
  ReplayLog log;
  BoardState end;
};

// How a request sent inside its client's compile, in its session's list-mode context, is replayed
// without the compile.
enum class InCompile {
  kDropped, // the compile's own: what it does goes into the list, or stays the session's
  kKept,    // the device's, sent in every run: a reservation client and its reservations
  kUnjudged // neither dropped nor kept gives the run without the compile: the input is not judged
};
InCompile inCompileRequest(const char* name) {
  // A reservation client and what it reserves are the device's arbitration, alike inside a compile
  // and outside it (no register is written); the compile's own requests may be refused by them.
  if (std::strncmp(name, "reservation_", 12) == 0) return InCompile::kKept;
  // A route's identifiers and reservations are the device's while its programming goes into the
  // list; a platform request reaches the flash, the sensors and the subsystems through registers the
  // list may record; the framework's instruction target writes around the shadows: dropped, the
  // device's part is missing from the replay, kept, the list's part reaches the hardware.
  static constexpr const char* kDeviceWide[] = {"routing_", "rfplat_", "ifw_"};
  for (const char* prefix : kDeviceWide) {
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return InCompile::kUnjudged;
  }
  if (std::strncmp(name, "listmode_", 9) != 0) return InCompile::kDropped;
  // A list's initiate, abort, settings or rebind are the list engine's and a playback's.
  static constexpr const char* kCompiles[] = {"listmode_startCommitSnooping", "listmode_stopCommitSnooping",
                                             "listmode_setListStepUnderCompile", "listmode_waitForListTrigger",
                                             "listmode_generateListEvent", "listmode_readyForListTrigger",
                                             "listmode_getBufferSizeInElements", "listmode_getBufferContents"};
  for (const char* compiles : kCompiles) {
    if (std::strcmp(name, compiles) == 0) return InCompile::kDropped;
  }
  return InCompile::kUnjudged;
}

// The actions a replay sends as the input does, in every run: those of the harness's thread that do
// the same whether or not a compile ran before them. Left out: a quiesce that pauses the gate (the
// requests after it wait on threads of their own), the racing and parked actions but an unheld
// close, the notifier's calls on two threads, a failing allocation (the compile's allocations
// move the one that fails), and a list compile that sends a direct request too.
bool replayedAction(uint8_t action, uint8_t parameter, bool hasRequest) {
  switch (action) {
    case kNoAction:
    case kResetRequest:
    case kShutdown:
    case kResume:
    case kPowerDown:
    case kPowerUp:
    case kStop:
    case kStart:
    case kRouteProgrammed:
    case kRemoveAndAdd:
    case kRaiseIrqs:
      return true;
    case kQuiesce:
      return (parameter & 3) < 2;
    case kNotifier:
      return (parameter >> 6) == 0;
    case kListCompiled:
      // Not the one that commits the ADC's offset directly before its compile.
      return (parameter & 1) == 0;
    case kPark:
      // A session's close, not held: it ends before the next step.
      return !hasRequest && (parameter & 0x0F) == 0;
    default:
      return false;
  }
}

// The other clients' direct requests the run without them leaves out after a compile opened: not
// their list-mode requests (another session's compile on the same list engine may take its
// resources) nor their reservations (the compile's requests may be refused by them).
bool otherClientsDirect(const char* name) {
  return std::strncmp(name, "listmode_", 9) != 0 && std::strncmp(name, "reservation_", 12) != 0;
}

// Whether two runs' actions ran alike: the device's state and gate at each step's end the same, and
// as many starts and generations on from each run's start.
bool ranAlike(const Run& one, const Run& other) {
  if (!one.log.settled || !other.log.settled || one.log.devices.size() != other.log.devices.size()) return false;
  for (size_t step = 0; step < one.log.devices.size(); ++step) {
    const uint64_t a = one.log.devices[step], b = other.log.devices[step];
    if ((a & 0xFFFF) != (b & 0xFFFF) || (a >> 16) - (one.device >> 16) != (b >> 16) - (other.device >> 16)) return false;
  }
  return true;
}

// The step of the first request the two runs sent alike (the same step and operation, in order)
// but over other caller memory; SIZE_MAX where none was.
size_t firstMemoryApart(const std::vector<const ReplayAnswer*>& one, const std::vector<const ReplayAnswer*>& other) {
  for (size_t index = 0; index < one.size() && index < other.size(); ++index) {
    const ReplayAnswer& a = *one[index];
    const ReplayAnswer& b = *other[index];
    if (a.step == b.step && std::strcmp(a.name, b.name) == 0 && a.memory != b.memory) return a.step;
  }
  return SIZE_MAX;
}

std::string describeAnswer(const ReplayAnswer& answer) {
  char text[200];
  std::snprintf(text, sizeof text, "call %d, %u bytes, status %d, response digest %#llx", answer.call, answer.bytes,
                answer.status, static_cast<unsigned long long>(answer.digest));
  return text;
}

} // namespace

ReplayChecks replayChecks() { return replayCounts; }

void Replays::runReplayed(const uint8_t* data, size_t size) {
  // The steps; judged only where every one's action is one the replays send alike, and a compile
  // may open.
  std::vector<StepSpan> spans;
  bool judged = size > 0;
  bool compiles = false;
  size_t at = 1;
  for (int index = 0; judged && index <= data[0] % kMostRequests; ++index) {
    const Known& entry = known[(byteAt(data, size, at) | byteAt(data, size, at + 1) << 8) % known.size()];
    StepSpan span{at, 0, static_cast<uint8_t>(clientOf(byteAt(data, size, at + 2) & 0x0F)),
                  static_cast<uint8_t>((byteAt(data, size, at + 3) & 0x7F) % kActions), byteAt(data, size, at + 4),
                  (byteAt(data, size, at + 3) & kNoRequest) == 0, entry.operation.name, entry.interface};
    at += 5;
    if (span.hasRequest) {
      span.request = at;
      at += entry.operation.inSize;
    }
    judged = replayedAction(span.action, span.parameter, span.hasRequest);
    compiles = compiles || span.action == kListCompiled ||
               (span.hasRequest && std::strcmp(span.name, "listmode_startCommitSnooping") == 0);
    spans.push_back(span);
  }
  if (!judged || !compiles) {
    runLifecycle(data, size);
    return;
  }
  // Each run meets the costly budget as the first did.
  const uint64_t costlyBefore = costlyInputs;
  const auto runOnce = [&](const std::vector<uint8_t>& input, Run& run) {
    costlyInputs = costlyBefore;
    board->personality().clearPending();
    // A read of the signature register moves its sequence on: each run reads it from its start.
    board->personality().restartSignature();
    abortLeft = false;
    run.device = uint64_t{device->getStartCount()} << 16 | uint64_t{device->getGeneration()} << 40;
    run.start = boardState(*board);
    replayLog().start(*board);
    runLifecycle(input.data(), input.size());
    replayLog().stop();
    run.log = replayLog();
    run.end = boardState(*board);
  };
  // The input with some steps' requests or actions left out (their requests' bytes too).
  const auto without = [&](const std::vector<bool>& request, const std::vector<bool>& action) {
    std::vector<uint8_t> out{data[0]};
    for (size_t index = 0; index < spans.size(); ++index) {
      const StepSpan& span = spans[index];
      for (size_t byte = 0; byte < 5; ++byte) out.push_back(byteAt(data, size, span.at + byte));
      if (action[index]) out[out.size() - 2] &= kNoRequest; // no action
      if (!span.hasRequest) continue;
      if (request[index]) {
        out[out.size() - 2] |= kNoRequest;
        continue;
      }
      const Known& entry = known[(out[out.size() - 5] | out[out.size() - 4] << 8) % known.size()];
      for (size_t byte = 0; byte < entry.operation.inSize; ++byte) out.push_back(byteAt(data, size, span.request + byte));
    }
    if (at < size) out.insert(out.end(), data + at, data + size);
    return out;
  };
  const std::vector<uint8_t> input(data, data + size);

  // What the replays leave out, as the input's steps foretell it and as a run's answers show it: the
  // compiling clients' requests inside their compiles (and the lists compiled), and the other
  // clients' direct requests after the first compile opened.
  struct Plan {
    std::vector<bool> request, action, others;
    bool compiler[4] = {false, false, false, false};
    int first = -1;     // the client whose compile opened first
    int openedAt = -1;  // the step it opened in
    bool separable = true;
    bool operator==(const Plan& other) const {
      return request == other.request && action == other.action && others == other.others && first == other.first &&
             openedAt == other.openedAt;
    }
  };
  const auto listContext = [](const Known& entry) {
    const char* level = entry.record->level;
    return (level[0] >= '0' && level[0] <= '4' && std::strstr(level, "no list") == nullptr) ||
           std::strncmp(level, "by ", 3) == 0;
  };
  const auto foretold = [&] {
    Plan plan;
    plan.request.assign(spans.size(), false);
    plan.action.assign(spans.size(), false);
    plan.others.assign(spans.size(), false);
    bool open[3] = {false, false, false};
    int openedAt[3] = {-1, -1, -1};
    std::vector<bool> inCompile(spans.size(), false);
    for (size_t index = 0; index < spans.size(); ++index) {
      const StepSpan& span = spans[index];
      const Known& entry = known[(byteAt(data, size, span.at) | byteAt(data, size, span.at + 1) << 8) % known.size()];
      if (span.hasRequest && span.client < 3 && entry.interface == 0) {
        bool& compiling = open[span.client];
        if (!compiling && std::strcmp(span.name, "listmode_startCommitSnooping") == 0) {
          compiling = true;
          if (openedAt[span.client] < 0) openedAt[span.client] = static_cast<int>(index);
        }
        inCompile[index] = compiling;
        plan.request[index] = compiling && listContext(entry) && inCompileRequest(span.name) != InCompile::kKept;
        if (compiling && std::strcmp(span.name, "listmode_stopCommitSnooping") == 0) compiling = false;
      }
      if (span.action == kListCompiled) {
        if (!open[0] && openedAt[0] < 0) openedAt[0] = static_cast<int>(index);
        open[0] = true;
        plan.action[index] = true;
      }
      // A close of a client's instrument session ends its compile; a removal, every client's.
      if (span.action == kPark && span.client < 3 && span.interface == 0) open[span.client] = false;
      if (span.action == kRemoveAndAdd) open[0] = open[1] = open[2] = false;
    }
    for (int client = 0; client < 3; ++client) {
      plan.compiler[client] = openedAt[client] >= 0;
      if (openedAt[client] >= 0 && (plan.first < 0 || openedAt[client] < plan.openedAt)) {
        plan.first = client;
        plan.openedAt = openedAt[client];
      }
    }
    for (size_t index = plan.openedAt < 0 ? spans.size() : static_cast<size_t>(plan.openedAt) + 1; index < spans.size();
         ++index) {
      plan.others[index] = spans[index].hasRequest && spans[index].client != plan.first && !inCompile[index] &&
                           otherClientsDirect(spans[index].name);
    }
    return plan;
  };
  const auto shown = [&](const ReplayLog& log) {
    Plan plan;
    plan.request.assign(spans.size(), false);
    plan.action.assign(spans.size(), false);
    plan.others.assign(spans.size(), false);
    for (int client = 0; client < 3; ++client) {
      plan.compiler[client] = log.opened[client] >= 0;
      if (log.opened[client] >= 0 && (plan.first < 0 || log.opened[client] < plan.openedAt)) {
        plan.first = client;
        plan.openedAt = log.opened[client];
      }
    }
    // Each step's answers: its request's first (when it sent one), then its action's.
    std::vector<const ReplayAnswer*> requestOf(spans.size(), nullptr);
    for (size_t index = 0; index < log.answers.size(); ++index) {
      const ReplayAnswer& answer = log.answers[index];
      if (answer.step >= spans.size()) continue;
      const StepSpan& span = spans[answer.step];
      const bool isRequest = (index == 0 || log.answers[index - 1].step != answer.step) && span.hasRequest &&
                             answer.client == span.client && std::strcmp(answer.name, span.name) == 0;
      if (isRequest) requestOf[answer.step] = &answer;
      if (!isRequest && answer.inCompile && span.action == kListCompiled) plan.action[answer.step] = true;
      // A compile that takes what neither stays its own nor is the device's alike without it, or a
      // client refused a compile another may have held, cannot be told apart from the hardware's
      // place.
      if (answer.inCompile && answer.interface == 0 && answer.listContext &&
          inCompileRequest(answer.name) == InCompile::kUnjudged) {
        plan.separable = false;
      }
      // A compiling client's request after its compile opened, outside it, on the session the
      // compile was on: it may use what the compile bound (a fresh session after its close uses
      // nothing of it).
      if (plan.compiler[answer.client] && answer.interface == 0 && !answer.inCompile && !answer.afterClose &&
          static_cast<int32_t>(answer.step) > log.opened[answer.client]) {
        plan.separable = false;
      }
      if (!plan.compiler[answer.client] && answer.call == 0 && answer.hasStatus && answer.status < 0 &&
          std::strcmp(answer.name, "listmode_startCommitSnooping") == 0) {
        plan.separable = false;
      }
    }
    for (size_t index = 0; index < spans.size(); ++index) {
      const ReplayAnswer* request = requestOf[index];
      if (request == nullptr) continue;
      plan.request[index] = plan.compiler[request->client] && request->interface == 0 && request->inCompile &&
                            request->listContext && inCompileRequest(request->name) != InCompile::kKept;
      plan.others[index] = plan.openedAt >= 0 && static_cast<int>(index) > plan.openedAt &&
                           request->client != plan.first && !request->inCompile && otherClientsDirect(request->name);
    }
    return plan;
  };
  const Plan plan = foretold();
  bool dropsAny = false;
  for (size_t index = 0; index < spans.size(); ++index) dropsAny = dropsAny || plan.request[index] || plan.action[index];
  if (plan.first < 0 || !dropsAny) {
    runLifecycle(data, size);
    return;
  }
  // Without the compiles, the input, and without the compiles again: the input and the replay it is
  // compared with each start after a run that did to the hardware what they do.
  Run bare, again, bareAgain;
  runOnce(without(plan.request, plan.action), bare);
  runOnce(input, again);
  // An input whose compiles opened, closed or took requests otherwise than its steps foretold, or
  // took what is not theirs alone, is not judged.
  const Plan ran = shown(again.log);
  if (!ran.separable || !(ran == plan)) return;
  // A broken rule names the input's own steps, not a replay's.
  const auto steps = running;
  runOnce(without(plan.request, plan.action), bareAgain);
  running = steps;
  // Each run's actions must have run alike (the device's state, starts and generation at each step's
  // end the same), each ended before the next step.
  if (!ranAlike(again, bareAgain)) return;
  const bool* compiler = plan.compiler;
  ++replayCounts.inputs;
  // The rule a pair of runs breaks and how, the first found; an empty rule where they agree. The
  // pair: the input's run and the run without the compiles, each after the run before it.
  struct Finding {
    const char* rule = nullptr;
    std::string detail;
  };
  const auto judgePair = [&](const Run& again, const Run& bareAgain, const Run& bare, bool count) -> Finding {
    size_t cutoff = spans.size();
    for (size_t step = 0; step < spans.size(); ++step) {
      const bool ran = (step < bareAgain.log.listRan.size() && bareAgain.log.listRan[step]) ||
                       (step < again.log.listRan.size() && again.log.listRan[step]);
      if (ran) {
        cutoff = step;
        break;
      }
    }
    // The two compared start where the run before each left the board: apart only where the input
    // with the compiles left it otherwise than the one without them (or the first replay's start was
    // not yet what the input leaves): said with a difference found.
    const std::string apart = again.start == bareAgain.start
                                  ? ""
                                  : "; they started apart: the input with the compile left the board otherwise than "
                                    "the replay without it before it (" + again.end.difference(bare.end) + ")";
    // The direct clients' answers, in order.
    std::vector<const ReplayAnswer*> direct[2];
    for (int which = 0; which < 2; ++which) {
      for (const ReplayAnswer& answer : (which == 0 ? again : bareAgain).log.answers) {
        if (!compiler[answer.client] && answer.step < cutoff) direct[which].push_back(&answer);
      }
    }
    // The comparison ends too at a direct client's request sent over other caller memory here than
    // there: a request left out of one run wrote what it points at (a compile's fetch of its program
    // over the path another client then binds with).
    // The caller's memory is the user's, not the device's: every client of the harness shares one
    // arena, and the driver answers what it reads there.
    const size_t before = cutoff;
    cutoff = std::min(cutoff, firstMemoryApart(direct[0], direct[1]));
    if (cutoff < before) {
      formedBits |= kFormedReplayMemoryApart;
      for (std::vector<const ReplayAnswer*>& answers : direct) {
        while (!answers.empty() && answers.back()->step >= cutoff) answers.pop_back();
      }
    }
    for (size_t index = 0; index < std::max(direct[0].size(), direct[1].size()); ++index) {
      const ReplayAnswer* with = index < direct[0].size() ? direct[0][index] : nullptr;
      const ReplayAnswer* alone = index < direct[1].size() ? direct[1][index] : nullptr;
      if (count) {
        ++replayCounts.answers;
        formedBits |= kFormedReplayJudged;
      }
      if (with != nullptr && alone != nullptr && std::strcmp(with->name, alone->name) == 0 &&
          with->call == alone->call && with->bytes == alone->bytes && with->status == alone->status &&
          with->digest == alone->digest) {
        continue;
      }
      const ReplayAnswer* named = with != nullptr ? with : alone;
      const std::string detail = "step " + std::to_string(named->step) + ", client " + std::to_string(named->client) +
                                 ", " + named->name + ": with the compile " +
                                 (with != nullptr ? describeAnswer(*with) : std::string("no answer")) +
                                 "; without it " +
                                 (alone != nullptr ? describeAnswer(*alone) : std::string("no answer")) + apart;
      return {"a direct client's request answered otherwise with another client's compile between its requests",
              detail};
    }
    // The board's state at each step's end, and at the input's end. A place that changed on the card
    // in a step whose request or list compile the replay left out, in the input's run only, was
    // written by the compile (a map its list does not take in: the hardware's by the rule of the
    // records, so the runs without the compile hold another value there): it is the compile's from
    // that step on, and not compared. A step whose request ran on the harness's thread before its
    // action (a reset, a power change, a stop) counts too: the action acts on both runs alike, so a
    // place it left as it was in the run without the compile and that changed in the input's run was
    // the request's (such an action's own fault with a compile open shows at the steps after it). The
    // notifier's calls on the harness's thread follow the request as a reset does; racing the request
    // (their last mode) they do not.
    const auto requestFirst = [](uint8_t action, uint8_t parameter) {
      return action != kPark && action != kRequestRacing && action != kRacingRequest && action != kCloseRacing &&
             !(action == kNotifier && (parameter >> 6) == 3);
    };
    // The places so reached. An action may change which places the board holds (a shutdown's
    // recovery, a reload): the four states are matched by place then.
    std::set<uint64_t> reached;
    for (size_t step = 0; step < cutoff && step < again.log.states.size() && step < bareAgain.log.states.size();
         ++step) {
      const BoardState& before = step == 0 ? again.start : again.log.states[step - 1];
      const BoardState& after = again.log.states[step];
      const BoardState& aloneBefore = step == 0 ? bareAgain.start : bareAgain.log.states[step - 1];
      const BoardState& aloneAfter = bareAgain.log.states[step];
      if (plan.request[step] && requestFirst(spans[step].action, spans[step].parameter)) {
        const size_t size = after.words.size();
        if (before.words.size() == size && aloneBefore.words.size() == size && aloneAfter.words.size() == size) {
          for (size_t index = 0; index < size; ++index) {
            if (before.words[index].second != after.words[index].second &&
                aloneBefore.words[index].second == aloneAfter.words[index].second) {
              reached.insert(after.words[index].first);
            }
          }
        } else {
          const auto byPlace = [](const BoardState& state) {
            std::unordered_map<uint64_t, uint64_t> out;
            for (const auto& [place, word] : state.words) out.emplace(place, word);
            return out;
          };
          const auto was = byPlace(before), aloneWas = byPlace(aloneBefore), aloneIs = byPlace(aloneAfter);
          for (const auto& [place, word] : after.words) {
            const auto found = was.find(place), aloneFound = aloneWas.find(place), aloneNow = aloneIs.find(place);
            if (found == was.end() || aloneFound == aloneWas.end() || aloneNow == aloneIs.end()) continue;
            if (found->second != word && aloneFound->second == aloneNow->second) reached.insert(place);
          }
        }
      }
      // Such a place is still the direct clients' too: a step of a direct request alone, sent in both
      // runs, that changed it in the run without the compile must leave the bits it changed there alike
      // in the input's run (a write lost, or skipped as unchanged where the card held the compile's
      // value, shows); the compile's other bits of the word stay its own.
      std::string rewritten;
      if (!plan.request[step] && spans[step].hasRequest && spans[step].action == kNoAction &&
          aloneBefore.words.size() == after.words.size() && aloneAfter.words.size() == after.words.size()) {
        for (size_t index = 0; index < after.words.size() && rewritten.empty(); ++index) {
          const uint64_t bits = aloneBefore.words[index].second ^ aloneAfter.words[index].second;
          if (reached.count(after.words[index].first) == 0 || bits == 0) continue;
          BoardState here, there;
          here.words.emplace_back(after.words[index].first, after.words[index].second & bits);
          there.words.emplace_back(aloneAfter.words[index].first, aloneAfter.words[index].second & bits);
          rewritten = here.difference(there);
          if (!rewritten.empty()) rewritten += " (the bits the step's direct request wrote without the compile)";
        }
      }
      if (count) {
        ++replayCounts.states;
        formedBits |= kFormedReplayJudged;
      }
      const std::string difference =
          !rewritten.empty() ? rewritten
                             : again.log.states[step].difference(bareAgain.log.states[step], &again.start,
                                                                 &bareAgain.start, &reached);
      if (difference.empty()) continue;
      const std::string detail = "after step " + std::to_string(step) + " (" + kActionNames[spans[step].action] +
                                 ", " + (spans[step].hasRequest ? spans[step].name : "-") +
                                 "), with the compile here and without it there: " + difference + apart;
      return {"the board's state differs with another client's compile between a direct client's requests", detail};
    }
    if (cutoff == spans.size()) {
      if (count) ++replayCounts.states;
      const std::string difference = again.end.difference(bareAgain.end, &again.start, &bareAgain.start, &reached);
      if (!difference.empty()) {
        const std::string detail =
            "at the input's end, with the compile here and without it there: " + difference + apart;
        return {"the board's state differs with another client's compile between a direct client's requests", detail};
      }
    }
    return {};
  };
  Finding finding = judgePair(again, bareAgain, bare, true);
  // The pair started after runs that may have left the driver's records apart (a record rebuilt
  // empty before one, filled before the other), which the board does not show. So a pair that breaks
  // the rule runs once more, each on a device brought back afresh after the run without the
  // compiles, and only a pair that starts from the same board there judges. Where the reload keeps
  // the board apart (the ADC chip), the first pair judges only if it started from the same board.
  if (finding.rule != nullptr) {
    Run freshBare, freshAgain, freshBareBefore, freshBareAgain;
    restart();
    runOnce(without(plan.request, plan.action), freshBare);
    runOnce(input, freshAgain);
    restart();
    runOnce(without(plan.request, plan.action), freshBareBefore);
    runOnce(without(plan.request, plan.action), freshBareAgain);
    running = steps;
    const bool fresh = ranAlike(freshAgain, again) && ranAlike(freshBareAgain, freshAgain) &&
                       freshAgain.start == freshBareAgain.start && shown(freshAgain.log) == plan;
    if (fresh) {
      finding = judgePair(freshAgain, freshBareAgain, freshBare, false);
      if (finding.rule == nullptr) ++replayCounts.afreshAgreed;
    } else if (!(again.start == bareAgain.start)) {
      formedBits |= kFormedReplayStartsApart;
      ++replayCounts.afreshApart;
      finding = {};
    }
  }
  if (finding.rule != nullptr) broken(finding.rule, finding.detail.c_str());


  // The first compile's program without the other clients' direct requests after it opened (their
  // own compiles and list-mode requests stay: another session's compile on the same list engine may
  // take its resources), after a run without the compiles as the input's was. Judged only when it
  // starts from the board the input's run started from: a commit writes into its list what differs
  // from what the card holds, so the same requests compile otherwise over another start (the input's
  // own direct requests may have left the card so for the run after it).
  bool othersAfter = false;
  for (size_t index = 0; index < spans.size(); ++index) othersAfter = othersAfter || plan.others[index];
  if (!othersAfter) return;
  const int compile = plan.first;
  const std::vector<uint8_t> othersLeftOut = without(plan.others, std::vector<bool>(spans.size(), false));
  Run alone;
  runOnce(othersLeftOut, alone);
  running = steps;
  if (alone.log.opened[compile] != plan.openedAt || !ranAlike(alone, again) || !(alone.start == again.start)) return;
  // The first step where the two programs differ, said; empty where they agree.
  const auto programsDiffer = [&](const Run& with, const Run& bare, bool count) -> std::string {
    // Up to the compile's first request sent over caller memory another client's left-out request
    // wrote otherwise.
    std::vector<const ReplayAnswer*> compiled[2];
    for (int which = 0; which < 2; ++which) {
      for (const ReplayAnswer& answer : (which == 0 ? with : bare).log.answers) {
        if (answer.client == compile) compiled[which].push_back(&answer);
      }
    }
    const size_t programsUntil = std::min(spans.size(), firstMemoryApart(compiled[0], compiled[1]));
    if (programsUntil < spans.size()) formedBits |= kFormedReplayMemoryApart;
    // Up to the first left-out request both runs sent the same requests over the same board: a
    // program that differs there comes from the driver's own records of what it wrote, which the
    // runs before each left otherwise, not from another client. Those two runs are not compared.
    size_t firstLeftOut = spans.size();
    for (size_t index = 0; index < spans.size() && firstLeftOut == spans.size(); ++index) {
      if (plan.others[index]) firstLeftOut = index;
    }
    const auto& programsWith = with.log.programs;
    const auto& programsBare = bare.log.programs;
    for (size_t step = static_cast<size_t>(plan.openedAt); step < firstLeftOut && step < programsUntil; ++step) {
      if (step >= programsWith.size() || step >= programsBare.size()) return "";
      const auto one = programsWith[step].find(static_cast<uint8_t>(compile));
      const auto other = programsBare[step].find(static_cast<uint8_t>(compile));
      const bool oneEnd = one == programsWith[step].end(), otherEnd = other == programsBare[step].end();
      if (oneEnd != otherEnd || (!oneEnd && one->second != other->second)) {
        formedBits |= kFormedReplayProgramsApart;
        return "";
      }
    }
    // The places where the other clients' direct requests left the card otherwise than the run
    // without them, up to each step.
    std::set<uint64_t> reached;
    for (size_t step = static_cast<size_t>(plan.openedAt); step < programsUntil; ++step) {
      if (step >= programsWith.size() || step >= programsBare.size()) break;
      const bool stated = step < with.log.states.size() && step < bare.log.states.size();
      if (stated) {
        std::unordered_map<uint64_t, uint64_t> bareCard;
        for (const auto& [place, word] : bare.log.states[step].words) bareCard.emplace(place, word);
        for (const auto& [place, word] : with.log.states[step].words) {
          const auto found = bareCard.find(place);
          if (found != bareCard.end() && found->second != word) {
            reached.insert(place);
          }
        }
      }
      const auto one = programsWith[step].find(static_cast<uint8_t>(compile));
      const auto other = programsBare[step].find(static_cast<uint8_t>(compile));
      const bool oneEnd = one == programsWith[step].end(), otherEnd = other == programsBare[step].end();
      if (oneEnd && otherEnd) continue;
      if (count) {
        ++replayCounts.programs;
        formedBits |= kFormedReplayProgram;
      }
      if (!oneEnd && !otherEnd && one->second == other->second) continue;
      std::string detail = "client " + std::to_string(compile) + ", after step " + std::to_string(step) + ": ";
      if (oneEnd || otherEnd) {
        detail += oneEnd ? "no program with the others' requests" : "no program without the others' requests";
        return detail;
      }
      // Judged by what it does, over the card the run without the others' requests shows there.
      const std::string effect = stated ? programEffectDiffers(one->second, other->second, bare.log.states[step].words, reached)
                                        : "no board state to judge it by";
      if (effect.empty()) {
        if (count) ++replayCounts.gained;
        continue;
      }
      detail += effect + "; ";
      const std::vector<uint64_t>& a = one->second;
      const std::vector<uint64_t>& b = other->second;
      size_t first = 0;
      while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
      char text[160];
      std::snprintf(text, sizeof text, "%zu words with the others' requests, %zu without; first difference at word %zu",
                    a.size(), b.size(), first);
      detail += text;
      if (first < a.size() && first < b.size()) {
        std::snprintf(text, sizeof text, " (%#llx with, %#llx without)", static_cast<unsigned long long>(a[first]),
                      static_cast<unsigned long long>(b[first]));
        detail += text;
      }
      return detail;
    }
    return "";
  };
  if (programsDiffer(again, alone, true).empty()) return;
  // The same board is not the same start: a commit writes into its list what differs from the
  // driver's record of what it wrote, and the runs before these two left those records otherwise (a
  // configure rebuilt a component with an empty record, a direct request since filled it). So the
  // two run once more, each on a device brought back afresh and after the run without the compiles,
  // and only a difference there breaks the rule.
  const auto fromAfresh = [&](const std::vector<uint8_t>& replayed, Run& run) {
    restart();
    Run before;
    runOnce(without(plan.request, plan.action), before);
    runOnce(replayed, run);
    running = steps;
  };
  Run withOthers, othersOut;
  fromAfresh(input, withOthers);
  fromAfresh(othersLeftOut, othersOut);
  if (withOthers.log.opened[compile] != plan.openedAt || othersOut.log.opened[compile] != plan.openedAt ||
      !ranAlike(withOthers, again) || !ranAlike(othersOut, withOthers) || !(othersOut.start == withOthers.start)) {
    return;
  }
  const std::string detail = programsDiffer(withOthers, othersOut, false);
  if (!detail.empty()) broken("a compile's program differs with other clients' requests after it opened", detail.c_str());
}

} // namespace qxdevfuzz
