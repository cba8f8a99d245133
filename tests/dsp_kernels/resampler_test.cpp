// Resampler command controls: the variant each type register gives, the block check, the
// variants' ranges and lists, and the commit rule.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dsp_kernels/resampler/factory.h"
#include "dsp_kernels/shared/dsp_codes.h"
#include "dsp_rig.h"
#include "platform/status/status_codes.h"
#include "support/platform_fixture.h"

namespace {

using namespace dsptest;
namespace codes = nQX9713K000::nQXAPAL000;
namespace rs = qxdspcontrol::v1::resampler;
using rs::Rational;
using ResamplerControl = std::unique_ptr<rs::CommandControlInterface>;

// Offset of the resampler block inside its engine. Expected writes are this base plus the register
// index, so a write to register 6 is recorded at 0x406.
constexpr uint64_t kResamplerBase = 0x400;

// Each test gets its control from make, which fills the rig first. Controls are locals of the test
// body while the rig is a fixture member, so a control is gone before the target it writes to.
class ResamplerTest : public qxtest::VirtualTimeTest {
protected:
  // A resampler of the UID with the registers given, alone in the generation engine.
  ResamplerControl make(Presets registers, tStatus& status, uint16_t uid = 1617) {
    // This has to come before the factory call: the rig starts out empty, and the next line
    // already dereferences it for the target.
    const qxifw::ContextInterface& context = alone(rig, block(uid, kResamplerBase, std::move(registers)));
    ResamplerControl control(rs::createResamplerCommandControl(context, rig->target, status));
    // Creating a control reads registers, and those reads are recorded like any other call.
    // Clearing here lets a test compare the recorded calls with what it does to the control
    // afterwards. A test that checks the reads themselves must call the factory directly.
    rig->target.clear();
    return control;
  }
  // For register sets that must be accepted. The expectation does not stop the test, so after a
  // failure the returned control may still be null.
  ResamplerControl make(Presets registers, uint16_t uid = 1617) {
    tStatus status;
    ResamplerControl control = make(std::move(registers), status, uid);
    EXPECT_EQ(status.getCode(), 0);
    return control;
  }
  // Empty until the first make of a test. After a further make, a test uses only the newest
  // control.
  std::optional<Rig> rig;
};

// Type, version 1, oldest driver 1, then the registers from 3 on.
Presets resampler(uint64_t type, std::vector<uint64_t> from3 = {}) {
  // The vector continues at register 3, so resampler(1, {2, 16, 2}) gives registers 0 to 5 the
  // values 1, 1, 1, 2, 16, 2.
  Presets p = {{0, type}, {1, 1}, {2, 1}};
  for (size_t i = 0; i < from3.size(); ++i) p.emplace_back(3 + i, from3[i]);
  return p;
}

// Each row goes through the factory, then getType. The reported type is not the register value:
// registers 2, 4 and 7 all report 4, 3 reports 2, and 5 and 6 report 3. The rows with 0x100000000
// carry a value one past what 32 bits hold, as a list entry, a numerator and a denominator.
TEST_F(ResamplerTest, TheTypeRegisterPicksTheVariantAndTheBlockCheckRunsForEach) {
  const struct {
    Presets registers;
    // Code the factory must leave in the status; for anything but 0 the control must be null.
    int64_t code;
    uint32_t type; // what getType reports
  } cases[] = {
      {resampler(0), 0, 0},
      {resampler(1, {2, 16, 2}), 0, 1},
      {resampler(2, {0, 1, 3}), 0, 4},
      {resampler(3, {2, 1, 4, 1}), 0, 2},
      {resampler(4, {3, 2}), 0, 4},
      {resampler(5), 0, 3},
      {resampler(6), 0, 3},
      {resampler(7, {0, 1, (1ull << 32) | 2}), 0, 4},
      {resampler(8), qxdspcontrol::kStatusBlockTypeUnknown, 0},
      {{{0, 1}, {1, 0}, {2, 0}}, qxdspcontrol::kStatusBlockTooOld, 0},
      {{{0, 5}, {1, 3}, {2, 2}}, qxdspcontrol::kStatusDriverTooOld, 0},
      {{{0, 7}, {1, 1}, {2, 2}}, codes::kStatusHardwareFault, 0},       // inconsistent block wins
      {{{0, 0}, {1, 0}, {2, 0}}, qxdspcontrol::kStatusBlockTooOld, 0},  // the empty variant checks too
      {resampler(2, {0, 1, 0x100000000ull}), qxdspcontrol::kStatusUnusableBlockValue, 0},
      {resampler(4, {0x100000000ull, 1}), qxdspcontrol::kStatusUnusableBlockValue, 0},
      {resampler(4, {1, 0x100000000ull}), qxdspcontrol::kStatusUnusableBlockValue, 0},
  };
  for (const auto& c : cases) {
    // The first pair of each row is register 0, so a failure message names the type register. A
    // new row has to keep that order.
    SCOPED_TRACE(c.registers[0].second);
    tStatus status;
    // The overload with a status is needed here because the other one expects code 0, and half of
    // the rows are meant to fail.
    ResamplerControl control = make(c.registers, status);
    EXPECT_EQ(status.getCode(), c.code);
    if (c.code != 0) {
      EXPECT_EQ(control, nullptr);
      // There is no control to ask for its type after a refusal.
      continue;
    }
    ASSERT_NE(control, nullptr);
    // No row expects 99, so a getType that leaves its output untouched fails the comparison.
    rs::ResamplerType type = rs::ResamplerType(99);
    control->getType(type, status);
    EXPECT_EQ(type, c.type);
  }

  // The fractional variant needs one of the resampler UIDs.
  tStatus status;
  // The same registers pass under UID 1617 in the table above, so only the UID can cause this
  // refusal.
  EXPECT_EQ(make(resampler(5), status, 1613), nullptr);
  EXPECT_EQ(status.getCode(), qxdspcontrol::kStatusElementMismatch);
  // The check reads registers 0-2 in one batch.
  make(resampler(1, {2, 16, 2}));
  // The make above cleared the reads of its own construction. The factory therefore runs a second
  // time on the same rig, with nothing cleared afterwards.
  tStatus again;
  ResamplerControl checked(rs::createResamplerCommandControl(rig->at({{kGenerationUID, 0}, {1617, 0}}), rig->target, again));
  // The type register is read alone, before the batch of the block check. The third boundary is
  // another batch of three, as many values as the integer range has: minimum, maximum and step.
  EXPECT_EQ(rig->target.boundaries.at(0), (Boundary{Kind::Read, 1, false, kTimeoutMs}));
  EXPECT_EQ(rig->target.boundaries.at(1), (Boundary{Kind::ReadMany, 3, false, kTimeoutMs}));
  EXPECT_EQ(rig->target.boundaries.at(2), (Boundary{Kind::ReadMany, 3, false, kTimeoutMs}));
}

// Every getter and deploy but getType must be refused without a register access, while commit and
// markDirty succeed and do nothing.
TEST_F(ResamplerTest, TheEmptyVariantOffersNothingButItsTypeACommitAndMarkDirty) {
  ResamplerControl control = make(resampler(0));
  tStatus status;
  // Even a forced commit makes no call, as the check of the recorded calls below shows.
  control->commit(true, status);
  control->markDirty(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_TRUE(rig->target.calls.empty());

  qxfxptype::Configuration format;
  rs::IntFactorRange factors{};
  rs::IntPowerRange powers{};
  rs::ResamplerDirection direction{};
  uint32_t count = 0;
  Rational ratio{1, 1};
  const qxfxptype::Number n;
  // Wrapping each operation as a function of the status alone lets the loop run it twice, with a
  // good and with a failed status. The arguments only have to be well formed, since no call gets
  // as far as using them.
  const std::function<void(tStatus&)> offered[] = {
      [&](tStatus& s) { control->getFractionalResampleRateFxpConfig(format, s); },
      [&](tStatus& s) { control->getIntegerFactorSupportedRange(factors, s); },
      [&](tStatus& s) { control->getIntegerPowerSupportedRange(powers, s); },
      [&](tStatus& s) { control->getSupportedRatios(nullptr, 0, count, s); },
      [&](tStatus& s) { control->getFractionalInputSampleDelayFxpConfig(format, s); },
      [&](tStatus& s) { control->getResamplerDirection(direction, s); },
      [&](tStatus& s) { control->deployFractionalResampleRate(n, s); },
      [&](tStatus& s) { control->deployIntegerResampleFactor(1, s); },
      [&](tStatus& s) { control->deployIntegerPowerExponent(1, s); },
      [&](tStatus& s) { control->deployRationalResampleFactor(ratio, s); },
      [&](tStatus& s) { control->deployFractionalInputSampleDelay(n, s); },
  };
  for (const auto& call : offered) {
    tStatus s;
    call(s);
    EXPECT_EQ(s.getCode(), qxdspcontrol::kStatusOperationNotOffered);
    // A status that already carries an error must keep it: the code stays -1 and is not replaced
    // by kStatusOperationNotOffered.
    tStatus failed = failedStatus();
    call(failed);
    EXPECT_EQ(failed.getCode(), -1);
  }
  // Covers all 22 calls of the loop, 11 operations with two statuses each.
  EXPECT_TRUE(rig->target.calls.empty());
}

TEST_F(ResamplerTest, AnIntegerRangeAcceptsFactorsOnItsStepsAndCommitsOnlyChanges) {
  ResamplerControl control = make(resampler(1, {2, 16, 2}));
  tStatus status;
  rs::IntFactorRange range{};
  control->getIntegerFactorSupportedRange(range, status);
  EXPECT_EQ(range.minimumFactor, 2u);
  EXPECT_EQ(range.maximumFactor, 16u);
  EXPECT_EQ(range.factorStep, 2u);
  // Both ends of the range are valid, and 4 is one step of 2 above the minimum.
  for (uint64_t factor : {2, 4, 16}) {
    tStatus s;
    control->deployIntegerResampleFactor(factor, s);
    EXPECT_EQ(s.getCode(), 0) << factor;
  }
  // 3 lies between the steps, 1 is below the minimum, 18 is on a step but above the maximum, and
  // the last is the largest 64-bit value. A refused factor must not replace the deployed one,
  // which the commit below proves by writing 16.
  for (uint64_t factor : {3ull, 1ull, 18ull, ~0ull}) {
    tStatus s;
    control->deployIntegerResampleFactor(factor, s);
    EXPECT_EQ(s.getCode(), codes::kStatusInvalidParameter) << factor;
  }
  // 16 stays deployed; factor register 6, one acknowledged write.
  control->commit(false, status);
  // Nothing changed since the commit before, so this one adds no write.
  control->commit(false, status);
  EXPECT_EQ(rig->writes(), (std::vector<std::pair<uint64_t, uint64_t>>{{kResamplerBase + 6, 16}}));
  EXPECT_EQ(rig->target.boundaries, (std::vector<Boundary>{{Kind::Write, 1, true, kTimeoutMs}}));
  // Marking dirty makes an unforced commit write the unchanged 16 again, and a forced commit
  // writes it in any case. With the first write that makes three.
  control->markDirty(status);
  control->commit(false, status);
  control->commit(true, status);
  EXPECT_EQ(rig->writes().size(), 3u);
  // A failed write leaves nothing valid: the next commit writes again.
  rig->target.clear();
  // The forced commit is needed to reach the failing call, because 16 is already committed and an
  // unforced one would write nothing.
  rig->target.failAtCall = 1;
  tStatus failing;
  control->commit(true, failing);
  EXPECT_EQ(failing.getCode(), -52018);
  rig->target.failAtCall = 0;
  control->commit(false, status);
  // The recording holds the failed attempt as well as the repeated write. The repeat happens
  // without force or markDirty.
  EXPECT_EQ(rig->writes().size(), 2u);
  EXPECT_EQ(status.getCode(), 0);

  ResamplerControl anyStep = make(resampler(1, {2, 16, 0}));
  tStatus s;
  // Step 0 puts no step condition on the factor, so 3 passes here although step 2 refuses it
  // above. A remainder by the step must not be taken in this case, as it would divide by zero.
  anyStep->deployIntegerResampleFactor(3, s);
  EXPECT_EQ(s.getCode(), 0);
}

TEST_F(ResamplerTest, IntegerPowersTakeAnExponentOfTheRangeWrittenToRegister7) {
  // Registers 3 to 6 hold 2, 1, 7 and 2, so the valid exponents are 1, 3, 5 and 7.
  ResamplerControl control = make(resampler(3, {2, 1, 7, 2}));
  tStatus status;
  rs::IntPowerRange range{};
  control->getIntegerPowerSupportedRange(range, status);
  EXPECT_EQ(range.base, 2);
  EXPECT_EQ(range.minimumExponent, 1);
  EXPECT_EQ(range.maximumExponent, 7);
  EXPECT_EQ(range.exponentStep, 2);
  // 4 is inside the range but 3 above the minimum, which is no multiple of the step 2.
  control->deployIntegerPowerExponent(4, status);
  EXPECT_EQ(status.getCode(), codes::kStatusInvalidParameter);
  // A fresh status, because the refused deploy left its error in the other one.
  tStatus ok;
  control->deployIntegerPowerExponent(5, ok);
  control->commit(false, ok);
  EXPECT_EQ(ok.getCode(), 0);
  // The register takes the exponent 5 itself, not the factor 2^5 = 32.
  EXPECT_EQ(rig->writes(), (std::vector<std::pair<uint64_t, uint64_t>>{{kResamplerBase + 7, 5}}));
}

TEST_F(ResamplerTest, AFractionalBlockWritesRateAndDelayTogether) {
  // 48 bits with 1 integer bit leave 47 fraction bits, so 1.0 has the raw value 2^47 =
  // 0x800000000000, as the first commit writes it.
  const qxfxptype::Configuration rate{false, 48, 1};
  const qxfxptype::Configuration delay18{true, 18, 0};
  ResamplerControl control = make(resampler(6), 1610);
  tStatus status;
  qxfxptype::Configuration format;
  rs::ResamplerDirection direction{};
  control->getFractionalResampleRateFxpConfig(format, status);
  EXPECT_EQ(format, rate);
  control->getFractionalInputSampleDelayFxpConfig(format, status);
  EXPECT_EQ(format, delay18);
  control->getResamplerDirection(direction, status);
  EXPECT_EQ(direction, 2u);

  // The first commit writes 1.0 and a zero delay in one acknowledged batch.
  control->commit(false, status);
  EXPECT_EQ(rig->writes(), (std::vector<std::pair<uint64_t, uint64_t>>{{kResamplerBase + 3, 0x800000000000}, {kResamplerBase + 4, 0}}));
  EXPECT_EQ(rig->target.boundaries, (std::vector<Boundary>{{Kind::WriteMany, 2, true, kTimeoutMs}}));
  EXPECT_EQ(status.getCode(), 0);

  // Format and raw value of each number are checked.
  const struct {
    // Selects the deploy call: the delay if true, otherwise the rate.
    bool isDelay;
    qxfxptype::Number value;
    int64_t code;
  } deploys[] = {
      {true, number(1, true, 16, 0), codes::kStatusInvalidParameter},
      {true, number(0x20000, true, 18, 0), 0},
      {true, number(-1, true, 18, 0), 0},
      {true, number(0x40000, true, 18, 0), codes::kStatusInvalidParameter},
      {false, number(0x1000000000000, false, 48, 1), codes::kStatusInvalidParameter},
      {false, number(-1, false, 48, 1), codes::kStatusInvalidParameter},
      {false, number(0x400000000000, false, 48, 1), 0},
  };
  // The rows run in order on one control, and each accepted value replaces the one before. What
  // remains is a delay of -1 and a rate of 0x400000000000, which is 0.5. The first row is refused
  // for its 16-bit format although its raw value would fit; 0x40000 and 0x1000000000000 are 2^18
  // and 2^48, one bit too wide for their formats.
  for (const auto& d : deploys) {
    tStatus s;
    if (d.isDelay) {
      control->deployFractionalInputSampleDelay(d.value, s);
    } else {
      control->deployFractionalResampleRate(d.value, s);
    }
    EXPECT_EQ(s.getCode(), d.code) << d.value.raw();
  }
  // Only the rate changed since the delay of -1; both registers are written.
  rig->target.clear();
  control->commit(false, status);
  // The delay of -1 reaches the register sign-extended to all 64 bits, not cut to the 18 bits of
  // its format.
  EXPECT_EQ(rig->writes(),
            (std::vector<std::pair<uint64_t, uint64_t>>{{kResamplerBase + 3, 0x400000000000}, {kResamplerBase + 4, ~0ull}}));
  rig->target.clear();
  control->commit(false, status);
  EXPECT_TRUE(rig->writes().empty());

  // A 16-bit block refuses the 18-bit form; the generation UID gives direction 1.
  ResamplerControl sixteen = make(resampler(5));
  tStatus s;
  // A raw value of 0 fits either width, so the refusal comes from the format alone.
  sixteen->deployFractionalInputSampleDelay(number(0, true, 18, 0), s);
  EXPECT_EQ(s.getCode(), codes::kStatusInvalidParameter);
  sixteen->getResamplerDirection(direction, status);
  // The variable still held 2 from the first control, so 1 shows that the getter wrote it.
  EXPECT_EQ(direction, 1u);
}

TEST_F(ResamplerTest, ListsReportTheirEntriesAndDeployOnlyExactEntries) {
  // Ratio list: N = 2 at register 4, 1/2 and 3/4 at 5 and 6.
  ResamplerControl control = make(resampler(7, {0, 2, (1ull << 32) | 2, (3ull << 32) | 4}));
  tStatus status;
  uint32_t count = 0;
  // A null buffer of size 0 is the way to ask for the number of entries before allocating room for
  // them.
  control->getSupportedRatios(nullptr, 0, count, status);
  EXPECT_EQ(count, 2u);
  // The 9/9 entries mark what the getter leaves untouched.
  Rational buffer[2] = {{9, 9}, {9, 9}};
  control->getSupportedRatios(buffer, 1, count, status);
  // With a buffer too small for the list, the count is the number of entries copied, not the
  // number available.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(buffer[0], (Rational{1, 2}));
  EXPECT_EQ(buffer[1], (Rational{9, 9}));
  tStatus noBuffer;
  control->getSupportedRatios(nullptr, 3, count, noBuffer);
  EXPECT_EQ(noBuffer.getCode(), codes::kStatusInvalidParameter);
  tStatus equivalent;
  // 2/4 has the value of the entry 1/2 but is refused: numerator and denominator must both match,
  // and nothing is reduced first.
  control->deployRationalResampleFactor(Rational{2, 4}, equivalent);
  EXPECT_EQ(equivalent.getCode(), codes::kStatusInvalidParameter);

  // The first entry is deployed at construction.
  control->commit(false, status);
  control->deployRationalResampleFactor(Rational{3, 4}, status);
  control->commit(false, status);
  control->commit(false, status);
  // The numerator goes to the upper 32 bits and the denominator to the lower, so 3/4 is written as
  // 0x300000004. The third commit changes nothing and adds no write.
  EXPECT_EQ(rig->writes(), (std::vector<std::pair<uint64_t, uint64_t>>{{kResamplerBase + 3, (1ull << 32) | 2},
                                                                       {kResamplerBase + 3, (3ull << 32) | 4}}));
  EXPECT_EQ(status.getCode(), 0);

  // Integer list: the factor itself; fixed ratio: nothing is written.
  ResamplerControl integers = make(resampler(2, {0, 2, 3, 5}));
  // An integer list takes its factors through the same rational call with denominator 1, yet the
  // register gets a plain 5 instead of the packed pair.
  integers->deployRationalResampleFactor(Rational{5, 1}, status);
  integers->commit(false, status);
  EXPECT_EQ(rig->writes(), (std::vector<std::pair<uint64_t, uint64_t>>{{kResamplerBase + 3, 5}}));
  ResamplerControl fixed = make(resampler(4, {3, 2}));
  fixed->getSupportedRatios(buffer, 2, count, status);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(buffer[0], (Rational{3, 2}));
  // Forced on purpose: even then a fixed ratio has no register to write.
  fixed->commit(true, status);
  EXPECT_TRUE(rig->writes().empty());
  EXPECT_EQ(status.getCode(), 0);

  // An empty list deploys nothing but 1/1 stays committed-to-be.
  ResamplerControl empty = make(resampler(7, {0, 0}));
  // A list of length 0 is no error; the control exists and reports no entries.
  empty->getSupportedRatios(nullptr, 0, count, status);
  EXPECT_EQ(count, 0u);
}

TEST_F(ResamplerTest, AListLengthFromTheBlockIsBoundedBeforeAnythingIsRead) {
  const struct {
    uint64_t length;
    int64_t code;
  } cases[] = {{4096, 0},
               {4097, qxdspcontrol::kStatusUnusableBlockValue},
               {~0ull, qxdspcontrol::kStatusUnusableBlockValue}};
  // 4096 is the longest list accepted, 4097 the first one refused, and the last length would
  // overflow any size computed from it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Room for the longest list the driver accepts.
    Element resamplerBlock = block(1617, 0x0, resampler(7, {0, c.length}));
    // The entries start at register 5, so 4096 of them end at register 0x1004, inside the 0x1100
    // registers given here.
    resamplerBlock.registerCount = 0x1100;
    // The rig is built by hand because make would clear the reads this test counts. Replacing it
    // in each pass is possible because the control of the pass before was destroyed at the end of
    // the loop body.
    rig.emplace(oneEngine({resamplerBlock}));
    tStatus status;
    ResamplerControl control(rs::createResamplerCommandControl(rig->at({{kGenerationUID, 0}, {1617, 0}}), rig->target, status));
    EXPECT_EQ(status.getCode(), c.code);
    if (c.code != 0) {
      EXPECT_EQ(control, nullptr);
      // Type, block check, the length: no entry was read.
      EXPECT_EQ(rig->target.boundaries.size(), 3u);
      EXPECT_EQ(rig->target.boundaries.back(), (Boundary{Kind::Read, 1, false, kTimeoutMs}));
    }
  }
}

} // namespace
