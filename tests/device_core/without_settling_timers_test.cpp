// Between a power-up and the next reset the engines' settling timers have no controls. A request
// whose change would settle through them is refused before its first write: the card, the multimeter
// acquisitions and the settling service stay as they were, and a later read shows nothing of it. A
// request that settles nothing is served as at any time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "board/board.h"
#include "board_primitives/primitive_manager.h"
#include "iq_primitives/iq_dmm_primitives.h"
#include "iq_primitives/iq_settings.h"
#include "kalsim/user.h"
#include "support/device_on_bus.h"

// Requests are written with designated initialisers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace ops = nQX9713K000::nRequests;
using ConfigV1ki::ComponentUID;
using ConfigV1ki::SettlingSetting;

constexpr int32_t kNoControl = -1074100464;
constexpr int32_t kNoAcquisition = -52024;
// The platform states a power cycle goes through.
constexpr uint32_t kRunning = 1, kPoweredDown = 3;
// The multimeters' control registers: the board calibration (266), the external calibration card's
// (267) and the calibration card's (268).
constexpr uint32_t kBoardCalibration = 0x22280, kExternalDmm = 0x1E200, kCalibrationDmm = 0x22200;

uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

class WithoutSettlingTimers : public qxtest::DeviceOnBusTest {
protected:
  void SetUp() override {
    DeviceOnBusTest::SetUp();
    ASSERT_EQ(add(), 0);
    nQXAPALS100::tStatus status;
    const nQX9713K000::nQXAPAL000::tEventDescriptor event;
    ASSERT_TRUE(device->transitionTo(event, kPoweredDown, 1, false, status));
    ASSERT_TRUE(device->transitionTo(event, kRunning, 1, false, status));
    ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  }
  void TearDown() override {
    file.close();
    DeviceOnBusTest::TearDown();
  }

  template <class Op>
  int32_t send(typename Op::Request request) {
    return DeviceOnBusTest::send<Op>(file, request);
  }
  int32_t message(uint32_t subsystem, uint32_t id, uint32_t type) {
    return send<ops::IQConfigV1_sendMessage>(
        {.subsystem = subsystem, .componentIds = address(&id), .count = 1, .messageType = type});
  }
  int32_t basecardMessage(uint32_t key, uint32_t type) {
    return send<ops::BasecardConfigV1_sendMessage>({.primitiveIds = address(&key), .count = 1, .messageType = type});
  }
  int32_t switches(const ConfigV1ki::SwitchSetting& setting) {
    return send<ops::IQConfigV1_setSwitches>({.settings = address(&setting), .count = 1});
  }
  int32_t teach(uint32_t subsystem, const SettlingSetting& setting) {
    return send<ops::IQConfigV1_setSettlingAfterIO>(
        {.subsystem = subsystem, .settings = address(&setting), .count = 1});
  }
  // Tables for both timers of a common-mode DAC.
  int32_t teachDelta(uint32_t subsystem, const ComponentUID& uid) {
    const uint32_t times[] = {10, 40}, deltas[] = {0, 0x8000};
    int32_t answer = 0;
    for (uint8_t timer : {0, 1}) {
      if (answer != 0) break;
      answer = send<ops::IQConfigV1_setSettlingAfterIODelta>({.subsystem = subsystem,
                                                               .component = {uid.kind, uid.index, uid.subIndex},
                                                               .times = address(times),
                                                               .deltas = address(deltas),
                                                               .count = 2,
                                                               .timer = timer});
    }
    return answer;
  }
  uint64_t acquisitions(uint32_t control) const { return board->iqCards().acquisitions(control); }

  kalsim::user::File file;
};

