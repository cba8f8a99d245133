// Another client's open of the running personality beside its holder, by its signature or as it
// runs: it loads nothing, so the holder's DMA loopback (FIFO 2 into the FPGA, back through FIFO 3)
// runs on with its bytes in flight. Waits the open's writer side ends answer -50405, and the holder
// asks again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device_core/fpga_claims.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"

namespace openbeside {

namespace ops = nQX9713K000::nRequests;

constexpr int32_t kWaitEnded = -50405;
constexpr uint32_t kAsItRuns = 0x2000000;
constexpr uint32_t kNoLimit = 0xFFFFFFFF;
constexpr uint32_t kCheckOnce = 0;
constexpr uint64_t kOwner = 1;
constexpr uint32_t kSource = 0, kToFpga = 2, kFromFpga = 3;
// FIFO 2's ring holds what the loopback's ring holds (64 KiB); FIFO 3's a quarter of it, so that
// bytes released into FIFO 2 wait in the FPGA until the holder makes room in FIFO 3.
constexpr uint64_t kOutBytes = 64 * 1024, kInBytes = 16 * 1024;

uint8_t streamByte(uint64_t offset) { return static_cast<uint8_t>(offset * 7 + (offset >> 12) + 3); }

struct OpenCase {
  const char* name;
  uint32_t flags;
};
const OpenCase kOpens[] = {{"by its signature", 0}, {"as it runs", kAsItRuns}};

class OpenBesideHolderTest : public qxtest::FpgaClaimsTest {
protected:
  // The holder's loopback: the two rings and how far each end has gone.
  struct Loop {
    std::vector<uint8_t> out = std::vector<uint8_t>(kOutBytes);
    std::vector<uint8_t> in = std::vector<uint8_t>(kInBytes);
    uint64_t sent = 0;
    uint64_t received = 0;
  };

  void SetUp() override {
    FpgaClaimsTest::SetUp();
    ASSERT_EQ(add(), 0);
    ASSERT_EQ(holder.open(kFpgaInterface), 0);
    ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
    ASSERT_EQ(startLoop(), 0);
  }
  void TearDown() override {
    holder.close();
    FpgaClaimsTest::TearDown();
  }

  // Deploys and starts both FIFOs of the loopback, from the stream's start.
  int32_t startLoop() {
    loop.sent = loop.received = 0;
    if (const int32_t s = deployFifo(holder, kOwner, kFromFpga, loop.in, 2)) return s;
    if (const int32_t s = deployFifo(holder, kOwner, kToFpga, loop.out, 2)) return s;
    if (const int32_t s = send<ops::qxvyr_startFifo>(holder, {kOwner, kFromFpga, 0})) return s;
    return send<ops::qxvyr_startFifo>(holder, {kOwner, kToFpga, 0});
  }

  // The acquire's status; 1 when fewer bytes than wanted are there.
  int32_t acquire(kalsim::user::File& file, uint32_t fifo, uint64_t wanted, uint32_t timeout) {
    ops::qxvyr_acquireFifoBytes::Response acquired;
    const int32_t status = send<ops::qxvyr_acquireFifoBytes>(file, {kOwner, fifo, wanted, timeout, 0}, acquired);
    if (status != 0) return status;
    return acquired.timedOut != 0 || acquired.bytesAvailable < wanted ? 1 : 0;
  }
  // The next count bytes of the stream into FIFO 2, once there is room for them.
  int32_t sendBytes(kalsim::user::File& file, uint64_t count, uint32_t timeout) {
    if (const int32_t room = acquire(file, kToFpga, loop.sent + count, timeout)) return room;
    for (uint64_t i = 0; i < count; ++i) loop.out[(loop.sent + i) % kOutBytes] = streamByte(loop.sent + i);
    if (const int32_t released = send<ops::qxvyr_releaseFifoBytes>(file, {kOwner, kToFpga, count, 0})) {
      return released;
    }
    loop.sent += count;
    return 0;
  }
  // The next count bytes back from FIFO 3: 2 when they are not the stream's.
  int32_t receiveBytes(kalsim::user::File& file, uint64_t count, uint32_t timeout) {
    if (const int32_t there = acquire(file, kFromFpga, loop.received + count, timeout)) return there;
    return takeBytes(file, count);
  }
  // The next count bytes back, already in FIFO 3's ring (no acquire): 2 when they are not the
  // stream's.
  int32_t takeBytes(kalsim::user::File& file, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
      if (loop.in[(loop.received + i) % kInBytes] != streamByte(loop.received + i)) return 2;
    }
    if (const int32_t released = send<ops::qxvyr_releaseFifoBytes>(file, {kOwner, kFromFpga, count, 0})) {
      return released;
    }
    loop.received += count;
    return 0;
  }
  // The bytes in flight come back, in order, a quarter at a time: the first quarter waits in
  // FIFO 3's ring, the rest in the FPGA's. The engine moves each as its room is released, so
  // every acquire finds its bytes there.
  void expectEveryByteBack() {
    while (loop.received < loop.sent) {
      SCOPED_TRACE(loop.received);
      ASSERT_EQ(receiveBytes(holder, kInBytes, kCheckOnce), 0);
    }
  }

