// A list-control request or a bind that answers an error leaves its session as it was. Each is
// refused every way: its answer cannot reach its caller, or each of its allocations fails in turn.
// Then the session's next requests (the retry first) and another client's start answer, write and
// compile exactly as they do when the request was never sent; a request that went through despite
// the fault is followed as the unfaulted one is.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "register_access/listmode/pcode/assembler.h"
#include "session_families/list_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using File = kalsim::user::File;
using listdevice::callerPath;
using listdevice::kGenerationGain;
using listdevice::kGenerationList;
using Seen = std::vector<int64_t>;

const std::vector<uint32_t> kTimerEvents = callerPath({{2405, 0}});
const std::vector<uint32_t> kImpairments = callerPath({{2400, 0}, {1620, 0}, {1618, 0}});
const std::vector<uint32_t> kGenerationTriggers = callerPath({{2400, 0}, {2402, 0}});
const std::vector<uint32_t> kGenerationEngine = callerPath({{2400, 0}});

// The request's answer as its caller gets it: the call's code when the call failed.
template <class Op>
int32_t answer(File& f, typename Op::Request request, typename Op::Response& response) {
  const int32_t call = f.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
  return call != 0 ? call : response.status;
}
template <class Op>
int32_t answer(File& f, typename Op::Request request) {
  typename Op::Response response{};
  return answer<Op>(f, request, response);
}
template <class Op>
int32_t bindTo(File& f, const std::vector<uint32_t>& path) {
  return answer<Op>(f, {qxtest::callerAddress(path.data()), static_cast<uint32_t>(path.size()), 0});
}

class RefusedSessionState : public listdevice::ListDeviceTest {
protected:
  void TearDown() override {
    listmodek::pcode::Assembler::firstCapacityWords = listmodek::pcode::Assembler::kReservedWords;
    kalsim::faults::clearAll();
    ListDeviceTest::TearDown();
  }

  struct Case {
    std::string name;
    std::function<void(File& a)> setup;
    std::function<int32_t(File& a)> request;
    // The session's next requests and another client's, with what they answer and leave.
    std::function<void(File& a, File& b, Seen& seen)> after;
    // Some allocation of the request can fail (a start and a stop allocate nothing here).
    bool allocates = true;
    // The other client's setup, after the first's.
    std::function<void(File& b)> otherSetup = nullptr;
  };
  enum class Way { kNotSent, kUnfaulted, kAnswerLost, kAllocation };

  void note(Seen& seen, const std::vector<uint64_t>& words) {
    seen.push_back(static_cast<int64_t>(words.size()));
    for (uint64_t word : words) seen.push_back(static_cast<int64_t>(word));
  }
  void noteProgram(File& f, Seen& seen) {
    uint32_t length = 0;
    const int32_t code = programSize(f, length);
    seen.push_back(code);
    if (code == 0) note(seen, fetch(f));
  }
  void noteStartOf(File& b, Seen& seen) {
    seen.push_back(bindList(b, kGenerationList));
    seen.push_back(answer<ops::listmode_startCommitSnooping>(b, {0}));
    seen.push_back(answer<ops::listmode_stopCommitSnooping>(b, {0}));
  }
  void noteCommit(File& a, int64_t value, Seen& seen) {
    seen.push_back(commitGain(a, value, value));
    note(seen, gainRegisters());
  }

  // A fresh device, two clients, the case's setup, its request sent the given way (allocation n
  // failing), then what follows.
  Seen play(const Case& c, Way way, uint64_t n, int32_t& answered, bool& fired) {
    {
      File r;
      EXPECT_EQ(r.open("qx9713k_qx9713k"), 0);
      EXPECT_EQ(send<ops::rfplat_resetDevice>(r, {0}), 0);
    }
    File a, b;
    EXPECT_EQ(a.open("qx9713k_qx9713k"), 0);
    EXPECT_EQ(b.open("qx9713k_qx9713k"), 0);
    c.setup(a);
    if (c.otherSetup) c.otherSetup(b);
    answered = 0;
    fired = true;
    if (way != Way::kNotSent) {
      kalsim::faults::clearAll();
      if (way == Way::kAnswerLost) kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
      if (way == Way::kAllocation) kalsim::faults::failNth(kalsim::FaultPoint::Allocation, n);
      answered = c.request(a);
      if (way == Way::kAllocation) fired = kalsim::faults::calls(kalsim::FaultPoint::Allocation) >= n;
      kalsim::faults::clearAll();
    }
    Seen seen;
    c.after(a, b, seen);
    return seen;
  }

