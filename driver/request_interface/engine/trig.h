// The trig family: a session binds the trigger control of one engine subsystem by its path, then
// programs that engine's triggers, markers, RF blanking, delays and hold-off through it. The control
// belongs to the engine resources; the session keeps only a pointer, which a new bind replaces.
#pragma once

#include "request_interface/engine/engine_family.h"

namespace nQX9713K000 {

namespace nEngineFamilies {
// Passes a session's trigger requests to the trigger control that the session has bound.
// trig_setSessionContext resolves a path through the engine resources and stores the resulting
// pointer in the session's triggerSession; it has to come first for the others to have a control
// to work on. Those derive from this alias, which selects the slot, and receive the control by
// reference in use(). The bind also has save and settle, so that the previous pointer can be put
// back. Ids, flags, numbers and structures are converted on the way in, and fixed-point formats on
// the way out.
template <class Op>
using tOnTrigger = tOnBound<Op, tTriggerSlot>;
}

// Derives from the plain engine operation rather than tOnTrigger, because it must work before
// anything is bound.
template <>
struct tOperationBody<nRequests::trig_setSessionContext>
    : nEngineFamilies::tEngineOperation<nRequests::trig_setSessionContext> {
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Request& request,
                  Response&, nQXAPAL000::tStatus& status) {
    using namespace nEngineFamilies;
    // Session access compiles just for interfaces that serve sessions; the others get the refusal
    // below, and save and settle make the same test.
    if constexpr (kSessionServed<Interface>) {
      // kReplace lets a session move to another subsystem by binding again, where the timer family
      // passes kRefuse. Later requests then reach the newly bound control.
      bindContext<tRebind::kReplace, false>(
          sessionOf<Interface>(descriptor).triggerSession, descriptor, request.path, request.pathCount, status,
          [&](const tPath& path, tStatus& s) -> trigki::TriggerControlInterface* {
            // The resources are looked up inside the callback, with the status that bindContext
            // hands in. Null resources give a null control instead of a call through a null
            // pointer.
            cbak::InstructionFrameworkResources* resources = resourcesOf(interface, s);
            return resources != nullptr ? resources->createTriggerSession(path, s) : nullptr;
          });
    } else {
      refuse(status);
    }
  }
  // Refused once it had bound (its answer lost), the bind leaves the session as it was.
  template <class Interface>
  static trigki::TriggerControlInterface* save(Interface&, const nQXAPAL000::tEventDescriptor& descriptor) {
    // Reads the slot and changes nothing. The result is null if the session had no control, so
    // undoing a first bind leads back to the unbound state.
    if constexpr (nEngineFamilies::kSessionServed<Interface>) {
      return nEngineFamilies::sessionOf<Interface>(descriptor).triggerSession;
    } else {
      return nullptr;
    }
  }
  // Gets the pointer that save returned as before, together with the outcome of the request, and
  // decides whether the new binding stands.
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Request&,
                     trigki::TriggerControlInterface* before, tOutcome outcome) {
    if constexpr (nEngineFamilies::kSessionServed<Interface>) {
      // Must be a reference: settleBind works on the session's own slot, and a copy would leave
      // the session pointing at the new control.
      auto& slot = nEngineFamilies::sessionOf<Interface>(descriptor).triggerSession;
      // The last argument is true for any outcome but kAnswered. If the session held control A,
      // the bind stored B and the answer was lost, the slot goes back to A; once answered, B
      // stays.
      nSessionRequests::settleBind<false>(slot, before, outcome != tOutcome::kAnswered);
    }
  }
};

template <>
struct tOperationBody<nRequests::trig_programTrigger> : nEngineFamilies::tOnTrigger<nRequests::trig_programTrigger> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The id is cast to int32_t without a range check here, so an unsigned 32-bit 4294967295 would
    // arrive as -1. The configuration is converted by layout, which ties its request type to
    // trigki::TriggerConfiguration.
    control.programTrigger(static_cast<int32_t>(request.triggerId),
                           nEngineFamilies::sameLayout<trigki::TriggerConfiguration>(request.settings), status);
  }
};

template <>
struct tOperationBody<nRequests::trig_sendSoftwareTrigger>
    : nEngineFamilies::tOnTrigger<nRequests::trig_sendSoftwareTrigger> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.sendSoftwareTrigger(static_cast<int32_t>(request.triggerId), status);
  }
};

template <>
struct tOperationBody<nRequests::trig_programExportPulseWidth>
    : nEngineFamilies::tOnTrigger<nRequests::trig_programExportPulseWidth> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The width arrives in a wire form and toNumber turns it into the value the control takes.
    // trig_getExportPulseWidthFxpConfig reports the fixed-point format that belongs to it.
    control.programExportPulseWidth(request.triggerId, nEngineFamilies::toNumber(request.width), status);
  }
};

template <>
struct tOperationBody<nRequests::trig_programMarkerBehavior>
    : nEngineFamilies::tOnTrigger<nRequests::trig_programMarkerBehavior> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Addresses a marker, not a trigger: markerId is passed as it is, without the cast used for
    // trigger ids.
    control.programMarkerBehavior(request.markerId,
                                  nEngineFamilies::sameLayout<trigki::MarkerBehavior>(request.settings), status);
  }
};

