// The device object on the simulated board: add-device and removal with every failure on the way,
// the hardware stage, the readiness gating of requests, sessions across a stop and a start, and the
// board queries behind the platform requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "device_core/driver_callbacks.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "kalsim/bus.h"
#include "kalsim/kalsim.h"
#include "kalsim/pci.h"
#include "kalsim/user.h"
#include "register_access/listmode/session.h"
#include "request_interface/interfaces.h"
#include "readiness_probe.h"
#include "support/activity_listener.h"
#include "support/eventually.h"
#include "support/platform_fixture.h"

namespace {

using nQX9713K000::tDeviceRfVyr;
using nQX9713K000::tDeviceRfVyrSession;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tSession;
using tStatus = nQXAPALS100::tStatus;
namespace ops = nQX9713K000::nRequests;

constexpr int32_t kKernelMalformed = -51150;  // -52003 at the kernel boundary
constexpr int32_t kKernelMemoryFull = -51352; // -52000
constexpr const char* kInterfaceNames[] = {"qx9713k_qx9713k", "qx9713k_atomicvyrddkwqt",
                                           "nPXICOOLING_17_2_pxiCooling"};

class DeviceTest : public qxtest::VirtualTimeTest {
protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    heapBeforeLoad = kalsim::heap::outstandingBlocks();
    ASSERT_EQ(shell.load(), 0);
    heapLoaded = kalsim::heap::outstandingBlocks();
  }
  void TearDown() override {
    remove();
    shell.unload();
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), heapBeforeLoad);
    EXPECT_TRUE(kalsim::user::properties().empty());
    EXPECT_TRUE(kalsim::user::interfaces().empty());
    VirtualTimeTest::TearDown();
  }

  // Offers a board to the driver; the add-device callback's kernel code.
  int32_t add(const board::BoardConfig& config = board::BoardConfig{},
              const std::function<void(board::Board&)>& prepare = nullptr) {
    board = std::make_unique<board::Board>(config);
    if (prepare) prepare(*board);
    function = board->pci().attach();
    const int32_t result = kalsim::bus::insertPciFunction(function);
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

  // Rounds [first, last) of the forty shutdowns racing a stop (below).
  void shutdownsRacingAStop(int first, int last);

  void expectNothingLeft(uint64_t workers) {
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(kalsim::user::interfaces().empty());
    EXPECT_TRUE(kalsim::user::properties().empty());
    EXPECT_EQ(kalsim::bus::liveNodes(), 0u);
    EXPECT_EQ(kalsim::bus::workerThreads(), workers);
    EXPECT_EQ(kalsim::pci::liveKernelMappings(), 0u);
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), heapLoaded);
  }

  // A request on an interface through a user file; the response's status field.
  template <class Op>
  int32_t send(kalsim::user::File& file, typename Op::Request request, typename Op::Response& response) {
    std::memset(&response, 0xA5, sizeof response);
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    EXPECT_EQ(call, 0);
    return response.status;
  }

  kalsim::ModuleShell shell;
  std::unique_ptr<board::Board> board;
  kalsim::pci::Function* function = nullptr;
  tDeviceRfVyr* device = nullptr;
  uint64_t heapBeforeLoad = 0;
  uint64_t heapLoaded = 0;
};

std::string propertyText(const std::string& name) {
  const auto property = kalsim::user::findProperty(0, name);
  if (!property) return "<absent>";
  return std::string(reinterpret_cast<const char*>(property->value.data()));
}

uint32_t propertyWord(const std::string& name) {
  const auto property = kalsim::user::findProperty(0, name);
  uint32_t value = 0xDEADBEEF;
  if (property && property->value.size() == 4) std::memcpy(&value, property->value.data(), 4);
  return value;
}

TEST_F(DeviceTest, TheDefaultBoardIsAddedWithItsStatusesInterfacesAndProperties) {
  ASSERT_EQ(add(), 0);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->getHardwareStatus().getCode(), 0);
  EXPECT_EQ(device->getBasecardStatus().getCode(), 0);
  EXPECT_EQ(device->getIqDaughterCardStatus().getCode(), 0);
  EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), 0);
  EXPECT_EQ(device->getFatalStatus().getCode(), 0);
  // The start, and the FPGA load's prepare hook (generation only).
  EXPECT_EQ(device->getStartCount(), 1u);
  EXPECT_EQ(device->getGeneration(), 2u);
  EXPECT_EQ(device->getIOGate(), 2u);
  EXPECT_NE(device->getFlashPartitionManager(), nullptr);
  ASSERT_NE(device->getFpgaManager(), nullptr);
  EXPECT_EQ(device->getFpgaManager()->getOwnStatus().getCode(), 0);
  EXPECT_EQ(device->getOverallStatus().getCode(), 0);
  // The basecard stage replaced the short primitive manager with the full one.
  ASSERT_NE(device->getPrimitiveManager(), nullptr);
  EXPECT_NE(device->getPrimitiveManager()->getAdcPrimitive(), nullptr);
  EXPECT_NE(device->getPrimitiveManager()->settlingService(0), nullptr);
  EXPECT_EQ(nQX9713K000::IoctlCollection(device).getPrimitiveManager(), device->getPrimitiveManager());

  const auto interfaces = kalsim::user::interfaces();
  ASSERT_EQ(interfaces.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(interfaces[i].name, kInterfaceNames[i]);
    EXPECT_EQ(interfaces[i].index, i);
    EXPECT_TRUE(interfaces[i].addEventSent);
  }
  EXPECT_EQ(device->getDeviceInterfaces()[3], nullptr);
  // The bus properties with the link fields, then the seven device properties.
  uint32_t busProperties = 0;
  for (const kalsim::user::PropertyInfo& property : kalsim::user::properties()) busProperties += property.kind == 1;
  EXPECT_EQ(busProperties, 16u);

  // The board's serial number, slot 4 of chassis 1, the product's names and module revision 2.
  EXPECT_EQ(propertyText("serialNumber"), "01D2C3B4");
  EXPECT_EQ(propertyWord("pxiGeographicAddress"), 4u);
  EXPECT_EQ(propertyText("modelName"), "QX PXIe-9713");
  EXPECT_EQ(propertyText("vyrProductName"), "QX PXIe-9713");
  EXPECT_EQ(propertyText("vyrFpgaTargetClass"), "PXIe-9713");
  EXPECT_EQ(propertyWord("moduleRevision"), 2u);
  EXPECT_NE(propertyText("manufacturerName"), "<absent>");
  EXPECT_EQ(device->getAttributes().getCount(), 7u);
  EXPECT_EQ(device->getCapabilities().firmwareRevision, 0x1330C4B0u);
  // The factory flash's partition 4, the FPGA boot image.
  tStatus offset;
  EXPECT_EQ(device->getStoredImageOffset(offset), 0x00280000u);
  EXPECT_EQ(offset.getCode(), 0);
}

