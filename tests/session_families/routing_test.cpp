// The routing family as requests: its readiness on the device, and the route life cycle over the
// reference FPGA's topography held by the stand-in device's routing-resources manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kalsim/kalsim.h"
#include "routing_reservation/routing/reference_fpga.h"
#include "session_families/device_rig.h"
#include "session_families/engine_device.h"

namespace {

namespace ops = nQX9713K000::nRequests;

constexpr int32_t kNullAddress = -1074098093;

// A route programmer that takes every write.
class TakingProgrammer : public qxark::RouteProgrammerInterface {
public:
  void begin(nQXAPALS100::tStatus&) override {}
  void write(uint32_t, uint32_t, uint32_t, nQXAPALS100::tStatus&) override { ++writes; }
  void commit(nQXAPALS100::tStatus&) override {}
  int writes = 0;
};

struct Seed {
  uint32_t terminal;
  uint32_t cost;
  uint8_t inverted;
  uint8_t padding[3];
};
static_assert(sizeof(Seed) == 12);

class RoutingOnTheDevice : public qxtest::SessionDeviceTest {};

TEST_F(RoutingOnTheDevice, TheVersionNeedsTheBasecardAndTheRoutesATopography) {
  kalsim::user::File file;
  ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  ops::routing_queryVersion::Response version;
  EXPECT_EQ(send<ops::routing_queryVersion>(file, {0}, version), 0);
  EXPECT_EQ(version.version, 1u);
  // The loaded FPGA's topography.
  char name[64] = {};
  EXPECT_EQ(send<ops::routing_getTopographyName>(file, {qxtest::callerAddress(name), sizeof name, 0}), 0);
  EXPECT_STREQ(name, "topWqtReferenceFpga");
  file.close();
}

class RoutingBeforeTheBasecard : public qxtest::VirtualTimeTest {};

TEST_F(RoutingBeforeTheBasecard, TheVersionIsZeroWithTheGuardsError) {
  kalsim::ModuleShell shell;
  ASSERT_EQ(shell.load(), 0);
  // A basecard strap that disagrees with the capability record fails the basecard stage.
  board::BoardConfig config;
  config.start.basecardStrap = 5;
  board::Board board{config};
  kalsim::pci::Function* function = board.pci().attach();
  ASSERT_EQ(kalsim::bus::insertPciFunction(function), 0);
  kalsim::user::File file;
  ASSERT_EQ(file.open("qx9713k_qx9713k"), 0);
  ops::routing_queryVersion::Request request{0};
  ops::routing_queryVersion::Response response;
  ASSERT_EQ(file.request(ops::routing_queryVersion::kCode, &request, 4, &response, 8), 0);
  EXPECT_NE(response.status, 0);
  EXPECT_EQ(response.version, 0u);
  file.close();
  kalsim::bus::removePciFunction(function);
  board.pci().detach();
  shell.unload();
}

class RoutingRequests : public sftest::EngineRequestTest {
protected:
  void SetUp() override {
    EngineRequestTest::SetUp();
    nQXAPALS100::tStatus status;
    resources = new topWqtReferenceFpga::RoutingResources(&programmer, status);
    ASSERT_EQ(status.getCode(), 0);
    device->routing.setRoutingResources(resources);
  }
  void TearDown() override {
    stopDevice();
    delete static_cast<qxark::RoutingResourcesInterface*>(resources);
    EngineRequestTest::TearDown();
  }

  struct Calculated {
    int32_t status;
    uint32_t result;
    uint32_t count;
    std::vector<qxark::RoutePossibilityBase> routes;
  };
  Calculated calculate(uint32_t from, std::vector<uint32_t> targets, uint32_t capacity,
                       nQX9713K000::tDeviceRfVyrSession* by = nullptr) {
    const Seed seeds[] = {{from, 0, 0, {}}};
    Calculated out;
    out.routes.assign(capacity + 1, qxark::RoutePossibilityBase{});
    const auto sent = send<ops::routing_calculateRoute>(
        {0, reinterpret_cast<uint64_t>(seeds), 1, reinterpret_cast<uint64_t>(targets.data()),
         static_cast<uint32_t>(targets.size()), 0, reinterpret_cast<uint64_t>(out.routes.data()), capacity, 0},
        by);
    out.status = sent.status;
    out.result = sent.response.result;
    out.count = sent.response.routeCount;
    out.routes.resize(capacity);
    return out;
  }
  uint32_t reserve(uint32_t route, nQX9713K000::tDeviceRfVyrSession* by = nullptr) {
    qxark::RouteConflict conflicts[4] = {};
    return static_cast<uint32_t>(
        status<ops::routing_reserveRoute>({route, reinterpret_cast<uint64_t>(conflicts), 4, 0}, by));
  }

