// The FPGA-session interface's operations. Each applies the device error to the caller's FPGA session
// and runs its session operation inside a device operation reference, calling it also when the
// reference was refused, so that an invalid session reports its own code in place of -52022. The
// interface object's operations (validity, the downloads, the flash requests) and the configure
// handler take their own reference, the configure and the FPGA download their ioctl mutex inside it:
// no reference of theirs waits at a paused gate while its thread holds the mutex or another reference.
// FPGA attribute 1 is the interface object's value, shared by every session, served without a
// reference. A device whose collection has no FPGA-session front (a stand-in) refuses them as not
// provided.
#pragma once

#include <stdint.h>

#include "fpga_interface/fpga_status_codes.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "platform/memory/memory.h"
#include "platform/runtime/text.h"
#include "platform/sync/event.h"
#include "request_interface/configure_personality_request.h"
#include "request_interface/operations.h"
#include "request_interface/request_frame.h"

namespace atomicvyrhal {

using tFront = qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession>;

template <class Collection>
concept tServesFpgaSessions = requires(const Collection& collection, wqtvyr::AtomicVyrSession* session) {
  collection.getAtomicVyrInterface();
  collection.applyDeviceErrorToSession(session);
};

template <class Interface>
constexpr bool kServed = tServesFpgaSessions<decltype(Interface::collection)>;

// The family's bodies over the device's collection. The caller's FPGA session is the session of
// the request's event descriptor.
template <class Collection>
class AtomicVyrIoctlImpl {
public:
  using tDescriptor = nQX9713K000::nQXAPAL000::tEventDescriptor;
  using tStatus = nQXAPALS100::tStatus;

  // Block transfers of up to this many bytes bounce through the stack.
  static constexpr uint32_t kStackBounceBytes = 64;

  static wqtvyr::AtomicVyrSession& sessionOf(const tDescriptor& descriptor) {
    return *static_cast<wqtvyr::AtomicVyrSession*>(descriptor.getSession());
  }

  // Around one session operation: the reference taken, the device error applied, the operation
  // called whatever the status holds, the reference released.
  template <class Device, class Operation>
  static void onSession(const Collection& collection, Device& device, const tDescriptor& descriptor,
                        tStatus& status, Operation&& operation) {
    wqtvyr::AtomicVyrSession& session = sessionOf(descriptor);
    nQX9713K000::tScopedOperation<Device> reference(device, descriptor.getSession(), status);
    // Applied with the reference held: a reset that began before it has moved the start counter by
    // now, and the FPGA object the session was opened on may be gone.
    collection.applyDeviceErrorToSession(&session);
    operation(session.getSession());
  }

  // Block read into the caller's buffer through a bounce buffer of the byte count.
  template <class Device>
  static void qxvyr_readBlock(const Collection& collection, Device& device, const tDescriptor& descriptor,
                              uint32_t offset, uint64_t address, uint32_t byteCount, uint32_t width, uint32_t stride,
                              tStatus& status) {
    onSession(collection, device, descriptor, status, [&](qxvyr::Session& session) {
      // A stale session hears it is stale whatever it asks, as from every other session operation:
      // before the byte count sizes a buffer or the caller's memory is touched.
      if (!session.admit(status)) return;
      Bounce bounce(byteCount, status);
      // The window reads whole elements only: a tail the width does not divide stays as it was, and
      // must not carry what the stack or the heap held before.
      if (status.isNotFatal()) nQX9713K000::nQXAPAL000::memSet(bounce.bytes, 0, byteCount);
      session.readBlock(offset, bounce.bytes, byteCount, width, stride, status);
      nQX9713K000::requestBuffer(descriptor, address, byteCount, 1, status).write(0, bounce.bytes, byteCount, status);
    });
  }

