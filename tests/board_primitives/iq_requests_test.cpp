// The IQ configuration and IQ manipulation request families through the request frame, over a
// stand-in collection whose primitive manager is the board's, built in full on the simulated board
// without engine resources: the road's configuration pass and its repeat, a multimeter
// measurement, what the settling and scale-by-two requests answer without engines, and two
// clients on the device's settling tables and a multimeter's staged sample count.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "iq_primitives/iq_dmm_primitives.h"
#include "manager_rig.h"
#include "request_interface/basecard_config_operations.h"
#include "request_interface/iq_config_operations.h"
#include "support/request_device.h"

// Requests are written with designated initialisers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace ops = nQX9713K000::nRequests;
using bptest::kNoControl;
using bptest::ComponentUID;
using bptest::kNotFound;
using bptest::kTooLarge;

constexpr int32_t kInvalid = -52005;

uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

struct StandIn {
  using tOwner = qxtest::RequestDevice;
  struct Collection {
    nQX9713K000::PrimitiveManager* manager = nullptr;
    nQX9713K000::PrimitiveManager* getPrimitiveManager() const { return manager; }
  };
  qxtest::RequestDevice* device = nullptr;
  Collection collection;
};

class IqRequests : public bptest::ManagerOnBoard {
protected:
  void SetUp() override {
    ManagerOnBoard::SetUp();
    ASSERT_EQ(build(), 0);
    ASSERT_TRUE(rig.start());
    session = rig.open(rig.device->instrument);
    ASSERT_NE(session, nullptr);
    standIn.device = rig.device;
    standIn.collection.manager = &*manager;
  }
  void TearDown() override {
    rig.stop();
    ManagerOnBoard::TearDown();
  }
  template <class Op>
  int32_t send(typename Op::Request request, typename Op::Response* out = nullptr) {
    return sendAs<Op>(session, request, out);
  }
  // A request of the given client.
  template <class Op>
  int32_t sendAs(qxtest::RequestSession* client, typename Op::Request request,
                 typename Op::Response* out = nullptr) {
    typename Op::Response response;
    std::memset(&response, 0xA5, sizeof response);
    nQXAPALS100::tStatus callStatus;
    nQX9713K000::runRequest<Op>(standIn, nQX9713K000::nQXAPAL000::tEventDescriptor(client), address(&request),
                                Op::kRequestSize, address(&response), Op::kResponseSize, callStatus);
    EXPECT_EQ(callStatus.getCode(), 0);
    if (out != nullptr) *out = response;
    return response.status;
  }
  // A second client on the instrument interface, and its close.
  qxtest::RequestSession* openOther() {
    qxtest::RequestSession* other = rig.open(rig.device->instrument);
    EXPECT_NE(other, nullptr);
    return other;
  }
  void close(qxtest::RequestSession* client) {
    std::erase(rig.sessions, client);
    rig.device->closeSession(nQX9713K000::nQXAPAL000::tEventDescriptor(client), client);
  }
  // The road's IQ configuration: output and input switches, common mode, common-mode IQ words,
  // signaling and the apply messages of both sides; every status.
  std::vector<int32_t> configure() {
    const ConfigV1ki::SwitchSetting output[] = {
        {83, {0x80, 1, 0}}, {98, {0x80, 12, 0}}, {1, {0x80, 13, 0}}, {0, {0x80, 14, 0}}, {1, {0x80, 15, 0}}};
    const ConfigV1ki::SwitchSetting input[] = {
        {50, {0x80, 0, 0}}, {1, {0x80, 3, 0}}, {66, {0x80, 31, 0}}, {67, {0x80, 32, 0}}};
    const wqtiqk::CommonModeSetting commonMode[] = {{{0x201, 10, 0}, 0x9000}, {{0x201, 0, 0}, 0x7000}};
    const wqtiqk::CommonModeIQSetting commonModeIQ = {{0x201, 11, 0}, {0xB293, 0xB293, 0xB293, 0xB293}};
    const wqtiqk::SignalingModeSetting signaling = {{0x80, 10, 0}, 1};
    const uint32_t outputIds[] = {256, 261};
    const uint32_t inputIds[] = {256, 261, 264};
    return {
        send<ops::IQConfigV1_setSwitches>({.settings = address(output), .count = 5}),
        send<ops::IQConfigV1_setSwitches>({.settings = address(input), .count = 4}),
        send<ops::IQConfigV1_setCommonMode>({.settings = address(commonMode), .count = 2}),
        send<ops::IQConfigV1_setCommonModeIQ>({.settings = address(&commonModeIQ), .count = 1}),
        send<ops::IQConfigV1_setSignalingMode>({.setting = address(&signaling)}),
        send<ops::IQConfigV1_sendMessage>(
            {.subsystem = 1, .componentIds = address(outputIds), .count = 2, .messageType = 1}),
        send<ops::IQConfigV1_sendMessage>(
            {.subsystem = 0, .componentIds = address(inputIds), .count = 3, .messageType = 1}),
    };
  }
  uint64_t cardWrites() {
    return writesTo("IqOut0CpldRegMap") + writesTo("IqIn0CpldRegMap") + writesTo("IqCal0CpldRegMap") +
           writesTo("IqCalExt0CpldRegMap");
  }

