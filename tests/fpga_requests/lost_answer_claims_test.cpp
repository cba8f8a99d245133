// FPGA-session requests whose answer cannot reach their caller, or that are refused: what they
// claimed (FIFO entries, IRQ wait nodes, opens) or set is taken back, so that the other clients find
// the device as without them and the retry does what one request does. Two clients on threads, one
// losing every third answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "device_core/fpga_claims.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"

namespace lostanswers {

namespace ops = nQX9713K000::nRequests;

constexpr uint64_t kOwner = 7;
constexpr uint32_t kToFpga = 2, kFromFpga = 3;
constexpr int32_t kReservedByOther = -63082;
constexpr int32_t kNotHeld = -52010;
constexpr int32_t kNoBuffer = -61252;
constexpr uint32_t kRefusalCodeAttribute = 84;

// One step of a client: its request sent with the answer delivered or, for A's every third,
// lost (the response's place unreachable) and then asked again.
struct Client {
  kalsim::user::File& file;
  bool losing;
  std::vector<std::string>& failures;
  int sent = 0;
  template <class Op>
  void step(const char* name, typename Op::Request request) {
    typename Op::Response response{};
    if (losing && ++sent % 3 == 0) {
      if (file.request(Op::kCode, &request, Op::kRequestSize, nullptr, Op::kResponseSize) == 0) {
        failures.push_back(std::string(name) + " answered through nowhere");
      }
    }
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    if (call != 0 || response.status != 0) {
      failures.push_back(std::string(name) + " answered " + std::to_string(call) + "/" +
                         std::to_string(response.status));
    }
  }
};

class LostAnswerTest : public qxtest::FpgaClaimsTest {
protected:
  void SetUp() override {
    FpgaClaimsTest::SetUp();
    ASSERT_EQ(add(), 0);
    ASSERT_EQ(a.open(kFpgaInterface), 0);
    ASSERT_EQ(b.open(kFpgaInterface), 0);
  }
  void TearDown() override {
    kalsim::faults::clearAll();
    a.close();
    b.close();
    FpgaClaimsTest::TearDown();
  }

  // The request with the copy of its answer failing: the call's own code (not 0).
  template <class Op>
  int32_t lose(kalsim::user::File& file, typename Op::Request request) {
    typename Op::Response response;
    kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    kalsim::faults::clear(kalsim::FaultPoint::CopyToCaller);
    return call;
  }

  // What the FPGA object holds for every client, and what they read of the shared values.
  struct Claims {
    uint32_t opens = 0;
    std::vector<std::string> entries;
    uint32_t freeNodes = 0;
    uint32_t attribute1 = 0;
    int32_t refusalCode = 0;
    bool operator==(const Claims&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Claims& c) {
      out << "opens " << c.opens << ", nodes " << c.freeNodes << ", attribute 1 " << c.attribute1 << ", refusal "
          << c.refusalCode << ", entries";
      for (const std::string& entry : c.entries) out << " [" << entry << "]";
      return out;
    }
  };
  Claims claims() {
    Claims seen;
    wqtvyr::AtomicVyrResources& resources = *device->getFpga();
    seen.opens = *resources.getOpenCount();
    const qxvyr::FpgaFifoManager& fifos = resources.getFpga().getFifoManager();
    for (uint32_t i = 0; i < fifos.getEntryCount(); ++i) seen.entries.push_back(entryOf(i));
    seen.freeNodes = resources.getIrqHandler().freeNodeCount();
    ops::qxvyr_getAttribute32::Response one;
    EXPECT_EQ(send<ops::qxvyr_getAttribute32>(b, {1, 0}, one), 0);
    seen.attribute1 = one.value;
    seen.refusalCode = resources.getRefusalCode()->code();
    return seen;
  }
  // "free", or the holder and its owner tag, with the FIFO's state.
  std::string entryOf(uint32_t index) {
    const auto* entry = fifos().getEntry(index);
    std::string held = entry->session == nullptr ? "free" : holderName(entry->session) + ":" + std::to_string(entry->client);
    if (entry->fifo != nullptr) held += " state " + std::to_string(entry->fifo->getState());
    return held;
  }
  std::string holderName(const qxvyr::Session* session) {
    if (session == &sessionOf(a)) return "a";
    if (session == &sessionOf(b)) return "b";
    return "other";
  }
  static qxvyr::Session& sessionOf(kalsim::user::File& file) {
    return static_cast<wqtvyr::AtomicVyrSession*>(file.context())->getSession();
  }
  qxvyr::FpgaFifoManager& fifos() { return device->getFpga()->getFpga().getFifoManager(); }

