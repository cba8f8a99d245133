// An IQ primitive's type-1 message while a list of its engine is compiled: the writes become list
// instructions at their distance from the card's base, the card sees none of them, and the
// primitive, as a state listener of the session, saved its settings when the compile opened.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "commit_rig.h"
#include "iq_primitives/iq_out_switch_primitive.h"
#include "regmaps/IqOut0CpldRegMap.h"
#include "support/platform_fixture.h"
#include "support/settling_recorder.h"

namespace {

using nQXAPALS100::tStatus;
using ConfigV1ki::ComponentUID;

constexpr ComponentUID kA{0x80, 1, 0}, kB{0x80, 12, 0}, kC{0x80, 13, 0}, kD{0x80, 14, 0}, kE{0x80, 15, 0};

class IqPrimitiveCommit : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    rig.emplace();
    settling.emplace();
    output.emplace(&transmit, 0x20000, 0, 0xFFFFFFFF);
    tStatus status;
    registration = rig->manager.addSnoopableRegMap(*output, *rig->basebandContext, 0x20000, status);
    primitive.emplace(&output->signalPath, kA, kB, kC, kD, kE, listeners, &settling->handler(), status);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    primitive.reset();
    registration = {};
    output.reset();
    settling.reset();
    rig.reset();
    VirtualTimeTest::TearDown();
  }

  std::vector<std::pair<uint64_t, uint64_t>> writes(listmodek::Session& session) {
    const std::vector<uint64_t> words = rig->program(session);
    std::vector<std::pair<uint64_t, uint64_t>> result;
    for (size_t i = 2; i + 1 < words.size(); i += 2) {
      const auto instruction = listmodek::pcode::ListInstruction::fromWords(words[i], words[i + 1]);
      if (instruction.opcode == listmodek::pcode::kOpcodeWrite) result.emplace_back(instruction.address, instruction.operand);
    }
    return result;
  }

  std::optional<lmtest::CommitRig> rig;
  std::optional<qxtest::SettlingRecorder> settling;
  qxtest::RecordingAccessor transmit;
  std::optional<nIqOut0CpldRegMap::tIqOut0CpldRegMap> output;
  SnoopingManager::SnoopingListenerAndSubsystem registration;
  qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
  std::optional<wqtiqk::IqOutSwitchPrimitive> primitive;
};

TEST_F(IqPrimitiveCommit, ATypeOneMessageLandsInTheListProgram) {
  tStatus status;
  auto session = rig->openSession(status);
  session->addStateListener(&*primitive, status);
  session->startCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);

  const ConfigV1ki::SwitchSetting routing{83, kA};
  primitive->setOutputSwitches(&routing, 1, status);
  const unsigned int id = 256;
  primitive->sendMessages(1, &id, 1, ConfigV1_MessageType{1}, status);
  ASSERT_EQ(status.getCode(), 0);
  session->stopCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);

  EXPECT_TRUE(transmit.log().empty()) << "no register of the card was reached";
  const uint64_t element = lmtest::kBasebandElementBase;
  EXPECT_EQ(writes(*session), (std::vector<std::pair<uint64_t, uint64_t>>{{element + 0x300, 0x2},
                                                                           {element + 0x304, 0x30311}}));
  // The compile opened on the deployed settings: restoring them brings the routing back.
  primitive->restoreDeployedSettings(status);
  EXPECT_EQ(primitive->getSetting(wqtiqk::IqOutSwitchPrimitive::kRouting), 81u);
}

} // namespace
