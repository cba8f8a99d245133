// The session's trigger, timer and Zelk contexts across a reprogramming (the next request is refused
// and the contexts go, without touching what they pointed into), at close, and a trigger programmed
// while a list is being compiled.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "engine_requests/engine_device.h"
#include "register_access/listmode/pcode/assembler.h"
#include "register_access/listmode/snooping/instruction_target_snooper.h"

namespace {

using namespace engreq;

class SessionContextsTest : public EngineRequestTest {
public:
  void bindAll(tDeviceRfVyrSession* which) {
    ASSERT_EQ(bind<req::trig_setSessionContext>(kTrigSetSessionContext, kGenTriggers, which), 0);
    ASSERT_EQ(bind<req::timer_setContext>(kTimerSetContext, kTimerEvents, which), 0);
    ASSERT_EQ(bind<req::zelksync_setSessionContext>(kZelkSetSessionContext, kGenEngine, which), 0);
    ASSERT_NE(which->triggerSession, nullptr);
    ASSERT_NE(which->timerSession, nullptr);
    ASSERT_NE(which->zelkSyncContext, nullptr);
  }
  int64_t programTrigger(uint32_t type, tDeviceRfVyrSession* from = nullptr) {
    req::trig_programTrigger::Request r{};
    r.triggerId = 1;
    r.settings.type = type;
    r.settings.edge = 1;
    return send<req::trig_programTrigger>(0x00205900, r, from).status;
  }
};

TEST_F(SessionContextsTest, AReprogrammingDropsTheContextsAtTheNextRequest) {
  bindAll(session);
  ops();
  reprogram();  // the old controls are gone now

  struct Step {
    const char* name;
    std::function<int64_t()> run;
  };
  const Step steps[] = {
      {"trigger", [&] { return programTrigger(0); }},
      {"timer", [&] { return int64_t{sendPlain<req::timer_sendMessage>(0x00205402).status}; }},
      {"zelk", [&] {
         req::zelksync_configureZelk::Request r{};
         r.setting0 = 1;
         return int64_t{send<req::zelksync_configureZelk>(0x00204C00, r).status};
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.run(), kStale);
    EXPECT_EQ(session->triggerSession, nullptr);
    EXPECT_EQ(session->timerSession, nullptr);
    EXPECT_EQ(session->zelkSyncContext, nullptr);
  }
  EXPECT_TRUE(ops().empty());

  // A session opened now binds to the new controls.
  tDeviceRfVyrSession* fresh = open();
  ASSERT_NE(fresh, nullptr);
  bindAll(fresh);
  EXPECT_EQ(programTrigger(0, fresh), 0);
}

TEST_F(SessionContextsTest, ClosingAStaleSessionDeletesItsZelkContextOnly) {
  tDeviceRfVyrSession* other = open();
  ASSERT_NE(other, nullptr);
  bindAll(other);
  bindAll(session);
  reprogram();
  // Closed with the old contexts bound: the sanitizers see every one dropped without a use.
  device->closeSession(tEventDescriptor(other), other);
  sessions.erase(std::find(sessions.begin(), sessions.end(), other));
  EXPECT_TRUE(ops().empty());
}

TEST_F(SessionContextsTest, ATriggerProgrammedDuringAListCompileBecomesAListInstruction) {
  useEngines(board::fpga::defaultTree(), board::fpga::EngineBlocksConfig{}, true);
  ASSERT_EQ(bind<req::trig_setSessionContext>(kTrigSetSessionContext, kGenTriggers), 0);

  nQX9713K000::InstructionTargetSnooper snooper;
  nQX9713K000::SnoopingListenerForInstructionTarget listener(snooper, engines->snooping->getInstructionTarget());
  tStatus status;
  const qxifw::PathElement listPath[] = {{2400, 0}, {2404, 0}};
  Holder::Path path;
  for (const qxifw::PathElement& step : listPath) path.push_back(step, status);
  listmodek::Session* list = engines->holder->createListModeSession(path, status);
  ASSERT_EQ(status.getCode(), 0);
  session->listModeSession = list;
  list->addSnoopingListener(&listener, status);
  list->startCommitSnooping(status);
  list->suspendCommitSnooping();  // as between requests
  ASSERT_EQ(status.getCode(), 0);
  ops();

  EXPECT_EQ(programTrigger(3), 0);
  EXPECT_TRUE(ops().empty()) << "nothing reached the FPGA";
  list->stopCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);

  const uint32_t length = list->getBufferSizeInElements(status);
  const uint64_t* words = list->getBufferContents(status);
  int writes = 0;
  for (uint32_t i = 2; i + 1 < length; i += 2) {
    const auto instruction = listmodek::pcode::ListInstruction::fromWords(words[i], words[i + 1]);
    if (instruction.opcode == listmodek::pcode::kOpcodeWrite) {
      ++writes;
      EXPECT_EQ(instruction.subsystem, kGen);
    }
  }
  EXPECT_GT(writes, 0);

  // Once the compile is over the same request programs the board directly.
  EXPECT_EQ(programTrigger(4), 0);
  EXPECT_FALSE(ops().empty());
}

} // namespace