// Every way the add-device callback can fail leaves nothing behind: no interface, no child node,
// no heap block, no worker thread.
TEST_F(DeviceTest, AddDeviceFailures) {
  struct Case {
    const char* name;
    std::function<void(board::BoardConfig&)> configure;
    std::function<void()> arm;
    int32_t result;
  };
  const Case cases[] = {
      {"second interface registration refused", [](board::BoardConfig&) {},
       [] { kalsim::faults::failNth(kalsim::FaultPoint::InterfaceRegistration, 2); }, kKernelMemoryFull},
      {"child node refused", [](board::BoardConfig&) {},
       [] { kalsim::faults::failNth(kalsim::FaultPoint::NodeCreation, 1); }, kKernelMemoryFull},
      {"BAR 0 cannot be mapped", [](board::BoardConfig&) {},
       [] { kalsim::faults::failNth(kalsim::FaultPoint::PhysicalMapping, 1); }, kKernelMemoryFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board::BoardConfig config;
    c.configure(config);
    const uint64_t workers = kalsim::bus::workerThreads();
    c.arm();
    const int32_t result = add(config);
    kalsim::faults::clearAll();
    EXPECT_EQ(result, c.result);
    expectNothingLeft(workers);
    remove();
  }
}

// The add-device callback accepts the product's exact identity: the variant that differs in bit 2
// of the subsystem identity is refused like any other.
TEST_F(DeviceTest, OnlyTheProductsIdentityIsAdded) {
  const uint16_t subsystems[] = {0x7717, 0x7703, 0x1234};
  for (uint16_t subsystem : subsystems) {
    SCOPED_TRACE(subsystem);
    board::BoardConfig config;
    config.pci.subsystemId = subsystem;
    board = std::make_unique<board::Board>(config);
    function = board->pci().attach();
    const nQXKAL200_tPCIFunction description = kalsim::pci::describe(function);
    void* added = reinterpret_cast<void*>(1);
    EXPECT_EQ(nQX9713K000::createAndInitializeDevice(&description, &added), kKernelMalformed);
    EXPECT_EQ(added, nullptr);
    expectNothingLeft(kalsim::bus::workerThreads());
    remove();
  }
}

// Each allocation, mutex and spin lock of a successful add fails in turn: the add either completes
// or leaves nothing behind.
// The sweep visits every failure point when QX_FULL_SWEEP is set (by hand); otherwise the first
// points and then every stride-th, about a dozen starts per kind of resource.
class DeviceSweepTest : public DeviceTest, public testing::WithParamInterface<kalsim::FaultPoint> {};

uint64_t sweepStride(uint64_t calls) {
  if (std::getenv("QX_FULL_SWEEP") != nullptr) return 1;
  constexpr uint64_t kPointsPerRun = 12;
  return calls / kPointsPerRun + 1;
}

TEST_P(DeviceSweepTest, EachResourceFailingInTurn) {
  const kalsim::FaultPoint point = GetParam();
  const uint64_t workers = kalsim::bus::workerThreads();
  kalsim::faults::clear(point);
  ASSERT_EQ(add(), 0);
  const uint64_t calls = kalsim::faults::calls(point);
  remove();
  ASSERT_GT(calls, 1u);
  const uint64_t stride = sweepStride(calls);
  // The first points (the device object's own members) always, then the stride.
  for (uint64_t n = 1; n <= calls; n += n < 4 ? 1 : stride) {
    SCOPED_TRACE(n);
    kalsim::faults::failNth(point, n);
    const int32_t result = add();
    kalsim::faults::clearAll();
    if (result != 0) {
      // Most failures report -52000; a few members report a code of their own.
      EXPECT_LT(result, 0);
      expectNothingLeft(workers);
    } else {
      ASSERT_NE(device, nullptr);
      // A stage that met the failure keeps it; the steps whose errors are dropped leave a clean start.
      const int64_t overall = device->getOverallStatus().getCode();
      EXPECT_TRUE(overall == 0 || overall == -52000) << overall;
    }
    remove();
    EXPECT_EQ(kalsim::heap::outstandingBlocks(), heapLoaded);
  }
}

INSTANTIATE_TEST_SUITE_P(Points, DeviceSweepTest,
                         testing::Values(kalsim::FaultPoint::Allocation, kalsim::FaultPoint::MutexCreation,
                                         kalsim::FaultPoint::SpinLockCreation));

// Twenty cycles; QX_ADD_REMOVE_CYCLES sets another count (by hand: 1000).
TEST_F(DeviceTest, TwentyAddRemoveCyclesLeaveNothing) {
  const uint64_t workers = kalsim::bus::workerThreads();
  const char* text = std::getenv("QX_ADD_REMOVE_CYCLES");
  const int cycles = text != nullptr ? std::atoi(text) : 20;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    ASSERT_EQ(add(), 0);
    remove();
    expectNothingLeft(workers);
  }
}

