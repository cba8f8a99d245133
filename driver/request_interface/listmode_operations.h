// The list-mode family: a user session binds one list-mode session on a list engine, compiles a
// program from the register traffic of its own requests (commit snooping), fetches the program and
// controls the list. Every operation but listmode_setContext needs the bound session (-52010; the
// traits then read all zero).
//
// Binding needs the engine resources: a collection that does not hand them out (a device before
// they meet) refuses it as not provided, and a stand-in without the device's sessions and
// listeners refuses the whole family.
#pragma once

#include "engine_control/instruction_framework_resources.h"
#include "register_access/listmode/session.h"
#include "request_interface/operations.h"
#include "request_interface/request_frame.h"
#include "request_interface/session_requests.h"

namespace listModeHal {

using nQX9713K000::nSessionRequests::fail;
using nQX9713K000::nSessionRequests::sessionOf;
using nQX9713K000::nSessionRequests::tSessionOf;
using tStatus = nQX9713K000::nQXAPAL000::tStatus;
using tEventDescriptor = nQX9713K000::nQXAPAL000::tEventDescriptor;
namespace codes = nQX9713K000::nQXAPAL000;

inline constexpr char kFile[] = "listModeHal/ListModeIoctlImpl";

// The device's session with its list-mode context, and the device's listeners for a compile.
template <class Interface>
concept tSessionServed = requires(decltype(Interface::collection)& collection, tSessionOf<Interface>& session,
                                  tStatus& status) {
  session.listModeSession = static_cast<listmodek::Session*>(nullptr);
  static_cast<uint32_t>(session.reservationClientID);
  collection.startCommitSnooping(static_cast<listmodek::Session*>(nullptr), status);
};
// Binding: the engine resources as well.
template <class Interface>
concept tBindServed = tSessionServed<Interface> && requires(decltype(Interface::collection)& collection) {
  static_cast<cbak::InstructionFrameworkResources*>(collection.getInstructionFrameworkResources());
};

inline void refuse(tStatus& status) { fail(status, codes::kStatusNotSupported, kFile, __LINE__); }

// The body of an operation on the bound list-mode session.
template <class Self, class Op>
struct tBoundOperation {
  static constexpr bool kWired = true;
  using Request = typename Op::Request;
  using Response = typename Op::Response;
  template <class Interface>
  static void run(Interface& interface, const tEventDescriptor& descriptor, const Request& request,
                  Response& response, tStatus& status) {
    if constexpr (tSessionServed<Interface>) {
      listmodek::Session* session = sessionOf<Interface>(descriptor).listModeSession;
      if (session == nullptr) {
        fail(status, codes::kStatusNotInitialized, kFile, __LINE__);
        return;
      }
      Self::serve(interface, descriptor, *session, request, response, status);
    } else {
      refuse(status);
    }
  }
};

// An operation that only passes the status to the session.
template <class Op, void (listmodek::Session::*call)(tStatus&)>
struct tStatusOperation : tBoundOperation<tStatusOperation<Op, call>, Op> {
  template <class Interface>
  static void serve(Interface&, const tEventDescriptor&, listmodek::Session& session, const typename Op::Request&,
                    typename Op::Response&, tStatus& status) {
    (session.*call)(status);
  }
};

// An operation that appends one trigger or event instruction to the open program: the assembler
// takes it, no register access is snooped.
template <class Op, void (listmodek::Session::*call)(uint8_t, tStatus&)>
struct tNumberOperation : tBoundOperation<tNumberOperation<Op, call>, Op> {
  static constexpr bool kLeavesSnoopingAlone = true;
  template <class Interface>
  static void serve(Interface&, const tEventDescriptor&, listmodek::Session& session,
                    const typename Op::Request& request, typename Op::Response&, tStatus& status) {
    (session.*call)(numberOf(request), status);
  }
  template <class Request>
  static uint8_t numberOf(const Request& request) {
    if constexpr (requires { request.event; }) {
      return request.event;
    } else {
      return request.trigger;
    }
  }
};

// What a request keeps of its session's list state: refused, its answer lost too, it puts back what
// it saved before it ran (State, saved by kSave and put back by kRestore).
template <class State, State (listmodek::Session::*kSave)() const, void (listmodek::Session::*kRestore)(const State&)>
struct tKeepsSessionState {
  struct Saved {
    listmodek::Session* list = nullptr;
    State state;
  };
  template <class Interface>
  static Saved save(Interface&, const tEventDescriptor& descriptor) {
    Saved saved;
    if constexpr (tSessionServed<Interface>) {
      saved.list = sessionOf<Interface>(descriptor).listModeSession;
      if (saved.list != nullptr) saved.state = (saved.list->*kSave)();
    }
    return saved;
  }
  template <class Interface, class Request>
  static void settle(Interface&, const tEventDescriptor& descriptor, const Request&, const Saved& saved,
                     nQX9713K000::tOutcome outcome) {
    if constexpr (tSessionServed<Interface>) {
      if (outcome == nQX9713K000::tOutcome::kAnswered) return;
      if (saved.list != nullptr && sessionOf<Interface>(descriptor).listModeSession == saved.list)
        (saved.list->*kRestore)(saved.state);
    }
  }
};

// A request that opens or stops the compile, or initiates inside it, leaves the session's compile as
// it was (see Session::restoreCompileState).
using tKeepsCompile = tKeepsSessionState<listmodek::Session::tCompileState, &listmodek::Session::saveCompileState,
                                         &listmodek::Session::restoreCompileState>;

// A deploy of list settings leaves what the session and its engine staged as it was (see
// Session::restoreStagedSettings).
using tKeepsStagedSettings =
    tKeepsSessionState<listmodek::Session::tStagedSettings, &listmodek::Session::saveStagedSettings,
                       &listmodek::Session::restoreStagedSettings>;

} // namespace listModeHal

