#include "fpga_interface/session/atomic_vyr.h"

#include "fpga_interface/fpga_status_codes.h"
#include "fpga_interface/personality/configure_personality.h"
#include "platform/device/user_buffer.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"
#include "request_interface/request_frame.h"

namespace wqtvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusNotInitialized;
using nQX9713K000::nQXAPAL000::tDeviceInterface;
using nQXAPALS100::tStatus;

constexpr const char kResourcesFile[] = "source/qx9713k/AtomicVyrResources";
constexpr const char kSessionFile[] = "deps/AtomicVyrSession/AtomicVyrSession";

uint32_t loadCounter(const uint32_t* counter) { return __atomic_load_n(counter, __ATOMIC_SEQ_CST); }

} // namespace

// ---- Resources ---------------------------------------------------------------------------------------

AtomicVyrResources::AtomicVyrResources(BoardSoftVexl* board, tStatus& status)
    : board_(board),
      lock_(status),
      sessionMutex_(status),
      downloadPolicy_(&openCount_, &refusalCode_),
      signature_(board->getFpgaWindowAccessor()),
      openPolicy_(&downloadPolicy_, &signature_, board),
      irq_(*board->getFpgaWindowAccessor(), *board->getInterruptManager()),
      fpga_(board, &signature_, &refusalCode_, status) {}

AtomicVyrResources::~AtomicVyrResources() {}

void AtomicVyrResources::abortAll(int32_t code, tStatus& status) {
  qxvyr::ReaderLock reader(lock_);
  tStatus fifos;
  fpga_.abortFifoWaits(code, fifos);
  status.merge(fifos);
  irq_.abortWaits(code);
  // The peer-to-peer streams stop with the waits; what the stream kernel answers is not reported.
  if (qxvyr::P2PEndpointManager* endpoints = board_->getP2PEndpointManager()) endpoints->disableStreams(tStatus());
}

// ---- Session -----------------------------------------------------------------------------------------

AtomicVyrSession::AtomicVyrSession(tDeviceInterface* interface, const uint32_t* startCounter,
                                   AtomicVyrResources& resources, tStatus& status)
    : tSession(interface, status),
      session_(&resources.getFpga(), resources.getOpenCount(), &resources.getLock(), &resources.getSessionMutex(),
               resources.getRefusalCode(), &resources.getFlashProgress(), &resources.getDownloadPolicy(),
               &resources.getOpenPolicy(), &resources.getIrqHandler(), &resources.getSignatureRegister()),
      startCounter_(startCounter),
      snapshot_(loadCounter(startCounter)) {}

AtomicVyrSession::~AtomicVyrSession() {
  tStatus scratch;
  checkDeviceGeneration(scratch);
}

void AtomicVyrSession::checkDeviceGeneration(tStatus& status) {
  if (loadCounter(startCounter_) != snapshot_) {
    status.setCode(qxvyr::kStatusStaleSession, kComponentName, kSessionFile, __LINE__);
  }
  if (status.isFatal()) session_.setInvalidStatus(static_cast<int32_t>(status.getCode()));
}

AtomicVyrSession* openFpgaSession(qxvyr::FpgaSessionDevice& device, AtomicVyrResources* resources,
                                  tDeviceInterface* interface, const tStatus& overallStatus, tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (resources == nullptr) {
    status.merge(overallStatus);
    status.setCode(kStatusNotInitialized, kComponentName, kResourcesFile, __LINE__);
    return nullptr;
  }
  auto* session = new (status, true) AtomicVyrSession(interface, device.getStartCounter(), *resources, status);
  if (status.isFatal()) {
    delete session;
    return nullptr;
  }
  const int32_t error = device.getDeviceErrorCode();
  if (error < 0) session->getSession().setInvalidStatus(error);
  return session;
}

void applyDeviceErrorToSession(qxvyr::FpgaSessionDevice& device, AtomicVyrSession& session) {
  tStatus scratch;
  const int32_t error = device.getDeviceErrorCode();
  if (error != 0) scratch.setCode(error, kComponentName, kSessionFile, __LINE__);
  session.checkDeviceGeneration(scratch);
}

} // namespace wqtvyr