TEST_F(DeviceTest, RefusedMsiUsesTheLegacyInterrupt) {
  board::BoardConfig config;
  config.pci.msiCapability = false;
  ASSERT_EQ(add(config), 0);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->getRecord().msi, 0u);
  EXPECT_EQ(device->getRecord().interruptNumber, 16u);
  EXPECT_EQ(device->getRecord().interruptKind, 6u);
}

// An FPGA at or below 0x170421FF gets the PCI Express fix-up when the board asks for it (bit 14 of
// configuration dword 0xC8): bits 12 to 14 become 011.
TEST_F(DeviceTest, PciExpressFixup) {
  struct Case {
    const char* name;
    uint32_t version;
    uint32_t dword;
    std::vector<uint32_t> writes;
  };
  const Case cases[] = {
      // The fix-up's writes, then the word the configuration-space restore after the FPGA load
      // writes back (the reloaded FPGA does not ask again).
      {"new FPGA", 0x17042200, 0x4000, {0x4000}},
      {"old FPGA, fix-up asked", 0x170421FF, 0xC4A5, {0xB4A5, 0xB4A5}},
      {"old FPGA, fix-up not asked", 0x16000000, 0x0A5, {0xA5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board::BoardConfig config;
    config.fpgaVersion = c.version;
    config.pci.fixupDword = c.dword;
    ASSERT_EQ(add(config), 0);
    std::vector<uint32_t> writes;
    for (const board::ConfigWrite& w : board->pci().deviceConfigWrites()) {
      if (w.offset == 0xC8) writes.push_back(w.value);
    }
    EXPECT_EQ(writes, c.writes);
    remove();
  }
}

// A start that fails after BAR 0 was mapped (the fix-up's configuration access) leaves it
// unmapped, and so does a stop after it.
TEST_F(DeviceTest, AFailedStartLeavesBarZeroUnmapped) {
  board::BoardConfig config;
  config.fpgaVersion = 0x17000000;
  config.pci.fixupDword = 0x4000;
  // A basecard error keeps the stop from reprogramming the FPGA from flash, so the next start meets
  // the same old FPGA.
  config.start.basecardStrap = 5;
  ASSERT_EQ(add(config), 0);
  tStatus status;
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), 2, 1, false, status));
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), 0, 1, false, status));
  EXPECT_EQ(kalsim::pci::liveKernelMappings(), 0u);
  kalsim::faults::failFrom(kalsim::FaultPoint::ConfigAccess, 1);
  device->transitionTo(tEventDescriptor(), 1, 0, false, status);
  kalsim::faults::clearAll();
  EXPECT_EQ(status.getCode(), -52008);
  EXPECT_EQ(device->getBarMapping(), nullptr);
  device->stopHardware(tEventDescriptor());
  EXPECT_EQ(device->getBarMapping(), nullptr);
  EXPECT_EQ(kalsim::pci::liveKernelMappings(), 0u);
}

