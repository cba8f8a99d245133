// The VISA space table as the dispatcher builds it from the PCI record's raw BAR words and size
// masks, one record per case: 32- and 64-bit memory, I/O with and without the upper mask bits, a
// 64-bit BAR in the last register, the reserved memory types, and both configuration-space sizes.
#include <gtest/gtest.h>

#include "device_core/visa_dispatcher.h"
#include "kalsim/kalsim.h"
#include "support/platform_fixture.h"

namespace {

using nQX9713K000::VisaDispatcher;
using nQX9713K000::nQXAPAL000::tPCIDevice;
using nQX9713K000::nQXAPAL000::tPCIFunctionRecord;
using tStatus = nQXAPALS100::tStatus;

struct Space {
  uint32_t type;
  uint64_t base;
  uint64_t size;
};

struct Case {
  const char* name;
  uint32_t words[6];
  uint32_t masks[6];
  uint8_t extended;
  Space spaces[7];
};

const Case kCases[] = {
    {"64-bit memory in BAR 0, prefetchable",
     {0x0010000C, 0x00000040, 0, 0, 0, 0},
     {0xFFF0000C, 0xFFFFFFFF, 0, 0, 0, 0},
     1,
     {{1, 0x4000100000, 0x100000}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {3, 0, 4096}}},
    {"32-bit memory, I/O without upper mask bits, I/O with them",
     {0xE0000000, 0x00002001, 0x00003101, 0, 0, 0},
     {0xFFFC0000, 0x0000FF01, 0xFFFFFFC1, 0, 0, 0},
     0,
     {{1, 0xE0000000, 0x40000}, {2, 0x2000, 0x100}, {2, 0x3100, 0x40}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {3, 0, 256}}},
    {"64-bit memory with a size above 4 GiB in BAR 3",
     {0, 0, 0, 0x00000004, 0x00000002, 0},
     {0, 0, 0, 0x00000004, 0xFFFFFFFE, 0},
     1,
     {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0x200000000, 0x200000000}, {0, 0, 0}, {0, 0, 0}, {3, 0, 4096}}},
    {"64-bit memory in BAR 5, memory types 01 and 11",
     {0, 0, 0xF0000002, 0xF1000006, 0, 0xF2000004},
     {0, 0, 0xFFF00002, 0xFFF00006, 0, 0xFFF00004},
     1,
     {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {3, 0, 4096}}},
};

class SpaceTableTest : public qxtest::PlatformTest {};

TEST_F(SpaceTableTest, FromRawBars) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tPCIFunctionRecord record{};
    record.version = tPCIFunctionRecord::kVersion;
    for (uint32_t i = 0; i < 6; ++i) record.rawBars[i] = {c.words[i], c.masks[i]};
    record.extendedConfigSpace = c.extended;
    tStatus status;
    tPCIDevice device(record, status);
    VisaDispatcher visa(&device, status);
    ASSERT_TRUE(status.isNotFatal());
    // No memory of this platform lies at these addresses: the mapping fails after the table is built.
    uint32_t held = 0;
    tStatus initialize;
    visa.initialize(held, initialize);
    EXPECT_EQ(held, 0u);
    for (uint32_t index = 0; index < 7; ++index) {
      SCOPED_TRACE(index);
      const VisaDispatcher::tSpace& space = visa.getSpace(index);
      EXPECT_EQ(space.type, c.spaces[index].type);
      EXPECT_EQ(space.base, c.spaces[index].base);
      EXPECT_EQ(space.size, c.spaces[index].size);
      EXPECT_EQ(space.mapping, 0u);
    }
  }
}

} // namespace