template <>
struct tOperationBody<nRequests::trig_programRFBlankingMarkerMask>
    : nEngineFamilies::tOnTrigger<nRequests::trig_programRFBlankingMarkerMask> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The mask replaces no single bit here; it is handed over whole, so a caller has to send the
    // complete mask it wants.
    control.programRFBlankingMarkerMask(request.mask, status);
  }
};

template <>
struct tOperationBody<nRequests::trig_programTriggerDelay>
    : nEngineFamilies::tOnTrigger<nRequests::trig_programTriggerDelay> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The delay is passed on directly, without toNumber, unlike the pulse width and the marker
    // offsets.
    control.programTriggerDelay(static_cast<int32_t>(request.triggerId), request.delay, status);
  }
};

template <>
struct tOperationBody<nRequests::trig_programAdditionalGroupDelay>
    : nEngineFamilies::tOnTrigger<nRequests::trig_programAdditionalGroupDelay> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The flag switches the additional delay for one trigger; the request carries no amount. Any
    // nonzero value counts as true.
    control.programAdditionalGroupDelay(static_cast<int32_t>(request.triggerId), request.flag != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::trig_programBypassTriggerTimestampRecovery>
    : nEngineFamilies::tOnTrigger<nRequests::trig_programBypassTriggerTimestampRecovery> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.programBypassTriggerTimestampRecovery(static_cast<int32_t>(request.triggerId), request.flag != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::trig_programRFBlankingMarkerOffsetInDACSamples>
    : nEngineFamilies::tOnTrigger<nRequests::trig_programRFBlankingMarkerOffsetInDACSamples> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The offset is in DAC samples and goes through toNumber, while the blanking delay further
    // down is in data clock ticks and does not. The two units must not be mixed.
    control.programRFBlankingMarkerOffsetInDACSamples(nEngineFamilies::toNumber(request.offset), status);
  }
};

template <>
struct tOperationBody<nRequests::trig_programRFUnblankingMarkerOffsetInDACSamples>
    : nEngineFamilies::tOnTrigger<nRequests::trig_programRFUnblankingMarkerOffsetInDACSamples> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // Unblanking has its own offset, so changing the blanking offset does not set this one.
    control.programRFUnblankingMarkerOffsetInDACSamples(nEngineFamilies::toNumber(request.offset), status);
  }
};

template <>
struct tOperationBody<nRequests::trig_programRFBlankingDelayInDataClockTicks>
    : nEngineFamilies::tOnTrigger<nRequests::trig_programRFBlankingDelayInDataClockTicks> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.programRFBlankingDelayInDataClockTicks(request.delay, status);
  }
};

template <>
struct tOperationBody<nRequests::trig_getRFBlankingMarkerOffsetFxpConfig>
    : nEngineFamilies::tOnTrigger<nRequests::trig_getRFBlankingMarkerOffsetFxpConfig> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    qxfxptype::Configuration format;
    // Fills a local first, so the response is not touched until the status is known.
    control.getRFBlankingMarkerOffsetFxpConfig(format, status);
    // Copied on success or a warning; after a fatal status the response keeps its earlier format.
    if (status.isNotFatal()) response.format = nEngineFamilies::toWire(format);
  }
};

template <>
struct tOperationBody<nRequests::trig_getRFUnblankingMarkerOffsetFxpConfig>
    : nEngineFamilies::tOnTrigger<nRequests::trig_getRFUnblankingMarkerOffsetFxpConfig> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    qxfxptype::Configuration format;
    // Unblanking has its own format query, so a caller should not reuse the blanking format for
    // this offset. The status test below works as in the blanking query.
    control.getRFUnblankingMarkerOffsetFxpConfig(format, status);
    if (status.isNotFatal()) response.format = nEngineFamilies::toWire(format);
  }
};

template <>
struct tOperationBody<nRequests::trig_programSettledGatesReadyForAdvance>
    : nEngineFamilies::tOnTrigger<nRequests::trig_programSettledGatesReadyForAdvance> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.programSettledGatesReadyForAdvance(request.readyForAdvance != 0, status);
  }
};

template <>
struct tOperationBody<nRequests::trig_getExportPulseWidthFxpConfig>
    : nEngineFamilies::tOnTrigger<nRequests::trig_getExportPulseWidthFxpConfig> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    qxfxptype::Configuration format;
    control.getExportPulseWidthFxpConfig(format, status);
    // Converts the driver's format with toWire, and does so just when the read did not fail
    // fatally, because the local may not have been filled.
    if (status.isNotFatal()) response.format = nEngineFamilies::toWire(format);
  }
};

template <>
struct tOperationBody<nRequests::trig_programTriggerHoldOff>
    : nEngineFamilies::tOnTrigger<nRequests::trig_programTriggerHoldOff> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    // The hold-off settings carry no separate trigger id, and the structure is passed by layout,
    // so both definitions have to change together.
    control.programTriggerHoldOff(nEngineFamilies::sameLayout<trigki::TriggerHoldOff>(request.settings), status);
  }
};

template <>
struct tOperationBody<nRequests::trig_getTriggerHoldOffTraits>
    : nEngineFamilies::tOnTrigger<nRequests::trig_getTriggerHoldOffTraits> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    // The control writes straight into response.traits, with no local copy and no status test in
    // between. After an error the field holds whatever the call left there, so the status decides
    // whether it can be used.
    control.getTriggerHoldOffTraits(response.traits, status);
  }
};

} // namespace nQX9713K000
