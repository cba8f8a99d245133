/*
 * Drives a thread controller through starting, joining and restarting a kernel thread, and through
 * starts that must be refused or must fail. Each controller test hands a routine to start(), reads
 * the status and the two flags, then joins. The running flag lasts until join(), while the created
 * flag outlives it. Results the routine leaves in captured variables are read only after the join,
 * which orders them. The last test uses no controller and follows the layer's record of a plain
 * std::thread instead.
 */
#include "platform/sync/thread.h"

#include <atomic>
#include <thread>

#include "helpers.h"
#include "platform/status/status_codes.h"
#include "platform/sync/event.h"

namespace {

using nQX9713K000::nQXAPAL000::kStatusKernelFailure;
using nQX9713K000::nQXAPAL000::kStatusThreadRunning;
using nQX9713K000::nQXAPAL000::tEvent;
using nQXAPALS100::tExtendedStatus;
using synctest::FunctionRoutine;
using synctest::tStatus;
using synctest::tThreadController;

class ThreadControllerTest : public qxtest::PlatformTest {};

// idle -> running -> joined -> running again, on a thread named "qx9713k".
TEST_F(ThreadControllerTest, StartJoinAndStartAgain) {
  tThreadController controller;
  EXPECT_FALSE(controller.isRunning());
  EXPECT_FALSE(controller.isCreated());

  std::atomic<int> runs{0};
  // Neither this nor seenName is atomic: the routine writes them, and the test reads them only
  // after join() returned.
  nQXKAL100_tThread* seenHandle = nullptr;
  std::string seenName;
  FunctionRoutine routine([&] {
    seenHandle = nQXKAL100_getThreadHandle();
    seenName = kalsim::threads::name(seenHandle);
    ++runs;
  });
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    tStatus status;
    controller.start(&routine, status);
    ASSERT_EQ(status.getCode(), 0);
    // The short routine may already have returned here, so the flag has to stay set until join(),
    // not until the routine's end.
    EXPECT_TRUE(controller.isRunning());
    EXPECT_TRUE(controller.isCreated());
    const nQXKAL100_tThread* handle = controller.getHandle();
    controller.join();
    EXPECT_EQ(runs, round); // join returned after the routine
    EXPECT_EQ(seenHandle, handle);
    EXPECT_NE(seenHandle, nQXKAL100_getThreadHandle());
    EXPECT_EQ(seenName, "qx9713k");
    EXPECT_FALSE(controller.isRunning());
    EXPECT_TRUE(controller.isCreated());
    controller.join(); // nothing more to join
  }
  EXPECT_EQ(kalsim::threads::unjoinedCount(), 0u);
}

TEST_F(ThreadControllerTest, SecondStartWhileRunningFails) {
  tStatus status;
  tEvent finish(true, 0, status);
  std::atomic<int> runs{0};
  FunctionRoutine routine([&] {
    ++runs;
    // Keeps the first thread inside its routine while the second start is tried.
    finish.waitForever();
  });
  tThreadController controller;
  controller.start(&routine, status);
  ASSERT_EQ(status.getCode(), 0);
  nQXKAL100_tThread* const first = controller.getHandle();

  // A separate status, so the refusal is not mixed with the first start's result, which must stay
  // 0.
  tExtendedStatus second;
  controller.start(&routine, second);
  EXPECT_EQ(second.getCode(), kStatusThreadRunning);
  EXPECT_EQ(second.getLine(), 56u);
  EXPECT_TRUE(controller.isRunning());
  EXPECT_EQ(controller.getHandle(), first);

  // Must come before join(), which would otherwise wait for ever on a routine blocked on this
  // event.
  finish.release();
  controller.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(kalsim::threads::unjoinedCount(), 0u);
}

TEST_F(ThreadControllerTest, FailedOrSkippedStartLeavesBothFlagsCleared) {
  FunctionRoutine routine([] {});
  {
    kalsim::faults::failNth(kalsim::FaultPoint::ThreadCreation, 1);
    tThreadController controller;
    tExtendedStatus status;
    controller.start(&routine, status);
    EXPECT_EQ(status.getCode(), kStatusKernelFailure);
    EXPECT_EQ(status.getLine(), 677u);
    EXPECT_FALSE(controller.isRunning());
    EXPECT_FALSE(controller.isCreated());
    controller.join(); // nothing to join
  }
  {
    tThreadController controller;
    tStatus status;
    // A negative code is an error, so start() does nothing; the positive code 1 in the next test
    // is only a warning and lets it run.
    status.setCode(-1, "test", "test", 1);
    controller.start(&routine, status);
    EXPECT_FALSE(controller.isRunning());
    EXPECT_FALSE(controller.isCreated());
  }
  EXPECT_EQ(kalsim::threads::unjoinedCount(), 0u);
}

// A warning in the caller's status does not stop the start, and the thread it started is joinable.
TEST_F(ThreadControllerTest, StartWithAWarningRunsAJoinableThread) {
  std::atomic<int> runs{0};
  FunctionRoutine routine([&] { ++runs; });
  tThreadController controller;
  tStatus status;
  status.setCode(1, "test", "test", 1);
  controller.start(&routine, status);
  // A successful start leaves the warning in place rather than resetting the code to 0.
  EXPECT_EQ(status.getCode(), 1);
  EXPECT_TRUE(controller.isRunning());
  controller.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(kalsim::threads::unjoinedCount(), 0u);
}

// A thread the layer did not create gets a record on its first call and loses it when it ends: an
// interruption finds it live while it runs and gone once it has been joined.
TEST_F(ThreadControllerTest, AnAdoptedThreadsRecordGoesWhenItEnds) {
  for (int round = 0; round < 3; ++round) {
    std::atomic<nQXKAL100_tThread*> handle{nullptr};
    std::atomic<bool> finish{false};
    std::thread adopted([&] {
      // Publishes the handle to the test's thread, which spins until it is no longer null.
      handle = nQXKAL100_getThreadHandle();
      EXPECT_EQ(nQXKAL100_getThreadHandle(), handle.load()); // one record per thread
      while (!finish) std::this_thread::yield();
    });
    while (handle == nullptr) std::this_thread::yield();
    EXPECT_NE(handle.load(), nQXKAL100_getThreadHandle());
    // The thread cannot have ended yet, since it spins until finish is set below.
    EXPECT_TRUE(kalsim::threads::interrupt(handle));
    finish = true;
    adopted.join();
    EXPECT_FALSE(kalsim::threads::interrupt(handle));
  }
}

} // namespace
