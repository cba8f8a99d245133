// How the configuration families reach the board's primitive manager: through the interface's
// collection, once it hands one out. A device without a manager yet answers -52010.
#pragma once

#include "platform/device/event_descriptor.h"
#include "platform/status/status.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000 {

// A collection that hands out the board's primitive manager.
template <class Collection>
concept tManagerCollection = requires(Collection& collection) { collection.getPrimitiveManager(); };

template <class Interface>
constexpr bool kManagerServed = tManagerCollection<decltype(Interface::collection)>;

namespace nManagerAccess {
inline void refuseMissing(nQXAPAL000::tStatus& status, uint64_t line) {
  status.setCode(nQXAPAL000::kStatusNotInitialized, nQXAPAL000::kComponentName, "source/qx9713k/IoctlCollection",
                 line);
}
} // namespace nManagerAccess

// The collection's primitive manager, or null with -52010.
template <class Interface>
auto* primitiveManager(Interface& interface, nQXAPAL000::tStatus& status) {
  auto* manager = interface.collection.getPrimitiveManager();
  if (manager == nullptr) nManagerAccess::refuseMissing(status, __LINE__);
  return manager;
}

// The reservation client the caller's session is bound to; 0 when none (or the session keeps none).
template <class Interface>
uint32_t sessionClientId(const nQXAPAL000::tEventDescriptor& descriptor) {
  using Session = typename Interface::tOwner::tRequestSession;
  if constexpr (requires(const Session& session) { session.reservationClientID; }) {
    const Session* session = static_cast<const Session*>(descriptor.getSession());
    return session != nullptr ? static_cast<uint32_t>(session->reservationClientID) : 0u;
  } else {
    return 0u;
  }
}

} // namespace nQX9713K000