  qxtest::RequestRig rig;
  qxtest::RequestSession* session = nullptr;
  StandIn standIn;
};

TEST_F(IqRequests, TheRoadsConfigurationWritesOnceAndItsRepeatWritesNothing) {
  board->writeCounts().reset();
  EXPECT_EQ(configure(), std::vector<int32_t>(7, 0));
  EXPECT_GT(cardWrites(), 0u);
  board->writeCounts().reset();
  EXPECT_EQ(configure(), std::vector<int32_t>(7, 0));
  EXPECT_EQ(cardWrites(), 0u);
  // A message to an id the instance does not own is the manager's refusal.
  const uint32_t calibration[] = {259};
  EXPECT_EQ(send<ops::IQConfigV1_sendMessage>(
                {.subsystem = 1, .componentIds = address(calibration), .count = 1, .messageType = 1}),
            kNotFound);
}

// The multimeter times its conversion with the acquisition engine's settling timer: the manager is
// built with an instruction-framework rig's engine resources.
TEST_F(IqRequests, AMultimeterMeasurementThroughTheRequests) {
  manager.reset();
  ASSERT_EQ(build(resources()), 0);
  standIn.collection.manager = &*manager;
  const ConfigV1ki::SwitchSetting route[] = {{16, {0x400, 0, 0}}};
  const wqtiqk::SampleCountSetting samples[] = {{{0x400, 0, 0}, 255}};
  const uint32_t multimeter[] = {266};
  EXPECT_EQ(send<ops::IQConfigV1_setSwitches>({.settings = address(route), .count = 1}), 0);
  EXPECT_EQ(send<ops::IQConfigV1_setNumSamples>({.settings = address(samples), .count = 1}), 0);
  EXPECT_EQ(send<ops::IQConfigV1_sendMessage>({.componentIds = address(multimeter), .count = 1, .messageType = 1}), 0);
  EXPECT_EQ(send<ops::IQConfigV1_sendMessage>({.componentIds = address(multimeter), .count = 1, .messageType = 2}), 0);
  qxfxptype::Number values[2];
  std::memset(static_cast<void*>(values), 0xEE, sizeof values);
  ops::IQConfigV1_getADCSamples::Response response;
  EXPECT_EQ(send<ops::IQConfigV1_getADCSamples>({.component = {0x400, 0, 0}, .samples = address(values), .count = 1},
                                                &response),
            0);
  EXPECT_EQ(response.count, 255u); // the multimeter's sample-count setting
  uint8_t beyond[16];
  std::memset(beyond, 0xEE, sizeof beyond);
  EXPECT_NE(std::memcmp(&values[0], beyond, sizeof beyond), 0); // the sample the multimeter read
  EXPECT_EQ(std::memcmp(&values[1], beyond, sizeof beyond), 0);
  // Measurements per read: one single-ended value, four differential ones (267, 268).
  const std::pair<uint8_t, uint32_t> perRead[] = {{0, 1}, {11, 4}, {10, 4}};  // component index, count
  for (const auto& [index, expected] : perRead) {
    SCOPED_TRACE(static_cast<int>(index));
    ops::IQConfigV1_getADCNumMeasurements::Response measurements;
    EXPECT_EQ(send<ops::IQConfigV1_getADCNumMeasurements>({.component = {0x400, index, 0}}, &measurements), 0);
    EXPECT_EQ(measurements.count, expected);
  }
}

