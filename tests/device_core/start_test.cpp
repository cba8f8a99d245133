// The staged start on the simulated board through all four stages, each stage's faults, the stop,
// reset, recovery from an FPGA shutdown and the power transitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "engine_control/instruction_framework_resources.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "request_interface/interfaces.h"
#include "routing_reservation/routing/reference_fpga.h"
#include "support/activity_listener.h"
#include "support/eventually.h"
#include "support/personality_request.h"
#include "support/platform_fixture.h"

namespace {

using nQX9713K000::tDeviceRfVyr;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using tStatus = nQXAPALS100::tStatus;
namespace ops = nQX9713K000::nRequests;

class StartTest : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    heapBeforeLoad = kalsim::heap::outstandingBlocks();
    ASSERT_EQ(shell.load(), 0);
  }
  void TearDown() override {
    remove();
    shell.unload();
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), heapBeforeLoad);
    VirtualTimeTest::TearDown();
  }

  int32_t add(const board::BoardConfig& config = board::BoardConfig{}) {
    board = std::make_unique<board::Board>(config);
    function = board->pci().attach();
    const uint64_t before = kalsim::clock::nowNs();
    const int32_t result = kalsim::bus::insertPciFunction(function);
    startNs = kalsim::clock::nowNs() - before;
    device = static_cast<tDeviceRfVyr*>(kalsim::bus::deviceOf(function));
    return result;
  }
  void remove() {
    if (!board) return;
    if (device != nullptr) kalsim::bus::removePciFunction(function);
    device = nullptr;
    board->pci().detach();
    board.reset();
  }

  // The response status of a request on a user file.
  template <class Op>
  int32_t send(kalsim::user::File& file, typename Op::Request request) {
    typename Op::Response response{};
    EXPECT_EQ(file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize), 0);
    return response.status;
  }

  // The statuses a level merges, as a request of that level sees them.
  int64_t level(uint32_t which) {
    tStatus status;
    device->checkDriverStatus(which, status);
    return status.getCode();
  }

  // A reset clears a held shutdown: clean statuses and the engine objects back.
  void expectResetClearsTheShutdown() {
    tStatus status;
    device->resetDevice(status);
    EXPECT_EQ(status.getCode(), 0);
    EXPECT_EQ(device->getDeviceErrorCode(), 0);
    EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), 0);
    EXPECT_EQ(device->getOverallStatus().getCode(), 0);
    EXPECT_NE(device->getInstructionFrameworkResources(), nullptr);
  }

  uint32_t terminals() {
    auto* resources = device->getRoutingResourcesManager()->getRoutingResources();
    return resources != nullptr ? resources->getTopInfo().terminalCount : 0;
  }
  uint32_t edges() {
    auto* resources = device->getRoutingResourcesManager()->getRoutingResources();
    return resources != nullptr ? resources->getTopInfo().edgeCount : 0;
  }

  kalsim::ModuleShell shell;
  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  tDeviceRfVyr* device = nullptr;
  uint64_t heapBeforeLoad = 0;
  uint64_t startNs = 0;
};

TEST_F(StartTest, AHealthyBoardStartsThroughAllFourStages) {
  ASSERT_EQ(add(), 0);
  EXPECT_EQ(device->getHardwareStatus().getCode(), 0);
  EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
  EXPECT_EQ(device->getIqDaughterCardStatus().getCode(), 0);
  EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), 0);
  EXPECT_EQ(device->getOverallStatus().getCode(), 0);
  EXPECT_EQ(device->getStartCount(), 1u);
  EXPECT_EQ(device->getGeneration(), 2u);
  EXPECT_TRUE(device->areIqDaughterCardsPresent());

  // The built-in image once: 24,426,256 bytes as 6,107,136 words.
  const board::CpldLoad load = board->cpld().lastLoad();
  EXPECT_EQ(load.announcedWords, 6107136u);
  EXPECT_EQ(load.receivedWords, 6107136u);
  EXPECT_EQ(board->reload().reloads(), 1u);

  // The engine objects of the loaded FPGA and the board's topography.
  EXPECT_NE(device->getInstructionFrameworkResources(), nullptr);
  EXPECT_NE(device->getSnoopingManager(), nullptr);
  EXPECT_EQ(terminals(), 311u);
  EXPECT_EQ(edges(), 6816u);

  // Each IQ CPLD's reset pulsed once, and the calibration card's LMK04828 reset once.
  for (board::IqCard card : {board::IqCard::Input, board::IqCard::ExternalCalibration, board::IqCard::Output,
                             board::IqCard::Calibration}) {
    EXPECT_EQ(board->iqCards().cpldResets(card), 1u);
  }
  EXPECT_EQ(board->iqCards().lmkResetPulses(), 1u);
  // The memories were ready at once: no reset pulse on the private endpoint's register 0x30.
  EXPECT_TRUE(board->startRegisters().shutdownRegisterWrites().empty());
  EXPECT_EQ(device->getBasecardStrapRevision(), 1u);
  EXPECT_EQ(device->getIqDaughterCardStrapRevision(), 0u);

  // The DSP defaults on the loaded FPGA: the frequency shift exactly, both rate words, and the
  // generation equalizer's four banks of 32 taps holding the default filter.
  auto* engines = device->getInstructionFrameworkResources();
  ASSERT_NE(engines, nullptr);
  const uint8_t acquisition = engines->getAcquisitionSubsystem();
  const uint8_t generation = engines->getGenerationSubsystem();
  board::fpga::InstructionEngine& engine = board->fpga().engine();
  EXPECT_EQ(engine.peek(acquisition, 0x10C0), 0x199999999999u);
  EXPECT_EQ(engine.peek(acquisition, 0x1003), 0x22DD7A99FBu);
  EXPECT_EQ(engine.peek(generation, 0x1103), 0x14C985F06F6Au);
  constexpr int32_t kCoefficients[128] = {
      -1,    3,     -3,     -3,    -6,    -12,   -10,   24,     23,    -32,   8518,  -19311, 17608, -11599, 1291,  129098,
      1256,  -11636, 17602, -19306, 8643, -84,   -79,   60,     62,    -53,   -25,   58,     -44,   16,     -2,    0,
      -50,   226,   -371,   240,   -17,   -782,  1698,  -85,    -1655, -95,   8924,  -18110, 17813, -12063, 855,   127085,
      1458,  -10289, 18132, -19770, 8253, -2416, 1409,  3517,   -4043, 1059,  668,   -1153,  1010,  -448,   80,    0,
      10,    -43,   44,     52,    -114,  205,   -347,  -369,   833,   454,   21,    -1880,  780,   -925,   -1957, 586,
      2502,  376,   -2056,  1568,  -331,  2147,  -662,  -3099,  2816,  -564,  -543,  887,    -714,  284,    -45,   0,
      -3,    13,    -24,    18,    14,    -42,   -11,   67,     22,    -72,   424,   -1212,  1140,  -942,   -2908, -19,
      2881,  942,   -1077,  1244,  -353,  -120,  -78,   99,     61,    -79,   -22,   77,     -62,   26,     -4,    0};
  std::vector<std::vector<uint64_t>> runs(4);
  for (size_t i = 0; i < 128; ++i) runs[i / 32].push_back(static_cast<uint32_t>(kCoefficients[i]) & 0x3FFFFu);
  board::fpga::EqualizerModel* equalizer = board->fpga().dspBlocks().equalizer(generation, 0x1080);
  ASSERT_NE(equalizer, nullptr);
  EXPECT_EQ(equalizer->loads(), 1u);
  std::vector<std::vector<uint64_t>> banks;
  for (const auto& [number, words] : equalizer->banks()) {
    banks.emplace_back();
    for (uint64_t word : words) banks.back().push_back(word & 0x3FFFFu);
  }
  std::sort(banks.begin(), banks.end());
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(banks, runs);
}

