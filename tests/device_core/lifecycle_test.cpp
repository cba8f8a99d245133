// The device's transitions met in the orders a user can bring about: a route programmed before a
// shutdown or a power cycle, a reset sent while the device is not running, a reset whose download
// fails, and what a request of each level answers in each of the device's states.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fpga_interface/session/atomic_vyr.h"
#include "kalsim/kalsim.h"
#include "request_interface/interfaces.h"
#include "routing_reservation/routing/routing_resources.h"
#include "lifecycle_fixture.h"
#include "support/activity_listener.h"
#include "support/device_on_bus.h"

namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using tStatus = nQXAPALS100::tStatus;
namespace ops = nQX9713K000::nRequests;

constexpr int32_t kShutdownCode = -63171; // cause bit 4
constexpr int32_t kNotRunning = -52022;
constexpr int32_t kNoTopography = -52020;
constexpr int32_t kStale = -1074097799;

// The platform states, as transition targets.
enum State : uint32_t { kStopped = 0, kRunning = 1, kQuiesced = 2, kPoweredDown = 3 };

class LifecycleTest : public qxtest::DeviceLifecycleTest {
protected:
  // The routing matrix's registers as the board holds them.
  std::map<uint32_t, uint32_t> matrix() {
    std::map<uint32_t, uint32_t> values;
    for (uint32_t reg = 0; reg <= board::fpga::RoutingMatrix::kLastRegister; ++reg) {
      values[reg] = board->fpga().routingMatrix()->value(reg);
    }
    return values;
  }

  const void* topography() { return device->getRoutingResourcesManager()->getRoutingResources(); }

