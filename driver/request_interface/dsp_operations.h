// The DSP kernel families. Each opens kernel sessions on the DSP blocks of the instrument FPGA, named
// by their path in the subsystem tree, and passes queries, staged settings and commits to them.
// Resampler, impairments, IQ data trigger and the two calibration DSPs hold one kernel session per
// user session, replaced by every bind (a failed bind leaves none); equalizer, frequency shift,
// digital gain and digital offset hold up to 256 each, addressed by the index their bind returned.
// Without a kernel session (or for an index past the last) an operation answers -52010.
//
// Opening a session needs the engine resources: a collection that does not hand them out (a
// stand-in, or a device before they meet) refuses the families as not provided.
#pragma once

#include "dsp_kernels/caldsp/interfaces.h"
#include "dsp_kernels/kernels/equalizer_kernel.h"
#include "dsp_kernels/kernels/forwarding_kernels.h"
#include "engine_control/instruction_framework_resources.h"
#include "platform/runtime/text.h"
#include "request_interface/operations.h"
#include "request_interface/request_frame.h"
#include "request_interface/session_requests.h"

namespace dspHal {

using nQX9713K000::nSessionRequests::fail;
using nQX9713K000::nSessionRequests::sessionOf;
using nQX9713K000::nSessionRequests::tSessionOf;
using tStatus = nQX9713K000::nQXAPAL000::tStatus;
using tEventDescriptor = nQX9713K000::nQXAPAL000::tEventDescriptor;
using Resources = cbak::InstructionFrameworkResources;
namespace wire = nQX9713K000::nRequests;
namespace codes = nQX9713K000::nQXAPAL000;

// Passed to fail as the source name of the errors raised in this header, and to the array helpers
// that raise their own.
inline constexpr char kFile[] = "dspHal/DspIoctlImpl";
// The most kernel sessions one indexed family keeps per user session.
inline constexpr size_t kMaximumIndexedSessions = 256;

// Decides at compile time whether the bodies below do their work or just refuse. The expressions
// are only checked for validity and never run, so the null assignment touches no session. Two
// session members stand for the whole set: a session type that has these two but lacks another
// family's slot passes the test and then fails to compile in that family's body.
template <class Interface>
concept tServed = requires(decltype(Interface::collection)& collection, tSessionOf<Interface>& session) {
  // The cast demands a pointer that converts to Resources, so a collection whose getter returns
  // some unrelated type does not count as served.
  static_cast<Resources*>(collection.getInstructionFrameworkResources());
  session.calOutDspSession = static_cast<caldspk::CalOutDSPCommandControlInterface*>(nullptr);
  session.digitalOffsetSessions.size();
};

// The line number is taken here, so refusals from the different templates report this one line;
// the request, not the line, tells which operation was refused.
inline void refuse(tStatus& status) { fail(status, codes::kStatusNotSupported, kFile, __LINE__); }

// ---- Wire forms ----------------------------------------------------------------------------------

inline qxfxptype::Configuration toKernel(const wire::Configuration& format) {
  // The wire carries signedness as a number, and anything but 0 means signed: 2 becomes true here
  // and goes back out through toWire as 1.
  return qxfxptype::Configuration(format.signedness != 0, format.wordLength, format.integerWordLength);
}
inline qxfxptype::Number toKernel(const wire::Number& number) {
  // The raw value is handed over together with the format the caller sent. No rescaling to the
  // format the kernel reported is done here.
  return qxfxptype::Number(number.raw, toKernel(number.format));
}
// The inverse of toKernel for a format. The record starts zeroed, so a field that is not assigned
// below goes out as 0 and not as leftover stack content.
inline wire::Configuration toWire(const qxfxptype::Configuration& format) {
  wire::Configuration out{};
  out.signedness = format.isSigned() ? 1 : 0;
  out.wordLength = format.wordLength();
  out.integerWordLength = format.integerWordLength();
  return out;
}

// A record passed whole to the kernel: its bytes, with the flag bytes at the offsets given made 0 or 1.
template <class Kernel, class Wire, size_t N>
Kernel wholeRecord(const Wire& record, const size_t (&flags)[N]) {
  // Only the sizes are compared. The flag offsets are taken from the kernel type but applied to
  // the wire bytes, so the two layouts must also agree field by field; a reordering that keeps the
  // size would pass this check and mix up the values.
  static_assert(sizeof(Kernel) == sizeof(Wire));
  uint8_t bytes[sizeof(Wire)];
  nQX9713K000::nQXAPAL000::memCpy(bytes, &record, sizeof bytes);
  // The caller can put any value in a flag byte, and a C++ bool holding something other than 0 or
  // 1 has no defined meaning. The bytes are therefore made regular before they become a Kernel: 7
  // turns into 1, and 0 stays 0. A flag missing from the list is copied as it came.
  for (size_t offset : flags) bytes[offset] = bytes[offset] != 0 ? 1 : 0;
  Kernel kernel;
  // Copying the bytes, instead of casting the record's address, avoids alignment and aliasing
  // trouble. It requires a Kernel that can be copied bytewise.
  nQX9713K000::nQXAPAL000::memCpy(&kernel, bytes, sizeof kernel);
  return kernel;
}

// ---- The families --------------------------------------------------------------------------------

struct tResampler {
  using Kernel = qxdspcontrol::v1::resampler::CommandControlInterface;
  // Returns a reference to the pointer itself and not a copy, because the bind assigns the new
  // kernel session through it.
  template <class Session>
  static Kernel*& slot(Session& session) { return session.resamplerSession; }
  static Kernel* open(Resources& resources, const Resources::Path& path, tStatus& status) {
    return resources.createResamplerSession(path, status);
  }
  // The message number that means commit belongs to the family: 1 here and for the impairments, 0
  // for the IQ data trigger. tSingleMessage asks this before it calls commit.
  static bool commits(int32_t message) { return message == 1; }
  // This kernel takes the flag before the status, while the impairments and trigger kernels take
  // the status first. Wrapping the call in each family keeps that difference out of
  // tSingleMessage.
  static void commit(Kernel& kernel, tStatus& status) { kernel.commit(false, status); }
};
struct tImpairments {
  using Kernel = qxdspcontrol::v1::iqImpairments::CommandControlInterface;
  template <class Session>
  static Kernel*& slot(Session& session) { return session.impairmentsSession; }
  static Kernel* open(Resources& resources, const Resources::Path& path, tStatus& status) {
    return resources.createImpairmentsSession(path, status);
  }
  static bool commits(int32_t message) { return message == 1; }
  static void commit(Kernel& kernel, tStatus& status) { kernel.commit(status, false); }
};
struct tIqDataTrigger {
  using Kernel = qxdspcontrol::v1::iqDataTrigger::CommandControlInterface;
  template <class Session>
  static Kernel*& slot(Session& session) { return session.iqDataTriggerSession; }
  static Kernel* open(Resources& resources, const Resources::Path& path, tStatus& status) {
    return resources.createIqDataTriggerSession(path, status);
  }
  // Message 0 commits here, so a message 1, which commits for the other two families with a
  // commit, is refused as an invalid parameter.
  static bool commits(int32_t message) { return message == 0; }
  static void commit(Kernel& kernel, tStatus& status) { kernel.commit(status, false); }
};
// Defines neither commits nor commit, so tSingleMessage cannot be instantiated for it. Its
// operations call the kernel session directly through tSingleOperation.
struct tCalIn {
  using Kernel = caldspk::CalInDSPCommandControlInterface;
  template <class Session>
  static Kernel*& slot(Session& session) { return session.calInDspSession; }
  static Kernel* open(Resources& resources, const Resources::Path& path, tStatus& status) {
    return resources.createCalInDspSession(path, status);
  }
};
// Like the calibration input, a family without a commit message. Its slot is one of the two
// members that tServed probes.
struct tCalOut {
  using Kernel = caldspk::CalOutDSPCommandControlInterface;
  template <class Session>
  static Kernel*& slot(Session& session) { return session.calOutDspSession; }
  static Kernel* open(Resources& resources, const Resources::Path& path, tStatus& status) {
    return resources.createCalOutDspSession(path, status);
  }
};
// The indexed families offer slots, a reference to the container of kernel sessions, where the
// single-session ones offer slot. That difference is what ties a family to tIndexedBind and
// tIndexedOperation or to their single counterparts.
struct tEqualizer {
  using Kernel = equalizerk::EqualizerSession;
  template <class Session>
  static auto& slots(Session& session) { return session.equalizerSessions; }
  static Kernel* open(Resources& resources, const Resources::Path& path, tStatus& status) {
    return resources.createEqualizerSession(path, status);
  }
};
struct tFreqShift {
  using Kernel = qxdspcontrol::v1::freqShift::CommandControlInterface;
  template <class Session>
  static auto& slots(Session& session) { return session.freqShiftSessions; }
  static Kernel* open(Resources& resources, const Resources::Path& path, tStatus& status) {
    return resources.createFreqShiftSession(path, status);
  }
};
// Formats names the kernel's own pair type, which tPairFormats needs to read both formats in one
// call. Digital offset supplies its own in the same way, and the other indexed families have none.
struct tDigitalGain {
  using Kernel = qxdspcontrol::v1::iqGain::CommandControlInterface;
  using Formats = qxdspcontrol::v1::iqGain::GainFxpConfigs;
  template <class Session>
  static auto& slots(Session& session) { return session.digitalGainSessions; }
  static Kernel* open(Resources& resources, const Resources::Path& path, tStatus& status) {
    return resources.createDigitalGainSession(path, status);
  }
};
struct tDigitalOffset {
  using Kernel = qxdspcontrol::v1::iqOffset::CommandControlInterface;
  using Formats = qxdspcontrol::v1::iqOffset::OffsetFxpConfigs;
  template <class Session>
  static auto& slots(Session& session) { return session.digitalOffsetSessions; }
  static Kernel* open(Resources& resources, const Resources::Path& path, tStatus& status) {
    return resources.createDigitalOffsetSession(path, status);
  }
};

// The kernel session the path names, through the device's engine resources; null on any failure.
template <class Family, class Interface>
typename Family::Kernel* openFor(Interface& interface, const tEventDescriptor& descriptor, uint64_t address,
                                 uint32_t count, tStatus& status) {
  // The path is copied from caller memory first and the engine resources are asked for afterwards,
  // so an unreadable path is reported as such even on a device whose resources are not there.
  Resources::Path path;
  nQX9713K000::nSessionRequests::readArray(descriptor, address, count, path, status, kFile);
  if (status.isFatal()) return nullptr;
  Resources* resources = interface.collection.getInstructionFrameworkResources();
  // This is the run-time counterpart of tServed: the collection type has the getter, but at this
  // moment it has nothing to hand out.
  if (resources == nullptr) {
    fail(status, codes::kStatusNotInitialized, kFile, __LINE__);
    return nullptr;
  }
  typename Family::Kernel* kernel = Family::open(*resources, path, status);
  // An open may hand back a session and still report an error. Deleting it here means that a
  // caller which gets a pointer other than null also has a status that is not fatal, and owns what
  // it got.
  if (kernel != nullptr && status.isFatal()) {
    delete kernel;
    kernel = nullptr;
  }
  return kernel;
}

// The bind of a single-session family: the old kernel session goes whatever the outcome, unless the
// bind is refused once it had bound (its answer lost): then the old one stays bound.
template <class Family, class Op>
struct tSingleBind {
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface& interface, const tEventDescriptor& descriptor, const typename Op::Request& request,
                  typename Op::Response&, tStatus& status) {
    // The assignment overwrites the slot without deleting what was in it. The old pointer lives on
    // in the value that save returned, and settle decides its fate, so run must come between the
    // two; called alone it would lose the old session. When openFor fails, the slot becomes null
    // and later operations find no session.
    if constexpr (tServed<Interface>) {
      // The old kernel session goes once the bind is settled.
      Family::slot(sessionOf<Interface>(descriptor)) =
          openFor<Family>(interface, descriptor, request.path, request.pathCount, status);
    } else {
      refuse(status);
    }
  }
  template <class Interface>
  static typename Family::Kernel* save(Interface&, const tEventDescriptor& descriptor) {
    if constexpr (tServed<Interface>) {
      // Copies the pointer only. Until run replaces the slot, the saved value and the slot name
      // the same kernel session.
      return Family::slot(sessionOf<Interface>(descriptor));
    } else {
      return nullptr;
    }
  }
  template <class Interface>
  static void settle(Interface&, const tEventDescriptor& descriptor, const typename Op::Request&,
                     typename Family::Kernel* before, nQX9713K000::tOutcome outcome) {
    if constexpr (tServed<Interface>) {
      // Gets the live slot, the session from before and whether the outcome was anything but
      // answered, which is what is needed to tell the session that stays from the one that goes.
      nQX9713K000::nSessionRequests::settleBind<true>(Family::slot(sessionOf<Interface>(descriptor)), before,
                                                      outcome != nQX9713K000::tOutcome::kAnswered);
    }
  }
};