// Nothing taught, a switch's reset settles nothing and is served, as is the calibration synthesizer,
// which settles only where both controls are there. Then every kind of request that settles through
// the service, each after its component was taught a time (a meter's start files its own): refused
// with the missing control's code, before any write.
TEST_F(WithoutSettlingTimers, ARequestThatWouldSettleIsRefusedBeforeItsFirstWrite) {
  board->writeCounts().reset();
  EXPECT_EQ(message(1, 256, 8), 0);
  EXPECT_GT(board->writeCounts().total(), 0u);
  EXPECT_EQ(message(0, 259, 1), 0);

  const ComponentUID fullScale{1, 72, 0}, inputBuffer{0x8000, 204, 0}, dacGain{1, 26, 0};
  ASSERT_EQ(teach(1, {5, 6, {0x80, 1, 0}}), 0);    // output switch, routing
  ASSERT_EQ(teach(0, {5, 6, {0x80, 0, 0}}), 0);    // input switches, A
  ASSERT_EQ(teach(0, {5, 6, {0x80, 30, 0}}), 0);   // cross switch
  ASSERT_EQ(teach(0, {5, 6, {0x80, 10, 0}}), 0);   // input signaling
  ASSERT_EQ(teachDelta(0, {0x201, 0, 0}), 0);      // input common mode DAC
  ASSERT_EQ(teachDelta(1, {0x201, 10, 0}), 0);     // output common mode DAC
  const SettlingSetting basecard[] = {{5, 6, fullScale}, {5, 6, inputBuffer}, {5, 6, dacGain}};
  ASSERT_EQ(send<ops::BasecardConfigV1_setSettlingAfterIO>({.records = address(basecard), .count = 3}), 0);

  const wqtiqk::CommonModeSetting commonMode{{0x201, 0, 0}, 0x7000};
  const BasecardConfigV1ki::AdcSettings adc{fullScale, 1000};
  const BasecardConfigV1ki::AdcInputBufferCurrentSettings currents{inputBuffer, 0x01020304};
  const ConfigV1ki::GainSetting gain{3, dacGain};
  struct Case {
    const char* name;
    std::function<int32_t()> stage;  // what the request applies, stored only
    std::function<int32_t()> request;
  };
  const Case cases[] = {
      {"output switch apply", [&] { return switches({83, {0x80, 1, 0}}); }, [&] { return message(1, 256, 1); }},
      {"output switch reset", [] { return 0; }, [&] { return message(1, 256, 8); }},
      {"input switches reset", [] { return 0; }, [&] { return message(0, 256, 8); }},
      {"cross switch apply", [&] { return switches({114, {0x80, 30, 0}}); }, [&] { return message(0, 265, 1); }},
      {"signaling reset", [] { return 0; }, [&] { return message(0, 264, 8); }},
      {"input common mode apply",
       [&] { return send<ops::IQConfigV1_setCommonMode>({.settings = address(&commonMode), .count = 1}); },
       [&] { return message(0, 261, 1); }},
      {"output common mode reset", [] { return 0; }, [&] { return message(1, 261, 8); }},
      {"ADC full scale",
       [&] { return send<ops::BasecardConfigV1_setAdcFullScale>({.record = address(&adc)}); },
       [&] { return basecardMessage(7, 1); }},
      {"ADC input buffer currents",
       [&] { return send<ops::BasecardConfigV1_setAdcInputBufferCurrents>({.record = address(&currents)}); },
       [&] { return basecardMessage(9, 1); }},
      {"DAC gain, lowered",
       [&] { return send<ops::BasecardConfigV1_setGains>({.records = address(&gain), .count = 1}); },
       [&] { return basecardMessage(8, 6); }},
      {"single-ended meter start", [] { return 0; }, [&] { return message(0, 266, 2); }},
      {"external meter start", [] { return 0; }, [&] { return message(0, 267, 2); }},
      {"calibration meter start", [] { return 0; }, [&] { return message(1, 268, 2); }},
  };
  const uint64_t before[] = {acquisitions(kBoardCalibration), acquisitions(kExternalDmm),
                             acquisitions(kCalibrationDmm)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.stage(), 0);
    board->writeCounts().reset();
    EXPECT_EQ(c.request(), kNoControl);
    EXPECT_EQ(board->writeCounts().total(), 0u);
  }
  EXPECT_EQ(acquisitions(kBoardCalibration), before[0]);
  EXPECT_EQ(acquisitions(kExternalDmm), before[1]);
  EXPECT_EQ(acquisitions(kCalibrationDmm), before[2]);

  // No meter filed a measurement time, and none has a measurement to give.
  nQX9713K000::PrimitiveManager& manager = *device->getPrimitiveManager();
  EXPECT_EQ(manager.settlingService(0)->findSettlingAfterIO({0x400, 0, 0}), nullptr);
  EXPECT_EQ(manager.settlingService(0)->findSettlingAfterIO({0x400, 11, 0}), nullptr);
  EXPECT_EQ(manager.settlingService(1)->findSettlingAfterIO({0x400, 10, 0}), nullptr);
  // A read of one value from the single-ended meter, of four from each differential one.
  const std::pair<ComponentUID, uint32_t> meters[] = {{{0x400, 0, 0}, 1}, {{0x400, 11, 0}, 4}, {{0x400, 10, 0}, 4}};
  for (const auto& [meter, count] : meters) {
    SCOPED_TRACE(static_cast<int>(meter.index));
    qxfxptype::Number values[4];
    EXPECT_EQ(send<ops::IQConfigV1_getADCSamples>(
                  {.component = {meter.kind, meter.index, meter.subIndex}, .samples = address(values), .count = count}),
              kNoAcquisition);
  }
}


