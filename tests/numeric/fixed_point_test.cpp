/*
 * Checks how Configuration and Number compare, then the verdicts of tVersionCompatibility.
 * Equality of numbers takes in both the raw value and the configuration, while ordering takes the
 * raw value alone, so two numbers can be unequal with neither less than the other. The version
 * cases run from a table whose rows give four versions, four codes and the expected result.
 */
#include "platform/numeric/fixed_point.h"

#include <gtest/gtest.h>

#include "platform/numeric/version.h"

namespace {

using qxfxptype::Configuration;
using qxfxptype::Number;
using nQX9713K000::nQXAPAL000::tVersionCompatibility;

TEST(FixedPoint, DefaultsAndEquality) {
  const Configuration defaults;
  EXPECT_FALSE(defaults.isSigned());
  EXPECT_EQ(defaults.wordLength(), 1);
  EXPECT_EQ(defaults.integerWordLength(), 1);
  EXPECT_EQ(defaults, Configuration(false, 1, 1));

  const Configuration base(true, 16, 15);
  // Each entry differs from base in one field only, so a comparison that skipped that field would
  // be caught. The entry with -15 differs in the sign alone.
  const Configuration differing[] = {Configuration(false, 16, 15), Configuration(true, 17, 15),
                                     Configuration(true, 16, 14), Configuration(true, 16, -15)};
  for (const Configuration& other : differing) {
    EXPECT_TRUE(base != other);
    EXPECT_FALSE(base == other);
  }
  EXPECT_EQ(base, Configuration(base));

  const Number zero;
  EXPECT_EQ(zero.raw(), 0);
  EXPECT_EQ(zero.getConfiguration(), defaults);
  EXPECT_EQ(Number(5, base), Number(5, base));
  EXPECT_NE(Number(5, base), Number(6, base));
  EXPECT_NE(Number(5, base), Number(5, Configuration(false, 16, 15)));

  Number changed(5, base);
  // configuration() gives access to the number's own settings, so the change shows through
  // getConfiguration() and breaks equality although the raw value is still 5.
  changed.configuration().setWordLength(24);
  EXPECT_EQ(changed.getConfiguration().wordLength(), 24);
  EXPECT_NE(changed, Number(5, base));
}

TEST(FixedPoint, OrderLooksAtTheRawValuesAlone) {
  const Configuration signed16(true, 16, 15);
  const Configuration unsigned8(false, 8, 8);
  EXPECT_TRUE(Number(5, signed16) < Number(6, unsigned8));
  EXPECT_FALSE(Number(6, unsigned8) < Number(5, signed16));
  EXPECT_TRUE(Number(-1, unsigned8) < Number(0, unsigned8)); // signed comparison
  EXPECT_FALSE(Number(3, signed16) < Number(3, unsigned8));
  EXPECT_TRUE(Number(INT64_MIN, signed16) < Number(INT64_MAX, signed16));
}

TEST(VersionCompatibility, RulesApplyInOrder) {
  constexpr int32_t kHwOld = -1, kSwOld = -2, kSwBad = -3, kHwBad = -4;
  // The rows fit four rules: hardware is too old when hw < swOldest, software when sw < hwOldest,
  // and a side is inconsistent when its version lies below its own oldest. A later rule's code
  // replaces an earlier one, but a zero code replaces nothing. With {1, 2, 0, 3} all four apply,
  // so swBadCode wins, then hwBadCode if that one is 0, then swOldCode.
  struct Case {
    uint64_t sw, swOldest, hw, hwOldest;
    int32_t hwOldCode, swOldCode, swBadCode, hwBadCode;
    bool hardwareTooOld, softwareTooOld;
    int32_t code;
  } const cases[] = {
      {2, 2, 1, 2, kHwOld, kSwOld, kSwBad, kHwBad, true, false, kHwBad},  // rule 3 replaces rule 1
      {2, 2, 1, 2, kHwOld, kSwOld, kSwBad, 0, true, false, kHwOld},       // no inconsistent-hardware code
      {1, 1, 2, 2, kHwOld, kSwOld, kSwBad, kHwBad, false, true, kSwOld},  // software too old
      {1, 2, 0, 3, 0, 0, 0, 0, true, true, 0},                            // all true, no codes
      {1, 2, 0, 3, kHwOld, kSwOld, kSwBad, kHwBad, true, true, kSwBad},   // rule 4 last
      {1, 2, 0, 3, kHwOld, kSwOld, 0, kHwBad, true, true, kHwBad},
      {1, 2, 0, 3, kHwOld, kSwOld, 0, 0, true, true, kSwOld},
      {5, 3, 4, 2, kHwOld, kSwOld, kSwBad, kHwBad, false, false, 0},      // compatible
      {3, 3, 3, 3, kHwOld, kSwOld, kSwBad, kHwBad, false, false, 0},      // equal is compatible
      {0x0200000000000000ull, 1, 0x0100000000000000ull, 0x0100000000000001ull, kHwOld, kSwOld, kSwBad, kHwBad,
       false, false, kHwBad},                                              // 64-bit, unsigned
  };
  for (const Case& c : cases) {
    const tVersionCompatibility compatibility(c.sw, c.swOldest, c.hw, c.hwOldest, c.hwOldCode, c.swOldCode,
                                              c.swBadCode, c.hwBadCode);
    EXPECT_EQ(compatibility.isHardwareTooOld(), c.hardwareTooOld) << c.sw << " " << c.hw;
    EXPECT_EQ(compatibility.isSoftwareTooOld(), c.softwareTooOld) << c.sw << " " << c.hw;
    EXPECT_EQ(compatibility.getStatus(), c.code) << c.sw << " " << c.hw;
  }
}

} // namespace
