// The seven kernels' resources and sessions over one simulated FPGA: lookups by path, the two
// session policies, shared state between sessions of one block, markDirty by FPGA subsystem,
// attachments, the equalizer session's layout, and a commit captured by a list-mode commit.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "board/fpga/list_engine.h"
#include "dsp_kernels/kernels/equalizer_kernel.h"
#include "dsp_kernels/kernels/forwarding_kernels.h"
#include "dsp_kernels/shared/dsp_codes.h"
#include "dsp_rig.h"
#include "platform/status/status_codes.h"
#include "register_access/ifw/ifw_codes.h"
#include "register_access/listmode/list_mode_resources.h"
#include "register_access/listmode/pcode/assembler.h"
#include "register_access/listmode/snooping/snooping_manager.h"
#include "support/platform_fixture.h"

namespace {

using namespace dsptest;
namespace codes = nQX9713K000::nQXAPAL000;
namespace v1 = qxdspcontrol::v1;
using qxfxptype::Number;

// Block offsets, the same in both engines. A recorded address therefore does not tell which engine
// was meant; only the subsystem of the call does.
constexpr uint64_t kGain = 0x000, kOffset = 0x040, kEqualizer = 0x080, kShift = 0x0C0, kResampler = 0x100,
                   kImpairments = 0x140, kTrigger = 0x180, kListEngine = 0x200;
// Child of the container 1699. The tests attach controls here that are no FPGA blocks.
constexpr uint16_t kBasebandUID = 1701;

// Both engines carry a gain, offset, equalizer, frequency shift and resampler; the generation
// engine (subsystem 1) also impairments, a list engine and a fractional resampler, the
// acquisition engine (subsystem 2) a data trigger, an integer-range resampler and the receive
// baseband node under 1699.
Element dspTree() {
  // Builds the blocks of one engine: four that both have, then those that only the generation or
  // only the acquisition engine carries.
  auto common = [](bool generation) {
    std::vector<Element> blocks = {
        block(1613, kGain), block(1614, kOffset),
        block(1615, kEqualizer, {{0, 1 | (3 << 8)}, {1, 1 | (2 << 8)}, {4, 0}}), // four sets of 2 taps
        block(1616, kShift)};
    if (generation) {
      // Type register 5 with version 1 and oldest driver 1, which the resampler reports as type 3.
      blocks.push_back(block(1617, kResampler, {{0, 5}, {1, 1}, {2, 1}}));
      blocks.push_back(block(1618, kImpairments));
      Element list = block(2404, kListEngine);
      list.registerCount = 0x80;
      blocks.push_back(list);
    } else {
      // Type register 1: an integer range from 1 to 8 in steps of 1, under another UID than the
      // resampler of the generation engine.
      blocks.push_back(block(1610, kResampler, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 8}, {5, 1}}));
      blocks.push_back(block(1619, kTrigger, {{0, 1}}));
      // One level deeper than the other blocks, so a path to this node needs three elements.
      blocks.push_back(container(1699, 0x300, {block(kBasebandUID, 0x340)}));
    }
    return blocks;
  };
  // Both engines start at offset 0, so each register address of a shared block exists twice, once
  // per subsystem.
  return tree({container(kGenerationUID, 0, common(true)), container(kAcquisitionUID, 0, common(false))});
}

// All seven kernels on one target and one root, so a test sees the calls of all of them in a
// single recording. The kernels get references to both, so the rig has to outlive them.
struct Kernels {
  explicit Kernels(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root)
      : resampler(target, root), trigger(target, root), impairments(target, root), shift(target, root),
        equalizer(target, root), offset(target, root), gain(target, root) {}
  resamplerk::ResamplerResourcesImpl resampler;
  iqDataTriggerK::IQDataTriggerResourcesImpl trigger;
  impairmentsk::ImpairmentsResourcesImpl impairments;
  freqshiftk::FreqShiftResourcesImpl shift;
  equalizerk::EqualizerResourcesImpl equalizer;
  digitaloffsetk::DigitalOffsetResourcesImpl offset;
  digitalgaink::DigitalGainResourcesImpl gain;
};