  // Block write from the caller's buffer through a bounce buffer of the byte count.
  template <class Device>
  static void qxvyr_writeBlock(const Collection& collection, Device& device, const tDescriptor& descriptor,
                               uint32_t offset, uint64_t address, uint32_t byteCount, uint32_t width, uint32_t stride,
                               tStatus& status) {
    onSession(collection, device, descriptor, status, [&](qxvyr::Session& session) {
      if (!session.admit(status)) return;
      Bounce bounce(byteCount, status);
      nQX9713K000::requestBuffer(descriptor, address, byteCount, 1, status).read(0, bounce.bytes, byteCount, status);
      session.writeBlock(offset, bounce.bytes, byteCount, width, stride, status);
    });
  }

private:
  // The stack for up to 64 bytes, else one heap block of exactly the count: none above the request
  // copy cap (-52005) or while the status holds an error, -52000 when the heap has none.
  struct Bounce {
    Bounce(uint32_t byteCount, tStatus& status) : bytes(local), heap(nullptr) {
      if (byteCount <= kStackBounceBytes || status.isFatal()) return;
      if (byteCount > nQX9713K000::kRequestCopyCap) {
        status.setCode(nQX9713K000::nQXAPAL000::kStatusInvalidParameter, nQX9713K000::nQXAPAL000::kComponentName,
                       kFile, __LINE__);
        return;
      }
      heap = static_cast<uint8_t*>(nQX9713K000::nQXAPAL000::allocateWithStatus(byteCount, status));
      if (heap != nullptr) bytes = heap;
    }
    ~Bounce() { nQX9713K000::nQXAPAL000::freeBlock(heap); }
    Bounce(const Bounce&) = delete;
    Bounce& operator=(const Bounce&) = delete;

    uint8_t local[kStackBounceBytes];
    uint8_t* bytes;
    uint8_t* heap;
  };

  static constexpr const char kFile[] = "objects/codegen/apal_qx9713k/atomicvyrddkwqt_ioctl";
};

} // namespace atomicvyrhal

