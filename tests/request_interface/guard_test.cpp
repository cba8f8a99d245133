// The entry guard on the test device: its refusals and what each leaves held and torn down, list-mode
// snooping around a request, nesting on one thread, the order of the operation reference and the
// ioctl mutex while a request waits at a paused gate, and a nested entry while a transition drains.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "request_fixture.h"
#include "request_interface/entry_guard.h"

namespace reqtest {
namespace {

using nQX9713K000::IoctlEntryHelper;

constexpr int64_t kStale = -1074097799;
constexpr int64_t kStageFailed = -1074098093;
constexpr int64_t kFatal = -61018;

struct GuardCase {
  const char* name;
  std::function<void(RequestDevice&, RequestSession&)> setup;
  uint32_t code;
  uint32_t selector;
  int32_t status;  // in the response
  int runs;
  int teardowns;
};

const GuardCase kGuardCases[] = {
    {"all clean", [](RequestDevice&, RequestSession&) {}, kLevel4, 0, 0, 1, 0},
    {"gate closed", [](RequestDevice& d, RequestSession&) { d.setGate(tDeviceCore::kIOGateClosed); }, kLevel4, 0,
     -52022, 0, 0},
    {"instrument FPGA stage failed, level 4",
     [](RequestDevice& d, RequestSession&) { d.failStage(4, kStageFailed); }, kLevel4, 0, kStageFailed, 0, 1},
    {"instrument FPGA stage failed, level 4 without list",
     [](RequestDevice& d, RequestSession&) { d.failStage(4, kStageFailed); }, kLevel4NoList, 0, kStageFailed, 0, 1},
    {"instrument FPGA stage failed, level 3",
     [](RequestDevice& d, RequestSession&) { d.failStage(4, kStageFailed); }, kLevel3, 0, 0, 1, 0},
    {"every stage failed, level 0",
     [](RequestDevice& d, RequestSession&) {
       for (uint32_t level = 1; level <= 4; ++level) d.failStage(level, kStageFailed);
     },
     kLevel0, 0, 0, 1, 0},
    {"fatal status, level 0",
     [](RequestDevice& d, RequestSession&) { d.fatal.setCode(kFatal, "qxtest", "guard", 1); }, kLevel0, 0, kFatal,
     0, 1},
    {"stale session", [](RequestDevice& d, RequestSession&) { d.advanceGeneration(); }, kLevel0, 0, kStale, 0, 1},
    {"stale session and a failed stage: the stage's code stays",
     [](RequestDevice& d, RequestSession&) {
       d.advanceGeneration();
       d.failStage(2, kStageFailed);
     },
     kLevel2, 0, kStageFailed, 0, 1},
    {"level chosen by the field: 4",
     [](RequestDevice& d, RequestSession&) { d.failStage(4, kStageFailed); }, kByField, 1, kStageFailed, 0, 1},
    {"level chosen by the field: 3",
     [](RequestDevice& d, RequestSession&) { d.failStage(4, kStageFailed); }, kByField, 2, 0, 1, 0},
    {"level IO checks no generation",
     [](RequestDevice& d, RequestSession&) {
       d.advanceGeneration();
       d.failStage(4, kStageFailed);
     },
     kIO, 0, 0, 1, 0},
    {"level mutex checks no readiness",
     [](RequestDevice& d, RequestSession&) {
       d.advanceGeneration();
       d.fatal.setCode(kFatal, "qxtest", "guard", 1);
     },
     kMutex, 0, 0, 1, 0},
    {"level mutex at a closed gate", [](RequestDevice& d, RequestSession&) { d.setGate(tDeviceCore::kIOGateClosed); },
     kMutex, 0, -52022, 0, 0},
    {"level IO at a closed gate", [](RequestDevice& d, RequestSession&) { d.setGate(tDeviceCore::kIOGateClosed); },
     kIO, 0, -52022, 0, 0},
};

class Guard : public RequestTest {
protected:
  // A session with a list-mode session and another context.
  RequestSession* sessionWithContexts(ListSessionLog& log) {
    RequestSession* owner = rig.open(rig.device->test);
    tStatus status;
    owner->listModeSession = new RecordingListSession(log, status);
    owner->context = new int(7);
    return owner;
  }
};

TEST_F(Guard, refusalsAndTeardowns) {
  for (const GuardCase& c : kGuardCases) {
    SCOPED_TRACE(c.name);
    resetObserver();
    rig.device->stages[1] = rig.device->stages[2] = rig.device->stages[3] = rig.device->stages[4] = tStatus();
    rig.device->fatal = tStatus();
    rig.device->setGate(tDeviceCore::kIOGateOpen);
    ListSessionLog& log = newLog();
    RequestSession* owner = sessionWithContexts(log);
    c.setup(*rig.device, *owner);

    const ValueRequest request{c.selector, 0};
    const Answer sent = send(rig.device->test, owner, c.code, &request, sizeof request, sizeof(ValueResponse));
    EXPECT_EQ(sent.callStatus, 0);
    EXPECT_EQ(valueOf(sent).status, c.status);
    EXPECT_EQ(observer().runs, c.runs);
    EXPECT_EQ(owner->teardowns, c.teardowns);
    if (c.teardowns != 0) {
      EXPECT_EQ(owner->lastTeardownCode, c.status);
      EXPECT_EQ(owner->context, nullptr);
      EXPECT_EQ(owner->listModeSession, nullptr);
      EXPECT_EQ(log.invalidatedWith, c.status);
      EXPECT_TRUE(log.destroyed);
    } else {
      EXPECT_NE(owner->context, nullptr);
      EXPECT_FALSE(log.destroyed);
    }
    expectNothingHeld(owner);
    rig.device->generation = owner->getSavedGeneration();
  }
}

// Every request of a stale session is refused; each tears down what is left (nothing, after the first).
TEST_F(Guard, staleSessionIsRefusedEveryTime) {
  ListSessionLog& log = newLog();
  RequestSession* owner = sessionWithContexts(log);
  rig.device->advanceGeneration();
  for (int round = 1; round <= 3; ++round) {
    const ValueRequest request{1, 0};
    const Answer answer = send(rig.device->test, owner, kLevel1, &request, 8, 8);
    EXPECT_EQ(valueOf(answer).status, kStale);
    EXPECT_EQ(owner->teardowns, round);
  }
  EXPECT_TRUE(log.destroyed);
  EXPECT_EQ(observer().runs, 0);
  expectNothingHeld(owner);
}

// A caller's error never reaches the guard: nothing is taken, nothing checked, nothing torn down.
TEST_F(Guard, callersErrorTakesNothing) {
  ListSessionLog& log = newLog();
  RequestSession* owner = sessionWithContexts(log);
  rig.device->advanceGeneration();
  rig.device->statusChecks = 0;
  const ValueRequest request{1, -1};
  const Answer answer = send(rig.device->test, owner, kLevel4, &request, 8, 8);
  EXPECT_EQ(valueOf(answer).status, -1);
  EXPECT_EQ(owner->teardowns, 0);
  EXPECT_EQ(rig.device->statusChecks, 0);
  EXPECT_EQ(log.resumes, 0);
  expectNothingHeld(owner);
}

// With the mutex held by another thread, a request carrying an error passes at once.
TEST_F(Guard, callersErrorDoesNotWaitForTheMutex) {
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    rig.device->ioctlMutex.acquire();
    holding = true;
    while (!release) std::this_thread::yield();
    rig.device->ioctlMutex.release();
  });
  while (!holding) std::this_thread::yield();
  const Answer answer = sendValue(kLevel0, 1, -1);
  EXPECT_EQ(valueOf(answer).status, -1);
  release = true;
  holder.join();
  expectNothingHeld();
}