namespace qxvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusInvalidParameter;
using nQX9713K000::nQXAPAL000::kStatusPageLockFailed;
using nQX9713K000::nQXAPAL000::tAutoLock;
using nQX9713K000::nQXAPAL000::tDeviceCore;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tMutex;
using nQX9713K000::nQXAPAL000::tPageList;
using nQXAPALS100::tStatus;

constexpr const char kInterfaceFile[] = "deps/atomicvyrddk_shared_common/includes/atomicvyrddk/kernel/AtomicVyrInterface";
constexpr const char kHandlerFile[] = "objects/codegen/apal_qx9713k/atomicvyrddkwqt_ioctl";

// One operation reference on the device for a scope: taken without a limit, dropped only if taken.
// On a thread that owns the ioctl mutex an outer request holds a reference already (the transition
// that paused the gate waits for it), so this one does not wait at a paused gate. Otherwise the
// device error is applied to the session once more with the reference held: a reset that began
// before has moved the start counter by now, and the FPGA object the session was opened on may be
// gone.
class OperationReference {
public:
  OperationReference(FpgaSessionDevice& device, wqtvyr::AtomicVyrSession& session, tStatus& status)
      : core_(device.getOperationCore()) {
    if (device.getIoctlMutex().getOwner() == nQXKAL100_getThreadHandle()) {
      taken_ = core_.acquireNestedOperation(nullptr, status, tDeviceCore::kWaitForever);
      return;
    }
    taken_ = core_.acquireOperation(nullptr, status, tDeviceCore::kWaitForever);
    wqtvyr::applyDeviceErrorToSession(device, session);
  }
  ~OperationReference() {
    if (taken_) core_.releaseOperation(nullptr);
  }
  OperationReference(const OperationReference&) = delete;
  OperationReference& operator=(const OperationReference&) = delete;

private:
  tDeviceCore& core_;
  bool taken_;
};

// An operation that cannot go on: an invalid session's own code replaces a refused reference's.
template <class SessionType>
bool refused(SessionType& session, tStatus& status) {
  if (status.isNotFatal()) return false;
  session.getSession().isSessionValid(status);
  return true;
}

// Exactly one of a null address and a size of 0 is a caller's buffer that contradicts itself.
bool addressAndSizeDisagree(uint64_t address, uint32_t size) { return (address == 0) != (size == 0); }

} // namespace

template <class SessionType>
bool AtomicVyrInterface<SessionType>::qxvyr_isSessionValid(const tEventDescriptor&, SessionType& session,
                                                           tStatus& status) {
  OperationReference reference(*device_, session, status);
  return session.getSession().isSessionValid(status);
}

template <class SessionType>
void AtomicVyrInterface<SessionType>::qxvyr_downloadToFpga(const tEventDescriptor&, SessionType& session,
                                                           uint64_t address, uint32_t size, tStatus& status) {
  OperationReference reference(*device_, session, status);
  if (refused(session, status)) return;
  // The board object takes the ioctl mutex while it programs: it comes first, as for a configure.
  tAutoLock<tMutex> ioctl(device_->getIoctlMutex());
  if (addressAndSizeDisagree(address, size)) {
    status.setCode(kStatusInvalidParameter, kComponentName, kInterfaceFile, __LINE__);
    return;
  }
  const uint64_t pageSize = nQXKAL100_getPageSize();
  const uint64_t offset = address % pageSize;
  // 64-bit arithmetic throughout: a 32-bit size cannot overflow it from a 64-bit address's offset.
  const uint64_t pageCount = (pageSize - 1 + offset + uint64_t(size)) / pageSize;
  nQXKAL220_tPageList* pages = nQXKAL220_tPageList_createFromUser(address - offset, pageCount, 0);
  if (pages == nullptr) {
    status.setCode(kStatusPageLockFailed, kComponentName, kInterfaceFile, __LINE__);
    return;
  }
  tPageList bitfile;
  bitfile.set(pages, size, offset);
  session.getSession().downloadToFpga(bitfile, status);
  nQXKAL220_tPageList_destroy(pages);
}