  void check(const Case& c) {
    SCOPED_TRACE(c.name);
    int32_t answered = 0;
    bool fired = true;
    const Seen notSent = play(c, Way::kNotSent, 0, answered, fired);
    const Seen unfaulted = play(c, Way::kUnfaulted, 0, answered, fired);
    ASSERT_EQ(answered, 0) << "the unfaulted request";
    ASSERT_NE(unfaulted, notSent) << "what follows cannot tell whether the request was sent";

    EXPECT_EQ(play(c, Way::kAnswerLost, 0, answered, fired), notSent) << "after the answer was lost";
    EXPECT_NE(answered, 0);
    int refused = 0;
    for (uint64_t n = 1; n < 64; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      const Seen seen = play(c, Way::kAllocation, n, answered, fired);
      if (!fired) {
        EXPECT_EQ(refused > 0, c.allocates) << "allocations of the request that failed it: " << refused;
        return;
      }
      if (answered != 0) ++refused;
      EXPECT_EQ(seen, answered == 0 ? unfaulted : notSent) << "answered " << answered;
    }
    ADD_FAILURE() << "more allocations than the test tries";
  }

  void bindAndGain(File& a) {
    EXPECT_EQ(bindList(a, kGenerationList), 0);
    bindGain(a);
  }
  void openAt0(File& a) {
    EXPECT_EQ(send<ops::listmode_startCommitSnooping>(a, {0}), 0);
    EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {0, 0}), 0);
  }
  // A two-step program of gain commits, compiled and held by the client.
  void compileGains(File& a) {
    bindAndGain(a);
    openAt0(a);
    EXPECT_EQ(commitGain(a, 0x100000, 0x100000), 0);
    EXPECT_EQ(send<ops::listmode_setListStepUnderCompile>(a, {1, 0}), 0);
    EXPECT_EQ(commitGain(a, 0x80000, 0x80000), 0);
    EXPECT_EQ(send<ops::listmode_stopCommitSnooping>(a, {0}), 0);
  }
  // The client's program, and what it leaves in the gain block when the engine plays it.
  void notePlayed(File& a, Seen& seen) {
    uint32_t length = 0;
    const int32_t code = programSize(a, length);
    seen.push_back(code);
    if (code != 0) return;
    const std::vector<uint64_t> words = fetch(a);
    note(seen, words);
    setGainRegisters(std::vector<uint64_t>(listdevice::kGainRegisters, 0));
    const board::fpga::ListEngine::RunResult played = run(words);
    seen.push_back(played.ok);
    seen.push_back(static_cast<int64_t>(played.writes));
    note(seen, gainRegisters());
  }
};

