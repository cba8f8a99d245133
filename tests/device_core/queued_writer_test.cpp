// Three clients of the FPGA-session interface: B and C change the FPGA as a whole, one after the
// other (configure, download, reset, abort, the last release with a reset), and W waits without a
// limit for an interrupt. The writer that comes second is held just after it got the lock's writer
// mutex, the worst point: the first has lifted its aborts by then, new readers are not held off yet,
// and W's wait starts. That writer must not wait for it: it ends it, or leaves without the writer
// side when it has nothing left to do.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "activity_hold.h"
#include "fpga_interface/dma/vexl_dma_channel.h"
#include "fpga_interface/fpga_status_codes.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "lifecycle_fixture.h"
#include "on_thread.h"
#include "support/eventually.h"
#include "support/personality_request.h"

namespace {

namespace writerops = nQX9713K000::nRequests;
using qxtest::OnThread;

constexpr uint32_t kQueuedForever = 0xFFFFFFFFu;
constexpr uint32_t kWholeBufferMode = 1;
constexpr uint32_t kCountedMode = 2;
// C never opened a personality: its download matches no signature of its own.
constexpr int32_t kQueuedSignatureMismatch = -61018;
constexpr int32_t kQueuedFreed = -1074097799;

enum class Kind { Configure, Download, Reset, Abort, ReleaseWithReset };

const char* nameOf(Kind kind) {
  switch (kind) {
  case Kind::Configure: return "configure";
  case Kind::Download: return "download";
  case Kind::Reset: return "reset";
  case Kind::Abort: return "abort";
  case Kind::ReleaseWithReset: return "last release with reset";
  }
  return "";
}

class QueuedWriterTest : public qxtest::DeviceLifecycleTest {
protected:
  // B holds the only open personality; FIFO 0 of it is in whole-buffer mode, so that every end of
  // the waits writes its control register (a point where a thread can be held), under an owner tag
  // no release of B's gives back.
  void openThree() {
    ASSERT_EQ(add(), 0);
    for (kalsim::user::File* file : {b.get(), c.get(), w.get()}) ASSERT_EQ(file->open(kFpgaInterface), 0);
    ASSERT_EQ(configure(*b, qxtest::PersonalityDescription{}), 0);
    ASSERT_EQ(deployFifo(*b, 2, 0, fifoBuffer, kWholeBufferMode), 0);
    // W's FIFO 3 (target-to-host, fed by nothing), counted.
    ASSERT_EQ(deployFifo(*w, 1, 3, wBuffer, kCountedMode), 0);
  }

  // W's wait without a limit: for interrupt 0x1, or for 4 KiB in its FIFO 3, started first (a reset
  // before stopped it).
  int32_t waitForever(bool onFifo, std::atomic<uint32_t>& asserted) {
    if (onFifo) {
      if (const int32_t started = send<writerops::qxvyr_startFifo>(*w, {1, 3, 0})) return started;
      writerops::qxvyr_acquireFifoBytes::Response acquired;
      return send<writerops::qxvyr_acquireFifoBytes>(*w, {1, 3, 4096, kQueuedForever, 0}, acquired);
    }
    writerops::qxvyr_waitOnIrqs::Response fired;
    const int32_t status = send<writerops::qxvyr_waitOnIrqs>(*w, {0x1, kQueuedForever, 0}, fired);
    asserted = fired.asserted;
    return status;
  }

  int32_t write(Kind kind, kalsim::user::File& file) {
    switch (kind) {
    case Kind::Configure: return configure(file, qxtest::PersonalityDescription{});
    case Kind::Download: return download(file, qxtest::PersonalityRequest(qxtest::PersonalityDescription{}));
    case Kind::Reset: return send<writerops::qxvyr_reset>(file, {0});
    case Kind::Abort: return send<writerops::qxvyr_abort>(file, {0});
    case Kind::ReleaseWithReset: {
      using Op = writerops::qxvyr_releasePersonality;
      Op::Request request{1, 1};
      return file.request(Op::kCode, &request, Op::kRequestSize, nullptr, 0);
    }
    }
    return 1;
  }

  // The FPGA lock is left free (the interrupt block's reader only), the three clients close with
  // nothing outstanding, and the device goes.
  void closeThree(qxvyr::ReaderWriterLock& lock) {
    EXPECT_EQ(lock.getReaderCount(), 1);
    EXPECT_EQ(lock.getWriterFlag(), 0u);
    b.reset();
    c.reset();
    w.reset();
    EXPECT_EQ(device->getOperationCount(), 0u);
    remove();
  }

