// The configure-personality request of the FPGA-session interface, as its ioctl handler runs it.
#pragma once

#include <stdint.h>

#include "fpga_interface/session/atomic_vyr.h"
#include "platform/device/event_descriptor.h"
#include "platform/status/status.h"
#include "request_interface/operations.h"

namespace qxvyr {

// The configure-personality request, as its ioctl handler runs it once the frame has checked the
// sizes and copied the request: the caller's status, then inside an operation reference and the
// ioctl mutex the device error applied to the session, the request read into the kernel (bitfile
// required), the version check when asked for, and the personality opened. The locked pages and
// the FIFO list are released before the response is written. A request whose status holds an
// error once the reference was asked for (the caller's, or a refused reference) does not take the
// mutex: it reports that error or the session's own code. kept (when given) keeps a reference past
// an open that went ahead, for its take-back should the answer not reach the caller.
void configurePersonality(FpgaSessionDevice& device, wqtvyr::AtomicVyrSession& session,
                          const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor,
                          const nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Request& request,
                          nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Response& response,
                          KeptReference* kept = nullptr);

// The same from the request's bytes as the caller sent them: a request of other than 64 bytes or a
// response of other than 8 gives -52005 in the call status and nothing runs. The response bytes
// written.
uint64_t configurePersonality(FpgaSessionDevice& device, wqtvyr::AtomicVyrSession& session,
                              const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor, const void* request,
                              uint64_t requestSize, void* response, uint64_t responseSize,
                              nQXAPALS100::tStatus& callStatus);

} // namespace qxvyr