  static ops::qxvyr_deployFifoSettings::Request deployRequest(uint32_t fifo, std::vector<uint8_t>& buffer) {
    ops::qxvyr_deployFifoSettings::Request settings{};
    settings.ownerTag = kOwner;
    settings.fifo = fifo;
    settings.buffer = reinterpret_cast<uint64_t>(buffer.data());
    settings.bufferSize = buffer.size();
    const uint32_t counted = 2;
    std::memcpy(settings.channelSettings + 12, &counted, sizeof counted);
    return settings;
  }

  kalsim::user::File a;
  kalsim::user::File b;
  std::vector<uint8_t> otherBuffer = std::vector<uint8_t>(4096, 0x3C);
};

// A deploy whose answer is lost reserves nothing: another client may take the FIFO, and once it is
// free again the retry reserves it once.
TEST_F(LostAnswerTest, ALostDeployKeepsNoFifo) {
  ASSERT_EQ(configure(a, qxtest::PersonalityDescription{}), 0);
  const Claims before = claims();
  EXPECT_NE(lose<ops::qxvyr_deployFifoSettings>(a, deployRequest(kToFpga, fifoBuffer)), 0);
  EXPECT_EQ(claims(), before);
  EXPECT_EQ(fifos().getEntry(kToFpga)->fifo->getLockedBuffer().getHandle(), nullptr);

  EXPECT_EQ(send<ops::qxvyr_deployFifoSettings>(b, deployRequest(kToFpga, otherBuffer)), 0);
  EXPECT_EQ(send<ops::qxvyr_deployFifoSettings>(a, deployRequest(kToFpga, fifoBuffer)), kReservedByOther);
  ASSERT_EQ(send<ops::qxvyr_unreserveFifo>(b, {kOwner, kToFpga, 0}), 0);
  EXPECT_EQ(send<ops::qxvyr_deployFifoSettings>(a, deployRequest(kToFpga, fifoBuffer)), 0);
  EXPECT_EQ(claims().entries[kToFpga], "a:7 state 1");
}

// An unreserve whose answer is lost leaves the entry its client's: no other client reserves it
// meanwhile, and the retry gives it back with 0.
TEST_F(LostAnswerTest, ALostUnreserveKeepsTheEntryForItsRetry) {
  ASSERT_EQ(configure(a, qxtest::PersonalityDescription{}), 0);
  ASSERT_EQ(send<ops::qxvyr_deployFifoSettings>(a, deployRequest(kToFpga, fifoBuffer)), 0);
  EXPECT_NE(lose<ops::qxvyr_unreserveFifo>(a, {kOwner, kToFpga, 0}), 0);
  EXPECT_EQ(claims().entries[kToFpga], "a:7 state 0");
  EXPECT_EQ(send<ops::qxvyr_deployFifoSettings>(b, deployRequest(kToFpga, otherBuffer)), kReservedByOther);

  EXPECT_EQ(send<ops::qxvyr_unreserveFifo>(a, {kOwner, kToFpga, 0}), 0);
  EXPECT_EQ(claims().entries[kToFpga], "free state 0");
  EXPECT_EQ(send<ops::qxvyr_unreserveFifo>(a, {kOwner, kToFpga, 0}), kNotHeld);
  EXPECT_EQ(send<ops::qxvyr_deployFifoSettings>(b, deployRequest(kToFpga, otherBuffer)), 0);
}

// A release of FIFO bytes cannot be taken back: the board has them at once. One whose answer
// place cannot be written releases nothing, so its retry releases the bytes once, both directions.
TEST_F(LostAnswerTest, ALostReleaseOfFifoBytesReleasesNothing) {
  ASSERT_EQ(configure(a, qxtest::PersonalityDescription{}), 0);
  std::vector<uint8_t> fromBuffer(4096, 0);
  for (const uint32_t fifo : {kToFpga, kFromFpga}) {
    SCOPED_TRACE(fifo);
    ASSERT_EQ(send<ops::qxvyr_deployFifoSettings>(a, deployRequest(fifo, fifo == kToFpga ? fifoBuffer : fromBuffer)),
              0);
    ASSERT_EQ(send<ops::qxvyr_startFifo>(a, {kOwner, fifo, 0}), 0);
    const qxvyr::BoardFifoVexl& board = *fifos().getEntry(fifo)->fifo->getBoardFifo();
    const uint64_t before = board.getReleased();
    EXPECT_NE(lose<ops::qxvyr_releaseFifoBytes>(a, {kOwner, fifo, 16, 0}), 0);
    EXPECT_EQ(board.getReleased(), before);
    EXPECT_EQ(send<ops::qxvyr_releaseFifoBytes>(a, {kOwner, fifo, 16, 0}), 0);
    EXPECT_EQ(board.getReleased(), before + 16);
    ASSERT_EQ(send<ops::qxvyr_unreserveFifo>(a, {kOwner, fifo, 0}), 0);
  }
}

// An IRQ node reserve whose answer is lost keeps no node: its retry leaves one.
TEST_F(LostAnswerTest, ALostNodeReserveAndItsRetryLeaveOneNode) {
  ASSERT_EQ(configure(a, qxtest::PersonalityDescription{}), 0);
  const Claims before = claims();
  EXPECT_NE(lose<ops::qxvyr_irqNodeReserve>(a, {0}), 0);
  EXPECT_EQ(claims(), before);
  EXPECT_EQ(send<ops::qxvyr_irqNodeReserve>(a, {0}), 0);
  EXPECT_EQ(device->getFpga()->getIrqHandler().freeNodeCount(), 1u);
  // The one node is the session's own: its close gives it back.
  a.close();
  EXPECT_EQ(device->getFpga()->getIrqHandler().freeNodeCount(), 0u);
}

// A configure whose answer is lost holds no open, first or beside a holder: the retry leaves the
// count at one more than before, and the refusal code where that one open puts it.
TEST_F(LostAnswerTest, ALostConfigureLeavesNoOpen) {
  struct Case {
    const char* name;
    bool holder;
  };
  for (const Case c : {Case{"first open", false}, Case{"beside a holder", true}}) {
    SCOPED_TRACE(c.name);
    kalsim::user::File first;
    ASSERT_EQ(first.open(kFpgaInterface), 0);
    kalsim::user::File holder;
    ASSERT_EQ(holder.open(kFpgaInterface), 0);
    if (c.holder) {
      qxtest::PersonalityDescription held;
      held.refusalCode = -61500;
      ASSERT_EQ(configure(holder, held), 0);
    }
    qxtest::PersonalityDescription mine;
    mine.refusalCode = -61600;
    const qxtest::PersonalityRequest bits(mine);
    const Claims before = claims();
    EXPECT_NE(lose<ops::qxvyr_configurePersonalityWqt>(first, bits.request()), 0);
    Claims after = claims();
    // A first open's FIFO table stays, as after a release without a reset: no entry held.
    for (const std::string& entry : after.entries) EXPECT_EQ(entry.substr(0, 4), "free");
    if (before.entries.empty()) after.entries.clear();
    EXPECT_EQ(after, before);
    EXPECT_EQ(sessionOf(first).getPersonalitiesHeld(), 0u);

    ops::qxvyr_configurePersonalityWqt::Response configured;
    EXPECT_EQ(send<ops::qxvyr_configurePersonalityWqt>(first, bits.request(), configured), 0);
    // The image the lost one loaded stays: the retry opens it as it runs.
    EXPECT_EQ(configured.downloaded, 0);
    EXPECT_EQ(*device->getFpga()->getOpenCount(), before.opens + 1);
    EXPECT_EQ(device->getFpga()->getRefusalCode()->code(), -61600);
    first.close();
    holder.close();
    EXPECT_EQ(*device->getFpga()->getOpenCount(), 0u);
  }
}

// The rest of the family where a request leaves an effect: each, answer lost or refused, leaves
// every claim and shared value as before, and the retry answers what one request answers.
TEST_F(LostAnswerTest, EveryOtherClaimOrValueComesBack) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    // The request: the call (lost) or the status (refused); false to refuse rather than lose.
    std::function<int32_t()> request;
    bool lost;
    std::function<int32_t()> retry;
    int32_t retried;
    // What the retry leaves, against the entries and counts.
    std::function<void(const Claims&)> afterRetry;
  };
  const auto deployed = [&] {
    ASSERT_EQ(send<ops::qxvyr_deployFifoSettings>(a, deployRequest(kToFpga, fifoBuffer)), 0);
  };
  const std::vector<Case> cases = {
      {"start", deployed,
       [&] { return lose<ops::qxvyr_startFifo>(a, {kOwner, kToFpga, 0}); }, true,
       [&] { return send<ops::qxvyr_startFifo>(a, {kOwner, kToFpga, 0}); }, 0,
       [](const Claims& c) { EXPECT_EQ(c.entries[kToFpga], "a:7 state 2"); }},
      {"stop of a FIFO not held", [] {},
       [&] { return lose<ops::qxvyr_stopFifo>(a, {kOwner, kFromFpga, 0}); }, true,
       [&] { return send<ops::qxvyr_stopFifo>(a, {kOwner, kFromFpga, 0}); }, 0,
       [](const Claims& c) { EXPECT_EQ(c.entries[kFromFpga], "a:7 state 0"); }},
      {"start refused without a buffer", [] {},
       [&] { return send<ops::qxvyr_startFifo>(a, {kOwner, kFromFpga, 0}); }, false,
       [&] { return send<ops::qxvyr_deployFifoSettings>(b, deployRequest(kFromFpga, otherBuffer)); }, 0,
       [](const Claims& c) { EXPECT_EQ(c.entries[kFromFpga], "b:7 state 1"); }},
      {"unlock of a FIFO not held", [] {},
       [&] { return lose<ops::qxvyr_unlockFifoBuffer>(a, {kOwner, kFromFpga, 0}); }, true,
       [&] { return send<ops::qxvyr_unlockFifoBuffer>(a, {kOwner, kFromFpga, 0}); }, 0,
       [](const Claims& c) { EXPECT_EQ(c.entries[kFromFpga], "a:7 state 0"); }},
      {"acquire refused on a FIFO not started", [] {},
       [&] { return send<ops::qxvyr_acquireFifoBytes>(a, {kOwner, kFromFpga, 16, 0, 0}); }, false,
       [&] { return send<ops::qxvyr_deployFifoSettings>(b, deployRequest(kFromFpga, otherBuffer)); }, 0,
       [](const Claims& c) { EXPECT_EQ(c.entries[kFromFpga], "b:7 state 1"); }},
      {"release refused on a FIFO not started", [] {},
       [&] { return send<ops::qxvyr_releaseFifoBytes>(a, {kOwner, kFromFpga, 16, 0}); }, false,
       [&] { return send<ops::qxvyr_deployFifoSettings>(b, deployRequest(kFromFpga, otherBuffer)); }, 0,
       [](const Claims& c) { EXPECT_EQ(c.entries[kFromFpga], "b:7 state 1"); }},
      {"node unreserve", [&] { ASSERT_EQ(send<ops::qxvyr_irqNodeReserve>(a, {0}), 0); },
       [&] { return lose<ops::qxvyr_irqNodeUnreserve>(a, {0}); }, true,
       [&] { return send<ops::qxvyr_irqNodeUnreserve>(a, {0}); }, 0,
       [](const Claims& c) { EXPECT_EQ(c.freeNodes, 0u); }},
      {"wait that reserves a node", [] {},
       [&] { return lose<ops::qxvyr_waitOnIrqs>(a, {1, 5, 0}); }, true,
       [&] { return send<ops::qxvyr_waitOnIrqs>(a, {1, 5, 0}); }, 0,
       [](const Claims& c) { EXPECT_EQ(c.freeNodes, 1u); }},
      {"attribute 1", [] {},
       [&] { return lose<ops::qxvyr_setAttribute32>(a, {1, 0x1234, 0}); }, true,
       [&] { return send<ops::qxvyr_setAttribute32>(a, {1, 0x1234, 0}); }, 0,
       [](const Claims& c) { EXPECT_EQ(c.attribute1, 0x1234u); }},
      {"refusal code", [] {},
       [&] { return lose<ops::qxvyr_setAttribute32>(a, {kRefusalCodeAttribute, 0xFFFF1000u, 0}); }, true,
       [&] { return send<ops::qxvyr_setAttribute32>(a, {kRefusalCodeAttribute, 0xFFFF1000u, 0}); }, 0,
       [](const Claims& c) { EXPECT_EQ(c.refusalCode, -61440); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on fresh sessions: the closes gave back what the case before claimed.
    a.close();
    b.close();
    ASSERT_EQ(a.open(kFpgaInterface), 0);
    ASSERT_EQ(b.open(kFpgaInterface), 0);
    ASSERT_EQ(configure(a, qxtest::PersonalityDescription{}), 0);
    c.setup();
    const Claims before = claims();
    const int32_t answer = c.request();
    EXPECT_NE(answer, 0);
    if (!c.lost) {
      EXPECT_TRUE(answer == kNoBuffer || answer == kNotHeld) << answer;
    }
    EXPECT_EQ(claims(), before);
    EXPECT_EQ(c.retry(), c.retried);
    c.afterRetry(claims());
  }
}

// Two clients on threads, each with its own FIFO: A opens, claims and gives back with every third
// answer lost and asks again after each, B with every answer. Each retry answers 0, B never sees A's
// losses, and at the end only B's open is left.
TEST_F(LostAnswerTest, TwoClientsOneLosingEveryThirdAnswer) {
  ASSERT_EQ(configure(b, qxtest::PersonalityDescription{}), 0);
  constexpr int kRounds = 12;
  std::vector<uint8_t> bBuffer(4096, 0x11);
  std::vector<std::string> aFailures, bFailures;

  const qxtest::PersonalityRequest bits{qxtest::PersonalityDescription{}};
  auto rounds = [&](Client& client, uint32_t fifo, std::vector<uint8_t>& buffer, bool opens) {
    for (int round = 0; round < kRounds; ++round) {
      if (opens) client.step<ops::qxvyr_configurePersonalityWqt>("configure", bits.request());
      client.step<ops::qxvyr_irqNodeReserve>("node reserve", {0});
      client.step<ops::qxvyr_deployFifoSettings>("deploy", deployRequest(fifo, buffer));
      client.step<ops::qxvyr_startFifo>("start", {kOwner, fifo, 0});
      client.step<ops::qxvyr_stopFifo>("stop", {kOwner, fifo, 0});
      client.step<ops::qxvyr_unreserveFifo>("unreserve", {kOwner, fifo, 0});
      client.step<ops::qxvyr_irqNodeUnreserve>("node unreserve", {0});
      if (opens) {
        const ops::qxvyr_releasePersonality::Request release{kOwner, 0};
        client.file.request(ops::qxvyr_releasePersonality::kCode, &release,
                            ops::qxvyr_releasePersonality::kRequestSize, nullptr, 0);
      }
    }
  };
  Client clientA{a, true, aFailures};
  Client clientB{b, false, bFailures};
  std::thread threadA([&] { rounds(clientA, kToFpga, fifoBuffer, true); });
  std::thread threadB([&] { rounds(clientB, kFromFpga, bBuffer, false); });
  threadA.join();
  threadB.join();

  EXPECT_EQ(aFailures, std::vector<std::string>{});
  EXPECT_EQ(bFailures, std::vector<std::string>{});
  EXPECT_GE(clientA.sent, 3 * kRounds);
  EXPECT_EQ(*device->getFpga()->getOpenCount(), 1u);
  EXPECT_EQ(sessionOf(a).getPersonalitiesHeld(), 0u);
  EXPECT_EQ(device->getFpga()->getIrqHandler().freeNodeCount(), 0u);
  for (uint32_t i = 0; i < fifos().getEntryCount(); ++i) EXPECT_EQ(fifos().getEntry(i)->session, nullptr) << i;
}

} // namespace lostanswers