// With both controls there, a common-mode DAC taught what no settle by a change can use is refused
// as its settle would be, before the DAC is written: tables for one timer only, or a decreasing
// table for one timer only.
class CommonModeTeachings : public qxtest::DeviceOnBusTest {
protected:
  void SetUp() override {
    DeviceOnBusTest::SetUp();
    ASSERT_EQ(add(), 0);
    ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  }
  void TearDown() override {
    file.close();
    DeviceOnBusTest::TearDown();
  }
  template <class Op>
  int32_t send(typename Op::Request request) {
    return DeviceOnBusTest::send<Op>(file, request);
  }
  kalsim::user::File file;
};

TEST_F(CommonModeTeachings, ATeachingNoChangeCanSettleByIsRefusedBeforeTheDacIsWritten) {
  const ComponentUID dac{0x201, 10, 0};
  const auto table = [&](uint8_t timer, uint8_t decreasing) {
    const uint32_t times[] = {10, 40}, deltas[] = {0, 0x8000};
    return send<ops::IQConfigV1_setSettlingAfterIODelta>({.subsystem = 1,
                                                           .component = {dac.kind, dac.index, dac.subIndex},
                                                           .times = address(times),
                                                           .deltas = address(deltas),
                                                           .count = 2,
                                                           .timer = timer,
                                                           .decreasing = decreasing});
  };
  struct Case {
    const char* name;
    std::function<int32_t()> teach;
    int32_t code;
  };
  const Case cases[] = {
      {"timer 0 only", [&] { return table(0, 0); }, -52005},
      {"timer 1 only", [&] { return table(1, 0); }, -52005},
      {"a decreasing table for timer 0 only",
       [&] { return table(0, 0) | table(1, 0) | table(0, 1); }, -52005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each teaching on a device of its own.
    TearDown();
    SetUp();
    ASSERT_EQ(c.teach(), 0);
    const wqtiqk::CommonModeSetting code{dac, 0x7000};
    ASSERT_EQ(send<ops::IQConfigV1_setCommonMode>({.settings = address(&code), .count = 1}), 0);
    board->writeCounts().reset();
    const uint32_t id = 261;
    EXPECT_EQ(send<ops::IQConfigV1_sendMessage>(
                  {.subsystem = 1, .componentIds = address(&id), .count = 1, .messageType = 1}),
              c.code);
    EXPECT_EQ(board->writeCounts().total(), 0u);
  }
}

} // namespace
