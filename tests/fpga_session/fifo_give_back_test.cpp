// A FIFO request of one session held just past its lookup while the session gives the FIFO back and
// another session takes it over: when it goes on it answers -52010 and leaves the next owner's FIFO
// as that owner left it (state, buffer, released count, its acquire's wait), and waits for nothing
// of it.
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "session_fixture.h"
#include "support/eventually.h"
#include "sync/helpers.h"

namespace sessiontest {
namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using synctest::DriverThread;
using synctest::HoldAfterRelease;

constexpr int64_t kGivenBackAnswer = -52010;
constexpr uint32_t kGivenBackFifo = 3;     // the loopback's end: nothing arrives
constexpr uint64_t kGivenBackOwner = 1;
constexpr uint32_t kGivenBackForever = 0xFFFFFFFFu;

enum class GiveBackRequest { Acquire, Release, Stop, Unlock, Deploy, Start };
// The FIFO's unreserve by its client or by any client of the session, or the release of the
// personality (the other session holds it open too: no reset follows).
enum class GiveBackRoute { Unreserve, UnreserveAnyClient, ReleasePersonality };

struct GiveBackCase {
  const char* name;
  GiveBackRequest request;
  HoldAfterRelease::Point held; // at the FIFO's mutex, or before an acquire's try for its turn
  bool nextStarts;              // the next owner starts its FIFO (and waits in it)
  GiveBackRoute route = GiveBackRoute::Unreserve;
};

const GiveBackCase kGiveBackCases[] = {
    {"an acquire held before its turn", GiveBackRequest::Acquire, HoldAfterRelease::kNextLockOrSpinLock, true},
    {"an acquire holding its turn", GiveBackRequest::Acquire, HoldAfterRelease::kNextMutex, true},
    {"a release of bytes", GiveBackRequest::Release, HoldAfterRelease::kNextMutex, true},
    {"a stop", GiveBackRequest::Stop, HoldAfterRelease::kNextMutex, true},
    {"an unlock", GiveBackRequest::Unlock, HoldAfterRelease::kNextMutex, true},
    {"a deploy", GiveBackRequest::Deploy, HoldAfterRelease::kNextMutex, false},
    {"a start", GiveBackRequest::Start, HoldAfterRelease::kNextMutex, false},
    {"an acquire held before its turn, the personality released", GiveBackRequest::Acquire,
     HoldAfterRelease::kNextLockOrSpinLock, true, GiveBackRoute::ReleasePersonality},
    {"an acquire holding its turn, the personality released", GiveBackRequest::Acquire, HoldAfterRelease::kNextMutex,
     true, GiveBackRoute::ReleasePersonality},
    {"a release of bytes, the personality released", GiveBackRequest::Release, HoldAfterRelease::kNextMutex, true,
     GiveBackRoute::ReleasePersonality},
    {"a start, the personality released", GiveBackRequest::Start, HoldAfterRelease::kNextMutex, false,
     GiveBackRoute::ReleasePersonality},
    {"a stop, unreserved by any client", GiveBackRequest::Stop, HoldAfterRelease::kNextMutex, true,
     GiveBackRoute::UnreserveAnyClient},
};

class FifoGiveBackTest : public SessionTest {
protected:
  qxvyr::FifoSettingsRecord settings(std::vector<uint8_t>& memory) {
    qxvyr::FifoSettingsRecord record{reinterpret_cast<uint64_t>(memory.data()), memory.size(), {}};
    const uint32_t mode = 2;
    std::memcpy(record.channelSettings + 12, &mode, 4);
    return record;
  }
  int64_t deploy(qxvyr::Session& session, std::vector<uint8_t>& memory) {
    tStatus status;
    session.deployFifoSettings(tEventDescriptor(), kGivenBackOwner, kGivenBackFifo, settings(memory), status);
    return status.getCode();
  }
  int64_t start(qxvyr::Session& session) {
    tStatus status;
    session.startFifo(kGivenBackOwner, kGivenBackFifo, status);
    return status.getCode();
  }
  void send(qxvyr::Session& session, GiveBackRequest request, tStatus& status, qxvyr::FifoClaim* claim = nullptr) {
    bool timedOut = false;
    switch (request) {
    case GiveBackRequest::Acquire: session.acquireFifoBytes(kGivenBackOwner, kGivenBackFifo, 4096, kGivenBackForever, timedOut, status, claim); break;
    case GiveBackRequest::Release: session.releaseFifoBytes(kGivenBackOwner, kGivenBackFifo, 4096, status, claim); break;
    case GiveBackRequest::Stop: session.stopFifo(kGivenBackOwner, kGivenBackFifo, status, claim); break;
    case GiveBackRequest::Unlock: session.unlockFifoBuffer(kGivenBackOwner, kGivenBackFifo, status, claim); break;
    case GiveBackRequest::Deploy: session.deployFifoSettings(tEventDescriptor(), kGivenBackOwner, kGivenBackFifo, settings(other), status, claim); break;
    case GiveBackRequest::Start: session.startFifo(kGivenBackOwner, kGivenBackFifo, status, claim); break;
    }
  }

