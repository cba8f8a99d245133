// The waits the platform's check lets begin under a kernel mutex, each held in its wait while its
// thread holds what it holds, and every path that ends it run on another thread: a reset's or a
// recovery's drain under the reset mutex against the requests in flight, the FPGA lock's writer
// (each kind) waiting for a reader whose wait it ended, and readers (a close under the ioctl mutex,
// the device's abort under the reset mutex) backing off for a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fpga_interface/session/atomic_vyr.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "lifecycle_fixture.h"
#include "on_thread.h"
#include "support/eventually.h"
#include "support/personality_request.h"
#include "sync/helpers.h"

namespace {

namespace exops = nQX9713K000::nRequests;
using qxtest::OnThread;
using tStatus = nQXAPALS100::tStatus;

constexpr uint32_t kExForever = 0xFFFFFFFFu;
constexpr int32_t kExWaitsEnded = -1074097799;
constexpr int32_t kExWaitAborted = -50405;

class WaitExceptionTest : public qxtest::DeviceLifecycleTest {
protected:
  // An FPGA client with the default personality and FIFO 3 (the loopback's end, fed by nothing)
  // deployed under owner 1 and started.
  std::unique_ptr<kalsim::user::File> openClient(std::vector<uint8_t>& memory) {
    auto file = std::make_unique<kalsim::user::File>();
    if (file->open(kFpgaInterface) != 0 || configure(*file, qxtest::PersonalityDescription{}) != 0 ||
        deployFifo(*file, 1, 3, memory, 2) != 0 || send<exops::qxvyr_startFifo>(*file, {1, 3, 0}) != 0) {
      return nullptr;
    }
    return file;
  }
  int32_t acquireForever(kalsim::user::File& file) {
    exops::qxvyr_acquireFifoBytes::Response acquired;
    return send<exops::qxvyr_acquireFifoBytes>(file, {1, 3, 4096, kExForever, 0}, acquired);
  }
  int32_t waitForIrqForever(kalsim::user::File& file) {
    exops::qxvyr_waitOnIrqs::Response fired;
    return send<exops::qxvyr_waitOnIrqs>(file, {0x1, kExForever, 0}, fired);
  }
  std::vector<uint8_t> memoryA = std::vector<uint8_t>(8192);
};

// A reset or a recovery drains the requests holding the reset mutex (a reference of the test's
// keeps it draining). The requests in flight, an interrupt wait and a FIFO wait without a limit, end
// without it: the drain's abort ends them, they give their references back and answer while the
// drain still waits; then the drain ends.
TEST_F(WaitExceptionTest, ADrainUnderTheResetMutexLetsTheRequestsInFlightEnd) {
  // One device: the recovery comes last, its device error refuses the personality until a reset.
  ASSERT_EQ(add(), 0);
  for (const bool recovery : {false, true}) {
    SCOPED_TRACE(recovery ? "recovery" : "reset");
    std::unique_ptr<kalsim::user::File> client = openClient(memoryA);
    ASSERT_NE(client, nullptr);
    OnThread irq([&] { return waitForIrqForever(*client); });
    OnThread fifo([&] { return acquireForever(*client); });
    ASSERT_TRUE(irq.blockedOrAnswered(qxtest::kIrqWait)) << irq.where();
    ASSERT_TRUE(fifo.blockedOrAnswered(qxtest::kFifoDataWait)) << fifo.where();
    ASSERT_TRUE(irq.stillWaiting(qxtest::kIrqWait) && fifo.stillWaiting(qxtest::kFifoDataWait));
    tStatus plug;
    ASSERT_TRUE(device->acquireOperation(nullptr, plug, kExForever));

    std::atomic<nQXKAL100_tThread*> drainer{nullptr};
    std::thread draining([&] {
      drainer = nQXKAL100_getThreadHandle();
      tStatus status;
      recovery ? device->recoverFromFpgaShutdown(-63171, status) : device->resetDevice(status);
    });
    EXPECT_TRUE(irq.answered());
    EXPECT_TRUE(fifo.answered());
    EXPECT_TRUE(qxtest::eventually([&] {
      return drainer.load() != nullptr && device->getResetMutex().getOwner() == drainer.load() &&
             kalsim::threads::isBlocked(drainer.load()) && device->getOperationCount() == 1;
    })) << "the drain waits for more than the test's reference";
    device->releaseOperation(nullptr);
    draining.join();
    const int32_t ended = recovery ? -63171 : kExWaitsEnded;
    EXPECT_EQ(irq.join(), ended);
    EXPECT_EQ(fifo.join(), ended);
    client.reset();
    EXPECT_EQ(device->getOperationCount(), 0u);
  }
  remove();
}

enum class Writer { Configure, Download, Reset, Abort };

// Client A waits without a limit for FIFO data; client B's writer (each kind; a download is A's own,
// on another thread, as only the holder of the personality replaces it) ends that wait and
// waits for A's reader to leave, holding its writer mutex and what its request holds. A is held as
// it wakes, before the first mutex it takes on its way out, until the writer waits: then it goes
// on, takes the FIFO's mutex and the reader-exit mutex and leaves, and the writer ends.
TEST_F(WaitExceptionTest, TheFpgaLocksWriterWaitsForReadersThatLeaveWithoutItsMutexes) {
  const Writer writers[] = {Writer::Configure, Writer::Download, Writer::Reset, Writer::Abort};
  ASSERT_EQ(add(), 0);
  for (const Writer writer : writers) {
    SCOPED_TRACE(static_cast<int>(writer));
    kalsim::user::File b;
    ASSERT_EQ(b.open(kFpgaInterface), 0);
    std::unique_ptr<kalsim::user::File> a = openClient(memoryA);
    ASSERT_NE(a, nullptr);
    const qxtest::PersonalityRequest bits{qxtest::PersonalityDescription{}};

    synctest::MutexHold hold;
    OnThread waiting([&] { return acquireForever(*a); });
    ASSERT_TRUE(waiting.blockedOrAnswered(qxtest::kFifoDataWait)) << waiting.where();
    ASSERT_TRUE(waiting.stillWaiting(qxtest::kFifoDataWait)) << waiting.where();
    hold.arm(waiting.handle());
    OnThread writing([&] {
      switch (writer) {
      case Writer::Configure: return configure(b, qxtest::PersonalityDescription{});
      // Only the session that holds the personality replaces it: A's other thread.
      case Writer::Download: return download(*a, bits);
      case Writer::Reset: return send<exops::qxvyr_reset>(b, {0});
      case Writer::Abort: return send<exops::qxvyr_abort>(b, {0});
      }
      return 1;
    });
    ASSERT_TRUE(hold.waitUntilHeld());
    wqtvyr::AtomicVyrResources& resources = *device->getFpga();
    // The writer waits for A's reader, holding its writer mutex (and the ioctl mutex of a configure
    // or a download).
    EXPECT_TRUE(qxtest::eventually([&] { return kalsim::threads::isBlocked(writing.handle()); }));
    EXPECT_EQ(resources.getLock().getWriterFlag(), 1u);
    if (writer == Writer::Configure || writer == Writer::Download) {
      EXPECT_EQ(device->getIoctlMutex().getOwner(), writing.handle());
    }
    hold.letGo();
    EXPECT_TRUE(waiting.answered());
    EXPECT_TRUE(writing.answered()) << "the writer still waits once the reader went on";
    EXPECT_EQ(waiting.join(), kExWaitAborted);
    EXPECT_EQ(writing.join(), 0);
    a.reset();
    b.close();
    EXPECT_EQ(device->getOperationCount(), 0u);
  }
  remove();
}

// Client B's reset waits for the FPGA lock's writer side behind a reader of the test's, with new
// readers held off. A close of client A (its give-back as a reader, under the ioctl mutex) and the
// device's reset (its abort as a reader, under the reset mutex) back off for that writer. The test's
// reader leaves: the writer runs and releases the lock without either mutex, and both end.
TEST_F(WaitExceptionTest, ReadersBackingOffForAWriterHoldNothingItNeeds) {
  ASSERT_EQ(add(), 0);
  std::unique_ptr<kalsim::user::File> a = openClient(memoryA);
  ASSERT_NE(a, nullptr);
  kalsim::user::File b;
  ASSERT_EQ(b.open(kFpgaInterface), 0);
  wqtvyr::AtomicVyrResources& resources = *device->getFpga();
  resources.getLock().acquireReader();
  OnThread writing([&] { return send<exops::qxvyr_reset>(b, {0}); });
  ASSERT_TRUE(writing.blockedOrAnswered(qxtest::kWriterWait)) << writing.where();
  ASSERT_EQ(resources.getLock().getWriterFlag(), 1u);

  OnThread closing([&] {
    a.reset();
    return 0;
  });
  OnThread resetting([&] {
    tStatus status;
    device->resetDevice(status);
    return static_cast<int32_t>(status.getCode());
  });
  ASSERT_TRUE(closing.blockedOrAnswered(qxtest::kBackOffWait)) << closing.where();
  ASSERT_TRUE(resetting.blockedOrAnswered(qxtest::kBackOffWait)) << resetting.where();
  EXPECT_TRUE(closing.stillWaiting(qxtest::kBackOffWait));
  EXPECT_TRUE(resetting.stillWaiting(qxtest::kBackOffWait));
  EXPECT_EQ(device->getIoctlMutex().getOwner(), closing.handle());
  EXPECT_EQ(device->getResetMutex().getOwner(), resetting.handle());
  resources.getLock().releaseReader();
  EXPECT_TRUE(writing.answered());
  EXPECT_TRUE(closing.answered());
  EXPECT_TRUE(resetting.answered());
  writing.join();
  closing.join();
  EXPECT_EQ(resetting.join(), 0);
  b.close();
  EXPECT_EQ(device->getOperationCount(), 0u);
  remove();
}

// A power-down lifts the aborts of its FPGA object as the lock's writer, under the reset mutex, after
// its drain: it waits there for a reader of the test's, and ends once that reader leaves, which it
// does without the reset mutex.
TEST_F(WaitExceptionTest, APowerDownsLiftOfTheAbortsWaitsForAReaderUnderTheResetMutex) {
  ASSERT_EQ(add(), 0);
  std::unique_ptr<kalsim::user::File> a = openClient(memoryA);
  ASSERT_NE(a, nullptr);
  wqtvyr::AtomicVyrResources& resources = *device->getFpga();
  resources.getLock().acquireReader();
  OnThread powering([&] { return transition(3) ? 0 : 1; });
  ASSERT_TRUE(powering.blockedOrAnswered(qxtest::kWriterWait)) << powering.where();
  EXPECT_TRUE(powering.stillWaiting(qxtest::kWriterWait));
  EXPECT_EQ(device->getResetMutex().getOwner(), powering.handle());
  EXPECT_EQ(resources.getLock().getWriterFlag(), 1u);
  resources.getLock().releaseReader();
  EXPECT_TRUE(powering.answered());
  EXPECT_EQ(powering.join(), 0);
  ASSERT_TRUE(transition(1));
  a.reset();
  EXPECT_EQ(device->getOperationCount(), 0u);
  remove();
}

} // namespace
