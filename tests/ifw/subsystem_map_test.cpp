// Reading the FPGA's subsystem directory into a tree of contexts.
#include <vector>

#include "register_access/ifw/ifw_codes.h"
#include "register_access/ifw/subsystem_map.h"
#include "support/engine_target.h"
#include "support/platform_fixture.h"

namespace {

using board::fpga::Directory;
using board::fpga::DirectoryElement;
using board::fpga::DirectoryRecord;
using board::fpga::InstructionEngine;
using qxifw::ContextInfo;
using qxifw::ContextInterface;
using qxifw::SubsystemMap;
using qxifw::tStatus;

// Directories are composed from elements and records, given to a simulated engine, and read by
// constructing a map through a target that logs each call. The tests then look at both ends: the
// tree of contexts that results, and the sequence of reads and writes that produced it. Element
// order carries meaning, since children follow their parent within a record and a parent states
// just how many it has. A directory that fails any check leaves a map with no contexts, and once
// the driver has started waiting for the ready flag it also writes the release.
DirectoryElement element(uint64_t uid, uint64_t childCount, uint64_t base = 0, uint64_t instance = 0) {
  DirectoryElement e;
  e.uid = uid;
  e.childCount = childCount;
  e.baseOffset = base;
  e.instance = instance;
  e.version = 1;
  return e;
}

DirectoryRecord record(uint64_t subsystem, std::vector<DirectoryElement> elements) {
  DirectoryRecord r;
  r.subsystem = subsystem;
  r.elements = std::move(elements);
  return r;
}

Directory directory(std::vector<DirectoryRecord> records) {
  Directory d;
  d.records = std::move(records);
  return d;
}

uint16_t uidOf(const ContextInterface* context) {
  tStatus status;
  return context->getInfo(status).UID;
}

std::vector<const ContextInterface*> childrenOf(const ContextInterface* context) {
  qxhtl::Vector<const ContextInterface*> children;
  tStatus status;
  context->getChildren(children, status);
  EXPECT_EQ(status.getCode(), 0);
  // The copy into a standard vector lets tests compare children with plain equality and index them
  // with bounds checks.
  return std::vector<const ContextInterface*>(children.begin(), children.end());
}

std::vector<uint16_t> childUids(const ContextInterface* context) {
  std::vector<uint16_t> uids;
  for (const ContextInterface* child : childrenOf(context)) uids.push_back(uidOf(child));
  return uids;
}

class SubsystemMapTest : public qxtest::VirtualTimeTest {
protected:
  InstructionEngine engine;
  qxtest::EngineTarget target{engine};
};

TEST_F(SubsystemMapTest, DefaultTreeResolvesPathsWithSubsystemsAndBases) {
  tStatus status;
  SubsystemMap map(target, status);
  ASSERT_EQ(status.getCode(), 0);
  const ContextInterface* root = map.getContext(0, status);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(uidOf(root), 2399);
  EXPECT_EQ(childUids(root), (std::vector<uint16_t>{2406, 2405, 2409, 2400, 2401, 2603, 2602, 2412}));

  // A path lists type and instance for each step below the root. The root itself is not part of
  // it.
  const qxifw::PathElement ififo[] = {{2412, 0}, {109, 0}};
  const ContextInterface* control = qxifw::followPath(root, ififo, 2, status);
  ASSERT_NE(control, nullptr);
  const ContextInfo info = control->getInfo(status);
  EXPECT_EQ(info.version, 1);
  EXPECT_EQ(info.oldestCompatibleVersion, 1);
  uint8_t subsystem = 0;
  // The base starts at 1, so the expected 0 has to be written by the call.
  uint64_t base = 1;
  control->getSubsystemAndOffset(&subsystem, &base, status);
  EXPECT_EQ(subsystem, 5);
  EXPECT_EQ(base, 0u);

  const qxifw::PathElement timers[] = {{2401, 0}, {1699, 0}, {1680, 0}};
  const ContextInterface* timer = qxifw::followPath(root, timers, 3, status);
  ASSERT_NE(timer, nullptr);
  const qxifw::ReadInstruction read = timer->contextualizeRead(5, status);
  EXPECT_EQ(read.subsystem, 2);
  // The timer's base is 0x400, so register 5 becomes 0x405 and register 1 becomes 0x401. The data
  // passes through unchanged, even above 32 bits.
  EXPECT_EQ(read.address, 0x405u);
  const qxifw::WriteInstruction write = timer->contextualizeWrite(1, 0xABCDEF0123ull, status);
  EXPECT_EQ(write.subsystem, 2);
  EXPECT_EQ(write.address, 0x401u);
  EXPECT_EQ(write.data, 0xABCDEF0123ull);
  EXPECT_EQ(status.getCode(), 0);

  // Every element of the board's tree is in the map once, and every context's index is its own.
  uint64_t elements = 0;
  for (const DirectoryRecord& r : engine.directory().records) elements += r.elements.size();
  EXPECT_EQ(map.getContextCount(), elements);
  // Going from index to context and back must give the same index, which would fail if two indexes
  // led to one context.
  for (uint32_t i = 0; i < map.getContextCount(); ++i) EXPECT_EQ(map.getContextIndex(map.getContext(i, status), status), i);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(SubsystemMapTest, ReadsTheDirectoryInItsOrderAndReleasesIt) {
  engine.setDirectory(directory({record(0, {element(10, 0, 0x40)})}));
  tStatus status;
  SubsystemMap map(target, status);
  ASSERT_EQ(status.getCode(), 0);
  struct Expected {
    bool write;
    uint64_t address;
    uint64_t data;
  };
  // Four reads at addresses 0 to 3 come before the record is selected by the write to 4. Two more
  // reads precede the element select at 7, and the six reads from 8 to 13 fetch the element's six
  // values. The write of 0 to address 3 releases the directory and has to come last.
  const std::vector<Expected> expected = {{false, 0, 0}, {false, 1, 0}, {false, 2, 0}, {false, 3, 0}, {true, 4, 0},
                                          {false, 5, 0}, {false, 6, 0}, {true, 7, 0},  {false, 8, 0}, {false, 9, 0},
                                          {false, 10, 0}, {false, 11, 0}, {false, 12, 0}, {false, 13, 0}, {true, 3, 0}};
  ASSERT_EQ(target.calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(target.calls[i].subsystem, 0);
    EXPECT_EQ(target.calls[i].write, expected[i].write);
    EXPECT_EQ(target.calls[i].address, expected[i].address);
    EXPECT_EQ(target.calls[i].data, expected[i].data);
    if (target.calls[i].write) {
      EXPECT_TRUE(target.calls[i].acknowledge);
    }
  }
}

TEST_F(SubsystemMapTest, RootAdoptsTheTopElementsOfOtherRecords) {
  // Record A (subsystem 0): a0 with 2 children, a1, a2; record B (subsystem 1): b0 with 1 child, b1.
  engine.setDirectory(directory({record(0, {element(100, 2, 0x10), element(101, 0, 0x20), element(102, 0, 0x30)}),
                                 record(1, {element(200, 1, 0x40), element(201, 0, 0x50)})}));
  tStatus status;
  SubsystemMap map(target, status);
  ASSERT_EQ(status.getCode(), 0);
  ASSERT_EQ(map.getContextCount(), 5u);
  const ContextInterface* root = map.getContext(0, status);
  EXPECT_EQ(childUids(root), (std::vector<uint16_t>{101, 102, 200}));
  const ContextInterface* b0 = root->getChild(200, 0, status);
  ASSERT_NE(b0, nullptr);
  EXPECT_EQ(childUids(b0), (std::vector<uint16_t>{201}));
  uint8_t subsystem = 0;
  childrenOf(b0).at(0)->getSubsystemAndOffset(&subsystem, nullptr, status);
  EXPECT_EQ(subsystem, 1);
}

TEST_F(SubsystemMapTest, RecordsAreLaidOutBySubsystemNumber) {
  // The record of the lowest subsystem supplies the root, although subsystem 5 is listed first.
  // The two records of subsystem 2 keep their listed order, so 201 is the root and 202 comes
  // before 500.
  engine.setDirectory(directory({record(5, {element(500, 0)}), record(2, {element(201, 0)}), record(2, {element(202, 0)})}));
  tStatus status;
  SubsystemMap map(target, status);
  ASSERT_EQ(status.getCode(), 0);
  const ContextInterface* root = map.getContext(0, status);
  EXPECT_EQ(uidOf(root), 201);
  EXPECT_EQ(childUids(root), (std::vector<uint16_t>{202, 500}));
}

TEST_F(SubsystemMapTest, ReadsAllOf255Records) {
  std::vector<DirectoryRecord> records;
  // With one element per record, the first becomes the root and the other 254 become its children,
  // which still fits an 8-bit child count. The type and base depend on k, so a mixed-up record
  // would be noticed.
  for (uint64_t k = 0; k < 255; ++k) records.push_back(record(k, {element(1000 + k, 0, k)}));
  engine.setDirectory(directory(records));
  tStatus status;
  SubsystemMap map(target, status);
  ASSERT_EQ(status.getCode(), 0);
  ASSERT_EQ(map.getContextCount(), 255u);
  const ContextInterface* root = map.getContext(0, status);
  EXPECT_EQ(childrenOf(root).size(), 254u);
  const ContextInterface* last = map.getContext(254, status);
  uint8_t subsystem = 0;
  last->getSubsystemAndOffset(&subsystem, nullptr, status);
  EXPECT_EQ(subsystem, 254);
  EXPECT_EQ(uidOf(last), 1254);
}

struct MalformedCase {
  const char* name;
  Directory directory;
  int64_t code;
};

Directory withFormat(uint64_t version, uint64_t oldest) {
  Directory d = directory({record(0, {element(1, 0)})});
  // The version is in the low 32 bits and the oldest compatible version in the high 32, so
  // versions 3 and 4 give 0x0000000400000003.
  d.format = version | (oldest << 32);
  return d;
}

Directory withRecordCount(uint64_t count) {
  Directory d = directory({record(0, {element(1, 0)})});
  // The override makes the directory report a count that does not match the records it holds.
  d.overrideRecordCount = true;
  d.recordCount = count;
  return d;
}

TEST_F(SubsystemMapTest, MalformedDirectoriesFailAndBuildNothing) {
  Directory badSignature = directory({record(0, {element(1, 0)})});
  badSignature.signature = 0;
  // Element counts beyond the 65535 elements the driver takes in all, in one record or over two.
  Directory hugeRecord = directory({record(0, {element(1, 0)})});
  hugeRecord.records[0].overrideElementCount = true;
  // A byte size computed from 2^62 elements of four or more bytes would overflow 64 bits, so the
  // count must be refused before it is multiplied.
  hugeRecord.records[0].elementCount = 1ull << 62;
  Directory allOnes = hugeRecord;
  allOnes.records[0].elementCount = ~0ull;
  Directory oneTooMany = hugeRecord;
  oneTooMany.records[0].elementCount = 0x10000;
  Directory tooManyInAll = directory({record(0, {element(1, 0)}), record(1, {element(2, 0)})});
  tooManyInAll.records[0].overrideElementCount = true;
  // Neither count is too large alone, but 1 + 65535 is 65536, one over the limit. Only a running
  // total over the records catches it.
  tooManyInAll.records[0].elementCount = 1;
  tooManyInAll.records[1].overrideElementCount = true;
  tooManyInAll.records[1].elementCount = 0xFFFF;
  // 250 own children and 10 adopted ones would wrap the root's 8-bit child count.
  std::vector<DirectoryElement> wide = {element(1, 250)};
  for (int i = 0; i < 250; ++i) wide.push_back(element(2, 0));
  std::vector<DirectoryRecord> wrapRecords = {record(0, wide)};
  for (int i = 0; i < 10; ++i) wrapRecords.push_back(record(1 + i, {element(3, 0)}));

  // Two child-count cases need different checks. Two elements claiming two children in all cannot
  // form a tree, as the first element has no parent. In the three-element case the total of 2 is
  // possible, but element 2 claims two children with just one element left after it, so only the
  // walk finds the error.
  const std::vector<MalformedCase> cases = {
      {"signature", badSignature, qxifw::kStatusBadDirectorySignature},
      {"format too new", withFormat(3, 3), qxifw::kStatusDriverTooOld},
      // Version 2 below its own oldest compatible version 3: the inconsistency outranks "too new".
      {"format below its own oldest", withFormat(2, 3), -52018},
      {"format too old", withFormat(1, 1), qxifw::kStatusHardwareTooOld},
      {"format inconsistent", withFormat(3, 4), -52018},
      {"no records", withRecordCount(0), -52003},
      {"256 records", withRecordCount(256), -52003},
      {"no elements", directory({record(0, {}), record(1, {})}), -52003},
      {"children as many as elements", directory({record(0, {element(1, 1), element(2, 1)})}), -52003},
      {"child walk past the end", directory({record(0, {element(1, 0), element(2, 2), element(3, 0)})}), -52003},
      {"root child count wraps", directory(wrapRecords), -52003},
      {"element count of 2^62", hugeRecord, -52003},
      {"element count all ones", allOnes, -52003},
      {"element count 65536", oneTooMany, -52003},
      {"65536 elements over two records", tooManyInAll, -52003},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    engine.setDirectory(c.directory);
    target.calls.clear();
    tStatus status;
    SubsystemMap map(target, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(map.getContextCount(), 0u);
    // A refused element count reads none of the elements it claims (only those of a record before).
    bool countRefused = false;
    for (const DirectoryRecord& r : c.directory.records) countRefused |= r.overrideElementCount;
    size_t elementSelects = 0;
    // A write to address 7 selects an element, so counting these writes shows how many elements
    // the driver went on to read.
    for (const auto& call : target.calls) elementSelects += call.write && call.subsystem == 0 && call.address == 7;
    if (countRefused) {
      // One select is allowed for the case with two records, where the first record's single
      // element may be read before the second count is refused.
      EXPECT_LE(elementSelects, 1u);
    }
    tStatus lookup;
    // Even index 0 is out of range, so a failed build offers no partial tree.
    EXPECT_EQ(map.getContext(0, lookup), nullptr);
    EXPECT_EQ(lookup.getCode(), -52005);
  }
}

TEST_F(SubsystemMapTest, BadSignatureStopsAfterTheFirstRead) {
  Directory d = directory({record(0, {element(1, 0)})});
  d.signature = 0;
  engine.setDirectory(d);
  tStatus status;
  SubsystemMap map(target, status);
  EXPECT_EQ(status.getCode(), qxifw::kStatusBadDirectorySignature);
  // The signature is checked before anything else is touched, so there is neither a wait nor a
  // release write here.
  EXPECT_EQ(target.calls.size(), 1u);
}

TEST_F(SubsystemMapTest, WaitsForTheReadyFlag) {
  Directory d = directory({record(0, {element(1, 0)})});
  // The flag is not up at first, so the driver has to poll rather than give up after one look.
  d.readyDelayReads = 3;
  engine.setDirectory(d);
  tStatus status;
  SubsystemMap map(target, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(map.getContextCount(), 1u);
}

TEST_F(SubsystemMapTest, ReadyFlagThatNeverComesUpTimesOutAndStillReleases) {
  Directory d = directory({record(0, {element(1, 0)})});
  d.neverReady = true;
  engine.setDirectory(d);
  // Time is virtual and moves by 100,000 ns per clock read, so the five-second timeout takes about
  // 50,000 reads. The upper bound of 5.1 seconds catches a wait that runs on after the deadline.
  kalsim::clock::setReadStepNs(100'000);
  const uint64_t before = kalsim::clock::peekNs();
  tStatus status;
  SubsystemMap map(target, status);
  EXPECT_EQ(status.getCode(), qxifw::kStatusDirectoryNotReady);
  EXPECT_GE(kalsim::clock::peekNs() - before, 5'000'000'000ull);
  EXPECT_LT(kalsim::clock::peekNs() - before, 5'100'000'000ull);
  EXPECT_EQ(map.getContextCount(), 0u);
  ASSERT_FALSE(target.calls.empty());
  // The release is owed even though the directory never became ready, and it is the last call
  // made.
  EXPECT_TRUE(target.calls.back().write);
  EXPECT_EQ(target.calls.back().address, 3u);
  EXPECT_EQ(target.calls.back().data, 0u);
  // No record was selected.
  for (const auto& call : target.calls) EXPECT_NE(call.address, 4u);
}

TEST_F(SubsystemMapTest, FailedReleaseIsReportedAndAnEarlierErrorKept) {
  engine.setDirectory(directory({record(0, {element(1, 0)})}));
  // A directory with one element takes 15 calls in all, so this number must change if the read
  // sequence does.
  target.failAtCall = 15; // the release write
  tStatus status;
  SubsystemMap map(target, status);
  EXPECT_EQ(status.getCode(), -52018);

  // An element read fails first: its code stays, and the release is still written.
  target.calls.clear();
  // The ninth call is the read at address 8, the first value of the element, so the failure falls
  // after both selects and before the release.
  target.failAtCall = 9;
  target.failCode = -52006;
  tStatus second;
  SubsystemMap failed(target, second);
  EXPECT_EQ(second.getCode(), -52006);
  EXPECT_EQ(target.calls.back().address, 3u);
  EXPECT_TRUE(target.calls.back().write);
}

TEST_F(SubsystemMapTest, ContextLookupsRefuseForeignAndOutOfRange) {
  tStatus status;
  SubsystemMap map(target, status);
  SubsystemMap other(target, status);
  ASSERT_EQ(status.getCode(), 0);
  const struct {
    const ContextInterface* context;
  } foreign[] = {{nullptr}, {other.getContext(0, status)}};
  for (const auto& f : foreign) {
    tStatus lookup;
    // The root of another map is refused although its index there is valid. The 0 returned is also
    // the index of this map's root, so only the status tells a refusal from a result.
    EXPECT_EQ(map.getContextIndex(f.context, lookup), 0u);
    EXPECT_EQ(lookup.getCode(), -52005);
  }
  tStatus lookup;
  // Valid indexes end at the count minus one, so the count itself is the first one refused.
  EXPECT_EQ(map.getContext(static_cast<uint32_t>(map.getContextCount()), lookup), nullptr);
  EXPECT_EQ(lookup.getCode(), -52005);
  // A failed status returns null and keeps its code.
  tStatus failed;
  failed.setCode(-1, "t", "t", 0);
  EXPECT_EQ(map.getContext(0, failed), nullptr);
  EXPECT_EQ(failed.getCode(), -1);
}

} // namespace