// The bind of an indexed family: the new kernel session is appended; its index is the response's.
template <class Family, class Op>
struct tIndexedBind {
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface& interface, const tEventDescriptor& descriptor, const typename Op::Request& request,
                  typename Op::Response& response, tStatus& status) {
    if constexpr (tServed<Interface>) {
      // A reference to the container itself, so the append below changes the user session and not
      // a copy.
      auto& slots = Family::slots(sessionOf<Interface>(descriptor));
      typename Family::Kernel* kernel = openFor<Family>(interface, descriptor, request.path, request.pathCount, status);
      // Nothing was opened, so there is nothing to append or to free, and the response index is
      // left alone.
      if (kernel == nullptr) return;
      // The limit is tested after the open, so one session past it is opened and then deleted
      // below. With 255 entries the bind succeeds and answers index 255; with 256 it is refused.
      if (slots.size() >= kMaximumIndexedSessions) {
        fail(status, codes::kStatusNotSupported, kFile, __LINE__);
      } else {
        slots.push_back(kernel, status);
      }
      // Covers both the full family and an append that could not allocate. In either case the
      // container did not take the pointer, so it is still owned here and has to be deleted.
      if (status.isFatal()) {
        delete kernel;
        return;
      }
      // The new entry is the last one: with three sessions bound before, the size is now 4 and the
      // answer is 3. Indexes given out earlier stay valid because a bind only appends, and its
      // take-back only cuts the end.
      response.index = static_cast<uint32_t>(slots.size() - 1);
    } else {
      refuse(status);
    }
  }
  // Refused once it had bound (its answer lost), the new kernel session goes.
  template <class Interface>
  static size_t save(Interface&, const tEventDescriptor& descriptor) {
    if constexpr (tServed<Interface>) {
      // The size is enough to undo an append, since the entries below it are not touched by the
      // bind.
      return Family::slots(sessionOf<Interface>(descriptor)).size();
    } else {
      return 0;
    }
  }
  template <class Interface>
  static void settle(Interface&, const tEventDescriptor& descriptor, const typename Op::Request&, size_t before,
                     nQX9713K000::tOutcome outcome) {
    if constexpr (tServed<Interface>) {
      auto& slots = Family::slots(sessionOf<Interface>(descriptor));
      // The second test covers a bind that failed before it appended; the size then equals the
      // saved one and there is nothing to take back.
      if (outcome == nQX9713K000::tOutcome::kAnswered || slots.size() <= before) return;
      // With a saved size of 3 and 4 entries now, only entry 3 is deleted and the container
      // shrinks to 3. Whatever lies past the saved size is taken to belong to this request, so no
      // other bind may append to the same user session between save and settle.
      for (size_t index = before; index < slots.size(); ++index) delete slots[index];
      tStatus shrinking; // a smaller size allocates nothing
      // The deletes come first, since the shrink drops the pointers without freeing the sessions
      // behind them. The status is a local one because settle has none to report through.
      slots.resize(before, nullptr, shrinking);
    }
  }
};

