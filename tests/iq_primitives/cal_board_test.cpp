// The power, temperature, multimeter and synthesizer primitives over the device's register maps on
// the simulated board: what the cards answer (power good, lock, identity, die identifier, results,
// readings) and the board's faults.
#include "iq_primitives/cal_synth_primitive.h"
#include "iq_primitives/iq_dmm_primitives.h"
#include "iq_primitives/iq_power_primitives.h"
#include "iq_primitives/iq_temperature_primitives.h"
#include "iq_rig.h"
#include "primitive_framework/bringup_rig.h"

namespace iqtest {
namespace {

// Brings up the simulated board, builds primitives over the register maps of its cards and checks
// the status codes and values that come back. CalOnBoard holds what they share: access to the
// maps, the settling recorder and the listener list. Its members are public because the fault
// tests work in lambdas that get the fixture as a parameter. A fault is chosen through knobs,
// which has to be set before SetUp; CalOnBoardFaults does this for each board it starts.
class CalOnBoard : public bringup::BringUpOnBoard {
public:
  void SetUp() override {
    BringUpOnBoard::SetUp();
    settling.emplace();
  }
  void TearDown() override {
    settling.reset();
    BringUpOnBoard::TearDown();
  }
  void configure(board::BoardConfig& config) override { knobs(config); }
  std::function<void(board::BoardConfig&)> knobs = [](board::BoardConfig&) {};

  nIqCal0CpldRegMap::tIqCal0CpldRegMap& cal() { return *maps->getIqCal0CpldRegMap(); }
  nIqOut0PowerRegMap::tIqOut0PowerRegMap& outPower() { return maps->getIqOut0CpldRegMap()->power; }
  // The input card's accessor (its endpoint's read requests), as the manager takes it.
  qxvyr::kernel::IIoAccessor* inputCardAccessor() { return maps->getIqIn0CpldRegMap()->getAccessor(); }
  void resetSynth(tStatus& status, uint8_t expectedDie = 1) {
    wqtiqk::CalSynthMax2871Primitive synth(&cal().max2871, &cal().lmk04828, &cal().signalPath, &cal().power,
                                           listeners, &settling->handler(), expectedDie, 0x660040, status);
    synth.reset(status);
    if (status.isNotFatal()) {
      // Starts at 7 so that the 0 expected for a locked synthesizer must come from the call. After
      // a fatal reset neither lock nor die is checked, and the caller looks at the code alone.
      int result = 7;
      synth.ConfigV1_checkStatus(259, result, status);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(synth.getDieId(), expectedDie);
    }
  }

