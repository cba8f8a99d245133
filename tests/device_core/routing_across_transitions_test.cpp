// The PXI trigger routing matrix after a transition holds what the driver's routing host takes it to
// hold. A client routes terminals and closes, the routes staying in the matrix; after a reset or a
// stop and start (the FPGA reloads, the matrix starts over) and after a quiesce and resume (the
// matrix and the host stay), another client's routes never change a route's enable bit and its
// selector in one write, a terminal's reset leaves it at its default, and every line is taken again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "device_core/lifecycle_fixture.h"
#include "kalsim/user.h"

namespace {

namespace routeops = nQX9713K000::nRequests;

constexpr const char* kRoutingInstrument = "qx9713k_qx9713k";
constexpr uint32_t kAcrossRunning = 1, kAcrossStopped = 0, kAcrossQuiesced = 2;
constexpr uint32_t kAcrossEnableBit = 0x80000000u;
// The trigger lines routed: two blocks of them, one source each.
constexpr uint32_t kAcrossFirstLine = 49, kAcrossLastLine = 80;
constexpr uint32_t kLine60Register = 523;

// FailedLoad: a bitfile the CPLD does not reload the FPGA with; the device is brought back over the
// same FPGA, with a new routing host.
enum class Across { Reset, StopStart, QuiesceResume, FailedLoad };

const char* nameOf(Across across) {
  switch (across) {
  case Across::Reset: return "reset";
  case Across::StopStart: return "stop and start";
  case Across::QuiesceResume: return "quiesce and resume";
  case Across::FailedLoad: return "a load that did not reload the FPGA";
  }
  return "";
}
constexpr Across kAcrossAll[] = {Across::Reset, Across::StopStart, Across::QuiesceResume, Across::FailedLoad};

class RoutingAcrossTransitionsTest : public qxtest::DeviceLifecycleTest {
protected:
  // source -> target calculated, reserved and programmed: the first failing status.
  int32_t routeTerminals(kalsim::user::File& file, uint32_t source, uint32_t target) {
    const qxark::RouteCalculationSeedBase seeds[] = {{source, 0, 0, {0, 0, 0}}};
    const uint32_t targets[] = {target};
    std::vector<qxark::RoutePossibilityBase> routes(8);
    routeops::routing_calculateRoute::Response calculated;
    const int32_t status = send<routeops::routing_calculateRoute>(
        file,
        {7, reinterpret_cast<uint64_t>(seeds), 1, reinterpret_cast<uint64_t>(targets), 1, 0,
         reinterpret_cast<uint64_t>(routes.data()), static_cast<uint32_t>(routes.size()), 0},
        calculated);
    if (status != 0) return status;
    if (calculated.routeCount == 0) return 1;
    qxark::RouteConflict conflicts[4] = {};
    const uint32_t id = routes[0].routeID;
    if (const int32_t reserved =
            send<routeops::routing_reserveRoute>(file, {id, reinterpret_cast<uint64_t>(conflicts), 4, 0}))
      return reserved;
    return send<routeops::routing_programRoute>(file, {id, 0});
  }
  bool cross(Across across) {
    switch (across) {
    case Across::Reset: {
      nQXAPALS100::tStatus status;
      device->resetDevice(status);
      return status.getCode() == 0;
    }
    case Across::StopStart: return transition(kAcrossStopped) && transition(kAcrossRunning);
    case Across::QuiesceResume: return transition(kAcrossQuiesced) && transition(kAcrossRunning);
    case Across::FailedLoad: {
      kalsim::user::File file;
      if (file.open(kFpgaInterface) != 0) return false;
      qxtest::PersonalityRequest bits{qxtest::PersonalityDescription{}};
      std::fill(bits.bitfile.begin(), bits.bitfile.end(), 0);
      const int32_t code = download(file, bits);
      EXPECT_EQ(code, -52018);
      return code == -52018;
    }
    }
    return false;
  }
  board::fpga::RoutingMatrix& matrix() { return *board->fpga().routingMatrix(); }
  // The writes to the register since mark.
  std::vector<uint32_t> writesTo(uint32_t reg, size_t mark) {
    std::vector<uint32_t> values;
    const auto& writes = matrix().writes();
    for (size_t i = mark; i < writes.size(); ++i) {
      if (writes[i].reg == reg) values.push_back(writes[i].value);
    }
    return values;
  }
};

TEST_F(RoutingAcrossTransitionsTest, AKeptRouteIsWhatTheHostAssumesAfterEachTransition) {
  for (Across across : kAcrossAll) {
    SCOPED_TRACE(nameOf(across));
    ASSERT_EQ(add(), 0);
    ASSERT_NE(board->fpga().routingMatrix(), nullptr);
    {
      kalsim::user::File a;
      ASSERT_EQ(a.open(kRoutingInstrument), 0);
      ASSERT_EQ(routeTerminals(a, 145, 60), 0);
      ASSERT_EQ(matrix().value(kLine60Register), 0x80000001u);
    }
    // The terminal keeps its route after the close.
    ASSERT_EQ(matrix().value(kLine60Register), 0x80000001u);
    ASSERT_TRUE(cross(across));
    const uint64_t broken = matrix().brokenEnableSequences();
    kalsim::user::File b;
    ASSERT_EQ(b.open(kRoutingInstrument), 0);
    // The terminal's reset leaves it at its default.
    EXPECT_EQ(send<routeops::routing_resetTerminal>(b, {60, 0, 0}), 0);
    EXPECT_EQ(matrix().value(kLine60Register) & kAcrossEnableBit, 0u);
    // A new route: the selector first with bit 31 clear, then the enable bit.
    const size_t mark = matrix().writes().size();
    EXPECT_EQ(routeTerminals(b, 146, 60), 0);
    const std::vector<uint32_t> writes = writesTo(kLine60Register, mark);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front() & kAcrossEnableBit, 0u);
    EXPECT_EQ(matrix().value(kLine60Register), 0x80000002u);
    EXPECT_EQ(matrix().brokenEnableSequences(), broken);
    b.close();
    remove();
  }
}

// A client holding every line of two blocks, closed before the transition; the next client takes
// each line again with no write that changes the enable bit and the selector at once.
TEST_F(RoutingAcrossTransitionsTest, EveryLineIsTakenAgainAfterEachTransition) {
  for (Across across : kAcrossAll) {
    SCOPED_TRACE(nameOf(across));
    ASSERT_EQ(add(), 0);
    {
      kalsim::user::File a;
      ASSERT_EQ(a.open(kRoutingInstrument), 0);
      for (uint32_t line = kAcrossFirstLine; line <= kAcrossLastLine; ++line) ASSERT_EQ(routeTerminals(a, 145, line), 0) << line;
    }
    ASSERT_TRUE(cross(across));
    const uint64_t broken = matrix().brokenEnableSequences();
    kalsim::user::File b;
    ASSERT_EQ(b.open(kRoutingInstrument), 0);
    for (uint32_t line = kAcrossFirstLine; line <= kAcrossLastLine; ++line) EXPECT_EQ(routeTerminals(b, 146, line), 0) << line;
    EXPECT_EQ(matrix().brokenEnableSequences(), broken);
    b.close();
    remove();
  }
}

} // namespace
