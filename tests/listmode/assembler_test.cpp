// The list program assembler: instruction words, blocks, checks against the engine's traits, and
// redirected reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "listmode_helpers.h"
#include "platform/status/status_codes.h"
#include "register_access/listmode/listmode_codes.h"
#include "register_access/listmode/pcode/assembler.h"
#include "support/platform_fixture.h"

namespace {

using listmodek::pcode::Assembler;
using nQXAPALS100::tStatus;
using Words = std::vector<uint64_t>;

// Gives each test an assembler with the default engine traits and no list open. A test that needs
// other limits or another tick factor sets traits of its own before it begins a list.
class AssemblerTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    PlatformTest::SetUp();
    tStatus status;
    // Ownership passes to the raw pointer here, so TearDown must delete it with the matching
    // DriverDelete, and must do so before the platform is torn down.
    assembler = lmtest::makeDriver<Assembler>(status, status).release();
    ASSERT_EQ(status.getCode(), 0);
    assembler->setTraits(lmtest::engineTraits());
  }
  void TearDown() override {
    lmtest::DriverDelete<Assembler>()(assembler);
    PlatformTest::TearDown();
  }

  // A list holding only what fill appends, ended; the words.
  template <typename Fill>
  Words compile(Fill fill) {
    // One status runs through begin, fill and end, so a failure in any of the inserted
    // instructions shows up in the single check after endList.
    tStatus status;
    assembler->beginList(status);
    fill(*assembler, status);
    assembler->endList(status);
    EXPECT_EQ(status.getCode(), 0);
    return lmtest::programOf(*assembler);
  }

  Assembler* assembler = nullptr;
};

TEST_F(AssemblerTest, EveryInstructionKindHasItsGoldenWords) {
  const Words words = compile([](Assembler& a, tStatus& s) {
    a.insertWrite(5, 0x10, 0xDEADBEEFCAFEF00Dull, s);
    a.insertWait(3, s);                                // 3 × 40 ticks
    // The operand is built from fields: 10 × 40 = 400 ticks (0x190) in the low half, bit position
    // 4 from bit 32, the expected level 1 at bit 38, and 3 from bit 40. Together that gives
    // 0x0000034400000190.
    a.insertPoll(7, 0x22, 10, 0x10, 0x10, true, s);    // bit 4, expected 1, 400 ticks
    a.insertPoll(7, 0x23, 1, 0x1, 0, false, s);        // bit 0, expected 0, 40 ticks
    a.insertWaitForListTrigger(3, s);
    a.insertGenerateListEvent(2, s);
    // The index keeps its low five bits: 37 & 31 = 5. It is placed from bit 7, above the position
    // and the expected level, so 5 << 7 | 2 = 0x282.
    a.insertStatusCheck(9, 0x30, 0x4, 0, 37, false, s); // bit 2, expected 0, index 37 → 5
    // The largest index that fits without wrapping: 31 << 7 = 0xF80, plus 0x40 for the expected
    // level and 7 for the position, makes 0xFC7.
    a.insertStatusCheck(9, 0x31, 0x80, 0x80, 31, true, s);
    a.insertReadyForListTrigger(1, s);
  });
  // Every instruction takes two words, the operand first. In the second word of a register access
  // the address fills the low 32 bits, the subsystem starts at bit 32, the boolean argument of
  // polls and status checks is bit 40, and the instruction code starts at bit 48.
  const Words expected = {
      0x0000000000000009ull, 0x0000000000000000ull, // block header: value 0, 9 instructions
      0xDEADBEEFCAFEF00Dull, 0x0002000500000010ull, // write
      0x0000000000000078ull, 0x0001010000000000ull, // wait, 120 ticks
      0x0000034400000190ull, 0x0003010700000022ull, // poll
      0x0000030000000028ull, 0x0003000700000023ull, // poll
      0x0000008300000000ull, 0x0004010000000000ull, // wait for list trigger 3
      0x0000000200000000ull, 0x0005010000000000ull, // generate list event 2
      0x0000000000000282ull, 0x0006000900000030ull, // status check
      0x0000000000000FC7ull, 0x0006010900000031ull, // status check: bit 7, expected 1, index 31
      0x0000000100000000ull, 0x0007010000000000ull, // ready for list trigger 1
  };
  EXPECT_EQ(words, expected);
}

