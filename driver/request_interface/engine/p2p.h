// The p2p family: the engines' side of peer-to-peer streaming, the acquisition engine's source and
// the generation engine's sink, through their peer-to-peer controls. Two operations choose the side
// by a selector (0 source, 1 sink); the others belong to one side.
#pragma once

#include "request_interface/engine/engine_family.h"

namespace nQX9713K000 {
namespace nEngineFamilies {

// Carries peer-to-peer requests to the source or sink control of the engines. Operations tied to
// one side derive from tOnSource or tOnSink and supply a use() that gets the matching control by
// reference. The two that serve both sides write their own run() and go through onSide, which
// reads the selector, fetches that side's control and calls the matching callback. Results are
// stored directly from the control's return value, in most cases without testing the status, so a
// value counts only together with its status.
template <class Op>
using tOnSource = tOnControl<Op, wqtifwprim::AcqP2PControl, &cbak::InstructionFrameworkResources::getAcqP2PControl>;
// The generation side's counterpart of tOnSource. Control type and getter have to be changed as a
// pair, since the getter must return that type.
template <class Op>
using tOnSink = tOnControl<Op, wqtifwprim::GenP2PControl, &cbak::InstructionFrameworkResources::getGenP2PControl>;

// Runs onSource (source) for side 0 and onSink (sink) for side 1; -52005 for any other side.
template <class Interface, class OnSource, class OnSink>
void onSide(Interface& interface, int32_t side, tStatus& status, OnSource&& onSource, OnSink&& onSink) {
  // Decided at compile time: for an interface that is not engine-served, the code that fetches
  // controls is discarded in the template and just the refusal remains.
  if constexpr (kEngineServed<Interface>) {
    if (side == 0) {
      // If controlOf yields null the callback is skipped, so anything it would have written to the
      // response keeps its earlier value. The status was passed along to controlOf for reporting.
      if (wqtifwprim::AcqP2PControl* source =
              controlOf(interface, &cbak::InstructionFrameworkResources::getAcqP2PControl, status))
        onSource(*source);
    } else if (side == 1) {
      if (wqtifwprim::GenP2PControl* sink =
              controlOf(interface, &cbak::InstructionFrameworkResources::getGenP2PControl, status))
        onSink(*sink);
    } else {
      // A side such as 2 or -1 ends here before either control has been fetched, so neither
      // callback runs.
      fail(nQXAPAL000::kStatusInvalidParameter, status, __LINE__);
    }
  } else {
    refuse(status);
  }
}

} // namespace nEngineFamilies

// Has its own run() rather than a use(), because the control's type depends on request.side and
// cannot be fixed by a base class.
template <>
struct tOperationBody<nRequests::p2p_setEnabled> : nEngineFamilies::tEngineOperation<nRequests::p2p_setEnabled> {
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Request& request, Response&,
                  nQXAPAL000::tStatus& status) {
    const bool enable = request.enable != 0;
    // The lambdas capture by reference, which is sound because onSide calls them before it
    // returns. At most one of them runs, so a single request never enables both sides.
    nEngineFamilies::onSide(
        interface, request.side, status,
        [&](wqtifwprim::AcqP2PControl& source) { source.setEnabled(request.endpoint, enable, status); },
        [&](wqtifwprim::GenP2PControl& sink) { sink.setEnabled(request.endpoint, enable, status); });
  }
};

template <>
struct tOperationBody<nRequests::p2p_getEndpointSize>
    : nEngineFamilies::tEngineOperation<nRequests::p2p_getEndpointSize> {
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Request& request, Response& response,
                  nQXAPAL000::tStatus& status) {
    // response.size is assigned inside the callbacks, so it stays as it was when the side is
    // invalid or the control is missing. Once a control is found it takes the returned size, even
    // if the status turned fatal.
    nEngineFamilies::onSide(
        interface, request.side, status,
        [&](wqtifwprim::AcqP2PControl& source) { response.size = source.getEndpointSize(request.endpoint, status); },
        [&](wqtifwprim::GenP2PControl& sink) { response.size = sink.getEndpointSize(request.endpoint, status); });
  }
};

// The sink's status flag, then the generation engine's done flag (1 once the first read failed).
// The caller's flag comes back as it was sent when the operation does not run.
template <>
struct tOperationBody<nRequests::p2p_checkGenerationStatus>
    : nEngineFamilies::tOnSink<nRequests::p2p_checkGenerationStatus> {
  // Copies just sinkStatus; done gets no value here.
  static void prepare(const Request& request, Response& response) { response.sinkStatus = request.sinkStatus; }
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    // The status is not tested between the two reads, so the done flag is asked for even if
    // reading the sink's flag failed. Both reads report into the same status.
    response.sinkStatus = control.getP2PStatusFlag(status) ? 1 : 0;
    response.done = control.getGenerationDone(status) ? 1 : 0;
  }
};

template <>
struct tOperationBody<nRequests::p2p_setOnboardMemoryEnabled>
    : nEngineFamilies::tOnSource<nRequests::p2p_setOnboardMemoryEnabled> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Applies to the source as a whole: no endpoint is passed, unlike the per-endpoint queries
    // below.
    control.setOnboardMemoryEnabled(request.enable != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::p2p_getMostSamplesInSource>
    : nEngineFamilies::tOnSource<nRequests::p2p_getMostSamplesInSource> {
  static void use(Control& control, const Request& request, Response& response, nQXAPAL000::tStatus& status) {
    // Reads one endpoint of the source. The value is stored whatever the status, so after an error
    // it is simply what the control returned.
    response.value = control.getMostSamplesInSource(request.endpoint, status);
  }
};

template <>
struct tOperationBody<nRequests::p2p_initiateSource> : nEngineFamilies::tOnSource<nRequests::p2p_initiateSource> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    // Starts the source without naming an endpoint; which endpoints take part is not chosen by
    // this request. p2p_setEnabled is the operation that works per endpoint.
    control.initiateSource(status);
  }
};

