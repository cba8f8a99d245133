// The trig and timer families as requests on the simulated FPGA: the bindings and their rules, and
// what the bound controls send.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine_requests/engine_device.h"

namespace {

using namespace engreq;

// These tests bind a trigger or timer control to the session by an engine path, send requests that
// work through that binding, and check the status together with the register accesses ops()
// returns since its last call. Before a bind, the programming requests are refused without
// touching a register. The two families differ in their binding rule: a new trigger bind replaces
// the old control, and a failed one leaves none, while a timer bind holds and refuses a second.
// Helpers return the status, so refusals can be compared directly.
class TrigTimerTest : public EngineRequestTest {
public:
  int64_t bindTrigger(const CallerPath& path) {
    return bind<req::trig_setSessionContext>(kTrigSetSessionContext, path);
  }
  int64_t bindTimer(const CallerPath& path) { return bind<req::timer_setContext>(kTimerSetContext, path); }

  // Settings other than type and edge stay zero, as does the request's status, so two calls with
  // the same arguments send identical requests.
  int64_t programTrigger(int32_t trigger, uint32_t type, uint32_t edge) {
    req::trig_programTrigger::Request request{};
    request.triggerId = static_cast<uint32_t>(trigger);
    request.settings.type = type;
    request.settings.edge = edge;
    return send<req::trig_programTrigger>(0x00205900, request).status;
  }
};

// Every trig operation but the bind, each with a request that a bound control would take.
std::vector<std::pair<std::string, std::function<int64_t(TrigTimerTest&)>>> triggerOperations() {
  // Returns its argument unchanged. The lambdas below capture it by value and take the test as a
  // parameter, so the returned functions stay valid after this function ends and can be run on
  // whichever test calls them.
  auto t = [](TrigTimerTest& test) -> TrigTimerTest& { return test; };
  return {
      {"programTrigger", [=](TrigTimerTest& x) {
         req::trig_programTrigger::Request r{};
         // Trigger 1 is a number the generation engine accepts, so a refusal in the unbound test
         // comes from the absent binding and not from the request.
         r.triggerId = 1;
         return int64_t{t(x).send<req::trig_programTrigger>(0x00205900, r).status};
       }},
      {"sendSoftwareTrigger", [=](TrigTimerTest& x) {
         req::trig_sendSoftwareTrigger::Request r{};
         r.triggerId = 1;
         return int64_t{t(x).send<req::trig_sendSoftwareTrigger>(0x00205901, r).status};
       }},
      {"programExportPulseWidth", [=](TrigTimerTest& x) {
         req::trig_programExportPulseWidth::Request r{};
         r.triggerId = 1;
         return int64_t{t(x).send<req::trig_programExportPulseWidth>(0x00205902, r).status};
       }},
      {"programMarkerBehavior", [=](TrigTimerTest& x) {
         return int64_t{t(x).send<req::trig_programMarkerBehavior>(0x00205903, {}).status};
       }},
      {"programRFBlankingMarkerMask", [=](TrigTimerTest& x) {
         return int64_t{t(x).sendPlain<req::trig_programRFBlankingMarkerMask>(0x00205904).status};
       }},
      {"programTriggerDelay", [=](TrigTimerTest& x) {
         req::trig_programTriggerDelay::Request r{};
         r.triggerId = 1;
         return int64_t{t(x).send<req::trig_programTriggerDelay>(0x00205905, r).status};
       }},
      {"programAdditionalGroupDelay", [=](TrigTimerTest& x) {
         return int64_t{t(x).send<req::trig_programAdditionalGroupDelay>(0x00205907, {}).status};
       }},
      {"programBypassTriggerTimestampRecovery", [=](TrigTimerTest& x) {
         return int64_t{t(x).send<req::trig_programBypassTriggerTimestampRecovery>(0x00205908, {}).status};
       }},
      {"programRFBlankingMarkerOffsetInDACSamples", [=](TrigTimerTest& x) {
         return int64_t{t(x).send<req::trig_programRFBlankingMarkerOffsetInDACSamples>(0x00205909, {}).status};
       }},
      {"programRFUnblankingMarkerOffsetInDACSamples", [=](TrigTimerTest& x) {
         return int64_t{t(x).send<req::trig_programRFUnblankingMarkerOffsetInDACSamples>(0x0020590A, {}).status};
       }},
      {"programRFBlankingDelayInDataClockTicks", [=](TrigTimerTest& x) {
         return int64_t{t(x).sendPlain<req::trig_programRFBlankingDelayInDataClockTicks>(0x0020590B).status};
       }},
      {"getRFBlankingMarkerOffsetFxpConfig", [=](TrigTimerTest& x) {
         // Queries are in the list as well: without a bound control there is no format to report,
         // and they are refused like the programming operations.
         return int64_t{t(x).sendPlain<req::trig_getRFBlankingMarkerOffsetFxpConfig>(0x0020590C).status};
       }},
      {"getRFUnblankingMarkerOffsetFxpConfig", [=](TrigTimerTest& x) {
         return int64_t{t(x).sendPlain<req::trig_getRFUnblankingMarkerOffsetFxpConfig>(0x0020590D).status};
       }},
      {"programSettledGatesReadyForAdvance", [=](TrigTimerTest& x) {
         return int64_t{t(x).sendPlain<req::trig_programSettledGatesReadyForAdvance>(0x0020590E).status};
       }},
      {"getExportPulseWidthFxpConfig", [=](TrigTimerTest& x) {
         return int64_t{t(x).sendPlain<req::trig_getExportPulseWidthFxpConfig>(0x00205910).status};
       }},
      {"programTriggerHoldOff", [=](TrigTimerTest& x) {
         return int64_t{t(x).send<req::trig_programTriggerHoldOff>(0x00205911, {}).status};
       }},
      {"getTriggerHoldOffTraits", [=](TrigTimerTest& x) {
         return int64_t{t(x).sendPlain<req::trig_getTriggerHoldOffTraits>(0x00205912).status};
       }},
  };
}

TEST_F(TrigTimerTest, TriggerOperationsBeforeABindAnswerNotBoundAndTouchNothing) {
  const auto operations = triggerOperations();
  // Codes 0x00205900 to 0x00205912 are 19; 0x0020590F is the bind and 0x00205906 is not in the
  // list, which leaves 17. The check catches an entry dropped from the list.
  ASSERT_EQ(operations.size(), 17u);
  // Unbound, then after a bind that failed on an empty path.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, run] : operations) {
      SCOPED_TRACE(name + (round == 0 ? " on a fresh session" : " after an empty path"));
      EXPECT_EQ(run(*this), kNotBound);
      EXPECT_TRUE(ops().empty());
    }
    // At the end of the first round this failed bind sets up the second, which shows that a
    // refused bind leaves nothing half bound.
    EXPECT_EQ(bindTrigger(CallerPath{}), kInvalid);
    EXPECT_EQ(session->triggerSession, nullptr);
  }
  // A failed bind drops the binding held before it.
  ASSERT_EQ(bindTrigger(kGenTriggers), 0);
  EXPECT_EQ(bindTrigger(CallerPath{}), kInvalid);
  EXPECT_EQ(session->triggerSession, nullptr);
  // A path that is well formed but names no element of the tree has its own code, distinct from
  // the one for an empty path.
  EXPECT_EQ(bindTrigger(CallerPath{{2400, 7}}), kNotInTree);
  EXPECT_EQ(session->triggerSession, nullptr);
  // Covers the binds above, the successful one included: binding a trigger control accesses no
  // register.
  EXPECT_TRUE(ops().empty());
}