  // Made before the board starts, gone after it stopped.
  HoldAfterRelease hold;
  std::vector<uint8_t> first = std::vector<uint8_t>(8192);
  std::vector<uint8_t> next = std::vector<uint8_t>(8192);
  std::vector<uint8_t> other = std::vector<uint8_t>(4096);
};

// Session A deploys and starts FIFO 3; A's request on another thread passes its lookup and is held
// (at the FIFO's mutex, or before an acquire tries for its turn); A gives the FIFO back (its
// unreserve, or its release of the personality); B deploys its own buffer on FIFO 3 (and starts it
// and waits in it without a limit). A's request goes on.
TEST_F(FifoGiveBackTest, ARequestPastItsLookupLeavesTheNextOwnersFifoAlone) {
  build();
  for (const GiveBackCase& c : kGiveBackCases) {
    SCOPED_TRACE(c.name);
    wqtvyr::AtomicVyrSession& a = open();
    wqtvyr::AtomicVyrSession& b = open();
    ASSERT_EQ(configure(a, Personality{}).status, 0);
    ASSERT_EQ(configure(b, Personality{}).status, 0);
    ASSERT_EQ(deploy(a.getSession(), first), 0);
    ASSERT_EQ(start(a.getSession()), 0);
    qxvyr::FpgaFifoManager& manager = fpga().getFifoManager();
    ASSERT_TRUE(hold.learnFifoManagerMutex(manager));

    tStatus answered;
    std::atomic<bool> done{false};
    {
      hold.arm(c.held);
      DriverThread held([&] {
        hold.mark();
        send(a.getSession(), c.request, answered);
        done = true;
      });
      const HoldAfterRelease::LetGoOnExit letGoOnExit{hold};
      ASSERT_TRUE(hold.waitUntilHeld());
      tStatus given;
      switch (c.route) {
      case GiveBackRoute::Unreserve: a.getSession().unreserveFifo(kGivenBackOwner, kGivenBackFifo, given); break;
      case GiveBackRoute::UnreserveAnyClient: a.getSession().unreserveFifo(0, kGivenBackFifo, given); break;
      case GiveBackRoute::ReleasePersonality: a.getSession().releasePersonality(kGivenBackOwner, true); break;
      }
      ASSERT_EQ(given.getCode(), 0);
      ASSERT_EQ(manager.getEntry(kGivenBackFifo)->session, nullptr);

      ASSERT_EQ(deploy(b.getSession(), next), 0);
      if (c.nextStarts) {
        ASSERT_EQ(start(b.getSession()), 0);
      }
      tStatus nextWaited;
      std::atomic<bool> nextDone{false};
      DriverThread nextWaiting([&] {
        if (!c.nextStarts) return;
        bool timedOut = false;
        b.getSession().acquireFifoBytes(kGivenBackOwner, kGivenBackFifo, 4096, kGivenBackForever, timedOut, nextWaited);
        nextDone = true;
      });
      if (c.nextStarts) {
        ASSERT_TRUE(kalsim::threads::waitUntilBlocked(nextWaiting.handle()));
      }
      qxvyr::FpgaFifo* fifo = manager.getEntry(kGivenBackFifo)->fifo;
      const uint32_t state = fifo->getState();
      const uint64_t released = fifo->getBoardFifo()->getReleased();
      const uint64_t bufferSize = fifo->getBoardFifo()->getBufferSize();
      const void* pages = fifo->getLockedBuffer().getHandle();

      hold.letGo();
      const bool answers = qxtest::eventually([&] { return done.load(); }, std::chrono::seconds(5));
      EXPECT_TRUE(answers) << "A's request waits in B's FIFO";
      EXPECT_EQ(manager.getEntry(kGivenBackFifo)->session, &b.getSession());
      EXPECT_EQ(fifo->getState(), state);
      EXPECT_EQ(fifo->getBoardFifo()->getReleased(), released);
      EXPECT_EQ(fifo->getBoardFifo()->getBufferSize(), bufferSize);
      EXPECT_EQ(fifo->getLockedBuffer().getHandle(), pages);
      if (c.nextStarts) {
        EXPECT_FALSE(nextDone.load()) << "B's acquire ended";
        EXPECT_TRUE(kalsim::threads::waitUntilBlocked(nextWaiting.handle())) << "B's acquire does not wait";
      }
      // B's stop ends B's wait (and A's, had it slept there).
      tStatus stopped;
      b.getSession().stopFifo(kGivenBackOwner, kGivenBackFifo, stopped);
      EXPECT_EQ(stopped.getCode(), 0);
      if (!answers && !qxtest::eventually([&] { return done.load(); }, std::chrono::seconds(5))) {
        fifo->getBoardFifo()->abortWaits(-1);
      }
      held.join();
      nextWaiting.join();
      if (c.nextStarts) {
        EXPECT_EQ(nextWaited.getCode(), kGivenBackAnswer) << "B's acquire, ended by B's stop";
      }
    }
    EXPECT_EQ(answered.getCode(), kGivenBackAnswer);
    close(a);
    close(b);
  }
}

// A request that reserved the free FIFO 3 on its way is held past its lookup; its session gives the
// entry back (the unreserve) and deploys on it again, which reserves it anew with a buffer. The held
// request goes on, is refused (-52010) and gives back the claim it made, as a refused request does:
// the entry the deploy reserved again stays the session's, with the deploy's buffer.
TEST_F(FifoGiveBackTest, AClaimGivenBackLeavesTheEntryItsSessionReservedAgain) {
  build();
  const GiveBackRequest requests[] = {GiveBackRequest::Acquire, GiveBackRequest::Stop, GiveBackRequest::Release,
                                      GiveBackRequest::Unlock};
  for (const GiveBackRequest request : requests) {
    SCOPED_TRACE(static_cast<int>(request));
    wqtvyr::AtomicVyrSession& a = open();
    ASSERT_EQ(configure(a, Personality{}).status, 0);
    qxvyr::FpgaFifoManager& manager = fpga().getFifoManager();
    ASSERT_EQ(manager.getEntry(kGivenBackFifo)->session, nullptr);
    ASSERT_TRUE(hold.learnFifoManagerMutex(manager));

    tStatus answered;
    qxvyr::FifoClaim claim;
    {
      hold.arm(HoldAfterRelease::kNextMutex);
      DriverThread held([&] {
        hold.mark();
        send(a.getSession(), request, answered, &claim);
        if (answered.isFatal()) a.getSession().giveBackFifoClaim(kGivenBackOwner, kGivenBackFifo, claim);
      });
      const HoldAfterRelease::LetGoOnExit letGoOnExit{hold};
      ASSERT_TRUE(hold.waitUntilHeld());
      ASSERT_EQ(manager.getEntry(kGivenBackFifo)->session, &a.getSession()) << "the held request reserved no entry";
      tStatus given;
      a.getSession().unreserveFifo(kGivenBackOwner, kGivenBackFifo, given);
      ASSERT_EQ(given.getCode(), 0);
      ASSERT_EQ(deploy(a.getSession(), next), 0);
      hold.letGo();
      held.join();
    }
    EXPECT_TRUE(claim.claimed);
    EXPECT_EQ(answered.getCode(), kGivenBackAnswer);
    const qxvyr::FpgaFifoManager::FifoWithSessionInfo* entry = manager.getEntry(kGivenBackFifo);
    EXPECT_EQ(entry->session, &a.getSession()) << "the give-back took the entry the deploy reserved again";
    EXPECT_EQ(entry->client, kGivenBackOwner);
    EXPECT_NE(entry->fifo->getLockedBuffer().getHandle(), nullptr) << "the deploy's buffer was let go";
    close(a);
  }
}

// A start whose answer was lost is stopped again, but only the run it began: not a run its owner
// started again since, after a stop of its own or after giving the FIFO back and deploying anew.
TEST_F(FifoGiveBackTest, AStartTakenBackStopsOnlyTheRunItBegan) {
  build();
  enum class Since { Nothing, StopAndStart, GiveBackDeployAndStart };
  for (const Since since : {Since::Nothing, Since::StopAndStart, Since::GiveBackDeployAndStart}) {
    SCOPED_TRACE(static_cast<int>(since));
    wqtvyr::AtomicVyrSession& a = open();
    ASSERT_EQ(configure(a, Personality{}).status, 0);
    ASSERT_EQ(deploy(a.getSession(), first), 0);
    tStatus started;
    qxvyr::FifoClaim claim;
    a.getSession().startFifo(kGivenBackOwner, kGivenBackFifo, started, &claim);
    ASSERT_EQ(started.getCode(), 0);
    ASSERT_TRUE(claim.started);
    tStatus between;
    if (since == Since::StopAndStart) {
      a.getSession().stopFifo(kGivenBackOwner, kGivenBackFifo, between);
      ASSERT_EQ(start(a.getSession()), 0);
    } else if (since == Since::GiveBackDeployAndStart) {
      a.getSession().unreserveFifo(kGivenBackOwner, kGivenBackFifo, between);
      ASSERT_EQ(deploy(a.getSession(), next), 0);
      ASSERT_EQ(start(a.getSession()), 0);
    }
    ASSERT_EQ(between.getCode(), 0);
    a.getSession().stopStartedFifo(kGivenBackOwner, kGivenBackFifo, claim);
    const qxvyr::FpgaFifo* fifo = fpga().getFifoManager().getEntry(kGivenBackFifo)->fifo;
    EXPECT_EQ(fifo->getState(), since == Since::Nothing ? qxvyr::FpgaFifo::kBufferSet : qxvyr::FpgaFifo::kStarted)
        << "the take-back stopped a run its owner started since";
    close(a);
  }
}

} // namespace
} // namespace sessiontest

