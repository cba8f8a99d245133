// The platform's transitions against requests still in flight on other threads: a quiesce and a
// resume while a personality download runs between its programming hooks, a stop or a power-down
// that follows a quiesce which paused the gate while requests wait there, and a stop or a
// power-down while an FPGA session waits without a limit for an interrupt or for FIFO data.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fpga_interface/session/atomic_vyr.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "request_interface/interfaces.h"
#include "routing_reservation/routing/routing_resources.h"
#include "activity_hold.h"
#include "lifecycle_fixture.h"
#include "support/device_on_bus.h"
#include "support/eventually.h"
#include "support/personality_request.h"

namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using tStatus = nQXAPALS100::tStatus;
namespace ops = nQX9713K000::nRequests;

constexpr const char* kRaceFpgaInterface = "qx9713k_atomicvyrddkwqt";
constexpr const char* kRaceInstrumentInterface = "qx9713k_qx9713k";
constexpr int32_t kRaceNotRunning = -52022;
constexpr int32_t kRaceNoTopography = -52020;
// What a reset's abort gives the waits it ends; a stop and a power-down give the same.
constexpr int32_t kRaceWaitsEnded = -1074097799;
constexpr uint32_t kRaceForever = 0xFFFFFFFFu;

// The platform's states, as transition targets.
enum RaceTarget : uint32_t { kToStopped = 0, kToRunning = 1, kToQuiesced = 2, kToPoweredDown = 3 };

class TransitionRaceTest : public qxtest::DeviceLifecycleTest {
protected:
  const void* topography() { return device->getRoutingResourcesManager()->getRoutingResources(); }
  // A client of the FPGA-session interface with the default personality configured; null when it
  // could not open or configure.
  std::unique_ptr<kalsim::user::File> openConfigured() {
    auto fpga = std::make_unique<kalsim::user::File>();
    if (fpga->open(kRaceFpgaInterface) != 0) return nullptr;
    const qxtest::PersonalityRequest bits{qxtest::PersonalityDescription{}};
    ops::qxvyr_configurePersonalityWqt::Response configured;
    if (send<ops::qxvyr_configurePersonalityWqt>(*fpga, bits.request(), configured) != 0) return nullptr;
    return fpga;
  }
};

// A personality configure takes its operation reference before the platform quiesces the device and
// downloads its bitfile: the programming's first hook has taken the routing topography down (the
// download is held there, under the ioctl mutex) when another thread quiesces and resumes the
// device. Neither touches the topography until the programming is over: both wait for the mutex.
// Afterwards the sessions have the topography the programming built, or none when its restore
// stopped before building one (allocations fail from the hold on): routing then answers
// "no topography" until a reset builds one again.
TEST_F(TransitionRaceTest, AQuiesceAndAResumeWaitForADownloadBetweenItsHooks) {
  ASSERT_EQ(add(), 0);
  for (const bool restoreFails : {false, true}) {
    SCOPED_TRACE(restoreFails ? "the restore stops early" : "the restore builds a topography");
    kalsim::user::File routed;
    ASSERT_EQ(routed.open(kRaceInstrumentInterface), 0);
    ASSERT_EQ(route(routed), 0);
    kalsim::user::File fpga;
    ASSERT_EQ(fpga.open(kRaceFpgaInterface), 0);
    // A signature of its own each round: the running FPGA reports another, so the configure downloads.
    qxtest::PersonalityDescription personality;
    personality.signature[3] += restoreFails ? 1 : 0;
    personality.bitfileSignature = personality.signature;
    const qxtest::PersonalityRequest bits(personality);
    ASSERT_FALSE(bits.bitfile.empty()) << bits.why;

    // Past the prepare hook: the generation moved and the engine objects (released last) are gone.
    const uint32_t generation = device->getGeneration();
    qxtest::HoldAtActivity hold([&] {
      return device->getIoctlMutex().getOwner() == nQXKAL100_getThreadHandle() &&
             device->getGeneration() != generation && device->getInstructionFrameworkResources() == nullptr;
    });
    int32_t configured = 1;
    std::thread downloading([&] {
      hold.watch(nQXKAL100_getThreadHandle());
      ops::qxvyr_configurePersonalityWqt::Response response;
      configured = send<ops::qxvyr_configurePersonalityWqt>(fpga, bits.request(), response);
    });
    ASSERT_TRUE(hold.waitUntilHeld());

    std::atomic<nQXKAL100_tThread*> mover{nullptr};
    std::atomic<bool> moved{false};
    std::thread moving([&] {
      mover = nQXKAL100_getThreadHandle();
      EXPECT_TRUE(transition(kToQuiesced, 2));
      EXPECT_TRUE(transition(kToRunning));
      moved = true;
    });
    ASSERT_TRUE(qxtest::eventually(
        [&] { return moved || (mover != nullptr && kalsim::threads::waitsForMutex(mover)); }));
    EXPECT_FALSE(moved) << "the quiesce or the resume went on while a download was between its hooks";
    if (restoreFails) kalsim::faults::failFrom(kalsim::FaultPoint::Allocation, 1);
    hold.letGo();
    downloading.join();
    kalsim::faults::clearAll();
    moving.join();
    EXPECT_EQ(device->getIOGate(), 2u);

    kalsim::user::File fresh;
    ASSERT_EQ(fresh.open(kRaceInstrumentInterface), 0);
    if (restoreFails) {
      EXPECT_NE(configured, 0);
      EXPECT_EQ(topography(), nullptr);
      EXPECT_EQ(route(fresh), kRaceNoTopography);
    } else {
      EXPECT_EQ(configured, 0);
      EXPECT_NE(topography(), nullptr);
      EXPECT_EQ(route(fresh), 0);
    }
  }
  tStatus status;
  device->resetDevice(status);
  EXPECT_EQ(status.getCode(), 0);
  kalsim::user::File after;
  ASSERT_EQ(after.open(kRaceInstrumentInterface), 0);
  EXPECT_EQ(route(after), 0);
}

