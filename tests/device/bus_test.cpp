// The platform offers a PCI function to the loaded driver through the bus services.
#include <chrono>
#include <thread>

#include "board/board.h"
#include "device_fixture.h"
#include "kalsim/bus.h"

namespace devtest {
namespace {

// On virtual time: the offered product's device starts through every stage, and its FPGA's
// reloads and settling waits would otherwise take seconds of real time.
class BusTest : public qxtest::VirtualTimeTest {
protected:
  void TearDown() override {
    shell.unload();
    EXPECT_EQ(kalsim::bus::liveNodes(), 0u);
    qxtest::VirtualTimeTest::TearDown();
  }
  kalsim::ModuleShell shell;
};

TEST_F(BusTest, theProductIsOfferedAndTheAnswerOfTheAddDeviceCallbackComesBack) {
  ASSERT_EQ(shell.load(), 0);
  board::Board board;
  board.pci().attach();
  const int32_t result = kalsim::bus::insertPciFunction(board.pci().handle());
  EXPECT_EQ(result, 0);
  EXPECT_NE(kalsim::bus::deviceOf(board.pci().handle()), nullptr);
  EXPECT_NE(kalsim::bus::fdoOf(board.pci().handle()), nullptr);
  kalsim::bus::removePciFunction(board.pci().handle());
  EXPECT_EQ(kalsim::bus::fdoOf(board.pci().handle()), nullptr);
  board.pci().detach();
}

TEST_F(BusTest, otherFunctionsAndAbsentDriversAreNotOffered) {
  board::BoardConfig config;
  config.pci.subsystemId = 0x7714;
  board::Board other(config);
  other.pci().attach();
  EXPECT_EQ(kalsim::bus::insertPciFunction(other.pci().handle()), nQXKAL_kStatusNotPresent); // no driver
  ASSERT_EQ(shell.load(), 0);
  EXPECT_EQ(kalsim::bus::insertPciFunction(other.pci().handle()), nQXKAL_kStatusNotPresent); // not claimed
}

// Nodes move to their target states on the worker threads; the destroy callback comes at remove.
std::atomic<int> gDestroyed{0};
void destroyNode(nBDS_tDevice* pdo, void*) {
  nBDS_destroyPDO(pdo, 0);
  ++gDestroyed;
}

TEST_F(BusTest, workersMoveChildNodesAndDestroyThemAtRemove) {
  static const nBDS_tPdoCallbacks callbacks = {64, destroyNode, {}};
  nBDS_tWorkerThread* worker = nullptr;
  ASSERT_EQ(nBDS_addWorkerThread(&worker), 0);
  nBDS_lockTopology("test");
  nBDS_tDevice* node = nBDS_createPDO(nBDS_getRootDevice_nolock(), &callbacks, nullptr, 24);
  nBDS_unlockTopology("test");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(nBDS_getDeviceCurrentState(node), 0u);
  kalsim::bus::holdStateChanges(true);
  nBDS_lockDevice(node, "test");
  nBDS_setPDOTargetState_nolock(node, nBDS_kStateStart);
  nBDS_unlockDevice(node, "test");
  EXPECT_EQ(nBDS_getDeviceCurrentState(node), 0u); // held
  kalsim::bus::holdStateChanges(false);
  while (nBDS_getDeviceCurrentState(node) != nBDS_kStateStart) std::this_thread::yield();
  gDestroyed = 0;
  nBDS_lockDevice(node, "test");
  nBDS_setPDOTargetState_nolock(node, nBDS_kStateRemove);
  nBDS_unlockDevice(node, "test");
  while (gDestroyed == 0) std::this_thread::yield();
  EXPECT_FALSE(kalsim::bus::isLive(node));
  nBDS_removeWorkerThread(worker);
  EXPECT_EQ(kalsim::bus::workerThreads(), 0u);
}

// The stop path locks the child, asks for its removal and unlocks; the worker carrying the removal
// out keeps the node until that unlock has returned.
TEST_F(BusTest, aNodeIsDestroyedOnlyOnceNoThreadHoldsItsLock) {
  static const nBDS_tPdoCallbacks callbacks = {64, destroyNode, {}};
  nBDS_tWorkerThread* worker = nullptr;
  ASSERT_EQ(nBDS_addWorkerThread(&worker), 0);
  nBDS_lockTopology("test");
  nBDS_tDevice* node = nBDS_createPDO(nBDS_getRootDevice_nolock(), &callbacks, nullptr, 24);
  nBDS_unlockTopology("test");
  ASSERT_NE(node, nullptr);
  gDestroyed = 0;
  nBDS_lockDevice(node, "test");
  nBDS_setPDOTargetState_nolock(node, nBDS_kStateRemove);
  for (int i = 0; i < 10000 && kalsim::bus::destroysWaiting() == 0 && gDestroyed == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(kalsim::bus::destroysWaiting(), 1u);
  EXPECT_EQ(gDestroyed, 0);
  EXPECT_TRUE(kalsim::bus::isLive(node));
  // Still the holder's to use: the bus state's lock is taken after the node's while the destroy waits.
  EXPECT_NE(nBDS_getDeviceExtension(node), nullptr);
  nBDS_unlockDevice(node, "test");
  while (gDestroyed == 0) std::this_thread::yield();
  EXPECT_FALSE(kalsim::bus::isLive(node));
  EXPECT_EQ(kalsim::bus::destroysWaiting(), 0u);
  nBDS_removeWorkerThread(worker);
}

} // namespace
} // namespace devtest
