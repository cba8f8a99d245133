// The VISA family: a user-mode VISA implementation's raw access to the board's PCI address spaces
// through the device's VISA dispatcher. The handlers take no entry guard (no readiness, no
// generation, no list mode): an operation reference and the ioctl mutex around the dispatcher
// (the mutex level). Each session counts its own initializes; closing it gives back what it holds.
// A device whose collection has no dispatcher (a stand-in) refuses them as not provided.
//
// A block moves in pieces (VisaDispatcher::kPieceItems items at most). Between two pieces the
// request lets the ioctl mutex go to whoever waits for it and takes it back, so no block holds the
// others off for more than a piece; a transition that began or ran meanwhile ends the block there
// (visa_pieces.h).
#pragma once

#include "request_interface/operations.h"
#include "request_interface/request_frame.h"
#include "request_interface/visa_pieces.h"

namespace nQX9713K000 {

// The device's dispatcher; the bodies reach it only through the interface's collection, so it is
// complete wherever a device instantiates them.
class VisaDispatcher;

namespace nVisaOperations {

template <class Interface>
concept tServed = requires(Interface& interface, typename Interface::tOwner::tRequestSession& session) {
  interface.collection.getVisaDispatcher();
  session.visaInitializeCount;
};

// The dispatcher, and the caller's count of uses; null (with -52002) when not served.
template <class Interface>
auto* dispatcher(Interface& interface, nQXAPAL000::tStatus& status) {
  if constexpr (tServed<Interface>) {
    if (auto* served = interface.collection.getVisaDispatcher()) return served;
    status.setCode(nQXAPAL000::kStatusNotSupported, nQXAPAL000::kComponentName, "source/qx9713k/IoctlCollection",
                   __LINE__);
    return decltype(interface.collection.getVisaDispatcher())(nullptr);
  } else {
    status.setCode(nQXAPAL000::kStatusNotSupported, nQXAPAL000::kComponentName, "source/qx9713k/IoctlCollection",
                   __LINE__);
    return static_cast<VisaDispatcher*>(nullptr);
  }
}

template <class Interface>
uint32_t* heldUses(const nQXAPAL000::tEventDescriptor& descriptor) {
  using Session = typename Interface::tOwner::tRequestSession;
  auto* session = static_cast<Session*>(descriptor.getSession());
  return session != nullptr ? &session->visaInitializeCount : nullptr;
}

} // namespace nVisaOperations

// An initialize whose answer cannot reach its caller gives its use back: the caller never holds a
// use it was not told of, and its retry takes one use.
template <>
struct tOperationBody<nRequests::visapxipluginapalcodegen_initialize> {
  static constexpr bool kWired = true;
  using Op = nRequests::visapxipluginapalcodegen_initialize;
  // Whether a use was taken.
  template <class Interface>
  static bool save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return false;
  }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                  Op::Response&, nQXAPAL000::tStatus& status, bool& taken) {
    auto* visa = nVisaOperations::dispatcher(interface, status);
    if constexpr (nVisaOperations::tServed<Interface>) {
      uint32_t* held = nVisaOperations::heldUses<Interface>(descriptor);
      if (visa == nullptr || held == nullptr) return;
      visa->initialize(*held, status);
      taken = status.isNotFatal();
    }
  }
  template <class Interface>
  static void settle(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                     bool taken, tOutcome outcome) {
    if constexpr (nVisaOperations::tServed<Interface>) {
      if (outcome != tOutcome::kUnanswered || !taken) return;
      nQXAPAL000::tStatus undo;
      nVisaOperations::dispatcher(interface, undo)->finalize(*nVisaOperations::heldUses<Interface>(descriptor), undo);
    }
  }
};

// A finalize is checked in its run and gives its use back only once its answer went back: a caller
// that never learned of it still holds the use (the spaces stay mapped), and its retry gives it back.
template <>
struct tOperationBody<nRequests::visapxipluginapalcodegen_finalize> {
  static constexpr bool kWired = true;
  using Op = nRequests::visapxipluginapalcodegen_finalize;
  // Whether the finalize was found sound.
  template <class Interface>
  static bool save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return false;
  }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                  Op::Response&, nQXAPAL000::tStatus& status, bool& sound) {
    auto* visa = nVisaOperations::dispatcher(interface, status);
    if constexpr (nVisaOperations::tServed<Interface>) {
      uint32_t* held = nVisaOperations::heldUses<Interface>(descriptor);
      if (visa == nullptr || held == nullptr) return;
      visa->checkFinalize(*held, status);
      sound = status.isNotFatal();
    }
  }
  template <class Interface>
  static void settle(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                     bool sound, tOutcome outcome) {
    if constexpr (nVisaOperations::tServed<Interface>) {
      if (outcome != tOutcome::kAnswered || !sound) return;
      nQXAPAL000::tStatus given;
      nVisaOperations::dispatcher(interface, given)->finalize(*nVisaOperations::heldUses<Interface>(descriptor), given);
    }
  }
};

template <>
struct tOperationBody<nRequests::visapxipluginapalcodegen_getSpaceInfo> {
  static constexpr bool kWired = true;
  using Op = nRequests::visapxipluginapalcodegen_getSpaceInfo;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    auto* visa = nVisaOperations::dispatcher(interface, status);
    if constexpr (nVisaOperations::tServed<Interface>) {
      if (visa != nullptr) {
        visa->getSpaceInfo(request.space, response.type, response.base, response.size, status);
      }
    }
  }
};

template <>
struct tOperationBody<nRequests::visapxipluginapalcodegen_readBlock> {
  static constexpr bool kWired = true;
  using Op = nRequests::visapxipluginapalcodegen_readBlock;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    auto* visa = nVisaOperations::dispatcher(interface, status);
    if constexpr (nVisaOperations::tServed<Interface>) {
      if (visa != nullptr) {
        const tPiecesOnDevice<typename Interface::tOwner> pieces(*interface.device);
        visa->readBlock(descriptor, request.space, request.offset, request.width, request.increment, request.buffer,
                        request.count, request.mode, status, pieces.between());
      }
    }
  }
};

template <>
struct tOperationBody<nRequests::visapxipluginapalcodegen_writeBlock> {
  static constexpr bool kWired = true;
  using Op = nRequests::visapxipluginapalcodegen_writeBlock;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    auto* visa = nVisaOperations::dispatcher(interface, status);
    if constexpr (nVisaOperations::tServed<Interface>) {
      if (visa != nullptr) {
        const tPiecesOnDevice<typename Interface::tOwner> pieces(*interface.device);
        visa->writeBlock(descriptor, request.space, request.offset, request.width, request.increment, request.buffer,
                         request.count, request.mode, status, pieces.between());
      }
    }
  }
};

} // namespace nQX9713K000