namespace nQX9713K000 {

namespace nFpgaSessionOperations {

using tStatus = nQXAPALS100::tStatus;
using tDescriptor = nQXAPAL000::tEventDescriptor;

inline void refuse(tStatus& status) {
  status.setCode(nQXAPAL000::kStatusNotSupported, nQXAPAL000::kComponentName, "source/qx9713k/IoctlCollection",
                 __LINE__);
}

template <class Interface>
using tImpl = atomicvyrhal::AtomicVyrIoctlImpl<decltype(Interface::collection)>;

// A session operation inside the family's frame.
template <class Interface, class Operation>
void onSession(Interface& interface, const tDescriptor& descriptor, tStatus& status, Operation&& operation) {
  if constexpr (atomicvyrhal::kServed<Interface>) {
    tImpl<Interface>::onSession(interface.collection, *interface.device, descriptor, status, operation);
  } else {
    refuse(status);
  }
}

// An operation of the interface object, which takes its own reference: the device error applied
// first.
template <class Interface, class Operation>
void onFront(Interface& interface, const tDescriptor& descriptor, tStatus& status, Operation&& operation) {
  if constexpr (atomicvyrhal::kServed<Interface>) {
    wqtvyr::AtomicVyrSession& session = tImpl<Interface>::sessionOf(descriptor);
    interface.collection.applyDeviceErrorToSession(&session);
    operation(*interface.collection.getAtomicVyrInterface(), session);
  } else {
    refuse(status);
  }
}

// Attribute 1 lives in the interface object and never reaches the session; the others do. Nothing
// runs after the device error was applied when the caller sent an error.
template <class Interface, class OnOne, class OnSession>
void onAttribute(Interface& interface, const tDescriptor& descriptor, uint32_t attribute, tStatus& status,
                 OnOne&& onOne, OnSession&& onOther) {
  if constexpr (atomicvyrhal::kServed<Interface>) {
    interface.collection.applyDeviceErrorToSession(&tImpl<Interface>::sessionOf(descriptor));
    if (status.isFatal()) return;
    if (attribute == 1) {
      onOne(*interface.collection.getAtomicVyrInterface());
      return;
    }
    tImpl<Interface>::onSession(interface.collection, *interface.device, descriptor, status, onOther);
  } else {
    refuse(status);
  }
}

// Inside the request's own reference, while it runs: a second one kept until its take-back, so that
// neither the session's close nor a transition's drain comes between the request and the take-back.
template <class Interface>
void keepReference(Interface& interface, const tDescriptor& descriptor, const tStatus& status,
                   qxvyr::KeptReference& kept) {
  if constexpr (atomicvyrhal::kServed<Interface>) {
    if (status.isFatal()) return;
    kept.keep(*interface.collection.getAtomicVyrInterface()->getDevice(), tImpl<Interface>::sessionOf(descriptor));
  }
}

// A take-back once a request's answer could not reach its caller (or it was refused): under the
// reference the request kept (dropped with its record), and only on a session that is still valid (a transition that made it
// stale took its claims with it). The session's take-backs take the locks the request took, in the
// same order, and touch only its own claims.
template <class Interface, class Operation>
void settleOnSession(Interface& interface, const tDescriptor& descriptor, qxvyr::KeptReference& kept,
                     Operation&& operation) {
  if constexpr (atomicvyrhal::kServed<Interface>) {
    if (!kept.held()) return;
    wqtvyr::AtomicVyrSession& session = tImpl<Interface>::sessionOf(descriptor);
    interface.collection.applyDeviceErrorToSession(&session);
    tStatus scratch;
    if (session.getSession().admit(scratch)) operation(session.getSession());
  }
}

} // namespace nFpgaSessionOperations

// Every operation of the family runs whatever the status holds (its level): a body that only calls
// the session needs nothing more, since the session returns at once on an error after reporting its
// own code.
struct tFpgaSessionBody {
  static constexpr bool kWired = true;
};

// What a FIFO request reserved on its way: a free entry it found.
struct tFifoClaim {
  qxvyr::FifoClaim claimed;
  qxvyr::KeptReference kept;
};

// The IRQ wait nodes the session held before a request that reserves, unreserves or waits.
struct tIrqNodesBefore {
  qxvyr::IrqNodeAccount nodes;
  bool read = false;
  // An unreserve's node, set aside until the answer went out.
  bool setAside = false;
  qxvyr::KeptReference kept;
};

template <>
struct tOperationBody<nRequests::qxvyr_getAttribute32> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_getAttribute32;
  static void prepare(const Op::Request&, Op::Response& response) { response.value = 0xFFFFFFFFu; }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onAttribute(
        interface, descriptor, request.attribute, status,
        [&](atomicvyrhal::tFront& front) { response.value = front.getAttribute1(); },
        [&](qxvyr::Session& session) { response.value = session.getAttribute32(request.attribute, status); });
  }
};

// A value set whose answer is lost goes back to what it was, unless another client set it since.
template <>
struct tOperationBody<nRequests::qxvyr_setAttribute32> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_setAttribute32;
  struct Saved {
    qxvyr::StampedSet set;
    qxvyr::KeptReference kept;
  };
  template <class Interface>
  static Saved save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return {};
  }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status, Saved& saved) {
    nFpgaSessionOperations::onAttribute(
        interface, descriptor, request.attribute, status,
        [&](atomicvyrhal::tFront& front) { front.setAttribute1(request.value, &saved.set); },
        [&](qxvyr::Session& session) {
          if (request.attribute == qxvyr::kernel::Fpga::kAttributeRefusalCode && session.admit(status)) {
            nFpgaSessionOperations::keepReference(interface, descriptor, status, saved.kept);
          }
          session.setAttribute32(request.attribute, request.value, status, &saved.set);
        });
  }
  template <class Interface>
  static void settle(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                     Saved& saved, tOutcome outcome) {
    if constexpr (atomicvyrhal::kServed<Interface>) {
      if (outcome != tOutcome::kUnanswered || !saved.set.done) return;
      if (request.attribute == 1) {
        interface.collection.getAtomicVyrInterface()->restoreAttribute1(saved.set);
        return;
      }
      nFpgaSessionOperations::settleOnSession(interface, descriptor, saved.kept,
                                              [&](qxvyr::Session& session) { session.restoreRefusalCode(saved.set); });
    }
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_isSessionValid> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_isSessionValid;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                  Op::Response& response, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onFront(interface, descriptor, status,
                                    [&](atomicvyrhal::tFront& front, wqtvyr::AtomicVyrSession& session) {
                                      response.valid = front.qxvyr_isSessionValid(descriptor, session, status) ? 1 : 0;
                                    });
  }
};

