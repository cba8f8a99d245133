// The datapath family: the data paths of the acquisition and generation engines (status bits,
// done flag, DSP delays, data and front-end delays, trigger and marker offsets, timestamps and
// data-path messages), each operation on the data-path control its subsystem field chooses (0
// acquisition, 1 generation) or on the one engine it belongs to.
#pragma once

#include "platform/containers/vector.h"
#include "request_interface/engine/engine_family.h"

namespace nQX9713K000 {
namespace nEngineFamilies {

// Codes under which isDone reports the engine done: it is not in the FPGA's tree, or the resources
// have no instruction target.
inline constexpr int64_t kStatusEngineNotInTree = -1074101883;
inline constexpr int64_t kStatusNoInstructionTarget = -1074100464;

// Checks for the engine resources first, so with no instrument FPGA loaded the collection's getter
// is never called and the caller gets null with the code resourcesOf set. The pointer then passes
// through usable, which drops it if the getter left a fatal status, so a non-null result always
// comes with a status that is not fatal.
template <class Interface>
wqtifwprim::AcqDataPathControl* acquisitionPath(Interface& interface, tStatus& status) {
  if (resourcesOf(interface, status) == nullptr) return nullptr;
  return usable(static_cast<wqtifwprim::AcqDataPathControl*>(interface.collection.getAcqRegsResources(status)), status);
}

// Generation counterpart of acquisitionPath, with the same order: resources, getter, then usable.
// The static_cast is the one tDataPathCollection requires to compile, so a collection whose getter
// returns an unrelated type is not served at all.
template <class Interface>
wqtifwprim::GenDataPathControl* generationPath(Interface& interface, tStatus& status) {
  if (resourcesOf(interface, status) == nullptr) return nullptr;
  return usable(static_cast<wqtifwprim::GenDataPathControl*>(interface.collection.getGenRegsResources(status)), status);
}

// The control of subsystem 0 (acquisition) or 1 (generation); -52005 for any other.
template <class Interface>
datapathki::DataPathControlInterface* selectedPath(Interface& interface, int32_t subsystem, tStatus& status) {
  // An earlier fatal status ends the call before subsystem is examined, so an out-of-range
  // subsystem is not reported on top of it.
  if (status.isFatal()) return nullptr;
  if (subsystem == 0) return acquisitionPath(interface, status);
  if (subsystem == 1) return generationPath(interface, status);
  fail(nQXAPAL000::kStatusInvalidParameter, status, __LINE__);
  return nullptr;
}

// How an operation finds its control: kBySubsystem reads the request at run time, while the other
// two fix the engine at compile time.
enum class tPathChoice : uint8_t { kBySubsystem, kAcquisition, kGeneration };

// Declared without a body, so a new tPathChoice value fails to compile until it gets a
// specialization naming its control type.
template <tPathChoice kChoice>
struct tPathControl;
// The engine is not known until run time here, so use receives the base interface and can call
// only what both engines share through it.
template <>
struct tPathControl<tPathChoice::kBySubsystem> {
  using Control = datapathki::DataPathControlInterface;
};
// The acquisition class itself, so use can reach members the shared interface need not declare.
template <>
struct tPathControl<tPathChoice::kAcquisition> {
  using Control = wqtifwprim::AcqDataPathControl;
};
template <>
struct tPathControl<tPathChoice::kGeneration> {
  using Control = wqtifwprim::GenDataPathControl;
};

// Base of the data-path operation bodies: run finds the control and hands it to the static use of
// tOperationBody<Op>, the very type that derives from this one. That works because run is a
// template, instantiated only after the derived specialization is complete. Each derived body must
// therefore supply a use whose first parameter accepts Control&.
template <class Op, tPathChoice kChoice>
struct tOnPath : tEngineOperation<Op> {
  using Control = typename tPathControl<kChoice>::Control;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const typename Op::Request& request,
                  typename Op::Response& response, tStatus& status) {
    // Decided at compile time: for a collection without the data-path getters the whole branch is
    // dropped, so nothing in it has to compile, and the request is answered as not supported.
    if constexpr (kDataPathServed<Interface>) {
      Control* control = nullptr;
      // Exactly one of these three assignments survives compilation. The if constexpr is needed,
      // not just tidy: request.subsystem may not exist in a single-engine request, and a
      // DataPathControlInterface pointer does not convert implicitly to a concrete control.
      if constexpr (kChoice == tPathChoice::kBySubsystem) control = selectedPath(interface, request.subsystem, status);
      if constexpr (kChoice == tPathChoice::kAcquisition) control = acquisitionPath(interface, status);
      if constexpr (kChoice == tPathChoice::kGeneration) control = generationPath(interface, status);
      // A null control means the status already holds the reason, so use is skipped and the
      // response keeps whatever it held before run.
      if (control != nullptr) tOperationBody<Op>::use(*control, request, response, status);
    } else {
      refuse(status);
    }
  }
};

// The request of such an operation must have a subsystem field, where 0 picks acquisition and 1
// generation.
template <class Op>
using tOnSelectedPath = tOnPath<Op, tPathChoice::kBySubsystem>;
// For operations that exist on the acquisition engine alone; run reads no subsystem from the
// request.
template <class Op>
using tOnAcquisitionPath = tOnPath<Op, tPathChoice::kAcquisition>;
template <class Op>
using tOnGenerationPath = tOnPath<Op, tPathChoice::kGeneration>;

} // namespace nEngineFamilies

