/*
 * Joins client sessions to the one FPGA object of a device. The resources hold the locks,
 * counters, policies and handlers that sessions share; a session borrows them and remembers the
 * device's start counter from its opening, so that it is found stale after a restart. The entry
 * points at the end first take an operation reference, which normally also marks the session
 * invalid when the device failed or restarted, and then pass the work to the inner session. Image
 * data from the caller is locked in memory for the FPGA and copied for the flash.
 */
#include "fpga_interface/session/atomic_vyr.h"

#include "fpga_interface/fpga_status_codes.h"
#include "fpga_interface/personality/configure_personality.h"
#include "platform/device/user_buffer.h"
#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace wqtvyr {
namespace {

using nQX9713K000::nQXAPAL000::kComponentName;
using nQX9713K000::nQXAPAL000::kStatusNotInitialized;
using nQX9713K000::nQXAPAL000::tDeviceInterface;
using nQXAPALS100::tStatus;

constexpr const char kResourcesFile[] = "source/qx9713k/AtomicVyrResources";
constexpr const char kSessionFile[] = "deps/AtomicVyrSession/AtomicVyrSession";

// The counters belong to the device and may move while a session looks at them, hence the atomic
// read.
uint32_t loadCounter(const uint32_t* counter) { return __atomic_load_n(counter, __ATOMIC_SEQ_CST); }

} // namespace

// ---- Resources ---------------------------------------------------------------------------------------

AtomicVyrResources::AtomicVyrResources(BoardSoftVexl* board, tStatus& status)
    : board_(board),
      lock_(status),
      sessionMutex_(status),
      personalityMutex_(status),
      downloadPolicy_(&openCount_, &refusalCode_),
      signature_(board->getFpgaWindowAccessor()),
      openPolicy_(&downloadPolicy_, &signature_, board),
      irq_(*board->getFpgaWindowAccessor(), *board->getInterruptManager()),
      fpga_(board, &signature_, &refusalCode_, status) {}

AtomicVyrResources::~AtomicVyrResources() {}

// The waits end under the locks that guard their aborts, not behind a writer that may wait for one
// of them. Then every reader ends, and a writer with it: the streams stop as a reader, since a
// writer replaces the endpoints.
void AtomicVyrResources::abortAll(int32_t code, tStatus&) {
  fpga_.getFifoManager().abortDeviceWaits(code);
  irq_.abortDeviceWaits(code);
  qxvyr::ReaderLock reader(lock_);
  // What the stream kernel answers is not reported.
  if (qxvyr::P2PEndpointManager* endpoints = board_->getP2PEndpointManager()) endpoints->disableStreams(tStatus());
}

// Takes the writer side because abortAll uses the endpoints as a reader and must not find them
// half gone.
void AtomicVyrResources::destroyPersonalityEndpoints() {
  qxvyr::WriterLock writer(lock_);
  tStatus dropped;
  fpga_.destroyP2PEndpoints(dropped);
  // A plain forget, not forgetForLoad: the running image becomes unknown rather than unverified,
  // so the next decision under the writer side may read the register again.
  signature_.forgetVerified();
}

void AtomicVyrResources::clearAborts() {
  // The writer side is granted only when the readers have left, so an operation still running
  // under the lock does not see its abort lifted halfway.
  qxvyr::WriterLock writer(lock_);
  irq_.clearDeviceAbort();
  fpga_.getFifoManager().clearDeviceAbort();
}

// ---- Session -----------------------------------------------------------------------------------------

AtomicVyrSession::AtomicVyrSession(tDeviceInterface* interface, const uint32_t* startCounter,
                                   AtomicVyrResources& resources, tStatus& status, const uint32_t* fpgaObjectCounter)
    : tSession(interface, status),
      session_(&resources.getFpga(), resources.getOpenCount(), &resources.getLock(), &resources.getSessionMutex(),
               &resources.getPersonalityMutex(), resources.getRefusalCode(), &resources.getFlashProgress(), &resources.getDownloadPolicy(),
               &resources.getOpenPolicy(), &resources.getIrqHandler(), &resources.getSignatureRegister()),
      startCounter_(startCounter),
      snapshot_(loadCounter(startCounter)),
      fpgaObjectCounter_(fpgaObjectCounter),
      fpgaObjectSnapshot_(fpgaObjectCounter != nullptr ? loadCounter(fpgaObjectCounter) : 0) {}

