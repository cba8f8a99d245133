// The instruction-framework operations: a session chooses its instruction target once, then sends
// raw read and write instructions to it, single or in caller arrays, and can reset it. Each runs
// inside the entry guard at level 4, so a session from before a reprogramming is refused (and its
// target forgotten) before it can reach the target it chose. Time limits are the caller's, at most
// kMaximumCallerWaitMs; an instruction array is copied into the kernel only up to kRequestCopyCap.
// A device whose collection cannot choose a target (a stand-in) refuses them as not provided.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/memory/memory.h"
#include "platform/status/status_codes.h"
#include "platform/time/timeout.h"
#include "register_access/ifw/instruction_target.h"
#include "request_interface/operations.h"
#include "request_interface/request_frame.h"

namespace nQX9713K000 {

namespace nIfwOperations {

// Decides at compile time whether a device can serve this family: its collection must accept the
// select call and its session must have a field that takes an InstructionTarget pointer. The
// expressions are only checked for validity and never run. Each handler branches on the result
// with if constexpr, so the code that uses these members is not instantiated for a device that
// lacks them.
template <class Interface>
concept tServed = requires(Interface& interface, typename Interface::tOwner::tRequestSession& session,
                           nQXAPALS100::tStatus& status) {
  interface.collection.selectInstructionTarget(0u, 0u, status);
  session.instructionTarget = static_cast<qxifw::InstructionTarget*>(nullptr);
};

} // namespace nIfwOperations

// The family's steps shared by its handlers.
template <class Interface>
class IfwIoctlImpl {
public:
  using tSession = typename Interface::tOwner::tRequestSession;
  using tStatus = nQXAPALS100::tStatus;
  using tDescriptor = nQXAPAL000::tEventDescriptor;

  // Already chosen: -52013. Refused: -52010 for another code.
  static constexpr int64_t kStatusTargetChosen = -52013;
  static constexpr int64_t kStatusNoTarget = -52010;

  // The cast is unchecked and the pointer is dereferenced without a null test, so the descriptor
  // must carry a session of exactly this interface's tRequestSession type.
  static tSession& sessionOf(const tDescriptor& descriptor) { return *static_cast<tSession*>(descriptor.getSession()); }

  // The session's target; -52010 and null before one was chosen.
  static qxifw::InstructionTarget* targetOf(const tDescriptor& descriptor, tStatus& status) {
    qxifw::InstructionTarget* target = sessionOf(descriptor).instructionTarget;
    // The failure is told twice, in the status and as a null pointer; the handlers test the
    // pointer and leave before they allocate anything.
    if (target == nullptr) fail(status, kStatusNoTarget, __LINE__);
    return target;
  }

  static void selectTarget(Interface& interface, const tDescriptor& descriptor, uint32_t first, uint32_t second,
                           tStatus& status) {
    tSession& session = sessionOf(descriptor);
    // Tested before the collection is asked, so a second choice leaves the first target in place
    // and has no effect on the collection.
    if (session.instructionTarget != nullptr) {
      fail(status, kStatusTargetChosen, __LINE__);
      return;
    }
    qxifw::InstructionTarget* target = interface.collection.selectInstructionTarget(first, second, status);
    // Stored only on success: after a failed choice the field stays null and the session may
    // choose again.
    if (status.isNotFatal()) session.instructionTarget = target;
  }

  // The caller's wait, at most the longest any request may wait.
  static uint32_t timeLimit(uint32_t requested) {
    // A longer wait is shortened silently instead of refused. A request of kMaximumCallerWaitMs +
    // 1 waits kMaximumCallerWaitMs, and 0 is passed on as 0.
    return requested < nQXAPAL000::kMaximumCallerWaitMs ? requested : nQXAPAL000::kMaximumCallerWaitMs;
  }