template <>
struct tOperationBody<nRequests::datapath_checkStatus>
    : nEngineFamilies::tOnSelectedPath<nRequests::datapath_checkStatus> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    // Zeroed so that fields the control does not fill reach the caller as 0, since the record is
    // copied out below whatever the status says.
    datapathki::StatusCheckResult result{};
    control.checkStatus(result, status);
    // sameLayout checks only that the two sizes match. Reordering fields in either structure would
    // still compile and deliver values under the wrong names, so both must change together.
    response.record = nEngineFamilies::sameLayout<nRequests::DataPathStatus>(result);
  }
};

template <>
struct tOperationBody<nRequests::datapath_clearStatus>
    : nEngineFamilies::tOnSelectedPath<nRequests::datapath_clearStatus> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Each flag counts as set for any nonzero value and is passed on independently: 1, 0, 2
    // becomes true, false, true.
    control.clearStatus(request.clearBit0 != 0, request.clearBit1 != 0, request.clearBit2 != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::datapath_readDSPGroupDelay>
    : nEngineFamilies::tOnSelectedPath<nRequests::datapath_readDSPGroupDelay> {
  // Seeds the answer with the caller's own value. Since use overwrites it only when the read
  // succeeds, a failed read leaves the seed in place instead of an unset delay.
  static void prepare(const Request& request, Response& response) { response.groupDelay = request.groupDelay; }
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    const qxfxptype::Number delay = control.readDSPGroupDelay(status);
    if (status.isNotFatal()) response.groupDelay = nEngineFamilies::toWire(delay);
  }
};

template <>
struct tOperationBody<nRequests::datapath_readDataDelayRange>
    : nEngineFamilies::tOnSelectedPath<nRequests::datapath_readDataDelayRange> {
  // Both ends are seeded from the request, because the control receives these very fields by name
  // and may leave them unwritten.
  static void prepare(const Request& request, Response& response) {
    response.minimum = request.minimum;
    response.maximum = request.maximum;
  }
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    // The response fields themselves are the output arguments, so there is no separate copy step
    // and no status check here.
    control.readDataDelayRange(response.minimum, response.maximum, status);
  }
};

template <>
struct tOperationBody<nRequests::datapath_programDataDelay>
    : nEngineFamilies::tOnSelectedPath<nRequests::datapath_programDataDelay> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The delay is handed over as it came, with no fixed-point conversion, unlike the analog
    // front-end delay further down.
    control.programDataDelay(request.delay, status);
  }
};

