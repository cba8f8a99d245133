// The multi-record acquisition engine's control on the simulated FPGA: the element checks, the
// capabilities and their validation, the default record's fit, the six sections and their commits,
// the arbiter by element version, record requests and the commands.
#include <gtest/gtest.h>

#include <optional>

#include "engine_control/mra/command_control.h"
#include "engine_rig.h"
#include "kalsim/kalsim.h"

namespace {

using namespace ectest;
using MraCommandControl = qxmrecacq::CommandControl;

// Tests the acquisition control by pinning down which registers it reads and writes, in what order
// and in which batches. Construction checks the element, reads its capabilities into the traits
// and derives the default settings from them. Deploy calls change the settings held by the
// control, and commit calls write the sections whose hardware copy is not known to match. Starting
// a list, a reset or a failed batch makes the control forget that match. The register lists below
// are the expected sections, joined in commit order by the tests.
constexpr uint64_t kMraBase = kEngineElementBase;
// The board's default capabilities give these defaults: 2^30 bytes x 8 / 9 memory samples, and
// (3 x 1000) mod 16 for register 31.
constexpr uint64_t kMemorySamples = (uint64_t{1} << 30) * 8 / 9;
// 3000 is 187 x 16 + 8, so the default is 8.
constexpr uint64_t kDefaultRegister31 = 3000 % 16;

// As members are destroyed in reverse order, the rig outlives the control built on it. A limit of
// 0 keeps the memory size that the element reports.
struct Mra {
  explicit Mra(Element tree = board::fpga::defaultTree(), uint64_t limit = 0) : rig(std::move(tree)) {
    control.emplace(rig.at(kMra), rig.target, limit, construction);
  }
  Writes takeWrites() { return rig.takeWrites(kMraBase); }
  Rig rig;
  tStatus construction;
  std::optional<MraCommandControl> control;
};

// The pairs go behind the element's own presets and have to win over them: {26, 0} must make
// register 26 read 0 for its case to be refused.
Element withPresets(std::vector<std::pair<uint64_t, uint64_t>> presets, uint16_t version = 4) {
  return treeWith(kMra, [&](Element& e) {
    e.version = version;
    e.presets.insert(e.presets.end(), presets.begin(), presets.end());
  });
}

// The default sections as a full commit writes them.
const Writes kAcquisition = {{25, 48}, {3, 1}, {4, kMemorySamples}, {7, 1}, {9, 1 | 4 | 32}, {8, 0}, {34, 1},
                             {35, 4},  {36, 3}};
const Writes kRecord = {{6, 1000}, {5, 0}, {31, kDefaultRegister31}, {2, 32}};
// The sum is 42; CommitsWriteChangedSections shows how other trigger settings change the bits.
const Writes kImmediate = {{38, 2 | 8 | 32}};
// Register 12 takes the read grant time and 11 the write grant time. They are two sections, each
// written as a batch of its own.
const Writes kGrants = {{12, 100}, {11, 100}};

Writes join(std::initializer_list<Writes> parts) {
  Writes all;
  for (const Writes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class MraTest : public qxtest::PlatformTest {};

TEST_F(MraTest, ConstructionChecksTheElementAndItsCapabilities) {
  struct Case {
    const char* name;
    Element tree;
    Path at;
    int64_t code;
  };
  // Two codes keep two failures apart: -1074097783 for capabilities that contradict each other,
  // -1074097782 for a default record that cannot be placed. With 23 x 26 = 3, a 13 in register 37
  // leaves a remainder of 1 and is refused. The fit cases rely on integer division: 341 x 9 / 8 +
  // 1 is 384 bytes, which hold 384 x 8 / 9 = 341 samples, just enough, while 340 x 9 / 8 is 382
  // bytes and holds only 339.
  const Case cases[] = {
      {"the default element", board::fpga::defaultTree(), kMra, 0},
      {"a waveform-generation element", board::fpga::defaultTree(), kWgen, kMalformed},
      {"version 1", versioned(kMra, 1, 0), kMra, -1074101987},
      {"needs a driver of version 5", versioned(kMra, 5, 5), kMra, -1074101986},
      {"23 x 26 is 0", withPresets({{26, 0}}), kMra, -1074097783},
      {"22 is 0", withPresets({{22, 0}}), kMra, -1074097783},
      {"37 is 0", withPresets({{37, 0}}), kMra, -1074097783},
      {"37 not a multiple of 23 x 26", withPresets({{37, 13}}), kMra, -1074097783},
      {"24 is 0", withPresets({{24, 0}}), kMra, -1074097783},
      {"24 not a power of two", withPresets({{24, 12}}), kMra, -1074097783},
      // 9 / (1 x 3) = 3 words per record step: (16 + 1000) / 3 + 3 = 341 samples must fit.
      {"the default record fits exactly", withPresets({{21, 341 * 9 / 8 + 1}}), kMra, 0},
      {"the default record does not fit", withPresets({{21, 340 * 9 / 8}}), kMra, -1074097782},
      {"no record step", withPresets({{22, 2}, {37, 12}}), kMra, -1074097782},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.tree);
    tStatus status;
    MraCommandControl control(rig.at(c.at), rig.target, 0, status);
    EXPECT_EQ(status.getCode(), c.code);
  }
}

TEST_F(MraTest, TraitsAndDefaults) {
  Mra m;
  ASSERT_EQ(m.construction.getCode(), 0);
  // One batch of twelve, then the flags of a version-4 element.
  EXPECT_EQ(m.rig.reads(kMraBase), (Reads{27, 28, 33, 23, 24, 26, 39, 40, 32, 22, 21, 37, 44}));
  EXPECT_EQ(m.rig.target.boundaries.front(), (Boundary{Kind::ReadMany, 12, false, 1000}));
  qxmrecacq::Traits t{};
  tStatus status;
  m.control->getTraits(t, false, status);
  EXPECT_EQ(t.fetchSampleWidthBits, 32u);
  EXPECT_EQ(t.fetchSampleWidthBytes, 4u);
  EXPECT_EQ(t.register28, 16u);
  EXPECT_EQ(t.register33, 4u);
  EXPECT_EQ(t.register39, 1);
  EXPECT_EQ(t.register40, 2);
  EXPECT_EQ(t.memorySize, uint64_t{1} << 30);
  // The product of registers 23 and 26, here 1 x 3.
  EXPECT_EQ(t.samplesPerWord, 3u);
  EXPECT_EQ(t.priorityArbiterSettable, 1);
  EXPECT_EQ((std::vector<int>{t.flags[0], t.flags[1], t.flags[2], t.flags[3]}), (std::vector<int>{1, 0, 1, 0}));
  const qxmrecacq::Settings& s = m.control->deployed();
  // 2^30 x 8 / 9 rounds down to 954437176.
  EXPECT_EQ(s.acquisition.register4, kMemorySamples);
  EXPECT_EQ(s.record.register6, 1000u);
  EXPECT_EQ(s.record.register31, kDefaultRegister31);
  EXPECT_EQ(s.memoryReadGrantTime, 100u);

  // Version 3: the flags all 1 without a read of 44; 33 bits of fetch width round up to 5 bytes.
  Mra old(withPresets({{27, 33}}, 3));
  ASSERT_EQ(old.construction.getCode(), 0);
  old.control->getTraits(t, false, status);
  EXPECT_EQ((std::vector<int>{t.flags[0], t.flags[1], t.flags[2], t.flags[3]}), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(t.fetchSampleWidthBytes, 5u);
  EXPECT_EQ(old.rig.reads(kMraBase).size(), 12u);

  // A default record that does not fit: the fields from 8 on stay 0.
  Mra small(withPresets({{21, 100}}));
  // 100 bytes hold 800 / 9 = 88 samples, well below the 341 that the default record needs.
  EXPECT_EQ(small.construction.getCode(), -1074097782);
  EXPECT_EQ(small.control->deployed().acquisition.register4, 0u);
  EXPECT_EQ(small.control->deployed().acquisition.register3, 1u);
  EXPECT_EQ(small.control->deployed().record.register6, 1000u);
  EXPECT_EQ(small.control->deployed().record.register31, 0u);
  EXPECT_EQ(small.control->deployed().memoryWriteGrantTime, 0u);
}

TEST_F(MraTest, SoftwareMemoryLimit) {
  // Emptied first, so that the check for a missing message sees only what this test logs.
  kalsim::log::clear();
  // A limit below the hardware size simply replaces it. 0x1000 bytes still hold 3640 samples,
  // enough for the default record, so construction succeeds.
  Mra below(board::fpga::defaultTree(), 0x1000);
  EXPECT_EQ(below.construction.getCode(), 0);
  EXPECT_EQ(below.control->traits().memorySize, 0x1000u);
  EXPECT_EQ(kalsim::log::text().find("software limited"), std::string::npos);
  // Twice the hardware's 2^30 bytes: construction fails and logs, yet the traits still carry the
  // limit that was asked for.
  Mra above(board::fpga::defaultTree(), uint64_t{1} << 31);
  EXPECT_EQ(above.construction.getCode(), kMalformed);
  EXPECT_EQ(above.control->traits().memorySize, uint64_t{1} << 31);
  EXPECT_NE(kalsim::log::text().find(
                "qxmrecacq_debug - software limited memory size is greater that the hardware memory size"),
            std::string::npos);
}

TEST_F(MraTest, CommitsWriteChangedSections) {
  Mra m;
  m.rig.target.clear();
  tStatus status;
  m.control->commit(false, status);
  EXPECT_EQ(status.getCode(), 0);
  // One batch per section in a fixed order: nine acquisition writes, four record writes, then one
  // each for the immediate trigger, the read grant, the write grant and the arbiter.
  EXPECT_EQ(m.rig.target.boundaries,
            (std::vector<Boundary>{{Kind::WriteMany, 9, false, 1000}, {Kind::WriteMany, 4, false, 1000},
                                   {Kind::WriteMany, 1, false, 1000}, {Kind::WriteMany, 1, false, 1000},
                                   {Kind::WriteMany, 1, false, 1000}, {Kind::WriteMany, 1, true, 1000}}));
  // Register 43 gets 1 here, where nothing has deployed the arbiter as true;
  // PriorityArbiterByVersion does so and gets 2.
  EXPECT_EQ(m.takeWrites(), join({kAcquisition, kRecord, kImmediate, kGrants, {{43, 1}}}));
  m.control->commit(false, status);
  EXPECT_TRUE(m.takeWrites().empty());

  // After a list starts (a list may have written any section), every section again.
  m.control->onListInitiate(status);
  m.control->commit(false, status);
  EXPECT_EQ(m.takeWrites(), join({kAcquisition, kRecord, kImmediate, kGrants, {{43, 1}}}));

  // A changed section alone; forced, all of them.
  qxmrecacq::ImmediateTriggerSettings trigger{{1, 0, 1}};
  m.control->deployImmediateTriggerSettings(trigger, status);
  m.control->deployMemoryWriteGrantTime(7, status);
  m.control->commit(false, status);
  // {1, 0, 1} gives 1 + 8 + 16 = 25 in place of the default 2 + 8 + 32 = 42: the first and third
  // fields swap their bits and the middle one keeps 8. The other sections still match the hardware
  // and are skipped.
  EXPECT_EQ(m.takeWrites(), (Writes{{38, 1 | 8 | 16}, {11, 7}}));
  m.control->commitRecordSettings(true, status);
  EXPECT_EQ(m.rig.target.boundaries, (std::vector<Boundary>{{Kind::WriteMany, 4, true, 1000}}));
  EXPECT_EQ(m.takeWrites(), kRecord);

  // A failed batch leaves its section to be written again.
  qxmrecacq::AcquisitionSettings acquisition = m.control->deployed().acquisition;
  acquisition.register3 = 5;
  m.control->deployAcquisitionSettings(acquisition, status);
  // The failure falls inside the nine-write batch, after which the registers may hold a mix of old
  // and new values, so the section must not count as committed.
  m.rig.target.failAtCall = 2;
  // A status of its own keeps this error out of the one that the later commit uses.
  tStatus failed;
  m.control->commitAcquisitionSettings(false, failed);
  EXPECT_EQ(failed.getCode(), -52018);
  m.rig.target.failAtCall = 0;
  m.rig.target.clear();
  m.control->commit(false, status);
  EXPECT_EQ(status.getCode(), 0);
  // All nine registers are written although only register3 was changed, since the section is the
  // unit of writing.
  EXPECT_EQ(m.takeWrites().size(), kAcquisition.size());
}

TEST_F(MraTest, PriorityArbiterByVersion) {
  struct Case {
    uint16_t version;
    int64_t code;
    std::vector<Boundary> arbiter;  // after the five sections
    Writes writes;
  };
  // The arbiter comes last, so on version 2 its error leaves the other five sections written.
  // Version 3 needs registers 42 and 41 in a batch before 43; version 4 writes 43 alone.
  const Case cases[] = {
      {2, kNotSupported, {}, {}},
      {3, 0, {{Kind::WriteMany, 2, false, 1000}, {Kind::WriteMany, 1, true, 1000}}, {{42, 32}, {41, 32}, {43, 2}}},
      {4, 0, {{Kind::WriteMany, 1, true, 1000}}, {{43, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Mra m(versioned(kMra, c.version, 2));
    ASSERT_EQ(m.construction.getCode(), 0);
    m.rig.target.clear();
    tStatus status;
    m.control->deployPriorityArbiterSettings(true, status);
    m.control->commit(false, status);
    EXPECT_EQ(status.getCode(), c.code);
    // Copied now because takeWrites clears the target's record further down.
    std::vector<Boundary> boundaries = m.rig.target.boundaries;
    // Has to stop the test on a mismatch, since the iterator begin() + 5 below needs at least five
    // batches.
    ASSERT_EQ(boundaries.size(), 5 + c.arbiter.size());
    EXPECT_EQ(std::vector<Boundary>(boundaries.begin() + 5, boundaries.end()), c.arbiter);
    Writes writes = m.takeWrites();
    // The five sections before the arbiter make 9 + 4 + 1 + 1 + 1 = 16 writes.
    EXPECT_EQ(Writes(writes.begin() + 16, writes.end()), c.writes);
  }
}

TEST_F(MraTest, RequestRecord) {
  Mra m(withPresets({{22, 4}, {21, 0x1000000}}));
  ASSERT_EQ(m.construction.getCode(), 0);
  m.rig.target.clear();
  qxmrecacq::RecordRequest r{};
  r.register15 = 15;
  r.sampleOffset = 10;
  r.sampleCount = 7;
  r.register17 = 17;
  r.register16 = 16;
  r.register29 = 29;
  r.register30 = 30;
  tStatus status;
  m.control->requestRecord(r, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(m.rig.target.boundaries, (std::vector<Boundary>{{Kind::WriteMany, 10, false, 1000}}));
  // With 4 in register 22, offset 10 splits into 10 / 4 = 2 for register 18 and a remainder of 2
  // for register 20. Remainder and count together, 2 + 7 = 9, round up to 3 groups of four for
  // register 14, while 19 takes the count itself. Register 13 is written last, once all the
  // request's values are in place.
  EXPECT_EQ(m.takeWrites(), (Writes{{15, 15}, {18, 2}, {14, 3}, {20, 2}, {19, 7}, {17, 17}, {16, 16}, {29, 29},
                                    {30, 30}, {13, 1}}));

  // An unusable fetch format: nothing written.
  struct Bad {
    const char* name;
    uint64_t offset, value;
  };
  // Construction accepts these presets; the request is what refuses them, before a single call to
  // the target. The widths 0 and 65 lie just outside 1 to 64.
  for (const Bad& b : {Bad{"width 0", 27, 0}, Bad{"width 65", 27, 65}, Bad{"32 is 0", 32, 0}, Bad{"33 is 0", 33, 0}}) {
    SCOPED_TRACE(b.name);
    Mra bad(withPresets({{b.offset, b.value}}));
    ASSERT_EQ(bad.construction.getCode(), 0);
    bad.rig.target.clear();
    tStatus refused;
    bad.control->requestRecord(r, refused);
    EXPECT_EQ(refused.getCode(), -1074097783);
    EXPECT_TRUE(bad.rig.target.calls.empty());
  }
}

TEST_F(MraTest, ResetRunsWithAnErrorAndRestoresTheDefaults) {
  Mra m;
  tStatus status;
  // Committed first, so that the full rewrite at the end can only come from the reset and not from
  // sections that were never written.
  m.control->commit(false, status);
  qxmrecacq::Settings changed = m.control->deployed();
  changed.record.register6 = 5;
  changed.memoryReadGrantTime = 1;
  m.control->deploySettings(changed, status);
  m.rig.target.clear();
  tStatus failed = failedStatus(-7);
  m.control->reset(failed);
  // The caller's error is kept, although the reset still writes its command and restores the
  // settings.
  EXPECT_EQ(failed.getCode(), -7);
  EXPECT_EQ(m.takeWrites(), (Writes{{2, 1}}));
  EXPECT_EQ(m.control->deployed().record.register6, 1000u);
  EXPECT_EQ(m.control->deployed().memoryReadGrantTime, 100u);
  // Nothing counts as committed any more.
  m.control->commit(false, status);
  EXPECT_EQ(m.takeWrites(), join({kAcquisition, kRecord, kImmediate, kGrants, {{43, 1}}}));
}

TEST_F(MraTest, ForcedTraitsAfterFullCommitsRefreshTheSampleFormats) {
  Mra m;
  tStatus status;
  m.control->deployPriorityArbiterSettings(true, status);
  m.control->commit(false, status);
  ASSERT_EQ(status.getCode(), 0);
  m.rig.target.clear();
  m.rig.poke(kMra, 26, 6);  // 23 x 26 = 6, still dividing 37 = 12
  qxmrecacq::Traits t{};
  m.control->getTraits(t, true, status);
  EXPECT_EQ(status.getCode(), 0);
  // Only the six sample-format registers are read again, not the full set of 13 that a forced read
  // takes before any commit.
  EXPECT_EQ(m.rig.reads(kMraBase), (Reads{23, 24, 26, 27, 28, 33}));
  EXPECT_EQ(t.samplesPerWord, 6u);

  // Without the arbiter committed true the grant times decide; before any commit a forced read
  // takes everything.
  Mra plain;
  plain.rig.target.clear();
  plain.control->getTraits(t, true, status);
  // The batch of twelve plus register 44.
  EXPECT_EQ(plain.rig.reads(kMraBase).size(), 13u);
  // Committing the two grant times is enough here; the other sections can stay unwritten.
  plain.control->commitMemoryReadGrantTime(false, status);
  plain.control->commitMemoryWriteGrantTime(false, status);
  plain.rig.target.clear();
  plain.control->getTraits(t, true, status);
  EXPECT_EQ(plain.rig.reads(kMraBase), (Reads{23, 24, 26, 27, 28, 33}));

  // An inconsistent refresh keeps the old values and leaves the traits invalid.
  m.rig.poke(kMra, 26, 5);
  m.rig.target.clear();
  tStatus refused;
  m.control->updateInputSampleFormat(refused);
  EXPECT_EQ(refused.getCode(), -1074097783);
  EXPECT_FALSE(m.control->traitsValid());
  EXPECT_EQ(m.control->traits().register26, 6u);
  // An error already in the status is enough to make the traits invalid, even on a control whose
  // registers are consistent.
  tStatus failed = failedStatus();
  Mra other;
  other.control->updateInputSampleFormat(failed);
  EXPECT_FALSE(other.control->traitsValid());
}

TEST_F(MraTest, Commands) {
  Mra m;
  m.rig.target.clear();
  tStatus status;
  m.control->initiate(status);
  EXPECT_EQ(m.rig.target.boundaries, (std::vector<Boundary>{{Kind::WriteMany, 2, true, 1000}}));
  m.control->abort(status);
  m.control->requestCurrentSampleNumber(status);
  // The first two writes, 16 and then 2, are initiate's single batch; abort writes 4 and the
  // sample-number request 8. Register 2 also takes the reset's 1 and the record section's 32, a
  // separate bit for each.
  EXPECT_EQ(m.takeWrites(), (Writes{{2, 16}, {2, 2}, {2, 4}, {2, 8}}));
  m.rig.poke(kMra, 10, 0b100);
  // Both flags start as the opposite of what is expected, so a call that left its output alone
  // would fail the test.
  bool overflow = true;
  bool idle = false;
  EXPECT_FALSE(m.control->checkWriteOverflow(overflow, status));
  EXPECT_FALSE(overflow);
  EXPECT_TRUE(m.control->getAcquisitionStateMachineIdle(idle, status));
  EXPECT_TRUE(idle);
  EXPECT_EQ(m.control->updateFetchFifoFormat(status), 4u);
  EXPECT_EQ(status.getCode(), 0);
  tStatus failed = failedStatus();
  // Set to true again to show that a failed status clears the output. The call then returns false
  // as well, so a caller has to look at the status to tell an error from a busy state machine.
  idle = true;
  EXPECT_FALSE(m.control->getAcquisitionStateMachineIdle(idle, failed));
  EXPECT_FALSE(idle);
}

} // namespace
