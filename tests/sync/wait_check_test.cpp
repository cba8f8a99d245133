// The platform layer's check of waits without a limit under a kernel mutex: which waits it takes for
// a violation, that a violation halts unless only recorded, and that the waits it lists as
// exceptions (the FPGA lock's) pass, named through the frames of whichever build runs them.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fpga_interface/lock/reader_writer_lock.h"
#include "helpers.h"
#include "platform/sync/mutex.h"
#include "platform/time/timeout.h"
#include "qxkal/kal.h"
#include "support/eventually.h"

namespace {

using synctest::DriverThread;

// The platform's longest limit a caller can choose is the driver's.
static_assert(kalsim::waitcheck::kMaximumCallerWaitMs == nQX9713K000::nQXAPAL000::kMaximumCallerWaitMs);

class WaitCheckTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    PlatformTest::SetUp();
    kalsim::waitcheck::setMode(kalsim::waitcheck::Mode::Record);
  }
};

// A released event: the wait returns at once, after the check.
struct ReleasedEvent {
  ReleasedEvent() {
    nQXKAL100_initializeSingleUseEvent(&event);
    nQXKAL100_releaseSingleUseEvent(&event);
  }
  nQXKAL100_tSingleUseEvent event;
};

void waitWithoutALimit() {
  ReleasedEvent released;
  nQXKAL100_waitForSingleUseEvent(&released.event);
}

TEST_F(WaitCheckTest, AWaitWithoutALimitUnderAMutexIsAViolation) {
  struct Case {
    const char* name;
    void (*run)(nQXKAL150_tMutex* first, nQXKAL150_tMutex* second);
    const char* violation; // null: none
  };
  const Case cases[] = {
      {"uninterruptible, one mutex",
       [](nQXKAL150_tMutex* first, nQXKAL150_tMutex*) {
         nQXKAL150_acquireMutex(first);
         waitWithoutALimit();
         nQXKAL150_releaseMutex(first);
       },
       "nQXKAL100_waitForSingleUseEvent without a limit while holding 1 kernel mutex (taken by "},
      {"interruptible, two mutexes",
       [](nQXKAL150_tMutex* first, nQXKAL150_tMutex* second) {
         nQXKAL150_acquireMutex(first);
         nQXKAL150_acquireMutex(second);
         ReleasedEvent released;
         nQXKAL100_waitForSingleUseEventInterruptible(&released.event);
         nQXKAL150_releaseMutex(second);
         nQXKAL150_releaseMutex(first);
       },
       "nQXKAL100_waitForSingleUseEventInterruptible without a limit while holding 2 kernel mutexes"},
      {"a thread's join",
       [](nQXKAL150_tMutex* first, nQXKAL150_tMutex*) {
         nQXKAL150_acquireMutex(first);
         { DriverThread done([] {}); }
         nQXKAL150_releaseMutex(first);
       },
       "nQXKAL200_joinThread without a limit while holding 1 kernel mutex"},
      {"one of two let go again",
       [](nQXKAL150_tMutex* first, nQXKAL150_tMutex* second) {
         nQXKAL150_acquireMutex(first);
         nQXKAL150_acquireMutex(second);
         nQXKAL150_releaseMutex(first);
         waitWithoutALimit();
         nQXKAL150_releaseMutex(second);
       },
       "holding 1 kernel mutex"},
      {"a timed wait",
       [](nQXKAL150_tMutex* first, nQXKAL150_tMutex*) {
         nQXKAL150_acquireMutex(first);
         ReleasedEvent released;
         nQXKAL100_waitForSingleUseEventTimeout(&released.event, 1000, nullptr);
         nQXKAL150_releaseMutex(first);
       },
       nullptr},
      {"a timed wait as long as a caller may choose",
       [](nQXKAL150_tMutex* first, nQXKAL150_tMutex*) {
         nQXKAL150_acquireMutex(first);
         ReleasedEvent released;
         nQXKAL100_waitForSingleUseEventTimeout(&released.event, kalsim::waitcheck::kMaximumCallerWaitMs, nullptr);
         nQXKAL150_releaseMutex(first);
       },
       nullptr},
      {"a timed wait longer than any a caller may choose",
       [](nQXKAL150_tMutex* first, nQXKAL150_tMutex*) {
         nQXKAL150_acquireMutex(first);
         ReleasedEvent released;
         nQXKAL100_waitForSingleUseEventTimeoutInterruptible(&released.event, 0xFFFFFFFEu, nullptr);
         nQXKAL150_releaseMutex(first);
       },
       "nQXKAL100_waitForSingleUseEventTimeoutInterruptible with a limit of 4294967294 ms (longer than any a "
       "caller can choose) while holding 1 kernel mutex"},
      {"no mutex held",
       [](nQXKAL150_tMutex* first, nQXKAL150_tMutex*) {
         nQXKAL150_acquireMutex(first);
         nQXKAL150_releaseMutex(first);
         waitWithoutALimit();
       },
       nullptr},
  };
  nQXKAL150_tMutex* first = nQXKAL150_createMutex();
  nQXKAL150_tMutex* second = nQXKAL150_createMutex();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kalsim::waitcheck::clear();
    c.run(first, second);
    const std::vector<std::string> violations = kalsim::waitcheck::violations();
    if (c.violation == nullptr) {
      EXPECT_TRUE(violations.empty());
      continue;
    }
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_NE(violations[0].find(c.violation), std::string::npos) << violations[0];
  }
  // The callers are named: this test's body among them.
  kalsim::waitcheck::clear();
  cases[0].run(first, second);
  ASSERT_EQ(kalsim::waitcheck::violations().size(), 1u);
  EXPECT_NE(kalsim::waitcheck::violations()[0].find("WaitCheckTest_AWaitWithoutALimitUnderAMutexIsAViolation"),
            std::string::npos)
      << kalsim::waitcheck::violations()[0];
  nQXKAL150_destroyMutex(second);
  nQXKAL150_destroyMutex(first);
}

