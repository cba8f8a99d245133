// The timer family: a session binds the timer-event control of one engine subsystem by its path
// (once: a second bind is refused), then deploys settings to it and sends it messages. A path that
// names no timer-event block binds nothing and reports nothing; the traits then read 0.
#pragma once

#include "request_interface/engine/engine_family.h"

namespace nQX9713K000 {

template <>
struct tOperationBody<nRequests::timer_setContext> : nEngineFamilies::tEngineOperation<nRequests::timer_setContext> {
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Request& request,
                  Response&, nQXAPAL000::tStatus& status) {
    using namespace nEngineFamilies;
    if constexpr (kSessionServed<Interface>) {
      bindContext<tRebind::kRefuse, false>(
          sessionOf<Interface>(descriptor).timerSession, descriptor, request.path, request.pathCount, status,
          [&](const tPath& path, tStatus& s) -> wqtifwprim::TimerControl* {
            cbak::InstructionFrameworkResources* resources = resourcesOf(interface, s);
            return resources != nullptr ? resources->createTimerSession(path, s) : nullptr;
          });
    } else {
      refuse(status);
    }
  }
  // Refused once it had bound (its answer lost), the bind leaves the session as it was.
  template <class Interface>
  static wqtifwprim::TimerControl* save(Interface&, const nQXAPAL000::tEventDescriptor& descriptor) {
    if constexpr (nEngineFamilies::kSessionServed<Interface>) {
      return nEngineFamilies::sessionOf<Interface>(descriptor).timerSession;
    } else {
      return nullptr;
    }
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Request&,
                     wqtifwprim::TimerControl* before, tOutcome outcome) {
    if constexpr (nEngineFamilies::kSessionServed<Interface>) {
      auto& slot = nEngineFamilies::sessionOf<Interface>(descriptor).timerSession;
      nSessionRequests::settleBind<false>(slot, before, outcome != tOutcome::kAnswered);
    }
  }
};

// 0 with a clean status while nothing is bound.
template <>
struct tOperationBody<nRequests::timer_getTraits> : nEngineFamilies::tEngineOperation<nRequests::timer_getTraits> {
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Request&, Response& response,
                  nQXAPAL000::tStatus& status) {
    using namespace nEngineFamilies;
    if constexpr (kSessionServed<Interface>) {
      response.traits = 0;
      wqtifwprim::TimerControl* control = sessionOf<Interface>(descriptor).timerSession;
      if (control == nullptr) return;
      uint8_t traits[4] = {};
      control->getTraits(traits, status);
      if (status.isNotFatal()) response.traits = traits[0];
    } else {
      refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::timer_deployTimerSettings>
    : nEngineFamilies::tStagesOnBound<nRequests::timer_deployTimerSettings, nEngineFamilies::tTimerSlot> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    const nRequests::TimerSettings& wire = request.settings;
    wqtifwprim::TimerSettings settings{};
    settings.firstTime = nEngineFamilies::toNumber(wire.value0);
    settings.secondTime = nEngineFamilies::toNumber(wire.value1);
    settings.flagA = wire.flag0;
    settings.flagB = wire.flag1;
    settings.flagC = wire.flag2;
    control.deployTimerSettings(settings, status);
  }
};

template <>
struct tOperationBody<nRequests::timer_sendMessage>
    : nEngineFamilies::tOnBound<nRequests::timer_sendMessage, nEngineFamilies::tTimerSlot> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.sendMessage(request.message, status);
  }
};

} // namespace nQX9713K000
