// Routing sessions and their manager: requests through caller buffers, route ownership and the
// per-session quota, detaching and demotion with its notification.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "platform/status/status_codes.h"
#include "routing_fixture.h"
#include "routing_reservation/routing/routing_codes.h"
#include "routing_reservation/routing/routing_session.h"

namespace {

using namespace rtest;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tUserBuffer;
using qxark::APALUserBufferWrapper;
using qxark::RoutingSession;
namespace codes = nQX9713K000::nQXAPAL000;

// Opens routing sessions on a small artificial topography and checks each request from three
// sides: the status and counts handed back, the session's own list of route IDs, and the route
// database held by the shared resources. The manager links the two, since sessions reach the
// resources through it and lose them through it. The fixture therefore builds the manager, then
// the resources, links them, and only then opens sessions; teardown runs from the sessions
// inwards. Injected failures are armed just before the request they are meant to hit.
constexpr int64_t kDetached = qxark::kStatusNoRoutingResources;

// Terminal 1 drives destinations 3 to 66 (registers 100 + ID); terminal 2 drives 3 as well.
std::vector<EdgeSpec> fanOut() {
  std::vector<EdgeSpec> edges;
  // These are 64 destinations, so 64 requests for all of them give 64 * 64 = 4096 routes, which is
  // exactly the quota.
  for (uint32_t id = 3; id <= 66; ++id) edges.push_back({1, id, 0, 100 + id, 0, false, true});
  // Both edges into terminal 3 use register 103 but write different values, 0 from terminal 1 and
  // 1 from terminal 2. Routes from the two sources therefore conflict, and a programmed route from
  // 2 can be seen in the register.
  edges.push_back({2, 3, 1, 103, 1});
  return edges;
}
const SmallTopography& fanOutTopography() {
  // Built once and kept for the whole run, so the info handed to each test's resources stays valid
  // through teardown.
  static const SmallTopography instance(std::vector<TerminalSpec>(66), fanOut(), {}, "fanOut");
  return instance;
}

// A caller's memory and the wrapper the request layer builds over it.
template <typename T>
struct Buffer {
  explicit Buffer(std::vector<T> initial) : data(std::move(initial)) { rebind(); }
  explicit Buffer(size_t count) : data(count) { rebind(); }
  void rebind() {
    // The descriptor keeps the address as a plain number and the size in bytes, so it does not
    // follow the vector. Growing or replacing data needs another rebind() before the next request.
    user.emplace(tEventDescriptor(), reinterpret_cast<uint64_t>(data.data()), data.size() * sizeof(T));
    // The wrapper is built over the address of user inside this same object, so a Buffer has to
    // stay where it was constructed.
    wrapper.emplace(&*user);
  }
  APALUserBufferWrapper& operator*() { return *wrapper; }
  // Members are destroyed in reverse order: the wrapper goes first, then the descriptor, and the
  // memory they refer to last.
  std::vector<T> data;
  std::optional<tUserBuffer> user;
  std::optional<APALUserBufferWrapper> wrapper;
};

class SessionTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    qxtest::PlatformTest::SetUp();
    tStatus status;
    manager.emplace(status);
    resources.emplace(fanOutTopography().info(), &programmer, status);
    manager->setRoutingResources(&*resources);
    ASSERT_TRUE(status.isClean());
  }
  void TearDown() override {
    // Closing a session destroys its routes and takes it off the manager's count, so both the
    // manager and the resources must still exist here.
    sessions.clear();
    manager.reset();
    resources.reset();
    qxtest::PlatformTest::TearDown();
  }
  RoutingSession& open() {
    tStatus status;
    // The vector holds pointers, so a reference returned earlier stays good when later sessions
    // make the vector grow. It ends when a test erases that entry.
    sessions.push_back(driverObject<RoutingSession>(status, &*manager, status));
    EXPECT_TRUE(status.isClean());
    return *sessions.back();
  }
  // Two sessions holding a route each, the first told through a notifier on port.
  std::pair<RoutingSession*, RoutingSession*> twoRoutedSessions(uint32_t port) {
    RoutingSession& told = open();
    RoutingSession& silent = open();
    tStatus status;
    told.initializeNotifier({77, port}, status);
    // ASSERT macros cannot be used in a function that returns a value, so callers test
    // HasFailure() before they go on with the pair.
    EXPECT_TRUE(status.isClean());
    calculate(told, {seed(1)}, {3}, 1);
    calculate(silent, {seed(1)}, {4}, 1);
    EXPECT_EQ(resources->getDatabase().size(), 2u);
    return {&told, &silent};
  }
  // The event a session's notifier gets when its routes are taken away: no route IDs.
  static void expectRoutesTakenEvent(uint32_t port) {
    const auto message = kalsim::user::receive(port);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->kind, codes::tIONotifier::kKindEvent);
    uint32_t length = 1;
    // Starting from 1 means that the 0 expected below can only have come from the message.
    std::memcpy(&length, message->bytes.data() + 8, 4);
    EXPECT_EQ(length, 0u);
  }
  // A calculation through caller buffers; the possibilities the caller received.
  struct Result {
    uint32_t result;
    int64_t code;
    uint32_t count;
    std::vector<qxark::RoutePossibilityBase> possibilities;
  };
  Result calculate(RoutingSession& session, std::vector<qxark::RouteCalculationSeedBase> seeds, std::vector<uint32_t> targets,
                   uint32_t room) {
    Buffer<qxark::RouteCalculationSeedBase> seedBuffer(seeds);
    Buffer<uint32_t> targetBuffer(targets);
    Buffer<qxark::RoutePossibilityBase> out(room);
    // Goes in as the room available and comes back as the number of routes found, which can be
    // larger than the room.
    uint32_t count = room;
    tStatus status;
    // The 9 is kept with the routes and comes back as the owner in the conflicts reported against
    // them.
    const uint32_t result = session.calculateRoute(9, *seedBuffer, static_cast<uint32_t>(seeds.size()), *targetBuffer,
                                                   static_cast<uint32_t>(targets.size()), 0, *out, count, status);
    // Keeps only entries the buffer can really hold: with room 1 and count 2 one entry is left,
    // not two.
    out.data.resize(std::min<size_t>(count, room));
    return Result{result, status.getCode(), count, out.data};
  }
  std::vector<uint32_t> owned(const RoutingSession& session) {
    return std::vector<uint32_t>(session.getRouteIDs().begin(), session.getRouteIDs().end());
  }

  RecordingProgrammer programmer;
  std::optional<qxark::RoutingResourcesManager> manager;
  std::optional<TestResources> resources;
  std::vector<std::unique_ptr<RoutingSession>> sessions;
};

