// What sits under the FPGA-session interface:
// - AtomicVyrResources: the device's shared FPGA-session objects (lock, session mutex, counters,
//   policies, signature register, IRQ handler, FPGA object), built from the board object at the
//   device's start, reset and recovery, never by an FPGA programming (a session's own download runs
//   inside them);
// - AtomicVyrSession: one per open of the interface, the Session that serves its operations and the
//   device's start counter as it was at the open;
// - AtomicVyrInterface: the operations that reach the device itself (validity, the FPGA download from
//   a caller's buffer, the flash requests), each inside a device operation reference.
//
// Lock order, outermost first: the device's ioctl mutex, the session mutex, the FPGA lock, the FIFO
// manager's mutex, a FIFO's mutex, the ISR lock, the wait gates' spin locks. A configure request and
// an FPGA download both take the ioctl mutex inside their operation reference, before anything of
// the session's, because the board object takes it again while it programs the FPGA.
#pragma once

#include <stdint.h>

#include "fpga_interface/board/board_soft_vexl.h"
#include "fpga_interface/fpga/fpga.h"
#include "fpga_interface/irq/irq_handler.h"
#include "fpga_interface/lock/reader_writer_lock.h"
#include "fpga_interface/personality/personality_policies.h"
#include "fpga_interface/personality/stamped_code.h"
#include "fpga_interface/session/session.h"
#include "platform/device/device_core.h"
#include "platform/device/event_descriptor.h"
#include "platform/device/session.h"
#include "platform/status/status.h"
#include "platform/sync/mutex.h"

namespace qxvyr {

// What the FPGA-session front needs of the device that owns it.
class FpgaSessionDevice {
public:
  virtual ~FpgaSessionDevice() {}
  // The device's operation references.
  virtual nQX9713K000::nQXAPAL000::tDeviceCore& getOperationCore() = 0;
  // The recursive mutex that serialises requests and FPGA programming.
  virtual nQX9713K000::nQXAPAL000::tMutex& getIoctlMutex() = 0;
  // Raised at every start, stop, power-down, power-up, reset and shutdown recovery; an FPGA
  // programming leaves it alone. Read atomically.
  virtual const uint32_t* getStartCounter() = 0;
  // Raised, under the ioctl mutex, before the device's FPGA object goes; read under it. Null when the
  // device counts nothing: a session that turned invalid then gives nothing back at its close.
  virtual const uint32_t* getFpgaObjectCounter() { return nullptr; }
  // Negative after a fatal error or an FPGA shutdown.
  virtual int32_t getDeviceErrorCode() = 0;
  // A personality's version pair against the board's: -1074100382 when the board is older than the
  // personality supports, -1074100381 when the personality is older than the board supports.
  virtual void checkPersonalityVersion(uint32_t version, uint32_t oldestCompatibleVersion,
                                       nQXAPALS100::tStatus& status) = 0;
};

} // namespace qxvyr

namespace wqtvyr {

class AtomicVyrResources {
public:
  static constexpr int32_t kInitialRefusalCode = -61141;

  // Builds the members in order from the board object; -52000 when a lock cannot be created.
  AtomicVyrResources(BoardSoftVexl* board, nQXAPALS100::tStatus& status);
  ~AtomicVyrResources();
  AtomicVyrResources(const AtomicVyrResources&) = delete;
  AtomicVyrResources& operator=(const AtomicVyrResources&) = delete;

  // Before the device resets, recovers or leaves service: every FIFO and IRQ wait is aborted with
  // the code under the FIFOs' and the ISR lock, not the reader side, and stays aborted whatever a
  // session lifts, until clearAborts or this object goes; then, as a reader, the peer-to-peer
  // streams are disabled.
  void abortAll(int32_t code, nQXAPALS100::tStatus& status);
  // The FPGA's image is about to be replaced by one that is no personality (the flash image) while
  // this object stays: as the writer, the personality's peer-to-peer endpoints go, and the signature
  // kept of the image replaced.
  void destroyPersonalityEndpoints();
  // Once the waits that abortAll ended are over (the device drained its requests) and this object
  // stays: as the writer, the device's aborts and the sessions' are lifted, so that later waits wait
  // again.
  void clearAborts();

