// The trace: header, fixed width, nesting, line hand-over, operands, hexDump, destinations, the
// lock, scopes, assertion reports and the driver-wide trace.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/trace.h"
#include "platform/runtime/runtime.h"
#include "platform/status/status_codes.h"
#include "support/platform_fixture.h"

namespace {

using kalsim::FaultPoint;
using namespace nQX9713K000::nQXAPAL000;

// Keeps every line handed over, and what the trace did to it.
class RecordingDestination : public iTraceDestination {
public:
  // The name is kept as a pointer, so its text must outlive the object. The accepting flag is what
  // setDestination() gets to see through accepts().
  explicit RecordingDestination(const char* name = "recorder", bool accepting = true)
      : name_(name), accepting_(accepting) {}

  // Each call adds one entry, so the tests can see how the trace splits its text. This form reads
  // up to the zero, the other takes exactly length characters.
  void writeLine(const char* text) override { lines.emplace_back(text); }
  void writeLine(const char* text, size_t length) override { lines.emplace_back(text, length); }
  void flush() override {}
  void describe(char* buffer, size_t size, size_t& length) override { length = 0; }
  bool accepts() override { return accepting_; }
  // Only counts the call. The tests hold these objects as locals or members, so there is nothing
  // to free.
  void release() override { ++releases; }
  const char* getName() override { return name_; }

  // Joins the pieces for tests that check the text and not where it was split.
  std::string text() const {
    std::string all;
    for (const std::string& line : lines) all += line;
    return all;
  }

  std::vector<std::string> lines;
  int releases = 0;

private:
  const char* name_;
  bool accepting_;
};

// The header as the trace pads it: the items, then "-" (or " " without items) up to width - 1.
std::string header(const std::string& items, size_t width = 50) {
  // The width must be at least 1 here, because width - 1 wraps round at 0. Items that are too long
  // lose their end.
  std::string text = items.substr(0, width - 1);
  text.append(width - 1 - text.size(), items.empty() ? ' ' : '-');
  // The two closing characters come on top of width - 1, so a header of width 50 takes 51
  // characters. Without items they are blanks, which keeps the text in the same column.
  return text + (items.empty() ? "  " : "] ");
}

// The parts start at bits 24, 20, 16, 14 and 0, and the 1 at bit 14 is printed as the letter a.
constexpr uint32_t kPackedVersion = (1u << 24) | (2u << 20) | (3u << 16) | (1u << 14) | 5u; // 1.2.3a5

class TraceTest : public qxtest::PlatformTest {
protected:
  // Must be declared before the trace, which takes its address. Members are destroyed in reverse
  // order, so the destination also outlives the trace.
  RecordingDestination destination;
  tTrace trace{&destination};

