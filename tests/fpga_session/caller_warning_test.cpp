// A warning the caller passes in comes back in the answer and changes nothing else: a session's
// reset or abort leaves the other clients' waits as a clean one does, and a valid session stays
// valid. And what a client's abort of the waits does to every client's FIFOs: they stop, and
// answer -52010 until their holder starts them again, a configure in between or not.
#include <cstring>
#include <vector>

#include "session_fixture.h"

namespace sessiontest {
namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;

constexpr int64_t kCallersWarning = 34816;
constexpr int64_t kWriterEnded = -50405;
constexpr int64_t kFifoNotStarted = -52010;

tStatus statusWith(int64_t code) {
  tStatus status;
  if (code != 0) status.setCode(code, "qx9713k", "test", 1);
  return status;
}

class CallerWarningTest : public SessionTest {
protected:
  // A wait of another client for interrupt 1 that no interrupt ends: its answer and whether it ran
  // to its time limit.
  struct Wait {
    int64_t code;
    bool timedOut;
  };
  Wait waitOnce(qxvyr::Session& session) {
    tStatus status;
    bool timedOut = false;
    session.waitOnIrqs(1, 1, timedOut, status);
    return {status.getCode(), timedOut};
  }
};

TEST_F(CallerWarningTest, AResetOrAbortWithAWarningLeavesEveryClientsWaitsAsACleanOneDoes) {
  build();
  wqtvyr::AtomicVyrSession& a = open();
  wqtvyr::AtomicVyrSession& b = open();
  ASSERT_EQ(configure(a, Personality{}).status, 0);
  ASSERT_EQ(configure(b, Personality{}).status, 0);
  for (const bool reset : {true, false}) {
    for (const int64_t in : {int64_t{0}, kCallersWarning}) {
      SCOPED_TRACE(testing::Message() << (reset ? "reset" : "abort") << " with status " << in);
      tStatus status = statusWith(in);
      if (reset) {
        b.getSession().reset(status);
      } else {
        b.getSession().abort(status);
      }
      EXPECT_EQ(status.getCode(), in);
      // Both clients' waits run to their limit: the abort the request raised was cleared.
      for (wqtvyr::AtomicVyrSession* waiter : {&a, &b}) {
        const Wait wait = waitOnce(waiter->getSession());
        EXPECT_NE(wait.code, kWriterEnded);
        EXPECT_TRUE(wait.timedOut);
      }
    }
  }
}

TEST_F(CallerWarningTest, AValidSessionAnswersValidWithTheCallersWarningKept) {
  build();
  wqtvyr::AtomicVyrSession& session = open();
  for (const int64_t in : {int64_t{0}, kCallersWarning}) {
    tStatus status = statusWith(in);
    EXPECT_TRUE(session.getSession().isSessionValid(status)) << in;
    EXPECT_EQ(status.getCode(), in);
  }
}

TEST_F(CallerWarningTest, AClientsAbortOfTheWaitsStopsEveryClientsFifosUntilTheirHolderStartsThem) {
  build();
  wqtvyr::AtomicVyrSession& a = open();
  wqtvyr::AtomicVyrSession& b = open();
  wqtvyr::AtomicVyrSession& c = open();
  ASSERT_EQ(configure(a, Personality{}).status, 0);
  ASSERT_EQ(configure(b, Personality{}).status, 0);
  qxvyr::Session& holder = b.getSession();
  // B's FIFO 3 (FPGA to host) runs.
  std::vector<uint8_t> buffer(64 * 1024);
  qxvyr::FifoSettingsRecord settings{reinterpret_cast<uint64_t>(buffer.data()), buffer.size(), {}};
  const uint32_t mode = 2;
  std::memcpy(settings.channelSettings + 12, &mode, 4);
  tStatus deployed;
  holder.deployFifoSettings(tEventDescriptor(), 1, 3, settings, deployed);
  holder.startFifo(1, 3, deployed);
  ASSERT_EQ(deployed.getCode(), 0);
  const auto acquireAndRelease = [&] {
    tStatus acquired;
    bool timedOut = false;
    holder.acquireFifoBytes(1, 3, 0, 0, timedOut, acquired);
    tStatus released;
    holder.releaseFifoBytes(1, 3, 0, released);
    return std::vector<int64_t>{acquired.getCode(), released.getCode()};
  };
  ASSERT_EQ(acquireAndRelease(), (std::vector<int64_t>{0, 0}));

  tStatus aborted;
  a.getSession().abortWaits(static_cast<uint32_t>(kWriterEnded), aborted);
  ASSERT_EQ(aborted.getCode(), 0);
  EXPECT_EQ(acquireAndRelease(), (std::vector<int64_t>{kFifoNotStarted, kFifoNotStarted})) << "after the abort";
  // A third client's configure clears the abort, but starts no FIFO.
  ASSERT_EQ(configure(c, Personality{}).status, 0);
  EXPECT_EQ(acquireAndRelease(), (std::vector<int64_t>{kFifoNotStarted, kFifoNotStarted})) << "after a configure";
  tStatus started;
  holder.startFifo(1, 3, started);
  ASSERT_EQ(started.getCode(), 0);
  EXPECT_EQ(acquireAndRelease(), (std::vector<int64_t>{0, 0})) << "started again";
}

} // namespace
} // namespace sessiontest