// Takes over the plain pointer that createSession returns, so the session is deleted when the test
// leaves its scope.
template <class T>
using Owned = std::unique_ptr<T>;

class ResourcesTest : public qxtest::VirtualTimeTest {
protected:
  // The order matters: the kernels need the target and root of the rig, so the rig comes first.
  // The final clear drops whatever building the kernels recorded, and each test starts with no
  // calls.
  void SetUp() override {
    VirtualTimeTest::SetUp();
    rig.emplace(dspTree());
    kernels.emplace(rig->target, *rig->root);
    rig->target.clear();
  }
  // Takes down in the reverse order of SetUp, so the kernels are gone before the target and root
  // they refer to.
  void TearDown() override {
    kernels.reset();
    rig.reset();
    VirtualTimeTest::TearDown();
  }
  // Subsystems written to since the last clear.
  std::vector<uint8_t> writtenSubsystems() const {
    // Only neighbouring repeats are merged: writes to subsystems 1, 1, 2, 1 give {1, 2, 1}. A
    // result with one entry therefore proves that all writes went to that subsystem. Reads are
    // skipped.
    std::vector<uint8_t> out;
    for (const auto& call : rig->target.calls)
      if (call.write && (out.empty() || out.back() != call.subsystem)) out.push_back(call.subsystem);
    return out;
  }
  // Declared before the kernels, because members are destroyed in reverse order and the kernels
  // must go first even without TearDown.
  std::optional<Rig> rig;
  std::optional<Kernels> kernels;
};

// For a path that names no block of its kind, the resampler kernel hands out a session that fails
// later, while the frequency shift, gain and trigger kernels return null at once.
TEST_F(ResourcesTest, SessionsFindTheirBlocksAndTheTwoPoliciesTreatAMissingBlockApart) {
  tStatus status;
  Owned<v1::resampler::CommandControlInterface> fractional(
      kernels->resampler.createSession(Path({{kGenerationUID, 0}, {1617, 0}}), status));
  Owned<v1::resampler::CommandControlInterface> range(
      kernels->resampler.createSession(Path({{kAcquisitionUID, 0}, {1610, 0}}), status));
  ASSERT_EQ(status.getCode(), 0);
  v1::resampler::ResamplerType type{};
  fractional->getType(type, status);
  // The type registers are 5 and 1 in the tree; the sessions report the types 3 and 1 for them.
  EXPECT_EQ(type, 3u);
  range->getType(type, status);
  EXPECT_EQ(type, 1u);

  // A path naming no resampler still gives a session: type 0, everything else -52010.
  const Path gainPath({{kGenerationUID, 0}, {1613, 0}});
  Owned<v1::resampler::CommandControlInterface> none(kernels->resampler.createSession(gainPath, status));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(status.getCode(), 0);
  // Set to a value other than 0 first, so the check shows that getType wrote the 0.
  type = v1::resampler::ResamplerType(7);
  none->getType(type, status);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(status.getCode(), 0);
  none->commit(false, status);
  EXPECT_EQ(status.getCode(), codes::kStatusNotInitialized);
  // The commit left its error in the shared status, so the checks from here on each take a fresh
  // one.
  tStatus deploy;
  none->deployIntegerResampleFactor(2, deploy);
  EXPECT_EQ(deploy.getCode(), codes::kStatusNotInitialized);

  // The lookup kernels refuse such a path when the session is created.
  tStatus shift;
  // The path leads to an existing block, but to a gain, so the code is kStatusInvalidParameter.
  // The two refusals below name something the tree does not have and give kStatusChildNotFound.
  EXPECT_EQ(kernels->shift.createSession(gainPath, shift), nullptr);
  EXPECT_EQ(shift.getCode(), codes::kStatusInvalidParameter);
  tStatus missing;
  // The second number of a path element tells blocks of one UID apart; the engine has a gain 0 but
  // no gain 1.
  EXPECT_EQ(kernels->gain.createSession(Path({{kGenerationUID, 0}, {1613, 1}}), missing), nullptr);
  EXPECT_EQ(missing.getCode(), qxifw::kStatusChildNotFound);
  tStatus trigger;
  // The data trigger exists only in the acquisition engine.
  EXPECT_EQ(kernels->trigger.createSession(Path({{kGenerationUID, 0}, {1619, 0}}), trigger), nullptr);
  EXPECT_EQ(trigger.getCode(), qxifw::kStatusChildNotFound);
}

