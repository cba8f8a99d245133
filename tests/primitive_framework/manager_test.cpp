// The basecard primitive manager on the board: what createPrimitives makes, replaces and frees, and
// where the requests go, with fake primitives added beside the real ones.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "bringup_rig.h"
#include "clock_rig.h"
#include "kalsim/kalsim.h"
#include "support/basecard_manager.h"

namespace {

using cbak::iPrimitive;
using nQXAPALS100::tStatus;

// Expected when a request is handed a null pointer, or when the map group or primitive it works on
// has not been set or made.
constexpr int64_t kObjectMissing = -1074098093;
// createPrimitives answers this when createSettlingServices has not been called before it.
constexpr int64_t kManagerOutOfRange = -1074097800;
// createPrimitives answers this when no basecard configuration has been set.
constexpr int64_t kNotConfigured = -52010;
// Answer to registering a component identifier that the manager already holds.
constexpr int64_t kMalformed = -52003;
// Answer for an unknown key, an unregistered component identifier or a temperature type outside 3
// to 7.
constexpr int64_t kNotFound = -52006;
// The component is known, but its mask of provided messages lacks the form the request would use.
constexpr int64_t kNotProvided = -52002;

// The record's values: LMK 0x0006 revision 7, ADC identity 2, DAC 3 and 4, SYSREF capture 16 and 17.
constexpr qxtest::BasecardValues kManagerValues{0x0006, 7, 0x0002, 3, 4, 16, 17};

// Both references below view this one word. It sits at namespace scope so that they stay valid
// after the functions return.
const uint32_t kMessageWord = 0;
const ConfigV1_MessageType& messageType() { return *reinterpret_cast<const ConfigV1_MessageType*>(&kMessageWord); }
const ConfigV1ki::SessionInformation& session() {
  return *reinterpret_cast<const ConfigV1ki::SessionInformation*>(&kMessageWord);
}

// Logs what reaches it; provides the slots it is given.
class FakePrimitive : public iPrimitive {
public:
  // The mask, not the overrides below, decides what the manager will send. A fake built with 0 is
  // refused as not provided although every body here would accept the call.
  explicit FakePrimitive(uint32_t provided) : iPrimitive(provided) {}
  void ConfigV1_sendMessage(const unsigned int& message, const ConfigV1_MessageType&, tStatus& status) override {
    if (status.isNotFatal()) plain.push_back(message);
  }
  // Kept apart from the plain form's log so that a test can tell which overload the manager chose.
  // The instance number itself is dropped.
  void ConfigV1_sendMessage(unsigned int, const unsigned int& message, const ConfigV1_MessageType&,
                            tStatus& status) override {
    if (status.isNotFatal()) withInstance.push_back(message);
  }
  // Logs the first record's gain with the count, so three records in one call would show as a
  // single {11, 3} instead of three entries with count 1.
  void ConfigV1_setGains(unsigned int, const ConfigV1ki::GainSetting* settings, unsigned int count,
                         tStatus& status) override {
    if (status.isNotFatal()) gains.push_back({settings->gain, count});
  }
  // The result carries the id it was called with (43 gives 143), which shows that each id reaches
  // the primitive and its result comes back in the right place.
  void ConfigV1_checkStatus(unsigned int id, int& result, tStatus& status) override {
    if (status.isFatal()) return;
    result = static_cast<int>(id) + 100;
    checked.push_back(id);
    // Takes the shadow at the moment of the check, so a refresh made only after the first
    // primitive would be visible in the log.
    if (clockingStatus != nullptr) shadowAtCheck.push_back(clockingStatus->getRegister());
  }

