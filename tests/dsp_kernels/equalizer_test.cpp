// The equalizer command control: its shape read from the block, coefficient checks, the load
// orders of both filter modes and the commit rule, read back from the board's equalizer model.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "dsp_kernels/eq/command_control.h"
#include "dsp_kernels/shared/dsp_codes.h"
#include "dsp_rig.h"
#include "kalsim/kalsim.h"
#include "platform/status/status_codes.h"
#include "support/platform_fixture.h"

namespace {

using namespace dsptest;
namespace codes = nQX9713K000::nQXAPAL000;
namespace eq = qxdspcontrol::v1::eq;
using qxfxptype::Number;

// Checks the equalizer control from two sides: the recorded register writes and the banks, scalar
// and load count the board's model ends up with. make() builds a new rig whose block registers
// describe a shape, constructs the control, which reads that shape, and clears the recording. A
// test then deploys coefficients or a scalar, which write nothing by themselves, and calls
// commit(), which sends the complete load when something changed, when marked dirty or when
// forced. Offsets in load() count from this base.
constexpr uint64_t kEqualizerBase = 0x80;
// One integer bit of 18 leaves 17 fraction bits, so kDefault is 104858 / 131072, about 0.8.
const qxfxptype::Configuration kCoefficient{true, 18, 1};
// With 32 fraction bits, raw 0x100000000 stands for 1.0.
const qxfxptype::Configuration kScalar{false, 64, 32};
constexpr uint64_t kDefault = 0x1999A;

// EQInfo (bit 0 implemented, bits 8-15 type), EQSize (bits 0-7 phases, 8-15 taps), order.
Presets shape(uint64_t type, uint64_t taps, uint64_t phaseField, uint64_t order, uint64_t implemented = 1) {
  // Offsets 0, 1 and 4 are the registers that describe the shape. Three taps and phase field 1,
  // for example, put 0x301 in register 1.
  return {{0, implemented | (type << 8)}, {1, phaseField | (taps << 8)}, {4, order}};
}

std::vector<Number> coefficients(std::vector<int64_t> raws) {
  std::vector<Number> out;
  for (int64_t raw : raws) out.emplace_back(raw, kCoefficient);
  return out;
}

class EqualizerTest : public qxtest::VirtualTimeTest {
protected:
  // Leaves the status to the caller, for shapes whose construction must fail. The returned
  // reference is valid until the next make().
  eq::CommandControl& make(Presets registers, tStatus& status, uint16_t uid = 1615) {
    // The old control was built on the target of the rig that alone() is about to replace, so it
    // has to go first.
    control.reset();
    control.emplace(alone(rig, block(uid, kEqualizerBase, std::move(registers))), rig->target, status);
    rig->target.clear();
    return *control;
  }
  eq::CommandControl& make(Presets registers) {
    tStatus status;
    eq::CommandControl& made = make(std::move(registers), status);
    EXPECT_EQ(status.getCode(), 0);
    return made;
  }
  // Looks the model up under subsystem 1 and the base, which is where alone() puts the block.
  board::fpga::EqualizerModel& model() { return *rig->models.equalizer(1, kEqualizerBase); }
  // The writes since the last clear, as (offset in the block, data).
  std::vector<std::pair<uint64_t, uint64_t>> load() const { return rig->writes(kEqualizerBase); }
  std::optional<Rig> rig;
  // Declared after rig so that it is destroyed before it.
  std::optional<eq::CommandControl> control;
};

TEST_F(EqualizerTest, TheBlockShapeDecidesTheSetsAndBadShapesFailConstruction) {
  const struct {
    Presets registers;
    int64_t code;
    uint32_t filterMode;
  } cases[] = {
      {shape(0, 4, 1, 0), 0, 1},
      {shape(3, 4, 1, 0), 0, 1},
      {shape(2, 4, 2, 1), 0, 2},
      {shape(1, 4, 1, 0), codes::kStatusInvalidParameter, 0},
      {shape(3, 4, 1, 0, 0), qxdspcontrol::kStatusUnusableBlockValue, 0},
      {shape(3, 4, 0, 0), qxdspcontrol::kStatusUnusableBlockValue, 0},
      {shape(3, 4, 3, 1), qxdspcontrol::kStatusUnusableBlockValue, 0}, // reversed needs an even field
      {shape(3, 4, 1, 2), qxdspcontrol::kStatusUnusableBlockValue, 0},
  };
  // Types 0 and 3 give filter mode 1, type 2 gives mode 2 and type 1 is refused. The mode in a
  // failing row is a filler, since the loop moves on before comparing it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registers[0].second);
    tStatus status;
    eq::CommandControl& made = make(c.registers, status);
    EXPECT_EQ(status.getCode(), c.code);
    if (c.code != 0) continue;
    eq::EqTraits traits;
    made.getTraits(traits, status);
    EXPECT_EQ(traits.coefficientFormat, kCoefficient);
    EXPECT_EQ(traits.scalarFormat, kScalar);
    EXPECT_EQ(traits.taps, 4);
    EXPECT_EQ(traits.filterMode, c.filterMode);
  }
  tStatus status;
  // The shape is a good one, so only the UID can cause this refusal.
  make(shape(3, 4, 1, 0), status, 1613);
  EXPECT_EQ(status.getCode(), qxdspcontrol::kStatusElementMismatch);
}

