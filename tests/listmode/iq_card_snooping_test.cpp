// Commit snooping of the four IQ daughter-card CPLD trees, registered as the device core registers
// them: the IQ output and calibration trees under the generation front end with base 0x20000, the
// IQ input and external-calibration trees under the acquisition front end with base 0x1C000. A
// commit swaps every accessor slot of the trees of its engine (10, 9, 10 and 5), their writes become
// list instructions at their distance from the base, and the slots get their accessor back.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "commit_rig.h"
#include "regmaps/IqCal0CpldRegMap.h"
#include "regmaps/IqCalExt0CpldRegMap.h"
#include "regmaps/IqIn0CpldRegMap.h"
#include "regmaps/IqOut0CpldRegMap.h"
#include "support/platform_fixture.h"

namespace {

using nQXAPALS100::tStatus;
using qxvyr::kernel::IIoAccessor;

// Builds four register trees over two recording accessors, registers them with the rig's snooping
// manager and compares the accessors in their slots during and after a commit. The slots overloads
// copy out the pointers a tree holds at that moment, so they are called again after each change;
// common() reduces such a list to one pointer, and writes() decodes the compiled program. The
// transmit trees share one accessor and the receive trees the other, so an empty log shows that no
// write of the commit went to the bus.
std::vector<IIoAccessor*> slots(nIqOut0CpldRegMap::tIqOut0CpldRegMap& t) {
  return {t.getAccessor(), t.userFlash.getAccessor(), t.signalPath.getAccessor(), t.power.getAccessor(),
          t.bandGap.getAccessor(), t.bandGap.ad5683.getAccessor(), t.temperature.getAccessor(),
          t.auxInterface.getAccessor(), t.vcomControl.getAccessor(), t.vcomControl.vcom.getAccessor()};
}

// The order of the entries carries no meaning, since common() compares each with the first. A
// block added to this tree has to be added here as well, and the count of 10 given to common()
// raised with it.
std::vector<IIoAccessor*> slots(nIqIn0CpldRegMap::tIqIn0CpldRegMap& t) {
  return {t.getAccessor(), t.bandGap.getAccessor(), t.bandGap.ad5683.getAccessor(), t.userFlash.getAccessor(),
          t.temperature.getAccessor(), t.power.getAccessor(), t.signalPath.getAccessor(),
          t.vcomControl.getAccessor(), t.vcomControl.vcom.getAccessor(), t.auxInterface.getAccessor()};
}

std::vector<IIoAccessor*> slots(nIqCal0CpldRegMap::tIqCal0CpldRegMap& t) {
  return {t.getAccessor(), t.lmk04828.getAccessor(), t.dmm.getAccessor(), t.dmm.dmm.getAccessor(),
          t.signalPath.getAccessor(), t.power.getAccessor(), t.auxInterface.getAccessor(), t.boardCal.getAccessor(),
          t.max2871.getAccessor()};
}

std::vector<IIoAccessor*> slots(nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap& t) {
  return {t.getAccessor(), t.dmm.getAccessor(), t.dmm.dmm.getAccessor(), t.signalPath.getAccessor(),
          t.auxInterface.getAccessor()};
}

// Every slot holds the same accessor; which one.
IIoAccessor* common(const std::vector<IIoAccessor*>& all, size_t expected) {
  // The count catches a list above that has gained or lost an entry. Both checks are non-fatal, so
  // after a mismatch the first accessor is still returned; front() needs a list that is not empty,
  // which each slots overload provides.
  EXPECT_EQ(all.size(), expected);
  for (IIoAccessor* slot : all) EXPECT_EQ(slot, all.front());
  return all.front();
}

class IqCardSnooping : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    rig.emplace();
    // Walks (uid, instance) pairs down from the root of the board to the element under which both
    // receive trees are registered.
    acquisition = rig->board.element({{lmtest::kAcquisitionEngineUID, 0}, {1699, 0}, {1701, 0}});
    output.emplace(&transmit, 0x20000, 0, 0xFFFFFFFF);
    // Built at 0x22000 but registered below with base 0x20000, so a register at bus 0x22100 is
    // listed at 0x2100 from the element, not at 0x100.
    calibration.emplace(&transmit, 0x22000, 0, 0xFFFFFFFF);
    input.emplace(&receive, 0x1C000, 0, 0xFFFFFFFF);
    external.emplace(&receive, 0x1E000, 0, 0xFFFFFFFF);
    tStatus status;
    // The order of these calls fixes the indexes: 0 output, 1 input, 2 calibration, 3 external.
    // The acquisition test reaches the external tree's snooper as registrations[3].
    registrations.push_back(rig->manager.addSnoopableRegMap(*output, *rig->basebandContext, 0x20000, status));
    registrations.push_back(rig->manager.addSnoopableRegMap(*input, *acquisition, 0x1C000, status));
    registrations.push_back(rig->manager.addSnoopableRegMap(*calibration, *rig->basebandContext, 0x20000, status));
    registrations.push_back(rig->manager.addSnoopableRegMap(*external, *acquisition, 0x1C000, status));
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    // The registrations go while the trees they were made for and the manager inside the rig still
    // exist, and the rig goes last. Left to the member destructors, all of this would happen only
    // after VirtualTimeTest::TearDown.
    registrations.clear();
    external.reset();
    input.reset();
    calibration.reset();
    output.reset();
    rig.reset();
    VirtualTimeTest::TearDown();
  }

  // The list's writes as (address, value), in order.
  std::vector<std::pair<uint64_t, uint64_t>> writes(listmodek::Session& session) {
    const std::vector<uint64_t> words = rig->program(session);
    std::vector<std::pair<uint64_t, uint64_t>> result;
    // An instruction takes two words. The loop passes over the first pair, and the bound drops a
    // last word without a partner: six words give the instructions at 2 and 4. Instructions other
    // than writes are left out of the result.
    for (size_t i = 2; i + 1 < words.size(); i += 2) {
      const auto instruction = listmodek::pcode::ListInstruction::fromWords(words[i], words[i + 1]);
      if (instruction.opcode == listmodek::pcode::kOpcodeWrite) {
        result.emplace_back(instruction.address, instruction.operand);
      }
    }
    return result;
  }

  std::optional<lmtest::CommitRig> rig;
  const qxifw::ContextInterface* acquisition = nullptr;
  qxtest::RecordingAccessor transmit;
  qxtest::RecordingAccessor receive;
  std::optional<nIqOut0CpldRegMap::tIqOut0CpldRegMap> output;
  std::optional<nIqCal0CpldRegMap::tIqCal0CpldRegMap> calibration;
  std::optional<nIqIn0CpldRegMap::tIqIn0CpldRegMap> input;
  std::optional<nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap> external;
  std::vector<SnoopingManager::SnoopingListenerAndSubsystem> registrations;
};

