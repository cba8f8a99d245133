// The reservation family: the session's reservation client, created by reservation_setDescriptor,
// translates tokens and descriptor texts and reserves, releases and defers the release of policy
// lists for the session. Every operation but the two setters needs the client (-52010 without one).
// Caller memory is written only while the status is clean.
//
// A device whose collection cannot create reservation clients (a stand-in) refuses the family as
// not provided.
#pragma once

#include "platform/containers/basic_string.h"
#include "request_interface/operations.h"
#include "request_interface/request_frame.h"
#include "request_interface/session_requests.h"
#include "routing_reservation/reservation/reservation_client.h"

namespace reservationHal {

using nQX9713K000::nSessionRequests::fail;
using nQX9713K000::nSessionRequests::sessionOf;
using nQX9713K000::nSessionRequests::tSessionOf;
using tStatus = nQX9713K000::nQXAPAL000::tStatus;
using tEventDescriptor = nQX9713K000::nQXAPAL000::tEventDescriptor;

inline constexpr char kFile[] = "reservationHal/ReservationIoctlImpl";

template <class Interface>
concept tServed = requires(decltype(Interface::collection)& collection, tSessionOf<Interface>& session,
                           tStatus& status) {
  collection.createReservationClient("", status);
  collection.setDescriptorAndClientID("", 0u, status);
  session.reservationDescriptor = static_cast<rfkyoreserve_impl::ReservationClient*>(nullptr);
  session.reservationClientID = 0u;
};

inline void refuse(tStatus& status) { fail(status, nQX9713K000::nQXAPAL000::kStatusNotSupported, kFile, __LINE__); }

// The caller's policy list (n u32 tokens).
inline void readPolicies(const tEventDescriptor& descriptor, uint64_t address, uint32_t count,
                         rfkyoreserve::PolicyList& policies, tStatus& status) {
  nQX9713K000::nSessionRequests::readArray(descriptor, address, count, policies, status, kFile);
}

// The caller's text of length bytes as a kernel string of exactly that length.
inline void readText(const tEventDescriptor& descriptor, uint64_t address, uint32_t length, qxhtl::String& text,
                     tStatus& status) {
  qxhtl::Vector<char> bytes;
  nQX9713K000::nSessionRequests::readArray(descriptor, address, length, bytes, status, kFile);
  if (status.isFatal() || length == 0) return;
  text.assign(bytes.data(), length, status);
}

// A zero-terminated view of a kernel string (an empty string holds no storage).
inline const char* textOf(const qxhtl::String& text) { return text.empty() ? "" : text.data(); }

// The body of an operation that needs the session's client.
template <class Self, class Op>
struct tClientOperation {
  static constexpr bool kWired = true;
  using Request = typename Op::Request;
  using Response = typename Op::Response;
  // extra: the record of what the operation changes, for one that saves it.
  template <class Interface, class... Extra>
  static void run(Interface&, const tEventDescriptor& descriptor, const Request& request, Response& response,
                  tStatus& status, Extra&... extra) {
    if constexpr (tServed<Interface>) {
      rfkyoreserve_impl::ReservationClient* client = sessionOf<Interface>(descriptor).reservationDescriptor;
      if (client == nullptr) {
        fail(status, nQX9713K000::nQXAPAL000::kStatusNotInitialized, kFile, __LINE__);
        return;
      }
      Self::serve(*client, descriptor, request, response, status, extra...);
    } else {
      refuse(status);
    }
  }
};

// The text of a token written to the caller; the response's length is the text's (0 after a failure).
template <class Op, auto find>
struct tDescriptorOfToken : tClientOperation<tDescriptorOfToken<Op, find>, Op> {
  static void prepare(const typename Op::Request& request, typename Op::Response& response) {
    response.length = request.textSize;
  }
  template <class Request>
  static void serve(rfkyoreserve_impl::ReservationClient& client, const tEventDescriptor& descriptor,
                    const Request& request, typename Op::Response& response, tStatus& status) {
    qxhtl::String text;
    (client.*find)({tokenOf(request)}, request.textSize, text, status);
    response.length = status.isFatal() ? 0u : static_cast<uint32_t>(text.size());
    nQX9713K000::nSessionRequests::writeArray(descriptor, request.text, text.data(), response.length, status);
  }
  static uint32_t tokenOf(const nQX9713K000::nRequests::reservation_findReservationPolicyIDDescriptor::Request& r) {
    return r.policyId;
  }
  static uint32_t tokenOf(const nQX9713K000::nRequests::reservation_findReservationClientIDDescriptor::Request& r) {
    return r.clientId;
  }
};

} // namespace reservationHal

