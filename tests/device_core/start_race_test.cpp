// A session of an earlier start closed while the next start runs: the close holds the ioctl mutex
// and tears down what the session held in the reservation and routing managers (its client, its
// routing session), which the start fills anew (the full primitive manager's reservation policies,
// the topography's sessions), next to the maps, the board object and the FPGA object. The start is
// held at points of its rebuild while the stale session closes on another thread: the close waits
// for the ioctl mutex until the start has let it go. In the other order, a close that holds the
// ioctl mutex when the start begins, the start waits for it before it maps anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "activity_hold.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "lifecycle_fixture.h"
#include "on_thread.h"
#include "primitive_framework/dac38j84_primitive.h"
#include "support/eventually.h"

namespace {

namespace ops = nQX9713K000::nRequests;

constexpr const char* kStartRaceInstrument = "qx9713k_qx9713k";
constexpr uint32_t kStartRaceRunning = 1, kStartRaceQuiesced = 2, kStartRaceStopped = 0;

class StartRaceTest : public qxtest::DeviceLifecycleTest {
protected:
  // Binds a reservation client to the file's session and reserves the DAC's exclusive policy for it:
  // the first status that is not 0. The client's ID in client.
  int32_t reserveTheDac(kalsim::user::File& file, const char* name, uint32_t& client) {
    if (const int32_t bound = send<ops::reservation_setDescriptor>(
            file, {reinterpret_cast<uint64_t>(name), static_cast<uint32_t>(std::strlen(name)), 0})) {
      return bound;
    }
    ops::reservation_getReservationClientID::Response id;
    if (const int32_t asked = send<ops::reservation_getReservationClientID>(file, {0, 0}, id)) return asked;
    client = id.clientId;
    const char* policy = cbak::Dac38j84Primitive::kPolicyDescriptor;
    ops::reservation_findReservationPolicyID::Response found;
    if (const int32_t looked = send<ops::reservation_findReservationPolicyID>(
            file, {reinterpret_cast<uint64_t>(policy), static_cast<uint32_t>(std::strlen(policy)), 0, 0}, found)) {
      return looked;
    }
    const uint32_t policies[] = {found.policyId};
    uint32_t results[1] = {0xAAAAAAAAu};
    return send<ops::reservation_reserve>(
        file, {1, reinterpret_cast<uint64_t>(policies), reinterpret_cast<uint64_t>(results), {}, 0});
  }
};

// The points of the start where it is held, each named by what it has rebuilt so far (asked on the
// starting thread at each of its platform activities): the register maps without a board object
// yet, the board object being set up, and the full primitive manager bringing the basecard and the
// IQ cards up, all with the gate still shut. A session opened before the stop, holding a reserved
// policy and a programmed route before the stop, closes while the start is held there: the close
// waits for the ioctl mutex as long as the start is held, then gives everything back. Afterwards the device runs, the stale client is gone
// from the reservation manager and its routing session from the routing manager, and a fresh
// session reserves the same policy and routes the same edges.
TEST_F(StartRaceTest, AStaleSessionsCloseWaitsForTheStartsRebuild) {
  struct Point {
    const char* name;
    std::function<bool(nQX9713K000::tDeviceRfVyr&)> reached;
  };
  const Point points[] = {
      {"the register maps, no board object yet",
       [](auto& d) { return d.getRegisterMapCollection() != nullptr && d.getFpgaManager() == nullptr; }},
      {"the board object, no FPGA object yet",
       [](auto& d) { return d.getFpgaManager() != nullptr && d.getFpga() == nullptr; }},
      {"the full primitive manager's bring-up",
       [](auto& d) {
         return d.getPrimitiveManager() != nullptr && d.getPrimitiveManager()->getCapabilities() != nullptr &&
                d.getIOGate() != 2;
       }},
  };
  ASSERT_EQ(add(), 0);
  for (const Point& point : points) {
    SCOPED_TRACE(point.name);
    auto stale = std::make_unique<kalsim::user::File>();
    ASSERT_EQ(stale->open(kStartRaceInstrument), 0);
    uint32_t staleClient = 0;
    ASSERT_EQ(reserveTheDac(*stale, "stale session", staleClient), 0);
    ASSERT_NE(staleClient, 0u);
    ASSERT_EQ(route(*stale), 0);
    ASSERT_TRUE(transition(kStartRaceQuiesced));
    ASSERT_TRUE(transition(kStartRaceStopped));

    qxtest::HoldAtActivity hold([&] { return point.reached(*device); });
    qxtest::OnThread starting([&] {
      hold.watch(nQXKAL100_getThreadHandle());
      return transition(kStartRaceRunning) ? 0 : -1;
    });
    ASSERT_TRUE(hold.waitUntilHeld());
    ASSERT_TRUE(hold.held());
    qxtest::OnThread closing([&] {
      stale->close();
      return 0;
    });
    EXPECT_TRUE(qxtest::eventually([&] {
      return closing.hasAnswered() || kalsim::threads::waitsForMutex(closing.handle());
    }));
    EXPECT_FALSE(closing.hasAnswered()) << "the close ran in the middle of the start";
    hold.letGo();
    EXPECT_EQ(starting.join(), 0);
    EXPECT_EQ(closing.join(), 0);
    EXPECT_EQ(device->getIOGate(), 2u);
    EXPECT_EQ(device->getOpenCount(), 0u);
    EXPECT_EQ(device->getRoutingResourcesManager()->sessionCount(), 0u);

    kalsim::user::File fresh;
    ASSERT_EQ(fresh.open(kStartRaceInstrument), 0);
    uint32_t freshClient = 0;
    EXPECT_EQ(reserveTheDac(fresh, "fresh session", freshClient), 0);
    // The stale client's ID names nothing now, or the fresh client that took it over.
    char text[32] = {};
    ops::reservation_findReservationClientIDDescriptor::Response described;
    const int32_t looked = send<ops::reservation_findReservationClientIDDescriptor>(
        fresh, {staleClient, reinterpret_cast<uint64_t>(text), sizeof text - 1, 0}, described);
    EXPECT_TRUE(looked != 0 || std::strcmp(text, "stale session") != 0) << "the stale client outlived its session";
    EXPECT_EQ(route(fresh), 0);
    fresh.close();
  }
}

// The other order: the stale session's close holds the ioctl mutex (held right after it took it)
// when the start begins. The start waits for the mutex before it maps or builds anything, and an
// open meanwhile is refused at the closed gate; once the close has given everything back the start
// runs to its end and a fresh session routes the same edges.
TEST_F(StartRaceTest, AStartWaitsForAStaleSessionsCloseInProgress) {
  ASSERT_EQ(add(), 0);
  auto stale = std::make_unique<kalsim::user::File>();
  ASSERT_EQ(stale->open(kStartRaceInstrument), 0);
  uint32_t staleClient = 0;
  ASSERT_EQ(reserveTheDac(*stale, "stale session", staleClient), 0);
  ASSERT_EQ(route(*stale), 0);
  ASSERT_TRUE(transition(kStartRaceQuiesced));
  ASSERT_TRUE(transition(kStartRaceStopped));

  device->getIoctlMutex().acquire();
  qxtest::OnThread closing([&] {
    stale->close();
    return 0;
  });
  const bool waited = closing.waitsForMutex();
  if (waited) kalsim::threads::stopAfterMutexWait(closing.handle());
  device->getIoctlMutex().release();
  ASSERT_TRUE(waited);
  ASSERT_TRUE(kalsim::threads::waitUntilStoppedAfterMutexWait(closing.handle()));

  qxtest::OnThread starting([&] { return transition(kStartRaceRunning) ? 0 : -1; });
  EXPECT_TRUE(starting.waitsForMutex());
  EXPECT_FALSE(starting.hasAnswered()) << "the start ran while a session's close held the ioctl mutex";
  EXPECT_EQ(device->getRegisterMapCollection(), nullptr);
  kalsim::user::File early;
  EXPECT_NE(early.open(kStartRaceInstrument), 0);
  kalsim::threads::letGoAfterMutexWait(closing.handle());
  EXPECT_EQ(closing.join(), 0);
  EXPECT_EQ(starting.join(), 0);
  EXPECT_EQ(device->getIOGate(), 2u);
  EXPECT_EQ(device->getOpenCount(), 0u);
  EXPECT_EQ(device->getRoutingResourcesManager()->sessionCount(), 0u);
  kalsim::user::File fresh;
  ASSERT_EQ(fresh.open(kStartRaceInstrument), 0);
  uint32_t freshClient = 0;
  EXPECT_EQ(reserveTheDac(fresh, "fresh session", freshClient), 0);
  EXPECT_EQ(route(fresh), 0);
}

} // namespace