// The hub's FIFO register accessor replaced, then dropped, behind the device's back while the
// collection's maps hold it: the maps go along each time, and the stop reads them safely.
TEST_F(StartTest, AnAccessorReplacedWhileTheMapsHoldItTakesTheMapsAlong) {
  ASSERT_EQ(add(), 0);
  nQX9713K000::IoAccessors& hub = *device->getIoAccessors();
  nQX9713K000::RegisterMapCollection& maps = *device->getRegisterMapCollection();
  auto& endpoint = *maps.getCoreBasebandEndpoint();
  auto* const first = hub.getIFifoRegisterAccessor();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(endpoint.getAccessor(), first);
  tStatus status;
  const uint32_t version = endpoint.endpointRequired.version.readRegister(status);
  ASSERT_EQ(status.getCode(), 0);

  hub.createIFifoRegisterAccessor(status);
  ASSERT_NE(hub.getIFifoRegisterAccessor(), nullptr);
  EXPECT_EQ(endpoint.getAccessor(), hub.getIFifoRegisterAccessor());
  EXPECT_EQ(maps.getIqIn0CpldRegMap()->getAccessor(), hub.getIFifoRegisterAccessor());
  EXPECT_EQ(endpoint.endpointRequired.version.readRegister(status), version);

  hub.destroyInstructionTargets();
  EXPECT_EQ(endpoint.getAccessor(), &maps.getReadRequestAccessor(maps.kGroupCoreBaseband));
  EXPECT_EQ(maps.getIqIn0CpldRegMap()->getAccessor(), &maps.getReadRequestAccessor(maps.kGroupRxDc));
  EXPECT_EQ(endpoint.endpointRequired.version.readRegister(status), version);
  EXPECT_EQ(status.getCode(), 0);
  // The stop (at the end of the test) reads the FPGA's revision through these maps.
}

// The IQ cards are powered up at the IQ stage and again after the image load: every step of each
// card's power-up sequence reaches the board twice in a start, and once more with each reprogramming.
TEST_F(StartTest, TheIqCardsArePoweredUpTwicePerStart) {
  struct PowerRegister {
    const char* name;
    uint32_t busAddress;
    uint64_t writesPerPowerUp;
  };
  // (The output card's clocking power control is left out: the single-ended multimeter's reset
  // switches that rail on as well.)
  const PowerRegister registers[] = {
      {"output switching power", 0x200A8, 4},
      {"output main power", 0x200A4, 6},
      {"input switching power", 0x1C0A8, 2},
      {"input main power", 0x1C0A4, 6},
  };
  const auto check = [&](uint64_t powerUps) {
    kalsim::activity::notify();
    for (const PowerRegister& r : registers) {
      EXPECT_EQ(board->writeCounts().at(r.busAddress), r.writesPerPowerUp * powerUps) << r.name;
    }
  };
  ASSERT_EQ(add(), 0);
  check(2);
  tStatus status;
  device->resetDevice(status);
  ASSERT_EQ(status.getCode(), 0);
  check(3);
}

// One table of faults: the stage that keeps the code, the stages after it, and the device running.
struct StageFault {
  const char* name;
  std::function<void(board::BoardConfig&)> spoil;
  int64_t basecard;
  int64_t iq;
  int64_t instrumentFpga;
  bool downloaded;
};

using Config = board::BoardConfig;

