// Child lookups, version checks and the register accessor of instruction-framework maps.
#include <optional>
#include <vector>

#include "register_access/ifw/ifw_codes.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "register_access/ifw/subsystem_map.h"
#include "support/engine_target.h"
#include "support/platform_fixture.h"

namespace {

using board::fpga::Directory;
using board::fpga::DirectoryElement;
using board::fpga::InstructionEngine;
using qxifw::ContextInterface;
using qxifw::SubsystemMap;
using qxifw::tStatus;

// A small directory is served by a simulated engine, read into a map once in SetUp, and then
// examined through the contexts of its root and of element 9. Lookups and version checks work on
// what the map holds, while the register accessor sends instructions through the recording target,
// where subsystem, address, data and acknowledge flag can be inspected. The status passed along is
// an input as well as an output: a call that finds it failed does no work and keeps the code.
DirectoryElement element(uint64_t uid, uint64_t instance, uint64_t childCount, uint64_t version, uint64_t oldest,
                         uint64_t base = 0) {
  DirectoryElement e;
  e.uid = uid;
  e.instance = instance;
  e.childCount = childCount;
  e.version = version;
  e.oldestCompatibleVersion = oldest;
  e.baseOffset = base;
  return e;
}

// Root (uid 1) with: a leaf of uid 7 instance 0 and one of instance 1, and an element of uid 9
// (version 3, oldest compatible 1) at base 0x400 of subsystem 3.
class ContextTest : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    Directory d;
    // The root claims the two elements that follow it in its record. Element 9 sits in another
    // record and is claimed by none, so it becomes the root's third child.
    d.records.push_back({0, {element(1, 0, 2, 1, 0, 0x100), element(7, 0, 0, 1, 0), element(7, 1, 0, 1, 0)}});
    d.records.push_back({3, {element(9, 0, 0, 3, 1, 0x400)}});
    engine.setDirectory(d);
    tStatus status;
    map.emplace(target, status);
    ASSERT_EQ(status.getCode(), 0);
    root = map->getContext(0, status);
    nine = root->getChild(9, 0, status);
    ASSERT_NE(nine, nullptr);
    // Building the map issued instructions of its own. They are dropped so that tests count just
    // the ones they cause.
    target.calls.clear();
  }
  InstructionEngine engine;
  qxtest::EngineTarget target{engine};
  // Driver objects live on the stack or come from the driver's own allocation forms.
  std::optional<SubsystemMap> map;
  const ContextInterface* root = nullptr;
  const ContextInterface* nine = nullptr;
};

TEST_F(ContextTest, GetChildMatchesTypeAndInstance) {
  tStatus status;
  const ContextInterface* second = root->getChild(7, 1, status);
  ASSERT_NE(second, nullptr);
  qxhtl::Vector<const ContextInterface*> children;
  root->getChildren(children, status);
  ASSERT_EQ(children.size(), 3u);
  // Children come back in directory order, so instance 1 of type 7 is at index 1.
  EXPECT_EQ(second, children[1]);
  EXPECT_EQ(second->getInfo(status).instance, 1);
  EXPECT_EQ(root->getChild(7, 0, status), children[0]);
  EXPECT_EQ(status.getCode(), 0);

  const struct {
    const ContextInterface* context;
    uint16_t uid;
    uint8_t instance;
  } misses[] = {{second, 7, 1} /* a leaf */, {root, 7, 2}, {root, 8, 0}};
  for (const auto& miss : misses) {
    // A fresh status for each miss is needed, because a failed one would stop the next lookup
    // before it searched.
    tStatus lookup;
    EXPECT_EQ(miss.context->getChild(miss.uid, miss.instance, lookup), nullptr);
    EXPECT_EQ(lookup.getCode(), qxifw::kStatusChildNotFound);
  }
  tStatus failed;
  failed.setCode(-3, "t", "t", 0);
  EXPECT_EQ(root->getChild(7, 0, failed), nullptr);
  EXPECT_EQ(failed.getCode(), -3);
}

