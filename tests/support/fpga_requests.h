// The FPGA-session interface on the stand-in device: requests sent to the interface's handlers as
// the kernel layer hands them over, with the caller's FPGA session as the event's session. Shared
// by the tests and the benchmarks; no test framework.
//
// Code that derives from the driver's classes builds without type information, as the driver does.
#pragma once

#include <cstdint>

#include "request_interface/interfaces.h"
#include "support/standin_device.h"

namespace fpgarequests {

using Interface = nQX9713K000::tInterfaceTemplate_atomicvyrddkwqt<qxtest::StandInDevice,
                                                                  nQX9713K000::nQXAPAL000::tSession>;

class StandInRequests {
public:
  explicit StandInRequests(qxtest::StandInDevice& device) : interface(&device) {}

  // One request of the operation's sizes; the call status (0 when the frame took it), the response
  // as the handler wrote it.
  template <class Op>
  int64_t call(wqtvyr::AtomicVyrSession& session, const typename Op::Request& request,
               typename Op::Response& response) {
    nQXAPALS100::tStatus callStatus;
    interface.decodeIOControl(nQX9713K000::nQXAPAL000::tEventDescriptor(&session), Op::kCode, address(&request),
                              Op::kRequestSize, address(&response), Op::kResponseSize, callStatus);
    return callStatus.getCode();
  }
  // The response's status; -1 when the call itself was refused.
  template <class Op>
  int32_t send(wqtvyr::AtomicVyrSession& session, const typename Op::Request& request,
               typename Op::Response& response) {
    return call<Op>(session, request, response) == 0 ? response.status : -1;
  }
  // A personality release: no status, an empty response; the bytes written back.
  uint64_t release(wqtvyr::AtomicVyrSession& session, uint64_t ownerTag, uint8_t resetFpga) {
    using Op = nQX9713K000::nRequests::qxvyr_releasePersonality;
    Op::Request request{ownerTag, resetFpga};
    nQXAPALS100::tStatus callStatus;
    return interface.decodeIOControl(nQX9713K000::nQXAPAL000::tEventDescriptor(&session), Op::kCode,
                                     address(&request), Op::kRequestSize, 0, 0, callStatus);
  }

  Interface interface;

private:
  static uint64_t address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }
};

} // namespace fpgarequests
