// The list-mode family as requests over the stand-in device and the simulated FPGA: binding, the
// traits, a compile opened and closed by requests, the program fetched to caller memory, and the
// compile's captures. The compile on the started device is in device_compile_test.cpp.
#include <gtest/gtest.h>

#include <vector>

#include "session_families/engine_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using sftest::CallerPath;

constexpr uint8_t kListmodeGen = ertest::kGen;
constexpr int32_t kTriggerOutOfRange = -1074100462;

const CallerPath kListmodeGenerationList = {{2400, 0}, {2404, 0}};
const CallerPath kListmodeGenerationGain = {{2400, 0}, {1620, 0}, {1613, 0}};
// Where the generation engine's first gain block sits (subsystem 1).
constexpr uint64_t kListmodeGainBase = 0x1000;

class ListModeRequests : public sftest::EngineRequestTest {
protected:
  int32_t bind(const CallerPath& path, nQX9713K000::tDeviceRfVyrSession* from = nullptr) {
    return status<ops::listmode_setContext>({path.address(), path.count(), 0}, from);
  }
  std::vector<uint64_t> fetch() {
    const auto size = send<ops::listmode_getBufferSizeInElements>({0});
    EXPECT_EQ(size.status, 0);
    std::vector<uint64_t> words(size.response.words);
    EXPECT_EQ(status<ops::listmode_getBufferContents>(
                  {reinterpret_cast<uint64_t>(words.data()), static_cast<uint32_t>(words.size()), 0}),
              0);
    return words;
  }
  // A gain pair of the generation engine's gain block (signed 24 bits, 3 integer bits).
  static ops::Number gain(int64_t raw) {
    ops::Number number{};
    number.raw = raw;
    number.format = {1, 24, 3};
    return number;
  }
  int32_t commitGain(uint32_t index, int64_t first, int64_t second) {
    const int32_t deployed = status<ops::digitalgain_deployGainSettings>({index, gain(first), gain(second), 0});
    if (deployed != 0) return deployed;
    return status<ops::digitalgain_sendMessage>({index, 1, 0});
  }
};

TEST_F(ListModeRequests, BindingAndTraits) {
  // Before a bind the traits read all zero and succeed; everything else needs the bind.
  const auto before = send<ops::listmode_getTraits>({0});
  EXPECT_EQ(before.status, 0);
  const std::vector<uint8_t> zero(24, 0);
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&before.response.traits),
                                 reinterpret_cast<const uint8_t*>(&before.response.traits) + 24),
            zero);
  EXPECT_EQ(status<ops::listmode_initiate>({0}), -52010);
  EXPECT_EQ(status<ops::listmode_getBufferSizeInElements>({0}), -52010);
  EXPECT_EQ(status<ops::listmode_startCommitSnooping>({0}), -52010);

  // A path that ends on no list engine binds nothing.
  EXPECT_EQ(bind({{2400, 0}, {2402, 0}}), -52005);
  EXPECT_EQ(session->listModeSession, nullptr);
  EXPECT_EQ(bind({}), -52005);
  EXPECT_EQ(status<ops::listmode_setContext>({kListmodeGenerationList.address(), (16u << 20) / 4 + 1, 0}), -52005);

  ASSERT_EQ(bind(kListmodeGenerationList), 0);
  listmodek::Session* bound = session->listModeSession;
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bind(kListmodeGenerationList), -52031);
  EXPECT_EQ(session->listModeSession, bound);

  const auto traits = send<ops::listmode_getTraits>({0});
  ASSERT_EQ(traits.status, 0);
  EXPECT_EQ(traits.response.traits.marker, 0xFFFFFFFFu);
  EXPECT_EQ(traits.response.traits.present, 1u);
  EXPECT_EQ(traits.response.traits.version, 1u);
  EXPECT_EQ(traits.response.traits.highestTrigger, 15u);
  EXPECT_EQ(traits.response.traits.highestEvent, 15u);
  EXPECT_EQ(traits.response.traits.capability, 40u);

  // No status read yet: no underflow to report.
  side->engine.generationList.setFifoUnderflow(true);
  const auto underflow = send<ops::listmode_readIsFifoUnderflow>({0});
  EXPECT_EQ(underflow.status, 0);
  EXPECT_EQ(underflow.response.flag, 0u);
}

