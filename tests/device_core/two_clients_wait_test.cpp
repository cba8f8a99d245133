// Two clients of the FPGA-session interface on one device: one waits without a limit for an
// interrupt while the other closes, releases the personality they share or sends a flash request;
// then the device's transitions with such a request sent; and a reset whose drain meets a configure
// that entered before it and a wait that starts only after that configure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "fpga_interface/fpga_status_codes.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "fpga_interface/session/session.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "request_interface/interfaces.h"
#include "lifecycle_fixture.h"
#include "on_thread.h"
#include "support/eventually.h"
#include "support/personality_request.h"

namespace {

using tStatus = nQXAPALS100::tStatus;
namespace waitops = nQX9713K000::nRequests;

constexpr const char* kWaitFpgaInterface = "qx9713k_atomicvyrddkwqt";
constexpr const char* kWaitInstrumentInterface = "qx9713k_qx9713k";
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
constexpr int32_t kWaitDeviceEnded = -1074097799;
constexpr int32_t kWaitRefused = -61141;
// The board's flash has no autoload setting.
constexpr int32_t kWaitUnsupported = -63193;

enum WaitTarget : uint32_t { kWaitToStopped = 0, kWaitToRunning = 1, kWaitToPoweredDown = 3, kWaitReset = 100 };

using qxtest::OnThread;

class TwoClientsWaitTest : public qxtest::DeviceLifecycleTest {
protected:
  // Both clients open the board's default personality: the second on the running image.
  void openBoth() {
    ASSERT_EQ(add(), 0);
    ASSERT_EQ(a->open(kWaitFpgaInterface), 0);
    ASSERT_EQ(b->open(kWaitFpgaInterface), 0);
    ASSERT_EQ(configure(*a, qxtest::PersonalityDescription{}), 0);
    ASSERT_EQ(configure(*b, qxtest::PersonalityDescription{}), 0);
    ASSERT_EQ(*device->getFpga()->getOpenCount(), 2u);
  }
  // A's wait without a limit for interrupt 0x1, blocked.
  std::unique_ptr<OnThread> parkWait() {
    auto waiting = std::make_unique<OnThread>([this] {
      waitops::qxvyr_waitOnIrqs::Response fired;
      const int32_t status = send<waitops::qxvyr_waitOnIrqs>(*a, {0x1, kWaitForever, 0}, fired);
      asserted = fired.asserted;
      return status;
    });
    EXPECT_TRUE(waiting->blockedOrAnswered(qxtest::kIrqWait)) << waiting->where();
    EXPECT_TRUE(waiting->stillWaiting(qxtest::kIrqWait)) << waiting->where();
    return waiting;
  }
  // The release answers no status: the call's own.
  int32_t release(kalsim::user::File& file) {
    using Op = waitops::qxvyr_releasePersonality;
    Op::Request request{1, 1};
    return file.request(Op::kCode, &request, Op::kRequestSize, nullptr, 0);
  }