TEST_F(Guard, listModeSnoopingAroundTheOperation) {
  struct ListCase {
    const char* name;
    uint32_t code;
    bool withListSession;
    int64_t resumeFailure;
    int resumes;
    int suspends;
    int32_t status;
    int runs;
  };
  const ListCase cases[] = {
      {"list session, list context", kLevel4, true, 0, 1, 1, 0, 1},
      {"list session, no list", kLevel4NoList, true, 0, 0, 0, 0, 1},
      {"no list session", kLevel4, false, 0, 0, 0, 0, 1},
      {"resume fails", kLevel2, true, -52031, 1, 0, -52031, 0},
      {"level IO has no list context", kIO, true, 0, 0, 0, 0, 1},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetObserver();
    ListSessionLog& log = newLog();
    log.resumeFailure = c.resumeFailure;
    RequestSession* owner = c.withListSession ? sessionWithContexts(log) : rig.open(rig.device->test);
    int resumesDuringRun = -1;
    observer().hook = [&](const tEventDescriptor&, tStatus&) { resumesDuringRun = log.resumes; };
    const ValueRequest request{5, 0};
    const Answer answer = send(rig.device->test, owner, c.code, &request, 8, 8);
    EXPECT_EQ(valueOf(answer).status, c.status);
    EXPECT_EQ(observer().runs, c.runs);
    EXPECT_EQ(log.resumes, c.resumes);
    EXPECT_EQ(log.suspends, c.suspends);
    if (c.runs != 0) { // resumed before, suspended after
      EXPECT_EQ(resumesDuringRun, c.resumes);
    }
    EXPECT_EQ(owner->teardowns, 0);
    expectNothingHeld(owner);
  }
}

