// Commit snooping of the receive-baseband endpoint and both AD9695 maps, registered as the device
// core registers them (all three under the endpoint's base): every accessor pointer they hold is
// swapped for the commit, their writes become list instructions instead of bus accesses, and the
// accessors come back afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "adc_maps/adc_window.h"
#include "commit_rig.h"
#include "regmaps/Ad9695Rev2RegMap.h"
#include "regmaps/Ad9695WindowedRegMap.h"
#include "regmaps/RxBasebandEndpoint.h"
#include "support/platform_fixture.h"

namespace {

using nQXAPALS100::tStatus;
using qxvyr::kernel::IIoAccessor;

constexpr uint32_t kEndpoint = 0x18000;

class ConverterSnooping : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    rig.emplace();
    tStatus status;
    endpoint.emplace(&bus, kEndpoint, 0, 0xFFFFFFFF);
    adc.emplace(&bus, kEndpoint, 0, 0xFFFFFFFF);
    windowed.emplace(&bus, kEndpoint - 0x2000, 0, 0xFFFFFFFF);
    registrations.push_back(rig->manager.addSnoopableRegMap(*endpoint, *rig->basebandContext, kEndpoint, status));
    registrations.push_back(rig->manager.addSnoopableRegMap(*adc, *rig->basebandContext, kEndpoint, status));
    registrations.push_back(rig->manager.addSnoopableRegMap(*windowed, *rig->basebandContext, kEndpoint, status));
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    registrations.clear();
    windowed.reset();
    adc.reset();
    endpoint.reset();
    rig.reset();
    VirtualTimeTest::TearDown();
  }

  // The six accessor pointers of the endpoint, then the AD9695 maps' one each.
  std::vector<IIoAccessor*> accessors() {
    return {endpoint->getAccessor(),           endpoint->mainAdc.getAccessor(),
            endpoint->rxBaseband.getAccessor(), endpoint->endpointRequired.getAccessor(),
            endpoint->regBusTrigger.getAccessor(), endpoint->regPortInterface.getAccessor(),
            adc->getAccessor(),                windowed->getAccessor()};
  }

  std::optional<lmtest::CommitRig> rig;
  qxtest::RecordingAccessor bus;
  std::optional<nRxBasebandEndpoint::tRxBasebandEndpoint> endpoint;
  std::optional<nAd9695Rev2RegMap::tAd9695Rev2RegMap> adc;
  std::optional<nAd9695WindowedRegMap::tAd9695WindowedRegMap> windowed;
  std::vector<SnoopingManager::SnoopingListenerAndSubsystem> registrations;
};

TEST_F(ConverterSnooping, EveryAccessorIsSwappedForTheCommitAndPutBack) {
  tStatus status;
  auto session = rig->openSession(status);
  session->startCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  rig->board.target.calls.clear();
  const std::vector<IIoAccessor*> during = accessors();
  for (IIoAccessor* accessor : during) EXPECT_NE(accessor, &bus);
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(during[i], during[0]) << "endpoint accessor " << i;
  EXPECT_NE(during[6], during[0]);
  EXPECT_NE(during[7], during[6]);

  {
    nAdcWindow::tAdcWindowScope window(endpoint->rxBaseband, status);  // bus 0x1A008
    windowed->coefficientBank0[1].writeRegister(0x12, status, false);   // bus 0x19804
  }
  adc->set(0x3C, 1, status, 0);                                          // bus 0x1803C: the transfer pulse
  adc->transferReg.flush(status, false);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_TRUE(bus.log().empty()) << "no register was reached";
  EXPECT_TRUE(rig->board.target.calls.empty());

  session->stopCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  for (IIoAccessor* accessor : accessors()) EXPECT_EQ(accessor, &bus);

  // The writes, in order, as instructions at their offset from the endpoint's base.
  const std::vector<uint64_t> words = rig->program(*session);
  std::vector<std::pair<uint64_t, uint64_t>> writes;
  for (size_t i = 2; i + 1 < words.size(); i += 2) {
    const auto instruction = listmodek::pcode::ListInstruction::fromWords(words[i], words[i + 1]);
    if (instruction.opcode == listmodek::pcode::kOpcodeWrite) writes.emplace_back(instruction.address, instruction.operand);
  }
  const uint64_t element = lmtest::kBasebandElementBase;
  EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, uint64_t>>{
                        {element + 0x2008, 0x2000}, {element + 0x1804, 0x12}, {element + 0x2008, 0},
                        {element + 0x3C, 0x1}}));

  // Afterwards the maps reach their bus again.
  adc->scratchPadReg.writeRegister(0x5A, status, false);
  EXPECT_EQ(bus.writes(), (std::vector<qxtest::Access>{qxtest::write32(kEndpoint + 0x28, 0x5A)}));
}

} // namespace
