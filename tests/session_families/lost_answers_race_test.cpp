// Two clients of the instrument interface on threads, on the started device. Client A reserves and
// releases a policy (as a list and as its cache), takes and gives back a VISA use and calculates,
// reserves, unreserves and destroys routes; every third of those answers is lost, and A sends the
// request again until it is answered. Client B, kept whole, meanwhile reserves the same policy,
// reads a VISA space without a use of its own and calculates and destroys a route of its own.
//
// A keeps what it believes it holds. After each lost answer it waits until B ran two whole rounds:
// B must never get the policy or read the space on what A still believes it holds, and A then finds
// the device as it believes it is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kalsim/kalsim.h"
#include "session_families/device_rig.h"
#include "session_families/reservation_policy.h"

namespace {

namespace ops = nQX9713K000::nRequests;

constexpr int32_t kHeldByOther = qxtest::kReservationHeldByOther;
constexpr int32_t kVisaNotInitialized = static_cast<int32_t>(0xBFFF003Au);

struct Seed {
  uint32_t terminal;
  uint32_t cost;
  uint8_t inverted;
  uint8_t padding[3];
};
static_assert(sizeof(Seed) == 12);

// What A believes it holds, with a count of its changes: B judges a read against a belief that
// did not change while its request ran.
struct Belief {
  std::atomic<uint32_t> held{0};
  std::atomic<uint64_t> changes{0};
  void set(uint32_t value) {
    held = value;
    ++changes;
  }
};

class LostAnswersOnThreads : public qxtest::SessionDeviceTest {
protected:
  void SetUp() override {
    SessionDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
  }
  void TearDown() override {
    a.close();
    b.close();
    SessionDeviceTest::TearDown();
  }

  int32_t bindClient(kalsim::user::File& file, const std::string& text) {
    return send<ops::reservation_setDescriptor>(
        file, {qxtest::callerAddress(text.data()), static_cast<uint32_t>(text.size()), 0});
  }

  // A's request; every third one has its answer lost (its response memory ends a byte short, so
  // the copy back fails). Returns the answer's status, or 1 when it was lost.
  template <class Op>
  int32_t sendA(typename Op::Request request, typename Op::Response& response) {
    if (++sentByA % 3 != 0) return send<Op>(a, request, response);
    kalsim::user::RequestDescriptor descriptor{kalsim::user::address(&request), kalsim::user::address(&response),
                                               Op::kRequestSize, Op::kResponseSize, 0, 0};
    const kalsim::user::PlacedMemory placed[] = {
        {&descriptor, sizeof descriptor}, {&request, Op::kRequestSize}, {&response, Op::kResponseSize - 1}};
    EXPECT_NE(a.ioctl(Op::kCode, kalsim::user::address(&descriptor)), 0);
    ++lostByA;
    return 1;
  }
  template <class Op>
  int32_t sendA(typename Op::Request request) {
    typename Op::Response response;
    return sendA<Op>(request, response);
  }

  // Sends A's request until it is answered with the expected status; after each lost answer, B runs
  // two whole rounds and then check() holds.
  template <class Op, class Check>
  void untilAnswered(typename Op::Request request, typename Op::Response& response, int32_t expected, Check check,
                     const char* what) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int32_t answer = sendA<Op>(request, response);
      if (answer != 1) {
        EXPECT_EQ(answer, expected) << what;
        return;
      }
      waitForRounds(2);
      check();
    }
    ADD_FAILURE() << what << ": never answered";
  }
  template <class Op, class Check>
  void untilAnswered(typename Op::Request request, int32_t expected, Check check, const char* what) {
    typename Op::Response response;
    untilAnswered<Op>(request, response, expected, check, what);
  }

  void waitForRounds(uint64_t count) {
    std::unique_lock<std::mutex> guard(roundLock);
    const uint64_t until = rounds + count;
    EXPECT_TRUE(roundDone.wait_for(guard, std::chrono::seconds(20), [&] { return rounds >= until || stopB; }));
  }

  // B's round: the policy, a read without a use, a route of its own.
  void roundOfB(uint32_t policy) {
    uint32_t result = 0;
    ops::reservation_reserve::Response reserved;
    const uint64_t policyBefore = policyOfA.changes;
    const uint32_t heldBefore = policyOfA.held;
    const int32_t reserve = send<ops::reservation_reserve>(
        b, {1, qxtest::callerAddress(&policy), qxtest::callerAddress(&result), {}, 0}, reserved);
    if (reserve == 0) {
      if (policyOfA.changes == policyBefore) {
        EXPECT_EQ(heldBefore, 0u) << "B got the policy A still believes it holds";
      }
      EXPECT_EQ(send<ops::reservation_release>(b, {1, qxtest::callerAddress(&policy), 0}), 0);
    } else {
      EXPECT_EQ(reserve, kHeldByOther);
    }

    uint32_t word = 0;
    const uint64_t usesBefore = usesOfA.changes;
    const uint32_t usedBefore = usesOfA.held;
    const int32_t read = send<ops::visapxipluginapalcodegen_readBlock>(
        b, {0, 4, 4, 1, kalsim::user::address(&word), 1, 0, 0});
    if (read == 0) {
      if (usesOfA.changes == usesBefore) {
        EXPECT_NE(usedBefore, 0u) << "B read on a use A does not believe it holds";
      }
    } else {
      EXPECT_EQ(read, kVisaNotInitialized);
    }

    const Seed seed{1, 0, 0, {}};
    const uint32_t target = 49;
    qxark::RoutePossibilityBase found[2] = {};
    ops::routing_calculateRoute::Response calculated;
    EXPECT_EQ(send<ops::routing_calculateRoute>(
                  b, {0, qxtest::callerAddress(&seed), 1, qxtest::callerAddress(&target), 1, 0,
                      qxtest::callerAddress(found), 2, 0},
                  calculated),
              0);
    EXPECT_EQ(calculated.routeCount, 1u);
    EXPECT_EQ(send<ops::routing_destroyRoute>(b, {found[0].routeID, 0}), 0);
    EXPECT_EQ(sessionOf(b).routingSession.getRouteIDs().size(), 0u) << "B's routes";

    std::lock_guard<std::mutex> guard(roundLock);
    ++rounds;
    roundDone.notify_all();
  }

  kalsim::user::File a;
  kalsim::user::File b;
  uint64_t sentByA = 0;
  uint64_t lostByA = 0;
  Belief policyOfA;
  Belief usesOfA;
  std::mutex roundLock;
  std::condition_variable roundDone;
  uint64_t rounds = 0;
  std::atomic<bool> stopB{false};
};

