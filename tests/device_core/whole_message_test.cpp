// A message naming several components through the request, refused by one of them: the cards see
// no write at all, whichever component comes first. The cross switch holding a value without a code
// refuses; and after a power-up, before the next reset, the input switches refuse to turn off the
// switch C the signaling before them in the message turned on, as C's settle needs the timers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "kalsim/user.h"
#include "support/device_on_bus.h"

// Requests are written with designated initialisers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace wholemessage {

namespace ops = nQX9713K000::nRequests;
using ConfigV1ki::ComponentUID;

constexpr int32_t kInvalid = -52005;
constexpr int32_t kNoControl = -1074100464;
constexpr uint32_t kRunning = 1, kPoweredDown = 3;
// The input card's routing and amplifier-routing registers.
constexpr uint32_t kInRouting = 0x1C300, kInAmplifier = 0x1C304;
constexpr ComponentUID kInA{0x80, 0, 0}, kInC{0x80, 3, 0}, kCross{0x80, 30, 0}, kSignaling{0x80, 10, 0};

uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

class WholeMessageRequests : public qxtest::DeviceOnBusTest {
protected:
  void SetUp() override {
    DeviceOnBusTest::SetUp();
    ASSERT_EQ(add(), 0);
    ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  }
  void TearDown() override {
    file.close();
    DeviceOnBusTest::TearDown();
  }
  template <class Op>
  int32_t send(typename Op::Request request) {
    return DeviceOnBusTest::send<Op>(file, request);
  }
  int32_t message(std::vector<uint32_t> ids) {
    return send<ops::IQConfigV1_sendMessage>({.subsystem = 0,
                                              .componentIds = address(ids.data()),
                                              .count = static_cast<uint32_t>(ids.size()),
                                              .messageType = 1});
  }
  int32_t switches(uint32_t value, const ComponentUID& uid) {
    const ConfigV1ki::SwitchSetting setting{value, uid};
    return send<ops::IQConfigV1_setSwitches>({.settings = address(&setting), .count = 1});
  }
  // A power-down and up; the client opens the device again.
  void powerCycle() {
    file.close();
    nQXAPALS100::tStatus status;
    const nQX9713K000::nQXAPAL000::tEventDescriptor event;
    ASSERT_TRUE(device->transitionTo(event, kPoweredDown, 1, false, status));
    ASSERT_TRUE(device->transitionTo(event, kRunning, 1, false, status));
    ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  }

  kalsim::user::File file;
};

// The input switches' routing changes (49 to 50); the cross switch holds 115, which the setter
// keeps. In either order the message is refused before the routing is written; with a value of
// its own the cross switch lets the same message through.
TEST_F(WholeMessageRequests, ACrossSwitchValueWithoutACodeRefusesTheMessageBeforeAnyWrite) {
  ASSERT_EQ(switches(50, kInA), 0);
  ASSERT_EQ(switches(115, kCross), 0);
  for (const std::vector<uint32_t>& ids : {std::vector<uint32_t>{256, 265}, std::vector<uint32_t>{265, 256}}) {
    SCOPED_TRACE(ids.front());
    board->writeCounts().reset();
    EXPECT_EQ(message(ids), kInvalid);
    EXPECT_EQ(board->writeCounts().at(kInRouting), 0u);
    EXPECT_EQ(board->writeCounts().total(), 0u);
  }
  ASSERT_EQ(switches(114, kCross), 0);
  board->writeCounts().reset();
  EXPECT_EQ(message({256, 265}), 0);
  EXPECT_EQ(board->writeCounts().at(kInRouting), 1u);
}

// After a power-up switch C is written off and then taught a pair, and the signaling is to go on.
// Sent first, the signaling would turn C on and the switches after it would turn C off and settle
// it, which needs the timers: refused whole, the amplifier register not written. The other order is
// served.
TEST_F(WholeMessageRequests, TheSwitchesAfterTheSignalingAreCheckedAgainstWhatItWrites) {
  powerCycle();
  if (HasFatalFailure()) return;
  ASSERT_EQ(switches(0, kInC), 0);
  ASSERT_EQ(message({256}), 0);
  const ConfigV1ki::SettlingSetting pair{5, 6, kInC};
  ASSERT_EQ(send<ops::IQConfigV1_setSettlingAfterIO>({.subsystem = 0, .settings = address(&pair), .count = 1}), 0);
  const wqtiqk::SignalingModeSetting on{kSignaling, 1};
  ASSERT_EQ(send<ops::IQConfigV1_setSignalingMode>({.setting = address(&on)}), 0);

  board->writeCounts().reset();
  EXPECT_EQ(message({264, 256}), kNoControl);
  EXPECT_EQ(board->writeCounts().at(kInAmplifier), 0u);
  EXPECT_EQ(board->writeCounts().total(), 0u);

  EXPECT_EQ(message({256, 264}), 0);
  EXPECT_EQ(board->writeCounts().at(kInAmplifier), 1u);
}

} // namespace wholemessage