  std::unique_ptr<kalsim::user::File> b = std::make_unique<kalsim::user::File>();
  std::unique_ptr<kalsim::user::File> c = std::make_unique<kalsim::user::File>();
  std::unique_ptr<kalsim::user::File> w = std::make_unique<kalsim::user::File>();
  std::vector<uint8_t> wBuffer = std::vector<uint8_t>(8192, 0);
  std::vector<uint8_t> bBuffer = std::vector<uint8_t>(4096, 0);
};

// The first writer is held in its end of the waits, at the interrupt block's arm write (FIFO 0's
// abort came before it). The second starts: it waits for the writer mutex, or (as when the end of
// the waits ran as a reader) gets as far as its own end of the waits beside the first, which is
// held there until the first waits for it. The second is held once it got the writer mutex; W's
// wait starts; the second goes on and answers.
TEST_F(QueuedWriterTest, AWriterNeverWaitsForAWaitThatStartedAfterItAskedForTheLock) {
  struct Writer {
    Kind kind;
    bool byB; // else C
  };
  struct Case {
    Writer first;
    Writer queued;
    // The queued writer ends W's wait (-50405); otherwise it has nothing to reset (C opened a
    // personality meanwhile), and W's wait goes on until its interrupt.
    bool endsTheWait;
    int32_t queuedAnswer;
    // W waits for FIFO data: after the last release's reset no personality's interrupts are on.
    bool onFifo;
  };
  const Case cases[] = {
      {{Kind::Configure, false}, {Kind::ReleaseWithReset, true}, false, 0, false},
      {{Kind::Reset, true}, {Kind::Configure, false}, true, 0, false},
      {{Kind::ReleaseWithReset, true}, {Kind::Configure, false}, true, 0, true},
      {{Kind::ReleaseWithReset, true}, {Kind::Download, false}, true, kQueuedSignatureMismatch, true},
      {{Kind::ReleaseWithReset, true}, {Kind::Reset, false}, true, 0, true},
      {{Kind::ReleaseWithReset, true}, {Kind::Abort, false}, true, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.first.byB ? "B's " : "C's ") + nameOf(k.first.kind) + ", then " +
                 (k.queued.byB ? "B's " : "C's ") + nameOf(k.queued.kind));
    b = std::make_unique<kalsim::user::File>();
    c = std::make_unique<kalsim::user::File>();
    w = std::make_unique<kalsim::user::File>();
    openThree();
    wqtvyr::AtomicVyrResources& resources = *device->getFpga();
    qxvyr::ReaderWriterLock& lock = resources.getLock();
    auto* channel = static_cast<qxvyr::VexlDmaChannelInterrupt*>(
        resources.getFpga().getFifoManager().getEntry(0)->fifo->getBoardFifo()->getChannel());
    // Inside the lock as a reader, or holding off readers, with FIFO 0's abort done.
    qxtest::HoldAtActivity inEnd([&] {
      const bool inside = lock.getWriterFlag() != 0 ? lock.getReaderCount() >= 1 : lock.getReaderCount() >= 2;
      return inside && channel->isAborted();
    });
    // Beside the first as a reader, no writer holding readers off.
    qxtest::HoldAtActivity beside([&] { return lock.getWriterFlag() == 0 && lock.getReaderCount() >= 3; });

    OnThread first([&] {
      inEnd.watch(nQXKAL100_getThreadHandle());
      return write(k.first.kind, k.first.byB ? *b : *c);
    });
    ASSERT_TRUE(inEnd.waitUntilHeld());
    OnThread queued([&] {
      beside.watch(nQXKAL100_getThreadHandle());
      return write(k.queued.kind, k.queued.byB ? *b : *c);
    });
    nQXKAL100_tThread* const second = queued.handle();
    ASSERT_TRUE(qxtest::eventually([&] {
      return beside.held() || kalsim::threads::isBlocked(second) || kalsim::threads::waitsForMutex(second);
    }));
    kalsim::threads::stopAfterMutexWait(second);
    inEnd.letGo();
    // The first waits for the second to leave the reader side: let it go.
    const auto stoppedOrDone = [&] {
      return kalsim::threads::isStoppedAfterMutexWait(second) || queued.hasAnswered();
    };
    ASSERT_TRUE(qxtest::eventually([&] {
      return stoppedOrDone() ||
             (beside.held() && lock.getWriterFlag() != 0 && kalsim::threads::isBlocked(first.handle()));
    }));
    beside.letGo();
    ASSERT_TRUE(qxtest::eventually(stoppedOrDone));

    std::atomic<uint32_t> asserted{0};
    OnThread waiting([&] { return waitForever(k.onFifo, asserted); });
    const char* const meant = k.onFifo ? qxtest::kFifoDataWait : qxtest::kIrqWait;
    ASSERT_TRUE(waiting.blockedOrAnswered(meant)) << waiting.where();
    EXPECT_TRUE(waiting.stillWaiting(meant)) << waiting.where();
    kalsim::threads::letGoAfterMutexWait(second);

    const bool queuedAnswered = queued.answered();
    EXPECT_TRUE(queuedAnswered) << "the queued writer waits for W's wait";
    if (k.endsTheWait) {
      EXPECT_TRUE(waiting.answered());
    } else {
      EXPECT_TRUE(waiting.stillWaiting(meant)) << "W's wait ended";
    }
    // Frees whatever still waits, to end the round: the interrupt, and where the queued writer still
    // waits for W, the device's abort (lifted again afterwards).
    board->personality().raiseIrqs(0x1);
    if (!queuedAnswered) {
      nQXAPALS100::tStatus freed;
      resources.abortAll(kQueuedFreed, freed);
      EXPECT_TRUE(queued.answered());
      resources.clearAborts();
    }
    EXPECT_EQ(waiting.join(), k.endsTheWait ? qxvyr::kStatusWaitAborted : 0);
    if (!k.endsTheWait) {
      EXPECT_EQ(asserted, 0x1u);
    }
    EXPECT_EQ(first.join(), 0);
    EXPECT_EQ(queued.join(), k.queuedAnswer);
    closeThree(lock);
  }
}

