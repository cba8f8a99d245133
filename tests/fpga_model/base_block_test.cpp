// The simulated FPGA base block on its own, driven through a plain BAR: register port commands,
// instruction-FIFO rings, credits and result records.
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "board/fpga/base_block.h"

namespace {

using namespace board::fpga;

// Drives a BaseBlock over a byte vector standing in for the BAR. TestBus offers each 32-bit access
// to the block first and falls back to plain memory when the block does not claim it. Ring words
// are put straight into that memory, block.service() runs them, and their results come back
// through writeHost into one small host buffer. The fixture joins engine, bus and block; a test
// must call startFifo before it uses a ring.
class TestBus : public BarBus {
public:
  TestBus() : bar(kBarSize, 0) {}
  uint8_t* barMemory() override { return bar.data(); }
  uint64_t barSize() const override { return bar.size(); }
  bool busRead32(uint64_t offset, uint32_t& value) override {
    if (block != nullptr && block->read32(offset, value)) return true;
    std::memcpy(&value, &bar[offset], 4);
    return true;
  }
  bool busWrite32(uint64_t offset, uint32_t value) override {
    if (block != nullptr && block->write32(offset, value)) return true;
    std::memcpy(&bar[offset], &value, 4);
    return true;
  }
  // There is a single record at a single address, so each result overwrites the one before and a
  // test sees just the latest.
  bool writeHost(uint64_t busAddress, const void* data, uint64_t size) override {
    if (busAddress != kHostAddress) return false;
    std::memcpy(host, data, size);
    return true;
  }
  static constexpr uint64_t kHostAddress = 0x1000000;
  std::vector<uint8_t> bar;
  uint8_t host[16] = {};
  // Null until SetUp, because the block is built after the bus it refers to; until then accesses
  // reach plain memory.
  BaseBlock* block = nullptr;
};

class BaseBlockTest : public ::testing::Test {
protected:
  void SetUp() override { bus.block = &block; }
  uint32_t read(uint64_t offset) {
    uint32_t value = 0;
    bus.busRead32(offset, value);
    return value;
  }
  void write(uint64_t offset, uint32_t value) { bus.busWrite32(offset, value); }
  uint64_t* ring(uint32_t k) {
    return reinterpret_cast<uint64_t*>(bus.bar.data() + kInstructionRings + 0x800 * k);
  }
  // Brings up ring k with its results aimed at the host buffer. For k = 1 the control register is
  // at block offset 0x60, and the credit register the tests read is 4 bytes above it.
  void startFifo(uint32_t k) {
    const uint64_t control = kInstructionFifoBlock + 0x20 + 0x40 * k;
    const uint64_t pointer = TestBus::kHostAddress;
    // Copied directly into BAR memory, not through write32, and set before the control writes
    // start the ring.
    std::memcpy(bus.bar.data() + control + 0x10, &pointer, 8);
    write(control, 0x200);
    write(control, 0x20);
    write(control, 0x1);
    // Bit 0 must read back clear before the last two writes; the loop has no timeout, so a block
    // that keeps it set hangs the test.
    while (read(control) & 1) {
    }
    write(control, 0x10);
    write(control, 0x100);
  }
  InstructionEngine engine;
  TestBus bus;
  // Declared last because it takes the engine and the bus by reference: both are built before it
  // and destroyed after it.
  BaseBlock block{engine, bus};
};

TEST_F(BaseBlockTest, RegisterPortDecodesTheFourCommandWords) {
  EXPECT_EQ(read(kRegisterPort + 0x00), 493401u);
  // An acknowledged write of a 64-bit value to the acquisition register block (subsystem 2).
  const uint8_t subsystem = 2;
  const uint64_t address = 0x23;
  const uint64_t data = 0x1122334455667788ull;
  // Each word carries one address byte in bits 4-11 and 16 data bits from bit 12, highest part
  // first. Here the address byte is 0 and the data 0x1122, giving 0x01122000.
  write(kRegisterPort + 0x10, static_cast<uint32_t>(((address >> 24) & 0xFF) << 4 | ((data >> 48) & 0xFFFF) << 12));
  write(kRegisterPort + 0x14, static_cast<uint32_t>(((address >> 16) & 0xFF) << 4 | ((data >> 32) & 0xFFFF) << 12));
  write(kRegisterPort + 0x18,
        static_cast<uint32_t>((subsystem >> 4) | ((address >> 8) & 0xFF) << 4 | ((data >> 16) & 0xFFFF) << 12));
  // Written last, since this word starts the command: bit 29 asks for a write, bit 28 for a read.
  // The value is 0x27788232.
  write(kRegisterPort + 0x1C,
        static_cast<uint32_t>((subsystem & 0xF) | (address & 0xFF) << 4 | (data & 0xFFFF) << 12 | 1u << 29));
  EXPECT_EQ(engine.peek(2, 0x23), data);
  EXPECT_EQ(read(kRegisterPort + 0x2C) & 0x3, 0x1u);

  // A read with only word 3: the words of the last command do not linger.
  write(kRegisterPort + 0x1C, static_cast<uint32_t>(2 | (0x23 << 4) | 1u << 28));
  EXPECT_EQ(read(kRegisterPort + 0x2C), 0x5u); // ready, 64-bit
  EXPECT_EQ(read(kRegisterPort + 0x20), 0x11223344u);
  EXPECT_EQ(read(kRegisterPort + 0x24), 0x55667788u);

  // An address no element owns fails with the engine's code.
  write(kRegisterPort + 0x1C, static_cast<uint32_t>(7 | 1u << 28));
  EXPECT_EQ(read(kRegisterPort + 0x2C) & 0x3, 0x2u);
  EXPECT_EQ(read(kRegisterPort + 0x24), 1u);
}

TEST_F(BaseBlockTest, FifoRunsRingWordsUnderCreditsAndWritesResults) {
  startFifo(1);
  const uint64_t credits = kInstructionFifoBlock + 0x24 + 0x40;
  // Reading the register is itself the grant: the first read takes all 256 credits and the next
  // finds none.
  EXPECT_EQ(read(credits), 256u);
  EXPECT_EQ(read(credits), 0u);
  // Write 5 to subsystem 2 address 0x10 with acknowledge, then read it back.
  ring(1)[0] = 0x0100100000000502ull;
  // Bits 0-7 hold the subsystem, bits 40-55 the address and the top byte the operation: 0x03
  // reads, 0x01 above writes the 5 held from bit 8.
  ring(1)[1] = 0x0300100000000002ull;
  block.service();
  EXPECT_EQ(engine.peek(2, 0x10), 5u);
  uint64_t data = 0;
  std::memcpy(&data, bus.host, 8);
  EXPECT_EQ(data, 5u);
  EXPECT_EQ(bus.host[8], 0);
  EXPECT_EQ(bus.host[9], 2);
  // A consumed slot is overwritten with the empty marker, and its credit becomes available again:
  // two words run, two credits.
  EXPECT_EQ(ring(1)[0], BaseBlock::kEmptySlot);
  EXPECT_EQ(read(credits), 2u);

  // Prefixed read of a 32-bit address that no element owns: a failure record.
  ring(1)[2] = 0x0700010000000002ull;
  // The prefix supplies the upper address half, 0x0001, and this word the lower, 0x2345, so the
  // read goes to 0x12345.
  ring(1)[3] = 0x0323450000000002ull;
  block.service();
  EXPECT_EQ(bus.host[8], 1);
  // Byte 9 counts results: it goes from 2 to 3 although two words ran, so the prefix gives no
  // record of its own.
  EXPECT_EQ(bus.host[9], 3);
}

TEST_F(BaseBlockTest, FifoZeroCarriesRegisterAccessesToTheBar) {
  startFifo(0);
  EXPECT_EQ(read(kInstructionFifoBlock + 0x24), 256u);
  ring(0)[0] = (0xCAFEF00Dull << 32) | ((kRegisterWindow + 0x24) >> 2);
  // On this ring the low half is a byte offset divided by 4, with bit 31 marking a read; a write
  // carries its data in the high half.
  ring(0)[1] = ((kRegisterWindow + 0x24) >> 2) | 0x80000000ull;
  ring(0)[2] = (kInstructionFifoBlock >> 2) | 0x80000000ull;
  block.service();
  uint32_t stored = 0;
  std::memcpy(&stored, bus.bar.data() + kRegisterWindow + 0x24, 4);
  EXPECT_EQ(stored, 0xCAFEF00Du);
  uint64_t data = 0;
  std::memcpy(&data, bus.host, 8);
  EXPECT_EQ(data, 0x0123F1F0u); // the last result: the block's own signature
  // Three words ran but two results are counted: the write leaves none.
  EXPECT_EQ(bus.host[9], 2);
}

TEST_F(BaseBlockTest, ReturnedCreditsCanBeGrantedAgain) {
  startFifo(2);
  block.fifo(2).grantLimit = 10;
  const uint64_t credits = kInstructionFifoBlock + 0x24 + 0x80;
  EXPECT_EQ(read(credits), 10u);
  write(credits, static_cast<uint32_t>(-4));
  EXPECT_EQ(block.fifoStatistics(2).creditsReturned, 4u);
  block.fifo(2).grantLimit = 0xFFFFFFFF;
  // 10 credits were taken and 4 given back, so 6 are still out and the other 250 come in one
  // grant.
  EXPECT_EQ(read(credits), 256u - 6u);
}

TEST_F(BaseBlockTest, ReadRequestReadsTheEndpointRegister) {
  const uint64_t port = readRequestPort(Endpoint::Private);
  const uint32_t value = 0x5A5A1234;
  std::memcpy(bus.bar.data() + kRegisterWindow + 0x24010, &value, 4);
  block.readRequest(Endpoint::Private).drainLevel = 3;
  block.readRequest(Endpoint::Private).drainReads = 2;
  write(port + 0x08, 0x24010);
  // The level reads 3 for the two configured reads, then 0.
  EXPECT_EQ(read(port + 0x00), 3u);
  EXPECT_EQ(read(port + 0x00), 3u);
  EXPECT_EQ(read(port + 0x00), 0u);
  EXPECT_EQ(read(port + 0x08), 0x24010u | (1u << 28));
  EXPECT_EQ(read(port + 0x0C), value);
}

} // namespace