// The exit step finds the list-mode session the request left: one bound during it is suspended.
TEST_F(Guard, exitCallbackLooksTheListSessionUpAgain) {
  ListSessionLog& log = newLog();
  observer().hook = [&](const tEventDescriptor& descriptor, tStatus& status) {
    static_cast<RequestSession*>(descriptor.getSession())->listModeSession = new RecordingListSession(log, status);
  };
  sendValue(kLevel4, 1);
  EXPECT_EQ(log.resumes, 0);
  EXPECT_EQ(log.suspends, 1);
  expectNothingHeld();
}

// A second guard on the thread that holds the mutex proceeds; the mutex goes when the outer leaves.
TEST_F(Guard, nestedOnOneThread) {
  uint32_t innerDepth = 0;
  uint32_t afterInner = 0;
  int64_t innerStatus = 1;
  observer().hook = [&](const tEventDescriptor& descriptor, tStatus&) {
    {
      tStatus status;
      IoctlEntryHelper<RequestDevice> inner(*rig.device, descriptor, nQX9713K000::kDriverStatusInstrumentFpga, status,
                                            true);
      innerStatus = status.getCode();
      innerDepth = rig.device->ioctlMutex.getDepth();
    }
    afterInner = rig.device->ioctlMutex.getDepth();
  };
  const Answer answer = sendValue(kLevel2, 1);
  EXPECT_EQ(valueOf(answer).status, 0);
  EXPECT_EQ(innerStatus, 0);
  EXPECT_EQ(innerDepth, 2u);
  EXPECT_EQ(afterInner, 1u);
  expectNothingHeld();
}

// ---- Waiting at a paused gate ----

class PausedGate : public RequestTest {
protected:
  // Sends code from a thread of its own; returns when the request waits at the gate.
  void sendInBackground(uint32_t code) {
    worker = std::thread([this, code] {
      waiter = nQXKAL100_getThreadHandle();
      answer = sendValue(code, 1);
    });
    ASSERT_TRUE(kalsim::threads::waitUntilBlockedCount(1));
    while (waiter.load() == nullptr) std::this_thread::yield();
  }

  std::thread worker;
  std::atomic<nQXKAL100_tThread*> waiter{nullptr};
  Answer answer;
};

// While a guarded request (and one of level mutex) waits for the gate it holds nothing: another
// thread takes and releases the ioctl mutex; closing the gate wakes the request with -52022.
TEST_F(PausedGate, waitingRequestHoldsNothing) {
  for (uint32_t code : {kLevel4, kMutex}) {
    SCOPED_TRACE(code);
    resetObserver();
    rig.device->setGate(tDeviceCore::kIOGatePaused);
    sendInBackground(code);
    EXPECT_EQ(rig.device->ioctlMutex.getDepth(), 0u);
    std::thread other([&] {
      rig.device->ioctlMutex.acquire();
      rig.device->ioctlMutex.release();
    });
    other.join();
    rig.device->setGate(tDeviceCore::kIOGateClosed);
    worker.join();
    EXPECT_EQ(answer.callStatus, 0);
    EXPECT_EQ(valueOf(answer).status, -52022);
    EXPECT_EQ(observer().runs, 0);
    EXPECT_EQ(session->teardowns, 0);
    expectNothingHeld();
    rig.device->setGate(tDeviceCore::kIOGateOpen);
  }
}

TEST_F(PausedGate, interruptedWaitLeavesNothingHeld) {
  rig.device->setGate(tDeviceCore::kIOGatePaused);
  sendInBackground(kLevel1);
  ASSERT_TRUE(kalsim::threads::interrupt(waiter.load()));
  worker.join();
  EXPECT_EQ(valueOf(answer).status, -52025);
  EXPECT_EQ(observer().runs, 0);
  expectNothingHeld();
}