TEST_F(SessionTest, CalculationsReportAndOwnTheirRoutes) {
  RoutingSession& session = open();
  EXPECT_EQ(session.queryVersion(), 1u);
  Result result = calculate(session, {seed(1)}, {3, 4}, 4);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.result, 0u);
  ASSERT_EQ(result.count, 2u);
  EXPECT_EQ(result.possibilities[0].destinationTerminalID, 3u);
  EXPECT_EQ(result.possibilities[1].destinationTerminalID, 4u);
  // A fresh database numbers its routes from 1, so these IDs hold only as long as this is the
  // first calculation of the test.
  EXPECT_EQ(owned(session), (std::vector<uint32_t>{1, 2}));
  // Nothing reachable: result 1, nothing owned.
  result = calculate(session, {seed(3)}, {4}, 4);
  // Terminal 3 has no outgoing edges in this topography, so the search from it cannot get to 4.
  EXPECT_EQ(result.result, 1u);
  EXPECT_EQ(result.count, 0u);
  // These are still the two routes of the first request; a search without a result neither adds to
  // the list nor clears it.
  EXPECT_EQ(owned(session).size(), 2u);
}

TEST_F(SessionTest, RoutesTheCallerWasNotToldAboutAreDestroyed) {
  RoutingSession& session = open();
  // No room for the two routes found: the count tells what is needed, no route stays.
  Result result = calculate(session, {seed(1)}, {3, 4}, 1);
  EXPECT_EQ(result.code, codes::kStatusBufferTooSmall);
  EXPECT_EQ(result.count, 2u);
  // A route whose ID never reached the caller could not be destroyed by it, so both the database
  // and the session's list must be empty again.
  EXPECT_EQ(resources->getDatabase().size(), 0u);
  EXPECT_TRUE(owned(session).empty());
  // The possibilities cannot be copied out.
  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
  // The room is now sufficient, so only the failing copy can spoil the request, after both routes
  // have been found.
  result = calculate(session, {seed(1)}, {3, 4}, 2);
  EXPECT_NE(result.code, 0);
  EXPECT_EQ(resources->getDatabase().size(), 0u);
  EXPECT_TRUE(owned(session).empty());
  // The seeds cannot be read: nothing happens.
  kalsim::faults::failNth(kalsim::FaultPoint::CopyFromCaller, 1);
  // Seventeen seeds are one more than a request handles without allocating, so the failed read
  // happens on the path with an allocated array.
  result = calculate(session, std::vector<qxark::RouteCalculationSeedBase>(17, seed(1)), {3}, 2);
  EXPECT_NE(result.code, 0);
  EXPECT_EQ(resources->getDatabase().size(), 0u);
}

