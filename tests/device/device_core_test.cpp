// The device core: every transition of the state machine, the I/O gate, the operation counts and
// the drains before stop and power-down.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "device_fixture.h"
#include "support/eventually.h"

namespace devtest {
namespace {

using Calls = std::vector<std::string>;
using State = tDeviceCore::tPnPState;

// Drives a test device through its numbered states and checks which handlers ran, where the I/O
// gate stands and how many operations are counted. A device driven to ready has an open gate; a
// quiesce pauses or closes it, and leaving the quiesced state for a stop or a power-down first
// drains the counted operations. The threaded tests bring one thread to a known point, such as a
// wait at the gate, a wait in a drain or a hold before a spin lock, and only then move another.
// The fixture gives each test its own device, not started and with a closed gate.
class DeviceCoreTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    qxtest::PlatformTest::SetUp();
    device = std::make_unique<TestDevice>(status);
    ASSERT_TRUE(status.isClean());
  }
  tStatus status;
  std::unique_ptr<TestDevice> device;
};

// One row of the transition table. The states are plain numbers: 0 not started, 1 ready, 2 I/O
// suspended, 3 sleep, 4 not present.
struct TransitionCase {
  uint32_t from;
  uint32_t to;
  // Handler names in the order they must run, counted from the starting state; what ran on the way
  // to that state is not in the list.
  Calls calls;
};

TEST_F(DeviceCoreTest, everyTransitionRunsItsHandlersAndEndsInTheTarget) {
  // A transition between states that are not neighbours runs the handlers of the path between
  // them. From 1 to 4 the path is 1, 2, 0, 4, which gives quiesce, stop, remove; from 3 to 1 it is
  // 3, 2, 1, which gives powerUp, resumeIO. A device that never started has nothing to quiesce or
  // stop, so 0 to 4 is remove alone.
  const TransitionCase cases[] = {
      {0, 1, {"start"}},
      {1, 2, {"quiesce"}},
      {2, 1, {"resumeIO"}},
      {2, 0, {"stop"}},
      {2, 3, {"powerDown"}},
      {3, 2, {"powerUp"}},
      {0, 4, {"remove"}},
      {1, 4, {"quiesce", "stop", "remove"}},
      {3, 1, {"powerUp", "resumeIO"}},
      {1, 3, {"quiesce", "powerDown"}},
      {3, 0, {"powerUp", "stop"}},
      {1, 0, {"quiesce", "stop"}},
      {0, 3, {"start", "quiesce", "powerDown"}},
  };
  for (const TransitionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    tStatus fresh;
    // A new device for each row, because a row that ends in state 4 leaves a device that can't be
    // driven further.
    TestDevice subject(fresh);
    ASSERT_TRUE(subject.driveTo(c.from));
    ASSERT_EQ(subject.getState(), c.from);
    tStatus transition;
    EXPECT_TRUE(subject.transitionTo(tEventDescriptor(), c.to, 0, false, transition));
    EXPECT_EQ(transition.getCode(), 0);
    EXPECT_EQ(subject.calls(), c.calls);
    EXPECT_EQ(subject.getState(), c.to);
    // The previous state is the last one passed through, not the row's starting state, so it must
    // differ from the target even after several steps.
    EXPECT_NE(subject.getPreviousState(), c.to);
  }
}

TEST_F(DeviceCoreTest, previousStateIsTheStateLeftLast) {
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  EXPECT_EQ(device->getPreviousState(), State::kPnPStateNotStarted);
  tStatus transition;
  // Ready to sleep goes 1, 2, 3, so the state left last is 2 and not the 1 the call began in.
  device->transitionTo(tEventDescriptor(), State::kPnPStateSleep, 0, false, transition);
  EXPECT_EQ(device->getPreviousState(), State::kPnPStateIOSuspended);
}

