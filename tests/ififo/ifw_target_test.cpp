// Instruction-framework reads and writes as words on an instruction FIFO of the simulated board.
#include <optional>
#include <vector>

#include "board/fpga/layout.h"
#include "register_access/ififo/ifw_target.h"
#include "support/board_fixture.h"

namespace {

using qxififo::InstructionFifo;
using qxififo::ifw::IFifoInstructionTarget;
using qxifw::ReadInstruction;
using qxifw::WriteInstruction;
using qxifw::tStatus;

// For calls that are expected to finish. Tests that provoke a timeout pass a much shorter limit of
// their own.
constexpr uint32_t kTimeoutMs = 1000;

// The fixture puts a target on FIFO 1 and offers two ways to look at what it sends. With the FPGA
// held, the raw words stay in the ring and heldWords() reads them; with it running, the engine's
// record shows the instructions as they were executed.
class IFifoTargetTest : public qxtest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    // One status serves both constructors, so the check below covers the FIFO as well as the
    // target.
    tStatus status;
    fifo.emplace(qxififo::InstructionFifoParameters{0x12000, barSize}, bar, 1, status);
    target.emplace(*fifo, status);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    // The target works on the FIFO and goes first; the FIFO writes to the board when it stops, so
    // it goes before the board.
    target.reset();
    fifo.reset();
    BoardTest::TearDown();
  }
  // The words the target put into FIFO 1's ring since the last call, in order; the FPGA leaves them
  // where they are while it is held.
  std::vector<uint64_t> heldWords() {
    std::vector<uint64_t> words;
    for (uint32_t i = 0; i < 256; ++i) {
      uint64_t word;
      // Each ring takes 0x800 bytes, 256 words of 8, so FIFO 1's begins 0x800 after the first. The
      // index wraps: with next at 254 and i at 3, slot 257 % 256 = 1 is read.
      std::memcpy(&word, board->pci().bar0() + board::fpga::kInstructionRings + 0x800 + 8 * ((next + i) % 256), 8);
      // The first empty slot ends the list, so the loop runs through all 256 slots only when the
      // ring is full.
      if (word == board::fpga::BaseBlock::kEmptySlot) break;
      words.push_back(word);
    }
    // next may grow past 255; the modulo above brings it back into the ring.
    next += static_cast<uint32_t>(words.size());
    return words;
  }
  // Holds the FPGA: the words stay in the ring from the FIFO's write index on.
  void hold() {
    // The order matters: the FPGA first takes what is already in the ring, then it is stopped, and
    // only then is the write index noted, so heldWords() starts at the first new word.
    fpga().service();
    block().fifo(1).executing = false;
    next = fifo->getWriteIndex();
  }
  std::optional<InstructionFifo> fifo;
  std::optional<IFifoInstructionTarget> target;
  uint32_t next = 0;
};

