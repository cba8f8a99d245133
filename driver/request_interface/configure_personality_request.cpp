/*
 * Runs one configure-personality request in two layers. The byte-level entry checks the two sizes,
 * copies the request in and the response out, and hands over to the typed one. The typed one
 * builds a local status from the caller's, takes an operation reference and, while that status is
 * clean, the ioctl mutex, under which the request is read and the personality opened. The outcome
 * of the open travels in the response's status field; the call status is passed only to the size
 * check.
 */
#include "request_interface/configure_personality_request.h"

#include "fpga_interface/personality/configure_personality.h"
#include "platform/sync/mutex.h"
#include "qxkal/kal.h"
#include "request_interface/request_frame.h"

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::tAutoLock;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tMutex;
using nQXAPALS100::tStatus;

constexpr const char kHandlerFile[] = "objects/codegen/apal_qx9713k/atomicvyrddkwqt_ioctl";

// Under the ioctl mutex, with a clean status: the request read into the kernel (bitfile required),
// the version check when asked for, and the personality opened.
void openPersonality(FpgaSessionDevice& device, wqtvyr::AtomicVyrSession& session, const tEventDescriptor& descriptor,
                     const nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Request& request,
                     nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Response& response, tStatus& status) {
  // The constructor reports through status, so a failed read shows at the status test below; the
  // version check in between is called either way.
  ConfigurePersonalityCommonDeserializer personality(descriptor, request.personality, request.personalitySize,
                                                     request.fifos, request.fifosSize, request.bitfile,
                                                     request.bitfileSize, status, true);
  if (request.checkVersion != 0) {
    device.checkPersonalityVersion(request.version, request.oldestCompatibleVersion, status);
  }
  if (status.isNotFatal()) {
    session.getSession().configurePersonalityWqt(personality.getBitfile(), personality, personality.getHeaderWord20(),
                                                 personality.getOpenFlags(), personality.getFifos(),
                                                 personality.getSignature(), personality.getRefusalCode(),
                                                 response.downloaded, status);
  } else {
    // The session's own code replaces a device that is merely not ready.
    session.getSession().isSessionValid(status);
  }
  // Released on both paths, and only after the open has returned, because it works on the bitfile
  // and the FIFO list.
  personality.releaseBitfile();
  personality.releaseFifos();
}

} // namespace

void configurePersonality(FpgaSessionDevice& device, wqtvyr::AtomicVyrSession& session,
                          const tEventDescriptor& descriptor,
                          const nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Request& request,
                          nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Response& response,
                          KeptReference* kept) {
  tStatus status;
  if (request.status != 0) status.setCode(request.status, kComponentName, kHandlerFile, __LINE__);
  // A request that never reaches the open therefore answers 0 here.
  response.downloaded = 0;
  {
    // The enclosing block ends this reference before the status is copied into the response.
    OperationReference reference(device, session, status);
    if (status.isNotFatal()) {
      {
        tAutoLock<tMutex> ioctl(device.getIoctlMutex());
        wqtvyr::applyDeviceErrorToSession(device, session);
        openPersonality(device, session, descriptor, request, response, status);
      }
      // Runs with the mutex already dropped but the operation reference still held, so the kept
      // reference overlaps it without a gap.
      if (kept != nullptr && status.isNotFatal()) kept->keep(device, session);
    } else {
      // A request that will not run reports the caller's error, the refusal or the session's own
      // code without waiting behind the requests that hold the ioctl mutex.
      wqtvyr::applyDeviceErrorToSession(device, session);
      session.getSession().isSessionValid(status);
    }
  }
  response.status = static_cast<int32_t>(status.getCode());
}

uint64_t configurePersonality(FpgaSessionDevice& device, wqtvyr::AtomicVyrSession& session,
                              const tEventDescriptor& descriptor, const void* request, uint64_t requestSize,
                              void* response, uint64_t responseSize, tStatus& callStatus) {
  using Operation = nQX9713K000::nRequests::qxvyr_configurePersonalityWqt;
  // A call status that is already fatal skips the size check and is left as it came.
  if (callStatus.isFatal() || !nQX9713K000::nRequestFrame::admit(Operation::kRequestSize, Operation::kResponseSize,
                                                                 requestSize, responseSize, callStatus)) {
    return 0;
  }
  Operation::Request in;
  nQXKAL180_memCpy(&in, request, sizeof in);
  Operation::Response out;
  // Clears the padding as well, since the whole struct is copied out as raw bytes.
  nQXKAL180_memSet(&out, 0, sizeof out);
  configurePersonality(device, session, descriptor, in, out);
  nQXKAL180_memCpy(response, &out, sizeof out);
  return sizeof out;
}

} // namespace qxvyr
