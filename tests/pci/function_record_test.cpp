/*
 * Checks how the platform's description of a PCI function becomes the driver's function record,
 * with no device or fixture involved. Both tests start from one sample description: the first
 * reads the BARs sorted by kind and the copied fields, the second follows the interrupt fields
 * from none, through a legacy line, to MSI. The MSI call changes a record already built, so it
 * comes last.
 */
#include "platform/pci/pci_function_record.h"

#include <gtest/gtest.h>

namespace {

using namespace nQX9713K000::nQXAPAL000;

nQXKAL200_tPCIFunction describedFunction() {
  nQXKAL200_tPCIFunction function{};
  function.vendorId = 0x1F3A;
  function.deviceId = 0x9713;
  function.subsystemVendorId = 0x1F3A;
  function.subsystemId = 0x7713;
  function.revision = 3;
  function.bus = 5;
  function.device = 1;
  function.function = 2;
  // BARs out of kind order: I/O, memory, unused, memory, I/O, unused.
  function.bars[0] = {0x1000, 0x100, 2, 0};
  // The third value is the kind: 1 goes to memoryBars and 2 to ioBars. BARs 2 and 5 stay zero and
  // land in neither.
  function.bars[1] = {0xF0000000, 0x80000, 1, 0};
  function.bars[3] = {0xE0000000, 0x40000, 1, 0};
  function.bars[4] = {0x2000, 0x40, 2, 0};
  function.barWords[3] = 0xE0000000;
  function.barSizeMasks[3] = 0xFFFC0000;
  function.configSpaceSize = 256;
  return function;
}

TEST(PCIFunctionRecord, SortsBARsByKindKeepingBAROrder) {
  const tPCIFunctionRecord record = buildPCIFunctionRecord(describedFunction(), "qx9713k");
  EXPECT_EQ(record.version, 1u);
  ASSERT_EQ(record.memoryBarCount, 2);
  EXPECT_EQ(record.memoryBars[0].address, 0xF0000000u);
  EXPECT_EQ(record.memoryBars[1].address, 0xE0000000u);
  EXPECT_EQ(record.memoryBars[1].size, 0x40000u);
  ASSERT_EQ(record.ioBarCount, 2);
  EXPECT_EQ(record.ioBars[0].address, 0x1000u);
  EXPECT_EQ(record.ioBars[1].address, 0x2000u);
  // Raw BARs keep their own index, gaps included, so BAR 3 is found at 3 here but at 1 among the
  // memory BARs.
  EXPECT_EQ(record.rawBars[3].word, 0xE0000000u);
  EXPECT_EQ(record.rawBars[3].sizeMask, 0xFFFC0000u);
  EXPECT_EQ(record.rawBars[2].sizeMask, 0u);
  EXPECT_EQ(record.extendedConfigSpace, 0);
  EXPECT_EQ(record.subsystemId, 0x7713);
  EXPECT_EQ(record.function, 2);
  EXPECT_STREQ(record.owner.driverName, "qx9713k");
}

TEST(PCIFunctionRecord, LegacyInterruptThenMSI) {
  nQXKAL200_tPCIFunction function = describedFunction();
  EXPECT_EQ(buildPCIFunctionRecord(function, "qx9713k").interruptKind, 0) << "no legacy line, no interrupt kind";

  function.interruptLine = 16;
  tPCIFunctionRecord record = buildPCIFunctionRecord(function, "qx9713k");
  EXPECT_EQ(record.interruptNumber, 16u);
  EXPECT_EQ(record.interruptKind, 6);
  EXPECT_EQ(record.msi, 0u);

  setMSIInterrupt(record, 40);
  EXPECT_EQ(record.interruptNumber, 40u);
  EXPECT_EQ(record.interruptKind, 0);
  EXPECT_EQ(record.msi, 1u);
}

} // namespace