  std::unique_ptr<kalsim::user::File> a = std::make_unique<kalsim::user::File>();
  std::unique_ptr<kalsim::user::File> b = std::make_unique<kalsim::user::File>();
  std::atomic<uint32_t> asserted{0};
};

enum class Other { Close, Release, Autoload, ClearFlash, OwnRelease };

const char* nameOf(Other other) {
  switch (other) {
  case Other::Close: return "B closes";
  case Other::Release: return "B releases";
  case Other::Autoload: return "B sets the autoload mode";
  case Other::ClearFlash: return "B clears the flash";
  case Other::OwnRelease: return "A releases on another thread";
  }
  return "";
}

// B's close, release, autoload setting or flash clear while A waits without a limit: B's request
// answers, so do a third client's register read and an instrument request, and A's wait goes on
// until the board raises its interrupt. A flash clear is refused while a personality is open.
TEST_F(TwoClientsWaitTest, AnotherClientsRequestsDoNotWaitForAWaitWithoutALimit) {
  struct Case {
    Other other;
    int32_t answer;
  };
  const Case cases[] = {
      {Other::Close, 0}, {Other::Release, 0}, {Other::Autoload, kWaitUnsupported}, {Other::ClearFlash, kWaitRefused}};
  for (const Case& c : cases) {
    SCOPED_TRACE(nameOf(c.other));
    a = std::make_unique<kalsim::user::File>();
    b = std::make_unique<kalsim::user::File>();
    openBoth();
    auto waiting = parkWait();
    OnThread other([&] {
      switch (c.other) {
      case Other::Close: b->close(); return 0;
      case Other::Release: return release(*b);
      case Other::Autoload: return send<waitops::qxvyr_setFlashAutoloadMode>(*b, {0, 0});
      default: return send<waitops::qxvyr_clearFlash>(*b, {0});
      }
    });
    const bool otherAnswered = other.answered();
    EXPECT_TRUE(otherAnswered) << "B's request waits for A's wait";
    kalsim::user::File third;
    ASSERT_EQ(third.open(kWaitFpgaInterface), 0);
    OnThread read([&] {
      waitops::qxvyr_read32::Response value;
      return send<waitops::qxvyr_read32>(third, {0, 0}, value);
    });
    kalsim::user::File instrument;
    ASSERT_EQ(instrument.open(kWaitInstrumentInterface), 0);
    // A guarded request: it takes the ioctl mutex, which a close holds.
    OnThread instrumentRequest([&] {
      waitops::rfplat_getModuleRev::Response revision;
      return send<waitops::rfplat_getModuleRev>(instrument, {0, 0}, revision);
    });
    EXPECT_TRUE(read.answered()) << "a third client's read waits";
    EXPECT_TRUE(instrumentRequest.answered()) << "an instrument request waits";
    EXPECT_TRUE(waiting->stillWaiting(qxtest::kIrqWait)) << "A's wait ended";

    // The board raises A's interrupt: its wait answers it (and frees whatever still waited behind it).
    board->personality().raiseIrqs(0x1);
    EXPECT_TRUE(waiting->answered());
    EXPECT_EQ(waiting->join(), 0);
    EXPECT_EQ(asserted, 0x1u);
    EXPECT_EQ(other.join(), c.answer);
    EXPECT_EQ(read.join(), 0);
    EXPECT_EQ(instrumentRequest.join(), 0);
    third.close();
    instrument.close();
    a.reset();
    b.reset();
    remove();
  }
}

// A request sent while A waits without a limit that used to queue for the FPGA lock's writer side
// behind A's wait (A's own release of the last personality on another thread, B's close, B's
// autoload setting), then a stop, a power-down or a reset: the transition ends, and A's wait answers
// an error (the release's abort, or the transition's).
TEST_F(TwoClientsWaitTest, ATransitionEndsWhileAWaitWithoutALimitHoldsBackAnotherRequest) {
  struct Case {
    Other other;
    uint32_t target;
  };
  const Case cases[] = {
      {Other::OwnRelease, kWaitToStopped}, {Other::OwnRelease, kWaitToPoweredDown}, {Other::OwnRelease, kWaitReset},
      {Other::Close, kWaitToStopped},      {Other::Close, kWaitToPoweredDown},      {Other::Close, kWaitReset},
      {Other::Autoload, kWaitToStopped},   {Other::Autoload, kWaitToPoweredDown},   {Other::Autoload, kWaitReset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.other)) + ", then " +
                 (c.target == kWaitReset ? "a reset" : c.target == kWaitToStopped ? "a stop" : "a power-down"));
    a = std::make_unique<kalsim::user::File>();
    b = std::make_unique<kalsim::user::File>();
    openBoth();
    // A's own release is the last one: B gives its personality back first.
    if (c.other == Other::OwnRelease) {
      ASSERT_EQ(release(*b), 0);
    }
    auto waiting = parkWait();
    OnThread other([&] {
      switch (c.other) {
      case Other::Close: b->close(); return 0;
      case Other::Autoload: return send<waitops::qxvyr_setFlashAutoloadMode>(*b, {0, 0});
      default: return release(*a);
      }
    });
    ASSERT_TRUE(other.blockedOrAnswered(qxtest::kWriterWait)) << other.where();