// A quiesce of mode 2 pauses the gate: requests on a session opened before it wait there. A stop or a
// power-down that follows closes the gate whatever the quiesce left, and the waiting requests wake
// and are refused, a request that takes only an operation reference and a guarded one alike.
TEST_F(TransitionRaceTest, RequestsWaitingAtAPausedGateAreRefusedWhenTheDeviceLeavesService) {
  for (const uint32_t target : {kToStopped, kToPoweredDown}) {
    SCOPED_TRACE(target == kToStopped ? "stop" : "power-down");
    ASSERT_EQ(add(), 0);
    kalsim::user::File early;
    ASSERT_EQ(early.open(kRaceInstrumentInterface), 0);
    ASSERT_TRUE(transition(kToQuiesced, 2));
    ASSERT_EQ(device->getIOGate(), 1u);

    std::atomic<nQXKAL100_tThread*> handles[2] = {};
    std::atomic<int32_t> answers[2] = {1, 1};
    std::atomic<int> done{0};
    std::thread waiters[] = {
        std::thread([&] {
          handles[0] = nQXKAL100_getThreadHandle();
          answers[0] = send<ops::rfplat_checkInitializationStatus>(early, {0, 0});
          ++done;
        }),
        std::thread([&] {
          handles[1] = nQXKAL100_getThreadHandle();
          ops::rfplat_getModuleRev::Response revision;
          answers[1] = send<ops::rfplat_getModuleRev>(early, {0, 0}, revision);
          ++done;
        }),
    };
    for (auto& handle : handles) {
      ASSERT_TRUE(qxtest::eventually([&] { return handle.load() != nullptr; }));
      ASSERT_TRUE(kalsim::threads::waitUntilBlocked(handle.load()));
    }
    ASSERT_TRUE(transition(target));
    EXPECT_EQ(device->getIOGate(), 0u);
    EXPECT_TRUE(qxtest::eventually([&] { return done == 2; }, std::chrono::seconds(5)))
        << "requests still wait at the gate of a device out of service";
    // Back in service: whatever still waited enters now.
    ASSERT_TRUE(transition(kToRunning));
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(answers[0], kRaceNotRunning);
    EXPECT_EQ(answers[1], kRaceNotRunning);
    kalsim::user::File fresh;
    ASSERT_EQ(fresh.open(kRaceInstrumentInterface), 0);
    EXPECT_EQ(send<ops::rfplat_checkInitializationStatus>(fresh, {0, 0}), 0);
    fresh.close();
    early.close();
    remove();
  }
}