TEST_F(DeviceTest, ReadinessByLevel) {
  ASSERT_EQ(add(), 0);
  struct Case {
    const char* name;
    int64_t hardware, basecard, iq, fpga, fatal;
    int32_t errorCode;
    uint32_t level;
    int64_t expected;
  };
  const Case cases[] = {
      {"all clean, shutdown code held: nothing merged", 0, 0, 0, 0, 0, -52033, 4, 0},
      {"all clean, unknown level: nothing merged", 0, 0, 0, 0, 0, 0, 5, 0},
      {"FPGA stage failed, level 0", 0, 0, 0, -52024, 0, 0, 0, 0},
      {"FPGA stage failed, level 1", 0, 0, 0, -52024, 0, 0, 1, 0},
      {"FPGA stage failed, level 2", 0, 0, 0, -52024, 0, 0, 2, 0},
      {"FPGA stage failed, level 3", 0, 0, 0, -52024, 0, 0, 3, 0},
      {"FPGA stage failed, level 4", 0, 0, 0, -52024, 0, 0, 4, -52024},
      {"FPGA and IQ stages failed, level 3", 0, 0, -52018, -52024, 0, 0, 3, -52018},
      {"hardware failed, level 1", -52000, -52000, -52000, -52000, 0, 0, 1, -52000},
      {"basecard failed, level 1", 0, -52010, -52010, -52010, 0, 0, 1, 0},
      {"basecard failed, level 2", 0, -52010, -52010, -52010, 0, 0, 2, -52010},
      {"fatal status, level 0", 0, 0, 0, 0, -52018, 0, 0, -52018},
      {"fatal status wins over a stage", 0, -52010, 0, 0, -52018, 0, 2, -52018},
      {"level 5 with a stage failed", 0, 0, 0, -52024, 0, 0, 5, -1074098126},
      {"device error code at level 2", 0, 0, 0, -52024, 0, -52033, 2, -52033},
      {"device error code not at level 1", 0, 0, 0, -52024, 0, -52033, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nQX9713K000::DeviceReadinessProbe::set(*device, c.hardware, c.basecard, c.iq, c.fpga, c.fatal, c.errorCode);
    tStatus status;
    device->checkDriverStatus(static_cast<nQX9713K000::DriverStatusLevel>(c.level), status);
    EXPECT_EQ(status.getCode(), c.expected);
    // An error already held is never replaced.
    tStatus held;
    held.setCode(-7, "test", __FILE__, __LINE__);
    device->checkDriverStatus(static_cast<nQX9713K000::DriverStatusLevel>(c.level), held);
    EXPECT_EQ(held.getCode(), -7);
  }
}

// The platform requests on the default board: levels 0 and 1 pass, level 4 and the initialisation
// status report the stages that are not built.
TEST_F(DeviceTest, PlatformRequestsOnTheDefaultBoard) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File file;
  ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);

  ops::rfplat_getSerialNumber::Response serial;
  EXPECT_EQ(send<ops::rfplat_getSerialNumber>(file, {}, serial), 0);
  EXPECT_EQ(serial.serialNumber, 0x01D2C3B4u);
  ops::rfplat_getSerialNumberPrefix::Response prefix;
  EXPECT_EQ(send<ops::rfplat_getSerialNumberPrefix>(file, {}, prefix), 0);
  EXPECT_EQ(prefix.prefix, 0u);

  struct Revision {
    uint32_t selector;
    int32_t status;
    uint32_t revision;
  };
  // The module revision, then the basecard and IQ straps as the stages read them.
  const Revision revisions[] = {{0, 0, 2}, {1, 0, 1}, {2, 0, 0}, {3, -52006, 0}};
  for (const Revision& r : revisions) {
    SCOPED_TRACE(r.selector);
    ops::rfplat_getModuleRev::Response response;
    EXPECT_EQ(send<ops::rfplat_getModuleRev>(file, {r.selector, 0}, response), r.status);
    EXPECT_EQ(response.revision, r.revision);
  }
  ops::rfplat_getFirmwareRev::Response firmware;
  EXPECT_EQ(send<ops::rfplat_getFirmwareRev>(file, {}, firmware), 0);
  EXPECT_EQ(firmware.revision, 0x1330C4B0u);
  EXPECT_EQ(firmware.secondaryRevision, 0u);

  struct PartNumber {
    uint32_t wordSet, index;
    int32_t status;
    uint32_t word;
  };
  const PartNumber partNumbers[] = {{0, 0, 0, nQX9713K000::DeviceSpecificCapabilities::kDefaultPartNumber},
                                    {0, 1, 0, 1},
                                    {0, 2, -52005, 0xFFFFFFFF},
                                    {1, 0, -52005, 0xFFFFFFFF}};
  for (const PartNumber& p : partNumbers) {
    SCOPED_TRACE(testing::Message() << p.wordSet << "," << p.index);
    ops::rfplat_getModulePartNumber::Response response;
    EXPECT_EQ(send<ops::rfplat_getModulePartNumber>(file, {p.wordSet, p.index, 0}, response), p.status);
    EXPECT_EQ(response.partNumber, p.word);
  }
  for (uint32_t selector : {0u, 1u, 2u}) {
    ops::rfplat_checkInitializationStatus::Response response;
    EXPECT_EQ(send<ops::rfplat_checkInitializationStatus>(file, {selector, 0}, response), 0);
  }
  ops::rfplat_checkInitializationStatus::Response badSelector;
  EXPECT_EQ(send<ops::rfplat_checkInitializationStatus>(file, {3, 0}, badSelector), -52005);
  ops::rfplat_selfTest::Response selfTest;
  EXPECT_EQ(send<ops::rfplat_selfTest>(file, {}, selfTest), 0);
  // A caller's error comes back and nothing runs.
  ops::rfplat_getModuleRev::Response refused;
  EXPECT_EQ(send<ops::rfplat_getModuleRev>(file, {0, -123}, refused), -123);
  EXPECT_EQ(refused.revision, 0u);
  file.close();
}

TEST_F(DeviceTest, SerialNumberText) {
  struct Case {
    uint64_t serial;
    const char* text;
  };
  const Case cases[] = {{0x1A2B, "00001A2B"}, {0x123456789ull, "123456789"}, {0xABCDEF01, "ABCDEF01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(add(board::BoardConfig{},
                  [&](board::Board& b) {
                    b.flash().store32(0x44, static_cast<uint32_t>(c.serial));
                    b.flash().store32(0x48, static_cast<uint32_t>(c.serial >> 32));
                  }),
              0);
    EXPECT_EQ(propertyText("serialNumber"), c.text);
    EXPECT_EQ(device->getSerialNumber(), static_cast<int64_t>(c.serial));
    remove();
  }
}