TEST_F(AssemblerTest, EmptyBlocksGetAFiller) {
  // An empty list: its first block holds the filler.
  EXPECT_EQ(compile([](Assembler&, tStatus&) {}),
            (Words{0x1, 0x0, 0x0, 0x0000010000000000ull}));

  // One write, then block 5 left empty.
  const Words words = compile([](Assembler& a, tStatus& s) {
    a.insertWrite(1, 2, 3, s);
    // Beginning a block closes the one before it, whose count of 1 then goes into its header.
    // Block 5 gets no instruction of its own, so a filler is added when the list ends and its
    // header also counts 1.
    a.beginBlock(5, s);
  });
  EXPECT_EQ(words, (Words{0x1, 0x0, 0x3, 0x0002000100000002ull, 0x0000000500000001ull, 0x0,
                          0x0, 0x0000010000000000ull}));

  // Blocks with content count their instructions; the value stays in the upper half.
  const Words blocks = compile([](Assembler& a, tStatus& s) {
    // Nothing was inserted before this call, so the first block is closed with a filler and takes
    // words 0 to 3. The header of the new block is therefore word 4.
    a.beginBlock(0xFFFFFFFF, s);
    a.insertWrite(1, 2, 3, s);
    a.insertWrite(1, 2, 4, s);
  });
  // Two headers, one filler and two writes at two words each make 10. The assertion keeps the
  // indexing below within the program.
  ASSERT_EQ(blocks.size(), 10u);
  EXPECT_EQ(blocks[0], 0x1u);                    // the empty first block's filler
  EXPECT_EQ(blocks[2], 0u);
  EXPECT_EQ(blocks[3], 0x0000010000000000ull);
  // The largest block value sits beside a count of 2, which shows that neither half spills into
  // the other.
  EXPECT_EQ(blocks[4], 0xFFFFFFFF00000002ull);
}

