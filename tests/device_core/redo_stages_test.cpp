// A reset, a stop and start or a power cycle that brings a failed stage of the start back runs it
// whole, as the start does: the firmware revision the IQ daughter-card stage raises, and the device
// properties user mode reads when the basecard stage rebuilds the attributes, end as after a clean
// start on the same board.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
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
using Properties = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
// The platform's states the transitions below go through.
constexpr uint32_t kNotStarted = 0, kReady = 1, kSuspended = 2, kSleep = 3;
// The serial number the board's bridge holds, and its text as the property carries it.
constexpr int64_t kSerialNumber = 0x01D2C3B4;
const std::vector<uint8_t> kSerialNumberText = {'0', '1', 'D', '2', 'C', '3', 'B', '4', '\0'};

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
  int64_t resetDirectly() {
    tStatus status;
    device->resetDevice(status);
    return status.getCode();
  }
  bool transition(uint32_t target) {
    tStatus status;
    return device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), target, 1, false, status);
  }
  // The capability record as the board's default puts it, stored in flash again.
  void restoreRecord() {
    const std::vector<uint8_t> record = board::encodeCapabilityRecord(board::CapabilityRecordConfig{});
    const uint32_t count = static_cast<uint32_t>(record.size());
    board->flash().load(board::Bridge::kDeviceSpecificRecord + 4, &count, sizeof count);
    board->flash().load(board::Bridge::kDeviceSpecificRecord + 8, record.data(), record.size());
  }
  // What a client reads of the device: every identity and revision request (its status and each
  // value it answers), by name, and the device properties.
  struct ClientView {
    std::map<std::string, int64_t> answers;
    Properties properties;
    bool operator==(const ClientView&) const = default;
  };
  // The requests a stage that failed before them refuses (their level), with what each then answers.
  static constexpr std::pair<const char*, int64_t> kLevelOneValues[] = {
      {"module revision 0", 0},           {"module revision 1", 0},        {"module revision 2", 0},
      {"part number 0", 0xFFFFFFFFu},     {"part number 1", 0xFFFFFFFFu},
  };
  // What a view holds besides the serial number: the requests' answers and the properties.
  static ClientView withoutSerialNumber(ClientView view) {
    view.answers.erase("serial number");
    view.answers.erase("serial number status");
    std::erase_if(view.properties, [](const auto& p) { return p.first == "serialNumber"; });
    return view;
  }
  ClientView clientView() {
    ClientView view;
    kalsim::user::File file;
    EXPECT_EQ(file.open("qx9713k_qx9713k"), 0);
    const auto note = [&](const std::string& name, int32_t status, int64_t value) {
      view.answers[name + " status"] = status;
      view.answers[name] = value;
    };
    ops::rfplat_getSerialNumber::Response serial;
    const int32_t serialStatus = send<ops::rfplat_getSerialNumber>(file, {}, serial);
    note("serial number", serialStatus, static_cast<int64_t>(serial.serialNumber));
    for (uint32_t selector = 0; selector < 3; ++selector) {
      ops::rfplat_getModuleRev::Response module;
      const int32_t status = send<ops::rfplat_getModuleRev>(file, {selector, 0}, module);
      note("module revision " + std::to_string(selector), status, module.revision);
    }
    for (uint32_t index = 0; index < 2; ++index) {
      ops::rfplat_getModulePartNumber::Response part;
      const int32_t status = send<ops::rfplat_getModulePartNumber>(file, {0, index, 0}, part);
      note("part number " + std::to_string(index), status, part.partNumber);
    }
    ops::rfplat_getFirmwareRev::Response firmware;
    const int32_t firmwareStatus = send<ops::rfplat_getFirmwareRev>(file, {}, firmware);
    note("firmware revision", firmwareStatus, firmware.revision);
    view.answers["secondary firmware revision"] = firmware.secondaryRevision;
    view.properties = deviceProperties();
    return view;
  }
  // The device's attribute list as the kernel layer would receive it, by name.
  Properties attributeList() {
    Properties found;
    for (nQX9713K000::nQXAPAL000::tPropertyEntry** e = device->getAttributes().getList(); *e != nullptr; ++e) {
      std::vector<uint8_t> value;
      if ((*e)->type == nQX9713K000::nQXAPAL000::kPropertyTypeText) {
        const char* text = (*e)->value.text;
        value.assign(text, text + std::strlen(text) + 1);
      } else {
        value.assign((*e)->value.bytes, (*e)->value.bytes + 4);
      }
      found.emplace_back((*e)->name, value);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::vector<int64_t> stageStatuses() {
    return {device->getHardwareStatus().getCode(), device->getBasecardStatus().getCode(),
            device->getIqDaughterCardStatus().getCode()};
  }

  // A stage of the start failed at add-device, and what puts the board right again.
  struct FailedStage {
    const char* name;
    std::function<void(board::BoardConfig&)> spoil; // a knob, or
    kalsim::FaultPoint point;                       // a call that fails at add-device (nth 0: none)
    uint64_t nth;
    std::vector<int64_t> statuses; // hardware, basecard, IQ cards after the add-device
    std::function<void(RedoStagesTest&)> mend;
  };
  static std::vector<FailedStage> failedStages() {
    constexpr int64_t kMemoryFull = -52000;
    return {
        {"the partition manager's table not allocated", nullptr, kalsim::FaultPoint::Allocation, 180,
         {kMemoryFull, kMemoryFull, kMemoryFull}, nullptr},
        {"the capability records' mapping refused", nullptr, kalsim::FaultPoint::PhysicalMapping, 2,
         {0, kMemoryFull, kMemoryFull}, nullptr},
        {"the module revision left out of the capability record",
         [](board::BoardConfig& c) { c.capabilityRecord.droppedType = 9; }, kalsim::FaultPoint::Allocation, 0,
         {0, -52012, -52012}, [](RedoStagesTest& t) { t.restoreRecord(); }},
        {"the IQ input card's strap wrong", [](board::BoardConfig& c) { c.iqCards.inputSignalPathStatus = 1; },
         kalsim::FaultPoint::Allocation, 0, {0, 0, -1074097903},
         [](RedoStagesTest& t) { t.board->iqCards().setSignalPathStatus(board::IqCard::Input, 0); }},
    };
  }
  // Adds the board with the stage failed, then puts the board right.
  void addWithFailed(const FailedStage& stage) {
    board::BoardConfig config = newerCpld();
    if (stage.spoil) stage.spoil(config);
    if (stage.nth != 0) kalsim::faults::failNth(stage.point, stage.nth);
    ASSERT_EQ(add(config), 0);
    kalsim::faults::clearAll();
    ASSERT_EQ(stageStatuses(), stage.statuses);
    if (stage.mend) stage.mend(*this);
  }

  // A transition that brings a failed stage back; what it answered (1: a state not reached).
  struct BringBack {
    const char* name;
    std::function<int64_t(RedoStagesTest&)> run;
    bool keepsHardware; // a power-up keeps the hardware stage as the start left it
    bool owesRefusal;   // a refused registration is owed to the next transition, not answered
  };
  static std::vector<BringBack> bringBacks() {
    return {
        {"a reset by request", [](RedoStagesTest& t) -> int64_t { return t.reset(); }, false, false},
        {"a stop and a start",
         [](RedoStagesTest& t) -> int64_t {
           if (!t.transition(kNotStarted)) return 1;
           tStatus status;
           const bool reached = t.device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), kReady, 1,
                                                       false, status);
           return status.getCode() != 0 ? status.getCode() : reached ? 0 : 1;
         },
         false, true},
        {"a power cycle",
         [](RedoStagesTest& t) -> int64_t { return t.transition(kSleep) && t.transition(kReady) ? 0 : 1; },
         true, true},
    };
  }

  // The device properties as registered: name, kernel handle and value.
  std::vector<std::tuple<std::string, void*, std::vector<uint8_t>>> registrations() {
    std::vector<std::tuple<std::string, void*, std::vector<uint8_t>>> found;
    for (const kalsim::user::PropertyInfo& p : kalsim::user::properties()) {
      if (p.kind == nQXKAL200_kPropertyDevice) found.emplace_back(p.name, p.handle, p.value);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Brings nothing back: the start's stages do not run.
  static BringBack aQuiesceAndResume() {
    return {"a quiesce and a resume",
            [](RedoStagesTest& t) -> int64_t { return t.transition(kSuspended) && t.transition(kReady) ? 0 : 1; },
            false, true};
  }
  // Not by request: a client's open and copies are not the reset's calls.
  static BringBack aResetDirectly() {
    return {"a reset", [](RedoStagesTest& t) { return t.resetDirectly(); }, false, false};
  }
  void failEachCallOf(const BringBack& transition);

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

// Each transition that can bring a failed stage back, after each stage failed at add-device and the
// board put right: the stages are clean, and a client reads the serial number, the module and
// firmware revisions and the device properties as after a clean add-device on the same board.
TEST_F(RedoStagesTest, EachTransitionBringsEachFailedStageBackAsACleanStart) {
  ASSERT_EQ(add(newerCpld()), 0);
  const ClientView expected = clientView();
  remove();
  ASSERT_EQ(expected.properties.size(), 7u);
  for (const BringBack& transition : bringBacks()) {
    for (const FailedStage& stage : failedStages()) {
      SCOPED_TRACE(std::string(stage.name) + ", then " + transition.name);
      addWithFailed(stage);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(transition.run(*this), 0);
      const std::vector<int64_t> statuses = stageStatuses();
      const int64_t hardware = transition.keepsHardware ? stage.statuses[0] : 0;
      EXPECT_EQ(statuses[0], hardware);
      EXPECT_EQ(statuses[1], 0);
      EXPECT_EQ(statuses[2], 0);
      const ClientView seen = clientView();
      // A hardware stage still failed refuses the requests of its level alone.
      std::map<std::string, int64_t> answers = expected.answers;
      if (hardware != 0) {
        for (const auto& [name, value] : kLevelOneValues) {
          answers[std::string(name) + " status"] = hardware;
          answers[name] = value;
        }
      }
      EXPECT_EQ(seen.answers, answers);
      EXPECT_EQ(seen.properties, expected.properties);
      remove();
    }
  }
}

// Each platform call of a transition that brings a failed basecard stage back, failed in turn:
// nothing is published half. The properties registered are the attribute list the device holds
// (none where a failure came before the stage read the attributes), or none where the registration
// was refused: a reset answers that (-52003), a start or a power-up owes it and serves. A stage that
// came back clean, on a transition that answered 0, publishes as a clean add-device; a start that
// failed leaves the properties of the last one. Where it did not come back so, the same transition
// without the fault then brings the stage back with the clean add-device's properties. The serial
// number the add-device read stays through every fault. Every call of
// the registrations and of the physical mappings (the capability records') fails; of the other
// points, a few spread over their calls (every call with QX_FULL_SWEEP=1, by hand).
void RedoStagesTest::failEachCallOf(const BringBack& transition) {
  constexpr int64_t kRefused = -52003;
  constexpr uint64_t kSpread = 2;
  const bool full = std::getenv("QX_FULL_SWEEP") != nullptr;
  ASSERT_EQ(add(newerCpld()), 0);
  const Properties expected = deviceProperties();
  remove();
  const FailedStage stage = failedStages()[2]; // the module revision left out of the record
  std::vector<uint64_t> counts;
  addWithFailed(stage);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(transition.run(*this), 0);
  for (size_t p = 0; p < static_cast<size_t>(kalsim::FaultPoint::Count); ++p) {
    counts.push_back(kalsim::faults::calls(static_cast<kalsim::FaultPoint>(p)));
  }
  remove();
  ASSERT_GT(counts[static_cast<size_t>(kalsim::FaultPoint::PropertyRegistration)], 0u);
  ASSERT_GT(counts[static_cast<size_t>(kalsim::FaultPoint::PhysicalMapping)], 0u);
  for (size_t p = 0; p < counts.size(); ++p) {
    const auto point = static_cast<kalsim::FaultPoint>(p);
    const bool every = full || point == kalsim::FaultPoint::PropertyRegistration ||
                       point == kalsim::FaultPoint::PhysicalMapping || counts[p] <= kSpread;
    const uint64_t stride = every ? 1 : (counts[p] + kSpread - 1) / kSpread;
    for (uint64_t n = 1 + p % stride; n <= counts[p]; n += stride) {
      SCOPED_TRACE(testing::Message() << "fault point " << p << ", call " << n << " of " << counts[p]);
      addWithFailed(stage);
      ASSERT_FALSE(HasFatalFailure());
      const Properties before = deviceProperties();
      kalsim::faults::failNth(point, n);
      const int64_t answered = transition.run(*this);
      kalsim::faults::clearAll();
      const Properties now = deviceProperties();
      const int64_t basecard = device->getBasecardStatus().getCode();
      // The serial number the add-device read stays, whatever the transition could read.
      EXPECT_EQ(device->getSerialNumber(), kSerialNumber);
      EXPECT_STREQ(device->getAttributes().getSerialNumberText(), "01D2C3B4");
      if (device->getState() != kReady) {
        EXPECT_EQ(now, before) << "a start that failed";
      } else if (now == attributeList()) {
        if (answered == 0 && basecard == 0) {
          EXPECT_EQ(now, expected);
        }
      } else {
        EXPECT_TRUE(now.empty()) << "registered beside the attribute list";
        EXPECT_TRUE(point == kalsim::FaultPoint::PropertyRegistration);
        // A start or a power-up owes the refusal and gates no stage on it; a reset answers it.
        if (transition.owesRefusal) {
          EXPECT_EQ(answered, 0);
          EXPECT_EQ(basecard, 0);
        } else {
          EXPECT_EQ(answered, kRefused);
        }
      }
      if (answered != 0 || basecard != 0 || now != expected) {
        EXPECT_EQ(transition.run(*this), 0) << "the same transition without the fault";
        EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
        EXPECT_EQ(deviceProperties(), expected);
      }
      remove();
    }
  }
}

TEST_F(RedoStagesTest, EachCallOfAResetFailedInTurnPublishesNothingHalf) {
  failEachCallOf(aResetDirectly());
}

TEST_F(RedoStagesTest, EachCallOfAStopAndStartFailedInTurnPublishesNothingHalf) {
  failEachCallOf(bringBacks()[1]);
}

TEST_F(RedoStagesTest, EachCallOfAPowerCycleFailedInTurnPublishesNothingHalf) {
  failEachCallOf(bringBacks()[2]);
}

// A transition that reads the same attributes again leaves their registration as it is: user mode
// never finds the device without its properties.
TEST_F(RedoStagesTest, TheSameAttributesReadAgainKeepTheirRegistration) {
  ASSERT_EQ(add(newerCpld()), 0);
  const auto registered = registrations();
  ASSERT_EQ(registered.size(), 7u);
  const std::vector<BringBack> transitions = {aQuiesceAndResume(), bringBacks()[0], bringBacks()[1], bringBacks()[2]};
  for (const BringBack& transition : transitions) {
    SCOPED_TRACE(transition.name);
    EXPECT_EQ(transition.run(*this), 0);
    EXPECT_EQ(registrations(), registered);
  }
}

// A registration refused at a start or a power-up that brought the basecard stage back fails no
// stage: every client is served meanwhile, and the next reset, start or power-up registers the
// properties it owes.
TEST_F(RedoStagesTest, ARegistrationRefusedAtAStartOrAPowerUpIsOwedAndTheDeviceServes) {
  ASSERT_EQ(add(newerCpld()), 0);
  const ClientView expected = clientView();
  remove();
  const FailedStage stage = failedStages()[2]; // the module revision left out of the record
  for (const BringBack& refused : {bringBacks()[1], bringBacks()[2]}) {
    for (const BringBack& next : bringBacks()) {
      SCOPED_TRACE(std::string("refused at ") + refused.name + ", then " + next.name);
      addWithFailed(stage);
      ASSERT_FALSE(HasFatalFailure());
      kalsim::faults::failNth(kalsim::FaultPoint::PropertyRegistration, 1);
      EXPECT_EQ(refused.run(*this), 0);
      kalsim::faults::clearAll();
      EXPECT_EQ(stageStatuses(), (std::vector<int64_t>{0, 0, 0}));
      const ClientView meanwhile = clientView();
      EXPECT_EQ(meanwhile.answers, expected.answers);
      EXPECT_TRUE(meanwhile.properties.empty());
      EXPECT_EQ(next.run(*this), 0);
      EXPECT_EQ(clientView(), expected);
      remove();
    }
  }
}

// A start, or a reset or a power-up that brings a failed basecard stage back, that cannot map the
// capability record, or whose hardware stage failed before it, keeps what the earlier start read of
// the module: the record's revisions and part number, the straps and the firmware revision its IQ
// stage raised (the requests a failed hardware stage refuses answer as refused). It publishes the
// properties an add-device with the same fault publishes, but for the serial number: the one the
// earlier start read stays, where the add-device, which never read one, shows all ones. The
// earlier start read them all, or read them and failed on the basecard's strap.
TEST_F(RedoStagesTest, ATransitionThatCannotReadTheRecordKeepsWhatTheModuleShowedBefore) {
  constexpr int64_t kMemoryFull = -52000;
  board::BoardConfig strapWrong = newerCpld();
  strapWrong.start.basecardStrap = 2;
  struct Case {
    const char* name;
    board::BoardConfig config;
    BringBack transition;
    kalsim::FaultPoint point;
    uint64_t atAdd, inTransition; // the call that fails
  };
  const auto mapping = kalsim::FaultPoint::PhysicalMapping;
  const Case cases[] = {
      {"a stop and a start after a clean start", newerCpld(), bringBacks()[1], mapping, 2, 2},
      {"a stop and a start after a wrong strap", strapWrong, bringBacks()[1], mapping, 2, 2},
      {"a reset after a wrong strap", strapWrong, aResetDirectly(), mapping, 2, 1},
      {"a power cycle after a wrong strap", strapWrong, bringBacks()[2], mapping, 2, 1},
      // The partition manager's table not allocated: the hardware stage fails, and the record is
      // not read.
      {"a stop and a start without the hardware stage", newerCpld(), bringBacks()[1],
       kalsim::FaultPoint::Allocation, 180, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kalsim::faults::failNth(c.point, c.atAdd);
    ASSERT_EQ(add(c.config), 0);
    kalsim::faults::clearAll();
    const std::vector<int64_t> failed = stageStatuses();
    ASSERT_EQ(failed[1], kMemoryFull) << "the add-device's basecard stage failed";
    const ClientView atAddWhole = clientView();
    EXPECT_EQ(atAddWhole.answers.at("serial number status"), 0);
    EXPECT_EQ(atAddWhole.answers.at("serial number"), -1);
    EXPECT_EQ(device->getAttributes().getSerialNumberText(), std::string("FFFFFFFFFFFFFFFF"));
    const ClientView atAdd = withoutSerialNumber(atAddWhole);
    remove();
    ASSERT_EQ(add(c.config), 0);
    const ClientView before = withoutSerialNumber(clientView());
    ASSERT_NE(before.answers, atAdd.answers) << "the earlier start reads what the add-device cannot";
    kalsim::faults::failNth(c.point, c.inTransition);
    c.transition.run(*this);
    kalsim::faults::clearAll();
    EXPECT_EQ(stageStatuses(), failed);
    std::map<std::string, int64_t> answers = before.answers;
    if (failed[0] != 0) {
      for (const auto& [name, value] : kLevelOneValues) {
        answers[std::string(name) + " status"] = failed[0];
        answers[name] = value;
      }
    }
    const ClientView seen = withoutSerialNumber(clientView());
    EXPECT_EQ(seen.answers, answers);
    EXPECT_EQ(seen.properties, atAdd.properties);
    EXPECT_EQ(clientView().answers.at("serial number"), kSerialNumber);
    EXPECT_EQ(device->getAttributes().getSerialNumberText(), std::string("01D2C3B4"));
    remove();
  }
}

// A power-up runs the basecard and IQ stages again over the record the start read. The IQ input
// card's strap wrong since that start: the IQ stage fails before it reads the CPLDs' versions, so
// the firmware revision stays what the start's IQ stage raised it to; the strap reads its new value.
TEST_F(RedoStagesTest, AnIqStageThatFailsAtAPowerUpKeepsTheRaisedFirmwareRevision) {
  board::BoardConfig spoiled = newerCpld();
  spoiled.iqCards.inputSignalPathStatus = 1;
  ASSERT_EQ(add(spoiled), 0);
  const std::vector<int64_t> failed = stageStatuses();
  ASSERT_EQ(failed, (std::vector<int64_t>{0, 0, -1074097903}));
  const ClientView atAdd = clientView();
  remove();
  ASSERT_EQ(add(newerCpld()), 0);
  const ClientView before = clientView();
  ASSERT_NE(before.answers.at("firmware revision"), atAdd.answers.at("firmware revision"))
      << "the start's IQ stage raises the firmware revision";
  board->iqCards().setSignalPathStatus(board::IqCard::Input, 1);
  EXPECT_TRUE(transition(kSleep) && transition(kReady));
  EXPECT_EQ(stageStatuses(), failed);
  std::map<std::string, int64_t> answers = before.answers;
  answers["module revision 2"] = atAdd.answers.at("module revision 2");
  const ClientView seen = clientView();
  EXPECT_EQ(seen.answers, answers);
  EXPECT_EQ(seen.properties, before.properties);
}

// The serial number record gone from the bridge's capability list (its header names another
// capability): a stop and a start keeps the serial number the add-device read, its text, the
// property and the request's answer, and the read's error stays in the basecard status. The record
// back, the next stop and start reads it again, and the basecard stage is clean.
TEST_F(RedoStagesTest, AStartThatCannotFindTheSerialRecordKeepsTheLastSerialNumber) {
  constexpr int64_t kRecordNotFound = -52006;
  constexpr uint32_t kSerialRecord = 0x40; // the record's header in the bridge's address space
  struct Shown {
    int64_t number;
    std::string text;
    std::vector<uint8_t> property;
    int32_t requestStatus;
    uint64_t requested;
    int64_t basecard;
    bool operator==(const Shown&) const = default;
  };
  const auto shown = [&] {
    kalsim::user::File file;
    EXPECT_EQ(file.open("qx9713k_qx9713k"), 0);
    ops::rfplat_getSerialNumber::Response serial;
    const int32_t status = send<ops::rfplat_getSerialNumber>(file, {}, serial);
    const auto property = kalsim::user::findProperty(nQXKAL200_kPropertyDevice, "serialNumber");
    return Shown{device->getSerialNumber(), device->getAttributes().getSerialNumberText(),
                 property ? property->value : std::vector<uint8_t>{}, status, serial.serialNumber,
                 device->getBasecardStatus().getCode()};
  };
  const Shown read = {kSerialNumber, "01D2C3B4", kSerialNumberText, 0, kSerialNumber, 0};
  const Shown kept = {kSerialNumber, "01D2C3B4", kSerialNumberText, 0, kSerialNumber, kRecordNotFound};
  const auto stopAndStart = [&] { return transition(kNotStarted) && transition(kReady); };

  ASSERT_EQ(add(), 0);
  EXPECT_EQ(shown(), read);
  uint32_t header = 0;
  board->flash().peek(kSerialRecord, &header, sizeof header);
  ASSERT_EQ(header >> 16, 4u) << "the serial number's capability";
  board->flash().store32(kSerialRecord, (0x77u << 16) | (header & 0xFFFFu));
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(testing::Message() << "start " << start << " without the record");
    EXPECT_TRUE(stopAndStart());
    EXPECT_EQ(shown(), kept);
  }
  board->flash().store32(kSerialRecord, header);
  EXPECT_TRUE(stopAndStart());
  EXPECT_EQ(shown(), read);
}

// A reader of the serial number property on another thread while the device is stopped and started
// again on an unchanged board finds it every time, with its value.
TEST_F(RedoStagesTest, AReaderAcrossStopsAndStartsAlwaysFindsTheSerialNumber) {
  constexpr int kCycles = 10;
  ASSERT_EQ(add(), 0);
  const auto serial = kalsim::user::findProperty(nQXKAL200_kPropertyDevice, "serialNumber");
  ASSERT_TRUE(serial.has_value());
  std::atomic<bool> done{false};
  std::atomic<uint64_t> missing{0}, wrong{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto found = kalsim::user::findProperty(nQXKAL200_kPropertyDevice, "serialNumber");
      if (!found) {
        ++missing;
      } else if (found->value != serial->value) {
        ++wrong;
      }
      // Leaves the transitions room on a single core.
      std::this_thread::yield();
    }
  });
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    EXPECT_TRUE(transition(kNotStarted));
    EXPECT_TRUE(transition(kReady));
  }
  done = true;
  reader.join();
  EXPECT_EQ(missing.load(), 0u);
  EXPECT_EQ(wrong.load(), 0u);
}

} // namespace