namespace nQX9713K000 {

template <>
struct tOperationBody<nRequests::listmode_getTraits> {
  static constexpr bool kWired = true;
  using Op = nRequests::listmode_getTraits;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (listModeHal::tSessionServed<Interface>) {
      listmodek::Session* session = nSessionRequests::sessionOf<Interface>(descriptor).listModeSession;
      if (session == nullptr) return; // all zero: no list engine
      listmodek::ListModeTraits traits{};
      session->getTraits(traits, status);
      if (status.isFatal()) return;
      response.traits.marker = traits.leadingWord;
      response.traits.present = traits.listModeSupported;
      response.traits.version = traits.listFormatVersion;
      response.traits.oldestCompatibleVersion = traits.oldestCompatibleListFormatVersion;
      response.traits.highestTrigger = traits.highestListTriggerIndex;
      response.traits.highestEvent = traits.highestListEventIndex;
      response.traits.capability = traits.tickFactor;
    } else {
      listModeHal::refuse(status);
    }
  }
};

// Binds the session's list-mode session for the caller's path; a bound session stays.
template <>
struct tOperationBody<nRequests::listmode_setContext> {
  static constexpr bool kWired = true;
  using Op = nRequests::listmode_setContext;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    if constexpr (listModeHal::tBindServed<Interface>) {
      auto& session = nSessionRequests::sessionOf<Interface>(descriptor);
      if (session.listModeSession != nullptr) {
        listModeHal::fail(status, nQXAPAL000::kStatusAlreadyActive, listModeHal::kFile, __LINE__);
        return;
      }
      cbak::InstructionFrameworkResources::Path path;
      nSessionRequests::readArray(descriptor, request.path, request.pathCount, path, status, listModeHal::kFile);
      if (status.isFatal()) return;
      cbak::InstructionFrameworkResources* resources = interface.collection.getInstructionFrameworkResources();
      if (resources == nullptr) {
        listModeHal::fail(status, nQXAPAL000::kStatusNotInitialized, listModeHal::kFile, __LINE__);
        return;
      }
      session.listModeSession = resources->createListModeSession(path, status);
    } else {
      listModeHal::refuse(status);
    }
  }
  // A bind refused after it bound (its answer lost) leaves the session unbound.
  template <class Interface>
  static bool save(Interface&, const nQXAPAL000::tEventDescriptor& descriptor) {
    if constexpr (listModeHal::tBindServed<Interface>) {
      return nSessionRequests::sessionOf<Interface>(descriptor).listModeSession == nullptr;
    } else {
      return false;
    }
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&, bool unbound,
                     tOutcome outcome) {
    if constexpr (listModeHal::tBindServed<Interface>) {
      listmodek::Session*& bound = nSessionRequests::sessionOf<Interface>(descriptor).listModeSession;
      if (outcome != tOutcome::kAnswered && unbound && bound != nullptr) {
        delete bound;
        bound = nullptr;
      }
    }
  }
};