// Two meters started by one message file their times after their pulses. Each allocation fails in
// turn: a message refused for memory reaches no card and files nothing; the one that goes through
// starts and files both.
TEST_F(IqRequests, TwoMultimetersStartedTogetherWriteNothingWhenAFilingFindsNoMemory) {
  manager.reset();
  ASSERT_EQ(build(resources()), 0);
  standIn.collection.manager = &*manager;
  const uint32_t meters[] = {266, 267};
  const ComponentUID uids[] = {{0x400, 0, 0}, {0x400, 11, 0}};
  cbak::SettlingTimerHandler& settling = *manager->settlingService(0);
  int32_t answer = 0;
  for (uint64_t nth = 1; nth < 40; ++nth) {
    SCOPED_TRACE(nth);
    board->writeCounts().reset();
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    answer = send<ops::IQConfigV1_sendMessage>({.componentIds = address(meters), .count = 2, .messageType = 2});
    kalsim::faults::clear(kalsim::FaultPoint::Allocation);
    if (answer == 0) break;
    EXPECT_EQ(answer, -52000);
    EXPECT_EQ(cardWrites(), 0u);
    for (const ComponentUID& uid : uids) EXPECT_EQ(settling.findSettlingAfterIO(uid), nullptr);
  }
  EXPECT_EQ(answer, 0);
  EXPECT_GT(cardWrites(), 0u);
  for (const ComponentUID& uid : uids) EXPECT_NE(settling.findSettlingAfterIO(uid), nullptr);
}

// Without engine resources the settling timers have no controls; the scale-by-two control is the
// acquisition engine's; routing and channel configuration go to the converters.
TEST_F(IqRequests, SettlingScaleByTwoAndRoutingWithoutEngines) {
  uint8_t settled = 0xEE;
  EXPECT_EQ(send<ops::IQConfigV1_isSettled>({.subsystem = 1, .timer = 0, .result = address(&settled)}), kNoControl);
  EXPECT_EQ(settled, 0xEE);
  EXPECT_EQ(send<ops::IQConfigV1_shouldWaitUntilSettledInKernel>({.subsystem = 1}), kNoControl);
  EXPECT_EQ(send<ops::IQConfigV1_waitUntilSettled>({.subsystem = 1, .timeout = 4294968}), kTooLarge);
  EXPECT_EQ(send<ops::IQConfigV1_waitUntilSettled>({.subsystem = 1, .timeout = 20000}), kNoControl);
  EXPECT_EQ(send<ops::IQConfigV1_configureSettlingIrq>({.subsystem = 0, .enable = 1, .interruptValue = 7}),
            kNoControl);
  EXPECT_EQ(send<ops::IQConfigV1_configureSettlingIrq>({.subsystem = 0, .enable = 0, .interruptValue = 256}), 0);
  EXPECT_EQ(send<ops::iqmanip_programScaleDataByTwo>({.subsystem = 1, .scaleByTwo = 1}), kNotFound);
  EXPECT_EQ(send<ops::iqmanip_programScaleDataByTwo>({.subsystem = 0, .scaleByTwo = 1}), kNotFound);
  for (uint32_t subsystem : {0u, 1u}) {
    EXPECT_EQ(send<ops::iqmanip_programIQRouting>({.subsystem = subsystem, .value0 = 1}), 0) << subsystem;
    EXPECT_EQ(send<ops::iqmanip_programIQChannelConfiguration>({.subsystem = subsystem, .value0 = 1}), 0)
        << subsystem;
  }
}

// ---- Two clients ------------------------------------------------------------------------------
// Client A is the fixture's session, client B a second session on the same device. Settling tables
// and staged settings belong to the device, so a request of one client must not leave anything the
// other one would trip over.

