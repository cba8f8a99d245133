// Calibration DSP command controls of both layouts, their resources and sessions: what each
// request writes (register, bits, pulses sent once), the capability traits, the shift-count
// limits and the layout-specific refusals.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "dsp_kernels/caldsp/resources.h"
#include "dsp_rig.h"
#include "platform/status/status_codes.h"
#include "register_access/ifw/ifw_codes.h"
#include "support/platform_fixture.h"

namespace {

using namespace dsptest;
namespace codes = nQX9713K000::nQXAPAL000;
using namespace caldspk;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>;

// Drives calibration command controls over a simulated FPGA and compares the register writes,
// reads and status codes they cause with literal expectations. The single-block tests call at(),
// which builds a fresh rig around one block and clears the recording, then construct a control on
// the returned context and collect its writes with take(). The last test goes through resources
// and sessions instead, over a tree that holds both layouts. Calls expected to fail mostly get a
// status of their own, because an error left in a shared status would stop the calls after it.
// Offsets in the single-block tests count from this base.
constexpr uint64_t kCaldspBase = 0x200;

// Version 2 capability register 0: flags in bits 0-2, capabilities A (8-15) and B (16-23), the
// most shifts (24-31), the parameter A limit (32-63).
uint64_t capabilitiesV2(uint64_t maxShifts, uint64_t flags = 0x5) {
  // With maxShifts 6 and the default flags the word is 0x123406B2A105. The default 0x5 sets flag
  // bits 0 and 2 and leaves bit 1 clear. maxShifts is not masked, so a value above 0xFF would run
  // into the parameter A limit.
  return flags | (0xA1ull << 8) | (0xB2ull << 16) | (maxShifts << 24) | (0x1234ull << 32);
}

// The values are distinct so that an expected write shows which field it came from: version 1
// sends parameterA, version 2 sends parameterAWide.
MeasurementSettings measurement(uint8_t count) {
  MeasurementSettings m{};
  // The whole array is filled whatever the count, so a refused count is refused for the count
  // alone and not for missing shifts.
  for (uint64_t i = 0; i < kMaxFrequencyShifts; ++i) m.frequencyShifts[i] = 0x100 + i;
  m.frequencyShiftCount = count;
  m.parameterA = 0xBEEF;
  m.parameterAWide = 0x89ABCDEF;
  m.parameterB = 0x42;
  m.flagC = true;
  return m;
}

// Holds one rig at a time. Each call of at() replaces it, so contexts and controls obtained
// earlier must not be used afterwards.
class CalDspTest : public qxtest::VirtualTimeTest {
protected:
  // A calibration element of the layout's UID (version 2/2 for 1681, 1/1 for 1682 unless told).
  const qxifw::ContextInterface& at(uint16_t uid, Presets registers, uint16_t version = 0) {
    Element e = block(uid, kCaldspBase, std::move(registers));
    e.registerCount = 0x80;
    // Version 0 means "the layout's default", so a test cannot ask for a block of version 0. Both
    // version fields get the same number.
    e.version = e.oldestCompatibleVersion = version != 0 ? version : (uid == 1681 ? 2 : 1);
    return alone(rig, e);
  }
  // Also clears the recording, reads included, so successive calls return only what happened in
  // between.
  Writes take() { return rig->takeWrites(kCaldspBase); }
  std::vector<uint64_t> reads() const { return rig->reads(kCaldspBase); }
  std::optional<Rig> rig;
};

TEST_F(CalDspTest, AVersion1MeasurementTakesOneShiftAndWritesOnlyWhatChanged) {
  tStatus status;
  const qxifw::ContextInterface& context = at(1681, {{7, 0x5A}, {8, 1}});
  CalInDSPCommandControlV1 c(rig->target, context, status);
  ASSERT_EQ(status.getCode(), 0);
  // Version 1 takes exactly one shift, so the counts on either side of 1 are tried. Each gets a
  // new status, and neither may leave a partial write behind.
  for (uint8_t count : {0, 2}) {
    tStatus refused;
    c.configureMeasurement(measurement(count), refused);
    EXPECT_EQ(refused.getCode(), codes::kStatusInvalidParameter);
  }
  EXPECT_TRUE(take().empty());
  c.configureMeasurement(measurement(1), status);
  // Register 3 packs parameter A from bit 16, parameter B from bit 8 and flag C in bit 0, giving
  // 0xBEEF4201 here.
  EXPECT_EQ(take(), (Writes{{2, 0x100}, {3, (0xBEEFull << 16) | (0x42 << 8) | 1}}));
  EXPECT_EQ(rig->target.boundaries.size(), 0u);
  c.configureMeasurement(measurement(1), status);
  EXPECT_TRUE(take().empty());

  // Pulses go out on every request; the debug enable only when it changes.
  c.startMeasurement(status);
  c.startMeasurement(status);
  c.resetFrequencyShift(status);
  // The register is still 0, so disabling changes nothing and only the enable below shows up as
  // the write to register 9.
  c.setRawIQDebugEnable(false, status);
  c.setRawIQDebugEnable(true, status);
  EXPECT_EQ(take(), (Writes{{1, 1}, {1, 1}, {5, 1}, {9, 1}}));
  EXPECT_EQ(status.getCode(), 0);

  // Version 1 has neither re-use nor an overflow status. Separate statuses keep the two refusals
  // from hiding each other.
  tStatus reUse, overflow;
  c.reUseCapturedData(true, reUse);
  EXPECT_EQ(reUse.getCode(), codes::kStatusNotSupported);
  EXPECT_FALSE(c.getFIFOOverflowStatus(overflow));
  EXPECT_EQ(overflow.getCode(), codes::kStatusNotSupported);
}

TEST_F(CalDspTest, Version1ClearErrorsIsADefaultMeasurementAndAStart) {
  tStatus status;
  const qxifw::ContextInterface& context = at(1681, {});
  CalInDSPCommandControlV1 c(rig->target, context, status);
  c.clearErrors(status);
  // Frequency shift 0 on a fresh register writes nothing; A 10, B 1, flag C, then the start.
  EXPECT_EQ(take(), (Writes{{3, (10 << 16) | (1 << 8) | 1}, {1, 1}}));
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(CalDspTest, TraitsComeFromTheCapabilityRegistersOfEachLayout) {
  tStatus status;
  const qxifw::ContextInterface& context = at(1681, {{7, 0x5A}, {8, 1}});
  CalInDSPCommandControlV1 v1(rig->target, context, status);
  CalInDSPTraits traits{};
  v1.getTraits(traits, status);
  EXPECT_EQ(traits.versionIndex, 0u);
  // Both capabilities come from register 7 in this layout. Version 2 below has a separate field
  // for each, hence the different values 0xA1 and 0xB2.
  EXPECT_EQ(traits.capabilityA, 0x5A);
  EXPECT_EQ(traits.capabilityB, 0x5A);
  EXPECT_EQ(traits.frequencyShiftFormat, qxfxptype::Configuration(true, 48, 0));
  EXPECT_EQ(traits.secondFormat, qxfxptype::Configuration(true, 48, 18));
  // The parameter A limit and the single shift are not among the preset values; version 2 takes
  // both from register 0.
  EXPECT_EQ(traits.parameterALimit, 0xFFFFu);
  EXPECT_EQ(traits.maxFrequencyShiftCount, 1);
  EXPECT_TRUE(traits.capabilityFlagA);
  EXPECT_TRUE(traits.capabilityFlagB);
  EXPECT_FALSE(traits.capabilityFlagC);

  // This replaces the rig, so v1 is finished with at this point. The new recording starts empty
  // and shows only what the v2 constructor does.
  const qxifw::ContextInterface& second = at(1682, {{0, capabilitiesV2(6)}});
  CalInDSPCommandControlV2 v2(rig->target, second, status);
  ASSERT_EQ(status.getCode(), 0);
  // Register 0 five times; the re-use bit set to 0 on a clean register writes nothing.
  EXPECT_EQ(reads(), (std::vector<uint64_t>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(take().empty());
  v2.getTraits(traits, status);
  EXPECT_EQ(traits.versionIndex, 1u);
  EXPECT_EQ(traits.capabilityA, 0xA1);
  EXPECT_EQ(traits.capabilityB, 0xB2);
  EXPECT_EQ(traits.secondFormat, qxfxptype::Configuration(true, 38, 18));
  EXPECT_EQ(traits.parameterALimit, 0x1234u);
  EXPECT_EQ(traits.maxFrequencyShiftCount, 6);
  EXPECT_TRUE(traits.capabilityFlagA);
  EXPECT_TRUE(traits.capabilityFlagB);
  EXPECT_TRUE(traits.capabilityFlagC);

  CalOutDSPTraits out{};
  CalOutDSPCommandControlV2 outV2(rig->target, second, status);
  outV2.getTraits(out, status);
  EXPECT_EQ(out.capabilityA, 0xA1);
  // Flags 0x5 leave this flag false for the version 2 output control. The version 1 control below
  // answers true although only register 7 is preset.
  EXPECT_FALSE(out.capabilityFlag);
  CalOutDSPCommandControlV1 outV1(rig->target, at(1681, {{7, 0x33}}), status);
  outV1.getTraits(out, status);
  EXPECT_EQ(out.capabilityA, 0x33);
  EXPECT_TRUE(out.capabilityFlag);
  EXPECT_EQ(status.getCode(), 0);

  // A block that reports more than 8 shifts is refused; so is a block of the wrong version.
  tStatus nine;
  // The report of 9 is rejected during construction, before a measurement could rely on it.
  CalInDSPCommandControlV2 bad(rig->target, at(1682, {{0, capabilitiesV2(9)}}), nine);
  EXPECT_EQ(nine.getCode(), codes::kStatusMalformed);
  tStatus version;
  // The explicit 1 overrides the default version 2 of UID 1681, which is what makes the block too
  // old.
  CalInDSPCommandControlV1 old(rig->target, at(1681, {}, 1), version);
  EXPECT_EQ(version.getCode(), qxifw::kStatusElementTooOld);
}

TEST_F(CalDspTest, AVersion2MeasurementTakesTheCountsItsBlockReports) {
  // Counts 1 to what register 0 reports are taken; the first four shifts go to registers 16-19 and
  // the rest are not written. 0 and one past the report are refused and write nothing.
  for (uint8_t most : {4, 6, 8}) {
    // Runs one past the report to cover both edges: a report of 4 tries counts 0 to 5.
    for (uint8_t count = 0; count <= most + 1; ++count) {
      SCOPED_TRACE(testing::Message() << "reports " << int(most) << ", count " << int(count));
      tStatus status;
      // A new block for every count keeps the shadow at zero, so each accepted value counts as a
      // change and must appear in the writes.
      CalInDSPCommandControlV2 c(rig->target, at(1682, {{0, capabilitiesV2(most)}}), status);
      ASSERT_EQ(status.getCode(), 0);
      take();
      c.configureMeasurement(measurement(count), status);
      if (count == 0 || count > most) {
        EXPECT_EQ(status.getCode(), codes::kStatusInvalidParameter);
        EXPECT_TRUE(take().empty());
        continue;
      }
      EXPECT_EQ(status.getCode(), 0);
      Writes expected;
      // A report of 6 with count 6 expects 0x100 to 0x103 in registers 16 to 19. The shifts 0x104
      // and 0x105 are accepted but not written.
      for (uint64_t i = 0; i < count && i < 4; ++i) expected.push_back({16 + i, 0x100 + i});
      // Parameter B starts at bit 32 here, above the wide parameter A, and flag C adds no bit
      // although measurement() sets it.
      expected.push_back({3, 0x89ABCDEF | (0x42ull << 32)});
      EXPECT_EQ(take(), expected);
    }
  }

  // Only what changed is written again.
  tStatus status;
  CalInDSPCommandControlV2 c(rig->target, at(1682, {{0, capabilitiesV2(6)}}), status);
  c.configureMeasurement(measurement(4), status);
  take();
  MeasurementSettings two = measurement(2);
  two.frequencyShifts[0] = 0x200;
  c.configureMeasurement(two, status);
  // Register 17 already holds 0x101 and register 3 is unchanged. Registers 18 and 19 keep the
  // shifts of the earlier four-shift request: a smaller count does not zero them.
  EXPECT_EQ(take(), (Writes{{16, 0x200}}));
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(CalDspTest, Version2ControlBitsKeepTheDebugEnableAndSendPulsesOnce) {
  tStatus status;
  const qxifw::ContextInterface& context = at(1682, {{0, capabilitiesV2(4)}, {2, 1}});
  CalInDSPCommandControlV2 c(rig->target, context, status);
  rig->target.clear();
  c.setRawIQDebugEnable(false, status);
  EXPECT_TRUE(take().empty());
  c.setRawIQDebugEnable(true, status);
  c.clearErrors(status);
  c.startMeasurement(status);
  c.reUseCapturedData(true, status);
  c.reUseCapturedData(true, status);
  // Bit 0 is the debug enable, bit 1 clears errors, bit 2 starts and bit 3 is re-use. The pulses
  // do not stay in the shadow: the start writes 0x5, not 0x7. Re-use is a level, so its second
  // request writes nothing.
  EXPECT_EQ(take(), (Writes{{1, 0x1}, {1, 0x3}, {1, 0x5}, {1, 0x9}}));
  EXPECT_TRUE(c.getFIFOOverflowStatus(status));
  // take() has just cleared the recording, so the one read of register 2 belongs to the overflow
  // query.
  EXPECT_EQ(reads(), (std::vector<uint64_t>{2}));
  EXPECT_EQ(status.getCode(), 0);
  tStatus reset;
  c.resetFrequencyShift(reset);
  EXPECT_EQ(reset.getCode(), codes::kStatusNotSupported);

  // A failed write leaves the register dirty with its new value: the next request writes it.
  rig->target.clear();
  // Makes the next call to the target fail, which hits the write that turns the debug enable off.
  rig->target.failAtCall = 1;
  tStatus failing;
  c.setRawIQDebugEnable(false, failing);
  EXPECT_EQ(failing.getCode(), -52018);
  rig->target.failAtCall = 0;
  c.reUseCapturedData(true, status);
  // The first 0x8 is the failed write, which is recorded too. Re-use was already on, so the second
  // 0x8 is written only because the register stayed dirty.
  EXPECT_EQ(take(), (Writes{{1, 0x8}, {1, 0x8}}));
}

TEST_F(CalDspTest, OutputSettingsTakeTheLowSixteenBitsOfEachValue) {
  tStatus status;
  const qxfxptype::Configuration anyFormat(true, 8, 8);
  for (uint16_t uid : {1681, 1682}) {
    CalOutDSPCommandControlV1* v1 = nullptr;
    // Declared inside the loop so that the controls are gone before the next pass replaces the rig
    // they were built on.
    std::optional<CalOutDSPCommandControlV1> first;
    std::optional<CalOutDSPCommandControlV2> second;
    const qxifw::ContextInterface& context = at(uid, {});
    CalOutDSPCommandControlInterface* c;
    if (uid == 1681) {
      c = &first.emplace(rig->target, context, status);
      v1 = &*first;
    } else {
      c = &second.emplace(rig->target, context, status);
    }
    // The raw values do not have to fit the 8-bit format: 0x7ABCD is cut to 0xABCD and -2 becomes
    // 0xFFFE. The flag lands in bit 32.
    OutputSettings settings{qxfxptype::Number(0x7ABCD, anyFormat), qxfxptype::Number(-2, anyFormat), true};
    c->configureOutputSettings(settings, status);
    // The repeated request must add nothing, so a single write is expected below.
    c->configureOutputSettings(settings, status);
    EXPECT_EQ(take(), (Writes{{4, (0xABCDull << 16) | 0xFFFE | (1ull << 32)}}));
    tStatus reset;
    c->resetFrequencyShift(reset);
    if (v1 != nullptr) {
      // The output control resets through register 6, where the version 1 input control uses
      // register 5.
      EXPECT_EQ(take(), (Writes{{6, 1}}));
      EXPECT_EQ(reset.getCode(), 0);
    } else {
      EXPECT_EQ(reset.getCode(), codes::kStatusNotSupported);
    }
  }
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(CalDspTest, ResourcesHoldBothLayoutsAndRefuseOtherPaths) {
  Element v1 = block(1681, 0x200, {{7, 0x11}});
  // Has to be set by hand because block() makes version 1, which the 1681 layout refuses.
  v1.version = v1.oldestCompatibleVersion = 2;
  v1.registerCount = 0x80;
  Element v2 = block(1682, 0x300, {{0, capabilitiesV2(4)}});
  v2.registerCount = 0x80;
  rig.emplace(tree({container(kGenerationUID, 0, {v2, block(1613, 0)}), container(kAcquisitionUID, 0, {v1})}));
  CalInDSPResourcesImpl in(rig->target, *rig->root);
  CalOutDSPResourcesImpl out(rig->target, *rig->root);
  tStatus status;
  std::unique_ptr<CalInDSPSessionImpl> inV1(in.createSession(Path({{kAcquisitionUID, 0}, {1681, 0}}), status));
  std::unique_ptr<CalInDSPSessionImpl> inV2(in.createSession(Path({{kGenerationUID, 0}, {1682, 0}}), status));
  std::unique_ptr<CalOutDSPSessionImpl> outV2(out.createSession(Path({{kGenerationUID, 0}, {1682, 0}}), status));
  ASSERT_EQ(status.getCode(), 0);
  CalInDSPTraits traits{};
  inV1->getTraits(traits, status);
  EXPECT_EQ(traits.versionIndex, 0u);
  inV2->getTraits(traits, status);
  EXPECT_EQ(traits.versionIndex, 1u);
  // The two kernels keep their own shadows of one block: each writes its own first change.
  rig->target.clear();
  inV2->startMeasurement(status);
  outV2->configureOutputSettings(OutputSettings{qxfxptype::Number(1, {}), qxfxptype::Number(2, {}), false}, status);
  // No base is given, so these are absolute addresses: register 1 of the block at 0x300 gets the
  // start bit, register 4 the two output values.
  EXPECT_EQ(rig->writes(), (std::vector<std::pair<uint64_t, uint64_t>>{{0x301, 4}, {0x304, (1 << 16) | 2}}));

  tStatus gain;
  // Block 1613 exists in the tree but is not a calibration block, hence an invalid parameter. The
  // path below names a child that the acquisition engine does not have, which gives a different
  // code.
  EXPECT_EQ(in.createSession(Path({{kGenerationUID, 0}, {1613, 0}}), gain), nullptr);
  EXPECT_EQ(gain.getCode(), codes::kStatusInvalidParameter);
  tStatus missing;
  EXPECT_EQ(out.createSession(Path({{kAcquisitionUID, 0}, {1682, 0}}), missing), nullptr);
  EXPECT_EQ(missing.getCode(), qxifw::kStatusChildNotFound);
}

} // namespace
