// The calibration cards' multimeters: argument checks in each one's own order, writes only when a
// field changed with the pulse that takes it, the settles a start waits for, the measurement time
// filed with the settling service and waited out, the done poll, and the results' formats.
#include <functional>
#include <optional>

#include "iq_primitives/iq_dmm_primitives.h"
#include "iq_rig.h"

namespace iqtest {
namespace {

using wqtiqk::IqDifferentialDMMPrimitive;
using wqtiqk::IqSingleEndedDMMPrimitive;
using wqtiqk::SampleCountSetting;

constexpr uint32_t kClocking = 0x200AC, kCalPower = 0x220A0;
// Control, status and result are consecutive words on both meters. The differential result
// continues from its address over eight words, two for each of the four values.
constexpr uint32_t kSeControl = 0x22280, kSeStatus = 0x22284, kSeResult = 0x22288;
constexpr uint32_t kDiffControl = 0x22200, kDiffStatus = 0x22204, kDiffResult = 0x22208;
constexpr ComponentUID kSe{0x400, 0, 0}, kSePower{0x400, 1, 0}, kSeSpare{0x400, 2, 0};
constexpr ComponentUID kDiff{0x400, 10, 0}, kDiffExt{0x400, 11, 0}, kDiffPower{0x400, 12, 0},
    kDiffSpare{0x400, 13, 0};

class Dmm : public qxtest::VirtualTimeTest {
public:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    rig.emplace();
    tStatus status;
    se.emplace(&rig->cal.power, &rig->cal.boardCal, &rig->out.power, kSe, kSePower, kSeSpare, rig->listeners,
               rig->handler(), status);
    diff.emplace(&rig->cal.power, &rig->cal.dmm.dmm, &rig->out.power, kDiff, kDiffPower, kDiffSpare, 268, 1,
                 rig->listeners, rig->handler(), status);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    diff.reset();
    se.reset();
    rig.reset();
    VirtualTimeTest::TearDown();
  }
  // Brings both meters to their defaults and then empties the access and settling records, so a
  // test sees just what it causes itself. A failed assertion here leaves this helper, not the
  // calling test.
  void resetBoth() {
    tStatus status;
    se->reset(status);
    diff->reset(status);
    ASSERT_EQ(status.getCode(), 0);
    rig->forget();
    rig->settling.takeTimes();
  }
  // Truncates to whole microseconds. That does not spoil the lower bounds on waits, since a wait
  // of 50 us moves the truncated value by 50 wherever in a microsecond it begins.
  uint64_t nowUs() { return kalsim::clock::peekNs() / 1000; }