TEST_F(AssemblerTest, TickFactorOverflow) {
  struct Case {
    uint8_t tickFactor;
    uint32_t count;
    bool accepted;
  };
  // The product must fit 32 bits. 40 × 107374182 = 4294967280 fits and one more count does not; 2
  // × 0x80000000 is one past the maximum; 255 × 16843009 hits 0xFFFFFFFF exactly, so the count
  // after it is refused.
  const Case cases[] = {
      {40, 107374182, true}, // 4294967280 ticks
      {40, 107374183, false},
      {1, 0xFFFFFFFF, true},
      {2, 0x80000000, false},
      {255, 0xFFFFFFFF / 255, true},
      {255, 0xFFFFFFFF / 255 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tick factor " << int(c.tickFactor) << ", count " << c.count);
    assembler->setTraits(lmtest::engineTraits(c.tickFactor));
    for (int kind = 0; kind < 2; ++kind) {
      tStatus status;
      assembler->beginList(status);
      if (kind == 0) {
        assembler->insertWait(c.count, status);
      } else {
        assembler->insertPoll(1, 2, c.count, 1, 0, false, status);
      }
      EXPECT_EQ(status.getCode(), c.accepted ? int64_t{0} : int64_t{nQX9713K000::nQXAPAL000::kStatusInvalidParameter});
      // A list just begun holds the two words of its block header, and an accepted instruction
      // adds two more. The check runs before endList, which would add a filler to the empty block.
      EXPECT_EQ(assembler->getProgramLength(), c.accepted ? 4u : 2u) << "a failed check appends nothing";
      if (c.accepted) {
        const uint64_t ticks = static_cast<uint64_t>(c.count) * c.tickFactor;
        // Word 2 is the operand of the first instruction. Wait and poll both keep the ticks in its
        // low half, and the mask removes the poll's other fields.
        EXPECT_EQ(lmtest::programOf(*assembler)[2] & 0xFFFFFFFF, ticks);
      }
      // A refused insert leaves its status failed, and endList does nothing when handed a failed
      // status. The list would stay open and the next beginList would be refused.
      tStatus end;
      assembler->endList(end);
    }
  }
}

TEST_F(AssemblerTest, PollAndStatusCheckRefuseMasksAndExpectedValuesOutsideOneBit) {
  struct Case {
    uint64_t mask;
    uint64_t expected;
    bool accepted;
  };
  // The mask must have exactly one bit set, and the expected value must be 0 or that same bit. So
  // 0x18 fails with two bits, 0 with none, 0x08 lies outside mask 0x10, and 0x11 has a bit too
  // many.
  const Case cases[] = {
      {0x10, 0x10, true}, {0x10, 0, true},  {0x10, 0x08, false}, {0x18, 0, false},
      {0, 0, false},      {1ull << 63, 1ull << 63, true},        {0x10, 0x11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "mask " << c.mask << ", expected " << c.expected);
    for (int kind = 0; kind < 2; ++kind) {
      tStatus status;
      assembler->beginList(status);
      if (kind == 0) {
        assembler->insertPoll(1, 2, 1, c.mask, c.expected, false, status);
      } else {
        assembler->insertStatusCheck(1, 2, c.mask, c.expected, 0, false, status);
      }
      EXPECT_EQ(status.getCode(), c.accepted ? int64_t{0} : int64_t{nQX9713K000::nQXAPAL000::kStatusInvalidParameter});
      EXPECT_EQ(assembler->getProgramLength(), c.accepted ? 4u : 2u);
      tStatus end;
      assembler->endList(end);
    }
  }
  // Bit 63: position 63 in the poll operand, position 63 in the low six bits of a status check.
  const Words words = compile([](Assembler& a, tStatus& s) {
    // A count of 0 leaves the tick half of the operand zero, so the comparison below shows only
    // the position, the expected level and the fixed bits.
    a.insertPoll(1, 2, 0, 1ull << 63, 1ull << 63, false, s);
    a.insertStatusCheck(1, 2, 1ull << 63, 0, 0, false, s);
  });
  EXPECT_EQ(words[2], (63ull << 32) | (1ull << 38) | (3ull << 40));
  // With expected level 0 and index 0 the operand is the position alone; 63 fills its six bits
  // without touching the level at bit 6.
  EXPECT_EQ(words[4], 63u);
}

TEST_F(AssemblerTest, TriggerAndEventIndexesAreCheckedAgainstTheEngine) {
  listmodek::ListModeTraits traits = lmtest::engineTraits();
  // The two limits differ so that a check against the wrong one would show: trigger 3 must pass
  // although it is above the event limit, and event 2 must fail although it is below the trigger
  // limit. Both limits are inclusive.
  traits.highestListTriggerIndex = 3;
  traits.highestListEventIndex = 1;
  assembler->setTraits(traits);
  struct Case {
    int kind; // 0 wait for trigger, 1 ready for trigger, 2 generate event
    uint8_t index;
    bool accepted;
  };
  const Case cases[] = {{0, 3, true}, {0, 4, false}, {1, 3, true}, {1, 4, false},
                        {2, 1, true}, {2, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", index " << int(c.index));
    tStatus status;
    assembler->beginList(status);
    if (c.kind == 0) assembler->insertWaitForListTrigger(c.index, status);
    if (c.kind == 1) assembler->insertReadyForListTrigger(c.index, status);
    if (c.kind == 2) assembler->insertGenerateListEvent(c.index, status);
    // An index above the limit is reported as an engine that is too old, not as an invalid
    // parameter.
    EXPECT_EQ(status.getCode(), c.accepted ? int64_t{0} : int64_t{listmodek::kStatusListEngineTooOld});
    EXPECT_EQ(assembler->getProgramLength(), c.accepted ? 4u : 2u);
    tStatus end;
    assembler->endList(end);
  }

  // An engine on format 0 has no ready-for-list-trigger, whatever the index.
  traits.listFormatVersion = 0;
  // The trigger limit is still 3 here, so the refusal of index 0 below can only come from the
  // format version.
  assembler->setTraits(traits);
  tStatus status;
  assembler->beginList(status);
  ASSERT_EQ(status.getCode(), 0);
  assembler->insertReadyForListTrigger(0, status);
  EXPECT_EQ(status.getCode(), listmodek::kStatusListEngineTooOld);
  // A fresh status, because the refused call has left the other one failed. The list is still
  // open, and waiting for a trigger is accepted on format 0.
  tStatus ok;
  assembler->insertWaitForListTrigger(0, ok);
  EXPECT_EQ(ok.getCode(), 0);
}

TEST_F(AssemblerTest, BeginListChecksTheEngine) {
  struct Case {
    uint32_t supported;
    uint8_t version;
    uint8_t oldest;
    int64_t code;
  };
  // An oldest compatible format above the engine's own version is a contradiction and answers a
  // hardware fault, as with version 0 and oldest 1. Where the pair is consistent, oldest 1 is
  // accepted and oldest 2 means the software is too old.
  const Case cases[] = {
      {0, 1, 0, listmodek::kStatusListModeNotSupported},
      {1, 0, 0, 0},
      {1, 5, 1, 0},
      {1, 5, 2, listmodek::kStatusListSoftwareTooOld},
      {1, 0, 1, nQX9713K000::nQXAPAL000::kStatusHardwareFault},
      {1, 1, 3, nQX9713K000::nQXAPAL000::kStatusHardwareFault}, // both apply: the inconsistency wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "supported " << c.supported << ", version " << int(c.version) << ", oldest "
                                    << int(c.oldest));
    listmodek::ListModeTraits traits = lmtest::engineTraits();
    traits.listModeSupported = c.supported;
    traits.listFormatVersion = c.version;
    traits.oldestCompatibleListFormatVersion = c.oldest;
    assembler->setTraits(traits);
    tStatus status;
    assembler->beginList(status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(assembler->isListOpen(), c.code == 0);
    tStatus end;
    // Only an accepted beginList leaves a list to end; it has to be closed here so that the next
    // row does not find one already open.
    if (assembler->isListOpen()) assembler->endList(end);
  }
}

TEST_F(AssemblerTest, ListStateIsEnforced) {
  tStatus status;
  assembler->insertWrite(1, 2, 3, status);
  EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusWrongState);
  // Without a list there is not even a block header, hence 0 words and not 2.
  EXPECT_EQ(assembler->getProgramLength(), 0u);
  for (int op = 0; op < 2; ++op) {
    tStatus s;
    if (op == 0) assembler->beginBlock(1, s);
    if (op == 1) assembler->endList(s);
    EXPECT_EQ(s.getCode(), nQX9713K000::nQXAPAL000::kStatusWrongState);
  }

  // A second beginList leaves the open list as it is.
  tStatus first;
  assembler->beginList(first);
  assembler->insertWrite(1, 2, 3, first);
  tStatus second;
  assembler->beginList(second);
  EXPECT_EQ(second.getCode(), nQX9713K000::nQXAPAL000::kStatusAlreadyActive);
  EXPECT_TRUE(assembler->isListOpen());
  // Header and write are still there, four words. A restart would have left two, and a second
  // header would have made six.
  EXPECT_EQ(assembler->getProgramLength(), 4u);

  // After endList the program stays readable; the next beginList starts over.
  assembler->endList(first);
  ASSERT_EQ(first.getCode(), 0);
  const uint64_t capacity = assembler->getProgramCapacity();
  EXPECT_EQ(lmtest::programOf(*assembler), (Words{0x1, 0x0, 0x3, 0x0002000100000002ull}));
  assembler->beginList(first);
  // The header of an open block reads 0, because its count is written only when the block is
  // closed. The old words are gone from the program while the capacity stays, so the storage is
  // reused.
  EXPECT_EQ(lmtest::programOf(*assembler), (Words{0x0, 0x0}));
  EXPECT_EQ(assembler->getProgramCapacity(), capacity);

  // An operation handed a failed status does nothing.
  tStatus failed;
  failed.setCode(-1, "t", "t", 1);
  assembler->insertWrite(1, 2, 3, failed);
  // endList is handed the failed status too, so the list stays open with only its header.
  assembler->endList(failed);
  EXPECT_TRUE(assembler->isListOpen());
  EXPECT_EQ(assembler->getProgramLength(), 2u);
}