TEST_F(ListModeRequests, TheProgramGoesToABufferThatHoldsIt) {
  ASSERT_EQ(bind(kListmodeGenerationList), 0);
  ASSERT_EQ(status<ops::listmode_startCommitSnooping>({0}), 0);
  EXPECT_EQ(status<ops::listmode_setListStepUnderCompile>({0x100000000ull, 0}), -52005);
  ASSERT_EQ(status<ops::listmode_setListStepUnderCompile>({0, 0}), 0);
  EXPECT_EQ(status<ops::listmode_waitForListTrigger>({16, 0}), kTriggerOutOfRange);
  EXPECT_EQ(status<ops::listmode_generateListEvent>({16, 0}), kTriggerOutOfRange);
  ASSERT_EQ(status<ops::listmode_waitForListTrigger>({15, 0}), 0);
  ASSERT_EQ(status<ops::listmode_stopCommitSnooping>({0}), 0);

  const auto size = send<ops::listmode_getBufferSizeInElements>({0});
  ASSERT_EQ(size.status, 0);
  const uint32_t words = size.response.words;
  ASSERT_GT(words, 1u);
  struct Case {
    const char* name;
    uint32_t capacity;
    int32_t status;
  };
  const Case cases[] = {{"exactly the program", words, 0}, {"one word short", words - 1, -52019},
                        {"two words to spare", words + 2, 0}};
  std::vector<uint64_t> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> buffer(words + 2, 0xEEEEEEEEEEEEEEEEull);
    EXPECT_EQ(status<ops::listmode_getBufferContents>({reinterpret_cast<uint64_t>(buffer.data()), c.capacity, 0}),
              c.status);
    if (c.status != 0) {
      EXPECT_EQ(buffer, std::vector<uint64_t>(words + 2, 0xEEEEEEEEEEEEEEEEull));
      continue;
    }
    EXPECT_EQ(buffer[words], 0xEEEEEEEEEEEEEEEEull);
    EXPECT_EQ(buffer[words + 1], 0xEEEEEEEEEEEEEEEEull);
    buffer.resize(words);
    if (reference.empty()) reference = buffer;
    EXPECT_EQ(buffer, reference);
  }
  const auto run = side->engine.generationList.run(reference);
  EXPECT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.triggersWaited, std::vector<uint8_t>{15});
}

// Settings, commit, initiate, the progress and status reads and the abort, on the engine.
TEST_F(ListModeRequests, TheListIsControlledOnItsEngine) {
  ASSERT_EQ(bind(kListmodeGenerationList), 0);
  board::fpga::ListEngine& engine = side->engine.generationList;
  EXPECT_EQ(status<ops::listmode_deployListSettings>({0x100000000ull, 2, 0}), -52005);
  EXPECT_EQ(status<ops::listmode_deployListSettings>({1, 0x100000000ull, 0}), -52005);
  ASSERT_EQ(status<ops::listmode_deployListSettings>({7, 9, 0}), 0);
  ASSERT_EQ(status<ops::listmode_commit>({0}), 0);
  EXPECT_EQ(engine.value(board::fpga::ListEngine::kSettings), 7u | (9ull << 32));
  EXPECT_EQ(engine.commitCount(), 1u);

  ASSERT_EQ(status<ops::listmode_initiate>({0}), 0);
  EXPECT_EQ(engine.initiateCount(), 1u);
  EXPECT_EQ(send<ops::listmode_readStepInProgress>({0}).status, 0);
  const auto done = send<ops::listmode_readListIsDone>({0});
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.response.flag, 0u);
  const auto device = send<ops::listmode_readDeviceStatus>({0});
  EXPECT_EQ(device.status, 0);
  EXPECT_EQ(device.response.deviceStatus, 0u);
  EXPECT_EQ(device.response.detail0, 0u);
  ASSERT_EQ(status<ops::listmode_abort>({0}), 0);
  EXPECT_EQ(engine.abortCount(), 1u);
  // Without a compile there is nothing to append to.
  EXPECT_EQ(status<ops::listmode_readyForListTrigger>({1, 0}), -52017);
}

// A session that never compiled gets the device's listeners at its initiate; where they cannot be
// added, the initiate answers so before the engine hears of it and the session keeps none. Its
// retry starts the list.
TEST_F(ListModeRequests, AnInitiateWhoseListenersCannotBeAddedStartsNothing) {
  ASSERT_EQ(bind(kListmodeGenerationList), 0);
  board::fpga::ListEngine& engine = side->engine.generationList;
  listmodek::Session* const list = session->listModeSession;
  ASSERT_NE(list, nullptr);
  for (const bool partly : {false, true}) {
    SCOPED_TRACE(partly ? "after some were added" : "before any was added");
    if (partly) {
      device->refuseStateListeners = true;
    } else {
      device->side = nullptr;
    }
    EXPECT_EQ(status<ops::listmode_initiate>({0}), -1074097800);
    device->side = &*side;
    device->refuseStateListeners = false;
    EXPECT_EQ(engine.initiateCount(), 0u);
    EXPECT_FALSE(engine.running());
    EXPECT_EQ(list->getStateListenerCount(), 0u);
    EXPECT_FALSE(list->hasSnoopingListeners());
    EXPECT_FALSE(list->isInitiated());
  }

  ASSERT_EQ(status<ops::listmode_initiate>({0}), 0);
  EXPECT_EQ(engine.initiateCount(), 1u);
  EXPECT_NE(list->getStateListenerCount(), 0u);
  ASSERT_EQ(status<ops::listmode_abort>({0}), 0);
  EXPECT_EQ(engine.abortCount(), 1u);
}

