// The FPGA-session interface's requests over the board object on the stand-in device (small and
// quick; the device object's own are in device_requests_test.cpp): the board's personality
// configured end to end, block transfers through their bounce buffer, and configure, download and
// a reset's drain on threads.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/fpga_requests.h"
#include "fpga_session/session_fixture.h"

namespace {

using nQX9713K000::nQXAPAL000::tAutoLock;
using nQX9713K000::nQXAPAL000::tDeviceCore;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tMutex;
using nQXAPALS100::tStatus;
using sessiontest::kScratch;
using sessiontest::Personality;
using sessiontest::PersonalityBuffers;
namespace ops = nQX9713K000::nRequests;

constexpr int64_t kMismatch = -61018;

class RequestPathTest : public sessiontest::SessionTest {
protected:
  void TearDown() override {
    requests.reset();
    SessionTest::TearDown();
  }
  void buildWithRequests(const board::BoardConfig& config = board::BoardConfig{}) {
    build(config);
    requests = std::make_unique<fpgarequests::StandInRequests>(*device);
  }
  std::unique_ptr<fpgarequests::StandInRequests> requests;
};

// A configure through the request downloads the bitfile and checks the signature its tag makes the
// FPGA report (a bitfile with another signature first, then the board's own); the personality's
// registers are then reached through requests, and a release with the reset flag gives it back.
TEST_F(RequestPathTest, TheBoardsPersonalityIsConfiguredThroughRequests) {
  struct Case {
    const char* name;
    std::array<uint32_t, 4> bitfileSignature;
    int64_t code;
    uint8_t downloaded;
    uint32_t held;
  };
  const Case cases[] = {
      {"another signature", {0x7E570001, 0x7E570002, 0x7E570003, 0x0BAD0BAD}, kMismatch, 0, 0},
      {"signature matched", {0x7E570001, 0x7E570002, 0x7E570003, 0x7E570004}, 0, 1, 1},
  };
  buildWithRequests();
  wqtvyr::AtomicVyrSession& session = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Personality personality;
    personality.bitfileSignature = c.bitfileSignature;
    const PersonalityBuffers bits(personality);
    ops::qxvyr_configurePersonalityWqt::Response configured;
    EXPECT_EQ(requests->send<ops::qxvyr_configurePersonalityWqt>(session, bits.request(), configured), c.code);
    EXPECT_EQ(configured.downloaded, c.downloaded);
    EXPECT_EQ(session.getSession().getPersonalitiesHeld(), c.held);
  }
  ops::qxvyr_write32::Response written;
  EXPECT_EQ(requests->send<ops::qxvyr_write32>(session, {kScratch, 0x5A5A1234u, 0}, written), 0);
  ops::qxvyr_read32::Response read;
  EXPECT_EQ(requests->send<ops::qxvyr_read32>(session, {kScratch, 0}, read), 0);
  EXPECT_EQ(read.value, 0x5A5A1234u);
  EXPECT_EQ(requests->release(session, 0, 1), 0u);
  EXPECT_EQ(session.getSession().getPersonalitiesHeld(), 0u);
}

// A release has no status to report a refusal in: at a closed gate (a device that is stopping) it
// gives nothing back and leaves the FPGA alone; once the gate is open it releases.
TEST_F(RequestPathTest, AReleaseRunsOnlyInsideItsReference) {
  buildWithRequests();
  wqtvyr::AtomicVyrSession& session = open();
  const PersonalityBuffers bits(Personality{});
  ops::qxvyr_configurePersonalityWqt::Response configured;
  ASSERT_EQ(requests->send<ops::qxvyr_configurePersonalityWqt>(session, bits.request(), configured), 0);
  ASSERT_EQ(session.getSession().getPersonalitiesHeld(), 1u);
  device->setGate(tDeviceCore::kIOGateClosed);
  EXPECT_EQ(requests->release(session, 0, 1), 0u);
  EXPECT_EQ(session.getSession().getPersonalitiesHeld(), 1u);
  EXPECT_EQ(*resources->getOpenCount(), 1u);
  device->openIOGate();
  EXPECT_EQ(requests->release(session, 0, 1), 0u);
  EXPECT_EQ(session.getSession().getPersonalitiesHeld(), 0u);
  EXPECT_EQ(*resources->getOpenCount(), 0u);
}

// A block through the request path lands where the session's own block transfer puts it, and comes
// back the same, on both sides of the 64-byte stack buffer.
TEST_F(RequestPathTest, BlocksCrossTheBounceBufferWhole) {
  buildWithRequests();
  wqtvyr::AtomicVyrSession& session = open();
  const PersonalityBuffers bits(Personality{});
  ops::qxvyr_configurePersonalityWqt::Response configured;
  ASSERT_EQ(requests->send<ops::qxvyr_configurePersonalityWqt>(session, bits.request(), configured), 0);
  for (uint32_t bytes : {4u, 64u, 68u, 256u}) {
    SCOPED_TRACE(bytes);
    std::vector<uint8_t> out(bytes), in(bytes, 0xEE);
    for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(i * 7 + bytes);
    ops::qxvyr_writeBlock::Response written;
    EXPECT_EQ(requests->send<ops::qxvyr_writeBlock>(
                  session, {kScratch, reinterpret_cast<uint64_t>(out.data()), bytes, 4, 4, 0}, written),
              0);
    ops::qxvyr_readBlock::Response read;
    EXPECT_EQ(requests->send<ops::qxvyr_readBlock>(
                  session, {kScratch, reinterpret_cast<uint64_t>(in.data()), bytes, 4, 4, 0}, read),
              0);
    EXPECT_EQ(in, out);
    // The session's own read of the last word agrees.
    tStatus status;
    uint32_t last = 0;
    session.getSession().readBlock(kScratch + bytes - 4, reinterpret_cast<uint8_t*>(&last), 4, 4, 4, status);
    EXPECT_EQ(std::memcmp(&last, out.data() + bytes - 4, 4), 0);
  }
}