TEST_F(AssemblerTest, UnarmedReadDuringACompileIsFatal) {
  tStatus status;
  assembler->beginList(status);
  // Empties the log first, so that the text found below can only come from this read.
  kalsim::log::clear();
  EXPECT_EQ(assembler->insertRead(0x2A, 0x1234, status), 0u);
  EXPECT_EQ(status.getCode(), listmodek::kStatusReadDuringCompile);
  // The message is matched letter for letter, including how subsystem and address run together, so
  // a change to its wording in the assembler has to be made here as well.
  EXPECT_NE(kalsim::log::text().find("Fatal error: attempted read during list compile. ifw subsystem:0x2Aaddress:0x1234"),
            std::string::npos)
      << kalsim::log::text();
  EXPECT_EQ(assembler->getProgramLength(), 2u);
}

TEST_F(AssemblerTest, ArmedReadsBecomeInstructionsUntilDisarmed) {
  tStatus status;
  assembler->beginList(status);
  // The last argument is what later reads return in place of a register value. Arming itself
  // appends nothing; each read that follows adds one poll of the address it names.
  assembler->armPoll(2, 0x1, 0x1, true, 0xABCD, status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(assembler->insertRead(3, 0x40, status), 0xABCDu);
  EXPECT_EQ(assembler->insertRead(3, 0x41, status), 0xABCDu);
  // Arming again keeps the first arguments.
  assembler->armPoll(9, 0x2, 0, false, 0x1111, status);
  EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusAlreadyActive);
  tStatus fresh;
  // The refused arming left the other status failed, so a fresh one is needed for this read to
  // take effect. It returns 0xABCD and not 0x1111, because the first arming still holds.
  EXPECT_EQ(assembler->insertRead(3, 0x42, fresh), 0xABCDu);
  assembler->disarmPoll();

  assembler->armStatusCheck(0x2, 0, 40, false, 0x77, fresh);
  EXPECT_EQ(assembler->insertRead(4, 0x50, fresh), 0x77u);
  // Both armed: nothing is inserted.
  assembler->armPoll(1, 0x1, 0, false, 5, fresh);
  tStatus both;
  // With a poll and a status check both armed, the read cannot tell which one to insert. It
  // answers with an error and 0 and leaves the program as it is.
  EXPECT_EQ(assembler->insertRead(4, 0x51, both), 0u);
  EXPECT_EQ(both.getCode(), nQX9713K000::nQXAPAL000::kStatusMalformed);
  assembler->disarmPoll();
  assembler->disarmStatusCheck();
  tStatus unarmed;
  assembler->insertRead(4, 0x52, unarmed);
  EXPECT_EQ(unarmed.getCode(), listmodek::kStatusReadDuringCompile);
  assembler->endList(fresh);
  ASSERT_EQ(fresh.getCode(), 0);

  const Words words = lmtest::programOf(*assembler);
  ASSERT_EQ(words.size(), 10u);
  EXPECT_EQ(words[0], 4u);
  // The poll armed first: 2 × 40 = 80 ticks, position 0 for mask 0x1, the expected level 1 at bit
  // 38. The three polls differ only in their addresses, 0x40 to 0x42.
  const uint64_t poll = 80 | (1ull << 38) | (3ull << 40);
  EXPECT_EQ(words[2], poll);
  EXPECT_EQ(words[3], 0x0003010300000040ull);
  EXPECT_EQ(words[5], 0x0003010300000041ull);
  EXPECT_EQ(words[7], 0x0003010300000042ull);
  // Mask 0x2 gives position 1, and index 40 wraps to 40 & 31 = 8, placed from bit 7.
  EXPECT_EQ(words[8], 1u | (8u << 7));
  EXPECT_EQ(words[9], 0x0006000400000050ull);

  // An armed poll whose mask is not one bit reads the armed value but inserts nothing.
  assembler->beginList(fresh);
  assembler->armPoll(1, 0x3, 0, false, 9, fresh);
  tStatus bad;
  // The mask 0x3 is refused at the read that would insert the poll. The caller still gets the
  // armed value 9, so only the status tells it that no instruction was added.
  EXPECT_EQ(assembler->insertRead(1, 1, bad), 9u);
  EXPECT_EQ(bad.getCode(), nQX9713K000::nQXAPAL000::kStatusInvalidParameter);
  EXPECT_EQ(assembler->getProgramLength(), 2u);
}

