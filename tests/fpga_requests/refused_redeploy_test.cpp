// A FIFO with its buffer deployed is sent another deploy that is refused: a buffer address or size
// of zero, a size whose last page overflows, or pages that cannot be locked. The refusal leaves the
// FIFO as it was: the deployed buffer stays set, so a start runs on it, and the other session still
// finds the FIFO taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "device_core/fpga_claims.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"

namespace refusedredeploy {

namespace ops = nQX9713K000::nRequests;

constexpr uint64_t kOwner = 7;
constexpr uint32_t kToFpga = 2;
constexpr int32_t kReservedByOtherSession = -63082;

class RefusedRedeploy : public qxtest::FpgaClaimsTest {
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

  int32_t deploy(kalsim::user::File& file, uint64_t address, uint64_t size, uint32_t mode) {
    ops::qxvyr_deployFifoSettings::Request settings{};
    settings.ownerTag = kOwner;
    settings.fifo = kToFpga;
    settings.buffer = address;
    settings.bufferSize = size;
    std::memcpy(settings.channelSettings + 12, &mode, sizeof mode);
    return send<ops::qxvyr_deployFifoSettings>(file, settings);
  }

  kalsim::user::File a;
  kalsim::user::File b;
};

TEST_F(RefusedRedeploy, ARefusedDeployLeavesTheDeployedBufferSet) {
  struct Case {
    const char* what;
    uint64_t address;
    uint64_t size;
    bool pagesFail;
  };
  std::vector<uint8_t> other(8192, 0x11);
  const uint64_t otherAddress = reinterpret_cast<uint64_t>(other.data());
  const Case cases[] = {
      {"no buffer address", 0, 4096, false},
      {"no buffer size", otherAddress, 0, false},
      {"a size whose last page overflows", otherAddress, ~0ull - 16, false},
      {"pages that cannot be locked", otherAddress, other.size(), true},
  };
  ASSERT_EQ(claim(a), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(deployFifo(a, kOwner, kToFpga, fifoBuffer, 2), 0);
    // Whole-buffer mode, where the deployed one is counted: a refusal must not switch it either.
    if (c.pagesFail) kalsim::faults::failNth(kalsim::FaultPoint::UserPages, 1);
    EXPECT_NE(deploy(a, c.address, c.size, 1), 0);
    kalsim::faults::clear(kalsim::FaultPoint::UserPages);
    EXPECT_EQ(device->getFpga()->getFpga().getFifoManager().getEntry(kToFpga)->client, kOwner);
    EXPECT_EQ(deployFifo(b, kOwner, kToFpga, other, 2), kReservedByOtherSession) << "the other session took it";
    // The buffer deployed before is still set: the FIFO starts on it.
    EXPECT_EQ(send<ops::qxvyr_startFifo>(a, {kOwner, kToFpga, 0}), 0);
    EXPECT_EQ(send<ops::qxvyr_stopFifo>(a, {kOwner, kToFpga, 0}), 0);
  }
}

} // namespace refusedredeploy
