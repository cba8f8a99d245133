/*
 * Exercises Version through its text form, its two words, its packed form and its comparisons,
 * with errors carried in a status object passed to the calls. A status that already holds an error
 * makes parse give the zero version, set and format change nothing and toPacked return 0, and the
 * first error code stays in place. The last test starts and ends the runtime to see the shared
 * zero version enter the exit list and the list become empty again.
 */
#include "platform/numeric/version.h"

#include <cstring>
#include <string>

#include "platform/runtime/runtime.h"
#include "support/platform_fixture.h"

namespace {

using nQXAPALS100::tExtendedStatus;
using nQXAPALS100::tStatus;
using qxregitools::Version;

constexpr const char kVersionFile[] = "deps/qxRegiTools/includes/qxRegiTools/Version";

class VersionTest : public qxtest::PlatformTest {};

// The '#' fill means the buffer holds no terminator beforehand, so the text compares equal only if
// format writes its own. The result is copied into a string before the local buffer goes away.
std::string formatted(const Version& version) {
  char buffer[Version::kTextSize];
  std::memset(buffer, '#', sizeof(buffer));
  tStatus status;
  version.format(buffer, status);
  EXPECT_EQ(status.getCode(), 0);
  return buffer;
}

// word1 holds major from bit 24, minor from bit 20, update from bit 16, phase from bit 14 and a
// build of up to 14 bits. For 3.1.5b16383 that is 0x03000000 + 0x100000 + 0x50000 + 0x8000 +
// 0x3FFF. A larger build goes to word2 and leaves the low 14 bits of word1 zero.
struct ParseCase {
  const char* text;
  uint32_t major, minor, update, phase, build;
  uint32_t word1, word2;
  const char* formatted;
};

TEST_F(VersionTest, ParsesCompactAndDottedForms) {
  const ParseCase cases[] = {
      {"1.0.0a20081713", 1, 0, 0, 1, 20081713, 0x01004000u, 20081713u, "1.0.0a20081713"},
      {"2.0.0a16060116", 2, 0, 0, 1, 16060116, 0x02004000u, 16060116u, "2.0.0a16060116"},
      {"100f5", 1, 0, 0, 3, 5, 0x0100C005u, 0, "1.0.0f5"},
      {"315b16383", 3, 1, 5, 2, 0x3FFF, 0x03158000u | 0x3FFF, 0, "3.1.5b16383"},
      {"255.15.15d16384", 255, 15, 15, 0, 0x4000, 0xFFFF0000u, 0x4000, "255.15.15d16384"},
      {"0.0.0d0", 0, 0, 0, 0, 0, 0, 0, "0.0.0d0"},
      {"12.3.4f007", 12, 3, 4, 3, 7, 0x0C34C007u, 0, "12.3.4f7"},
      {"1.2.3f", 1, 2, 3, 3, 0, 0x0123C000u, 0, "1.2.3f0"},
      {"1.2.3a4294967295", 1, 2, 3, 1, 0xFFFFFFFFu, 0x01234000u, 0xFFFFFFFFu, "1.2.3a4294967295"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    Version version;
    tStatus status;
    version.parse(c.text, status);
    ASSERT_EQ(status.getCode(), 0);
    EXPECT_EQ(version.major(), c.major);
    EXPECT_EQ(version.minor(), c.minor);
    EXPECT_EQ(version.update(), c.update);
    EXPECT_EQ(version.phase(), c.phase);
    EXPECT_EQ(version.build(), c.build);
    EXPECT_EQ(version.word1(), c.word1);
    EXPECT_EQ(version.word2(), c.word2);
    EXPECT_EQ(formatted(version), c.formatted);

    // The text form parses back to the same version.
    Version again;
    again.parse(formatted(version).c_str(), status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(again, version);
  }
}

// Several failures share the code -240008, so line, compared with getLine(), tells them apart.
// These values and kVersionFile must change together with what parse reports.
struct ErrorCase {
  const char* text;
  int64_t code;
  uint64_t line;
};

TEST_F(VersionTest, MalformedTextsReportWhereTheyFail) {
  // A point anywhere holds the text to the dotted form: 1-2.3a4 fails for its missing point,
  // whereas 1x0f5 fails as a compact digit. The value 4294967297 is 2^32 + 1 and would pass as
  // major 1 if it were cut to 32 bits.
  const ErrorCase cases[] = {
      {"1.2", -240008, 265},             // missing point
      {"1-2.3a4", -240008, 265},         // missing point after major
      {"1.0.0x5", -240008, 201},         // unknown phase letter
      {"1.0.0", -240008, 201},           // no phase letter at all
      {"1.0.0a5 ", -240008, 287},        // trailing character
      {"100f5x", -240008, 287},          // trailing character in the compact form
      {"100f 5", -240008, 287},          // no space before the build
      {"1.0.0a0x5", -240008, 287},       // no hexadecimal build
      {"1234", -240008, 75},             // compact form too short
      {"1x0f5", -240008, 228},           // compact digit
      {"10 f5", -240008, 228},           // compact digit
      {"100z5", -240008, 201},           // compact phase letter
      {"a.0.0a5", -240008, 247},         // number without a digit
      {"1..0a5", -240008, 247},
      {"1.0. 0a5", -240008, 247},
      {" 1.0.0a5", -240008, 247},        // no leading space
      {".1.0a5", -240008, 247},
      {"1.16.0a5", -240026, 174},        // minor out of range
      {"256.0.0a5", -240026, 174},       // major out of range
      {"1.0.16a5", -240026, 174},        // update out of range
      {"1.0.0a4294967296", -240026, 174},      // build beyond 32 bits
      {"4294967297.0.0a1", -240026, 174},      // does not wrap into range
      {"1.0.0a99999999999999999999999", -240026, 174},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from a nonzero version shows that a failed parse resets it rather than leaving the
    // old value.
    Version version(0x12345678u);
    tExtendedStatus status;
    version.parse(c.text, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_STREQ(status.getComponent(), "qx9713k");
    EXPECT_STREQ(status.getFile(), kVersionFile);
    EXPECT_EQ(status.getLine(), c.line);
    EXPECT_EQ(version, Version());
  }
}

TEST_F(VersionTest, NullEmptyOrFailedStatusGivesTheZeroVersion) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    Version version(0x01000000u);
    tStatus status;
    version.parse(text, status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(version, Version());
  }
  Version version(0x01000000u);
  tStatus status;
  status.setCode(-1, "test", "here", 1);
  version.parse("1.0.0a5", status);
  EXPECT_EQ(status.getCode(), -1);
  EXPECT_EQ(version, Version());

  // A warning does not stop the parse.
  tStatus warning;
  warning.setCode(7, "test", "here", 1);
  version.parse("1.0.0a5", warning);
  EXPECT_EQ(warning.getCode(), 7);
  EXPECT_EQ(version.build(), 5u);
}

TEST_F(VersionTest, SetPlacesTheBuildByItsSize) {
  tStatus status;
  Version small(1, 2, 3, 2, 0x3FFF, status);
  EXPECT_EQ(small.word1(), 0x01238000u | 0x3FFFu);
  EXPECT_EQ(small.word2(), 0u);
  Version large(1, 2, 3, 2, 0x4000, status);
  EXPECT_EQ(large.word1(), 0x01238000u);
  EXPECT_EQ(large.word2(), 0x4000u);
  EXPECT_EQ(status.getCode(), 0);
  // A build that needs word2 sorts before one that fits word1: 0x01238000 is less than 0x0123BFFF,
  // although build 0x4000 is the larger number.
  EXPECT_LT(large, small); // word 1 decides first

  struct {
    // Each row is one past the limit of a single field: 255 for major, 15 for minor and update, 3
    // for phase.
    uint32_t major, minor, update, phase;
  } const outOfRange[] = {{256, 0, 0, 0}, {0, 16, 0, 0}, {0, 0, 16, 0}, {0, 0, 0, 4}};
  for (const auto& c : outOfRange) {
    Version version(7, 7, 7, 1, 77777, status);
    tExtendedStatus failed;
    // A refused set keeps the previous version, build in word2 included, unlike a refused parse,
    // which leaves the zero version.
    version.set(c.major, c.minor, c.update, c.phase, 1, failed);
    EXPECT_EQ(failed.getCode(), -240026);
    EXPECT_EQ(failed.getLine(), 174u);
    EXPECT_EQ(version.major(), 7u);
    EXPECT_EQ(version.build(), 77777u);
  }

  tStatus failed;
  failed.setCode(-5, "test", "here", 1);
  Version untouched(0x01000000u);
  untouched.set(2, 0, 0, 0, 0, failed);
  EXPECT_EQ(untouched.word1(), 0x01000000u);
}

TEST_F(VersionTest, PackedFormAndPhaseLetters) {
  tStatus status;
  EXPECT_EQ(Version(1, 0, 0, 3, 5, status).toPacked(status), 0x0100C005u);
  EXPECT_EQ(status.getCode(), 0);

  tExtendedStatus twoWords;
  // The packed form is word1 alone, so a build of 0x4000, which needs word2, gives 0 and an error
  // instead of a value with its build lost.
  EXPECT_EQ(Version(1, 0, 0, 3, 0x4000, twoWords).toPacked(twoWords), 0u);
  EXPECT_EQ(twoWords.getCode(), -240046);
  EXPECT_EQ(twoWords.getLine(), 119u);

  tStatus failed;
  failed.setCode(-1, "test", "here", 1);
  EXPECT_EQ(Version(0x0100C005u).toPacked(failed), 0u);
  EXPECT_EQ(failed.getCode(), -1);

  // The index of a letter is its phase number, which lets the loop check both directions with one
  // table.
  const char letters[] = {'d', 'a', 'b', 'f'};
  for (uint32_t phase = 0; phase < 4; ++phase) {
    tStatus s;
    EXPECT_EQ(Version::letterFromPhase(phase, s), letters[phase]);
    EXPECT_EQ(Version::phaseFromLetter(letters[phase], s), phase);
    EXPECT_EQ(s.getCode(), 0);
  }
  tExtendedStatus badPhase;
  Version::letterFromPhase(4, badPhase);
  EXPECT_EQ(badPhase.getCode(), -240008);
  EXPECT_EQ(badPhase.getLine(), 217u);
  tExtendedStatus badLetter;
  Version::phaseFromLetter('F', badLetter);
  EXPECT_EQ(badLetter.getCode(), -240008);
  EXPECT_EQ(badLetter.getLine(), 201u);
}

TEST_F(VersionTest, FormatLeavesTheBufferAloneOnAFailedStatus) {
  char buffer[Version::kTextSize] = "untouched";
  tStatus failed;
  failed.setCode(-1, "test", "here", 1);
  Version(0x0100C005u).format(buffer, failed);
  EXPECT_STREQ(buffer, "untouched");
}

TEST_F(VersionTest, Comparisons) {
  auto parse = [](const char* text) {
    Version version;
    tStatus status;
    version.parse(text, status);
    EXPECT_EQ(status.getCode(), 0) << text;
    return version;
  };
  // Ordered pairs: first < second.
  const char* const ordered[][2] = {
      {"1.0.0a5", "1.0.0a6"},   {"1.0.0a5", "1.0.0b5"},   {"1.0.0f5", "1.0.1d0"},
      {"1.15.15f9", "2.0.0d0"}, {"1.0.0a16384", "1.0.0a16383"}, {"1.0.0a16384", "1.0.0a16385"},
  };
  for (const auto& pair : ordered) {
    const Version a = parse(pair[0]);
    const Version b = parse(pair[1]);
    EXPECT_TRUE(a < b) << pair[0] << " < " << pair[1];
    EXPECT_TRUE(b > a);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a > b);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == b);
  }
  EXPECT_EQ(parse("100f5"), parse("1.0.0f5"));
  EXPECT_FALSE(parse("100f5") < parse("1.0.0f5"));
  EXPECT_FALSE(parse("100f5") > parse("1.0.0f5"));
}

TEST_F(VersionTest, ZeroVersionIsSetUpByTheRuntime) {
  using namespace nQX9713K000::nQXAPAL000;
  initializeRunTime();
  EXPECT_EQ(qxregitools::getZeroVersion(), Version());
  bool registered = false;
  for (tExitNode* node = *getExitList(); node != nullptr; node = node->next) {
    // The match is by address, so getZeroVersion() has to return a reference to the same object
    // that was registered, not an equal copy.
    if (node->argument == &qxregitools::getZeroVersion()) registered = true;
  }
  EXPECT_TRUE(registered);
  terminateRunTime();
  EXPECT_EQ(*getExitList(), nullptr);
}

} // namespace
