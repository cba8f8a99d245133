// The scoped guard that a request handler holds around its operation: it takes a device operation
// reference and the device's recursive ioctl mutex, checks the readiness the operation needs and the
// generation of the caller's session, tells the device's shadow view where the request works from,
// and resumes the commit snooping of the session's list-mode session. A failed check tears the
// session's contexts down. Leaving undoes what entering took.
//
// What the guard uses of Device:
//   tMutex& getIoctlMutex();
//   bool acquireOperation(tSession*, tStatus&, uint32_t timeout);   void releaseOperation(tSession*);
//   bool acquireNestedOperation(tSession*, tStatus&, uint32_t timeout);
//   void checkDriverStatus(DriverStatusLevel level, tStatus& status);
//   listmodek::ShadowView& getListShadowView();   (optional: a device without one has no compiles)
//   tRequestSession: the session class of the interfaces whose requests take the guard.
// and of tRequestSession:
//   const uint32_t* getDeviceGeneration();  uint32_t getSavedGeneration();
//   listmodek::Session* getListModeSession();
//   void tearDownStaleContexts(int32_t code);  // deletes every context; a stale session's list-mode
//                                              // session is invalidated first (touches nothing)
#pragma once

#include <stdint.h>

#include "platform/device/device_core.h"
#include "platform/device/event_descriptor.h"
#include "platform/status/status.h"
#include "platform/sync/mutex.h"
#include "register_access/listmode/session.h"
#include "register_access/listmode/shadow_view.h"
#include "request_interface/request_traits.h"

namespace nQX9713K000 {

// The session was opened under an older device generation.
inline constexpr int64_t kStatusStaleSession = -1074097799;

// The operation reference of a request entering on this thread (the guard and level mutex). On a
// thread that already owns the ioctl mutex, an outer request holds the mutex and a reference: this
// entry does not wait at a paused gate, since the transition that paused it waits for that outer
// reference, which goes only after this entry returns. A closed gate refuses it as any other.
// nested: this thread owns the ioctl mutex.
template <class Device>
[[gnu::always_inline]] inline bool acquireEntryOperation(Device& device, bool nested, nQXAPAL000::tSession* session,
                                                         nQXAPAL000::tStatus& status) {
  constexpr uint32_t kWaitForever = nQXAPAL000::tDeviceCore::kWaitForever;
  if (nested) return device.acquireNestedOperation(session, status, kWaitForever);
  return device.acquireOperation(session, status, kWaitForever);
}
template <class Device>
bool acquireEntryOperation(Device& device, nQXAPAL000::tMutex& mutex, nQXAPAL000::tSession* session,
                           nQXAPAL000::tStatus& status) {
  return acquireEntryOperation(device, mutex.getOwner() == nQXKAL100_getThreadHandle(), session, status);
}

// Before a request outside a compile: a list that ran to its end with nobody reading its end ends
// now for the components it reached, so the request never trusts a record the list made untrue.
// Before a request that may write registers (requestWrites), so does a list that still runs.
template <class Device>
void noticeEndedLists(Device& device, bool requestWrites) {
  if constexpr (requires { device.noticeEndedLists(requestWrites); }) {
    device.noticeEndedLists(requestWrites);
  } else if constexpr (requires { device.getInstructionFrameworkResources()->noticeEndedLists(requestWrites); }) {
    if (auto* const resources = device.getInstructionFrameworkResources()) resources->noticeEndedLists(requestWrites);
  }
}

// The device's shadow view, or null for a device without one.
template <class Device>
listmodek::ShadowView* shadowViewOf(Device& device) {
  if constexpr (requires { device.getListShadowView(); }) {
    return &device.getListShadowView();
  } else {
    return nullptr;
  }
}

template <class Device>
class IoctlEntryHelper {
public:
  using Session = typename Device::tRequestSession;

