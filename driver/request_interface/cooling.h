// The chassis-cooling interface: the requested cooling mode is always 512, and a mode that is set is
// accepted and not used. Neither operation takes a guard or an operation reference; the frame
// carries the caller's status back in both.
#pragma once

#include "request_interface/operations.h"
#include "request_interface/request_frame.h"

namespace nQX9713K000 {

inline constexpr uint32_t kRequestedCoolingMode = 512;

template <>
struct tOperationBody<nRequests::pxiCooling_getRequestedCoolingMode> {
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor&,
                  const nRequests::pxiCooling_getRequestedCoolingMode::Request&,
                  nRequests::pxiCooling_getRequestedCoolingMode::Response& response, nQXAPAL000::tStatus&) {
    response.mode = kRequestedCoolingMode;
  }
};

template <>
struct tOperationBody<nRequests::pxiCooling_setCoolingMode> {
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor&, const nRequests::pxiCooling_setCoolingMode::Request&,
                  nRequests::pxiCooling_setCoolingMode::Response&, nQXAPAL000::tStatus&) {}
};

} // namespace nQX9713K000