std::function<void(Config&)> controlCpld(uint32_t version, uint32_t oldest) {
  return [=](Config& c) {
    c.controlCpldIdentity.version = version;
    c.controlCpldIdentity.oldestCompatibleVersion = oldest;
  };
}
std::function<void(Config&)> iqCpld(uint32_t version, uint32_t oldest) {
  return [=](Config& c) {
    c.iqCards.cpldVersion = version;
    c.iqCards.cpldOldestCompatibleVersion = oldest;
  };
}
std::function<void(Config&)> revisions(uint8_t board, uint8_t oldestDriver) {
  return [=](Config& c) {
    c.capabilityRecord.moduleRevision = board;
    c.capabilityRecord.oldestCompatibleDriverRevision = oldestDriver;
  };
}
std::function<void(Config&)> coreBaseband(uint32_t version, uint32_t oldest) {
  return [=](Config& c) {
    c.endpointIdentities[1].version = version;
    c.endpointIdentities[1].oldestCompatibleVersion = oldest;
  };
}

const StageFault kStageFaults[] = {
    {"basecard scratch", [](Config& c) { c.start.basecardScratchFault = true; }, -52024, -52024, -52024, false},
    {"IQ scratch", [](Config& c) { c.iqCards.inputScratchFault = true; }, 0, -52024, 0, true},
    // The basecard CPLD against 0x16060116 / 0x15112312.
    {"basecard CPLD at the oldest the driver takes", controlCpld(0x15112312, 0x15112312), 0, 0, 0, true},
    {"basecard CPLD version below its oldest", controlCpld(0x15112311, 0x15112312), -52018, -52018, -52018, false},
    {"basecard CPLD oldest above the driver's", controlCpld(0x16060117, 0x16060117), -1074098139, -1074098139,
     -1074098139, false},
    {"basecard CPLD oldest at the driver's", controlCpld(0x16060116, 0x16060116), 0, 0, 0, true},
    {"basecard CPLD too old", controlCpld(0x15112311, 0x15112311), -1074098141, -1074098141, -1074098141, false},
    // The IQ CPLDs against 0x17033115 / 0x12072712.
    {"IQ CPLD version below its oldest", iqCpld(0x12072712, 0x12072713), 0, -52018, 0, true},
    {"IQ CPLD oldest above the driver's", iqCpld(0x17033116, 0x17033116), 0, -1074098139, 0, true},
    {"IQ CPLD oldest at the driver's", iqCpld(0x17033115, 0x17033115), 0, 0, 0, true},
    {"IQ CPLD too old", iqCpld(0x12072711, 0x12072711), 0, -1074098141, 0, true},
    {"IQ CPLD at the oldest the driver takes", iqCpld(0x12072712, 0x12072712), 0, 0, 0, true},
    {"basecard strap", [](Config& c) { c.start.basecardStrap = 2; }, -1074097903, -1074097903, -1074097903, false},
    {"IQ strap", [](Config& c) { c.iqCards.inputSignalPathStatus = 1; }, 0, -1074097903, 0, true},
    {"core baseband at the refused revision", coreBaseband(0x16042717, 0x14070816), -1074100462, -1074100462,
     -1074100462, false},
    {"core baseband above the refused revision", coreBaseband(0x16042718, 0x14070816), 0, 0, 0, true},
    {"core baseband needs a newer driver", coreBaseband(0x20081714, 0x20081714), -1074100461, -1074100461,
     -1074100461, false},
    // The driver's revision 13 and oldest compatible revision 1 against the board's.
    {"board below its oldest driver revision", revisions(2, 3), -52018, -52018, -52018, false},
    {"driver below the board's oldest", revisions(14, 14), -1074098131, -1074098131, -1074098131, false},
    {"board revision 0", revisions(0, 0), -1074098132, -1074098132, -1074098132, false},
    {"board revision 13, oldest 13", revisions(13, 13), 0, 0, 0, true},
    {"download fails", [](Config& c) { c.cpld.neverDrains = true; }, 0, 0, -52018, false},
};

class StageFaultTest : public StartTest, public testing::WithParamInterface<size_t> {};

TEST_P(StageFaultTest, StaysInItsStage) {
  const StageFault& c = kStageFaults[GetParam()];
  SCOPED_TRACE(c.name);
  board::BoardConfig config;
  c.spoil(config);
  // A download that never drains polls to its 5 s deadline: 100 µs a clock read.
  if (config.cpld.neverDrains) kalsim::clock::setReadStepNs(100'000);
  ASSERT_EQ(add(config), 0);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->getState(), 1u);
  EXPECT_EQ(device->getHardwareStatus().getCode(), 0);
  EXPECT_EQ(device->getBasecardStatus().getCode(), c.basecard);
  EXPECT_EQ(device->getIqDaughterCardStatus().getCode(), c.iq);
  EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), c.instrumentFpga);
  EXPECT_EQ(board->reload().reloads(), c.downloaded ? 1u : 0u);
  // Requests are refused by level: level 1 always passes.
  EXPECT_EQ(level(1), 0);
  EXPECT_EQ(level(2), c.basecard);
  EXPECT_EQ(level(4), c.instrumentFpga);
}

INSTANTIATE_TEST_SUITE_P(Table, StageFaultTest, testing::Range<size_t>(0, std::size(kStageFaults)));