// An FPGA session with the default personality waits without a limit for an interrupt, or for data
// from the loopback's end (FIFO 3, started with nothing fed into its source). A stop or a
// power-down ends the wait, as a reset does, instead of draining behind it for ever; the wait
// answers the reset's code. The FPGA object a power-down keeps serves waits again afterwards.
TEST_F(TransitionRaceTest, AStopOrAPowerDownEndsTheFpgaWaitsInFlight) {
  struct Case {
    const char* name;
    uint32_t target;
    bool fifo;
  };
  const Case cases[] = {
      {"stop, interrupt wait", kToStopped, false},
      {"stop, FIFO wait", kToStopped, true},
      {"power-down, interrupt wait", kToPoweredDown, false},
      {"power-down, FIFO wait", kToPoweredDown, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(add(), 0);
    std::unique_ptr<kalsim::user::File> fpga = openConfigured();
    ASSERT_NE(fpga, nullptr);
    std::vector<uint8_t> memory(8192);
    if (c.fifo) {
      ASSERT_EQ(deployFifo(*fpga, 1, 3, memory, 2), 0);
      ASSERT_EQ(send<ops::qxvyr_startFifo>(*fpga, {1, 3, 0}), 0);
    }

    std::atomic<nQXKAL100_tThread*> handle{nullptr};
    std::atomic<int32_t> answer{1};
    std::thread waiter([&] {
      handle = nQXKAL100_getThreadHandle();
      if (c.fifo) {
        ops::qxvyr_acquireFifoBytes::Response acquired;
        answer = send<ops::qxvyr_acquireFifoBytes>(*fpga, {1, 3, 4096, kRaceForever, 0}, acquired);
      } else {
        ops::qxvyr_waitOnIrqs::Response fired;
        answer = send<ops::qxvyr_waitOnIrqs>(*fpga, {0x1, kRaceForever, 0}, fired);
      }
    });
    ASSERT_TRUE(qxtest::eventually([&] { return handle.load() != nullptr; }));
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(handle.load()));

    std::atomic<bool> moved{false};
    std::thread moving([&] {
      EXPECT_TRUE(transition(c.target));
      moved = true;
    });
    const bool ended = qxtest::eventually([&] { return moved.load(); }, std::chrono::seconds(10));
    EXPECT_TRUE(ended) << "the transition waits behind an FPGA wait";
    if (!ended) {
      // Free both threads as a reset's drain would, to end the test.
      tStatus aborted;
      device->getFpga()->abortAll(-1, aborted);
    }
    moving.join();
    waiter.join();
    EXPECT_EQ(answer, kRaceWaitsEnded);
    EXPECT_EQ(device->getOperationCount(), 0u);
    EXPECT_EQ(device->getIOGate(), 0u);

    ASSERT_TRUE(transition(kToRunning));
    EXPECT_EQ(device->getIOGate(), 2u);
    if (c.target == kToPoweredDown) {
      // The object the power-down kept: a wait with a limit ends on its limit, not with the code of
      // the waits the power-down ended.
      kalsim::user::File fresh;
      ASSERT_EQ(fresh.open(kRaceFpgaInterface), 0);
      ops::qxvyr_waitOnIrqs::Response fired;
      EXPECT_EQ(send<ops::qxvyr_waitOnIrqs>(fresh, {0x1, 5, 0}, fired), 0);
      EXPECT_EQ(fired.timedOut, 1);
      fresh.close();
    }
    fpga.reset();
    remove();
  }
}

// A stop or a power-down of the running device while something that a request may hold, the ioctl
// mutex, is held until an FPGA wait without a limit has ended (here by the test, as a request that
// waits for another's wait would hold it). The transition ends the FPGA waits before its quiesce
// waits for the mutex: the wait answers the reset's code, the mutex is let go and the transition
// ends.
TEST_F(TransitionRaceTest, AStopOrAPowerDownEndsTheFpgaWaitsBeforeItWaitsForTheIoctlMutex) {
  for (const uint32_t target : {kToStopped, kToPoweredDown}) {
    SCOPED_TRACE(target == kToStopped ? "stop" : "power-down");
    ASSERT_EQ(add(), 0);
    std::unique_ptr<kalsim::user::File> fpga = openConfigured();
    ASSERT_NE(fpga, nullptr);

    std::atomic<bool> waited{false};
    std::atomic<int32_t> answer{1};
    std::atomic<nQXKAL100_tThread*> handle{nullptr};
    std::thread waiter([&] {
      handle = nQXKAL100_getThreadHandle();
      ops::qxvyr_waitOnIrqs::Response fired;
      answer = send<ops::qxvyr_waitOnIrqs>(*fpga, {0x1, kRaceForever, 0}, fired);
      waited = true;
    });
    ASSERT_TRUE(qxtest::eventually([&] { return handle.load() != nullptr; }));
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(handle.load()));
    std::atomic<bool> holding{false};
    std::thread holder([&] {
      device->getIoctlMutex().acquire();
      holding = true;
      qxtest::eventually([&] { return waited.load(); }, std::chrono::seconds(10));
      device->getIoctlMutex().release();
    });
    ASSERT_TRUE(qxtest::eventually([&] { return holding.load(); }));

    std::atomic<bool> moved{false};
    std::thread moving([&] {
      EXPECT_TRUE(transition(target));
      moved = true;
    });
    const bool ended = qxtest::eventually([&] { return moved.load(); }, std::chrono::seconds(5));
    EXPECT_TRUE(ended) << "the transition waits for the ioctl mutex behind an FPGA wait";
    // Otherwise the holder gives the mutex up on its own bound.
    moving.join();
    holder.join();
    if (!waited) {
      tStatus aborted;
      device->getFpga()->abortAll(-1, aborted);
    }
    waiter.join();
    EXPECT_EQ(answer, kRaceWaitsEnded);
    EXPECT_EQ(device->getOperationCount(), 0u);
    ASSERT_TRUE(transition(kToRunning));
    fpga.reset();
    remove();
  }
}

