// The mra family: the acquisition engine's multi-record acquisition block, through its command
// control (traits, settings deployed by group and committed when changed or forced, commands, record
// requests and two status bits).
#pragma once

#include "request_interface/engine/engine_family.h"

namespace nQX9713K000 {
namespace nEngineFamilies {
// Maps each multi-record request to one call on the acquisition engine's control. The two aliases
// fix the control type and the resource getter, so a specialisation supplies just a static use(),
// which gets the control by reference, unpacks the request, makes the call and fills in the
// response where there is something to return. Deploy operations derive from the staging alias;
// commits, commands and reads derive from the plain one. Structures cross between request and
// driver types through sameLayout, booleans travel as integers, and errors go back in the shared
// status. No state is kept here, and no order between deploy, commit and initiate is enforced
// here.
template <class Op>
using tOnMultiRecord =
    tOnControl<Op, qxmrecacq::CommandControl, &cbak::InstructionFrameworkResources::getMultiRecordAcqControl>;
// Same control and getter as tOnMultiRecord; the difference is the base template. The seven deploy
// operations use this one and the commits do not, so a new operation has to pick its base by
// whether it deploys or acts.
template <class Op>
using tStagesOnMultiRecord =
    tStagesOnControl<Op, qxmrecacq::CommandControl, &cbak::InstructionFrameworkResources::getMultiRecordAcqControl>;
}

template <>
struct tOperationBody<nRequests::mra_getTraits> : nEngineFamilies::tOnMultiRecord<nRequests::mra_getTraits> {
  static void use(Control& control, const Request& request, Response& response, nQXAPAL000::tStatus& status) {
    // Set before the traits are read, so it is 1 in the response even when getTraits then fails.
    // That keeps "the control was reached" separate from "the traits are valid".
    response.enginePresent = 1;
    qxmrecacq::Traits traits{};
    control.getTraits(traits, request.refresh != 0, status);
    // A warning still delivers the traits; a fatal status leaves response.traits untouched, so
    // half-read values are not copied out.
    if (status.isNotFatal()) response.traits = nEngineFamilies::sameLayout<nRequests::MraTraits>(traits);
  }
};

template <>
struct tOperationBody<nRequests::mra_deploySettings> : nEngineFamilies::tStagesOnMultiRecord<nRequests::mra_deploySettings> {
  // Deploys all groups in one structure; the operations below deploy one group each. Nothing is
  // committed here: that takes mra_commit or the commit of the group concerned.
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // No field is mapped by hand, so the request's settings type and qxmrecacq::Settings have to
    // change together, field for field.
    control.deploySettings(nEngineFamilies::sameLayout<qxmrecacq::Settings>(request.settings), status);
  }
};

template <>
struct tOperationBody<nRequests::mra_deployAcquisitionSettings>
    : nEngineFamilies::tStagesOnMultiRecord<nRequests::mra_deployAcquisitionSettings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The group's own structure is converted by layout, as in mra_deploySettings, and the same
    // rule of paired changes applies to it.
    control.deployAcquisitionSettings(nEngineFamilies::sameLayout<qxmrecacq::AcquisitionSettings>(request.settings),
                                      status);
  }
};

template <>
struct tOperationBody<nRequests::mra_deployRecordSettings>
    : nEngineFamilies::tStagesOnMultiRecord<nRequests::mra_deployRecordSettings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Deploys the record group alone; mra_commitRecordSettings is the matching commit.
    control.deployRecordSettings(nEngineFamilies::sameLayout<qxmrecacq::RecordSettings>(request.settings), status);
  }
};

template <>
struct tOperationBody<nRequests::mra_deployImmediateTriggerSettings>
    : nEngineFamilies::tStagesOnMultiRecord<nRequests::mra_deployImmediateTriggerSettings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Deploys the immediate trigger group alone, leaving its commit to
    // mra_commitImmediateTriggerSettings.
    control.deployImmediateTriggerSettings(
        nEngineFamilies::sameLayout<qxmrecacq::ImmediateTriggerSettings>(request.settings), status);
  }
};

template <>
struct tOperationBody<nRequests::mra_deployMemoryReadGrantTime>
    : nEngineFamilies::tStagesOnMultiRecord<nRequests::mra_deployMemoryReadGrantTime> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The grant time is a plain value, passed on without conversion or a range check here. Reads
    // and writes have separate grant times, each with its own deploy and commit.
    control.deployMemoryReadGrantTime(request.grantTime, status);
  }
};

template <>
struct tOperationBody<nRequests::mra_deployMemoryWriteGrantTime>
    : nEngineFamilies::tStagesOnMultiRecord<nRequests::mra_deployMemoryWriteGrantTime> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.deployMemoryWriteGrantTime(request.grantTime, status);
  }
};