  // Another client's open of the running personality (nothing loaded) and its release asking for a
  // reset, which the holder's open keeps from happening.
  void openAndRelease(const qxtest::PersonalityRequest& bits) {
    kalsim::user::File other;
    ASSERT_EQ(other.open(kFpgaInterface), 0);
    ops::qxvyr_configurePersonalityWqt::Response configured;
    EXPECT_EQ(send<ops::qxvyr_configurePersonalityWqt>(other, bits.request(), configured), 0);
    EXPECT_EQ(configured.downloaded, 0);
    EXPECT_EQ(*device->getFpga()->getOpenCount(), 2u);
    const ops::qxvyr_releasePersonality::Request release{0, 1};
    EXPECT_EQ(other.request(ops::qxvyr_releasePersonality::kCode, &release, ops::qxvyr_releasePersonality::kRequestSize,
                            nullptr, 0),
              0);
    other.close();
    EXPECT_EQ(*device->getFpga()->getOpenCount(), 1u);
  }
  static qxtest::PersonalityRequest openRequest(const OpenCase& open) {
    qxtest::PersonalityDescription personality;
    personality.flags = open.flags;
    return qxtest::PersonalityRequest(personality);
  }

  // What the board saw of the holder's FIFOs and image: control writes to the FPGA side of the
  // pattern source and of both loopback FIFOs, the source's mode, loads and abort pulses.
  struct Seen {
    size_t sourceControls, toFpgaControls, fromFpgaControls;
    bool sourceWholeBuffer;
    uint64_t loads;
    uint32_t pulses;
    bool operator==(const Seen&) const = default;
  };
  Seen seen() {
    board::DmaEngine& engine = board->dmaEngine();
    return {engine.fifo(kSource).controlWrites.size(), engine.fifo(kToFpga).controlWrites.size(),
            engine.fifo(kFromFpga).controlWrites.size(), engine.fifo(kSource).wholeBuffer,
            board->cpld().loadsStarted(), board->personalityControl().abortPulses()};
  }

  // Asks a step again while a writer's end answers it, at most `left` more times in all: an end that
  // never lifts comes back as the answer instead of hanging the test.
  template <class Step> static int32_t askAgain(Step step, int& left) {
    int32_t answer = step();
    for (; answer == kWaitEnded && left > 0; answer = step()) --left;
    return answer;
  }

  // The pattern source's ring: the board's engine fills it until the holder's close stops the FIFO,
  // so it outlives the test's body.
  std::vector<uint8_t> sourceRing = std::vector<uint8_t>(kInBytes);
  kalsim::user::File holder;
  Loop loop;
};