template <class SessionType>
void AtomicVyrInterface<SessionType>::qxvyr_downloadToFlash(const tEventDescriptor& descriptor, SessionType& session,
                                                            uint64_t address, uint32_t size, tStatus& status) {
  OperationReference reference(*device_, session, status);
  if (refused(session, status)) return;
  if (addressAndSizeDisagree(address, size) || size > kMostFlashImageBytes) {
    status.setCode(kStatusInvalidParameter, kComponentName, kInterfaceFile, __LINE__);
    return;
  }
  uint8_t* image = nullptr;
  if (size != 0) {
    image = static_cast<uint8_t*>(nQX9713K000::nQXAPAL000::allocateWithStatus(size, status));
    if (image == nullptr) return;
    nQXKAL180_memSet(image, 0, size);
    nQX9713K000::nQXAPAL000::tUserBuffer(descriptor, address, size).read(0, image, size, status);
  }
  session.getSession().downloadToFlash(image, size, status);
  nQX9713K000::nQXAPAL000::freeBlock(image);
}

template <class SessionType>
void AtomicVyrInterface<SessionType>::qxvyr_setFlashAutoloadMode(const tEventDescriptor&, SessionType& session,
                                                                 uint32_t mode, tStatus& status) {
  OperationReference reference(*device_, session, status);
  session.getSession().setFlashAutoloadMode(mode, status);
}

template <class SessionType>
uint32_t AtomicVyrInterface<SessionType>::qxvyr_getFlashAutoloadMode(const tEventDescriptor&, SessionType& session,
                                                                     tStatus& status) {
  OperationReference reference(*device_, session, status);
  return session.getSession().getFlashAutoloadMode(status);
}

template <class SessionType>
void AtomicVyrInterface<SessionType>::qxvyr_clearFlash(const tEventDescriptor&, SessionType& session,
                                                       tStatus& status) {
  OperationReference reference(*device_, session, status);
  session.getSession().clearFlash(status);
}

template class AtomicVyrInterface<wqtvyr::AtomicVyrSession>;

// ---- The configure-personality handler ---------------------------------------------------------------

void configurePersonality(FpgaSessionDevice& device, wqtvyr::AtomicVyrSession& session,
                          const tEventDescriptor& descriptor,
                          const nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Request& request,
                          nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Response& response) {
  tStatus status;
  if (request.status != 0) status.setCode(request.status, kComponentName, kHandlerFile, __LINE__);
  response.downloaded = 0;
  {
    OperationReference reference(device, session, status);
    tAutoLock<tMutex> ioctl(device.getIoctlMutex());
    wqtvyr::applyDeviceErrorToSession(device, session);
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
    personality.releaseBitfile();
    personality.releaseFifos();
  }
  response.status = static_cast<int32_t>(status.getCode());
}

uint64_t configurePersonality(FpgaSessionDevice& device, wqtvyr::AtomicVyrSession& session,
                              const tEventDescriptor& descriptor, const void* request, uint64_t requestSize,
                              void* response, uint64_t responseSize, tStatus& callStatus) {
  using Operation = nQX9713K000::nRequests::qxvyr_configurePersonalityWqt;
  if (callStatus.isFatal() || !nQX9713K000::nRequestFrame::admit(Operation::kRequestSize, Operation::kResponseSize,
                                                                 requestSize, responseSize, callStatus)) {
    return 0;
  }
  Operation::Request in;
  nQXKAL180_memCpy(&in, request, sizeof in);
  Operation::Response out;
  nQXKAL180_memSet(&out, 0, sizeof out);
  configurePersonality(device, session, descriptor, in, out);
  nQXKAL180_memCpy(response, &out, sizeof out);
  return sizeof out;
}

} // namespace qxvyr
