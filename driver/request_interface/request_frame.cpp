/*
 * Carries the non-template steps of the request frame, shared by the handlers that runRequest
 * instantiates. A request passes the size checks, is copied in, runs its body and is copied out
 * last. Transport faults go to the call status, kept apart from the operation's own status;
 * copyOut alone writes to both.
 */
#include "request_interface/request_frame.h"

// Parsed here with the driver's flags; the device instantiates the interfaces.
#include "request_interface/interfaces.h"

#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace nQX9713K000 {
namespace {

using nQXAPAL000::kComponentName;
using nQXAPAL000::kStatusInvalidParameter;
using nQXAPAL000::kStatusNotSupported;
using nQXAPAL000::tStatus;

constexpr const char kFile[] = "deps/kyoHALCommon/includes/apal_qx9713k/tInterface_qx9713k";

} // namespace

namespace nRequestFrame {

bool refuseSizes(uint32_t requestSize, uint32_t responseSize, uint64_t inSize, uint64_t outSize,
                 tStatus& callStatus) {
  if (inSize != requestSize) {
    callStatus.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return false;
  }
  if (outSize != responseSize) {
    callStatus.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return false;
  }
  return true;
}

uint64_t refuseUnwired(uint32_t requestSize, uint32_t responseSize, uint64_t inSize, uint64_t outSize,
                       tStatus& callStatus) {
  // Wrong sizes win over the missing body: the caller then sees -52005 and not -52002.
  if (admit(requestSize, responseSize, inSize, outSize, callStatus)) {
    callStatus.setCode(kStatusNotSupported, kComponentName, kFile, __LINE__);
  }
  return 0;
}

bool copyIn(void* request, uint64_t inAddress, uint32_t size, tStatus& callStatus) {
  const int32_t result = nQXKAL100_replicateInboundIOControlBuffer(request, inAddress, size);
  // Only negative codes are failures here; the request is unusable after one.
  if (result >= 0) return true;
  nQXAPAL000::translateStatus(result, callStatus, kFile, __LINE__);
  return false;
}

void copyOut(const void* response, uint64_t outAddress, uint32_t size, tStatus& callStatus, tStatus& status) {
  nQXAPAL200_copyIoctlOutBufferForCodegen(outAddress, response, size, &callStatus);
  // An error the operation already has is kept. Otherwise the failed copy becomes its error, which
  // is how runAnswered tells kUnanswered from kAnswered.
  if (callStatus.isFatal() && status.isNotFatal()) status.setCode(callStatus.getCode(), kComponentName, kFile, __LINE__);
}

void seedCode(int32_t code, tStatus& status) { status.setCode(code, kComponentName, kFile, __LINE__); }

} // namespace nRequestFrame

nQXAPAL000::tUserBuffer requestBuffer(const nQXAPAL000::tEventDescriptor& descriptor, uint64_t address,
                                      uint64_t count, uint64_t unit, tStatus& status) {
  uint64_t size = 0;
  // For example, a count of 2^61 with a unit of 16 needs 2^65 bytes, so the buffer gets size 0
  // instead of a wrapped product.
  if (__builtin_mul_overflow(count, unit, &size)) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, __LINE__);
    return nQXAPAL000::tUserBuffer(descriptor, address, 0);
  }
  return nQXAPAL000::tUserBuffer(descriptor, address, size);
}

} // namespace nQX9713K000

extern "C" void nQXAPAL200_copyIoctlOutBufferForCodegen(uint64_t outAddress, const void* structure, size_t size,
                                                        nQXAPALS100_tStatus* status) {
  // Any non-zero result counts as a failure, unlike in copyIn.
  if (nQXKAL100_replicateOutboundIOControlBuffer(outAddress, structure, static_cast<uint32_t>(size)) != 0) {
    status->setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, nQX9713K000::nQXAPAL000::kComponentName,
                    nQX9713K000::kFile, __LINE__);
  }
}
