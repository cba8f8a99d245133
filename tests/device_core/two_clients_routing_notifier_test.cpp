// The routing notifier of an instrument session against other threads: two threads of one client
// close it at once, and a client opens and closes it while another client's personality configures
// demote every routing session. Its every check and change is under the routing session's lock, so
// the notifier sends one final message per close and the thread sanitizer reports nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "fpga_claims.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"

namespace routingnotifier {

namespace ops = nQX9713K000::nRequests;

constexpr const char* kInstrumentInterface = "qx9713k_qx9713k";
constexpr uint32_t kRoutingNotifier = 0x80000000u;
constexpr uint32_t kKindEvent = 1;
constexpr uint32_t kKindFinal = 2;
constexpr uint32_t kAlwaysDownload = 0x20000000;
constexpr uint32_t kReleaseCode = 0x4020830B;

class RoutingNotifierTest : public qxtest::FpgaClaimsTest {
protected:
  void TearDown() override {
    if (port != 0) kalsim::user::closePort(port);
    qxtest::FpgaClaimsTest::TearDown();
  }
  // The messages waiting at the port, by kind.
  void drain(uint32_t& events, uint32_t& finals) {
    while (const auto message = kalsim::user::receive(port)) {
      if (message->kind == kKindEvent) ++events;
      if (message->kind == kKindFinal) ++finals;
    }
  }

  uint32_t port = 0;
};

// Round after round the client sets its routing notifier up, and two of its threads, let go
// together, send the close: one final message each round, no socket buffer kept.
TEST_F(RoutingNotifierTest, TwoThreadsClosingItTogetherSendOneFinalMessage) {
  ASSERT_EQ(add(), 0);
  port = kalsim::user::openPort();
  kalsim::user::File file;
  ASSERT_EQ(file.open(kInstrumentInterface), 0);
  constexpr uint32_t kRounds = 100;
  for (uint32_t round = 0; round < kRounds; ++round) {
    ASSERT_EQ(file.createNotifier(round, port, kRoutingNotifier), 0);
    std::atomic<bool> go{false};
    auto close = [&] {
      while (!go.load()) std::this_thread::yield();
      EXPECT_EQ(file.destroyNotifier(kRoutingNotifier), 0);
    };
    std::thread first(close);
    std::thread second(close);
    go = true;
    first.join();
    second.join();
  }
  uint32_t events = 0, finals = 0;
  drain(events, finals);
  EXPECT_EQ(events, 0u);
  EXPECT_EQ(finals, kRounds);
  EXPECT_EQ(kalsim::user::heldSocketBuffers(), 0u);
  file.close();
}

// Client A opens and closes its routing notifier in a loop while client B configures a personality,
// always downloading it, and releases it, round after round: each download demotes every routing
// session. Every close sends its final message; a demote that found the notifier set up, its event.
TEST_F(RoutingNotifierTest, OpenedAndClosedAcrossAnotherClientsConfigures) {
  ASSERT_EQ(add(), 0);
  port = kalsim::user::openPort();
  kalsim::user::File a;
  kalsim::user::File b;
  ASSERT_EQ(a.open(kInstrumentInterface), 0);
  ASSERT_EQ(b.open(kFpgaInterface), 0);
  // A's notifier hears of a download's demotes.
  ASSERT_EQ(a.createNotifier(1, port, kRoutingNotifier), 0);
  qxtest::PersonalityDescription personality;
  personality.flags = kAlwaysDownload;
  ASSERT_EQ(configure(b, personality), 0);
  uint32_t events = 0, finals = 0;
  drain(events, finals);
  ASSERT_GE(events, 1u) << "a configure's download does not demote the routing sessions";
  ASSERT_EQ(a.destroyNotifier(kRoutingNotifier), 0);
  drain(events, finals);
  ASSERT_EQ(finals, 1u);

  std::atomic<bool> done{false};
  std::atomic<uint32_t> closes{0};
  std::thread cycling([&] {
    while (!done.load()) {
      EXPECT_EQ(a.createNotifier(2, port, kRoutingNotifier), 0);
      EXPECT_EQ(a.destroyNotifier(kRoutingNotifier), 0);
      ++closes;
      // The configures' waits yield as they poll; so does the cycle, or on a busy machine it takes
      // their turns and a round lasts seconds.
      std::this_thread::yield();
    }
  });
  const ops::qxvyr_releasePersonality::Request release{0, 0};
  for (int round = 0; round < 6; ++round) {
    EXPECT_EQ(b.request(kReleaseCode, &release, ops::qxvyr_releasePersonality::kRequestSize, nullptr, 0), 0);
    EXPECT_EQ(configure(b, personality), 0) << round;
  }
  done = true;
  cycling.join();
  EXPECT_EQ(b.request(kReleaseCode, &release, ops::qxvyr_releasePersonality::kRequestSize, nullptr, 0), 0);
  events = finals = 0;
  drain(events, finals);
  EXPECT_EQ(finals, closes.load());
  // Each download demotes as the programming begins and as its topography is built.
  EXPECT_LE(events, 12u);
  EXPECT_EQ(kalsim::user::heldSocketBuffers(), 0u);
  a.close();
  b.close();
}

} // namespace routingnotifier
