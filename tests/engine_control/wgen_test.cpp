// The waveform-generation engine's control on the simulated FPGA: the element checks, the traits,
// settings commits by element version, the arbiter, downloads with their byte-enable masks.
#include <gtest/gtest.h>

#include <optional>

#include "engine_control/wgen/command_control.h"
#include "engine_rig.h"
#include "kalsim/kalsim.h"

namespace {

using namespace ectest;
using WgenCommandControl = qxwgen::CommandControl;
using qxwgen::DownloadDescriptor;

constexpr uint64_t kWgenBase = kEngineElementBase;

// The control is built in the constructor body, once the rig and the status exist. The status is
// kept in its own member so a test can check the construction apart from its later calls.
struct Wgen {
  explicit Wgen(Element tree = board::fpga::defaultTree()) : rig(std::move(tree)) {
    control.emplace(rig.at(kWgen), rig.target, construction);
  }
  Writes takeWrites() { return rig.takeWrites(kWgenBase); }
  Rig rig;
  tStatus construction;
  std::optional<WgenCommandControl> control;
};

class WgenTest : public qxtest::PlatformTest {};

TEST_F(WgenTest, ConstructionChecksTheElement) {
  struct Case {
    const char* name;
    Element tree;
    Path at;
    int64_t code;
  };
  // Version 1 is refused as too old and an oldest compatible version of 9 as too new, each with
  // its own code. The control object exists in either case, so traitsValid() is what tells a
  // caller whether it can be used.
  const Case cases[] = {
      {"a multi-record acquisition element", board::fpga::defaultTree(), kMra, -1074101587},
      {"version 1", versioned(kWgen, 1, 0), kWgen, -1074101621},
      {"needs a driver of version 9", versioned(kWgen, 9, 9), kWgen, -1074101622},
      {"version 2", versioned(kWgen, 2, 2), kWgen, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.tree);
    tStatus status;
    WgenCommandControl control(rig.at(c.at), rig.target, status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(control.traitsValid(), c.code == 0);
  }
}

TEST_F(WgenTest, TraitsReadInOrderAndDecoded) {
  Wgen w;
  ASSERT_EQ(w.construction.getCode(), 0);
  // These eight reads were made by the construction. Nothing has been asked of the control yet.
  EXPECT_EQ(w.rig.reads(kWgenBase), (Reads{17, 0, 2, 3, 4, 5, 1, 27}));
  qxwgen::Traits t{};
  tStatus status;
  // With false the call copies out the traits read at construction.
  w.control->getTraits(t, false, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(t.offset17, 2);
  EXPECT_EQ(t.offset0, 4);
  EXPECT_EQ(t.dataWordWidth, 256);
  EXPECT_EQ(t.offset3, 0x1000000u);
  EXPECT_EQ(t.offset4, 0x1000u);
  EXPECT_EQ(t.offset5, 16);
  EXPECT_EQ(t.offset1, 4);
  EXPECT_EQ(t.offset27, 64u);
  // A 256-bit word gives (256 + 8) >> 3 = 33, and 16777216 / 33 is 508400 in integer division.
  EXPECT_EQ(t.offset3PerDataWord, 0x1000000u / 33);  // (256 + 8) >> 3
  EXPECT_EQ(t.widthPerOffset1, 64u);                 // 256 / 4
  EXPECT_EQ(t.offset0Word, 4u);
  EXPECT_EQ(t.one, 1u);
  // Adds up the four version flags; a sum of 4 means that the default element is at least version
  // 8.
  EXPECT_EQ(t.atLeastVersion3 + t.atLeastVersion5 + t.atLeastVersion6 + t.atLeastVersion8, 4);

  // Offset 27 reading 0 gives 32; a refresh reads again, a plain get does not.
  w.rig.poke(kWgen, 27, 0);
  w.rig.target.clear();
  w.control->getTraits(t, false, status);
  // The register already holds another value, but without a refresh the control does not look.
  EXPECT_TRUE(w.rig.target.calls.empty());
  w.control->getTraits(t, true, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(t.offset27, 32u);

  // A zero in bits 0-7 of offset 1 (bits above do not count): the traits are refused.
  w.rig.poke(kWgen, 1, 0x100);
  w.control->getTraits(t, true, status);
  EXPECT_EQ(status.getCode(), -1074097783);
  // A refused refresh also takes away the validity that the traits had from the construction.
  EXPECT_FALSE(w.control->traitsValid());

  // The same at construction; a failed read keeps its own code.
  Wgen zero(treeWith(kWgen, [](Element& e) { e.presets.push_back({1, 0}); }));
  EXPECT_EQ(zero.construction.getCode(), -1074097783);
  Rig failing;
  // Calls are counted from 1, and the reads of offsets 17 and 0 come first.
  failing.target.failAtCall = 3;  // the read of offset 2
  tStatus failed;
  WgenCommandControl control(failing.at(kWgen), failing.target, failed);
  EXPECT_EQ(failed.getCode(), -52018);
  EXPECT_FALSE(control.traitsValid());
}

TEST_F(WgenTest, CommitWritesOnlyChangesAndTheDefaultsAfterReset) {
  Wgen w;
  tStatus status;
  qxwgen::Settings s{};
  s.offset14 = 1;
  s.offset13 = 2;
  // The register takes one less than this field: 3 here is sent as 2 at offset 12.
  s.offset12PlusOne = 3;
  s.priorityArbiter = 1;
  w.control->deploySettings(s, status);
  w.control->commit(false, status);
  // Nothing was deployed since the first commit, so this one sends no batch and the count below
  // stays at 1.
  w.control->commit(false, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(w.rig.target.count(Kind::WriteMany), 1u);
  // deploySettings leaves the arbiter flag clear, as it was.
  Writes sent = w.takeWrites();
  // The third write of the batch is the arbiter's, where 2 stands for disabled and 1 for enabled.
  // It is 2 although the settings asked for 1, because deploySettings does not take that field.
  EXPECT_EQ(sent.at(2), (std::pair<uint64_t, uint64_t>{30, 2}));
  // A forced commit sends the batch again even though nothing has changed.
  w.control->commit(true, status);
  EXPECT_EQ(w.rig.target.count(Kind::WriteMany), 1u);
  w.rig.target.clear();

  // deploySettings2 takes the flag; a change writes again.
  w.control->deploySettings2(s, status);
  w.control->commit(false, status);
  EXPECT_EQ(w.takeWrites().at(2), (std::pair<uint64_t, uint64_t>{30, 1}));
  // deploySettings keeps it set now.
  s.priorityArbiter = 0;
  s.offset14 = 5;
  w.control->deploySettings(s, status);
  w.control->commit(false, status);
  EXPECT_EQ(w.takeWrites().at(2), (std::pair<uint64_t, uint64_t>{30, 1}));

  w.control->reset(status);
  EXPECT_EQ(w.takeWrites(), (Writes{{7, 1}}));
  // Reset by itself sends its command and nothing else. It puts the settings back to their
  // defaults and marks them as unsent, so a plain commit writes them all, with the arbiter
  // disabled again.
  w.control->commit(false, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(w.takeWrites(), (Writes{{14, 60}, {13, 30}, {30, 2}, {12, 199}, {18, 0}, {19, 0}, {20, 0}, {21, 0},
                                    {22, 0}, {26, 0}, {23, 0}, {24, 1}}));
}

TEST_F(WgenTest, CommitBatchByElementVersion) {
  // Each field is set to the number of its register, so a value sent to the wrong offset stands
  // out in the expected batches.
  qxwgen::Settings s{};
  s.offset14 = 14;
  s.offset13 = 13;
  // Sent as 13 - 1 = 12, which matches the offset like the others.
  s.offset12PlusOne = 13;
  s.offset22 = 22;
  s.offset18 = 18;
  s.offset19 = 19;
  s.offset20 = 20;
  s.offset21 = 21;
  s.offset26 = 26;
  s.streamingPointer = 23;
  // The part of the batch that an element has from version 3 on. The 1 at offset 24 follows the
  // streaming pointer and has no field in the settings.
  const Writes extended = {{18, 18}, {19, 19}, {20, 20}, {21, 21}, {22, 22}, {26, 26}, {23, 23}, {24, 1}};
  // Takes the first list by value, so the shared halves of the batches stay unchanged.
  auto join = [](Writes a, const Writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    uint16_t version;
    Writes batch;
    Writes download;  // a download without masks, after its batch
  };
  // Elements below version 7 get 32 at offsets 29 and 28 before the arbiter write; from version 7
  // on these two are left out.
  const Writes older = {{14, 14}, {13, 13}, {29, 32}, {28, 32}, {30, 2}, {12, 12}};
  const Writes newer = {{14, 14}, {13, 13}, {30, 2}, {12, 12}};
  const Case cases[] = {
      {2, older, {{7, 8}}},
      {3, join(older, extended), {{7, 8}}},
      {5, join(older, extended), {{7, 8}}},
      {6, join(older, extended), {{31, 0x31}, {7, 8}}},
      {7, join(newer, extended), {{31, 0x31}, {7, 8}}},
      {8, join(newer, extended), {{31, 0x31}, {7, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Wgen w(versioned(kWgen, c.version, 2));
    ASSERT_EQ(w.construction.getCode(), 0);
    w.rig.target.clear();
    tStatus status;
    w.control->deploySettings(s, status);
    w.control->commit(false, status);
    EXPECT_EQ(status.getCode(), 0);
    // The settings go to the target as one batch, not as single writes.
    EXPECT_EQ(w.rig.target.boundaries, (std::vector<Boundary>{{Kind::WriteMany, c.batch.size(), true, 1000}}));
    EXPECT_EQ(w.takeWrites(), c.batch);
    DownloadDescriptor d{};
    d.address = 0xA000;
    d.length = 64;
    // Reaches offset 31 from version 6 on. On an older element the value is not written at all.
    d.last = 0x31;
    w.control->initiateDownload(d, status);
    EXPECT_EQ(status.getCode(), 0);
    // The flags are 0 here, so no masks appear. The write of 8 to offset 7 starts the download and
    // has to come last, after the address, length and flags are in place.
    EXPECT_EQ(w.takeWrites(), join({{10, 0xA000}, {11, 64}, {9, 0}}, c.download));
  }
}

TEST_F(WgenTest, ArbiterBelowVersion5IsRefused) {
  Wgen w(versioned(kWgen, 4, 2));
  tStatus status;
  // Enabling can be deployed on a version 4 element, but it cannot be committed.
  w.control->deployPriorityArbiterSettings(true, status);
  w.control->commitPriorityArbiterSettings(false, status);
  EXPECT_EQ(status.getCode(), kNotSupported);
  tStatus commit;
  // The refused flag is still deployed, so the full commit fails too, and none of its other
  // settings go out.
  w.control->commit(false, commit);
  EXPECT_EQ(commit.getCode(), kNotSupported);
  EXPECT_TRUE(w.takeWrites().empty());
  // Disabled, it goes out, with the two preparing writes of an element older than 7.
  tStatus off;
  w.control->deployPriorityArbiterSettings(false, off);
  w.control->commitPriorityArbiterSettings(false, off);
  w.control->commitPriorityArbiterSettings(false, off);
  EXPECT_EQ(off.getCode(), 0);
  EXPECT_EQ(w.takeWrites(), (Writes{{29, 32}, {28, 32}, {30, 2}}));
  // A forced commit repeats all three writes although the setting is the one already sent.
  w.control->commitPriorityArbiterSettings(true, off);
  EXPECT_EQ(w.takeWrites(), (Writes{{29, 32}, {28, 32}, {30, 2}}));
}

// A download with masks; the data word's width is written at offset 2 before the control reads it.
struct MaskCase {
  const char* name;
  uint16_t version;
  // In bits: 256 means a 32-byte word, which needs 32 mask bits, and 1024 means 128 bytes, which
  // needs two 64-bit mask words.
  uint64_t width;
  uint64_t leading, trailing, size;
  int64_t code;
  Writes masks;  // between the descriptor's three writes and offset 31 / the start
};

TEST_F(WgenTest, ByteEnableMasks) {
  const uint64_t all = ~uint64_t{0};
  // Offset 15 takes the mask of the first data word and offset 16 that of the last, one bit per
  // byte with 1 for valid. Four leading bytes clear bits 0 to 3 of the first mask. Eight trailing
  // bytes of 32 leave bits 0 to 23 of the last, 0xFFFFFF. If the block fits in one word, both
  // limits apply to the same mask, 0xFFFFF0. With 1024 bits the masks have two halves, low half
  // first, and five trailing bytes leave 64 - 5 = 59 bits in the upper one. Version 8 also takes a
  // 32 at offset 7 before the masks.
  const MaskCase cases[] = {
      // 32 bytes: bits 4 to 23 valid in the one word the block lies in, the same mask twice.
      {"inside one word, version 8", 8, 256, 4, 8, 20, 0, {{7, 32}, {15, 0xFFFFF0}, {16, 0xFFFFF0}}},
      {"inside one word, version 7", 7, 256, 4, 8, 20, 0, {{15, 0xFFFFF0}, {16, 0xFFFFF0}}},
      {"several words, version 7", 7, 256, 4, 8, 100, 0, {{15, all << 4}, {16, 0xFFFFFF}}},
      {"two mask words below version 8", 7, 1024, 0, 0, 1000, kNotSupported, {}},
      {"two mask words, version 8", 8, 1024, 3, 5, 1000, 0,
       {{7, 32}, {15, all << 3}, {15, all}, {16, all}, {16, (uint64_t{1} << 59) - 1}}},
      {"a data word under a byte, version 8", 8, 7, 0, 0, 10, 0, {{7, 32}}},
      {"a data word under a byte, version 7", 7, 7, 0, 0, 10, 0, {}},
      {"every byte invalid", 8, 256, 32, 32, 100, 0, {{7, 32}, {15, all << 32}, {16, 0}}},
      {"every byte invalid, one word", 8, 256, 20, 20, 32, 0, {{7, 32}, {15, 0}, {16, 0}}},
      // The counts lie inside the data word, or nothing is written.
      {"leading count past the word", 8, 256, 33, 0, 100, kInvalid, {}},
      {"trailing count past the word", 8, 256, 0, 33, 100, kInvalid, {}},
      {"trailing count 2^64 - 1", 7, 256, 0, all, 100, kInvalid, {}},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    Wgen w(treeWith(kWgen, [&](Element& e) {
      e.version = c.version;
      e.presets.push_back({2, c.width});
    }));
    ASSERT_EQ(w.construction.getCode(), 0);
    w.rig.target.clear();
    DownloadDescriptor d{};
    d.address = 0x40;
    d.length = 8;
    // Asks for the byte-enable masks. With flags of 0 the byte counts would not lead to any mask
    // write.
    d.flags = 1;
    d.leadingInvalidBytes = c.leading;
    d.trailingInvalidBytes = c.trailing;
    d.blockSize = c.size;
    d.last = 5;
    tStatus status;
    w.control->initiateDownload(d, status);
    EXPECT_EQ(status.getCode(), c.code);
    if (c.code != 0) {
      // The counts are checked before the batch is sent, so not even the address and length are
      // written for a refused download.
      EXPECT_TRUE(w.takeWrites().empty());
      continue;
    }
    Writes expected = {{10, 0x40}, {11, 8}, {9, 1}};
    expected.insert(expected.end(), c.masks.begin(), c.masks.end());
    // Every case in the table is version 7 or 8, so offset 31 is written each time, after the
    // masks and before the start.
    expected.push_back({31, 5});
    expected.push_back({7, 8});
    EXPECT_EQ(w.takeWrites(), expected);
  }
}

TEST_F(WgenTest, CommandsStateFlagsAndQueue) {
  Wgen w;
  tStatus status;
  w.control->initiate(status);
  w.control->abort(status);
  w.control->resetWriteInterface(status);
  w.control->resetStreamingWaveformReadWritePointers(status);
  // Each command is a different bit at offset 7. Resetting the streaming pointers is a write of 0
  // to offset 23 followed by 1 to offset 24, the same pair that ends a settings batch.
  EXPECT_EQ(w.takeWrites(), (Writes{{7, 2}, {7, 4}, {7, 16}, {23, 0}, {24, 1}}));
  w.rig.poke(kWgen, 8, 0b101);
  EXPECT_TRUE(w.control->isGenerationDone(status));
  EXPECT_FALSE(w.control->checkReadUnderflow(status));
  EXPECT_TRUE(w.control->checkWriteDataBlockStatus(status));
  // Each query reads the status register afresh, so three questions cost three reads.
  EXPECT_EQ(w.rig.reads(kWgenBase), (Reads{8, 8, 8}));
  // The value needs 41 bits, so a result cut to 32 bits would be noticed.
  w.rig.poke(kWgen, 25, 0x123456789ABull);
  EXPECT_EQ(w.control->getStreamingRegionSpaceAvailable(status), 0x123456789ABull);
  struct Queue {
    uint64_t value;
    bool space;
  };
  // There is space when bits 8 to 15 are greater than bits 0 to 7: 0x0605 compares 6 with 5 and
  // passes, 0x0505 compares equal and does not. 0x10000 sets a bit above both fields, which leaves
  // 0 against 0 and so no space.
  for (const Queue q : {Queue{0x0505, false}, Queue{0x0605, true}, Queue{0x0506, false}, Queue{0xFF00, true},
                        Queue{0x10000, false}}) {
    w.rig.poke(kWgen, 32, q.value);
    EXPECT_EQ(w.control->isSpaceAvailableInWriteRequestQueue(status), q.space) << q.value;
  }
  EXPECT_EQ(status.getCode(), 0);
  // With an error on entry nothing runs.
  tStatus failed = failedStatus();
  w.rig.target.clear();
  w.control->initiate(failed);
  EXPECT_FALSE(w.control->isGenerationDone(failed));
  // Even a forced commit is skipped when the status has already failed.
  w.control->commit(true, failed);
  EXPECT_TRUE(w.rig.target.calls.empty());
}

TEST_F(WgenTest, DownloadsReuseTheirBatch) {
  Wgen w;
  DownloadDescriptor d{};
  d.flags = 1;
  d.blockSize = 4096;
  tStatus status;
  // The first download lets the batch grow to the size it needs, masks included. The next sixteen
  // are of the same shape and must manage without the heap.
  w.control->initiateDownload(d, status);
  const uint64_t after = kalsim::heap::allocations();
  for (int i = 0; i < 16; ++i) w.control->initiateDownload(d, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(kalsim::heap::allocations(), after);

  // A batch that cannot grow: -52000 and nothing written.
  Wgen fresh;
  fresh.rig.target.clear();
  // Armed after the control is built, so the first allocation to fail is the one that the
  // download's batch makes.
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  tStatus full;
  fresh.control->initiateDownload(d, full);
  EXPECT_EQ(full.getCode(), kMemoryFull);
  EXPECT_TRUE(fresh.rig.target.calls.empty());
}

} // namespace