TEST_F(IFifoTargetTest, GoldenWords) {
  hold();
  // While the FPGA is held, reads and acknowledged writes never get a result. The clock step lets
  // their 5 ms waits expire after about 50 clock readings.
  kalsim::clock::setReadStepNs(100'000);
  using W = std::vector<uint64_t>;
  struct Case {
    const char* name;
    void (*issue)(IFifoInstructionTarget&, tStatus&);
    W words;
  };
  // From the top, a word holds one byte for the kind, 16 bits of address, 32 bits of data and the
  // subsystem in the lowest byte. What does not fit goes ahead in a prefix word: address 0x12345
  // is sent as 0x0001 in a 0x07 word and then 0x2345 in the read, and data 0x100000002 as 1 in a
  // 0x04 word and then 2 in the write.
  const Case cases[] = {
      {"read", [](auto& t, auto& s) { uint64_t d; t.read(ReadInstruction{0x12, 0x1234}, d, s, 5); },
       W{0x0312340000000012ull}},
      {"read with a long address",
       [](auto& t, auto& s) { uint64_t d; t.read(ReadInstruction{0x12, 0x12345}, d, s, 5); },
       W{0x0700010000000012ull, 0x0323450000000012ull}},
      {"plain write", [](auto& t, auto& s) { t.write(WriteInstruction{3, 0x10, 0xAABBCCDD}, false, s, 5); },
       W{0x000010AABBCCDD03ull}},
      {"acknowledged write", [](auto& t, auto& s) { t.write(WriteInstruction{3, 0x10, 0xAABBCCDD}, true, s, 5); },
       W{0x010010AABBCCDD03ull}},
      {"write of wide data", [](auto& t, auto& s) { t.write(WriteInstruction{3, 0x20, 0x100000002ull}, false, s, 5); },
       W{0x0400000000000103ull, 0x0000200000000203ull}},
      {"reset", [](auto& t, auto& s) { t.reset(s); }, W{0x0800000000000000ull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    // The status is not checked, because a case that waits for a result ends in a timeout here;
    // only the words count.
    c.issue(*target, status);
    EXPECT_EQ(heldWords(), c.words);
  }
}

TEST_F(IFifoTargetTest, WriteManyAcknowledgesTheLastAndWaitsOnce) {
  const WriteInstruction writes[3] = {{1, 0x40, 1}, {1, 0x41, 2}, {1, 0x42, 3}};
  tStatus status;
  // Earlier traffic may have written results already, so the check is on the difference.
  const uint64_t resultsBefore = block().fifoStatistics(1).resultsWritten;
  target->writeMany(writes, 3, true, status, kTimeoutMs);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(block().fifoStatistics(1).resultsWritten, resultsBefore + 1);
  EXPECT_EQ(engine().peek(1, 0x42), 3u);

  hold();
  target->writeMany(writes, 3, false, status, kTimeoutMs);
  const std::vector<uint64_t> words = heldWords();
  ASSERT_EQ(words.size(), 3u);
  // A top byte of 0 is a plain write; an acknowledged one would show 1.
  for (uint64_t word : words) EXPECT_EQ(word >> 56, 0u);
}

TEST_F(IFifoTargetTest, BatchesLongArraysAndKeepsTheirOrder) {
  engine().setRecording(true);
  std::vector<WriteInstruction> writes;
  // Every third value has bit 40 set and needs a prefix word, so the 600 writes become 800 words,
  // far more than the 256 the ring holds, with one-word and two-word instructions mixed across the
  // batch limits.
  for (uint64_t i = 0; i < 600; ++i) writes.push_back({1, 0x40 + (i % 64), i | (i % 3 == 0 ? 1ull << 40 : 0)});
  tStatus status;
  target->writeMany(writes.data(), writes.size(), true, status, kTimeoutMs);
  ASSERT_EQ(status.getCode(), 0);
  // The engine records instructions and not words, so the prefix words do not add to the 600.
  ASSERT_EQ(engine().executed().size(), writes.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(engine().executed()[i].address, writes[i].address);
    EXPECT_EQ(engine().executed()[i].data, writes[i].data);
  }
}

TEST_F(IFifoTargetTest, ReadsAndFailureCodes) {
  tStatus status;
  target->write(WriteInstruction{2, 0x80, 0xFEDCBA9876543210ull}, true, status, kTimeoutMs);
  uint64_t data = 0;
  target->read(ReadInstruction{2, 0x80}, data, status, kTimeoutMs);
  EXPECT_EQ(data, 0xFEDCBA9876543210ull);
  const ReadInstruction reads[2] = {{2, 0x80}, {2, 0x81}};
  // The results start at 1 so that the 0 expected for the unwritten address must have come from
  // the read.
  uint64_t results[2] = {1, 1};
  target->readMany(reads, 2, results, status, kTimeoutMs);
  EXPECT_EQ(results[0], 0xFEDCBA9876543210ull);
  EXPECT_EQ(results[1], 0u);
  ASSERT_EQ(status.getCode(), 0);

  // A code with the sign bit of 32 bits set is passed on as a signed number: 0xFFFF8001 becomes
  // -32767. The small codes 1 and 5 are translated to statuses of their own, not shifted by a
  // constant: they are 4 apart, their statuses 5.
  const struct {
    uint64_t code;
    int64_t expected;
  } failures[] = {{0xFFFF8001ull, -32767}, {1, -1074101879}, {5, -1074101874}};
  for (const auto& failure : failures) {
    engine().failAt(2, 0x90, failure.code);
    // A value that is not 0 going in shows that a failed read clears its output.
    uint64_t value = 0xAA;
    tStatus read;
    target->read(ReadInstruction{2, 0x90}, value, read, kTimeoutMs);
    EXPECT_EQ(read.getCode(), failure.expected);
    EXPECT_EQ(value, 0u);
    tStatus write;
    target->write(WriteInstruction{2, 0x90, 1}, true, write, kTimeoutMs);
    EXPECT_EQ(write.getCode(), failure.expected);
  }
  // After a failure the remaining reads of a batch are not issued and keep their values.
  uint64_t kept[2] = {7, 7};
  // Address 0x90 still fails with the last code set in the loop, so the first read ends the batch.
  const ReadInstruction failing[2] = {{2, 0x90}, {2, 0x80}};
  tStatus many;
  target->readMany(failing, 2, kept, many, kTimeoutMs);
  EXPECT_EQ(kept[1], 7u);
}

TEST_F(IFifoTargetTest, RefusesAddressesBeyond32Bits) {
  hold();
  tStatus read;
  uint64_t data = 0;
  // 2^32 is the first address that no longer fits into 32 bits.
  target->read(ReadInstruction{1, 0x100000000ull}, data, read, kTimeoutMs);
  EXPECT_EQ(read.getCode(), -52005);
  tStatus write;
  // The first write is valid on its own, so the empty ring below shows that it was held back
  // together with the bad one.
  const WriteInstruction writes[2] = {{1, 0x10, 1}, {1, 0x1FFFFFFFFull, 2}};
  target->writeMany(writes, 2, false, write, kTimeoutMs);
  EXPECT_EQ(write.getCode(), -52005);
  EXPECT_TRUE(heldWords().empty());
}

// An array is checked whole before any of it goes out, even when it spans several batches.
TEST_F(IFifoTargetTest, AnArrayWithOneBadAddressSendsNothing) {
  engine().setRecording(true);
  std::vector<WriteInstruction> writes;
  for (uint64_t i = 0; i < 600; ++i) writes.push_back({1, 0x40 + (i % 64), i});
  // Entry 500 lies beyond the first 256 words, so a check made batch by batch would already have
  // sent some writes before reaching it.
  writes[500].address = 1ull << 32;
  tStatus status;
  target->writeMany(writes.data(), writes.size(), true, status, kTimeoutMs);
  EXPECT_EQ(status.getCode(), -52005);
  // Anything left in the ring would be run now and appear in the record.
  fpga().service();
  EXPECT_TRUE(engine().executed().empty());
  // The index is also back at 0 after exactly 256 words, so it proves nothing sent only together
  // with the empty record.
  EXPECT_EQ(fifo->getWriteIndex(), 0u);
}

// A prefix word and its instruction go into the ring together or not at all: a prefix left alone
// when the credits run out would apply to the next caller's instruction.
TEST_F(IFifoTargetTest, AnInstructionIsStoredWholeOrNotAtAll) {
  kalsim::clock::setReadStepNs(50'000);
  using Executed = board::fpga::InstructionEngine::Executed;
  struct Case {
    const char* name;
    void (*split)(IFifoInstructionTarget&, tStatus&); // two words; only one credit is granted
    void (*next)(IFifoInstructionTarget&, tStatus&);  // the next caller's one-word instruction
    Executed expected;
  };
  const Case cases[] = {
      {"write to a long address", [](auto& t, auto& s) { t.write(WriteInstruction{2, 0x12345, 7}, false, s, 100); },
       [](auto& t, auto& s) { t.write(WriteInstruction{2, 0x10, 5}, false, s, 100); }, {true, 2, 0x10, 5}},
      {"write of wide data", [](auto& t, auto& s) { t.write(WriteInstruction{2, 0x20, 0x100000002ull}, false, s, 100); },
       [](auto& t, auto& s) { t.write(WriteInstruction{2, 0x10, 5}, false, s, 100); }, {true, 2, 0x10, 5}},
      {"read of a long address",
       [](auto& t, auto& s) {
         uint64_t data = 0;
         t.read(ReadInstruction{2, 0x12345}, data, s, 100);
       },
       [](auto& t, auto& s) {
         uint64_t data = 0;
         t.read(ReadInstruction{2, 0x10}, data, s, 100);
       },
       {false, 2, 0x10, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new FIFO, which starts with no credits and a write index of 0; the target
    // on the old one has to go before it.
    target.reset();
    fifo.reset();
    tStatus status;
    fifo.emplace(qxififo::InstructionFifoParameters{0x12000, barSize}, bar, 1, status);
    target.emplace(*fifo, status);
    ASSERT_EQ(status.getCode(), 0);
    engine().setRecording(true);
    engine().clearExecuted();
    // A fresh FIFO holds no credit, so this single one is all that the two-word instruction can
    // get.
    block().fifo(1).grantBudget = 1;
    tStatus starved;
    c.split(*target, starved);
    EXPECT_EQ(starved.getCode(), qxififo::kStatusCreditTimeout);
    // The index did not move, so the first of the two words was not stored either.
    EXPECT_EQ(fifo->getWriteIndex(), 0u);

    // All bits set lifts the limit for the next caller.
    block().fifo(1).grantBudget = ~0ull;
    tStatus next;
    c.next(*target, next);
    EXPECT_EQ(next.getCode(), 0);
    fpga().service();
    // A stray prefix would show in this one instruction: a write to 0x10 after an address prefix
    // of 1 would run at 0x10010, and data 5 after a data prefix of 1 would become 0x100000005.
    ASSERT_EQ(engine().executed().size(), 1u);
    const Executed& e = engine().executed()[0];
    EXPECT_EQ(e.write, c.expected.write);
    EXPECT_EQ(e.address, c.expected.address);
    EXPECT_EQ(e.data, c.expected.data);
  }
}

TEST_F(IFifoTargetTest, TimeoutsAreReportedWithTheInstruction) {
  kalsim::clock::setReadStepNs(50'000);
  block().fifo(1).writingResults = false;
  kalsim::log::clear();
  uint64_t data = 0;
  tStatus read;
  target->read(ReadInstruction{2, 0x12345}, data, read, 100);
  EXPECT_EQ(read.getCode(), qxififo::kStatusResultTimeout);
  // The log names the address as the caller gave it, 0x12345, and not the two parts it was split
  // into.
  EXPECT_EQ(kalsim::log::text(), "IFifo failure while issuing read instruction: { subsystem: 0x2, address: 0x12345 }\n");

  kalsim::log::clear();
  // Only the last write is acknowledged, so the timeout is reported with that one, address 0x11.
  const WriteInstruction writes[2] = {{2, 0x10, 5}, {2, 0x11, 6}};
  tStatus write;
  target->writeMany(writes, 2, true, write, 100);
  EXPECT_EQ(write.getCode(), qxififo::kStatusResultTimeout);
  EXPECT_EQ(kalsim::log::text(),
            "IFifo failure while issuing write instruction: { subsystem: 0x2, address: 0x11, data: 0x6 }\n");

  // No credit at all: the credit wait ends the operation.
  block().fifo(1).writingResults = true;
  block().fifo(1).executing = false;
  // Unacknowledged writes wait for credits only, so 256 of them fill the ring of a stopped FPGA
  // without an error and the next one finds no credit.
  for (int i = 0; i < 256; ++i) {
    tStatus fill;
    target->write(WriteInstruction{2, 0x10, 1}, false, fill, 100);
    ASSERT_EQ(fill.getCode(), 0);
  }
  tStatus starved;
  target->write(WriteInstruction{2, 0x10, 1}, false, starved, 100);
  EXPECT_EQ(starved.getCode(), qxififo::kStatusCreditTimeout);
}

} // namespace