// 64 KiB released into the loopback, then the other client's open and release: the holder's
// FIFOs are not touched, and every byte comes back; then the next 64 KiB, beside the next open.
// Beside the loopback the holder's pattern source runs in whole-buffer mode, which it keeps.
TEST_F(OpenBesideHolderTest, AnOpenThatLoadsNothingLeavesTheHoldersBytesInFlight) {
  ASSERT_EQ(deployFifo(holder, kOwner, kSource, sourceRing, 1), 0);
  ASSERT_EQ(send<ops::qxvyr_startFifo>(holder, {kOwner, kSource, 0}), 0);
  ASSERT_TRUE(board->dmaEngine().fifo(kSource).wholeBuffer);
  for (const OpenCase& open : kOpens) {
    SCOPED_TRACE(open.name);
    ASSERT_EQ(sendBytes(holder, kOutBytes, kCheckOnce), 0);
    const Seen before = seen();
    openAndRelease(openRequest(open));
    EXPECT_TRUE(seen() == before) << "the holder's FIFOs or image changed";
    expectEveryByteBack();
  }
}

// Every platform call of the other client's open, by the signature and as it runs, fails in turn
// beside the holder's loopback with 64 KiB in flight. Whatever the open answers, its close gives back
// what it opened; the holder's FIFOs and image are not touched, and every byte comes back.
TEST_F(OpenBesideHolderTest, EveryFailedCallOfTheOpenLeavesTheHoldersBytesInFlight) {
  const kalsim::FaultPoint points[] = {
      kalsim::FaultPoint::Allocation,       kalsim::FaultPoint::CopyFromCaller,    kalsim::FaultPoint::PageList,
      kalsim::FaultPoint::UserPages,        kalsim::FaultPoint::ScatterGatherList, kalsim::FaultPoint::DmaMapping,
      kalsim::FaultPoint::UserMapping,      kalsim::FaultPoint::MutexCreation,     kalsim::FaultPoint::SpinLockCreation,
      kalsim::FaultPoint::ConfigAccess,
  };
  uint64_t faulted = 0;
  for (const OpenCase& open : kOpens) {
    const qxtest::PersonalityRequest bits = openRequest(open);
    // The open's answer: the call's code when the call itself failed, else the response's status.
    // The request's calls through the point are counted.
    uint64_t calls = 0;
    auto openFailing = [&](kalsim::FaultPoint point, uint64_t nth) {
      kalsim::user::File other;
      EXPECT_EQ(other.open(kFpgaInterface), 0);
      using Op = ops::qxvyr_configurePersonalityWqt;
      Op::Request request = bits.request();
      Op::Response response{};
      kalsim::faults::clearAll();
      if (nth != 0) kalsim::faults::failNth(point, nth);
      const int32_t call = other.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
      calls = kalsim::faults::calls(point);
      kalsim::faults::clearAll();
      other.close();
      return call != 0 ? call : response.status;
    };
    for (const kalsim::FaultPoint point : points) {
      EXPECT_EQ(openFailing(point, 0), 0);
      const uint64_t counted = calls;
      for (uint64_t nth = 1; nth <= counted; ++nth) {
        SCOPED_TRACE(std::string(open.name) + ", fault point " + std::to_string(static_cast<int>(point)) +
                     ", call " + std::to_string(nth));
        ++faulted;
        ASSERT_EQ(sendBytes(holder, kOutBytes, kCheckOnce), 0);
        const Seen before = seen();
        openFailing(point, nth);
        EXPECT_EQ(*device->getFpga()->getOpenCount(), 1u);
        EXPECT_TRUE(seen() == before) << "the holder's FIFOs or image changed";
        expectEveryByteBack();
      }
    }
  }
  EXPECT_GT(faulted, 0u) << "no platform call of the open was failed";
}

