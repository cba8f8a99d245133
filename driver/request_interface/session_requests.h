// What the families whose requests work on a context of the caller's session share: the session of
// a request, and caller arrays copied in and out under the one copy cap.
#pragma once

#include <stdint.h>

#include "platform/containers/vector.h"
#include "platform/device/event_descriptor.h"
#include "platform/device/user_buffer.h"
#include "platform/status/status.h"
#include "platform/status/status_codes.h"
#include "request_interface/request_frame.h"

namespace nQX9713K000::nSessionRequests {

using tStatus = nQXAPAL000::tStatus;

template <class Interface>
using tSessionOf = typename Interface::tOwner::tRequestSession;

template <class Interface>
tSessionOf<Interface>& sessionOf(const nQXAPAL000::tEventDescriptor& descriptor) {
  return *static_cast<tSessionOf<Interface>*>(descriptor.getSession());
}

inline void fail(tStatus& status, int64_t code, const char* file, uint64_t line) {
  status.setCode(code, nQXAPAL000::kComponentName, file, line);
}

// -52005 when count elements of unit bytes are more than one request may copy.
inline bool withinCopyCap(uint64_t count, uint64_t unit, tStatus& status, const char* file) {
  if (status.isFatal()) return false;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, unit, &bytes) || bytes > kRequestCopyCap) {
    fail(status, nQXAPAL000::kStatusInvalidParameter, file, __LINE__);
    return false;
  }
  return true;
}

// The caller's array of count elements copied into elements (zeroed first; empty for 0), bounded
// by the copy cap. On any failure elements is left empty.
template <class T>
void readArray(const nQXAPAL000::tEventDescriptor& descriptor, uint64_t address, uint64_t count,
               qxhtl::Vector<T>& elements, tStatus& status, const char* file) {
  if (!withinCopyCap(count, sizeof(T), status, file) || count == 0) return;
  elements.resize(static_cast<size_t>(count), T(), status);
  if (status.isFatal()) return;
  const nQXAPAL000::tUserBuffer buffer = requestBuffer(descriptor, address, count, sizeof(T), status);
  buffer.read(0, elements.data(), count * sizeof(T), status);
  if (status.isFatal()) elements.erase(elements.begin(), elements.end());
}

// count elements written to the caller's array, only while the status is clean.
template <class T>
void writeArray(const nQXAPAL000::tEventDescriptor& descriptor, uint64_t address, const T* elements,
                uint64_t count, tStatus& status) {
  if (status.isFatal() || count == 0) return;
  const nQXAPAL000::tUserBuffer buffer = requestBuffer(descriptor, address, count, sizeof(T), status);
  buffer.write(0, elements, count * sizeof(T), status);
}

// After a bind of a single context: refused once it had bound (its answer lost), the new context
// goes and the one before is bound again; otherwise the one it replaced goes (none is kept when
// the creation failed). kOwned: the session owns its contexts.
template <bool kOwned, class Context>
void settleBind(Context*& slot, Context* before, bool refused) {
  if (slot == before) return;
  if (refused && slot != nullptr) {
    if constexpr (kOwned) delete slot;
    slot = before;
  } else if constexpr (kOwned) {
    delete before;
  }
}

} // namespace nQX9713K000::nSessionRequests
