#include "platform/device/device_core.h"

#include "platform/device/session.h"
#include "platform/device/user_buffer.h"
#include "platform/device/user_memory_map.h"
#include "platform/status/status_codes.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

constexpr const char kFile[] = "deps/qxapal/includes/qxapal/protons/driver/tDeviceCore";
constexpr const char kSynchronizationFile[] = "deps/qxapal/includes/qxapal/quarks/synchronization";

nQXKAL100_tSpinLock* createLock(tStatus& status) {
  nQXKAL100_tSpinLock* lock = nQXKAL100_createSpinLock();
  if (lock == nullptr) status.setCode(kStatusMemoryFull, kComponentName, kSynchronizationFile, 1301);
  return lock;
}

} // namespace

const char* tDeviceCore::getStateName(uint32_t state) {
  switch (state) {
    case kPnPStateNotStarted: return "kPnPStateNotStarted";
    case kPnPStateReady: return "kPnPStateReady";
    case kPnPStateIOSuspended: return "kPnPStateIOSuspended";
    case kPnPStateSleep: return "kPnPStateSleep";
    case kPnPStateNotPresent: return "kPnPStateNotPresent";
    default: return "invalid";
  }
}

tDeviceCore::tDeviceCore(tStatus& status)
    : asyncIOLock_(createLock(status)),
      asyncIOLockState_(0),
      state_(kPnPStateNotStarted),
      previousState_(kPnPStateNotStarted),
      drainedEvent_(true, 1, status),
      openCount_(0),
      operationCount_(0),
      gateEvent_(true, 1, status),
      ioGate_(kIOGateClosed),
      gateCloses_(0),
      deviceFlag_(true),
      dmaConfiguration_() {
  asyncIO_.initialize(nullptr);
}

tDeviceCore::~tDeviceCore() {
  if (asyncIOLock_ != nullptr) nQXKAL100_destroySpinLock(asyncIOLock_);
}

// ---- Default operations ---------------------------------------------------------------------------

tDeviceInterface** tDeviceCore::getDeviceInterfaces() { return nullptr; }

tPropertyEntry** tDeviceCore::getDeviceProperties() { return nullptr; }

tSession* tDeviceCore::createSession(const tEventDescriptor&, tDeviceInterface*, tStatus& status) {
  status.setCode(kStatusNotSupported, kComponentName, kFile, 115);
  return nullptr;
}

void tDeviceCore::cancelSessionIO(const tEventDescriptor& descriptor) {
  tSession* session = descriptor.getSession();
  if (session == nullptr) return;
  acquireAsyncIOLock();
  __atomic_store_n(&session->closing_, true, __ATOMIC_SEQ_CST);
  releaseAsyncIOLock();
  cancelSessionAsyncIO(session);
}

void tDeviceCore::destroySession(const tEventDescriptor&, tSession*) {}

uint64_t tDeviceCore::read(const tEventDescriptor&, tUserBuffer&, tStatus& status) {
  status.setCode(kStatusNotSupported, kComponentName, kFile, 143);
  return 0;
}

uint64_t tDeviceCore::write(const tEventDescriptor&, tUserBuffer&, tStatus& status) {
  status.setCode(kStatusNotSupported, kComponentName, kFile, 157);
  return 0;
}

uint64_t tDeviceCore::ioControl(const tEventDescriptor&, uint32_t, tUserBuffer&, tUserBuffer&, tStatus& status) {
  status.setCode(kStatusNotSupported, kComponentName, kFile, 82);
  return 0;
}

void tDeviceCore::mapMemory(const tEventDescriptor&, tUserMemoryMap&, tStatus& status) {
  status.setCode(kStatusNotSupported, kComponentName, kFile, 172);
}

void tDeviceCore::unmapMemory(const tEventDescriptor&, tUserMemoryMap&) {}

void tDeviceCore::start(const tEventDescriptor&, tStatus&) {}

void tDeviceCore::stop(const tEventDescriptor&) {}

bool tDeviceCore::quiesce(const tEventDescriptor&, uint32_t mode, bool refuseIfOpen) {
  if (refuseIfOpen && getOpenCount() != 0) return false;
  if (mode <= 1) {
    setIOGate(kIOGateClosed);
    gateEvent_.release(); // waiting acquirers wake up and fail
  } else {
    setIOGate(kIOGatePaused);
  }
  cancelAllAsyncIO();
  return true;
}