// The same with the holder's waits inside, each without a limit: an acquire on FIFO 3 for more than
// its ring holds and a wait for interrupt 0. The open's writer side ends both with -50405 and
// changes nothing else: asked again, the interrupt's wait sees it, and the bytes come back.
TEST_F(OpenBesideHolderTest, TheHoldersWaitsAnswerACodeItRetries) {
  for (const OpenCase& open : kOpens) {
    SCOPED_TRACE(open.name);
    ASSERT_EQ(sendBytes(holder, kOutBytes, kCheckOnce), 0);
    board->personality().clearPending();
    std::atomic<nQXKAL100_tThread*> fifoThread{nullptr}, irqThread{nullptr};
    int32_t fifoWait = 1, irqWait = 1;
    std::thread fifoWaiter([&] {
      fifoThread = nQXKAL100_getThreadHandle();
      fifoWait = acquire(holder, kFromFpga, loop.received + kInBytes + 1, kNoLimit);
    });
    std::thread irqWaiter([&] {
      irqThread = nQXKAL100_getThreadHandle();
      ops::qxvyr_waitOnIrqs::Response fired;
      irqWait = send<ops::qxvyr_waitOnIrqs>(holder, {0x1, kNoLimit, 0}, fired);
    });
    // Both sit in their waits: the interrupt's has armed its bit.
    while (fifoThread == nullptr || irqThread == nullptr) std::this_thread::yield();
    EXPECT_TRUE(kalsim::threads::waitUntilBlocked(fifoThread));
    EXPECT_TRUE(kalsim::threads::waitUntilBlocked(irqThread));
    while (board->personality().armed() == 0) std::this_thread::yield();
    const Seen before = seen();
    openAndRelease(openRequest(open));
    fifoWaiter.join();
    irqWaiter.join();
    EXPECT_EQ(fifoWait, kWaitEnded);
    EXPECT_EQ(irqWait, kWaitEnded);
    EXPECT_TRUE(seen() == before) << "the holder's FIFOs or image changed";
    // Asked again: the interrupt raised now is seen (its bit stays pending until the wait arms it).
    board->personality().raiseIrqs(0x1);
    ops::qxvyr_waitOnIrqs::Response fired;
    EXPECT_EQ(send<ops::qxvyr_waitOnIrqs>(holder, {0x1, kNoLimit, 0}, fired), 0);
    EXPECT_EQ(fired.asserted & 1, 1u);
    expectEveryByteBack();
  }
}

// The holder streams on its thread, each acquire without a limit, while the other client opens
// (by signature and as it runs, in turn) and releases on another. A wait the writer side ends is
// asked again; any other answer ends the stream. The stream runs from before the first open to after
// the last, and every byte comes back in order.
TEST_F(OpenBesideHolderTest, AStreamRunsOnWhileAnotherClientOpensAndReleases) {
  constexpr uint64_t kPiece = 4096;
  constexpr uint64_t kStreamBytes = 8 * kOutBytes;
  constexpr int kOpenRounds = 12;
  const qxtest::PersonalityRequest requests[] = {openRequest(kOpens[0]), openRequest(kOpens[1])};
  std::atomic<bool> opening{true};
  std::atomic<uint64_t> pieces{0};
  int32_t streamed = 0;
  // Each open ends the one wait in flight at most once; twice that leaves room to spare.
  constexpr int kRetries = 2 * kOpenRounds;
  int retriesLeft = kRetries;
  std::thread stream([&] {
    while (streamed == 0 && (opening || loop.received < kStreamBytes)) {
      streamed = askAgain([&] { return sendBytes(holder, kPiece, kNoLimit); }, retriesLeft);
      if (streamed == 0) streamed = askAgain([&] { return receiveBytes(holder, kPiece, kNoLimit); }, retriesLeft);
      ++pieces;
    }
  });
  while (pieces == 0) std::this_thread::yield();
  for (int round = 0; round < kOpenRounds; ++round) {
    SCOPED_TRACE(round);
    openAndRelease(requests[round % 2]);
  }
  opening = false;
  stream.join();
  EXPECT_EQ(streamed, 0) << "after " << loop.received << " bytes back, " << kRetries - retriesLeft << " waits asked again";
  EXPECT_GE(loop.received, kStreamBytes);
  EXPECT_EQ(loop.received, loop.sent);
  EXPECT_EQ(*device->getFpga()->getOpenCount(), 1u);
}