template <>
struct tOperationBody<nRequests::datapath_programDSPIgnoreOverflow>
    : nEngineFamilies::tOnSelectedPath<nRequests::datapath_programDSPIgnoreOverflow> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.programDSPIgnoreOverflow(request.ignoreOverflow != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::datapath_getAnalogFrontEndDelayFxpConfig>
    : nEngineFamilies::tOnSelectedPath<nRequests::datapath_getAnalogFrontEndDelayFxpConfig> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    // Returns the fixed-point format rather than a delay, so a caller can learn it before building
    // the number for programAnalogFrontEndDelay.
    const qxfxptype::Configuration format = control.getAnalogFrontEndDelayFxpConfig(status);
    if (status.isNotFatal()) response.format = nEngineFamilies::toWire(format);
  }
};

template <>
struct tOperationBody<nRequests::datapath_programAnalogFrontEndDelay>
    : nEngineFamilies::tOnSelectedPath<nRequests::datapath_programAnalogFrontEndDelay> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The number is rebuilt from the raw bits and the format carried in the request. For example,
    // signedness 1, word length 16 and integer word length 4 become Configuration(true, 16, 4)
    // around the raw value. This body does not compare that format with the one the control
    // reports.
    control.programAnalogFrontEndDelay(nEngineFamilies::toNumber(request.delay), status);
  }
};

// Bound to the generation control, so the request needs no subsystem and cannot be aimed at
// acquisition.
template <>
struct tOperationBody<nRequests::datapath_programEqBypass>
    : nEngineFamilies::tOnGenerationPath<nRequests::datapath_programEqBypass> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.programEqBypass(request.bypass != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::datapath_readDSPPipelineDelay>
    : nEngineFamilies::tOnSelectedPath<nRequests::datapath_readDSPPipelineDelay> {
  static void prepare(const Request& request, Response& response) { response.pipelineDelay = request.pipelineDelay; }
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    const uint32_t delay = control.readDSPPipelineDelay(status);
    // A plain integer, so it is stored without toWire; the status check keeps the seeded value
    // when the read fails.
    if (status.isNotFatal()) response.pipelineDelay = delay;
  }
};

// The four offsets and the flag, then the report of asynchronous reference timestamps on engines
// whose timestamps are of the second kind.
template <>
struct tOperationBody<nRequests::datapath_programTriggerTimestampSettings>
    : nEngineFamilies::tOnAcquisitionPath<nRequests::datapath_programTriggerTimestampSettings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    using nEngineFamilies::toNumber;
    const nRequests::TriggerTimestampSettings& settings = request.settings;
    // The same status runs through all these calls with no check between them, so an error from
    // one step is already present when the next control call is made.
    control.programAdvanceTriggerOffset(toNumber(settings.advanceTriggerOffset), status);
    control.programAsyncReferenceTimestampOffset(toNumber(settings.asyncReferenceTimestampOffset), status);
    control.programReferenceTriggerOffset(toNumber(settings.referenceTriggerOffset), status);
    control.programStartTriggerOffset(toNumber(settings.startTriggerOffset), status);
    control.programTimestampFlag(settings.flag, status);
    // Starts at 0 so that a version the getter never wrote cannot pass the test below.
    uint32_t version = 0;
    qxfxptype::Configuration format;
    control.getTimestampTraits(version, format, status);
    // Versions 0 and 1 skip this call; 2 and anything higher make it. It can only switch the
    // report on: a caller wanting it off must send datapath_programReportAyncReferenceTimestamp
    // with report 0 after these settings, since sending the settings again turns it back on.
    if (status.isNotFatal() && version > 1) control.programReportAyncReferenceTimestamp(true, status);
  }
};

template <>
struct tOperationBody<nRequests::datapath_getMarkerOffsetFxpConfig>
    : nEngineFamilies::tOnGenerationPath<nRequests::datapath_getMarkerOffsetFxpConfig> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    const qxfxptype::Configuration format = control.getMarkerOffsetFxpConfig(status);
    // The format is converted only on success; otherwise the response field is left as it was,
    // there being no prepare to seed it.
    if (status.isNotFatal()) response.format = nEngineFamilies::toWire(format);
  }
};