// The configure handler takes its reference, then the ioctl mutex, then applies the device error;
// the frame's status becomes what it reported.
// An open whose answer is lost is given back as a release without a reset gives it back: the open
// count and the refusal code return to before. What it loaded stays (see docs/fpga-sessions.md).
template <>
struct tOperationBody<nRequests::qxvyr_configurePersonalityWqt> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_configurePersonalityWqt;
  struct Saved {
    qxvyr::KeptReference kept;
  };
  template <class Interface>
  static Saved save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return {};
  }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPALS100::tStatus& status, Saved& saved) {
    if constexpr (atomicvyrhal::kServed<Interface>) {
      atomicvyrhal::tFront& front = *interface.collection.getAtomicVyrInterface();
      wqtvyr::AtomicVyrSession& session = nFpgaSessionOperations::tImpl<Interface>::sessionOf(descriptor);
      qxvyr::configurePersonality(*front.getDevice(), session, descriptor, request, response, &saved.kept);
      status.clear();
      if (response.status != 0) {
        status.setCode(response.status, nQXAPAL000::kComponentName, "objects/codegen/apal_qx9713k/atomicvyrddkwqt_ioctl",
                       __LINE__);
      }
    } else {
      nFpgaSessionOperations::refuse(status);
    }
  }
  template <class Interface>
  static void settle(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                     Saved& saved, tOutcome outcome) {
    if constexpr (atomicvyrhal::kServed<Interface>) {
      if (outcome != tOutcome::kUnanswered) return;
      nFpgaSessionOperations::settleOnSession(interface, descriptor, saved.kept,
                                              [](qxvyr::Session& session) { session.takeBackOpen(); });
    }
  }
};

// No status in or out: a release that cannot have its reference does not run (it would touch the
// FIFOs and may reset the FPGA of a device that is stopping), and nothing is reported.
template <>
struct tOperationBody<nRequests::qxvyr_releasePersonality> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_releasePersonality;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      if (status.isNotFatal()) session.releasePersonality(request.ownerTag, request.resetFpga != 0);
    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_downloadToFpga> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_downloadToFpga;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onFront(interface, descriptor, status,
                                    [&](atomicvyrhal::tFront& front, wqtvyr::AtomicVyrSession& session) {
                                      front.qxvyr_downloadToFpga(descriptor, session, request.bitfile,
                                                                 request.bitfileSize, status);
                                    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_abortWaits> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_abortWaits;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      session.abortWaits(static_cast<uint32_t>(qxvyr::kStatusWaitAborted), status);
    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_reset> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_reset;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onSession(interface, descriptor, status,
                                      [&](qxvyr::Session& session) { session.reset(status); });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_abort> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_abort;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onSession(interface, descriptor, status,
                                      [&](qxvyr::Session& session) { session.abort(status); });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_clientFunctionCall> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_clientFunctionCall;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      session.clientFunctionCall(descriptor, static_cast<int32_t>(request.callKind), request.function,
                                 request.arguments, request.argumentsSize, request.passThrough0, request.passThrough1,
                                 status);
    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_readBlock> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_readBlock;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    if constexpr (atomicvyrhal::kServed<Interface>) {
      nFpgaSessionOperations::tImpl<Interface>::qxvyr_readBlock(interface.collection, *interface.device, descriptor,
                                                                request.offset, request.data, request.byteCount,
                                                                request.width, request.stride, status);
    } else {
      nFpgaSessionOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_writeBlock> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_writeBlock;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    if constexpr (atomicvyrhal::kServed<Interface>) {
      nFpgaSessionOperations::tImpl<Interface>::qxvyr_writeBlock(interface.collection, *interface.device, descriptor,
                                                                 request.offset, request.data, request.byteCount,
                                                                 request.width, request.stride, status);
    } else {
      nFpgaSessionOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_read32> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_read32;
  static void prepare(const Op::Request&, Op::Response& response) { response.value = 0xFFFFFFFFu; }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      response.value = session.read32(request.offset, status);
    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_write32> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_write32;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      session.write32(request.offset, request.value, status);
    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_getMemoryMappedIoWindowSize> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_getMemoryMappedIoWindowSize;
  static void prepare(const Op::Request&, Op::Response& response) { response.size = 0xFFFFFFFFu; }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                  Op::Response& response, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      response.size = session.getMemoryMappedIoWindowSize(status);
    });
  }
};