  std::vector<unsigned int> plain, withInstance, checked;
  std::vector<std::pair<uint32_t, unsigned int>> gains;
  std::vector<uint32_t> shadowAtCheck;
  // Not owned. While it is null, checks are logged without a shadow value.
  nCoreBasebandRegMap::tCoreBasebandRegMap::tClockingStatus* clockingStatus = nullptr;
};

// Kinds 2 and 4 answer with one fake, as the board's own table would.
class RoutingManager : public qxtest::BasecardManager {
public:
  using BasecardManager::BasecardManager;
  // Kind 1, and every kind while iqPrimitive is null, falls through to the real lookup, so tests
  // that set no fake see the manager's own routing.
  iPrimitive* getPrimitive(uint32_t kind, uint32_t instance, uint32_t id, tStatus& status) override {
    if (status.isNotFatal() && (kind == 2 || kind == 4) && iqPrimitive != nullptr) return iqPrimitive;
    return BasecardManager::getPrimitive(kind, instance, id, status);
  }
  // Not owned; the test that sets it keeps the fake alive for as long as requests are sent.
  iPrimitive* iqPrimitive = nullptr;
};

class ManagerOnBoard : public bringup::BringUpOnBoard {
protected:
  // The base fixture has to come up first, because the manager's constructor argument is read from
  // its maps.
  void SetUp() override {
    BringUpOnBoard::SetUp();
    manager.emplace(&reservations.manager, maps->getAd9695Rev2RegMap());
  }
  // The reverse of SetUp: the manager goes while the fixture that supplied its register maps is
  // still up.
  void TearDown() override {
    manager.reset();
    BringUpOnBoard::TearDown();
  }
  // Starts from a clean status on each call, so the returned code belongs to this creation alone
  // and not to an earlier failure.
  int64_t create() {
    tStatus status;
    manager->createPrimitives(status);
    return status.getCode();
  }

