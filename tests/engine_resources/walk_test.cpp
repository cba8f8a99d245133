// The subsystem resource maps: the walk that finds every register block, the look-ups by context and
// by path, and the blocks whose construction failed.
#include <gtest/gtest.h>

#include "engine_rig.h"
#include "support/platform_fixture.h"

namespace {

using namespace ertest;
using wqtifwprim::AcqRegsResources;
using wqtifwprim::GenRegsResources;

// Supplies the platform alone; each test builds its own rig, as the trees differ.
class WalkTest : public qxtest::VirtualTimeTest {};

// Counts the records by visiting them. The comma expression raises the count and then yields true,
// which lets the visit go on to the next record.
template <class Map>
size_t recordCount(const Map& map) {
  size_t n = 0;
  map.forEach([&](const qxifw::ContextInterface&, auto&) { return ++n, true; });
  return n;
}

TEST_F(WalkTest, EveryBlockOfTheTypeGetsARecordFoundByContextAndByPath) {
  // Both engines carry a block of the generation type, the second one in the acquisition
  // subsystem. This shows that the walk selects by block type and not by the engine around it.
  EngineRig rig(rootOf({engineOf(2400, kGen, {registerBlock(2402, 0, 0, 2, 2)}),
                        engineOf(2401, kAcq, {registerBlock(2402, 0, 0, 2, 2)})}));
  auto resources = rig.build<GenRegsResources>(false);
  EXPECT_EQ(recordCount(resources->getMap()), 2u);
  const Path first = {{2400, 0}, {2402, 0}};
  const Path second = {{2401, 0}, {2402, 0}};
  tStatus status;
  auto* a = resources->getRegisters(first.data(), first.size(), status);
  auto* b = resources->getRegisters(second.data(), second.size(), status);
  ASSERT_EQ(status.getCode(), 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Both look-ups must lead to the same object, not to an equal copy, so the pointers are
  // compared.
  EXPECT_EQ(resources->getRegisters(rig.element(first), status), a);
  EXPECT_EQ(resources->getRegisters(rig.element(second), status), b);
  // The subsystem comes from the engine that holds the block, hence kAcq for a block of the
  // generation type.
  EXPECT_EQ(resources->getDataPathControl(second.data(), second.size(), status)->getSubsystem(), kAcq);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(WalkTest, TheWalkDoesNotDescendIntoAnAcceptedBlock) {
  EngineRig rig(rootOf({engineOf(2400, kGen, {registerBlock(2402, 0, 0, 2, 2, {registerBlock(2402, 0, 0x100, 2, 2)})})}));
  auto resources = rig.build<GenRegsResources>();
  EXPECT_EQ(recordCount(resources->getMap()), 1u);
  // This path exists in the tree, so the answer is kNotFound and not kChildNotFound: the element
  // is there but has no record.
  const Path inner = {{2400, 0}, {2402, 0}, {2402, 0}};
  tStatus status;
  EXPECT_EQ(resources->getRegisters(inner.data(), inner.size(), status), nullptr);
  EXPECT_EQ(status.getCode(), kNotFound);
}

// What a getter reports for a path it cannot serve.
TEST_F(WalkTest, GettersReportPathsAndContextsTheyDoNotHold) {
  EngineRig rig;
  auto generation = rig.build<GenRegsResources>();
  auto acquisition = rig.build<AcqRegsResources>();
  struct Case {
    const char* name;
    Path path;
    int64_t code;
  };
  const Case cases[] = {
      {"empty path", {}, kInvalid},
      {"no such child", {{2400, 3}}, kChildNotFound},
      {"an element without a register block", {{2400, 0}}, kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One status per getter, so that the code of one cannot stand in for that of another.
    tStatus a, b, d, s;
    EXPECT_EQ(generation->getRegisters(c.path.data(), c.path.size(), a), nullptr);
    EXPECT_EQ(generation->getDataPathControl(c.path.data(), c.path.size(), b), nullptr);
    EXPECT_EQ(acquisition->getDataPathControl(c.path.data(), c.path.size(), d), nullptr);
    EXPECT_EQ(acquisition->getScaleDataByTwoControl(c.path.data(), c.path.size(), s), nullptr);
    for (const tStatus* status : {&a, &b, &d, &s}) EXPECT_EQ(status->getCode(), c.code);
  }
  tStatus unknown;
  // The root is a valid context but no register block, so it gets the same code as a path to such
  // an element.
  EXPECT_EQ(generation->getRegisters(rig.root, unknown), nullptr);
  EXPECT_EQ(unknown.getCode(), kNotFound);
}

// A block that fails its version check reports its code to every getter and to the list initiate
// of its subsystem; the other blocks of that subsystem are still marked dirty.
TEST_F(WalkTest, AFailedBlockReportsItsCodeAndTheOthersAreStillMarkedDirty) {
  struct Case {
    const char* name;
    uint16_t uid;
    uint16_t version;
    uint16_t oldest;
    int64_t code;
  };
  // Version 1 is refused as too old for both types. The other rows raise the oldest compatible
  // version above what the driver accepts: a generation block at version 2 passes, while one that
  // demands at least 3 does not. For acquisition blocks the accepted version is 3 and the refused
  // demand is 4.
  const Case cases[] = {
      {"generation block too old", 2402, 1, 1, kElementTooOld},
      {"generation block needs a newer driver", 2402, 3, 3, kSoftwareTooOld},
      {"acquisition block too old", 2403, 1, 1, kElementTooOld},
      {"acquisition block needs a newer driver", 2403, 4, 4, kSoftwareTooOld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t goodVersion = c.uid == 2402 ? 2 : 3;
    // The failing block comes first among its siblings, so a walk or a marking loop that stopped
    // at the first failure would miss the two good ones. Acquisition blocks also sit under a kGen
    // engine here, which is why kGen is the subsystem initiated below.
    EngineRig rig(rootOf({engineOf(2400, kGen,
                                   {registerBlock(c.uid, 0, 0, c.version, c.oldest),
                                    registerBlock(c.uid, 1, 0x100, goodVersion, 2),
                                    registerBlock(c.uid, 2, 0x200, goodVersion, 2)})}));
    const Path bad = {{2400, 0}, {c.uid, 0}};
    const Path good[] = {{{2400, 0}, {c.uid, 1}}, {{2400, 0}, {c.uid, 2}}};
    // Generic over the resource type, because the two maps have different registers; dirtyOf
    // supplies the ones to look at. The assertion inside leaves just this lambda, not the test.
    auto check = [&](auto& resources, auto dirtyOf) {
      tStatus a, b, d;
      EXPECT_EQ(resources->getRegisters(bad.data(), bad.size(), a), nullptr);
      EXPECT_EQ(resources->getRegisters(rig.element(bad), b), nullptr);
      EXPECT_EQ(resources->getDataPathControl(bad.data(), bad.size(), d), nullptr);
      for (const tStatus* status : {&a, &b, &d}) EXPECT_EQ(status->getCode(), c.code);
      tStatus other;
      // No block lies in this subsystem, so the failure must not reach its initiate.
      resources->onListInitiate(kAcq, other);
      EXPECT_EQ(other.getCode(), 0) << "another subsystem";
      tStatus initiate;
      // The failure code and the marking are both expected from this one call: an error status
      // here does not mean that nothing was done.
      resources->onListInitiate(kGen, initiate);
      EXPECT_EQ(initiate.getCode(), c.code);
      for (const Path& path : good) {
        tStatus status;
        auto* registers = resources->getRegisters(path.data(), path.size(), status);
        ASSERT_NE(registers, nullptr);
        EXPECT_TRUE(dirtyOf(*registers));
      }
    };
    if (c.uid == 2402) {
      // Scoped inside the branch, so the resources are destroyed before the rig they were built
      // on.
      auto resources = rig.build<GenRegsResources>(false);
      check(resources, [](auto& map) { return map.analogFrontEndDelay.dirty && map.markerOffset.dirty; });
    } else {
      auto resources = rig.build<AcqRegsResources>(false);
      check(resources, [](auto& map) { return map.analogFrontEndDelay.dirty && map.writableLowerBitRegType_44.dirty; });
    }
  }
}

} // namespace

namespace {

using namespace ertest;

// Separate from WalkTest because the timer resources are built directly on the target and root,
// not through rig.build.
class TimerWalkTest : public qxtest::VirtualTimeTest {};

// The timer-event resources: one control per 2405 block; a block that fails its version check
// reports its code to its session and to the list initiate, and the other block is still marked.
TEST_F(TimerWalkTest, AFailedTimerBlockDoesNotKeepTheOtherFromBeingMarked) {
  // Version 0 is refused as too old, while version 1 of the block below is accepted.
  board::fpga::Element tooOld = registerBlock(2405, 0, 0x300, 0, 0);
  board::fpga::Element good = registerBlock(2405, 1, 0x400, 1, 1);
  // The timer blocks hang directly under the root, with no engine between, so their paths have a
  // single element. The failing one again comes first.
  EngineRig rig(rootOf({tooOld, good}));
  wqtifwprim::TimerResourcesFactory timers(rig.target, rig.root);
  const qxifw::PathElement bad[] = {{2405, 0}};
  const qxifw::PathElement fine[] = {{2405, 1}};
  tStatus session, initiate, status;
  EXPECT_EQ(timers.createTimerSession(bad, 1, session), nullptr);
  EXPECT_EQ(session.getCode(), kElementTooOld);
  wqtifwprim::TimerControl* control = timers.createTimerSession(fine, 1, status);
  ASSERT_NE(control, nullptr);
  // Reports the failed block and must still go on to the good one, whose registers are checked
  // below.
  timers.onListInitiate(0, initiate);
  EXPECT_EQ(initiate.getCode(), kElementTooOld);
  EXPECT_TRUE(control->getRegisters()->timerValue_2.dirty);
  EXPECT_TRUE(control->getRegisters()->timerValue_3.dirty);
}

} // namespace