TEST_F(IqCardSnooping, AGenerationCommitTakesTheTransmitTreesAndGivesThemBack) {
  tStatus status;
  auto session = rig->openSession(status);
  session->startCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  IIoAccessor* outputSnooper = common(slots(*output), 10);
  IIoAccessor* calibrationSnooper = common(slots(*calibration), 9);
  EXPECT_NE(outputSnooper, &transmit);
  EXPECT_NE(calibrationSnooper, &transmit);
  // Each registered tree has a snooper of its own, although both trees shared one accessor before
  // the commit.
  EXPECT_NE(outputSnooper, calibrationSnooper);
  EXPECT_EQ(common(slots(*input), 10), &receive);  // the acquisition trees are not in this commit
  EXPECT_EQ(common(slots(*external), 5), &receive);

  output->signalPath.iqOutRoutingControl.writeRoute(2, status, false);    // bus 0x20300
  calibration->max2871.register0.writeRegister(0x1234, status, false);    // bus 0x22100
  // Bit 3 alone makes the operand 0x8 that is expected from the list below.
  calibration->power.powerControl.writeBit3(true, status, false);          // bus 0x220A0
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_TRUE(transmit.log().empty()) << "no register was reached";
  EXPECT_EQ(calibration->power.powerControl.getRegister(), 0u);  // the pulse counts as written

  session->stopCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(common(slots(*output), 10), &transmit);
  EXPECT_EQ(common(slots(*calibration), 9), &transmit);
  const uint64_t element = lmtest::kBasebandElementBase;
  // The pairs stand in the order of the calls, although two snoopers fed the list. Each address is
  // the bus address less the registered base, plus the element: 0x20300 - 0x20000 gives element +
  // 0x300, and 0x220A0 gives element + 0x20A0.
  EXPECT_EQ(writes(*session), (std::vector<std::pair<uint64_t, uint64_t>>{
                                  {element + 0x300, 0x2}, {element + 0x2100, 0x1234}, {element + 0x20A0, 0x8}}));

  // With its accessor back, the tree writes to the bus at the full address again. This is the one
  // write in the log, which also shows that stopping the commit did not replay the listed writes
  // on the bus.
  calibration->max2871.register1.writeRegister(0x8, status, false);
  EXPECT_EQ(transmit.writes(), (std::vector<qxtest::Access>{qxtest::write32(0x22104, 0x8)}));
}

TEST_F(IqCardSnooping, AnAcquisitionCommitTakesTheReceiveTrees) {
  tStatus status;
  auto session = rig->openSession(status, lmtest::kAcquisitionEngineUID);
  session->startCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  IIoAccessor* inputSnooper = common(slots(*input), 10);
  IIoAccessor* externalSnooper = common(slots(*external), 5);
  EXPECT_NE(inputSnooper, &receive);
  EXPECT_NE(externalSnooper, &receive);
  EXPECT_EQ(common(slots(*output), 10), &transmit);

  // A second start of one snooper while it snoops is refused and changes nothing.
  tStatus again;
  // The refusal goes into a status of its own; in the shared one, the error would spoil the
  // register writes and the stop that follow.
  registrations[3].snooper->onStartCommitSnooping(nullptr, again);
  EXPECT_EQ(again.getCode(), -1074097800);
  EXPECT_EQ(common(slots(*external), 5), externalSnooper);

  // Both fields are set first and leave in one flush, so they make one list entry: source 1 and
  // bit 2 give 0x1 | 0x4 = 0x5.
  external->signalPath.signalSourceSelectRouting.setSource(1, status).setBit2(true, status);
  external->signalPath.signalSourceSelectRouting.flush(status, false);  // bus 0x1E0C0
  input->power.mainPowerControl.writeBit3(true, status, false);            // bus 0x1C0A4
  session->stopCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_TRUE(receive.log().empty());
  EXPECT_EQ(common(slots(*input), 10), &receive);
  EXPECT_EQ(common(slots(*external), 5), &receive);
  const auto list = writes(*session);
  ASSERT_EQ(list.size(), 2u);
  // Comparing the distance between the entries leaves the element's own address out of the check.
  // From base 0x1C000, bus 0x1E0C0 is 0x20C0 away and bus 0x1C0A4 is 0xA4 away, so the two must
  // lie 0x201C apart.
  EXPECT_EQ(list[0].first - list[1].first, 0x20C0u - 0xA4u);
  EXPECT_EQ(list[0].second, 0x5u);
  EXPECT_EQ(list[1].second, 0x8u);
}

} // namespace