template <>
struct tOperationBody<nRequests::mra_deployPriorityArbiterSettings>
    : nEngineFamilies::tStagesOnMultiRecord<nRequests::mra_deployPriorityArbiterSettings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The arbiter setting is a boolean sent as an integer: 0 gives false, and any other value,
    // such as 2 or -1, gives true.
    control.deployPriorityArbiterSettings(request.priorityArbiter != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::mra_commit> : nEngineFamilies::tOnMultiRecord<nRequests::mra_commit> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // A nonzero force asks for the commit even where nothing changed. This call covers the whole
    // block, while the commits below take one group each with the same meaning of force.
    control.commit(request.force != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::mra_commitAcquisitionSettings>
    : nEngineFamilies::tOnMultiRecord<nRequests::mra_commitAcquisitionSettings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Takes just the force flag: the values come from what was deployed to the control earlier,
    // not from this request.
    control.commitAcquisitionSettings(request.force != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::mra_commitRecordSettings>
    : nEngineFamilies::tOnMultiRecord<nRequests::mra_commitRecordSettings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.commitRecordSettings(request.force != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::mra_commitImmediateTriggerSettings>
    : nEngineFamilies::tOnMultiRecord<nRequests::mra_commitImmediateTriggerSettings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.commitImmediateTriggerSettings(request.force != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::mra_commitMemoryReadGrantTime>
    : nEngineFamilies::tOnMultiRecord<nRequests::mra_commitMemoryReadGrantTime> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Commits the read grant time alone; the write grant time needs its own request or the full
    // mra_commit.
    control.commitMemoryReadGrantTime(request.force != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::mra_commitMemoryWriteGrantTime>
    : nEngineFamilies::tOnMultiRecord<nRequests::mra_commitMemoryWriteGrantTime> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.commitMemoryWriteGrantTime(request.force != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::mra_commitPriorityArbiterSettings>
    : nEngineFamilies::tOnMultiRecord<nRequests::mra_commitPriorityArbiterSettings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Here force is the request's one input. The arbiter choice itself was given earlier, through
    // mra_deployPriorityArbiterSettings.
    control.commitPriorityArbiterSettings(request.force != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::mra_initiate> : nEngineFamilies::tOnMultiRecord<nRequests::mra_initiate> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    // No commit is issued here first, so whoever sends the requests decides how commit and
    // initiate are ordered.
    control.initiate(status);
  }
};

template <>
struct tOperationBody<nRequests::mra_reset> : nEngineFamilies::tOnMultiRecord<nRequests::mra_reset> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) { control.reset(status); }
};

template <>
struct tOperationBody<nRequests::mra_abort> : nEngineFamilies::tOnMultiRecord<nRequests::mra_abort> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) { control.abort(status); }
};

template <>
struct tOperationBody<nRequests::mra_requestCurrentSampleNumber>
    : nEngineFamilies::tOnMultiRecord<nRequests::mra_requestCurrentSampleNumber> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    // Issues the request without returning a number: the response is left unused, so the answer to
    // this operation says no more than whether the request was accepted.
    control.requestCurrentSampleNumber(status);
  }
};

template <>
struct tOperationBody<nRequests::mra_requestRecord> : nEngineFamilies::tOnMultiRecord<nRequests::mra_requestRecord> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The record description is converted by layout, so RecordRequest and its request-side twin
    // must stay identical. As with the sample number, no record data comes back in this response.
    control.requestRecord(nEngineFamilies::sameLayout<qxmrecacq::RecordRequest>(request.record), status);
  }
};

template <>
struct tOperationBody<nRequests::mra_updateInputSampleFormat>
    : nEngineFamilies::tOnMultiRecord<nRequests::mra_updateInputSampleFormat> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    // Takes no format from the request; the control is told to update and has to find the format
    // itself. The same holds for mra_updateFetchFifoFormat.
    control.updateInputSampleFormat(status);
  }
};

template <>
struct tOperationBody<nRequests::mra_updateFetchFifoFormat>
    : nEngineFamilies::tOnMultiRecord<nRequests::mra_updateFetchFifoFormat> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    control.updateFetchFifoFormat(status);
  }
};

template <>
struct tOperationBody<nRequests::mra_checkWriteOverflow>
    : nEngineFamilies::tOnMultiRecord<nRequests::mra_checkWriteOverflow> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    // Starts as false so that the response has a defined value even if the call returns without
    // writing the flag.
    bool flag = false;
    control.checkWriteOverflow(flag, status);
    // Written whatever the status is. After a fatal status a 0 therefore does not prove that no
    // overflow happened; the caller has to look at the status first.
    response.flag = flag ? 1 : 0;
  }
};

template <>
struct tOperationBody<nRequests::mra_getAcquisitionStateMachineIdle>
    : nEngineFamilies::tOnMultiRecord<nRequests::mra_getAcquisitionStateMachineIdle> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    bool flag = false;
    control.getAcquisitionStateMachineIdle(flag, status);
    // Also written without a status test, so after a failed read a 0 does not mean that the state
    // machine is busy.
    response.flag = flag ? 1 : 0;
  }
};

} // namespace nQX9713K000