TEST_F(SessionTest, OnlyRequestsAboveSixteenEntriesAllocateTheirArrays) {
  const auto allocations = [&](uint32_t seeds, uint32_t targets) {
    RoutingSession& session = open();
    // Read after open(), so what the session allocates for itself is not counted. A new session
    // each time also makes its route list start out empty in every measurement.
    const uint64_t before = kalsim::faults::calls(kalsim::FaultPoint::Allocation);
    const Result result = calculate(session, std::vector<qxark::RouteCalculationSeedBase>(seeds, seed(1)),
                                    std::vector<uint32_t>(targets, 3), 2);
    // Repeated seeds and targets collapse to one route, so the size of the request changes while
    // the work of storing its result does not.
    EXPECT_EQ(result.count, 1u);
    const uint64_t used = kalsim::faults::calls(kalsim::FaultPoint::Allocation) - before;
    // Brings the database back to its former size, so the next measurement does not pay for growth
    // caused by this one.
    session.destroyRoute(result.possibilities.at(0).routeID);
    return used;
  };
  allocations(16, 16); // the route database's first growth
  const uint64_t fixed = allocations(16, 16);
  EXPECT_EQ(allocations(17, 16), fixed + 1);
  EXPECT_EQ(allocations(16, 17), fixed + 1);
  EXPECT_EQ(allocations(17, 17), fixed + 2);
  // Counts above 1024 are refused before anything is allocated.
  RoutingSession& session = open();
  const uint64_t before = kalsim::faults::calls(kalsim::FaultPoint::Allocation);
  Buffer<qxark::RouteCalculationSeedBase> seeds(1);
  Buffer<uint32_t> targets(1);
  Buffer<qxark::RoutePossibilityBase> out(1);
  uint32_t count = 1;
  tStatus status;
  // The buffers hold one entry each. For an even entry size, 0x80000000 entries come to 0 bytes in
  // 32-bit arithmetic, so the count has to be refused by itself and not by its product.
  session.calculateRoute(9, *seeds, 0x80000000u, *targets, 1, 0, *out, count, status);
  EXPECT_EQ(status.getCode(), codes::kStatusInvalidParameter);
  EXPECT_EQ(kalsim::faults::calls(kalsim::FaultPoint::Allocation), before);
}