// What an operation that stages nothing keeps of its kernel before it serves: nothing.
struct tKeepsNothing {
  // Has the same shape as the keep of tKeepsStaged, so that run calls saved.keep without asking
  // which kind of operation it serves.
  template <class Kernel>
  void keep(Kernel&, tStatus&) {}
};

// An operation on the single-session family's kernel session.
template <class Self, class Family, class Op>
struct tSingleOperation {
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface& interface, const tEventDescriptor& descriptor, const typename Op::Request& request,
                  typename Op::Response& response, tStatus& status) {
    // An operation without saved state enters here and goes on to the overload below with an empty
    // keeper, so the lookup and the error handling exist once for both kinds.
    tKeepsNothing nothing;
    run(interface, descriptor, request, response, status, nothing);
  }
  // A deploy (see tKeepsStaged): what the kernel session had staged is saved before it serves.
  template <class Interface, class Saved>
  static void run(Interface&, const tEventDescriptor& descriptor, const typename Op::Request& request,
                  typename Op::Response& response, tStatus& status, Saved& saved) {
    if constexpr (tServed<Interface>) {
      typename Family::Kernel* kernel = Family::slot(sessionOf<Interface>(descriptor));
      // The slot is null before the first bind and after a bind that failed.
      if (kernel == nullptr) {
        fail(status, codes::kStatusNotInitialized, kFile, __LINE__);
        return;
      }
      // Must come before serve: a copy taken afterwards would already hold the new values, and
      // putting it back would undo nothing. If the copy fails, serve is not reached and the
      // kernel's staged values stay as they were.
      saved.keep(*kernel, status);
      if (status.isFatal()) return;
      // Self is the class that derives from this one, so the call is bound at compile time and a
      // derived operation only has to supply a static serve.
      Self::serve(*kernel, descriptor, request, response, status);
    } else {
      refuse(status);
    }
  }
};

// An operation on the indexed family's entry the request names.
template <class Self, class Family, class Op>
struct tIndexedOperation {
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface& interface, const tEventDescriptor& descriptor, const typename Op::Request& request,
                  typename Op::Response& response, tStatus& status) {
    tKeepsNothing nothing;
    run(interface, descriptor, request, response, status, nothing);
  }
  // A deploy (see tKeepsStaged): what the kernel session had staged is saved before it serves.
  template <class Interface, class Saved>
  static void run(Interface&, const tEventDescriptor& descriptor, const typename Op::Request& request,
                  typename Op::Response& response, tStatus& status, Saved& saved) {
    if constexpr (tServed<Interface>) {
      auto& slots = Family::slots(sessionOf<Interface>(descriptor));
      // With two sessions bound, indexes 0 and 1 pass and 2 is refused. Without a bind the size is
      // 0, so no index passes.
      if (request.index >= slots.size()) {
        fail(status, codes::kStatusNotInitialized, kFile, __LINE__);
        return;
      }
      typename Family::Kernel* kernel = slots[request.index];
      // The status is left as it is and the response is not filled in, which differs from the
      // single-session families, where a null session is an error.
      if (kernel == nullptr) return; // an empty entry is passed over
      saved.keep(*kernel, status);
      if (status.isFatal()) return;
      Self::serve(*kernel, descriptor, request, response, status);
    } else {
      refuse(status);
    }
  }
};

// A deploy stages values for its kernel's next commit. What the kernel had staged is saved as the
// run reaches it, and put back when the request is refused or its answer is lost, so that no later
// commit or message, by any client, writes what the caller never learned was staged. A save that
// cannot copy (the equalizer's sets allocate) refuses the deploy before it stages anything.
template <class Family>
struct tKeepsStaged {
  struct Saved {
    // Null means that nothing was saved. settle relies on this to leave the kernel alone when the
    // run was refused before it reached one.
    typename Family::Kernel* kernel = nullptr;
    typename Family::Kernel::Staged staged{};
    void keep(typename Family::Kernel& from, tStatus& status) {
      // A kernel whose staged state can fail to copy offers saveStaged with a status; the others
      // return their state by value from staged. The test picks the form at compile time.
      if constexpr (requires { from.saveStaged(staged, status); }) {
        from.saveStaged(staged, status);
        // Leaves kernel null, so that settle does not put back a copy that was only partly made.
        if (status.isFatal()) return;
      } else {
        staged = from.staged();
      }
      // Set last, once the copy is complete. From here until settle the kernel session must stay
      // alive, because settle calls it through this pointer.
      kernel = &from;
    }
  };
  template <class Interface>
  static Saved save(Interface&, const tEventDescriptor&) {
    // Returns an empty record, as the kernel session is only known once run has looked it up; keep
    // fills the record then.
    return {};
  }
  template <class Interface, class Request>
  static void settle(Interface&, const tEventDescriptor&, const Request&, Saved& saved,
                     nQX9713K000::tOutcome outcome) {
    // If a value A was staged, a deploy staged B and the answer was lost, this stages A again and
    // a later commit writes A. After an answered deploy the saved copy is simply dropped.
    if (outcome != nQX9713K000::tOutcome::kAnswered && saved.kernel != nullptr) saved.kernel->restage(saved.staged);
  }
};