  // Writes one complete line with fixed header values, so a test only has to choose the items, the
  // text and the kind.
  void line(const char* text, uint32_t kind = tTrace::kLinePlain) {
    trace.beginLine("qx9713k", kPackedVersion, 42, "deps/qxapal/trace/file", 105, kind);
    trace << text;
    trace.endLine();
  }
  // Calling back() on an empty vector is undefined, so a missing line gives a marker text that
  // fails the comparison readably.
  std::string last() const { return destination.lines.empty() ? "<nothing>" : destination.lines.back(); }
};

TEST_F(TraceTest, DefaultsMatchTheDriverWideTrace) {
  EXPECT_EQ(trace.getDestination(), &destination);
  EXPECT_TRUE(trace.isEnabled());
  EXPECT_TRUE(trace.isComponentEnabled());
  EXPECT_TRUE(trace.isLineEnabled());
  EXPECT_TRUE(trace.isFileEnabled());
  EXPECT_FALSE(trace.isVersionEnabled());
  EXPECT_FALSE(trace.isFullPathEnabled());
  EXPECT_FALSE(trace.isTimerCountEnabled());
  EXPECT_FALSE(trace.isCallerNumberEnabled());
  EXPECT_FALSE(trace.isThreadIdEnabled());
  EXPECT_FALSE(trace.isLockEnabled());
  EXPECT_TRUE(trace.isIndentEnabled());
  EXPECT_TRUE(trace.isFixedWidthEnabled());
  EXPECT_EQ(trace.getHeaderWidth(), 50u);
  EXPECT_EQ(trace.getDepth(), 0);

  line("hello");
  EXPECT_EQ(last(), header("[qx9713k--42--file") + "hello\n");
  // 49 characters of padded items and "] " make 51, and "hello" with its line feed makes 6.
  EXPECT_EQ(last().size(), 51u + 6u);
}

TEST_F(TraceTest, HeaderItemsInTheirOrder) {
  trace.enableVersion();
  trace.enableFullPath();
  trace.enableCallerNumber();
  line("all");
  // These items have 50 characters and only 49 fit, so the header ends in "--10] ": the 5 of the
  // caller number is cut. The free-width line below shows it whole.
  EXPECT_EQ(last(), header("[qx9713k--1.2.3a5--42--deps/qxapal/trace/file--105") + "all\n");

  trace.disableFixedWidth();
  line("free");
  EXPECT_EQ(last(), "[qx9713k--1.2.3a5--42--deps/qxapal/trace/file--105] free\n");

  trace.disableComponent();
  trace.disableVersion();
  trace.disableFullPath();
  trace.disableCallerNumber();
  line("two");
  EXPECT_EQ(last(), "[42--file] two\n");
  // The line number is signed, and the header is written even though no operand follows. The
  // component item is off here, so the null is not needed for the text.
  trace.beginLine(nullptr, 0, -7, "C:\\src\\name.cpp", 0, 0); // a back slash ends a directory too
  trace.endLine();
  EXPECT_EQ(last(), "[-7--name.cpp] \n");

  // The thread identifier and the timer count come from the kernel layer.
  trace.disableLine();
  trace.disableFile();
  trace.enableThreadId();
  trace.enableTimerCount();
  line("kernel");
  // Both values change from run to run, so only the form is checked: "0x" with upper-case hex
  // digits up to the first "--", then decimal digits up to the bracket.
  const std::string text = last();
  const size_t separator = text.find("--");
  ASSERT_EQ(text.rfind("[0x", 0), 0u) << text;
  ASSERT_NE(separator, std::string::npos) << text;
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 3), separator) << text;
  EXPECT_EQ(text.find_first_not_of("0123456789", separator + 2), text.find("] kernel\n")) << text;
  // Needed because a header without any count digits would pass the check above.
  EXPECT_GT(text.find("] kernel\n"), separator + 2) << text;
}

TEST_F(TraceTest, FixedWidthPadsAndCutsTheHeader) {
  struct Case {
    uint64_t width;
    bool items;
    std::string expected;
  };
  // Width 10 leaves 9 characters for the items, "[qx9713k-", where the dash is the first of the
  // separator. Width 1 leaves none of them but still gives "] ", and width 0 drops the header
  // altogether.
  const std::vector<Case> cases = {
      {50, false, std::string(49, ' ') + "  x\n"},
      {10, true, "[qx9713k-] x\n"},
      {10, false, std::string(9, ' ') + "  x\n"},
      {20, true, "[qx9713k--42--file-] x\n"},
      {1, true, "] x\n"},
      {0, true, "x\n"},
  };
  for (const Case& c : cases) {
    trace.setHeaderWidth(c.width);
    // The same trace serves all the cases, so each one sets its items anew and does not rely on
    // the case before.
    if (c.items) {
      trace.enableComponent();
      trace.enableLine();
      trace.enableFile();
    } else {
      trace.disableComponent();
      trace.disableLine();
      trace.disableFile();
    }
    line("x");
    EXPECT_EQ(last(), c.expected) << c.width << (c.items ? " with items" : " without items");
  }
}

