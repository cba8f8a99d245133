// Another client's open of the running personality beside its holder, by its signature or as it
// runs: it loads nothing, so the holder's DMA loopback (FIFO 2 into the FPGA, back through FIFO 3)
// runs on with its bytes in flight. Waits the open's writer side ends answer -50405, and the holder
// asks again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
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
    ASSERT_EQ(deployFifo(holder, kOwner, kFromFpga, loop.in, 2), 0);
    ASSERT_EQ(deployFifo(holder, kOwner, kToFpga, loop.out, 2), 0);
    ASSERT_EQ(send<ops::qxvyr_startFifo>(holder, {kOwner, kFromFpga, 0}), 0);
    ASSERT_EQ(send<ops::qxvyr_startFifo>(holder, {kOwner, kToFpga, 0}), 0);
  }
  void TearDown() override {
    holder.close();
    FpgaClaimsTest::TearDown();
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

  kalsim::user::File holder;
  Loop loop;
};

// 64 KiB released into the loopback, then the other client's open and release: the holder's
// FIFOs are not touched, and every byte comes back; then the next 64 KiB, beside the next open.
// Beside the loopback the holder's pattern source runs in whole-buffer mode, which it keeps.
TEST_F(OpenBesideHolderTest, AnOpenThatLoadsNothingLeavesTheHoldersBytesInFlight) {
  std::vector<uint8_t> source(kInBytes);
  ASSERT_EQ(deployFifo(holder, kOwner, kSource, source, 1), 0);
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
  uint64_t retried = 0;
  std::thread stream([&] {
    auto again = [&](auto step) {
      int32_t answer = step();
      for (; answer == kWaitEnded; answer = step()) ++retried;
      return answer;
    };
    while (streamed == 0 && (opening || loop.received < kStreamBytes)) {
      streamed = again([&] { return sendBytes(holder, kPiece, kNoLimit); });
      if (streamed == 0) streamed = again([&] { return receiveBytes(holder, kPiece, kNoLimit); });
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
  EXPECT_EQ(streamed, 0) << "after " << loop.received << " bytes back, " << retried << " waits asked again";
  EXPECT_GE(loop.received, kStreamBytes);
  EXPECT_EQ(loop.received, loop.sent);
  EXPECT_EQ(*device->getFpga()->getOpenCount(), 1u);
}

} // namespace openbeside
