// The requests a running device serves, each platform call they make failed once in turn: routing
// (calculate, reset terminal), reservations (bind, reserve, release, set cache, cache), the DSP
// blocks' binds and deploys (gain, offset, frequency shift, equalizer), directly and inside a list
// compile, the list engine's bind, the generation download, register maps by name, a peer-to-peer
// personality's configure and replace, the flash partitions (create, rewrite, delete, read, list,
// table) and a FIFO deploy. For each call failed: no halt and no
// sanitizer report; the request answers the failure, or answers as unfaulted with the unfaulted
// effect (absorbed, printed); a second client's view unchanged after an answered failure; the same
// request without the fault answering as unfaulted; and once its effect is undone, the kernel heap
// as before the request.
//
// Which calls fail: about QX_SWEEP_SAMPLES calls of each point a request reaches (default by
// tests.cmake), every stride-th from an offset that the seed moves (printed as QX_SWEEP_SEED=...,
// which repeats the run); QX_FULL_SWEEP=1 fails every call (by hand). The copies from and to the
// caller are the copy sweep's.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device_core/fpga_claims.h"
#include "kalsim/kalsim.h"
#include "kalsim/stream.h"
#include "kalsim/user.h"
#include "session_families/list_device.h"
#include "session_families/reservation_policy.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using kalsim::FaultPoint;

constexpr const char* kInstrument = "qx9713k_qx9713k";

struct PointName {
  FaultPoint point;
  const char* name;
};
constexpr PointName kRequestPoints[] = {
    {FaultPoint::Allocation, "Allocation"},
    {FaultPoint::MutexCreation, "MutexCreation"},
    {FaultPoint::SpinLockCreation, "SpinLockCreation"},
    {FaultPoint::ThreadCreation, "ThreadCreation"},
    {FaultPoint::PageList, "PageList"},
    {FaultPoint::UserPages, "UserPages"},
    {FaultPoint::ScatterGatherList, "ScatterGatherList"},
    {FaultPoint::DmaMapping, "DmaMapping"},
    {FaultPoint::UserMapping, "UserMapping"},
    {FaultPoint::PhysicalMapping, "PhysicalMapping"},
    {FaultPoint::NodeCreation, "NodeCreation"},
    {FaultPoint::WorkerThread, "WorkerThread"},
    {FaultPoint::IdleIdCreation, "IdleIdCreation"},
    {FaultPoint::StreamEndpointRegistration, "StreamEndpointRegistration"},
    {FaultPoint::StreamEndpointUnregistration, "StreamEndpointUnregistration"},
    {FaultPoint::PortAccess, "PortAccess"},
};

uint64_t sweepSeed() {
  static const uint64_t value = [] {
    if (const char* text = std::getenv("QX_SWEEP_SEED")) return static_cast<uint64_t>(std::strtoull(text, nullptr, 0));
    return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007u;
  }();
  return value;
}

uint64_t samplesWanted() {
  if (const char* text = std::getenv("QX_SWEEP_SAMPLES")) return std::strtoull(text, nullptr, 0);
#ifdef QX_SWEEP_CI_SAMPLES
  return QX_SWEEP_CI_SAMPLES;
#else
  return 6;
#endif
}

bool everyCall() { return std::getenv("QX_FULL_SWEEP") != nullptr; }

bool gHalted = false;
std::string gRunning;

// One request as the sweep drives it: act sends it (its answer: the call's code, else the
// response's), view is what a second client finds of the state the request changes, undo takes a
// request that went through back to where it started.
struct SweptRequest {
  std::string name;
  std::function<int32_t()> act;
  std::function<std::string()> view;
  std::function<void()> undo;
  // Why a failure may leave the view changed, when the device's design has it so (null: never).
  const char* keptByDesign = nullptr;
  // Why a failure answered 0 may leave the kernel heap short once undone, when the device's design
  // falls back on what it has (null: never).
  const char* fallbackByDesign = nullptr;
  // A point not failed for this request, and why (null: every point is failed).
  const char* pointLeftOut = nullptr;
  const char* leftOutWhy = nullptr;
};

class RequestSweep : public listdevice::ListDeviceTest {
protected:
  void SetUp() override {
    ListDeviceTest::SetUp();
    kalsim::setHaltHandler([](const char* component, const char* file, int32_t line, const char* message) {
      gHalted = true;
      std::fprintf(stderr, "[request sweep] kernel halt in %s: %s %s:%d %s\n", gRunning.c_str(), component, file,
                   line, message);
    });
  }

