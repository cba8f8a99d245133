// The frame every request handler runs, written once over the generated operation traits: exact
// sizes, the request copied in, a zeroed response, the caller's status as the local status, the
// readiness and serialisation of the operation's level, the operation, the status stored into the
// response and the response copied out.
//
// A family wires an operation by specialising tOperationBody for its traits:
//
//   template <> struct tOperationBody<nRequests::family_operation> {
//     static constexpr bool kWired = true;
//     // Optional: runs after the response was zeroed, before readiness is taken, whatever follows
//     // (for outputs that start from request fields).
//     static void prepare(const Request& request, Response& response);
//     // Runs only while the local status holds no error (at level IO,session: whatever it holds).
//     template <class Interface>
//     static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor,
//                     const Request& request, Response& response, nQXAPAL000::tStatus& status);
//     // Optional, for an operation that changes what its answer reports (a bind, a compile's start
//     // or stop, a reservation, a release, a claim): what it changes, saved before it runs (a run
//     // that takes the saved record may add to it), and settled once the answer went back or failed
//     // to, still inside the operation's serialisation. Every level takes it the same way.
//     template <class Interface>
//     static Saved save(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor);
//     template <class Interface>
//     static void settle(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor,
//                        const Request& request, Saved& saved, tOutcome outcome);
//   };
//
// An operation that is not wired checks its sizes and then answers as the device does for a code
// it does not serve: -52002, no bytes, nothing written.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/device/device_core.h"
#include "platform/device/event_descriptor.h"
#include "platform/device/user_buffer.h"
#include "platform/runtime/text.h"
#include "platform/status/status.h"
#include "platform/sync/mutex.h"
#include "request_interface/entry_guard.h"
#include "request_interface/request_traits.h"

// Copies a response structure to the caller through the kernel layer; a failed copy sets -52005.
extern "C" void nQXAPAL200_copyIoctlOutBufferForCodegen(uint64_t outAddress, const void* structure, size_t size,
                                                        nQXAPALS100_tStatus* status);

