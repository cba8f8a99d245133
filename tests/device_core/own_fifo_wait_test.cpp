// One client with two threads: the first waits without a limit in a FIFO it holds, the second
// feeds that wait (a release of bytes), ends it (a stop, an unlock), changes nothing (a deploy on the
// started FIFO, refused) or gives the FIFO back (the personality's release, the FIFO's unreserve, or
// the close). The wait holds no mutex the second needs: the second goes through at once, and nothing
// else that ends waits (another client's configure, the device's reset) is kept behind it. And a
// request of the first thread held past its lookup while the client gives the FIFO back and another
// client takes it over: it leaves the next owner's FIFO alone, and the client's close ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "fpga_interface/fpga_status_codes.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "kalsim/user.h"
#include "lifecycle_fixture.h"
#include "on_thread.h"
#include "support/personality_request.h"
#include "sync/helpers.h"

namespace {

namespace ownops = nQX9713K000::nRequests;
using qxtest::OnThread;

constexpr uint32_t kOwnForever = 0xFFFFFFFFu;

enum class Giver { Release, Unreserve, Close };

class OwnFifoWaitTest : public qxtest::DeviceLifecycleTest {
protected:
  // FIFO 3 (the loopback's end, fed by nothing) deployed by the file's session under owner 1, with
  // an 8 KiB counted buffer, and started.
  void startFifo3(kalsim::user::File& file, std::vector<uint8_t>& memory) {
    ASSERT_EQ(deployFifo(file, 1, 3, memory, 2), 0);
    ASSERT_EQ(send<ownops::qxvyr_startFifo>(file, {1, 3, 0}), 0);
  }

