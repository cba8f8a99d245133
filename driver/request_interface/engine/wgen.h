// The wgen family: the generation engine's waveform generation block, through its command control
// (traits, settings deployed and then committed in one batch, the priority arbiter, commands,
// status bits, downloads and the streaming region).
#pragma once

#include "request_interface/engine/engine_family.h"

namespace nQX9713K000 {
namespace nEngineFamilies {
// Base of the operations below that query the engine, command it or commit. Each of those adds
// just a static use(), which moves values between the request or response and the control, and the
// control's verdict travels back in status.
template <class Op>
using tOnWaveformGeneration =
    tOnControl<Op, qxwgen::CommandControl, &cbak::InstructionFrameworkResources::getWaveformGenControl>;
// The three deploy operations derive from this one instead. It names the same control and the same
// getter, so what they stage lands on the control that the commit operations then act on.
template <class Op>
using tStagesOnWaveformGeneration =
    tStagesOnControl<Op, qxwgen::CommandControl, &cbak::InstructionFrameworkResources::getWaveformGenControl>;
}

template <>
struct tOperationBody<nRequests::wgen_getTraits> : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_getTraits> {
  static void use(Control& control, const Request& request, Response& response, nQXAPAL000::tStatus& status) {
    // Set before the control is asked for anything, so it stays 1 even when getTraits ends in a
    // fatal status.
    response.enginePresent = 1;
    qxwgen::Traits traits{};
    control.getTraits(traits, request.refresh != 0, status);
    // The traits are gathered in a local first, so a fatal status leaves response.traits as it
    // was, while a status that is not fatal still delivers them.
    if (status.isNotFatal()) response.traits = nEngineFamilies::sameLayout<nRequests::WgenTraits>(traits);
  }
};

template <>
struct tOperationBody<nRequests::wgen_deploySettings>
    : nEngineFamilies::tStagesOnWaveformGeneration<nRequests::wgen_deploySettings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    qxwgen::Settings settings{};
    // The request carries just the leading part of Settings. The build fails unless that part ends
    // exactly where priorityArbiter begins, so a field added ahead of it on one side alone is
    // caught here. A reordering that keeps the size is not.
    static_assert(sizeof request.settings == offsetof(qxwgen::Settings, priorityArbiter));
    // Copies that leading part only. priorityArbiter keeps the zero from the initialisation above.
    __builtin_memcpy(&settings, &request.settings, sizeof request.settings);
    control.deploySettings(settings, status);
  }
};

template <>
struct tOperationBody<nRequests::wgen_deploySettings2>
    : nEngineFamilies::tStagesOnWaveformGeneration<nRequests::wgen_deploySettings2> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    qxwgen::Settings settings{};
    __builtin_memcpy(&settings, &request.settings, sizeof request.settings);
    // The arbiter travels beside the settings in the request, so it is filled in separately, after
    // the block copy. It is passed on as it stands, not reduced to 0 or 1.
    settings.priorityArbiter = request.priorityArbiter;
    control.deploySettings2(settings, status);
  }
};

template <>
struct tOperationBody<nRequests::wgen_deployPriorityArbiterSettings>
    : nEngineFamilies::tStagesOnWaveformGeneration<nRequests::wgen_deployPriorityArbiterSettings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Here the arbiter setting is a plain switch: 0 is false and any other value, 2 for example,
    // is true. The remaining settings are not part of this request.
    control.deployPriorityArbiterSettings(request.priorityArbiter != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::wgen_commit> : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_commit> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Any nonzero force counts as true.
    control.commit(request.force != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::wgen_commitPriorityArbiterSettings>
    : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_commitPriorityArbiterSettings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Takes the same force switch as wgen_commit, but goes to the control's separate commit for
    // the arbiter settings.
    control.commitPriorityArbiterSettings(request.force != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::wgen_initiate> : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_initiate> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    control.initiate(status);
  }
};

template <>
struct tOperationBody<nRequests::wgen_reset> : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_reset> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) { control.reset(status); }
};

template <>
struct tOperationBody<nRequests::wgen_abort> : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_abort> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) { control.abort(status); }
};

template <>
struct tOperationBody<nRequests::wgen_resetWriteInterface>
    : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_resetWriteInterface> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    control.resetWriteInterface(status);
  }
};

template <>
struct tOperationBody<nRequests::wgen_resetStreamingWaveformReadWritePointers>
    : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_resetStreamingWaveformReadWritePointers> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    control.resetStreamingWaveformReadWritePointers(status);
  }
};

template <>
struct tOperationBody<nRequests::wgen_isGenerationDone>
    : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_isGenerationDone> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    // The answer goes out as exactly 1 or 0. It is written whatever the status says, so the flag
    // means something only once the status has been checked; the three flag queries below work the
    // same way.
    response.flag = control.isGenerationDone(status) ? 1 : 0;
  }
};

template <>
struct tOperationBody<nRequests::wgen_checkReadUnderflow>
    : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_checkReadUnderflow> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    response.flag = control.checkReadUnderflow(status) ? 1 : 0;
  }
};

template <>
struct tOperationBody<nRequests::wgen_checkWriteDataBlockStatus>
    : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_checkWriteDataBlockStatus> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    response.flag = control.checkWriteDataBlockStatus(status) ? 1 : 0;
  }
};

template <>
struct tOperationBody<nRequests::wgen_isSpaceAvailableInWriteRequestQueue>
    : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_isSpaceAvailableInWriteRequestQueue> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    response.flag = control.isSpaceAvailableInWriteRequestQueue(status) ? 1 : 0;
  }
};

template <>
struct tOperationBody<nRequests::wgen_initiateDownload>
    : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_initiateDownload> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The descriptor is handed over in the control's own type, with no check of its contents at
    // this level. A refusal by the control comes back through status alone, as the response is not
    // used.
    control.initiateDownload(nEngineFamilies::sameLayout<qxwgen::DownloadDescriptor>(request.download), status);
  }
};

template <>
struct tOperationBody<nRequests::wgen_getStreamingRegionSpaceAvailable>
    : nEngineFamilies::tOnWaveformGeneration<nRequests::wgen_getStreamingRegionSpaceAvailable> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    // Held in a local until the status is known. After a fatal status response.spaceAvailable
    // keeps its earlier value, whereas a 0 written under a status that is not fatal is the
    // control's real answer.
    const uint64_t space = control.getStreamingRegionSpaceAvailable(status);
    if (status.isNotFatal()) response.spaceAvailable = space;
  }
};

} // namespace nQX9713K000