TEST_F(TrigTimerTest, ABoundTriggerControlProgramsItsEngineAndARebindReplacesIt) {
  ASSERT_EQ(bindTrigger(kGenTriggers), 0);
  // Kept for the comparison after the second bind and not used to reach the control, which the
  // rebind replaces.
  trigki::TriggerControlInterface* generation = session->triggerSession;
  ASSERT_NE(generation, nullptr);

  EXPECT_EQ(programTrigger(1, 0, 1), 0);
  const std::vector<Op> first = ops();
  EXPECT_FALSE(first.empty());
  for (const Op& op : first) EXPECT_EQ(op.subsystem, kGen) << "the generation engine's registers";
  // The control compares the request with what it sent last, so repeating it succeeds without an
  // access.
  EXPECT_EQ(programTrigger(1, 0, 1), 0);
  EXPECT_TRUE(ops().empty()) << "unchanged settings send nothing";

  // The generation engine has no hold-off; its trigger numbers are 1 to 7.
  req::trig_programTriggerHoldOff::Request holdOff{};
  // The same zeroed request is accepted further down once the acquisition control is bound, so the
  // refusal depends on the engine and not on the values.
  EXPECT_EQ(send<req::trig_programTriggerHoldOff>(0x00205911, holdOff).status, kInvalid);
  EXPECT_EQ(programTrigger(8, 0, 0), kInvalid);
  EXPECT_TRUE(ops().empty());

  // A second bind takes the acquisition engine's control, whose hold-off exists.
  ASSERT_EQ(bindTrigger(kAcqTriggers), 0);
  EXPECT_NE(session->triggerSession, generation);
  const auto traits = sendPlain<req::trig_getTriggerHoldOffTraits>(0x00205912);
  EXPECT_EQ(traits.status, 0);
  EXPECT_NE(traits.traits, 0u);
  EXPECT_EQ(send<req::trig_programTriggerHoldOff>(0x00205911, holdOff).status, 0);
  // Clears the accesses of the hold-off requests, so the checks below see the readiness writes
  // alone.
  ops();

  // Any nonzero readiness value is true.
  req::trig_programSettledGatesReadyForAdvance::Request ready{};
  ready.readyForAdvance = 1;
  EXPECT_EQ(send<req::trig_programSettledGatesReadyForAdvance>(0x0020590E, ready).status, 0);
  EXPECT_FALSE(ops().empty());
  // 2 counts as the same true that 1 already set, so the control sees no change. Were the raw
  // numbers compared, this request would write.
  ready.readyForAdvance = 2;
  EXPECT_EQ(send<req::trig_programSettledGatesReadyForAdvance>(0x0020590E, ready).status, 0);
  EXPECT_TRUE(ops().empty());
}