template <>
struct tOperationBody<nRequests::p2p_abortSource> : nEngineFamilies::tOnSource<nRequests::p2p_abortSource> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    control.abortSource(status);
  }
};

template <>
struct tOperationBody<nRequests::p2p_getHasOverflowed> : nEngineFamilies::tOnSource<nRequests::p2p_getHasOverflowed> {
  static void use(Control& control, const Request& request, Response& response, nQXAPAL000::tStatus& status) {
    // Overflow is tracked per endpoint, so a 0 speaks for the requested endpoint alone.
    response.overflowed = control.getHasOverflowed(request.endpoint, status) ? 1 : 0;
  }
};

template <>
struct tOperationBody<nRequests::p2p_getSamplesTransferred>
    : nEngineFamilies::tOnSource<nRequests::p2p_getSamplesTransferred> {
  static void use(Control& control, const Request& request, Response& response, nQXAPAL000::tStatus& status) {
    // The response field takes an unsigned 64-bit count, and the cast makes that conversion
    // explicit. A negative result would not stay negative: -1 would become 18446744073709551615,
    // so check the status before using the number.
    response.value = static_cast<uint64_t>(control.getSamplesTransferred(request.endpoint, status));
  }
};

template <>
struct tOperationBody<nRequests::p2p_getSamplesInEndpoint>
    : nEngineFamilies::tOnSource<nRequests::p2p_getSamplesInEndpoint> {
  static void use(Control& control, const Request& request, Response& response, nQXAPAL000::tStatus& status) {
    // Tells how many samples the endpoint holds, which is a different quantity from the running
    // transfer count of p2p_getSamplesTransferred.
    response.value = control.getSamplesInEndpoint(request.endpoint, status);
  }
};

template <>
struct tOperationBody<nRequests::p2p_checkAcquisitionStatus>
    : nEngineFamilies::tOnSource<nRequests::p2p_checkAcquisitionStatus> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    // Covers the source as a whole and reduces the result to 1 or 0. A 0 that comes with a fatal
    // status carries no information.
    response.flag = control.checkAcquisitionStatus(status) ? 1 : 0;
  }
};

template <>
struct tOperationBody<nRequests::p2p_setNumberOfSamplesToWrite>
    : nEngineFamilies::tOnSource<nRequests::p2p_setNumberOfSamplesToWrite> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The count goes to the whole source. The sink's counterpart, p2p_setNumberOfSamplesToRead,
    // needs an endpoint as well, so the two requests are not interchangeable.
    control.setNumberOfSamplesToWrite(request.samples, status);
  }
};

template <>
struct tOperationBody<nRequests::p2p_initiateSink> : nEngineFamilies::tOnSink<nRequests::p2p_initiateSink> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    // Like p2p_initiateSource, acts on the whole side without an endpoint. Source and sink are
    // started by separate requests, and no order between them is imposed here.
    control.initiateSink(status);
  }
};

template <>
struct tOperationBody<nRequests::p2p_abortSink> : nEngineFamilies::tOnSink<nRequests::p2p_abortSink> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    control.abortSink(status);
  }
};

template <>
struct tOperationBody<nRequests::p2p_getSpaceAvailableInSink>
    : nEngineFamilies::tOnSink<nRequests::p2p_getSpaceAvailableInSink> {
  static void use(Control& control, const Request& request, Response& response, nQXAPAL000::tStatus& status) {
    // Asks for the endpoint's available space; p2p_getMostSpaceAvailableInSink asks the control
    // for a separate "most" figure, so neither can stand in for the other.
    response.value = control.getSpaceAvailableInSink(request.endpoint, status);
  }
};

template <>
struct tOperationBody<nRequests::p2p_getMostSpaceAvailableInSink>
    : nEngineFamilies::tOnSink<nRequests::p2p_getMostSpaceAvailableInSink> {
  static void use(Control& control, const Request& request, Response& response, nQXAPAL000::tStatus& status) {
    response.value = control.getMostSpaceAvailableInSink(request.endpoint, status);
  }
};

template <>
struct tOperationBody<nRequests::p2p_getSampleQuantum> : nEngineFamilies::tOnSink<nRequests::p2p_getSampleQuantum> {
  static void use(Control& control, const Request& request, Response& response, nQXAPAL000::tStatus& status) {
    // The quantum is read per endpoint, so a value read for one should not be assumed for another.
    response.value = control.getSampleQuantum(request.endpoint, status);
  }
};

template <>
struct tOperationBody<nRequests::p2p_setNumberOfSamplesToRead>
    : nEngineFamilies::tOnSink<nRequests::p2p_setNumberOfSamplesToRead> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Endpoint first, then the count. Both come straight from the request with no range check at
    // this level.
    control.setNumberOfSamplesToRead(request.endpoint, request.samples, status);
  }
};

template <>
struct tOperationBody<nRequests::p2p_programEndpointFullnessTrigger>
    : nEngineFamilies::tOnSink<nRequests::p2p_programEndpointFullnessTrigger> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The level is handed over for one endpoint exactly as sent, with no conversion or check
    // against the endpoint's size here.
    control.programEndpointFullnessTrigger(request.endpoint, request.level, status);
  }
};

} // namespace nQX9713K000