  // count elements of the caller's array copied into one kernel block: none for a count of 0, none
  // above the request copy cap (-52005), -52000 when the heap has none.
  template <class Element>
  static Element* copyIn(const tDescriptor& descriptor, uint64_t address, uint32_t count, tStatus& status) {
    // Allocation comes first, so a count of 0 or one above the cap never touches the caller's
    // memory. If the read fails afterwards the block is still returned, with the failure in the
    // status; the caller of copyIn owns it and must free it either way.
    Element* elements = allocate<Element>(count, status);
    if (elements != nullptr) {
      requestBuffer(descriptor, address, count, sizeof(Element), status).read(0, elements, uint64_t(count) * sizeof(Element),
                                                                             status);
    }
    return elements;
  }
  // Gives a zeroed kernel block that the caller must release with freeBlock. Null can mean an
  // empty request or a failure, and only the status tells them apart.
  template <class Element>
  static Element* allocate(uint32_t count, tStatus& status) {
    // Passing over a fatal status lets a handler chain allocations: once the first has failed, the
    // next returns null without reaching the heap.
    if (count == 0 || status.isFatal()) return nullptr;
    // Widened to 64 bits before the multiplication so that the cap is compared with the true size:
    // 0x20000000 elements of 8 bytes give 0x100000000, which 32 bits would cut to 0.
    const uint64_t bytes = uint64_t(count) * sizeof(Element);
    if (bytes > kRequestCopyCap) {
      fail(status, nQXAPAL000::kStatusInvalidParameter, __LINE__);
      return nullptr;
    }
    auto* elements = static_cast<Element*>(nQXAPAL000::allocateWithStatus(bytes, status));
    // Clears old heap contents, so that elements the target leaves unfilled reach the caller as
    // zeros and not as leftover kernel data.
    if (elements != nullptr) nQXAPAL000::memSet(elements, 0, bytes);
    return elements;
  }

  // Callers pass their own __LINE__, so the status points at the check that failed and not at this
  // helper.
  static void fail(tStatus& status, int64_t code, uint64_t line) {
    status.setCode(code, nQXAPAL000::kComponentName, kFile, line);
  }

private:
  static constexpr const char kFile[] = "objects/codegen/apal_qx9713k/ifw_ioctl";
};

namespace nIfwOperations {

// Kept outside IfwIoctlImpl because that class names the session type in its declarations, which a
// device without one could not instantiate.
inline void refuse(nQXAPALS100::tStatus& status) {
  status.setCode(nQXAPAL000::kStatusNotSupported, nQXAPAL000::kComponentName, "source/qx9713k/IoctlCollection",
                 __LINE__);
}

// The instructions as they travel: the framework's own layout.
static_assert(sizeof(qxifw::ReadInstruction) == sizeof(nRequests::ReadInstruction));
// copyIn reads the caller's bytes straight into the framework's type with no conversion by field,
// so a layout that drifted apart would send wrong addresses to the target.
static_assert(offsetof(qxifw::ReadInstruction, address) == offsetof(nRequests::ReadInstruction, address));
static_assert(sizeof(qxifw::WriteInstruction) == sizeof(nRequests::WriteInstruction));
static_assert(offsetof(qxifw::WriteInstruction, address) == offsetof(nRequests::WriteInstruction, address));
static_assert(offsetof(qxifw::WriteInstruction, data) == offsetof(nRequests::WriteInstruction, data));

} // namespace nIfwOperations

template <>
struct tOperationBody<nRequests::ifw_selectTarget> {
  static constexpr bool kWired = true;
  using Op = nRequests::ifw_selectTarget;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    if constexpr (nIfwOperations::tServed<Interface>) {
      IfwIoctlImpl<Interface>::selectTarget(interface, descriptor, request.selector0, request.selector1, status);
    } else {
      nIfwOperations::refuse(status);
    }
  }
  // A choice whose answer cannot reach its caller is forgotten: the retry chooses again.
  template <class Interface>
  static bool save(Interface&, const nQXAPAL000::tEventDescriptor& descriptor) {
    // Taken before run, this records whether the session was still without a target, which settle
    // needs to tell a new choice from an older one.
    if constexpr (nIfwOperations::tServed<Interface>) {
      return IfwIoctlImpl<Interface>::sessionOf(descriptor).instructionTarget == nullptr;
    } else {
      return false;
    }
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&, bool unchosen,
                     tOutcome outcome) {
    if constexpr (nIfwOperations::tServed<Interface>) {
      // Only a choice made by this request is undone. A session that already has a target and
      // selects again gets -52013, but unchosen is false, so its earlier target survives the
      // refusal.
      if (outcome != tOutcome::kAnswered && unchosen)
        IfwIoctlImpl<Interface>::sessionOf(descriptor).instructionTarget = nullptr;
    }
  }
};