TEST_F(LostAnswersOnThreads, TheOtherClientNeverGetsWhatALostAnswerLeftHeld) {
  qxtest::RegisteredPolicy policy(*device, "Contended Policy");
  ASSERT_EQ(policy.status.getCode(), 0);
  ASSERT_EQ(bindClient(a, "client A"), 0);
  ASSERT_EQ(bindClient(b, "client B"), 0);
  const uint32_t p = policy.id;

  std::thread other([&] {
    while (!stopB) roundOfB(p);
  });

  const auto routesOfA = [&] { return sessionOf(a).routingSession.getRouteIDs().size(); };
  const auto none = [] {};
  for (int cycle = 0; cycle < 4 && !HasFailure(); ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // The policy as a list, then as the cache. A reserve meeting B's hold is sent again.
    uint32_t result = 0;
    ops::reservation_reserve::Response reserved;
    const ops::reservation_reserve::Request reserve{1, qxtest::callerAddress(&p), qxtest::callerAddress(&result), {},
                                                    0};
    const auto reservedOnce = [&](auto send) {
      for (int attempt = 0; attempt < 1000; ++attempt) {
        const int32_t answer = send();
        if (answer == 0) {
          policyOfA.set(1);
          return;
        }
        // A lost reserve holds nothing: B may take the policy meanwhile.
        if (answer == 1) waitForRounds(2);
      }
      ADD_FAILURE() << "never reserved";
    };
    // A gives up its belief before it releases, and takes it back when the answer is lost.
    const auto released = [&](auto send) {
      for (int attempt = 0; attempt < 100; ++attempt) {
        policyOfA.set(0);
        const int32_t answer = send();
        if (answer != 1) {
          EXPECT_EQ(answer, 0) << "release";
          return;
        }
        policyOfA.set(1);
        waitForRounds(2);
      }
      ADD_FAILURE() << "never released";
    };
    reservedOnce([&] { return sendA<ops::reservation_reserve>(reserve, reserved); });
    released([&] { return sendA<ops::reservation_release>({1, qxtest::callerAddress(&p), 0}); });
    untilAnswered<ops::reservation_setReservationCache>({1, qxtest::callerAddress(&p), 0}, 0, none, "cache");
    reservedOnce([&] { return sendA<ops::reservation_reserveCache>({0}); });
    released([&] { return sendA<ops::reservation_releaseCache>({0}); });

    // A VISA use: believed from before the initialize is sent until the finalize is answered.
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 100);
      usesOfA.set(1);
      const int32_t answer = sendA<ops::visapxipluginapalcodegen_initialize>({0});
      if (answer == 0) break;
      usesOfA.set(0);
      waitForRounds(2);
    }
    untilAnswered<ops::visapxipluginapalcodegen_finalize>({0}, 0, none, "finalize");
    usesOfA.set(0);

    // A route: calculated, reserved, unreserved (still reserved after a lost answer, so it
    // programs), destroyed (still A's after a lost answer); then a reset route.
    const Seed seed{1, 0, 0, {}};
    const uint32_t target = 49;
    qxark::RoutePossibilityBase found[2] = {};
    ops::routing_calculateRoute::Response calculated;
    untilAnswered<ops::routing_calculateRoute>(
        {0, qxtest::callerAddress(&seed), 1, qxtest::callerAddress(&target), 1, 0, qxtest::callerAddress(found), 2, 0},
        calculated, 0, [&] { EXPECT_EQ(routesOfA(), 0u) << "a lost calculation"; }, "calculate");
    const uint32_t route = found[0].routeID;
    qxark::RouteConflict conflicts[4] = {};
    untilAnswered<ops::routing_reserveRoute>({route, qxtest::callerAddress(conflicts), 4, 0}, 0, none, "reserve");
    untilAnswered<ops::routing_unreserveRoute>(
        {route, 0}, 0,
        [&] {
          EXPECT_EQ(send<ops::routing_programRoute>(a, {route, 0}), 0) << "after a lost unreserve";
          EXPECT_EQ(send<ops::routing_unprogramRoute>(a, {route, 0}), 0);
        },
        "unreserve");
    untilAnswered<ops::routing_destroyRoute>(
        {route, 0}, 0, [&] { EXPECT_EQ(routesOfA(), 1u) << "after a lost destroy"; }, "destroy");
    EXPECT_EQ(routesOfA(), 0u);
    ops::routing_calculateResetTerminal::Response reset;
    untilAnswered<ops::routing_calculateResetTerminal>(
        {0, 49, 0, 0}, reset, 0, [&] { EXPECT_EQ(routesOfA(), 0u) << "after a lost reset calculation"; }, "reset");
    untilAnswered<ops::routing_destroyRoute>({reset.routeId, 0}, 0, none, "destroy the reset route");
    EXPECT_EQ(routesOfA(), 0u);
  }
  stopB = true;
  other.join();
  EXPECT_GE(lostByA, 10u);
  EXPECT_GE(rounds, 20u);
  EXPECT_EQ(policy.policy.getReservationCount(), 0u);
  EXPECT_EQ(device->getVisaDispatcher()->getOpenCount(), 0);
}