  template <class Op>
  int32_t ask(kalsim::user::File& file, typename Op::Request request, typename Op::Response& response) {
    std::memset(&response, 0xA5, sizeof response);
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    return call != 0 ? call : response.status;
  }
  template <class Op>
  int32_t ask(kalsim::user::File& file, typename Op::Request request) {
    typename Op::Response response;
    return ask<Op>(file, request, response);
  }

  // The calls of each point one act makes, unfaulted.
  std::vector<uint64_t> countCalls(const SweptRequest& request, int32_t& answer) {
    kalsim::faults::clearAll();
    answer = request.act();
    std::vector<uint64_t> counts;
    for (const PointName& p : kRequestPoints) counts.push_back(kalsim::faults::calls(p.point));
    kalsim::faults::clearAll();
    return counts;
  }

  // Each chosen call of the request failed once, with the checks above.
  void sweep(const SweptRequest& request) {
    SCOPED_TRACE(request.name);
    const std::string before = request.view();
    // A first round makes what is made once (caches, a session's records); the second is counted.
    ASSERT_EQ(request.act(), 0) << "unfaulted";
    request.undo();
    ASSERT_EQ(request.view(), before) << "undo";
    int32_t unfaulted = 0;
    const std::vector<uint64_t> counts = countCalls(request, unfaulted);
    ASSERT_EQ(unfaulted, 0) << "unfaulted";
    const std::string done = request.view();
    request.undo();
    const uint64_t heap = kalsim::heap::outstandingBlocks();

    std::string reach;
    for (size_t p = 0; p < counts.size(); ++p) {
      if (counts[p] != 0) reach += std::string(" ") + kRequestPoints[p].name + "=" + std::to_string(counts[p]);
    }
    std::printf("[request sweep] %s: calls made:%s\n", request.name.c_str(), reach.c_str());
    std::map<std::string, uint64_t> failed;
    uint64_t absorbed = 0;
    const uint64_t wanted = std::max<uint64_t>(samplesWanted(), 1);
    for (size_t p = 0; p < counts.size(); ++p) {
      if (request.pointLeftOut != nullptr && std::strcmp(request.pointLeftOut, kRequestPoints[p].name) == 0) {
        std::printf("[request sweep] %s: %s left out: %s\n", request.name.c_str(), request.pointLeftOut,
                    request.leftOutWhy);
        continue;
      }
      const uint64_t stride = everyCall() ? 1 : (counts[p] + wanted - 1) / wanted;
      const uint64_t first = everyCall() || stride == 0 ? 1 : 1 + (sweepSeed() + 31 * p) % stride;
      for (uint64_t n = first; n <= counts[p]; n += stride) {
        gRunning = request.name + " " + kRequestPoints[p].name + ":" + std::to_string(n);
        SCOPED_TRACE(gRunning);
        kalsim::faults::clearAll();
        kalsim::faults::failNth(kRequestPoints[p].point, n);
        const int32_t answer = request.act();
        const bool fired = kalsim::faults::calls(kRequestPoints[p].point) >= n;
        kalsim::faults::clearAll();
        EXPECT_FALSE(gHalted) << "halted";
        gHalted = false;
        if (!fired) { // fewer calls than the first run (what it made once is kept): nothing failed
          if (answer == 0) request.undo();
          continue;
        }
        ++failed[kRequestPoints[p].name];
        const std::string seen = request.view();
        if (answer == 0) {
          ++absorbed;
          std::printf("[request sweep] %s: absorbed, answered 0\n", gRunning.c_str());
          EXPECT_EQ(seen, done) << "absorbed without the unfaulted effect";
        } else if (request.keptByDesign == nullptr) {
          EXPECT_EQ(seen, before) << "what a second client finds after the request answered " << answer;
        } else if (seen != before) {
          std::printf("[request sweep] %s: answered %d, kept by design: %s\n", gRunning.c_str(), answer,
                      request.keptByDesign);
        }
        if (answer != 0) {
          if (seen != before) request.undo();
          EXPECT_EQ(request.act(), 0) << "the retry without the fault";
          EXPECT_EQ(request.view(), done) << "after the retry";
        }
        request.undo();
        EXPECT_EQ(request.view(), before) << "undo";
        if (answer == 0 && request.fallbackByDesign != nullptr && kalsim::heap::outstandingBlocks() != heap) {
          std::printf("[request sweep] %s: absorbed, heap %" PRIu64 " blocks short: %s\n", gRunning.c_str(),
                      heap - kalsim::heap::outstandingBlocks(), request.fallbackByDesign);
        } else {
          EXPECT_EQ(kalsim::heap::outstandingBlocks(), heap) << "kernel heap blocks once undone";
        }
        if (HasFatalFailure()) return;
      }
    }
    std::string summary;
    for (const auto& [point, count] : failed) summary += " " + point + "=" + std::to_string(count);
    std::printf("[request sweep] %s: calls failed:%s; absorbed %" PRIu64 "\n", request.name.c_str(), summary.c_str(),
                absorbed);
  }
};