// The last release with a reset queued behind another client's reset or configure: it counted its
// personality down (B gave back its started FIFO 1 first, held there while C's writer began and
// waited for the FIFO manager's mutex), then asked for the writer side while C's writer, held in its
// end of the waits, had it. C's configure opens B's personality on the running FPGA: its policy,
// asked once readers are held off and before the end of the waits, lets it go ahead. Held once it
// got the writer mutex, while W's interrupt wait starts: behind a reset the release still resets
// (nothing opened meanwhile) and ends W's wait first; behind the configure, which opened a
// personality, it gives the writer side up and W's wait goes on.
TEST_F(QueuedWriterTest, AQueuedLastReleaseEndsAWaitThatStartedMeanwhileOrLeavesIt) {
  for (const Kind first : {Kind::Reset, Kind::Configure}) {
    SCOPED_TRACE(nameOf(first));
    const bool resets = first == Kind::Reset;
    b = std::make_unique<kalsim::user::File>();
    c = std::make_unique<kalsim::user::File>();
    w = std::make_unique<kalsim::user::File>();
    openThree();
    ASSERT_EQ(deployFifo(*b, 1, 1, bBuffer, kCountedMode), 0);
    ASSERT_EQ(send<writerops::qxvyr_startFifo>(*b, {1, 1, 0}), 0);
    qxvyr::ReaderWriterLock& lock = device->getFpga()->getLock();
    // B inside as a reader, giving FIFO 1 back; C holding readers off, in its end of the waits once it
    // got the FIFO manager's mutex, not where a configure's policy reads the signature before it.
    std::atomic<bool> endingWaits{false};
    qxtest::HoldAtActivity givingBack([&] { return lock.getWriterFlag() == 0 && lock.getReaderCount() >= 2; });
    qxtest::HoldAtActivity ending(
        [&] { return endingWaits && lock.getWriterFlag() != 0 && lock.getReaderCount() >= 1; });

    OnThread release([&] {
      givingBack.watch(nQXKAL100_getThreadHandle());
      return write(Kind::ReleaseWithReset, *b);
    });
    ASSERT_TRUE(givingBack.waitUntilHeld());
    OnThread writer([&] {
      ending.watch(nQXKAL100_getThreadHandle());
      return write(first, *c);
    });
    // C's end of the waits waits for the FIFO manager's mutex, which B's give-back holds; once that is
    // let go, C is held in its end of the waits and B waits for the writer mutex that C holds.
    nQXKAL100_tThread* const releasing = release.handle();
    kalsim::threads::stopAfterMutexWait(releasing);
    const bool queued = writer.waitsForMutex() && (endingWaits = true, givingBack.letGo(), ending.waitUntilHeld()) &&
                        qxtest::eventually([&] { return kalsim::threads::waitsForMutex(releasing); });
    EXPECT_TRUE(queued) << "the release did not queue behind C's writer";
    givingBack.letGo();
    ending.letGo();
    const bool stopped = queued && kalsim::threads::waitUntilStoppedAfterMutexWait(releasing);
    EXPECT_TRUE(queued == stopped);

    std::atomic<uint32_t> asserted{0};
    std::unique_ptr<OnThread> waiting;
    if (stopped) {
      waiting = std::make_unique<OnThread>([&] { return waitForever(false, asserted); });
      EXPECT_TRUE(waiting->blockedOrAnswered(qxtest::kIrqWait)) << waiting->where();
      EXPECT_TRUE(waiting->stillWaiting(qxtest::kIrqWait)) << waiting->where();
    }
    kalsim::threads::letGoAfterMutexWait(releasing);
    const bool released = release.answered();
    EXPECT_TRUE(released) << "the release waits for W's wait";
    if (waiting && resets) {
      EXPECT_TRUE(waiting->answered());
    }
    if (waiting && !resets) {
      EXPECT_TRUE(waiting->stillWaiting(qxtest::kIrqWait)) << "W's wait ended";
    }
    board->personality().raiseIrqs(0x1);
    if (!released) {
      nQXAPALS100::tStatus freed;
      device->getFpga()->abortAll(kQueuedFreed, freed);
      device->getFpga()->clearAborts();
    }
    if (waiting) {
      EXPECT_EQ(waiting->join(), resets ? qxvyr::kStatusWaitAborted : 0);
    }
    if (waiting && !resets) {
      EXPECT_EQ(asserted, 0x1u);
    }
    EXPECT_EQ(writer.join(), 0);
    EXPECT_EQ(release.join(), 0);
    EXPECT_EQ(*device->getFpga()->getOpenCount(), resets ? 0u : 1u);
    closeThree(lock);
  }
}

} // namespace