// B's delta table for a timer the engine does not have is refused and marks nothing: A's
// common-mode apply of that component is taken, and A's fixed pair for a switch.
TEST_F(IqRequests, TwoClientsADeltaTableForATimerThatDoesNotExist) {
  qxtest::RequestSession* other = openOther();
  const uint32_t times[] = {10, 20}, deltas[] = {1, 2};
  const size_t components = manager->settlingService(0)->getComponentCount();
  EXPECT_EQ(sendAs<ops::IQConfigV1_setSettlingAfterIODelta>(other, {.subsystem = 0,
                                                                     .component = {0x201, 0, 0},
                                                                     .times = address(times),
                                                                     .deltas = address(deltas),
                                                                     .count = 2,
                                                                     .timer = 2}),
            bptest::kNotTaken);
  EXPECT_EQ(manager->settlingService(0)->getComponentCount(), components);
  const wqtiqk::CommonModeSetting code[] = {{{0x201, 0, 0}, 0x9000}};
  const uint32_t commonMode[] = {261};
  board->writeCounts().reset();
  EXPECT_EQ(send<ops::IQConfigV1_setCommonMode>({.settings = address(code), .count = 1}), 0);
  EXPECT_EQ(send<ops::IQConfigV1_sendMessage>(
                {.subsystem = 0, .componentIds = address(commonMode), .count = 1, .messageType = 1}),
            0);
  EXPECT_GT(writesTo("IqIn0CpldRegMap"), 0u);
  const ConfigV1ki::SettlingSetting pair[] = {{5, 5, {0x80, 0, 0}}};
  EXPECT_EQ(send<ops::IQConfigV1_setSettlingAfterIO>({.subsystem = 0, .settings = address(pair), .count = 1}), 0);
}

// B's 1,024 teachings of components the board does not have are refused and store nothing, so
// A's teachings of real components are taken, before and after B closes; a multimeter's power
// settle, which no primitive files as a component but the multimeter reads, is still taught.
TEST_F(IqRequests, TwoClientsTeachingsOfComponentsThatDoNotExist) {
  qxtest::RequestSession* other = openOther();
  std::vector<ConfigV1ki::SettlingSetting> unknown;
  for (uint32_t i = 0; i < 1024; ++i) {
    unknown.push_back({1, 2, {0x7777, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}});
  }
  const size_t components = manager->settlingService(0)->getComponentCount();
  EXPECT_EQ(sendAs<ops::IQConfigV1_setSettlingAfterIO>(
                other, {.subsystem = 0, .settings = address(unknown.data()), .count = 1024}),
            kNotFound);
  EXPECT_EQ(sendAs<ops::IQConfigV1_setSettlingAfterLock>(
                other, {.subsystem = 0, .settings = address(unknown.data()), .count = 1024}),
            kNotFound);
  EXPECT_EQ(manager->settlingService(0)->getComponentCount(), components);
  const ConfigV1ki::SettlingSetting real[] = {{5, 5, {0x80, 31, 0}}};
  EXPECT_EQ(send<ops::IQConfigV1_setSettlingAfterIO>({.subsystem = 0, .settings = address(real), .count = 1}), 0);
  close(other);
  const ConfigV1ki::SettlingSetting more[] = {{6, 6, {0x80, 0, 0}}, {7, 7, {0x400, 1, 0}}};
  EXPECT_EQ(send<ops::IQConfigV1_setSettlingAfterLock>({.subsystem = 0, .settings = address(more), .count = 2}), 0);
  EXPECT_EQ(send<ops::IQConfigV1_setSettlingAfterIO>({.subsystem = 0, .settings = address(&more[1]), .count = 1}),
            0);
  const ConfigV1ki::SettlingSetting* power = manager->settlingService(0)->findSettlingAfterIO({0x400, 1, 0});
  ASSERT_NE(power, nullptr);
  EXPECT_EQ(power->time0, 7u);
  EXPECT_EQ(manager->settlingService(0)->getComponentCount(), components + 3);
}