  TakingProgrammer programmer;
  topWqtReferenceFpga::RoutingResources* resources = nullptr;
};

TEST_F(RoutingRequests, ARouteIsCalculatedToTheCallersRecords) {
  const Calculated found = calculate(1, {2}, 2);
  ASSERT_EQ(found.status, 0);
  EXPECT_EQ(found.result, 0u);
  ASSERT_EQ(found.count, 1u);
  EXPECT_EQ(found.routes[0].destinationTerminalID, 49u);
  EXPECT_EQ(found.routes[0].cost, 0u);
  EXPECT_EQ(found.routes[0].seedIndex, 0u);
  EXPECT_NE(found.routes[0].routeID, 0u);
  EXPECT_EQ(session->routingSession.getRouteIDs().size(), 1u);

  // Its terminals, first to last.
  uint32_t path[8] = {};
  const auto terminals = send<ops::routing_getRouteTerminalPath>(
      {found.routes[0].routeID, reinterpret_cast<uint64_t>(path), 8, 0});
  EXPECT_EQ(terminals.status, 0);
  ASSERT_GE(terminals.response.count, 2u);
  EXPECT_EQ(path[0], 1u);
  EXPECT_EQ(path[terminals.response.count - 1], 49u);
}

TEST_F(RoutingRequests, ZeroAddressesAndShortArrays) {
  const uint32_t target = 49;
  const Seed seed{1, 0, 0, {}};
  qxark::RoutePossibilityBase route{};
  const auto noRoutes = send<ops::routing_calculateRoute>(
      {0, reinterpret_cast<uint64_t>(&seed), 1, reinterpret_cast<uint64_t>(&target), 1, 0, 0, 1, 0});
  EXPECT_EQ(noRoutes.status, kNullAddress);
  EXPECT_EQ(noRoutes.response.result, 0u);
  EXPECT_EQ(status<ops::routing_calculateRoute>(
                {0, 0, 1, reinterpret_cast<uint64_t>(&target), 1, 0, reinterpret_cast<uint64_t>(&route), 1, 0}),
            kNullAddress);
  EXPECT_EQ(status<ops::routing_reserveRoute>({1, 0, 4, 0}), kNullAddress);
  EXPECT_EQ(status<ops::routing_getRouteTerminalPath>({1, 0, 4, 0}), kNullAddress);
  EXPECT_EQ(status<ops::routing_getTopographyName>({0, 64, 0}), kNullAddress);
  EXPECT_EQ(session->routingSession.getRouteIDs().size(), 0u);

  // Capacity 0 with one route found: the number needed, and no route kept.
  const Calculated none = calculate(1, {49}, 0);
  EXPECT_EQ(none.status, -52019);
  EXPECT_EQ(none.count, 1u);
  EXPECT_EQ(session->routingSession.getRouteIDs().size(), 0u);

  // The name: exactly its length leaves no room for its zero.
  const std::string expected = "topWqtReferenceFpga";
  struct Case {
    uint32_t size;
    int32_t status;
    std::string written;
  };
  const Case cases[] = {
      {static_cast<uint32_t>(expected.size()), -52019, std::string(24, '~')},
      {static_cast<uint32_t>(expected.size() + 1), 0, expected + std::string(1, '\0') + std::string(4, '~')},
  };
  for (const Case& c : cases) {
    std::string buffer(24, '~');
    EXPECT_EQ(status<ops::routing_getTopographyName>({reinterpret_cast<uint64_t>(buffer.data()), c.size, 0}),
              c.status);
    EXPECT_EQ(buffer, c.written);
  }
  EXPECT_EQ(status<ops::routing_resetTerminal>({100000, 0, 0}), -52005);
}

TEST_F(RoutingRequests, OnlyTheOwningSessionActsOnARoute) {
  nQX9713K000::tDeviceRfVyrSession* other = open();
  ASSERT_NE(other, nullptr);
  const Calculated theirs = calculate(1, {49}, 1, other);
  ASSERT_EQ(theirs.status, 0);
  const uint32_t route = theirs.routes[0].routeID;

  // Destroying a route this session does not own is ignored; reserving it is refused.
  EXPECT_EQ(status<ops::routing_destroyRoute>({route, 0}), 0);
  EXPECT_EQ(reserve(route), static_cast<uint32_t>(-52005));
  EXPECT_EQ(reserve(route, other), 0u);
  EXPECT_EQ(status<ops::routing_programRoute>({route, 0}, other), 0);
  EXPECT_GT(programmer.writes, 0);

  // Unreserving a programmed route unprograms and unreserves it: it can be reserved again.
  EXPECT_EQ(status<ops::routing_unreserveRoute>({route, 0}, other), 0);
  EXPECT_EQ(status<ops::routing_programRoute>({route, 0}, other) != 0, true);
  EXPECT_EQ(reserve(route, other), 0u);
  EXPECT_EQ(status<ops::routing_destroyRoute>({route, 0}, other), 0);
  EXPECT_EQ(other->routingSession.getRouteIDs().size(), 0u);
}

// A reservation whose answer cannot reach its caller is given up: the route is only calculated, so
// it cannot be programmed, and the retry reserves it.
TEST_F(RoutingRequests, AReservationWhoseAnswerIsLostLeavesTheRouteCalculated) {
  const Calculated found = calculate(1, {49}, 1);
  ASSERT_EQ(found.status, 0);
  const uint32_t route = found.routes[0].routeID;
  qxark::RouteConflict conflicts[4] = {};
  ops::routing_reserveRoute::Request request{route, reinterpret_cast<uint64_t>(conflicts), 4, 0};
  ops::routing_reserveRoute::Response response{};
  nQXAPALS100::tStatus callStatus;
  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
  device->instrument.decodeIOControl(nQX9713K000::nQXAPAL000::tEventDescriptor(session),
                                     ops::routing_reserveRoute::kCode, reinterpret_cast<uint64_t>(&request),
                                     ops::routing_reserveRoute::kRequestSize, reinterpret_cast<uint64_t>(&response),
                                     ops::routing_reserveRoute::kResponseSize, callStatus);
  kalsim::faults::clearAll();
  EXPECT_TRUE(callStatus.isFatal());
  EXPECT_NE(status<ops::routing_programRoute>({route, 0}), 0);
  EXPECT_EQ(programmer.writes, 0);
  EXPECT_EQ(reserve(route), 0u) << "the retry";
  EXPECT_EQ(status<ops::routing_programRoute>({route, 0}), 0);
}

// A calculation refused after it found its routes (their records or its answer cannot reach the
// caller) keeps none of them: the session owns only what its caller was told of.
TEST_F(RoutingRequests, ACalculationWhoseAnswerIsLostKeepsNoRoute) {
  const uint32_t target = 49;
  const Seed seed{1, 0, 0, {}};
  struct Way {
    const char* name;
    uint64_t nth; // the copy to the caller that fails
  };
  for (const Way& way : {Way{"records lost", 1}, Way{"answer lost", 2}}) {
    SCOPED_TRACE(way.name);
    qxark::RoutePossibilityBase routes[2] = {};
    ops::routing_calculateRoute::Request request{0, reinterpret_cast<uint64_t>(&seed), 1,
                                                 reinterpret_cast<uint64_t>(&target), 1, 0,
                                                 reinterpret_cast<uint64_t>(routes), 2, 0};
    ops::routing_calculateRoute::Response response{};
    nQXAPALS100::tStatus callStatus;
    kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, way.nth);
    device->instrument.decodeIOControl(nQX9713K000::nQXAPAL000::tEventDescriptor(session),
                                       ops::routing_calculateRoute::kCode, reinterpret_cast<uint64_t>(&request),
                                       ops::routing_calculateRoute::kRequestSize, reinterpret_cast<uint64_t>(&response),
                                       ops::routing_calculateRoute::kResponseSize, callStatus);
    kalsim::faults::clearAll();
    EXPECT_TRUE(callStatus.isFatal() || response.status != 0);
    EXPECT_EQ(session->routingSession.getRouteIDs().size(), 0u);

    // The retry finds the route again, as the only one the session owns.
    const Calculated found = calculate(1, {49}, 1);
    ASSERT_EQ(found.status, 0);
    EXPECT_EQ(session->routingSession.getRouteIDs().size(), 1u);
    EXPECT_EQ(reserve(found.routes[0].routeID), 0u);
    EXPECT_EQ(status<ops::routing_destroyRoute>({found.routes[0].routeID, 0}), 0);
  }
}

