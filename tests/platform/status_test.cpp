// The status record: the setting and merging rule, the origin fields, the text form and the
// translation of codes at the kernel boundary.
#include <cstring>
#include <new>
#include <string>

#include "platform/status/status.h"
#include "platform/status/status_codes.h"
#include "support/platform_fixture.h"

namespace {

using nQXAPALS100::tExtendedStatus;
using nQXAPALS100::tStatus;
using namespace nQX9713K000::nQXAPAL000;

// At 23 characters this path fits the extended record's file field whole, so the tests can compare
// getFile() with it directly.
constexpr const char kFile[] = "deps/qxapal/test/status";

// Zero is no code, a positive code is a warning and a negative one an error. An error replaces a
// clean record or a warning, a warning replaces only a clean record, and once an error is in,
// nothing replaces it, not even the same error again.
TEST(Status, SettingRuleKeepsTheFirstErrorAndTheFirstWarning) {
  struct Case {
    int64_t initial;
    int64_t code;
    bool taken;
    int64_t result;
  };
  const Case cases[] = {
      {0, 0, false, 0},  {0, 5, true, 5},      {0, -3, true, -3},  {5, -3, true, -3},  {5, 7, false, 5},
      {5, 0, false, 5},  {-3, -5, false, -3},  {-3, 5, false, -3}, {-3, 0, false, -3}, {-3, -3, false, -3},
  };
  for (const Case& c : cases) {
    tStatus shortRecord;
    tExtendedStatus extended;
    // Both records are set through a tStatus pointer, so the extended one stores its origin only
    // if the call is dispatched to its own setCode().
    for (tStatus* status : {&shortRecord, static_cast<tStatus*>(&extended)}) {
      if (c.initial != 0) status->setCode(c.initial, kComponentName, kFile, 1);
      EXPECT_EQ(status->setCode(c.code, kComponentName, kFile, 2), c.taken) << c.initial << " <- " << c.code;
      EXPECT_EQ(status->getCode(), c.result) << c.initial << " <- " << c.code;
    }
    // The origin follows the code that was taken.
    if (c.result != 0) {
      EXPECT_EQ(extended.getLine(), c.taken ? 2u : 1u) << c.initial << " <- " << c.code;
    }
  }
}

TEST(Status, ShortRecordChangesOnlyItsCode) {
  // The buffer has the size and alignment of the extended record, so a short record that wrote
  // origin fields would hit the 0xAA bytes here and be noticed.
  alignas(tExtendedStatus) unsigned char storage[sizeof(tExtendedStatus)];
  std::memset(storage, 0xAA, sizeof storage);
  tStatus* status = new (storage) tStatus;
  EXPECT_EQ(status->getSize(), 16u);
  ASSERT_TRUE(status->setCode(-52005, "a-very-long-component", kFile, 99));
  tStatus other;
  other.setCode(-1, kComponentName, kFile, 1);
  // The -1 is refused because -52005 is already an error. The call is here because merging is a
  // second way to write beyond the short record.
  status->merge(other);
  EXPECT_EQ(status->getCode(), -52005);
  for (size_t i = sizeof(tStatus); i < sizeof storage; ++i) ASSERT_EQ(storage[i], 0xAA) << "byte " << i;
}

TEST(Status, ExtendedRecordKeepsTheOriginWithinItsFields) {
  tExtendedStatus status;
  EXPECT_EQ(status.getSize(), 216u);
  // Old entries are planted so that the zero found after setCode() must have been written by it.
  status.stack()[0] = 0x1234;
  status.stack()[1] = 0x5678;
  ASSERT_TRUE(status.setCode(-52010, "component12", "deps/short", 77));
  EXPECT_STREQ(status.getComponent(), "component"); // 9 characters and the zero
  EXPECT_STREQ(status.getFile(), "deps/short");
  EXPECT_EQ(status.getLine(), 77u);
  EXPECT_EQ(status.getStack()[0], 0u); // the trace is empty again
  // The whole field behind the text has to be zero, not just the first byte after it, so no old
  // bytes stay in the record.
  for (size_t i = std::strlen("deps/short"); i < tExtendedStatus::kFileSize; ++i) EXPECT_EQ(status.getFile()[i], 0);

  // 5 + 95 = 100 characters is the longest path that is kept whole.
  const std::string path100 = "deps/" + std::string(95, 'p');
  tExtendedStatus whole;
  whole.setCode(-1, kComponentName, path100.c_str(), 1);
  EXPECT_EQ(std::string(whole.getFile()), path100);

  std::string path101 = "deps/";
  // The letters change along the path, so a tail taken from the wrong offset gives a different
  // text. One repeated letter would hide that.
  for (int i = 0; path101.size() < 101; ++i) path101 += static_cast<char>('a' + i % 26);
  tExtendedStatus cut;
  cut.setCode(-1, kComponentName, path101.c_str(), 1);
  // A path that is too long keeps its first 49 and last 49 characters around two dots: 49 + 2 + 49
  // = 100. Of 101 characters, those at index 49 to 51 are lost.
  EXPECT_EQ(std::string(cut.getFile()), path101.substr(0, 49) + ".." + path101.substr(101 - 49));
  EXPECT_EQ(std::strlen(cut.getFile()), 100u);

  const std::string path300(300, 'q');
  tExtendedStatus longer;
  longer.setCode(-1, kComponentName, path300.c_str(), 1);
  EXPECT_EQ(std::string(longer.getFile()), std::string(49, 'q') + ".." + std::string(49, 'q'));
}

TEST(Status, MergeTakesTheCodeWithItsOriginAndTrace) {
  // A clean record changes nothing.
  tExtendedStatus target;
  target.setCode(5, kComponentName, kFile, 3);
  EXPECT_FALSE(target.merge(tStatus{}));
  EXPECT_EQ(target.getCode(), 5);
  EXPECT_EQ(target.getLine(), 3u);

  // A short record brings an empty origin.
  tExtendedStatus clean;
  // A short record has no trace to copy, so merge() itself has to write the zero over this entry.
  clean.stack()[0] = 0xDEAD;
  tStatus shortError;
  shortError.setCode(-52000, kComponentName, kFile, 9);
  EXPECT_TRUE(clean.merge(shortError));
  EXPECT_EQ(clean.getCode(), -52000);
  EXPECT_STREQ(clean.getComponent(), "");
  EXPECT_STREQ(clean.getFile(), "");
  EXPECT_EQ(clean.getLine(), 0u);
  EXPECT_EQ(clean.getStack()[0], 0u);

  // Between extended records the trace travels up to and including its zero entry.
  tExtendedStatus source;
  source.setCode(-52007, kComponentName, kFile, 41);
  source.stack()[0] = 0x100;
  source.stack()[1] = 0x200;
  source.stack()[2] = 0x300;
  source.stack()[3] = 0;
  source.stack()[4] = 0x999; // beyond the end of the trace
  tExtendedStatus destination;
  // The filler shows which entries the merge wrote and which it left alone.
  for (size_t i = 0; i < tExtendedStatus::kStackEntries; ++i) destination.stack()[i] = 0x77;
  EXPECT_TRUE(destination.merge(source));
  EXPECT_EQ(destination.getCode(), -52007);
  EXPECT_STREQ(destination.getComponent(), "qx9713k");
  EXPECT_STREQ(destination.getFile(), kFile);
  EXPECT_EQ(destination.getLine(), 41u);
  // The zero at index 3 is copied and ends the copying, so index 4 keeps the destination's 0x77
  // and does not receive the source's 0x999.
  const uint64_t expected[] = {0x100, 0x200, 0x300, 0, 0x77};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(destination.getStack()[i], expected[i]) << i;

  // A full trace without a zero copies all ten entries, no more.
  for (size_t i = 0; i < tExtendedStatus::kStackEntries; ++i) source.stack()[i] = i + 1;
  tExtendedStatus full;
  EXPECT_TRUE(full.merge(source));
  // A full trace has no end mark, so a reader has to stop at kStackEntries as well as at a zero.
  for (size_t i = 0; i < tExtendedStatus::kStackEntries; ++i) EXPECT_EQ(full.getStack()[i], i + 1);

  // Not taken: nothing else changes either.
  EXPECT_FALSE(destination.merge(full));
  // Both records hold -52007, and an equal error is refused too. Had the trace been copied, entry
  // 0 would now be 1.
  EXPECT_EQ(destination.getStack()[0], 0x100u);

  // An extended record merged into a short one gives only its code.
  tStatus shortTarget;
  EXPECT_TRUE(shortTarget.merge(source));
  EXPECT_EQ(shortTarget.getCode(), -52007);
}

TEST(Status, TextForm) {
  char buffer[1024];
  tStatus timedOut;
  timedOut.setCode(-52007, kComponentName, kFile, 1);
  const std::string first = "\ntStatus contents:\n\tcode = -52007\n";
  // dump() returns the length of the text without its terminating zero.
  EXPECT_EQ(timedOut.dump(buffer, sizeof buffer), static_cast<int32_t>(first.size()));
  EXPECT_EQ(std::string(buffer), first);

  tExtendedStatus clean;
  // "0" is five characters shorter than "-52007". With code 0 even an extended record prints
  // neither origin nor trace.
  EXPECT_EQ(clean.dump(buffer, sizeof buffer), static_cast<int32_t>(first.size() - 5));
  EXPECT_EQ(std::string(buffer), "\ntStatus contents:\n\tcode = 0\n");

  tExtendedStatus error;
  error.setCode(-52003, kComponentName, "deps/a/b", 12);
  error.stack()[0] = 0xABC;
  error.stack()[1] = 0;
  // The zero entry that ends the trace is printed as well, as the last line.
  const std::string full =
      "\ntStatus contents:\n\tcode = -52003\n"
      "\tcomponent name = qx9713k\n\tfile name: deps/a/b\n\tline number = 12\n\tstack trace:\n"
      "\t\t0x0000000000000abc\n\t\t0x0000000000000000\n";
  EXPECT_EQ(error.dump(buffer, sizeof buffer), static_cast<int32_t>(full.size()));
  EXPECT_EQ(std::string(buffer), full);

  // Ten entries without a zero: all ten print.
  for (size_t i = 0; i < tExtendedStatus::kStackEntries; ++i) error.stack()[i] = i + 1;
  const int32_t tenLines = error.dump(buffer, sizeof buffer);
  // A trace line has 21 characters: two tabs, "0x", 16 digits and a line feed. The tenth entry
  // starting 21 before the end means that nothing follows it.
  EXPECT_EQ(std::string(buffer).find("\t\t0x000000000000000a\n"), static_cast<size_t>(tenLines) - 21);

  // A cut text is -1, at every stage; a buffer one larger than the text is enough.
  error.stack()[0] = 0xABC;
  error.stack()[1] = 0;
  // The sizes cut the text in different places: first.size() lacks room for the zero after the
  // code line, first.size() + 1 holds that line but no origin, and full.size() lacks only the
  // final zero.
  for (size_t size : {size_t{1}, size_t{10}, first.size(), first.size() + 1, full.size() - 10, full.size()}) {
    EXPECT_EQ(error.dump(buffer, size), -1) << size;
  }
  EXPECT_EQ(error.dump(buffer, full.size() + 1), static_cast<int32_t>(full.size()));
  EXPECT_EQ(timedOut.dump(buffer, first.size()), -1);
  EXPECT_EQ(timedOut.dump(buffer, first.size() + 1), static_cast<int32_t>(first.size()));
}

// Both tables put the kernel code first, so kToKernel is read from right to left: platform is the
// input and kernel the expected result. The two are not inverses: -51400 becomes -52007, which
// goes back as -51550.
struct tTranslation {
  int32_t kernel;
  int64_t platform;
};

// The kernel layer's codes as the platform takes them.
constexpr tTranslation kFromKernel[] = {
    {-51000, -52013}, {-51009, -52005}, {-51101, -52006}, {-51104, -52010}, {-51106, -52031}, {-51150, -52003},
    {-51152, -52018}, {-51202, -52008}, {-51256, -52002}, {-51300, -52020}, {-51352, -52000}, {-51353, -52001},
    {-51400, -52007}, {-51401, -52024}, {-51405, -52023}, {-51409, -52019}, {-51550, -52008}, {-51001, -52008},
    {-1, -52008},     {12, -52008},
};

// The platform's codes as the kernel layer gets them.
constexpr tTranslation kToKernel[] = {
    {0, 0},           {-51352, -52000}, {-51353, -52001}, {-51256, -52002}, {-51150, -52003}, {-51009, -52005},
    {-51101, -52006}, {-51550, -52007}, {-51202, -52008}, {-51104, -52010}, {-51000, -52013}, {-51152, -52018},
    {-51409, -52019}, {-51300, -52020}, {-51405, -52023}, {-51401, -52024}, {-51106, -52031}, {-51001, -52009},
    {-51001, -52012}, {-51001, -52025}, {-51001, -240008}, {-51001, 5},     {-51001, -1074097799},
};

TEST(Status, KernelCodesTranslateIntoPlatformCodes) {
  for (const tTranslation& t : kFromKernel) {
    // Each row needs a fresh record, since the error of one row would block the next.
    tExtendedStatus status;
    translateStatus(t.kernel, status, kFile, 321);
    EXPECT_EQ(status.getCode(), t.platform) << t.kernel;
    EXPECT_STREQ(status.getComponent(), "qx9713k");
    EXPECT_STREQ(status.getFile(), kFile);
    EXPECT_EQ(status.getLine(), 321u);
    EXPECT_EQ(translateKernelCode(t.kernel), t.platform);
  }
  tExtendedStatus warned;
  warned.setCode(3, kComponentName, kFile, 1);
  // Kernel code 0 sets nothing, so the warning keeps its code and line. The error after it
  // replaces the warning by the usual setting rule.
  translateStatus(0, warned, kFile, 2);
  EXPECT_EQ(warned.getCode(), 3);
  EXPECT_EQ(warned.getLine(), 1u);
  translateStatus(-51400, warned, kFile, 2);
  EXPECT_EQ(warned.getCode(), -52007);
}

TEST(Status, PlatformCodesTranslateIntoKernelCodes) {
  // Several platform codes share the kernel code -51001, among them the warning 5, so a warning
  // reaches the kernel layer as an error.
  for (const tTranslation& t : kToKernel) EXPECT_EQ(translateStatusToKernel(t.platform), t.kernel) << t.platform;
}

} // namespace