template <>
struct tOperationBody<nRequests::ifw_read> {
  static constexpr bool kWired = true;
  using Op = nRequests::ifw_read;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPALS100::tStatus& status) {
    if constexpr (nIfwOperations::tServed<Interface>) {
      using Impl = IfwIoctlImpl<Interface>;
      qxifw::InstructionTarget* target = Impl::targetOf(descriptor, status);
      if (target == nullptr) return;
      uint64_t data = 0;
      target->read(qxifw::ReadInstruction{request.instruction.subsystem, request.instruction.address}, data, status,
                   Impl::timeLimit(request.timeout));
      // A failed read answers 0, so no partial value left in data reaches the caller.
      response.data = status.isNotFatal() ? data : 0;
    } else {
      nIfwOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::ifw_readArray> {
  static constexpr bool kWired = true;
  using Op = nRequests::ifw_readArray;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    if constexpr (nIfwOperations::tServed<Interface>) {
      using Impl = IfwIoctlImpl<Interface>;
      qxifw::InstructionTarget* target = Impl::targetOf(descriptor, status);
      if (target == nullptr) return;
      auto* instructions =
          Impl::template copyIn<qxifw::ReadInstruction>(descriptor, request.instructions, request.count, status);
      // The cap applies to this block separately from the instructions: a count of 3 needs 24
      // bytes here.
      uint64_t* data = Impl::template allocate<uint64_t>(request.count, status);
      // Called without a check of the two blocks, so readMany also meets a count of 0 with null
      // pointers, or a status that the copy or allocation has already set.
      target->readMany(instructions, request.count, data, status, Impl::timeLimit(request.timeout));
      // Results go back only after the whole array succeeded; a count of 0 has no block to write
      // from.
      if (request.count != 0 && status.isNotFatal()) {
        requestBuffer(descriptor, request.data, request.count, sizeof(uint64_t), status)
            .write(0, data, uint64_t(request.count) * sizeof(uint64_t), status);
      }
      // Every path past the target check ends here, so both blocks are released after success and
      // failure alike. Either may be null, as with a count of 0. A new early return above would
      // leak them.
      nQXAPAL000::freeBlock(data);
      nQXAPAL000::freeBlock(instructions);
    } else {
      nIfwOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::ifw_write> {
  static constexpr bool kWired = true;
  using Op = nRequests::ifw_write;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    if constexpr (nIfwOperations::tServed<Interface>) {
      using Impl = IfwIoctlImpl<Interface>;
      qxifw::InstructionTarget* target = Impl::targetOf(descriptor, status);
      if (target == nullptr) return;
      // Any nonzero acknowledge counts as true. The instruction is rebuilt field by field, unlike
      // the array form, which copies the layout whole.
      target->write(qxifw::WriteInstruction{request.instruction.subsystem, request.instruction.address,
                                            request.instruction.data},
                    request.acknowledge != 0, status, Impl::timeLimit(request.timeout));
    } else {
      nIfwOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::ifw_writeArray> {
  static constexpr bool kWired = true;
  using Op = nRequests::ifw_writeArray;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPALS100::tStatus& status) {
    if constexpr (nIfwOperations::tServed<Interface>) {
      using Impl = IfwIoctlImpl<Interface>;
      qxifw::InstructionTarget* target = Impl::targetOf(descriptor, status);
      if (target == nullptr) return;
      auto* instructions =
          Impl::template copyIn<qxifw::WriteInstruction>(descriptor, request.instructions, request.count, status);
      target->writeMany(instructions, request.count, request.acknowledge != 0, status,
                        Impl::timeLimit(request.timeout));
      // Freed only after writeMany has returned, since it works from this block; a failed write
      // passes through here too.
      nQXAPAL000::freeBlock(instructions);
    } else {
      nIfwOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::ifw_reset> {
  static constexpr bool kWired = true;
  using Op = nRequests::ifw_reset;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request&, Op::Response&,
                  nQXAPALS100::tStatus& status) {
    if constexpr (nIfwOperations::tServed<Interface>) {
      qxifw::InstructionTarget* target = IfwIoctlImpl<Interface>::targetOf(descriptor, status);
      // The session keeps its target after a reset: later reads and writes use the same one, and
      // another select is still refused with -52013.
      if (target != nullptr) target->reset(status);
    } else {
      nIfwOperations::refuse(status);
    }
  }
};

} // namespace nQX9713K000