// A deploys the waveform generation's and the multi-record acquisition's settings with every answer
// lost, while B, on another thread, commits both engines over and over without deploying. Each lost
// deploy puts back what was staged, so no commit of B's ever writes what A staged: the engines'
// registers stay as B's first commits left them.
TEST_F(LostAnswersOnThreads, AnotherClientsCommitNeverWritesALostDeploy) {
  const auto engines = [&] {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    std::vector<uint64_t> words;
    for (uint8_t subsystem : {uint8_t{1}, uint8_t{2}}) {
      for (uint64_t r = 0; r < 0x200; ++r) words.push_back(board->fpga().engine().peek(subsystem, r));
    }
    return words;
  };
  const auto commitB = [&] {
    EXPECT_EQ(send<ops::wgen_commit>(b, {0, 0}), 0);
    EXPECT_EQ(send<ops::mra_commit>(b, {0, 0}), 0);
  };
  commitB();
  commitB();
  const std::vector<uint64_t> committed = engines();

  std::atomic<uint64_t> commits{0};
  std::thread other([&] {
    while (!stopB) {
      commitB();
      EXPECT_EQ(engines(), committed) << "B's commit wrote what a lost deploy staged";
      ++commits;
    }
  });
  // Every answer of A's is lost: its response memory ends a byte short.
  const auto lost = [&](auto op, auto request) {
    using Op = decltype(op);
    typename Op::Response response;
    kalsim::user::RequestDescriptor descriptor{kalsim::user::address(&request), kalsim::user::address(&response),
                                               Op::kRequestSize, Op::kResponseSize, 0, 0};
    const kalsim::user::PlacedMemory placed[] = {
        {&descriptor, sizeof descriptor}, {&request, Op::kRequestSize}, {&response, Op::kResponseSize - 1}};
    EXPECT_NE(a.ioctl(Op::kCode, kalsim::user::address(&descriptor)), 0);
    ++lostByA;
  };
  for (int round = 0; round < 200 && !HasFailure(); ++round) {
    ops::wgen_deploySettings2::Request wgen{};
    wgen.settings.register14 = static_cast<uint16_t>(61 + round % 7);
    wgen.settings.register13 = 31;
    wgen.settings.register12 = 500;
    lost(ops::wgen_deploySettings2{}, wgen);
    ops::mra_deployAcquisitionSettings::Request mra{};
    mra.settings.register3 = 0x40 + round % 5;
    lost(ops::mra_deployAcquisitionSettings{}, mra);
    if (round % 20 == 19) {
      const uint64_t until = commits + 2;
      while (commits < until && !HasFailure()) std::this_thread::yield();
    }
  }
  stopB = true;
  other.join();
  EXPECT_EQ(lostByA, 400u);
  EXPECT_GE(commits, 10u);
  EXPECT_EQ(engines(), committed);
}

} // namespace