namespace nQX9713K000 {

template <>
struct tOperationBody<nRequests::reservation_findReservationPolicyIDDescriptor>
    : reservationHal::tDescriptorOfToken<nRequests::reservation_findReservationPolicyIDDescriptor,
                                         &rfkyoreserve_impl::ReservationClient::findReservationPolicyIDDescriptor> {};

template <>
struct tOperationBody<nRequests::reservation_findReservationClientIDDescriptor>
    : reservationHal::tDescriptorOfToken<nRequests::reservation_findReservationClientIDDescriptor,
                                         &rfkyoreserve_impl::ReservationClient::findReservationClientIDDescriptor> {};

template <>
struct tOperationBody<nRequests::reservation_findReservationPolicyID>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_findReservationPolicyID>,
                                       nRequests::reservation_findReservationPolicyID> {
  using Op = nRequests::reservation_findReservationPolicyID;
  static void prepare(const Op::Request& request, Op::Response& response) { response.policyId = request.policyId; }
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor& descriptor,
                    const Op::Request& request, Op::Response& response, nQXAPAL000::tStatus& status) {
    qxhtl::String text;
    reservationHal::readText(descriptor, request.text, request.length, text, status);
    if (status.isFatal()) return;
    response.policyId = client.findReservationPolicyID(reservationHal::textOf(text), status).value;
  }
};

template <>
struct tOperationBody<nRequests::reservation_findDeviceActivityContextID>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_findDeviceActivityContextID>,
                                       nRequests::reservation_findDeviceActivityContextID> {
  using Op = nRequests::reservation_findDeviceActivityContextID;
  static void prepare(const Op::Request& request, Op::Response& response) { response.contextId = request.contextId; }
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor& descriptor,
                    const Op::Request& request, Op::Response& response, nQXAPAL000::tStatus& status) {
    qxhtl::String text;
    reservationHal::readText(descriptor, request.text, request.length, text, status);
    if (status.isFatal()) return;
    response.contextId = client.findDeviceActivityContextID(reservationHal::textOf(text), status).value;
  }
};

template <>
struct tOperationBody<nRequests::reservation_getReservationClientID>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_getReservationClientID>,
                                       nRequests::reservation_getReservationClientID> {
  using Op = nRequests::reservation_getReservationClientID;
  static void prepare(const Op::Request& request, Op::Response& response) { response.clientId = request.clientId; }
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request&, Op::Response& response, nQXAPAL000::tStatus&) {
    response.clientId = client.getReservationClientID().value;
  }
};

template <>
struct tOperationBody<nRequests::reservation_getNumOfReservableChildIDs>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_getNumOfReservableChildIDs>,
                                       nRequests::reservation_getNumOfReservableChildIDs> {
  using Op = nRequests::reservation_getNumOfReservableChildIDs;
  static void prepare(const Op::Request& request, Op::Response& response) { response.count = request.count; }
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response& response, nQXAPAL000::tStatus& status) {
    const rfkyoreserve::PolicyList* children = client.getReservableChildIDs({request.policyId}, status);
    if (status.isNotFatal()) response.count = children == nullptr ? 0u : static_cast<uint32_t>(children->size());
  }
};

template <>
struct tOperationBody<nRequests::reservation_findReservableChildIDs>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_findReservableChildIDs>,
                                       nRequests::reservation_findReservableChildIDs> {
  using Op = nRequests::reservation_findReservableChildIDs;
  static void prepare(const Op::Request& request, Op::Response& response) { response.count = request.capacity; }
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor& descriptor,
                    const Op::Request& request, Op::Response& response, nQXAPAL000::tStatus& status) {
    rfkyoreserve::PolicyList children;
    client.findReservableChildIDs({request.policyId}, request.capacity, children, status);
    response.count = static_cast<uint32_t>(children.size());
    nSessionRequests::writeArray(descriptor, request.childIds, children.data(), children.size(), status);
  }
};