namespace lostanswers {

// A quiesce that pauses the gate (the sessions stay valid) while a request is inside, taken on
// another thread as the request first asks for a kernel mutex with its reference held; the device
// resumes once the request returned.
class PausedAnswerTest : public LostAnswerTest {
protected:
  template <class Send>
  void pausedDuring(Send&& send) {
    nQXKAL100_tThread* const requester = nQXKAL100_getThreadHandle();
    bool paused = false;
    kalsim::mutexes::setObserver([&](const nQXKAL150_tMutex*, kalsim::mutexes::Step step) {
      if (paused || step != kalsim::mutexes::Step::Acquiring || nQXKAL100_getThreadHandle() != requester) return;
      if (device->getOperationCount() == 0) return;
      paused = true;
      std::thread([&] { EXPECT_TRUE(device->quiesce(tEventDescriptor(), 2, false)); }).join();
    });
    send();
    kalsim::mutexes::setObserver(nullptr);
    EXPECT_TRUE(paused);
    EXPECT_EQ(device->getIOGate(), 1u);
    device->resumeIO(tEventDescriptor());
  }
  using tEventDescriptor = nQX9713K000::nQXAPAL000::tEventDescriptor;
};

TEST_F(PausedAnswerTest, ATakeBackBesideAPausedGateStillHappens) {
  ASSERT_EQ(configure(a, qxtest::PersonalityDescription{}), 0);
  const Claims before = claims();
  pausedDuring([&] { EXPECT_NE(lose<ops::qxvyr_deployFifoSettings>(a, deployRequest(kToFpga, fifoBuffer)), 0); });
  EXPECT_EQ(claims(), before);

  ASSERT_EQ(send<ops::qxvyr_deployFifoSettings>(a, deployRequest(kToFpga, fifoBuffer)), 0);
  pausedDuring([&] { EXPECT_EQ(send<ops::qxvyr_unreserveFifo>(a, {kOwner, kToFpga, 0}), 0); });
  EXPECT_EQ(claims(), before);
  EXPECT_EQ(send<ops::qxvyr_deployFifoSettings>(b, deployRequest(kToFpga, otherBuffer)), 0);
}

} // namespace lostanswers