TEST_F(TrigTimerTest, FormatsComeBackInTheResponse) {
  ASSERT_EQ(bindTrigger(kGenTriggers), 0);
  const auto format = sendPlain<req::trig_getExportPulseWidthFxpConfig>(0x00205910);
  EXPECT_EQ(format.status, 0);
  EXPECT_LE(format.format.signedness, 1);
  // A nonzero word length shows the format was really filled in; the refused request below leaves
  // it at 0 although the control is still bound.
  EXPECT_NE(format.format.wordLength, 0);
  // A caller's error comes back and nothing runs.
  const auto refused = sendPlain<req::trig_getExportPulseWidthFxpConfig>(0x00205910, -7);
  EXPECT_EQ(refused.status, -7);
  EXPECT_EQ(refused.format.wordLength, 0);
}

TEST_F(TrigTimerTest, TimerBindsOnceAndAnswersItsTraits) {
  struct Step {
    const char* name;
    std::function<int64_t()> run;
    int64_t code;
    uint8_t traitsAfter;
  };
  // This query answers 0 even with nothing bound and reports 1 once a timer control is held, so it
  // can be used after each step to see whether the binding changed.
  auto traits = [&] {
    const auto reply = sendPlain<req::timer_getTraits>(0x00205400);
    EXPECT_EQ(reply.status, 0);
    return reply.traits;
  };
  auto message = [&](uint32_t m) {
    req::timer_sendMessage::Request r{};
    r.message = m;
    return int64_t{send<req::timer_sendMessage>(0x00205402, r).status};
  };
  // Two different raw values, which are stored by the control; nothing is written until a message
  // is sent.
  auto deploy = [&] {
    req::timer_deployTimerSettings::Request r{};
    r.settings.value0.raw = 5;
    r.settings.value1.raw = 9;
    return int64_t{send<req::timer_deployTimerSettings>(0x00205401, r).status};
  };
  // The order matters, since the steps share one session. A path without a timer-event block
  // answers 0 but binds nothing, so the deploy after it is still refused. Neither that nor the
  // empty path blocks the real bind. After it, a second bind is refused whatever its path, and the
  // first binding stays.
  const Step steps[] = {
      {"traits unbound", [&] { return int64_t{0}; }, 0, 0},
      {"deploy unbound", deploy, kNotBound, 0},
      {"message unbound", [&] { return message(1); }, kNotBound, 0},
      {"a path with no timer-event block binds nothing", [&] { return bindTimer(kGenEngine); }, 0, 0},
      {"deploy still unbound", deploy, kNotBound, 0},
      {"empty path", [&] { return bindTimer(CallerPath{}); }, kInvalid, 0},
      {"bind", [&] { return bindTimer(kTimerEvents); }, 0, 1},
      {"second bind", [&] { return bindTimer(kTimerEvents); }, kAlreadyBound, 1},
      {"second bind elsewhere", [&] { return bindTimer(kGenEngine); }, kAlreadyBound, 1},
      {"deploy", deploy, 0, 1},
      {"message 4", [&] { return message(4); }, kInvalid, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.run(), step.code);
    EXPECT_EQ(traits(), step.traitsAfter);
  }
  // One check for the whole table, which also takes in the refused messages and the trait queries
  // between the steps.
  EXPECT_TRUE(ops().empty()) << "binding and deploying write nothing";
  // The same message was refused as unbound earlier in the table; now it goes through and causes
  // the first writes.
  EXPECT_EQ(message(1), 0);
  const std::vector<Op> written = ops();
  EXPECT_FALSE(written.empty());
  for (const Op& op : written) {
    // The timer registers belong to the root subsystem, not to either engine, and lie in 0x300 to
    // 0x33F.
    EXPECT_EQ(op.subsystem, kRoot);
    EXPECT_GE(op.address, 0x300u) << "the timer-event block";
    EXPECT_LT(op.address, 0x340u);
  }
}

} // namespace
