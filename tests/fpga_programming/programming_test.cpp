// Programming the FPGA from pages: the built-in image end to end on the simulated board, the
// version checks of initialize, the checks around the reload, and what each failure leaves behind.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fpga_image.h"
#include "fpga_interface/programming/built_in_image.h"
#include "kalsim/dma.h"
#include "programming_fixture.h"

namespace qxtest {
namespace {

using tStatus = nQXAPALS100::tStatus;

constexpr uint32_t kCoreBaseband = static_cast<uint32_t>(board::fpga::Endpoint::CoreBaseband);

bool contains(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The core-baseband scratch register as the board holds it.
uint32_t scratch(board::Board& simulated) {
  uint32_t value = 0;
  std::memcpy(&value, simulated.pci().bar0() + 0x10000 + 0x1000C, sizeof value);
  return value;
}

class DownloadTest : public ProgrammingTest {
protected:
  void download(tStatus& status) {
    const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
    manager().downloadBitstream_lz4(image.data, image.compressedSize, image.decodedSize, status);
  }
};

TEST_F(DownloadTest, TheBuiltInImageStreamsWholeAndTheFpgaReloadsOnce) {
  // An older FPGA at power-on, as the bridge's version register (BAR 0 + 4) reports it.
  board::BoardConfig config;
  config.fpgaVersion = 0x16042718;
  buildInitialized(config);
  const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
  EXPECT_EQ(image.decodedSize, 24426256u);
  EXPECT_LT(image.compressedSize, 128u * 1024);
  device->clearCalls();
  const uint32_t generation = device->getGeneration();
  tStatus status;
  download(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(manager().getOwnStatus().getCode(), 0);

  // 24,426,256 bytes as whole 4096-byte pages: 6,107,136 words, all of them taken.
  const board::CpldLoad load = board->cpld().lastLoad();
  EXPECT_EQ(load.announcedWords, 6107136u);
  EXPECT_EQ(load.receivedWords, 6107136u);
  EXPECT_TRUE(load.wellFormed()) << load.problem;
  EXPECT_EQ(board->reload().reloads(), 1u);
  // The FPGA now reports the image's version pair, and the board object saw it.
  tStatus read;
  EXPECT_EQ(coreRequired->version.readRegister(read), 0x20081713u);
  EXPECT_EQ(coreRequired->oldestCompatibleVersion.readRegister(read), 0x16042718u);
  EXPECT_EQ(manager().getBarAccessor()->read32(4, read), 0x20081713u);
  EXPECT_EQ(read.getCode(), 0);
  // The device's hooks around it, in order; the generation rose once.
  const std::vector<std::string> expected = {"checkDriverStatus 2", "prepareForFpgaProgramming",
                                             "updateOverallStatus", "restoreAfterFpgaProgramming"};
  EXPECT_EQ(device->calls(), expected);
  EXPECT_EQ(device->getGeneration(), generation + 1);
  // The bridge is configured again and the interrupts are back, shutdown source included.
  EXPECT_EQ(board->reload().bridgeRegister(0x100), 0x40092u);
  EXPECT_TRUE(board->bridge().outputEnabled() || board->bridge().sourceEnables() != 0);
  EXPECT_EQ(device->getShutdownInterruptThread().getHandler(), &manager().getBoardShutdownHandler());
  EXPECT_EQ(kalsim::dma::livePageLists(), 0u);
}

TEST_F(DownloadTest, TheStepsOfAProgrammingInOrder) {
  buildInitialized();
  board->bridge().clearInterruptControlWrites();
  const size_t before = board->cpld().outputWrites().size();
  tStatus status;
  download(status);
  ASSERT_EQ(status.getCode(), 0);
  // CPLD: 0x01 around the load control, 0x03 to reconfigure, then the start-up of initialize.
  const std::vector<uint32_t> words = board->cpld().outputWrites();
  ASSERT_GE(words.size(), before + 5);
  EXPECT_EQ(words[before] >> 16 & 0xFF, 0x01u);
  EXPECT_EQ(words[before + 1] >> 16 & 0xFF, 0x01u);
  EXPECT_EQ(words[before + 2] >> 16 & 0xFF, 0x03u);
  EXPECT_EQ(words[before + 3], 0x00FFFFFFu);
  EXPECT_EQ(words[before + 4], 0x00AAAAAAu);
  // The interrupts went off before the reload (the uninitialize's empty enable word) and came back
  // with the FPGA (for the peer-to-peer endpoints), DMA and shutdown sources (the interrupt
  // routine's mask and acknowledge words aside).
  std::vector<uint32_t> enables;
  for (uint32_t word : board->bridge().interruptControlWrites()) {
    if (word != 0x40000000u && word != 0x80000000u) enables.push_back(word);
  }
  ASSERT_GE(enables.size(), 2u);
  EXPECT_EQ(enables.front(), 0x54000500u);
  EXPECT_EQ(enables.back(), 0x94000A00u);
  // The health-monitor control enables both shutdown sources again.
  EXPECT_EQ(healthControl->shutdownInterruptControl.getRegister(), 3u);
  uint32_t written = 0;
  std::memcpy(&written, board->pci().bar0() + 0x10000 + 0x2510C, sizeof written);
  EXPECT_EQ(written, 3u);
}

// With a clean status, and with a warning the caller passed in, which the answer keeps only on a
// load that took.
class MarkerTest : public DownloadTest, public ::testing::WithParamInterface<int64_t> {
protected:
  tStatus callers() const {
    tStatus status;
    if (GetParam() != 0) status.setCode(GetParam(), "test", __FILE__, __LINE__);
    return status;
  }
};

TEST_P(MarkerTest, AMarkerThatSurvivesMeansNoReload) {
  buildInitialized();
  board->reload().setKeepsScratch(true);
  tStatus status = callers();
  download(status);
  EXPECT_EQ(status.getCode(), -52018);
  // The image of before still runs: the own status stays clean and the next download loads.
  EXPECT_EQ(manager().getOwnStatus().getCode(), 0);
  board->reload().setKeepsScratch(false);
  const uint64_t loads = board->cpld().loadsStarted();
  tStatus next = callers();
  download(next);
  EXPECT_EQ(next.getCode(), GetParam());
  EXPECT_EQ(manager().getOwnStatus().getCode(), 0);
  EXPECT_EQ(board->cpld().loadsStarted(), loads + 1);
}

INSTANTIATE_TEST_SUITE_P(CallersStatus, MarkerTest, ::testing::Values(int64_t{0}, int64_t{34816}));

// A warning the device holds reaches the programming's own status through the readiness check.
TEST_F(DownloadTest, AMarkerThatSurvivesBehindADeviceWarningMeansNoReload) {
  buildInitialized();
  device->basecardStatus.setCode(34816, "test", "test", 1);
  board->reload().setKeepsScratch(true);
  tStatus status;
  download(status);
  EXPECT_EQ(status.getCode(), -52018);
  EXPECT_EQ(manager().getOwnStatus().getCode(), 0);
}

TEST_F(DownloadTest, ADeviceThatNeverReturnsIsFatalWithoutRestore) {
  buildInitialized();
  board->reload().setNeverReturns(true);
  kalsim::log::clear();
  device->clearCalls();
  const size_t before = board->cpld().outputWrites().size();
  tStatus status;
  download(status);
  EXPECT_EQ(status.getCode(), -52018);
  EXPECT_NE(kalsim::log::text().find("DPR Failed to bring back the FPGA. Device is now unrecoverable."),
            std::string::npos);
  const std::vector<std::string> calls = device->calls();
  EXPECT_TRUE(contains(calls, "recordFatalStatus"));
  EXPECT_FALSE(contains(calls, "restoreAfterFpgaProgramming"));
  EXPECT_EQ(device->fatalStatus.getCode(), -52018);
  EXPECT_EQ(device->getErrorCode(), -52018);
  // No initialize afterwards: the last CPLD word is the reconfiguration.
  const std::vector<uint32_t> words = board->cpld().outputWrites();
  ASSERT_EQ(words.size(), before + 3);
  EXPECT_EQ(words.back() >> 16 & 0xFF, 0x03u);
}

TEST_F(DownloadTest, AnFpgaThatComesBackWithAnotherBridgeIdentityFails) {
  buildInitialized();
  board->reload().setWrongIdentity(true);
  tStatus status;
  download(status);
  // The reconfiguration of the bridge finds the identity first.
  EXPECT_EQ(status.getCode(), -63150);
  EXPECT_EQ(manager().getOwnStatus().getCode(), -63150);
  EXPECT_EQ(board->reload().reloads(), 1u);
  EXPECT_TRUE(contains(device->calls(), "restoreAfterFpgaProgramming"));
}

TEST_F(DownloadTest, ABlockThatDoesNotDecodeToItsSizeReachesNothing) {
  buildInitialized();
  const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
  const struct {
    const char* name;
    uint32_t compressedSize;
    uint32_t decodedSize;
  } cases[] = {
      {"a block cut short", image.compressedSize - 100, image.decodedSize},
      {"a decoded size too small for the block", image.compressedSize, image.decodedSize - 4096},
      {"a decoded size larger than the block gives", image.compressedSize, image.decodedSize + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    manager().downloadBitstream_lz4(image.data, c.compressedSize, c.decodedSize, status);
    EXPECT_EQ(status.getCode(), -52003);
    EXPECT_EQ(board->cpld().loadsStarted(), 0u);
    EXPECT_EQ(kalsim::dma::livePageLists(), 0u);
    EXPECT_EQ(manager().getOwnStatus().getCode(), 0);
  }
  EXPECT_EQ(scratch(*board), 0u); // no marker either
}

TEST_F(DownloadTest, WhatFollowsTheImageInItsLastPageIsZero) {
  buildInitialized();
  kalsim::dma::setFreshPageFill(0xA5); // pages as a kernel hands them out: old contents
  tStatus status;
  download(status);
  EXPECT_EQ(status.getCode(), 0);
  const board::CpldLoad load = board->cpld().lastLoad();
  EXPECT_EQ(load.wordsAfterDesync, 16u + 572u); // the closing no-ops, then the rest of the page
  EXPECT_EQ(load.nonZeroAfterDesync, 0u);
}

TEST_F(DownloadTest, RefusalsBeforeTheLoad) {
  const struct {
    const char* name;
    bool wrongBridge;
    int64_t basecardStatus;
    int64_t code;
    bool markerWritten;
  } cases[] = {
      {"the bridge identity is wrong", true, 0, -1074098124, true},
      {"the basecard stage is not ready", false, -52010, -52010, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tearDown();
    board.reset();
    buildInitialized();
    if (c.wrongBridge) board->reload().setBridgeIdentity(0xC0107AD1);
    if (c.basecardStatus != 0) device->basecardStatus.setCode(c.basecardStatus, "test", "test", 1);
    tStatus status;
    download(status);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_EQ(board->cpld().loadsStarted(), 0u);
    EXPECT_EQ(scratch(*board), c.markerWritten ? 1u : 0u);
    EXPECT_FALSE(contains(device->calls(), "prepareForFpgaProgramming"));
  }
}

// ---- initialize ----------------------------------------------------------------------------------

TEST_F(ProgrammingTest, InitializeChecksTheFpgaVersionsAroundEachBoundary) {
  const struct {
    const char* name;
    uint32_t version, oldest;
    uint32_t cpldOldest;
    int64_t code;
  } cases[] = {
      {"the board's power-on pair", 0x20081713, 0x14070816, 0x14080615, 0},
      {"one below the oldest the driver supports", 0x16042717, 0x14000000, 0x14080615, -1074100462},
      {"the oldest the driver supports", 0x16042718, 0x14000000, 0x14080615, 0},
      {"the FPGA needs a newer driver", 0x20081714, 0x20081714, 0x14080615, -1074100461},
      {"an FPGA pair out of order", 0x17000000, 0x17000001, 0x14080615, -52018},
      {"the CPLD needs a newer FPGA", 0x20081713, 0x14070816, 0x20081714, -1074098139},
      {"the CPLD's oldest is the FPGA itself", 0x20081713, 0x14070816, 0x20081713, 0},
  };
  // A warning the caller passed in stays the caller's: it skips no check and stays out of the own
  // status.
  for (const int64_t callers : {int64_t{0}, int64_t{34816}})
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(callers);
    tearDown();
    board.reset();
    board::BoardConfig config;
    config.endpointIdentities[kCoreBaseband].version = c.version;
    config.endpointIdentities[kCoreBaseband].oldestCompatibleVersion = c.oldest;
    config.cpld.oldestCompatibleVersion = c.cpldOldest;
    build(config);
    tStatus status;
    if (callers != 0) status.setCode(callers, "test", __FILE__, __LINE__);
    manager().initialize(status);
    EXPECT_EQ(status.getCode(), callers);
    EXPECT_EQ(manager().getOwnStatus().getCode(), c.code);
    // The interrupts are enabled whatever the versions said.
    EXPECT_EQ(device->getShutdownInterruptThread().getHandler(), &manager().getBoardShutdownHandler());
    EXPECT_TRUE(contains(device->calls(), "updateOverallStatus"));
  }
}

TEST_F(ProgrammingTest, AnFpgaTooOldBlocksTheNextDownloadWithoutAllocating) {
  board::BoardConfig config;
  config.endpointIdentities[kCoreBaseband].version = 0x16042717;
  build(config);
  tStatus status;
  manager().initialize(status);
  ASSERT_EQ(manager().getOwnStatus().getCode(), -1074100462);
  kalsim::faults::clear(kalsim::FaultPoint::PageList);
  const wqtvyr::BuiltInFpgaImage image = wqtvyr::getBuiltInFpgaImage();
  tStatus download;
  manager().downloadBitstream_lz4(image.data, image.compressedSize, image.decodedSize, download);
  EXPECT_EQ(download.getCode(), -1074100462);
  EXPECT_EQ(kalsim::faults::calls(kalsim::FaultPoint::PageList), 0u);
  EXPECT_EQ(board->cpld().loadsStarted(), 0u);
}

TEST_F(ProgrammingTest, InitializeOnAnErrorChangesNothing) {
  build();
  tStatus failed;
  failed.setCode(-5, "test", "test", 1);
  manager().initialize(failed);
  EXPECT_EQ(failed.getCode(), -5);
  EXPECT_EQ(manager().getOwnStatus().getCode(), 0);
  EXPECT_TRUE(board->cpld().outputWrites().empty());
  EXPECT_EQ(board->reload().bridgeRegister(0x100), 0u);
  EXPECT_TRUE(device->calls().empty());
}

TEST_F(ProgrammingTest, ABridgeThatIsNotReadyFailsInitializeAndTheOwnStatus) {
  build();
  board->reload().setBridgeState(3);
  // The board's ready timeout is 30 s: a coarser clock gets there in fewer reads.
  kalsim::clock::setReadStepNs(100000);
  tStatus status;
  manager().initialize(status);
  EXPECT_EQ(status.getCode(), -63150);
  EXPECT_EQ(manager().getOwnStatus().getCode(), -63150);
}

} // namespace
} // namespace qxtest