// The commit message of a single-session family; any other message is refused.
template <class Family, class Op>
struct tSingleMessage : tSingleOperation<tSingleMessage<Family, Op>, Family, Op> {
  static void serve(typename Family::Kernel& kernel, const tEventDescriptor&, const typename Op::Request& request,
                    typename Op::Response&, tStatus& status) {
    // Tested before the kernel is touched, so a refused message leaves the staged values waiting
    // for a proper commit. The operation has no save or settle, so a commit that ran is not taken
    // back when its answer is lost.
    if (!Family::commits(request.message)) {
      fail(status, codes::kStatusInvalidParameter, kFile, __LINE__);
      return;
    }
    Family::commit(kernel, status);
  }
};

// Message 1 commits what changed; digital gain's message 2 writes a gain decrease.
template <class Family, class Op>
struct tIndexedMessage : tIndexedOperation<tIndexedMessage<Family, Op>, Family, Op> {
  static void serve(typename Family::Kernel& kernel, const tEventDescriptor&, const typename Op::Request& request,
                    typename Op::Response&, tStatus& status) {
    if (request.message == 1) {
      // These kernels take the status first and the flag second, the reverse of the resampler's
      // commit.
      kernel.commit(status, false);
      return;
    }
    // The branch is compiled only for a kernel that has the call. For a kernel without it, message
    // 2 falls through to the refusal below like any other unknown number.
    if constexpr (requires { kernel.commitGainDecrease(status); }) {
      if (request.message == 2) {
        kernel.commitGainDecrease(status);
        return;
      }
    }
    fail(status, codes::kStatusInvalidParameter, kFile, __LINE__);
  }
};

// The two formats of a gain or offset block.
template <class Family, class Op>
struct tPairFormats : tIndexedOperation<tPairFormats<Family, Op>, Family, Op> {
  static void serve(typename Family::Kernel& kernel, const tEventDescriptor&, const typename Op::Request&,
                    typename Op::Response& response, tStatus& status) {
    // Both formats are read in one call and converted only when it succeeded, so the response
    // never carries one fresh format beside an unset one.
    typename Family::Formats formats{};
    kernel.getFxpConfigs(formats, status);
    if (status.isFatal()) return;
    response.format0 = toWire(formats.first);
    response.format1 = toWire(formats.second);
  }
};

} // namespace dspHal

namespace nQX9713K000 {

// ---- resampler -------------------------------------------------------------------------------------

template <>
struct tOperationBody<nRequests::resampler_setSessionContext>
    : dspHal::tSingleBind<dspHal::tResampler, nRequests::resampler_setSessionContext> {};
// Deploys only stage values in the kernel session; this is the operation that commits them, with
// message 1.
template <>
struct tOperationBody<nRequests::resampler_sendMessage>
    : dspHal::tSingleMessage<dspHal::tResampler, nRequests::resampler_sendMessage> {};

// Declares one specialisation for each name and leaves serve to be defined further down. The
// specialisation passes itself as Self, which is how tSingleOperation finds that serve. The
// definitions are marked inline because this header can be included in more than one source file.
#define QX_RESAMPLER_OPERATION(Name)                                                                   \
  template <>                                                                                          \
  struct tOperationBody<nRequests::resampler_##Name>                                                   \
      : dspHal::tSingleOperation<tOperationBody<nRequests::resampler_##Name>, dspHal::tResampler,        \
                                 nRequests::resampler_##Name> {                                        \
    using Op = nRequests::resampler_##Name;                                                            \
    static void serve(dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor& descriptor, \
                      const Op::Request& request, Op::Response& response, nQXAPAL000::tStatus& status);  \
  };
// A deploy keeps what the resampler had staged (see tKeepsStaged).
#define QX_RESAMPLER_DEPLOY(Name)                                                                      \
  template <>                                                                                          \
  struct tOperationBody<nRequests::resampler_##Name>                                                   \
      : dspHal::tSingleOperation<tOperationBody<nRequests::resampler_##Name>, dspHal::tResampler,        \
                                 nRequests::resampler_##Name>,                                         \
        dspHal::tKeepsStaged<dspHal::tResampler> {                                                     \
    using Op = nRequests::resampler_##Name;                                                            \
    static void serve(dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor& descriptor, \
                      const Op::Request& request, Op::Response& response, nQXAPAL000::tStatus& status);  \
  };
// The seven queries use the first macro and the five deploys the second. The choice matters: a
// deploy declared with the first macro would still compile, but its staged values would stay
// behind when the request is refused or its answer is lost.
QX_RESAMPLER_OPERATION(getType)
QX_RESAMPLER_OPERATION(getResamplerDirection)
QX_RESAMPLER_OPERATION(getFractionalResampleRateFxpConfig)
QX_RESAMPLER_OPERATION(getFractionalInputSampleDelayFxpConfig)
QX_RESAMPLER_OPERATION(getIntegerFactorSupportedRange)
QX_RESAMPLER_OPERATION(getIntegerPowerSupportedRange)
QX_RESAMPLER_OPERATION(getSupportedRatios)
QX_RESAMPLER_DEPLOY(deployFractionalResampleRate)
QX_RESAMPLER_DEPLOY(deployIntegerResampleFactor)
QX_RESAMPLER_DEPLOY(deployIntegerPowerExponent)
QX_RESAMPLER_DEPLOY(deployRationalResampleFactor)
QX_RESAMPLER_DEPLOY(deployFractionalInputSampleDelay)
#undef QX_RESAMPLER_OPERATION
#undef QX_RESAMPLER_DEPLOY

inline void tOperationBody<nRequests::resampler_getType>::serve(dspHal::tResampler::Kernel& kernel,
                                                               const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                                                               Op::Response& response, nQXAPAL000::tStatus& status) {
  // The queries in this family read into a local value and copy it to the response only while the
  // status is not fatal, so a failed query does not pass on a half-filled result.
  qxdspcontrol::v1::resampler::ResamplerType type{};
  kernel.getType(type, status);
  if (status.isNotFatal()) response.type = type;
}

inline void tOperationBody<nRequests::resampler_getResamplerDirection>::serve(
    dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
    Op::Response& response, nQXAPAL000::tStatus& status) {
  qxdspcontrol::v1::resampler::ResamplerDirection direction{};
  kernel.getResamplerDirection(direction, status);
  if (status.isNotFatal()) response.direction = direction;
}

inline void tOperationBody<nRequests::resampler_getFractionalResampleRateFxpConfig>::serve(
    dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
    Op::Response& response, nQXAPAL000::tStatus& status) {
  qxfxptype::Configuration format;
  kernel.getFractionalResampleRateFxpConfig(format, status);
  if (status.isNotFatal()) response.format = dspHal::toWire(format);
}