// Routes calculated from terminal 1 to 49 and to the reset terminal: the session's routes.
TEST_F(RequestSweep, Routing) {
  std::printf("[request sweep] seed %" PRIu64 " (QX_SWEEP_SEED=%" PRIu64 " repeats this run; QX_FULL_SWEEP=1 fails every call)\n",
              sweepSeed(), sweepSeed());
  kalsim::user::File file;
  ASSERT_EQ(file.open(kInstrument), 0);
  struct Seed {
    uint32_t terminal;
    uint32_t cost;
    uint8_t inverted;
    uint8_t padding[3];
  };
  const Seed seed{1, 0, 0, {}};
  const uint32_t target = 49;
  qxark::RoutePossibilityBase routes[2] = {};
  // Route ids move on with every calculate: the view counts the routes.
  const auto routeIds = [&] {
    return "routes " + std::to_string(sessionOf(file).routingSession.getRouteIDs().size());
  };
  const auto destroyAll = [&] {
    const qxhtl::Vector<uint32_t>& ids = sessionOf(file).routingSession.getRouteIDs();
    const std::vector<uint32_t> all(ids.begin(), ids.end());
    for (uint32_t id : all) ask<ops::routing_destroyRoute>(file, {id, 0});
  };
  sweep({"routing_calculateRoute",
         [&] {
           return ask<ops::routing_calculateRoute>(
               file, {0, qxtest::callerAddress(&seed), 1, qxtest::callerAddress(&target), 1, 0,
                      qxtest::callerAddress(routes), 2, 0});
         },
         routeIds, destroyAll});
  sweep({"routing_calculateResetTerminal",
         [&] { return ask<ops::routing_calculateResetTerminal>(file, {0, target, 0, 0}); }, routeIds, destroyAll});
  file.close();
}

// Two policies; the first session reserves, releases and caches them, the second finds what is held.
TEST_F(RequestSweep, Reservations) {
  qxtest::RegisteredPolicy a(*device, "Policy A"), b(*device, "Policy B");
  ASSERT_EQ(a.status.getCode(), 0);
  kalsim::user::File first, second;
  ASSERT_EQ(first.open(kInstrument), 0);
  ASSERT_EQ(second.open(kInstrument), 0);
  const std::string firstText = "first", secondText = "second", thirdText = "third";
  ASSERT_EQ(ask<ops::reservation_setDescriptor>(first, {qxtest::callerAddress(firstText.data()), 5, 0}), 0);
  ASSERT_EQ(ask<ops::reservation_setDescriptor>(second, {qxtest::callerAddress(secondText.data()), 6, 0}), 0);
  const std::vector<uint32_t> both = {a.id, b.id};
  uint32_t results[2] = {};
  const auto reserve = [&](kalsim::user::File& file, const std::vector<uint32_t>& ids) {
    return ask<ops::reservation_reserve>(file, {static_cast<uint32_t>(ids.size()), qxtest::callerAddress(ids.data()),
                                                qxtest::callerAddress(results), {}, 0});
  };
  const auto release = [&](kalsim::user::File& file, const std::vector<uint32_t>& ids) {
    return ask<ops::reservation_release>(file, {static_cast<uint32_t>(ids.size()), qxtest::callerAddress(ids.data()), 0});
  };
  const auto setCache = [&](const std::vector<uint32_t>& ids) {
    return ask<ops::reservation_setReservationCache>(first,
                                                     {static_cast<uint32_t>(ids.size()), qxtest::callerAddress(ids.data()), 0});
  };
  // Which policies the second session finds held (its probe gives back what it got), and the counts.
  const auto held = [&] {
    std::ostringstream out;
    for (uint32_t id : both) {
      const std::vector<uint32_t> one = {id};
      const int32_t probe = reserve(second, one);
      if (probe == 0) release(second, one);
      out << (probe == qxtest::kReservationHeldByOther ? "held " : "free ");
    }
    out << a.policy.getReservationCount() << " " << b.policy.getReservationCount();
    return out.str();
  };
  sweep({"reservation_reserve", [&] { return reserve(first, both); }, held, [&] { release(first, both); }});
  ASSERT_EQ(reserve(first, both), 0);
  sweep({"reservation_release", [&] { return release(first, both); }, held, [&] { reserve(first, both); }});
  ASSERT_EQ(release(first, both), 0);
  const std::vector<uint32_t> onlyA = {a.id};
  ASSERT_EQ(setCache(onlyA), 0);
  // The cached list as the first session reserves it, given back at once.
  const auto cached = [&] {
    const int32_t took = ask<ops::reservation_reserveCache>(first, {0});
    const std::string what = held();
    if (took == 0) ask<ops::reservation_releaseCache>(first, {0});
    return what;
  };
  sweep({"reservation_setReservationCache", [&] { return setCache(both); }, cached, [&] { setCache(onlyA); }});
  ASSERT_EQ(setCache(both), 0);
  sweep({"reservation_reserveCache", [&] { return ask<ops::reservation_reserveCache>(first, {0}); }, held,
         [&] { ask<ops::reservation_releaseCache>(first, {0}); }});
  // A session binding its client: the client stays with the session once made, as the request's
  // design has it (the session's next bind finds it).
  kalsim::user::File third;
  ASSERT_EQ(third.open(kInstrument), 0);
  sweep({"reservation_setDescriptor",
         [&] { return ask<ops::reservation_setDescriptor>(third, {qxtest::callerAddress(thirdText.data()), 5, 0}); },
         [&] { return std::string(sessionOf(third).reservationDescriptor != nullptr ? "bound" : "unbound"); },
         [&] {
           third.close();
           ASSERT_EQ(third.open(kInstrument), 0);
         },
         "the session keeps the reservation client it made"});
  third.close();
  first.close();
  second.close();
}