// Opens a compile. A compile already open is refused before its listeners are touched. The start
// makes no register access: the snooping listeners start with the compile's first request that
// snoops, as they do around each one after it.
template <>
struct tOperationBody<nRequests::listmode_startCommitSnooping>
    : listModeHal::tBoundOperation<tOperationBody<nRequests::listmode_startCommitSnooping>,
                                   nRequests::listmode_startCommitSnooping>,
      listModeHal::tKeepsCompile {
  static constexpr bool kLeavesSnoopingAlone = true;
  using Op = nRequests::listmode_startCommitSnooping;
  template <class Interface>
  static void serve(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, listmodek::Session& list,
                    const Op::Request&, Op::Response&, nQXAPAL000::tStatus& status) {
    if (list.isCommitting()) {
      listModeHal::fail(status, nQXAPAL000::kStatusAlreadyActive, listModeHal::kFile, __LINE__);
      return;
    }
    list.setReservationClientID({nSessionRequests::sessionOf<Interface>(descriptor).reservationClientID});
    if (list.hasSnoopingListeners()) list.clearListeners();
    interface.collection.startCommitSnooping(&list, status);
    if (status.isNotFatal()) list.openCompile(status);
  }
};

// Starts a list. A session that never compiled has no listeners yet: the device's are added first,
// so that what its list may reach forgets its records at the list's start and end. An add that
// fails leaves none and starts nothing.
template <>
struct tOperationBody<nRequests::listmode_initiate>
    : listModeHal::tBoundOperation<tOperationBody<nRequests::listmode_initiate>, nRequests::listmode_initiate>,
      listModeHal::tKeepsCompile {
  using Op = nRequests::listmode_initiate;
  template <class Interface>
  static void serve(Interface& interface, const nQXAPAL000::tEventDescriptor&, listmodek::Session& list,
                    const Op::Request&, Op::Response&, nQXAPAL000::tStatus& status) {
    if (list.getStateListenerCount() == 0 && !list.hasSnoopingListeners()) {
      interface.collection.startCommitSnooping(&list, status);
      if (status.isFatal()) {
        list.clearListeners();
        return;
      }
    }
    list.initiate(status);
  }
};
template <>
struct tOperationBody<nRequests::listmode_abort>
    : listModeHal::tStatusOperation<nRequests::listmode_abort, &listmodek::Session::abort> {};
template <>
struct tOperationBody<nRequests::listmode_commit>
    : listModeHal::tStatusOperation<nRequests::listmode_commit, &listmodek::Session::commit> {};
template <>
struct tOperationBody<nRequests::listmode_stopCommitSnooping>
    : listModeHal::tStatusOperation<nRequests::listmode_stopCommitSnooping,
                                    &listmodek::Session::stopCommitSnooping>,
      listModeHal::tKeepsCompile {
  static constexpr bool kLeavesSnoopingAlone = true;
};
template <>
struct tOperationBody<nRequests::listmode_waitForListTrigger>
    : listModeHal::tNumberOperation<nRequests::listmode_waitForListTrigger,
                                    &listmodek::Session::waitForListTrigger> {};
template <>
struct tOperationBody<nRequests::listmode_readyForListTrigger>
    : listModeHal::tNumberOperation<nRequests::listmode_readyForListTrigger,
                                    &listmodek::Session::readyForListTrigger> {};
template <>
struct tOperationBody<nRequests::listmode_generateListEvent>
    : listModeHal::tNumberOperation<nRequests::listmode_generateListEvent,
                                    &listmodek::Session::generateListEvent> {};

template <>
struct tOperationBody<nRequests::listmode_setListStepUnderCompile>
    : listModeHal::tBoundOperation<tOperationBody<nRequests::listmode_setListStepUnderCompile>,
                                   nRequests::listmode_setListStepUnderCompile> {
  // Works in the compile's place (a step's restore moves its staged settings) but makes no register
  // access to snoop.
  static constexpr bool kLeavesSnoopingAlone = true;
  using Op = nRequests::listmode_setListStepUnderCompile;
  template <class Interface>
  static void serve(Interface&, const nQXAPAL000::tEventDescriptor&, listmodek::Session& list,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    list.setListStepUnderCompile(request.step, status);
  }
};

template <>
struct tOperationBody<nRequests::listmode_getBufferSizeInElements>
    : listModeHal::tBoundOperation<tOperationBody<nRequests::listmode_getBufferSizeInElements>,
                                   nRequests::listmode_getBufferSizeInElements> {
  static constexpr bool kLeavesSnoopingAlone = true;
  using Op = nRequests::listmode_getBufferSizeInElements;
  template <class Interface>
  static void serve(Interface&, const nQXAPAL000::tEventDescriptor&, listmodek::Session& list, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    response.words = list.getBufferSizeInElements(status);
  }
};