namespace nQX9713K000 {

template <class Op>
struct tOperationBody {
  static constexpr bool kWired = false;
};

// Every flag set. Lists run to hundreds of operations: a pack expanded into an array, not a fold,
// stays under the compilers' expression nesting limits.
template <size_t N>
constexpr bool allSet(const bool (&flags)[N]) {
  for (bool flag : flags) {
    if (!flag) return false;
  }
  return true;
}

// True when a family wires every operation of a generated list.
template <class... Ops>
constexpr bool allWired(tOperationList<Ops...>) {
  constexpr bool wired[] = {true, tOperationBody<Ops>::kWired...};
  return allSet(wired);
}

// The same as a build check: an operation without a body stops the build in tRequireWired<Op>,
// which names it.
template <class Op>
struct tRequireWired {
  static_assert(tOperationBody<Op>::kWired, "an operation of the interface reaches no body");
  static constexpr bool kValue = tOperationBody<Op>::kWired;
};
template <class... Ops>
constexpr bool requireWired(tOperationList<Ops...>) {
  constexpr bool wired[] = {true, tRequireWired<Ops>::kValue...};
  return allSet(wired);
}

namespace nRequestFrame {

// -52005 for sizes that are not the operation's (the request size is checked first).
bool refuseSizes(uint32_t requestSize, uint32_t responseSize, uint64_t inSize, uint64_t outSize,
                 nQXAPAL000::tStatus& callStatus);
// -52005 unless both sizes are the operation's (the request size is checked first).
inline bool admit(uint32_t requestSize, uint32_t responseSize, uint64_t inSize, uint64_t outSize,
                  nQXAPAL000::tStatus& callStatus) {
  if (inSize == requestSize && outSize == responseSize) [[likely]] return true;
  return refuseSizes(requestSize, responseSize, inSize, outSize, callStatus);
}
// The answer of an operation no family serves yet: the size checks, then -52002; always 0 bytes.
uint64_t refuseUnwired(uint32_t requestSize, uint32_t responseSize, uint64_t inSize, uint64_t outSize,
                       nQXAPAL000::tStatus& callStatus);
// False, with the kernel layer's code translated into the call status, when the copy failed.
bool copyIn(void* request, uint64_t inAddress, uint32_t size, nQXAPAL000::tStatus& callStatus);
// The response back to the caller. A copy that fails is the call's fault, and the request's too:
// its caller never learns what it did, so it counts as refused (a compile takes its words back).
void copyOut(const void* response, uint64_t outAddress, uint32_t size, nQXAPAL000::tStatus& callStatus,
             nQXAPAL000::tStatus& status);
// The caller's status code, widened with its sign, set by the ordinary rule (0 sets nothing).
void seedCode(int32_t code, nQXAPAL000::tStatus& status);
inline void seedStatus(int32_t code, nQXAPAL000::tStatus& status) {
  if (code != 0) seedCode(code, status);
}

} // namespace nRequestFrame

// The most caller memory one request copies into one kernel buffer: 16 MiB. A family refuses more
// (count x element size, in 64 bits) with -52005 before it allocates anything. Bitfiles and flash
// partitions keep their own limits.
inline constexpr uint64_t kRequestCopyCap = 16ull << 20;

// A caller buffer of count elements of unit bytes. The byte size is counted in 64 bits; a size that
// does not fit sets -52005 and gives an empty buffer.
nQXAPAL000::tUserBuffer requestBuffer(const nQXAPAL000::tEventDescriptor& descriptor, uint64_t address,
                                      uint64_t count, uint64_t unit, nQXAPAL000::tStatus& status);

// A device operation reference for the caller's session, held for a scope (level IO).
template <class Device>
class tScopedOperation {
public:
  tScopedOperation(Device& device, nQXAPAL000::tSession* session, nQXAPAL000::tStatus& status)
      : device_(nullptr), session_(session) {
    if (device.acquireOperation(session, status, nQXAPAL000::tDeviceCore::kWaitForever)) device_ = &device;
  }
  ~tScopedOperation() {
    if (device_ != nullptr) device_->releaseOperation(session_);
  }
  tScopedOperation(const tScopedOperation&) = delete;
  tScopedOperation& operator=(const tScopedOperation&) = delete;

private:
  Device* device_;
  nQXAPAL000::tSession* session_;
};

// An operation reference and then the ioctl mutex, held for a scope (level mutex). Nothing is
// taken when the caller sent an error, the mutex only once the reference was taken; nested on a
// thread that owns the mutex, the reference is taken as the entry guard takes it. Released as the
// entry guard releases: the reference, then the mutex.
template <class Device>
class tScopedSerialisedOperation {
public:
  tScopedSerialisedOperation(Device& device, nQXAPAL000::tSession* session, nQXAPAL000::tStatus& status)
      : device_(nullptr), session_(session), mutex_(nullptr) {
    if (!acquireEntryOperation(device, device.getIoctlMutex(), session, status)) return;
    device_ = &device;
    mutex_ = &device.getIoctlMutex();
    mutex_->acquire();
  }
  ~tScopedSerialisedOperation() {
    if (device_ != nullptr) device_->releaseOperation(session_);
    if (mutex_ != nullptr) mutex_->release();
  }
  tScopedSerialisedOperation(const tScopedSerialisedOperation&) = delete;
  tScopedSerialisedOperation& operator=(const tScopedSerialisedOperation&) = delete;

private:
  Device* device_;
  nQXAPAL000::tSession* session_;
  nQXAPAL000::tMutex* mutex_;
};

// How a request that saved what it changes ended: answered, refused by its own work, or done but
// unanswered (its answer could not reach its caller, who then takes it as refused).
enum class tOutcome : uint8_t { kAnswered, kRefused, kUnanswered };

// The body and the answer; a body that saves what it changes settles it once the answer is out,
// still inside the guard.
template <class Op, class Interface, class Finish>
void runAnswered(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor,
                 const typename Op::Request& request, typename Op::Response& response, nQXAPAL000::tStatus& status,
                 Finish& finish) {
  using Body = tOperationBody<Op>;
  if constexpr (requires { Body::save(interface, descriptor); }) {
    auto saved = Body::save(interface, descriptor);
    if constexpr (requires { Body::run(interface, descriptor, request, response, status, saved); }) {
      Body::run(interface, descriptor, request, response, status, saved);
    } else {
      Body::run(interface, descriptor, request, response, status);
    }
    const bool done = status.isNotFatal();
    finish();
    const tOutcome outcome =
        status.isNotFatal() ? tOutcome::kAnswered : (done ? tOutcome::kUnanswered : tOutcome::kRefused);
    Body::settle(interface, descriptor, request, saved, outcome);
  } else {
    Body::run(interface, descriptor, request, response, status);
    finish();
  }
}

// Steps 5 to 7: the operation's readiness and serialisation around its body.
// finish runs last, still inside the serialisation: the response goes back to the caller there, so
// a request whose answer cannot reach its caller is refused whole, and a compile takes back its words.
template <class Op, class Interface, class Finish>
void runHeld(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor,
             const typename Op::Request& request, typename Op::Response& response, nQXAPAL000::tStatus& status,
             Finish&& finish) {
  using Body = tOperationBody<Op>;
  using Device = typename Interface::tOwner;
  Device& device = *interface.device;
  constexpr tLevelKind kind = Op::kLevelKind;
  if constexpr (kind == tLevelKind::kGuarded || kind == tLevelKind::kGuardedNoList ||
                kind == tLevelKind::kGuardedByField) {
    DriverStatusLevel level = Op::kLevel;
    if constexpr (kind == tLevelKind::kGuardedByField) level = Op::levelOf(request);
    // A list-mode operation that makes no register access works in its compile's place without
    // the snooping of every register map resumed and suspended around it.
    constexpr bool kSnoops = !requires { Body::kLeavesSnoopingAlone; };
    IoctlEntryHelper<Device> guard(device, descriptor, level, status, kind != tLevelKind::kGuardedNoList, kSnoops);
    if (status.isNotFatal()) {
      runAnswered<Op>(interface, descriptor, request, response, status, finish);
    } else {
      finish();
    }
  } else if constexpr (kind == tLevelKind::kOperationReference) {
    tScopedOperation<Device> reference(device, descriptor.getSession(), status);
    if (status.isNotFatal()) {
      runAnswered<Op>(interface, descriptor, request, response, status, finish);
    } else {
      finish();
    }
  } else if constexpr (kind == tLevelKind::kFpgaSession) {
    // Whatever the status holds: the family applies the device error to the caller's FPGA session,
    // takes the reference (or has the operation take its own) and reports the session's code.
    runAnswered<Op>(interface, descriptor, request, response, status, finish);
  } else if constexpr (kind == tLevelKind::kMutex) {
    tScopedSerialisedOperation<Device> serialised(device, descriptor.getSession(), status);
    if (status.isNotFatal()) {
      runAnswered<Op>(interface, descriptor, request, response, status, finish);
    } else {
      finish();
    }
  } else {
    if (status.isNotFatal()) {
      runAnswered<Op>(interface, descriptor, request, response, status, finish);
    } else {
      finish();
    }
  }
}

// The handler of one operation. Returns the response bytes written; transport faults of the
// request itself go to callStatus, the operation's outcome to the response's status field.
template <class Op, class Interface>
uint64_t runRequest(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, uint64_t inAddress,
                    uint64_t inSize, uint64_t outAddress, uint64_t outSize, nQXAPAL000::tStatus& callStatus) {
  using Body = tOperationBody<Op>;
  if constexpr (!Body::kWired) {
    return nRequestFrame::refuseUnwired(Op::kRequestSize, Op::kResponseSize, inSize, outSize, callStatus);
  } else {
    if (!nRequestFrame::admit(Op::kRequestSize, Op::kResponseSize, inSize, outSize, callStatus)) return 0;
    typename Op::Request request;
    if (!nRequestFrame::copyIn(&request, inAddress, Op::kRequestSize, callStatus)) return 0;
    // Zeroed whole, padding included: every byte of it goes back to the caller.
    typename Op::Response response;
    __builtin_memset(&response, 0, sizeof response);
    nQXAPAL000::tStatus status;
    if constexpr (Op::kStatusPlace != tStatusPlace::kNone) nRequestFrame::seedStatus(request.status, status);
    if constexpr (requires { Body::prepare(request, response); }) Body::prepare(request, response);
    // A body whose work can neither be taken back nor done twice alike acts only once its answer
    // can reach the caller: an answer place that cannot be written refuses it whole.
    if constexpr (requires { Body::kTriesAnswerPlaceFirst; }) {
      nRequestFrame::copyOut(&response, outAddress, Op::kResponseSize, callStatus, status);
      if (callStatus.isFatal()) return Op::kResponseSize;
    }
    runHeld<Op>(interface, descriptor, request, response, status, [&] {
      if constexpr (Op::kResponseSize != 0) {
        response.status = static_cast<int32_t>(status.getCode());
        nRequestFrame::copyOut(&response, outAddress, Op::kResponseSize, callStatus, status);
      }
    });
    return Op::kResponseSize;
  }
}

} // namespace nQX9713K000
