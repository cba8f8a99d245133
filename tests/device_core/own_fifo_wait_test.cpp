// One client with two threads: the first waits without a limit for data in a FIFO it holds, the
// second gives that FIFO back (the personality's release, the FIFO's unreserve, or the close). The
// wait holds the FIFO's mutex: the second ends it before it takes the FIFO, and nothing else that
// ends waits (another client's configure, the device's reset) is kept behind the second.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "fpga_interface/fpga_status_codes.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "kalsim/user.h"
#include "lifecycle_fixture.h"
#include "on_thread.h"
#include "support/personality_request.h"

namespace {

namespace ownops = nQX9713K000::nRequests;
using qxtest::OnThread;

constexpr uint32_t kOwnForever = 0xFFFFFFFFu;

enum class Giver { Release, Unreserve, Close };

class OwnFifoWaitTest : public qxtest::DeviceLifecycleTest {
protected:
  // FIFO 3 (the loopback's end, fed by nothing) deployed by the file's session under owner 1, with
  // an 8 KiB counted buffer, and started.
  void startFifo3(kalsim::user::File& file, std::vector<uint8_t>& memory) {
    ASSERT_EQ(deployFifo(file, 1, 3, memory, 2), 0);
    ASSERT_EQ(send<ownops::qxvyr_startFifo>(file, {1, 3, 0}), 0);
  }

  std::vector<uint8_t> aMemory = std::vector<uint8_t>(8192);
  std::vector<uint8_t> bMemory = std::vector<uint8_t>(8192);
};

// A's wait answers -50405 and A's second thread answers. Then B configures the personality (its end
// of the waits takes the FIFO manager's mutex), takes FIFO 3 over and waits for data with a limit,
// which ends on its limit: the FIFO is not left aborted. The device's reset ends.
TEST_F(OwnFifoWaitTest, GivingAFifoBackOnAnotherThreadEndsItsWaitFirst) {
  const Giver givers[] = {Giver::Release, Giver::Unreserve, Giver::Close};
  for (const Giver giver : givers) {
    SCOPED_TRACE(giver == Giver::Release ? "release" : giver == Giver::Unreserve ? "unreserve" : "close");
    ASSERT_EQ(add(), 0);
    auto a = std::make_unique<kalsim::user::File>();
    auto b = std::make_unique<kalsim::user::File>();
    ASSERT_EQ(a->open(kFpgaInterface), 0);
    ASSERT_EQ(b->open(kFpgaInterface), 0);
    ASSERT_EQ(configure(*a, qxtest::PersonalityDescription{}), 0);
    startFifo3(*a, aMemory);
    wqtvyr::AtomicVyrResources& resources = *device->getFpga();

    OnThread waiting([&] {
      ownops::qxvyr_acquireFifoBytes::Response acquired;
      return send<ownops::qxvyr_acquireFifoBytes>(*a, {1, 3, 4096, kOwnForever, 0}, acquired);
    });
    ASSERT_TRUE(waiting.blockedOrAnswered());
    ASSERT_TRUE(waiting.stillWaiting());
    OnThread giving([&] {
      switch (giver) {
      case Giver::Release: {
        using Op = ownops::qxvyr_releasePersonality;
        Op::Request request{1, 0};
        return a->request(Op::kCode, &request, Op::kRequestSize, nullptr, 0);
      }
      case Giver::Unreserve: return send<ownops::qxvyr_unreserveFifo>(*a, {1, 3, 0});
      case Giver::Close: a->close(); return 0;
      }
      return 1;
    });
    const bool given = giving.answered();
    EXPECT_TRUE(given) << "the FIFO's give-back waits for its wait";
    // Ends the wait behind the FIFO manager's back, to end the round.
    if (!given) resources.getFpga().getFifoManager().getEntry(3)->fifo->getBoardFifo()->abortWaits(-1);
    EXPECT_EQ(giving.join(), 0);
    EXPECT_EQ(waiting.join(), qxvyr::kStatusWaitAborted);

    EXPECT_EQ(configure(*b, qxtest::PersonalityDescription{}), 0);
    startFifo3(*b, bMemory);
    ownops::qxvyr_acquireFifoBytes::Response acquired;
    EXPECT_EQ(send<ownops::qxvyr_acquireFifoBytes>(*b, {1, 3, 4096, 5, 0}, acquired), 0);
    EXPECT_EQ(acquired.timedOut, 1);
    nQXAPALS100::tStatus reset;
    device->resetDevice(reset);
    EXPECT_EQ(reset.getCode(), 0);
    a.reset();
    b.reset();
    EXPECT_EQ(device->getOperationCount(), 0u);
    remove();
  }
}

} // namespace
