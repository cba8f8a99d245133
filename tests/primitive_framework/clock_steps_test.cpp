// The basecard clock's programming steps, traced on a recording accessor with the default clock
// plan: every word of each step in order, forced and unforced, partial rows keeping other bits,
// and the codes of the steps that refuse.
#include <gtest/gtest.h>

#include <vector>

#include "clock_rig.h"

namespace {

using namespace clockrig;
using qxtest::Access;
using qxtest::read32;
using qxtest::write32;
using Accesses = std::vector<Access>;

using ClockSteps = ClockOnRecorder;

const Accesses kLmkBase = {
    lmkW(0x002, 0x00), lmkW(0x000, 0x10), lmkW(0x171, 0xAA), lmkW(0x172, 0x02), lmkW(0x17C, 0x15),
    lmkW(0x17D, 0x33), lmkW(0x148, 0x33), lmkR(0x005, 0x06), lmkR(0x004, 0x00), lmkR(0x006, 0x07),
    lmkW(0x149, 0x42), lmkW(0x147, 0x82), lmkW(0x146, 0x19), lmkW(0x14D, 0x00), lmkW(0x14E, 0xC0),
    lmkW(0x14F, 0x7F), lmkW(0x141, 0x00), lmkW(0x142, 0x00), lmkW(0x14B, 0x16), lmkW(0x14C, 0x00),
    lmkW(0x150, 0x03), lmkW(0x152, 0x00), lmkW(0x151, 0x02), lmkW(0x15C, 0x20), lmkW(0x15D, 0x00),
    lmkW(0x15F, 0x0B), lmkW(0x16A, 0x20), lmkW(0x16B, 0x00), lmkW(0x16E, 0x13), lmkW(0x16C, 0x00),
    lmkW(0x16D, 0x00), lmkW(0x163, 0x00), lmkW(0x164, 0x00), lmkW(0x165, 0x05), lmkW(0x13F, 0x05),
    lmkW(0x140, 0x6A), lmkR(0x140, 0x6A), lmkW(0x14A, 0x02), lmkW(0x143, 0x91), lmkW(0x145, 0x7F),
    lmkW(0x156, 0x01), lmkW(0x13C, 0x00), lmkW(0x13D, 0x08), lmkW(0x13E, 0x03), lmkW(0x139, 0x00),
    lmkW(0x138, 0x57),
};

TEST_F(ClockSteps, LmkBaseWritesItsRowsOnceForcedAndNothingUnforcedWhenUnchanged) {
  tStatus status;
  clock->programLmkBase(true, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(bus().log(), kLmkBase);
  // Forced again: every row again, though every shadow holds its value.
  bus().clearLog();
  clock->programLmkBase(true, status);
  EXPECT_EQ(bus().log(), kLmkBase);
  // Unforced: only the reads.
  bus().clearLog();
  clock->programLmkBase(false, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(bus().writes().empty());
  EXPECT_EQ(bus().reads().size(), 4u);
}

TEST_F(ClockSteps, PartialLmkRowsKeepTheOtherBits) {
  for (uint32_t chip = 0; chip < 0x184; ++chip) {
    if (chip < 4 || chip > 6) bus().poke(kLmk + 4 * chip, 0xFF);
  }
    tStatus status;
  maps().lmk.refreshRegMap(status);
  bus().clearLog();
  clock->programLmkBase(true, status);
  ASSERT_EQ(status.getCode(), 0);
  struct Row {
    uint32_t chip;
    uint32_t word;
  };
  const Row rows[] = {{0x002, 0xFE}, {0x000, 0x7F}, {0x148, 0xF3}, {0x149, 0xC2}, {0x146, 0xD9}, {0x14D, 0xC0},
                      {0x142, 0xF0}, {0x150, 0xE3}, {0x151, 0xC2}, {0x15C, 0xE0}, {0x16A, 0xA0}, {0x16C, 0xC0},
                      {0x16D, 0x08}, {0x163, 0xFC}, {0x13F, 0xE5}, {0x14A, 0xC2}, {0x13C, 0xE0}, {0x13E, 0xFF},
                      {0x139, 0xFC}, {0x138, 0xD7},
                      // whole rows take their value
                      {0x171, 0xAA}, {0x14E, 0xC0}, {0x140, 0x6A}, {0x143, 0x91}};
  for (const Row& row : rows) {
    EXPECT_EQ(bus().peek(kLmk + 4 * row.chip), row.word) << std::hex << row.chip;
  }
  EXPECT_EQ(bus().writes().size(), 42u);
}

TEST_F(ClockSteps, IdentityMismatchStopsAfterSevenWrites) {
  struct Case {
    uint32_t chip;
    uint64_t value;
  };
  for (const Case c : {Case{0x005, 0x07}, Case{0x004, 0x01}, Case{0x006, 0x08}}) {
    reset();
    bus().poke(kLmk + 4 * c.chip, c.value);
    bus().clearLog();
    tStatus status;
    clock->programLmkBase(true, status);
    EXPECT_EQ(status.getCode(), -52024) << std::hex << c.chip;
    EXPECT_EQ(bus().writes(), Accesses(kLmkBase.begin(), kLmkBase.begin() + 7));
  }
}

TEST_F(ClockSteps, PllsAndTheirOscInCode) {
  tStatus status;
  clock->programPll1(true, status);
  clock->programPll2(true, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(bus().log(), (Accesses{write32(kClocking + 0x10, 0x1), write32(kClocking + 0x14, 0x2), lmkW(0x15E, 0x00),
                                 lmkW(0x15B, 0xDE), lmkW(0x159, 0x00), lmkW(0x15A, 0x0A), lmkW(0x173, 0x00),
                                 lmkW(0x162, 0x46), lmkW(0x169, 0x59), lmkW(0x166, 0x00), lmkW(0x167, 0x00),
                                 lmkW(0x168, 0x19), lmkW(0x160, 0x00), lmkW(0x161, 0x02)}));

  struct Code {
    uint32_t hz;
    uint32_t code;
    int64_t status;
  };
  const Code codes[] = {{63000000, 0, 0},   {63000001, 1, 0},  {127000000, 1, 0},           {127000001, 2, 0},
                        {255000000, 2, 0},  {255000001, 4, 0}, {500000000, 4, 0},           {500000001, 4, -1074097810},
                        {0, 0, 0}};
  for (const Code& c : codes) {
    tStatus s;
    EXPECT_EQ(cbak::BasecardClockPrimitive::oscInFrequencyCode(c.hz, s), c.code) << c.hz;
    EXPECT_EQ(s.getCode(), c.status) << c.hz;
  }
  // Too high an OSCin: nothing after the power-down row.
  cbak::BasecardClockConfiguration fast = defaultConfiguration();
  fast.oscInFrequencyHz = 500000001;
  reset(fast);
  bus().clearLog();
  tStatus refused;
  clock->programPll2(true, refused);
  EXPECT_EQ(refused.getCode(), -1074097810);
  EXPECT_EQ(bus().log(), (Accesses{lmkW(0x173, 0x00)}));
}

TEST_F(ClockSteps, OutputsWriteTheSysrefDividerThenTheSevenPairsWithout0x118) {
  const uint32_t pairs[7][8] = {
      {0x70, 0x55, 0x55, 0x01, 0x22, 0x00, 0x71, 0x11}, {0x62, 0x55, 0x55, 0x01, 0x27, 0x00, 0x31, 0x75},
      {0x79, 0x55, 0x55, 0x00, 0x02, 0x00, 0xF0, 0xEE}, {0x00, 0x55, 0x55, 0x01, 0x02, 0x00, 0x31, 0x11},
      {0x62, 0x55, 0x55, 0x01, 0x22, 0x00, 0x31, 0x55}, {0x70, 0x55, 0x55, 0x01, 0x02, 0x00, 0x31, 0x00},
      {0x70, 0x55, 0x55, 0x00, 0x02, 0x00, 0xF1, 0x8E}};
  Accesses expected = {lmkW(0x13A, 0x00), lmkW(0x13B, 0xFA)};
  for (uint32_t k = 0; k < 7; ++k) {
    for (uint32_t j = 0; j < 8; ++j) {
      if (k == 3 && j == 0) continue;
      expected.push_back(lmkW(0x100 + 8 * k + j, pairs[k][j]));
    }
  }
  tStatus status;
  clock->programOutputs(true, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(bus().log(), expected);
  // The chip's 0x118 stays what it was.
  bus().poke(kLmk + 4 * 0x118, 0x5A);
  bus().clearLog();
  clock->programOutputs(true, status);
  EXPECT_EQ(bus().log(), expected);
  EXPECT_EQ(bus().peek(kLmk + 4 * 0x118), 0x5Au);
}

TEST_F(ClockSteps, LockDetectorAndAuxiliaryDacWords) {
  tStatus status;
  clock->programLockDetector(true, status);
  clock->configureAuxDac(true, status);
  clock->writeAuxDacOutput(false, 0, true, status);
  clock->writeAuxDacOutput(true, 2048, true, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(bus().log(), (Accesses{write32(kClocking + 0x18, 0x511), write32(kAuxDac + 0x8, 0x00100003),
                                 write32(kAuxDac + 0x8, 0x00180001), write32(kAuxDac + 0x0, 0x00100000),
                                 write32(kAuxDac + 0x4, 0x00118000)}));
  // Unforced and unchanged: nothing; a new code: the one output.
  bus().clearLog();
  clock->writeAuxDacOutput(true, 2048, false, status);
  EXPECT_TRUE(bus().log().empty());
  clock->writeAuxDacOutput(true, 3000, false, status);
  EXPECT_EQ(bus().log(), (Accesses{write32(kAuxDac + 0x4, 0x0011BB80)}));
}

TEST_F(ClockSteps, SyncDividersThenSyncOutputsForcedAndUnforced) {
  const Accesses dividers = {lmkW(0x144, 0xFF), lmkW(0x143, 0x51), lmkW(0x139, 0x01), lmkW(0x144, 0x7F),
                             lmkW(0x143, 0x71), lmkR(0x143, 0x71), lmkW(0x143, 0x51), lmkW(0x144, 0xFF)};
  const auto outputs = [](uint32_t mask) {
    return Accesses{lmkW(0x143, 0x52),
                    lmkW(0x139, 0x02),
                    lmkW(0x13E, 0x00),
                    lmkW(0x144, mask),
                    write32(kLmkSyncControl, 0x80060007),
                    read32(kLmkSyncControl, 0x80060007),
                    write32(kLmkSyncControl, 0xC0060007),
                    read32(kLmkSyncControl, 0xC0060007),
                    lmkW(0x144, 0xFF)};
  };
  for (const bool force : {true, false}) {
    reset();
    tStatus status;
    clock->syncDividers(status);
    EXPECT_EQ(bus().log(), dividers);
    bus().clearLog();
    bus().poke(kLmkSyncControl, 0);
    clock->syncOutputs(force, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(bus().log(), outputs(force ? 0x80 : 0xDE)) << force;
    // The SYNC request never stays in the shadow.
    EXPECT_EQ(maps().jesd.lmkSyncControl.pending, 0u);
  }
}

TEST_F(ClockSteps, LockFpgaClockingNineStepsAndItsUnforcedEarlyExit) {
  tStatus status;
  clock->lockFpgaClocking(true, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(bus().log(), (Accesses{read32(kClockingStatus, 0x00060006), write32(kFpgaClockingControl, 0x10),
                                 write32(kFpgaClockingControl, 0x101), write32(kFpgaClockingControl, 0x202),
                                 read32(kFpgaClockingControl, 0x202), write32(kFpgaClockingControl, 0x20),
                                 write32(kClockingStatus, 0x00070006), read32(kClockingStatus, 0x00070006)}));
  bus().clearLog();
  clock->lockFpgaClocking(false, status);
  EXPECT_EQ(bus().log(), (Accesses{read32(kClockingStatus, 0x00070006)}));
  // Bit 17 missing afterwards: the clocks did not lock.
  for (const uint64_t word : {0x00000006ull, 0x00040004ull}) {
    reset();
    bus().poke(kClockingStatus, word);
    tStatus unlocked;
    clock->lockFpgaClocking(false, unlocked);
    if (word == 0x00000006) {
      // The re-arm writes 1s, which the recorder keeps: bit 17 reads back set.
      EXPECT_EQ(unlocked.getCode(), 0);
    } else {
      EXPECT_EQ(unlocked.getCode(), -1074097950);
    }
  }
}

TEST_F(ClockSteps, ClearLockLostPulsesBothLmkFlagsAndLeavesTheStatusFlagsDirty) {
  tStatus status;
  clock->clearLockLost(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(bus().log(), (Accesses{lmkW(0x182, 1), lmkW(0x183, 1), lmkW(0x182, 0), lmkW(0x183, 0),
                                 write32(kClockingStatus, 0x00070000)}));
  EXPECT_EQ(maps().core.clockingStatus.getRegister() & 0x70000u, 0u);
  EXPECT_TRUE(maps().core.clockingStatus.dirty);
}

TEST_F(ClockSteps, ReferenceStepsCodesAndWhatTheyWrite) {
  struct Case {
    const char* name;
    Settings settings;
    int64_t code;
    Accesses log;
  };
  const Case cases[] = {
      {"Onboard", {0, 2048, 0}, 0,
       {write32(kClocking + 0x4, 0x14), write32(kClocking + 0x10, 0x210), lmkW(0x153, 0x00), lmkW(0x154, 0x01)}},
      {"RefIn 100 MHz", {1, 0, 100000000}, 0,
       {write32(kClocking + 0x4, 0x11), write32(kClocking + 0x10, 0x220), lmkW(0x153, 0x00), lmkW(0x154, 0x0A)}},
      {"RefIn 10 MHz", {1, 0, 10000000}, 0,
       {write32(kClocking + 0x4, 0x11), write32(kClocking + 0x10, 0x220), lmkW(0x153, 0x00), lmkW(0x154, 0x01)}},
      {"Pxi", {2, 0, 0}, 0,
       {write32(kClocking + 0x4, 0x12), write32(kClocking + 0x10, 0x120), lmkW(0x153, 0x00), lmkW(0x154, 0x0A)}},
      // The divider refuses only after the other two steps wrote.
      {"RefIn 20 MHz", {1, 0, 20000000}, -1074097882,
       {write32(kClocking + 0x4, 0x11), write32(kClocking + 0x10, 0x220)}},
      {"source 3", {3, 0, 10000000}, -1074098126, {}},
  };
  for (const Case& c : cases) {
    reset();
    bus().clearLog();
    tStatus status;
    clock->selectReference(c.settings, true, status);
    clock->setOscillatorPower(c.settings, true, status);
    clock->programReferenceDivider(c.settings, true, status);
    EXPECT_EQ(status.getCode(), c.code) << c.name;
    EXPECT_EQ(bus().log(), c.log) << c.name;
    // The strobe never stays in the shadow.
    EXPECT_EQ(maps().cpld.clockingControl.referenceClockSelect.getRegister() & 0x10u, 0u) << c.name;
  }
  // The divider alone at 20 MHz writes nothing; the selection is written on every call.
  reset();
  bus().clearLog();
  tStatus refused;
  clock->programReferenceDivider({1, 0, 20000000}, true, refused);
  EXPECT_EQ(refused.getCode(), -1074097882);
  EXPECT_TRUE(bus().log().empty());
  tStatus again;
  clock->selectReference({0, 0, 0}, false, again);
  clock->selectReference({0, 0, 0}, false, again);
  EXPECT_EQ(bus().log(), (Accesses{write32(kClocking + 0x4, 0x14), write32(kClocking + 0x4, 0x14)}));
}

TEST_F(ClockSteps, DefaultPlanAndItsOutputPairs) {
  const cbak::BasecardClockConfiguration c = defaultConfiguration();
  EXPECT_EQ(c.extendedSettling, 0);
  EXPECT_EQ(c.oscInFrequencyHz, 100000000u);
  EXPECT_EQ(c.vcoFrequencyHz, 2500000000u);
  EXPECT_EQ(c.sysrefDivider, 250);
  EXPECT_EQ(c.pll1PhaseDetectorHz, 10000000u);
  EXPECT_EQ(c.pll2PhaseDetectorHz, 50000000u);
  EXPECT_EQ(c.calDacOutput, 1);
  EXPECT_EQ(c.lmkSyncFieldLow, 7);
  EXPECT_EQ(c.lmkSyncFieldHigh, 6);
  for (const auto& pair : c.outputPairs) {
    EXPECT_EQ(pair.digitalDelayHighCount, 5);
    EXPECT_EQ(pair.digitalDelayLowCount, 5);
    EXPECT_EQ(pair.inputDriveLevel, 1);
    EXPECT_EQ(pair.outputDriveLevel, 1);
  }
  EXPECT_EQ(c.outputPairs[2].dclkDivider, 25);
  EXPECT_EQ(c.outputPairs[6].sdclkInvert, 1);
}

} // namespace

namespace {

using namespace clockrig;

// What the warm path reads back: the selection, the calibration DAC output, the reference divider.
TEST_F(ClockOnRecorder, WarmReinitializeRebuildsTheReferenceFromTheHardware) {
  struct Case {
    uint32_t selection;
    uint32_t dacOutput1;
    uint32_t rMsb;
    uint32_t rLsb;
    int64_t code;
    Settings rebuilt;
  };
  const Case cases[] = {
      {0x4, 0x00118000, 0x00, 0x01, 0, {0, 2048, 10000000}},
      {0x1, 0x0011BB80, 0x00, 0x0A, 0, {1, 3000, 100000000}},
      {0x302, 0x00110000, 0x00, 0x0A, 0, {2, 0, 100000000}},
      // 429 x 10 MHz still fits; 430 and the chip's largest R (16,383) saturate.
      {0x1, 0x00118000, 0x01, 0xAD, 0, {1, 2048, 4290000000u}},
      {0x1, 0x00118000, 0x01, 0xAE, 0, {1, 2048, 0xFFFFFFFFu}},
      {0x1, 0x00118000, 0xFF, 0xFF, 0, {1, 2048, 0xFFFFFFFFu}},
      // An unknown selection: Onboard, and the reads after the error leave the shadows' values.
      {0x0, 0x00118000, 0x00, 0x01, -1074098126, {0, 0, 0}},
      {0x8, 0x00118000, 0x00, 0x01, -1074098126, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    reset();
    bus().poke(kClocking + 0x4, c.selection);
    bus().poke(kAuxDac + 0x4, c.dacOutput1);
    bus().poke(kAuxDac + 0x0, 0x00100FF0);
    bus().poke(kLmk + 4 * 0x153, c.rMsb);
    bus().poke(kLmk + 4 * 0x154, c.rLsb);
    tStatus status;
    clock->reinitialize(status);
    EXPECT_EQ(status.getCode(), c.code) << c.selection;
    const Settings& got = clock->appliedSettings();
    EXPECT_EQ(got.source, c.rebuilt.source) << c.selection;
    EXPECT_EQ(got.calDac, c.rebuilt.calDac) << c.selection;
    EXPECT_EQ(got.freq, c.rebuilt.freq) << c.selection;
    EXPECT_TRUE(clock->referencePolicy().getCoercedSettings() == got);
    EXPECT_FALSE(clock->applied());
    // Only a good selection goes on to program the outputs.
    EXPECT_EQ(bus().writes().empty(), c.code != 0);
  }
}

// Each step does nothing once the status holds an error.
TEST_F(ClockOnRecorder, StepsDoNothingAfterAnError) {
  tStatus error;
  error.setCode(-1, "test", "test", 1);
  clock->initialize(error);
  clock->reinitialize(error);
  clock->clearLockLost(error);
  clock->syncDividers(error);
  clock->syncOutputs(true, error);
  clock->lockFpgaClocking(true, error);
  clock->applyReferenceSettings(false, true, error);
  EXPECT_TRUE(bus().log().empty());
  EXPECT_EQ(error.getCode(), -1);
}

// A failed write stops its step: nothing after it.
TEST_F(ClockOnRecorder, AFailedWriteStopsTheStep) {
  bus().failAddress(kLmk + 4 * 0x13B);
  tStatus status;
  clock->programOutputs(true, status);
  EXPECT_EQ(status.getCode(), qxtest::RecordingCore::kDefaultFailure);
  EXPECT_EQ(bus().log().size(), 2u);
}

} // namespace

namespace {

using namespace clockrig;

// A failed write leaves the export's applied value, committed setting and commit flag as they were.
TEST_F(ClockOnRecorder, AReferenceOutputWriteThatFailsCommitsNothing) {
  tStatus status;
  cbak::ReferenceClockOutputEnablePrimitive outputs(maps().cpld, reservations.manager, status);
  outputs.initialize(status);
  ASSERT_EQ(status.getCode(), 0);
  outputs.BasecardConfigV1_setReferenceClockOutputEnable(2, {5}, true, status);
  reservation_ReservationDirtiness dirtiness = 0;
  rfkyoreserve::ReservationClientID holder{};
  outputs.refOutPolicy().reserve({5}, dirtiness, holder, status);
  bus().failAddress(kClocking + 0x8);
  tStatus failed;
  outputs.ConfigV1_sendMessage(2, messageType(1), failed);
  EXPECT_EQ(failed.getCode(), qxtest::RecordingCore::kDefaultFailure);
  EXPECT_TRUE(outputs.refOutPolicy().areSettingsUncommitted());
  EXPECT_FALSE(outputs.refOutPolicy().getCommittedSettings());
  // The next commit tries again.
  bus().clearFailAddress(kClocking + 0x8);
  bus().clearLog();
  tStatus again;
  outputs.ConfigV1_sendMessage(2, messageType(1), again);
  EXPECT_EQ(again.getCode(), 0);
  EXPECT_EQ(bus().writes(), (std::vector<qxtest::Access>{qxtest::write32(kClocking + 0x8, 0x1)}));
  EXPECT_TRUE(outputs.refOutPolicy().getCommittedSettings());
  EXPECT_FALSE(outputs.refOutPolicy().areSettingsUncommitted());
}

// A commit whose divider write fails after the selection switched: the old settings stay applied
// and the next commit reprograms what differs.
TEST_F(ClockOnRecorder, AFailedClockCommitKeepsTheAppliedSettings) {
  tStatus status;
  clock->initialize(status);
  ASSERT_EQ(status.getCode(), 0);
  deploy({1, 2048, 100000000});
  bus().failAddress(kLmk + 4 * 0x154);
  EXPECT_EQ(send(1), qxtest::RecordingCore::kDefaultFailure);
  EXPECT_TRUE(clock->appliedSettings() == (Settings{0, 2048, 0}));
  EXPECT_TRUE(clock->referencePolicy().areSettingsUncommitted());
  bus().clearFailAddress(kLmk + 4 * 0x154);
  bus().clearLog();
  EXPECT_EQ(send(1), 0);
  EXPECT_EQ(bus().writes(), (std::vector<qxtest::Access>{qxtest::write32(kClocking + 0x4, 0x11), lmkW(0x154, 0x0A)}));
  EXPECT_TRUE(clock->appliedSettings() == (Settings{1, 2048, 100000000}));
}

} // namespace

namespace {

// What the clock applied follows the places of the register records: a commit from a compile's
// place that reached the card is the hardware's too, and a direct commit between the compile's open
// and its own commit leaves the compile's record as it was. Either way the next direct commit of the
// hardware's earlier settings writes them (oscillator power and reference divider included).
TEST_F(ClockOnRecorder, ACommitFromACompilesPlaceKeepsTheHardwaresRecordWhatTheCardHolds) {
  const Settings one{0, 2048, 0};
  const Settings two{1, 2048, 100000000};
  tStatus status;
  clock->initialize(status);
  ASSERT_EQ(status.getCode(), 0);
  auto words = [this] {
    return std::vector<uint64_t>{bus().peek(kClocking + 0x4), bus().peek(kLmk + 4 * 0x153),
                                 bus().peek(kLmk + 4 * 0x154)};
  };
  for (const bool directBetween : {false, true}) {
    SCOPED_TRACE(directBetween ? "a direct commit between the compile's open and its own" : "the compile commits");
    arm::places::tBook book;
    deploy(one);
    ASSERT_EQ(send(1), 0);
    const std::vector<uint64_t> held = words();
    ASSERT_TRUE(book.open(1));
    if (directBetween) {
      deploy(two);
      ASSERT_EQ(send(1), 0);
      ASSERT_NE(words(), held);
      book.moveTo(1);
      deploy(one);
      ASSERT_EQ(send(1), 0);
    } else {
      book.moveTo(1);
      deploy(two);
      ASSERT_EQ(send(1), 0);
      ASSERT_NE(words(), held) << "the compile's commit did not reach the card";
    }
    book.moveTo(arm::places::kHardware);
    deploy(one);
    ASSERT_EQ(send(1), 0);
    EXPECT_EQ(words(), held) << "the direct commit was skipped as unchanged";
    book.close(1);
  }
}

// A commit from a compile's place writes what differs from that place's records only: after a direct
// commit between the compile's open and its own, the compile's commit that reached the card wrote
// part of its settings, the rest of the card holding the direct commit's. The hardware's record
// does not take the compile's settings as the card's, and the next direct commit of them writes
// them whole.
TEST_F(ClockOnRecorder, ACommitFromACompilesPlaceThatWrotePartOfItsSettingsLeavesTheRestToTheNextDirectCommit) {
  const Settings one{0, 2048, 0};
  const Settings two{1, 2048, 100000000};
  const Settings three{0, 1000, 0};
  tStatus status;
  clock->initialize(status);
  ASSERT_EQ(status.getCode(), 0);
  auto words = [this] {
    return std::vector<uint64_t>{bus().peek(kClocking + 0x4), bus().peek(kLmk + 4 * 0x153),
                                 bus().peek(kLmk + 4 * 0x154)};
  };
  arm::places::tBook book;
  deploy(one);
  ASSERT_EQ(send(1), 0);
  const std::vector<uint64_t> held = words();
  ASSERT_TRUE(book.open(1));
  deploy(two);
  ASSERT_EQ(send(1), 0);
  ASSERT_NE(words(), held);
  book.moveTo(1);
  deploy(three);
  ASSERT_EQ(send(1), 0);
  book.moveTo(arm::places::kHardware);
  deploy(three);
  ASSERT_EQ(send(1), 0);
  EXPECT_EQ(words(), held) << "the direct commit was skipped as unchanged";
  book.close(1);
}

// The same for what the reference output's export last wrote.
TEST_F(ClockOnRecorder, AnExportCommitFromACompilesPlaceKeepsTheHardwaresRecordWhatTheCardHolds) {
  tStatus status;
  cbak::ReferenceClockOutputEnablePrimitive outputs(maps().cpld, reservations.manager, status);
  outputs.initialize(status);
  ASSERT_EQ(status.getCode(), 0);
  auto commit = [&](bool enable) {
    tStatus sent;
    outputs.BasecardConfigV1_setReferenceClockOutputEnable(2, {5}, enable, sent);
    reservation_ReservationDirtiness dirtiness = 0;
    rfkyoreserve::ReservationClientID holder{};
    outputs.refOutPolicy().reserve({5}, dirtiness, holder, sent);
    outputs.ConfigV1_sendMessage(2, messageType(1), sent);
    return sent.getCode();
  };
  auto word = [this] { return bus().peek(kClocking + 0x8); };
  for (const bool directBetween : {false, true}) {
    SCOPED_TRACE(directBetween ? "a direct commit between the compile's open and its own" : "the compile commits");
    arm::places::tBook book;
    ASSERT_EQ(commit(true), 0);
    const uint64_t held = word();
    ASSERT_TRUE(book.open(1));
    if (directBetween) {
      ASSERT_EQ(commit(false), 0);
      ASSERT_NE(word(), held);
      book.moveTo(1);
      ASSERT_EQ(commit(true), 0);
    } else {
      book.moveTo(1);
      ASSERT_EQ(commit(false), 0);
      ASSERT_NE(word(), held) << "the compile's commit did not reach the card";
    }
    book.moveTo(arm::places::kHardware);
    ASSERT_EQ(commit(true), 0);
    EXPECT_EQ(word(), held) << "the direct commit was skipped as unchanged";
    book.close(1);
  }
}

} // namespace
