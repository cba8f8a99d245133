// The routing family: the caller's routing session calculates, reserves, programs, unprograms,
// unreserves and destroys routes over the board's routing topography, reads a route's terminals and
// the topography's name and resets terminals. Caller arrays reach the session as buffer wrappers; a
// zero seed, target, route, conflict, path or name address is refused before the session is asked.
// Without routing resources (no topography yet) the session answers -52020.
#pragma once

#include "platform/device/user_buffer.h"
#include "request_interface/operations.h"
#include "request_interface/request_frame.h"
#include "request_interface/session_requests.h"
#include "routing_reservation/routing/routing_session.h"

namespace routingHal {

using nQX9713K000::nSessionRequests::fail;
using nQX9713K000::nSessionRequests::sessionOf;
using nQX9713K000::nSessionRequests::tSessionOf;
using tStatus = nQX9713K000::nQXAPAL000::tStatus;
using tEventDescriptor = nQX9713K000::nQXAPAL000::tEventDescriptor;
using tUserBuffer = nQX9713K000::nQXAPAL000::tUserBuffer;

inline constexpr char kFile[] = "routingHal/RoutingIoctlImpl";
// A caller address of zero.
inline constexpr int64_t kStatusNullAddress = -1074098093;

// Holds when the interface's session type has a routingSession that can be cast to
// qxark::RoutingSessionBase. The bodies below test it with if constexpr, so they also compile for
// an interface whose session lacks that member; there the request ends with kStatusNotSupported.
template <class Interface>
concept tServed = requires(tSessionOf<Interface>& session) {
  static_cast<qxark::RoutingSessionBase&>(session.routingSession);
};

// False, with -1074098093, for a zero address.
inline bool present(uint64_t address, tStatus& status) {
  // The address is only compared with zero, never read. The __LINE__ recorded on a refusal is the
  // one in this function, so it does not tell which of the caller's addresses was zero.
  if (address != 0) return true;
  fail(status, kStatusNullAddress, kFile, __LINE__);
  return false;
}

// The number of routes the caller's session owns.
template <class Interface>
uint64_t routeCount(const tEventDescriptor& descriptor) {
  // An interface without a routing session counts 0 routes, which agrees with dropRoutesAfter
  // doing nothing there.
  if constexpr (tServed<Interface>) {
    return sessionOf<Interface>(descriptor).routingSession.getRouteIDs().size();
  } else {
    return 0;
  }
}

// Destroys the routes the session gained past the first before (new routes are appended last).
template <class Interface>
void dropRoutesAfter(const tEventDescriptor& descriptor, uint64_t before) {
  if constexpr (tServed<Interface>) {
    qxark::RoutingSessionBase& routing = sessionOf<Interface>(descriptor).routingSession;
    // Works from the end, so the routes that were there before keep their places. With before = 3
    // and five routes now, the route at index 4 goes, then the one at index 3, and the loop stops
    // at size 3. When nothing was added the loop does not run.
    while (routing.getRouteIDs().size() > before) {
      const uint64_t count = routing.getRouteIDs().size();
      routing.destroyRoute(routing.getRouteIDs()[count - 1]);
      // A destroyRoute that leaves the list at the same size would be asked for the same last
      // route forever; this ends the loop instead.
      if (routing.getRouteIDs().size() == count) return;
    }
  }
}

// Base of the operations that act in their run. Self is the tOperationBody that derives from it;
// its static serve receives the session already looked up, so each body writes only its own call.
// Self is still incomplete when this base is instantiated, which is why serve is named only inside
// the member template run.
template <class Self, class Op>
struct tSessionOperation {
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface&, const tEventDescriptor& descriptor, const typename Op::Request& request,
                  typename Op::Response& response, tStatus& status) {
    // The session is dereferenced without a null test, so the descriptor must carry a session of
    // the interface's own type.
    if constexpr (tServed<Interface>) {
      Self::serve(sessionOf<Interface>(descriptor).routingSession, descriptor, request, response, status);
    } else {
      fail(status, nQX9713K000::nQXAPAL000::kStatusNotSupported, kFile, __LINE__);
    }
  }
};