TEST_F(StartTest, WithoutIqCardsTheStartGoesOnWithTheTopography) {
  board::BoardConfig config;
  config.bringUp.links.absent[static_cast<size_t>(board::LinkedCpld::IqInput)] = true;
  config.bringUp.links.absent[static_cast<size_t>(board::LinkedCpld::IqOutput)] = true;
  ASSERT_EQ(add(config), 0);
  EXPECT_FALSE(device->areIqDaughterCardsPresent());
  EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
  EXPECT_EQ(device->getIqDaughterCardStatus().getCode(), -52024);
  EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), 0);
  EXPECT_EQ(terminals(), 311u);
  EXPECT_EQ(level(3), -52024);
  EXPECT_EQ(level(4), 0);
}

// Five attempts of about 5 s each, a reset pulse of the memories after each, and nothing programmed.
TEST_F(StartTest, ACoreBasebandThatNeverGetsReadyStopsBeforeTheDownload) {
  board::BoardConfig config;
  config.start.dram0Status = 0;
  ASSERT_EQ(add(config), 0);
  EXPECT_EQ(device->getBasecardStatus().getCode(), -52007);
  // The download was refused on that status, which the instrument-FPGA stage keeps.
  EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), -52007);
  EXPECT_EQ(level(4), -52007);
  EXPECT_EQ(board->reload().reloads(), 0u);
  // Five attempts of 5 s, beside the basecard bring-up's own waits.
  EXPECT_GE(startNs, 25000000000ull);
  EXPECT_LT(startNs, 30000000000ull);
  const auto writes = board->startRegisters().shutdownRegisterWrites();
  ASSERT_EQ(writes.size(), 10u);
  for (size_t i = 0; i < writes.size(); i += 2) {
    EXPECT_EQ(writes[i] & 0x3u, 0x1u);
    EXPECT_EQ(writes[i + 1] & 0x3u, 0x2u);
  }
}

// A count above 159,999,999 ends an attempt at once.
TEST_F(StartTest, AMemoryCountOutOfRangeEndsTheAttemptAtOnce) {
  board::BoardConfig config;
  config.start.dram1Status = 160000000;
  ASSERT_EQ(add(config), 0);
  EXPECT_EQ(device->getBasecardStatus().getCode(), -52007);
  EXPECT_LT(startNs, 5000000000ull);
  EXPECT_EQ(board->startRegisters().shutdownRegisterWrites().size(), 10u);
}

// The stop reprograms the FPGA from flash partition 4 unless the basecard stage failed.
TEST_F(StartTest, TheStopRestoresTheFlashImageOnlyAfterAGoodBasecardStage) {
  for (bool strapFault : {false, true}) {
    SCOPED_TRACE(strapFault);
    board::BoardConfig config;
    if (strapFault) config.start.basecardStrap = 9;
    ASSERT_EQ(add(config), 0);
    const uint64_t reloads = board->reload().reloads();
    tStatus status;
    ASSERT_TRUE(device->transitionTo(tEventDescriptor(), 0, 1, false, status));
    EXPECT_EQ(board->reload().reloads() - reloads, strapFault ? 0u : 1u);
    EXPECT_EQ(device->getBarMapping(), nullptr);
    EXPECT_EQ(device->getInstructionFrameworkResources(), nullptr);
    EXPECT_EQ(device->getRoutingResourcesManager()->getRoutingResources(), nullptr);
    EXPECT_EQ(kalsim::pci::liveKernelMappings(), 0u);
    // And the board starts again.
    ASSERT_TRUE(device->transitionTo(tEventDescriptor(), 1, 0, false, status));
    EXPECT_EQ(device->getBasecardStatus().getCode(), strapFault ? -1074097903 : 0);
    remove();
  }
}

TEST_F(StartTest, AResetDownloadsTheImageAgainAndInvalidatesTheOldSessions) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File instrument;
  ASSERT_EQ(instrument.open("qx9713k_qx9713k"), 0);
  kalsim::user::File fpga;
  ASSERT_EQ(fpga.open("qx9713k_atomicvyrddkwqt"), 0);
  auto& fpgaSession = *static_cast<wqtvyr::AtomicVyrSession*>(fpga.context());
  EXPECT_EQ(send<ops::rfplat_getModuleRev>(instrument, {0, 0}), 0);
  const auto* oldResources = device->getInstructionFrameworkResources();
  ASSERT_NE(oldResources, nullptr);

  tStatus status;
  device->resetDevice(status);
  EXPECT_EQ(status.getCode(), 0);
  // Twice for the reset, once for the load's prepare hook (generation only).
  EXPECT_EQ(device->getStartCount(), 3u);
  EXPECT_EQ(device->getGeneration(), 5u);
  EXPECT_EQ(board->reload().reloads(), 2u);
  EXPECT_EQ(device->getIOGate(), 2u);
  EXPECT_NE(device->getFpga(), nullptr);
  EXPECT_NE(device->getInstructionFrameworkResources(), nullptr);
  EXPECT_EQ(terminals(), 311u);
  EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), 0);

  EXPECT_EQ(send<ops::rfplat_getModuleRev>(instrument, {0, 0}), -1074097799);
  device->getInstrumentInterface().collection.applyDeviceErrorToSession(&fpgaSession);
  EXPECT_EQ(fpgaSession.getSession().getInvalidStatus(), -1074097799);
  fpga.close();
  instrument.close();
  // A fresh session works.
  kalsim::user::File fresh;
  ASSERT_EQ(fresh.open("qx9713k_qx9713k"), 0);
  EXPECT_EQ(send<ops::rfplat_getModuleRev>(fresh, {0, 0}), 0);
  fresh.close();
}

