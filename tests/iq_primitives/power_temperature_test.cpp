// The IQ cards' power sequences (exact writes, pulses gone from the shadows, every register written
// again on a repeat, the waits on virtual time) and the two temperature sensors (conversions, the
// engine's set-up and its deadlines, the sample-count limits).
#include <cmath>
#include <initializer_list>
#include <optional>

#include "iq_primitives/iq_power_primitives.h"
#include "iq_primitives/iq_temperature_primitives.h"
#include "iq_rig.h"
#include "platform/time/timebase.h"

namespace iqtest {
namespace {

using wqtiqk::IqInPowerPrimitive;
using wqtiqk::IqOutPowerPrimitive;
using wqtiqk::LM95071TemperatureSensorPrimitive;
using wqtiqk::TMP112SensorPrimitive;

constexpr uint32_t kOutMain = 0x200A4, kOutSwitching = 0x200A8, kOutClocking = 0x200AC;
constexpr uint32_t kInMain = 0x1C0A4, kInSwitching = 0x1C0A8;
constexpr uint32_t kSetup = 0x200D0, kEngineStatus = 0x200D4, kReading = 0x200E0;
constexpr uint32_t kLmControl = 0x200C0, kLmReading = 0x200C4;
constexpr int64_t kTooManySamples = -1074097810;

// Runs on virtual time, so waits of a second cost no real time and can be measured. Tests time a
// call with elapsedMs and hold it between the sum of its waits and mostMs.
class IqPowerTemperature : public qxtest::VirtualTimeTest {
public:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    rig.emplace();
    monitor.emplace(&rig->bus, 0x20000, 0, 0xFFFFFFFF);
  }
  void TearDown() override {
    // The monitor map was built on the rig's bus, so it goes before the rig.
    monitor.reset();
    rig.reset();
    VirtualTimeTest::TearDown();
  }
  // Virtual milliseconds that pass during fn.
  template <class Fn>
  double elapsedMs(Fn&& fn) {
    const uint64_t before = kalsim::clock::peekNs();
    fn();
    return static_cast<double>(kalsim::clock::peekNs() - before) / 1e6;
  }
  // Divided by 1000 to give milliseconds, the unit mostMs adds up.
  static double tickMs() { return nQX9713K000::nQXAPAL000::tTimebaseEfficient::getTickSize() / 1000.0; }
  // What waits of these lengths may take at most: each lasts its time plus one tick, counted in
  // whole ticks of the efficient timebase, plus a millisecond for the accesses.
  static double mostMs(std::initializer_list<double> waits) {
    // Starts at the spare millisecond for the accesses.
    double total = 1.0;
    // Rounds each wait up on its own, as the timebase counts whole ticks per wait. With a tick of
    // 4 ms, a wait of 10 ms may take ceil(14 / 4) = 4 ticks, which is 16 ms.
    for (double ms : waits) total += std::ceil((ms + tickMs()) / tickMs()) * tickMs();
    return total;
  }

