// The command control map of a kernel: the walk over the subsystem tree, lookups by path,
// attachments, construction errors and teardown, over a test factory that records what it made.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dsp_kernels/shared/command_control_map.h"
#include "dsp_rig.h"
#include "kalsim/kalsim.h"
#include "platform/status/status_codes.h"
#include "register_access/ifw/ifw_codes.h"
#include "support/platform_fixture.h"

namespace {

using namespace dsptest;
namespace codes = nQX9713K000::nQXAPAL000;

constexpr uint16_t kBlockUID = 1613;
constexpr int64_t kFactoryCode = -4711;

struct Journal {
  std::vector<uint16_t> made;      // instances, in creation order
  std::vector<uint16_t> destroyed; // instances
  std::vector<uint16_t> dirtied;
  uint8_t failInstance = 0xFF;     // creating this instance fails
  uint8_t failDirty = 0xFF;        // this instance's markDirty fails
};
Journal* journal = nullptr;

class MapControl {
public:
  explicit MapControl(uint8_t instance) : instance_(instance) {}
  virtual ~MapControl() { journal->destroyed.push_back(instance_); }
  virtual void markDirty(tStatus& status) {
    if (status.isFatal()) return;
    journal->dirtied.push_back(instance_);
    if (instance_ == journal->failDirty) status.setCode(kFactoryCode, "test", "markDirty", 0);
  }
  uint8_t instance() const { return instance_; }

private:
  uint8_t instance_;
};

struct Factory {
  static bool serves(uint16_t UID) { return UID == kBlockUID; }
  static MapControl* create(const qxifw::ContextInterface& context, qxifw::InstructionTarget&, tStatus& status) {
    if (status.isFatal()) return nullptr;
    const uint8_t instance = context.getInfo(status).instance;
    if (instance == journal->failInstance) {
      status.setCode(kFactoryCode, "test", "factory", 0);
      return nullptr;
    }
    journal->made.push_back(instance);
    return new MapControl(instance);
  }
};

using Map = dspk::CommandControlMap<MapControl, Factory>;

class CommandControlMapTest : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    journal = &record;
  }
  void TearDown() override {
    journal = nullptr;
    VirtualTimeTest::TearDown();
  }
  static std::vector<uint8_t> instancesIn(const Map& map) {
    std::vector<uint8_t> out;
    map.forEach([&](const qxifw::ContextInterface*, MapControl* c) { out.push_back(c->instance()); });
    return out;
  }
  Journal record;
};

// Engine 2400 with blocks of instances 0-2 and, under a container, a block of instance 3 that
// holds another block of instance 4; engine 2401 with a block of instance 5.
Element nestedTree() {
  Element outer = block(kBlockUID, 0x200, {}, 3);
  outer.children.push_back(block(kBlockUID, 0x240, {}, 4));
  return tree({container(kGenerationUID, 0,
                         {block(kBlockUID, 0x000, {}, 0), block(kBlockUID, 0x040, {}, 1),
                          block(kBlockUID, 0x080, {}, 2),
                          container(1699, 0x100, {std::move(outer)})}),
               container(kAcquisitionUID, 0, {block(kBlockUID, 0x000, {}, 5)})});
}

TEST_F(CommandControlMapTest, TheWalkMakesOneControlPerBlockAndNotForBlocksInsideBlocks) {
  Rig rig(nestedTree());
  {
    Map map(rig.target, *rig.root);
    EXPECT_EQ(map.getConstructionStatus().getCode(), 0);
    // Depth first, last child first; the block inside block 3 is not visited.
    EXPECT_EQ(record.made, (std::vector<uint16_t>{5, 3, 2, 1, 0}));

    const struct {
      std::vector<qxifw::PathElement> path;
      int64_t code;
      int instance; // -1: no control
    } cases[] = {
        {{{kGenerationUID, 0}, {kBlockUID, 2}}, 0, 2},
        {{{kGenerationUID, 0}, {1699, 0}, {kBlockUID, 3}}, 0, 3},
        {{{kAcquisitionUID, 0}, {kBlockUID, 5}}, 0, 5},
        {{{kGenerationUID, 0}}, codes::kStatusInvalidParameter, -1},                      // the engine node
        {{{kGenerationUID, 0}, {1699, 0}, {kBlockUID, 3}, {kBlockUID, 4}}, codes::kStatusInvalidParameter, -1},
        {{{kGenerationUID, 0}, {kBlockUID, 7}}, qxifw::kStatusChildNotFound, -1},
        {{}, codes::kStatusInvalidParameter, -1},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path.size());
      tStatus status;
      MapControl* found = map.find(c.path.data(), c.path.size(), status);
      EXPECT_EQ(status.getCode(), c.code);
      if (c.instance < 0) {
        EXPECT_EQ(found, nullptr);
      } else {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->instance(), c.instance);
      }
    }
    // A lookup with an error already held does nothing.
    tStatus failed = failedStatus();
    EXPECT_EQ(map.find(Path({{kGenerationUID, 0}, {kBlockUID, 0}}), failed), nullptr);
    EXPECT_EQ(failed.getCode(), -1);
  }
  // The map destroyed every control it made.
  EXPECT_EQ(record.destroyed.size(), 5u);
}