inline void tOperationBody<nRequests::resampler_getFractionalInputSampleDelayFxpConfig>::serve(
    dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
    Op::Response& response, nQXAPAL000::tStatus& status) {
  qxfxptype::Configuration format;
  kernel.getFractionalInputSampleDelayFxpConfig(format, status);
  if (status.isNotFatal()) response.format = dspHal::toWire(format);
}

inline void tOperationBody<nRequests::resampler_getIntegerFactorSupportedRange>::serve(
    dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
    Op::Response& response, nQXAPAL000::tStatus& status) {
  qxdspcontrol::v1::resampler::IntFactorRange range{};
  kernel.getIntegerFactorSupportedRange(range, status);
  if (status.isFatal()) return;
  // Copied field by field because the wire names differ from the kernel's; the limits and the step
  // are factors here, not exponents.
  response.range.smallest = range.minimumFactor;
  response.range.largest = range.maximumFactor;
  response.range.step = range.factorStep;
}

inline void tOperationBody<nRequests::resampler_getIntegerPowerSupportedRange>::serve(
    dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
    Op::Response& response, nQXAPAL000::tStatus& status) {
  qxdspcontrol::v1::resampler::IntPowerRange range{};
  kernel.getIntegerPowerSupportedRange(range, status);
  if (status.isFatal()) return;
  // The base travels in the field called reported, and the other three are exponents. A kernel
  // with base 2 and exponents 1 to 3 in steps of 1 answers reported 2, smallest 1, largest 3 and
  // step 1.
  response.range.reported = range.base;
  response.range.smallest = range.minimumExponent;
  response.range.largest = range.maximumExponent;
  response.range.step = range.exponentStep;
}

// Without an array the kernel answers the number of ratios; with one, every entry of the caller's
// capacity is written, those past the kernel's number as 1/1.
inline void tOperationBody<nRequests::resampler_getSupportedRatios>::serve(
    dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
    Op::Response& response, nQXAPAL000::tStatus& status) {
  using Rational = qxdspcontrol::v1::resampler::Rational;
  uint32_t count = 0;
  // A null address asks only for the number of ratios, so a caller can size its array with a first
  // request and fetch the ratios with a second. Nothing is allocated on this path.
  if (request.ratios == 0) {
    kernel.getSupportedRatios(nullptr, request.capacity, count, status);
    if (status.isNotFatal()) response.count = count;
    return;
  }
  // The capacity comes from the caller and sets the size of the allocation below, so it is held to
  // the copy cap before any memory is asked for.
  if (!nSessionRequests::withinCopyCap(request.capacity, sizeof(Rational), status, dspHal::kFile)) return;
  qxhtl::Vector<Rational> ratios;
  // The fill has to be a valid ratio because the whole vector is written out, not just the
  // kernel's part. With a capacity of 4 and three supported ratios, the fourth entry reaches the
  // caller as 1/1.
  ratios.resize(request.capacity, Rational{1, 1}, status);
  if (status.isFatal()) return;
  kernel.getSupportedRatios(ratios.data(), request.capacity, count, status);
  nSessionRequests::writeArray(descriptor, request.ratios, ratios.data(), ratios.size(), status);
  // Set after the array has been written, so a failed write does not report a count for ratios the
  // caller did not get.
  if (status.isNotFatal()) response.count = count;
}

inline void tOperationBody<nRequests::resampler_deployFractionalResampleRate>::serve(
    dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
    Op::Response&, nQXAPAL000::tStatus& status) {
  // Staging only: the rate takes effect with a later commit message. The same holds for the other
  // four deploys of this family, and tKeepsStaged covers the time until the answer is delivered.
  kernel.deployFractionalResampleRate(dspHal::toKernel(request.rate), status);
}

inline void tOperationBody<nRequests::resampler_deployIntegerResampleFactor>::serve(
    dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
    Op::Response&, nQXAPAL000::tStatus& status) {
  kernel.deployIntegerResampleFactor(request.factor, status);
}

inline void tOperationBody<nRequests::resampler_deployIntegerPowerExponent>::serve(
    dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
    Op::Response&, nQXAPAL000::tStatus& status) {
  kernel.deployIntegerPowerExponent(request.exponent, status);
}

inline void tOperationBody<nRequests::resampler_deployRationalResampleFactor>::serve(
    dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
    Op::Response&, nQXAPAL000::tStatus& status) {
  // The braces build the kernel's ratio in place, numerator first; swapping the two would stage
  // the inverse rate.
  kernel.deployRationalResampleFactor({request.factor.numerator, request.factor.denominator}, status);
}

inline void tOperationBody<nRequests::resampler_deployFractionalInputSampleDelay>::serve(
    dspHal::tResampler::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
    Op::Response&, nQXAPAL000::tStatus& status) {
  kernel.deployFractionalInputSampleDelay(dspHal::toKernel(request.delay), status);
}

// ---- IQ impairments --------------------------------------------------------------------------------

template <>
struct tOperationBody<nRequests::impairments_setSessionContext>
    : dspHal::tSingleBind<dspHal::tImpairments, nRequests::impairments_setSessionContext> {};
// Uses the impairments family's own commit test, so message 1 commits and other numbers are
// refused.
template <>
struct tOperationBody<nRequests::impairments_sendMessage>
    : dspHal::tSingleMessage<dspHal::tImpairments, nRequests::impairments_sendMessage> {};

template <>
struct tOperationBody<nRequests::impairments_getFxpConfigs>
    : dspHal::tSingleOperation<tOperationBody<nRequests::impairments_getFxpConfigs>, dspHal::tImpairments,
                               nRequests::impairments_getFxpConfigs> {
  using Op = nRequests::impairments_getFxpConfigs;
  static void serve(dspHal::tImpairments::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    qxdspcontrol::v1::iqImpairments::ImpairmentsFxpConfigs formats{};
    kernel.getFxpConfigs(formats, status);
    if (status.isFatal()) return;
    // The kernel's constant sets the bound for both arrays, so the wire record must hold at least
    // that many formats. Entry i here describes entry i of the settings that the deploy below
    // takes.
    for (size_t i = 0; i < qxdspcontrol::v1::iqImpairments::kCoefficientCount; ++i) {
      response.formats[i] = dspHal::toWire(formats.coefficients[i]);
    }
  }
};

template <>
struct tOperationBody<nRequests::impairments_deployImpairmentsSettings>
    : dspHal::tSingleOperation<tOperationBody<nRequests::impairments_deployImpairmentsSettings>, dspHal::tImpairments,
                               nRequests::impairments_deployImpairmentsSettings>,
      dspHal::tKeepsStaged<dspHal::tImpairments> {
  // Stages only: a compile's deploy needs no register map snooped.
  static constexpr bool kLeavesSnoopingAlone = true;
  using Op = nRequests::impairments_deployImpairmentsSettings;
  static void serve(dspHal::tImpairments::Kernel& kernel, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    // The record carries the full set of coefficients and is staged by one kernel call, so a
    // deploy replaces the set as a whole; there is no way here to change a single coefficient.
    qxdspcontrol::v1::iqImpairments::ImpairmentsSettings settings{};
    for (size_t i = 0; i < qxdspcontrol::v1::iqImpairments::kCoefficientCount; ++i) {
      settings.coefficients[i] = dspHal::toKernel(request.settings[i]);
    }
    kernel.deployImpairmentsSettings(settings, status);
  }
};