  // Waits in real time (bounded) until the shutdown thread's recovery has ended.
  bool recovered(uint32_t startsBefore) {
    for (int i = 0; i < 20000; ++i) {
      if (device->getStartCount() == startsBefore + 2 && device->getIOGate() == 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void shutDown() {
    const uint32_t starts = device->getStartCount();
    board->reload().injectShutdown(0x10);
    ASSERT_TRUE(recovered(starts));
  }
};

// A route programmed before a shutdown: the recovery takes it off the matrix and the topography goes
// with the engine objects. Until a reset, routing is refused as every level 2-4 request is; whatever
// comes next (a reset, the session's close) finds nothing to unprogram, and after the reset routing
// works again.
TEST_F(LifecycleTest, ARouteAcrossAShutdown) {
  for (bool resetFirst : {true, false}) {
    SCOPED_TRACE(resetFirst);
    ASSERT_EQ(add(), 0);
    const auto before = matrix();
    {
      kalsim::user::File routed;
      ASSERT_EQ(routed.open("qx9713k_qx9713k"), 0);
      ASSERT_EQ(route(routed), 0);
      ASSERT_NE(matrix(), before);

      shutDown();
      EXPECT_EQ(topography(), nullptr);
      EXPECT_EQ(matrix(), before);
      // Refused by the readiness check before the session's generation is looked at.
      EXPECT_EQ(route(routed), kShutdownCode);
      kalsim::user::File fresh;
      ASSERT_EQ(fresh.open("qx9713k_qx9713k"), 0);
      EXPECT_EQ(route(fresh), kShutdownCode);
      EXPECT_EQ(send<ops::routing_queryVersion>(fresh, {0}), kShutdownCode);

      if (resetFirst) {
        tStatus status;
        device->resetDevice(status);
        EXPECT_EQ(status.getCode(), 0);
      }
    }
    if (!resetFirst) {
      tStatus status;
      device->resetDevice(status);
      EXPECT_EQ(status.getCode(), 0);
    }
    EXPECT_NE(topography(), nullptr);
    EXPECT_EQ(matrix(), before);
    kalsim::user::File after;
    ASSERT_EQ(after.open("qx9713k_qx9713k"), 0);
    EXPECT_EQ(route(after), 0);
    after.close();
    EXPECT_EQ(matrix(), before);
    remove();
  }
}

// A power cycle takes the topography with the engine objects and the resume does not hand it out
// again: routing answers "no topography" on the old session's routing session and on a new one
// until a reset builds it.
TEST_F(LifecycleTest, ARouteAfterAPowerCycle) {
  ASSERT_EQ(add(), 0);
  const auto before = matrix();
  kalsim::user::File routed;
  ASSERT_EQ(routed.open("qx9713k_qx9713k"), 0);
  ASSERT_EQ(route(routed), 0);

  ASSERT_TRUE(transition(kPoweredDown));
  ASSERT_TRUE(transition(kRunning));
  EXPECT_EQ(device->getIOGate(), 2u);
  EXPECT_EQ(topography(), nullptr);
  EXPECT_EQ(device->getInstructionFrameworkResources(), nullptr);
  auto& session = static_cast<nQX9713K000::tDeviceRfVyrSession*>(routed.context())->getRoutingSession();
  EXPECT_TRUE(session.getRouteIDs().empty());
  EXPECT_EQ(route(routed), kStale);
  kalsim::user::File fresh;
  ASSERT_EQ(fresh.open("qx9713k_qx9713k"), 0);
  EXPECT_EQ(route(fresh), kNoTopography);

  tStatus status;
  device->resetDevice(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_NE(topography(), nullptr);
  routed.close();
  fresh.close();
  kalsim::user::File after;
  ASSERT_EQ(after.open("qx9713k_qx9713k"), 0);
  EXPECT_EQ(route(after), 0);
  after.close();
  EXPECT_EQ(matrix(), before);
}

// A reset sent on a session opened while the device ran, once the platform has taken the device out
// of service: it is refused and changes nothing at all: the gate stays as the platform set it,
// nothing is downloaded, no counter moves. Back in service, the device works as before; after a
// quiesce the sessions from before it are served as they were (the FPGA session with what it claimed,
// which its close gives back), where a stop or a power cycle has made them stale itself.
TEST_F(LifecycleTest, AResetOfADeviceOutOfServiceIsRefused) {
  struct Case {
    const char* name;
    uint32_t target;
    uint32_t mode;
    uint32_t gate;
    int32_t afterwards; // what the sessions from before answer back in service
  };
  const Case cases[] = {
      {"quiesced", kQuiesced, 1, 0, 0},
      {"quiesced, gate paused", kQuiesced, 2, 1, 0},
      {"stopped", kStopped, 1, 0, kStale},
      {"powered down", kPoweredDown, 1, 0, kStale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(add(), 0);
    kalsim::user::File fpgaSession;
    ASSERT_EQ(fpgaSession.open(kFpgaInterface), 0);
    ASSERT_EQ(claim(fpgaSession), 0);
    // After the personality's download, which moves the generation.
    kalsim::user::File early;
    ASSERT_EQ(early.open("qx9713k_qx9713k"), 0);
    ASSERT_TRUE(transition(c.target, c.mode));
    const uint64_t reloads = board->reload().reloads();
    const uint32_t starts = device->getStartCount();
    const uint32_t generation = device->getGeneration();
    const void* fpga = device->getFpga();

    EXPECT_EQ(send<ops::rfplat_resetDevice>(early, {0}), kNotRunning);
    EXPECT_EQ(device->getIOGate(), c.gate);
    EXPECT_EQ(board->reload().reloads(), reloads);
    EXPECT_EQ(device->getStartCount(), starts);
    EXPECT_EQ(device->getGeneration(), generation);
    EXPECT_EQ(device->getFpga(), fpga);
    if (c.gate == 0) {
      // The closed gate still refuses a new session.
      kalsim::user::File refused;
      EXPECT_NE(refused.open("qx9713k_qx9713k"), 0);
    }

    ASSERT_TRUE(transition(kRunning));
    EXPECT_EQ(device->getIOGate(), 2u);
    EXPECT_EQ(send<ops::rfplat_getModuleRev>(early, {0, 0}), c.afterwards);
    EXPECT_EQ(send<ops::qxvyr_read32>(fpgaSession, {0x2010, 0}), c.afterwards);
    if (c.afterwards == 0) expectClaimed();
    kalsim::user::File fresh;
    ASSERT_EQ(fresh.open("qx9713k_qx9713k"), 0);
    EXPECT_EQ(send<ops::rfplat_getModuleRev>(fresh, {0, 0}), 0);
    fresh.close();
    early.close();
    fpgaSession.close();
    if (c.afterwards == 0) {
      // What the FPGA session claimed goes with its close: another personality opens.
      expectNothingClaimed();
      kalsim::user::File other;
      ASSERT_EQ(other.open(kFpgaInterface), 0);
      EXPECT_EQ(configureOther(other), 0);
    }
    remove();
  }
}

// A second shutdown that comes as soon as the first recovery has set the interrupts up again, while
// the shutdown thread has not yet returned from the first event: the shutdown thread is held at its
// first bus access after that recovery, and the second event (the same cause) comes then. The causes
// of the first event were cleared before its recovery, so the second is seen and recovered too.
TEST_F(LifecycleTest, TwoShutdownsInARowAreBothRecovered) {
  ASSERT_EQ(add(), 0);
  auto& thread = device->getShutdownInterruptThread();
  std::mutex mutex;
  std::condition_variable changed;
  enum class Hold { Armed, Held, LetGo } hold = Hold::Armed;
  std::atomic<uint32_t> recoveredAt{0};
  // Held for 10 s at most: a failed assertion removes the listener without letting it go.
  const qxtest::ActivityListener listener([&] {
    if (!thread.runsOnCurrentThread() || device->getStartCount() != recoveredAt.load()) return;
    if (device->getResetMutex().getOwner() != nullptr) return;
    std::unique_lock<std::mutex> guard(mutex);
    if (hold != Hold::Armed) return;
    hold = Hold::Held;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(10), [&] { return hold == Hold::LetGo; });
  });
  const auto letGo = [&] {
    std::lock_guard<std::mutex> guard(mutex);
    hold = Hold::LetGo;
    changed.notify_all();
  };

  const uint32_t starts = device->getStartCount();
  recoveredAt = starts + 2;
  board->reload().injectShutdown(0x10);
  ASSERT_TRUE(recovered(starts));
  {
    // Held at its next bus access, or done with the event without one.
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait_for(guard, std::chrono::seconds(10), [&] { return hold == Hold::Held || !thread.isCalling(); });
  }
  const uint32_t again = device->getStartCount();
  board->reload().injectShutdown(0x10);
  letGo();
  EXPECT_TRUE(recovered(again)) << "the second shutdown was not recovered";
  EXPECT_EQ(device->getDeviceErrorCode(), kShutdownCode);
}

// A shutdown while the device is stopped (its shutdown source off: the bridge drops the event)
// leaves its cause set. The start's download reloads the FPGA after the new board object has set the
// interrupts up, and that shutdown is gone with the image it shut down: nothing recovers a device the
// start has just loaded. The shutdown thread is armed and the source on: the next shutdown is
// recovered.
TEST_F(LifecycleTest, AShutdownWhileStoppedIsGoneWithTheStartsDownload) {
  ASSERT_EQ(add(), 0);
  auto& thread = device->getShutdownInterruptThread();
  ASSERT_TRUE(transition(kStopped));
  const uint64_t dropped = board->bridge().wordsDropped();
  board->reload().injectShutdown(0x10);
  ASSERT_EQ(board->bridge().wordsDropped(), dropped + 1);
  const uint32_t starts = device->getStartCount();
  const uint64_t wakeups = thread.getWakeups();
  const size_t boots = board->reload().warmBoots().size();
  const uint32_t wiped = board->reload().causesWiped();
  ASSERT_TRUE(transition(kRunning));
  // A recovery the start's set-up passed on is under way once the start has let the reset mutex go.
  ASSERT_TRUE(qxtest::eventually([&] { return !thread.isCalling(); }));
  EXPECT_EQ(thread.getWakeups(), wakeups);
  EXPECT_EQ(device->getStartCount(), starts + 1);
  EXPECT_EQ(device->getDeviceErrorCode(), 0);
  EXPECT_EQ(board->reload().warmBoots().size(), boots) << "the flash image replaced the start's";
  EXPECT_EQ(board->reload().causesWiped(), wiped + 1);
  EXPECT_EQ(board->reload().interruptStatus(), 0u);
  shutDown();
  EXPECT_EQ(device->getDeviceErrorCode(), kShutdownCode);
  remove();
}

// A reset whose download fails (here the FPGA did not reload): its code reaches the caller and the
// level-4 readiness, and the device still has an FPGA object and an open gate, so FPGA sessions open
// after it.
TEST_F(LifecycleTest, AFailedResetStillLeavesAnFpgaObject) {
  ASSERT_EQ(add(), 0);
  board->reload().setKeepsScratch(true);
  tStatus failed;
  device->resetDevice(failed);
  ASSERT_EQ(failed.getCode(), -52018);
  EXPECT_EQ(device->getInstrumentFpgaStatus().getCode(), -52018);
  EXPECT_NE(device->getFpga(), nullptr);
  EXPECT_EQ(device->getIOGate(), 2u);
  kalsim::user::File fpga;
  ASSERT_EQ(fpga.open("qx9713k_atomicvyrddkwqt"), 0);
  EXPECT_EQ(static_cast<wqtvyr::AtomicVyrSession*>(fpga.context())->getSession().getInvalidStatus(), 0);
}

} // namespace

namespace {

// One request of each level: what it answers through a file in each of the device's states. Out of
// service every request is refused at the gate; after a shutdown levels 2 to 4 (routing is level 2)
// carry the shutdown code; after a power-up the readiness of every level is clean but requests that
// need the engine objects find none and routing finds no topography, until a reset; a session opened
// before a transition is stale for every guarded request.
TEST_F(LifecycleTest, WhatARequestOfEachLevelAnswersInEachState) {
  ASSERT_EQ(add(), 0);
  const auto answers = [&](kalsim::user::File& file) {
    uint8_t settled = 0;
    return std::vector<int32_t>{
        send<ops::rfplat_checkInitializationStatus>(file, {0, 0}), // reference only
        send<ops::rfplat_getFirmwareRev>(file, {}),                // level 0
        send<ops::rfplat_getModuleRev>(file, {0, 0}),              // 1
        send<ops::rfplat_getModulePowerConsumption>(file, {0}),    // 2
        send<ops::IQConfigV1_isSettled>(file, {0, 0, reinterpret_cast<uint64_t>(&settled), 0}), // 3
        send<ops::wgen_isGenerationDone>(file, {0}),               // 4
        route(file),                                               // routing (2)
    };
  };
  const auto all = [](int32_t code) { return std::vector<int32_t>(7, code); };
  const auto fresh = [&] {
    auto file = std::make_unique<kalsim::user::File>();
    EXPECT_EQ(file->open("qx9713k_qx9713k"), 0);
    return file;
  };

  EXPECT_EQ(answers(*fresh()), all(0)) << "running";
  shutDown();
  EXPECT_EQ(answers(*fresh()), (std::vector<int32_t>{0, 0, 0, kShutdownCode, kShutdownCode, kShutdownCode, kShutdownCode}))
      << "after a shutdown";
  {
    tStatus status;
    device->resetDevice(status);
    ASSERT_EQ(status.getCode(), 0);
  }
  {
    const auto held = fresh();
    for (uint32_t target : {kQuiesced, kStopped}) {
      ASSERT_TRUE(transition(target));
      EXPECT_EQ(answers(*held), all(kNotRunning)) << target;
      EXPECT_NE(kalsim::user::File().open("qx9713k_qx9713k"), 0) << target;
    }
  }
  ASSERT_TRUE(transition(kRunning));
  const auto before = fresh();
  ASSERT_TRUE(transition(kPoweredDown));
  EXPECT_EQ(answers(*before), all(kNotRunning)) << "powered down";
  ASSERT_TRUE(transition(kRunning));
  std::vector<int32_t> stale = all(kStale);
  stale[0] = 0;
  EXPECT_EQ(answers(*before), stale) << "after a power-up, a session from before";
  // The settling request needs the engines' settling timers (-1074100464), the generation engine is
  // not built (-52010).
  EXPECT_EQ(answers(*fresh()), (std::vector<int32_t>{0, 0, 0, 0, -1074100464, -52010, kNoTopography}))
      << "after a power-up";
}

} // namespace