TEST_F(DeviceCoreTest, failedStartStaysNotStarted) {
  // Makes the start handler fail. The device must then stay in state 0 with the gate closed, so
  // that no operation can enter a device that is only half started.
  device->failStart = true;
  EXPECT_FALSE(device->transitionTo(tEventDescriptor(), State::kPnPStateReady, 0, false, status));
  EXPECT_EQ(status.getCode(), kStatusHardwareFault);
  EXPECT_EQ(device->getState(), State::kPnPStateNotStarted);
  EXPECT_EQ(device->getIOGate(), tDeviceCore::kIOGateClosed);
}

TEST_F(DeviceCoreTest, aStatusInErrorChangesNothing) {
  // The error is set before the call: a transition checks the incoming status first and runs no
  // handler when it already holds one.
  status.setCode(-1, "x", "y", 1);
  EXPECT_FALSE(device->transitionTo(tEventDescriptor(), State::kPnPStateReady, 0, false, status));
  EXPECT_TRUE(device->calls().empty());
  EXPECT_EQ(device->getState(), State::kPnPStateNotStarted);
}

TEST_F(DeviceCoreTest, quiesceRefusedWithOpenSessionsChangesNothing) {
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  tSession* session = device->openSession(tEventDescriptor(), &device->main, status);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(device->getOpenCount(), 1u);
  // The true argument makes the quiesce conditional on there being no open session. The refusal
  // shows only in the return value: the status stays 0, so a caller that looks at the status alone
  // would take the device for suspended.
  EXPECT_FALSE(device->transitionTo(tEventDescriptor(), State::kPnPStateIOSuspended, 0, true, status));
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(device->getState(), State::kPnPStateReady);
  EXPECT_EQ(device->getIOGate(), tDeviceCore::kIOGateOpen);
  // With the open count back at 0 the same conditional quiesce goes through, which shows that the
  // session alone was the obstacle.
  device->closeSession(tEventDescriptor(session), session);
  EXPECT_EQ(device->getOpenCount(), 0u);
  EXPECT_TRUE(device->transitionTo(tEventDescriptor(), State::kPnPStateIOSuspended, 0, true, status));
}

TEST_F(DeviceCoreTest, removedIsFinalAndTargetsOutsideTheStatesAreRefused) {
  ASSERT_TRUE(device->driveTo(State::kPnPStateNotPresent));
  // State 4 has no way out. The request fails with a wrong-state code before any handler runs,
  // unlike a bad target, which is reported as an invalid parameter.
  EXPECT_FALSE(device->transitionTo(tEventDescriptor(), State::kPnPStateReady, 0, false, status));
  EXPECT_EQ(status.getCode(), kStatusWrongState);
  EXPECT_TRUE(device->calls().empty());

  tStatus fresh;
  TestDevice other(fresh);
  tStatus target;
  // 7 lies beyond the last state, 4, and is refused although this device could still move.
  EXPECT_FALSE(other.transitionTo(tEventDescriptor(), 7, 0, false, target));
  EXPECT_EQ(target.getCode(), kStatusInvalidParameter);
  EXPECT_TRUE(other.calls().empty());
}

TEST_F(DeviceCoreTest, stateNames) {
  EXPECT_STREQ(tDeviceCore::getStateName(0), "kPnPStateNotStarted");
  EXPECT_STREQ(tDeviceCore::getStateName(4), "kPnPStateNotPresent");
  // 5 is the first number past the last state, so this pins the upper bound of the name lookup.
  EXPECT_STREQ(tDeviceCore::getStateName(5), "invalid");
}

// ---- The gate ----------------------------------------------------------------------------------

TEST_F(DeviceCoreTest, closedGateRefusesWithoutCounting) {
  EXPECT_EQ(device->getIOGate(), tDeviceCore::kIOGateClosed); // as created
  tSession* session = device->openSession(tEventDescriptor(), &device->main, status);
  // A closed gate refuses at once even when the caller is willing to wait forever; if it waited,
  // nothing in this test would ever wake it. A session can be opened at a closed gate, only its
  // operations are refused.
  EXPECT_FALSE(device->acquireOperation(session, status, tDeviceCore::kWaitForever));
  EXPECT_EQ(status.getCode(), kStatusDeviceNotReady);
  EXPECT_EQ(device->getOperationCount(), 0u);
  EXPECT_EQ(session->getOperationCount(), 0u);
  device->closeSession(tEventDescriptor(session), session);
}