// ---- IQ data trigger -------------------------------------------------------------------------------

template <>
struct tOperationBody<nRequests::iqDataTrigger_setSessionContext>
    : dspHal::tSingleBind<dspHal::tIqDataTrigger, nRequests::iqDataTrigger_setSessionContext> {};
// In this family message 0 is the commit, as its commits function says.
template <>
struct tOperationBody<nRequests::iqDataTrigger_sendMessage>
    : dspHal::tSingleMessage<dspHal::tIqDataTrigger, nRequests::iqDataTrigger_sendMessage> {};

template <>
struct tOperationBody<nRequests::iqDataTrigger_getPowerEdgeFxpConfigs>
    : dspHal::tSingleOperation<tOperationBody<nRequests::iqDataTrigger_getPowerEdgeFxpConfigs>,
                               dspHal::tIqDataTrigger, nRequests::iqDataTrigger_getPowerEdgeFxpConfigs> {
  using Op = nRequests::iqDataTrigger_getPowerEdgeFxpConfigs;
  static void serve(dspHal::tIqDataTrigger::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    qxfxptype::Configuration format;
    kernel.getPowerEdgeFxpConfigs(format, status);
    // The format in which the kernel holds the power threshold is answered only after a successful
    // read; the caller can use it to build the number it deploys.
    if (status.isNotFatal()) response.format = dspHal::toWire(format);
  }
};

template <>
struct tOperationBody<nRequests::iqDataTrigger_deployPowerEdgeSettings>
    : dspHal::tSingleOperation<tOperationBody<nRequests::iqDataTrigger_deployPowerEdgeSettings>,
                               dspHal::tIqDataTrigger, nRequests::iqDataTrigger_deployPowerEdgeSettings>,
      dspHal::tKeepsStaged<dspHal::tIqDataTrigger> {
  // Stages only: a compile's deploy needs no register map snooped.
  static constexpr bool kLeavesSnoopingAlone = true;
  using Op = nRequests::iqDataTrigger_deployPowerEdgeSettings;
  static void serve(dspHal::tIqDataTrigger::Kernel& kernel, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    qxdspcontrol::v1::iqDataTrigger::PowerEdgeSettings settings;
    // The wire flag is a number, so it is compared with 0 to get a proper bool. The value beside
    // it is passed on unchanged, and the threshold keeps the format the caller gave.
    settings.flag = request.settings.flag != 0;
    settings.value = request.settings.value;
    settings.threshold = dspHal::toKernel(request.settings.threshold);
    kernel.deployPowerEdgeSettings(settings, status);
  }
};

// ---- calibration-input DSP -------------------------------------------------------------------------

template <>
struct tOperationBody<nRequests::calindsp_setSessionContext>
    : dspHal::tSingleBind<dspHal::tCalIn, nRequests::calindsp_setSessionContext> {};

// Call is pasted as a statement into serve, so it can use kernel, request, response and status;
// the two maybe_unused marks are there because a given Call may need only some of them. Commas in
// a Call must sit inside parentheses, since the preprocessor splits arguments at bare commas and
// braces do not protect them. These operations do not derive from tKeepsStaged, so what they do is
// not put back.
#define QX_CALIN_OPERATION(Name, Call)                                                                  \
  template <>                                                                                           \
  struct tOperationBody<nRequests::calindsp_##Name>                                                     \
      : dspHal::tSingleOperation<tOperationBody<nRequests::calindsp_##Name>, dspHal::tCalIn,              \
                                 nRequests::calindsp_##Name> {                                          \
    using Op = nRequests::calindsp_##Name;                                                              \
    static void serve(dspHal::tCalIn::Kernel& kernel, const nQXAPAL000::tEventDescriptor&,              \
                      [[maybe_unused]] const Op::Request& request, [[maybe_unused]] Op::Response& response, \
                      nQXAPAL000::tStatus& status) {                                                    \
      Call;                                                                                             \
    }                                                                                                   \
  };
// The settings go over as a whole record with flagC as the one byte made regular. Should
// MeasurementSettings gain another bool, its offset has to join this list.
QX_CALIN_OPERATION(configureMeasurement,
                   kernel.configureMeasurement(dspHal::wholeRecord<caldspk::MeasurementSettings>(
                                                   request.settings, {offsetof(caldspk::MeasurementSettings, flagC)}),
                                               status))
QX_CALIN_OPERATION(resetFrequencyShift, kernel.resetFrequencyShift(status))
QX_CALIN_OPERATION(startMeasurement, kernel.startMeasurement(status))
QX_CALIN_OPERATION(setRawIQDebugEnable, kernel.setRawIQDebugEnable(request.enable != 0, status))
QX_CALIN_OPERATION(reUseCapturedData, kernel.reUseCapturedData(request.enable != 0, status))
QX_CALIN_OPERATION(clearErrors, kernel.clearErrors(status))
// A failed read answers no flag, not the last one read.
QX_CALIN_OPERATION(getFIFOOverflowStatus, response.overflow = kernel.getFIFOOverflowStatus(status) && status.isNotFatal())
#undef QX_CALIN_OPERATION

// The caller's record is the starting content; the kernel fills it.
template <>
struct tOperationBody<nRequests::calindsp_getTraits>
    : dspHal::tSingleOperation<tOperationBody<nRequests::calindsp_getTraits>, dspHal::tCalIn,
                               nRequests::calindsp_getTraits> {
  using Op = nRequests::calindsp_getTraits;
  // Echoes the caller's record, so that a run which fails before the final copy leaves that record
  // in the response and not zeros.
  static void prepare(const Op::Request& request, Op::Response& response) { response.traits = request.traits; }
  static void serve(dspHal::tCalIn::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    // Five bytes are made 0 or 1. For the two formats the offset is that of the format itself, so
    // it is the first byte of each that is treated as a flag. The remaining bytes reach the kernel
    // as the caller sent them.
    caldspk::CalInDSPTraits traits = dspHal::wholeRecord<caldspk::CalInDSPTraits>(
        request.traits, {offsetof(caldspk::CalInDSPTraits, frequencyShiftFormat),
                         offsetof(caldspk::CalInDSPTraits, secondFormat),
                         offsetof(caldspk::CalInDSPTraits, capabilityFlagA),
                         offsetof(caldspk::CalInDSPTraits, capabilityFlagB),
                         offsetof(caldspk::CalInDSPTraits, capabilityFlagC)});
    kernel.getTraits(traits, status);
    // The byte count fits the response field because wholeRecord has already required both traits
    // types to be of equal size.
    if (status.isNotFatal()) nQXAPAL000::memCpy(&response.traits, &traits, sizeof traits);
  }
};

// ---- calibration-output DSP ------------------------------------------------------------------------

template <>
struct tOperationBody<nRequests::caloutdsp_setSessionContext>
    : dspHal::tSingleBind<dspHal::tCalOut, nRequests::caloutdsp_setSessionContext> {};

