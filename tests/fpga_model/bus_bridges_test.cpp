// The engines' bus elements as the board places them: each a window onto one endpoint's registers,
// written and read by instructions as the driver's snooped maps reach them on the bus.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "board/board.h"
#include "board/fpga/bus_bridges.h"

namespace {

using namespace board::fpga;

// Each bus element reaches its endpoint: a word written at an offset of the element lands in the
// model at that endpoint's base + offset, and the element reads it back (the IQ cards answer only
// reads on their endpoint's behalf, which the bus element's are).
TEST(BusBridges, EachBusElementReachesItsEndpoint) {
  board::Board standard;
  InstructionEngine& engine = standard.fpga().engine();
  struct Row {
    const char* what;
    uint16_t engineUID;
    uint16_t busUID;
    uint64_t offset;
    uint32_t value;
    uint32_t (*held)(board::Board&); // what the model behind the endpoint holds there
  };
  const Row rows[] = {
      {"ADC scratch pad (chip register 0x00A, window at 0)", 2401, 1701, 0x28, 0xA5,
       [](board::Board& b) { return uint32_t{b.converters().adcRegister(0x00A)}; }},
      {"ADC window control", 2401, 1701, 0x2008, 0x2000, [](board::Board& b) { return b.converters().adcWindow(); }},
      {"DAC chip register 4", 2400, 1702, 0x10, 0x1234, [](board::Board& b) { return b.converters().dacRegister(4); }},
      // The band-gap DAC's read-back echoes the data field (bits 19:4) written there.
      {"IQ input card's band-gap DAC", 2401, 1705, 0x380, 0x12340,
       [](board::Board& b) {
         uint32_t word = 0;
         b.iqCards().answer(0x1C380, word);
         return word;
       }},
      {"IQ output card's band-gap DAC", 2400, 1706, 0x380, 0x56780,
       [](board::Board& b) {
         uint32_t word = 0;
         b.iqCards().answer(0x20380, word);
         return word;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Element* bus = findElement(engine.tree(), {{row.engineUID, 0}, {1699, 0}, {row.busUID, 0}});
    ASSERT_NE(bus, nullptr);
    std::lock_guard<std::recursive_mutex> guard(standard.fpga().lock());
    EXPECT_FALSE(engine.write(bus->subsystem, bus->baseOffset + row.offset, row.value).failed);
    EXPECT_EQ(row.held(standard), row.value);
    const Outcome read = engine.read(bus->subsystem, bus->baseOffset + row.offset);
    EXPECT_FALSE(read.failed);
    EXPECT_EQ(read.data, row.value);
  }
  EXPECT_EQ(standard.fpga().busBridges().bridges().size(), 4u);
}

// The bus moves 32-bit words: an offset between two words fails and writes nothing; a write keeps
// the low 32 bits of its data.
TEST(BusBridges, OnlyWholeWordsCrossTheBus) {
  board::Board standard;
  InstructionEngine& engine = standard.fpga().engine();
  const Element* bus = findElement(engine.tree(), {{2401, 0}, {1699, 0}, {1701, 0}});
  ASSERT_NE(bus, nullptr);
  std::lock_guard<std::recursive_mutex> guard(standard.fpga().lock());
  for (const uint64_t offset : {0x29ull, 0x2Aull, 0x2Bull}) {
    SCOPED_TRACE(offset);
    const Outcome written = engine.write(bus->subsystem, bus->baseOffset + offset, 0x5A);
    EXPECT_TRUE(written.failed);
    EXPECT_EQ(written.data, InstructionEngine::kUnmappedCode);
    EXPECT_TRUE(engine.read(bus->subsystem, bus->baseOffset + offset).failed);
  }
  EXPECT_EQ(standard.converters().adcRegister(0x00A), 0u);
  EXPECT_FALSE(engine.write(bus->subsystem, bus->baseOffset + 0x28, 0x1234567800000077ull).failed);
  EXPECT_EQ(standard.converters().adcRegister(0x00A), 0x77u);
}

} // namespace
