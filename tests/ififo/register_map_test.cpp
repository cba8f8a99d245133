// The instruction-FIFO block's register map, bound to the mapped BAR of the simulated board.
#include <optional>

#include "board/fpga/layout.h"
#include "regmaps/QxififoInstructionFifoRegMap.h"
#include "support/board_fixture.h"

namespace {

using nQXAPALS100::tStatus;
using qxififo::tInstructionFifoRegMap;

// These tests check the register map at three levels: the bounds of the mapped BAR, the static
// description of registers and their fields, and live accesses whose effect shows in the block's
// statistics. The map is given the address of the mapping, so the mapping is filled in first and
// declared first, which makes it outlive the map.
class FifoRegisterMapTest : public qxtest::BoardTest {
protected:
  void SetUp() override {
    BoardTest::SetUp();
    mapped.base = bar;
    mapped.size = barSize;
    map.emplace(&mapped, 0x12000, 0, 0xFFFFFFFF);
  }
  qxififo::MappedBar mapped{};
  std::optional<tInstructionFifoRegMap> map;
};

// The map reaches the BAR through the mapping itself: an access that does not lie wholly inside
// the BAR is refused and touches nothing.
TEST_F(FifoRegisterMapTest, MappedBarAccessesStayInsideTheBar) {
  // An access is inside when address plus width is at most the size. With size 0x12010, 8 bytes at
  // 0x12008 just fit, while 8 bytes at 0x1200C would end at 0x12014. At 0xFFFFFFFC a 32-bit sum
  // wraps to a small number, and the access must still be refused.
  const qxififo::MappedBar small{bar, 0x12010};
  const struct {
    uint32_t address;
    unsigned width;
    bool inside;
  } cases[] = {{0x1200C, 4, true}, {0x12008, 8, true}, {0x12010, 4, false},
               {0x1200C, 8, false}, {0xFFFFFFFC, 4, false}, {0xFFFFFFFC, 8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    tStatus read;
    const uint64_t value = c.width == 4 ? small.read32(c.address, read) : small.read64(c.address, read);
    tStatus write;
    if (c.width == 4) {
      small.write32(c.address, 0, write);
    } else {
      small.write64(c.address, 0, write);
    }
    EXPECT_EQ(read.getCode(), c.inside ? 0 : -52006);
    EXPECT_EQ(write.getCode(), c.inside ? 0 : -52006);
    if (!c.inside) {
      EXPECT_EQ(value, c.width == 4 ? 0xFFFFFFFFull : ~0ull);
    }
  }
}

TEST_F(FifoRegisterMapTest, HasTheBlocksRegistersAndKeys) {
  EXPECT_EQ(tInstructionFifoRegMap::kRegMapFacts.registers, 47u);
  EXPECT_EQ(tInstructionFifoRegMap::kRegMapFacts.keys, 39u);
  EXPECT_STREQ(map->getVersion(), "");
  EXPECT_STREQ(map->getOldestCompatibleVersion(), "");
  // Each FIFO's registers lie 0x40 after the previous one's: 3 * 0x40 = 0xC0 and 7 * 0x40 = 0x1C0.
  EXPECT_EQ(map->iFifoCtrlRegT[3].busAddress, 0x12000u + 0x20 + 0xC0);
  EXPECT_EQ(map->iFifoReadPointerT[7].busAddress, 0x12000u + 0x30 + 0x1C0);
}

TEST_F(FifoRegisterMapTest, RegisterFormats) {
  struct Case {
    uint32_t key;
    unsigned capacity;
    int64_t code;
    std::vector<arm::FieldType> types;
    std::vector<unsigned long> masks;
  };
  // The four-field register fits a capacity of 4 exactly and fails with -52019 at 3. Keys
  // 0x80000020 and 0xC0000020 share their low bits but describe different fields, so the high bits
  // matter too.
  const std::vector<Case> cases = {
      {0xC0000014, 4, 0, {arm::kFieldTypeByte, arm::kFieldTypeByte, arm::kFieldTypeByte, arm::kFieldTypeWord},
       {0xF, 0xF0, 0xFF00, 0xFFFF0000}},
      {0xC0000014, 3, -52019, {}, {}},
      {0x80000020, 8, 0, std::vector<arm::FieldType>(5, arm::kFieldTypeBit), {0x1, 0x10, 0x20, 0x100, 0x200}},
      {0xC0000020, 8, 0, std::vector<arm::FieldType>(4, arm::kFieldTypeBit), {0x1, 0x4, 0x10, 0x100}},
      {0xC0000024, 8, -52002, {}, {}},
      {0x80000030, 8, 0, {arm::kFieldTypeQuad}, {~0ul}},
      {0xC0000010, 8, 0, std::vector<arm::FieldType>(4, arm::kFieldTypeByte), {0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
      {0xC000001C, 8, 0, {arm::kFieldTypeWord}, {0xFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The count goes in as the capacity of the arrays and comes back as the number of fields.
    unsigned count = c.capacity;
    arm::FieldType types[8] = {};
    unsigned long masks[8] = {};
    tStatus status;
    map->getRegisterFormat(c.key, count, types, masks, status);
    EXPECT_EQ(status.getCode(), c.code);
    if (c.code != 0) continue;
    ASSERT_EQ(count, c.types.size());
    for (unsigned i = 0; i < count; ++i) {
      EXPECT_EQ(types[i], c.types[i]);
      EXPECT_EQ(masks[i], c.masks[i]);
    }
  }
}

TEST_F(FifoRegisterMapTest, ControlPulseBitsStayInTheShadowUntilWritten) {
  tStatus status;
  unsigned long value = 0;
  map->set(0x04000020, 1, status, 0); // FIFO 0's start bit
  map->get(0x04000020, value, status, 0);
  EXPECT_EQ(value, 1u);
  // The flush writes the shadow to the register and clears the pulse bit there, so a later flush
  // does not start the FIFO again.
  map->flush(0x20, false, status, 0);
  map->get(0x04000020, value, status, 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(block().fifoStatistics(0).starts, 1u);
}

TEST_F(FifoRegisterMapTest, CreditsStatusAndReadPointerAccesses) {
  // The request-credits key reaches the request-credits register: a read takes FIFO 0's grant.
  tStatus status;
  map->refresh(0x24, status, 0);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(block().fifoStatistics(0).creditReads, 1u);
  // Ctrl cannot be read back.
  tStatus control;
  map->refresh(0x20, control, 0);
  EXPECT_EQ(control.getCode(), -52005);
  // The read pointer is one 64-bit load.
  const uint64_t pointer = 0x0123456789ABCDEFull;
  std::memcpy(board->pci().bar0() + 0x12000 + 0x30, &pointer, 8);
  unsigned long value = 0;
  map->read(0x30, value, status, 0);
  EXPECT_EQ(value, pointer);
  EXPECT_EQ(status.getCode(), 0);
}

} // namespace