// The IRQ wait node requests: what a reserve, an unreserve or a wait (which reserves a node when none
// is free) did to the session's nodes is undone when its answer is lost or it was refused.
struct tIrqNodesBody : tFpgaSessionBody {
  template <class Interface>
  static tIrqNodesBefore save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return {};
  }
  // Before the operation, with the reference it runs under.
  template <class Interface>
  static void count(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, qxvyr::Session& session,
                    tIrqNodesBefore& saved, nQXAPALS100::tStatus& status) {
    if (!session.admit(status)) return;
    saved.nodes = session.irqNodesHeld();
    saved.read = true;
    nFpgaSessionOperations::keepReference(interface, descriptor, status, saved.kept);
  }
  template <class Interface, class Request>
  static void settle(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Request&,
                     tIrqNodesBefore& saved, tOutcome outcome) {
    if constexpr (atomicvyrhal::kServed<Interface>) {
      if (outcome == tOutcome::kAnswered || !saved.read) return;
      nFpgaSessionOperations::settleOnSession(interface, descriptor, saved.kept,
                                              [&](qxvyr::Session& session) { session.restoreIrqNodes(saved.nodes); });
    }
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_irqNodeReserve> : tIrqNodesBody {
  using Op = nRequests::qxvyr_irqNodeReserve;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                  Op::Response&, nQXAPALS100::tStatus& status, tIrqNodesBefore& saved) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      count(interface, descriptor, session, saved, status);
      session.irqNodeReserve(status);
    });
  }
};

// The node an unreserve takes goes aside until its answer went out: one whose answer is lost puts it
// back, with no allocation that could fail.
template <>
struct tOperationBody<nRequests::qxvyr_irqNodeUnreserve> : tIrqNodesBody {
  using Op = nRequests::qxvyr_irqNodeUnreserve;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                  Op::Response&, nQXAPALS100::tStatus& status, tIrqNodesBefore& saved) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      count(interface, descriptor, session, saved, status);
      saved.setAside = session.irqNodeUnreserveSettled(status);
    });
  }
  template <class Interface>
  static void settle(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                     tIrqNodesBefore& saved, tOutcome outcome) {
    if constexpr (atomicvyrhal::kServed<Interface>) {
      if (!saved.setAside || !saved.kept.held()) return;
      // Let go even for a session gone stale meanwhile: the node is the handler's either way.
      wqtvyr::AtomicVyrSession& session = nFpgaSessionOperations::tImpl<Interface>::sessionOf(descriptor);
      interface.collection.applyDeviceErrorToSession(&session);
      nQXAPALS100::tStatus scratch;
      const bool putBack = outcome != tOutcome::kAnswered && session.getSession().admit(scratch);
      session.getSession().settleIrqNodeUnreserve(saved.nodes, putBack);
    }
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_waitOnIrqs> : tIrqNodesBody {
  using Op = nRequests::qxvyr_waitOnIrqs;
  static void prepare(const Op::Request&, Op::Response& response) { response.asserted = 0xFFFFFFFFu; }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPALS100::tStatus& status, tIrqNodesBefore& saved) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      count(interface, descriptor, session, saved, status);
      bool timedOut = false;
      response.asserted = session.waitOnIrqs(request.irqs, request.timeout, timedOut, status);
      response.timedOut = timedOut ? 1 : 0;
    });
  }
};

