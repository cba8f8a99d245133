// A session's close against the device's stop, power-down and power-up: the closing session's
// list-mode session calls the list-state listeners of the engine objects, the snooping manager and
// the primitive manager as it goes, under the ioctl mutex. The close is held inside them while the
// device is stopped, powered down or power-cycled on another thread, which waits for the mutex before
// it frees or reprograms anything they reach.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "activity_hold.h"
#include "support/eventually.h"
#include "support/device_on_bus.h"

namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQXAPALS100::tStatus;
namespace ops = nQX9713K000::nRequests;

class StopRaceTest : public qxtest::DeviceOnBusTest {
protected:
  // A list initiated and a compile left open on the generation engine's list engine: the close
  // cancels the compile and aborts the list through every list-state listener (a cancelled compile
  // alone only gives its place up, touching no hardware). The close is held inside them while another
  // thread takes the device through `targets`, which free the engine objects: that thread must wait
  // for the close.
  void closeInsideAListenerWhileTheDeviceGoesThrough(const std::vector<uint32_t>& targets) {
    ASSERT_EQ(add(), 0);
    ASSERT_EQ(device->getInstrumentFpgaStatus().getCode(), 0);
    auto file = std::make_unique<kalsim::user::File>();
    ASSERT_EQ(file->open("qx9713k_qx9713k"), 0);
    const std::vector<uint32_t> generationList = {2400, 2404};
    ASSERT_EQ(send<ops::listmode_setContext>(
                  *file, {reinterpret_cast<uint64_t>(generationList.data()), static_cast<uint32_t>(generationList.size()), 0}),
              0);
    ASSERT_EQ(send<ops::listmode_initiate>(*file, {0}), 0);
    ASSERT_EQ(send<ops::listmode_startCommitSnooping>(*file, {0}), 0);
    ASSERT_EQ(send<ops::listmode_setListStepUnderCompile>(*file, {0, 0}), 0);

    // Held at its first platform activity while it owns the device's ioctl mutex.
    qxtest::HoldAtActivity hold([&] { return device->getIoctlMutex().getOwner() == nQXKAL100_getThreadHandle(); });
    std::atomic<bool> closed{false};
    std::thread closing([&] {
      hold.watch(nQXKAL100_getThreadHandle());
      file->close();
      closed = true;
    });
    ASSERT_TRUE(hold.waitUntilHeld());
    EXPECT_FALSE(closed);

    std::atomic<nQXKAL100_tThread*> mover{nullptr};
    std::atomic<bool> moved{false};
    std::thread moving([&] {
      mover = nQXKAL100_getThreadHandle();
      for (const uint32_t target : targets) {
        tStatus status;
        EXPECT_TRUE(device->transitionTo(tEventDescriptor(), target, 1, false, status)) << target;
      }
      moved = true;
    });
    ASSERT_TRUE(qxtest::eventually([&] { return moved || (mover != nullptr && kalsim::threads::waitsForMutex(mover)); }));
    EXPECT_FALSE(moved) << "the transition went on while a session's close was inside a listener";
    EXPECT_NE(device->getInstructionFrameworkResources(), nullptr);
    EXPECT_NE(device->getPrimitiveManager(), nullptr);
    hold.letGo();
    closing.join();
    moving.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(device->getInstructionFrameworkResources(), nullptr);
    EXPECT_EQ(device->getOpenCount(), 0u);
  }
};

// The platform's states as transition targets.
constexpr uint32_t kRaceStopped = 0, kRaceRunning = 1, kRaceQuiesced = 2, kRacePoweredDown = 3;

TEST_F(StopRaceTest, AStopWaitsForASessionClosingInsideAListModeListener) {
  closeInsideAListenerWhileTheDeviceGoesThrough({kRaceQuiesced, kRaceStopped});
}

// The power-down reprograms the FPGA from flash, and the engine objects go with the FPGA it replaces.
TEST_F(StopRaceTest, APowerDownWaitsForASessionClosingInsideAListModeListener) {
  closeInsideAListenerWhileTheDeviceGoesThrough({kRacePoweredDown});
}

// The power-up replaces the engine objects and the primitive manager the power-down left.
TEST_F(StopRaceTest, APowerUpWaitsForASessionClosingInsideAListModeListener) {
  closeInsideAListenerWhileTheDeviceGoesThrough({kRacePoweredDown, kRaceRunning});
}

} // namespace