// A recorded fatal status: reset and recovery return it at once with only the counters moved.
TEST_F(StartTest, AHeldFatalStatusIsReturnedAtOnce) {
  ASSERT_EQ(add(), 0);
  tStatus fatal;
  fatal.setCode(-52018, "test", __FILE__, __LINE__);
  device->recordFatalStatus(fatal);
  const uint32_t starts = device->getStartCount();
  tStatus reset;
  device->resetDevice(reset);
  EXPECT_EQ(reset.getCode(), -52018);
  tStatus recovery;
  device->recoverFromFpgaShutdown(-63171, recovery);
  EXPECT_EQ(recovery.getCode(), -52018);
  EXPECT_EQ(device->getStartCount(), starts + 2);
  EXPECT_EQ(board->reload().reloads(), 1u);
  EXPECT_NE(device->getInstructionFrameworkResources(), nullptr);
}

// A shutdown with cause bit 4 or 0: the recovery reprograms the FPGA from flash; the code stays in
// deviceErrorCode and in the instrument-FPGA status, so requests of levels 2 to 4 and FPGA sessions
// report it and nothing reaches the released engine objects, until a reset clears it.
TEST_F(StartTest, AShutdownIsRecoveredAndReportedUntilAReset) {
  struct Case {
    uint32_t cause;
    int32_t code;
  };
  for (const Case& c : {Case{0x10, -63171}, Case{0x01, -63170}}) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(add(), 0);
    kalsim::user::File instrument;
    ASSERT_EQ(instrument.open("qx9713k_qx9713k"), 0);
    const uint32_t starts = device->getStartCount();
    board->reload().injectShutdown(c.cause);
    ASSERT_TRUE(qxtest::eventually([&] { return device->getStartCount() == starts + 2 && device->getIOGate() == 2; }));
    EXPECT_EQ(device->getDeviceErrorCode(), c.code);
    EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), c.code);
    EXPECT_EQ(device->getInstructionFrameworkResources(), nullptr);
    EXPECT_NE(device->getFpga(), nullptr);
    EXPECT_EQ(board->reload().interruptStatus(), 0u);
    EXPECT_EQ(level(1), 0);
    for (uint32_t which : {2u, 3u, 4u}) EXPECT_EQ(level(which), c.code) << which;
    // A new request through a fresh session (the old one is stale) and a fresh FPGA session.
    instrument.close();
    kalsim::user::File fresh;
    ASSERT_EQ(fresh.open("qx9713k_qx9713k"), 0);
    EXPECT_EQ(send<ops::rfplat_checkInitializationStatus>(fresh, {0, 0}), 0);
    kalsim::user::File fpga;
    ASSERT_EQ(fpga.open("qx9713k_atomicvyrddkwqt"), 0);
    EXPECT_EQ(static_cast<wqtvyr::AtomicVyrSession*>(fpga.context())->getSession().getInvalidStatus(), c.code);
    fpga.close();
    fresh.close();

    expectResetClearsTheShutdown();
    remove();
  }
}

// Power-down programs the stored image; power-up checks the cards again without a download.
TEST_F(StartTest, PowerDownAndUp) {
  ASSERT_EQ(add(), 0);
  const uint64_t reloads = board->reload().reloads();
  const uint64_t resets = board->iqCards().cpldResets(board::IqCard::Output);
  tStatus status;
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), 3, 2, false, status));
  EXPECT_EQ(board->reload().reloads(), reloads + 1);
  ASSERT_FALSE(board->reload().warmBoots().empty());
  EXPECT_TRUE(board->reload().warmBoots().back().imageFound);
  EXPECT_EQ(device->getStartCount(), 2u);
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), 1, 0, false, status));
  EXPECT_EQ(device->getStartCount(), 3u);
  EXPECT_EQ(board->reload().reloads(), reloads + 1);
  EXPECT_EQ(board->iqCards().cpldResets(board::IqCard::Output), resets + 1);
  EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
  EXPECT_EQ(device->getIqDaughterCardStatus().getCode(), 0);
}

// Quiesce detaches the sessions and keeps the topography; resume gives it back.
TEST_F(StartTest, QuiesceKeepsTheTopographyAndResumeGivesItBack) {
  ASSERT_EQ(add(), 0);
  auto* manager = device->getRoutingResourcesManager();
  auto* resources = manager->getRoutingResources();
  ASSERT_NE(resources, nullptr);
  EXPECT_TRUE(device->quiesce(tEventDescriptor(), 2, false));
  EXPECT_EQ(device->getIOGate(), 1u);
  EXPECT_EQ(manager->getRoutingResources(), nullptr);
  device->resumeIO(tEventDescriptor());
  EXPECT_EQ(device->getIOGate(), 2u);
  EXPECT_EQ(manager->getRoutingResources(), resources);
  EXPECT_TRUE(device->quiesce(tEventDescriptor(), 1, false));
  EXPECT_EQ(device->getIOGate(), 0u);
  device->resumeIO(tEventDescriptor());
}

} // namespace

namespace {

// A reset pauses the gate and waits for the outstanding requests; requests that arrive meanwhile
// wait without holding anything, and after the reopening they find their sessions stale. A waiting
// request that is interrupted gets -52025 and leaves nothing held.
TEST_F(StartTest, AResetWaitsOutTheRequestsAndTheWaitersFindTheirSessionsStale) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File waiting;
  ASSERT_EQ(waiting.open("qx9713k_qx9713k"), 0);
  kalsim::user::File interrupted;
  ASSERT_EQ(interrupted.open("qx9713k_qx9713k"), 0);
  // An outer request's reference keeps the reset draining.
  tStatus held;
  ASSERT_TRUE(device->acquireOperation(nullptr, held, nQX9713K000::nQXAPAL000::tDeviceCore::kWaitForever));
  std::atomic<bool> resetDone{false};
  tStatus resetStatus;
  std::thread resetter([&] {
    device->resetDevice(resetStatus);
    resetDone = true;
  });
  ASSERT_TRUE(qxtest::eventually([&] { return device->getIOGate() == 1u; }));