TEST_F(EqualizerTest, TheFirstCommitLoadsTheDefaultFilterAsOneAcknowledgedBatch) {
  eq::CommandControl& c = make(shape(3, 3, 1, 0));
  tStatus status;
  // Not forced: a control that has never loaded counts as changed.
  c.commit(status, false);
  ASSERT_EQ(status.getCode(), 0);
  // Banks 1-4 take sets 0, 2, 3 and 1: set 0 and set 1 start with about 0.8.
  EXPECT_EQ(load(), (std::vector<std::pair<uint64_t, uint64_t>>{{2, 1}, {3, kDefault}, {3, 0}, {3, 0},
                                                               {2, 2}, {3, 0}, {3, 0}, {3, 0},
                                                               {2, 3}, {3, 0}, {3, 0}, {3, 0},
                                                               {2, 4}, {3, kDefault}, {3, 0}, {3, 0},
                                                               {5, 0}}));
  // Four banks of one select and three taps, plus the scalar, make 17 writes in one call.
  EXPECT_EQ(rig->target.boundaries, (std::vector<Boundary>{{Kind::WriteMany, 4 * (3 + 1) + 1, true, kTimeoutMs}}));
  EXPECT_EQ(model().bank(1), (std::vector<uint64_t>{kDefault, 0, 0}));
  EXPECT_EQ(model().bank(4), (std::vector<uint64_t>{kDefault, 0, 0}));
  EXPECT_EQ(model().loads(), 1u);

  // Unchanged: nothing; markDirty or force: the whole load again; the same coefficients: nothing.
  rig->target.clear();
  c.commit(status, false);
  EXPECT_TRUE(rig->target.calls.empty());
  c.markDirty(status);
  // The first of these loads because of markDirty(), the second only because it is forced, which
  // gives the two batches counted below.
  c.commit(status, false);
  c.commit(status, true);
  EXPECT_EQ(rig->target.count(Kind::WriteMany), 2u);
  const std::vector<Number> zero = coefficients({0, 0, 0});
  const std::vector<Number> first = coefficients({kDefault, 0, 0});
  // These are the values of the default filter, and the scalar is already 0. Deploying equal
  // values must not make the next commit load.
  c.deployCoefficients(3, first.data(), first.data(), zero.data(), zero.data(), status);
  c.deployScalarSetting(Number(0, kScalar), status);
  c.commit(status, false);
  EXPECT_EQ(rig->target.count(Kind::WriteMany), 2u);
  // A new scalar alone reloads everything; the scalar is taken in any format.
  c.deployScalarSetting(Number(7, qxfxptype::Configuration(true, 8, 8)), status);
  c.commit(status, false);
  EXPECT_EQ(rig->target.count(Kind::WriteMany), 3u);
  // The raw number is taken as it is. Converting 7 to the scalar format would have given 7 << 32.
  EXPECT_EQ(model().scalar(), 7u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(EqualizerTest, CoefficientsGoOutPhaseByPhaseInNaturalOrReversedOrder) {
  // In natural order the phase field is the stride: field 2 over five taps sends 0, 2, 4 and then
  // 1, 3. In reversed order the stride is half the field and each phase runs backwards, so field 4
  // sends 4, 2, 0 and then 3, 1.
  const struct {
    uint64_t phaseField;
    uint64_t order;
    std::vector<uint64_t> indices;
  } cases[] = {
      {2, 0, {0, 2, 4, 1, 3}},
      {4, 1, {4, 2, 0, 3, 1}},
      {1, 0, {0, 1, 2, 3, 4}},
      {7, 0, {0, 1, 2, 3, 4}}, // phases beyond the taps stay empty
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.phaseField);
    eq::CommandControl& c = make(shape(3, 5, k.phaseField, k.order));
    // Coefficient i of set s holds raw 16 s + i.
    std::vector<Number> sets[4];
    // A raw value names its origin: 35 is coefficient 3 of set 2. This works while a set has at
    // most 16 coefficients.
    for (int s = 0; s < 4; ++s) sets[s] = coefficients({16 * s + 0, 16 * s + 1, 16 * s + 2, 16 * s + 3, 16 * s + 4});
    tStatus status;
    c.deployCoefficients(5, sets[0].data(), sets[1].data(), sets[2].data(), sets[3].data(), status);
    c.commit(status, false);
    ASSERT_EQ(status.getCode(), 0);
    // Set 1 goes to the last bank, not the second. For phase field 2, bank 2 therefore expects 32,
    // 34, 36, 33, 35 from set 2.
    const int setOfBank[4] = {0, 2, 3, 1};
    for (uint64_t bank = 1; bank <= 4; ++bank) {
      std::vector<uint64_t> expected;
      for (uint64_t i : k.indices) expected.push_back(16 * setOfBank[bank - 1] + i);
      EXPECT_EQ(model().bank(bank), expected) << "bank " << bank;
    }
  }
}

TEST_F(EqualizerTest, ATwoSetBlockPacksBothSetsIntoOneWordPerCoefficient) {
  eq::CommandControl& c = make(shape(2, 2, 1, 0));
  // Negative numbers show that each value is cut to 18 bits: -1 becomes 0x3FFFF and -0x20000
  // becomes 0x20000. Without the cut, the sign bits of set 0 would spill into set 1, which starts
  // at bit 32.
  const std::vector<Number> set0 = coefficients({-1, 0x12345});
  const std::vector<Number> set1 = coefficients({1, -0x20000});
  tStatus status;
  // Sets 2 and 3 are not used: their pointers are not looked at.
  c.deployCoefficients(2, set0.data(), set1.data(), nullptr, nullptr, status);
  c.deployScalarSetting(Number(0x100000000, kScalar), status);
  c.commit(status, false);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(load(), (std::vector<std::pair<uint64_t, uint64_t>>{
                        {3, 0x3FFFF | (1ull << 32)}, {3, 0x12345 | (0x20000ull << 32)}, {5, 0x100000000}}));
  // Two coefficient words and the scalar; this layout has no bank selects.
  EXPECT_EQ(rig->target.boundaries, (std::vector<Boundary>{{Kind::WriteMany, 3, true, kTimeoutMs}}));
  EXPECT_EQ(model().bank(0), (std::vector<uint64_t>{0x3FFFF | (1ull << 32), 0x12345 | (0x20000ull << 32)}));
}

TEST_F(EqualizerTest, ABadDeployStoresNothing) {
  eq::CommandControl& c = make(shape(2, 3, 1, 0));
  const std::vector<Number> good = coefficients({1, 2, 3});
  std::vector<Number> wrongFormat = good;
  wrongFormat[2] = Number(3, qxfxptype::Configuration(true, 18, 0)); // not the first number: all are checked
  std::vector<Number> tooWide = good;
  // The format is right but the value needs more than 18 bits, so only a range check can catch it.
  tooWide[1] = Number(0x40000, kCoefficient);
  const struct {
    uint64_t count;
    const Number* set0;
    const Number* set1;
  } cases[] = {
      {2, good.data(), good.data()},
      {3, good.data(), nullptr},
      {3, wrongFormat.data(), good.data()},
      {3, good.data(), tooWide.data()},
  };
  for (const auto& k : cases) {
    tStatus status;
    c.deployCoefficients(k.count, k.set0, k.set1, good.data(), good.data(), status);
    EXPECT_EQ(status.getCode(), codes::kStatusInvalidParameter);
  }
  // Still the default filter.
  tStatus status;
  // If a refused deploy had kept even its valid set, the raws 1, 2 and 3 would show up in this
  // load.
  c.commit(status, false);
  EXPECT_EQ(load(),
            (std::vector<std::pair<uint64_t, uint64_t>>{{3, kDefault | (kDefault << 32)}, {3, 0}, {3, 0}, {5, 0}}));
}

TEST_F(EqualizerTest, ABlockWithoutTapsLoadsOnlyBankSelectsAndTheScalar) {
  tStatus status;
  // With no taps the four-set load shrinks to 4 * (0 + 1) + 1 = 5 writes, and the two-set load
  // below to the scalar alone.
  make(shape(3, 0, 1, 0)).commit(status, false);
  EXPECT_EQ(load(), (std::vector<std::pair<uint64_t, uint64_t>>{{2, 1}, {2, 2}, {2, 3}, {2, 4}, {5, 0}}));
  make(shape(2, 0, 1, 0)).commit(status, false);
  EXPECT_EQ(load(), (std::vector<std::pair<uint64_t, uint64_t>>{{5, 0}}));
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(EqualizerTest, AFailedLoadIsWrittenAgainByTheNextCommit) {
  eq::CommandControl& c = make(shape(2, 2, 1, 0));
  // Lets the first call through and fails the second, so the commit breaks off with an error.
  rig->target.failAtCall = 2;
  tStatus failing;
  c.commit(failing, false);
  EXPECT_EQ(failing.getCode(), -52018);
  rig->target.failAtCall = 0;
  rig->target.clear();
  tStatus status;
  // Neither forced nor marked dirty: the load is repeated because the failed one did not count as
  // done. All three writes go out again, two coefficient words and the scalar.
  c.commit(status, false);
  EXPECT_EQ(load().size(), 3u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(EqualizerTest, CommitsDoNotAllocateOnceTheFirstHasRun) {
  eq::CommandControl& c = make(shape(3, 16, 1, 0));
  tStatus status;
  // Runs before the count is taken, so memory obtained by the first commit is allowed.
  c.commit(status, true);
  const uint64_t before = kalsim::heap::allocations();
  // Forced, because an unchanged commit would write nothing and prove nothing. Each pass sends the
  // full 4 * (16 + 1) + 1 = 69 writes.
  for (int i = 0; i < 3; ++i) c.commit(status, true);
  EXPECT_EQ(kalsim::heap::allocations(), before);
  EXPECT_EQ(status.getCode(), 0);
}

} // namespace