// What is deployed and what is already committed belong to the block, not to the session: one
// session deploys, the other commits, and then neither has anything left to write.
TEST_F(ResourcesTest, TwoSessionsOfOneBlockShareWhatIsDeployed) {
  tStatus status;
  const Path gainPath({{kAcquisitionUID, 0}, {1613, 0}});
  Owned<v1::iqGain::CommandControlInterface> a(kernels->gain.createSession(gainPath, status));
  Owned<v1::iqGain::CommandControlInterface> b(kernels->gain.createSession(gainPath, status));
  ASSERT_EQ(status.getCode(), 0);
  // 24 bits with 3 integer bits leave 21 fraction bits, so 0x100000 is a gain of 0.5.
  a->deployGainSettings({number(0x100000, true, 24, 3), number(0x100000, true, 24, 3)}, status);
  b->commit(status, false);
  // Both gains share one register, the second shifted up by 24 bits, which gives 0x100000100000 in
  // a single write.
  EXPECT_EQ(rig->writes(), (std::vector<std::pair<uint64_t, uint64_t>>{{kGain, 0x100000 | (0x100000ull << 24)}}));
  rig->target.clear();
  // The settings were committed through the other session, so this one must not write them again.
  a->commit(status, false);
  b->commitGainDecrease(status);
  EXPECT_TRUE(rig->writes().empty());
  EXPECT_EQ(status.getCode(), 0);
}

// Commits everything until nothing is left to write, then marks one subsystem dirty in all seven
// kernels and counts which blocks write again.
TEST_F(ResourcesTest, MarkDirtyOfASubsystemMakesOnlyItsBlocksWriteAgain) {
  tStatus status;
  // One session on every block of both engines, each committed once.
  std::vector<std::function<void(tStatus&)>> commits;
  std::vector<std::shared_ptr<void>> keep;
  // The sessions are held by shared_ptr because the lambdas below go into a std::function, which
  // needs a copyable callable; a captured unique_ptr would not compile. The copies in the lambdas
  // also keep the sessions alive after the loop body ends.
  for (uint16_t engineUID : {kGenerationUID, kAcquisitionUID}) {
    auto gain = std::shared_ptr<v1::iqGain::CommandControlInterface>(
        kernels->gain.createSession(Path({{engineUID, 0}, {1613, 0}}), status));
    auto offset = std::shared_ptr<v1::iqOffset::CommandControlInterface>(
        kernels->offset.createSession(Path({{engineUID, 0}, {1614, 0}}), status));
    auto shift = std::shared_ptr<v1::freqShift::CommandControlInterface>(
        kernels->shift.createSession(Path({{engineUID, 0}, {1616, 0}}), status));
    auto equalizer = std::shared_ptr<equalizerk::EqualizerSession>(
        kernels->equalizer.createSession(Path({{engineUID, 0}, {1615, 0}}), status));
    auto resampler = std::shared_ptr<v1::resampler::CommandControlInterface>(kernels->resampler.createSession(
        Path({{engineUID, 0}, {static_cast<uint16_t>(engineUID == kGenerationUID ? 1617 : 1610), 0}}), status));
    commits.push_back([gain](tStatus& s) { gain->commit(s, false); });
    commits.push_back([offset](tStatus& s) { offset->commit(s, false); });
    commits.push_back([shift](tStatus& s) { shift->commit(s, false); });
    // The equalizer session has no commit of its own; message 0 does it.
    commits.push_back([equalizer](tStatus& s) { equalizer->sendMessage(0, s); });
    commits.push_back([resampler](tStatus& s) { resampler->commit(false, s); });
  }
  // These two blocks exist in one engine each, so they are created outside the loop.
  auto impairments = std::shared_ptr<v1::iqImpairments::CommandControlInterface>(
      kernels->impairments.createSession(Path({{kGenerationUID, 0}, {1618, 0}}), status));
  auto trigger = std::shared_ptr<v1::iqDataTrigger::CommandControlInterface>(
      kernels->trigger.createSession(Path({{kAcquisitionUID, 0}, {1619, 0}}), status));
  commits.push_back([impairments](tStatus& s) { impairments->commit(s, false); });
  commits.push_back([trigger](tStatus& s) { trigger->commit(s, false); });
  ASSERT_EQ(status.getCode(), 0);
  // Clears first, so the counts after it belong to one round of commits. No commit is forced, so a
  // block writes only if it has something new or was marked dirty.
  auto commitAll = [&] {
    rig->target.clear();
    for (auto& commit : commits) commit(status);
    EXPECT_EQ(status.getCode(), 0);
  };
  commitAll();
  // Five calls per engine, one for the impairments and two single writes for the data trigger.
  EXPECT_EQ(rig->target.count(Kind::Write) + rig->target.count(Kind::WriteMany), 5u + 5u + 1u + 2u);
  // With everything committed, a second round must not touch the board at all.
  commitAll();
  EXPECT_TRUE(rig->target.calls.empty());

  // Every kernel is told, also those without a block in the subsystem, such as the trigger for 1
  // and the impairments for 2. That must be no error, which commitAll checks through the shared
  // status.
  for (uint8_t subsystem : {2, 1}) {
    kernels->resampler.markDirty(subsystem, status);
    kernels->trigger.markDirty(subsystem, status);
    kernels->impairments.markDirty(subsystem, status);
    kernels->shift.markDirty(subsystem, status);
    kernels->equalizer.markDirty(subsystem, status);
    kernels->offset.markDirty(subsystem, status);
    kernels->gain.markDirty(subsystem, status);
    commitAll();
    EXPECT_EQ(writtenSubsystems(), std::vector<uint8_t>{subsystem});
    // Subsystem 2 makes 7 calls, five for the shared kinds of block and two for the trigger.
    // Subsystem 1 makes 6, with one for the impairments.
    EXPECT_EQ(rig->target.count(Kind::Write) + rig->target.count(Kind::WriteMany), subsystem == 2 ? 5u + 2u : 5u + 1u);
  }
}