// Another client's requests that are refused beside the holder, each with 64 KiB in the loopback
// and the holder's waits inside without a limit (an acquire on FIFO 3, a wait for interrupt 0). The
// refusal comes before the writer side ends anything: both waits are then served by what they wait
// for, the holder's FIFOs and image are not touched, and every byte comes back.
TEST_F(OpenBesideHolderTest, RefusedRequestsLeaveTheHoldersWaitsAndFifos) {
  constexpr uint32_t kAlwaysDownload = 0x20000000;
  qxtest::PersonalityDescription other;
  other.signature = other.bitfileSignature = kOtherSignature;
  qxtest::PersonalityDescription otherAlways = other;
  otherAlways.flags = kAlwaysDownload;
  qxtest::PersonalityDescription sameAlways;
  sameAlways.flags = kAlwaysDownload;
  qxtest::PersonalityDescription irqElsewhere;
  irqElsewhere.irq = 0x2800;
  qxtest::PersonalityDescription irqElsewhereAsItRuns = irqElsewhere;
  irqElsewhereAsItRuns.flags = kAsItRuns;
  qxtest::PersonalityRequest cutShort{otherAlways};
  cutShort.bitfile.resize(3);
  qxtest::PersonalityRequest spoilt{other};
  for (size_t i = 0; i < 64 && i < spoilt.bitfile.size(); ++i) spoilt.bitfile[i] ^= 0xA5;
  const qxtest::PersonalityRequest good{qxtest::PersonalityDescription{}};
  auto configureBits = [&](kalsim::user::File& file, const qxtest::PersonalityRequest& bits) {
    ops::qxvyr_configurePersonalityWqt::Response configured{};
    return send<ops::qxvyr_configurePersonalityWqt>(file, bits.request(), configured);
  };
  struct Case {
    const char* name;
    std::function<int32_t(kalsim::user::File&)> request;
  };
  const Case cases[] = {
      {"another signature", [&](kalsim::user::File& f) { return configure(f, other); }},
      {"another signature, always downloaded", [&](kalsim::user::File& f) { return configure(f, otherAlways); }},
      {"the same, always downloaded", [&](kalsim::user::File& f) { return configure(f, sameAlways); }},
      {"its interrupt block elsewhere", [&](kalsim::user::File& f) { return configure(f, irqElsewhere); }},
      {"its interrupt block elsewhere, as it runs",
       [&](kalsim::user::File& f) { return configure(f, irqElsewhereAsItRuns); }},
      {"a 3-byte bitfile", [&](kalsim::user::File& f) { return configureBits(f, cutShort); }},
      {"a spoilt bitfile", [&](kalsim::user::File& f) { return configureBits(f, spoilt); }},
      {"a download", [&](kalsim::user::File& f) { return download(f, good); }},
      {"a download of a spoilt bitfile", [&](kalsim::user::File& f) { return download(f, spoilt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sendBytes(holder, kOutBytes, kCheckOnce), 0);
    board->personality().clearPending();
    std::atomic<nQXKAL100_tThread*> fifoThread{nullptr}, irqThread{nullptr};
    int32_t fifoWait = 1, irqWait = 1;
    std::thread fifoWaiter([&] {
      fifoThread = nQXKAL100_getThreadHandle();
      fifoWait = acquire(holder, kFromFpga, loop.received + kInBytes + 1, kNoLimit);
    });
    std::thread irqWaiter([&] {
      irqThread = nQXKAL100_getThreadHandle();
      ops::qxvyr_waitOnIrqs::Response fired;
      irqWait = send<ops::qxvyr_waitOnIrqs>(holder, {0x1, kNoLimit, 0}, fired);
    });
    while (fifoThread == nullptr || irqThread == nullptr) std::this_thread::yield();
    EXPECT_TRUE(kalsim::threads::waitUntilBlocked(fifoThread));
    EXPECT_TRUE(kalsim::threads::waitUntilBlocked(irqThread));
    while (board->personality().armed() == 0) std::this_thread::yield();
    const Seen before = seen();
    {
      kalsim::user::File requester;
      ASSERT_EQ(requester.open(kFpgaInterface), 0);
      EXPECT_NE(c.request(requester), 0);
      requester.close();
    }
    EXPECT_EQ(*device->getFpga()->getOpenCount(), 1u);
    // What each wait waits for: the interrupt, and room in FIFO 3 for the next bytes to come in.
    // A wait the request had ended would answer -50405 instead.
    board->personality().raiseIrqs(0x1);
    ASSERT_EQ(takeBytes(holder, kInBytes), 0);
    fifoWaiter.join();
    irqWaiter.join();
    EXPECT_EQ(fifoWait, 0);
    EXPECT_EQ(irqWait, 0);
    EXPECT_TRUE(seen() == before) << "the holder's FIFOs or image changed";
    expectEveryByteBack();
  }
}

// Two acquires on FIFO 3, one asleep and one queued for its turn, beside the open: both answer
// -50405. Nothing of the end stays in force: a wait after the open with a short limit times out, the
// interrupt's too, which leaves no bit armed, and the bytes in flight come back.
TEST_F(OpenBesideHolderTest, AQueuedAcquireEndsWithTheOneAsleepAndLaterWaitsRunToTheirLimit) {
  constexpr uint32_t kShortLimit = 50;
  for (const OpenCase& open : kOpens) {
    SCOPED_TRACE(open.name);
    ASSERT_EQ(sendBytes(holder, kOutBytes, kCheckOnce), 0);
    const uint64_t target = loop.received + kInBytes + 1;
    std::atomic<nQXKAL100_tThread*> asleepThread{nullptr}, queuedThread{nullptr};
    int32_t asleep = 1, queued = 1;
    std::thread first([&] {
      asleepThread = nQXKAL100_getThreadHandle();
      asleep = acquire(holder, kFromFpga, target, kNoLimit);
    });
    while (asleepThread == nullptr) std::this_thread::yield();
    EXPECT_TRUE(kalsim::threads::waitUntilBlocked(asleepThread));
    std::thread second([&] {
      queuedThread = nQXKAL100_getThreadHandle();
      queued = acquire(holder, kFromFpga, target, kNoLimit);
    });
    while (queuedThread == nullptr) std::this_thread::yield();
    EXPECT_TRUE(kalsim::threads::waitUntilBlocked(queuedThread));
    openAndRelease(openRequest(open));
    first.join();
    second.join();
    EXPECT_EQ(asleep, kWaitEnded);
    EXPECT_EQ(queued, kWaitEnded);
    EXPECT_EQ(acquire(holder, kFromFpga, target, kShortLimit), 1);
    board->personality().clearPending();
    ops::qxvyr_waitOnIrqs::Response fired;
    EXPECT_EQ(send<ops::qxvyr_waitOnIrqs>(holder, {0x1, kShortLimit, 0}, fired), 0);
    EXPECT_NE(fired.timedOut, 0);
    EXPECT_EQ(board->personality().armed(), 0u);
    expectEveryByteBack();
  }
}

// The holder streams, then stops its FIFOs with bytes in flight, gives them back every other time,
// and deploys and starts them again, on its own thread, each wait without a limit; the other client
// opens (in turn by signature and as it runs) and releases 30 times. Every answer is 0 or a -50405
// asked again, and the loopback works after.
TEST_F(OpenBesideHolderTest, TheHolderRecyclesItsFifosWhileAnotherClientOpens) {
  constexpr int kOpenRounds = 30;
  constexpr uint64_t kPiece = 4096;
  const qxtest::PersonalityRequest requests[] = {openRequest(kOpens[0]), openRequest(kOpens[1])};
  std::atomic<bool> opening{true};
  std::atomic<int> cycles{0};
  int32_t failed = 0;
  const char* where = "";
  int retriesLeft = 2 * kOpenRounds;
  std::thread cycler([&] {
    auto step = [&](const char* name, auto call) {
      if (failed == 0 && (failed = askAgain(call, retriesLeft)) != 0) where = name;
    };
    for (int cycle = 1; failed == 0 && (opening || cycle <= 3); ++cycle) {
      for (int piece = 0; piece < 4; ++piece) {
        step("send", [&] { return sendBytes(holder, kPiece, kNoLimit); });
        step("receive", [&] { return receiveBytes(holder, kPiece, kNoLimit); });
      }
      step("send before the stop", [&] { return sendBytes(holder, 2 * kPiece, kNoLimit); });
      for (const uint32_t fifo : {kToFpga, kFromFpga}) {
        step("stop", [&] { return send<ops::qxvyr_stopFifo>(holder, {kOwner, fifo, 0}); });
        if (cycle % 2 == 0) {
          step("give back", [&] { return send<ops::qxvyr_unreserveFifo>(holder, {kOwner, fifo, 0}); });
        }
      }
      step("start", [&] { return startLoop(); });
      ++cycles;
    }
  });
  while (cycles == 0) std::this_thread::yield();
  for (int round = 0; round < kOpenRounds; ++round) {
    SCOPED_TRACE(round);
    openAndRelease(requests[round % 2]);
  }
  opening = false;
  cycler.join();
  EXPECT_EQ(failed, 0) << where << " after " << cycles << " cycles";
  ASSERT_EQ(sendBytes(holder, kOutBytes, kCheckOnce), 0);
  expectEveryByteBack();
}

// A second session of the holder's client streams from FIFO 0 with a wait without a limit and closes
// while another client opens: the open's end and the close's give-back meet on FIFO 0 in whatever
// order. The holder's loopback runs on, and FIFO 0's next owner is served.
TEST_F(OpenBesideHolderTest, ASecondSessionClosingDuringTheOpenLeavesTheHoldersFifos) {
  constexpr uint64_t kSecondOwner = 9;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(sendBytes(holder, kOutBytes, kCheckOnce), 0);
    kalsim::user::File second;
    ASSERT_EQ(second.open(kFpgaInterface), 0);
    ASSERT_EQ(configure(second, qxtest::PersonalityDescription{}), 0);
    std::vector<uint8_t> secondRing(4096);
    ASSERT_EQ(deployFifo(second, kSecondOwner, kSource, secondRing, 2), 0);
    ASSERT_EQ(send<ops::qxvyr_startFifo>(second, {kSecondOwner, kSource, 0}), 0);
    std::atomic<nQXKAL100_tThread*> waitThread{nullptr};
    int32_t wait = 0;
    std::thread waiter([&] {
      waitThread = nQXKAL100_getThreadHandle();
      using Op = ops::qxvyr_acquireFifoBytes;
      Op::Request request{kSecondOwner, kSource, 1ull << 40, kNoLimit, 0};
      Op::Response acquired{};
      const int32_t call = second.request(Op::kCode, &request, Op::kRequestSize, &acquired, Op::kResponseSize);
      wait = call != 0 ? call : acquired.status;
    });
    while (waitThread == nullptr) std::this_thread::yield();
    EXPECT_TRUE(kalsim::threads::waitUntilBlocked(waitThread));
    std::thread closer([&] { second.close(); });
    {
      kalsim::user::File other;
      ASSERT_EQ(other.open(kFpgaInterface), 0);
      ops::qxvyr_configurePersonalityWqt::Response configured;
      EXPECT_EQ(send<ops::qxvyr_configurePersonalityWqt>(other, openRequest(kOpens[round % 2]).request(), configured), 0);
      EXPECT_EQ(configured.downloaded, 0);
      const ops::qxvyr_releasePersonality::Request release{0, 1};
      EXPECT_EQ(other.request(ops::qxvyr_releasePersonality::kCode, &release,
                              ops::qxvyr_releasePersonality::kRequestSize, nullptr, 0),
                0);
      other.close();
    }
    closer.join();
    waiter.join();
    EXPECT_NE(wait, 0);
    EXPECT_EQ(*device->getFpga()->getOpenCount(), 1u);
    expectEveryByteBack();
    std::vector<uint8_t> nextRing(4096);
    ASSERT_EQ(deployFifo(holder, kOwner, kSource, nextRing, 2), 0);
    ASSERT_EQ(send<ops::qxvyr_startFifo>(holder, {kOwner, kSource, 0}), 0);
    EXPECT_EQ(acquire(holder, kSource, 64, kNoLimit), 0);
    ASSERT_EQ(send<ops::qxvyr_unreserveFifo>(holder, {kOwner, kSource, 0}), 0);
  }
}

} // namespace openbeside
