// What the engine request families share: how they reach the device's engine resources and controls
// through the interface's ioctl collection, the one routine that binds a session context from a
// caller's path and the one that uses a bound context, and the conversions between the request
// structures' fixed-point records and the controls' numbers.
//
// A family's bodies are served only when the interface's collection hands out the engine resources
// (and, for the data paths and Zelk contexts, its own getters); on any other collection (a stand-in
// device) every operation answers as not provided.
#pragma once

#include <stdint.h>

#include "engine_control/instruction_framework_resources.h"
#include "platform/status/status.h"
#include "platform/status/status_codes.h"
#include "request_interface/operations.h"
#include "request_interface/request_frame.h"
#include "request_interface/session_requests.h"

namespace nQX9713K000 {
namespace nEngineFamilies {

using tStatus = nQXAPAL000::tStatus;
using tPath = cbak::InstructionFrameworkResources::Path;

inline constexpr char kFamilyFile[] = "source/qx9713k/EngineIoctlImpl";

// ---- What the collection and the session must offer ---------------------------------------------------

template <class Collection>
concept tEngineCollection = requires(Collection& collection) {
  static_cast<cbak::InstructionFrameworkResources*>(collection.getInstructionFrameworkResources());
};

template <class Collection>
concept tDataPathCollection =
    tEngineCollection<Collection> && requires(Collection& collection, tStatus& status) {
      static_cast<wqtifwprim::AcqDataPathControl*>(collection.getAcqRegsResources(status));
      static_cast<wqtifwprim::GenDataPathControl*>(collection.getGenRegsResources(status));
    };

template <class Collection>
concept tZelkCollection = tEngineCollection<Collection> &&
                          requires(Collection& collection, const tPath& path, tStatus& status) {
                            static_cast<wqtifwprim::ZelkSyncControl*>(collection.createZelkSyncContext(path, status));
                          };

template <class Session>
concept tEngineSession = requires(Session& session) {
  static_cast<trigki::TriggerControlInterface*&>(session.triggerSession);
  static_cast<wqtifwprim::TimerControl*&>(session.timerSession);
  static_cast<wqtifwprim::ZelkSyncControl*&>(session.zelkSyncContext);
};

template <class Interface>
using tCollectionOf = decltype(Interface::collection);

template <class Interface>
constexpr bool kEngineServed = tEngineCollection<tCollectionOf<Interface>>;
template <class Interface>
constexpr bool kDataPathServed = tDataPathCollection<tCollectionOf<Interface>>;
template <class Interface>
constexpr bool kSessionServed =
    tEngineCollection<tCollectionOf<Interface>> && tEngineSession<typename Interface::tOwner::tRequestSession>;
template <class Interface>
constexpr bool kZelkServed =
    tZelkCollection<tCollectionOf<Interface>> && tEngineSession<typename Interface::tOwner::tRequestSession>;

// ---- Shared steps ----------------------------------------------------------------------------------------

inline void fail(int64_t code, tStatus& status, uint64_t line) {
  status.setCode(code, nQXAPAL000::kComponentName, kFamilyFile, line);
}

// The answer on a device whose collection does not hand the engines out.
inline void refuse(tStatus& status) { fail(nQXAPAL000::kStatusNotSupported, status, __LINE__); }

// The device's engine resources; null with -52010 while no instrument FPGA is loaded.
template <class Interface>
cbak::InstructionFrameworkResources* resourcesOf(Interface& interface, tStatus& status) {
  if (status.isFatal()) return nullptr;
  cbak::InstructionFrameworkResources* resources = interface.collection.getInstructionFrameworkResources();
  if (resources == nullptr) fail(nQXAPAL000::kStatusNotInitialized, status, __LINE__);
  return resources;
}

// What a getter handed out, or null: when the status holds an error (the member's construction
// status merged), and with -52010 when there is nothing.
template <class Control>
Control* usable(Control* control, tStatus& status) {
  if (status.isFatal()) return nullptr;
  if (control == nullptr) fail(nQXAPAL000::kStatusNotInitialized, status, __LINE__);
  return control;
}

// A control of the engine resources, by getter.
template <class Interface, class Control>
Control* controlOf(Interface& interface, Control* (cbak::InstructionFrameworkResources::*get)(tStatus&),
                   tStatus& status) {
  cbak::InstructionFrameworkResources* resources = resourcesOf(interface, status);
  if (resources == nullptr) return nullptr;
  return usable((resources->*get)(status), status);
}

template <class Interface>
typename Interface::tOwner::tRequestSession& sessionOf(const nQXAPAL000::tEventDescriptor& descriptor) {
  return *static_cast<typename Interface::tOwner::tRequestSession*>(descriptor.getSession());
}

// Reads count path elements from the caller into path (zeroed first). False, with the status set,
// when the count is beyond the copy cap, the path cannot be allocated or the caller's memory cannot
// be read.
bool readPath(const nQXAPAL000::tEventDescriptor& descriptor, uint64_t address, uint32_t count, tPath& path,
              tStatus& status);

// How a family treats a bind while a context is bound.
enum class tRebind : uint8_t {
  kReplace, // the new bind replaces it; a failed bind leaves the session unbound
  kRefuse,  // -52031, the binding kept
};

// Binds slot to what create (path, status) makes of the caller's path. An owned context that is
// replaced is deleted when the bind is settled (nSessionRequests::settleBind).
template <tRebind kRule, bool kOwned, class Context, class Create>
void bindContext(Context*& slot, const nQXAPAL000::tEventDescriptor& descriptor, uint64_t address, uint32_t count,
                 tStatus& status, Create&& create) {
  if (status.isFatal()) return;
  if constexpr (kRule == tRebind::kRefuse) {
    if (slot != nullptr) {
      fail(nQXAPAL000::kStatusAlreadyActive, status, __LINE__);
      return;
    }
  }
  tPath path;
  Context* made = readPath(descriptor, address, count, path, status) ? create(path, status) : nullptr;
  if constexpr (kOwned) {
    if (status.isFatal() && made != nullptr) {
      delete made;
      made = nullptr;
    }
  }
  slot = made;
}

// Runs use (context) on the bound context; -52010 when none is bound.
template <class Context, class Use>
void useContext(Context* context, tStatus& status, Use&& use) {
  if (status.isFatal()) return;
  if (context == nullptr) {
    fail(nQXAPAL000::kStatusNotInitialized, status, __LINE__);
    return;
  }
  use(*context);
}

// ---- Fixed-point records ---------------------------------------------------------------------------------

inline qxfxptype::Configuration toConfiguration(const nRequests::Configuration& wire) {
  return qxfxptype::Configuration(wire.signedness != 0, wire.wordLength, wire.integerWordLength);
}
inline qxfxptype::Number toNumber(const nRequests::Number& wire) {
  return qxfxptype::Number(wire.raw, toConfiguration(wire.format));
}
inline nRequests::Configuration toWire(const qxfxptype::Configuration& format) {
  return nRequests::Configuration{static_cast<uint8_t>(format.isSigned() ? 1 : 0), format.wordLength(),
                                  format.integerWordLength()};
}
inline nRequests::Number toWire(const qxfxptype::Number& number) {
  return nRequests::Number{number.raw(), toWire(number.getConfiguration())};
}

// A record of the same layout as the control's structure, byte for byte.
template <class To, class From>
To sameLayout(const From& from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  __builtin_memcpy(&to, &from, sizeof to);
  return to;
}

// ---- Bodies ---------------------------------------------------------------------------------------------
//
// A family's operation derives its tOperationBody from one of these and gives only
//   static void use(Control& control, const Request& request, Response& response, tStatus& status);
// which runs once the control is at hand; without it the operation sets the status and does nothing.

template <class Op>
struct tEngineOperation {
  static constexpr bool kWired = true;
  using Request = typename Op::Request;
  using Response = typename Op::Response;
};

// On a control of the engine resources, by getter.
template <class Op, class ControlType, ControlType* (cbak::InstructionFrameworkResources::*kGet)(tStatus&)>
struct tOnControl : tEngineOperation<Op> {
  using Control = ControlType;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const typename Op::Request& request,
                  typename Op::Response& response, tStatus& status) {
    if constexpr (kEngineServed<Interface>) {
      Control* control = controlOf(interface, kGet, status);
      if (control != nullptr) tOperationBody<Op>::use(*control, request, response, status);
    } else {
      refuse(status);
    }
  }
};

// On a control of the engine resources, staging values for its next commit: what was staged before
// is saved, and put back when the request is refused or its answer is lost, so that no later
// commit, by any client, writes what the caller never learned was staged.
template <class Op, class ControlType, ControlType* (cbak::InstructionFrameworkResources::*kGet)(tStatus&)>
struct tStagesOnControl : tOnControl<Op, ControlType, kGet> {
  struct Saved {
    ControlType* control = nullptr;
    typename ControlType::Staged staged{};
  };
  template <class Interface>
  static Saved save(Interface& interface, const nQXAPAL000::tEventDescriptor&) {
    Saved saved;
    if constexpr (kEngineServed<Interface>) {
      cbak::InstructionFrameworkResources* resources = interface.collection.getInstructionFrameworkResources();
      tStatus own;
      ControlType* control = resources != nullptr ? (resources->*kGet)(own) : nullptr;
      if (control != nullptr && own.isNotFatal()) {
        saved.control = control;
        saved.staged = control->staged();
      }
    }
    return saved;
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const typename Op::Request&, Saved& saved,
                     tOutcome outcome) {
    if (outcome != tOutcome::kAnswered && saved.control != nullptr) saved.control->restage(saved.staged);
  }
};

// The session's bindings, by family.
struct tTriggerSlot {
  using Control = trigki::TriggerControlInterface;
  template <class Session>
  static Control*& of(Session& session) { return session.triggerSession; }
};
struct tTimerSlot {
  using Control = wqtifwprim::TimerControl;
  template <class Session>
  static Control*& of(Session& session) { return session.timerSession; }
};
struct tZelkSlot {
  using Control = wqtifwprim::ZelkSyncControl;
  template <class Session>
  static Control*& of(Session& session) { return session.zelkSyncContext; }
};

// On the context the session bound.
template <class Op, class Slot>
struct tOnBound : tEngineOperation<Op> {
  using Control = typename Slot::Control;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const typename Op::Request& request,
                  typename Op::Response& response, tStatus& status) {
    if constexpr (kSessionServed<Interface>) {
      useContext(Slot::of(sessionOf<Interface>(descriptor)), status,
                 [&](Control& control) { tOperationBody<Op>::use(control, request, response, status); });
    } else {
      refuse(status);
    }
  }
};

// On the context the session bound, staging values for its next commit: saved and put back as
// tStagesOnControl does.
template <class Op, class Slot>
struct tStagesOnBound : tOnBound<Op, Slot> {
  using Control = typename Slot::Control;
  struct Saved {
    Control* control = nullptr;
    typename Control::Staged staged{};
  };
  template <class Interface>
  static Saved save(Interface&, const nQXAPAL000::tEventDescriptor& descriptor) {
    Saved saved;
    if constexpr (kSessionServed<Interface>) {
      saved.control = Slot::of(sessionOf<Interface>(descriptor));
      if (saved.control != nullptr) saved.staged = saved.control->staged();
    }
    return saved;
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const typename Op::Request&, Saved& saved,
                     tOutcome outcome) {
    if (outcome != tOutcome::kAnswered && saved.control != nullptr) saved.control->restage(saved.staged);

  }
};

} // namespace nEngineFamilies
} // namespace nQX9713K000