template <>
struct tOperationBody<nRequests::reservation_reserve>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_reserve>,
                                       nRequests::reservation_reserve> {
  using Op = nRequests::reservation_reserve;
  static void prepare(const Op::Request& request, Op::Response& response) { response.errorInfo = request.errorInfo; }
  // One result word per policy, written only after a reservation that succeeded. Words that cannot
  // reach the caller give the reservation back, as the manager's own undo of a refused list does:
  // the caller is told it failed, so it must not hold what it reserved (what it held before stays
  // held), nor learn later that a resource it never programmed is as it left it.
  // The policies a reservation that went through took, for an answer that cannot reach its caller.
  struct Saved {
    rfkyoreserve_impl::ReservationClient* client = nullptr;
    rfkyoreserve::PolicyList taken;
  };
  template <class Interface>
  static Saved save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return Saved{};
  }
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor& descriptor,
                    const Op::Request& request, Op::Response& response, nQXAPAL000::tStatus& status, Saved& saved) {
    rfkyoreserve::PolicyList policies;
    reservationHal::readPolicies(descriptor, request.policyIds, request.count, policies, status);
    if (status.isFatal()) return;
    rfkyoreserve::DirtinessList results;
    rfkyoreserve::ReserveErrorInfo errorInfo{{response.errorInfo.policyId}, {response.errorInfo.holderId}};
    client.reserve(policies, results, errorInfo, status);
    response.errorInfo.policyId = errorInfo.failingPolicyID.value;
    response.errorInfo.holderId = errorInfo.holderID.value;
    if (status.isFatal()) return;
    nSessionRequests::writeArray(descriptor, request.results, results.data(), results.size(), status);
    if (status.isNotFatal()) {
      saved.client = &client;
      saved.taken.swap(policies);
      return;
    }
    nQXAPAL000::tStatus undo;
    client.giveBack(policies, undo);
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request&, Saved& saved,
                     tOutcome outcome) {
    if (outcome != tOutcome::kUnanswered || saved.client == nullptr) return;
    nQXAPAL000::tStatus undo;
    saved.client->giveBack(saved.taken, undo);
  }
};

// A release is checked whole in its run and releases only once its answer went back, still inside
// the serialisation: a caller that never learned of it still holds every policy, its retry releases
// them once, and no other client can reserve them in between. A list naming an unregistered policy
// releases none.
template <>
struct tOperationBody<nRequests::reservation_release>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_release>,
                                       nRequests::reservation_release> {
  using Op = nRequests::reservation_release;
  struct Saved {
    rfkyoreserve_impl::ReservationClient* client = nullptr;
    rfkyoreserve::PolicyList policies;
  };
  template <class Interface>
  static Saved save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return Saved{};
  }
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor& descriptor,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status, Saved& saved) {
    reservationHal::readPolicies(descriptor, request.policyIds, request.count, saved.policies, status);
    client.checkRelease(saved.policies, status);
    if (status.isNotFatal()) saved.client = &client;
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request&, Saved& saved,
                     tOutcome outcome) {
    if (outcome != tOutcome::kAnswered || saved.client == nullptr) return;
    nQXAPAL000::tStatus released;
    saved.client->release(saved.policies, released);
  }
};

// The new list replaces the cache only once the answer went back; until then the old one stays.
template <>
struct tOperationBody<nRequests::reservation_setReservationCache>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_setReservationCache>,
                                       nRequests::reservation_setReservationCache> {
  using Op = nRequests::reservation_setReservationCache;
  struct Saved {
    rfkyoreserve_impl::ReservationClient* client = nullptr;
    rfkyoreserve::PolicyList policies;
  };
  template <class Interface>
  static Saved save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return Saved{};
  }
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor& descriptor,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status, Saved& saved) {
    reservationHal::readPolicies(descriptor, request.policyIds, request.count, saved.policies, status);
    if (status.isNotFatal()) saved.client = &client;
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request&, Saved& saved,
                     tOutcome outcome) {
    if (outcome == tOutcome::kAnswered && saved.client != nullptr) saved.client->swapReservationCache(saved.policies);
  }
};