  std::atomic<nQXKAL100_tThread*> waiterThread{nullptr}, interruptedThread{nullptr};
  std::atomic<int32_t> waiterResult{1}, interruptedResult{1};
  std::thread waiter([&] {
    waiterThread = nQXKAL100_getThreadHandle();
    waiterResult = send<ops::rfplat_getModuleRev>(waiting, {0, 0});
  });
  std::thread victim([&] {
    interruptedThread = nQXKAL100_getThreadHandle();
    interruptedResult = send<ops::rfplat_getModuleRev>(interrupted, {0, 0});
  });
  ASSERT_TRUE(qxtest::eventually([&] { return waiterThread.load() != nullptr && interruptedThread.load() != nullptr; }));
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiterThread.load()));
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(interruptedThread.load()));
  ASSERT_TRUE(kalsim::threads::interrupt(interruptedThread.load()));
  victim.join();
  EXPECT_EQ(interruptedResult.load(), -52025);
  EXPECT_FALSE(resetDone.load());

  device->releaseOperation(nullptr);
  ASSERT_TRUE(qxtest::eventually([&] { return resetDone.load(); }));
  resetter.join();
  waiter.join();
  EXPECT_EQ(resetStatus.getCode(), 0);
  EXPECT_EQ(waiterResult.load(), -1074097799);
  EXPECT_EQ(device->getOperationCount(), 0u);
  EXPECT_EQ(device->getIOGate(), 2u);
  waiting.close();
  interrupted.close();
}

// An outer request on a thread that holds the ioctl mutex and a reference makes an FPGA-session
// request while a reset drains: the nested reference does not wait at the paused gate, the outer
// request finishes, and the reset goes on.
TEST_F(StartTest, ANestedFpgaSessionRequestDuringAResetDoesNotWait) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File fpga;
  ASSERT_EQ(fpga.open("qx9713k_atomicvyrddkwqt"), 0);
  std::atomic<bool> outerReady{false}, outerDone{false}, resetDone{false};
  std::atomic<int32_t> nested{1};
  std::thread outer([&] {
    device->getIoctlMutex().acquire();
    tStatus status;
    device->acquireOperation(nullptr, status, nQX9713K000::nQXAPAL000::tDeviceCore::kWaitForever);
    outerReady = true;
    qxtest::eventually([&] { return device->getIOGate() == 1u; });
    tStatus inner;
    auto& session = *static_cast<wqtvyr::AtomicVyrSession*>(fpga.context());
    device->getAtomicVyrInterface()->qxvyr_isSessionValid(tEventDescriptor(), session, inner);
    nested = static_cast<int32_t>(inner.getCode());
    device->releaseOperation(nullptr);
    device->getIoctlMutex().release();
    outerDone = true;
  });
  ASSERT_TRUE(qxtest::eventually([&] { return outerReady.load(); }));
  tStatus resetStatus;
  std::thread resetter([&] {
    device->resetDevice(resetStatus);
    resetDone = true;
  });
  ASSERT_TRUE(qxtest::eventually([&] { return outerDone.load() && resetDone.load(); }));
  outer.join();
  resetter.join();
  EXPECT_EQ(nested.load(), 0);
  EXPECT_EQ(resetStatus.getCode(), 0);
  fpga.close();
}

// A restore that stops early (here: the FPGA's bridge answers another identity after the load, so
// the board object hands the restore an error) leaves its error in the instrument-FPGA status, so
// level-4 requests report it rather than meet missing engine objects.
TEST_F(StartTest, ARestoreThatStopsEarlyKeepsItsErrorForLevelFour) {
  ASSERT_EQ(add(), 0);
  board->reload().setWrongIdentity(true);
  tStatus status;
  device->resetDevice(status);
  ASSERT_TRUE(status.isFatal());
  EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), status.getCode());
  EXPECT_EQ(device->getInstructionFrameworkResources(), nullptr);
  EXPECT_EQ(level(4), status.getCode());
  board->reload().setWrongIdentity(false);
}

} // namespace