template <>
struct tOperationBody<nRequests::caloutdsp_configureOutputSettings>
    : dspHal::tSingleOperation<tOperationBody<nRequests::caloutdsp_configureOutputSettings>, dspHal::tCalOut,
                               nRequests::caloutdsp_configureOutputSettings> {
  using Op = nRequests::caloutdsp_configureOutputSettings;
  static void serve(dspHal::tCalOut::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                    Op::Response&, nQXAPAL000::tStatus& status) {
    // Built member by member, not copied as a block, because each number has to be converted with
    // its format. The order of the initialisers must follow the members of OutputSettings.
    caldspk::OutputSettings settings{dspHal::toKernel(request.settings.value0), dspHal::toKernel(request.settings.value1),
                                     request.settings.flag != 0};
    kernel.configureOutputSettings(settings, status);
  }
};

template <>
struct tOperationBody<nRequests::caloutdsp_resetFrequencyShift>
    : dspHal::tSingleOperation<tOperationBody<nRequests::caloutdsp_resetFrequencyShift>, dspHal::tCalOut,
                               nRequests::caloutdsp_resetFrequencyShift> {
  using Op = nRequests::caloutdsp_resetFrequencyShift;
  // The request has no parameters beyond its session, so the lookup in tSingleOperation is the
  // only check made before the kernel is called.
  static void serve(dspHal::tCalOut::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                    Op::Response&, nQXAPAL000::tStatus& status) {
    kernel.resetFrequencyShift(status);
  }
};

template <>
struct tOperationBody<nRequests::caloutdsp_getTraits>
    : dspHal::tSingleOperation<tOperationBody<nRequests::caloutdsp_getTraits>, dspHal::tCalOut,
                               nRequests::caloutdsp_getTraits> {
  using Op = nRequests::caloutdsp_getTraits;
  static void prepare(const Op::Request& request, Op::Response& response) { response.traits = request.traits; }
  static void serve(dspHal::tCalOut::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    // The caller's two values are the starting content, with the second turned into a bool. A
    // field that the kernel leaves alone therefore comes back as it was sent, apart from a flag
    // such as 5, which comes back as 1.
    caldspk::CalOutDSPTraits traits{request.traits.value0, request.traits.value1 != 0};
    kernel.getTraits(traits, status);
    if (status.isFatal()) return;
    response.traits.value0 = traits.capabilityA;
    response.traits.value1 = traits.capabilityFlag ? 1 : 0;
  }
};

// ---- equalizer -------------------------------------------------------------------------------------

template <>
struct tOperationBody<nRequests::equalizer_setSessionContext>
    : dspHal::tIndexedBind<dspHal::tEqualizer, nRequests::equalizer_setSessionContext> {};

// The record field by field from the kernel's traits: kind 0 for four coefficient sets, 1 for two.
// A session on no equalizer has none to report.
template <>
struct tOperationBody<nRequests::equalizer_getTraits>
    : dspHal::tIndexedOperation<tOperationBody<nRequests::equalizer_getTraits>, dspHal::tEqualizer,
                                nRequests::equalizer_getTraits> {
  using Op = nRequests::equalizer_getTraits;
  static void serve(dspHal::tEqualizer::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    equalizerk::EqualizerSessionTraits traits{};
    kernel.getTraits(traits);
    // getTraits takes no status, so the traits themselves have to tell whether there is an
    // equalizer. The test on layout also guards the cast below: a layout of -1 would otherwise go
    // out as kind 4294967295.
    if (!traits.ready || traits.layout < 0) {
      dspHal::fail(status, nQXAPAL000::kStatusNotInitialized, dspHal::kFile, __LINE__);
      return;
    }
    response.traits.kind = static_cast<uint32_t>(traits.layout);
    // Both numbers are the kernel's own; the total is not worked out from the taps and the kind
    // here.
    response.traits.taps = traits.tapsPerSet;
    response.traits.coefficients = traits.totalCoefficients;
  }
};

template <>
struct tOperationBody<nRequests::equalizer_getFixedPointConfiguration>
    : dspHal::tIndexedOperation<tOperationBody<nRequests::equalizer_getFixedPointConfiguration>, dspHal::tEqualizer,
                                nRequests::equalizer_getFixedPointConfiguration> {
  using Op = nRequests::equalizer_getFixedPointConfiguration;
  static void serve(dspHal::tEqualizer::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus&) {
    qxfxptype::Configuration coefficients;
    qxfxptype::Configuration second;
    // This kernel call has no status parameter, so it cannot fail the request; errors of this
    // operation come from the session lookup alone.
    kernel.getFixedPointConfiguration(coefficients, second);
    response.coefficients = dspHal::toWire(coefficients);
    response.secondSetting = dspHal::toWire(second);
  }
};

// The staged state is saved by tIndexedOperation before serve reads the caller's array. If that
// read fails, settle puts back the values that are still there, which changes nothing.
template <>
struct tOperationBody<nRequests::equalizer_deploySettings>
    : dspHal::tIndexedOperation<tOperationBody<nRequests::equalizer_deploySettings>, dspHal::tEqualizer,
                                nRequests::equalizer_deploySettings>,
      dspHal::tKeepsStaged<dspHal::tEqualizer> {
  using Op = nRequests::equalizer_deploySettings;
  static void serve(dspHal::tEqualizer::Kernel& kernel, const nQXAPAL000::tEventDescriptor& descriptor,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    // The list is read in its wire form first and converted afterwards, since the kernel's number
    // type is built through toKernel and is not a byte image of the wire record.
    qxhtl::Vector<nRequests::Number> given;
    nSessionRequests::readArray(descriptor, request.coefficients, request.count, given, status, dspHal::kFile);
    if (status.isFatal()) return;
    qxhtl::Vector<qxfxptype::Number> coefficients;
    // Room for the whole list is made at once, so a lack of memory shows up here, before any
    // number is converted.
    coefficients.reserve(given.size(), status);
    for (size_t i = 0; i < given.size() && status.isNotFatal(); ++i) {
      coefficients.push_back(dspHal::toKernel(given[i]), status);
    }
    // Stops a list that was cut short by a failed append from being staged as if it were complete.
    if (status.isFatal()) return;
    kernel.deploySettings(coefficients, dspHal::toKernel(request.secondSetting), status);
  }
};

template <>
struct tOperationBody<nRequests::equalizer_sendMessage>
    : dspHal::tIndexedOperation<tOperationBody<nRequests::equalizer_sendMessage>, dspHal::tEqualizer,
                                nRequests::equalizer_sendMessage> {
  using Op = nRequests::equalizer_sendMessage;
  static void serve(dspHal::tEqualizer::Kernel& kernel, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    // The number is passed through without being decoded, unlike in tIndexedMessage, so which
    // messages exist and which are refused is up to the equalizer's kernel session.
    kernel.sendMessage(static_cast<uint32_t>(request.message), status);
  }
};

// ---- frequency shift -------------------------------------------------------------------------------