TEST_F(WaitCheckTest, AViolationHaltsUnlessOnlyRecorded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        kalsim::waitcheck::setMode(kalsim::waitcheck::Mode::Halt);
        nQXKAL150_acquireMutex(nQXKAL150_createMutex());
        waitWithoutALimit();
      },
      "kernel halt: .*nQXKAL100_waitForSingleUseEvent without a limit while holding 1 kernel mutex");
}

// The FPGA lock's writer waits for a reader inside, and a reader waits for that writer. The writer
// holds its writer mutex, which holdOffReaders took, as the exception names it: no violation. A
// mutex that no exception names (taken by this test, as no request takes one) held beside makes
// either wait a violation that names who took it.
TEST_F(WaitCheckTest, TheFpgaLocksWaitsAreExceptionsOnlyForTheMutexesTheyName) {
  nQXAPALS100::tStatus status;
  qxvyr::ReaderWriterLock lock(status);
  nQX9713K000::nQXAPAL000::tMutex unnamed(status);
  ASSERT_TRUE(status.isClean());
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "an unnamed mutex held beside" : "only what the exception names");
    kalsim::waitcheck::clear();
    lock.acquireReader();
    std::atomic<bool> written{false};
    DriverThread writer([&] {
      if (beside) unnamed.acquire();
      lock.acquireWriter();
      lock.releaseWriter();
      if (beside) unnamed.release();
      written = true;
    });
    ASSERT_TRUE(qxtest::eventually([&] { return kalsim::threads::isBlocked(writer.handle()); }));
    DriverThread reader([&] {
      if (beside) unnamed.acquire();
      lock.acquireReader();
      lock.releaseReader();
      if (beside) unnamed.release();
    });
    // Without a mutex the reader waits unchecked; with one it waits only once the writer let go of it.
    if (!beside) {
      ASSERT_TRUE(kalsim::threads::waitUntilBlocked(reader.handle()));
    }
    lock.releaseReader();
    writer.join();
    reader.join();
    EXPECT_TRUE(written);
    const std::vector<std::string> violations = kalsim::waitcheck::violations();
    if (!beside) {
      EXPECT_TRUE(violations.empty()) << violations[0];
      continue;
    }
    ASSERT_FALSE(violations.empty());
    EXPECT_NE(violations[0].find("while holding 2 kernel mutexes (taken by "), std::string::npos) << violations[0];
    EXPECT_NE(violations[0].find("qxvyr::ReaderWriterLockBase::holdOffReaders()"), std::string::npos)
        << violations[0];
    EXPECT_NE(violations[0].find("WaitCheckTest_TheFpgaLocksWaitsAreExceptionsOnlyForTheMutexesTheyName"),
              std::string::npos)
        << violations[0];
  }
}

} // namespace