// The capability record as the board spoils it: a missing mandatory element leaves -52012 in the
// basecard status (before the stage's own code) and the module revision unpublished.
TEST_F(DeviceTest, CapabilityRecordFromTheBoard) {
  struct Case {
    const char* name;
    std::function<void(board::CapabilityRecordConfig&)> spoil;
    int64_t basecard;
    uint32_t properties;
    uint8_t moduleRevision;
  };
  const Case cases[] = {
      {"default", [](board::CapabilityRecordConfig&) {}, 0, 7, 2},
      {"module revision dropped", [](board::CapabilityRecordConfig& r) { r.droppedType = 9; }, -52012, 6, 0},
      {"an unknown element first", [](board::CapabilityRecordConfig& r) { r.unknownType = 33; }, 0, 7, 2},
      {"last length far beyond the data", [](board::CapabilityRecordConfig& r) { r.lastLength = 0xFFFFFFF0u; }, 0,
       7, 2},
      {"module revision 5", [](board::CapabilityRecordConfig& r) { r.moduleRevision = 5; }, 0, 7, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board::BoardConfig config;
    c.spoil(config.capabilityRecord);
    ASSERT_EQ(add(config), 0);
    EXPECT_EQ(device->getBasecardStatus().getCode(), c.basecard);
    EXPECT_EQ(device->getAttributes().getCount(), c.properties);
    EXPECT_EQ(device->getCapabilities().moduleRevision, c.moduleRevision);
    remove();
  }
}

TEST_F(DeviceTest, SelfTestReadsTheDiagnosticWord) {
  ASSERT_EQ(add(), 0);
  struct Case {
    uint32_t word;
    int32_t errorCode;
    int64_t expected;
  };
  const Case cases[] = {
      {0x00000001, 0, 0},        {0xFFFFFFFF, 0, -1074097933}, {0x000012E0, 0, -1074100459},
      {0x000000E1, 0, 0},        {0x00000001, -52033, -52033},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    board->bridge().setDiagnosticWord(c.word);
    nQX9713K000::DeviceReadinessProbe::set(*device, 0, 0, 0, 0, 0, c.errorCode);
    tStatus status;
    device->selfTest(status);
    EXPECT_EQ(status.getCode(), c.expected);
  }
}

// Board pair (module revision 6, oldest compatible personality 4) against the personality's pair;
// a later rule that fires replaces an earlier one's code.
TEST_F(DeviceTest, PersonalityVersionCheck) {
  board::BoardConfig config;
  config.capabilityRecord.moduleRevision = 6;
  config.capabilityRecord.oldestCompatiblePersonalityRevision = 4;
  ASSERT_EQ(add(config), 0);
  struct Case {
    uint32_t version, oldest;
    int64_t expected;
  };
  const Case cases[] = {
      {6, 4, 0}, {9, 7, -1074100382}, {3, 1, -1074100381}, {3, 7, -52003}, {5, 7, -52003}, {6, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << "," << c.oldest);
    tStatus status;
    device->checkPersonalityVersion(c.version, c.oldest, status);
    EXPECT_EQ(status.getCode(), c.expected);
  }
}

} // namespace

namespace {

// A list-mode session that records how it was let go.
class RecordingListSession : public listmodek::Session {
public:
  RecordingListSession(int32_t& invalidatedWith, bool& destroyed, tStatus& status)
      : Session(0, nullptr, nullptr, status), invalidatedWith_(invalidatedWith), destroyed_(destroyed) {}
  ~RecordingListSession() override { destroyed_ = true; }
  void invalidate(int32_t code) override {
    invalidatedWith_ = code;
    Session::invalidate(code);
  }

private:
  int32_t& invalidatedWith_;
  bool& destroyed_;
};

struct Contexts {
  int32_t invalidatedWith = 0;
  bool destroyed = false;
  int equalizersDestroyed = 0;
};

// An equalizer DSP session that counts its destruction.
class CountedEqualizer : public equalizerk::EqualizerSession {
public:
  explicit CountedEqualizer(int& destroyed) : destroyed_(destroyed) {}
  ~CountedEqualizer() override { ++destroyed_; }
  void getTraits(equalizerk::EqualizerSessionTraits&) override {}
  void getFixedPointConfiguration(qxfxptype::Configuration&, qxfxptype::Configuration&) override {}
  void deploySettings(const qxhtl::Vector<qxfxptype::Number>&, const qxfxptype::Number&, tStatus&) override {}
  void sendMessage(uint32_t, tStatus&) override {}
  void markDirty(tStatus&) override {}
  void saveStaged(Staged&, tStatus&) const override {}
  void restage(const Staged&) override {}

private:
  int& destroyed_;
};

// Gives the session of an open file a list-mode session, a reservation client and a target.
tDeviceRfVyrSession& bind(kalsim::user::File& file, tDeviceRfVyr& device, Contexts& contexts) {
  auto& session = *static_cast<tDeviceRfVyrSession*>(file.context());
  tStatus status;
  session.listModeSession = new RecordingListSession(contexts.invalidatedWith, contexts.destroyed, status);
  session.reservationDescriptor = device.createReservationClient("test client", status);
  session.instructionTarget = reinterpret_cast<qxifw::InstructionTarget*>(&session);
  session.equalizerSessions.push_back(new CountedEqualizer(contexts.equalizersDestroyed), status);
  session.equalizerSessions.push_back(new CountedEqualizer(contexts.equalizersDestroyed), status);
  EXPECT_EQ(status.getCode(), 0);
  return session;
}

void restart(tDeviceRfVyr& device) {
  tStatus status;
  ASSERT_TRUE(device.transitionTo(tEventDescriptor(), 2, 1, false, status));
  ASSERT_TRUE(device.transitionTo(tEventDescriptor(), 0, 1, false, status));
  ASSERT_TRUE(device.transitionTo(tEventDescriptor(), 1, 0, false, status));
  ASSERT_EQ(status.getCode(), 0);
}

TEST_F(DeviceTest, AStaleSessionLosesItsContextsOnItsFirstGuardedRequest) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File file;
  ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  Contexts contexts;
  tDeviceRfVyrSession& session = bind(file, *device, contexts);
  const uint64_t heapBound = kalsim::heap::outstandingBlocks();

  // A request before the restart keeps everything.
  ops::rfplat_getModuleRev::Response response;
  EXPECT_EQ(send<ops::rfplat_getModuleRev>(file, {0, 0}, response), 0);
  EXPECT_FALSE(contexts.destroyed);

