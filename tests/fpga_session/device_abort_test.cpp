// The device's abort of the FIFO waits against a session's: what a configure, a download, a reset or
// an abort of a session lifts (the manager's clearAbortAll) leaves the device's in place, FIFOs that
// a configure creates meanwhile start aborted, and only the device's own lift ends it.
#include <cstring>
#include <optional>
#include <vector>

#include "fpga_dma/dma_fixture.h"
#include "fpga_interface/fifo/fpga_fifo.h"

namespace {

using nQXAPALS100::tStatus;

constexpr int64_t kDeviceAbortCode = -1074097799;
constexpr int64_t kSessionAbortCode = -50405;
// Long enough for a wait that is not aborted to show it, in virtual time.
constexpr uint32_t kDeviceAbortLimitMs = 50;

class DeviceAbortTest : public dmatest::FpgaDmaTest {
protected:
  void SetUp() override {
    FpgaDmaTest::SetUp();
    start();
    tStatus status;
    manager.emplace(&*fifos, status);
    ASSERT_TRUE(status.isClean());
  }
  void TearDown() override {
    manager.reset();
    FpgaDmaTest::TearDown();
  }
  // The default personality's DMA FIFOs 0-3; FIFO 3, the loopback's output (nothing arrives), its
  // buffer set and started.
  qxvyr::FpgaFifo* startedFifo() {
    qxvyr::FifoInfoList list;
    tStatus status;
    const uint8_t kinds[] = {0, 1, 1, 0};
    for (uint32_t number = 0; number < 4; ++number) {
      qxvyr::FifoInfo info;
      info.descriptor().resourceKind = 1;
      info.descriptor().fifoKind = kinds[number];
      info.descriptor().fifoNumber = number;
      info.descriptor().registerOffset = 0x1000 + 0x10 * number;
      info.descriptor().dmaFlag = 1;
      list.push_back(info, status);
    }
    manager->createFifos(list, status);
    qxvyr::FpgaFifo* fifo = manager->lookup(3, 7, nullptr, status);
    EXPECT_NE(fifo, nullptr);
    if (fifo == nullptr) return nullptr;
    qxvyr::FifoSettingsRecord settings{reinterpret_cast<uint64_t>(memory.data()), memory.size(), {}};
    const uint32_t mode = 2;
    std::memcpy(settings.channelSettings + 12, &mode, 4);
    fifo->deploySettings(nQX9713K000::nQXAPAL000::tEventDescriptor(), settings, status);
    fifo->start(status);
    EXPECT_EQ(status.getCode(), 0);
    return fifo;
  }
  // An acquire with a limit: the code it answers (0 when it timed out).
  int64_t acquire(qxvyr::FpgaFifo* fifo) {
    bool timedOut = false;
    tStatus status;
    fifo->start(status);
    status = tStatus();
    fifo->acquire(4096, kDeviceAbortLimitMs, timedOut, status);
    EXPECT_TRUE(status.isFatal() || timedOut);
    return status.getCode();
  }

  std::vector<uint8_t> memory = std::vector<uint8_t>(8192);
  std::optional<qxvyr::FpgaFifoManager> manager;
};

TEST_F(DeviceAbortTest, NoSessionLiftsTheDevicesAbortOfTheFifoWaits) {
  qxvyr::FpgaFifo* fifo = startedFifo();
  ASSERT_NE(fifo, nullptr);
  manager->abortDeviceWaits(kDeviceAbortCode);
  EXPECT_EQ(acquire(fifo), kDeviceAbortCode);

  // A session's abort and its lift, as a configure, a download, a reset or an abort does them.
  tStatus status;
  manager->abortWaitsAll(kSessionAbortCode, status);
  EXPECT_EQ(acquire(fifo), kDeviceAbortCode);
  manager->clearAbortAll(status);
  EXPECT_EQ(acquire(fifo), kDeviceAbortCode);

  // A configure replaces the FIFOs: the new ones are aborted too.
  manager->clearFifos();
  fifo = startedFifo();
  ASSERT_NE(fifo, nullptr);
  EXPECT_EQ(acquire(fifo), kDeviceAbortCode);

  // The device's lift ends both aborts.
  manager->abortWaitsAll(kSessionAbortCode, status);
  manager->clearDeviceAbort();
  EXPECT_EQ(acquire(fifo), 0);
  EXPECT_EQ(status.getCode(), 0);
  manager->clearFifos();
}

} // namespace