TEST_F(SessionTest, ForeignRoutesAreRefusedOrIgnored) {
  RoutingSession& mine = open();
  RoutingSession& theirs = open();
  const uint32_t route = calculate(theirs, {seed(1)}, {3}, 1).possibilities.at(0).routeID;
  Buffer<qxark::RouteConflict> conflicts(2);
  Buffer<uint32_t> path(4);
  uint32_t count = 2;
  tStatus reserve, program, pathStatus;
  mine.reserveRoute(route, *conflicts, count, reserve);
  mine.programRoute(route, program);
  // The count is both input and output, so it is set again to the room of the path buffer before
  // the next call.
  count = 4;
  mine.getRouteTerminalPath(route, *path, count, pathStatus);
  EXPECT_EQ(reserve.getCode(), codes::kStatusInvalidParameter);
  EXPECT_EQ(program.getCode(), codes::kStatusInvalidParameter);
  EXPECT_EQ(pathStatus.getCode(), codes::kStatusInvalidParameter);
  mine.destroyRoute(route);
  mine.unreserveRoute(route);
  mine.unprogramRoute(route);
  mine.destroyRoute(12345);
  // The three calls above take no status, so the unchanged state of the route is the evidence that
  // they did nothing. The ID 12345 belongs to no session at all.
  EXPECT_EQ(resources->getRouteState(route), qxark::kRouteCalculated);
  // Terminal resets are open to every session.
  tStatus reset;
  mine.resetTerminal(3, qxark::kResetFirstIncoming, reset);
  EXPECT_TRUE(reset.isClean());
  // The owner's path: exactly the room it needs, or the count it needs with -52019.
  count = 1;
  tStatus shortPath;
  theirs.getRouteTerminalPath(route, *path, count, shortPath);
  EXPECT_EQ(shortPath.getCode(), codes::kStatusBufferTooSmall);
  EXPECT_EQ(count, 2u);
  tStatus fullPath;
  // Passes on the count of 2 left by the refused call, which shows that the reported need is also
  // enough.
  theirs.getRouteTerminalPath(route, *path, count, fullPath);
  EXPECT_TRUE(fullPath.isClean());
  EXPECT_EQ(std::vector<uint32_t>(path.data.begin(), path.data.begin() + 2), (std::vector<uint32_t>{1, 3}));
  // The owner destroys it; the ID leaves the list.
  theirs.destroyRoute(route);
  // State 0 means here that the database no longer knows the ID.
  EXPECT_EQ(resources->getRouteState(route), 0u);
  EXPECT_TRUE(owned(theirs).empty());
}

TEST_F(SessionTest, AReservationConflictWithFiveRoutesAndRoomForTwo) {
  RoutingSession& holder = open();
  RoutingSession& other = open();
  const uint32_t wanted = calculate(other, {seed(2)}, {3}, 1).possibilities.at(0).routeID;
  std::vector<uint32_t> held;
  // Equal requests are not merged: each one yields a route with an ID of its own over the same
  // path from 1 to 3.
  for (int i = 0; i < 5; ++i) held.push_back(calculate(holder, {seed(1)}, {3}, 1).possibilities.at(0).routeID);
  for (uint32_t route : held) {
    Buffer<qxark::RouteConflict> none(1);
    uint32_t count = 1;
    tStatus status;
    holder.reserveRoute(route, *none, count, status);
    ASSERT_TRUE(status.isClean());
    // All five want the same value in register 103, so they can be reserved together without a
    // conflict.
    EXPECT_EQ(count, 0u);
  }
  Buffer<qxark::RouteConflict> conflicts(2);
  uint32_t count = 2;
  tStatus status;
  other.reserveRoute(wanted, *conflicts, count, status);
  EXPECT_EQ(status.getCode(), qxark::kStatusReservationConflict);
  // Five routes stand in the way, but the count stops at the room given. This differs from
  // calculateRoute, whose count tells the full need.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(conflicts.data[0].routeID, held[0]);
  EXPECT_EQ(conflicts.data[1].routeID, held[1]);
  EXPECT_EQ(conflicts.data[0].owner, 9u);
  // When the list cannot be copied out, the count says so.
  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
  count = 2;
  tStatus again;
  other.reserveRoute(wanted, *conflicts, count, again);
  EXPECT_EQ(again.getCode(), qxark::kStatusReservationConflict);
  // The conflict remains the reported status, and the count of 0 keeps the caller from reading
  // entries that were never filled.
  EXPECT_EQ(count, 0u);
}