struct ReplacedBetween {
  const char* name;
  uint32_t target;
  bool recovery;
};

// A reset requested at a paused gate waits there on a session of its own and resets the running
// device once the resume lets it in; a second one, sent while the first drains the requests, waits
// for it. The gate is paused only while a reset runs: each gives back the platform's open gate, not
// the one the drain before it left, and a request behind them is served.
TEST_F(TransitionRaceTest, ResetsLetInByAResumeGiveBackTheOpenGate) {
  ASSERT_EQ(add(), 0);
  // The second reset's session, opened before the gate pauses (a reset takes no reference).
  kalsim::user::File early;
  ASSERT_EQ(early.open(kRaceInstrumentInterface), 0);
  ASSERT_TRUE(transition(kToQuiesced, 2));
  std::atomic<nQXKAL100_tThread*> first{nullptr};
  std::atomic<int32_t> firstCode{1};
  // Inside its drain: it holds the reset mutex and has paused the gate.
  qxtest::HoldAtActivity draining([&] {
    return device->getResetMutex().getOwner() == nQXKAL100_getThreadHandle() && device->getIOGate() == 1u;
  });
  std::thread firstReset([&] {
    first = nQXKAL100_getThreadHandle();
    draining.watch(first);
    kalsim::user::File own;
    if (own.open(kRaceInstrumentInterface) == 0) firstCode = send<ops::rfplat_resetDevice>(own, {0});
  });
  ASSERT_TRUE(qxtest::eventually([&] { return first.load() != nullptr; }));
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(first.load())) << "the reset's session did not wait at the gate";
  ASSERT_TRUE(transition(kToRunning));
  ASSERT_TRUE(draining.waitUntilHeld());
  ASSERT_TRUE(draining.held());
  EXPECT_EQ(device->getIOGate(), 1u);

  std::atomic<nQXKAL100_tThread*> second{nullptr};
  std::atomic<int32_t> secondCode{1};
  std::thread secondReset([&] {
    second = nQXKAL100_getThreadHandle();
    secondCode = send<ops::rfplat_resetDevice>(early, {0});
  });
  ASSERT_TRUE(qxtest::eventually([&] { return second.load() != nullptr && kalsim::threads::waitsForMutex(second.load()); }))
      << "the second reset did not wait for the first";
  draining.letGo();
  firstReset.join();
  secondReset.join();
  EXPECT_EQ(firstCode, 0);
  EXPECT_EQ(secondCode, 0);
  EXPECT_EQ(device->getIOGate(), 2u);
  kalsim::user::File fresh;
  ASSERT_EQ(fresh.open(kRaceInstrumentInterface), 0);
  EXPECT_EQ(send<ops::rfplat_checkInitializationStatus>(fresh, {0, 0}), 0);
}

class ReplacedBetweenTest : public TransitionRaceTest {
protected:
  void leaveWithAReplacementBetween(const ReplacedBetween& c);
};

// A stop or a power-down of the running device ends the FPGA waits (leaveService) and lets the reset
// mutex go before its quiesce takes it again: it is held there (the mutex observer, before it takes
// the mutex the second time) while another file's reset, or a shutdown's recovery, runs to its end
// and puts a new FPGA object in place. After the reset a client configures the personality and waits
// without a limit for an interrupt on the new object: the transition's quiesce ends that wait too,
// and the transition ends instead of draining behind it for ever. After the recovery the device's
// error refuses the FPGA requests, the wait's too, at once.
TEST_F(ReplacedBetweenTest, AResetBetweenALeaveAndItsQuiesceLeavesNoWaitBehind) {
  for (const ReplacedBetween& c : {ReplacedBetween{"stop", kToStopped, false},
                                   ReplacedBetween{"power-down", kToPoweredDown, false}}) {
    leaveWithAReplacementBetween(c);
  }
}