// The program's words to the caller's buffer, which must hold them all.
template <>
struct tOperationBody<nRequests::listmode_getBufferContents>
    : listModeHal::tBoundOperation<tOperationBody<nRequests::listmode_getBufferContents>,
                                   nRequests::listmode_getBufferContents> {
  static constexpr bool kLeavesSnoopingAlone = true;
  using Op = nRequests::listmode_getBufferContents;
  template <class Interface>
  static void serve(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, listmodek::Session& list,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    const uint32_t words = list.getBufferSizeInElements(status);
    if (status.isFatal()) return;
    if (request.capacity < words) {
      listModeHal::fail(status, nQXAPAL000::kStatusBufferTooSmall, listModeHal::kFile, __LINE__);
      return;
    }
    const uint64_t* program = list.getBufferContents(status);
    if (program == nullptr) return;
    nSessionRequests::writeArray(descriptor, request.buffer, program, words, status);
  }
};

template <>
struct tOperationBody<nRequests::listmode_deployListSettings>
    : listModeHal::tBoundOperation<tOperationBody<nRequests::listmode_deployListSettings>,
                                   nRequests::listmode_deployListSettings>,
      listModeHal::tKeepsStagedSettings {
  using Op = nRequests::listmode_deployListSettings;
  template <class Interface>
  static void serve(Interface&, const nQXAPAL000::tEventDescriptor&, listmodek::Session& list,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    list.deployListSettings(request.setting0, request.setting1, status);
  }
};

template <>
struct tOperationBody<nRequests::listmode_readStepInProgress>
    : listModeHal::tBoundOperation<tOperationBody<nRequests::listmode_readStepInProgress>,
                                   nRequests::listmode_readStepInProgress> {
  using Op = nRequests::listmode_readStepInProgress;
  template <class Interface>
  static void serve(Interface&, const nQXAPAL000::tEventDescriptor&, listmodek::Session& list, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    response.value = list.readStepInProgress(status);
  }
};

template <>
struct tOperationBody<nRequests::listmode_readIterationInProgress>
    : listModeHal::tBoundOperation<tOperationBody<nRequests::listmode_readIterationInProgress>,
                                   nRequests::listmode_readIterationInProgress> {
  using Op = nRequests::listmode_readIterationInProgress;
  template <class Interface>
  static void serve(Interface&, const nQXAPAL000::tEventDescriptor&, listmodek::Session& list, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    response.value = list.readIterationInProgress(status);
  }
};

template <>
struct tOperationBody<nRequests::listmode_readListIsDone>
    : listModeHal::tBoundOperation<tOperationBody<nRequests::listmode_readListIsDone>,
                                   nRequests::listmode_readListIsDone> {
  using Op = nRequests::listmode_readListIsDone;
  template <class Interface>
  static void serve(Interface&, const nQXAPAL000::tEventDescriptor&, listmodek::Session& list, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    response.flag = list.readListIsDone(status) ? 1 : 0;
  }
};

template <>
struct tOperationBody<nRequests::listmode_readIsFifoUnderflow>
    : listModeHal::tBoundOperation<tOperationBody<nRequests::listmode_readIsFifoUnderflow>,
                                   nRequests::listmode_readIsFifoUnderflow> {
  using Op = nRequests::listmode_readIsFifoUnderflow;
  template <class Interface>
  static void serve(Interface&, const nQXAPAL000::tEventDescriptor&, listmodek::Session& list, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    response.flag = list.readIsFifoUnderflow(status) ? 1 : 0;
  }
};

template <>
struct tOperationBody<nRequests::listmode_readDeviceStatus>
    : listModeHal::tBoundOperation<tOperationBody<nRequests::listmode_readDeviceStatus>,
                                   nRequests::listmode_readDeviceStatus> {
  using Op = nRequests::listmode_readDeviceStatus;
  template <class Interface>
  static void serve(Interface&, const nQXAPAL000::tEventDescriptor&, listmodek::Session& list, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    uint32_t word = 0;
    uint64_t detail0 = 0;
    uint64_t detail1 = 0;
    list.readDeviceStatus(word, detail0, detail1, status);
    response.deviceStatus = word;
    response.detail0 = detail0;
    response.detail1 = detail1;
  }
};

} // namespace nQX9713K000