// A second start while a compile is open is refused and the open compile goes on: what it holds
// and what it still captures stay in its program.
TEST_F(ListModeRequests, ASecondStartLeavesTheOpenCompileAlone) {
  ASSERT_EQ(bind(kListmodeGenerationList), 0);
  ASSERT_EQ(status<ops::digitalgain_setSessionContext>({kListmodeGenerationGain.address(), kListmodeGenerationGain.count(), 0}), 0);
  ASSERT_EQ(status<ops::listmode_startCommitSnooping>({0}), 0);
  ASSERT_EQ(status<ops::listmode_setListStepUnderCompile>({0, 0}), 0);
  ASSERT_EQ(commitGain(0, 0x100000, 0x100000), 0);
  const size_t listeners = session->listModeSession->getSnoopingListenerCount();
  EXPECT_EQ(status<ops::listmode_startCommitSnooping>({0}), -52031);
  EXPECT_EQ(session->listModeSession->getSnoopingListenerCount(), listeners);
  ASSERT_EQ(commitGain(0, 0x80000, 0x80000), 0);
  ASSERT_EQ(status<ops::listmode_stopCommitSnooping>({0}), 0);
  // Nothing reached the block; the program holds both commits.
  EXPECT_EQ(side->at(kListmodeGen, kListmodeGainBase), 0u);
  const auto run = side->engine.generationList.run(fetch());
  EXPECT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.writes, 2u);
}

// A session's requests are captured only in its own compile.
TEST_F(ListModeRequests, AnotherSessionsCommitsStillReachTheBlock) {
  nQX9713K000::tDeviceRfVyrSession* other = open();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(bind(kListmodeGenerationList), 0);
  ASSERT_EQ(status<ops::digitalgain_setSessionContext>({kListmodeGenerationGain.address(), kListmodeGenerationGain.count(), 0}, other),
            0);
  ASSERT_EQ(status<ops::listmode_startCommitSnooping>({0}), 0);
  ASSERT_EQ(status<ops::digitalgain_deployGainSettings>({0, gain(0x100000), gain(0x100000), 0}, other), 0);
  ASSERT_EQ(status<ops::digitalgain_sendMessage>({0, 1, 0}, other), 0);
  EXPECT_NE(side->at(kListmodeGen, kListmodeGainBase), 0u);
  ASSERT_EQ(status<ops::listmode_stopCommitSnooping>({0}), 0);
}

// The device's shadow view opens a place for a compile at the request that opens it, keeps it over
// another session's request, puts the hardware's back at every request's end (nothing outside a
// request sees a compile's values), and forgets a list-mode session that a refused request tears
// down with the session's other contexts (the session's memory is gone).
TEST_F(ListModeRequests, TheShadowViewForgetsAListSessionTornDownByARefusedRequest) {
  nQX9713K000::tDeviceRfVyrSession* other = open();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(bind(kListmodeGenerationList), 0);
  EXPECT_EQ(device->shadowView.current(), nullptr);
  EXPECT_FALSE(device->shadowView.book().anyListOpen());
  ASSERT_EQ(status<ops::listmode_startCommitSnooping>({0}), 0);
  EXPECT_TRUE(device->shadowView.book().anyListOpen());
  EXPECT_EQ(device->shadowView.current(), nullptr) << "a compile's place live past its request";
  ASSERT_EQ(status<ops::listmode_getTraits>({0}, other), 0);
  EXPECT_TRUE(device->shadowView.book().anyListOpen());
  ASSERT_EQ(status<ops::listmode_setListStepUnderCompile>({0, 0}), 0);
  EXPECT_EQ(device->shadowView.current(), nullptr) << "a compile's place live past its request";

  device->failingCode = -52022;
  EXPECT_EQ(status<ops::listmode_setListStepUnderCompile>({1, 0}), -52022);
  EXPECT_EQ(session->listModeSession, nullptr);
  EXPECT_EQ(device->shadowView.current(), nullptr);
  EXPECT_FALSE(device->shadowView.book().anyListOpen()) << "the torn-down compile's place stayed";
  device->failingCode = 0;
  EXPECT_EQ(status<ops::listmode_getTraits>({0}, other), 0);
}

} // namespace