TEST_F(DeviceCoreTest, openGateCountsDeviceAndSession) {
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  tSession* session = device->openSession(tEventDescriptor(), &device->main, status);
  ASSERT_TRUE(device->acquireOperation(session, status, 0));
  // A null session counts on the device only, hence 2 for the device and 1 for the session below.
  // The release must name the same session as the acquire, or the two counts drift apart.
  ASSERT_TRUE(device->acquireOperation(nullptr, status, 0));
  EXPECT_EQ(device->getOperationCount(), 2u);
  EXPECT_EQ(session->getOperationCount(), 1u);
  device->releaseOperation(session);
  device->releaseOperation(nullptr);
  EXPECT_EQ(device->getOperationCount(), 0u);
  EXPECT_EQ(session->getOperationCount(), 0u);
  device->closeSession(tEventDescriptor(session), session);
}

TEST_F(DeviceCoreTest, pausedGateTryFailsWithTimeout) {
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  // The mode argument decides what the quiesce does to the gate: 2 pauses it so that operations
  // wait, 1 closes it so that they fail.
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), State::kPnPStateIOSuspended, 2, false, status));
  EXPECT_EQ(device->getIOGate(), tDeviceCore::kIOGatePaused);
  tStatus attempt;
  // The gate event is signalled; the first try consumes it, finds the gate still paused, and the
  // second try fails.
  EXPECT_FALSE(device->acquireOperation(nullptr, attempt, 0));
  EXPECT_EQ(attempt.getCode(), kStatusTimeout);
  // A try that times out must leave no count behind, or a later drain would wait for an operation
  // that never entered.
  EXPECT_EQ(device->getOperationCount(), 0u);
}

// A nested acquire leans on the outer reference: at a paused gate it enters without waiting while
// one is outstanding, and is an ordinary (here, trying) acquire while none is; a closed gate refuses.
TEST_F(DeviceCoreTest, nestedAcquireEntersAPausedGateOnlyBesideAnOuterReference) {
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  tSession* session = device->openSession(tEventDescriptor(), &device->main, status);
  for (uint32_t mode : {2u, 1u}) { // the gate paused, then closed
    SCOPED_TRACE(mode);
    // Does nothing in the first pass, where the device is ready already; in the second it resumes
    // from the paused gate of the first.
    ASSERT_TRUE(device->transitionTo(tEventDescriptor(), State::kPnPStateReady, 0, false, status));
    ASSERT_TRUE(device->acquireOperation(session, status, 0)); // the outer entry's
    // The quiesce returns with the outer operation still outstanding. The drain belongs to the
    // step after it; if it happened here, this thread would wait for a reference that only it can
    // release.
    ASSERT_TRUE(device->transitionTo(tEventDescriptor(), State::kPnPStateIOSuspended, mode, false, status));
    tStatus nested;
    EXPECT_EQ(device->acquireNestedOperation(session, nested, 0), mode == 2);
    EXPECT_EQ(nested.getCode(), mode == 2 ? int64_t{0} : int64_t{kStatusDeviceNotReady});
    // Paused, the nested entry adds one to the outer one, giving 2; closed, it is refused and the
    // outer reference alone remains, giving 1.
    EXPECT_EQ(device->getOperationCount(), mode == 2 ? 2u : 1u);
    EXPECT_EQ(session->getOperationCount(), mode == 2 ? 2u : 1u);
    // Gives back the nested reference only where it was granted; the release after it is the outer
    // one's in both passes.
    if (mode == 2) device->releaseOperation(session);
    device->releaseOperation(session);
  }
  // The loop ends with a closed gate, so the device is made ready again before the gate can be
  // paused for the case without an outer reference.
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), State::kPnPStateReady, 0, false, status));
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), State::kPnPStateIOSuspended, 2, false, status));
  tStatus alone;
  EXPECT_FALSE(device->acquireNestedOperation(session, alone, 0));
  EXPECT_EQ(alone.getCode(), kStatusTimeout);
  EXPECT_EQ(device->getOperationCount(), 0u);
  EXPECT_EQ(session->getOperationCount(), 0u);
  device->closeSession(tEventDescriptor(session), session);
}