TEST_F(ReplacedBetweenTest, ARecoveryBetweenALeaveAndItsQuiesceLeavesNoWaitBehind) {
  for (const ReplacedBetween& c : {ReplacedBetween{"stop", kToStopped, true},
                                   ReplacedBetween{"power-down", kToPoweredDown, true}}) {
    leaveWithAReplacementBetween(c);
  }
}

void ReplacedBetweenTest::leaveWithAReplacementBetween(const ReplacedBetween& c) {
  constexpr int32_t kRaceShutdownCode = -63171;
  {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(add(), 0);
    // The kernel mutex under the device's reset mutex, seen as this thread takes it.
    std::atomic<const nQXKAL150_tMutex*> resetHandle{nullptr};
    kalsim::mutexes::setObserver([&](const nQXKAL150_tMutex* mutex, kalsim::mutexes::Step step) {
      if (step == kalsim::mutexes::Step::Acquiring && resetHandle.load() == nullptr) resetHandle = mutex;
    });
    device->getResetMutex().acquire();
    device->getResetMutex().release();
    kalsim::mutexes::setObserver(nullptr);
    ASSERT_NE(resetHandle.load(), nullptr);

    std::mutex holdLock;
    std::condition_variable holdChanged;
    bool held = false;
    bool letGo = false;
    std::atomic<nQXKAL100_tThread*> mover{nullptr};
    int acquisitions = 0;
    kalsim::mutexes::setObserver([&](const nQXKAL150_tMutex* mutex, kalsim::mutexes::Step step) {
      if (step != kalsim::mutexes::Step::Acquiring || mutex != resetHandle.load() ||
          nQXKAL100_getThreadHandle() != mover.load() || ++acquisitions != 2) {
        return;
      }
      std::unique_lock<std::mutex> lock(holdLock);
      held = true;
      holdChanged.notify_all();
      holdChanged.wait(lock, [&] { return letGo; });
    });
    std::atomic<bool> moved{false};
    std::thread moving([&] {
      mover = nQXKAL100_getThreadHandle();
      EXPECT_TRUE(transition(c.target));
      moved = true;
    });
    {
      std::unique_lock<std::mutex> lock(holdLock);
      ASSERT_TRUE(holdChanged.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
    }
    EXPECT_FALSE(moved);

    // The gate is still open: the reset runs, or the recovery, on this thread.
    tStatus between;
    if (c.recovery) {
      device->recoverFromFpgaShutdown(kRaceShutdownCode, between);
    } else {
      device->resetDevice(between);
    }
    EXPECT_EQ(between.getCode(), 0);
    auto fpga = std::make_unique<kalsim::user::File>();
    ASSERT_EQ(fpga->open(kRaceFpgaInterface), 0);
    if (!c.recovery) {
      const qxtest::PersonalityRequest bits{qxtest::PersonalityDescription{}};
      ops::qxvyr_configurePersonalityWqt::Response configured;
      ASSERT_EQ(send<ops::qxvyr_configurePersonalityWqt>(*fpga, bits.request(), configured), 0);
    }
    std::atomic<nQXKAL100_tThread*> handle{nullptr};
    std::atomic<int32_t> answer{1};
    std::atomic<bool> answered{false};
    std::thread waiter([&] {
      handle = nQXKAL100_getThreadHandle();
      ops::qxvyr_waitOnIrqs::Response fired;
      answer = send<ops::qxvyr_waitOnIrqs>(*fpga, {0x1, kRaceForever, 0}, fired);
      answered = true;
    });
    ASSERT_TRUE(qxtest::eventually([&] { return handle.load() != nullptr; }));
    if (c.recovery) {
      EXPECT_TRUE(qxtest::eventually([&] { return answered.load(); })) << "a wait began after the recovery";
    } else {
      ASSERT_TRUE(kalsim::threads::waitUntilBlocked(handle.load()));
    }

    {
      std::lock_guard<std::mutex> lock(holdLock);
      letGo = true;
      holdChanged.notify_all();
    }
    const bool ended = qxtest::eventually([&] { return moved.load(); }, std::chrono::seconds(10));
    EXPECT_TRUE(ended) << "the transition drains behind a wait that began after it ended the waits";
    if (!ended) {
      // Free both threads as a reset's drain would, to end the test.
      tStatus aborted;
      device->getFpga()->abortAll(-1, aborted);
    }
    moving.join();
    waiter.join();
    kalsim::mutexes::setObserver(nullptr);
    EXPECT_EQ(answer, c.recovery ? kRaceShutdownCode : kRaceWaitsEnded);
    EXPECT_EQ(device->getOperationCount(), 0u);
    EXPECT_EQ(device->getIOGate(), 0u);
    fpga.reset();
    ASSERT_TRUE(transition(kToRunning));
    remove();
  }
}

} // namespace