namespace lostanswers {

// The client closes its file on another thread as a request whose answer is lost lets go of its
// session's last reference (held there, the device's count not yet dropped): its take-back is done
// by then, and the close finds nothing of the request left to wait for. A FIFO entry, an IRQ wait
// node and an open.
TEST_F(LostAnswerTest, ACloseAsALostRequestLetsGoFindsItsTakeBackDone) {
  struct Case {
    const char* name;
    std::function<int32_t()> lost;
    // What the lost request claimed, as the FPGA object shows it.
    std::function<bool()> claimed;
  };
  const qxtest::PersonalityRequest bits{qxtest::PersonalityDescription{}};
  const std::vector<Case> cases = {
      {"deploy", [&] { return lose<ops::qxvyr_deployFifoSettings>(a, deployRequest(kToFpga, fifoBuffer)); },
       [&] { return fifos().getEntry(kToFpga)->session != nullptr; }},
      {"node reserve", [&] { return lose<ops::qxvyr_irqNodeReserve>(a, {0}); },
       [&] { return device->getFpga()->getIrqHandler().freeNodeCount() != 0; }},
      {"configure", [&] { return lose<ops::qxvyr_configurePersonalityWqt>(a, bits.request()); },
       [&] { return *device->getFpga()->getOpenCount() != 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!a.isOpen()) ASSERT_EQ(a.open(kFpgaInterface), 0);
    ASSERT_EQ(configure(a, qxtest::PersonalityDescription{}), 0);
    nQXKAL100_tThread* const requester = nQXKAL100_getThreadHandle();
    nQX9713K000::nQXAPAL000::tSession* const session = static_cast<wqtvyr::AtomicVyrSession*>(a.context());
    std::atomic<bool> armed{false}, closed{false};
    bool claimedAtLastDrop = false;
    std::thread closer;
    kalsim::spinLocks::setObserver([&](const nQXKAL100_tSpinLock*, kalsim::spinLocks::Step step) {
      if (!armed || step != kalsim::spinLocks::Step::Acquiring || nQXKAL100_getThreadHandle() != requester) return;
      if (session->getOperationCount() != 0 || device->getOperationCount() == 0) return;
      armed = false;
      claimedAtLastDrop = c.claimed();
      closer = std::thread([&] {
        a.close();
        closed = true;
      });
      // Nothing of the session is left to this thread: the close ends while it is held here.
      for (int i = 0; i < 10000 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    armed = true;
    EXPECT_NE(c.lost(), 0);
    kalsim::spinLocks::setObserver(nullptr);
    ASSERT_TRUE(closer.joinable());
    closer.join();
    EXPECT_FALSE(claimedAtLastDrop) << "still claimed as the session's last reference went";
    EXPECT_EQ(*device->getFpga()->getOpenCount(), 0u);
    EXPECT_EQ(fifos().getEntry(kToFpga)->session, nullptr);
    EXPECT_EQ(device->getFpga()->getIrqHandler().freeNodeCount(), 0u);
  }
  EXPECT_EQ(send<ops::qxvyr_deployFifoSettings>(b, deployRequest(kToFpga, otherBuffer)), 0);
}

} // namespace lostanswers

namespace lostanswers {

// A node unreserve whose answer is lost, each allocation after it failing in turn: the session's node
// comes back all the same, so that its retry gives back its own node and never another client's.
TEST_F(LostAnswerTest, ALostNodeUnreserveComesBackWithoutAnAllocation) {
  ASSERT_EQ(configure(a, qxtest::PersonalityDescription{}), 0);
  ASSERT_EQ(send<ops::qxvyr_irqNodeReserve>(a, {0}), 0);
  ASSERT_EQ(send<ops::qxvyr_irqNodeReserve>(b, {0}), 0);
  const Claims before = claims();
  for (uint64_t nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(testing::Message() << "allocation " << nth << " failing");
    kalsim::faults::failNth(kalsim::FaultPoint::Allocation, nth);
    EXPECT_NE(lose<ops::qxvyr_irqNodeUnreserve>(a, {0}), 0);
    kalsim::faults::clear(kalsim::FaultPoint::Allocation);
    EXPECT_EQ(claims(), before);
  }
  EXPECT_EQ(send<ops::qxvyr_irqNodeUnreserve>(a, {0}), 0);
  a.close();
  // B's node is still there for it: its own unreserve gives it back, and none is left.
  EXPECT_EQ(device->getFpga()->getIrqHandler().freeNodeCount(), 1u);
  EXPECT_EQ(send<ops::qxvyr_irqNodeUnreserve>(b, {0}), 0);
  EXPECT_EQ(device->getFpga()->getIrqHandler().freeNodeCount(), 0u);
}

} // namespace lostanswers