namespace {

// A caller buffer over the test's own memory, as the request layer builds one.
struct CallerBuffer {
  CallerBuffer(void* data, uint64_t size)
      : user(tEventDescriptor(), reinterpret_cast<uint64_t>(data), size), wrapper(&user) {}
  nQX9713K000::nQXAPAL000::tUserBuffer user;
  qxark::APALUserBufferWrapper wrapper;
};

// A reprogramming takes every session's routes away: a programmed route is unprogrammed (its
// registers written back) before the FPGA goes, and the session keeps no route.
TEST_F(StartTest, AReprogrammingDestroysEveryRouteAndWritesTheRegistersBack) {
  ASSERT_EQ(add(), 0);
  board::fpga::RoutingMatrix* matrix = board->fpga().routingMatrix();
  ASSERT_NE(matrix, nullptr);
  kalsim::user::File instrument;
  ASSERT_EQ(instrument.open("qx9713k_qx9713k"), 0);
  qxark::RoutingSession& routing =
      static_cast<nQX9713K000::tDeviceRfVyrSession*>(instrument.context())->getRoutingSession();

  // 10 -> 232 -> 200 writes two routing registers.
  const qxark::RouteCalculationSeedBase seeds[] = {{10, 0, 0, {0, 0, 0}}};
  const uint32_t targets[] = {200};
  std::vector<qxark::RoutePossibilityBase> possibilities(64);
  CallerBuffer out(possibilities.data(), possibilities.size() * sizeof(qxark::RoutePossibilityBase));
  uint32_t count = static_cast<uint32_t>(possibilities.size());
  tStatus status;
  routing.calculateRoute(7, seeds, 1, targets, 1, 0, out.wrapper, count, status);
  ASSERT_EQ(status.getCode(), 0);
  ASSERT_GT(count, 0u);
  const uint32_t route = possibilities[0].routeID;
  std::map<uint32_t, uint32_t> original;
  for (uint32_t reg = 0; reg <= board::fpga::RoutingMatrix::kLastRegister; ++reg) original[reg] = matrix->value(reg);
  const size_t mark = matrix->writes().size();
  qxark::RouteConflict conflicts[4] = {};
  CallerBuffer conflictBuffer(conflicts, sizeof conflicts);
  uint32_t conflictCount = 4;
  routing.reserveRoute(route, conflictBuffer.wrapper, conflictCount, status);
  routing.programRoute(route, status);
  ASSERT_EQ(status.getCode(), 0);
  std::set<uint32_t> written;
  for (size_t i = mark; i < matrix->writes().size(); ++i) written.insert(matrix->writes()[i].reg);
  ASSERT_FALSE(written.empty());
  bool changed = false;
  for (uint32_t reg : written) changed = changed || matrix->value(reg) != original[reg];
  EXPECT_TRUE(changed);

  tStatus reset;
  device->resetDevice(reset);
  EXPECT_EQ(reset.getCode(), 0);
  // Every register the route wrote holds its value from before the route again.
  for (uint32_t reg : written) EXPECT_EQ(matrix->value(reg), original[reg]) << reg;
  // The session holds no route any more.
  uint32_t path[8] = {};
  CallerBuffer pathBuffer(path, sizeof path);
  uint32_t pathCount = 8;
  tStatus gone;
  routing.getRouteTerminalPath(route, pathBuffer.wrapper, pathCount, gone);
  EXPECT_TRUE(gone.isFatal());
  instrument.close();
}

// A routing session of an instrument file and its session's route 10 -> 200, reserved and programmed.
class RoutingFile {
public:
  RoutingFile() { EXPECT_EQ(file_.open("qx9713k_qx9713k"), 0); }
  ~RoutingFile() { close(); }
  void close() { file_.close(); }
  qxark::RoutingSession& routing() {
    return static_cast<nQX9713K000::tDeviceRfVyrSession*>(file_.context())->getRoutingSession();
  }
  // The route's status: its calculation's, or its reservation's and programming's.
  int64_t route() {
    const qxark::RouteCalculationSeedBase seeds[] = {{10, 0, 0, {0, 0, 0}}};
    const uint32_t targets[] = {200};
    std::vector<qxark::RoutePossibilityBase> possibilities(64);
    CallerBuffer out(possibilities.data(), possibilities.size() * sizeof(qxark::RoutePossibilityBase));
    uint32_t count = static_cast<uint32_t>(possibilities.size());
    tStatus status;
    routing().calculateRoute(7, seeds, 1, targets, 1, 0, out.wrapper, count, status);
    if (status.isFatal()) return status.getCode();
    if (count == 0) return 1;
    qxark::RouteConflict conflicts[4] = {};
    CallerBuffer conflictBuffer(conflicts, sizeof conflicts);
    uint32_t conflictCount = 4;
    routing().reserveRoute(possibilities[0].routeID, conflictBuffer.wrapper, conflictCount, status);
    routing().programRoute(possibilities[0].routeID, status);
    return status.getCode();
  }

private:
  kalsim::user::File file_;
};

// Quiesce takes every session's routes (the matrix written back) and keeps the topography; after the
// resume the same sessions route again. A session closed after the resume releases its route, one
// closed while quiesced has nothing left to release; either way a fresh session can take the same
// edges again, and nothing is left on the heap (the fixture checks).
TEST_F(StartTest, SessionsRouteAgainAfterAResume) {
  ASSERT_EQ(add(), 0);
  board::fpga::RoutingMatrix* matrix = board->fpga().routingMatrix();
  ASSERT_NE(matrix, nullptr);
  std::map<uint32_t, uint32_t> original;
  for (uint32_t reg = 0; reg <= board::fpga::RoutingMatrix::kLastRegister; ++reg) original[reg] = matrix->value(reg);
  const auto matrixAsBefore = [&] {
    for (const auto& [reg, value] : original) {
      if (matrix->value(reg) != value) return false;
    }
    return true;
  };
  auto* manager = device->getRoutingResourcesManager();
  auto* resources = manager->getRoutingResources();
  ASSERT_NE(resources, nullptr);

  for (bool closeWhileQuiesced : {false, true}) {
    SCOPED_TRACE(closeWhileQuiesced);
    {
      RoutingFile first;
      ASSERT_EQ(first.route(), 0);
      EXPECT_FALSE(matrixAsBefore());
      EXPECT_EQ(manager->sessionCount(), 1u);

      EXPECT_TRUE(device->quiesce(tEventDescriptor(), 2, false));
      EXPECT_TRUE(matrixAsBefore());
      EXPECT_TRUE(first.routing().getRouteIDs().empty());
      EXPECT_EQ(first.route(), -52020);
      EXPECT_EQ(manager->sessionCount(), 1u);
      if (closeWhileQuiesced) first.close();
      device->resumeIO(tEventDescriptor());
      EXPECT_EQ(manager->getRoutingResources(), resources);
      if (!closeWhileQuiesced) {
        // The same session, not reopened, routes again; its close gives the route back.
        ASSERT_EQ(first.route(), 0);
        EXPECT_FALSE(matrixAsBefore());
        EXPECT_EQ(first.routing().getRouteIDs().size(), 1u);
        first.close();
      }
    }
    EXPECT_EQ(manager->sessionCount(), 0u);
    EXPECT_TRUE(matrixAsBefore());
    RoutingFile fresh;
    EXPECT_EQ(fresh.route(), 0);
    fresh.close();
    EXPECT_TRUE(matrixAsBefore());
  }
}

} // namespace


