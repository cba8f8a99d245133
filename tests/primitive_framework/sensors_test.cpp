// The temperature and power sensors: on the simulated board's health readings, and on a recording
// store for the power monitors' writes and the 64-bit sums.
#include <gtest/gtest.h>

#include <vector>

#include "bringup_rig.h"
#include "kalsim/kalsim.h"
#include "primitive_framework/sensor_primitives.h"
#include "support/recording_accessor.h"

namespace {

using nQXAPALS100::tStatus;
using qxtest::write32;

// kTooMany answers both a sample count over the sensor's limit and a sum that does not fit in 32
// bits; the tests tell the two apart by the count they pass.
constexpr int64_t kTooMany = -1074097810;
constexpr int64_t kBadChannel = -1074098126;
constexpr int64_t kOutOfRange = -52018;

class SensorsOnBoard : public bringup::BringUpOnBoard {
protected:
  nHealthRegMap::tHealthRegMap* health() { return &maps->getCoreBasebandEndpoint()->health; }
};

TEST_F(SensorsOnBoard, DieTemperatureSamplesAndTheSampleLimit) {
  // The code is the reading shifted right by 4, and 2048 x 20159 - 44752896 = -3467264, the sum
  // expected below. Divided by the scale of 163840 that is about -21.16 degrees.
  ASSERT_TRUE(board->healthRegisters().setReading(0x10400, 0x8000));  // code 2048
  cbak::S7XADCTemperatureSensorPrimitive xadc(&maps->getCoreBasebandEndpoint()->xadc);
  tStatus status;
  int32_t sum = 0, scale = 0;
  xadc.readTemperature(1, &sum, &scale, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(sum, -3467264);
  EXPECT_EQ(scale, 163840);
  // The scale is set, not added: it covers the two samples of this call while the sum now holds
  // three. A caller that adds up several calls has to add up the scales itself.
  xadc.readTemperature(2, &sum, &scale, status);  // added to the caller's sum
  EXPECT_EQ(sum, 3 * -3467264);
  EXPECT_EQ(scale, 2 * 163840);

  int32_t untouched = 1234, noScale = 99;
  xadc.readTemperature(57, &untouched, &noScale, status);
  EXPECT_EQ(status.getCode(), kTooMany);
  EXPECT_EQ(untouched, 1234);
  EXPECT_EQ(noScale, 99);

  tStatus none;
  // Zero samples succeed and leave the sum alone, but set the scale to 0, so a caller must not
  // divide by it unchecked.
  xadc.readTemperature(0, &untouched, &noScale, none);
  EXPECT_EQ(none.getCode(), 0);
  EXPECT_EQ(untouched, 1234);
  EXPECT_EQ(noScale, 0);
}

TEST_F(SensorsOnBoard, BoardChannelsAndTheirRanges) {
  cbak::BasecardTemperatureSensorPrimitive sensor(health());
  // Readings are signed and count 1/256 degree, and most rows sit on the edge of a range: 0x7D00
  // is 125 degrees and 0x7D01 one step above, 0xD800 is -40 and 0xD7FF one step below. Channel 3
  // still accepts 0x7F00, 127 degrees, where channel 0 stops at 125.
  const struct {
    uint32_t channel;
    uint32_t word;
    int64_t code;
  } rows[] = {{0, 0x7D00, 0},           {0, 0x7D01, kOutOfRange}, {1, 0xD800, 0},          {2, 0xD7FF, kOutOfRange},
              {3, 0x7F00, 0},           {3, 0x7F01, kOutOfRange}, {2, 0x2340, 0},          {4, 0x1000, kBadChannel}};
  const uint32_t addresses[] = {0x102C0, 0x102C4, 0x102C8, 0x102EC};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    // The row for channel 4 has no register, and the guard keeps it from indexing past the four
    // addresses.
    if (row.channel < 4) {
      ASSERT_TRUE(board->healthRegisters().setReading(addresses[row.channel], row.word));
    }
    tStatus status;
    int32_t sum = 10, scale = -1;
    sensor.readTemperature(row.channel, 3, &sum, &scale, status);
    EXPECT_EQ(status.getCode(), row.code);
    if (row.code == 0) {
      // The cast restores the sign: 0xD800 is -10240, so three samples on top of 10 give -30710.
      EXPECT_EQ(sum, 10 + 3 * static_cast<int16_t>(row.word));
      EXPECT_EQ(scale, 3 * 256);
    } else {
      EXPECT_EQ(sum, 10);  // the first sample failed: nothing added
      EXPECT_EQ(scale, -1);
    }
  }
  tStatus status;
  int32_t sum = 0, scale = 0;
  // Channel 0 still holds 0x7D01 from the rows, which would fail as out of range if it were
  // sampled. Getting kTooMany shows that the count is checked before the first sample.
  sensor.readTemperature(0, 894785, &sum, &scale, status);
  EXPECT_EQ(status.getCode(), kTooMany);
}

TEST_F(SensorsOnBoard, PowerIsTheSeventeenBitReadingTimesFifteen) {
  ASSERT_TRUE(board->healthRegisters().setReading(0x102E0, 0x1FFFF));
  cbak::PowerSensorPrimitive sensor(health(), &maps->getPrivateEndpoint()->powerMonitor);
  tStatus status;
  int32_t power = 0;
  sensor.readPowerConsumption(&power, status);
  EXPECT_EQ(power, 1966065);
  // The bits above the low 17 are set and must not count: what remains is 1, and 1 x 15 = 15. The
  // result replaces the earlier 1966065 instead of being added to it.
  ASSERT_TRUE(board->healthRegisters().setReading(0x102E0, 0xFFFE0001));
  sensor.readPowerConsumption(&power, status);
  EXPECT_EQ(power, 15);
  EXPECT_EQ(status.getCode(), 0);
  sensor.initialize(status);  // idle monitors: no wait
  EXPECT_EQ(status.getCode(), 0);
  uint32_t configuration = 0;
  ASSERT_TRUE(board->healthRegisters().written(0x25020, configuration));
  EXPECT_EQ(configuration, 0x557u);
}

// A status of 0 keeps the monitors from ever reporting idle, so initialize can only end by running
// out of time.
class BusyMonitors : public SensorsOnBoard {
  void configure(board::BoardConfig& c) override { c.health.powerMonitorStatus = 0; }
};

TEST_F(BusyMonitors, TimeOutAfterTheirLimit) {
  cbak::PowerSensorPrimitive sensor(health(), &maps->getPrivateEndpoint()->powerMonitor);
  tStatus status;
  const uint64_t start = kalsim::clock::peekNs();
  sensor.initialize(status);
  EXPECT_EQ(status.getCode(), -52007);
  // The wait is measured on the simulated clock and must last at least 1,000,000,000 ns, one
  // second.
  EXPECT_GE(kalsim::clock::peekNs() - start, 1000000000u);
  uint32_t configuration = 0;
  ASSERT_TRUE(board->healthRegisters().written(0x25020, configuration));
  EXPECT_EQ(configuration, 0u);  // nothing written before the monitors were idle
}

// The maps on a recording store: every write the set-up makes, and sums near the 32-bit limits.
class SensorsOnStore : public qxtest::VirtualTimeTest {
protected:
  // Declared first so that it is built before the maps that take its address, and destroyed after
  // them.
  qxtest::RecordingAccessor store;
  // The second argument is each map's base, so the addresses poked below are base plus offset:
  // 0x2C for channel 3, 0x400 for the die temperature, 0x1004 for the monitors' status.
  nHealthRegMap::tHealthRegMap health{&store, 0, 0, 0xFFFFFFFF};
  nPowerMonitorRegMap::tPowerMonitorRegMap monitors{&store, 0x1000, 0, 0xFFFFFFFF};
  nS7XADCRegMap::tS7XADCRegMap xadc{&store, 0x400, 0, 0xFFFFFFFF};
};

TEST_F(SensorsOnStore, MonitorsAreConfiguredOnceAndLeftAloneWhenConfigured) {
  store.poke(0x1004, 1);  // idle
  cbak::PowerSensorPrimitive sensor(&health, &monitors);
  tStatus status;
  sensor.initialize(status);
  EXPECT_EQ(status.getCode(), 0);
  // Two register pairs 0x20 apart get the same two values. Comparing whole vectors also fails on
  // an extra, missing or reordered write.
  EXPECT_EQ(store.writes(), (std::vector<qxtest::Access>{write32(0x1020, 0x557), write32(0x1034, 0xD554),
                                                          write32(0x1040, 0x557), write32(0x1054, 0xD554)}));
  store.clearLog();
  sensor.initialize(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(store.writes().empty());
  EXPECT_EQ(store.reads().size(), 5u);  // the idle checks only
}

TEST_F(SensorsOnStore, SumsAreAddedInSixtyFourBitsAndRefusedOutsideThirtyTwo) {
  // 56 samples of XADC code 0, within the sample limit, sum below -2^31.
  cbak::S7XADCTemperatureSensorPrimitive die(&xadc);
  tStatus status;
  int32_t sum = 5, scale = 7;
  // Nothing was poked at 0x400, so each sample adds -44752896; 56 of them make -2506162176, below
  // -2147483648. Unlike a failed read, a sum that does not fit leaves the caller's sum as it was.
  die.readTemperature(56, &sum, &scale, status);
  EXPECT_EQ(status.getCode(), kTooMany);
  EXPECT_EQ(sum, 5);
  EXPECT_EQ(scale, 7);

  // Channel 3 at 127 degrees: 66,052 samples fit 32 bits, 66,053 do not.
  store.poke(0x2C, 0x7F00);
  cbak::BasecardTemperatureSensorPrimitive board(&health);
  tStatus fits;
  sum = 0;
  // 66052 x 32512 = 2147482624, which is 1023 short of the limit, so one more sample of 32512 goes
  // over it.
  board.readTemperature(3, 66052, &sum, &scale, fits);
  EXPECT_EQ(fits.getCode(), 0);
  EXPECT_EQ(sum, 66052 * 0x7F00);
  EXPECT_EQ(scale, 66052 * 256);
  tStatus over;
  sum = 0;
  scale = 7;
  board.readTemperature(3, 66053, &sum, &scale, over);
  EXPECT_EQ(over.getCode(), kTooMany);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(scale, 7);
  // A caller's sum near the limit counts too.
  tStatus near;
  // Adding one sample of 0x7F00 to this start gives 2147483648, one more than an int32_t holds.
  sum = 2147483647 - 0x7F00 + 1;
  board.readTemperature(3, 1, &sum, &scale, near);
  EXPECT_EQ(near.getCode(), kTooMany);
}

// The die temperature's code is bits 4-15 of the word: the bits around it change nothing.
TEST_F(SensorsOnStore, DieTemperatureTakesBitsFourToFifteenOnly) {
  struct Case {
    uint32_t word;
    int32_t sum;  // code x 20159 - 44752896
  };
  const Case cases[] = {
      {0x00009770, 4092361},   // code 0x977, 24.98 degrees
      {0x00019770, 4092361},   // bit 16 set
      {0xFFFF9770, 4092361},   // bits 16-31 set
      {0xFFFFFFFF, 37798209},  // code 0xFFF, the low bits set too
      {0xFFFF0000, -44752896}, // code 0
  };
  cbak::S7XADCTemperatureSensorPrimitive die(&xadc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    store.poke(0x400, c.word);
    tStatus status;
    int32_t sum = 0, scale = 0;
    die.readTemperature(1, &sum, &scale, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(sum, c.sum);
    EXPECT_EQ(scale, 163840);
  }
}

TEST_F(SensorsOnStore, AFailedSampleKeepsTheSamplesBefore) {
  cbak::BasecardTemperatureSensorPrimitive board(&health);
  store.poke(0x0, 0x100);
  // Each sample is one read, so the third sample fails after two have been added: 1 + 2 x 256 =
  // 513. The scale is stored only when all samples succeed, so a caller that sees a failure holds
  // a partial sum without a matching scale.
  store.failNth(3);
  tStatus status;
  int32_t sum = 1, scale = 9;
  board.readTemperature(0, 5, &sum, &scale, status);
  EXPECT_EQ(status.getCode(), qxtest::RecordingCore::kDefaultFailure);
  EXPECT_EQ(sum, 1 + 2 * 0x100);
  EXPECT_EQ(scale, 9);
}

} // namespace