TEST_F(SessionTest, TheTopographyNameNeedsRoomForItsTerminator) {
  RoutingSession& session = open();
  // "fanOut" has 6 characters.
  Buffer<char> tight(6), enough(7);
  tStatus refused, written;
  session.getTopographyName(*tight, refused);
  EXPECT_EQ(refused.getCode(), codes::kStatusBufferTooSmall);
  // A refused request writes nothing, not even the part of the name that would fit.
  EXPECT_EQ(tight.data, std::vector<char>(6, 0));
  session.getTopographyName(*enough, written);
  EXPECT_TRUE(written.isClean());
  EXPECT_STREQ(enough.data.data(), "fanOut");
}

TEST_F(SessionTest, ASessionHoldsAtMostItsQuotaOfRoutes) {
  RoutingSession& session = open();
  std::vector<uint32_t> all;
  for (uint32_t id = 3; id <= 66; ++id) all.push_back(id);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(calculate(session, {seed(1)}, all, 64).count, 64u);
  EXPECT_EQ(owned(session).size(), 4096u);
  // The list never grew past the quota, whatever room the caller claimed.
  EXPECT_LE(session.getRouteIDs().capacity(), 4096u);
  const uint64_t stored = resources->getDatabase().size();
  // One more route would be number 4097. The room of 1000 is only a claim by the caller and must
  // not enlarge the list either.
  const Result refused = calculate(session, {seed(1)}, {3}, 1000);
  EXPECT_EQ(refused.code, codes::kStatusMemoryFull);
  EXPECT_EQ(resources->getDatabase().size(), stored);
  tStatus status;
  // Reset routes count against the same quota, and a return value of 0 stands for no route.
  EXPECT_EQ(session.calculateResetTerminal(9, 3, qxark::kResetFirstIncoming, status), 0u);
  EXPECT_EQ(status.getCode(), codes::kStatusMemoryFull);
  EXPECT_EQ(resources->getDatabase().size(), stored);
  EXPECT_LE(session.getRouteIDs().capacity(), 4096u);
  // One route less, one reset route more.
  session.destroyRoute(owned(session).back());
  tStatus reset;
  EXPECT_NE(session.calculateResetTerminal(9, 3, qxark::kResetFirstIncoming, reset), 0u);
  EXPECT_TRUE(reset.isClean());
}

TEST_F(SessionTest, ClearingTheManagerDemotesSessionsForGood) {
  const uint32_t port = kalsim::user::openPort();
  auto [toldSession, silentSession] = twoRoutedSessions(port);
  ASSERT_FALSE(HasFailure());
  RoutingSession& told = *toldSession;
  RoutingSession& silent = *silentSession;

  manager->clearRoutingResources();
  EXPECT_EQ(resources->getDatabase().size(), 0u);
  // Clearing also drops the sessions from the manager, which is why the resources set again below
  // cannot reach them.
  EXPECT_EQ(manager->sessionCount(), 0u);
  expectRoutesTakenEvent(port);
  // Exactly one event is sent for the loss, and the session without a notifier loses its route
  // silently.
  EXPECT_EQ(kalsim::user::pending(port), 0u);

  // New resources do not reach demoted sessions.
  manager->setRoutingResources(&*resources);
  for (RoutingSession* session : {&told, &silent}) {
    EXPECT_EQ(calculate(*session, {seed(1)}, {3}, 1).code, kDetached);
    Buffer<qxark::RouteConflict> conflicts(1);
    Buffer<uint32_t> path(2);
    Buffer<char> name(32);
    uint32_t count = 1;
    tStatus reserve, program, reset, resetRoute, pathStatus, nameStatus;
    session->reserveRoute(1, *conflicts, count, reserve);
    session->programRoute(1, program);
    session->resetTerminal(3, 0, reset);
    EXPECT_EQ(session->calculateResetTerminal(9, 3, 0, resetRoute), 0u);
    session->getRouteTerminalPath(1, *path, count, pathStatus);
    session->getTopographyName(*name, nameStatus);
    for (const tStatus* s : {&reserve, &program, &reset, &resetRoute, &pathStatus, &nameStatus})
      EXPECT_EQ(s->getCode(), kDetached);
  }
  // A session opened now gets them.
  RoutingSession& fresh = open();
  // The manager itself keeps working after a clear; only the sessions that were open at that
  // moment are cut off.
  EXPECT_EQ(calculate(fresh, {seed(1)}, {3}, 1).code, 0);
  // Closing a session sends its notifier's final message.
  sessions.erase(sessions.begin());
  const auto final = kalsim::user::receive(port);
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->kind, codes::tIONotifier::kKindFinal);
  kalsim::user::closePort(port);
}