TEST_F(ContextTest, GetChildrenByTypeAndAll) {
  tStatus status;
  qxhtl::Vector<const ContextInterface*> children;
  root->getChildren(7, children, status);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]->getInfo(status).instance, 0);
  EXPECT_EQ(children[1]->getInfo(status).instance, 1);
  // A type no child has empties the vector and sets nothing.
  root->getChildren(8, children, status);
  EXPECT_TRUE(children.empty());
  EXPECT_EQ(status.getCode(), 0);
  root->getChildren(children, status);
  EXPECT_EQ(children.size(), 3u);
  nine->getChildren(children, status);
  EXPECT_TRUE(children.empty());
  // A failed status leaves the vector alone.
  root->getChildren(children, status);
  tStatus failed;
  failed.setCode(-4, "t", "t", 0);
  nine->getChildren(children, failed);
  // Element 9 has no children, so a lookup that ran would have emptied the vector. Three entries
  // left show that it was skipped.
  EXPECT_EQ(children.size(), 3u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(ContextTest, InfoPacksIntoOneWord) {
  tStatus status;
  const qxifw::ContextInfo info = nine->getInfo(status);
  // The type is in bits 0 to 15, the instance starts at bit 16, the version at bit 32 and the
  // oldest compatible version at bit 48. The word below therefore unpacks to 0x1234, 0xAB, 5 and
  // 2.
  EXPECT_EQ(info.pack(), 9ull | (3ull << 32) | (1ull << 48));
  const qxifw::ContextInfo back = qxifw::ContextInfo::unpack(0x0002000500AB1234ull);
  EXPECT_EQ(back.UID, 0x1234);
  EXPECT_EQ(back.instance, 0xAB);
  EXPECT_EQ(back.version, 5);
  EXPECT_EQ(back.oldestCompatibleVersion, 2);
}

TEST_F(ContextTest, SubsystemAndOffsetOnlyWithACleanStatus) {
  uint8_t subsystem = 0xEE;
  uint64_t offset = 0xEE;
  tStatus failed;
  failed.setCode(-3, "t", "t", 0);
  nine->getSubsystemAndOffset(&subsystem, &offset, failed);
  EXPECT_EQ(subsystem, 0xEE);
  EXPECT_EQ(offset, 0xEEu);
  tStatus status;
  // Either pointer may be null, and the other value is still delivered.
  nine->getSubsystemAndOffset(nullptr, &offset, status);
  EXPECT_EQ(offset, 0x400u);
  nine->getSubsystemAndOffset(&subsystem, nullptr, status);
  EXPECT_EQ(subsystem, 3);
}

TEST_F(ContextTest, CheckVersionRules) {
  // Element 9 has version 3 and oldest compatible version 1; element 7 has version 1, oldest 0.
  struct Case {
    const char* name;
    bool onNine;
    uint16_t software;
    uint16_t softwareOldest;
    bool report;
    int64_t code;
    bool hardwareTooOld;
    bool softwareTooOld;
  };
  // The hardware is too old when its version 3 is below the software's oldest, as with 5 and 4.
  // The software is too old when its version is below the element's oldest, 1, as with 0. Software
  // whose version is below its own oldest, such as 2 and 4, fails with -52005 whether or not
  // reporting is on, and the two flags are still filled in.
  const Case cases[] = {
      {"compatible", true, 3, 1, true, 0, false, false},
      {"software too old (report)", true, 0, 0, true, qxifw::kStatusSoftwareTooOld, false, true},
      {"hardware too old (report)", true, 5, 4, true, qxifw::kStatusElementTooOld, true, false},
      {"inconsistent software wins", true, 2, 4, true, -52005, true, false},
      {"too old without report sets nothing", true, 5, 4, false, 0, true, false},
      {"software too old without report", true, 0, 0, false, 0, false, true},
      {"inconsistent software without report", true, 1, 2, false, -52005, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both flags start as the opposite of what is expected, so a flag that is not written fails
    // the test.
    bool hardwareTooOld = !c.hardwareTooOld;
    bool softwareTooOld = !c.softwareTooOld;
    tStatus status;
    nine->checkVersion(c.software, c.softwareOldest, c.report, &hardwareTooOld, &softwareTooOld, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(hardwareTooOld, c.hardwareTooOld);
    EXPECT_EQ(softwareTooOld, c.softwareTooOld);
  }
  // Report mode needs no result pointers.
  tStatus status;
  nine->checkVersion(0, 0, true, nullptr, nullptr, status);
  EXPECT_EQ(status.getCode(), qxifw::kStatusSoftwareTooOld);
  // Without report both pointers are required, and nothing is written when one is missing.
  bool softwareTooOld = false;
  tStatus missing;
  // Software version 0 is below the element's oldest 1, so a written flag would be true. It stays
  // false because the missing pointer is refused first.
  nine->checkVersion(0, 0, false, nullptr, &softwareTooOld, missing);
  EXPECT_EQ(missing.getCode(), -52005);
  EXPECT_FALSE(softwareTooOld);
}

TEST_F(ContextTest, ElementWhoseVersionIsBelowItsOwnOldestIsMalformed) {
  Directory d;
  d.records.push_back({0, {element(1, 0, 0, 1, 2)}});
  engine.setDirectory(d);
  tStatus status;
  SubsystemMap broken(target, status);
  ASSERT_EQ(status.getCode(), 0);
  bool hardware = false;
  bool software = false;
  // The map builds without error, and the inconsistency, version 1 with oldest 2, comes out only
  // in this check. The software's 2 and 2 are consistent, and the hardware flag is still set
  // because 1 is below 2.
  broken.getContext(0, status)->checkVersion(2, 2, true, &hardware, &software, status);
  EXPECT_EQ(status.getCode(), -52003);
  EXPECT_TRUE(hardware);
}

TEST_F(ContextTest, AccessorIssuesOneInstructionPerAccessAtBasePlusOffset) {
  qxifw::InstructionTargetMXRM accessor(target, *nine, false);
  tStatus status;
  accessor.write64(3, 0x1122334455667788ull, status);
  // Offsets are added to the base 0x400 without scaling by the access width, so offset 4 is
  // address 0x404 for 16 bits as well.
  accessor.write16(4, 0xBEEF, status);
  EXPECT_EQ(accessor.read64(3, status), 0x1122334455667788ull);
  // A narrower read returns the low bits of the same 64-bit register, not a neighbouring part of
  // it.
  EXPECT_EQ(accessor.read32(3, status), 0x55667788u);
  EXPECT_EQ(accessor.read16(3, status), 0x7788u);
  EXPECT_EQ(accessor.read8(4, status), 0xEFu);
  ASSERT_EQ(status.getCode(), 0);
  ASSERT_EQ(target.calls.size(), 6u);
  for (const auto& call : target.calls) EXPECT_EQ(call.subsystem, 3);
  EXPECT_EQ(target.calls[0].address, 0x403u);
  EXPECT_EQ(target.calls[1].address, 0x404u);
  EXPECT_EQ(target.calls[1].data, 0xBEEFu);
  EXPECT_FALSE(target.calls[0].acknowledge);
  EXPECT_EQ(engine.peek(3, 0x403), 0x1122334455667788ull);
}

TEST_F(ContextTest, AccessorAcknowledgeFlagIsSwitchedAndRestored) {
  qxifw::InstructionTargetMXRM accessor(target, *nine, false);
  tStatus status;
  accessor.setAcknowledgeWrites(true);
  accessor.write32(0, 1, status);
  accessor.write32(0, 2, status);
  // Restoring brings back the setting from before the switch. The second accessor checks the same
  // in the other direction.
  accessor.restoreAcknowledgeWrites();
  accessor.write32(0, 3, status);
  ASSERT_EQ(target.calls.size(), 3u);
  EXPECT_TRUE(target.calls[0].acknowledge);
  EXPECT_TRUE(target.calls[1].acknowledge);
  EXPECT_FALSE(target.calls[2].acknowledge);

  qxifw::InstructionTargetMXRM acknowledging(target, *nine, true);
  acknowledging.setAcknowledgeWrites(false);
  acknowledging.restoreAcknowledgeWrites();
  EXPECT_TRUE(acknowledging.getAcknowledgeWrites());
}

TEST_F(ContextTest, AccessorReadsZeroOnFailure) {
  qxifw::InstructionTargetMXRM accessor(target, *nine, false);
  // The register holds a non-zero value, so the 0 returned below cannot have come from it.
  engine.poke(3, 0x400, 0x1234);
  tStatus failed;
  failed.setCode(-7, "t", "t", 0);
  EXPECT_EQ(accessor.read32(0, failed), 0u);
  EXPECT_TRUE(target.calls.empty());
  EXPECT_EQ(failed.getCode(), -7);

  // A read that the FPGA refuses yields 0 and the instruction failure code.
  engine.failAt(3, 0x401, static_cast<uint64_t>(-32767));
  tStatus status;
  EXPECT_EQ(accessor.read64(1, status), 0u);
  EXPECT_EQ(status.getCode(), -32767);
}

} // namespace
