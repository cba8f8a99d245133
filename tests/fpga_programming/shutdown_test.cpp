// The FPGA shutdown from the interrupt to the device's recovery: the thread behind its gate, the
// board shutdown handler's causes and clearing, and a disarmed thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fpga_interface/shutdown/shutdown_interrupt.h"
#include "platform/sync/thread.h"
#include "programming_fixture.h"

namespace qxtest {
namespace {

using tStatus = nQXAPALS100::tStatus;

// Waits in real time (bounded) until done() holds.
template <class Done>
bool waitFor(Done done) {
  for (int i = 0; i < 10000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

class CountingHandler : public qxvyr::IBoardSpecificInterruptHandler {
public:
  void handleBoardSpecificInterrupt() override { ++calls; }
  std::atomic<int> calls{0};
};

class ShutdownThreadTest : public PlatformTest {};

TEST_F(ShutdownThreadTest, TwoSignalsBeforeTheThreadRunsCallTheHandlerOnce) {
  tStatus status;
  qxvyr::BoardShutdownInterruptThread thread(status);
  CountingHandler handler;
  qxvyr::BoardShutdownInterruptHandler interruptSide(&thread, &handler);
  interruptSide.arm();
  interruptSide.handleBoardSpecificInterrupt();
  interruptSide.handleFpgaIpInterrupt();
  nQX9713K000::nQXAPAL000::tThreadController controller;
  controller.start(&thread, status);
  ASSERT_EQ(status.getCode(), 0);
  // The thread counts its wake-up before it calls the handler: wait for both.
  ASSERT_TRUE(waitFor([&] { return thread.getWakeups() == 1 && handler.calls == 1; }));
  // Disarmed, the thread still wakes but calls nothing; the stop wakes it once more.
  interruptSide.disarm();
  EXPECT_EQ(thread.getHandler(), nullptr);
  EXPECT_FALSE(thread.isEnabled());
  interruptSide.handleBoardSpecificInterrupt();
  ASSERT_TRUE(waitFor([&] { return thread.getWakeups() == 2; }));
  thread.requestStop();
  controller.join();
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(thread.getWakeups(), 3u);
}

// A handler that does what a recovery does on the thread (disarm, then arm again as the interrupts
// come back), then stays inside the call until the test lets it return.
class RecoveringHandler : public qxvyr::IBoardSpecificInterruptHandler {
public:
  void handleBoardSpecificInterrupt() override {
    interruptSide->disarmAndWait(); // on the thread itself: must not wait for this very call
    disarmedInside = interruptSide->getThread()->getHandler() == nullptr;
    interruptSide->arm();
    std::unique_lock<std::mutex> guard(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(guard, [&] { return mayReturn; });
    ++calls;
  }
  qxvyr::BoardShutdownInterruptHandler* interruptSide = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool mayReturn = false;
  std::atomic<bool> disarmedInside{false};
  std::atomic<int> calls{0};
};

// disarmAndWait from another thread waits out the call in progress, and disarms again what the call
// armed; on the thread itself it returns at once.
TEST_F(ShutdownThreadTest, DisarmAndWaitWaitsOutTheCallInProgressExceptOnTheThreadItself) {
  tStatus status;
  qxvyr::BoardShutdownInterruptThread thread(status);
  RecoveringHandler handler;
  qxvyr::BoardShutdownInterruptHandler interruptSide(&thread, &handler);
  handler.interruptSide = &interruptSide;
  nQX9713K000::nQXAPAL000::tThreadController controller;
  controller.start(&thread, status);
  ASSERT_EQ(status.getCode(), 0);
  interruptSide.arm();
  interruptSide.handleBoardSpecificInterrupt();
  {
    std::unique_lock<std::mutex> guard(handler.mutex);
    ASSERT_TRUE(handler.changed.wait_for(guard, std::chrono::seconds(10), [&] { return handler.entered; }));
  }
  EXPECT_TRUE(handler.disarmedInside);
  EXPECT_TRUE(thread.isCalling());

  std::atomic<nQXKAL100_tThread*> waiter{nullptr};
  std::atomic<bool> returned{false};
  std::thread owner([&] {
    waiter = nQXKAL100_getThreadHandle();
    interruptSide.disarmAndWait();
    returned = true;
  });
  ASSERT_TRUE(waitFor([&] { return waiter.load() != nullptr; }));
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(waiter));
  EXPECT_FALSE(returned);
  {
    std::lock_guard<std::mutex> guard(handler.mutex);
    handler.mayReturn = true;
    handler.changed.notify_all();
  }
  owner.join();
  EXPECT_EQ(handler.calls, 1);
  EXPECT_FALSE(thread.isCalling());
  // The call armed the thread again on its way out; the wait disarmed it.
  EXPECT_EQ(thread.getHandler(), nullptr);
  EXPECT_FALSE(thread.isEnabled());
  interruptSide.handleBoardSpecificInterrupt();
  ASSERT_TRUE(waitFor([&] { return thread.getWakeups() == 2; }));
  thread.requestStop();
  controller.join();
  EXPECT_EQ(handler.calls, 1);
}

class ShutdownTest : public ProgrammingTest {
protected:
  void SetUp() override {
    ProgrammingTest::SetUp();
    buildInitialized();
    // A recovery offset without an image: the FPGA stays, so only the handler clears the causes.
    device->recoveryFlashOffset = 0;
  }
};

TEST_F(ShutdownTest, EachCauseCallsTheRecoveryOnceWithItsCode) {
  const struct {
    const char* name;
    uint32_t causes;
    std::string call;
  } cases[] = {
      {"bit 4", 0x10, "recoverFromFpgaShutdown -63171"},
      {"bit 0", 0x01, "recoverFromFpgaShutdown -63170"},
      {"bits 4 and 0: only bit 4's code", 0x11, "recoverFromFpgaShutdown -63171"},
  };
  uint32_t recoveries = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device->clearCalls();
    board->reload().injectShutdown(c.causes);
    ++recoveries;
    ASSERT_TRUE(waitFor([&] { return device->getRecoveries() == recoveries; }));
    std::vector<std::string> recoveryCalls;
    for (const std::string& call : device->calls()) {
      if (call.rfind("recoverFromFpgaShutdown", 0) == 0) recoveryCalls.push_back(call);
    }
    EXPECT_EQ(recoveryCalls, std::vector<std::string>{c.call});
    EXPECT_EQ(device->lastRecoveryStatus.getCode(), 0);
    // The write-back cleared every cause that was set.
    EXPECT_EQ(board->reload().interruptStatus(), 0u);
    // The recovery's initialize armed the thread and enabled the shutdown source again.
    EXPECT_EQ(device->getShutdownInterruptThread().getHandler(), &manager().getBoardShutdownHandler());
  }
  EXPECT_EQ(device->getResetCounter(), 3u);
}

TEST_F(ShutdownTest, ARecoveryFromPartition4ReloadsTheFpga) {
  tStatus status;
  device->recoveryFlashOffset = bootImageOffset(status);
  ASSERT_EQ(status.getCode(), 0);
  board->reload().injectShutdown(0x10);
  ASSERT_TRUE(waitFor([&] { return device->getRecoveries() == 1; }));
  EXPECT_EQ(device->lastRecoveryStatus.getCode(), 0);
  EXPECT_EQ(device->getErrorCode(), -63171);
  EXPECT_EQ(board->reload().reloads(), 1u);
  EXPECT_EQ(board->reload().interruptStatus(), 0u);
}

// The board shutdown handler woken without a cause masks the shutdown source. For the event it woke
// for, the source stays masked (until the next initialisation); for a wake-up that belongs to an
// event from before the interrupts were set up again (the thread still had it when a set-up came),
// it goes back on. Each row: whether the interrupts are set up after the event and before the wake,
// and whether the source is on afterwards. No recovery runs.
TEST_F(ShutdownTest, ANoCauseWakeMasksTheSourceUnlessItsEventCameBeforeTheLastSetUp) {
  constexpr uint32_t kShutdownSourceEnable = 0x800;
  qxvyr::BoardShutdownInterruptThread& thread = device->getShutdownInterruptThread();
  qxvyr::InterruptManagerVexl& interrupts = *manager().getInterruptManager();
  const struct {
    const char* name;
    bool setUpAfterTheEvent;
    bool sourceOnAfter;
  } cases[] = {
      {"an event without a cause", false, false},
      {"the interrupts set up again after the event, then the wake-up for it", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    interrupts.updateInterruptEnables(status);
    ASSERT_NE(board->bridge().sourceEnables() & kShutdownSourceEnable, 0u);
    uint64_t wakeups = thread.getWakeups();
    board->reload().injectShutdown(0);
    ASSERT_TRUE(waitFor([&] { return thread.getWakeups() == wakeups + 1 && !thread.isCalling(); }));
    EXPECT_EQ(board->bridge().sourceEnables() & kShutdownSourceEnable, 0u);
    if (c.setUpAfterTheEvent) {
      interrupts.updateInterruptEnables(status);
      wakeups = thread.getWakeups();
      thread.signal();
      ASSERT_TRUE(waitFor([&] { return thread.getWakeups() == wakeups + 1 && !thread.isCalling(); }));
    }
    EXPECT_EQ((board->bridge().sourceEnables() & kShutdownSourceEnable) != 0, c.sourceOnAfter);
    EXPECT_EQ(status.getCode(), 0);
  }
  EXPECT_EQ(device->getRecoveries(), 0u);
  EXPECT_EQ(board->bridge().wordsDropped(), 0u);
}

// A shutdown whose event could not reach an armed thread: raised while the interrupts were off (the
// bridge drops the event of a source that is off), or once the shutdown source was on again but
// before the thread was armed (held there: the event woke the thread, which called nothing). Its cause
// stays set, and the set-up of the interrupts passes it on: one recovery with its code. Raised while
// they were off and then wiped by a reload before the set-up, it is gone with the image it shut down:
// no recovery.
TEST_F(ShutdownTest, ACauseLeftSetWhileNoEventCouldReachTheThreadIsPassedOnByTheSetUp) {
  enum class When { WhileOff, OnButNotArmed, WhileOffThenReloaded };
  const struct {
    const char* name;
    When when;
    uint32_t recoveries;
  } cases[] = {
      {"raised while the interrupts were off", When::WhileOff, 1},
      {"raised once the source was on, before the thread was armed", When::OnButNotArmed, 1},
      {"raised while they were off, then a reload", When::WhileOffThenReloaded, 0},
  };
  qxvyr::BoardShutdownInterruptThread& thread = device->getShutdownInterruptThread();
  const auto idle = [&](uint64_t wakeups) {
    return waitFor([&] { return thread.getWakeups() >= wakeups && !thread.isCalling(); });
  };
  // The spin-lock observer changes only while no other thread calls into the platform: the shutdown
  // thread blocked at its gate, the bridge with nothing to deliver.
  const auto setObserver = [&](std::function<void(const nQXKAL100_tSpinLock*, kalsim::spinLocks::Step)> observer) {
    ASSERT_TRUE(board->bridge().waitUntilQuiet());
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(device->getShutdownThreadHandle()));
    kalsim::spinLocks::setObserver(std::move(observer));
  };
  tStatus offsetStatus;
  const uint32_t bootImage = bootImageOffset(offsetStatus);
  ASSERT_EQ(offsetStatus.getCode(), 0);
  // The gate's spin lock: the one a signal takes on the signalling thread (the disarmed thread wakes
  // and calls nothing).
  const std::thread::id self = std::this_thread::get_id();
  std::vector<const nQXKAL100_tSpinLock*> taken;
  std::atomic<bool> recording{true};
  {
    tStatus status;
    manager().uninitialize(status);
    const uint64_t wakeups = thread.getWakeups();
    setObserver([&](const nQXKAL100_tSpinLock* lock, kalsim::spinLocks::Step step) {
      if (recording && std::this_thread::get_id() == self && step == kalsim::spinLocks::Step::Acquiring) {
        taken.push_back(lock);
      }
    });
    thread.signal();
    recording = false;
    ASSERT_TRUE(idle(wakeups + 1));
    setObserver(nullptr);
    ASSERT_EQ(taken.size(), 1u);
    manager().initializeAndEnableInterrupts(status);
    ASSERT_EQ(status.getCode(), 0);
  }
  const nQXKAL100_tSpinLock* const gate = taken[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t recoveries = device->getRecoveries();
    const uint32_t wiped = board->reload().causesWiped();
    tStatus status;
    manager().uninitialize(status);
    if (c.when != When::OnButNotArmed) board->reload().injectShutdown(0x10);
    uint64_t wakeups = thread.getWakeups();
    std::atomic<bool> raised{false};
    if (c.when == When::WhileOffThenReloaded) {
      // The warm boot ends with the set-up.
      manager().programFpgaFromFlashOffset(bootImage, false, 701000000, status);
    } else if (c.when == When::OnButNotArmed) {
      // Held as it arms the thread (the gate's lock), after the source went on: the event wakes the
      // thread, which has no handler yet.
      setObserver([&](const nQXKAL100_tSpinLock* lock, kalsim::spinLocks::Step step) {
        if (lock != gate || step != kalsim::spinLocks::Step::Acquiring || std::this_thread::get_id() != self ||
            raised.exchange(true)) {
          return;
        }
        board->reload().injectShutdown(0x10);
        EXPECT_TRUE(idle(wakeups + 1));
      });
      manager().initializeAndEnableInterrupts(status);
      EXPECT_TRUE(raised);
      ++wakeups;
    } else {
      manager().initializeAndEnableInterrupts(status);
    }
    EXPECT_EQ(status.getCode(), 0);
    ASSERT_TRUE(board->bridge().waitUntilQuiet());
    if (c.recoveries != 0) {
      ASSERT_TRUE(waitFor([&] { return device->getRecoveries() == recoveries + c.recoveries; }));
    }
    ASSERT_TRUE(idle(wakeups));
    if (c.when == When::OnButNotArmed) setObserver(nullptr);
    EXPECT_EQ(device->getRecoveries(), recoveries + c.recoveries);
    if (c.recoveries != 0) {
      EXPECT_EQ(device->getErrorCode(), -63171);
    }
    EXPECT_EQ(board->reload().causesWiped(), wiped + (c.when == When::WhileOffThenReloaded ? 1u : 0u));
    EXPECT_EQ(board->reload().interruptStatus(), 0u);
    // The shutdown thread is armed again, the source on.
    EXPECT_EQ(thread.getHandler(), &manager().getBoardShutdownHandler());
    EXPECT_NE(board->bridge().sourceEnables() & 0x800u, 0u);
  }
}

TEST_F(ShutdownTest, DisarmedNothingIsCalledAndTheCausesStay) {
  tStatus status;
  manager().uninitialize(status);
  EXPECT_EQ(status.getCode(), 0);
  qxvyr::BoardShutdownInterruptThread& thread = device->getShutdownInterruptThread();
  EXPECT_EQ(thread.getHandler(), nullptr);
  // The interrupt manager no longer has the shutdown source: the bridge keeps the event to itself.
  board->reload().injectShutdown(0x11);
  EXPECT_EQ(manager().getInterruptManager()->getShutdownHandler(), nullptr);
  // A signal that still reaches the gate wakes the thread, which calls nothing.
  const uint64_t wakeups = thread.getWakeups();
  thread.signal();
  ASSERT_TRUE(waitFor([&] { return thread.getWakeups() == wakeups + 1; }));
  EXPECT_EQ(device->getRecoveries(), 0u);
  EXPECT_EQ(board->reload().interruptStatus(), 0x11u);
}

} // namespace
} // namespace qxtest
