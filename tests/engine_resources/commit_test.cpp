// The data-path waits and status checks inside a list commit: each becomes one list instruction and
// nothing reaches the board.
#include <gtest/gtest.h>

#include <memory>

#include "engine_rig.h"
#include "register_access/listmode/list_mode_resources.h"
#include "register_access/listmode/pcode/assembler.h"
#include "register_access/listmode/session.h"
#include "register_access/listmode/snooping/snooping_manager.h"
#include "support/platform_fixture.h"

namespace {

using namespace ertest;
using listmodek::pcode::ListInstruction;

// The instructions of a program after its first block header.
std::vector<ListInstruction> instructionsOf(listmodek::Session& session) {
  tStatus status;
  const uint32_t length = session.getBufferSizeInElements(status);
  const uint64_t* words = session.getBufferContents(status);
  std::vector<ListInstruction> out;
  // An instruction takes two 64-bit words, and the header fills the first two. A length of 8 gives
  // i = 2, 4 and 6, so three instructions. Testing i + 1 keeps an odd trailing word from being
  // read as half a pair, and an empty buffer gives an empty list.
  for (size_t i = 2; i + 1 < length; i += 2) out.push_back(ListInstruction::fromWords(words[i], words[i + 1]));
  return out;
}

class CommitTest : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    rig.emplace();
    manager.emplace(rig->target);
    lists.emplace(manager->getInstructionTarget(), *rig->root);
    // The resources are built on the manager's instruction target and not on the rig's own. Their
    // register accesses then pass the point where the snoopers listen; built directly on the rig,
    // they would go to the board during a commit.
    generation = rig->build<wqtifwprim::GenRegsResources>(manager->getInstructionTarget());
    acquisition = rig->build<wqtifwprim::AcqRegsResources>(manager->getInstructionTarget());
    tStatus status;
    gen = generation->getDataPathControl(kGenRegs.data(), 2, status);
    acq = acquisition->getDataPathControl(kAcqRegs.data(), 2, status);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    // Torn down from the users to the used: snoopers and resources hold on to the manager's
    // target, and the manager was built on the rig's target, so the rig goes last.
    snoopers.clear();
    generation.reset();
    acquisition.reset();
    lists.reset();
    manager.reset();
    rig.reset();
    VirtualTimeTest::TearDown();
  }
  // A session on the engine's list engine with every listener attached, its commit snooped.
  DriverPtr<listmodek::Session> commit(uint16_t engineUID) {
    tStatus status;
    const qxifw::PathElement path[] = {{engineUID, 0}, {2404, 0}};
    DriverPtr<listmodek::Session> session(lists->createSession(path, 2, status));
    // Both sets of listeners are attached before snooping starts, so the session has them from the
    // first snooped access on.
    rig->readResources->addListenersToSession(*session, status);
    // The instruction-target snooper of the engine's subsystem (the device holds one per subsystem
    // with snooped maps; here no map is snooped).
    snoopers.push_back(std::make_unique<SnoopingManager::internal::SubsystemSnooper>(manager->getInstructionTarget()));
    snoopers.back()->addListenersToSession(*session, status);
    session->startCommitSnooping(status);
    EXPECT_EQ(status.getCode(), 0);
    // Drops the traffic of the set-up, so an empty trace in a test speaks for the calls under
    // test.
    rig->ops();
    return session;
  }

  std::optional<EngineRig> rig;
  std::optional<SnoopingManager::SnoopingManager> manager;
  std::optional<listmodek::ListModeResources> lists;
  std::vector<std::unique_ptr<SnoopingManager::internal::SubsystemSnooper>> snoopers;
  DriverPtr<wqtifwprim::GenRegsResources> generation;
  DriverPtr<wqtifwprim::AcqRegsResources> acquisition;
  wqtifwprim::GenDataPathControl* gen = nullptr;
  wqtifwprim::AcqDataPathControl* acq = nullptr;
};

TEST_F(CommitTest, AMessageWaitBecomesOnePollInstruction) {
  // On the board this flag would not rise and a real wait would time out. A status of 0 therefore
  // shows that the wait was recorded in the list and not carried out.
  rig->setWait(board::fpga::MessageWait::kGeneration3, board::fpga::AwaitedBit{0, true});
  auto session = commit(2400);
  tStatus status;
  const uint32_t message = 3;
  gen->sendMessages(&message, 1, status);
  session->stopCommitSnooping(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(rig->ops().empty()) << "nothing reached the board";
  const auto instructions = instructionsOf(*session);
  ASSERT_EQ(instructions.size(), 1u);
  EXPECT_EQ(instructions[0].opcode, listmodek::pcode::kOpcodePoll);
  EXPECT_EQ(instructions[0].subsystem, kGen);
  EXPECT_EQ(instructions[0].address, 33u);
}

TEST_F(CommitTest, EachStatusBitBecomesOneStatusCheckInstruction) {
  auto session = commit(2401);
  tStatus status;
  datapathki::StatusCheckResult result{};
  acq->checkStatus(result, status);
  session->stopCommitSnooping(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(rig->ops().empty());
  // The result stays zero because no register was read: the checks happen when the list runs, and
  // fromList is 0 since no list has been initiated here.
  EXPECT_EQ((std::vector<int>{result.bitSet[0], result.bitSet[1], result.bitSet[2], result.fromList}),
            (std::vector<int>{0, 0, 0, 0}));
  const auto instructions = instructionsOf(*session);
  // One instruction per status bit, three in number, and they share register 72.
  ASSERT_EQ(instructions.size(), 3u);
  for (const ListInstruction& instruction : instructions) {
    EXPECT_EQ(instruction.opcode, listmodek::pcode::kOpcodeStatusCheck);
    EXPECT_EQ(instruction.subsystem, kAcq);
    EXPECT_EQ(instruction.address, 72u);
  }
}

} // namespace
