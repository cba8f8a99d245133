// The device fuzz target's seed corpus: a seed for
// every family of the three interfaces (every operation at its exact size and one byte off, on a
// fresh and on the stale session; counts 0, 1, 2, 3 and huge; instances 0 to 3, 8 and 9; caller
// memory holding each IQ component's id or component records, register-map and descriptor names;
// the caller's error; each family's binding with every element path, then each of its operations
// bound; a list compile made of requests; marked resets, downloads and restarts; the lifecycle
// seeds, named by the order each forms.
#include "seeds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "device_fuzz.h"
#include "replay_seeds.h"
#include "support/personality_request.h"

namespace qxdevfuzz::seeds {

std::vector<std::string> seedNames;
std::vector<uint64_t> seedForms;

namespace {
using qxdevfuzz::Request;

void put(std::vector<uint8_t>& bytes, int32_t offset, uint16_t size, uint64_t value) {
  if (offset >= 0 && static_cast<size_t>(offset) + size <= bytes.size()) std::memcpy(&bytes[offset], &value, size);
}

// Sets the request's field of that name, when it has one (the offset is looked up before the size
// is read).
void putField(Request& request, const char* field, uint64_t value) {
  uint16_t size = 0;
  const int32_t offset = qxdevfuzz::fieldOffset(request.operation, field, &size);
  put(request.bytes, offset, size, value);
}

// Caller memory: the IQ components' ids as words; switch, common-mode and sample-count records of
// each component kind; a settling record.
std::vector<std::vector<uint8_t>> arenas() {
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> ids;
  for (uint32_t id : {256u, 259u, 261u, 264u, 265u, 266u, 267u, 268u, 8u, 4u, 7u}) {
    for (int byte = 0; byte < 4; ++byte) ids.push_back(static_cast<uint8_t>(id >> (8 * byte)));
  }
  out.push_back(ids);
  for (uint16_t kind : {0x80, 0x201, 0x400, 0x40, 1}) {
    std::vector<uint8_t> records;
    for (uint8_t index : {0, 1, 12, 13, 31, 0x66}) {
      // {ComponentUID, word} and {word, ComponentUID}, both 8 bytes.
      const uint8_t uid[4] = {static_cast<uint8_t>(kind), static_cast<uint8_t>(kind >> 8), index, 0};
      records.insert(records.end(), uid, uid + 4);
      records.insert(records.end(), {0xFF, 0, 0, 0, 0x01, 0, 0, 0});
      records.insert(records.end(), uid, uid + 4);
    }
    out.push_back(records);
  }
  out.push_back({});
  return out;
}

// Element paths the binding requests take ({UID, instance} words): the engines, their list engines
// and their DSP blocks, and one that names nothing.
struct Path {
  const char* family; // the family that binds it, "" for any
  std::vector<std::pair<uint16_t, uint8_t>> elements;
};
const std::vector<Path>& paths() {
  static const std::vector<Path> list = {
      {"trig", {{2400, 0}, {2402, 0}}},
      {"trig", {{2401, 0}, {2403, 0}}},
      {"timer", {{2405, 0}}},
      {"zelksync", {{2400, 0}}},
      {"zelksync", {{2401, 0}}},
      {"listmode", {{2400, 0}, {2404, 0}}},
      {"listmode", {{2401, 0}, {2404, 0}}},
      {"resampler", {{2400, 0}, {1620, 0}, {1617, 0}}},
      {"equalizer", {{2400, 0}, {1620, 0}, {1615, 0}}},
      {"equalizer", {{2401, 0}, {1620, 0}, {1615, 0}}},
      {"freqshift", {{2400, 0}, {1620, 0}, {1616, 0}}},
      {"digitalgain", {{2400, 0}, {1620, 0}, {1613, 0}}},
      {"digitaloffset", {{2400, 0}, {1620, 0}, {1614, 0}}},
      {"impairments", {{2401, 0}, {1620, 0}, {1618, 0}}},
      {"iqDataTrigger", {{2401, 0}, {1620, 0}, {1619, 0}}},
      {"calindsp", {{2400, 0}, {1620, 0}, {1682, 0}}},
      {"caloutdsp", {{2400, 0}, {1620, 0}, {1682, 0}}},
      {"", {{2400, 0}, {1620, 0}, {1699, 7}}},
      {"", {{2400, 3}}},
      // The ADC chip's FIR filter and digital offset, blocks of the acquisition engine's baseband.
      {"equalizer", {{2401, 0}, {1699, 0}, {1701, 0}}},
      {"digitaloffset", {{2401, 0}, {1699, 0}, {1701, 0}}},
  };
  return list;
}

std::vector<uint8_t> pathBytes(const Path& path) {
  std::vector<uint8_t> out;
  for (const auto& [uid, instance] : path.elements) {
    out.insert(out.end(), {static_cast<uint8_t>(uid), static_cast<uint8_t>(uid >> 8), instance, 0});
  }
  return out;
}

// The family prefix of an operation's name.
std::string familyOf(const char* name) {
  const char* underscore = std::strchr(name, '_');
  return underscore == nullptr ? std::string(name) : std::string(name, underscore - name);
}

// A family's binding request: the one that puts a context into the session.
bool binds(const char* name) {
  return std::strstr(name, "_setSessionContext") != nullptr || std::strstr(name, "_setContext") != nullptr ||
         std::strcmp(name, "reservation_setDescriptor") == 0 || std::strcmp(name, "ifw_selectTarget") == 0 ||
         std::strcmp(name, "visapxipluginapalcodegen_initialize") == 0;
}

// Names user mode gives: register maps, reservation descriptors, a routing topography.
const char* const kNames[] = {"CoreBasebandEndpoint_Ver1.0.0a20081713", "RoutingRegs", "CoreBasebandEndpoint", "client", ""};

using qxdevfuzz::Step;


// A step that sends no request.
Step act(uint8_t action, uint8_t parameter = 0) {
  return Step{Request{}, static_cast<uint8_t>(action | qxdevfuzz::kNoRequest), parameter};
}
Step with(const Request& request, uint8_t action = qxdevfuzz::kNoAction, uint8_t parameter = 0) {
  return Step{request, action, parameter};
}

// Parked waits against the FPGA lock's writers and the device's transitions, on the default
// personality in the arena given (header at 0, bitfile at 0x400): a writer queued behind another
// writer with a wait sent between them (the queued one ended the waits before the first one lifted
// its abort), then another client's request or a transition; a FIFO wait against its own client's
// release or close on another thread, then a transition; a parked wait a transition ends.
template <class AddNamed, class Make>
void waitSeeds(AddNamed& addNamed, Make make, const std::vector<uint8_t>& arena, const Request& configure,
               const Request& irqWait, const Request& deploy, const Request& startFifo, const Request& fifoWait,
               const Request& download, const Request& read) {
  using namespace qxdevfuzz;
  const auto on = [](Request request, uint8_t client) {
    request.sizes = static_cast<uint8_t>((request.sizes & ~kThirdClient) | client);
    return request;
  };
  // kPark's holds: just before the request takes the FPGA lock's writer side, just before it lets
  // it go.
  constexpr uint8_t kBeforeWriter = 0x11, kLeavingWriter = 0x21;
  const Request releaseReset = make("qxvyr_releasePersonality", {{"ownerTag", 1}, {"resetFpga", 1}});
  const Request release = make("qxvyr_releasePersonality", {{"ownerTag", 1}});
  const Request sessionReset = make("qxvyr_reset");
  // The second client holds the only personality open. Its queued writer ends the waits and waits
  // for the writer side the first client's holds; the wait comes in as that one leaves.
  const auto queued = [&](const Request& queuedWriter, const Request& firstWriter, bool thirdClient) {
    return std::vector<Step>{with(on(configure, kSecondClient)), with(read),
                             with(on(queuedWriter, kSecondClient), kPark, kBeforeWriter),
                             with(firstWriter, kPark, kLeavingWriter),
                             with(thirdClient ? on(irqWait, kThirdClient) : irqWait, kPark)};
  };
  const struct {
    const char* name;
    Request queuedWriter, firstWriter;
  } orders[] = {{"release-behind-configure", releaseReset, configure},
                {"release-behind-download", releaseReset, download},
                {"release-behind-reset", releaseReset, sessionReset},
                {"configure-behind-reset", configure, sessionReset},
                {"reset-behind-configure", sessionReset, configure}};
  // Another client's register read after them.
  for (const auto& order : orders) {
    for (const bool third : {true, false}) {
      std::vector<Step> steps = queued(order.queuedWriter, order.firstWriter, third);
      steps.push_back(with(on(read, third ? 0 : kThirdClient)));
      addNamed(std::string("queued-writer-") + order.name + (third ? "-wait-of-a-third-client" : "-wait-on-a-second-thread"),
               steps, arena, kFormedWriterQueued);
    }
  }
  // A transition after them.
  std::vector<Step> steps = queued(releaseReset, configure, false);
  steps.push_back(act(kRequestRacing, 4 << 4));
  addNamed("waiting-writer-queued-release-then-stop", steps, arena, kFormedWriterQueued);
  steps = queued(configure, sessionReset, true);
  steps.push_back(act(kRequestRacing, 3 << 4));
  steps.push_back(act(kResume));
  addNamed("waiting-writer-queued-configure-then-power-cycle", steps, arena, kFormedWriterQueued);
  steps = queued(releaseReset, configure, true);
  steps.push_back(act(kResetRequest));
  addNamed("waiting-writer-queued-release-then-reset", steps, arena, kFormedWriterQueued);

  // FIFO 3 deployed and started by the first client, which waits on it without a limit while its
  // own release or close runs on another thread; then a reset, a stop or a power-down.
  const Step closes{make("qxvyr_read32"), static_cast<uint8_t>(kPark | kNoRequest), 0};
  const struct {
    const char* name;
    std::vector<Step> then;
  } transitions[] = {{"reset", {act(kResetRequest)}},
                     {"stop", {act(kStop), act(kStart)}},
                     {"power-down", {act(kPowerDown), act(kPowerUp), act(kResume)}}};
  for (const auto& transition : transitions) {
    for (const bool close : {false, true}) {
      steps = {with(configure), with(deploy), with(startFifo), with(fifoWait, kPark), close ? closes : with(release, kPark)};
      steps.insert(steps.end(), transition.then.begin(), transition.then.end());
      addNamed(std::string("fifo-wait-own-") + (close ? "close" : "release") + "-then-" + transition.name, steps, arena,
               kFormedFifoWaitOwnRelease);
    }
  }
  // ... its own stop or unlock parked in place of the release, then a reset: the wait answers -52010,
  // as a wait sent after them does.
  const Request stopFifo = make("qxvyr_stopFifo", {{"ownerTag", 1}, {"fifo", 3}});
  const Request unlockFifo = make("qxvyr_unlockFifoBuffer", {{"ownerTag", 1}, {"fifo", 3}});
  for (const bool unlock : {false, true}) {
    addNamed(std::string("fifo-wait-own-") + (unlock ? "unlock" : "stop") + "-then-reset",
             {with(configure), with(deploy), with(startFifo), with(fifoWait, kPark), with(unlock ? unlockFifo : stopFifo, kPark),
              act(kResetRequest)},
             arena, kFormedFifoWaitOwnRelease);
  }
  // ... its own stop of another FIFO (1), parked then a reset, or the next step while the wait races
  // it: the stop ends the waits of its own FIFO only, this one the reset ends, or the waits' abort
  // the harness sends once it waited on (not -52010).
  const Request stopOther = make("qxvyr_stopFifo", {{"ownerTag", 1}, {"fifo", 1}});
  addNamed("fifo-wait-own-stop-of-another-fifo-then-reset",
           {with(configure), with(deploy), with(startFifo), with(fifoWait, kPark), with(stopOther, kPark),
            act(kResetRequest)},
           arena, kFormedFifoWaitOwnRelease);
  addNamed("fifo-wait-racing-its-own-stop-of-another-fifo",
           {with(configure), with(deploy), with(startFifo), with(fifoWait, kRacingRequest, 15), with(stopOther)}, arena,
           kFormedRequestRaced | kFormedRacingFifoWaitChecked | kFormedWaitEndedByAbort);
  // ... or after its release gave the FIFO back, parked behind its own session's reset held inside
  // the writer side: it looks FIFO 3 up once past the reset and answers -52010, as any FIFO request
  // after the release does.
  addNamed("fifo-wait-behind-its-own-reset-after-its-release",
           {with(configure), with(deploy), with(startFifo), with(release), with(make("qxvyr_reset"), kPark, 0x01),
            with(fifoWait, kPark)},
           arena, kFormedFifoWaitOwnStop);
  // ... the same, with FIFO 3 deployed first under another owner tag of the same session (the start
  // of owner tag 1 refused): the release of owner tag 1 and the reset leave that hold, and the wait
  // answers -63082 once past the reset. The session is the parked requests' own, so nothing closes
  // it (and gives the hold back) before the wait has looked FIFO 3 up; a third client's session
  // would close first at the input's end, racing the wait's lookup.
  // The deploy in full (its channel's mode too): a refused one reserves nothing.
  Request deployOtherTag = deploy;
  putField(deployOtherTag, "ownerTag", 2);
  addNamed("fifo-wait-behind-its-own-reset-after-its-release-on-a-fifo-another-owner-tag-deployed",
           {with(configure), with(deployOtherTag), with(startFifo), with(release),
            with(make("qxvyr_reset"), kPark, 0x01), with(fifoWait, kPark)},
           arena, kFormedFifoWaitHeldByOther);
  // ... or on its FIFO still started as it comes in behind its own session's reset or abort held
  // inside the writer side (a personality open, or given back before the FIFO's start): the writer
  // stops every FIFO, and the wait answers -52010 once past it, as any FIFO request after it does.
  for (const char* writer : {"reset", "abort"}) {
    addNamed(std::string("fifo-wait-behind-its-own-") + writer + "-of-its-started-fifo",
             {with(configure), with(deploy), with(startFifo), with(make((std::string("qxvyr_") + writer).c_str()), kPark, 0x01),
              with(fifoWait, kPark)},
             arena, kFormedFifoWaitOwnStop);
  }
  // ... or on a FIFO the second client holds (it deployed and started it, same owner tag): refused
  // once past the reset, as any FIFO request of the first client there (-63082). The second
  // client's session, holding the FIFO the wait names, closes only once the parked requests end.
  addNamed("fifo-wait-behind-its-own-reset-on-a-fifo-another-session-holds",
           {with(configure), with(on(deploy, kSecondClient)), with(on(startFifo, kSecondClient)),
            with(sessionReset, kPark, 0x01), with(fifoWait, kPark)},
           arena, kFormedFifoWaitHeldByOther);
  addNamed("fifo-wait-behind-its-own-reset-of-its-fifo-started-after-its-release",
           {with(configure), with(release), with(deploy), with(startFifo), with(sessionReset, kPark, 0x01),
            with(fifoWait, kPark)},
           arena, kFormedFifoWaitOwnStop);
  // ... the same on FIFO 9, beyond the table: -52005 once past the reset, as any FIFO request there.
  Request fifoWaitBeyond = fifoWait;
  putField(fifoWaitBeyond, "fifo", 9);
  addNamed("fifo-wait-beyond-the-table-behind-its-own-reset-after-its-release",
           {with(configure), with(deploy), with(startFifo), with(release), with(make("qxvyr_reset"), kPark, 0x01),
            with(fifoWaitBeyond, kPark)},
           arena, kFormedFifoWaitBehindTableReplaced);
  // The first client's FIFO request parked and held past its lookup (as it takes the FIFO's mutex),
  // then parked on threads of their own while it stays held: the first client's unreserve of FIFO 3,
  // the second client's deploy and start of its own buffer there; then the first client's close
  // parked (the held request goes on as it parks): the request answers an error, the second
  // client's FIFO keeps its state and released count, the close ends.
  constexpr uint8_t kPastLookup = 0x41;
  const Request unreserve = make("qxvyr_unreserveFifo", {{"ownerTag", 1}, {"fifo", 3}});
  const Request releaseBytes = make("qxvyr_releaseFifoBytes", {{"ownerTag", 1}, {"fifo", 3}, {"bytes", 4096}});
  const struct {
    const char* name;
    Request request;
  } late[] = {{"a-release-of-bytes", releaseBytes}, {"an-acquire", fifoWait}, {"a-stop", stopFifo}};
  // ... a FIFO request of the second client to be held past its lookup, parked behind the first
  // client's reset held inside the writer side (in its FIFOs' stop): held at a point of its own
  // instead, since the harness's lookup that learns the FIFO manager's mutex would wait for the reset.
  addNamed("fifo-request-past-its-lookup-behind-a-reset-held-in-the-writer-side",
           {with(configure), with(deploy), with(startFifo), with(sessionReset, kPark, 0x01),
            with(on(startFifo, kSecondClient), kPark, 0x47), with(fifoWait, kPark)},
           arena);
  for (const auto& request : late) {
    addNamed(std::string("fifo-request-past-its-lookup-given-back-and-taken-over-") + request.name,
             {with(configure), with(deploy), with(startFifo), with(request.request, kPark, kPastLookup),
              with(unreserve, kPark), with(on(deploy, kSecondClient), kPark), with(on(startFifo, kSecondClient), kPark),
              closes},
             arena, kFormedFifoGivenBackJudged);
  }
  // ... the acquire's, with the first client's own deploy and start taking the FIFO back: its close,
  // parked next, gives the FIFO back once the held request, let go, ends (no next owner's FIFO to
  // compare then; the request still answers an error).
  addNamed("fifo-request-past-its-lookup-given-back-and-taken-back-by-its-own-session-then-its-close",
           {with(configure), with(deploy), with(startFifo), with(fifoWait, kPark, kPastLookup), with(unreserve, kPark),
            with(deploy, kPark), with(startFifo, kPark), closes},
           arena, kFormedFifoGivenBackJudged);
  // ... the stop's, with the close parked under a hold of its own (at its first point): the close
  // still ends once its held request, let go, ends.
  Step closesHeld = closes;
  closesHeld.parameter = 0x01;
  addNamed("fifo-request-past-its-lookup-given-back-and-taken-over-a-stop-then-a-close-held-at-its-point",
           {with(configure), with(deploy), with(startFifo), with(stopFifo, kPark, kPastLookup), with(unreserve, kPark),
            with(on(deploy, kSecondClient), kPark), with(on(startFifo, kSecondClient), kPark), closesHeld},
           arena, kFormedFifoGivenBackJudged);
  // The first client's acquire parked and held past its lookup, with the FIFO's turn taken, while
  // its unreserve or release gives FIFO 3 back; then another acquire of the session, whose lookup
  // takes the free FIFO again, queues for the turn behind the held one. Let go, that one answers
  // -52010 on its moved generation and leaves the turn; the FIFO, let go by the give-back, answers
  // the queued one -52010 as well, as it answers any acquire sent after the give-back.
  const struct {
    const char* name;
    Request request;
  } givers[] = {{"unreserve", unreserve}, {"release", release}};
  for (const auto& giver : givers) {
    addNamed(std::string("fifo-wait-queued-behind-an-acquire-held-past-its-lookup-its-") + giver.name + "-gave-back",
             {with(configure), with(deploy), with(startFifo), with(fifoWait, kPark, kPastLookup),
              with(giver.request, kPark), with(fifoWait, kPark), with(releaseBytes, kPark)},
             arena, kFormedFifoGivenBackJudged | kFormedFifoWaitOwnStop);
  }
  // ... the same after the session's waits' abort (which stops FIFO 3): the give-back leaves the
  // abort in force on the FIFO, and the wait that waited for its turn finds it not started and
  // answers the abort's code (-50405), not -52010.
  const Request abortWaits = make("qxvyr_abortWaits", {});
  for (const auto& giver : givers) {
    addNamed(std::string("fifo-wait-queued-behind-an-acquire-held-past-its-lookup-its-") + giver.name +
                 "-gave-back-after-the-waits-abort",
             {with(configure), with(deploy), with(startFifo), with(abortWaits), with(fifoWait, kPark, kPastLookup),
              with(giver.request, kPark), with(fifoWait, kPark), with(releaseBytes, kPark)},
             arena, kFormedFifoGivenBackJudged | kFormedWaitEndedByAbort);
  }
  // ... and on FIFO 3 started again after the waits' abort, which the start leaves in force: the
  // queued wait answers the abort's code whether the FIFO is still started once it has its turn
  // (the channel answers it at once) or its own session stopped it meanwhile (-50405 too, not the
  // stop's -52010).
  for (const bool stops : {false, true}) {
    addNamed(std::string("fifo-wait-queued-behind-an-acquire-held-past-its-lookup-on-a-fifo-started-after-the-waits-abort") +
                 (stops ? "-then-its-stop" : ""),
             {with(configure), with(deploy), with(startFifo), with(abortWaits), with(startFifo),
              with(fifoWait, kPark, kPastLookup), with(fifoWait, kPark), with(stops ? stopFifo : releaseBytes, kPark)},
             arena, kFormedWaitEndedByAbort);
  }
  // ... and on FIFO 3 deployed, never started: the held acquire answers -52010 once let go, and the
  // wait queued behind it answers -52010 too, nothing having started the FIFO.
  addNamed("fifo-wait-queued-behind-an-acquire-held-past-its-lookup-on-a-fifo-not-started",
           {with(configure), with(deploy), with(fifoWait, kPark, kPastLookup), with(fifoWait, kPark)}, arena,
           kFormedFifoWaitOwnStop);
  // A FIFO wait parked behind its own session's reset held inside the writer side, on FIFO 3 started:
  // the reset stops every FIFO before it leaves, and the wait, which looks its FIFO up only once past
  // it, answers -52010 as any FIFO request after the reset.
  addNamed("fifo-wait-behind-its-own-reset-held-inside-the-writer-side",
           {with(configure), with(deploy), with(startFifo), with(make("qxvyr_reset"), kPark, 0x01), with(fifoWait, kPark)},
           arena, kFormedFifoWaitOwnStop);
  // FIFO 3 deployed and started, then a transition that ends every wait with the device's abort and
  // lifts it once the device serves again, then a third client configures, deploys (and starts, or
  // not) FIFO 3 and waits on it on the harness's own thread: it answers no abort.
  const struct {
    const char* name;
    std::vector<Step> then;
  } lifts[] = {{"reset", {act(kResetRequest)}},
               {"power-cycle", {act(kPowerDown), act(kPowerUp), act(kResume)}},
               {"stop", {act(kStop), act(kStart)}}};
  for (const auto& lift : lifts) {
    for (const bool restarted : {false, true}) {
      // The transition's first action in the start's step (an input holds at most eight steps).
      steps = {with(configure), with(deploy), with(startFifo, static_cast<uint8_t>(lift.then.front().action & ~kNoRequest))};
      if (restarted) steps = {with(configure, static_cast<uint8_t>(lift.then.front().action & ~kNoRequest))};
      steps.insert(steps.end(), lift.then.begin() + 1, lift.then.end());
      if (steps.size() + (restarted ? 4 : 3) > static_cast<size_t>(kMostRequests)) continue;
      // On a third client's session, fresh after the transition.
      steps.push_back(with(on(configure, kThirdClient)));
      steps.push_back(with(on(deploy, kThirdClient)));
      if (restarted) steps.push_back(with(on(startFifo, kThirdClient)));
      steps.push_back(with(on(fifoWait, kThirdClient)));
      addNamed(std::string("fifo-wait-after-") + lift.name + (restarted ? "-started-again" : ""), steps, arena,
               kFormedFifoWaitChecked);
      // ... on the started FIFO, the wait on another thread racing the first client's close of its
      // FPGA session, held far into it: it waits and answers what ended it (the session's abort); a
      // wait that answers at once is judged before its rival. (After the stop the third client's
      // deploy is refused: nothing waits.)
      if (!restarted || std::strcmp(lift.name, "stop") == 0) continue;
      steps.back() = with(on(fifoWait, kThirdClient), kRacingRequest, 0x80 | 15);
      addNamed(std::string("fifo-wait-racing-a-close-after-") + lift.name, steps, arena,
               kFormedRequestRaced | kFormedRacingFifoWaitChecked | kFormedWaitEndedByAbort);
    }
  }
  // A stop or a power-down parked and held just before it takes the device's reset mutex again
  // while another client's reset runs, a third client configures and waits without a limit; then
  // it goes on. It ends, and so does the wait (ended by it, or refused).
  Request resetDevice = make("rfplat_resetDevice");
  const Request irqWaitHigh = make("qxvyr_waitOnIrqs", {{"irqs", 0x10}, {"timeout", 0xFFFFFFFF}});
  resetDevice.sizes = costly(kSecondClient);
  // A FIFO wait on another thread racing the next step, another client's reset, held far into it:
  // the reset's drain ends it with the device's end.
  addNamed("fifo-wait-racing-the-next-steps-reset",
           {with(configure), with(deploy), with(startFifo), with(fifoWait, kRacingRequest, 7), with(resetDevice)}, arena,
           kFormedRequestRaced | kFormedWaitEndedByTransition);
  // The same reset sent with its caller's error: it is answered before it reaches anything, and the
  // wait it meets goes on until what else ends it (never the device's end).
  Request refusedReset = make("rfplat_resetDevice", {{"status", 0xFFFFFFFF}});
  refusedReset.sizes = costly(kSecondClient);
  addNamed("fifo-wait-racing-the-next-steps-refused-reset",
           {with(configure), with(deploy), with(startFifo), with(fifoWait, kRacingRequest, 7), with(refusedReset)}, arena,
           kFormedRequestRaced);
  for (const uint8_t power : {0, 1}) {
    for (const uint8_t at : {2, 3}) {
      // Held before its quiesce (the second time): the reset runs and replaces the FPGA object, and
      // the quiesce ends the wait begun on the new one. Held after its quiesce (the third): the reset
      // is refused, the others wait for nothing.
      addNamed(std::string("parked-") + (power != 0 ? "power-down" : "stop") +
                   (at == 2 ? "-held-before-its-quiesce" : "-held-after-its-quiesce") + "-then-reset-configure-wait",
               {act(kParkTransition, static_cast<uint8_t>(at << 4 | power)), with(resetDevice, kPark),
                with(on(configure, kThirdClient), kPark), with(on(irqWaitHigh, kThirdClient), kPark), act(kNoAction)},
               arena, kFormedTransitionHeld);
    }
  }
  // Another client's wait that the last release with the reset ends (as the writer side's
  // abort): it answers the abort, and the release ends.
  addNamed("last-release-with-reset-ends-another-clients-wait",
           {with(configure), with(on(read, kSecondClient)), with(on(irqWait, kSecondClient), kPark), with(releaseReset),
            with(on(read, kSecondClient))},
           arena, kFormedWaitEndedByAbort);
  // A parked wait (interrupt, FIFO) that only a transition ends: it answers the transition's code.
  const struct {
    const char* name;
    Step step;
  } enders[] = {{"reset", act(kResetRequest)}, {"shutdown", act(kShutdown)}, {"stop", act(kStop)}, {"power-down", act(kPowerDown)}};
  // A quiesce (gate closed or paused) ends no wait parked before it: once the device resumes, the
  // session's abort does.
  for (const uint8_t mode : {0, 2}) {
    addNamed("parked-fifo-wait-through-a-quiesce-" + std::to_string(mode),
             {with(configure), with(deploy), with(startFifo), with(fifoWait, kPark), act(kQuiesce, mode)}, arena,
             kFormedWaitEndedByAbort);
  }
  for (const auto& ender : enders) {
    addNamed(std::string("parked-irq-wait-then-") + ender.name, {with(configure), with(irqWait, kPark), ender.step}, arena,
             kFormedWaitEndedByTransition);
    addNamed(std::string("parked-fifo-wait-then-") + ender.name,
             {with(configure), with(deploy), with(startFifo), with(fifoWait, kPark), ender.step}, arena,
             kFormedWaitEndedByTransition);
  }
}

template <class Index, class BaseOf, class Field, class Place>
void lifecycleSeeds(std::vector<std::vector<uint8_t>>& corpus, Index index, BaseOf baseOf, Field field, Place place) {
  using namespace qxdevfuzz;
  const std::vector<uint8_t> none;
  const auto add = [&](const std::vector<Step>& steps, const std::vector<uint8_t>& arena = {}) {
    corpus.push_back(encodeLifecycle(steps, arena));
  };
  const auto addNamed = [&](const std::string& name, const std::vector<Step>& steps, const std::vector<uint8_t>& arena,
                            uint64_t forms = 0) {
    add(steps, arena);
    seedNames.resize(corpus.size());
    seedNames.back() = name;
    seedForms.resize(corpus.size());
    seedForms.back() = forms;
  };
  // An operation's request by name: its counted fields at 1, then the fields given.
  const auto make = [&](const char* name, std::initializer_list<std::pair<const char*, uint64_t>> fields = {}) {
    Request request = baseOf(index(name));
    for (const auto& [which, value] : fields) field(request, which, value);
    return request;
  };
  const Request version = make("rfplat_checkInitializationStatus");
  const Request programRoute = make("routing_programRoute", {{"routeId", 1}});
  // The stale session (opened before the device last started): each interface's requests answer
  // the device's reset, alone (and then the heap is as before), across a reset and a power cycle,
  // across a stop and start, and between the other clients' requests.
  const auto stale = [](Request request) {
    request.sizes = static_cast<uint8_t>((request.sizes & ~kThirdClient) | kOnStaleSession);
    return request;
  };
  const Request moduleRev = make("rfplat_getModuleRev");
  const Request fpgaRead = make("qxvyr_read32");
  const Request fpgaAttribute = make("qxvyr_getAttribute32");
  addNamed("stale-session-requests-of-each-interface",
           {with(stale(moduleRev)), with(stale(fpgaRead)), with(stale(fpgaAttribute)),
            with(stale(make("pxiCooling_getRequestedCoolingMode"))), with(stale(make("rfplat_getSubSystemVersion")))},
           none, kFormedStaleAnswered | kFormedLifecycleHeapChecked);
  addNamed("stale-session-requests-across-a-reset-and-a-power-cycle",
           {with(stale(moduleRev), kResetRequest), with(stale(fpgaRead), kPowerDown), act(kPowerUp),
            with(stale(fpgaAttribute), kResume), with(stale(moduleRev))},
           none, kFormedStaleAnswered);
  addNamed("stale-session-requests-across-a-stop-and-start",
           {with(stale(moduleRev), kStop), with(stale(fpgaRead), kStart), with(stale(fpgaAttribute))}, none,
           kFormedStaleAnswered);
  // Block transfers of more than the request copy cap: a stale session answers its reset before
  // its byte count is looked at, as any other request of the session.
  addNamed("stale-session-block-transfers-above-the-copy-cap",
           {with(stale(make("qxvyr_writeBlock", {{"byteCount", (16u << 20) + 4}, {"width", 1}, {"stride", 1}}))),
            with(stale(make("qxvyr_readBlock", {{"byteCount", (16u << 20) + 4}, {"width", 1}, {"stride", 1}})))},
           none, kFormedStaleAnswered);
  // A flash download of more than a flash image: its image is read before the session is asked, as
  // the configure's and the FPGA download's are, so the stale session answers -52005.
  {
    Request flash = make("qxvyr_downloadToFlash", {{"bitfileSize", 0x7FFFFFFF}});
    flash.sizes = costly(kOnStaleSession);
    addNamed("stale-session-flash-download-beyond-a-flash-image", {with(flash), with(stale(fpgaRead))}, none,
             kFormedStaleAnswered);
  }
  {
    Request secondRev = moduleRev, thirdRead = fpgaRead;
    secondRev.sizes |= kSecondClient;
    thirdRead.sizes |= kThirdClient;
    addNamed("three-clients-and-the-stale-session-requests-between",
             {with(moduleRev), with(stale(moduleRev)), with(secondRev), with(stale(fpgaRead)), with(thirdRead),
              with(stale(fpgaAttribute)), with(fpgaRead)},
             none, kFormedStaleAnswered | kFormedLifecycleHeapChecked);
  }
  // A route programmed, the FPGA shut down, then a reset: the recovery must take the topography
  // down with the engine objects it releases.
  add({act(kRouteProgrammed), act(kShutdown), act(kResetRequest)});
  // A route programmed, a power cycle, and the route programmed again after the resume.
  addNamed("routing-program-after-a-power-cycle",
           {act(kRouteProgrammed), act(kPowerDown), act(kPowerUp), act(kResume), with(programRoute)}, none,
           kFormedRoutingRefused);
  // The same on a session opened after the power cycle: no topography until a reset.
  addNamed("routing-program-on-a-session-opened-after-a-power-cycle",
           {act(kPowerDown), act(kPowerUp), act(kResume), with(programRoute), with(make("routing_queryVersion"))}, none,
           kFormedRoutingRefused);
  // Each client's routing requests after a power cycle: refused as such until a reset or a start.
  {
    Request secondProgram = programRoute, thirdCalculate = make("routing_calculateRoute");
    secondProgram.sizes |= kSecondClient;
    thirdCalculate.sizes |= kThirdClient;
    addNamed("routing-requests-of-three-clients-after-a-power-cycle",
             {act(kRouteProgrammed), act(kPowerDown), act(kPowerUp), act(kResume), with(thirdCalculate),
              with(secondProgram), with(programRoute)},
             none, kFormedRoutingRefused);
    addNamed("two-clients-routing-requests-after-a-power-cycle",
             {with(secondProgram), act(kPowerDown), act(kPowerUp), act(kResume), with(secondProgram), with(programRoute)},
             none, kFormedRoutingRefused);
  }
  // A reset while quiesced, stopped and powered down: refused, the gate left closed.
  add({with(version, kQuiesce), act(kResetRequest), act(kResume)});
  add({with(version, kStop), act(kResetRequest), act(kStart)});
  add({with(version, kPowerDown), act(kResetRequest), act(kPowerUp), act(kResume)});
  // A reset whose download fails on an allocation: the device still gets an FPGA object, and an
  // FPGA session opens after it.
  add({act(kAllocationFails, 8), act(kResetRequest), with(make("qxvyr_isSessionValid"))});
  // A recovery whose first allocation (the FPGA object) fails: a third client's FPGA session is
  // refused at the open gate, and opens once a reset has put an FPGA object in place.
  {
    Request valid = make("qxvyr_isSessionValid");
    valid.sizes |= kThirdClient;
    addNamed("fpga-session-refused-without-an-fpga-object-after-a-failed-recovery-then-a-reset",
             {act(kAllocationFails, 0), act(kShutdown), with(valid), act(kResetRequest), with(valid)}, none,
             kFormedOpenWithoutFpga);
  }
  // A stop racing the close of a session whose list is under compile.
  for (uint8_t at : {0, 2}) {
    addNamed("close-race-stop-list-compile-" + std::to_string(at),
             {act(kListCompiled), act(kCloseRacing, static_cast<uint8_t>(5 << 4 | at))}, none, kFormedCloseRaced);
  }
  // The session's close racing an FPGA-session operation that runs without the ioctl mutex: a
  // flash download held at its first points, and the cheap ones.
  {
    const qxtest::PersonalityRequest personality{qxtest::PersonalityDescription{}};
    std::vector<uint8_t> arena;
    place(arena, 0x400, personality.bitfile);
    Request download = make("qxvyr_downloadToFlash", {{"bitfile", 0x400}, {"bitfileSize", personality.bitfile.size()}});
    download.sizes = costly(0);
    addNamed("close-race-flash-download", {with(download, kCloseRacing, 0)}, arena, kFormedCloseRaced);
  }
  // The flash clear reaches no activity: held once it took its first kernel mutex.
  Request clear = make("qxvyr_clearFlash");
  clear.sizes = costly(0);
  addNamed("close-race-qxvyr_clearFlash", {with(clear, kCloseRacing, 0x80)}, none, kFormedCloseRaced);
  // The validity check and the autoload mode's read take no kernel mutex and reach no activity:
  // nothing holds them, the close comes after them.
  for (const char* name : {"qxvyr_isSessionValid", "qxvyr_getFlashAutoloadMode"}) {
    add({with(make(name), kCloseRacing, 0x80)}, none);
  }
  // Each action after a route and a list, then each pair of transitions.
  for (uint8_t action = kResetRequest; action < kActions; ++action) {
    add({act(kRouteProgrammed), act(kListCompiled), with(version, action), with(programRoute)});
  }
  const uint8_t transitions[] = {kResetRequest, kShutdown, kQuiesce, kResume, kPowerDown, kPowerUp, kStop, kStart};
  for (size_t first = 0; first < sizeof transitions; ++first) {
    const uint8_t second = transitions[(first + 3) % sizeof transitions];
    add({act(kRouteProgrammed), act(transitions[first]), act(second), with(version)});
  }
  // Each close race against each rival and allocations failing in each transition.
  // The version request (rival 0, the request raced by its own session's close) reaches no point
  // to hold at: an FPGA session's register read races its close instead.
  // A register read that moves nothing on the board (the interrupt block's enable).
  const Request registerRead = make("qxvyr_read32", {{"offset", 0x2000}});
  for (uint8_t rival = 0; rival < 6; ++rival) {
    const std::vector<Step> steps =
        rival == 0 ? std::vector<Step>{act(kListCompiled), with(registerRead, kCloseRacing, 0)}
                   : std::vector<Step>{act(kListCompiled), with(version, kCloseRacing, static_cast<uint8_t>(rival << 4 | 3))};
    addNamed("close-race-rival-" + std::to_string(rival), steps, none, kFormedCloseRaced);
  }
  for (uint8_t action : transitions) {
    for (uint8_t parameter : {8, 90}) add({act(kAllocationFails, parameter), act(action), with(version)});
  }
  // A fixed pseudo-random set: steps of any operation and action (of those before the racing
  // requests, so that the set stays what it was), then a second set over every action.
  std::mt19937_64 random(9713);
  const size_t operations = qxdevfuzz::operations().size();
  for (int input = 0; input < 24; ++input) {
    const uint8_t actions = input < 16 ? kRequestRacing : kActions;
    std::vector<Step> steps;
    for (uint64_t step = 0, count = 1 + random() % kMostRequests; step < count; ++step) {
      Request request = baseOf(random() % operations);
      steps.push_back(with(request, static_cast<uint8_t>(random() % actions), static_cast<uint8_t>(random())));
    }
    if (input < 16) {
      add(steps, none);
    } else {
      addNamed("random-" + std::to_string(input - 16), steps, none);
    }
  }

  // ---- Requests against transitions, quiesce modes, what sessions hold ----
  // The racing pairs by number (kRequestRacing's parameter bits 4-6).
  enum : uint8_t { kPairReset, kPairShutdown, kPairQuiesce, kPairPower, kPairStop };
  const auto racing = [](uint8_t pair, uint8_t at, uint8_t modeBit = 0) {
    return static_cast<uint8_t>(modeBit << 7 | pair << 4 | (at & 0x0F));
  };
  const char* const pairNames[] = {"reset", "shutdown", "quiesce-resume", "power-cycle", "stop-start"};
  // Every quiesce mode, with a request on an earlier session and one opened at the gate.
  for (uint8_t mode = 0; mode < 4; ++mode) {
    addNamed("quiesce-mode-" + std::to_string(mode),
             {with(version), act(kQuiesce, mode), with(version), with(programRoute), act(kResume), with(version)}, none,
             (kFormedQuiesceMode0 << mode) | (mode >= 2 ? uint64_t{kFormedPausedRequest} : uint64_t{0}));
  }
  // Requests at a paused gate, then a stop or a power-down: the gate closes and they answer.
  addNamed("paused-quiesce-then-stop",
           {with(version), act(kQuiesce, 2), with(version), act(kStop), with(version), act(kStart)}, none,
           kFormedPausedRequest);
  addNamed("paused-quiesce-then-power-down",
           {with(version), act(kQuiesce, 3), with(version), act(kPowerDown), with(version), act(kPowerUp), act(kResume)},
           none, kFormedPausedRequest);
  // A reset refused at a paused gate: nothing moves.
  addNamed("reset-refused-at-a-paused-gate",
           {with(version), act(kQuiesce, 2), act(kResetRequest), act(kResume), with(version)}, none, kFormedRefusedReset);
  // A reset request sent at a paused gate waits for the resume on a session its own thread opens,
  // then resets the running device: the gate it pauses while it drains the requests is the
  // platform's again once it ended (a resume another client's reset undid is judged at the input's
  // end).
  Request resetDevice = make("rfplat_resetDevice");
  resetDevice.sizes = costly(0);
  addNamed("reset-sent-at-a-paused-gate-runs-after-the-resume",
           {with(version), act(kQuiesce, 2), with(resetDevice), act(kResume)}, none, kFormedResetAfterResume);
  // Each pair racing a request at its first points and one held further in (register reads of an
  // FPGA session: the version request reaches no point, the route's programming after the route
  // action is refused at once).
  const Request blockRead =
      make("qxvyr_readBlock", {{"offset", 0x8000}, {"data", 0x100}, {"byteCount", 0x400}, {"width", 4}, {"stride", 4}});
  for (uint8_t pair = 0; pair < 5; ++pair) {
    for (uint8_t at : {0, 3}) {
      addNamed(std::string("race-") + pairNames[pair] + "-" + std::to_string(at),
               {act(kRouteProgrammed), with(at == 0 ? registerRead : blockRead, kRequestRacing, racing(pair, at, at == 3)),
                with(version)},
               none, kFormedRequestRaced);
    }
  }
  // A configure of the personality with its header at base, its FIFO descriptions 0x200 and its
  // bitfile 0x400 above.
  const auto personalityAt = [&](const qxtest::PersonalityDescription& description, size_t base,
                                 std::vector<uint8_t>& arena) {
    const qxtest::PersonalityRequest personality{description};
    place(arena, base, personality.header);
    place(arena, base + 0x200, personality.fifos);
    place(arena, base + 0x400, personality.bitfile);
    Request request = make("qxvyr_configurePersonalityWqt",
                           {{"personality", base}, {"personalitySize", personality.header.size()},
                            {"fifos", base + 0x200}, {"fifosSize", personality.fifos.size()},
                            {"bitfile", base + 0x400}, {"bitfileSize", personality.bitfile.size()}});
    request.sizes = costly(0);
    return request;
  };
  // FPGA-session requests: the default personality (FIFOs 0-3, 2 looped back to 3), and one with
  // peer-to-peer FIFOs beside them, each in an arena of its own.
  qxtest::PersonalityDescription withPeers;
  withPeers.fifos.push_back({4, 3, 0x4000});
  withPeers.fifos.push_back({5, 2, 0x4080, 0x90000, 0x10000});
  std::vector<uint8_t> fpgaArena;
  const Request configure = personalityAt(qxtest::PersonalityDescription{}, 0, fpgaArena);
  std::vector<uint8_t> p2pArena;
  const Request configureP2P = personalityAt(withPeers, 0, p2pArena);
  const Request irqWait = make("qxvyr_waitOnIrqs", {{"irqs", 1}, {"timeout", 0xFFFFFFFF}});
  const Request irqReserve = make("qxvyr_irqNodeReserve");
  // The loopback's end, FIFO 3, deployed over 8 KiB at 0x8000 and started: nothing comes.
  Request deploy =
      make("qxvyr_deployFifoSettings", {{"ownerTag", 1}, {"fifo", 3}, {"buffer", 0x8000}, {"bufferSize", 0x2000}});
  deploy.bytes[qxdevfuzz::fieldOffset(deploy.operation, "channelSettings") + 12] = 2;
  const Request startFifo = make("qxvyr_startFifo", {{"ownerTag", 1}, {"fifo", 3}});
  const Request fifoWait =
      make("qxvyr_acquireFifoBytes", {{"ownerTag", 1}, {"fifo", 3}, {"bytesWanted", 4096}, {"timeout", 0xFFFFFFFF}});
  // An explicit download of the image of the personality whose request personalityAt placed at base.
  const auto downloadAt = [&](uint64_t base, const qxtest::PersonalityDescription& description) {
    Request request = make("qxvyr_downloadToFpga", {{"bitfile", base + 0x400},
                                                    {"bitfileSize", qxtest::PersonalityRequest{description}.bitfile.size()}});
    request.sizes = costly(0);
    return request;
  };
  const Request download = downloadAt(0, qxtest::PersonalityDescription{});
  // A download held past its prepare hook while the device is quiesced and resumed.
  for (uint8_t at : {4, 8, 12}) {
    addNamed("download-racing-quiesce-resume-" + std::to_string(at),
             {with(download, kRequestRacing, racing(kPairQuiesce, at, at & 1)), with(version)}, fpgaArena,
             kFormedRequestRaced);
  }
  // A configure racing each costly pair.
  for (uint8_t pair : {kPairReset, kPairPower, kPairStop}) {
    addNamed(std::string("race-configure-") + pairNames[pair], {with(configure, kRequestRacing, racing(pair, 2))},
             fpgaArena, kFormedRequestRaced);
  }
  // A configure racing a shutdown: held before it turns the interrupts off, the shutdown recovers once
  // the configure is done; held in its reload, the reload wipes the cause (nothing to recover); held
  // after the reload, before the interrupts are set up again, the bridge drops the event and the
  // set-up passes the cause on.
  addNamed("race-configure-shutdown", {with(configure, kRequestRacing, racing(kPairShutdown, 2))}, fpgaArena,
           kFormedRequestRaced);
  addNamed("race-configure-shutdown-wiped-by-its-reload", {with(configure, kRequestRacing, racing(kPairShutdown, 7))},
           fpgaArena, kFormedRequestRaced | kFormedShutdownSuperseded);
  addNamed("race-configure-shutdown-before-its-interrupts-are-back",
           {with(configure, kRequestRacing, racing(kPairShutdown, 9))}, fpgaArena,
           kFormedRequestRaced | kFormedShutdownDropped);
  // Claims of a session that lives through a power cycle: its personality, an IRQ node and the
  // loopback's FIFO, given back when it closes.
  addNamed("claims-through-a-power-cycle",
           {with(configure), with(irqReserve), with(deploy), with(startFifo),
            act(kRequestRacing, racing(kPairPower, 0)), act(kResume)},
           fpgaArena, kFormedClaimsGivenBack);
  // Waits without limit that a stop or a power-down must end.
  for (uint8_t pair : {kPairPower, kPairStop}) {
    addNamed(std::string("irq-wait-then-") + pairNames[pair],
             {with(configure), with(irqWait, kRequestRacing, racing(pair, 15))}, fpgaArena,
             kFormedRequestRaced | kFormedWaitEndedByTransition);
    addNamed(std::string("fifo-wait-then-") + pairNames[pair],
             {with(configure), with(deploy), with(startFifo), with(fifoWait, kRequestRacing, racing(pair, 15))},
             fpgaArena, kFormedRequestRaced | kFormedWaitEndedByTransition);
  }
  // ... and the session's abort after a quiesce and resume.
  addNamed("race-irq-wait-quiesce-resume", {with(configure), with(irqWait, kRequestRacing, racing(kPairQuiesce, 15, 1))},
           fpgaArena, kFormedRequestRaced | kFormedWaitEndedByAbort);
  // A wait without limit sent at a paused gate, on a session its own thread opens: the session's
  // abort ends it once the gate is open again.
  addNamed("paused-irq-wait-aborted-after-resume", {with(configure), act(kQuiesce, 2), with(irqWait), act(kResume)},
           fpgaArena, kFormedPausedRequest);
  // Peer-to-peer endpoints of a personality an image replaces: by a reset, a recovery, a power-down.
  const Request endpoint = make("qxvyr_getP2PEndpointId", {{"fifo", 4}});
  addNamed("endpoints-after-a-reset", {with(configureP2P), with(endpoint), act(kResetRequest)}, p2pArena,
           kFormedEndpointsReplaced | kFormedEndpointsCompared);
  addNamed("endpoints-after-a-shutdown", {with(configureP2P), with(endpoint), act(kShutdown)}, p2pArena,
           kFormedEndpointsReplaced | kFormedEndpointsCompared);
  addNamed("endpoints-after-a-power-cycle",
           {with(configureP2P), with(endpoint), act(kRequestRacing, racing(kPairPower, 0)), act(kResume)}, p2pArena,
           kFormedEndpointsReplaced | kFormedEndpointsCompared);
  // A costly request racing a power cycle (the stale session's configure) leaves the answers
  // unchecked; after the resume a second client's configure downloads, and its programming builds
  // the topography the power-up took: a routing request is served again.
  {
    Request staleConfigure = configure, secondConfigure = configure;
    staleConfigure.sizes |= kOnStaleSession;
    secondConfigure.sizes |= kSecondClient;
    addNamed("routing-topography-rebuilt-by-a-configure-after-a-power-cycle-raced-by-a-costly-request",
             {with(staleConfigure, kRequestRacing, racing(kPairPower, 2)), act(kResume), with(secondConfigure),
              with(programRoute)},
             fpgaArena, kFormedTopographyRebuilt);
    // ... and a configure after a power cycle raced by its own session's close: its programming may
    // have built the topography again before the close came.
    addNamed("routing-topography-after-a-power-cycle-and-a-configure-raced-by-its-close",
             {act(kPowerDown), act(kPowerUp), act(kResume), with(configure, kCloseRacing, 0x8C), with(programRoute)},
             fpgaArena, kFormedCloseRaced);
  }

  // ---- Two clients of the FPGA-session interface: the second's requests carry kSecondClient ----
  const auto second = [](Request request) {
    request.sizes |= kSecondClient;
    return request;
  };
  // The default personality at 0, and one of another signature at 0x5000 whose interrupt block
  // sits elsewhere (0x2800).
  qxtest::PersonalityDescription other;
  other.signature = other.bitfileSignature = {0x7E57D001, 0x7E57D002, 0x7E57D003, 0x7E57D004};
  other.irq = 0x2800;
  std::vector<uint8_t> twoArena;
  const Request configureOwn = personalityAt(qxtest::PersonalityDescription{}, 0, twoArena);
  const Request configureOther = personalityAt(other, 0x5000, twoArena);
  const Request release = make("qxvyr_releasePersonality");
  const Request autoload = make("qxvyr_setFlashAutoloadMode");
  Request clearFlash = make("qxvyr_clearFlash");
  clearFlash.sizes = costly(0);
  const Request read = make("qxvyr_read32", {{"offset", 0x2010}});
  // The first client's personality with peer-to-peer FIFOs through a power cycle that a register
  // read races (the harness learns the endpoints from the FPGA object after it): the power-down's
  // flash image takes the endpoints, the stale session keeps the FIFO table open; the second
  // client's configure of it (no download) makes its endpoints again, and they are registered.
  addNamed("two-clients-endpoints-made-again-after-a-power-cycle-over-a-kept-fifo-table",
           {with(configureP2P), with(endpoint), with(read, kRequestRacing, racing(kPairPower, 0)), act(kResume),
            with(second(configureP2P)), with(second(endpoint))},
           p2pArena, kFormedEndpointsRemade | kFormedEndpointsCompared);
  // A wait without limit of one client while the other's close, release, autoload setting or
  // flash clear takes the writer side: each ends, and so do the requests after it.
  addNamed("two-clients-release-while-waiting",
           {with(configureOwn), with(second(configureOwn)), with(irqWait, kPark), with(second(release)), with(read),
            with(version), act(kRaiseIrqs, 0)},
           twoArena, kFormedOtherClientWhileWaiting | kFormedRaiseAnswered);
  addNamed("two-clients-close-while-waiting",
           {with(configureOwn), with(second(configureOwn)), with(irqWait, kPark), with(read)}, twoArena,
           kFormedOtherClientWhileWaiting);
  addNamed("two-clients-autoload-while-waiting",
           {with(configureOwn), with(irqWait, kPark), with(second(autoload)), with(second(read)), with(version)},
           twoArena, kFormedOtherClientWhileWaiting);
  addNamed("two-clients-flash-clear-while-waiting",
           {with(configureOwn), with(irqWait, kPark), with(second(clearFlash)), with(second(read))}, twoArena,
           kFormedOtherClientWhileWaiting);
  // ... a FIFO wait: the other client's close at the input's end leaves its FIFO reserved.
  addNamed("two-clients-release-while-fifo-waiting",
           {with(configureOwn), with(deploy), with(startFifo), with(fifoWait, kPark), with(second(autoload)),
            with(second(read))},
           twoArena, kFormedOtherClientWhileWaiting | kFormedOthersFifosKept);
  // Both clients' FIFOs of one owner tag, FIFO 3 the first's (started), FIFO 1 the second's (its
  // stop reserves it): the second's release of that owner tag gives back its own FIFO, not the first's.
  addNamed("two-clients-release-of-a-shared-owner-tag",
           {with(configureOwn), with(deploy), with(startFifo), with(second(configureOwn)),
            with(second(make("qxvyr_stopFifo", {{"ownerTag", 1}, {"fifo", 1}}))),
            with(second(make("qxvyr_releasePersonality", {{"ownerTag", 1}}))), with(read)},
           twoArena, kFormedOthersFifosKept);
  // The wait on a racing thread, the other client's release or close against it.
  addNamed("two-clients-racing-wait-release",
           {with(configureOwn), with(second(configureOwn)), with(irqWait, kRacingRequest, 15), with(second(release)),
            with(read)},
           twoArena, kFormedRequestRaced | kFormedRacedByRequest);
  addNamed("two-clients-racing-wait-close",
           {with(configureOwn), with(second(configureOwn)), with(irqWait, kRacingRequest, 0x80 | 15), with(read)},
           twoArena, kFormedRequestRaced);
  // The board's interrupt answers a parked wait; after the other client's refused configure of a
  // personality whose interrupt block sits elsewhere too.
  addNamed("two-clients-parked-wait-answers-raised-irq",
           {with(configureOwn), with(irqWait, kPark), with(second(read)), act(kRaiseIrqs, 0), with(read)}, twoArena,
           kFormedRaiseAnswered);
  // The same with a warning the caller passes in, which the wait's answer keeps.
  Request irqWaitWarned = irqWait;
  field(irqWaitWarned, "status", 169);
  addNamed("two-clients-parked-wait-with-a-callers-warning-answers-raised-irq",
           {with(configureOwn), with(irqWaitWarned, kPark), with(second(read)), act(kRaiseIrqs, 0), with(read)},
           twoArena, kFormedRaiseAnswered);
  // The personality released without the reset, its interrupts still on; a wait that comes in behind
  // the other client's configure of another (held at its 687th point, inside the writer side),
  // which fails at its download (a cut bitfile) and leaves them off: it answers so.
  Request configureCut = configureOther;
  field(configureCut, "bitfileSize", 0x100);
  addNamed("two-clients-irq-wait-behind-a-failed-configure",
           {with(configureOwn), with(release), with(second(configureCut), kPark, 8), with(irqWait, kPark), with(read)},
           twoArena, kFormedWaitFoundIrqsOff);
  addNamed("two-clients-refused-configure-keeps-the-irq-block",
           {with(configureOwn), with(second(configureOther)), with(irqWait, kPark), act(kRaiseIrqs, 0), with(read)},
           twoArena, kFormedRefusedConfigure | kFormedRaiseAnswered);
  // One of another signature whose register set, FIFOs and their directions differ from the held
  // one's: the other client's configure of it is refused, and the held personality's registers,
  // FIFOs and interrupts serve on.
  qxtest::PersonalityDescription moved;
  moved.signature = moved.bitfileSignature = {0x7E57E001, 0x7E57E002, 0x7E57E003, 0x7E57E004};
  moved.control = 0x2820;
  moved.reset = 0x2824;
  moved.irq = 0x2800;
  moved.signatureRegister = 0x2810;
  moved.hmb = 0x3800;
  moved.fifos = {{0, 1, 0x1800}, {1, 0, 0x1810}};
  const Request configureMoved = personalityAt(moved, 0xA000, twoArena);
  addNamed("two-clients-refused-configure-of-another-register-set",
           {with(configureOwn), with(second(configureMoved)), with(deploy), with(startFifo), with(fifoWait), with(read),
            with(irqWait, kPark), act(kRaiseIrqs, 0)},
           twoArena, kFormedRefusedConfigure | kFormedRefusedRegistersKept | kFormedRaiseAnswered);
  addNamed("two-clients-refused-configure-of-another-register-set-then-a-third-client",
           {with(configureOwn), with(second(configureMoved)), with([&] {
              Request third = configureOwn;
              third.sizes |= kThirdClient;
              return third;
            }()),
            with(read)},
           twoArena,
           kFormedRefusedConfigure | kFormedRefusedRegistersKept);
  waitSeeds(addNamed, make, twoArena, configureOwn, irqWait, deploy, startFifo, fifoWait, download, registerRead);
  // The first client's FIFO wait parked, then its release on another thread (which ends the wait)
  // racing the second client's configure of another personality (its interrupt block elsewhere) on
  // the harness's: one personality open before and after, but another register set, which the
  // harness did not follow.
  addNamed("two-clients-release-racing-another-clients-configure-of-another-register-set",
           {with(configureOwn), with(deploy), with(startFifo), with(fifoWait, kPark),
            with(release, kRacingRequest, 0x0C), with(second(configureOther)), with(read)},
           twoArena, kFormedWaitEndedByAbort);
  // The first client's FIFO wait parked behind the second client's download of an image (held at
  // its first point, inside the writer side), after the first client released its personality: the
  // wait looks FIFO 3 up only once the image replaced the FIFO table, and answers as a request sent
  // after the download does (-52005).
  addNamed("two-clients-fifo-wait-behind-another-clients-download-after-its-release",
           {with(configureOwn), with(deploy), with(startFifo), with(release), with(second(download), kPark, 0x01),
            with(fifoWait, kPark), with(read)},
           twoArena, kFormedFifoWaitBehindTableReplaced);
  // One client's FIFO acquire ahead, parked, and its release of the bytes that feed it on
  // another thread (FIFO 1, host to target, 8 KiB: the first 8 KiB are free at once, the next 4 KiB
  // come only once the engine consumed what the release gives it): the first acquire takes the
  // whole buffer, so the acquire ahead waits, and the release is sent while it does.
  Request deployOut = deploy;
  putField(deployOut, "fifo", 1);
  const Request startOut = make("qxvyr_startFifo", {{"ownerTag", 1}, {"fifo", 1}});
  const Request acquireAll = make("qxvyr_acquireFifoBytes", {{"ownerTag", 1}, {"fifo", 1}, {"bytesWanted", 8192}, {"timeout", 0}});
  const Request acquireAhead =
      make("qxvyr_acquireFifoBytes", {{"ownerTag", 1}, {"fifo", 1}, {"bytesWanted", 12288}, {"timeout", 0xFFFFFFFF}});
  const Request releaseSome = make("qxvyr_releaseFifoBytes", {{"ownerTag", 1}, {"fifo", 1}, {"bytes", 4096}});
  addNamed("fifo-wait-of-an-acquire-ahead-parked-and-its-own-release-on-another-thread",
           {with(configureOwn), with(deployOut), with(startOut), with(acquireAll), with(acquireAhead, kPark),
            with(releaseSome, kPark), with(read)},
           twoArena, kFormedFifoRequestBesideWait);
  // ... a release of FIFO 1's bytes beside the first client's wait in FIFO 3, while an acquire of
  // FIFO 1 is held at its first point (inside FIFO 1's mutex): the release waits for the held
  // acquire, not for the wait, and ends once that one is let go.
  const Request acquireOut =
      make("qxvyr_acquireFifoBytes", {{"ownerTag", 1}, {"fifo", 1}, {"bytesWanted", 12288}, {"timeout", 0xFFFFFFFF}});
  addNamed("fifo-wait-parked-and-a-release-of-another-fifo-whose-acquire-is-held-in-its-mutex",
           {with(configureOwn), with(deploy), with(startFifo), with(deployOut), with(startOut), with(fifoWait, kPark),
            with(acquireOut, kPark, 0x01), with(releaseSome, kPark)},
           twoArena);
  // A personality with a peer-to-peer source on FIFO 4 and a sink on 5, and one of another
  // signature with a sink on FIFO 4; one of peer-to-peer FIFOs alone (a source on 0, a sink on 1),
  // downloaded at every configure.
  const qxtest::PersonalityDescription& peers = withPeers;
  qxtest::PersonalityDescription otherPeers = other;
  otherPeers.irq = peers.irq;
  otherPeers.fifos.push_back({4, 2, 0x4000, 0x90000, 0x10000});
  qxtest::PersonalityDescription peersAlone;
  peersAlone.flags = 0x20000000;
  peersAlone.fifos = {{0, 3, 0x4000}, {1, 2, 0x4080, 0x90000, 0x10000}};
  std::vector<uint8_t> peersArena;
  const Request configurePeers = personalityAt(peers, 0, peersArena);
  personalityAt(otherPeers, 0x5000, peersArena);
  const Request configurePeersAlone = personalityAt(peersAlone, 0xA000, peersArena);
  const Request downloadOther = downloadAt(0x5000, otherPeers);
  // The one client's personality released, the other's explicit download of another image: none
  // of the released personality's endpoints comes back.
  addNamed("two-clients-download-after-release-drops-endpoints",
           {with(configurePeers), with(endpoint), with(release), with(second(downloadOther)), with(endpoint)},
           peersArena, kFormedEndpointsDropped);
  // ... and a download that fails before the image reloads (half its bitfile): the endpoints it
  // took with it stay away, those it left stay registered.
  Request downloadCut = downloadOther;
  field(downloadCut, "bitfileSize", qxtest::PersonalityRequest{otherPeers}.bitfile.size() / 2);
  addNamed("two-clients-failed-download-after-release",
           {with(configurePeers), with(endpoint), with(release), with(second(downloadCut)), with(endpoint)}, peersArena,
           kFormedDownloadFailed | kFormedEndpointsCompared);
  // The other client's configure (downloading, so replacing the endpoints) held at points through
  // it while one client asks for the endpoints' identifiers.
  const Request endpoint0 = make("qxvyr_getP2PEndpointId", {{"fifo", 0}});
  const Request endpoint1 = make("qxvyr_getP2PEndpointId", {{"fifo", 1}});
  for (uint8_t at : {1, 2, 3}) {
    addNamed("two-clients-racing-configure-endpoint-ids-" + std::to_string(at),
             {with(second(configurePeersAlone), kRacingRequest, static_cast<uint8_t>(12 + at)), with(endpoint0),
              with(second(release)), with(second(configurePeersAlone), kRacingRequest, at), with(endpoint1)},
             peersArena, kFormedRequestRaced | kFormedRacedByRequest);
  }

  // ---- List mode and the routing notifier of two instrument clients ----
  // The generation engine's list at 0, the acquisition engine's at 0x10, the generation engine's
  // gain block at 0x100; programs fetched to 0x1000.
  std::vector<uint8_t> listArena;
  place(listArena, 0, pathBytes(paths()[5]));
  place(listArena, 0x10, pathBytes(paths()[6]));
  place(listArena, 0x100, pathBytes(paths()[11]));
  place(listArena, 0x1000, std::vector<uint8_t>(0x1000, 0));
  const Request bindGeneration = make("listmode_setContext", {{"path", 0}, {"pathCount", 2}});
  const Request bindAcquisition = make("listmode_setContext", {{"path", 0x10}, {"pathCount", 2}});
  const Request startCompile = make("listmode_startCommitSnooping");
  const Request stopCompile = make("listmode_stopCommitSnooping");
  const auto listStep = [&](uint64_t number) { return make("listmode_setListStepUnderCompile", {{"step", number}}); };
  const auto triggerWait = [&](uint8_t number) { return make("listmode_waitForListTrigger", {{"trigger", number}}); };
  const auto listEvent = [&](uint8_t number) { return make("listmode_generateListEvent", {{"event", number}}); };
  const Request programSize = make("listmode_getBufferSizeInElements");
  const Request programWords = make("listmode_getBufferContents", {{"buffer", 0x1000}, {"capacity", 0x200}});
  const Request initiate = make("listmode_initiate");
  const Request bindGain = make("digitalgain_setSessionContext", {{"path", 0x100}, {"pathCount", 3}});
  // A gain pair in the block's own format (signed, 24 bits, 3 integer bits), deployed and committed.
  const auto deployGain = [&](uint64_t first, uint64_t second) {
    Request request = make("digitalgain_deployGainSettings");
    for (const auto& [number, raw] : {std::pair{"value0", first}, std::pair{"value1", second}}) {
      const std::string prefix = number;
      field(request, (prefix + ".raw").c_str(), raw);
      field(request, (prefix + ".format.signedness").c_str(), 1);
      field(request, (prefix + ".format.wordLength").c_str(), 24);
      field(request, (prefix + ".format.integerWordLength").c_str(), 3);
    }
    return request;
  };
  const Request commitGain = make("digitalgain_sendMessage", {{"message", 1}});
  // Two clients compiling on the two engines' lists, each program its own; one client's compile
  // of two gain steps played back, alone and with the other client's direct commits before or
  // after it; a close that leaves the other engine's list, or the list of its own engine the other
  // client initiated, running.
  addNamed("two-clients-list-compiles-apart",
           {with(bindGeneration), with(second(bindAcquisition)), with(startCompile), with(second(startCompile)),
            with(triggerWait(3)), with(second(listEvent(4))), with(stopCompile), with(second(stopCompile))},
           listArena, kFormedListProgramChecked);
  addNamed("list-compile-gain-steps-played-back",
           {act(kListCompiled), with(listStep(1)), with(deployGain(0x100000, 0x40000)), with(commitGain),
            with(stopCompile), with(programWords)},
           listArena, kFormedListPlayedBack);
  // The DAC's data routing between the compile's gain steps: a write through the transmit
  // endpoint's map, which the list takes at its bus offset inside the baseband bus element.
  addNamed("list-compile-dac-routing-between-gain-steps",
           {act(kListCompiled), with(make("iqmanip_programIQRouting", {{"subsystem", 1}, {"value0", 0}, {"value1", 0}})),
            with(listStep(1)), with(deployGain(0x100000, 0x40000)), with(commitGain), with(stopCompile)},
           listArena, kFormedListProgramChecked);
  addNamed("two-clients-list-gain-committed-after-the-compile",
           {with(second(bindGain), kListCompiled), with(listStep(1)), with(deployGain(0x100000, 0x40000)),
            with(commitGain), with(stopCompile), with(second(deployGain(0x100000, 0x40000))), with(second(commitGain))},
           listArena, kFormedListPlayedBack);
  addNamed("two-clients-list-gain-committed-before-the-compile",
           {with(second(bindGain)), with(second(deployGain(0x100000, 0x40000))), with(second(commitGain), kListCompiled),
            with(listStep(1)), with(deployGain(0x100000, 0x40000)), with(commitGain), with(stopCompile)},
           listArena, kFormedListPlayedBack);
  addNamed("two-clients-list-close-leaves-the-other-engines-list",
           {with(bindGeneration), with(second(bindAcquisition)), with(initiate), with(second(initiate))}, listArena,
           kFormedListCloseChecked);
  addNamed("two-clients-list-close-of-a-session-that-initiated-none",
           {with(bindGeneration), with(second(bindGeneration)), with(second(initiate))}, listArena,
           kFormedListCloseChecked);
  // The status checks once no list runs: the first client compiles and initiates, the second's
  // initiate replaces its list and the second aborts it (the engine stops), then the first aborts.
  const Request abort = make("listmode_abort");
  addNamed("two-clients-list-status-checks-after-a-replaced-list",
           {with(bindGeneration), with(second(bindGeneration)), with(startCompile), with(stopCompile), with(initiate),
            with(second(initiate)), with(second(abort)), with(abort)},
           listArena, kFormedListStatusChecksJudged);
  // The orders that broke before the sessions kept their lists apart. One client compiles on the
  // generation engine's list while the other (or a third), bound to the same list and compiling
  // nothing, adds an event, a step or a trigger wait, or asks the program's size; or compiles
  // after it, and the first client fetches.
  const auto third = [](Request request) {
    request.sizes |= kThirdClient;
    return request;
  };
  const struct {
    std::string name;
    Request intruder;
  } intruders[] = {{"two-clients-list-event", second(listEvent(7))},
                   {"two-clients-list-step", second(listStep(5))},
                   {"two-clients-list-trigger-wait", second(triggerWait(9))},
                   {"two-clients-list-size-request", second(programSize)},
                   {"three-clients-list-event", third(listEvent(7))}};
  for (const auto& [name, intruder] : intruders) {
    const Request bound = (intruder.sizes & kThirdClient) == kThirdClient ? third(bindGeneration) : second(bindGeneration);
    addNamed(name + "-in-anothers-compile",
             {with(bindGeneration), with(bound), with(startCompile), with(listStep(0)), with(triggerWait(1)),
              with(intruder), with(stopCompile), with(programWords)},
             listArena, kFormedListProgramChecked);
  }
  addNamed("two-clients-list-fetch-after-anothers-compile",
           {with(bindGeneration), with(second(bindGeneration)), with(startCompile), with(triggerWait(1)),
            with(stopCompile), with(second(startCompile)), with(second(listEvent(7))), with(second(stopCompile))},
           listArena, kFormedListProgramChecked);
  // The other client's direct gain commit between the compile's steps, of the value the next step
  // commits.
  addNamed("two-clients-list-step-write-lost-to-a-direct-commit",
           {with(second(bindGain), kListCompiled), with(second(deployGain(0x100000, 0x40000))), with(second(commitGain)),
            with(listStep(1)), with(deployGain(0x100000, 0x40000)), with(commitGain), with(stopCompile)},
           listArena, kFormedListPlayedBack);
  // The first client initiates the generation engine's list; the second initiates inside its own
  // compile, which starts no list. The first's close (the input's end) ends its own list.
  addNamed("two-clients-list-close-ends-its-own-beside-an-initiate-inside-anothers-compile",
           {with(bindGeneration), with(second(bindGeneration)), with(initiate), with(second(startCompile)),
            with(second(initiate)), with(second(stopCompile))},
           listArena, kFormedListOwnCloseChecked);
  // The same with the first initiate parked on a thread of its own and a step of the second's
  // compile parked too (neither session followed since): the second's initiate inside its compile
  // is no list of its own, whatever moved the engine's count unseen before it, so the first's close
  // may end the list running. Nothing follows the parked initiate to check that close.
  addNamed("two-clients-list-initiate-inside-a-compile-after-another-clients-parked-initiate",
           {with(bindGeneration), with(second(bindGeneration)), with(initiate, kPark), with(second(startCompile)),
            with(second(listStep(1)), kPark), with(second(initiate)), with(second(stopCompile))},
           listArena);
  // Both clients initiate the generation engine's list; the first closes (the input's end).
  addNamed("two-clients-list-close-aborts-anothers",
           {with(bindGeneration), with(second(bindGeneration)), with(initiate), with(second(initiate))}, listArena,
           kFormedListCloseChecked);
  // List settings: one client deploys its own, the other (or a third) deploys and commits others on
  // the same engine between, then the first commits: its own settings are staged again and written;
  // the other's next commit restages its own in turn. On the two engines, each client's stay apart.
  const auto listSettings = [&](uint64_t first, uint64_t second) {
    return make("listmode_deployListSettings", {{"setting0", first}, {"setting1", second}});
  };
  const Request listCommit = make("listmode_commit");
  addNamed("two-clients-list-settings-deployed-between-a-deploy-and-its-commit",
           {with(bindGeneration), with(second(bindGeneration)), with(listSettings(0x11, 0x22)),
            with(second(listSettings(0x33, 0x44))), with(second(listCommit)), with(listCommit), with(second(listCommit))},
           listArena, kFormedListSettingsChecked);
  addNamed("three-clients-list-settings-deployed-between-uncommitted",
           {with(bindGeneration), with(third(bindGeneration)), with(listSettings(0x55, 0x66)),
            with(third(listSettings(0x77, 0x88))), with(listCommit), with(third(listCommit)), with(listCommit)},
           listArena, kFormedListSettingsChecked);
  addNamed("two-clients-list-settings-on-the-two-engines",
           {with(bindGeneration), with(second(bindAcquisition)), with(listSettings(0x99, 0xAA)),
            with(second(listSettings(0xBB, 0xCC))), with(listCommit), with(second(listCommit))},
           listArena, kFormedListSettingsChecked);
  // A compile captures the generation engine's sample count; the other client sends the same count
  // directly: the engine's register holds it (the compile's shadow is not the hardware's).
  const Request samplesToRead = make("p2p_setNumberOfSamplesToRead", {{"endpoint", 0}, {"samples", 2001}});
  addNamed("two-clients-direct-engine-request-after-a-compile-captured-the-same-value",
           {with(bindGeneration), with(startCompile), with(listStep(0)), with(samplesToRead),
            with(second(samplesToRead))},
           listArena, kFormedEngineRegisterChecked);
  // ... after a third client's direct request on another thread, ended before: the model no longer
  // follows that session, which writes nothing meanwhile, so the check still runs.
  addNamed("two-clients-direct-engine-request-after-a-compile-captured-the-same-value-after-a-parked-one",
           {with(third(make("p2p_setNumberOfSamplesToRead", {{"endpoint", 0}, {"samples", 5}})), kPark),
            with(bindGeneration), with(startCompile), with(listStep(0)), with(samplesToRead),
            with(second(samplesToRead))},
           listArena, kFormedEngineRegisterChecked);
  // A list played on the board, and one client's direct requests of a value the list does not write
  // while it runs. The first client's compile on the generation engine's list (a gain committed, or
  // the sample count captured) is stopped and initiated, and the list plays at every step's end from
  // there; the client commits another gain, or sends another count, asks the program's size and
  // sends the value again. While the list runs nothing is judged: a mutation that ends it between
  // the two (the size request made an abort, a step that runs the list to its end, a close) forms
  // the order where the second must put its value back over the list's.
  const Request otherSamples = make("p2p_setNumberOfSamplesToRead", {{"endpoint", 0}, {"samples", 5}});
  addNamed("list-played-beside-direct-gain-commits",
           {act(kListCompiled), with(stopCompile), with(initiate), with(deployGain(0x100000, 0x40000)), with(commitGain),
            with(programSize), with(commitGain)},
           listArena, kFormedListPlayed);
  addNamed("list-played-beside-direct-sample-counts",
           {act(kListCompiled), with(listStep(1)), with(samplesToRead), with(stopCompile), with(initiate),
            with(otherSamples), with(programSize), with(otherSamples)},
           listArena, kFormedListPlayed);
  // The ADC chip's FIR filter and digital offset (its baseband element's path at 0x140, 96 filter
  // taps at 0x200 and another 96 at 0x800): one client compiles on either engine's list and
  // commits a value, then the other deploys and commits that value directly.
  std::vector<uint8_t> adcArena = listArena;
  place(adcArena, 0x140, pathBytes(paths()[paths().size() - 1]));
  for (const uint64_t at : {0x200, 0x800}) {
    std::vector<uint8_t> taps;
    for (int64_t n = 0; n < 96; ++n) {
      const int64_t raw = static_cast<int64_t>(at) + 3 * n;
      for (int b = 0; b < 8; ++b) taps.push_back(static_cast<uint8_t>(raw >> (8 * b)));
      taps.insert(taps.end(), {1, 16, 1, 0, 0, 0, 0, 0});
    }
    place(adcArena, at, taps);
  }
  const Request bindAdcOffset = make("digitaloffset_setSessionContext", {{"path", 0x140}, {"pathCount", 3}});
  const Request bindAdcFir = make("equalizer_setSessionContext", {{"path", 0x140}, {"pathCount", 3}});
  const auto deployAdcOffset = [&](uint64_t i, uint64_t q) {
    Request request = make("digitaloffset_deployOffsetSettings");
    for (const auto& [number, raw] : {std::pair{"value0", i}, std::pair{"value1", q}}) {
      const std::string prefix = number;
      field(request, (prefix + ".raw").c_str(), raw);
      field(request, (prefix + ".format.signedness").c_str(), 1);
      field(request, (prefix + ".format.wordLength").c_str(), 10);
      field(request, (prefix + ".format.integerWordLength").c_str(), static_cast<uint16_t>(-3));
    }
    return request;
  };
  const Request commitAdcOffset = make("digitaloffset_sendMessage", {{"message", 1}});
  const auto deployAdcFir = [&](uint64_t at) {
    return make("equalizer_deploySettings", {{"count", 96},
                                             {"coefficients", at},
                                             {"secondSetting.raw", 0x10},
                                             {"secondSetting.format.signedness", 1},
                                             {"secondSetting.format.wordLength", 16},
                                             {"secondSetting.format.integerWordLength", 1}});
  };
  const Request commitAdcFir = make("equalizer_sendMessage", {{"message", 0}});
  // On the generation engine's list the compile is the one kListCompiled leaves open; the other
  // client deploys another value after it, so that a move of its deploy before the compile's
  // forms the order where its commit must write its own value over what the compile wrote.
  addNamed("two-clients-adc-offset-committed-directly-after-a-generation-compile-committed-another",
           {with(second(bindAdcOffset), kListCompiled), with(bindAdcOffset), with(deployAdcOffset(24, static_cast<uint64_t>(-19))),
            with(commitAdcOffset), with(second(deployAdcOffset(21, static_cast<uint64_t>(-16)))), with(second(commitAdcOffset))},
           adcArena, kFormedEngineRegisterChecked);
  // On the acquisition engine's list the other client stages the value before the compile opens,
  // which commits it at step 0 (eight steps: no deploy of its own).
  addNamed("two-clients-adc-offset-committed-directly-after-an-acquisition-compile-committed-it",
           {with(bindAcquisition), with(bindAdcOffset), with(second(bindAdcOffset)),
            with(second(deployAdcOffset(21, static_cast<uint64_t>(-16)))), with(startCompile), with(listStep(0)),
            with(commitAdcOffset), with(second(commitAdcOffset))},
           adcArena, kFormedEngineRegisterChecked);
  addNamed("two-clients-adc-fir-committed-directly-after-a-generation-compile-committed-another",
           {with(second(bindAdcFir), kListCompiled), with(bindAdcFir), with(deployAdcFir(0x800)), with(commitAdcFir),
            with(second(deployAdcFir(0x200))), with(second(commitAdcFir))},
           adcArena);
  addNamed("two-clients-adc-fir-committed-directly-after-an-acquisition-compile-committed-it",
           {with(bindAcquisition), with(bindAdcFir), with(second(bindAdcFir)), with(second(deployAdcFir(0x200))),
            with(startCompile), with(listStep(0)), with(commitAdcFir), with(second(commitAdcFir))},
           adcArena);

  // The same orders with the requests on two threads (the thread sanitizer's), held inside where
  // they reach a point: one client's close while the other's initiate runs; the other client's
  // event, or the same client's on a second thread, while the compile starts, the other's program
  // size asked after it; the compile's gain commit while the other client's direct commit runs.
  // That direct commit is the same engine's frequency shift and phase, deployed unlike the
  // hardware's (values no other input deploys), so that it writes two registers in three words and
  // is held before its first or its last.
  std::vector<uint8_t> racingArena = listArena;
  place(racingArena, 0x120, pathBytes(paths()[10]));
  const Request bindFreqShift = make("freqshift_setSessionContext", {{"path", 0x120}, {"pathCount", 3}});
  const auto deployShift = [&](uint64_t raw) {
    return make("freqshift_deployFrequencyShift", {{"shift.raw", raw},
                                                   {"shift.format.signedness", 1},
                                                   {"shift.format.wordLength", 48},
                                                   {"shift.format.integerWordLength", 0}});
  };
  const auto deployPhase = [&](uint64_t raw) {
    return make("freqshift_deployPhase", {{"phase.raw", raw},
                                          {"phase.format.signedness", 1},
                                          {"phase.format.wordLength", 21},
                                          {"phase.format.integerWordLength", 0}});
  };
  const Request commitFreqShift = make("freqshift_sendMessage", {{"message", 1}});
  for (uint8_t at : {0, 1}) {
    addNamed("two-clients-list-close-racing-anothers-initiate-" + std::to_string(at),
             {with(bindGeneration), with(second(bindGeneration)), with(initiate),
              with(second(initiate), kRacingRequest, static_cast<uint8_t>(0x80 | at))},
             listArena, kFormedRequestRaced);
    addNamed("two-clients-list-step-commit-racing-a-direct-commit-" + std::to_string(at),
             {with(second(bindFreqShift), kListCompiled), with(second(deployShift(0x123456789A + at))),
              with(second(deployPhase(0x567 + at))), with(listStep(1)), with(deployGain(0x100000, 0x40000)),
              with(second(commitFreqShift), kRacingRequest, at), with(commitGain), with(stopCompile)},
             racingArena, kFormedRequestRaced | kFormedRacedByRequest);
  }
  addNamed("two-clients-list-event-racing-anothers-compile-start",
           {with(bindGeneration), with(second(bindGeneration)), with(startCompile, kRacingRequest, 0x40),
            with(second(listEvent(7))), with(stopCompile), with(second(programSize))},
           listArena, kFormedRequestRaced | kFormedRacedByRequest);
  addNamed("list-compile-start-racing-its-own-event",
           {with(bindGeneration), with(startCompile, kRacingRequest, 0x40), with(listEvent(7)), with(stopCompile),
            with(programWords)},
           listArena, kFormedRequestRaced | kFormedRacedByRequest);

  // The routing notifier: each client's created and destroyed; two threads of one client
  // destroying it at once, or creating it while the other destroys; one client creating and
  // destroying it while the other's configure demotes every routing session.
  enum : uint8_t { kDestroy = 0x10, kSecondSession = 0x20, kSameCall = 0x40, kOtherCall = 0x80, kRacesRequest = 0xC0 };
  addNamed("two-clients-notifier-create-destroy",
           {act(kNotifier), act(kNotifier, kSecondSession), with(version, kNotifier, kDestroy),
            act(kNotifier, kSecondSession | kDestroy)},
           none);
  // Sixteen rounds each: the calls are released at once, with no point to hold either at.
  addNamed("notifier-race-two-threads-destroy", {act(kNotifier, kSameCall | kDestroy | 15)}, none,
           kFormedNotifierTwoThreads);
  addNamed("notifier-race-create-against-destroy", {act(kNotifier, kOtherCall | kDestroy | 15), with(version)}, none,
           kFormedNotifierTwoThreads);
  for (uint8_t at : {2, 4, 6}) {
    addNamed("two-clients-notifier-race-configure-demotes-" + std::to_string(at),
             {act(kNotifier), with(second(configureOwn), kNotifier, static_cast<uint8_t>(kRacesRequest | at))},
             twoArena, kFormedRequestRaced);
  }
}

} // namespace

std::vector<std::vector<uint8_t>> seedCorpus() {
  const std::vector<qxdevfuzz::Operation>& operations = qxdevfuzz::operations();
  const std::vector<std::vector<uint8_t>> memory = arenas();
  std::vector<std::vector<uint8_t>> corpus;
  const char* counted[] = {"count",      "pathCount",   "bufferSize",      "listSize",      "dataSize",
                           "resultsSize", "capacity",   "textSize",        "length",        "nameLength",
                           "nameSize",   "seedCount",   "targetCount",     "routeCapacity", "conflictCapacity",
                           "byteCount",  "bitfileSize", "personalitySize", "fifosSize",     "argumentsSize"};
  const char* instances[] = {"subsystem", "primitiveSelector", "sensorType", "selector", "timer",  "index",
                             "side",      "fifo",              "endpoint",   "space",    "attribute", "triggerId",
                             "selector0", "selector1",         "terminalId", "routeId",  "policyId",  "width"};
  // The first request of every operation, with its counted fields at 1.
  auto baseOf = [&](size_t index) {
    Request base{static_cast<uint16_t>(index), 0, std::vector<uint8_t>(operations[index].inSize, 0)};
    for (const char* field : counted) putField(base, field, 1);
    return base;
  };
  for (size_t index = 0; index < operations.size(); ++index) {
    const Request base = baseOf(index);
    for (uint8_t sizes = 0; sizes < 4; ++sizes) {
      Request request = base;
      request.sizes = sizes;
      corpus.push_back(qxdevfuzz::encode({request}, memory[0]));
      // The same on the session from before the restart.
      request.sizes |= qxdevfuzz::kOnStaleSession;
      corpus.push_back(qxdevfuzz::encode({request}, memory[0]));
    }
    // The caller's error comes back.
    Request refused = base;
    putField(refused, "status", 0xFFFFFFFF);
    corpus.push_back(qxdevfuzz::encode({refused}, memory[0]));
    for (const char* field : counted) {
      uint16_t size = 0;
      const int32_t offset = qxdevfuzz::fieldOffset(index, field, &size);
      if (offset < 0) continue;
      for (uint64_t value : {0ull, 2ull, 3ull, 0xFFFFFFFFull, (16ull << 20) / 4 + 1, ~0ull}) {
        Request request = base;
        put(request.bytes, offset, size, value);
        corpus.push_back(qxdevfuzz::encode({request}, memory[0]));
      }
    }
    for (const char* field : instances) {
      uint16_t size = 0;
      const int32_t offset = qxdevfuzz::fieldOffset(index, field, &size);
      if (offset < 0) continue;
      for (uint64_t value : {0ull, 1ull, 2ull, 3ull, 8ull, 9ull}) {
        Request request = base;
        put(request.bytes, offset, size, value);
        corpus.push_back(qxdevfuzz::encode({request}, memory[value % memory.size()]));
      }
    }
    for (const std::vector<uint8_t>& arena : memory) corpus.push_back(qxdevfuzz::encode({base}, arena));
    // Names in caller memory.
    uint16_t nameSize = 0;
    const char* nameFields[] = {"nameLength", "length", "textSize"};
    for (const char* field : nameFields) {
      const int32_t offset = qxdevfuzz::fieldOffset(index, field, &nameSize);
      if (offset < 0) continue;
      for (const char* name : kNames) {
        const size_t length = std::strlen(name);
        for (size_t given : {length, length + 1}) {
          Request request = base;
          put(request.bytes, offset, nameSize, given);
          corpus.push_back(qxdevfuzz::encode({request}, std::vector<uint8_t>(name, name + length + 1)));
        }
      }
    }
  }
  // Each family's binding request with every path, then, bound to its own path, each operation of
  // the family after it, alone and twice.
  struct Bound {
    Request bind;
    std::vector<uint8_t> arena;
    Request use; // an operation of the family
  };
  std::vector<Bound> bindings;
  for (size_t bind = 0; bind < operations.size(); ++bind) {
    if (!binds(operations[bind].name)) continue;
    const std::string family = familyOf(operations[bind].name);
    uint16_t countSize = 0;
    const int32_t countAt = qxdevfuzz::fieldOffset(bind, "pathCount", &countSize);
    std::vector<std::vector<uint8_t>> bound; // the arenas of the family's own paths
    for (const Path& path : paths()) {
      Request request = baseOf(bind);
      put(request.bytes, countAt, countSize, path.elements.size());
      const std::vector<uint8_t> arena = pathBytes(path);
      corpus.push_back(qxdevfuzz::encode({request}, arena));
      if (path.family == family) bound.push_back(arena);
    }
    if (countAt < 0) {
      bound.push_back(memory[0]);
      if (family == "reservation") bound.back() = std::vector<uint8_t>(kNames[3], kNames[3] + 7);
    }
    for (size_t op = 0; op < operations.size(); ++op) {
      if (op == bind || familyOf(operations[op].name) != family) continue;
      for (const std::vector<uint8_t>& arena : bound) {
        Request first = baseOf(bind);
        put(first.bytes, countAt, countSize, arena.size() / 4);
        if (family == "reservation") put(first.bytes, qxdevfuzz::fieldOffset(bind, "length"), 4, 6);
        corpus.push_back(qxdevfuzz::encode({first, baseOf(op)}, arena));
        corpus.push_back(qxdevfuzz::encode({first, baseOf(op), baseOf(op)}, arena));
        if (bindings.empty() || bindings.back().bind.operation != first.operation) bindings.push_back({first, arena, baseOf(op)});
      }
    }
  }
  // Stale contexts: six families bound in one session, each to its path at its own place in the
  // arena, the device restarted after the last binding (marked), then two of the operations on
  // the stale session's contexts; three such inputs take every binding family.
  for (size_t group = 0; group < bindings.size(); group += 6) {
    std::vector<Request> sequence;
    std::vector<uint8_t> arena;
    for (size_t member = group; member < bindings.size() && member < group + 6; ++member) {
      Request bind = bindings[member].bind;
      const uint64_t at = 0x100 * (member - group);
      for (const char* field : {"path", "text"}) putField(bind, field, at);
      if (arena.size() < at + bindings[member].arena.size()) arena.resize(at + bindings[member].arena.size(), 0);
      std::copy(bindings[member].arena.begin(), bindings[member].arena.end(), arena.begin() + at);
      sequence.push_back(bind);
    }
    if (!sequence.empty()) sequence.back().sizes = qxdevfuzz::costly(qxdevfuzz::kRestartAfter);
    sequence.push_back(bindings[group].use);
    sequence.push_back(bindings[std::min(group + 5, bindings.size() - 1)].use);
    corpus.push_back(qxdevfuzz::encode(sequence, arena));
  }
  auto index = [&](const char* name) {
    for (size_t op = 0; op < operations.size(); ++op) {
      if (std::strcmp(operations[op].name, name) == 0) return static_cast<uint16_t>(op);
    }
    std::fprintf(stderr, "no operation %s\n", name);
    std::abort();
  };
  auto field = [&](Request& request, const char* name, uint64_t value) {
    uint16_t size = 0;
    const int32_t offset = qxdevfuzz::fieldOffset(request.operation, name, &size);
    if (offset < 0) {
      std::fprintf(stderr, "no field %s\n", name);
      std::abort();
    }
    put(request.bytes, offset, size, value);
  };
  // Bytes placed at an offset of an arena.
  auto place = [](std::vector<uint8_t>& arena, size_t offset, const std::vector<uint8_t>& bytes) {
    if (arena.size() < offset + bytes.size()) arena.resize(offset + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), arena.begin() + offset);
  };
  // A list compile made of requests: a reservation client (the compile takes its ID), list-mode
  // and gain bindings at their places in the arena, the compile started, a gain committed, a step
  // moved, another gain, stopped and fetched; a deployed gain, trigger and event instructions, the
  // program fetched whole and initiated.
  {
    std::vector<uint8_t> arena;
    place(arena, 0, pathBytes(paths()[5]));
    place(arena, 0x100, pathBytes(paths()[11]));
    place(arena, 0x200, {'c', 'l', 'i', 'e', 'n', 't', 0});
    Request client = baseOf(index("reservation_setDescriptor"));
    field(client, "text", 0x200);
    field(client, "length", 6);
    Request list = baseOf(index("listmode_setContext"));
    field(list, "pathCount", 2);
    Request gain = baseOf(index("digitalgain_setSessionContext"));
    field(gain, "path", 0x100);
    field(gain, "pathCount", 3);
    const Request start = baseOf(index("listmode_startCommitSnooping"));
    const Request commit = baseOf(index("digitalgain_sendMessage"));
    Request step = baseOf(index("listmode_setListStepUnderCompile"));
    field(step, "step", 1);
    const Request stop = baseOf(index("listmode_stopCommitSnooping"));
    const Request fetch = baseOf(index("listmode_getBufferContents"));
    corpus.push_back(qxdevfuzz::encode({client, list, gain, start, commit, step, commit, stop}, arena));
    corpus.push_back(qxdevfuzz::encode({client, list, start, step, stop, fetch}, arena));
    corpus.push_back(qxdevfuzz::encode({client, list, gain, start, commit, fetch}, arena));
    // A gain deployed and committed under the compile, the program fetched into a buffer that
    // holds it and initiated on the board's list engine (the session's close aborts it).
    Request deploy = baseOf(index("digitalgain_deployGainSettings"));
    for (const char* number : {"value0", "value1"}) {
      const std::string name = number;
      field(deploy, (name + ".raw").c_str(), 0x80000);  // 0.25: signed, 24 bits, 3 integer bits
      field(deploy, (name + ".format.signedness").c_str(), 1);
      field(deploy, (name + ".format.wordLength").c_str(), 24);
      field(deploy, (name + ".format.integerWordLength").c_str(), 3);
    }
    Request send = commit;
    field(send, "message", 1);
    Request fetchAll = fetch;
    field(fetchAll, "buffer", 0x300);
    field(fetchAll, "capacity", 64);
    const Request initiate = baseOf(index("listmode_initiate"));
    corpus.push_back(qxdevfuzz::encode({client, list, gain, start, deploy, send, stop, fetchAll}, arena));
    corpus.push_back(qxdevfuzz::encode({list, gain, start, deploy, send, stop, fetchAll, initiate}, arena));
    // Trigger and event instructions inside the compile, at the engine's highest numbers (15) and
    // one above.
    Request wait = baseOf(index("listmode_waitForListTrigger"));
    Request event = baseOf(index("listmode_generateListEvent"));
    Request ready = baseOf(index("listmode_readyForListTrigger"));
    field(wait, "trigger", 15);
    field(event, "event", 15);
    field(ready, "trigger", 15);
    corpus.push_back(qxdevfuzz::encode({list, start, wait, event, ready, step, stop, fetchAll}, arena));
    field(wait, "trigger", 16);
    field(event, "event", 16);
    field(ready, "trigger", 16);
    corpus.push_back(qxdevfuzz::encode({list, start, wait, event, ready, stop, fetchAll, initiate}, arena));
  }
  // Routes: terminal 1 to terminal 2 calculated, then reserved, programmed and taken apart.
  {
    std::vector<uint8_t> arena;
    place(arena, 0, {1, 0, 0, 0});
    place(arena, 0x100, {2, 0, 0, 0});
    Request calculate = baseOf(index("routing_calculateRoute"));
    field(calculate, "targets", 0x100);
    field(calculate, "routes", 0x200);
    field(calculate, "routeCapacity", 4);
    std::vector<Request> sequence = {calculate};
    for (const char* name : {"routing_reserveRoute", "routing_programRoute", "routing_getRouteTerminalPath",
                             "routing_unprogramRoute", "routing_unreserveRoute", "routing_destroyRoute"}) {
      Request request = baseOf(index(name));
      field(request, "routeId", 1);
      sequence.push_back(request);
    }
    corpus.push_back(qxdevfuzz::encode(sequence, arena));
    sequence.resize(3);
    corpus.push_back(qxdevfuzz::encode(sequence, arena));
  }
  // The FPGA session's own personality configured (it replaces the instrument image until the
  // harness restarts the device), then its interrupts and FIFOs used.
  {
    const qxtest::PersonalityRequest personality{qxtest::PersonalityDescription{}};
    std::vector<uint8_t> arena;
    place(arena, 0, personality.header);
    place(arena, 0x200, personality.fifos);
    place(arena, 0x400, personality.bitfile);
    Request configure = baseOf(index("qxvyr_configurePersonalityWqt"));
    field(configure, "personalitySize", personality.header.size());
    field(configure, "fifos", 0x200);
    field(configure, "fifosSize", personality.fifos.size());
    field(configure, "bitfile", 0x400);
    field(configure, "bitfileSize", personality.bitfile.size());
    configure.sizes = qxdevfuzz::costly(0);
    std::vector<Request> sequence = {configure};
    for (const char* name : {"qxvyr_irqNodeReserve", "qxvyr_startFifo", "qxvyr_acquireFifoBytes",
                             "qxvyr_releaseFifoBytes", "qxvyr_stopFifo", "qxvyr_unreserveFifo", "qxvyr_waitOnIrqs"}) {
      Request request = baseOf(index(name));
      if (std::strcmp(name, "qxvyr_acquireFifoBytes") == 0) field(request, "bytesWanted", 64);
      if (std::strcmp(name, "qxvyr_waitOnIrqs") == 0) field(request, "irqs", 1);
      sequence.push_back(request);
    }
    corpus.push_back(qxdevfuzz::encode(sequence, arena));
    // A configure that sets the interrupt base and downloads nothing (the FPGA used as it runs),
    // or is refused after setting it, an interrupt node reserved and the session closed: the node
    // goes with the session.
    for (const auto& [flags, control] : {std::pair{0x2000000u, 0x2020u}, std::pair{0u, 0x7FFFFFFCu}}) {
      qxtest::PersonalityDescription description;
      description.flags = flags;
      description.control = control;
      const qxtest::PersonalityRequest kept{description};
      std::vector<uint8_t> keptArena = arena;
      place(keptArena, 0, kept.header);
      corpus.push_back(qxdevfuzz::encode(sequence, keptArena));
    }
    Request download = baseOf(index("qxvyr_downloadToFpga"));
    field(download, "bitfile", 0x400);
    field(download, "bitfileSize", personality.bitfile.size());
    download.sizes = qxdevfuzz::costly(0);
    corpus.push_back(qxdevfuzz::encode({download, baseOf(index("qxvyr_read32"))}, arena));
  }
  // Costly requests, marked: each alone and on the stale session.
  const char* costly[] = {"rfplat_resetDevice", "qxvyr_downloadToFpga", "qxvyr_configurePersonalityWqt",
                          "qxvyr_downloadToFlash", "qxvyr_clearFlash"};
  for (size_t index = 0; index < operations.size(); ++index) {
    bool listed = false;
    for (const char* name : costly) listed = listed || std::strcmp(operations[index].name, name) == 0;
    if (!listed) continue;
    Request request = baseOf(index);
    request.sizes = qxdevfuzz::costly(0);
    corpus.push_back(qxdevfuzz::encode({request}, memory[0]));
    request.sizes |= qxdevfuzz::kOnStaleSession;
    corpus.push_back(qxdevfuzz::encode({request}, memory[0]));
  }
  // Lifecycle inputs: the orders that broke before, every action after a route and a list, and a
  // fixed pseudo-random set of steps.
  lifecycleSeeds(corpus, index, baseOf, field, place);
  // The replay judge's (replay_seeds.h).
  for (const qxdevfuzz::NamedSeed& seed : qxdevfuzz::replaySeeds()) {
    corpus.push_back(seed.input);
    seedNames.resize(corpus.size());
    seedNames.back() = seed.name;
    seedForms.resize(corpus.size());
    seedForms.back() = seed.forms;
  }
  // A few sequences: runs of three neighbouring operations.
  for (size_t index = 0; index + 2 < operations.size(); index += 3) {
    std::vector<Request> sequence;
    for (size_t step = 0; step < 3; ++step) sequence.push_back(baseOf(index + step));
    corpus.push_back(qxdevfuzz::encode(sequence, memory[index % memory.size()]));
  }
  return corpus;
}

} // namespace qxdevfuzz::seeds
