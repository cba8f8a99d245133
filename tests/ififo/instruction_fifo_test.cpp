// One instruction FIFO on the simulated board: bring-up checks, rings, credits, result records,
// timeouts and the sticky construction status.
#include <optional>
#include <string>
#include <vector>

#include "board/fpga/layout.h"
#include "register_access/ififo/instruction_fifo.h"
#include "register_access/ififo/instruction_words.h"
#include "support/board_fixture.h"

namespace {

using qxififo::InstructionFifo;
using qxififo::InstructionFifoParameters;
using qxififo::tStatus;

// The fixture drives one InstructionFifo directly, with no target on top, so tests see sequence
// numbers, credits and status bytes themselves. The block's settings are read when the FIFO is
// built: change config() before make(). The execution switches of block().fifo() may also be
// changed later.
class InstructionFifoTest : public qxtest::BoardTest {
protected:
  // The FIFO stops itself on destruction, while the board is still there.
  void TearDown() override {
    fifo.reset();
    BoardTest::TearDown();
  }
  // A barLimit of 0 stands for the board's real size. A FIFO from an earlier call is destroyed
  // before the new one is built, so references to it end here.
  InstructionFifo& make(uint64_t number, tStatus& status, uint64_t barLimit = 0) {
    fifo.emplace(InstructionFifoParameters{0x12000, barLimit != 0 ? barLimit : barSize}, bar, number, status);
    return *fifo;
  }
  board::fpga::InstructionFifoConfig& config() { return block().instructionFifos(); }
  // Reads the slot straight from BAR memory, without the FIFO's help, so it shows what is really
  // stored. Rings lie 0x800 bytes apart.
  uint64_t ringWord(uint32_t k, uint64_t index) {
    uint64_t word;
    std::memcpy(&word, board->pci().bar0() + board::fpga::kInstructionRings + 0x800 * k + 8 * index, 8);
    return word;
  }
  std::optional<InstructionFifo> fifo;
};

TEST_F(InstructionFifoTest, ComesUpResetAndStarted) {
  tStatus status;
  InstructionFifo& f = make(1, status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(f.getInstructionsPerFifo(), 256u);
  // Bring-up asks for no credits; the first push has to fetch them.
  EXPECT_EQ(f.getCredits(), 0u);
  EXPECT_EQ(f.getWriteIndex(), 0u);
  EXPECT_EQ(f.getReadSequence(), 0u);
  const auto& statistics = block().fifoStatistics(1);
  EXPECT_EQ(statistics.resets, 1u);
  EXPECT_EQ(statistics.starts, 1u);
  EXPECT_NE(statistics.readPointer, 0u);
  // Nothing else was touched.
  EXPECT_EQ(block().fifoStatistics(0).resets, 0u);
}

TEST_F(InstructionFifoTest, BringUpRefusals) {
  struct Case {
    const char* name;
    void (*configure)(board::fpga::InstructionFifoConfig&);
    uint64_t number;
    int64_t code;
    std::vector<std::string> lines; // fragments of the log, in order
    uint64_t barLimit = 0;          // the BAR size the FIFO is told (0: the board's)
    bool identified = true;         // the block identified itself (a FIFO it has is told to stop)
  };
  // Every entry changes one setting and leaves the rest valid. Some of the numbers: a capacity
  // exponent of 7 means 128 words, fewer than the ring's 256; 0x600 bytes are 192 words, not a
  // power of two; with rings starting at 0xFF400, FIFO 1's would end at 0xFF400 + 2 * 0x800 =
  // 0x100400.
  const std::vector<Case> cases = {
      {"signature", [](auto& c) { c.signature = 0; }, 1, qxififo::kStatusBadSignature, {}, 0, false},
      {"needs a newer driver", [](auto& c) { c.oldestCompatibleVersion = 1u << 24; }, 1, qxififo::kStatusIncompatible,
       {"Incompatible Instruction Fifo versions: SW: 0.0.0d0, SW Oldest Compatible: 0.0.0d0, HW: 1.0.0f0, HW Oldest "
        "Compatible: 1.0.0d0"},
       0, false},
      // The block's registers end at 0x12000 + 0x220: a BAR that ends before is not read at all.
      {"block past the BAR", [](auto&) {}, 1, qxififo::kStatusBadGeometry, {"blockEnd: 0x12220"}, 0x12200, false},
      {"ring offset not a multiple of 8", [](auto& c) { c.ringOffset += 4; }, 1, qxififo::kStatusBadGeometry,
       {"ringOffset: 0x18004"}},
      {"capacity below the ring", [](auto& c) { c.instructionsPerFifoLog2 = 7; }, 1, qxififo::kStatusBadGeometry,
       {"getIFifoInstrPerFifoLog2Val(status): 7", "getIFifoInstrPerFifoLog2Val(status): 7"}},
      {"FIFO number not below the count", [](auto& c) { c.fifoCount = 1; }, 1, qxififo::kStatusBadGeometry,
       {"kNumberOfIFIFOs: 1"}},
      {"FIFO number beyond the block's eight", [](auto& c) { c.fifoCount = 15; }, 9, qxififo::kStatusBadGeometry,
       {"kNumberOfIFIFOs: 15"}},
      {"no mailbox", [](auto& c) { c.mailboxesPerFifo = 0; }, 1, qxififo::kStatusBadGeometry,
       {"numberOfMailboxesPerFifo: 0"}},
      {"read data size", [](auto& c) { c.dataSizes = 0x01010408; }, 1, qxififo::kStatusBadGeometry,
       {"readDataSizeInBytes: 4"}},
      {"sentinel size", [](auto& c) { c.dataSizes = 0x02010808; }, 1, qxififo::kStatusBadGeometry,
       {"sentinelSizeInBytes: 2"}},
      {"ring words not a power of two", [](auto& c) { c.ringSize = 0x600; }, 1, qxififo::kStatusBadGeometry,
       {"ringSizeInBytes: 1536"}},
      {"ring of four words", [](auto& c) { c.ringSize = 0x20; }, 1, qxififo::kStatusBadGeometry,
       {"ringSizeInBytes: 32"}},
      {"ring past the BAR", [](auto& c) { c.ringOffset = 0xFF400; }, 1, qxififo::kStatusBadGeometry, {"ringEnd: 0x100400"}},
      {"user clock stopped", [](auto& c) { c.userClockRunning = false; }, 1, -52018, {}},
      {"reset never ends", [](auto& c) { c.resetStuck = true; }, 1, qxififo::kStatusBadGeometry,
       {"Instruction FIFO reset timed out!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the defaults first, so that a refusal comes from this case's change alone.
    config() = board::fpga::InstructionFifoConfig{};
    c.configure(config());
    kalsim::log::clear();
    const auto resetsBefore = block().fifoStatistics(1).resets;
    tStatus status;
    InstructionFifo& f = make(c.number, status, c.barLimit);
    const std::vector<uint64_t> ringBefore = {ringWord(1, 0), ringWord(1, 1)};
    EXPECT_EQ(status.getCode(), c.code);
    // The search goes on behind each match, so the fragments must appear in the given order, and
    // the capacity fragment listed twice must be logged twice.
    size_t from = 0;
    const std::string log = kalsim::log::text();
    for (const std::string& line : c.lines) {
      const size_t at = log.find(line, from);
      EXPECT_NE(at, std::string::npos) << line << " in " << log;
      if (at != std::string::npos) from = at + line.size();
    }
    if (!c.identified) {
      // The refusal came before the reset, so a block that is not known to be the right one has
      // not been written to.
      EXPECT_EQ(block().fifoStatistics(1).resets, resetsBefore);
    }

    // The failed FIFO refuses everything with its construction code and writes no word.
    const uint64_t word = 0x0300100000000002ull;
    // Each call gets a clean status, which shows that each one sets the construction code by
    // itself.
    tStatus push, many, wait, reset;
    EXPECT_EQ(f.push(word, 10, push, true), 0u);
    EXPECT_EQ(f.pushMany(&word, 1, 10, many, true), 0u);
    // An arbitrary mark: a refused wait has to leave the caller's status byte as it was.
    uint8_t statusByte = 0x77;
    EXPECT_EQ(f.waitForResult(1, statusByte, 10, wait), 0u);
    f.reset(reset);
    for (const tStatus* s : {&push, &many, &wait, &reset}) EXPECT_EQ(s->getCode(), c.code);
    EXPECT_EQ(statusByte, 0x77);
    EXPECT_EQ(ringWord(1, 0), ringBefore[0]);
    EXPECT_EQ(ringWord(1, 1), ringBefore[1]);
    // A block that did not identify itself is not told to stop; a FIFO it does not have is not
    // either.
    const auto stopsBefore = block().fifoStatistics(1).stops;
    fifo.reset();
    // config() still holds this case's count. With a count of 1, FIFO 1 does not exist and is not
    // stopped; with FIFO number 9 the counter of FIFO 1 must not move, which is why the number is
    // compared as well.
    const bool stops = c.identified && c.number < config().fifoCount;
    EXPECT_EQ(block().fifoStatistics(1).stops, stopsBefore + (stops && c.number == 1 ? 1 : 0));
  }
}

TEST_F(InstructionFifoTest, AcceptsNewerBlockVersions) {
  // A higher version alone is no reason to refuse; the oldest compatible version decides.
  config().version = 5;
  config().oldestCompatibleVersion = 0;
  tStatus status;
  make(1, status);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(InstructionFifoTest, ResultsCarryRollingSequenceNumbers) {
  tStatus status;
  InstructionFifo& f = make(1, status);
  engine().poke(2, 0x10, 0xABCDEF);
  // Room for two words, since a long address needs a prefix; address 0x10 fits into the first word
  // alone.
  uint64_t words[2];
  qxififo::encodeRead(2, 0x10, words);
  // Numbers start at 1 and have 8 bits: 256 pushes reach 0, and the 257th and 258th give 1 and 2
  // again. 0 is therefore a valid number, and only the status tells a failed push from a good one.
  for (unsigned i = 1; i <= 258; ++i) {
    const uint8_t sequence = f.push(words[0], 100, status, true);
    ASSERT_EQ(sequence, static_cast<uint8_t>(i));
    uint8_t statusByte = 0xFF;
    ASSERT_EQ(f.waitForResult(sequence, statusByte, 100, status), 0xABCDEFu);
    ASSERT_EQ(statusByte, 0);
  }
  EXPECT_EQ(status.getCode(), 0);
  // A failed word is not an error here: its status byte and data come back.
  engine().failAt(2, 0x10, 7);
  const uint8_t sequence = f.push(words[0], 100, status, true);
  uint8_t statusByte = 0;
  // The data of a failed word is the failure code, here the 7 set above.
  EXPECT_EQ(f.waitForResult(sequence, statusByte, 100, status), 7u);
  EXPECT_NE(statusByte, 0);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(InstructionFifoTest, PushManyAlignsToGroupsOfEight) {
  tStatus status;
  InstructionFifo& f = make(1, status);
  std::vector<uint64_t> words;
  uint64_t pair[2];
  // Five single words leave the write index at 5, in the middle of a group of eight.
  for (unsigned i = 0; i < 5; ++i) {
    qxififo::encodeWrite(1, 0x40 + i, i, false, pair);
    words.push_back(pair[0]);
  }
  f.pushMany(words.data(), words.size(), 100, status, false);
  ASSERT_EQ(f.getWriteIndex(), 5u);
  words.clear();
  for (unsigned i = 0; i < 20; ++i) {
    // Only the last word asks for a result, which matches the single sequence number that pushMany
    // returns.
    qxififo::encodeWrite(1, 0x50 + i, 100 + i, i == 19, pair);
    words.push_back(pair[0]);
  }
  // The five earlier words are run before recording starts, so the record holds just the twenty
  // that follow.
  fpga().service();
  engine().setRecording(true);
  const uint8_t sequence = f.pushMany(words.data(), words.size(), 100, status, true);
  // From index 5 the twenty words cross the group limits at 8, 16 and 24, in pieces of 3, 8, 8 and
  // 1. The loop below shows that none is lost or swapped at the seams.
  EXPECT_EQ(f.getWriteIndex(), 25u);
  uint8_t statusByte = 0xFF;
  f.waitForResult(sequence, statusByte, 100, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(statusByte, 0);
  ASSERT_EQ(engine().executed().size(), 20u);
  for (unsigned i = 0; i < 20; ++i) {
    EXPECT_EQ(engine().executed()[i].address, 0x50u + i);
    EXPECT_EQ(engine().peek(1, 0x50 + i), 100u + i);
  }
}

TEST_F(InstructionFifoTest, CreditsRunOutAndComeBack) {
  // At 20 microseconds a reading, a 50 ms wait expires after about 2500 readings of the simulated
  // clock.
  kalsim::clock::setReadStepNs(20'000);
  tStatus status;
  InstructionFifo& f = make(1, status);
  block().fifo(1).executing = false;
  uint64_t word[2];
  qxififo::encodeWrite(1, 0x40, 1, false, word);
  // One credit stands for one ring slot, so 256 pushes to a stopped FPGA use up all there are.
  for (unsigned i = 0; i < 256; ++i) f.push(word[0], 100, status, false);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(f.getCredits(), 0u);
  const uint32_t index = f.getWriteIndex();
  const uint64_t start = kalsim::clock::peekNs();
  tStatus exhausted;
  uint64_t other[2];
  qxififo::encodeWrite(1, 0x41, 2, false, other);
  EXPECT_EQ(f.push(other[0], 50, exhausted, false), 0u);
  EXPECT_EQ(exhausted.getCode(), qxififo::kStatusCreditTimeout);
  // The wait has to last its full 50 ms, given here in nanoseconds, and must not give up early.
  EXPECT_GE(kalsim::clock::peekNs() - start, 50'000'000u);
  EXPECT_EQ(f.getWriteIndex(), index);

  // The FPGA runs the ring again: the credits come back and the next push goes through.
  block().fifo(1).executing = true;
  tStatus refilled;
  f.push(other[0], 50, refilled, false);
  EXPECT_EQ(refilled.getCode(), 0);
  // The refill is taken in bulk and not one credit at a time; one of the new credits has gone to
  // this push.
  EXPECT_GT(f.getCredits(), 200u);
  fpga().service();
  EXPECT_EQ(engine().peek(1, 0x41), 2u);
  // 256 words and the one pushed later: the word that timed out was never stored and so is not
  // counted.
  EXPECT_EQ(block().fifoStatistics(1).wordsExecuted, 257u);
}

TEST_F(InstructionFifoTest, CreditsGrantedInSmallPortions) {
  // With at most 3 credits in a grant, the 40 words need at least 14 grants, so pushMany has to go
  // back for more in the middle of its array.
  block().fifo(1).grantLimit = 3;
  tStatus status;
  InstructionFifo& f = make(1, status);
  std::vector<uint64_t> words;
  uint64_t pair[2];
  for (unsigned i = 0; i < 40; ++i) {
    qxififo::encodeWrite(1, 0x40 + (i % 8), i, i == 39, pair);
    words.push_back(pair[0]);
  }
  const uint8_t sequence = f.pushMany(words.data(), words.size(), 100, status, true);
  uint8_t statusByte = 0xFF;
  f.waitForResult(sequence, statusByte, 100, status);
  EXPECT_EQ(status.getCode(), 0);
  // Address 0x47 is written by i = 7, 15, 23, 31 and 39; the value 39 shows that the last of them
  // ran last.
  EXPECT_EQ(engine().peek(1, 0x47), 39u);
}

// The block's own numbers are outside input: a capacity far beyond the ring does not size anything
// beyond it, and a grant of more credits than the ring holds does not let the driver overwrite words
// the FPGA has not taken.
TEST_F(InstructionFifoTest, CapacityAndCreditsStayWithinTheRing) {
  // 2^31 instructions claimed against a ring of 256 words: the ring's size has to win.
  config().instructionsPerFifoLog2 = 31;
  block().fifo(1).surplusGrant = 1000;
  kalsim::clock::setReadStepNs(20'000);
  tStatus status;
  InstructionFifo& f = make(1, status);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(f.getInstructionsPerFifo(), 256u);

  // With the FPGA stopped, each pushed word stays in its slot and any overwriting would show.
  block().fifo(1).executing = false;
  uint64_t word[2];
  for (unsigned i = 0; i < 256; ++i) {
    qxififo::encodeWrite(1, 0x40, i, false, word);
    f.push(word[0], 100, status, false);
    if (i == 0) {
      EXPECT_EQ(f.getCredits(), 255u); // 256 + 1000 granted, 256 kept, one used
    }
  }
  ASSERT_EQ(status.getCode(), 0);
  // The index has gone once round the ring, so the next word would land on slot 0.
  EXPECT_EQ(f.getWriteIndex(), 0u);
  // The ring is full of words the FPGA has not taken: the next one waits, and its wait expires.
  qxififo::encodeWrite(1, 0x41, 0xBAD, false, word);
  tStatus full;
  f.push(word[0], 20, full, false);
  EXPECT_EQ(full.getCode(), qxififo::kStatusCreditTimeout);
  qxififo::encodeWrite(1, 0x40, 0, false, word);
  // Slot 0 still holds the first word pushed, the one with data 0, and not 0xBAD.
  EXPECT_EQ(ringWord(1, 0), word[0]);
  tStatus refused;
  // 257 words can never fit into 256 slots, so waiting for credits is pointless and the call is
  // refused with a different code.
  std::vector<uint64_t> tooMany(257, word[0]);
  f.pushMany(tooMany.data(), tooMany.size(), 20, refused, false);
  EXPECT_EQ(refused.getCode(), -52005);
}

TEST_F(InstructionFifoTest, ResultTimeout) {
  kalsim::clock::setReadStepNs(20'000);
  tStatus status;
  InstructionFifo& f = make(1, status);
  block().fifo(1).writingResults = false;
  uint64_t word[2];
  qxififo::encodeRead(2, 0x10, word);
  const uint8_t sequence = f.push(word[0], 100, status, true);
  // A mark that must survive: the status byte is written only when a result arrives.
  uint8_t statusByte = 0x55;
  const uint64_t start = kalsim::clock::peekNs();
  // The 0 returned could also be real data, so a caller has to look at the status.
  EXPECT_EQ(f.waitForResult(sequence, statusByte, 30, status), 0u);
  EXPECT_EQ(status.getCode(), qxififo::kStatusResultTimeout);
  EXPECT_EQ(statusByte, 0x55);
  EXPECT_GE(kalsim::clock::peekNs() - start, 30'000'000u);
}

TEST_F(InstructionFifoTest, DestructionReturnsHeldCreditsAndStops) {
  block().fifo(1).grantLimit = 13;
  tStatus status;
  InstructionFifo& f = make(1, status);
  uint64_t word[2];
  qxififo::encodeWrite(1, 0x40, 1, false, word);
  f.push(word[0], 100, status, false);
  // The push fetched one grant of 13 and used one credit of it.
  EXPECT_EQ(f.getCredits(), 12u);
  // Bring-up has already stopped the FIFO once through its reset, so the check is on the
  // difference.
  const auto stopsBefore = block().fifoStatistics(1).stops;
  fifo.reset();
  EXPECT_EQ(block().fifoStatistics(1).creditsReturned, 12u);
  EXPECT_EQ(block().fifoStatistics(1).returnWrites, 1u);
  // The credits go back as a negative number in 32 bits: 2^32 - 12 is 0xFFFFFFF4.
  EXPECT_EQ(block().fifoStatistics(1).lastReturnWord, 0xFFFFFFF4u);
  EXPECT_EQ(block().fifoStatistics(1).stops, stopsBefore + 1);

  // A FIFO holding no credit writes nothing to the return register.
  tStatus second;
  // Nothing is pushed through this FIFO, so it never fetches a credit.
  make(2, second);
  fifo.reset();
  EXPECT_EQ(block().fifoStatistics(2).returnWrites, 0u);
}

} // namespace