  std::vector<uint8_t> aMemory = std::vector<uint8_t>(8192);
  std::vector<uint8_t> bMemory = std::vector<uint8_t>(8192);
};

// Its hold is made before the board is added, and goes after the board's removal.
class OwnFifoGiveBackTest : public OwnFifoWaitTest {
protected:
  synctest::HoldAfterRelease hold;
};

// A's wait answers -50405 and A's second thread answers. Then B configures the personality (its end
// of the waits takes the FIFO manager's mutex), takes FIFO 3 over and waits for data with a limit,
// which ends on its limit: the FIFO is not left aborted. The device's reset ends.
TEST_F(OwnFifoWaitTest, GivingAFifoBackOnAnotherThreadEndsItsWaitFirst) {
  const Giver givers[] = {Giver::Release, Giver::Unreserve, Giver::Close};
  for (const Giver giver : givers) {
    SCOPED_TRACE(giver == Giver::Release ? "release" : giver == Giver::Unreserve ? "unreserve" : "close");
    ASSERT_EQ(add(), 0);
    auto a = std::make_unique<kalsim::user::File>();
    auto b = std::make_unique<kalsim::user::File>();
    ASSERT_EQ(a->open(kFpgaInterface), 0);
    ASSERT_EQ(b->open(kFpgaInterface), 0);
    ASSERT_EQ(configure(*a, qxtest::PersonalityDescription{}), 0);
    startFifo3(*a, aMemory);
    wqtvyr::AtomicVyrResources& resources = *device->getFpga();

    OnThread waiting([&] {
      ownops::qxvyr_acquireFifoBytes::Response acquired;
      return send<ownops::qxvyr_acquireFifoBytes>(*a, {1, 3, 4096, kOwnForever, 0}, acquired);
    });
    ASSERT_TRUE(waiting.blockedOrAnswered(qxtest::kFifoDataWait)) << waiting.where();
    ASSERT_TRUE(waiting.stillWaiting(qxtest::kFifoDataWait)) << waiting.where();
    OnThread giving([&] {
      switch (giver) {
      case Giver::Release: {
        using Op = ownops::qxvyr_releasePersonality;
        Op::Request request{1, 0};
        return a->request(Op::kCode, &request, Op::kRequestSize, nullptr, 0);
      }
      case Giver::Unreserve: return send<ownops::qxvyr_unreserveFifo>(*a, {1, 3, 0});
      case Giver::Close: a->close(); return 0;
      }
      return 1;
    });
    const bool given = giving.answered();
    EXPECT_TRUE(given) << "the FIFO's give-back waits for its wait";
    // Ends the wait behind the FIFO manager's back, to end the round.
    if (!given) resources.getFpga().getFifoManager().getEntry(3)->fifo->getBoardFifo()->abortWaits(-1);
    EXPECT_EQ(giving.join(), 0);
    EXPECT_EQ(waiting.join(), qxvyr::kStatusWaitAborted);

    EXPECT_EQ(configure(*b, qxtest::PersonalityDescription{}), 0);
    startFifo3(*b, bMemory);
    ownops::qxvyr_acquireFifoBytes::Response acquired;
    EXPECT_EQ(send<ownops::qxvyr_acquireFifoBytes>(*b, {1, 3, 4096, 5, 0}, acquired), 0);
    EXPECT_EQ(acquired.timedOut, 1);
    nQXAPALS100::tStatus reset;
    device->resetDevice(reset);
    EXPECT_EQ(reset.getCode(), 0);
    a.reset();
    b.reset();
    EXPECT_EQ(device->getOperationCount(), 0u);
    remove();
  }
}

enum class Other { Release, Stop, Unlock, Deploy };

// The default personality's FIFO (1: host-to-target into a sink, 0: target-to-host from a source)
// deployed with an 8 KiB counted buffer and started: an acquire of 8 KiB answers at once, one of
// 12 KiB waits, without a limit, until the engine has moved 4 KiB. The client's other thread then
// releases 4 KiB (the only thing that lets the engine move: the wait answers its 12 KiB), stops or
// unlocks the FIFO (the wait answers -52010, as an acquire after them would) or deploys settings
// (refused on a started FIFO, the wait goes on until a release on the first thread's side feeds it).
TEST_F(OwnFifoWaitTest, WhatFeedsOrEndsAnAcquireOnAnotherThreadOfItsClientGoesThrough) {
  struct Case {
    const char* name;
    uint32_t fifo;
    Other other;
    int32_t otherAnswer;
    int32_t acquired; // the waiting acquire's answer
  };
  constexpr int32_t kNotStarted = -52010;
  constexpr int32_t kStartedBuffer = -61499;
  const Case cases[] = {
      {"host-to-target, release", 1, Other::Release, 0, 0},
      {"target-to-host, release", 0, Other::Release, 0, 0},
      {"host-to-target, stop", 1, Other::Stop, 0, kNotStarted},
      {"target-to-host, stop", 0, Other::Stop, 0, kNotStarted},
      {"host-to-target, unlock", 1, Other::Unlock, 0, kNotStarted},
      {"target-to-host, unlock", 0, Other::Unlock, 0, kNotStarted},
      {"host-to-target, deploy", 1, Other::Deploy, kStartedBuffer, 0},
      {"target-to-host, deploy", 0, Other::Deploy, kStartedBuffer, 0},
  };
  ASSERT_EQ(add(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = std::make_unique<kalsim::user::File>();
    ASSERT_EQ(a->open(kFpgaInterface), 0);
    ASSERT_EQ(configure(*a, qxtest::PersonalityDescription{}), 0);
    ASSERT_EQ(deployFifo(*a, 1, c.fifo, aMemory, 2), 0);
    ASSERT_EQ(send<ownops::qxvyr_startFifo>(*a, {1, c.fifo, 0}), 0);
    ownops::qxvyr_acquireFifoBytes::Response first;
    ASSERT_EQ(send<ownops::qxvyr_acquireFifoBytes>(*a, {1, c.fifo, 8192, kOwnForever, 0}, first), 0);
    EXPECT_EQ(first.bytesAvailable, 8192u);

    ownops::qxvyr_acquireFifoBytes::Response acquired;
    OnThread waiting([&] { return send<ownops::qxvyr_acquireFifoBytes>(*a, {1, c.fifo, 12288, kOwnForever, 0}, acquired); });
    ASSERT_TRUE(waiting.blockedOrAnswered(qxtest::kFifoDataWait)) << waiting.where();
    ASSERT_TRUE(waiting.stillWaiting(qxtest::kFifoDataWait)) << waiting.where();
    OnThread other([&] {
      switch (c.other) {
      case Other::Release: return send<ownops::qxvyr_releaseFifoBytes>(*a, {1, c.fifo, 4096, 0});
      case Other::Stop: return send<ownops::qxvyr_stopFifo>(*a, {1, c.fifo, 0});
      case Other::Unlock: return send<ownops::qxvyr_unlockFifoBuffer>(*a, {1, c.fifo, 0});
      case Other::Deploy: return deployFifo(*a, 1, c.fifo, bMemory, 2);
      }
      return 1;
    });
    const bool through = other.answered();
    EXPECT_TRUE(through) << "the other thread's request waits for the acquire";
    // Ends the wait behind the FIFO manager's back, to end the round.
    wqtvyr::AtomicVyrResources& resources = *device->getFpga();
    if (!through) resources.getFpga().getFifoManager().getEntry(c.fifo)->fifo->getBoardFifo()->abortWaits(-1);
    EXPECT_EQ(other.join(), c.otherAnswer);
    if (c.other == Other::Deploy && through) {
      EXPECT_TRUE(waiting.stillWaiting(qxtest::kFifoDataWait)) << waiting.where();
      EXPECT_EQ(send<ownops::qxvyr_releaseFifoBytes>(*a, {1, c.fifo, 4096, 0}), 0);
    }
    EXPECT_TRUE(waiting.answered());
    EXPECT_EQ(waiting.join(), c.acquired);
    if (c.acquired == 0) {
      EXPECT_EQ(acquired.bytesAvailable, 12288u);
      EXPECT_EQ(acquired.timedOut, 0);
    }
    a.reset();
    EXPECT_EQ(device->getOperationCount(), 0u);
  }
  remove();
}

enum class Late { Acquire, Release, Stop, Unlock, Deploy, Start };

// Client A's request on FIFO 3 on a thread of its own, held just past its lookup (at the FIFO's
// mutex, or before an acquire's try for its turn); A's unreserve of FIFO 3 on another thread; B
// deploys its own 8 KiB on FIFO 3 (and starts it and waits in it without a limit). A's request goes
// on: it answers -52010, B's FIFO keeps its state, buffer, released count and wait, and A's close
// ends at once. B's stop then ends B's wait.
TEST_F(OwnFifoGiveBackTest, ARequestPastItsLookupLeavesTheNextOwnersFifoAloneAndItsCloseEnds) {
  using synctest::HoldAfterRelease;
  struct Case {
    const char* name;
    Late request;
    HoldAfterRelease::Point held;
    bool nextStarts;
  };
  const Case cases[] = {
      {"an acquire held before its turn", Late::Acquire, HoldAfterRelease::kNextLockOrSpinLock, true},
      {"an acquire holding its turn", Late::Acquire, HoldAfterRelease::kNextMutex, true},
      {"a release of bytes", Late::Release, HoldAfterRelease::kNextMutex, true},
      {"a stop", Late::Stop, HoldAfterRelease::kNextMutex, true},
      {"an unlock", Late::Unlock, HoldAfterRelease::kNextMutex, true},
      {"a deploy", Late::Deploy, HoldAfterRelease::kNextMutex, false},
      {"a start", Late::Start, HoldAfterRelease::kNextMutex, false},
  };
  constexpr int32_t kGivenBack = -52010;
  std::vector<uint8_t> lateMemory(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(add(), 0);
    auto a = std::make_unique<kalsim::user::File>();
    auto b = std::make_unique<kalsim::user::File>();
    ASSERT_EQ(a->open(kFpgaInterface), 0);
    ASSERT_EQ(b->open(kFpgaInterface), 0);
    ASSERT_EQ(configure(*a, qxtest::PersonalityDescription{}), 0);
    ASSERT_EQ(configure(*b, qxtest::PersonalityDescription{}), 0);
    startFifo3(*a, aMemory);
    qxvyr::FpgaFifoManager& manager = device->getFpga()->getFpga().getFifoManager();
    ASSERT_TRUE(hold.learnFifoManagerMutex(manager));
    {
      hold.arm(c.held);
      OnThread late([&] {
        hold.mark();
        switch (c.request) {
        case Late::Acquire: {
          ownops::qxvyr_acquireFifoBytes::Response acquired;
          return send<ownops::qxvyr_acquireFifoBytes>(*a, {1, 3, 4096, kOwnForever, 0}, acquired);
        }
        case Late::Release: return send<ownops::qxvyr_releaseFifoBytes>(*a, {1, 3, 4096, 0});
        case Late::Stop: return send<ownops::qxvyr_stopFifo>(*a, {1, 3, 0});
        case Late::Unlock: return send<ownops::qxvyr_unlockFifoBuffer>(*a, {1, 3, 0});
        case Late::Deploy: return deployFifo(*a, 1, 3, lateMemory, 2);
        case Late::Start: return send<ownops::qxvyr_startFifo>(*a, {1, 3, 0});
        }
        return 1;
      });
      const HoldAfterRelease::LetGoOnExit letGoOnExit{hold};
      ASSERT_TRUE(hold.waitUntilHeld());
      OnThread giving([&] { return send<ownops::qxvyr_unreserveFifo>(*a, {1, 3, 0}); });
      ASSERT_EQ(giving.join(), 0);
      ASSERT_EQ(deployFifo(*b, 1, 3, bMemory, 2), 0);
      if (c.nextStarts) {
        ASSERT_EQ(send<ownops::qxvyr_startFifo>(*b, {1, 3, 0}), 0);
      }
      OnThread nextWaiting([&] {
        if (!c.nextStarts) return 0;
        ownops::qxvyr_acquireFifoBytes::Response acquired;
        return send<ownops::qxvyr_acquireFifoBytes>(*b, {1, 3, 4096, kOwnForever, 0}, acquired);
      });
      if (c.nextStarts) {
        ASSERT_TRUE(nextWaiting.blockedOrAnswered(qxtest::kFifoWait) && nextWaiting.stillWaiting(qxtest::kFifoWait))
            << nextWaiting.where();
      }
      qxvyr::FpgaFifo* fifo = manager.getEntry(3)->fifo;
      const uint32_t state = fifo->getState();
      const uint64_t released = fifo->getBoardFifo()->getReleased();
      const uint64_t bufferSize = fifo->getBoardFifo()->getBufferSize();

      hold.letGo();
      const bool answered = late.answered();
      EXPECT_TRUE(answered) << "A's request waits in B's FIFO";
      OnThread closing([&] {
        a->close();
        return 0;
      });
      const bool closed = closing.answered();
      EXPECT_TRUE(closed) << "A's close waits for A's request in B's FIFO";
      EXPECT_EQ(fifo->getState(), state);
      EXPECT_EQ(fifo->getBoardFifo()->getReleased(), released);
      EXPECT_EQ(fifo->getBoardFifo()->getBufferSize(), bufferSize);
      if (c.nextStarts) {
        EXPECT_TRUE(nextWaiting.blockedOrAnswered(qxtest::kFifoWait) && nextWaiting.stillWaiting(qxtest::kFifoWait))
            << "B's wait ended";
      }
      EXPECT_EQ(send<ownops::qxvyr_stopFifo>(*b, {1, 3, 0}), 0);
      // Ends a wait of A's that B's stop did not end, to end the round.
      if (!closed && !closing.answered()) fifo->getBoardFifo()->abortWaits(-1);
      EXPECT_EQ(late.join(), kGivenBack);
      EXPECT_EQ(closing.join(), 0);
      EXPECT_EQ(nextWaiting.join(), c.nextStarts ? kGivenBack : 0) << "B's wait, ended by B's stop";
    }
    a.reset();
    b.reset();
    EXPECT_EQ(device->getOperationCount(), 0u);
    remove();
  }
}

} // namespace
