// The kernel log: plain and prefixed lines, the level filter, the name/value lines, the halt and
// the fatal assertion.
#include <string>
#include <vector>

#include "platform/log/qxsdbg.h"
#include "support/platform_fixture.h"

namespace {

using namespace nQX9713K000::nQXAPAL000;

// Sends text through the driver's log calls and compares the exact result with what the simulated
// kernel log kept, or with the buffer or death output that takes its place. The prefixed calls get
// a location of file text, line number and suffix, and the fixture then reads the newest entry
// back. Expected lines are spelled out in full, so a changed field width, length limit or level
// threshold fails here. The halt and assertion tests stand outside the fixture and match what the
// dying process prints.
class LogTest : public qxtest::PlatformTest {
protected:
  // The placeholder avoids back() on an empty vector, which is undefined, and makes the comparison
  // fail with readable text.
  static std::string lastLine() {
    const std::vector<std::string> lines = kalsim::log::lines();
    return lines.empty() ? std::string("<nothing>") : lines.back();
  }
};

TEST_F(LogTest, PrefixHasFixedFieldsThatKeepTheEndOfLongTexts) {
  struct Case {
    const char* file;
    int32_t line;
    const char* expectedPrefix;
  };
  // The line field keeps the last four digits, so 12345 shows as 2345, and the negative -3 shows
  // as 0000. Short file texts are padded on the left to 32 characters.
  const Case cases[] = {
      {"deps/x", 7, "[   qx9713k|                          deps/x|0007] "},
      {"deps/0123456789/abcdefghijklmnopqrstuvwxyz", 1234,
       "[   qx9713k|56789/abcdefghijklmnopqrstuvwxyz|1234] "}, // 42 characters: the last 32
      {"deps/exactly/thirty-two/chars/xx", 12345, "[   qx9713k|deps/exactly/thirty-two/chars/xx|2345] "},
      {"", 0, "[   qx9713k|                                |0000] "},
      {"deps/y", -3, "[   qx9713k|                          deps/y|0000] "},
  };
  for (const Case& c : cases) {
    const qxsdbg_Location location = {c.file, c.line, "\n"};
    qxsdbg_printfPrefixed(&location, "value %d", 42);
    EXPECT_EQ(lastLine(), std::string(c.expectedPrefix) + "value 42\n") << c.file;
    // Bracket 1, name 10, bar 1, file 32, bar 1, digits 4, closing bracket and space 2: together
    // 51, the offset at which the message starts.
    EXPECT_EQ(std::string(c.expectedPrefix).size(), 51u);
  }
}

TEST_F(LogTest, LongMessageIsCutAndTheSuffixAlwaysEndsTheLine) {
  const std::string message(400, 'm');
  // The message, not the suffix, gives up room. Of 255 characters the prefix takes 51, which
  // leaves 203 for the message with a newline, 198 with the six-character suffix and 204 with
  // none.
  for (const char* suffix : {"\n", "<end>\n", ""}) {
    const qxsdbg_Location location = {"deps/x", 7, suffix};
    qxsdbg_printfPrefixed(&location, "%s", message.c_str());
    const std::string line = lastLine();
    EXPECT_EQ(line.size(), 255u) << suffix;
    EXPECT_EQ(line.substr(line.size() - std::string(suffix).size()), suffix);
    EXPECT_EQ(line.substr(51, 10), std::string(10, 'm'));
  }
  // A message that fits is not padded.
  const qxsdbg_Location location = {"deps/x", 7, "\n"};
  // 203 is the longest message that fits beside a one-character suffix, for a total of exactly
  // 255.
  qxsdbg_printfPrefixed(&location, "%s", std::string(203, 'm').c_str());
  EXPECT_EQ(lastLine().size(), 51u + 203u + 1u);
}

TEST_F(LogTest, LevelBelowTheThresholdIsDroppedWithoutFormatting) {
  EXPECT_EQ(qxsdbg_getSettings()->levelThreshold, 4096u);
  const qxsdbg_Location location = {"deps/x", 7, "\n"};
  const uint64_t formatted = kalsim::log::formatterCalls();
  // 4095 is one below the threshold, while 4096 in the loop further down shows that an equal level
  // passes.
  qxsdbg_printfPrefixedAtLevel(4095, &location, "dropped %s", "text");
  qxsdbg_printfPrefixedAtLevel(0, &location, "dropped %s", "text");
  EXPECT_TRUE(kalsim::log::lines().empty());
  EXPECT_EQ(kalsim::log::formatterCalls(), formatted);

  for (uint32_t level : {4096u, 16384u}) {
    qxsdbg_printfPrefixedAtLevel(level, &location, "level %u", level);
    EXPECT_EQ(lastLine(), "[   qx9713k|                          deps/x|0007] level " + std::to_string(level) + "\n");
  }
  logError("deps/z", 9, "Error %d (StatusCode::HardwareFault): %s", -52018, "bad");
  EXPECT_EQ(lastLine(),
            "[   qx9713k|                          deps/z|0009] Error -52018 (StatusCode::HardwareFault): bad\n");
}

TEST_F(LogTest, PlainLineIsCutTo255Characters) {
  qxsdbg_printf("%s-%d\n", "plain", 1);
  EXPECT_EQ(lastLine(), "plain-1\n");
  qxsdbg_printf("%s", std::string(300, 'p').c_str());
  EXPECT_EQ(lastLine(), std::string(255, 'p'));
}

TEST_F(LogTest, NameValueLines) {
  const qxsdbg_Location location = {"deps/regs", 31, "\n"};
  qxsdbg_VarLine line(location, "gain = ", " dB");
  // The caller's format decides where name and trailer go; the object only supplies their texts,
  // and the location adds the prefix and the newline.
  line.printf("%s%hhu%s", line.getName(), static_cast<unsigned char>(12), line.getTrailer());
  EXPECT_EQ(lastLine(), "[   qx9713k|                       deps/regs|0031] gain = 12 dB\n");

  char buffer[8];
  qxsdbg_VarLineToBuffer toBuffer(location, "n=", ";", buffer, sizeof buffer);
  toBuffer.printf("%s%d%s", toBuffer.getName(), 5, toBuffer.getTrailer());
  EXPECT_STREQ(buffer, "n=5;");
  toBuffer.printf("%s%d%s", toBuffer.getName(), 123456789, toBuffer.getTrailer());
  EXPECT_STREQ(buffer, "n=12345"); // cut to the buffer, always terminated
  qxsdbg_VarLine& asBase = toBuffer; // the buffer form replaces the slot
  asBase.printf("%s", "xy");
  EXPECT_STREQ(buffer, "xy");
  // The single entry is the gain line: the three calls on the buffer form left the log alone.
  EXPECT_EQ(kalsim::log::lines().size(), 1u);
}

TEST(LogDeathTest, HaltPassesItsDefaultsToTheKernelLayer) {
  // With both arguments null, the file text, the number 341 and the word halt are all defaults.
  EXPECT_DEATH(qxsdbg_halt(nullptr, nullptr), "kernel halt: \\[qx9713k\\|deps/qxsdbg/qxsdbg\\|341\\] halt");
  const qxsdbg_Location location = {"deps/site", 88, "\n"};
  EXPECT_DEATH(qxsdbg_halt(&location, "stop"), "kernel halt: \\[qx9713k\\|deps/site\\|88\\] stop");
}

TEST(LogDeathTest, FatalAssertionPrintsOriginExpressionAndReasonThenHalts) {
  // The first and last lines show the site unpadded, and the middle two use the padded prefix. Of
  // the two spaces before the reason, one ends the prefix and one starts the reason line.
  const char* expected =
      "\\[qx9713k\\|deps/qxapal/site\\|77\\] !!ASSERT!!\n"
      "\\[   qx9713k\\|                deps/qxapal/site\\|0077\\] ASSERT\\(_size\\+n <= kMaxSize\\)\n"
      "\\[   qx9713k\\|                deps/qxapal/site\\|0077\\]  Acquiring NULL ISR lock\n"
      "kernel halt: \\[qx9713k\\|deps/qxapal/site\\|77\\] ASSERT\\(_size\\+n <= kMaxSize\\)";
  EXPECT_DEATH(
      {
        kalsim::log::setEcho(true);
        fatalAssert("deps/qxapal/site", 77, "ASSERT(_size+n <= kMaxSize)", "Acquiring NULL ISR lock");
      },
      expected);
  // Without a message the reason line is a lone space.
  EXPECT_DEATH(
      {
        kalsim::log::setEcho(true);
        fatalAssert("deps/qxapal/site", 77, "ASSERT(x)", nullptr);
      },
      "\\|0077\\] ASSERT\\(x\\)\n\\[   qx9713k\\|                deps/qxapal/site\\|0077\\]  \nkernel halt");
  // The macro passes its own condition text.
  EXPECT_DEATH(
      {
        kalsim::log::setEcho(true);
        const int count = 3;
        QX_ASSERT("deps/qxapal/macro", count < 2, "too many");
      },
      "\\] ASSERT\\(count < 2\\)\n.* too many\n");
}

} // namespace