// The generation engine's digital gain block and list engine: binds, a deploy, and a list compile
// with deploys inside.
TEST_F(RequestSweep, DspAndListEngine) {
  using listdevice::kGenerationGain;
  using listdevice::kGenerationList;
  kalsim::user::File file, other;
  ASSERT_EQ(file.open(kInstrument), 0);
  ASSERT_EQ(other.open(kInstrument), 0);
  const auto bindGain = [&](kalsim::user::File& on) {
    return ask<ops::digitalgain_setSessionContext>(
        on, {qxtest::callerAddress(kGenerationGain.data()), static_cast<uint32_t>(kGenerationGain.size()), 0});
  };
  const auto bindList = [&](kalsim::user::File& on) {
    return ask<ops::listmode_setContext>(
        on, {qxtest::callerAddress(kGenerationList.data()), static_cast<uint32_t>(kGenerationList.size()), 0});
  };
  // A session's binds show in what its next requests answer.
  const auto bound = [&](kalsim::user::File& on) {
    std::ostringstream out;
    out << "gain " << ask<ops::digitalgain_sendMessage>(on, {0, 1, 0}) << " list "
        << ask<ops::listmode_stopCommitSnooping>(on, {0});
    return out.str();
  };
  const auto reopen = [&] {
    other.close();
    ASSERT_EQ(other.open(kInstrument), 0);
  };
  sweep({"digitalgain_setSessionContext", [&] { return bindGain(other); }, [&] { return bound(other); }, reopen});
  // The engine takes two sessions' binds: two more sessions find whether a failed bind kept one.
  const auto bindsLeft = [&] {
    kalsim::user::File a, b;
    std::ostringstream out;
    out << bound(other) << " binds " << a.open(kInstrument) << " " << bindList(a) << " " << b.open(kInstrument) << " "
        << bindList(b);
    return out.str();
  };
  sweep({"listmode_setContext", [&] { return bindList(other); }, bindsLeft, reopen});

  ASSERT_EQ(bindGain(file), 0);
  ASSERT_EQ(bindList(file), 0);
  const auto deploy = [&](int64_t first, int64_t second) {
    return ask<ops::digitalgain_deployGainSettings>(file, {0, gain(first), gain(second), 0});
  };
  // A deploy changes only what the session sends next: the list engine's commits stay as they were.
  const auto commits = [&] { return std::string("commits ") + std::to_string(list->commitCount()) + ", " + bound(other); };
  sweep({"digitalgain_deployGainSettings", [&] { return deploy(0x80000, 0x40000); }, commits,
         [&] { deploy(0x100000, 0x100000); }});

  // A compile: two steps with a deploy and commit each; the other session finds the compile closed.
  const auto compile = [&]() -> int32_t {
    if (const int32_t started = ask<ops::listmode_startCommitSnooping>(file, {0})) return started;
    int32_t first = 0;
    for (uint32_t step = 0; step < 2 && first == 0; ++step) {
      first = ask<ops::listmode_setListStepUnderCompile>(file, {step, 0});
      if (first == 0) first = deploy(step == 0 ? 0x100000 : 0x80000, 0x40000);
      if (first == 0) first = ask<ops::digitalgain_sendMessage>(file, {0, 1, 0});
    }
    const int32_t stopped = ask<ops::listmode_stopCommitSnooping>(file, {0});
    return first != 0 ? first : stopped;
  };
  ASSERT_EQ(bindList(other), 0);
  const auto compileOpen = [&] {
    const int32_t probe = ask<ops::listmode_startCommitSnooping>(other, {0});
    if (probe == 0) ask<ops::listmode_stopCommitSnooping>(other, {0});
    return std::string(probe != 0 ? "compile open" : "compile closed");
  };
  sweep({"list compile with deploys", compile, compileOpen, [] {}});
  file.close();
  other.close();
}

