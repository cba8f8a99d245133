// Reprogramming the FPGA from flash: the warm boot from partition 4, the CPLD's two ways, the odd
// offset and the mute CPLD.
#include <algorithm>
#include <string>
#include <vector>

#include "programming_fixture.h"

namespace qxtest {
namespace {

using tStatus = nQXAPALS100::tStatus;

constexpr uint32_t kRecoveryWaitNs = 701000000;

class FlashBootTest : public ProgrammingTest {
protected:
  void SetUp() override {
    ProgrammingTest::SetUp();
    buildInitialized();
    tStatus status;
    bootImage = bootImageOffset(status);
    ASSERT_EQ(status.getCode(), 0);
    ASSERT_NE(bootImage, 0u);
  }
  uint32_t bootImage = 0;
};

TEST_F(FlashBootTest, AWarmBootFromPartition4ReloadsAndBringsTheBoardBack) {
  device->clearCalls();
  const uint64_t start = kalsim::clock::peekNs();
  tStatus status;
  const uint32_t go = manager().programFpgaFromFlashOffset(bootImage, false, kRecoveryWaitNs, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(go, 0u); // what the go register read
  const std::vector<board::WarmBoot> boots = board->reload().warmBoots();
  ASSERT_EQ(boots.size(), 1u);
  EXPECT_EQ(boots[0].timer, 40000u);
  EXPECT_EQ(boots[0].startAddress, bootImage / 2); // 16-bit words
  EXPECT_EQ(boots[0].flashAddress, bootImage);
  EXPECT_TRUE(boots[0].imageFound);
  EXPECT_EQ(board->reload().reloads(), 1u);
  EXPECT_GE(kalsim::clock::peekNs() - start, uint64_t(kRecoveryWaitNs));
  // Back: the bridge configured, the interrupts armed, the own status clean; no programming hooks.
  EXPECT_EQ(board->reload().bridgeRegister(0x104), 0x80092u);
  EXPECT_EQ(device->getShutdownInterruptThread().getHandler(), &manager().getBoardShutdownHandler());
  EXPECT_EQ(manager().getOwnStatus().getCode(), 0);
  const std::vector<std::string> calls = device->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "prepareForFpgaProgramming"), 0);
}

// A warning the caller passed in: the board comes back over the flash image as without it, its
// versions checked, and the warning stays the caller's.
TEST_F(FlashBootTest, ACallersWarningStaysOutOfTheOwnStatusAndTheVersionChecks) {
  // The CPLD now needs a newer FPGA than the one in flash.
  board->cpld().setVersions(0x16052712, 0x20081714);
  tStatus status;
  status.setCode(34816, "test", __FILE__, __LINE__);
  manager().programFpgaFromFlashOffset(bootImage, false, kRecoveryWaitNs, status);
  EXPECT_EQ(status.getCode(), 34816);
  EXPECT_EQ(board->reload().reloads(), 1u);
  EXPECT_EQ(manager().getOwnStatus().getCode(), -1074098139);
}

TEST_F(FlashBootTest, AnOddOffsetIsRefusedBeforeAnythingHappens) {
  board->bridge().clearInterruptControlWrites();
  tStatus status;
  EXPECT_EQ(manager().programFpgaFromFlashOffset(1, false, kRecoveryWaitNs, status), 0xFFFFFFFFu);
  EXPECT_EQ(status.getCode(), -52005);
  EXPECT_TRUE(board->bridge().interruptControlWrites().empty());
  EXPECT_EQ(device->getShutdownInterruptThread().getHandler(), &manager().getBoardShutdownHandler());
  EXPECT_TRUE(board->reload().warmBoots().empty());

  tStatus failed;
  failed.setCode(-5, "test", "test", 1);
  EXPECT_EQ(manager().programFpgaFromFlashOffset(bootImage, false, kRecoveryWaitNs, failed), 0u);
  EXPECT_EQ(failed.getCode(), -5);
  EXPECT_TRUE(board->reload().warmBoots().empty());
}

TEST_F(FlashBootTest, WithTheCpldFlagAnOlderCpldWarmBootsAfterTheLongWait) {
  const uint64_t start = kalsim::clock::peekNs();
  tStatus status;
  // The CPLD's version answer (0x1605 by default) is at most 0x1810: the warm-boot registers, and
  // the wait becomes 701 ms whatever was asked.
  manager().programFpgaFromFlashOffset(bootImage, true, 0, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_GE(kalsim::clock::peekNs() - start, uint64_t(kRecoveryWaitNs));
  ASSERT_EQ(board->reload().warmBoots().size(), 1u);
  EXPECT_EQ(board->reload().warmBoots()[0].flashAddress, bootImage);
  EXPECT_EQ(board->reload().reloads(), 1u);
}

TEST_F(FlashBootTest, WithTheCpldFlagANewerCpldIsToldToReconfigureFromFlash) {
  board->cpld().setVersions(0x18110000, 0x14080615);
  const size_t before = board->cpld().outputWrites().size();
  tStatus status;
  EXPECT_EQ(manager().programFpgaFromFlashOffset(bootImage, true, 0, status), 0u);
  EXPECT_EQ(status.getCode(), 0);
  const std::vector<uint32_t> words = board->cpld().outputWrites();
  ASSERT_GE(words.size(), before + 2);
  EXPECT_EQ(words[before] >> 16 & 0xFF, 0x09u);
  EXPECT_EQ(words[before + 1], 0x00300000u); // command 0x30, datum 0
  // The warm-boot registers were not written for this path.
  ASSERT_EQ(board->reload().warmBoots().size(), 1u);
  EXPECT_EQ(board->reload().warmBoots()[0].timer, 0u);
}

TEST_F(FlashBootTest, AMuteCpldTimesOutAndTheInterruptsComeBack) {
  board->cpld().setNeverAnswers(true);
  kalsim::clock::setReadStepNs(100000);
  const uint64_t start = kalsim::clock::peekNs();
  tStatus status;
  EXPECT_EQ(manager().programFpgaFromFlashOffset(bootImage, true, kRecoveryWaitNs, status), 0u);
  EXPECT_EQ(status.getCode(), -52007);
  EXPECT_GE(kalsim::clock::peekNs() - start, 1000ull * 1000000);
  EXPECT_TRUE(board->reload().warmBoots().empty());
  // The FPGA never left the bus: initialize ran again, so the shutdown thread is armed and the
  // bridge enables its sources.
  EXPECT_EQ(device->getShutdownInterruptThread().getHandler(), &manager().getBoardShutdownHandler());
  EXPECT_NE(board->bridge().sourceEnables(), 0u);
}

TEST_F(FlashBootTest, AnOffsetWithoutAnImageLeavesTheFpgaAsItWas) {
  tStatus status;
  manager().programFpgaFromFlashOffset(0, false, kRecoveryWaitNs, status);
  EXPECT_EQ(status.getCode(), 0);
  ASSERT_EQ(board->reload().warmBoots().size(), 1u);
  EXPECT_FALSE(board->reload().warmBoots()[0].imageFound);
  EXPECT_EQ(board->reload().reloadsStarted(), 0u);
}

} // namespace
} // namespace qxtest