template <>
struct tOperationBody<nRequests::freqshift_setSessionContext>
    : dspHal::tIndexedBind<dspHal::tFreqShift, nRequests::freqshift_setSessionContext> {};
// Message 1 commits what the shift and phase deploys below have staged in the session that the
// index names.
template <>
struct tOperationBody<nRequests::freqshift_sendMessage>
    : dspHal::tIndexedMessage<dspHal::tFreqShift, nRequests::freqshift_sendMessage> {};

template <>
struct tOperationBody<nRequests::freqshift_getFrequencyShiftFxpConfig>
    : dspHal::tIndexedOperation<tOperationBody<nRequests::freqshift_getFrequencyShiftFxpConfig>, dspHal::tFreqShift,
                                nRequests::freqshift_getFrequencyShiftFxpConfig> {
  using Op = nRequests::freqshift_getFrequencyShiftFxpConfig;
  static void serve(dspHal::tFreqShift::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    qxfxptype::Configuration format;
    // The shift and the phase have a format each, read by separate requests, whereas gain and
    // offset answer both of theirs in one.
    kernel.getFrequencyShiftFxpConfig(format, status);
    if (status.isNotFatal()) response.format = dspHal::toWire(format);
  }
};

template <>
struct tOperationBody<nRequests::freqshift_getPhaseFxpConfig>
    : dspHal::tIndexedOperation<tOperationBody<nRequests::freqshift_getPhaseFxpConfig>, dspHal::tFreqShift,
                                nRequests::freqshift_getPhaseFxpConfig> {
  using Op = nRequests::freqshift_getPhaseFxpConfig;
  static void serve(dspHal::tFreqShift::Kernel& kernel, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                    Op::Response& response, nQXAPAL000::tStatus& status) {
    qxfxptype::Configuration format;
    kernel.getPhaseFxpConfig(format, status);
    if (status.isNotFatal()) response.format = dspHal::toWire(format);
  }
};

// The shift and the phase are deployed by separate requests to the same kernel session. Each saves
// the staged state as it stands when it starts, so a refused phase deploy goes back to the state
// after an earlier answered shift deploy, not to the one before it.
template <>
struct tOperationBody<nRequests::freqshift_deployFrequencyShift>
    : dspHal::tIndexedOperation<tOperationBody<nRequests::freqshift_deployFrequencyShift>, dspHal::tFreqShift,
                                nRequests::freqshift_deployFrequencyShift>,
      dspHal::tKeepsStaged<dspHal::tFreqShift> {
  // Stages only: a compile's deploy needs no register map snooped.
  static constexpr bool kLeavesSnoopingAlone = true;
  using Op = nRequests::freqshift_deployFrequencyShift;
  static void serve(dspHal::tFreqShift::Kernel& kernel, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    kernel.deployFrequencyShift(dspHal::toKernel(request.shift), status);
  }
};

template <>
struct tOperationBody<nRequests::freqshift_deployPhase>
    : dspHal::tIndexedOperation<tOperationBody<nRequests::freqshift_deployPhase>, dspHal::tFreqShift,
                                nRequests::freqshift_deployPhase>,
      dspHal::tKeepsStaged<dspHal::tFreqShift> {
  // Stages only: a compile's deploy needs no register map snooped.
  static constexpr bool kLeavesSnoopingAlone = true;
  using Op = nRequests::freqshift_deployPhase;
  static void serve(dspHal::tFreqShift::Kernel& kernel, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    // Touches only the phase; a caller that wants both changed sends two deploys and then one
    // commit message.
    kernel.deployPhase(dspHal::toKernel(request.phase), status);
  }
};

// ---- digital gain and digital offset ---------------------------------------------------------------

template <>
struct tOperationBody<nRequests::digitalgain_setSessionContext>
    : dspHal::tIndexedBind<dspHal::tDigitalGain, nRequests::digitalgain_setSessionContext> {};
// The only family here documented with two messages: 1 goes to commit and 2 to commitGainDecrease,
// and both act on values that a deploy staged earlier.
template <>
struct tOperationBody<nRequests::digitalgain_sendMessage>
    : dspHal::tIndexedMessage<dspHal::tDigitalGain, nRequests::digitalgain_sendMessage> {};
template <>
struct tOperationBody<nRequests::digitalgain_getFxpConfigs>
    : dspHal::tPairFormats<dspHal::tDigitalGain, nRequests::digitalgain_getFxpConfigs> {};

template <>
struct tOperationBody<nRequests::digitalgain_deployGainSettings>
    : dspHal::tIndexedOperation<tOperationBody<nRequests::digitalgain_deployGainSettings>, dspHal::tDigitalGain,
                                nRequests::digitalgain_deployGainSettings>,
      dspHal::tKeepsStaged<dspHal::tDigitalGain> {
  // Stages only: a compile's deploy needs no register map snooped.
  static constexpr bool kLeavesSnoopingAlone = true;
  using Op = nRequests::digitalgain_deployGainSettings;
  static void serve(dspHal::tDigitalGain::Kernel& kernel, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    // The two values are given by position, value0 first, matching the order in which
    // getFxpConfigs answers format0 and format1.
    kernel.deployGainSettings({dspHal::toKernel(request.value0), dspHal::toKernel(request.value1)}, status);
  }
};

template <>
struct tOperationBody<nRequests::digitaloffset_setSessionContext>
    : dspHal::tIndexedBind<dspHal::tDigitalOffset, nRequests::digitaloffset_setSessionContext> {};
// Shares tIndexedMessage with the gain, so message 1 commits the staged offsets of the indexed
// session.
template <>
struct tOperationBody<nRequests::digitaloffset_sendMessage>
    : dspHal::tIndexedMessage<dspHal::tDigitalOffset, nRequests::digitaloffset_sendMessage> {};
template <>
struct tOperationBody<nRequests::digitaloffset_getFxpConfigs>
    : dspHal::tPairFormats<dspHal::tDigitalOffset, nRequests::digitaloffset_getFxpConfigs> {};

template <>
struct tOperationBody<nRequests::digitaloffset_deployOffsetSettings>
    : dspHal::tIndexedOperation<tOperationBody<nRequests::digitaloffset_deployOffsetSettings>, dspHal::tDigitalOffset,
                                nRequests::digitaloffset_deployOffsetSettings>,
      dspHal::tKeepsStaged<dspHal::tDigitalOffset> {
  // Stages only: a compile's deploy needs no register map snooped.
  static constexpr bool kLeavesSnoopingAlone = true;
  using Op = nRequests::digitaloffset_deployOffsetSettings;
  static void serve(dspHal::tDigitalOffset::Kernel& kernel, const nQXAPAL000::tEventDescriptor&,
                    const Op::Request& request, Op::Response&, nQXAPAL000::tStatus& status) {
    // Both offsets are staged together in one call, so one request cannot leave the first changed
    // and the second not sent. Each keeps the format that came with it.
    kernel.deployOffsetSettings({dspHal::toKernel(request.value0), dspHal::toKernel(request.value1)}, status);
  }
};

} // namespace nQX9713K000