template <>
struct tOperationBody<nRequests::datapath_programMarkerOffset>
    : nEngineFamilies::tOnGenerationPath<nRequests::datapath_programMarkerOffset> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.programMarkerOffset(nEngineFamilies::toNumber(request.value), status);
  }
};

// Done also when the engine is not in the FPGA's tree (pollers rely on it).
template <>
struct tOperationBody<nRequests::datapath_isDone> : nEngineFamilies::tEngineOperation<nRequests::datapath_isDone> {
  // Has its own run instead of using tOnSelectedPath, because there a missing control always ends
  // in an error, while here it can mean done.
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Request& request,
                  Response& response, nQXAPAL000::tStatus& status) {
    using namespace nEngineFamilies;
    if constexpr (kDataPathServed<Interface>) {
      // Checked ahead of selectedPath so that a bad subsystem fails before done is written; left
      // to selectedPath, it would come back with done already set to 1.
      if (request.subsystem != 0 && request.subsystem != 1) {
        fail(nQXAPAL000::kStatusInvalidParameter, status, __LINE__);
        return;
      }
      // Errors from finding the control are collected apart from the caller's status, so that the
      // two codes that mean done can be discarded instead of failing the request.
      tStatus fresh;
      datapathki::DataPathControlInterface* control = selectedPath(interface, request.subsystem, fresh);
      // The answer when no control is found. With a control, its own isDone replaces this value.
      response.done = 1;
      if (control != nullptr) {
        response.done = control->isDone(status) ? 1 : 0;
        return;
      }
      const int64_t code = fresh.getCode();
      // Only the two listed codes are swallowed. With -1074101883 the caller sees done 1 and an
      // unchanged status; with -52010, when no resources are loaded, done is also 1 but the error
      // is merged, so the status must be read before done.
      if (code != kStatusEngineNotInTree && code != kStatusNoInstructionTarget) status.merge(fresh);
    } else {
      refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::datapath_getPFI0FpgaDelay>
    : nEngineFamilies::tOnSelectedPath<nRequests::datapath_getPFI0FpgaDelay> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    // Number carries its format along with its raw bits, and toWire sends both, so the caller
    // needs no separate format request to interpret the delay.
    const qxfxptype::Number delay = control.getPFI0FpgaDelay(status);
    if (status.isNotFatal()) response.delay = nEngineFamilies::toWire(delay);
  }
};

template <>
struct tOperationBody<nRequests::datapath_getPreRouteTriggerDelayFxpConfig>
    : nEngineFamilies::tOnAcquisitionPath<nRequests::datapath_getPreRouteTriggerDelayFxpConfig> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    const qxfxptype::Configuration format = control.getPreRouteTriggerDelayFxpConfig(status);
    if (status.isNotFatal()) response.format = nEngineFamilies::toWire(format);
  }
};

template <>
struct tOperationBody<nRequests::datapath_programPreRouteTriggerDelay>
    : nEngineFamilies::tOnAcquisitionPath<nRequests::datapath_programPreRouteTriggerDelay> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The acquisition-side delay; its generation-side counterpart is programPostRouteEventDelay,
    // and each has its own request for the format.
    control.programPreRouteTriggerDelay(nEngineFamilies::toNumber(request.value), status);
  }
};

template <>
struct tOperationBody<nRequests::datapath_getPostRouteEventDelayFxpConfig>
    : nEngineFamilies::tOnGenerationPath<nRequests::datapath_getPostRouteEventDelayFxpConfig> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    const qxfxptype::Configuration format = control.getPostRouteEventDelayFxpConfig(status);
    if (status.isNotFatal()) response.format = nEngineFamilies::toWire(format);
  }
};

// Takes the generation control only. The value's format comes from the request, as in the other
// fixed-point setters.
template <>
struct tOperationBody<nRequests::datapath_programPostRouteEventDelay>
    : nEngineFamilies::tOnGenerationPath<nRequests::datapath_programPostRouteEventDelay> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.programPostRouteEventDelay(nEngineFamilies::toNumber(request.value), status);
  }
};