template <>
struct tOperationBody<nRequests::reservation_deferReleaseUntilIdle>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_deferReleaseUntilIdle>,
                                       nRequests::reservation_deferReleaseUntilIdle> {
  using Op = nRequests::reservation_deferReleaseUntilIdle;
  // As a release: checked whole in the run, deferred once the answer went back.
  struct Saved {
    rfkyoreserve_impl::ReservationClient* client = nullptr;
    rfkyoreserve::PolicyList policies;
  };
  template <class Interface>
  static Saved save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return Saved{};
  }
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor& descriptor,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status, Saved& saved) {
    reservationHal::readPolicies(descriptor, request.policyIds, request.count, saved.policies, status);
    if (status.isFatal()) return;
    // A policy may refuse with a warning, and the caller's status may hold one: only a check that
    // found nothing defers.
    nQXAPALS100::tExtendedStatus check;
    client.checkDeferral({request.contextId}, saved.policies, check);
    status.merge(check);
    if (check.isClean()) saved.client = &client;
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request& request, Saved& saved,
                     tOutcome outcome) {
    if (outcome != tOutcome::kAnswered || saved.client == nullptr) return;
    nQXAPAL000::tStatus deferred;
    saved.client->deferReleaseUntilIdle({request.contextId}, saved.policies, deferred);
  }
};

template <>
struct tOperationBody<nRequests::reservation_reserveCache>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_reserveCache>,
                                       nRequests::reservation_reserveCache> {
  using Op = nRequests::reservation_reserveCache;
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request&, Op::Response& response, nQXAPAL000::tStatus& status,
                    rfkyoreserve_impl::ReservationClient*& reserved) {
    rfkyoreserve::ReserveErrorInfo errorInfo{{0}, {0}};
    reservation_ReservationDirtiness combined = 0;
    client.reserveCache(combined, errorInfo, status);
    response.combined = combined;
    response.errorInfo.policyId = errorInfo.failingPolicyID.value;
    response.errorInfo.holderId = errorInfo.holderID.value;
    if (status.isNotFatal()) reserved = &client;
  }
  // A reservation of the cache whose answer cannot reach its caller gives it back.
  template <class Interface>
  static rfkyoreserve_impl::ReservationClient* save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return nullptr;
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                     rfkyoreserve_impl::ReservationClient* reserved, tOutcome outcome) {
    if (outcome != tOutcome::kUnanswered || reserved == nullptr) return;
    nQXAPAL000::tStatus undo;
    reserved->giveBackCache(undo);
  }
};

template <>
struct tOperationBody<nRequests::reservation_releaseCache>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_releaseCache>,
                                       nRequests::reservation_releaseCache> {
  using Op = nRequests::reservation_releaseCache;
  // As a release: checked in the run, released once the answer went back.
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request&, Op::Response&, nQXAPAL000::tStatus& status,
                    rfkyoreserve_impl::ReservationClient*& checked) {
    client.checkReleaseCache(status);
    if (status.isNotFatal()) checked = &client;
  }
  template <class Interface>
  static rfkyoreserve_impl::ReservationClient* save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return nullptr;
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                     rfkyoreserve_impl::ReservationClient* checked, tOutcome outcome) {
    if (outcome != tOutcome::kAnswered || checked == nullptr) return;
    nQXAPAL000::tStatus released;
    checked->releaseCache(released);
  }
};