  std::optional<Rig> rig;
  std::optional<IqSingleEndedDMMPrimitive> se;
  std::optional<IqDifferentialDMMPrimitive> diff;
};

TEST_F(Dmm, ConstructionFilesRecordsAndResetWritesTheDefaults) {
  ASSERT_EQ(rig->listeners.size(), 2u);
  EXPECT_EQ(rig->listeners[0].uid, kSe);
  EXPECT_EQ(rig->listeners[0].kind, 4u);
  EXPECT_EQ(rig->listeners[0].instance, 0u);
  EXPECT_EQ(rig->listeners[0].id, 266u);
  EXPECT_EQ(rig->listeners[1].uid, kDiff);
  EXPECT_EQ(rig->listeners[1].instance, 1u);
  EXPECT_EQ(rig->listeners[1].id, 268u);
  EXPECT_TRUE(rig->bus.log().empty());
  // The defaults are staged by the constructors already, before a register has been touched: 255
  // is 0xFF and 131071 is 0x1FFFF.
  EXPECT_EQ(se->getNumSamples(), 255u);
  EXPECT_EQ(se->getInputSelect(), 16u);
  EXPECT_EQ(diff->getNumSamples(), 131071u);
  EXPECT_EQ(diff->getInputSelect(), 37u);

  tStatus status;
  // The first reset finds the power off and the count field at 0. The selection therefore goes out
  // as 0x01000000, bit 24 being its pulse, and the count follows in a write of its own as bit 15
  // plus 0xFF, which is 0x80FF.
  se->reset(status);
  EXPECT_EQ(status.getCode(), 0);
  // Clocking rail with bit 3, the card's power with its apply bit, the selection, the count.
  EXPECT_EQ(rig->takeWrites(),
            (std::vector<Write>{{kClocking, 0xC}, {kCalPower, 0xC}, {kSeControl, 0x01000000}, {kSeControl, 0x80FF}}));
  // Power on already: the power control is written again; the count is not.
  se->reset(status);
  // The count field holds 0xFF by now, so it rides along in the selection write, 0x010000FF, and
  // no count pulse follows. The selection itself is written although it did not change.
  EXPECT_EQ(rig->takeWrites(), (std::vector<Write>{{kCalPower, 0xC}, {kSeControl, 0x010000FF}}));
  diff->reset(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(rig->takeWrites(),
            (std::vector<Write>{{kCalPower, 0xC}, {kDiffControl, 0x01000000}, {kDiffControl, 0x3FFFF}}));
  // The converter's power-down bit set: cleared with pulse 26.
  rig->cal.dmm.dmm.acquisitionControlReg.setRegister(0x1FFFF | (1u << 25), status);
  // Bit 25 is gone from the first write and bit 26 is its pulse: 0x04000000 plus the count
  // 0x1FFFF. The selection follows with bit 24, and the count already matches, so there is no
  // third write.
  diff->reset(status);
  EXPECT_EQ(rig->takeWrites(),
            (std::vector<Write>{{kCalPower, 0xC}, {kDiffControl, 0x0401FFFF}, {kDiffControl, 0x0101FFFF}}));
}

struct DmmCase {
  const char* name;
  std::function<void(Dmm&, tStatus&)> act;
  int64_t code;
  std::vector<Write> writes;
  std::function<void(Dmm&)> check = nullptr;
};

// Rebuilds the fixture for each case, since staged values, timers and register contents would
// otherwise leak into the next one. TearDown comes first because gtest has already run SetUp. The
// writes are compared as a whole sequence, so an extra or reordered write fails the case.
void runCases(Dmm& fixture, const std::vector<DmmCase>& cases) {
  for (const DmmCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixture.TearDown();
    fixture.SetUp();
    fixture.resetBoth();
    tStatus status;
    c.act(fixture, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(fixture.rig->takeWrites(), c.writes);
    if (c.check) c.check(fixture);
  }
}

const auto seSwitches = [](std::vector<ConfigV1ki::SwitchSetting> settings, unsigned int id = 266) {
  return [settings, id](Dmm& t, tStatus& s) {
    t.se->ConfigV1_setSwitches(id, settings.data(), static_cast<unsigned>(settings.size()), s);
  };
};
const auto seSamples = [](std::vector<SampleCountSetting> settings) {
  return [settings](Dmm& t, tStatus& s) {
    t.se->setNumSamples(settings.data(), static_cast<uint32_t>(settings.size()), s);
  };
};
const auto seMessage = [](uint32_t type, unsigned int id = 266) {
  return [type, id](Dmm& t, tStatus& s) { t.se->ConfigV1_sendMessage(id, message(type), s); };
};
const auto diffSwitches = [](std::vector<ConfigV1ki::SwitchSetting> settings, unsigned int id = 268) {
  return [settings, id](Dmm& t, tStatus& s) {
    t.diff->ConfigV1_setSwitches(id, settings.data(), static_cast<unsigned>(settings.size()), s);
  };
};
const auto diffSamples = [](std::vector<SampleCountSetting> settings) {
  return [settings](Dmm& t, tStatus& s) {
    t.diff->setNumSamples(settings.data(), static_cast<uint32_t>(settings.size()), s);
  };
};
const auto diffMessage = [](uint32_t type, unsigned int id = 268) {
  return [type, id](Dmm& t, tStatus& s) { t.diff->ConfigV1_sendMessage(id, message(type), s); };
};
// A list that may have played ended.
const auto seListEnded = [](Dmm& t, tStatus& s) { t.se->onListAbort(s); };
const auto diffListEnded = [](Dmm& t, tStatus& s) { t.diff->onListAbort(s); };
// Runs the steps in order on one status and does not stop at a failure, so a later step meets the
// status an earlier one left. The callables are stored by value because the case table outlives
// the call.
template <class... Steps>
std::function<void(Dmm&, tStatus&)> steps(Steps... all) {
  std::vector<std::function<void(Dmm&, tStatus&)>> list{all...};
  return [list](Dmm& t, tStatus& s) {
    for (const auto& step : list) step(t, s);
  };
}

TEST_F(Dmm, SingleEndedCases) {
  // These look at the staged values, not at the card: a value can be stored although the message
  // that should apply it is refused, as with input 37.
  const auto samplesAre = [](uint32_t n) { return [n](Dmm& t) { EXPECT_EQ(t.se->getNumSamples(), n); }; };
  const auto inputIs = [](uint32_t n) { return [n](Dmm& t) { EXPECT_EQ(t.se->getInputSelect(), n); }; };
  // A selection change is written with bit 24 and carries the current count: input 17 gives
  // 0x01000000 + 0x00200000 + 0xFF. A count change is written with bit 15: 127 gives 0x807F. A
  // start sets bit 28 and does not pick up a newly staged count, except after a list's end, when
  // the count is written first. So 127 goes out as 0x807F and both starts read 0x1000007F,
  // although 255 was staged between them.
  runCases(*this, {
      {"input 37 stored, refused at message 1", steps(seSwitches({{37, kSe}}), seMessage(1)), -52006, {},
       inputIs(37)},
      {"input 17: selection with pulse 24", steps(seSwitches({{17, kSe}}), seMessage(1)), 0,
       {{kSeControl, 0x012000FF}}},
      {"input 23 and 36 codes", steps(seSwitches({{23, kSe}}), seMessage(1), seSwitches({{36, kSe}}), seMessage(1)), 0,
       {{kSeControl, 0x01E800FF}, {kSeControl, 0x01F600FF}}},
      {"message 1 twice writes once", steps(seSwitches({{22, kSe}}), seMessage(1), seMessage(1)), 0,
       {{kSeControl, 0x01C000FF}}},
      {"count alone: pulse 15", steps(seSamples({{kSe, 127}}), seMessage(1)), 0, {{kSeControl, 0x807F}}},
      {"after a list's end message 1 writes the selection, then the count", steps(seListEnded, seMessage(1)), 0,
       {{kSeControl, 0x010000FF}, {kSeControl, 0x80FF}}},
      {"after a list's end a start takes the staged count first; the next start keeps it",
       steps(seListEnded, seSamples({{kSe, 127}}), seMessage(2), seSamples({{kSe, 255}}), seMessage(2)), 0,
       {{kSeControl, 0x807F}, {kSeControl, 0x1000007F}, {kSeControl, 0x1000007F}}},
      {"count 128 refused, 255 kept", seSamples({{kSe, 128}}), -52005, {}, samplesAre(255)},
      {"count checked before the UID", seSamples({{kSePower, 128}}), -52005, {}},
      {"foreign UID", seSamples({{kSePower, 127}}), -52006, {}, samplesAre(255)},
      {"earlier elements kept", seSamples({{kSe, 127}, {kSe, 3}}), -52005, {}, samplesAre(127)},
      {"null counts", seSamples({}), 0, {}},
      {"null switches with a count", [](Dmm& t, tStatus& s) { t.se->ConfigV1_setSwitches(266, nullptr, 1, s); },
       -52012, {}},
      {"switches of another id", seSwitches({{17, kSe}}, 267), -52006, {}, inputIs(16)},
      {"second element another UID", seSwitches({{17, kSe}, {18, kSePower}}), -52006, {}, inputIs(17)},
      {"message 1 of another id", seMessage(1, 265), -52006, {}},
      {"message type 3", seMessage(3), -52006, {}},
      {"samples before a start", [](Dmm& t, tStatus& s) {
         // The 9 is a marker: a refused read must leave the caller's count alone on this meter,
         // where the differential one fills it in even without a measurement.
         qxfxptype::Number value;
         uint32_t returned = 9;
         t.se->getADCSamples(&kSe, &value, 1, &returned, s);
         EXPECT_EQ(returned, 9u);
       }, -52024, {}},
      {"samples: count 2", [](Dmm& t, tStatus& s) {
         qxfxptype::Number values[2];
         uint32_t returned = 0;
         t.se->getADCSamples(&kSe, values, 2, &returned, s);
       }, -52005, {}},
      {"samples: foreign UID before the array", [](Dmm& t, tStatus& s) {
         // Three arguments are wrong at once, the UID, the array and the count; the code shows
         // that the UID is checked first.
         uint32_t returned = 0;
         t.se->getADCSamples(&kSePower, nullptr, 2, &returned, s);
       }, -52006, {}},
      {"measurements per read", [](Dmm& t, tStatus& s) {
         uint32_t n = 0;
         t.se->getADCNumMeasurements(&kSe, &n, s);
         EXPECT_EQ(n, 1u);
       }, 0, {}},
  });
}

TEST_F(Dmm, DifferentialCases) {
  const auto samplesAre = [](uint32_t n) { return [n](Dmm& t) { EXPECT_EQ(t.diff->getNumSamples(), n); }; };
  // Unlike the single-ended meter, this one checks the UID before the count. The count field is 17
  // bits wide with its pulse in bit 17, so 8191 gives 0x20000 + 0x1FFF = 0x21FFF, and 262143 would
  // not fit. Input 38 differs from the default 37 by bit 23. Starts treat a staged count as on the
  // other meter: 16383 is staged before the second start, which still carries 0x1FFF.
  runCases(*this, {
      {"count 8192", diffSamples({{kDiff, 8192}}), -52005, {}, samplesAre(131071)},
      {"count 262143", diffSamples({{kDiff, 262143}}), -52005, {}, samplesAre(131071)},
      {"count 8191", diffSamples({{kDiff, 8191}}), 0, {}, samplesAre(8191)},
      {"UID checked before the count", diffSamples({{kDiffExt, 8192}}), -52006, {}},
      {"input 38 after 37: bit 23 with pulse 24", steps(diffSwitches({{38, kDiff}}), diffMessage(1)), 0,
       {{kDiffControl, 0x0181FFFF}}},
      {"input 39", steps(diffSwitches({{39, kDiff}}), diffMessage(1)), -52006, {}},
      {"count alone: pulse 17", steps(diffSamples({{kDiff, 8191}}), diffMessage(1)), 0, {{kDiffControl, 0x21FFF}}},
      {"after a list's end message 1 writes the selection, then the count", steps(diffListEnded, diffMessage(1)), 0,
       {{kDiffControl, 0x0101FFFF}, {kDiffControl, 0x3FFFF}}},
      {"after a list's end a start takes the staged count first; the next start keeps it",
       steps(diffListEnded, diffSamples({{kDiff, 8191}}), diffMessage(2), diffSamples({{kDiff, 16383}}),
             diffMessage(2)),
       0, {{kDiffControl, 0x21FFF}, {kDiffControl, 0x10001FFF}, {kDiffControl, 0x10001FFF}}},
      {"message 1 of id 267", diffMessage(1, 267), -52006, {}},
      {"message 1 again writes nothing", diffMessage(1), 0, {}},
      {"samples before a start still return the count", [](Dmm& t, tStatus& s) {
         // The read fails for want of a measurement, yet the count is filled in before that is
         // found out.
         qxfxptype::Number values[4];
         uint32_t returned = 0;
         t.diff->getADCSamples(&kDiff, values, 4, &returned, s);
         EXPECT_EQ(returned, 131071u);
       }, -52024, {}},
      {"samples: count 3", [](Dmm& t, tStatus& s) {
         qxfxptype::Number values[4];
         uint32_t returned = 0;
         t.diff->getADCSamples(&kDiff, values, 3, &returned, s);
         EXPECT_EQ(returned, 0u);
       }, -52005, {}},
      {"samples: null array before the UID", [](Dmm& t, tStatus& s) {
         // Here the array is checked before the UID, the reverse of the single-ended meter, so the
         // code is -52005 and not -52006.
         uint32_t returned = 0;
         t.diff->getADCSamples(&kDiffExt, nullptr, 4, &returned, s);
       }, -52005, {}},
      {"measurements per read", [](Dmm& t, tStatus& s) {
         uint32_t n = 0;
         t.diff->getADCNumMeasurements(&kDiff, &n, s);
         EXPECT_EQ(n, 4u);
       }, 0, {}},
  });
}

TEST_F(Dmm, SingleEndedMeasurementWaitsAndReads) {
  resetBoth();
  tStatus status;
  // Input 17 differs from the default 16, so message 1 has a selection to write and an input
  // settle begins.
  const ConfigV1ki::SwitchSetting input{17, kSe};
  se->ConfigV1_setSwitches(266, &input, 1, status);
  se->ConfigV1_sendMessage(266, message(1), status);
  rig->forget();
  // The start waits out the input settle (50 us without an entry).
  const uint64_t before = nowUs();
  se->ConfigV1_sendMessage(266, message(2), status);
  const uint64_t start = nowUs();
  EXPECT_GE(start - before, 50u);
  EXPECT_EQ(status.getCode(), 0);
  // Bit 28 starts the measurement, 0x00200000 is input 17 and 0xFF the count. The measurement time
  // of 1398 us is filed twice, in two equal entries.
  EXPECT_EQ(rig->takeWrites(), (std::vector<Write>{{kSeControl, 0x102000FF}}));
  EXPECT_EQ(rig->settling.takeTimes(), (std::vector<uint32_t>{1398, 1398}));

  rig->bus.poke(kSeStatus, 1);
  // Every bit is set, but the expected value is 0xFFFFFF: the upper 8 bits of the result word are
  // dropped.
  rig->bus.poke(kSeResult, 0xFFFFFFFF);
  qxfxptype::Number value;
  uint32_t returned = 0;
  se->getADCSamples(&kSe, &value, 1, &returned, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_GE(nowUs() - start, 1398u);
  EXPECT_EQ(value, qxfxptype::Number(0xFFFFFF, qxfxptype::Configuration(false, 24, 8)));
  // The returned number is the count of samples behind the value, not the number of values, which
  // is 1.
  EXPECT_EQ(returned, 255u);

  // Busy with done: the poll gives up 100 ms after the wait.
  rig->bus.poke(kSeStatus, 3);
  // With bit 1 set as well, the done bit alone does not end the poll. The input did not change
  // since the last start, so the time measured below is the 1398 us measurement and then the
  // 100000 us of polling.
  se->ConfigV1_sendMessage(266, message(2), status);
  const uint64_t second = nowUs();
  se->getADCSamples(&kSe, &value, 1, &returned, status);
  EXPECT_EQ(status.getCode(), -52007);
  EXPECT_GE(nowUs() - second, 1398u + 100000u);
}

TEST_F(Dmm, DifferentialMeasurementClearsDoneAndReadsFourValues) {
  resetBoth();
  tStatus status;
  rig->bus.poke(kDiffStatus, 1);  // done from the last measurement
  diff->ConfigV1_sendMessage(268, message(2), status);
  const uint64_t start = nowUs();
  EXPECT_EQ(status.getCode(), 0);
  // Bit 31 clears the old done and must come before the start in bit 28, or the poll could take
  // the last measurement's done for this one's. The simulated status stays at 1 regardless, so the
  // read below finds done without another poke.
  EXPECT_EQ(rig->takeWrites(), (std::vector<Write>{{kDiffControl, 0x8001FFFF}, {kDiffControl, 0x1001FFFF}}));
  EXPECT_EQ(rig->settling.takeTimes(), (std::vector<uint32_t>{182043, 182043}));

  // Four values of two words, the high word first. The first two are signed 59-bit numbers, so bit
  // 26 of the high word is the sign and 0x04000000 gives -2^58. The last two are signed 46-bit
  // numbers with the sign in bit 13, so 0x2000 gives -2^45. The second and fourth have the sign
  // bit clear and stay positive.
  const uint32_t words[8] = {0x04000000, 0, 0x03FFFFFF, 0xFFFFFFFF, 0x2000, 0, 0x1FFF, 0x12345678};
  for (uint32_t i = 0; i < 8; ++i) rig->bus.poke(kDiffResult + 4 * i, words[i]);
  // A marker value: eight values are asked for, but a measurement has four, and the rest of the
  // array must keep what it held.
  const qxfxptype::Number untouched(77, qxfxptype::Configuration());
  qxfxptype::Number values[8] = {untouched, untouched, untouched, untouched,
                                 untouched, untouched, untouched, untouched};
  uint32_t returned = 0;
  diff->getADCSamples(&kDiff, values, 8, &returned, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_GE(nowUs() - start, 182043u);
  EXPECT_EQ(returned, 131071u);
  const qxfxptype::Configuration wide(true, 59, 18), narrow(true, 46, 18);
  EXPECT_EQ(values[0], qxfxptype::Number(-(int64_t{1} << 58), wide));
  EXPECT_EQ(values[1], qxfxptype::Number((int64_t{1} << 58) - 1, wide));
  EXPECT_EQ(values[2], qxfxptype::Number(-(int64_t{1} << 45), narrow));
  EXPECT_EQ(values[3], qxfxptype::Number((int64_t{0x1FFF} << 32) | 0x12345678, narrow));
  for (int i = 4; i < 8; ++i) EXPECT_EQ(values[i], untouched);
}

// A settle time taught longer than a caller may make the device wait (10 s): the start sleeps
// nothing and is refused before any write, whichever client taught it; up to 10 s it is waited out.
// Teaching a short time again and resetting brings the meter back.
TEST_F(Dmm, AStartRefusesASettleLongerThanTheCallerWaitLimit) {
  struct Meter {
    const char* name;
    wqtiqk::IqDMMPrimitiveBase* meter;
    uint32_t id;
    ComponentUID uid, power;
    uint32_t otherInput;
    uint32_t values;
  };
  const Meter meters[] = {
      {"single-ended", &*se, 266, kSe, kSePower, 17, 1},
      {"differential", &*diff, 268, kDiff, kDiffPower, 38, 4},
  };
  constexpr uint64_t kLimitUs = 10000000;
  for (const Meter& m : meters) {
    for (const bool power : {false, true}) {
      // The first time equals the limit and is still waited out, the second is just past it, and
      // the third is the largest a 32-bit time can hold, where sloppy arithmetic would wrap to a
      // short wait.
      for (const uint32_t taught : {10000000u, 11000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << m.name << (power ? ", power settle " : ", input settle ") << taught);
        resetBoth();
        tStatus status;
        // One of the two settles gets the long time and the other a short one, so a refusal can be
        // traced to the settle under test.
        rig->handler()->setSettlingAfterIO({power ? 50 : taught, 0, m.uid}, status);
        rig->handler()->setSettlingAfterIO({power ? taught : 2, 0, m.power}, status);
        // A settle runs only after something started it. The reset writes the power control and so
        // starts the power settle; for the input settle a changed selection has to be applied with
        // message 1.
        if (power) {
          m.meter->reset(status);
        } else {
          const ConfigV1ki::SwitchSetting input{m.otherInput, m.uid};
          m.meter->ConfigV1_setSwitches(m.id, &input, 1, status);
          m.meter->ConfigV1_sendMessage(m.id, message(1), status);
        }
        ASSERT_EQ(status.getCode(), 0);
        rig->forget();
        const uint64_t before = nowUs();
        m.meter->ConfigV1_sendMessage(m.id, message(2), status);
        if (taught <= kLimitUs) {
          EXPECT_EQ(status.getCode(), 0);
          EXPECT_GE(nowUs() - before, taught);
          continue;
        }
        EXPECT_EQ(status.getCode(), -52005);
        EXPECT_LT(nowUs() - before, 1000u) << "the start slept";
        EXPECT_TRUE(rig->takeWrites().empty());
        EXPECT_TRUE(rig->takeReads().empty());
        EXPECT_TRUE(rig->settling.takeTimes().empty());
        // No measurement started.
        qxfxptype::Number values[4];
        tStatus read;
        m.meter->getADCSamples(&m.uid, values, m.values, nullptr, read);
        EXPECT_EQ(read.getCode(), -52024);

        // Either settle may hold the long time, so both are taught again. The reset is needed as
        // well, because the settle already under way still has the old length.
        tStatus again;
        rig->handler()->setSettlingAfterIO({50, 0, m.uid}, again);
        rig->handler()->setSettlingAfterIO({2, 0, m.power}, again);
        m.meter->reset(again);
        m.meter->ConfigV1_sendMessage(m.id, message(2), again);
        EXPECT_EQ(again.getCode(), 0);
      }
    }
  }
}

// A reset that meets an earlier primitive's failure (the bring-up's resets run on one status)
// writes nothing but still clears the timers: no measurement to read, no settle to wait for.
TEST_F(Dmm, AResetAfterAnEarlierFailureClearsTheTimers) {
  struct Meter {
    const char* name;
    wqtiqk::IqDMMPrimitiveBase* meter;
    uint32_t id;
    ComponentUID uid, power;
    uint32_t status;
    uint32_t values;
  };
  const Meter meters[] = {
      {"single-ended", &*se, 266, kSe, kSePower, kSeStatus, 1},
      {"differential", &*diff, 268, kDiff, kDiffPower, kDiffStatus, 4},
  };
  for (const Meter& m : meters) {
    SCOPED_TRACE(m.name);
    resetBoth();
    // Done is set in advance, so a read would succeed if the meter still held its measurement. The
    // -52024 below can then come only from the reset having dropped it.
    rig->bus.poke(m.status, 1);
    tStatus status;
    m.meter->ConfigV1_sendMessage(m.id, message(2), status);
    ASSERT_EQ(status.getCode(), 0);
    tStatus failed;
    failed.setCode(-50000, "test", "test", 1);
    m.meter->reset(failed);
    qxfxptype::Number values[4];
    tStatus read;
    m.meter->getADCSamples(&m.uid, values, m.values, nullptr, read);
    EXPECT_EQ(read.getCode(), -52024) << "a measurement from before the reset was read";

    // A power settle of 5 s running from a reset that went through.
    rig->handler()->setSettlingAfterIO({5000000, 0, m.power}, status);
    m.meter->reset(status);
    ASSERT_EQ(status.getCode(), 0);
    tStatus again;
    again.setCode(-50000, "test", "test", 1);
    m.meter->reset(again);
    const uint64_t before = nowUs();
    m.meter->ConfigV1_sendMessage(m.id, message(2), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_LT(nowUs() - before, 1000000u) << "the start waited for a settle from before the reset";
    rig->handler()->setSettlingAfterIO({2, 0, m.power}, status);
  }
}

TEST_F(Dmm, ExternalInstanceAnswersOnlyItsOwnId) {
  tStatus status;
  IqDifferentialDMMPrimitive ext(&rig->cal.power, &rig->calExt.dmm.dmm, &rig->out.power, kDiffExt, kDiffPower,
                                 kDiffSpare, 267, 0, rig->listeners, rig->handler(), status);
  EXPECT_EQ(rig->listeners.back().id, 267u);
  EXPECT_EQ(rig->listeners.back().instance, 0u);
  // 268 is the id of the fixture's own differential meter; this instance was built with 267 and
  // must refuse it.
  ext.ConfigV1_sendMessage(268, message(1), status);
  EXPECT_EQ(status.getCode(), -52006);
  // A fresh status is needed here: the first now holds -52006, and a reset that meets a failure
  // writes nothing.
  tStatus clean;
  ext.reset(clean);
  EXPECT_EQ(clean.getCode(), 0);
  EXPECT_EQ(rig->takeWrites().back(), (Write{0x1E200, 0x3FFFF}));
}

// A meter's first start files its measurement time, which takes memory. Each allocation of it failed
// in turn: the start answers -52000 with nothing written, nothing settled and nothing filed, and no
// read finds a measurement of it; once filing goes through, the start measures.
TEST_F(Dmm, AStartWhoseTimeCannotBeFiledWritesNothing) {
  struct Meter {
    const char* name;
    cbak::iPrimitive& primitive;
    uint32_t id;
    ComponentUID uid;
    uint32_t values;
    std::function<void(qxfxptype::Number*, tStatus&)> read;
  };
  const Meter meters[] = {
      {"single-ended", *se, 266, kSe, 1,
       [&](qxfxptype::Number* values, tStatus& s) { se->getADCSamples(&kSe, values, 1, nullptr, s); }},
      {"differential", *diff, 268, kDiff, 4,
       [&](qxfxptype::Number* values, tStatus& s) { diff->getADCSamples(&kDiff, values, 4, nullptr, s); }},
  };
  resetBoth();
  rig->bus.poke(kDiffStatus, 1);  // a done to clear: the differential start's first write
  for (const Meter& meter : meters) {
    SCOPED_TRACE(meter.name);
    tStatus started;
    // Fails the first allocation of the start, then the second, until nth exceeds the number it
    // makes and the start succeeds. The last status is kept in started and checked after the loop.
    for (uint64_t nth = 1; nth < 10; ++nth) {
      SCOPED_TRACE(nth);
      // The fault is armed for just this one call and cleared before the expectations, whose own
      // allocations would otherwise use up the count or fail.
      kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
      started = tStatus();
      meter.primitive.ConfigV1_sendMessage(meter.id, message(2), started);
      kalsim::faults::clear(kalsim::FaultPoint::Allocation);
      if (started.getCode() != -52000) break;
      EXPECT_TRUE(rig->takeWrites().empty());
      EXPECT_TRUE(rig->settling.takeTimes().empty());
      EXPECT_EQ(rig->handler()->findSettlingAfterIO(meter.uid), nullptr);
      qxfxptype::Number values[4];
      tStatus read;
      meter.read(values, read);
      EXPECT_EQ(read.getCode(), -52024);
    }
    EXPECT_EQ(started.getCode(), 0);
    EXPECT_FALSE(rig->takeWrites().empty());
    EXPECT_EQ(rig->settling.takeTimes().size(), 2u);
    EXPECT_NE(rig->handler()->findSettlingAfterIO(meter.uid), nullptr);
  }
}

// The meter's filed time is also its input settle time: a first start whose write fails leaves
// none, so the next configure's input settle runs for the default, not for a measurement.
TEST_F(Dmm, AFirstStartWhoseWriteFailsFilesNothing) {
  resetBoth();
  // Accesses to the control register fail until the address is cleared, so the checks of the start
  // pass and its write does not.
  rig->bus.failAddress(kSeControl);
  tStatus started;
  se->ConfigV1_sendMessage(266, message(2), started);
  rig->bus.clearFailAddress(kSeControl);
  EXPECT_NE(started.getCode(), 0);
  EXPECT_EQ(rig->handler()->findSettlingAfterIO(kSe), nullptr);
  EXPECT_TRUE(rig->settling.takeTimes().empty());
  // A changed input, then a start: how long the start sleeps for the input settle.
  const ConfigV1ki::SwitchSetting input{20, kSe};
  tStatus status;
  se->ConfigV1_setSwitches(266, &input, 1, status);
  se->ConfigV1_sendMessage(266, message(1), status);
  // The default input settle is 50 us and the failed start's measurement would have been 1398 us,
  // so the bound of 100 us below separates the two.
  const uint64_t before = nowUs();
  se->ConfigV1_sendMessage(266, message(2), status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_LT(nowUs() - before, 100u) << "the input settle ran for the failed start's measurement time";
}

// After a list's end a start takes the staged count first. When that write fails the start answers
// the failure with nothing filed and no measurement to read, and the next start takes the count.
TEST_F(Dmm, AStartAfterAListsEndWhoseCountWriteFailsTakesItNextTime) {
  struct Meter {
    const char* name;
    std::function<void(tStatus&)> listEnded;
    std::function<void(tStatus&)> start;
    std::function<void(uint32_t*, tStatus&)> read;
    uint32_t control;
    ComponentUID uid;
    // The count's write first, the start's second. The failed attempt must show the first alone,
    // the repeated start both.
    std::vector<Write> writes;
    uint32_t count;
  };
  // The lambdas look up se and diff when they are called, so they reach the primitives that SetUp
  // builds anew in the loop below, not those present when the table was made.
  const Meter meters[] = {
      {"single-ended", [&](tStatus& s) { se->onListAbort(s); },
       [&](tStatus& s) { se->ConfigV1_sendMessage(266, message(2), s); },
       [&](uint32_t* returned, tStatus& s) {
         qxfxptype::Number value;
         se->getADCSamples(&kSe, &value, 1, returned, s);
       },
       kSeControl, kSe, {{kSeControl, 0x80FF}, {kSeControl, 0x100000FF}}, 255},
      {"differential", [&](tStatus& s) { diff->onListAbort(s); },
       [&](tStatus& s) { diff->ConfigV1_sendMessage(268, message(2), s); },
       [&](uint32_t* returned, tStatus& s) {
         qxfxptype::Number values[4];
         diff->getADCSamples(&kDiff, values, 4, returned, s);
       },
       kDiffControl, kDiff, {{kDiffControl, 0x3FFFF}, {kDiffControl, 0x1001FFFF}}, 131071},
  };
  for (const Meter& meter : meters) {
    SCOPED_TRACE(meter.name);
    TearDown();
    SetUp();
    resetBoth();
    rig->bus.poke(kSeStatus, 1);
    // Done must be clear on the differential meter here, or its start would first write the pulse
    // that clears it and the expected sequence would not match. It is set after the successful
    // start so that the read can finish.
    rig->bus.poke(kDiffStatus, 0);
    tStatus status;
    meter.listEnded(status);
    rig->bus.failAddress(meter.control);
    tStatus failed;
    meter.start(failed);
    rig->bus.clearFailAddress(meter.control);
    EXPECT_NE(failed.getCode(), 0);
    // The failed write is still logged, which shows that the count was tried and that the start
    // did not go on past it.
    EXPECT_EQ(rig->takeWrites(), std::vector<Write>{meter.writes[0]}) << "tried the count, no start";
    EXPECT_TRUE(rig->settling.takeTimes().empty());
    EXPECT_EQ(rig->handler()->findSettlingAfterIO(meter.uid), nullptr);
    tStatus unread;
    meter.read(nullptr, unread);
    EXPECT_EQ(unread.getCode(), -52024);

    meter.start(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(rig->takeWrites(), meter.writes);
    uint32_t returned = 0;
    if (meter.control == kDiffControl) rig->bus.poke(kDiffStatus, 1);
    meter.read(&returned, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(returned, meter.count);
  }
}

// A start whose write fails files nothing and keeps nothing its checks set aside: once other
// components fill the settling service, the next start is refused for want of room.
TEST_F(Dmm, AFailedStartKeepsNoRoomInTheSettlingService) {
  // Gives a different UID for each index, spilling into the first field after 256: 300 becomes
  // {0x901, 44, 0}. The meters' UIDs start with 0x400, so none collides.
  const auto other = [](size_t i) {
    return ComponentUID{static_cast<uint16_t>(0x900 + i / 256), static_cast<uint8_t>(i % 256), 0};
  };
  resetBoth();
  cbak::SettlingTimerHandler& handler = *rig->handler();
  const size_t room = cbak::SettlingTimerHandler::kMaximumComponents - handler.getComponentCount();
  tStatus teach;
  // Teaches room - 1 components and leaves one place free, which the start below needs for its own
  // time.
  for (size_t i = 0; i + 1 < room; ++i) handler.setSettlingAfterIO({1, 1, other(i)}, teach);
  ASSERT_EQ(teach.getCode(), 0);
  rig->bus.failAddress(kSeControl);
  tStatus failed;
  se->ConfigV1_sendMessage(266, message(2), failed);
  rig->bus.clearFailAddress(kSeControl);
  EXPECT_NE(failed.getCode(), 0);
  EXPECT_EQ(handler.findSettlingAfterIO(kSe), nullptr);
  // If the failed start still held the last place, this would be refused. other(room) and
  // other(room + 1) have not been taught yet, so both ask for a new entry and not for a change of
  // an old one.
  handler.setSettlingAfterIO({1, 1, other(room)}, teach);
  ASSERT_EQ(teach.getCode(), 0) << "the last component the service takes";
  handler.setSettlingAfterIO({1, 1, other(room + 1)}, teach);
  ASSERT_EQ(teach.getCode(), -52000) << "the service is full";
  tStatus started;
  // The register works again, so the -52000 comes from the full service and not from a write.
  se->ConfigV1_sendMessage(266, message(2), started);
  EXPECT_EQ(started.getCode(), -52000);
  EXPECT_EQ(handler.findSettlingAfterIO(kSe), nullptr);
  EXPECT_EQ(handler.getComponentCount(), cbak::SettlingTimerHandler::kMaximumComponents);
}

TEST_F(Dmm, NoSettlingControlsGiveTheirCode) {
  cbak::SettlingTimerHandler bare(nullptr, nullptr);
  tStatus status;
  IqSingleEndedDMMPrimitive primitive(&rig->cal.power, &rig->cal.boardCal, &rig->out.power, kSe, kSePower, kSeSpare,
                                      rig->listeners, &bare, status);
  // Both calls run on one status, so the test pins down the code for a handler built without
  // controls, not which of the two calls raises it.
  primitive.reset(status);
  primitive.ConfigV1_sendMessage(266, message(2), status);
  EXPECT_EQ(status.getCode(), -1074100464);
}

} // namespace
} // namespace iqtest