// A count the access width does not divide leaves the block's tail unread: it reaches the caller as
// zeros, never as what the bounce buffer held before (stack or heap).
TEST_F(RequestPathTest, TheUnreadTailOfABlockReadsAsZeros) {
  buildWithRequests();
  wqtvyr::AtomicVyrSession& session = open();
  const PersonalityBuffers bits(Personality{});
  ops::qxvyr_configurePersonalityWqt::Response configured;
  ASSERT_EQ(requests->send<ops::qxvyr_configurePersonalityWqt>(session, bits.request(), configured), 0);
  std::vector<uint8_t> pattern(256, 0x77);
  ops::qxvyr_writeBlock::Response written;
  ASSERT_EQ(requests->send<ops::qxvyr_writeBlock>(
                session, {kScratch, reinterpret_cast<uint64_t>(pattern.data()), 256, 4, 4, 0}, written),
            0);
  struct Case {
    uint32_t bytes;
    uint32_t read; // whole elements of 4 bytes
  };
  for (const Case& c : {Case{3, 0}, Case{63, 60}, Case{67, 64}, Case{130, 128}}) {
    SCOPED_TRACE(c.bytes);
    // Leave something in the heap block the next bounce buffer may get.
    std::vector<uint8_t> earlier(c.bytes, 0xC3);
    ops::qxvyr_writeBlock::Response ignored;
    requests->send<ops::qxvyr_writeBlock>(session, {0x7FFFFFF0, reinterpret_cast<uint64_t>(earlier.data()), c.bytes, 4, 4, 0},
                                          ignored);
    std::vector<uint8_t> data(c.bytes, 0xEE);
    ops::qxvyr_readBlock::Response read;
    EXPECT_EQ(requests->send<ops::qxvyr_readBlock>(
                  session, {kScratch, reinterpret_cast<uint64_t>(data.data()), c.bytes, 4, 4, 0}, read),
              0);
    std::vector<uint8_t> expected(c.bytes, 0);
    std::fill(expected.begin(), expected.begin() + c.read, 0x77);
    EXPECT_EQ(data, expected);
  }
}

// Configure with its download, a download of the holder, and a reset's drain (the gate paused until
// every reference is back, then the ioctl mutex and every wait aborted), each on its own thread for
// many rounds: all finish. A request that held the mutex or one reference while it waited for a
// reference at the paused gate would hang here.
TEST_F(RequestPathTest, ConfigureDownloadAndAResetsDrainNeverDeadlock) {
  buildWithRequests();
  wqtvyr::AtomicVyrSession& session = open();
  const PersonalityBuffers bits(Personality{});
  constexpr int kRounds = 10;
  std::atomic<int> finished{0};
  std::atomic<int> configured{0};
  auto configureRounds = [&] {
    for (int i = 0; i < kRounds; ++i) {
      ops::qxvyr_configurePersonalityWqt::Response response;
      if (requests->send<ops::qxvyr_configurePersonalityWqt>(session, bits.request(), response) == 0) ++configured;
      requests->release(session, 0, 0);
    }
    ++finished;
  };
  auto downloadRounds = [&] {
    for (int i = 0; i < kRounds; ++i) {
      ops::qxvyr_downloadToFpga::Response response;
      requests->send<ops::qxvyr_downloadToFpga>(
          session, {reinterpret_cast<uint64_t>(bits.bitfile.data()), static_cast<uint32_t>(bits.bitfile.size()), 0},
          response);
    }
    ++finished;
  };
  auto resetRounds = [&] {
    for (int i = 0; i < 2 * kRounds; ++i) {
      device->setGate(tDeviceCore::kIOGatePaused);
      tStatus status;
      device->waitForOutstandingOperations(false, status, tDeviceCore::kWaitForever);
      {
        tAutoLock<tMutex> ioctl(device->getIoctlMutex());
        resources->abortAll(-1074097799, status);
      }
      device->openIOGate();
      std::this_thread::yield();
    }
    ++finished;
  };
  {
    sessiontest::Watchdog watchdog("configure, download and a reset's drain through requests",
                                   std::chrono::seconds(25));
    std::thread threads[] = {std::thread(configureRounds), std::thread(downloadRounds), std::thread(resetRounds)};
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(finished, 3);
  EXPECT_GT(configured, 0);
  EXPECT_EQ(device->getOperationCount(), 0u);
  EXPECT_EQ(resources->getLock().getReaderCount(), 1);
  EXPECT_EQ(resources->getLock().getWriterFlag(), 0u);
}

} // namespace