// The generation engine's other DSP blocks: the offset, the frequency shift and the equalizer. A
// session binds each, deploys to it, and compiles a list with its deploys inside; another session
// finds the list engine's commits and whether a compile was left open.
TEST_F(RequestSweep, OtherDspBlocks) {
  using listdevice::kGenerationList;
  const auto number = [](int64_t raw, uint8_t isSigned, uint8_t word, int16_t integer) {
    ops::Number n{};
    n.raw = raw;
    n.format = {isSigned, word, integer};
    return n;
  };
  std::vector<ops::Number> coefficients(128, number(1, 1, 18, 1));
  struct Block {
    const char* name;
    std::vector<uint32_t> path;
    std::function<int32_t(kalsim::user::File&)> bind;
    std::function<int32_t(kalsim::user::File&, int)> deploy; // the deploy alone
    std::function<int32_t(kalsim::user::File&)> send;        // its message
  };
  const auto bindWith = [this](auto op, const std::vector<uint32_t>* path) {
    return [this, path](kalsim::user::File& f) {
      return ask<decltype(op)>(f, {qxtest::callerAddress(path->data()), static_cast<uint32_t>(path->size()), 0});
    };
  };
  static const std::vector<uint32_t> kOffset = listdevice::callerPath({{2400, 0}, {1620, 0}, {1614, 0}});
  static const std::vector<uint32_t> kShift = listdevice::callerPath({{2400, 0}, {1620, 0}, {1616, 0}});
  static const std::vector<uint32_t> kEqualizer = listdevice::callerPath({{2400, 0}, {1620, 0}, {1615, 0}});
  const Block blocks[] = {
      {"digitaloffset", kOffset, bindWith(ops::digitaloffset_setSessionContext{}, &kOffset),
       [&](kalsim::user::File& f, int v) {
         return ask<ops::digitaloffset_deployOffsetSettings>(
             f, {0, number(0x1000 << v, 1, 18, 1), number(0x800 << v, 1, 18, 1), 0});
       },
       [&](kalsim::user::File& f) { return ask<ops::digitaloffset_sendMessage>(f, {0, 1, 0}); }},
      {"freqshift", kShift, bindWith(ops::freqshift_setSessionContext{}, &kShift),
       [&](kalsim::user::File& f, int v) {
         return ask<ops::freqshift_deployFrequencyShift>(f, {0, number(100 + v, 1, 48, 0), 0});
       },
       [&](kalsim::user::File& f) { return ask<ops::freqshift_sendMessage>(f, {0, 1, 0}); }},
      {"equalizer", kEqualizer, bindWith(ops::equalizer_setSessionContext{}, &kEqualizer),
       [&](kalsim::user::File& f, int v) {
         for (ops::Number& c : coefficients) c = number(1 + v, 1, 18, 1);
         return ask<ops::equalizer_deploySettings>(
             f, {0, 128, qxtest::callerAddress(coefficients.data()), number((1ll + v) << 32, 0, 64, 32), 0});
       },
       [&](kalsim::user::File& f) { return ask<ops::equalizer_sendMessage>(f, {0, 0, 0}); }},
  };
  for (const Block& block : blocks) {
    SCOPED_TRACE(block.name);
    kalsim::user::File file, other;
    ASSERT_EQ(file.open(kInstrument), 0);
    ASSERT_EQ(other.open(kInstrument), 0);
    const auto bindList = [&](kalsim::user::File& on) {
      return ask<ops::listmode_setContext>(
          on, {qxtest::callerAddress(kGenerationList.data()), static_cast<uint32_t>(kGenerationList.size()), 0});
    };
    // A session's bind shows in what its block's message answers.
    const auto bound = [&](kalsim::user::File& on) { return "message " + std::to_string(block.send(on)); };
    const auto reopen = [&] {
      other.close();
      ASSERT_EQ(other.open(kInstrument), 0);
    };
    sweep({std::string(block.name) + " bind", [&] { return block.bind(other); }, [&] { return bound(other); },
           reopen});
    ASSERT_EQ(block.bind(file), 0);
    ASSERT_EQ(bindList(file), 0);
    const auto commits = [&] { return "commits " + std::to_string(list->commitCount()) + ", " + bound(other); };
    sweep({std::string(block.name) + " deploy", [&] { return block.deploy(file, 1); }, commits,
           [&] { block.deploy(file, 0); }});
    ASSERT_EQ(bindList(other), 0);
    const auto compile = [&]() -> int32_t {
      if (const int32_t started = ask<ops::listmode_startCommitSnooping>(file, {0})) return started;
      int32_t first = 0;
      for (uint32_t step = 0; step < 2 && first == 0; ++step) {
        first = ask<ops::listmode_setListStepUnderCompile>(file, {step, 0});
        if (first == 0) first = block.deploy(file, static_cast<int>(step));
        if (first == 0) first = block.send(file);
      }
      const int32_t stopped = ask<ops::listmode_stopCommitSnooping>(file, {0});
      return first != 0 ? first : stopped;
    };
    const auto compileOpen = [&] {
      const int32_t probe = ask<ops::listmode_startCommitSnooping>(other, {0});
      if (probe == 0) ask<ops::listmode_stopCommitSnooping>(other, {0});
      return std::string(probe != 0 ? "compile open" : "compile closed");
    };
    sweep({std::string("list compile with ") + block.name + " deploys", compile, compileOpen, [] {}});
    file.close();
    other.close();
  }
}