// The constructor has no status to report through, so a failure while building the map has to come
// out of each later call with its own code.
TEST_F(ResourcesTest, AMapThatFailedToBuildFailsEverySessionAndMarkDirty) {
  // A gain block older than the driver accepts.
  Element elements = oneEngine({block(1613, 0x0)});
  // The first child is the engine and its first child the gain block.
  elements.children[0].children[0].version = 0;
  elements.children[0].children[0].oldestCompatibleVersion = 0;
  // A rig of its own, since the elements must be changed before the kernel reads them; the one of
  // the fixture stays as it is.
  Rig old(elements);
  digitalgaink::DigitalGainResourcesImpl gain(old.target, *old.root);
  tStatus status;
  EXPECT_EQ(gain.createSession(Path({{kGenerationUID, 0}, {1613, 0}}), status), nullptr);
  EXPECT_EQ(status.getCode(), qxifw::kStatusElementTooOld);
  tStatus dirty;
  gain.markDirty(1, dirty);
  EXPECT_EQ(dirty.getCode(), qxifw::kStatusElementTooOld);
}

// An equalizer that is not an FPGA block: reports the filter mode it is given.
class OutsideEqualizer : public v1::eq::CommandControlInterface {
public:
  // The mode is passed in so that one class can stand for a valid equalizer and for one whose mode
  // has no layout.
  explicit OutsideEqualizer(uint32_t filterMode) : filterMode_(filterMode) {}
  // Always 3 taps, whatever the mode. The total number of coefficients is left for the session to
  // work out.
  void getTraits(v1::eq::EqTraits& traits, tStatus& status) override {
    traits.taps = 3;
    traits.filterMode = filterMode_;
    traits.coefficientFormat = qxfxptype::Configuration(true, 16, 1);
  }
  // Keeps which of the four set pointers were given and the first raw value of the second set.
  // That value shows where the session cut its array. The coefficients themselves are not stored.
  void deployCoefficients(uint64_t count, const Number* set0, const Number* set1, const Number* set2,
                          const Number* set3, tStatus& status) override {
    deployed = {set0 != nullptr, set1 != nullptr, set2 != nullptr, set3 != nullptr};
    // -1 stands for no second set; the test uses coefficients from 0 up, so the two cannot be
    // confused.
    first = set1 != nullptr ? set1[0].raw() : -1;
  }
  void deployScalarSetting(const Number& scalar, tStatus& status) override { scalarRaw = scalar.raw(); }
  // Counts each call, forced or not.
  void commit(tStatus& status, bool force) override { ++commits; }
  void markDirty(tStatus& status) override {}
  void saveStaged(v1::eq::StagedSettings&, tStatus&) const override {}
  void restage(const v1::eq::StagedSettings&) override {}
  std::vector<bool> deployed;
  int64_t first = 0;
  int64_t scalarRaw = 0;
  int commits = 0;

private:
  uint32_t filterMode_;
};