TEST_F(PausedGate, openingTheGateLetsTheRequestRun) {
  rig.device->setGate(tDeviceCore::kIOGatePaused);
  sendInBackground(kLevel0);
  rig.device->setGate(tDeviceCore::kIOGateOpen);
  worker.join();
  EXPECT_EQ(valueOf(answer).status, 0);
  EXPECT_EQ(valueOf(answer).value, 2u);
  expectNothingHeld();
}

// Ends a hang: when the test's thread has not finished within the limit, it is interrupted, so that
// a wait at the gate returns (-52025) and the test fails instead of hanging.
class Watchdog {
public:
  explicit Watchdog(nQXKAL100_tThread* watched)
      : thread_([this, watched] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!finished_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) {
            fired = true;
            kalsim::threads::interrupt(watched);
          }
        }) {}
  ~Watchdog() { finish(); }
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> fired{false};

private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread thread_;
};

// A sleep transition pauses the gate and waits for the references to drain while a level-2 body,
// which holds the ioctl mutex and a reference, enters a second guard (or sends a level-mutex
// request): the nested entry goes on without waiting, both finish, and then the transition does.
// A closed gate still refuses the nested entry.
TEST_F(PausedGate, nestedEntryWhileATransitionDrains) {
  const struct {
    const char* name;
    bool request; // a level-mutex request rather than a second guard
    uint32_t gate;
    int64_t innerStatus;
  } cases[] = {
      {"second guard", false, tDeviceCore::kIOGatePaused, 0},
      {"level-mutex request", true, tDeviceCore::kIOGatePaused, 0},
      {"second guard, gate closed", false, tDeviceCore::kIOGateClosed, -52022},
      {"level-mutex request, gate closed", true, tDeviceCore::kIOGateClosed, -52022},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetObserver();
    std::thread transition;
    int64_t transitionStatus = 1;
    uint32_t gateSeen = 0;
    int64_t innerStatus = 1;
    int nestedRuns = 0;
    bool inside = false;
    observer().hook = [&](const tEventDescriptor& descriptor, tStatus&) {
      if (inside) { // the nested request's own body
        ++nestedRuns;
        return;
      }
      inside = true;
      // Sleep pauses the gate (quiesce mode 2), stop closes it (mode 0).
      const uint32_t target =
          c.gate == tDeviceCore::kIOGatePaused ? tDeviceCore::kPnPStateSleep : tDeviceCore::kPnPStateNotStarted;
      const uint32_t mode = c.gate == tDeviceCore::kIOGatePaused ? 2 : 0;
      transition = std::thread([&, target, mode] {
        tStatus status;
        rig.device->transitionTo(tEventDescriptor(), target, mode, false, status);
        transitionStatus = status.getCode();
      });
      // The worst point: the transition has set the gate and waits for this request's reference.
      if (!kalsim::threads::waitUntilBlockedCount(1)) return;
      gateSeen = rig.device->getIOGate();
      if (c.request) {
        innerStatus = valueOf(sendValue(kMutex, 1)).status;
      } else {
        tStatus status;
        IoctlEntryHelper<RequestDevice> inner(*rig.device, descriptor, nQX9713K000::kDriverStatusBasecard, status,
                                              true);
        innerStatus = status.getCode();
        if (status.isNotFatal()) ++nestedRuns;
      }
    };
    Watchdog watchdog(nQXKAL100_getThreadHandle());
    const Answer answer = sendValue(kLevel2, 1);
    watchdog.finish();
    if (transition.joinable()) transition.join();
    EXPECT_FALSE(watchdog.fired);
    EXPECT_EQ(gateSeen, c.gate);
    EXPECT_EQ(innerStatus, c.innerStatus);
    EXPECT_EQ(nestedRuns, c.innerStatus == 0 ? 1 : 0);
    EXPECT_EQ(valueOf(answer).status, 0);
    EXPECT_EQ(transitionStatus, 0);
    EXPECT_EQ(rig.device->getState(), c.gate == tDeviceCore::kIOGatePaused ? tDeviceCore::kPnPStateSleep
                                                                           : tDeviceCore::kPnPStateNotStarted);
    expectNothingHeld();
    tStatus status;
    ASSERT_TRUE(rig.device->transitionTo(tEventDescriptor(), tDeviceCore::kPnPStateReady, 0, false, status));
  }
}

} // namespace
} // namespace reqtest