// The generation engine's waveform download, sent by a session bound to its list engine; another
// session finds the engine's download state as the engine answers it.
TEST_F(RequestSweep, GenerationDownload) {
  using listdevice::kGenerationList;
  kalsim::user::File file, other;
  ASSERT_EQ(file.open(kInstrument), 0);
  ASSERT_EQ(other.open(kInstrument), 0);
  for (kalsim::user::File* on : {&file, &other}) {
    ASSERT_EQ(ask<ops::listmode_setContext>(
                  *on, {qxtest::callerAddress(kGenerationList.data()), static_cast<uint32_t>(kGenerationList.size()), 0}),
              0);
  }
  const auto download = [&] {
    ops::wgen_initiateDownload::Request r{};
    r.download.register10 = 0x1000;
    r.download.register11 = 64;
    r.download.blockMask = 1;
    r.download.firstBlock = 0;
    r.download.endBlock = 0;
    r.download.blockBound = 64;
    return ask<ops::wgen_initiateDownload>(file, r);
  };
  const auto state = [&] {
    ops::wgen_checkWriteDataBlockStatus::Response block;
    const int32_t code = ask<ops::wgen_checkWriteDataBlockStatus>(other, {0}, block);
    return "block " + std::to_string(code) + " " + std::to_string(code == 0 ? block.flag : 0);
  };
  sweep({"wgen_initiateDownload", download, state, [&] { ask<ops::wgen_resetWriteInterface>(file, {0}); }});
  file.close();
  other.close();
}

// Register maps by name: a write to the routing registers' read-write word, its read and a flush
// of the core map; another session reads the word.
TEST_F(RequestSweep, RegisterMaps) {
  kalsim::user::File file, other;
  ASSERT_EQ(file.open(kInstrument), 0);
  ASSERT_EQ(other.open(kInstrument), 0);
  static const char kRouting[] = "RoutingRegs";
  static const char kCore[] = "CoreBasebandEndpoint_Ver1.0.0a20081713";
  constexpr uint32_t kWord = 0x8000000C;
  const auto name = [](const char* text) { return qxtest::callerAddress(text); };
  const auto word = [&](kalsim::user::File& on) {
    ops::arm_get::Response got;
    const int32_t code = ask<ops::arm_get>(on, {name(kRouting), 11, kWord, 0}, got);
    return "word " + std::to_string(code) + " " + std::to_string(code == 0 ? got.value : 0);
  };
  const auto write = [&](uint32_t value) {
    return ask<ops::arm_write>(file, {name(kRouting), 11, kWord, value, 1, 0});
  };
  ASSERT_EQ(write(0x1111), 0);
  sweep({"arm_write", [&] { return write(0x5A3C); }, [&] { return word(other); }, [&] { write(0x1111); }});
  sweep({"arm_get", [&] { return word(file) == "word 0 4369" ? 0 : -1; }, [&] { return word(other); }, [] {}});
  sweep({"arm_flushRegMap", [&] { return ask<ops::arm_flushRegMap>(file, {name(kCore), std::strlen(kCore), 0, 0}); },
         [&] { return word(other); }, [] {}});
  file.close();
  other.close();
}