// Only counts commits. The other operations do nothing and leave the status alone, so a count of 1
// proves that the session passed its commit on to the attached control.
class OutsideOffset : public v1::iqOffset::CommandControlInterface {
public:
  void getFxpConfigs(v1::iqOffset::OffsetFxpConfigs&, tStatus&) override {}
  void deployOffsetSettings(const v1::iqOffset::OffsetSettings&, tStatus&) override {}
  void commit(tStatus&, bool) override { ++commits; }
  void markDirty(tStatus&) override {}
  Staged staged() const override { return {}; }
  void restage(const Staged&) override {}
  int commits = 0;
};

// Sessions at a path with an attached control must behave like those of an FPGA block, with the
// calls ending up in the attached object.
TEST_F(ResourcesTest, AttachedControlsServeSessionsAtTheReceiveBasebandNode) {
  const Path baseband({{kAcquisitionUID, 0}, {1699, 0}, {kBasebandUID, 0}});
  // Plain pointers, because the kernels take the objects over once the attachment succeeds. The
  // test only looks into them while the kernels live and must not delete them.
  auto* filter = new OutsideEqualizer(v1::eq::kFilterModeTwoSets);
  auto* offset = new OutsideOffset;
  tStatus status;
  kernels->equalizer.attachNonIfwElement(baseband, filter, status);
  kernels->offset.attachNonIfwElement(baseband, offset, status);
  ASSERT_EQ(status.getCode(), 0);

  Owned<equalizerk::EqualizerSession> session(kernels->equalizer.createSession(baseband, status));
  ASSERT_NE(session, nullptr);
  equalizerk::EqualizerSessionTraits traits{};
  session->getTraits(traits);
  // Two sets give layout 1, and 2 times 3 taps make the total of 6. The equalizer block with four
  // sets has layout 0.
  EXPECT_EQ(traits.layout, 1);
  EXPECT_EQ(traits.tapsPerSet, 3u);
  EXPECT_EQ(traits.totalCoefficients, 6u);
  EXPECT_TRUE(traits.ready);
  qxfxptype::Configuration coefficientFormat, scalarFormat;
  // Asked for before the coefficients are made, because they must have exactly the format that the
  // control reports.
  session->getFixedPointConfiguration(coefficientFormat, scalarFormat);
  EXPECT_EQ(coefficientFormat, qxfxptype::Configuration(true, 16, 1));

  // Two sets of three: the second starts at element 3; no third or fourth set.
  qxhtl::Vector<Number> coefficients;
  // Each raw value equals its index, so the value seen at the start of a set is also its position
  // in the array.
  for (int64_t i = 0; i < 6; ++i) coefficients.push_back(Number(i, coefficientFormat), status);
  session->deploySettings(coefficients, Number(9, scalarFormat), status);
  // The two missing sets arrive as null pointers, not as empty arrays.
  EXPECT_EQ(filter->deployed, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(filter->first, 3);
  EXPECT_EQ(filter->scalarRaw, 9);
  // Message 0 ends as one commit of the attached control.
  session->sendMessage(0, status);
  EXPECT_EQ(filter->commits, 1);
  EXPECT_EQ(status.getCode(), 0);

  Owned<v1::iqOffset::CommandControlInterface> offsetSession(kernels->offset.createSession(baseband, status));
  offsetSession->commit(status, false);
  EXPECT_EQ(offset->commits, 1);

  // A second attachment at the node is refused and stays the caller's.
  OutsideOffset another;
  tStatus again;
  // The object lives on the stack, so a kernel that kept it after refusing would later delete
  // memory that was never allocated with new.
  kernels->offset.attachNonIfwElement(baseband, &another, again);
  EXPECT_EQ(again.getCode(), codes::kStatusMalformed);
}

// A session takes all sets in one array, so the length must be exactly sets times taps. The test
// covers a real block, a path without an equalizer and a control with an unknown mode.
TEST_F(ResourcesTest, TheEqualizerSessionCutsTheArrayAndRefusesWhatDoesNotFit) {
  tStatus status;
  Owned<equalizerk::EqualizerSession> session(
      kernels->equalizer.createSession(Path({{kGenerationUID, 0}, {1615, 0}}), status));
  ASSERT_EQ(status.getCode(), 0);
  equalizerk::EqualizerSessionTraits traits{};
  session->getTraits(traits);
  EXPECT_EQ(traits.layout, 0);
  EXPECT_EQ(traits.tapsPerSet, 2u);
  // Four sets of 2 taps.
  EXPECT_EQ(traits.totalCoefficients, 8u);

  const qxfxptype::Configuration format(true, 18, 1);
  // One coefficient too few and one too many. Format and scalar are the same as in the accepted
  // deploy below, so only the length can be at fault.
  for (size_t count : {7u, 9u}) {
    qxhtl::Vector<Number> wrong;
    for (size_t i = 0; i < count; ++i) wrong.push_back(Number(0, format), status);
    tStatus refused;
    session->deploySettings(wrong, Number(0, qxfxptype::Configuration(false, 64, 32)), refused);
    EXPECT_EQ(refused.getCode(), codes::kStatusInvalidParameter);
  }
  qxhtl::Vector<Number> eight;
  // Raw values 1 to 8 leave no zero, so a bank that was never written cannot pass for a written
  // one.
  for (int64_t i = 0; i < 8; ++i) eight.push_back(Number(i + 1, format), status);
  session->deploySettings(eight, Number(0, qxfxptype::Configuration(false, 64, 32)), status);
  tStatus unknown;
  // An unknown message is refused without disturbing what is deployed: the next message still
  // commits all eight coefficients.
  session->sendMessage(1, unknown);
  EXPECT_EQ(unknown.getCode(), codes::kStatusInvalidParameter);
  session->sendMessage(0, status);
  ASSERT_EQ(status.getCode(), 0);
  // Sets 0-3 are elements 1-2, 3-4, 5-6 and 7-8; banks 1-4 take sets 0, 2, 3, 1.
  board::fpga::EqualizerModel& model = *rig->models.equalizer(1, kEqualizer);
  EXPECT_EQ(model.bank(1), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(model.bank(2), (std::vector<uint64_t>{5, 6}));
  EXPECT_EQ(model.bank(3), (std::vector<uint64_t>{7, 8}));
  EXPECT_EQ(model.bank(4), (std::vector<uint64_t>{3, 4}));

  // Without a command control: no layout, and every operation but the two getters fails.
  Owned<equalizerk::EqualizerSession> none(
      kernels->equalizer.createSession(Path({{kGenerationUID, 0}, {1613, 0}}), status));
  ASSERT_NE(none, nullptr);
  // The structure still holds the values of the first session, so the checks also show that the
  // getter overwrites each field.
  none->getTraits(traits);
  EXPECT_EQ(traits.layout, -1);
  EXPECT_EQ(traits.tapsPerSet, 0u);
  EXPECT_EQ(traits.totalCoefficients, 0u);
  EXPECT_FALSE(traits.ready);
  // Each operation gets a fresh status, so that one error cannot hide the next. The eight
  // coefficients are valid for the real block, so the refusal is not about their number.
  for (int op = 0; op < 3; ++op) {
    tStatus s;
    if (op == 0) none->sendMessage(0, s);
    if (op == 1) none->markDirty(s);
    if (op == 2) none->deploySettings(eight, Number(), s);
    EXPECT_EQ(s.getCode(), codes::kStatusNotInitialized) << op;
  }

  // A command control that reports neither filter mode fails the session's creation.
  const Path baseband({{kAcquisitionUID, 0}, {1699, 0}, {kBasebandUID, 0}});
  // Mode 0 has no layout to go with it. The check is on createSession, which must return null
  // instead of a session that cannot cut its array.
  kernels->equalizer.attachNonIfwElement(baseband, new OutsideEqualizer(0), status);
  tStatus odd;
  EXPECT_EQ(kernels->equalizer.createSession(baseband, odd), nullptr);
  EXPECT_EQ(odd.getCode(), codes::kStatusMalformed);
}

// While snooping is on, a commit must become instructions of a list program and leave the
// registers alone. Running the program afterwards has to give the result of a direct commit.
TEST_F(ResourcesTest, ACommitDuringAListCommitLandsInTheProgramNotOnTheBoard) {
  // Wired as the device wires it: the kernels and list mode on the snooping manager's target.
  board::fpga::ListEngine listEngine(rig->engine, 1, kListEngine);
  // Wraps the target of the rig. Only calls made through the target of the manager can be
  // captured, so the test builds its own gain kernel on it; the kernels of the fixture write to
  // the rig directly.
  SnoopingManager::SnoopingManager manager(rig->target);
  digitalgaink::DigitalGainResourcesImpl gain(manager.getInstructionTarget(), *rig->root);
  listmodek::ListModeResources lists(manager.getInstructionTarget(), *rig->root);
  nQX9713K000::InstructionTargetSnooper snooper;
  nQX9713K000::SnoopingListenerForInstructionTarget listener(snooper, manager.getInstructionTarget());

  tStatus status;
  Owned<v1::iqGain::CommandControlInterface> session(
      gain.createSession(Path({{kGenerationUID, 0}, {1613, 0}}), status));
  const qxifw::PathElement listPath[] = {{kGenerationUID, 0}, {2404, 0}};
  Owned<listmodek::Session> list(lists.createSession(listPath, 2, status));
  ASSERT_EQ(status.getCode(), 0);
  // The listener has to be registered and snooping started before the commit, and stopped before
  // the buffer is read.
  list->addSnoopingListener(&listener, status);
  list->startCommitSnooping(status);
  // Drops what the setup recorded, so the emptiness check below is about the captured commit
  // alone.
  rig->target.clear();
  // Nothing was deployed, but a first commit writes the initial settings, so there is something to
  // capture without force.
  session->commit(status, false);
  list->stopCommitSnooping(status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_TRUE(rig->target.calls.empty()) << "nothing reached the FPGA";
  // The register still reads 0, so the commit did not reach the board by another way either.
  EXPECT_EQ(rig->engine.peek(1, kGain), 0u);

  const uint32_t length = list->getBufferSizeInElements(status);
  const uint64_t* words = list->getBufferContents(status);
  std::vector<listmodek::pcode::ListInstruction> writes;
  // An instruction takes two words, and the first two words of the buffer are passed over. Testing
  // i + 1 against the length keeps a last odd word from being read as half a pair.
  for (uint32_t i = 2; i + 1 < length; i += 2) {
    const auto instruction = listmodek::pcode::ListInstruction::fromWords(words[i], words[i + 1]);
    if (instruction.opcode == listmodek::pcode::kOpcodeWrite) writes.push_back(instruction);
  }
  // Stops the test on any other count, since the checks below use the first entry.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].subsystem, 1);
  EXPECT_EQ(writes[0].address, kGain);
  // 0x200000 is 1.0 with 21 fraction bits, here for both gains: 0x200000200000.
  EXPECT_EQ(writes[0].operand, 0x200000 | (0x200000ull << 24));

  // The list engine runs the program: the block then holds what a direct commit writes.
  const board::fpga::ListEngine::RunResult run = listEngine.run(words, length);
  EXPECT_TRUE(run.ok) << run.error;
  // The register was 0 before the run, so this value can only come from the captured program.
  EXPECT_EQ(rig->engine.peek(1, kGain), 0x200000 | (0x200000ull << 24));
}

} // namespace