    OnThread moving([&] {
      if (c.target != kWaitReset) return transition(c.target) ? 0 : -1;
      tStatus status;
      device->resetDevice(status);
      return static_cast<int32_t>(status.getCode());
    });
    const bool moved = moving.answered(std::chrono::seconds(10));
    EXPECT_TRUE(moved) << "the transition waits behind A's wait";
    // Frees what still waits, to end the test.
    if (!moved) board->personality().raiseIrqs(0x1);
    EXPECT_EQ(moving.join(), 0);
    EXPECT_TRUE(waiting->answered());
    const int32_t answer = waiting->join();
    EXPECT_TRUE(answer == kWaitDeviceEnded || (c.other == Other::OwnRelease && answer == qxvyr::kStatusWaitAborted))
        << answer;
    other.join();
    EXPECT_EQ(device->getOperationCount(), 0u);
    if (c.target != kWaitReset) {
      ASSERT_TRUE(transition(kWaitToRunning));
    }
    a.reset();
    b.reset();
    // Back in service, a wait with a limit waits again.
    kalsim::user::File fresh;
    ASSERT_EQ(fresh.open(kWaitFpgaInterface), 0);
    ASSERT_EQ(configure(fresh, qxtest::PersonalityDescription{}), 0);
    waitops::qxvyr_waitOnIrqs::Response fired;
    EXPECT_EQ(send<waitops::qxvyr_waitOnIrqs>(fresh, {0x1, 5, 0}, fired), 0);
    EXPECT_EQ(fired.timedOut, 1);
    fresh.close();
    remove();
  }
}

// A reset's drain has aborted the FPGA waits when B's download that took its reference before the
// gate paused, and waited for the ioctl mutex, runs and lifts its own aborts; a request that also
// took its reference before the pause reaches its wait only afterwards. The device's abort still
// holds: that wait ends at once with the reset's code, and the reset ends.
TEST_F(TwoClientsWaitTest, ADownloadDuringAResetsDrainLeavesTheDevicesAbortInPlace) {
  ASSERT_EQ(add(), 0);
  ASSERT_EQ(b->open(kWaitFpgaInterface), 0);
  ASSERT_EQ(configure(*b, qxtest::PersonalityDescription{}), 0);
  const qxtest::PersonalityRequest bits{qxtest::PersonalityDescription{}};
  wqtvyr::AtomicVyrResources& resources = *device->getFpga();

  // The waiting request, by hand: its reference first, its wait later, through a session of its own.
  qxvyr::Session bySelf(&resources.getFpga(), resources.getOpenCount(), &resources.getLock(),
                        &resources.getSessionMutex(), &resources.getPersonalityMutex(), resources.getRefusalCode(),
                        &resources.getFlashProgress(), &resources.getDownloadPolicy(), &resources.getOpenPolicy(),
                        &resources.getIrqHandler(), &resources.getSignatureRegister());
  tStatus referenced;
  ASSERT_TRUE(device->acquireOperation(nullptr, referenced, nQX9713K000::nQXAPAL000::tDeviceCore::kWaitForever));

  // B's download takes its reference and waits for the ioctl mutex, which the test holds.
  device->getIoctlMutex().acquire();
  OnThread downloading([&] { return download(*b, bits); });
  const bool downloadWaits = downloading.waitsForMutex();
  OnThread resetting([&] {
    tStatus status;
    device->resetDevice(status);
    return static_cast<int32_t>(status.getCode());
  });
  // The drain waits for both references, the waits aborted.
  const bool drainWaits = resetting.blockedOrAnswered(qxtest::kDrainWait) && !resetting.hasAnswered();
  device->getIoctlMutex().release();
  EXPECT_TRUE(downloadWaits);
  EXPECT_TRUE(drainWaits);
  EXPECT_TRUE(downloading.answered());
  EXPECT_EQ(downloading.join(), 0);

  std::atomic<int32_t> waited{1};
  OnThread waiting([&] {
    tStatus status;
    bool timedOut = false;
    bySelf.waitOnIrqs(0x1, kWaitForever, timedOut, status);
    waited = static_cast<int32_t>(status.getCode());
    device->releaseOperation(nullptr);
    return 0;
  });
  const bool waitEnded = waiting.answered();
  EXPECT_TRUE(waitEnded) << "a wait that starts during the drain waits";
  if (!waitEnded) board->personality().raiseIrqs(0x1);
  waiting.join();
  EXPECT_EQ(waited, kWaitDeviceEnded);
  EXPECT_TRUE(resetting.answered());
  EXPECT_EQ(resetting.join(), 0);
  // The FPGA object it waited on is gone with the reset: nothing to give back there.
  bySelf.setInvalidStatus(kWaitDeviceEnded);
  a.reset();
  b.reset();
  remove();
}

} // namespace