// A personality with a peer-to-peer source (FIFO 4) and sink (FIFO 5): its configure, its replace
// by a configure that downloads again. Another session finds the endpoints' identifiers and the
// stream kernel's endpoints.
TEST_F(RequestSweep, PeerToPeer) {
  constexpr const char* kFpgaInterface = "qx9713k_atomicvyrddkwqt";
  constexpr uint32_t kAlwaysDownload = 0x20000000;
  const auto personality = [](uint32_t flags) {
    qxtest::PersonalityDescription p;
    p.flags = flags;
    p.fifos.push_back({4, 3, 0x4000});
    p.fifos.push_back({5, 2, 0x4080, 0x90000, 0x10000});
    return p;
  };
  const qxtest::PersonalityRequest plain{personality(0)}, again{personality(kAlwaysDownload)};
  ASSERT_FALSE(plain.bitfile.empty()) << plain.why;
  kalsim::user::File file, other;
  ASSERT_EQ(file.open(kFpgaInterface), 0);
  ASSERT_EQ(other.open(kFpgaInterface), 0);
  const auto release = [&](kalsim::user::File& on) {
    const ops::qxvyr_releasePersonality::Request request{0, 0};
    return on.request(ops::qxvyr_releasePersonality::kCode, &request, ops::qxvyr_releasePersonality::kRequestSize,
                      nullptr, 0);
  };
  const auto endpoints = [&] {
    std::ostringstream out;
    for (uint32_t fifo : {4u, 5u}) {
      ops::qxvyr_getP2PEndpointId::Response response;
      const int32_t code = ask<ops::qxvyr_getP2PEndpointId>(other, {fifo, 0}, response);
      const auto endpoint = kalsim::stream::findEndpoint(response.endpointId);
      out << fifo << ": " << code << " " << (code == 0 && endpoint ? endpoint->kind : 0) << "; ";
    }
    out << "registered " << kalsim::stream::endpoints().size();
    return out.str();
  };
  // The endpoints come with the image and stay when its holder lets the personality go: the
  // configure swept finds that image and downloads nothing.
  ASSERT_EQ(ask<ops::qxvyr_configurePersonalityWqt>(file, plain.request()), 0);
  ASSERT_EQ(release(file), 0);
  sweep({"qxvyr_configurePersonalityWqt (peer-to-peer)",
         [&] { return ask<ops::qxvyr_configurePersonalityWqt>(file, plain.request()); }, endpoints,
         [&] { release(file); }});
  sweep({"qxvyr_configurePersonalityWqt (peer-to-peer, replaced)",
         [&] { return ask<ops::qxvyr_configurePersonalityWqt>(file, again.request()); }, endpoints,
         [&] { release(file); },
         "a download destroys the old image's endpoints before it programs; one that fails makes none",
         "the register hub rebuilt after the download keeps to the register window or the main instruction "
         "target when its FIFO accessor or second target cannot be made, and says nothing",
         "StreamEndpointUnregistration",
         "a failed unregistration leaves the old endpoint with the stream kernel and answers 0; left out until "
         "the endpoints' teardown answers it"});
  // The sink window's user mapping (kind 4 of the FPGA interface's maps) is not swept: the device
  // answers every map of that interface as not supported.
  file.close();
  other.close();
}