template <>
struct tOperationBody<nRequests::reservation_deferReleaseCacheUntilIdle>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_deferReleaseCacheUntilIdle>,
                                       nRequests::reservation_deferReleaseCacheUntilIdle> {
  using Op = nRequests::reservation_deferReleaseCacheUntilIdle;
  // As a deferral of a list: checked in the run, deferred once the answer went back.
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status,
                    rfkyoreserve_impl::ReservationClient*& checked) {
    if (status.isFatal()) return;
    // As a deferral of a list: the check's own status decides.
    nQXAPALS100::tExtendedStatus check;
    client.checkDeferralOfCache({request.contextId}, check);
    status.merge(check);
    if (check.isClean()) checked = &client;
  }
  template <class Interface>
  static rfkyoreserve_impl::ReservationClient* save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return nullptr;
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                     rfkyoreserve_impl::ReservationClient* checked, tOutcome outcome) {
    if (outcome != tOutcome::kAnswered || checked == nullptr) return;
    nQXAPAL000::tStatus deferred;
    checked->deferReleaseCacheUntilIdle({request.contextId}, deferred);
  }
};

template <>
struct tOperationBody<nRequests::reservation_setIsListModeActive>
    : reservationHal::tClientOperation<tOperationBody<nRequests::reservation_setIsListModeActive>,
                                       nRequests::reservation_setIsListModeActive> {
  using Op = nRequests::reservation_setIsListModeActive;
  static void serve(rfkyoreserve_impl::ReservationClient& client, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    client.setIsListModeActive(request.active != 0, status);
  }
};

// Binds the session's client for a descriptor text: refused while one is bound; the client and its
// ID are kept whenever one was created, also when its construction reported an error.
template <>
struct tOperationBody<nRequests::reservation_setDescriptor> {
  static constexpr bool kWired = true;
  using Op = nRequests::reservation_setDescriptor;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    if constexpr (reservationHal::tServed<Interface>) {
      auto& session = nSessionRequests::sessionOf<Interface>(descriptor);
      if (session.reservationDescriptor != nullptr) {
        reservationHal::fail(status, nQXAPAL000::kStatusAlreadyActive, reservationHal::kFile, __LINE__);
        return;
      }
      qxhtl::String text;
      reservationHal::readText(descriptor, request.text, request.length, text, status);
      if (status.isFatal()) return;
      rfkyoreserve_impl::ReservationClient* client =
          interface.collection.createReservationClient(reservationHal::textOf(text), status);
      if (client == nullptr) return;
      session.reservationDescriptor = client;
      session.reservationClientID = client->getReservationClientID().value;
    } else {
      reservationHal::refuse(status);
    }
  }
  // Its answer lost, the descriptor goes again: the session is as unbound as before.
  template <class Interface>
  static bool save(Interface&, const nQXAPAL000::tEventDescriptor& descriptor) {
    if constexpr (reservationHal::tServed<Interface>) {
      return nSessionRequests::sessionOf<Interface>(descriptor).reservationDescriptor == nullptr;
    } else {
      return false;
    }
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&, bool unbound,
                     tOutcome outcome) {
    if constexpr (reservationHal::tServed<Interface>) {
      auto& session = nSessionRequests::sessionOf<Interface>(descriptor);
      if (outcome == tOutcome::kAnswered || !unbound || session.reservationDescriptor == nullptr) return;
      delete session.reservationDescriptor;
      session.reservationDescriptor = nullptr;
      session.reservationClientID = 0;
    }
  }
};

// Not provided by this device. The session records nothing: a client ID named by the caller would
// let one session act for another's client.
template <>
struct tOperationBody<nRequests::reservation_setDescriptorAndClientID> {
  static constexpr bool kWired = true;
  using Op = nRequests::reservation_setDescriptorAndClientID;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    if constexpr (reservationHal::tServed<Interface>) {
      auto& session = nSessionRequests::sessionOf<Interface>(descriptor);
      if (session.reservationDescriptor != nullptr) {
        reservationHal::fail(status, nQXAPAL000::kStatusAlreadyActive, reservationHal::kFile, __LINE__);
        return;
      }
      qxhtl::String text;
      reservationHal::readText(descriptor, request.text, request.length, text, status);
      if (status.isFatal()) return;
      rfkyoreserve_impl::ReservationClient* client =
          interface.collection.setDescriptorAndClientID(reservationHal::textOf(text), request.clientId, status);
      if (client == nullptr) return;
      session.reservationDescriptor = client;
      session.reservationClientID = client->getReservationClientID().value;
    } else {
      reservationHal::refuse(status);
    }
  }
};

} // namespace nQX9713K000