// A's measurement with the count A wrote to the converter, while B stages another count for the
// same multimeter before or after A's start: A's read reports A's count, and the start filed (and
// the read waits for) the measurement time of A's count.
TEST_F(IqRequests, TwoClientsAMeasurementWithAnotherClientsStagedCount) {
  manager.reset();
  ASSERT_EQ(build(resources()), 0);
  standIn.collection.manager = &*manager;
  qxtest::RequestSession* other = openOther();
  struct Meter {
    uint32_t subsystem, id;
    ComponentUID uid;
    uint32_t written, staged, timeUs, values;
  };
  const Meter meters[] = {
      {0, 266, {0x400, 0, 0}, 255, 127, 1398, 1},          // 255 and 127 samples: 1,398 and 696 us
      {1, 268, {0x400, 10, 0}, 8191, 131071, 11376, 4},    // 8,191 and 131,071: 11,376 and 182,043 us
  };
  for (const Meter& meter : meters) {
    for (const bool stagedBeforeStart : {true, false}) {
      SCOPED_TRACE(testing::Message() << meter.id << (stagedBeforeStart ? " staged before" : " staged after"));
      const wqtiqk::SampleCountSetting ours[] = {{meter.uid, meter.written}};
      const wqtiqk::SampleCountSetting theirs[] = {{meter.uid, meter.staged}};
      const uint32_t ids[] = {meter.id};
      const auto stage = [&] {
        EXPECT_EQ(sendAs<ops::IQConfigV1_setNumSamples>(other, {.settings = address(theirs), .count = 1}), 0);
      };
      EXPECT_EQ(send<ops::IQConfigV1_setNumSamples>({.settings = address(ours), .count = 1}), 0);
      EXPECT_EQ(send<ops::IQConfigV1_sendMessage>(
                    {.subsystem = meter.subsystem, .componentIds = address(ids), .count = 1, .messageType = 1}),
                0);
      if (stagedBeforeStart) stage();
      EXPECT_EQ(send<ops::IQConfigV1_sendMessage>(
                    {.subsystem = meter.subsystem, .componentIds = address(ids), .count = 1, .messageType = 2}),
                0);
      if (!stagedBeforeStart) stage();
      const ConfigV1ki::SettlingSetting* filed =
          manager->settlingService(meter.subsystem)->findSettlingAfterIO(meter.uid);
      ASSERT_NE(filed, nullptr);
      EXPECT_EQ(filed->time0, meter.timeUs);
      qxfxptype::Number values[4];
      ops::IQConfigV1_getADCSamples::Response response;
      EXPECT_EQ(send<ops::IQConfigV1_getADCSamples>({.component = {meter.uid.kind, meter.uid.index, 0},
                                                     .samples = address(values),
                                                     .count = meter.values},
                                                    &response),
                0);
      EXPECT_EQ(response.count, meter.written);
    }
  }
}

// B's delta tables for components that settle by fixed pairs (a multimeter's power settle, the
// synthesizer, an input switch), which nothing reads, are refused and mark nothing: A's teachings of
// their pairs are taken. A delta table for a common-mode component is taken.
TEST_F(IqRequests, TwoClientsADeltaTableForAComponentThatSettlesByFixedPairs) {
  qxtest::RequestSession* other = openOther();
  const uint32_t times[] = {10, 20}, deltas[] = {1, 2};
  const ComponentUID synth = manager->getCalSynth()->getUid();
  const ComponentUID fixed[] = {{0x400, 1, 0}, synth, {0x80, 31, 0}};
  const size_t components = manager->settlingService(0)->getComponentCount();
  const auto table = [&](qxtest::RequestSession* client, ComponentUID uid) {
    return sendAs<ops::IQConfigV1_setSettlingAfterIODelta>(client, {.subsystem = 0,
                                                                    .component = {uid.kind, uid.index, uid.subIndex},
                                                                    .times = address(times),
                                                                    .deltas = address(deltas),
                                                                    .count = 2,
                                                                    .timer = 0});
  };
  for (const ComponentUID& uid : fixed) {
    SCOPED_TRACE(testing::Message() << uid.kind << "/" << static_cast<int>(uid.index));
    EXPECT_EQ(table(other, uid), kInvalid);
    EXPECT_EQ(manager->settlingService(0)->getComponentCount(), components);
  }
  for (const ComponentUID& uid : fixed) {
    SCOPED_TRACE(testing::Message() << uid.kind << "/" << static_cast<int>(uid.index));
    const ConfigV1ki::SettlingSetting pair[] = {{5, 5, uid}};
    EXPECT_EQ(send<ops::IQConfigV1_setSettlingAfterIO>({.subsystem = 0, .settings = address(pair), .count = 1}), 0);
  }
  EXPECT_EQ(table(other, {0x201, 0, 0}), 0);
}