  BoardSoftVexl* getBoard() const { return board_; }
  qxvyr::ReaderWriterLock& getLock() { return lock_; }
  nQX9713K000::nQXAPAL000::tMutex& getSessionMutex() { return sessionMutex_; }
  nQX9713K000::nQXAPAL000::tMutex& getPersonalityMutex() { return personalityMutex_; }
  uint32_t* getOpenCount() { return &openCount_; }
  qxvyr::StampedCode* getRefusalCode() { return &refusalCode_; }
  qxvyr::FpgaDownloadPolicySingleFpgaSession& getDownloadPolicy() { return downloadPolicy_; }
  qxvyr::DownloadToFlashProgressCheckerSimple& getFlashProgress() { return flashProgress_; }
  qxvyr::SignatureRegisterCommon& getSignatureRegister() { return signature_; }
  qxvyr::OpenFpgaSessionPolicyCommon& getOpenPolicy() { return openPolicy_; }
  qxvyr::IrqHandler& getIrqHandler() { return irq_; }
  qxvyr::kernel::Fpga& getFpga() { return fpga_; }

private:
  BoardSoftVexl* board_;
  qxvyr::ReaderWriterLock lock_;
  nQX9713K000::nQXAPAL000::tMutex sessionMutex_;
  // Guards the open count, the flash download's flag and each session's count of personalities held;
  // taken inside the FPGA lock, never around it.
  nQX9713K000::nQXAPAL000::tMutex personalityMutex_;
  uint32_t openCount_ = 0;
  // Read and written only atomically: attribute 84 reads and sets it without a lock, beside a
  // configure that installs its own and the refusals that report it.
  qxvyr::StampedCode refusalCode_{static_cast<uint32_t>(kInitialRefusalCode)};
  qxvyr::FpgaDownloadPolicySingleFpgaSession downloadPolicy_;
  qxvyr::DownloadToFlashProgressCheckerSimple flashProgress_;
  qxvyr::SignatureRegisterCommon signature_;
  qxvyr::OpenFpgaSessionPolicyCommon openPolicy_;
  qxvyr::IrqHandler irq_;
  qxvyr::kernel::Fpga fpga_;
};

class AtomicVyrSession : public nQX9713K000::nQXAPAL000::tSession {
public:
  // Snapshots the start counter, and the FPGA-object counter when there is one; the snapshots are
  // never retaken.
  AtomicVyrSession(nQX9713K000::nQXAPAL000::tDeviceInterface* interface, const uint32_t* startCounter,
                   AtomicVyrResources& resources, nQXAPALS100::tStatus& status,
                   const uint32_t* fpgaObjectCounter = nullptr);
  // Under the ioctl mutex. Checks the counter once more; then the session gives back what it claims
  // on the FPGA object while that object is still the one it was opened on (the FPGA-object counter
  // has not moved), even when a transition that kept the object (a power cycle) made it invalid.
  // Without that counter an invalid session gives nothing back.
  ~AtomicVyrSession() override;

  qxvyr::Session& getSession() { return session_; }
  // Under the ioctl mutex, before the close waits for the session's requests: the waits on the FIFOs
  // it holds end, while the FPGA object it claimed them on is still there (as for the give-back).
  void endSessionFifoWaits();
  // A moved start counter gives -1074097799; whatever error the status then holds becomes the
  // session's invalid-session code for good.
  void checkDeviceGeneration(nQXAPALS100::tStatus& status);

private:
  // The FPGA-object counter has not moved since the open (false without one).
  bool onItsFpgaObject() const;

  qxvyr::Session session_;
  const uint32_t* startCounter_;
  uint32_t snapshot_;
  const uint32_t* fpgaObjectCounter_;
  uint32_t fpgaObjectSnapshot_;
};

// The device's open of the FPGA-session interface: -52010 without resources (the device's overall
// status merged first); a device holding a negative error code gives the session that code as its
// invalid-session code at once. Null on failure.
AtomicVyrSession* openFpgaSession(qxvyr::FpgaSessionDevice& device, AtomicVyrResources* resources,
                                  nQX9713K000::nQXAPAL000::tDeviceInterface* interface,
                                  const nQXAPALS100::tStatus& overallStatus, nQXAPALS100::tStatus& status);

// Before every FPGA-session request: a scratch status holding the device error code runs the
// session's generation check.
void applyDeviceErrorToSession(qxvyr::FpgaSessionDevice& device, AtomicVyrSession& session);

} // namespace wqtvyr