  restart(*device);
  // Each start and the stop, and each start's FPGA load.
  EXPECT_EQ(device->getGeneration(), 5u);
  EXPECT_EQ(send<ops::rfplat_getModuleRev>(file, {0, 0}, response), -1074097799);
  EXPECT_EQ(contexts.invalidatedWith, -1074097799);
  EXPECT_TRUE(contexts.destroyed);
  EXPECT_EQ(session.listModeSession, nullptr);
  EXPECT_EQ(session.reservationDescriptor, nullptr);
  EXPECT_EQ(session.instructionTarget, nullptr);
  EXPECT_EQ(contexts.equalizersDestroyed, 2);
  EXPECT_EQ(session.equalizerSessions.size(), 0u);
  EXPECT_LT(kalsim::heap::outstandingBlocks(), heapBound);
  // Requests without the guard still run.
  ops::rfplat_getSerialNumber::Response serial;
  EXPECT_EQ(send<ops::rfplat_getSerialNumber>(file, {}, serial), 0);
  file.close();
}

TEST_F(DeviceTest, ClosingAStaleSessionDeletesEveryContext) {
  ASSERT_EQ(add(), 0);
  const uint64_t heapAdded = kalsim::heap::outstandingBlocks();
  kalsim::user::File file;
  ASSERT_EQ(file.open("nPXICOOLING_17_2_pxiCooling"), 0);
  Contexts contexts;
  bind(file, *device, contexts);
  restart(*device);
  file.close();
  EXPECT_EQ(contexts.invalidatedWith, -1074097799);
  EXPECT_TRUE(contexts.destroyed);
  EXPECT_EQ(contexts.equalizersDestroyed, 2);
  EXPECT_EQ(kalsim::heap::outstandingBlocks(), heapAdded);
}

TEST_F(DeviceTest, SessionsOfEachInterface) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File fpga;
  ASSERT_EQ(fpga.open("qx9713k_atomicvyrddkwqt"), 0);
  auto& fpgaSession = *static_cast<wqtvyr::AtomicVyrSession*>(fpga.context());
  EXPECT_EQ(fpgaSession.getSession().getInvalidStatus(), 0);
  fpga.close();
  kalsim::user::File instrument;
  ASSERT_EQ(instrument.open("qx9713k_qx9713k"), 0);
  // Only the routing session's notifier is served.
  EXPECT_EQ(instrument.createNotifier(7, 1, 0x12345678), 0);
  auto& session = *static_cast<tDeviceRfVyrSession*>(instrument.context());
  EXPECT_FALSE(session.getRoutingSession().getNotifier().isInitialized());
  EXPECT_EQ(instrument.createNotifier(7, 1, 0x80000000u), 0);
  EXPECT_TRUE(session.getRoutingSession().getNotifier().isInitialized());
  EXPECT_EQ(instrument.destroyNotifier(0x80000000u), 0);
  EXPECT_FALSE(session.getRoutingSession().getNotifier().isInitialized());
  EXPECT_EQ(device->getRoutingResourcesManager()->sessionCount(), 1u);

  // Instruction targets: only selectors (0, 0); the loaded instrument FPGA's exists.
  struct Selection {
    uint32_t first, second;
    int64_t code;
  };
  const Selection selections[] = {{0, 1, -52005}, {1, 0, -52005}, {0, 0, 0}};
  for (const Selection& s : selections) {
    tStatus status;
    EXPECT_EQ(device->selectInstructionTarget(s.first, s.second, status) == nullptr, s.code != 0);
    EXPECT_EQ(status.getCode(), s.code);
  }
  tStatus snooping;
  device->startCommitSnooping(nullptr, snooping);
  EXPECT_EQ(snooping.getCode(), -52012); // no list-mode session
  instrument.close();
  EXPECT_EQ(device->getRoutingResourcesManager()->sessionCount(), 0u);
}

} // namespace

namespace {

// A fatal status (the board object records one when the FPGA does not come back) fails every level,
// level 0 requests included, and becomes the device error code.
TEST_F(DeviceTest, AFatalStatusFailsEveryLevel) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File file;
  ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  ops::rfplat_getFirmwareRev::Response firmware;
  EXPECT_EQ(send<ops::rfplat_getFirmwareRev>(file, {}, firmware), 0);

  tStatus fatal;
  fatal.setCode(-52018, "test", __FILE__, __LINE__);
  device->recordFatalStatus(fatal);
  EXPECT_EQ(device->getDeviceErrorCode(), -52018);
  EXPECT_EQ(device->getOverallStatus().getCode(), -52018);
  EXPECT_EQ(send<ops::rfplat_getFirmwareRev>(file, {}, firmware), -52018);
  EXPECT_EQ(firmware.revision, 0u);
  // Without a guard the query still answers.
  ops::rfplat_getSerialNumber::Response serial;
  EXPECT_EQ(send<ops::rfplat_getSerialNumber>(file, {}, serial), 0);
  tStatus selfTest;
  device->selfTest(selfTest);
  EXPECT_EQ(selfTest.getCode(), -52018);
  file.close();
}

} // namespace

namespace {

// The FPGA revision check reads the core-baseband endpoint's identity registers through its read
// requests.
TEST_F(DeviceTest, FpgaRevisionCheck) {
  struct Case {
    uint32_t version, oldest;
    int64_t expected;
  };
  const Case cases[] = {
      {0x20081713, 0x14070816, 0},          {0x16042718, 0x20081713, 0},
      {0x16042717, 0x14070816, -1074100462}, {0x16042717, 0x20081714, -1074100462},
      {0x20081713, 0x20081714, -1074100461},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << "/" << c.oldest);
    board::BoardConfig config;
    config.endpointIdentities[1].version = c.version;
    config.endpointIdentities[1].oldestCompatibleVersion = c.oldest;
    ASSERT_EQ(add(config), 0);
    tStatus status;
    device->checkFpgaRevision(status);
    EXPECT_EQ(status.getCode(), c.expected);
    remove();
  }
}

} // namespace