// The common-mode components (U0 to U2 of either card) settle by delta tables only: a fixed pair for
// one, after IO or after a lock, through the IQ or the basecard family, is refused with -52005 and
// files nothing, so every client's common-mode apply of it is still taken. A pair for a switch in
// the same request, before it, is taken; the loop ends at the refused one.
TEST_F(IqRequests, AFixedPairForAComponentSettledByDeltaTablesIsRefused) {
  qxtest::RequestSession* other = openOther();
  enum class Family { IqAfterIO, IqAfterLock, BasecardAfterIO };
  const Family families[] = {Family::IqAfterIO, Family::IqAfterLock, Family::BasecardAfterIO};
  const ComponentUID commonModes[] = {{0x201, 0, 0}, {0x201, 1, 0}, {0x201, 2, 0},
                                      {0x201, 10, 0}, {0x201, 11, 0}, {0x201, 12, 0}};
  const auto teach = [&](Family family, const ConfigV1ki::SettlingSetting* pairs, uint32_t count, uint32_t subsystem) {
    switch (family) {
    case Family::IqAfterIO:
      return sendAs<ops::IQConfigV1_setSettlingAfterIO>(
          other, {.subsystem = subsystem, .settings = address(pairs), .count = count});
    case Family::IqAfterLock:
      return sendAs<ops::IQConfigV1_setSettlingAfterLock>(
          other, {.subsystem = subsystem, .settings = address(pairs), .count = count});
    case Family::BasecardAfterIO:
      return sendAs<ops::BasecardConfigV1_setSettlingAfterIO>(other, {.records = address(pairs), .count = count});
    }
    return 1;
  };
  for (const Family family : families) {
    for (const ComponentUID& uid : commonModes) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(family) << ": " << static_cast<int>(uid.index));
      const uint32_t subsystem = uid.index < 10 ? 0 : 1;
      cbak::SettlingTimerHandler& handler = *manager->settlingService(subsystem);
      const size_t components = handler.getComponentCount();
      const size_t afterIO = handler.getAfterIOCount();
      const ConfigV1ki::SettlingSetting pair[] = {{5, 5, uid}};
      EXPECT_EQ(teach(family, pair, 1, subsystem), kInvalid);
      EXPECT_EQ(handler.getComponentCount(), components);
      EXPECT_EQ(handler.getAfterIOCount(), afterIO);
      EXPECT_EQ(handler.findSettlingAfterIO(uid), nullptr);
      EXPECT_EQ(handler.findSettlingAfterLock(uid), nullptr);
    }
  }
  // A switch first, then U0: the request is refused at U0 and files neither pair (it puts back the
  // switch's).
  const ConfigV1ki::SettlingSetting both[] = {{6, 6, {0x80, 31, 0}}, {5, 5, {0x201, 0, 0}}};
  EXPECT_EQ(teach(Family::IqAfterIO, both, 2, 0), kInvalid);
  EXPECT_EQ(manager->settlingService(0)->findSettlingAfterIO({0x80, 31, 0}), nullptr);
  EXPECT_EQ(manager->settlingService(0)->findSettlingAfterIO({0x201, 0, 0}), nullptr);

  // Nothing marks U0 as settled by a pair: A's common-mode apply of it is taken (a filed pair would
  // make the apply's delta settle refuse it).
  const wqtiqk::CommonModeSetting code[] = {{{0x201, 0, 0}, 0x9000}};
  const uint32_t commonMode[] = {261};
  EXPECT_EQ(send<ops::IQConfigV1_setCommonMode>({.settings = address(code), .count = 1}), 0);
  EXPECT_EQ(send<ops::IQConfigV1_sendMessage>(
                {.subsystem = 0, .componentIds = address(commonMode), .count = 1, .messageType = 1}),
            0);
}

} // namespace