// Taken back to a mark, the program is as it was there: the words after it go, and a block closed
// since (its count written, a next block opened) is the open block again, so the list ends as one
// compiled without what came after the mark.
TEST_F(AssemblerTest, ATakeBackLeavesTheProgramAsAtItsMark) {
  const Words without = compile([](Assembler& a, tStatus& s) { a.insertWrite(1, 0x10, 1, s); });
  const Words with = compile([](Assembler& a, tStatus& s) {
    a.insertWrite(1, 0x10, 1, s);
    // The mark is taken inside the first block, after its first write. What follows covers both
    // things to undo: more words in the same block, and a block closed with a count of 2 and
    // followed by another.
    const Assembler::tMark mark = a.mark();
    a.insertWrite(1, 0x11, 2, s);
    a.beginBlock(5, s);
    a.insertWrite(1, 0x12, 3, s);
    a.takeBack(mark);
  });
  // Comparing whole programs also covers the header: its count must be 1 again, although closing
  // the block had already written 2 there.
  EXPECT_EQ(with, without);
}

TEST_F(AssemblerTest, StorageIsReservedOnceAndGrowthFailureIsReported) {
  EXPECT_GE(assembler->getProgramCapacity(), Assembler::kReservedWords);
  tStatus status;
  assembler->beginList(status);
  const uint64_t* before = assembler->getProgramWords();
  // 2047 writes after the first header fill the reserved 4096 words exactly.
  for (int i = 0; i < 2047; ++i) assembler->insertWrite(1, i, i, status);
  // The header's 2 words and 2047 × 2 instruction words make 4096. An unchanged storage pointer
  // then shows that filling the reserve moved nothing.
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(assembler->getProgramLength(), 4096u);
  EXPECT_EQ(assembler->getProgramWords(), before);

  // The next instruction must grow the storage; the heap refuses.
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  // Needs words 4097 and 4098, so the storage has to grow and meets the refused allocation. The
  // length must stay at 4096, with no half instruction left behind.
  assembler->insertWrite(1, 0, 0, status);
  EXPECT_EQ(status.getCode(), nQX9713K000::nQXAPAL000::kStatusMemoryFull);
  EXPECT_EQ(assembler->getProgramLength(), 4096u);
  // The fault point is cleared so that the failure set up for the growth does not reach later
  // allocations; the constructor's test arms it anew.
  kalsim::faults::clear(kalsim::FaultPoint::Allocation);

  // Construction without memory reports it.
  kalsim::faults::failNth(kalsim::FaultPoint::Allocation, 1);
  tStatus construction;
  // Built directly, not through makeDriver, so that the allocation refused is the one the
  // constructor makes for its reserve. The failure comes back through the status.
  Assembler starved(construction);
  EXPECT_EQ(construction.getCode(), nQX9713K000::nQXAPAL000::kStatusMemoryFull);
}

} // namespace