void tDeviceCore::resumeIO(const tEventDescriptor&) {
  setIOGate(kIOGateOpen);
  gateEvent_.release();
}

void tDeviceCore::powerDown(const tEventDescriptor&) {}

void tDeviceCore::leaveService(const tEventDescriptor&) {}

void tDeviceCore::powerUp(const tEventDescriptor&) {}

void tDeviceCore::remove(const tEventDescriptor&) {
  setIOGate(kIOGateClosed);
  gateEvent_.release();
}

void tDeviceCore::enumerateChildren(const tEventDescriptor&) {}

void tDeviceCore::createIONotifier(const tEventDescriptor&, uint32_t, const tIONotifierParams&, tStatus& status) {
  status.setCode(kStatusNotSupported, kComponentName, kFile, 436);
}

void tDeviceCore::destroyIONotifier(const tEventDescriptor&, uint32_t) {}

void tDeviceCore::configureDMA(tDMAConfiguration::tDMAType type, tStatus&) { dmaConfiguration_.configure(type, nullptr); }

bool tDeviceCore::acquireOperation(tSession* session, tStatus& status, uint32_t timeout) {
  for (;;) {
    if (status.isFatal()) return false;
    uint32_t gate = getIOGate();
    if (gate == kIOGateOpen) {
      __atomic_add_fetch(&operationCount_, 1, __ATOMIC_SEQ_CST);
      // The gate may have changed since: either the count was seen by whoever changed it, or the
      // operation backs out.
      gate = getIOGate();
      if (gate == kIOGateOpen) {
        if (session != nullptr) __atomic_add_fetch(&session->operationCount_, 1, __ATOMIC_SEQ_CST);
        return true;
      }
      drainedEvent_.releaseOnLastDrop(operationCount_);
    }
    if (gate == kIOGateClosed) {
      status.setCode(kStatusDeviceNotReady, kComponentName, kFile, 446);
      return false;
    }
    if (gate == kIOGatePaused) {
      if (status.isNotFatal()) gateEvent_.wait(timeout, timeout != 0, status);
      // Whoever changed the gate woke one waiter: pass the wake-up on to the next.
      if (getIOGate() != kIOGatePaused) gateEvent_.release();
    }
  }
}

bool tDeviceCore::acquireNestedOperation(tSession* session, tStatus& status, uint32_t timeout) {
  if (status.isFatal()) return false;
  // The outer reference keeps the count above 0, so a draining transition has not finished: raise it
  // only from there.
  uint32_t count = getOperationCount();
  do {
    if (count == 0) return acquireOperation(session, status, timeout);
  } while (!__atomic_compare_exchange_n(&operationCount_, &count, count + 1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST));
  if (getIOGate() == kIOGateClosed) {
    drainedEvent_.releaseOnLastDrop(operationCount_);
    status.setCode(kStatusDeviceNotReady, kComponentName, kFile, 446);
    return false;
  }
  if (session != nullptr) __atomic_add_fetch(&session->operationCount_, 1, __ATOMIC_SEQ_CST);
  return true;
}

// A close or a drain that sees a count at 0 may free what it belongs to (the session, the device) as
// soon as it has taken the drained event's lock once: each count drops to 0 under that lock.
void tDeviceCore::releaseOperation(tSession* session) {
  if (session != nullptr) session->drained_.releaseOnLastDrop(session->operationCount_);
  drainedEvent_.releaseOnLastDrop(operationCount_);
}

void tDeviceCore::acquireAsyncIOLock() {
  if (asyncIOLock_ != nullptr) asyncIOLockState_ = nQXKAL100_acquireSpinLockDPC(asyncIOLock_);
}

void tDeviceCore::releaseAsyncIOLock() {
  if (asyncIOLock_ != nullptr) nQXKAL100_releaseSpinLockDPC(asyncIOLock_, asyncIOLockState_);
}

// ---- The state machine -----------------------------------------------------------------------------

void tDeviceCore::setState(uint32_t state) {
  __atomic_store_n(&previousState_, getState(), __ATOMIC_SEQ_CST);
  __atomic_store_n(&state_, state, __ATOMIC_SEQ_CST);
}