TEST_F(RefusedSessionState, ARefusedListControlRequestLeavesTheCompileAsItWas) {
  // A small first program: the requests' words take storage as they go.
  listmodek::pcode::Assembler::firstCapacityWords = 4;
  const std::vector<Case> cases = {
      {"start",
       [this](File& a) { bindAndGain(a); },
       [](File& a) { return answer<ops::listmode_startCommitSnooping>(a, {0}); },
       [this](File& a, File& b, Seen& seen) {
         // A direct commit reaches the card; another client may compile; the retry compiles.
         noteCommit(a, 0x100000, seen);
         noteStartOf(b, seen);
         seen.push_back(answer<ops::listmode_startCommitSnooping>(a, {0}));
         seen.push_back(answer<ops::listmode_setListStepUnderCompile>(a, {0, 0}));
         noteCommit(a, 0x80000, seen);
         seen.push_back(answer<ops::listmode_stopCommitSnooping>(a, {0}));
         noteProgram(a, seen);
       },
       false},
      {"stop",
       [this](File& a) {
         bindAndGain(a);
         openAt0(a);
         EXPECT_EQ(commitGain(a, 0x100000, 0x100000), 0);
       },
       [](File& a) { return answer<ops::listmode_stopCommitSnooping>(a, {0}); },
       [this](File& a, File& b, Seen& seen) {
         // The compile is still open: a commit goes into it and not to the card, another client's
         // start is refused until the retry stops it.
         noteCommit(a, 0x80000, seen);
         noteStartOf(b, seen);
         seen.push_back(answer<ops::listmode_stopCommitSnooping>(a, {0}));
         noteProgram(a, seen);
         noteStartOf(b, seen);
       },
       false},
      {"initiate inside the compile",
       [this](File& a) {
         bindAndGain(a);
         openAt0(a);
       },
       [](File& a) { return answer<ops::listmode_initiate>(a, {0}); },
       [this](File& a, File& b, Seen& seen) {
         seen.push_back(answer<ops::listmode_abort>(a, {0}));
         seen.push_back(answer<ops::listmode_initiate>(a, {0}));
         seen.push_back(answer<ops::listmode_stopCommitSnooping>(a, {0}));
         noteProgram(a, seen);
         seen.push_back(answer<ops::listmode_abort>(a, {0}));
         noteStartOf(b, seen);
       }},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(RefusedSessionState, ARefusedStartLeavesTheEnginesProgramToItsHolder) {
  // A small first program: the held program has grown past its first storage.
  listmodek::pcode::Assembler::firstCapacityWords = 4;
  const auto retry = [this](File& a, Seen& seen) {
    seen.push_back(answer<ops::listmode_startCommitSnooping>(a, {0}));
    seen.push_back(answer<ops::listmode_setListStepUnderCompile>(a, {0, 0}));
    noteCommit(a, 0x40000, seen);
    seen.push_back(answer<ops::listmode_stopCommitSnooping>(a, {0}));
    noteProgram(a, seen);
  };
  const std::vector<Case> cases = {
      {"start over another client's program",
       [this](File& a) { bindAndGain(a); },
       [](File& a) { return answer<ops::listmode_startCommitSnooping>(a, {0}); },
       [this, retry](File& a, File& b, Seen& seen) {
         // The holder fetches and plays its program; the refused client still has none.
         notePlayed(b, seen);
         noteProgram(a, seen);
         retry(a, seen);
         noteProgram(b, seen);
       },
       true, [this](File& b) { compileGains(b); }},
      {"start over its own program", [this](File& a) { compileGains(a); },
       [](File& a) { return answer<ops::listmode_startCommitSnooping>(a, {0}); },
       [this, retry](File& a, File& b, Seen& seen) {
         notePlayed(a, seen);
         retry(a, seen);
         noteStartOf(b, seen);
         noteProgram(a, seen);
       },
       true},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(RefusedSessionState, ARefusedBindLeavesTheSessionUnbound) {
  const auto followCompile = [this](File& a, File& b, Seen& seen) {
    seen.push_back(answer<ops::listmode_stopCommitSnooping>(a, {0}));
    noteProgram(a, seen);
    noteStartOf(b, seen);
  };
  const auto impairmentsAfter = [this, followCompile](bool compiling) {
    return [this, followCompile, compiling](File& a, File& b, Seen& seen) {
      // Unbound, the family's next request is refused; the retry binds it.
      seen.push_back(answer<ops::impairments_sendMessage>(a, {1, 0}));
      seen.push_back(bindTo<ops::impairments_setSessionContext>(a, kImpairments));
      seen.push_back(answer<ops::impairments_sendMessage>(a, {1, 0}));
      if (compiling) followCompile(a, b, seen);
    };
  };
  const std::vector<Case> cases = {
      {"list bind", [](File&) {}, [](File& a) { return bindTo<ops::listmode_setContext>(a, kGenerationList); },
       [this](File& a, File& b, Seen& seen) {
         seen.push_back(answer<ops::listmode_getBufferSizeInElements>(a, {0}));
         seen.push_back(bindTo<ops::listmode_setContext>(a, kGenerationList));
         seen.push_back(answer<ops::listmode_startCommitSnooping>(a, {0}));
         seen.push_back(answer<ops::listmode_stopCommitSnooping>(a, {0}));
         noteStartOf(b, seen);
       }},
      {"timer bind", [this](File& a) { EXPECT_EQ(bindList(a, kGenerationList), 0); },
       [](File& a) { return bindTo<ops::timer_setContext>(a, kTimerEvents); },
       [](File& a, File&, Seen& seen) { seen.push_back(bindTo<ops::timer_setContext>(a, kTimerEvents)); }},
      {"timer bind inside a compile",
       [this](File& a) {
         bindAndGain(a);
         openAt0(a);
       },
       [](File& a) { return bindTo<ops::timer_setContext>(a, kTimerEvents); },
       [followCompile](File& a, File& b, Seen& seen) {
         seen.push_back(bindTo<ops::timer_setContext>(a, kTimerEvents));
         followCompile(a, b, seen);
       }},
      {"digital gain bind", [this](File& a) { EXPECT_EQ(bindList(a, kGenerationList), 0); },
       [](File& a) { return bindTo<ops::digitalgain_setSessionContext>(a, kGenerationGain); },
       [this](File& a, File&, Seen& seen) {
         // The retry's index, and the gain block at it.
         ops::digitalgain_setSessionContext::Response bound{};
         seen.push_back(answer<ops::digitalgain_setSessionContext>(
             a, {qxtest::callerAddress(kGenerationGain.data()), static_cast<uint32_t>(kGenerationGain.size()), 0},
             bound));
         seen.push_back(bound.index);
         seen.push_back(answer<ops::digitalgain_deployGainSettings>(a, {1, gain(0x100000), gain(0x100000), 0}));
       }},
      {"trigger bind", [this](File& a) { EXPECT_EQ(bindList(a, kGenerationList), 0); },
       [](File& a) { return bindTo<ops::trig_setSessionContext>(a, kGenerationTriggers); },
       [](File& a, File&, Seen& seen) {
         seen.push_back(answer<ops::trig_getTriggerHoldOffTraits>(a, {0}));
         seen.push_back(bindTo<ops::trig_setSessionContext>(a, kGenerationTriggers));
         seen.push_back(answer<ops::trig_getTriggerHoldOffTraits>(a, {0}));
       }},
      {"Zelk bind inside a compile",
       [this](File& a) {
         bindAndGain(a);
         openAt0(a);
       },
       [](File& a) { return bindTo<ops::zelksync_setSessionContext>(a, kGenerationEngine); },
       [followCompile](File& a, File& b, Seen& seen) {
         seen.push_back(answer<ops::zelksync_configureZelk>(a, {0x41, 0x21, 0}));
         seen.push_back(bindTo<ops::zelksync_setSessionContext>(a, kGenerationEngine));
         seen.push_back(answer<ops::zelksync_configureZelk>(a, {0x41, 0x21, 0}));
         followCompile(a, b, seen);
       }},
      {"impairments bind", [this](File& a) { EXPECT_EQ(bindList(a, kGenerationList), 0); },
       [](File& a) { return bindTo<ops::impairments_setSessionContext>(a, kImpairments); }, impairmentsAfter(false)},
      {"impairments bind inside a compile",
       [this](File& a) {
         bindAndGain(a);
         openAt0(a);
       },
       [](File& a) { return bindTo<ops::impairments_setSessionContext>(a, kImpairments); }, impairmentsAfter(true)},
  };
  for (const Case& c : cases) check(c);
}

} // namespace