// Detaching keeps the sessions registered: they lose their routes and are told, and the next
// resources reach them again.
TEST_F(SessionTest, DetachedSessionsGetTheNextResources) {
  const uint32_t port = kalsim::user::openPort();
  auto [toldSession, silentSession] = twoRoutedSessions(port);
  ASSERT_FALSE(HasFailure());
  RoutingSession& told = *toldSession;
  RoutingSession& silent = *silentSession;

  manager->detachSessions();
  EXPECT_EQ(resources->getDatabase().size(), 0u);
  EXPECT_EQ(manager->getRoutingResources(), nullptr);
  // In contrast to clearRoutingResources(), both sessions are still counted, so setting resources
  // again is enough to revive them.
  EXPECT_EQ(manager->sessionCount(), 2u);
  expectRoutesTakenEvent(port);
  for (RoutingSession* session : {&told, &silent}) {
    EXPECT_TRUE(session->getRouteIDs().empty());
    EXPECT_EQ(calculate(*session, {seed(1)}, {3}, 1).code, kDetached);
  }

  manager->setRoutingResources(&*resources);
  for (RoutingSession* session : {&told, &silent}) EXPECT_EQ(calculate(*session, {seed(1)}, {3}, 1).code, 0);
  EXPECT_EQ(resources->getDatabase().size(), 2u);
  // Closing a session destroys its routes once; one closed while detached has none left.
  sessions.erase(sessions.begin());
  EXPECT_EQ(resources->getDatabase().size(), 1u);
  EXPECT_EQ(manager->sessionCount(), 1u);
  // The remaining session loses its route here, so closing it next has to cope with an empty list
  // and with a manager that has no resources.
  manager->detachSessions();
  sessions.clear();
  EXPECT_EQ(manager->sessionCount(), 0u);
  EXPECT_EQ(resources->getDatabase().size(), 0u);
  kalsim::user::closePort(port);
}

TEST_F(SessionTest, ClosingASessionDestroysItsRoutes) {
  RoutingSession& session = open();
  const uint32_t route = calculate(session, {seed(2)}, {3}, 1).possibilities.at(0).routeID;
  Buffer<qxark::RouteConflict> conflicts(1);
  uint32_t count = 1;
  tStatus status;
  session.reserveRoute(route, *conflicts, count, status);
  // Both calls share one status, so the assertion below catches a failure of either.
  session.programRoute(route, status);
  ASSERT_TRUE(status.isClean());
  EXPECT_EQ(programmer.registers[103], 1u);
  sessions.clear();
  EXPECT_EQ(resources->getDatabase().size(), 0u);
  // Back to 0, the value of terminal 1's edge into 3: closing also undoes the programming, beyond
  // deleting the route's record.
  EXPECT_EQ(programmer.registers[103], 0u);
  EXPECT_EQ(manager->sessionCount(), 0u);
}

TEST_F(SessionTest, ASessionWithoutItsLockDoesNothing) {
  kalsim::faults::failNth(kalsim::FaultPoint::MutexCreation, 1);
  tStatus status;
  // Constructed directly because open() expects a clean status. The armed failure hits the next
  // mutex to be created, which is the session's lock.
  RoutingSession session(&*manager, status);
  EXPECT_EQ(status.getCode(), codes::kStatusMemoryFull);
  EXPECT_FALSE(session.isConstructed());
  EXPECT_EQ(manager->sessionCount(), 0u);
  tStatus request;
  EXPECT_EQ(session.calculateResetTerminal(9, 3, 0, request), 0u);
  // The request leaves the status untouched, so only the 0 returned and isConstructed() show that
  // nothing was done.
  EXPECT_TRUE(request.isClean());
}

} // namespace