namespace {

// FPGA sessions compare the start count: a stop and a start make the next check report
// -1074097799 for good, and a session opened while the device holds an error code reports it.
TEST_F(DeviceTest, FpgaSessionsAndTheDeviceErrorCode) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File first;
  ASSERT_EQ(first.open("qx9713k_atomicvyrddkwqt"), 0);
  auto& session = *static_cast<wqtvyr::AtomicVyrSession*>(first.context());
  device->getInstrumentInterface().collection.applyDeviceErrorToSession(&session);
  EXPECT_EQ(session.getSession().getInvalidStatus(), 0);
  restart(*device);
  device->getInstrumentInterface().collection.applyDeviceErrorToSession(&session);
  EXPECT_EQ(session.getSession().getInvalidStatus(), -1074097799);
  device->getInstrumentInterface().collection.applyDeviceErrorToSession(nullptr);
  first.close();

  nQX9713K000::DeviceReadinessProbe::set(*device, 0, -52010, -52010, -52010, 0, -63171);
  kalsim::user::File second;
  ASSERT_EQ(second.open("qx9713k_atomicvyrddkwqt"), 0);
  EXPECT_EQ(static_cast<wqtvyr::AtomicVyrSession*>(second.context())->getSession().getInvalidStatus(), -63171);
  second.close();
  nQX9713K000::DeviceReadinessProbe::set(*device, 0, -52010, -52010, -52010, 0, 0);
}

} // namespace

namespace {

// ---- The shutdown thread against a stop ---------------------------------------------------------

constexpr uint32_t kShutdownSourceEnable = 0x800;

bool onShutdownThread() {
  return kalsim::threads::name(nQXKAL100_getThreadHandle()) == nQX9713K000::nQXAPAL000::tThreadController::kThreadName;
}

// Holds the device's shutdown thread inside the board's shutdown handler, once: at its first
// platform call after the shutdown source was masked, which is the read of the interrupt-status
// register. It goes on when the test releases it or, with a stopping thread given, once that thread
// has made a number of platform calls since or waits on an event (bounded in real time).
class ShutdownHandlerHold {
public:
  explicit ShutdownHandlerHold(board::Board& board, nQXKAL100_tThread* stopper = nullptr, uint64_t stopperCalls = 0)
      : board_(board), stopper_(stopper), stopperCalls_(stopperCalls) {}
  // The listener (the last member) goes once the held thread was released.
  ~ShutdownHandlerHold() { release(); }
  ShutdownHandlerHold(const ShutdownHandlerHold&) = delete;
  ShutdownHandlerHold& operator=(const ShutdownHandlerHold&) = delete;

  // Real time, bounded.
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return state_ != State::Armed; });
  }
  void release() {
    std::lock_guard<std::mutex> guard(mutex_);
    state_ = State::Released;
    changed_.notify_all();
  }

private:
  enum class State { Armed, Held, Released };

  void onActivity() {
    if (stopper_ != nullptr && nQXKAL100_getThreadHandle() == stopper_) {
      std::lock_guard<std::mutex> guard(mutex_);
      ++callsSeen_;
      changed_.notify_all();
      return;
    }
    if (!onShutdownThread() || (board_.bridge().sourceEnables() & kShutdownSourceEnable) != 0) return;
    std::unique_lock<std::mutex> guard(mutex_);
    if (state_ != State::Armed) return;
    state_ = State::Held;
    changed_.notify_all();
    const uint64_t start = callsSeen_;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto goOn = [&] {
      return state_ == State::Released || (stopper_ != nullptr && (callsSeen_ - start >= stopperCalls_ ||
                                                                   kalsim::threads::isBlocked(stopper_)));
    };
    while (!goOn() && std::chrono::steady_clock::now() < limit) changed_.wait_for(guard, std::chrono::milliseconds(1));
    state_ = State::Released;
  }

  board::Board& board_;
  nQXKAL100_tThread* stopper_;
  uint64_t stopperCalls_;
  uint64_t callsSeen_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Armed;
  qxtest::ActivityListener listener_{[this] { onActivity(); }};
};

// The shutdown thread is inside the board's shutdown handler when the device is stopped: the stop
// disarms it and waits for the call to return before it frees the register maps and the board
// object the handler uses.
TEST_F(DeviceTest, AStopWaitsForAShutdownHandlerCallInProgress) {
  const uint64_t workers = kalsim::bus::workerThreads();
  ASSERT_EQ(add(), 0);
  qxvyr::BoardShutdownInterruptThread& thread = device->getShutdownInterruptThread();
  ASSERT_EQ(thread.getHandler(), &device->getFpgaManager()->getBoardShutdownHandler());
  ShutdownHandlerHold hold(*board);
  board->reload().injectShutdown(0x10);
  ASSERT_TRUE(hold.waitUntilHeld());

  std::atomic<bool> removed{false};
  std::thread stopper([&] {
    kalsim::bus::removePciFunction(function);
    removed = true;
  });
  // The stop disarms the thread first; whatever the call in progress reads is still there.
  EXPECT_TRUE(qxtest::eventually([&] { return thread.getHandler() == nullptr || removed; }));
  EXPECT_FALSE(removed);
  EXPECT_NE(device->getRegisterMapCollection(), nullptr);
  EXPECT_NE(device->getFpgaManager(), nullptr);
  hold.release();
  stopper.join();
  device = nullptr;
  // The handler read the cause and ran the recovery, which reprogrammed the FPGA from flash (the
  // cause is gone with the reload), and the stop took everything down.
  EXPECT_EQ(board->reload().interruptStatus(), 0u);
  expectNothingLeft(workers);
}

