// 32-bit register access through instruction FIFO 0 on the simulated board.
#include <optional>

#include "board/fpga/layout.h"
#include "register_access/ififo/io_accessor_ififo.h"
#include "support/accessor_checks.h"
#include "support/board_fixture.h"

namespace {

using nQX9713K000::tIoAccessorIFifo;
using qxififo::InstructionFifo;
using qxififo::tStatus;

// Register accesses go through an instruction FIFO built on the BAR, and their effect is checked
// on the BAR word itself, on the returned status and on the block's word counter. The accessor is
// given a pointer to the FIFO, so the FIFO has to exist first and go last.
class IoAccessorIFifoTest : public qxtest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    tStatus status;
    fifo.emplace(qxififo::InstructionFifoParameters{0x12000, barSize}, bar, 0, status);
    ASSERT_EQ(status.getCode(), 0);
    // The accessor adds this base to each offset, so 0x24 reaches BAR address 0x10024.
    accessor.emplace(&*fifo, 0x10000);
  }
  void TearDown() override {
    accessor.reset();
    fifo.reset();
    BoardTest::TearDown();
  }
  std::optional<InstructionFifo> fifo;
  std::optional<tIoAccessorIFifo> accessor;
};

TEST_F(IoAccessorIFifoTest, ReadsAndWritesRegistersOfTheWindow) {
  tStatus status;
  accessor->write32(0x24, 0x12345678, status);
  EXPECT_EQ(accessor->read32(0x24, status), 0x12345678u);
  EXPECT_EQ(barWord(0x10024), 0x12345678u);
  // A register with side effects answers as it would to a direct access: the block's signature.
  EXPECT_EQ(accessor->read32(0x2000, status), 0x0123F1F0u);
  EXPECT_EQ(status.getCode(), 0);
}

TEST_F(IoAccessorIFifoTest, RefusesMisalignedAndWideOffsets) {
  const uint64_t words = block().fifoStatistics(0).wordsExecuted;
  // 0x26 and 0x25 are not multiples of 4. 0xFFFFFFF0 is, but adding the base 0x10000 gives
  // 0x10000FFF0, which no longer fits 32 bits.
  for (uint32_t offset : {0x26u, 0x25u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(offset);
    tStatus read;
    EXPECT_EQ(accessor->read32(offset, read), 0u);
    EXPECT_EQ(read.getCode(), -52005);
    tStatus write;
    accessor->write32(offset, 1, write);
    EXPECT_EQ(write.getCode(), -52005);
  }
  fpga().service();
  EXPECT_EQ(block().fifoStatistics(0).wordsExecuted, words);
}

TEST_F(IoAccessorIFifoTest, FailedReadIsNeverGoodData) {
  // Beyond the BAR: the FPGA answers with a failed result record.
  tStatus status;
  EXPECT_EQ(accessor->read32(0xFFFFC, status), 0u);
  EXPECT_EQ(status.getCode(), -1074101879);
}

TEST_F(IoAccessorIFifoTest, StatusAndRefusals) {
  tStatus failed;
  failed.setCode(-9, "t", "t", 0);
  // A status that has already failed gives all ones, unlike the 0 of a read that fails itself.
  EXPECT_EQ(accessor->read32(0, failed), 0xFFFFFFFFu);
  accessor->write32(0, 1, failed);
  EXPECT_EQ(failed.getCode(), -9);

  qxtest::expectOnly32BitAccess(*accessor);
}

} // namespace