// Operations that wait at a paused gate: all enter when it opens, all fail when it closes.
class PausedGateTest : public DeviceCoreTest, public testing::WithParamInterface<bool> {};

TEST_P(PausedGateTest, waitersFollowTheGate) {
  const bool open = GetParam();
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), State::kPnPStateIOSuspended, 2, false, status));
  constexpr int kWaiters = 2;
  std::atomic<int> entered{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      tStatus own;
      if (device->acquireOperation(nullptr, own, tDeviceCore::kWaitForever)) {
        ++entered;
        device->releaseOperation(nullptr);
      } else if (own.getCode() == kStatusDeviceNotReady) {
        // Any other error is counted in neither total, so the sums after the join would expose it.
        ++refused;
      }
    });
  }
  // Both threads must be asleep at the gate before it moves. Without this wait they could arrive
  // after the change and the test would pass without ever waking a waiter.
  ASSERT_TRUE(kalsim::threads::waitUntilBlockedCount(kWaiters));
  EXPECT_EQ(entered + refused, 0);
  tStatus transition;
  if (open) {
    EXPECT_TRUE(device->transitionTo(tEventDescriptor(), State::kPnPStateReady, 0, false, transition));
  } else {
    // Removal passes through state 0 and closes the gate on its way, which has to wake the waiters
    // with a refusal rather than leave them asleep.
    EXPECT_TRUE(device->transitionTo(tEventDescriptor(), State::kPnPStateNotPresent, 1, false, transition));
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(entered, open ? kWaiters : 0);
  EXPECT_EQ(refused, open ? 0 : kWaiters);
  EXPECT_EQ(device->getOperationCount(), 0u);
}

// Runs the test twice: false closes the gate, true opens it.
INSTANTIATE_TEST_SUITE_P(OpenOrClose, PausedGateTest, testing::Bool());