bool tDeviceCore::transitionTo(const tEventDescriptor& descriptor, uint32_t target, uint32_t quiesceMode,
                               bool refuseIfOpen, tStatus& status) {
  // A target outside the five states would be chased around the cycle for ever.
  if (target > kPnPStateNotPresent) {
    status.setCode(kStatusInvalidParameter, kComponentName, kFile, 270);
    return false;
  }
  // A transition that leaves service ends the device's own waits before its quiesce, which waits for
  // what requests hold (the quiesce never refuses without refuseIfOpen), and only once.
  const bool leaves = target == kPnPStateNotStarted || target == kPnPStateSleep || target == kPnPStateNotPresent;
  bool left = false;
  for (;;) {
    if (status.isFatal()) return false;
    const uint32_t state = getState();
    if (state == target) return true;
    switch (state) {
      case kPnPStateNotStarted:
        if (target == kPnPStateNotPresent) {
          remove(descriptor);
          setState(kPnPStateNotPresent);
          return true;
        }
        start(descriptor, status);
        if (status.isFatal()) return false;
        setState(kPnPStateReady);
        break;
      case kPnPStateReady:
        if (leaves && !refuseIfOpen && !left) {
          leaveService(descriptor);
          left = true;
        }
        if (!quiesce(descriptor, quiesceMode, refuseIfOpen)) return false;
        setState(kPnPStateIOSuspended);
        break;
      case kPnPStateIOSuspended:
        if (target == kPnPStateReady) {
          resumeIO(descriptor);
          setState(kPnPStateReady);
          return true;
        }
        if (!left) leaveService(descriptor);
        left = true;
        waitForOutstandingOperations(false, status, kWaitForever);
        // Stopped or powered down, the device takes no request, whatever the quiesce left: requests
        // that wait at a paused gate wake and fail. (While the drain runs, a paused gate still lets a
        // nested entry of a request that holds a reference go on.)
        setIOGate(kIOGateClosed);
        gateEvent_.release();
        if (target == kPnPStateSleep) {
          powerDown(descriptor);
          setState(kPnPStateSleep);
          return true;
        }
        stop(descriptor);
        setState(kPnPStateNotStarted);
        break;
      case kPnPStateSleep:
        powerUp(descriptor);
        setState(kPnPStateIOSuspended);
        break;
      default:
        // Removed is final.
        status.setCode(kStatusWrongState, kComponentName, kFile, 300);
        return false;
    }
  }
}

tSession* tDeviceCore::openSession(const tEventDescriptor& descriptor, tDeviceInterface* interface, tStatus& status) {
  tSession* session = createSession(descriptor, interface, status);
  if (status.isNotFatal()) __atomic_add_fetch(&openCount_, 1, __ATOMIC_SEQ_CST);
  return session;
}

void tDeviceCore::closeSession(const tEventDescriptor& descriptor, tSession* session) {
  for (;;) {
    session->drained_.waitForever();
    if (session->getOperationCount() == 0) break;
  }
  // Under the event's lock: the request whose release dropped the count has left the event by then.
  session->drained_.release();
  __atomic_sub_fetch(&openCount_, 1, __ATOMIC_SEQ_CST);
  destroySession(descriptor, session);
}

void tDeviceCore::waitForOutstandingOperations(bool interruptible, tStatus& status, uint32_t timeout) {
  for (;;) {
    if (status.isFatal()) return;
    drainedEvent_.wait(timeout, interruptible, status);
    if (getOperationCount() != 0) continue;
    // Stays signalled while nothing is outstanding; under the event's lock, once the last release
    // has left it, so that the device may go after a stop.
    drainedEvent_.release();
    return;
  }
}

void tDeviceCore::cancelList(tAsyncIOLink& head) {
  tAsyncIOLink* link = head.next;
  while (link != &head) {
    tAsyncIOLink* next = link->next;
    tAsyncIO* record = link->owner;
    if (record->state_ == tAsyncIO::kStatePending && !record->cancelled_ && !record->completing_) {
      const bool completeNow = record->cancel();
      record->cancelled_ = true;
      if (completeNow && record->state_ == tAsyncIO::kStatePending) {
        tSession* session = record->session_;
        record->deviceLink_.unlink();
        record->sessionLink_.unlink();
        record->state_ = 0;
        record->completeCallback(nullptr);
        releaseOperation(session);
      }
    }
    link = next;
  }
}

void tDeviceCore::cancelAllAsyncIO() {
  acquireAsyncIOLock();
  cancelList(asyncIO_);
  releaseAsyncIOLock();
}

void tDeviceCore::cancelSessionAsyncIO(tSession* session) {
  if (session == nullptr) return;
  acquireAsyncIOLock();
  cancelList(session->asyncIO_);
  releaseAsyncIOLock();
}

} // namespace nQX9713K000::nQXAPAL000