  // Declared before the manager, which is given its address; members are destroyed in reverse
  // order, so it outlives the manager.
  clockrig::Reservations reservations;
  // Optional because it can be constructed only in SetUp, and because TearDown must be able to
  // destroy it before the base fixture.
  std::optional<RoutingManager> manager;
};

TEST_F(ManagerOnBoard, CreatePrimitivesKeysZeroToFiveNameTheBasecardPrimitives) {
  manager->configure(*maps, kManagerValues);
  ASSERT_EQ(create(), 0);
  // Read after create(), since the accessors return null before it. Six keys name four primitives:
  // 0 and 3 share the clock primitive, 1 and 2 the reference outputs.
  const iPrimitive* expected[] = {manager->clockPrimitive(),    manager->referenceOutputs(),
                                  manager->referenceOutputs(),  manager->clockPrimitive(),
                                  manager->adcPrimitive(),      manager->dacPrimitive()};
  for (int32_t key = 0; key < 6; ++key) {
    tStatus status;
    EXPECT_EQ(manager->getSettingListener(key, status), expected[key]) << "key " << key;
    // The comparison above would also hold with null on both sides, so the pointer is checked by
    // itself.
    EXPECT_NE(expected[key], nullptr) << "key " << key;
  }
  EXPECT_NE(manager->powerPrimitive(), nullptr);
  EXPECT_NE(manager->jesdPrimitive(), nullptr);
  EXPECT_NE(manager->boardTemperatureSensor(), nullptr);
  EXPECT_NE(manager->fpgaTemperatureSensor(), nullptr);
  EXPECT_NE(manager->powerSensor(), nullptr);
  // The ADC's two components.
  EXPECT_EQ(manager->componentCount(), 2u);
}

// createPrimitives refused before its first step: nothing made, nothing keyed.
TEST_F(ManagerOnBoard, CreatePrimitivesRefusalsCreateNothing) {
  struct Case {
    const char* what;
    bool configured;
    bool settling;
    bool maps;
    int64_t code;
  };
  // Each row leaves out exactly one of the three preconditions, so its code tells which of them
  // was refused.
  const Case cases[] = {
      {"not configured", false, true, true, kNotConfigured},
      {"no settling service 0", true, false, true, kManagerOutOfRange},
      {"no map groups", true, true, false, kObjectMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new manager for each row: settings from one row must not satisfy the precondition that the
    // next one leaves out.
    RoutingManager fresh(&reservations.manager, maps->getAd9695Rev2RegMap());
    if (c.maps) {
      fresh.setRegisterMaps(maps->getPrivateEndpoint(), maps->getCoreBasebandEndpoint(),
                            maps->getRxBasebandEndpoint(), maps->getTxBasebandEndpoint());
    }
    if (c.configured) fresh.setBasecardConfiguration(0x0006, 7, 2, 3, 4, 16, 17);
    if (c.settling) fresh.createSettlingServices();
    tStatus status;
    fresh.createPrimitives(status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(fresh.powerPrimitive(), nullptr);
    EXPECT_EQ(fresh.clockPrimitive(), nullptr);
    EXPECT_EQ(fresh.adcPrimitive(), nullptr);
    EXPECT_EQ(fresh.settingListeners().size(), 0u);
    // Requests that need the primitives report them missing.
    int32_t sum = 0, scale = 0, power = 0;
    // Each request gets its own status, because an error already held in a status is kept and
    // would mask the answer of the next request.
    tStatus read;
    // Type 4 is a valid type, so the refusal comes from the missing sensor; an unknown type would
    // give kNotFound.
    fresh.readTemperature(4, 1, &sum, &scale, read);
    EXPECT_EQ(read.getCode(), kObjectMissing);
    tStatus consumption;
    fresh.readPowerConsumption(&power, consumption);
    EXPECT_EQ(consumption.getCode(), kObjectMissing);
    tStatus cold;
    fresh.initialize(cold);
    EXPECT_EQ(cold.getCode(), kObjectMissing);
    tStatus warm;
    fresh.reinitialize(warm);
    EXPECT_EQ(warm.getCode(), kObjectMissing);
  }
}

TEST_F(ManagerOnBoard, CreatePrimitivesTwiceReplacesEveryPrimitiveAndFreesTheOld) {
  manager->configure(*maps, kManagerValues);
  ASSERT_EQ(create(), 0);
  // Counted after the first creation, so an equal count at the end means the second one freed as
  // many blocks as it allocated.
  const uint64_t blocks = kalsim::heap::outstandingBlocks();
  const void* before[] = {manager->powerPrimitive(),         manager->clockPrimitive(),
                          manager->referenceOutputs(),       manager->dacPrimitive(),
                          manager->jesdPrimitive(),          manager->boardTemperatureSensor(),
                          manager->fpgaTemperatureSensor(),  manager->powerSensor(),
                          manager->adcPrimitive()};
  ASSERT_EQ(create(), 0);
  const void* after[] = {manager->powerPrimitive(),         manager->clockPrimitive(),
                         manager->referenceOutputs(),       manager->dacPrimitive(),
                         manager->jesdPrimitive(),          manager->boardTemperatureSensor(),
                         manager->fpgaTemperatureSensor(),  manager->powerSensor(),
                         manager->adcPrimitive()};
  // The power primitive, JESD and sensors are made before their predecessors go, so their
  // addresses differ; the others may reuse a freed block.
  for (size_t index = 0; index < std::size(before); ++index) {
    EXPECT_NE(after[index], nullptr) << index;
    // Index 0 is the power primitive and 4 to 7 are JESD, the two temperature sensors and the
    // power sensor. Entries 1, 2, 3 and 8 are only checked for null.
    if (index == 0 || (index >= 4 && index <= 7)) {
      EXPECT_NE(after[index], before[index]) << index;
    }
  }
  tStatus status;
  EXPECT_EQ(manager->getSettingListener(0, status), manager->clockPrimitive());
  EXPECT_EQ(manager->getSettingListener(1, status), manager->referenceOutputs());
  EXPECT_EQ(manager->getSettingListener(4, status), manager->adcPrimitive());
  EXPECT_EQ(manager->getSettingListener(5, status), manager->dacPrimitive());
  EXPECT_EQ(manager->settingListeners().size(), 8u); // 0-5, and the ADC's 7 and 9
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), blocks);
}

// The JESD primitive speaks to the ADC: when the ADC cannot be made again (its old one is gone),
// the JESD primitive goes too.
TEST_F(ManagerOnBoard, AFailedAdcRecreationLeavesNoJesdPrimitiveOverTheOldAdc) {
  manager->configure(*maps, kManagerValues);
  ASSERT_EQ(create(), 0);
  ASSERT_NE(manager->jesdPrimitive(), nullptr);
  kalsim::faults::clear(kalsim::FaultPoint::Allocation);
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 2);  // the power primitive, then the ADC
  EXPECT_EQ(create(), -52000);
  // The faults are dropped before the manager is used again, so that the code from initialize
  // below comes from the missing primitives and not from another failed allocation.
  kalsim::faults::clearAll();
  EXPECT_EQ(manager->adcPrimitive(), nullptr);
  EXPECT_EQ(manager->jesdPrimitive(), nullptr);
  tStatus status;
  manager->initialize(status);
  EXPECT_EQ(status.getCode(), kObjectMissing);
}