// An operation on one route of the session that gives something up (a reservation, a programming,
// the route itself) and cannot fail: it acts only once its answer went back, still inside the
// serialisation, so a caller that never learned of it keeps the route as it was and its retry acts
// once.
template <class Op, void (qxark::RoutingSessionBase::*call)(uint32_t)>
struct tRouteOperation {
  static constexpr bool kWired = true;
  // Only refuses an interface that has no routing session. Otherwise it leaves the status and the
  // route untouched, since the work waits for settle; the route ID is not looked at here.
  template <class Interface>
  static void run(Interface&, const tEventDescriptor&, const typename Op::Request&, typename Op::Response&,
                  tStatus& status) {
    if constexpr (!tServed<Interface>) fail(status, nQX9713K000::nQXAPAL000::kStatusNotSupported, kFile, __LINE__);
  }
  // There is no earlier state to keep: the route is named by the request itself. The value only
  // fills the bool that settle ignores.
  template <class Interface>
  static bool save(Interface&, const tEventDescriptor&) {
    return true;
  }
  template <class Interface>
  static void settle(Interface&, const tEventDescriptor& descriptor, const typename Op::Request& request, bool,
                     nQX9713K000::tOutcome outcome) {
    if constexpr (tServed<Interface>) {
      // Any outcome but kAnswered leaves the route alone. This is the reverse of the calculations
      // and the reservation, which act in run and undo in settle on kUnanswered.
      if (outcome != nQX9713K000::tOutcome::kAnswered) return;
      (sessionOf<Interface>(descriptor).routingSession.*call)(request.routeId);
    }
  }
};

} // namespace routingHal