// Every FIFO request reserves a free entry for its owner on its way; one whose answer is lost, or
// that is refused, gives back the entry it reserved. What it did to a FIFO its owner held before
// stays, save a start (below).
struct tFifoClaimBody : tFpgaSessionBody {
  template <class Interface>
  static tFifoClaim save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return {};
  }
  template <class Interface, class Request>
  static void settle(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Request& request,
                     tFifoClaim& saved, tOutcome outcome) {
    if constexpr (atomicvyrhal::kServed<Interface>) {
      if (outcome == tOutcome::kAnswered || !saved.claimed.claimed) return;
      nFpgaSessionOperations::settleOnSession(interface, descriptor, saved.kept, [&](qxvyr::Session& session) {
        session.giveBackFifoClaim(request.ownerTag, request.fifo, saved.claimed);
      });
    }
  }
};

// The FIFO operations on an owner tag and a FIFO index.
template <class Op, void (qxvyr::Session::*kOperation)(uint64_t, uint32_t, nQXAPALS100::tStatus&, qxvyr::FifoClaim*)>
struct tFifoBody : tFifoClaimBody {
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor,
                  const typename Op::Request& request, typename Op::Response&, nQXAPALS100::tStatus& status,
                  tFifoClaim& saved) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      nFpgaSessionOperations::keepReference(interface, descriptor, status, saved.kept);
      (session.*kOperation)(request.ownerTag, request.fifo, status, &saved.claimed);
    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_unlockFifoBuffer>
    : tFifoBody<nRequests::qxvyr_unlockFifoBuffer, &qxvyr::Session::unlockFifoBuffer> {};
template <>
struct tOperationBody<nRequests::qxvyr_stopFifo> : tFifoBody<nRequests::qxvyr_stopFifo, &qxvyr::Session::stopFifo> {};

// A start whose answer is lost is stopped again: its retry starts the FIFO from the beginning, as
// one start does, where a started FIFO would refuse it.
template <>
struct tOperationBody<nRequests::qxvyr_startFifo>
    : tFifoBody<nRequests::qxvyr_startFifo, &qxvyr::Session::startFifo> {
  using Op = nRequests::qxvyr_startFifo;
  template <class Interface>
  static void settle(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                     tFifoClaim& saved, tOutcome outcome) {
    if constexpr (atomicvyrhal::kServed<Interface>) {
      if (outcome == tOutcome::kUnanswered) {
        nFpgaSessionOperations::settleOnSession(interface, descriptor, saved.kept, [&](qxvyr::Session& session) {
          session.stopStartedFifo(request.ownerTag, request.fifo, saved.claimed);
        });
      }
      tFifoClaimBody::settle(interface, descriptor, request, saved, outcome);
    }
  }
};