// A stop or a power-down after a quiesce that paused the gate: once the drain is over the gate
// closes, whatever the quiesce left, and the operation waiting at it fails.
class LeaveServiceTest : public DeviceCoreTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(LeaveServiceTest, aPausedGateClosesWhenTheDeviceLeavesService) {
  const uint32_t target = GetParam();
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), State::kPnPStateIOSuspended, 2, false, status));
  // 1 stands for a waiter that has not returned yet; the poll below watches for it to change.
  std::atomic<int64_t> code{1};
  std::thread waiter([&] {
    tStatus own;
    EXPECT_FALSE(device->acquireOperation(nullptr, own, tDeviceCore::kWaitForever));
    code = own.getCode();
  });
  ASSERT_TRUE(kalsim::threads::waitUntilBlockedCount(1));
  tStatus transition;
  // Mode 2 is passed again on purpose: the gate must end closed even though the mode asks for a
  // pause. The thread waiting at the gate holds no count, otherwise the drain in this step would
  // wait for it.
  EXPECT_TRUE(device->transitionTo(tEventDescriptor(), target, 2, false, transition));
  EXPECT_EQ(device->getIOGate(), tDeviceCore::kIOGateClosed);
  EXPECT_EQ(device->getState(), target);
  // The wait is bounded so that a waiter left asleep is reported as a failure instead of hanging
  // the join.
  const bool refused = qxtest::eventually([&] { return code != 1; }, std::chrono::seconds(5));
  EXPECT_TRUE(refused) << "an operation still waits at the gate of a device out of service";
  // The removal closes the gate in any case.
  if (!refused) device->transitionTo(tEventDescriptor(), State::kPnPStateNotPresent, 1, false, transition);
  waiter.join();
  EXPECT_EQ(code, kStatusDeviceNotReady);
  EXPECT_EQ(device->getOperationCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(StopOrPowerDown, LeaveServiceTest,
                         testing::Values(State::kPnPStateNotStarted, State::kPnPStateSleep));

// ---- Drains --------------------------------------------------------------------------------------

// A transition that leaves state 2 for 0 or 3 waits until every outstanding operation is released,
// and only then stops or powers down.
class DrainTest : public DeviceCoreTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(DrainTest, drainsBeforeStopOrPowerDown) {
  const uint32_t target = GetParam();
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  ASSERT_TRUE(device->acquireOperation(nullptr, status, 0));
  std::atomic<bool> done{false};
  std::thread transition([&] {
    tStatus own;
    EXPECT_TRUE(device->transitionTo(tEventDescriptor(), target, 1, false, own));
    done = true;
  });
  // The one blocked thread is the transition in its drain. The checks that follow rely on it
  // having got that far: quiesce has run, the state is 2, and stop or powerDown has not begun.
  ASSERT_TRUE(kalsim::threads::waitUntilBlockedCount(1));
  EXPECT_FALSE(done);
  EXPECT_EQ(device->getState(), State::kPnPStateIOSuspended);
  EXPECT_EQ(device->calls(), Calls{"quiesce"});
  device->releaseOperation(nullptr);
  transition.join();
  EXPECT_EQ(device->getState(), target);
  // Not present is reached by way of state 0, so it runs stop as well and shares the check in the
  // other branch.
  if (target == State::kPnPStateSleep) {
    EXPECT_EQ(device->operationsAtPowerDown, 0u);
  } else {
    EXPECT_EQ(device->operationsAtStop, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, DrainTest,
                         testing::Values(State::kPnPStateNotStarted, State::kPnPStateSleep, State::kPnPStateNotPresent));

TEST_F(DeviceCoreTest, waitForOutstandingOperationsTryFailsWhileOneIsOutstanding) {
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  ASSERT_TRUE(device->acquireOperation(nullptr, status, 0));
  tStatus wait;
  // A timeout of 0 makes this a try, so with one operation outstanding it reports a timeout
  // instead of blocking the only thread that could release it.
  device->waitForOutstandingOperations(false, wait, 0);
  EXPECT_EQ(wait.getCode(), kStatusTimeout);
  device->releaseOperation(nullptr);
  tStatus again;
  device->waitForOutstandingOperations(false, again, 0);
  EXPECT_EQ(again.getCode(), 0);
  // The event stays signalled while nothing is outstanding.
  tStatus third;
  device->waitForOutstandingOperations(false, third, 0);
  EXPECT_EQ(third.getCode(), 0);
}

TEST_F(DeviceCoreTest, closeSessionWaitsForTheSessionsOperations) {
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  tSession* session = device->openSession(tEventDescriptor(), &device->main, status);
  ASSERT_TRUE(device->acquireOperation(session, status, 0));
  // Two operations, so that the first release takes the count from 2 to 1 and shows that the close
  // waits for 0, not for just any release.
  ASSERT_TRUE(device->acquireOperation(session, status, 0));
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    device->closeSession(tEventDescriptor(session), session);
    closed = true;
  });
  ASSERT_TRUE(kalsim::threads::waitUntilBlockedCount(1));
  device->releaseOperation(session);
  // The closer must still be blocked after the first release; the session may only go once the
  // second one is in.
  ASSERT_TRUE(kalsim::threads::waitUntilBlockedCount(1));
  EXPECT_FALSE(closed);
  EXPECT_EQ(device->liveSessions, 1);
  device->releaseOperation(session);
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(device->liveSessions, 0);
  EXPECT_EQ(device->getOpenCount(), 0u);
}

// Holds one thread just before the first spin lock it takes once it armed the hold, until let go: where
// a release of an operation begins to signal an event that its waiter may free on seeing the count.
class SpinLockHold {
public:
  SpinLockHold() {
    kalsim::spinLocks::setObserver([this](const nQXKAL100_tSpinLock*, kalsim::spinLocks::Step step) {
      // Lets everything pass except the armed thread as it is about to take a lock. The thread is
      // stopped before it owns the lock, so others can still take that lock meanwhile.
      if (step != kalsim::spinLocks::Step::Acquiring || nQXKAL100_getThreadHandle() != armed_.load()) return;
      // Disarms first, so the hold happens once and later locks of the same thread pass freely.
      armed_ = nullptr;
      held_ = true;
      while (!letGo_) std::this_thread::yield();
    });
  }
  ~SpinLockHold() {
    // Frees a thread that may still be spinning in the observer before the observer, which uses
    // this object, is taken away.
    letGo();
    kalsim::spinLocks::setObserver(nullptr);
  }
  // The observer captured the address of this object, so a copy would never be the one it works
  // on.
  SpinLockHold(const SpinLockHold&) = delete;
  SpinLockHold& operator=(const SpinLockHold&) = delete;

  // On the thread to hold.
  void arm() { armed_ = nQXKAL100_getThreadHandle(); }
  bool waitUntilHeld() { return qxtest::eventually([&] { return held_.load(); }); }
  void letGo() { letGo_ = true; }

private:
  std::atomic<nQXKAL100_tThread*> armed_{nullptr};
  std::atomic<bool> held_{false};
  std::atomic<bool> letGo_{false};
};

// A thread that runs body and says when it is done; its platform handle once it runs.
struct Runner {
  explicit Runner(std::function<void()> body)
      : thread([this, body = std::move(body)] {
          handle = nQXKAL100_getThreadHandle();
          body();
          done = true;
        }) {}
  // Done, or blocked in a wait of the platform.
  bool doneOrBlocked() {
    return qxtest::eventually([&] {
      // Null until the thread has begun to run, so a thread that has not started yet counts as
      // neither done nor blocked.
      nQXKAL100_tThread* const self = handle.load();
      return done.load() || (self != nullptr && kalsim::threads::isBlocked(self));
    });
  }
  std::atomic<nQXKAL100_tThread*> handle{nullptr};
  std::atomic<bool> done{false};
  // Declared last so that handle and done are initialised before the thread that writes them
  // starts. The owner has to join it, since destroying a joinable std::thread ends the program.
  std::thread thread;
};

// The last request of a session drops its count to 0 and is held before it signals the session's
// drained event: a close on another thread waits for it, and destroys the session only once that
// request has left the event.
TEST_F(DeviceCoreTest, aCloseDestroysTheSessionOnlyOnceItsLastReleaseHasLeftIt) {
  device->keepDestroyedSessions = true;
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  tSession* session = device->openSession(tEventDescriptor(), &device->main, status);
  // A single operation, so the release below is the last one and the one that has to signal the
  // event.
  ASSERT_TRUE(device->acquireOperation(session, status, 0));
  SpinLockHold hold;
  std::thread releaser([&] {
    hold.arm();
    device->releaseOperation(session);
  });
  ASSERT_TRUE(hold.waitUntilHeld());
  Runner closer([&] { device->closeSession(tEventDescriptor(session), session); });
  // True for a closer that finished as well as for one that waits; the check after it tells them
  // apart. Looking at done alone could pass merely because the closer had not run yet.
  EXPECT_TRUE(closer.doneOrBlocked());
  EXPECT_FALSE(closer.done);
  EXPECT_EQ(device->liveSessions, 1);
  hold.letGo();
  releaser.join();
  closer.thread.join();
  EXPECT_EQ(device->liveSessions, 0);
  EXPECT_EQ(device->getOperationCount(), 0u);
  EXPECT_EQ(device->getOpenCount(), 0u);
}

// The same for the device's count: a stop (after which the device may be deleted) waits for the last
// release to leave the drained event.
TEST_F(DeviceCoreTest, aStopGoesOnOnlyOnceTheLastReleaseHasLeftTheDrainedEvent) {
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  ASSERT_TRUE(device->acquireOperation(nullptr, status, 0));
  SpinLockHold hold;
  std::thread releaser([&] {
    hold.arm();
    device->releaseOperation(nullptr);
  });
  ASSERT_TRUE(hold.waitUntilHeld());
  tStatus transition;
  Runner stopper([&] {
    EXPECT_TRUE(device->transitionTo(tEventDescriptor(), State::kPnPStateNotPresent, 1, false, transition));
  });
  EXPECT_TRUE(stopper.doneOrBlocked());
  EXPECT_FALSE(stopper.done);
  // Only quiesce has run: the count is already 0, yet the stop must not go on while the releasing
  // thread still has to touch the event.
  EXPECT_EQ(device->calls(), (Calls{"quiesce"}));
  hold.letGo();
  releaser.join();
  stopper.thread.join();
  EXPECT_EQ(device->calls(), (Calls{"quiesce", "stop", "remove"}));
  EXPECT_EQ(device->operationsAtStop, 0u);
}

// Many threads take and release operations while the device is driven to removed: every operation
// that entered was drained before stop ran, and none enters after the gate closed.
TEST_F(DeviceCoreTest, concurrentOperationsAgainstAClosingGate) {
  ASSERT_TRUE(device->driveTo(State::kPnPStateReady));
  constexpr int kThreads = 6;
  std::atomic<bool> stopped{false};
  std::atomic<int> enteredAfterStop{0};
  std::atomic<uint64_t> entered{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<int> running{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ++running;
      for (;;) {
        tStatus own;
        // The wait has no limit, so the closed gate's refusal is the only way out of this loop.
        if (!device->acquireOperation(nullptr, own, tDeviceCore::kWaitForever)) {
          EXPECT_EQ(own.getCode(), kStatusDeviceNotReady);
          ++refused;
          return;
        }
        ++entered;
        if (stopped) ++enteredAfterStop;
        // Yields while the operation is held, so that the drain is likely to find some
        // outstanding.
        std::this_thread::yield();
        device->releaseOperation(nullptr);
      }
    });
  }
  while (running < kThreads || entered < 1000) std::this_thread::yield();
  tStatus transition;
  ASSERT_TRUE(device->transitionTo(tEventDescriptor(), State::kPnPStateNotPresent, 1, false, transition));
  // Set only after the transition returned. An operation that entered earlier was drained by then
  // and had passed its look at this flag before its release, so a count above 0 can only come from
  // an entry after the gate closed.
  stopped = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(device->operationsAtStop, 0u);
  EXPECT_EQ(enteredAfterStop, 0);
  // A thread leaves at its first refusal, so six threads make exactly six.
  EXPECT_EQ(refused, uint64_t{kThreads});
  EXPECT_EQ(device->getOperationCount(), 0u);
  EXPECT_EQ(device->calls(), (Calls{"quiesce", "stop", "remove"}));
}