  IoctlEntryHelper(Device& device, const nQXAPAL000::tEventDescriptor& descriptor, DriverStatusLevel level,
                   nQXAPAL000::tStatus& status, bool enterListMode, bool resumeSnooping = true)
      : operationDevice(nullptr), mutex(&device.getIoctlMutex()),
        session(static_cast<Session*>(descriptor.getSession())), exitCallback(nullptr), shadowView(nullptr),
        mutexTaken(false), wasCommitting(false) {
    if (status.isFatal()) return;
    // The operation reference comes first: a request that waits at a paused gate then holds nothing
    // that a reset, a recovery or an image download (which take the ioctl mutex) waits for. A refused
    // or interrupted wait leaves nothing held. A nested entry (this thread already owns the mutex)
    // does not wait at a paused gate: it would hold the mutex and the outer request's reference,
    // which the transition that paused the gate waits for, so neither would ever go on.
    nQXKAL100_tThread* const self = nQXKAL100_getThreadHandle();
    const bool nested = mutex->getOwner() == self;
    if (acquireEntryOperation(device, nested, session, status)) operationDevice = &device;
    if (status.isFatal()) return;
    mutex->acquireAs(self);
    mutexTaken = true;

    device.checkDriverStatus(level, status);
    const bool stale =
        __atomic_load_n(session->getDeviceGeneration(), __ATOMIC_SEQ_CST) != session->getSavedGeneration();
    if (stale) status.setCode(kStatusStaleSession, nQXAPAL000::kComponentName, kGuardFile, __LINE__);
    listmodek::ShadowView* const view = shadowViewOf(device);
    // A nested entry leaves the places to the outer request's end.
    if (!nested) placesView = view;
    listmodek::Session* const listMode = session->getListModeSession();
    if (status.isFatal()) {
      // A session of the current generation refused at its readiness goes as at a close: its
      // compile is cancelled, its list ended and its list's values leave the shadows (what they
      // reach is still there, under the mutex held). A stale one's is never touched.
      if (view != nullptr) {
        if (stale) {
          view->drop(listMode);
        } else {
          view->leave(listMode);
        }
      }
      session->tearDownStaleContexts(static_cast<int32_t>(status.getCode()));
      return;
    }
    wasCommitting = enterListMode && listMode != nullptr && listMode->isCommitting();
    // With the hardware's place still live; a request inside a compile and a nested one leave it
    // to the request that ends the compile and to the outer one.
    // A list-mode request that makes no register access (a compile's start or stop) leaves the
    // records of a list that still runs as they are here: a compile's start forgets for itself.
    if (!nested && !wasCommitting) noticeEndedLists(device, resumeSnooping);
    if (view != nullptr) view->enter(wasCommitting ? listMode : nullptr);
    // A request in the open compile answers for all it adds there: refused, it leaves the program
    // and the compile's place as they were at this point. A nested entry is part of the request
    // around it.
    if (wasCommitting && !nested) {
      requestStatus = &status;
      listMark = listMode->markRequest();
      if (view != nullptr) view->beginRequest();
      markView = view;
    }
    if (enterListMode) {
      if (listMode != nullptr && resumeSnooping) listMode->resumeCommitSnooping(status);
      if (status.isNotFatal()) {
        if (resumeSnooping) exitCallback = &suspendListSnooping;
        shadowView = view;
      }
    }
  }

  ~IoctlEntryHelper() {
    if (requestStatus != nullptr) takeBackIfRefused();
    if (exitCallback != nullptr) exitCallback(*session);
    // A request that opened its session's compile leaves the shadows to it.
    if (shadowView != nullptr && !wasCommitting) {
      listmodek::Session* const listMode = session->getListModeSession();
      if (listMode != nullptr && listMode->isCommitting()) shadowView->opened(listMode);
    }
    // The hardware's place is live again before the mutex goes: what runs outside a request (a close,
    // a reset or power transition, the board's hooks, the shutdown handler and the interrupts' work,
    // which see what is live) never works on a compile's values.
    if (placesView != nullptr && mutexTaken) placesView->toHardware();
    if (operationDevice != nullptr) operationDevice->releaseOperation(session);
    if (mutexTaken) mutex->release();
  }

  IoctlEntryHelper(const IoctlEntryHelper&) = delete;
  IoctlEntryHelper& operator=(const IoctlEntryHelper&) = delete;

private:
  static constexpr const char kGuardFile[] = "source/qx9713k/tDeviceRfVyrSession";

  // A refused request in the open compile: its words leave the program, and the compile's place
  // (still live) takes back what it held at the request's start. Writes after the failure (a chip's
  // state put back on a fresh status) go with the rest. The session is looked up again: the request
  // may have dropped it, and then it has no compile to take back from.
  void takeBackIfRefused() {
    const bool refused = requestStatus->isFatal();
    listmodek::Session* const listMode = session->getListModeSession();
    if (refused && listMode != nullptr) listMode->takeBackRequest(listMark);
    if (markView != nullptr) markView->endRequest(refused);
  }

  // Looks the list-mode session up again: the request may have bound or dropped one.
  static void suspendListSnooping(Session& owner) {
    if (listmodek::Session* listMode = owner.getListModeSession()) listMode->suspendCommitSnooping();
  }

  Device* operationDevice; // holds an operation reference on it; null when none
  nQXAPAL000::tMutex* mutex;
  Session* session;
  void (*exitCallback)(Session&);
  listmodek::ShadowView* shadowView; // set for a request in the list-mode context
  listmodek::ShadowView* placesView = nullptr; // the device's, once the mutex is held and not nested
  bool mutexTaken;
  bool wasCommitting; // the session's compile was open when the request entered its context
  // Set for a request in the open compile: its status, where the program stood at its start, and
  // the view whose place keeps its checkpoint.
  const nQXAPAL000::tStatus* requestStatus = nullptr;
  listmodek::Session::tRequestMark listMark;
  listmodek::ShadowView* markView = nullptr;
};

} // namespace nQX9713K000