// Requests routed to fake primitives after a createPrimitives on the board.
class Routing : public ManagerOnBoard {
protected:
  void SetUp() override {
    ManagerOnBoard::SetUp();
    manager->configure(*maps, kManagerValues);
    ASSERT_EQ(create(), 0);
  }
  // Registers the fake under one identifier and one key. The manager hands this same pointer back
  // later, so the fake must outlive the requests that follow; code is the expected answer, 0 for
  // success.
  void add(FakePrimitive& fake, ConfigV1ki::ComponentUID uid, uint32_t key, int64_t code = 0) {
    qxtest::BasecardManager::tListeners records;
    tStatus status;
    records.push_back({uid, 1, 0, key}, status);
    manager->registerPrimitive(&fake, records, status);
    EXPECT_EQ(status.getCode(), code);
  }
};

// The refusal is not all or nothing: the identifier is turned down as a duplicate, yet key 7 now
// answers with the fake. Since the identifier still maps to key 7, looking it up leads to the fake
// as well.
TEST_F(Routing, DuplicateComponentUidIsRefusedButItsKeyIsReplaced) {
  FakePrimitive fake(0);
  // {1, 72, 0} is the ADC's signal component under key 7.
  add(fake, {1, 72, 0}, 7, kMalformed);
  tStatus status;
  EXPECT_EQ(manager->getSettingListener(7, status), &fake);
  uint32_t id = 0;
  EXPECT_EQ(manager->findPrimitive({1, 72, 0}, id, status), &fake); // the map kept key 7
  EXPECT_EQ(id, 7u);
}

TEST_F(Routing, GainsGoOneRecordAtATimeToThePlainForm) {
  // Provides only the form without a client, although the request below carries one, so the
  // records can arrive only through the plain form.
  FakePrimitive fake(cbak::providedMessages<iPrimitive::kSetGains>());
  add(fake, {1, 90, 0}, 40);
  const ConfigV1ki::GainSetting gains[] = {{11, {1, 90, 0}}, {12, {1, 90, 0}}, {13, {1, 90, 0}}};
  tStatus status;
  manager->BasecardConfigV1_setGains(gains, 3, rfkyoreserve::ReservationClientID{}, status);
  EXPECT_EQ(status.getCode(), 0);
  // The count of 1 in each pair is the point: the manager resolves and sends every record
  // separately, in the order of the array.
  const std::vector<std::pair<uint32_t, unsigned int>> expected{{11, 1}, {12, 1}, {13, 1}};
  EXPECT_EQ(fake.gains, expected);

  // Its setGains body would log the call and leave the status at 0, so the refusal shows that the
  // manager looks at the mask before it calls.
  FakePrimitive none(0);
  add(none, {1, 91, 0}, 41);
  const ConfigV1ki::GainSetting refused[] = {{14, {1, 91, 0}}};
  tStatus notProvided;
  manager->BasecardConfigV1_setGains(refused, 1, rfkyoreserve::ReservationClientID{}, notProvided);
  EXPECT_EQ(notProvided.getCode(), kNotProvided);
}