// The shutdown thread is inside the board's shutdown handler, reading the interrupt-status register
// through the register maps' accessor, when a reset reprograms the FPGA: the rebuild after the reload
// replaces that accessor and resets the maps, so it waits until the handler is done with them. The
// handler then finds the cause wiped by the reload (that shutdown is lost, as any the reload wipes);
// the shutdown source is on again and the next shutdown is recovered.
TEST_F(DeviceTest, AResetsRebuildWaitsForTheShutdownHandlersRead) {
  ASSERT_EQ(add(), 0);
  {
    ShutdownHandlerHold hold(*board);
    board->reload().injectShutdown(0x10);
    ASSERT_TRUE(hold.waitUntilHeld());
    std::atomic<nQXKAL100_tThread*> resetter{nullptr};
    std::atomic<bool> reset{false};
    int32_t code = 1;
    std::thread resetting([&] {
      resetter = nQXKAL100_getThreadHandle();
      tStatus status;
      device->resetDevice(status);
      code = status.getCode();
      reset = true;
    });
    // The reset either waits for the handler or, were nothing to stop it, ends under the held read.
    EXPECT_TRUE(qxtest::eventually(
        [&] { return reset || (resetter != nullptr && kalsim::threads::waitsForMutex(resetter)); }));
    EXPECT_FALSE(reset) << "the reset rebuilt the maps under the handler's read";
    hold.release();
    resetting.join();
    EXPECT_EQ(code, 0);
  }
  ASSERT_TRUE(qxtest::eventually([&] { return !device->getShutdownInterruptThread().isCalling(); }));
  EXPECT_EQ(device->getDeviceErrorCode(), 0);
  board->reload().injectShutdown(0x10);
  EXPECT_TRUE(qxtest::eventually([&] { return device->getDeviceErrorCode() == -63171; }));
}

// A shutdown whose cause an earlier handler call read: the shutdown thread is held at its read of
// the interrupt-status register for a first shutdown while a reset reprograms the FPGA and sets the
// interrupts up again (it then waits for that read to rebuild the maps). A second shutdown comes
// then: it opens the thread's gate, and the held read takes its cause and recovers. The thread then
// wakes for the second shutdown after that recovery has set the interrupts up again, masks the
// shutdown source and finds no cause. It puts the source back as the recovery left it, so a third
// shutdown is recovered too.
TEST_F(DeviceTest, AShutdownWhoseCauseAnEarlierCallReadLeavesTheSourceOn) {
  ASSERT_EQ(add(), 0);
  qxvyr::BoardShutdownInterruptThread& thread = device->getShutdownInterruptThread();
  const uint64_t wakeups = thread.getWakeups();
  const uint32_t starts = device->getStartCount();
  {
    ShutdownHandlerHold hold(*board);
    board->reload().injectShutdown(0x10);
    ASSERT_TRUE(hold.waitUntilHeld());
    std::atomic<nQXKAL100_tThread*> resetter{nullptr};
    int32_t code = 1;
    std::thread resetting([&] {
      resetter = nQXKAL100_getThreadHandle();
      tStatus status;
      device->resetDevice(status);
      code = status.getCode();
    });
    ASSERT_TRUE(qxtest::eventually([&] { return resetter != nullptr && kalsim::threads::waitsForMutex(resetter); }));
    EXPECT_NE(board->bridge().sourceEnables() & kShutdownSourceEnable, 0u) << "the reset has not set the source up";
    board->reload().injectShutdown(0x10);
    EXPECT_TRUE(board->bridge().waitUntilQuiet(10000));
    EXPECT_EQ(board->bridge().wordsDropped(), 0u);
    hold.release();
    resetting.join();
    EXPECT_EQ(code, 0);
  }
  // The reset's two counts, then the recovery's; the thread woke once for each shutdown.
  ASSERT_TRUE(qxtest::eventually([&] {
    return device->getStartCount() == starts + 4 && thread.getWakeups() == wakeups + 2 && !thread.isCalling();
  }));
  EXPECT_EQ(device->getDeviceErrorCode(), -63171);
  EXPECT_EQ(board->reload().interruptStatus(), 0u);
  EXPECT_NE(board->bridge().sourceEnables() & kShutdownSourceEnable, 0u) << "the shutdown source was left masked";
  board->reload().injectShutdown(0x01);
  EXPECT_TRUE(qxtest::eventually([&] { return device->getDeviceErrorCode() == -63170; }))
      << "the third shutdown was lost";
  EXPECT_EQ(board->bridge().wordsDropped(), 0u);
}

// Forty rounds of add, a shutdown, stop and removal: the stop meets the shutdown thread inside the
// board's handler and goes a little further in each round (0 to 7 platform calls, or until it
// waits) before the handler goes on. Two tests of twenty rounds each, so that each stays short under
// the thread sanitizer.
TEST_F(DeviceTest, FortyShutdownsRacingAStopLeaveNothingRounds0To19) { shutdownsRacingAStop(0, 20); }
TEST_F(DeviceTest, FortyShutdownsRacingAStopLeaveNothingRounds20To39) { shutdownsRacingAStop(20, 40); }

void DeviceTest::shutdownsRacingAStop(int first, int last) {
  const uint64_t workers = kalsim::bus::workerThreads();
  // The board object and its handler are armed at the hardware stage; a basecard strap fault spares
  // each round the bring-up and the image download.
  board::BoardConfig config;
  config.start.basecardStrap = 5;
  for (int round = first; round < last; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(add(config), 0);
    {
      ShutdownHandlerHold hold(*board, nQXKAL100_getThreadHandle(), static_cast<uint64_t>(round % 8));
      board->reload().injectShutdown(round % 2 == 0 ? 0x10 : 0x11);
      ASSERT_TRUE(hold.waitUntilHeld());
      remove();
    }
    expectNothingLeft(workers);
  }
}

} // namespace