namespace nQX9713K000 {

template <>
struct tOperationBody<nRequests::routing_queryVersion>
    : routingHal::tSessionOperation<tOperationBody<nRequests::routing_queryVersion>, nRequests::routing_queryVersion> {
  using Op = nRequests::routing_queryVersion;
  // The status is not used: the version is answered whatever the state of the topography.
  static void serve(qxark::RoutingSessionBase& routing, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus&) {
    response.version = routing.queryVersion();
  }
};

template <>
struct tOperationBody<nRequests::routing_calculateRoute>
    : routingHal::tSessionOperation<tOperationBody<nRequests::routing_calculateRoute>,
                                    nRequests::routing_calculateRoute> {
  using Op = nRequests::routing_calculateRoute;
  // Seeds and targets go in, routes come out. The addresses are checked first, then the three
  // arrays are wrapped, and only then is the session asked, so a refused request leaves the
  // session's routes as they were.
  static void serve(qxark::RoutingSessionBase& routing, const nQXAPAL000::tEventDescriptor& descriptor,
                    const Op::Request& request, Op::Response& response, nQXAPAL000::tStatus& status) {
    // Stops at the first zero address, so only one refusal is recorded. The counts play no part: a
    // zero seeds address is refused even when seedCount is 0.
    if (!routingHal::present(request.seeds, status) || !routingHal::present(request.targets, status) ||
        !routingHal::present(request.routes, status)) {
      return;
    }
    // The fourth argument is the size of one element in bytes: 12 for a seed, 4 for a target, 20
    // for a route. Three seeds therefore span 36 bytes. These sizes must match the layouts the
    // session reads and writes through the wrappers.
    const nQXAPAL000::tUserBuffer seeds = requestBuffer(descriptor, request.seeds, request.seedCount, 12, status);
    const nQXAPAL000::tUserBuffer targets = requestBuffer(descriptor, request.targets, request.targetCount, 4, status);
    const nQXAPAL000::tUserBuffer routes = requestBuffer(descriptor, request.routes, request.routeCapacity, 20, status);
    // One test covers all three buffers, as each of them reports into the same status.
    if (status.isFatal()) return;
    // The wrappers are given the addresses of the local buffers, which are declared before them
    // and so outlive them.
    qxark::APALUserBufferWrapper seedWrapper(&seeds);
    qxark::APALUserBufferWrapper targetWrapper(&targets);
    qxark::APALUserBufferWrapper routeWrapper(&routes);
    // Goes in as the capacity of the caller's array and comes back as the session leaves it. The
    // request is const, hence the copy.
    uint32_t count = request.routeCapacity;
    response.result = routing.calculateRoute(request.options, seedWrapper, request.seedCount, targetWrapper,
                                             request.targetCount, request.parameter, routeWrapper, count, status);
    response.routeCount = count;
  }
  // The routes a calculation whose answer cannot reach its caller kept go again: a caller never owns
  // routes it was not told about.
  template <class Interface>
  static uint64_t save(Interface&, const nQXAPAL000::tEventDescriptor& descriptor) {
    // Taken before the calculation, so that settle can tell the new routes from the old by their
    // position alone.
    return routingHal::routeCount<Interface>(descriptor);
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&, uint64_t before,
                     tOutcome outcome) {
    // Every route past the saved count goes, so no other request may add routes to this session
    // between save and settle. A calculation that added none leaves nothing to drop.
    if (outcome == tOutcome::kUnanswered) routingHal::dropRoutesAfter<Interface>(descriptor, before);
  }
};

template <>
struct tOperationBody<nRequests::routing_reserveRoute>
    : routingHal::tSessionOperation<tOperationBody<nRequests::routing_reserveRoute>, nRequests::routing_reserveRoute> {
  using Op = nRequests::routing_reserveRoute;
  // The conflicts array is an output and its address is required even if the caller expects no
  // conflict.
  static void serve(qxark::RoutingSessionBase& routing, const nQXAPAL000::tEventDescriptor& descriptor,
                    const Op::Request& request, Op::Response& response, nQXAPAL000::tStatus& status) {
    if (!routingHal::present(request.conflicts, status)) return;
    // One conflict takes 16 bytes, so a capacity of 4 spans 64 bytes.
    const nQXAPAL000::tUserBuffer conflicts =
        requestBuffer(descriptor, request.conflicts, request.conflictCapacity, 16, status);
    if (status.isFatal()) return;
    qxark::APALUserBufferWrapper wrapper(&conflicts);
    // Capacity on the way in, the session's count on the way out.
    uint32_t count = request.conflictCapacity;
    routing.reserveRoute(request.routeId, wrapper, count, status);
    response.conflictCount = count;
  }
  // A reservation whose answer cannot reach its caller is given up: the route is calculated again.
  template <class Interface>
  static bool save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return true;
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request, bool,
                     tOutcome outcome) {
    if constexpr (routingHal::tServed<Interface>) {
      // The route ID in the request is enough to undo the reservation, so save has no state to
      // hand over.
      if (outcome == tOutcome::kUnanswered)
        nSessionRequests::sessionOf<Interface>(descriptor).routingSession.unreserveRoute(request.routeId);
    }
  }
};

template <>
struct tOperationBody<nRequests::routing_getRouteTerminalPath>
    : routingHal::tSessionOperation<tOperationBody<nRequests::routing_getRouteTerminalPath>,
                                    nRequests::routing_getRouteTerminalPath> {
  using Op = nRequests::routing_getRouteTerminalPath;
  static void serve(qxark::RoutingSessionBase& routing, const nQXAPAL000::tEventDescriptor& descriptor,
                    const Op::Request& request, Op::Response& response, nQXAPAL000::tStatus& status) {
    if (!routingHal::present(request.terminals, status)) return;
    // Each terminal of the path takes 4 bytes; capacity counts terminals, not bytes.
    const nQXAPAL000::tUserBuffer terminals = requestBuffer(descriptor, request.terminals, request.capacity, 4, status);
    if (status.isFatal()) return;
    qxark::APALUserBufferWrapper wrapper(&terminals);
    uint32_t count = request.capacity;
    routing.getRouteTerminalPath(request.routeId, wrapper, count, status);
    response.count = count;
  }
};