AtomicVyrSession::~AtomicVyrSession() {
  tStatus scratch;
  // A last look at the start counter: a restart since the session's last operation would otherwise
  // go unnoticed, and the test below would take the session for a valid one.
  checkDeviceGeneration(scratch);
  // A valid session gives back as its Session goes. An invalid one whose FPGA object is still there
  // (the transition that invalidated it kept the object) holds its claims there: without this, the
  // object would count a personality, FIFOs and wait nodes of nobody until it went.
  if (session_.getInvalidStatus() != 0 && onItsFpgaObject()) session_.giveBackClaims();
}

bool AtomicVyrSession::onItsFpgaObject() const {
  // The object has a counter of its own because a restart can keep it. If the start counter went
  // from 3 to 4 while this one stayed at 2, the session is stale but its claims still lie on a
  // living object. Without a counter the answer is no, and the snapshot of 0 is not compared.
  return fpgaObjectCounter_ != nullptr && loadCounter(fpgaObjectCounter_) == fpgaObjectSnapshot_;
}

void AtomicVyrSession::endSessionFifoWaits() {
  tStatus scratch;
  checkDeviceGeneration(scratch);
  // An invalid session may touch its FIFO waits only while the object it was opened on is still
  // there; after that they belong to an object that is gone.
  if (session_.getInvalidStatus() == 0 || onItsFpgaObject()) session_.endSessionFifoWaits();
}

void AtomicVyrSession::checkDeviceGeneration(tStatus& status) {
  // A difference in either direction makes the session stale; the counter need not have grown.
  if (loadCounter(startCounter_) != snapshot_) {
    status.setCode(qxvyr::kStatusStaleSession, kComponentName, kSessionFile, __LINE__);
  }
  // The status is an input too: one that is fatal on entry invalidates the session even when the
  // counters agree. applyDeviceErrorToSession relies on this to pass on the device's error.
  if (status.isFatal()) session_.setInvalidStatus(static_cast<int32_t>(status.getCode()));
}

AtomicVyrSession* openFpgaSession(qxvyr::FpgaSessionDevice& device, AtomicVyrResources* resources,
                                  tDeviceInterface* interface, const tStatus& overallStatus, tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (resources == nullptr) {
    // The device has no resources, so its overall status goes along to tell the caller why.
    status.merge(overallStatus);
    status.setCode(kStatusNotInitialized, kComponentName, kResourcesFile, __LINE__);
    return nullptr;
  }
  auto* session = new (status, true)
      AtomicVyrSession(interface, device.getStartCounter(), *resources, status, device.getFpgaObjectCounter());
  if (status.isFatal()) {
    // Deleting a null pointer does nothing, so this branch serves a failed allocation as well as a
    // failed constructor.
    delete session;
    return nullptr;
  }
  const int32_t error = device.getDeviceErrorCode();
  // A device in error still yields a session. The session carries the error as its invalid status,
  // while the status of the open itself stays as it was.
  if (error < 0) session->getSession().setInvalidStatus(error);
  return session;
}

void applyDeviceErrorToSession(qxvyr::FpgaSessionDevice& device, AtomicVyrSession& session) {
  tStatus scratch;
  const int32_t error = device.getDeviceErrorCode();
  // A scratch status keeps the device's error out of the caller's; it reaches the caller through
  // the session's invalid status. A positive code is set here too, but invalidates the session
  // only if it makes the status fatal.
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

} // namespace

OperationReference::OperationReference(FpgaSessionDevice& device, wqtvyr::AtomicVyrSession& session, tStatus& status)
    : core_(device.getOperationCore()), session_(&session) {
  // A thread that already owns the ioctl mutex takes a nested reference and returns early, so the
  // device error and the start counter are not applied to the session on this path.
  if (device.getIoctlMutex().getOwner() == nQXKAL100_getThreadHandle()) {
    taken_ = core_.acquireNestedOperation(session_, status, tDeviceCore::kWaitForever);
    return;
  }
  taken_ = core_.acquireOperation(session_, status, tDeviceCore::kWaitForever);
  // Must follow the acquire, which can wait without limit: a restart or failure during the wait is
  // then seen before the operation goes on. It runs after a refused acquire too, which gives
  // refused a code of the session's own to report.
  wqtvyr::applyDeviceErrorToSession(device, session);
}

void KeptReference::keep(FpgaSessionDevice& device, wqtvyr::AtomicVyrSession& session) {
  if (held()) return;
  tStatus scratch;
  tDeviceCore& core = device.getOperationCore();
  // A failed acquire is silent and leaves both pointers alone, so a later drop releases only what
  // was really taken.
  if (!core.acquireNestedOperation(&session, scratch, tDeviceCore::kWaitForever)) return;
  core_ = &core;
  session_ = &session;
}