TEST_F(TraceTest, NestingIndentsByDepth) {
  trace.disableComponent();
  trace.disableLine();
  trace.disableFile();
  trace.disableFixedWidth();
  // An opening line is written at the old depth and then raises it, while a closing line lowers
  // the depth first. A pair therefore stands in the same column, with the lines between them two
  // blanks further in.
  line("open", tTrace::kLineOpen);
  EXPECT_EQ(trace.getDepth(), 1);
  line("inner", tTrace::kLineOpen);
  line("deeper");
  line("close", tTrace::kLineClose);
  line("close", tTrace::kLineClose);
  line("extra close", tTrace::kLineClose); // never below 0
  EXPECT_EQ(trace.getDepth(), 0);
  const std::vector<std::string> expected = {
      "  open\n", "    inner\n", "      deeper\n", "    close\n", "  close\n", "  extra close\n",
  };
  EXPECT_EQ(destination.lines, expected);

  trace.disableIndent();
  line("a", tTrace::kLineOpen);
  line("b");
  // The two blanks left are the end of the empty header, not an indent. The depth is still counted
  // while indenting is off.
  EXPECT_EQ(last(), "  b\n");
  EXPECT_EQ(trace.getDepth(), 1);
}

TEST_F(TraceTest, LongLineReachesTheDestinationInPieces) {
  // Without a header the line buffer holds nothing but the text, so the piece lengths below can be
  // counted directly: 300 = 253 + 47.
  trace.setHeaderWidth(0);
  const std::string text(300, 't');
  trace.beginLine("qx9713k", 0, 1, "f", 0, 0);
  trace << text.c_str();
  EXPECT_EQ(destination.lines.size(), 1u); // the full buffer went out at once
  trace.endLine();
  ASSERT_EQ(destination.lines.size(), 2u);
  EXPECT_EQ(destination.lines[0], std::string(253, 't'));
  EXPECT_EQ(destination.lines[1], std::string(47, 't') + "\n");

  destination.lines.clear();
  // Exactly 253 characters fill the buffer and send it off, so endLine() has only the line feed
  // left to deliver.
  trace << std::string(253, 'u').c_str();
  trace.endLine();
  ASSERT_EQ(destination.lines.size(), 2u);
  EXPECT_EQ(destination.lines[1], "\n");

  // Line feeds inside a text end lines of their own.
  destination.lines.clear();
  trace << "one\ntwo\n";
  // Each line feed sends its line at once, without a call to endLine().
  EXPECT_EQ(destination.lines, (std::vector<std::string>{"one\n", "two\n"}));
}

TEST_F(TraceTest, Operands) {
  // A manipulator is handed the trace itself and writes through it like any other caller.
  struct Apply : tTraceManipulator {
    void apply(tTrace& target) const override { target << "<applied>"; }
  };
  // The last character does not fit in a byte. Only its low byte 0x41 is printed, which gives the
  // A in "wideA".
  const wchar_t wide[] = L"wide\x4141";
  int object = 0;
  // The length given to traceText() is an upper limit: 99 on "short" still stops at the zero.
  // Negative numbers print a minus, then the prefix and the magnitude, and INT64_MIN checks the
  // one magnitude that int64_t cannot hold.
  trace << 'c' << ' ' << "text " << traceText("cut here", 3) << ' ' << traceText("short", 99) << ' ' << wide << ' '
        << traceWideText(wide, 2) << ' ' << true << ' ' << false << ' ' << 42u << ' ' << -42 << ' '
        << traceNumber(uint16_t{255}, 16) << ' ' << traceNumber(uint32_t{255}, 8) << ' '
        << traceNumber(uint64_t{5}, 2) << ' ' << traceNumber(int16_t{-255}, 16) << ' '
        << traceNumber(int32_t{-8}, 8) << ' ' << traceNumber(INT64_MIN, 10) << ' ' << traceNumber(int64_t{7}, 16)
        << ' ' << static_cast<uint64_t>(UINT64_MAX) << ' ' << static_cast<const void*>(nullptr) << ' ' << Apply{};
  trace.endLine();
  EXPECT_EQ(last(),
            "c text cut short L\"wideA\" L\"wi\" true(1) false(0) 42 -42 0xFF 8#377 2#101 -0xFF -8#10 "
            "-9223372036854775808 0x7 18446744073709551615 0x0 <applied>\n");

  destination.lines.clear();
  trace << &object;
  trace.endLine();
  char expected[32];
  // The address is known only at run time, so the expected text is built here: upper-case hex
  // without leading zeros.
  std::snprintf(expected, sizeof expected, "0x%lX\n", reinterpret_cast<unsigned long>(&object));
  EXPECT_EQ(last(), expected);
}