// A request that gives a route up (its reservation, its programming, the route itself) and whose
// answer cannot reach its caller gives nothing up: the session's routes and the card are as before,
// and the retry gives it up once. A reset route whose ID was lost is not kept.
TEST_F(RoutingRequests, ARouteRequestWhoseAnswerIsLostLeavesTheRoutesAsTheyWere) {
  const auto lose = [this](auto op, auto request) {
    using Op = decltype(op);
    typename Op::Response response{};
    nQXAPALS100::tStatus callStatus;
    kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
    device->instrument.decodeIOControl(nQX9713K000::nQXAPAL000::tEventDescriptor(session), Op::kCode,
                                       reinterpret_cast<uint64_t>(&request), Op::kRequestSize,
                                       reinterpret_cast<uint64_t>(&response), Op::kResponseSize, callStatus);
    kalsim::faults::clearAll();
    EXPECT_TRUE(callStatus.isFatal());
  };
  const auto owned = [this] { return session->routingSession.getRouteIDs().size(); };

  // Reserved, then an unreserve lost: the route is still reserved, so it programs.
  const uint32_t route = calculate(1, {49}, 1).routes[0].routeID;
  ASSERT_EQ(reserve(route), 0u);
  lose(ops::routing_unreserveRoute{}, ops::routing_unreserveRoute::Request{route, 0});
  EXPECT_EQ(status<ops::routing_programRoute>({route, 0}), 0) << "after a lost unreserve";
  const int programmed = programmer.writes;
  EXPECT_GT(programmed, 0);

  // Programmed, then an unprogram lost: the card is not written.
  lose(ops::routing_unprogramRoute{}, ops::routing_unprogramRoute::Request{route, 0});
  EXPECT_EQ(programmer.writes, programmed) << "after a lost unprogram";
  EXPECT_EQ(status<ops::routing_unprogramRoute>({route, 0}), 0);
  EXPECT_GT(programmer.writes, programmed) << "the retried unprogram";
  EXPECT_EQ(status<ops::routing_unreserveRoute>({route, 0}), 0);
  EXPECT_NE(status<ops::routing_programRoute>({route, 0}), 0) << "after the retried unreserve";

  // A destroy lost: the session still owns the route and reserves it.
  lose(ops::routing_destroyRoute{}, ops::routing_destroyRoute::Request{route, 0});
  EXPECT_EQ(owned(), 1u) << "after a lost destroy";
  EXPECT_EQ(reserve(route), 0u);
  EXPECT_EQ(status<ops::routing_destroyRoute>({route, 0}), 0);
  EXPECT_EQ(owned(), 0u) << "the retried destroy";

  // A reset calculation lost keeps no route; its retry keeps one.
  lose(ops::routing_calculateResetTerminal{}, ops::routing_calculateResetTerminal::Request{0, 49, 0, 0});
  EXPECT_EQ(owned(), 0u) << "after a lost reset calculation";
  const auto reset = send<ops::routing_calculateResetTerminal>({0, 49, 0, 0});
  ASSERT_EQ(reset.status, 0);
  ASSERT_EQ(owned(), 1u) << "the retried reset calculation";
  EXPECT_EQ(session->routingSession.getRouteIDs()[0], reset.response.routeId);
}

} // namespace