TEST_F(CommandControlMapTest, ATreeWithoutBlocksGivesAnEmptyMapThatFindsNothing) {
  Rig rig(tree({container(kGenerationUID, 0, {block(1614, 0x0)})}));
  Map map(rig.target, *rig.root);
  EXPECT_EQ(map.getConstructionStatus().getCode(), 0);
  EXPECT_TRUE(instancesIn(map).empty());
  tStatus status;
  EXPECT_EQ(map.find(Path({{kGenerationUID, 0}, {1614, 0}}), status), nullptr);
  EXPECT_EQ(status.getCode(), codes::kStatusInvalidParameter);
}

TEST_F(CommandControlMapTest, AFactoryErrorEndsTheWalkKeepsWhatCameBeforeAndFailsEveryLookup) {
  // Visited in the order 2, 1, 0: the third block fails.
  record.failInstance = 0;
  Rig rig(oneEngine({block(kBlockUID, 0x000, {}, 0), block(kBlockUID, 0x040, {}, 1), block(kBlockUID, 0x080, {}, 2)}));
  {
    Map map(rig.target, *rig.root);
    EXPECT_EQ(map.getConstructionStatus().getCode(), kFactoryCode);
    std::vector<uint8_t> kept = instancesIn(map);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<uint8_t>{1, 2}));
    for (uint8_t instance : {0, 1, 2}) {
      tStatus status;
      EXPECT_EQ(map.find(Path({{kGenerationUID, 0}, {kBlockUID, instance}}), status), nullptr);
      EXPECT_EQ(status.getCode(), kFactoryCode);
    }
    // markDirty reports the construction error and reaches no control.
    tStatus dirty;
    map.markDirty(1, dirty);
    EXPECT_EQ(dirty.getCode(), kFactoryCode);
    EXPECT_TRUE(record.dirtied.empty());
  }
  EXPECT_EQ(record.destroyed.size(), 2u);
}

TEST_F(CommandControlMapTest, AttachmentsTakeOwnershipOnlyWhenTheyLand) {
  Rig rig(oneEngine({block(kBlockUID, 0x000, {}, 0), container(1699, 0x100, {block(1701, 0x140)})}));
  Map map(rig.target, *rig.root);
  const Path baseband({{kGenerationUID, 0}, {1699, 0}, {1701, 0}});

  MapControl* first = new MapControl(40);
  tStatus status;
  map.attachNonIfwElement(baseband, first, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(map.find(baseband, status), first);

  // A second attachment at the same node, or one at the node of a block, is refused; the caller
  // keeps its control.
  MapControl second(41);
  const Path blockPath({{kGenerationUID, 0}, {kBlockUID, 0}});
  for (const Path* at : {&baseband, &blockPath}) {
    tStatus again;
    map.attachNonIfwElement(*at, &second, again);
    EXPECT_EQ(again.getCode(), codes::kStatusMalformed);
  }
  EXPECT_EQ(map.find(baseband, status), first);

  // A path naming no child: the lookup's code.
  tStatus missing;
  map.attachNonIfwElement(Path({{kGenerationUID, 0}, {1701, 0}}), &second, missing);
  EXPECT_EQ(missing.getCode(), qxifw::kStatusChildNotFound);

  // No memory for the container: -52000, nothing attached.
  const Path engine({{kGenerationUID, 0}});
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  tStatus full;
  map.attachNonIfwElement(engine, &second, full);
  EXPECT_EQ(full.getCode(), codes::kStatusMemoryFull);
  tStatus lookup;
  EXPECT_EQ(map.find(engine, lookup), nullptr);

  // An empty path attaches at the root.
  MapControl* atRoot = new MapControl(42);
  tStatus root;
  map.attachNonIfwElement(Path({}), atRoot, root);
  EXPECT_EQ(root.getCode(), 0);
  std::vector<uint8_t> all = instancesIn(map);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<uint8_t>{0, 40, 42}));
}

TEST_F(CommandControlMapTest, MarkDirtyReachesOnlyTheBlocksOfTheSubsystem) {
  Rig rig(tree({container(kGenerationUID, 0, {block(kBlockUID, 0x000, {}, 0), block(kBlockUID, 0x040, {}, 1)}),
                container(kAcquisitionUID, 0, {block(kBlockUID, 0x000, {}, 2)})}));
  Map map(rig.target, *rig.root);
  tStatus status;
  map.markDirty(2, status);
  EXPECT_EQ(record.dirtied, (std::vector<uint16_t>{2}));
  record.dirtied.clear();
  map.markDirty(1, status);
  std::sort(record.dirtied.begin(), record.dirtied.end());
  EXPECT_EQ(record.dirtied, (std::vector<uint16_t>{0, 1}));
  record.dirtied.clear();
  map.markDirty(3, status);
  EXPECT_TRUE(record.dirtied.empty());
  EXPECT_EQ(status.getCode(), 0);
}

// A block whose forget fails keeps no other block of the subsystem from forgetting: each forgets,
// whichever is visited first, and the failure is answered.
TEST_F(CommandControlMapTest, MarkDirtyReachesEveryBlockPastOneThatFails) {
  for (const uint8_t failing : {0, 1, 2}) {
    SCOPED_TRACE(failing);
    record.dirtied.clear();
    record.failDirty = failing;
    Rig rig(oneEngine({block(kBlockUID, 0x000, {}, 0), block(kBlockUID, 0x040, {}, 1), block(kBlockUID, 0x080, {}, 2)}));
    Map map(rig.target, *rig.root);
    tStatus status;
    map.markDirty(1, status);
    std::sort(record.dirtied.begin(), record.dirtied.end());
    EXPECT_EQ(record.dirtied, (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(status.getCode(), kFactoryCode);
  }
}

} // namespace