TEST_F(TraceTest, FormattedTextAndStatusRecords) {
  trace.printf("%d-%s", 7, "seven").endLine();
  EXPECT_EQ(last(), "7-seven\n");

  destination.lines.clear();
  trace.printf("%s", std::string(300, 'f').c_str());
  trace.endLine();
  // printf() keeps the first 255 characters and puts the notice in front of them. Together they
  // are longer than one 253-character piece, so the joined text is compared.
  const std::string expected =
      "!!Formatted string exceeds kMaxTraceLine characters!!" + std::string(255, 'f') + "\n";
  EXPECT_EQ(destination.text(), expected);

  destination.lines.clear();
  tStatus status;
  status.setCode(kStatusTimeout, kComponentName, "deps/x", 1);
  trace << status;
  trace.endLine();
  // The record's text brings its own line feeds, the last one at its end, and endLine() adds one
  // more.
  EXPECT_EQ(destination.text(), "\ntStatus contents:\n\tcode = -52007\n\n");
}

TEST_F(TraceTest, DisabledTraceWritesNothing) {
  trace.disable();
  // An opening line that is not written must not raise the depth either, or lines written after
  // enable() would be indented without a visible reason.
  line("hidden", tTrace::kLineOpen);
  trace << 1 << true << "x";
  trace.printf("%d", 1);
  const unsigned char bytes[4] = {1, 2, 3, 4};
  trace.hexDump(bytes, sizeof bytes, 1);
  trace.endLine();
  EXPECT_TRUE(destination.lines.empty());
  EXPECT_EQ(trace.getDepth(), 0);
  trace.enable();
  line("shown");
  EXPECT_EQ(destination.lines.size(), 1u);
}

// hexDump() prints only the low 32 bits of an address as eight digits, so the expected text masks
// the pointer the same way.
std::string address(const void* p) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu));
  return text;
}