template <>
struct tOperationBody<nRequests::routing_getTopographyName>
    : routingHal::tSessionOperation<tOperationBody<nRequests::routing_getTopographyName>,
                                    nRequests::routing_getTopographyName> {
  using Op = nRequests::routing_getTopographyName;
  static void serve(qxark::RoutingSessionBase& routing, const nQXAPAL000::tEventDescriptor& descriptor,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    if (!routingHal::present(request.name, status)) return;
    // The element size is 1, so nameSize is a length in bytes. The name reaches the caller through
    // this buffer alone; the response carries no length.
    const nQXAPAL000::tUserBuffer name = requestBuffer(descriptor, request.name, request.nameSize, 1, status);
    qxark::APALUserBufferWrapper wrapper(&name);
    routing.getTopographyName(wrapper, status);
  }
};

template <>
struct tOperationBody<nRequests::routing_programRoute>
    : routingHal::tSessionOperation<tOperationBody<nRequests::routing_programRoute>, nRequests::routing_programRoute> {
  using Op = nRequests::routing_programRoute;
  // Programming reports through the status, so it acts before the answer is sent and the caller
  // learns the result. Its counterpart, unprogramRoute, takes no status and can wait for settle.
  static void serve(qxark::RoutingSessionBase& routing, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    routing.programRoute(request.routeId, status);
  }
};

template <>
struct tOperationBody<nRequests::routing_resetTerminal>
    : routingHal::tSessionOperation<tOperationBody<nRequests::routing_resetTerminal>, nRequests::routing_resetTerminal> {
  using Op = nRequests::routing_resetTerminal;
  static void serve(qxark::RoutingSessionBase& routing, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    // Acts on a terminal and not on a route: no route ID is involved and the session's route list
    // is not consulted here.
    routing.resetTerminal(request.terminalId, request.resetValue, status);
  }
};

template <>
struct tOperationBody<nRequests::routing_calculateResetTerminal>
    : routingHal::tSessionOperation<tOperationBody<nRequests::routing_calculateResetTerminal>,
                                    nRequests::routing_calculateResetTerminal> {
  using Op = nRequests::routing_calculateResetTerminal;
  static void serve(qxark::RoutingSessionBase& routing, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response& response, nQXAPAL000::tStatus& status) {
    // The ID is stored even when the status turned fatal, so it means something only with a good
    // status.
    response.routeId = routing.calculateResetTerminal(request.options, request.terminalId, request.resetKind, status);
  }
  // As a calculation: a route whose ID cannot reach the caller goes again.
  template <class Interface>
  static uint64_t save(Interface&, const nQXAPAL000::tEventDescriptor& descriptor) {
    // The count, not the new ID, is what settle needs: it drops whatever was appended past it.
    return routingHal::routeCount<Interface>(descriptor);
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&, uint64_t before,
                     tOutcome outcome) {
    if (outcome == tOutcome::kUnanswered) routingHal::dropRoutesAfter<Interface>(descriptor, before);
  }
};

// The session method is a template argument, so this and the next two bodies differ only in the
// method that settle calls with the request's routeId.
template <>
struct tOperationBody<nRequests::routing_destroyRoute>
    : routingHal::tRouteOperation<nRequests::routing_destroyRoute, &qxark::RoutingSessionBase::destroyRoute> {};
template <>
struct tOperationBody<nRequests::routing_unreserveRoute>
    : routingHal::tRouteOperation<nRequests::routing_unreserveRoute, &qxark::RoutingSessionBase::unreserveRoute> {};
template <>
struct tOperationBody<nRequests::routing_unprogramRoute>
    : routingHal::tRouteOperation<nRequests::routing_unprogramRoute, &qxark::RoutingSessionBase::unprogramRoute> {};

} // namespace nQX9713K000