TEST_F(Routing, SendMessagesUsesTheInstanceFormOnlyForKindOne) {
  const uint32_t both =
      cbak::providedMessages<iPrimitive::kSendMessage, iPrimitive::kSendMessageWithInstance>();
  FakePrimitive keyed(both);
  FakePrimitive iq(both);
  add(keyed, {1, 92, 0}, 42);
  // This fake is never registered under a key; kinds 2 and 4 reach it only through the
  // getPrimitive override.
  manager->iqPrimitive = &iq;
  const unsigned int codes[] = {42, 42};
  const unsigned int count = 2;
  // Both fakes provide both forms, so the choice is the manager's. Kind 1 looks up key 42 and uses
  // the instance form, two entries for two codes; kinds 2 and 4 send two plain messages each, four
  // in all.
  for (uint32_t kind : {1u, 2u, 4u}) {
    tStatus status;
    manager->sendMessages(kind, 0, codes, &count, messageType(), session(), status);
    EXPECT_EQ(status.getCode(), 0) << kind;
  }
  EXPECT_EQ(keyed.withInstance, (std::vector<unsigned int>{42, 42}));
  EXPECT_TRUE(keyed.plain.empty());
  EXPECT_EQ(iq.plain, (std::vector<unsigned int>{42, 42, 42, 42}));
  EXPECT_TRUE(iq.withInstance.empty());
  // An unknown key refuses the whole message before any key is served.
  const unsigned int unknown[] = {42, 77, 42};
  const unsigned int three = 3;
  tStatus status;
  manager->sendMessages(1, 0, unknown, &three, messageType(), session(), status);
  EXPECT_EQ(status.getCode(), kNotFound);
  // Still the two entries of the kind 1 pass. Had the first 42 been served before 77 was looked
  // up, there would be three.
  EXPECT_EQ(keyed.withInstance.size(), 2u);
}

// A key whose component has no form of the message it would be sent through refuses the whole
// message as not provided, before any key is served.
TEST_F(Routing, SendMessagesRefusesAKeyWithoutTheFormItWouldTakeBeforeServingAny) {
  FakePrimitive keyed(cbak::providedMessages<iPrimitive::kSendMessage, iPrimitive::kSendMessageWithInstance>());
  FakePrimitive instanceOnly(cbak::providedMessages<iPrimitive::kSendMessageWithInstance>());
  FakePrimitive none(0);
  add(keyed, {1, 92, 0}, 42);
  add(instanceOnly, {1, 93, 0}, 43);
  add(none, {1, 94, 0}, 44);
  const unsigned int two = 2;
  // The servable key stands first on purpose: if forms were checked while sending, 42 would
  // already be logged when 44 is refused.
  const unsigned int withNone[] = {42, 44};
  tStatus refused;
  manager->sendMessages(1, 0, withNone, &two, messageType(), session(), refused);
  EXPECT_EQ(refused.getCode(), kNotProvided);
  EXPECT_TRUE(keyed.withInstance.empty());
  EXPECT_TRUE(none.plain.empty());
  // The instance form is what kind 1 takes: a component with only that form is served.
  const unsigned int withInstanceOnly[] = {42, 43};
  tStatus served;
  manager->sendMessages(1, 0, withInstanceOnly, &two, messageType(), session(), served);
  EXPECT_EQ(served.getCode(), 0);
  // A single 42, from this call alone; the refused call before it left no entry.
  EXPECT_EQ(keyed.withInstance, (std::vector<unsigned int>{42}));
  EXPECT_EQ(instanceOnly.withInstance, (std::vector<unsigned int>{43}));
}