TEST_F(TraceTest, HexDump) {
  unsigned char bytes[20];
  // The bytes run from A to T. The two changed below are not printable and appear as dots in the
  // text column.
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(0x41 + i);
  bytes[1] = 0x01;
  bytes[2] = 0x7F;

  trace.hexDump(bytes, sizeof bytes, 1);
  ASSERT_EQ(destination.lines.size(), 2u);
  EXPECT_EQ(destination.lines[0], address(bytes) +
                                      ": 41 01 7F 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 : A..DEFGHIJKLMNOP\n");
  // The missing 12 bytes are shown as XX so that the columns stay aligned, while the text column
  // just ends after the last real byte.
  EXPECT_EQ(destination.lines[1],
            address(bytes + 16) + ": 51 52 53 54 XX XX XX XX XX XX XX XX XX XX XX XX : QRST\n");

  // Four-byte groups are values in the machine's byte order; a short tail goes byte by byte.
  destination.lines.clear();
  uint32_t words[2] = {0x11223344u, 0xA0B0C0D0u};
  unsigned char* raw = reinterpret_cast<unsigned char*>(words);
  trace.hexDump(raw, 7, 4);
  ASSERT_EQ(destination.lines.size(), 1u);
  // On a little-endian machine the first word lies in memory as 44 33 22 11 but prints as the
  // value 11223344. Only three bytes of the second are dumped, so they appear in memory order, D0
  // C0 B0.
  EXPECT_EQ(destination.lines[0], address(raw) + ": 11223344 D0C0B0XX XXXXXXXX XXXXXXXX : D3\"....\n");

  destination.lines.clear();
  trace.hexDump(raw, 8, 2);
  // In groups of two the low half of each word comes first, because it has the lower address.
  EXPECT_EQ(destination.lines[0], address(raw) + ": 3344 1122 C0D0 A0B0 XXXX XXXX XXXX XXXX : D3\".....\n");

  // A unit that does not divide 16: five groups of three bytes per line.
  destination.lines.clear();
  trace.hexDump(bytes, 16, 3);
  ASSERT_EQ(destination.lines.size(), 2u);
  EXPECT_EQ(destination.lines[0], address(bytes) + ": 41017F 444546 474849 4A4B4C 4D4E4F : A..DEFGHIJKLMNO\n");
  // A line covers 5 * 3 = 15 bytes, so the second one starts at offset 15 and not 16.
  EXPECT_EQ(destination.lines[1], address(bytes + 15) + ": 50XXXX XXXXXX XXXXXX XXXXXX XXXXXX : P\n");

  // The count caps the group; a unit above 16 gives one 16-byte group per line; unit 0 counts as 1.
  destination.lines.clear();
  trace.hexDump(bytes, 3, 8);
  EXPECT_EQ(destination.lines[0], address(bytes) + ": 41017F XXXXXX XXXXXX XXXXXX XXXXXX : A..\n");
  destination.lines.clear();
  trace.hexDump(bytes, 16, 64);
  EXPECT_EQ(destination.lines[0], address(bytes) + ": 41017F4445464748494A4B4C4D4E4F50 : A..DEFGHIJKLMNOP\n");
  destination.lines.clear();
  trace.hexDump(bytes, 2, 0);
  EXPECT_EQ(destination.lines[0], address(bytes) + ": 41 01 XX XX XX XX XX XX XX XX XX XX XX XX XX XX : A.\n");
  destination.lines.clear();
  trace.hexDump(bytes, 0, 4);
  EXPECT_TRUE(destination.lines.empty());
}

TEST_F(TraceTest, SwitchingDestinations) {
  RecordingDestination next("next");
  // A successful switch writes the announcement to the old destination, releases that one and
  // returns it.
  EXPECT_EQ(trace.setDestination(&next), &destination);
  EXPECT_EQ(trace.getDestination(), &next);
  EXPECT_EQ(last(), "Switching trace destination to next\n"); // announced on the old destination
  EXPECT_EQ(destination.releases, 1);

  // The current destination again: announced, not released.
  EXPECT_EQ(trace.setDestination(&next), &next);
  EXPECT_EQ(next.lines.back(), "Switching trace destination to next\n");
  EXPECT_EQ(next.releases, 0);

  // A destination that refuses stays out.
  RecordingDestination refusing("refusing", false);
  // The result is the destination that was current before the call, whether the switch happened or
  // not. A caller has to ask getDestination() to know.
  EXPECT_EQ(trace.setDestination(&refusing), &next);
  EXPECT_EQ(trace.getDestination(), &next);
  EXPECT_EQ(next.releases, 0);
  EXPECT_TRUE(refusing.lines.empty());

  // Null is refused in the same way and leaves the current destination in place.
  EXPECT_EQ(trace.setDestination(nullptr), &next);
  EXPECT_EQ(trace.getDestination(), &next);
}