// An unreserve gives the FIFO back at once and frees its entry only once the answer went out, so
// that no other session can reserve it before: one whose answer is lost keeps the entry its owner's,
// and its retry frees it.
template <>
struct tOperationBody<nRequests::qxvyr_unreserveFifo> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_unreserveFifo;
  struct Saved {
    bool gaveBack = false;
    qxvyr::KeptReference kept;
  };
  template <class Interface>
  static Saved save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return {};
  }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status, Saved& saved) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      nFpgaSessionOperations::keepReference(interface, descriptor, status, saved.kept);
      saved.gaveBack = session.unreserveFifoKeepingEntry(request.ownerTag, request.fifo, status);
    });
  }
  template <class Interface>
  static void settle(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                     Saved& saved, tOutcome outcome) {
    if constexpr (atomicvyrhal::kServed<Interface>) {
      if (outcome == tOutcome::kUnanswered || !saved.gaveBack) return;
      nFpgaSessionOperations::settleOnSession(interface, descriptor, saved.kept, [&](qxvyr::Session& session) {
        session.releaseFifoEntry(request.ownerTag, request.fifo);
      });
    }
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_acquireFifoBytes> : tFifoClaimBody {
  using Op = nRequests::qxvyr_acquireFifoBytes;
  static void prepare(const Op::Request&, Op::Response& response) { response.bytesAvailable = ~0ull; }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPALS100::tStatus& status, tFifoClaim& saved) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      nFpgaSessionOperations::keepReference(interface, descriptor, status, saved.kept);
      bool timedOut = false;
      response.bytesAvailable = session.acquireFifoBytes(request.ownerTag, request.fifo, request.bytesWanted,
                                                         request.timeout, timedOut, status, &saved.claimed);
      response.timedOut = timedOut ? 1 : 0;
    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_releaseFifoBytes> : tFifoClaimBody {
  using Op = nRequests::qxvyr_releaseFifoBytes;
  // The bytes go to the board at once and cannot come back, and a second release would give away
  // bytes the caller has not used: the caller's answer place is tried before anything is released.
  static constexpr bool kTriesAnswerPlaceFirst = true;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status, tFifoClaim& saved) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      nFpgaSessionOperations::keepReference(interface, descriptor, status, saved.kept);
      session.releaseFifoBytes(request.ownerTag, request.fifo, request.bytes, status, &saved.claimed);
    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_deployFifoSettings> : tFifoClaimBody {
  using Op = nRequests::qxvyr_deployFifoSettings;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status, tFifoClaim& saved) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      nFpgaSessionOperations::keepReference(interface, descriptor, status, saved.kept);
      qxvyr::FifoSettingsRecord settings;
      settings.bufferAddress = request.buffer;
      settings.bufferSize = request.bufferSize;
      nQXAPAL000::memCpy(settings.channelSettings, request.channelSettings, sizeof settings.channelSettings);
      session.deployFifoSettings(descriptor, request.ownerTag, request.fifo, settings, status, &saved.claimed);
    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_downloadToFlash> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_downloadToFlash;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onFront(interface, descriptor, status,
                                    [&](atomicvyrhal::tFront& front, wqtvyr::AtomicVyrSession& session) {
                                      front.qxvyr_downloadToFlash(descriptor, session, request.bitfile,
                                                                  request.bitfileSize, status);
                                    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_setFlashAutoloadMode> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_setFlashAutoloadMode;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onFront(interface, descriptor, status,
                                    [&](atomicvyrhal::tFront& front, wqtvyr::AtomicVyrSession& session) {
                                      front.qxvyr_setFlashAutoloadMode(descriptor, session, request.mode, status);
                                    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_getFlashAutoloadMode> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_getFlashAutoloadMode;
  static void prepare(const Op::Request&, Op::Response& response) { response.mode = 0xFFFFFFFFu; }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                  Op::Response& response, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onFront(interface, descriptor, status,
                                    [&](atomicvyrhal::tFront& front, wqtvyr::AtomicVyrSession& session) {
                                      response.mode = front.qxvyr_getFlashAutoloadMode(descriptor, session, status);
                                    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_clearFlash> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_clearFlash;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onFront(interface, descriptor, status,
                                    [&](atomicvyrhal::tFront& front, wqtvyr::AtomicVyrSession& session) {
                                      front.qxvyr_clearFlash(descriptor, session, status);
                                    });
  }
};

template <>
struct tOperationBody<nRequests::qxvyr_getP2PEndpointId> : tFpgaSessionBody {
  using Op = nRequests::qxvyr_getP2PEndpointId;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPALS100::tStatus& status) {
    nFpgaSessionOperations::onSession(interface, descriptor, status, [&](qxvyr::Session& session) {
      response.endpointId = session.getP2PEndpointId(request.fifo, status);
    });
  }
};

} // namespace nQX9713K000