  std::optional<qxtest::SettlingRecorder> settling;
  qxhtl::Vector<cbak::iPrimitive::PrimitiveListenerData> listeners;
};

TEST_F(CalOnBoard, SynthesizerResetAnswersLockAndDie) {
  tStatus status;
  resetSynth(status);
  EXPECT_EQ(status.getCode(), 0);
}

// Lets one test start several boards, each with its own fault. SetUp and TearDown are empty so
// that GoogleTest's own calls do nothing; run calls the base versions by their qualified names.
class CalOnBoardFaults : public CalOnBoard {
public:
  void SetUp() override {}
  void TearDown() override {}
  void run(std::function<void(board::BoardConfig&)> knob, std::function<void(CalOnBoard&)> body) {
    knobs = std::move(knob);
    CalOnBoard::SetUp();
    // Primitives local to the body are destroyed when it returns, before TearDown drops the
    // recorder whose handler they were given.
    body(*this);
    CalOnBoard::TearDown();
  }
};

TEST_F(CalOnBoardFaults, SynthesizerFaults) {
  run([](board::BoardConfig& c) { c.iqCards.calibrationLmkProductIdLow = 0x5A; }, [](CalOnBoard& t) {
    tStatus status;
    t.resetSynth(status);
    EXPECT_EQ(status.getCode(), -52024);
  });
  // resetSynth expects die 1 unless told otherwise, so a card that answers 5 is refused.
  run([](board::BoardConfig& c) { c.iqCards.calibrationSynthesizerDieId = 5; }, [](CalOnBoard& t) {
    tStatus status;
    t.resetSynth(status);
    EXPECT_EQ(status.getCode(), -52024);
  });
  run([](board::BoardConfig& c) { c.iqCards.calibrationPowerGoodNeverSeen = true; }, [](CalOnBoard& t) {
    kalsim::clock::setReadStepNs(1000000);
    tStatus status;
    const uint64_t before = kalsim::clock::peekNs();
    t.resetSynth(status);
    EXPECT_EQ(status.getCode(), -52024);
    // All three faults give -52024, so the time tells this one apart: the reset must have waited
    // at least 4999 ms. With a clock step of 1 ms that takes about 5000 steps.
    EXPECT_GE(kalsim::clock::peekNs() - before, 4999000000u);
  });
}

TEST_F(CalOnBoard, MultimetersMeasureTheCardsResults) {
  tStatus status;
  wqtiqk::IqSingleEndedDMMPrimitive se(&cal().power, &cal().boardCal, &maps->getIqOut0CpldRegMap()->power,
                                       {0x400, 0, 0}, {0x400, 1, 0}, {0x400, 2, 0}, listeners, &settling->handler(),
                                       status);
  wqtiqk::IqDifferentialDMMPrimitive diff(&cal().power, &cal().dmm.dmm, &maps->getIqOut0CpldRegMap()->power,
                                          {0x400, 10, 0}, {0x400, 12, 0}, {0x400, 13, 0}, 268, 1, listeners,
                                          &settling->handler(), status);
  se.reset(status);
  diff.reset(status);
  se.ConfigV1_sendMessage(266, message(2), status);
  qxfxptype::Number values[4];
  uint32_t returned = 0;
  const ComponentUID seUid{0x400, 0, 0}, diffUid{0x400, 10, 0};
  se.getADCSamples(&seUid, values, 1, &returned, status);
  EXPECT_EQ(status.getCode(), 0);
  // The single-ended raw value is the positive 16775168, while the differential ones below are
  // negative.
  EXPECT_EQ(values[0].raw(), 0xFFF800);
  // Not the number of values asked for: one was requested here, and the differential meter reports
  // 131071 for four.
  EXPECT_EQ(returned, 255u);
  diff.ConfigV1_sendMessage(268, message(2), status);
  diff.getADCSamples(&diffUid, values, 4, &returned, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(values[0].raw(), -1234567);
  EXPECT_EQ(values[3].raw(), -1234);
  EXPECT_EQ(returned, 131071u);
}

TEST_F(CalOnBoardFaults, MultimeterNeverDone) {
  run([](board::BoardConfig& c) { c.iqCards.dmmNeverDone = true; }, [](CalOnBoard& t) {
    tStatus status;
    wqtiqk::IqSingleEndedDMMPrimitive se(&t.cal().power, &t.cal().boardCal, &t.outPower(), {0x400, 0, 0},
                                         {0x400, 1, 0}, {0x400, 2, 0}, t.listeners, &t.settling->handler(), status);
    se.reset(status);
    se.ConfigV1_sendMessage(266, message(2), status);
    qxfxptype::Number value;
    uint32_t returned = 0;
    const ComponentUID uid{0x400, 0, 0};
    se.getADCSamples(&uid, &value, 1, &returned, status);
    EXPECT_EQ(status.getCode(), -52007);
  });
}

TEST_F(CalOnBoard, PowerSequencesReachTheCards) {
  tStatus status;
  wqtiqk::IqOutPowerPrimitive out(&maps->getIqOut0CpldRegMap()->power, status);
  wqtiqk::IqInPowerPrimitive in(&maps->getIqIn0CpldRegMap()->power, status);
  out.powerUp(status);
  in.powerUp(status);
  EXPECT_EQ(status.getCode(), 0);
  // A code of 0 alone would not show that the rails came up; the status words read after both
  // sequences do.
  EXPECT_EQ(maps->getIqOut0CpldRegMap()->power.mainPowerStatus.readRegister(status), 0xC44CCCu);  // every rail on
  EXPECT_EQ(maps->getIqIn0CpldRegMap()->power.dcDcSwitchingPowerStatus.readRegister(status), 0x77u);
}

TEST_F(CalOnBoard, Lm95071ReadsTheCardsWord) {
  wqtiqk::LM95071TemperatureSensorPrimitive sensor(&maps->getIqIn0CpldRegMap()->temperature);
  tStatus status;
  sensor.initialize(status);
  int32_t sum = 0, divisor = 1;
  sensor.readTemperature(2, &sum, &divisor, status);
  EXPECT_EQ(status.getCode(), 0);
  // The two readings are added up, 976 + 976 = 1952, and the division is left to the caller: 1952
  // / 64 = 30.5.
  EXPECT_EQ(sum, 2 * 976);
  EXPECT_EQ(divisor, 64);
}

// The input card's TMP112 engine, set up and read through the card's accessor.
void readTmp112(CalOnBoard& t, int64_t initCode, int64_t readCode) {
  kalsim::clock::setReadStepNs(100000);
  nIqTempMonitorRegMap::tIqTempMonitorRegMap monitor(t.inputCardAccessor(), 0x1C000, 0, 0xFFFFFFFF);
  wqtiqk::TMP112SensorPrimitive sensor(&monitor);
  tStatus status;
  sensor.initialize(status);
  EXPECT_EQ(status.getCode(), initCode);
  // A separate status keeps an error from initialize out of the read. The never-ready case needs
  // this: its initialize ends with -52024 and its read with 0.
  tStatus read;
  int32_t sum = 0, divisor = 1;
  sensor.readTemperature(1, &sum, &divisor, read);
  EXPECT_EQ(read.getCode(), readCode);
  if (readCode == 0) {
    EXPECT_EQ(sum, 30);
  }
}

TEST_F(CalOnBoardFaults, Tmp112Engines) {
  run([](board::BoardConfig&) {}, [](CalOnBoard& t) { readTmp112(t, 0, 0); });
  run([](board::BoardConfig& c) { c.health.iqTmp112NeverReady = true; }, [](CalOnBoard& t) { readTmp112(t, -52024, 0); });
  // The reverse of the case above: initialize succeeds and the read fails.
  run([](board::BoardConfig& c) { c.health.iqTmp112NeverValid = true; }, [](CalOnBoard& t) { readTmp112(t, 0, -52024); });
}

} // namespace
} // namespace iqtest
