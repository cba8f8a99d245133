// The small blocks of the IQ path: frequency shift, gain, offset, impairments and the data
// trigger. Exact instructions per commit, the skip rule, and the format and raw-value checks of
// every deploy.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "dsp_kernels/freq_shift/command_control.h"
#include "dsp_kernels/iq/data_trigger.h"
#include "dsp_kernels/iq/gain.h"
#include "dsp_kernels/iq/impairments.h"
#include "dsp_kernels/iq/offset.h"
#include "dsp_kernels/shared/dsp_codes.h"
#include "dsp_kernels/shared/dsp_support.h"
#include "dsp_rig.h"
#include "platform/status/status_codes.h"
#include "register_access/ifw/ifw_codes.h"
#include "support/platform_fixture.h"

namespace {

using namespace dsptest;
namespace codes = nQX9713K000::nQXAPAL000;
namespace v1 = qxdspcontrol::v1;
using qxfxptype::Number;
using Writes = std::vector<std::pair<uint64_t, uint64_t>>;

// Checks what each control block sends to its registers when settings are deployed and committed.
// The fixture's at() builds a rig around one block and returns its context, a control is
// constructed on that context and the rig's target, and take() returns the recorded writes and
// clears them. Because of that clearing, each expectation covers the writes made since the
// previous one, so the order of deploys, commits and takes within a test matters. Later tests run
// the same steps for all five controls from a table and check which elements the constructors
// refuse.
constexpr uint64_t kIqControlsBase = 0x100;

class IqControlTest : public qxtest::VirtualTimeTest {
protected:
  // A block of the UID alone in the generation engine, with the registers given.
  const qxifw::ContextInterface& at(uint16_t uid, Presets registers = {}, uint16_t version = 1) {
    Element e = block(uid, kIqControlsBase, std::move(registers));
    e.version = version;
    // Version 0 takes the oldest compatible version down with it, so the latter cannot lie above
    // the element's own version.
    if (version == 0) e.oldestCompatibleVersion = 0;
    return alone(rig, e);
  }
  // Writes since the last clear, as (offset in the block, data); then clears.
  Writes take() { return rig->takeWrites(kIqControlsBase); }
  // Empty until at() is called, so a test must call at() before it uses the target or take().
  std::optional<Rig> rig;
};

TEST(RawValueTest, ARawValueFitsItsFormatWhenTheBitsAboveAreZeroOrSignCopies) {
  // The arguments of number() are raw value, signedness, word length and integer length. For a
  // signed 24-bit word, -0x800001 has bit 23 clear but ones above it, and 0x1000000 has bit 24 set
  // alone; in both, the upper bits are neither all zero nor copies of the sign.
  const struct {
    Number value;
    bool fits;
  } cases[] = {
      {number(0x7FFFFF, true, 24, 3), true},
      {number(0xFFFFFF, true, 24, 3), true},   // the word's own two's complement
      {number(-1, true, 24, 3), true},         // sign-extended
      {number(-0x800000, true, 24, 3), true},
      {number(-0x800001, true, 24, 3), false},
      {number(0x1000000, true, 24, 3), false},
      {number(0xFFFFFFFFF, false, 36, 2), true},
      {number(0x1000000000, false, 36, 2), false},
      {number(-1, false, 36, 2), false},       // unsigned: no sign copies
      {number(-1, false, 64, 32), true},
      {number(INT64_MIN, true, 64, 0), true},
  };
  for (const auto& c : cases) EXPECT_EQ(qxdspcontrol::rawFitsFormat(c.value), c.fits) << c.value.raw();
}

TEST_F(IqControlTest, FrequencyShiftWritesWhatChangedInOneAcknowledgedBatch) {
  tStatus status;
  v1::freqShift::CommandControl c(at(1616), rig->target, status);
  ASSERT_EQ(status.getCode(), 0);
  qxfxptype::Configuration format;
  c.getFrequencyShiftFxpConfig(format, status);
  EXPECT_EQ(format, qxfxptype::Configuration(true, 48, 0));
  c.getPhaseFxpConfig(format, status);
  EXPECT_EQ(format, qxfxptype::Configuration(true, 21, 0));

  // The first commit writes both registers although nothing was deployed and both values are zero.
  c.commit(status, false);
  EXPECT_EQ(rig->target.boundaries, (std::vector<Boundary>{{Kind::WriteMany, 2, true, kTimeoutMs}}));
  EXPECT_EQ(take(), (Writes{{0, 0}, {1, 0}}));
  c.deployPhase(number(-5, true, 21, 0), status);
  c.commit(status, false);
  // Only the phase register goes out, and its negative value fills all 64 bits instead of being
  // cut to 21.
  EXPECT_EQ(take(), (Writes{{1, static_cast<uint64_t>(-5)}}));
  // Deploying the value already written leaves nothing to commit, so an equal value does not count
  // as a change.
  c.deployFrequencyShift(number(0, true, 48, 0), status);
  c.commit(status, false);
  EXPECT_TRUE(take().empty());
  c.commit(status, true);
  EXPECT_EQ(take().size(), 2u);
  c.markDirty(status);
  c.commit(status, false);
  EXPECT_EQ(take().size(), 2u);

  const Number refused[] = {number(1, true, 48, 1), number(1ll << 48, true, 48, 0), number(1, true, 21, 0)};
  // Each refused deploy gets a status of its own. An error left in the shared status would turn
  // the later commit into a no-op, and the check for no writes would prove nothing.
  tStatus wrong;
  // Raw value 1 fits easily; the integer length of 1 instead of 0 is what gets it refused.
  c.deployFrequencyShift(refused[0], wrong);
  EXPECT_EQ(wrong.getCode(), codes::kStatusInvalidParameter);
  tStatus wide;
  // Here the format matches but bit 48, just above the word, is set while the sign bit 47 is
  // clear.
  c.deployFrequencyShift(refused[1], wide);
  EXPECT_EQ(wide.getCode(), codes::kStatusInvalidParameter);
  tStatus phase;
  c.deployPhase(number(1 << 21, true, 21, 0), phase);
  EXPECT_EQ(phase.getCode(), codes::kStatusInvalidParameter);
  c.commit(status, false);
  EXPECT_TRUE(take().empty()) << "refused deploys changed nothing";
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(IqControlTest, GainPacksBothComponentsIntoOnePostedWrite) {
  tStatus status;
  v1::iqGain::CommandControl c(at(1613), rig->target, status);
  ASSERT_EQ(status.getCode(), 0);
  c.commit(status, false);
  EXPECT_EQ(rig->target.boundaries, (std::vector<Boundary>{{Kind::Write, 1, false, kTimeoutMs}}));
  // With 24 bits and 3 integer bits there are 21 fraction bits, so 0x200000 is 1.0. The default is
  // therefore 1.0 in both components, the first in bits 0-23 and the second in bits 24-47.
  EXPECT_EQ(take(), (Writes{{0, 0x200000 | (0x200000ull << 24)}}));
  c.commit(status, false);
  EXPECT_TRUE(take().empty());

  // A negative component stays within its 24 bits.
  c.deployGainSettings({number(-1, true, 24, 3), number(0x100000, true, 24, 3)}, status);
  c.commit(status, false);
  // Raw -1 is masked to 0xFFFFFF before packing. Unmasked, its sign copies would overwrite the
  // second component's bits.
  EXPECT_EQ(take(), (Writes{{0, 0xFFFFFF | (0x100000ull << 24)}}));
  tStatus refused;
  // The first component is valid and differs from the one in use, yet the commit below writes
  // nothing: one bad component refuses the pair.
  c.deployGainSettings({number(1, true, 24, 3), number(1, true, 24, 2)}, refused);
  EXPECT_EQ(refused.getCode(), codes::kStatusInvalidParameter);
  c.commit(status, false);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(IqControlTest, AGainDecreaseIsWrittenOnlyWhenItLowersTheMagnitude) {
  const Number one = number(0x200000, true, 24, 3);
  const Number half = number(0x100000, true, 24, 3);
  const Number zero = number(0, true, 24, 3);
  // 0x33333 is 209715, and divided by 2^21 that is about 0.1.
  const Number tenth = number(0x33333, true, 24, 3);
  tStatus status;
  v1::iqGain::CommandControl c(at(1613), rig->target, status);
  // Nothing written yet: zero gain, then the next commit writes the working settings.
  c.commitGainDecrease(status);
  EXPECT_EQ(take(), (Writes{{0, 0}}));
  // The zero gain above did not replace the working settings, so a plain commit still has the
  // default 1.0 pair to write.
  c.commit(status, false);
  EXPECT_EQ(take(), (Writes{{0, 0x200000 | (0x200000ull << 24)}}));

  c.deployGainSettings({one, zero}, status);
  c.commit(status, false);
  take();
  // The squared magnitude rises from 1.0 to about 1.01, so the decrease writes nothing.
  c.deployGainSettings({one, tenth}, status);
  c.commitGainDecrease(status);
  EXPECT_TRUE(take().empty());
  // 0.25 + 0.25 = 0.5 is below the 1.0 last written, so this pair goes out. The comparison is with
  // the last written gain, not with the skipped deploy before it.
  c.deployGainSettings({half, half}, status);
  c.commitGainDecrease(status);
  EXPECT_EQ(take(), (Writes{{0, 0x100000 | (0x100000ull << 24)}}));
  // A negative component counts by its magnitude: -1.0 is not below 0.5 + 0.5 squared.
  c.deployGainSettings({number(-0x200000, true, 24, 3), zero}, status);
  c.commitGainDecrease(status);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(IqControlTest, OffsetAndImpairmentsPackEighteenBitFields) {
  tStatus status;
  v1::iqOffset::CommandControl offset(at(1614), rig->target, status);
  // Raw -1 masked to 18 bits is 0x3FFFF; the zero second component shows that no sign bits spill
  // past bit 17.
  offset.deployOffsetSettings({number(-1, true, 18, 1), number(0, true, 18, 1)}, status);
  offset.commit(status, false);
  EXPECT_EQ(rig->target.boundaries, (std::vector<Boundary>{{Kind::Write, 1, false, kTimeoutMs}}));
  EXPECT_EQ(take(), (Writes{{0, 0x3FFFF}}));
  tStatus refused;
  offset.deployOffsetSettings({number(0, true, 18, 1), number(0x40000, true, 18, 1)}, refused);
  EXPECT_EQ(refused.getCode(), codes::kStatusInvalidParameter);

  v1::iqImpairments::CommandControl impairments(at(1618), rig->target, status);
  ASSERT_EQ(status.getCode(), 0);
  impairments.commit(status, false);
  EXPECT_EQ(rig->target.boundaries, (std::vector<Boundary>{{Kind::WriteMany, 4, false, kTimeoutMs}}));
  // 0x1FFFF is the largest positive value of a signed 18-bit word. With 17 fraction bits it is
  // just under 1.0, as 0x20000 would already be the sign bit. The first two coefficients default
  // to it and the other six to zero.
  EXPECT_EQ(take(), (Writes{{0, 0x1FFFF | (0x1FFFFull << 18)}, {1, 0}, {2, 0}, {3, 0}}));

  v1::iqImpairments::ImpairmentsSettings settings;
  for (int i = 0; i < 8; ++i) settings.coefficients[i] = number(i + 1, true, 18, 1);
  // Raw 5 fits, but its integer length is 0 instead of 1. Coefficients 0 to 4 are valid, which
  // lets the test show that a late error leaves the earlier ones untaken too.
  settings.coefficients[5] = number(5, true, 18, 0);
  tStatus wrong;
  impairments.deployImpairmentsSettings(settings, wrong);
  EXPECT_EQ(wrong.getCode(), codes::kStatusInvalidParameter);
  impairments.commit(status, false);
  EXPECT_TRUE(take().empty()) << "no coefficient was taken";
  settings.coefficients[5] = number(-6, true, 18, 1);
  impairments.deployImpairmentsSettings(settings, status);
  impairments.commit(status, false);
  // Coefficients go in pairs: number 2k in bits 0-17 of register k and number 2k+1 in bits 18-35.
  // The raw -6 becomes 0x3FFFA.
  EXPECT_EQ(take(), (Writes{{0, 1 | (2ull << 18)},
                            {1, 3 | (4ull << 18)},
                            {2, 5 | (0x3FFFAull << 18)},
                            {3, 7 | (8ull << 18)}}));
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(IqControlTest, TheDataTriggerWritesFlagAndValueThenTheThreshold) {
  tStatus status;
  v1::iqDataTrigger::CommandControl c(at(1619, {{0, 1}}), rig->target, status);
  ASSERT_EQ(status.getCode(), 0);
  // Drops whatever construction recorded, so that the boundaries below belong to the commit alone.
  rig->target.clear();
  c.deployPowerEdgeSettings({true, 5, number(0x123456789, false, 36, 2)}, status);
  c.commit(status, false);
  // Two separate writes, unlike the single batch of the frequency shift and the impairments.
  EXPECT_EQ(rig->target.boundaries,
            (std::vector<Boundary>{{Kind::Write, 1, false, kTimeoutMs}, {Kind::Write, 1, false, kTimeoutMs}}));
  // The flag is bit 63 and the value sits in the low bits of register 16; the threshold has
  // register 17 to itself.
  EXPECT_EQ(take(), (Writes{{16, (1ull << 63) | 5}, {17, 0x123456789}}));
  c.commit(status, false);
  EXPECT_TRUE(take().empty());
  c.deployPowerEdgeSettings({false, 0xFFFFFFFF, number(0x123456789, false, 36, 2)}, status);
  c.commit(status, false);
  // The threshold did not change but is written again, since a change in one setting sends both
  // registers. The largest 32-bit value leaves the cleared flag bit untouched.
  EXPECT_EQ(take(), (Writes{{16, 0xFFFFFFFF}, {17, 0x123456789}}));
  // The first has the right lengths but is signed; the second sets bit 36, one above the word.
  const Number thresholds[] = {number(1, true, 36, 2), number(1ll << 36, false, 36, 2)};
  for (const Number& threshold : thresholds) {
    tStatus refused;
    c.deployPowerEdgeSettings({true, 1, threshold}, refused);
    EXPECT_EQ(refused.getCode(), codes::kStatusInvalidParameter);
  }
  EXPECT_EQ(status.getCode(), 0);
}

// The commit rule of every control: the first commit writes, an unchanged one nothing, a forced
// one and one after markDirty the whole setting again; a deploy whose raw value does not fit its
// format is refused and changes nothing.
TEST_F(IqControlTest, EveryControlSkipsUnchangedSettingsUntilForcedOrMarkedDirty) {
  struct Control {
    const char* name;
    uint16_t uid;
    Presets registers;
    uint64_t writes; // per full commit
    std::function<void(const qxifw::ContextInterface&, qxifw::InstructionTarget&, tStatus&)> make;
  };
  // The controls are called through these three functions, which each make() points at the control
  // it has just built, so one loop can drive five classes.
  std::function<void(tStatus&, bool)> commit;
  std::function<void(tStatus&)> markDirty;
  std::function<void(tStatus&)> deployTooWide;
  // The lambdas hold references into these optionals, so the controls must outlive the make() call
  // that builds them.
  std::optional<v1::iqGain::CommandControl> gain;
  std::optional<v1::iqOffset::CommandControl> offset;
  std::optional<v1::iqImpairments::CommandControl> impairments;
  std::optional<v1::iqDataTrigger::CommandControl> trigger;
  std::optional<v1::freqShift::CommandControl> shift;
  // -0x40001 has every bit set except bit 18, so the bits above the 18-bit word are not uniform
  // copies of its sign.
  const Number wide24 = number(0x1000000, true, 24, 3), wide18 = number(-0x40001, true, 18, 1);
  const Control controls[] = {
      {"gain", 1613, {}, 1, [&](auto& c, auto& t, tStatus& s) {
         auto& x = gain.emplace(c, t, s);
         commit = [&x](tStatus& st, bool f) { x.commit(st, f); };
         markDirty = [&x](tStatus& st) { x.markDirty(st); };
         deployTooWide = [&x, wide24](tStatus& st) { x.deployGainSettings({wide24, number(0, true, 24, 3)}, st); };
       }},
      {"offset", 1614, {}, 1, [&](auto& c, auto& t, tStatus& s) {
         auto& x = offset.emplace(c, t, s);
         commit = [&x](tStatus& st, bool f) { x.commit(st, f); };
         markDirty = [&x](tStatus& st) { x.markDirty(st); };
         deployTooWide = [&x, wide18](tStatus& st) { x.deployOffsetSettings({wide18, number(0, true, 18, 1)}, st); };
       }},
      {"impairments", 1618, {}, 4, [&](auto& c, auto& t, tStatus& s) {
         auto& x = impairments.emplace(c, t, s);
         commit = [&x](tStatus& st, bool f) { x.commit(st, f); };
         markDirty = [&x](tStatus& st) { x.markDirty(st); };
         deployTooWide = [&x, wide18](tStatus& st) {
           v1::iqImpairments::ImpairmentsSettings settings;
           for (Number& n : settings.coefficients) n = number(0, true, 18, 1);
           // The last coefficient is the bad one, so the seven before it pass and the whole set
           // must still be refused.
           settings.coefficients[7] = wide18;
           x.deployImpairmentsSettings(settings, st);
         };
       }},
      {"data trigger", 1619, {{0, 1}}, 2, [&](auto& c, auto& t, tStatus& s) {
         auto& x = trigger.emplace(c, t, s);
         commit = [&x](tStatus& st, bool f) { x.commit(st, f); };
         markDirty = [&x](tStatus& st) { x.markDirty(st); };
         // The threshold is unsigned, so the ones above bit 35 in raw -1 are not accepted as sign
         // copies.
         deployTooWide = [&x](tStatus& st) { x.deployPowerEdgeSettings({true, 0, number(-1, false, 36, 2)}, st); };
       }},
      {"frequency shift", 1616, {}, 2, [&](auto& c, auto& t, tStatus& s) {
         auto& x = shift.emplace(c, t, s);
         commit = [&x](tStatus& st, bool f) { x.commit(st, f); };
         markDirty = [&x](tStatus& st) { x.markDirty(st); };
         // The lowest 21-bit value is -0x100000, so this is one step below the range.
         deployTooWide = [&x](tStatus& st) { x.deployPhase(number(-0x100001, true, 21, 0), st); };
       }},
  };
  for (const Control& control : controls) {
    SCOPED_TRACE(control.name);
    tStatus status;
    const qxifw::ContextInterface& context = at(control.uid, control.registers);
    control.make(context, rig->target, status);
    ASSERT_EQ(status.getCode(), 0);
    rig->target.clear();
    commit(status, false);
    EXPECT_EQ(take().size(), control.writes);
    commit(status, false);
    EXPECT_TRUE(take().empty());
    commit(status, true);
    EXPECT_EQ(take().size(), control.writes);
    markDirty(status);
    commit(status, false);
    EXPECT_EQ(take().size(), control.writes);
    tStatus refused;
    deployTooWide(refused);
    EXPECT_EQ(refused.getCode(), codes::kStatusInvalidParameter);
    commit(status, false);
    EXPECT_TRUE(take().empty());
    // Nothing happens with an error already held.
    tStatus failed = failedStatus();
    // The ordinary commit after the forced one shows that this call did not mark the settings: had
    // it done so, that commit would write them again.
    markDirty(failed);
    commit(failed, true);
    EXPECT_TRUE(take().empty());
    commit(status, false);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(status.getCode(), 0);
  }
}

TEST_F(IqControlTest, ConstructionChecksTheElementTheVersionAndTheTriggerType) {
  struct Case {
    const char* name;
    uint16_t uid;
    Presets registers;
    uint16_t version;
    int64_t code;
  };
  // Each case spoils one thing and keeps the rest valid, so the code names the check that failed.
  // The gain element, for example, has an acceptable type in register 0.
  const Case cases[] = {
      {"data trigger of type 2", 1619, {{0, 2}}, 1, codes::kStatusInvalidParameter},
      {"data trigger on a gain element", 1613, {{0, 1}}, 1, qxdspcontrol::kStatusElementMismatch},
      {"data trigger of version 0", 1619, {{0, 1}}, 0, qxifw::kStatusElementTooOld},
  };
  for (const Case& k : cases) {
    tStatus status;
    v1::iqDataTrigger::CommandControl c(at(k.uid, k.registers, k.version), rig->target, status);
    EXPECT_EQ(status.getCode(), k.code) << k.name;
  }
  const struct {
    uint16_t element;
    // The matching element comes first to show that the constructor accepts it, so the refusal of
    // 1614 is due to the element.
    int64_t code;
  } others[] = {{1613, 0}, {1614, qxdspcontrol::kStatusElementMismatch}};
  for (const auto& k : others) {
    tStatus status;
    v1::iqGain::CommandControl gain(at(k.element), rig->target, status);
    EXPECT_EQ(status.getCode(), k.code);
  }
  tStatus old;
  v1::freqShift::CommandControl shift(at(1616, {}, 0), rig->target, old);
  EXPECT_EQ(old.getCode(), qxifw::kStatusElementTooOld);
}

} // namespace