void KeptReference::drop() {
  if (core_ == nullptr) return;
  core_->releaseOperation(session_);
  // Clearing the pointer makes a second drop do nothing and lets keep take a new reference.
  core_ = nullptr;
  session_ = nullptr;
}

namespace {

// An operation that cannot go on: an invalid session's own code replaces a refused reference's.
template <class SessionType>
bool refused(SessionType& session, tStatus& status) {
  // Warnings do not stop an operation. On true the status already holds the code to report, and
  // the caller just returns.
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
  // Asked even after a refused reference, so that the session's own code can take the place of the
  // refusal.
  return session.getSession().isSessionValid(status);
}

template <class SessionType>
void AtomicVyrInterface<SessionType>::qxvyr_downloadToFpga(const tEventDescriptor&, SessionType& session,
                                                           uint64_t address, uint32_t size, tStatus& status) {
  // The reference has to come before the ioctl mutex. With the mutex already held, the constructor
  // would take the nested way and skip the check for a failed or restarted device.
  OperationReference reference(*device_, session, status);
  if (refused(session, status)) return;
  // The board object takes the ioctl mutex while it programs: it comes first, as for a configure.
  tAutoLock<tMutex> ioctl(device_->getIoctlMutex());
  // A null address with size 0 passes as an empty image; an address with size 0, or a size with a
  // null address, is refused.
  if (addressAndSizeDisagree(address, size)) {
    status.setCode(kStatusInvalidParameter, kComponentName, kInterfaceFile, __LINE__);
    return;
  }
  const uint64_t pageSize = nQXKAL100_getPageSize();
  // The lock works on whole pages, so the start is rounded down and the count up. With 4096-byte
  // pages, address 0x1FF0 and size 0x20 give offset 4080 and (4095 + 4080 + 32) / 4096 = 2 pages,
  // although the data is only 32 bytes long.
  const uint64_t offset = address % pageSize;
  // 64-bit arithmetic throughout: a 32-bit size cannot overflow it from a 64-bit address's offset.
  const uint64_t pageCount = (pageSize - 1 + offset + uint64_t(size)) / pageSize;
  nQXKAL220_tPageList* pages = nQXKAL220_tPageList_createFromUser(address - offset, pageCount, 0);
  if (pages == nullptr) {
    status.setCode(kStatusPageLockFailed, kComponentName, kInterfaceFile, __LINE__);
    return;
  }
  tPageList bitfile;
  // The offset leads from the start of the first locked page back to the caller's first byte.
  bitfile.set(pages, size, offset);
  session.getSession().downloadToFpga(bitfile, status);
  // Reached whether or not the download succeeded, and only after it, since the pages must stay
  // locked while the hardware reads from them.
  nQXKAL220_tPageList_destroy(pages);
}

template <class SessionType>
void AtomicVyrInterface<SessionType>::qxvyr_downloadToFlash(const tEventDescriptor& descriptor, SessionType& session,
                                                            uint64_t address, uint32_t size, tStatus& status) {
  OperationReference reference(*device_, session, status);
  if (refused(session, status)) return;
  // The caller chooses the size, so its limit is checked before any memory is allocated for it.
  if (addressAndSizeDisagree(address, size) || size > kMostFlashImageBytes) {
    status.setCode(kStatusInvalidParameter, kComponentName, kInterfaceFile, __LINE__);
    return;
  }
  uint8_t* image = nullptr;
  if (size != 0) {
    image = static_cast<uint8_t*>(nQX9713K000::nQXAPAL000::allocateWithStatus(size, status));
    if (image == nullptr) return;
    // Cleared first, so that a copy which ends early leaves zeros in the image and not what the
    // memory held before.
    nQXKAL180_memSet(image, 0, size);
    nQX9713K000::nQXAPAL000::tUserBuffer(descriptor, address, size).read(0, image, size, status);
  }
  // An empty request arrives here with a null image and size 0. A failed copy is not tested above;
  // its error travels in the status handed over with the image.
  session.getSession().downloadToFlash(image, size, status);
  nQX9713K000::nQXAPAL000::freeBlock(image);
}

template <class SessionType>
void AtomicVyrInterface<SessionType>::qxvyr_setFlashAutoloadMode(const tEventDescriptor&, SessionType& session,
                                                                 uint32_t mode, tStatus& status) {
  OperationReference reference(*device_, session, status);
  // The reference's outcome is not tested here; the status goes on to the session as it stands, as
  // in the two functions below.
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

// The member templates are defined in this source file, so other units can link only to what is
// instantiated here. A further session type needs a line of its own.
template class AtomicVyrInterface<wqtvyr::AtomicVyrSession>;

} // namespace qxvyr