TEST_F(DeviceCoreTest, cancelSessionIOMarksTheSessionClosing) {
  tSession* session = device->openSession(tEventDescriptor(), &device->main, status);
  EXPECT_FALSE(session->isClosing());
  // Only marks the session: it stays open, and the close below is still needed to end it.
  device->cancelSessionIO(tEventDescriptor(session));
  EXPECT_TRUE(session->isClosing());
  device->closeSession(tEventDescriptor(session), session);
}

TEST_F(DeviceCoreTest, configureDMAStoresTheTypeWithoutARecord) {
  EXPECT_EQ(device->getDMAConfiguration().getType(), tDMAConfiguration::kDMATypeNotConfigured);
  device->configureDMA(tDMAConfiguration::kDMAType32Bit, status);
  EXPECT_EQ(device->getDMAConfiguration().getType(), tDMAConfiguration::kDMAType32Bit);
  EXPECT_EQ(device->getDMAConfiguration().getRecord(), nullptr);
  EXPECT_TRUE(device->getDeviceFlag());
}

TEST_F(DeviceCoreTest, lockCreationFailureIsReported) {
  // Armed after the fixture has built its own device, so the failure hits the first spin lock
  // created from here on, in the constructor of the second device. The constructor can't return an
  // error, so it reports through the status it was given.
  kalsim::faults::failNth(kalsim::FaultPoint::SpinLockCreation, 1);
  tStatus failed;
  TestDevice broken(failed);
  EXPECT_EQ(failed.getCode(), kStatusMemoryFull);
}

} // namespace
} // namespace devtest