template <>
struct tOperationBody<nRequests::datapath_getRoutingDelay>
    : nEngineFamilies::tOnSelectedPath<nRequests::datapath_getRoutingDelay> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    // Served for both engines, so the subsystem field decides whose routing delay is returned.
    const qxfxptype::Number delay = control.getRoutingDelay(status);
    if (status.isNotFatal()) response.delay = nEngineFamilies::toWire(delay);
  }
};

template <>
struct tOperationBody<nRequests::datapath_getTriggerOffsetFxpConfig>
    : nEngineFamilies::tOnAcquisitionPath<nRequests::datapath_getTriggerOffsetFxpConfig> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    // One format request for trigger offsets, whereas datapath_programTriggerTimestampSettings
    // takes several offsets, each with its own format in the record.
    const qxfxptype::Configuration format = control.getTriggerOffsetFxpConfig(status);
    if (status.isNotFatal()) response.format = nEngineFamilies::toWire(format);
  }
};

// Count 0 does nothing, whatever the address; the caller's identifiers are copied in whole first.
template <>
struct tOperationBody<nRequests::datapath_sendMessages>
    : nEngineFamilies::tEngineOperation<nRequests::datapath_sendMessages> {
  // Written out rather than derived from tOnSelectedPath because it needs the event descriptor,
  // which tOnPath does not pass to use, to reach the caller's buffer.
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Request& request,
                  Response&, nQXAPAL000::tStatus& status) {
    using namespace nEngineFamilies;
    if constexpr (kDataPathServed<Interface>) {
      // Comes before every other check, so count 0 succeeds even with an out-of-range subsystem.
      if (request.count == 0) return;
      if (request.messages == 0) {
        fail(nQXAPAL000::kStatusInvalidParameter, status, __LINE__);
        return;
      }
      datapathki::DataPathControlInterface* control = selectedPath(interface, request.subsystem, status);
      if (control == nullptr) return;
      // Computed in 64 bits: a count of 0x40000000 gives 4294967296 bytes, where a 32-bit product
      // would wrap to 0 and slip under the cap.
      const uint64_t bytes = uint64_t{request.count} * sizeof(uint32_t);
      // The cap must be tested before the resize, since the count comes from the caller and sets
      // the size of the allocation.
      if (bytes > kRequestCopyCap) {
        fail(nQXAPAL000::kStatusInvalidParameter, status, __LINE__);
        return;
      }
      qxhtl::Vector<uint32_t> messages;
      messages.resize(request.count, 0, status);
      // Without this stop, a failed allocation would go on to read the caller's bytes into storage
      // that is not there.
      if (status.isFatal()) return;
      requestBuffer(descriptor, request.messages, request.count, sizeof(uint32_t), status)
          .read(0, messages.data(), bytes, status);
      // Sent only after the full copy has succeeded, so a read that fails part way sends no
      // messages at all.
      if (status.isNotFatal()) control->sendMessages(messages.data(), request.count, status);
    } else {
      refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::datapath_programReportAyncReferenceTimestamp>
    : nEngineFamilies::tOnAcquisitionPath<nRequests::datapath_programReportAyncReferenceTimestamp> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Sets the same control switch that datapath_programTriggerTimestampSettings turns on for
    // versions above 1, but in either direction and without looking at the version.
    control.programReportAyncReferenceTimestamp(request.report != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::datapath_getTimestampTraits>
    : nEngineFamilies::tOnAcquisitionPath<nRequests::datapath_getTimestampTraits> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    uint32_t version = 0;
    qxfxptype::Configuration format;
    control.getTimestampTraits(version, format, status);
    // Version and format are published together or not at all, so a failed read cannot pair a new
    // version with an old format.
    if (status.isNotFatal()) {
      response.version = version;
      response.format = nEngineFamilies::toWire(format);
    }
  }
};

} // namespace nQX9713K000