TEST_F(TraceTest, LockSerialisesWholeLines) {
  trace.enableLock();
  ASSERT_TRUE(trace.isLockEnabled());
  trace.disableComponent();
  trace.disableLine();
  trace.disableFile();
  // With no header and plain lines, each line is just its 20 letters and a line feed, which
  // reaches the destination in one piece.
  trace.setHeaderWidth(0);

  constexpr int kLines = 200;
  auto writer = [this](char letter) {
    for (int i = 0; i < kLines; ++i) {
      trace.beginLine("qx9713k", 0, 0, "", 0, tTrace::kLinePlain);
      // The letters go in one by one, so the lock has to be held from beginLine() to endLine(). A
      // lock around each operand alone would let the two threads mix their letters.
      for (int k = 0; k < 20; ++k) trace << letter;
      trace.endLine();
    }
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  // The vector in the destination has no lock of its own and relies on the trace's. It is read
  // only after both threads have been joined.
  ASSERT_EQ(destination.lines.size(), 2u * kLines);
  for (const std::string& text : destination.lines) {
    EXPECT_TRUE(text == std::string(20, 'a') + "\n" || text == std::string(20, 'b') + "\n") << text;
  }

  trace.disableLock();
  EXPECT_FALSE(trace.isLockEnabled());
  // The lock can be switched on again after it was switched off, and here it stays on when the
  // test ends.
  trace.enableLock();
  EXPECT_TRUE(trace.isLockEnabled()); // the destructor destroys it
}

TEST_F(TraceTest, LockStaysOffWhenNoMutexCanBeCreated) {
  // Makes the next mutex creation fail. The trace then goes on without a lock, and isLockEnabled()
  // shows it. The fault strikes once, so the second enableLock() succeeds.
  kalsim::faults::failNth(FaultPoint::MutexCreation, 1);
  trace.enableLock();
  EXPECT_FALSE(trace.isLockEnabled());
  line("still writes");
  EXPECT_EQ(destination.lines.size(), 1u);
  trace.enableLock();
  EXPECT_TRUE(trace.isLockEnabled());
}

TEST_F(TraceTest, ScopeWritesAnOpeningAndAClosingLine) {
  trace.disableFixedWidth();
  tStatus status;
  int object = 0;
  char pointer[32];
  std::snprintf(pointer, sizeof pointer, "0x%lX", reinterpret_cast<unsigned long>(&object));
  {
    // The scope reads the status through the pointer at both ends: the opening line shows code 0,
    // the closing one the -52005 set in between. The status must therefore outlive the scope. Both
    // lines carry the line number given here, 10.
    tTraceScope scope(trace, "qx9713k", 0, 10, "deps/a/scope", 0, "configure", &object, &status);
    EXPECT_EQ(trace.getDepth(), 1);
    trace.beginLine("qx9713k", 0, 11, "deps/a/scope", 0, tTrace::kLinePlain);
    trace << "inside";
    trace.endLine();
    status.setCode(kStatusInvalidParameter, kComponentName, "deps/a/scope", 12);
  }
  {
    // Name, object and status may all be left out, and then only the braces remain.
    tTraceScope bare(trace, "qx9713k", 0, 20, "deps/a/scope", 0, nullptr);
  }
  EXPECT_EQ(trace.getDepth(), 0);
  const std::vector<std::string> expected = {
      "[qx9713k--10--scope] configure; this=" + std::string(pointer) + "; tStatus code=0 {\n",
      "[qx9713k--11--scope]   inside\n",
      "[qx9713k--10--scope] } tStatus code=-52005; configure\n",
      "[qx9713k--20--scope] {\n",
      "[qx9713k--20--scope] } \n",
  };
  EXPECT_EQ(destination.lines, expected);
}

TEST_F(TraceTest, ConsoleDestinationPrintsToTheKernelLog) {
  tConsoleTraceDestination console;
  EXPECT_STREQ(console.getName(), "qxsdbg_printf");
  EXPECT_TRUE(console.accepts());
  // The "%d" must arrive unchanged: traced text is data, and used as a format it would make the
  // log read an argument that was not passed.
  console.writeLine("whole %d line\n");
  console.writeLine("partial line", 7);
  EXPECT_EQ(kalsim::log::lines(), (std::vector<std::string>{"whole %d line\n", "partial"}));

  char buffer[64];
  size_t length = 0;
  console.describe(buffer, sizeof buffer, length);
  EXPECT_STREQ(buffer, " --destination apal");
  EXPECT_EQ(length, 20u);
  char small[6];
  length = 0;
  console.describe(small, sizeof small, length);
  EXPECT_STREQ(small, " --de");
  // The length is the full need, 19 characters and the zero, even when the buffer takes only five
  // of them. A caller can compare it with the buffer size to see that the text was cut.
  EXPECT_EQ(length, 20u);
  console.flush();
  console.release();
}

// ---- The driver-wide trace ----------------------------------------------------------------------

class GlobalTraceTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    PlatformTest::SetUp();
    initializeRunTime();
  }
  void TearDown() override {
    // The run time must be gone before the counts are checked, since the blocks it still holds
    // would count as leaked. Each initializeRunTime() needs its matching call here.
    terminateRunTime();
    EXPECT_EQ(getRunTimeReferenceCount(), 0u);
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), 0u);
    PlatformTest::TearDown();
  }
};