  std::optional<Rig> rig;
  std::optional<nIqTempMonitorRegMap::tIqTempMonitorRegMap> monitor;
};

// Both cards' sequences after a first power-up.
const std::vector<Write> kOutFirst = {
    {kOutClocking, 0xC},      {kOutSwitching, 0xF},     {kOutSwitching, 0xB7},    {kOutSwitching, 0xF37},
    {kOutSwitching, 0xB737},  {kOutMain, 0xC000},       {kOutMain, 0xC4000},      {kOutMain, 0x4400C},
    {kOutMain, 0xC44004},     {kOutMain, 0x4440C4},     {kOutMain, 0x444C44},
};
// A repeat starts from the shadows the first run left, so each main write is 0x444444 with one
// pulse bit added: 0x444444 | 0x8000 gives 0x44C444. In the switching register 0x8000 stays in the
// shadow, so both runs end with 0xB737 there.
const std::vector<Write> kOutAgain = {
    {kOutClocking, 0xC},      {kOutSwitching, 0xB73F},  {kOutSwitching, 0xB7B7},  {kOutSwitching, 0xBF37},
    {kOutSwitching, 0xB737},  {kOutMain, 0x44C444},     {kOutMain, 0x4C4444},     {kOutMain, 0x44444C},
    {kOutMain, 0xC44444},     {kOutMain, 0x4444C4},     {kOutMain, 0x444C44},
};
// The input card has no clocking write and two switching writes instead of four. Its six main
// writes are the same as the output card's.
const std::vector<Write> kInFirst = {
    {kInSwitching, 0xF}, {kInSwitching, 0xF7}, {kInMain, 0xC000},  {kInMain, 0xC4000},
    {kInMain, 0x4400C},  {kInMain, 0xC44004},  {kInMain, 0x4440C4}, {kInMain, 0x444C44},
};

TEST_F(IqPowerTemperature, OutputCardSequenceShadowsRepeatAndTime) {
  tStatus status;
  IqOutPowerPrimitive primitive(&rig->out.power, status);
  EXPECT_TRUE(rig->bus.log().empty());
  const double first = elapsedMs([&] { primitive.powerUp(status); });
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(rig->takeWrites(), kOutFirst);
  // Eight waits of 10 ms and two of 500 ms make 1080 ms.
  EXPECT_GE(first, 1080.0);
  EXPECT_LE(first, mostMs({10, 10, 10, 10, 10, 500, 500, 10, 10, 10}));
  // Each nibble keeps its 4 and has lost the 8 of its pulse. A pulse left in the shadow would go
  // out again with the next write of the register.
  EXPECT_EQ(rig->out.power.mainPowerControl.shadow, 0x444444u);
  EXPECT_EQ(rig->out.power.dcDcSwitchingPowerControl.shadow, 0xB737u);
  EXPECT_FALSE(rig->out.power.mainPowerControl.dirty);

  // Run again without clearing anything: the registers are written although the shadows already
  // hold the final values.
  primitive.powerUp(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(rig->takeWrites(), kOutAgain);
}

TEST_F(IqPowerTemperature, InputCardSequenceAndTime) {
  tStatus status;
  IqInPowerPrimitive primitive(&rig->in.power, status);
  const double ms = elapsedMs([&] { primitive.powerUp(status); });
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(rig->takeWrites(), kInFirst);
  // Five waits of 10 ms and two of 500 ms.
  EXPECT_GE(ms, 1050.0);
  EXPECT_LE(ms, mostMs({10, 10, 500, 500, 10, 10, 10}));
  EXPECT_EQ(rig->in.power.mainPowerControl.shadow, 0x444444u);
  EXPECT_EQ(rig->in.power.dcDcSwitchingPowerControl.shadow, 0x77u);
}

TEST_F(IqPowerTemperature, ErrorOnEntryOrOnAWriteEndsTheSequence) {
  tStatus failed;
  failed.setCode(-52010, "test", "here", 1);
  // Both are built on the failed status as well, which shows that neither construction nor powerUp
  // changes the code or touches the bus.
  IqOutPowerPrimitive out(&rig->out.power, failed);
  IqInPowerPrimitive in(&rig->in.power, failed);
  const double ms = elapsedMs([&] {
    out.powerUp(failed);
    in.powerUp(failed);
  });
  EXPECT_EQ(failed.getCode(), -52010);
  EXPECT_TRUE(rig->bus.log().empty());
  // Far below the shortest wait of 10 ms, so no wait was entered.
  EXPECT_LT(ms, 0.01);

  // The first main-rail write fails: the switching rails stay as written, no further wait.
  rig->bus.failAddress(kOutMain);
  // A new status lets the same object run, although it was built on a failed one.
  tStatus status;
  const double partial = elapsedMs([&] { out.powerUp(status); });
  EXPECT_EQ(status.getCode(), qxtest::RecordingCore::kDefaultFailure);
  // Six entries: one clocking write, four switching writes and the main write that fails, which
  // the bus logs as well.
  std::vector<Write> upToMain(kOutFirst.begin(), kOutFirst.begin() + 6);
  EXPECT_EQ(rig->takeWrites(), upToMain);
  // One wait of 10 ms after each of the five writes that succeeded.
  EXPECT_GE(partial, 50.0);
  EXPECT_LE(partial, mostMs({10, 10, 10, 10, 10}));
  // The mask picks the pulse bit of all six nibbles. Just 0x8000 is set, the one whose write
  // failed.
  EXPECT_EQ(rig->out.power.mainPowerControl.shadow & 0x888888u, 0x8000u) << "the pulse waits for a write that succeeds";
}

// The TMP112's reading word to whole degrees, through one read.
TEST_F(IqPowerTemperature, Tmp112ConvertsTowardZero) {
  struct Case {
    uint32_t t;
    int32_t degrees;
  };
  // The reading is 12-bit two's complement in sixteenths of a degree. 0x190 is 400, and 400 / 16 =
  // 25; 0xE70 is -400, so -25. 0xFFF is -1/16 and gives 0, where an arithmetic shift would give
  // -1.
  const Case cases[] = {{0x190, 25}, {0xE70, -25}, {0xFFF, 0}, {0x7FF, 127}, {0x800, -128}, {0x00F, 0}, {0x010, 1}};
  TMP112SensorPrimitive sensor(&*monitor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    // The reading sits from bit 4 up, and bit 16 marks it as valid.
    rig->bus.poke(kReading, 0x10000 | (c.t << 4));
    tStatus status;
    int32_t sum = 3, divisor = 1;
    sensor.readTemperature(2, &sum, &divisor, status);
    EXPECT_EQ(status.getCode(), 0);
    // Readings are added to what the caller's sum already holds, while the divisor is overwritten:
    // at 25 degrees the sum goes from 3 to 53 and the divisor becomes 2.
    EXPECT_EQ(sum, 3 + 2 * c.degrees);
    EXPECT_EQ(divisor, 2);
  }
}

TEST_F(IqPowerTemperature, Tmp112InitializeSetsUpOnceAndWaitsForTheEngine) {
  TMP112SensorPrimitive sensor(&*monitor);
  kalsim::clock::setReadStepNs(100000);  // the polls reach their deadline in fewer turns
  // A status of 1 means the engine is already running, so one read is enough and the set-up
  // register is left alone.
  rig->bus.poke(kEngineStatus, 1);
  tStatus status;
  sensor.initialize(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(rig->takeReads(), std::vector<uint32_t>{kEngineStatus});
  EXPECT_TRUE(rig->takeWrites().empty());

  // With the status stuck at 0, initialize writes the set-up once and then polls until its
  // deadline of one second.
  rig->bus.poke(kEngineStatus, 0);
  const double ms = elapsedMs([&] { sensor.initialize(status); });
  EXPECT_EQ(status.getCode(), -52024);
  EXPECT_EQ(rig->takeWrites(), (std::vector<Write>{{kSetup, 0x48}}));
  EXPECT_GE(ms, 1000.0);
  EXPECT_LE(ms, mostMs({1000}));
}

TEST_F(IqPowerTemperature, Tmp112ReadDeadlineAndSampleLimits) {
  TMP112SensorPrimitive sensor(&*monitor);
  kalsim::clock::setReadStepNs(100000);
  {
    // Bit 16 is clear, so the poll goes on until the deadline.
    rig->bus.poke(kReading, 0x190 << 4);  // never valid
    tStatus status;
    int32_t sum = 0, divisor = 1;
    const double ms = elapsedMs([&] { sensor.readTemperature(1, &sum, &divisor, status); });
    EXPECT_EQ(status.getCode(), -52024);
    // On a timeout the sum is set to the smallest 32-bit value, which no accepted run of samples
    // can reach.
    EXPECT_EQ(sum, static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(divisor, 1);
    EXPECT_GE(ms, 1000.0);
    EXPECT_LE(ms, mostMs({1000}));
  }
  // A count of 0 or above 49052 is refused before any read, divisor 1.
  for (uint32_t count : {0u, 49053u}) {
    SCOPED_TRACE(count);
    rig->bus.clearLog();
    tStatus status;
    // Starting values that differ from any result, to show that the sum is left alone and the
    // divisor is set to 1.
    int32_t sum = 7, divisor = 9;
    sensor.readTemperature(count, &sum, &divisor, status);
    EXPECT_EQ(status.getCode(), kTooManySamples);
    EXPECT_EQ(sum, 7);
    EXPECT_EQ(divisor, 1);
    EXPECT_TRUE(rig->bus.log().empty());
  }
  rig->bus.poke(kReading, 0x10000 | (0x7FF << 4));
  tStatus status;
  int32_t sum = 0, divisor = 1;
  sensor.readTemperature(49052, &sum, &divisor, status);
  EXPECT_EQ(status.getCode(), 0);
  // 0x7FF is just under 128 degrees, yet counts as 127 in each sample: the fraction is dropped
  // before adding, not from the total.
  EXPECT_EQ(sum, 49052 * 127);
  EXPECT_EQ(divisor, 49052);
}

TEST_F(IqPowerTemperature, Lm95071ReadingsAndLimits) {
  LM95071TemperatureSensorPrimitive sensor(&rig->out.temperature);
  struct Case {
    const char* name;
    uint16_t word;
    uint32_t count;
    int64_t code;
    int32_t sum;
    int32_t divisor;
  };
  // The word's upper 14 bits are a signed count of 1/32 degree: 0x0C80 is 3200, a quarter of it is
  // 800, and 800 / 32 = 25. The divisor is 32 times the number of samples, so three samples give
  // 2400 / 96. Both limits are inclusive: 0x4B00 is exactly 150, while 0x4B04 is one step more and
  // is refused. The divisor is then already 64 for the two samples asked for, and the sum stays 0.
  const Case cases[] = {
      {"25 degrees", 0x0C80, 1, 0, 800, 32},
      {"three samples", 0x0C80, 3, 0, 2400, 96},
      {"-40 degrees", 0xEC00, 1, 0, -1280, 32},
      {"+150 degrees", 0x4B00, 1, 0, 4800, 32},
      {"above +150", 0x4B04, 2, -52018, 0, 64},
      {"below -40", 0xEBFC, 1, -52018, 0, 32},
      {"no samples", 0x0C80, 0, kTooManySamples, 0, 1},
      {"the most samples", 0x4B00, 49052, 0, 49052 * 4800, 49052 * 32},
      {"one more", 0x0C80, 49053, kTooManySamples, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig->bus.poke(kLmReading, c.word);
    rig->bus.clearLog();
    tStatus status;
    // The divisor starts at 5, a value no case expects, so a call that left it unset would show.
    int32_t sum = 0, divisor = 5;
    sensor.readTemperature(c.count, &sum, &divisor, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(sum, c.sum);
    EXPECT_EQ(divisor, c.divisor);
    // An out-of-range reading stops the loop after it.
    if (c.code == -52018) {
      EXPECT_EQ(rig->takeReads().size(), 1u);
    }
  }
}

TEST_F(IqPowerTemperature, Lm95071InitializeAlwaysWritesTheMode) {
  LM95071TemperatureSensorPrimitive sensor(&rig->out.temperature);
  tStatus status;
  sensor.initialize(status);
  sensor.setEnabled(true, status);
  sensor.setEnabled(false, status);
  sensor.initialize(status);
  EXPECT_EQ(status.getCode(), 0);
  // Three writes for four calls. Enabling finds 0x00 already in place and writes nothing,
  // disabling writes 0xFF, and both initialize calls write 0x00 whatever the shadow holds.
  EXPECT_EQ(rig->takeWrites(), (std::vector<Write>{{kLmControl, 0x00}, {kLmControl, 0xFF}, {kLmControl, 0x00}}));
}

} // namespace
} // namespace iqtest