// The factory flash's user partition 80 (4 KiB) and a new partition 90, as another session reads
// them: status, revision, size, bytes; and the partition list.
TEST_F(RequestSweep, FlashPartitions) {
  kalsim::user::File file, reader;
  ASSERT_EQ(file.open(kInstrument), 0);
  ASSERT_EQ(reader.open(kInstrument), 0);
  struct Read {
    int32_t status;
    uint32_t revision;
    std::vector<uint8_t> bytes;
  };
  const auto read = [&](kalsim::user::File& on, uint32_t id) {
    Read result{0, 0, std::vector<uint8_t>(8192, 0)};
    ops::rfplat_readPartition::Request request{};
    request.partition = id;
    request.buffer = qxtest::callerAddress(result.bytes.data());
    request.bufferSize = static_cast<uint32_t>(result.bytes.size());
    ops::rfplat_readPartition::Response response;
    result.status = ask<ops::rfplat_readPartition>(on, request, response);
    result.revision = response.revision;
    result.bytes.resize(result.status == 0 ? response.dataSize : 0);
    return result;
  };
  const auto view = [&] {
    std::ostringstream out;
    for (uint32_t id : {80u, 90u}) {
      const Read r = read(reader, id);
      uint32_t sum = 0;
      for (uint8_t byte : r.bytes) sum = sum * 31 + byte;
      out << id << ": " << r.status << " size " << r.bytes.size() << " sum " << sum << "; ";
    }
    std::vector<uint32_t> ids(64);
    ops::rfplat_getPartitionList::Request request{};
    request.buffer = qxtest::callerAddress(ids.data());
    request.bufferSize = static_cast<uint32_t>(ids.size() * 4);
    ops::rfplat_getPartitionList::Response response;
    out << "list " << ask<ops::rfplat_getPartitionList>(reader, request, response) << " " << response.count;
    return out.str();
  };
  const auto write = [&](uint32_t id, const std::vector<uint8_t>& data) {
    ops::rfplat_writePartition::Request request{};
    request.partition = id;
    request.data = qxtest::callerAddress(data.data());
    request.dataSize = static_cast<uint32_t>(data.size());
    request.flags = 1;
    request.revision = read(file, id).revision;
    return ask<ops::rfplat_writePartition>(file, request);
  };
  const auto remove = [&](uint32_t id) {
    ops::rfplat_deletePartition::Request request{};
    request.partition = id;
    request.revision = read(file, id).revision;
    return ask<ops::rfplat_deletePartition>(file, request);
  };
  const Read factory = read(file, 80);
  ASSERT_EQ(factory.status, 0);
  const std::vector<uint8_t> data(1000, 0x5C);
  // The revision moves on with every write, which no view shows.
  sweep({"rfplat_writePartition (create)", [&] { return write(90, data); }, view, [&] { remove(90); }});
  sweep({"rfplat_writePartition (rewrite, another size)", [&] { return write(80, data); }, view,
         [&] { write(80, factory.bytes); }});
  sweep({"rfplat_deletePartition", [&] { return remove(80); }, view, [&] { write(80, factory.bytes); }});
  sweep({"rfplat_readPartition", [&] { return read(file, 80).status; }, view, [] {}});
  std::vector<uint8_t> table(4096);
  sweep({"rfplat_readPartitionTable",
         [&] {
           return ask<ops::rfplat_readPartitionTable>(
               file, {qxtest::callerAddress(table.data()), static_cast<uint32_t>(table.size()), {}, 0});
         },
         view, [] {}});
  std::vector<uint32_t> ids(64);
  sweep({"rfplat_getPartitionList",
         [&] {
           return ask<ops::rfplat_getPartitionList>(
               file, {qxtest::callerAddress(ids.data()), static_cast<uint32_t>(ids.size() * 4), {}, 0});
         },
         view, [] {}});
  file.close();
  reader.close();
}

// A counted buffer deployed on FIFO 2 of the board's default personality; another session finds
// whether the FIFO is taken.
TEST_F(RequestSweep, FifoDeploy) {
  constexpr const char* kFpgaInterface = "qx9713k_atomicvyrddkwqt";
  kalsim::user::File file, other;
  ASSERT_EQ(file.open(kFpgaInterface), 0);
  ASSERT_EQ(other.open(kFpgaInterface), 0);
  const qxtest::PersonalityRequest personality{qxtest::PersonalityDescription{}};
  ASSERT_FALSE(personality.bitfile.empty()) << personality.why;
  ASSERT_EQ(ask<ops::qxvyr_configurePersonalityWqt>(file, personality.request()), 0);
  ASSERT_EQ(ask<ops::qxvyr_configurePersonalityWqt>(other, personality.request()), 0);
  std::vector<uint8_t> ours(4096, 0x5A), theirs(4096, 0x3C);
  const auto deploy = [&](kalsim::user::File& by, std::vector<uint8_t>& buffer) {
    ops::qxvyr_deployFifoSettings::Request settings{};
    settings.ownerTag = 7;
    settings.fifo = 2;
    settings.buffer = qxtest::callerAddress(buffer.data());
    settings.bufferSize = buffer.size();
    const uint32_t counted = 2;
    std::memcpy(settings.channelSettings + 12, &counted, sizeof counted);
    return ask<ops::qxvyr_deployFifoSettings>(by, settings);
  };
  const auto unreserve = [&](kalsim::user::File& by) { return ask<ops::qxvyr_unreserveFifo>(by, {7, 2, 0}); };
  const auto taken = [&] {
    const int32_t probe = deploy(other, theirs);
    if (probe == 0) unreserve(other);
    return std::string(probe != 0 ? "taken" : "free");
  };
  sweep({"qxvyr_deployFifoSettings", [&] { return deploy(file, ours); }, taken, [&] { unreserve(file); },
         "the deploy reserves the FIFO's entry for the session on the spot, before the buffer is set"});
  file.close();
  other.close();
}

} // namespace