namespace {

// Counts the platform activity (yields and sleeps) of one thread and raises an FPGA shutdown with
// cause bit 4 at its nth.
class ShutdownAtActivity {
public:
  ShutdownAtActivity(board::Board& board, uint64_t at) : board_(board), at_(at) {}
  ShutdownAtActivity(const ShutdownAtActivity&) = delete;
  ShutdownAtActivity& operator=(const ShutdownAtActivity&) = delete;

  void watch(nQXKAL100_tThread* thread) { thread_ = thread; }
  uint64_t seen() const { return seen_; }
  bool raised() const { return raised_; }

private:
  void onActivity() {
    if (thread_ == nullptr || nQXKAL100_getThreadHandle() != thread_) return;
    if (++seen_ == at_) {
      raised_ = true;
      board_.reload().injectShutdown(0x10);
    }
  }

  board::Board& board_;
  const uint64_t at_;
  std::atomic<nQXKAL100_tThread*> thread_{nullptr};
  std::atomic<uint64_t> seen_{0};
  std::atomic<bool> raised_{false};
  qxtest::ActivityListener listener_{[this] { onActivity(); }};
};

// FPGA shutdowns raised while a personality download runs, at a different point of the download in
// each round (from before the bitstream is streamed to the rebuild after the reload). The recovery
// waits for the download to give its reference back, so a shutdown whose cause the handler read is
// recovered once the download ended; one whose cause the download's reload wiped, or whose interrupt
// came while the sources were off, is lost. A second shutdown raised afterwards (with the download
// over, nothing can wipe it) brings every round to a recovered state: the shutdown code in
// deviceErrorCode and the instrument-FPGA status, levels 2 to 4 refused with it, the engine objects
// released and a new FPGA object there. A reset then clears it for the next round; nothing is left
// on the heap at the end (the fixture checks). Four tests of four rounds each, so that each stays
// short under the thread sanitizer.
class PersonalityDownloadShutdowns : public StartTest {
protected:
  void downloadRounds(int first, int last);
};

TEST_F(PersonalityDownloadShutdowns, Rounds0To3) { downloadRounds(0, 4); }
TEST_F(PersonalityDownloadShutdowns, Rounds4To7) { downloadRounds(4, 8); }
TEST_F(PersonalityDownloadShutdowns, Rounds8To11) { downloadRounds(8, 12); }
TEST_F(PersonalityDownloadShutdowns, Rounds12To15) { downloadRounds(12, 16); }

void PersonalityDownloadShutdowns::downloadRounds(int first, int last) {
  constexpr int kRounds = 16;
  // A download makes about 4,400 platform calls that announce activity on its thread.
  constexpr uint64_t kSpread = 4000;
  ASSERT_EQ(add(), 0);
  const qxtest::PersonalityRequest personality{qxtest::PersonalityDescription{}};
  ASSERT_FALSE(personality.bitfile.empty()) << personality.why;
  const ops::qxvyr_downloadToFpga::Request download{reinterpret_cast<uint64_t>(personality.bitfile.data()),
                                                    static_cast<uint32_t>(personality.bitfile.size()), 0};
  const auto settled = [&](uint32_t starts) {
    const uint32_t moved = device->getStartCount() - starts;
    return moved >= 2 && moved % 2 == 0 && device->getIOGate() == 2 && board->reload().interruptStatus() == 0 &&
           board->bridge().queuedWords() == 0;
  };
  for (int round = first; round < last; ++round) {
    SCOPED_TRACE(round);
    const uint32_t starts = device->getStartCount();
    const uint32_t generation = device->getGeneration();
    kalsim::user::File fpga;
    ASSERT_EQ(fpga.open("qx9713k_atomicvyrddkwqt"), 0);
    {
      ShutdownAtActivity shutdown(*board, 1 + static_cast<uint64_t>(round) * kSpread / kRounds + round % 3);
      std::thread downloader([&] {
        shutdown.watch(nQXKAL100_getThreadHandle());
        send<ops::qxvyr_downloadToFpga>(fpga, download);
      });
      downloader.join();
      EXPECT_TRUE(shutdown.raised());
    }
    // The download programmed the FPGA: the prepare hook moved the generation. (Its answer is not
    // checked: without a configured personality the signature check after the load refuses.)
    EXPECT_GE(device->getGeneration(), generation + 1);
    ASSERT_TRUE(board->bridge().waitUntilQuiet());
    board->reload().injectShutdown(0x10);
    ASSERT_TRUE(qxtest::eventually([&] { return settled(starts); }));
    EXPECT_EQ(device->getDeviceErrorCode(), -63171);
    EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), -63171);
    EXPECT_EQ(level(1), 0);
    for (uint32_t which : {2u, 3u, 4u}) EXPECT_EQ(level(which), -63171) << which;
    EXPECT_EQ(device->getInstructionFrameworkResources(), nullptr);
    EXPECT_NE(device->getFpga(), nullptr);
    EXPECT_EQ(device->getOperationCount(), 0u);
    fpga.close();

    expectResetClearsTheShutdown();
  }
}

} // namespace