TEST_F(GlobalTraceTest, RuntimeSetsUpTheTraceOnTheConsole) {
  tTrace& trace = *getGlobalTrace();
  EXPECT_EQ(trace.getDestination(), tConsoleTraceDestination::getInstance());
  EXPECT_TRUE(trace.isEnabled());
  EXPECT_EQ(trace.getHeaderWidth(), 50u);
  EXPECT_FALSE(trace.isLockEnabled());
  trace.beginLine("qx9713k", 0, 5, "deps/qxapal/x", 0, 0);
  trace << "to the log";
  trace.endLine();
  // No destination was set by the test, so the line in the kernel log shows that the run time
  // connected the trace to the console.
  EXPECT_EQ(kalsim::log::lines(), std::vector<std::string>{header("[qx9713k--5--x") + "to the log\n"});
}

TEST_F(GlobalTraceTest, TraceMutexIsDestroyedAtUnload) {
  // The lock is left on, so the mutex still exists when TearDown() ends the run time.
  getGlobalTrace()->enableLock();
  ASSERT_TRUE(getGlobalTrace()->isLockEnabled());
  // The exit list runs the trace's destructor; a leaked mutex would show under the sanitizer.
}

TEST_F(GlobalTraceTest, AssertionReports) {
  struct Case {
    const char* kind;
    const char* text;
  };
  // "default" adds nothing to the message, "warning" changes its wording, and another kind such as
  // "range" is named in brackets.
  const Case cases[] = {
      {"default", "ASSERTION FAILED: lost"},
      {"warning", "ASSERTION WARNING: lost"},
      {"range", "ASSERTION FAILED (range): lost"},
  };
  // reportAssertion() gets no caller number from the test. The 105 at the end of the expected
  // header is its own.
  getGlobalTrace()->enableCallerNumber();
  for (const Case& c : cases) {
    // The log is emptied for each kind, so that exactly one line is compared.
    kalsim::log::clear();
    reportAssertion(c.kind, "qx9713k", 0, 9, "deps/y/assert", "lost");
    EXPECT_EQ(kalsim::log::lines(), std::vector<std::string>{header("[qx9713k--9--assert--105") + c.text + "\n"});
  }
  debugBreak("warning"); // returns
}

TEST(TraceDeathTest, DebugBreakHaltsForEveryKindButWarning) {
  // EXPECT_DEATH runs the call in a child process, so the halt does not end the test program. The
  // expected message is a regular expression, hence the escaped brackets and bars.
  EXPECT_DEATH(debugBreak("default"), "kernel halt: \\[qx9713k\\|deps/qxsdbg/qxsdbg\\|341\\] APAL debug break");
  EXPECT_DEATH(debugBreak("other"), "APAL debug break");
}

} // namespace