TEST_F(Routing, CheckStatusWithKindOneRefreshesTheClockingStatusBeforeTheFirstPrimitive) {
  FakePrimitive fake(cbak::providedMessages<iPrimitive::kCheckStatus>());
  add(fake, {1, 93, 0}, 43);
  auto& clocking = maps->getCoreBasebandEndpoint()->coreBaseband.clockingStatus;
  fake.clockingStatus = &clocking;
  tStatus status;
  // The board's value is kept before the next line overwrites the shadow. Without a refresh by the
  // manager the fake would log 0x5A5A0000.
  const uint32_t onBoard = clocking.readRegister(status);
  clocking.setRegister(0x5A5A0000, status); // a shadow the board does not hold
  const unsigned int ids[] = {43, 43};
  int results[2] = {};
  manager->ConfigV1_checkStatus(1, 0, ids, 2, results, status);
  EXPECT_EQ(status.getCode(), 0);
  // Both checks see the board's value with bit 11 cleared. The first entry proves that the refresh
  // comes before any primitive is asked, the second that the shadow still holds when the next id
  // is served.
  EXPECT_EQ(fake.shadowAtCheck, (std::vector<uint32_t>{onBoard & ~0x800u, onBoard & ~0x800u}));
  EXPECT_EQ(results[0], 143);

  // With context: cleared for a primitive without that form.
  ConfigV1ki::CheckStatusContext contexts[1] = {{1, 2, 3}};
  manager->ConfigV1_checkStatusWithContext(1, 0, ids, 1, results, contexts, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(contexts[0].flag, 0);
  EXPECT_EQ(contexts[0].value0, 0u);
}

TEST_F(Routing, TemperatureTypesOutsideThreeToSevenAreUnknown) {
  // 2 and 8 are the nearest values on each side of the valid range. The sensors exist in this
  // fixture, so the code is about the type and not about a missing object.
  for (uint32_t type : {0u, 1u, 2u, 8u, 9u, 100u}) {
    int32_t sum = 0, scale = 0;
    tStatus status;
    manager->readTemperature(type, 1, &sum, &scale, status);
    EXPECT_EQ(status.getCode(), kNotFound) << type;
  }
}

TEST_F(Routing, TemperatureTypesThreeToSevenReadTheirSensorChannels) {
  struct Case {
    uint32_t type;
    int channel;  // of the board sensor; -1 the FPGA's
  };
  // The channel does not follow the order of the types: 4, 5, 6 and 7 read channels 3, 2, 0 and 1,
  // and type 3 goes to a different sensor altogether.
  const Case cases[] = {{3, -1}, {4, 3}, {5, 2}, {6, 0}, {7, 1}};
  for (const Case& c : cases) {
    int32_t sum = 0, scale = 0, directSum = 0, directScale = 0;
    tStatus status, direct;
    manager->readTemperature(c.type, 2, &sum, &scale, status);
    // The reference is the same reading taken straight from the sensor with the same second
    // argument, so no temperature has to be written into the test.
    if (c.channel < 0) {
      manager->fpgaTemperatureSensor()->readTemperature(2, &directSum, &directScale, direct);
    } else {
      manager->boardTemperatureSensor()->readTemperature(static_cast<uint32_t>(c.channel), 2, &directSum,
                                                          &directScale, direct);
    }
    EXPECT_EQ(status.getCode(), 0) << c.type;
    EXPECT_EQ(direct.getCode(), 0) << c.type;
    EXPECT_EQ(sum, directSum) << c.type;
    EXPECT_EQ(scale, directScale) << c.type;
  }
}

// Null arrays: whatever the count for settling and gains, with a count for the others.
TEST_F(Routing, NullArraysAreRefused) {
  using Call = void (*)(RoutingManager&, uint32_t, tStatus&);
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture and get all they need
    // as arguments.
    Call call;
  };
  // Static because a lambda below takes its address without being able to capture it.
  static const unsigned int kOne = 1;
  const Case cases[] = {
      {"settling, count 0", [](RoutingManager& m, uint32_t, tStatus& s) { m.setSettlingAfterIO(nullptr, 0, s); }},
      {"settling, count 1", [](RoutingManager& m, uint32_t, tStatus& s) { m.setSettlingAfterIO(nullptr, 1, s); }},
      {"gains, count 0",
       [](RoutingManager& m, uint32_t, tStatus& s) {
         m.BasecardConfigV1_setGains(nullptr, 0, rfkyoreserve::ReservationClientID{}, s);
       }},
      {"messages, null count",
       [](RoutingManager& m, uint32_t, tStatus& s) {
         // The codes are real here, which leaves the null count as the only reason to refuse.
         const unsigned int codes[] = {0};
         m.sendMessages(1, 0, codes, nullptr, messageType(), session(), s);
       }},
      {"messages, null codes",
       [](RoutingManager& m, uint32_t, tStatus& s) {
         m.sendMessages(1, 0, nullptr, &kOne, messageType(), session(), s);
       }},
      {"check status",
       [](RoutingManager& m, uint32_t, tStatus& s) {
         int results[1];
         m.ConfigV1_checkStatus(1, 0, nullptr, 1, results, s);
       }},
      {"check status with context",
       [](RoutingManager& m, uint32_t, tStatus& s) {
         const unsigned int ids[] = {0};
         int results[1];
         m.ConfigV1_checkStatusWithContext(1, 0, ids, 1, results, nullptr, s);
       }},
      {"full scale", [](RoutingManager& m, uint32_t, tStatus& s) { m.BasecardConfigV1_setAdcFullScale(nullptr, s); }},
      {"buffer currents",
       [](RoutingManager& m, uint32_t, tStatus& s) { m.BasecardConfigV1_setAdcInputBufferCurrents(nullptr, s); }},
      {"clock source",
       [](RoutingManager& m, uint32_t, tStatus& s) {
         // Key 3 names the clock primitive, so there is a primitive to receive the request and the
         // null settings are what is refused.
         const unsigned int key = 3;
         m.BasecardConfigV1_setReferenceClockSource(key, rfkyoreserve::ReservationClientID{}, nullptr, s);
       }},
      {"register", [](RoutingManager& m, uint32_t, tStatus& s) {
         // The list is empty but valid; the null primitive is refused even with no record to
         // register.
         qxtest::BasecardManager::tListeners none;
         m.registerPrimitive(nullptr, none, s);
       }},
      {"setting listener", [](RoutingManager& m, uint32_t, tStatus& s) { m.addSettingListener(50, nullptr, s); }},
  };
  for (const Case& c : cases) {
    tStatus status;
    c.call(*manager, 0, status);
    EXPECT_EQ(status.getCode(), kObjectMissing) << c.what;
  }
  // Counts of 0 with null arrays are nothing to do where the array is only read per record.
  tStatus status;
  const unsigned int zero = 0;
  // Both calls share one status, so a refusal by the first would be kept and show in the single
  // check after the second.
  manager->sendMessages(1, 0, nullptr, &zero, messageType(), session(), status);
  manager->ConfigV1_checkStatus(2, 0, nullptr, 0, nullptr, status);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(Routing, SettlingRecordsGoToTheInstancesSettlingService) {
  // The ADC's signal component {1, 72, 0} is kind 1, instance 0.
  const ConfigV1ki::SettlingSetting records[] = {{5, 6, {1, 72, 0}}, {7, 8, {1, 99, 0}}};
  tStatus status;
  manager->setSettlingAfterIO(records, 2, status);
  EXPECT_EQ(status.getCode(), kNotFound); // the second is unknown; the first stays
  // Looked up by component identifier in the service of instance 0, the instance the component is
  // registered with.
  const ConfigV1ki::SettlingSetting* stored = manager->settlingService(0)->findSettlingAfterIO({1, 72, 0});
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->time0, 5u);
  EXPECT_EQ(stored->time1, 6u);
}

} // namespace