namespace qxvyr {

template <class SessionType>
class AtomicVyrInterface {
public:
  // The largest image a flash download takes: the largest flash there is.
  static constexpr uint32_t kMostFlashImageBytes = 256u << 20;

  explicit AtomicVyrInterface(FpgaSessionDevice* device) : device_(device) {}
  virtual ~AtomicVyrInterface() {}

  virtual bool qxvyr_isSessionValid(const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor,
                                    SessionType& session, nQXAPALS100::tStatus& status);
  // The caller's bitfile, its pages locked for the download. Exactly one of a null address and a
  // size 0 gives -52005 before anything is locked; pages that cannot be locked -52001.
  virtual void qxvyr_downloadToFpga(const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor,
                                    SessionType& session, uint64_t address, uint32_t size,
                                    nQXAPALS100::tStatus& status);
  // The caller's image copied into the kernel (sizes above 256 MiB refused with -52005 before any
  // allocation); size 0 with a null address downloads no data.
  virtual void qxvyr_downloadToFlash(const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor,
                                     SessionType& session, uint64_t address, uint32_t size,
                                     nQXAPALS100::tStatus& status);
  virtual void qxvyr_setFlashAutoloadMode(const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor,
                                          SessionType& session, uint32_t mode, nQXAPALS100::tStatus& status);
  virtual uint32_t qxvyr_getFlashAutoloadMode(const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor,
                                              SessionType& session, nQXAPALS100::tStatus& status);
  virtual void qxvyr_clearFlash(const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor, SessionType& session,
                                nQXAPALS100::tStatus& status);

  FpgaSessionDevice* getDevice() const { return device_; }
  // FPGA attribute 1: one value for every session of the device, all ones until one sets it.
  uint32_t getAttribute1() const { return attribute1_.value(); }
  void setAttribute1(uint32_t value, StampedSet* set = nullptr) {
    const uint64_t word = attribute1_.set(value, set != nullptr ? &set->before : nullptr);
    if (set != nullptr) {
      set->word = word;
      set->done = true;
    }
  }
  // Back to before, unless another session set it since.
  void restoreAttribute1(const StampedSet& set) {
    if (set.done) attribute1_.restore(set.word, set.before);
  }

private:
  FpgaSessionDevice* device_;
  StampedCode attribute1_{0xFFFFFFFFu};
};

// One operation reference on the device for the caller's session for a scope: taken without a
// limit, dropped only if taken; the session's close waits for it.
// On a thread that owns the ioctl mutex an outer request holds a reference already (the transition
// that paused the gate waits for it), so this one does not wait at a paused gate. Otherwise the
// device error is applied to the session once more with the reference held: a reset that began
// before has moved the start counter by now, and the FPGA object the session was opened on may be
// gone.
class OperationReference {
public:
  OperationReference(FpgaSessionDevice& device, wqtvyr::AtomicVyrSession& session, nQXAPALS100::tStatus& status);
  ~OperationReference() {
    if (taken_) core_.releaseOperation(session_);
  }
  OperationReference(const OperationReference&) = delete;
  OperationReference& operator=(const OperationReference&) = delete;

private:
  nQX9713K000::nQXAPAL000::tDeviceCore& core_;
  nQX9713K000::nQXAPAL000::tSession* session_;
  bool taken_;
};

// A second reference that a request keeps past its own, for what it takes back once its answer went
// out or failed to: taken under its own (so it never waits at a paused gate), so that the session's
// close and a transition's drain wait for the take-back. None at a closed gate: the stop that closed
// it makes the session stale.
class KeptReference {
public:
  KeptReference() = default;
  ~KeptReference() { drop(); }
  KeptReference(const KeptReference&) = delete;
  KeptReference& operator=(const KeptReference&) = delete;

  // Only while this thread holds a reference for the session.
  void keep(FpgaSessionDevice& device, wqtvyr::AtomicVyrSession& session);
  bool held() const { return core_ != nullptr; }
  void drop();

private:
  nQX9713K000::nQXAPAL000::tDeviceCore* core_ = nullptr;
  nQX9713K000::nQXAPAL000::tSession* session_ = nullptr;
};

extern template class AtomicVyrInterface<wqtvyr::AtomicVyrSession>;

} // namespace qxvyr
