// A reset that brings a failed stage of the start back runs it whole, as the start does: the
// firmware revision the IQ daughter-card stage raises, and the device properties user mode reads
// when the basecard stage rebuilds the attributes, end as after a clean start on the same board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "board/bridge.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "qxkal/kal_registration.h"
#include "support/device_on_bus.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using tStatus = nQXAPALS100::tStatus;

// A control CPLD newer than the capability record's firmware revision (0x1330C4B0): the IQ stage
// raises the revision to the CPLD's.
board::BoardConfig newerCpld() {
  board::BoardConfig config;
  config.controlCpldIdentity.version = 0x25010112;
  return config;
}

class RedoStagesTest : public qxtest::DeviceOnBusTest {
protected:
  uint32_t firmwareRevision() {
    kalsim::user::File file;
    EXPECT_EQ(file.open("qx9713k_qx9713k"), 0);
    ops::rfplat_getFirmwareRev::Response response;
    EXPECT_EQ(send<ops::rfplat_getFirmwareRev>(file, {}, response), 0);
    return response.revision;
  }
  int32_t reset() {
    kalsim::user::File file;
    EXPECT_EQ(file.open("qx9713k_qx9713k"), 0);
    return send<ops::rfplat_resetDevice>(file, {0});
  }
  // The device's properties by name, as user mode reads them.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> deviceProperties() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> found;
    for (const kalsim::user::PropertyInfo& p : kalsim::user::properties()) {
      if (p.kind == nQXKAL200_kPropertyDevice) found.emplace_back(p.name, p.value);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // What a clean add-device on the board publishes: the firmware revision and the properties.
  std::pair<uint32_t, std::vector<std::pair<std::string, std::vector<uint8_t>>>> clean(const board::BoardConfig& c) {
    EXPECT_EQ(add(c), 0);
    auto result = std::make_pair(firmwareRevision(), deviceProperties());
    remove();
    return result;
  }
};

// The capability record's module revision missing at add-device fails the basecard stage; the
// record put back in flash, a reset brings the stage and the IQ stage after it back.
TEST_F(RedoStagesTest, ABasecardStageBroughtBackByAResetPublishesAsACleanStart) {
  const auto expected = clean(newerCpld());
  ASSERT_EQ(expected.first, 0x1910C070u);
  ASSERT_EQ(expected.second.size(), 7u);

  board::BoardConfig spoiled = newerCpld();
  spoiled.capabilityRecord.droppedType = 9;
  ASSERT_EQ(add(spoiled), 0);
  ASSERT_EQ(device->getBasecardStatus().getCode(), -52012);
  EXPECT_EQ(deviceProperties().size(), 6u);  // no module revision
  const std::vector<uint8_t> record = board::encodeCapabilityRecord(board::CapabilityRecordConfig{});
  const uint32_t count = static_cast<uint32_t>(record.size());
  board->flash().load(board::Bridge::kDeviceSpecificRecord + 4, &count, sizeof count);
  board->flash().load(board::Bridge::kDeviceSpecificRecord + 8, record.data(), record.size());

  EXPECT_EQ(reset(), 0);
  EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
  EXPECT_EQ(device->getAttributes().getCount(), 7u);
  EXPECT_EQ(firmwareRevision(), expected.first);
  EXPECT_EQ(deviceProperties(), expected.second);
}

// The IQ input card's strap wrong at add-device fails the IQ stage alone; the strap right again, a
// reset brings the stage back.
TEST_F(RedoStagesTest, AnIqStageBroughtBackByAResetRaisesTheFirmwareRevision) {
  const auto expected = clean(newerCpld());
  board::BoardConfig spoiled = newerCpld();
  spoiled.iqCards.inputSignalPathStatus = 1;
  ASSERT_EQ(add(spoiled), 0);
  ASSERT_EQ(device->getBasecardStatus().getCode(), 0);
  ASSERT_EQ(device->getIqDaughterCardStatus().getCode(), -1074097903);
  board->iqCards().setSignalPathStatus(board::IqCard::Input, 0);

  EXPECT_EQ(reset(), 0);
  EXPECT_EQ(device->getIqDaughterCardStatus().getCode(), 0);
  EXPECT_EQ(firmwareRevision(), expected.first);
  EXPECT_EQ(deviceProperties(), expected.second);
}

// A property the kernel layer refuses while the reset registers the rebuilt list: the reset answers
// as the add-device does (-52003), and no entry of the list is left registered.
TEST_F(RedoStagesTest, ARefusedPropertyFailsTheResetAsItFailsTheAddDevice) {
  board::BoardConfig spoiled = newerCpld();
  spoiled.capabilityRecord.droppedType = 9;
  ASSERT_EQ(add(spoiled), 0);
  const std::vector<uint8_t> record = board::encodeCapabilityRecord(board::CapabilityRecordConfig{});
  const uint32_t count = static_cast<uint32_t>(record.size());
  board->flash().load(board::Bridge::kDeviceSpecificRecord + 4, &count, sizeof count);
  board->flash().load(board::Bridge::kDeviceSpecificRecord + 8, record.data(), record.size());
  kalsim::faults::failNth(kalsim::FaultPoint::PropertyRegistration, 3);
  EXPECT_EQ(reset(), -52003);
  kalsim::faults::clearAll();
  EXPECT_TRUE(deviceProperties().empty());
  EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
}

// Each registration of the rebuilt list refused in turn: that reset answers -52003 and leaves no
// entry registered, and the next reset registers the list it owes; once none is refused the
// properties are those of a clean add-device.
TEST_F(RedoStagesTest, AResetAfterARefusedPropertyRegistersTheListAgain) {
  const auto expected = clean(newerCpld());
  board::BoardConfig spoiled = newerCpld();
  spoiled.capabilityRecord.droppedType = 9;
  ASSERT_EQ(add(spoiled), 0);
  const std::vector<uint8_t> record = board::encodeCapabilityRecord(board::CapabilityRecordConfig{});
  const uint32_t count = static_cast<uint32_t>(record.size());
  board->flash().load(board::Bridge::kDeviceSpecificRecord + 4, &count, sizeof count);
  board->flash().load(board::Bridge::kDeviceSpecificRecord + 8, record.data(), record.size());
  for (uint64_t nth = 1; nth <= expected.second.size(); ++nth) {
    SCOPED_TRACE(testing::Message() << "registration " << nth << " refused");
    kalsim::faults::failNth(kalsim::FaultPoint::PropertyRegistration, nth);
    EXPECT_EQ(reset(), -52003);
    kalsim::faults::clearAll();
    EXPECT_TRUE(deviceProperties().empty());
  }
  EXPECT_EQ(reset(), 0);
  EXPECT_EQ(deviceProperties(), expected.second);
  EXPECT_EQ(firmwareRevision(), expected.first);
  // Nothing owed any more: a further reset leaves the list as it is.
  EXPECT_EQ(reset(), 0);
  EXPECT_EQ(deviceProperties(), expected.second);
}

} // namespace
