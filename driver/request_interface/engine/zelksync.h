// The zelksync family: a session binds a Zelk synchronisation context of one engine by its path (the
// session owns it; a new bind deletes the old one, a failed bind leaves the session unbound), then
// configures the engine's Zelk generator, trigger synchronisers, sync pulses, phase adjustments and
// its fine time-to-digital converter through it. Pulse injection and pulse stretching are not
// provided on this board.
#pragma once

#include "request_interface/engine/engine_family.h"

namespace nQX9713K000 {
namespace nEngineFamilies {

template <class Op>
using tOnZelk = tOnBound<Op, tZelkSlot>;

// The caller's traits buffer starts with this header; the converter's record is this long.
inline constexpr uint32_t kFtdcTraitsHeaderSize = sizeof(qxftdc::FTDCTraitsHeader);
inline constexpr uint32_t kFtdcTraitsSize = sizeof(qxftdc::FTDCTraits);

} // namespace nEngineFamilies

template <>
struct tOperationBody<nRequests::zelksync_setSessionContext>
    : nEngineFamilies::tEngineOperation<nRequests::zelksync_setSessionContext> {
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Request& request,
                  Response&, nQXAPAL000::tStatus& status) {
    using namespace nEngineFamilies;
    if constexpr (kZelkServed<Interface>) {
      bindContext<tRebind::kReplace, true>(
          sessionOf<Interface>(descriptor).zelkSyncContext, descriptor, request.path, request.pathCount, status,
          [&](const tPath& path, tStatus& s) -> wqtifwprim::ZelkSyncControl* {
            if (resourcesOf(interface, s) == nullptr) return nullptr;
            return interface.collection.createZelkSyncContext(path, s);
          });
    } else {
      refuse(status);
    }
  }
  // Refused once it had bound (its answer lost), the bind leaves the session as it was.
  template <class Interface>
  static wqtifwprim::ZelkSyncControl* save(Interface&, const nQXAPAL000::tEventDescriptor& descriptor) {
    if constexpr (nEngineFamilies::kZelkServed<Interface>) {
      return nEngineFamilies::sessionOf<Interface>(descriptor).zelkSyncContext;
    } else {
      return nullptr;
    }
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Request&,
                     wqtifwprim::ZelkSyncControl* before, tOutcome outcome) {
    if constexpr (nEngineFamilies::kZelkServed<Interface>) {
      auto& slot = nEngineFamilies::sessionOf<Interface>(descriptor).zelkSyncContext;
      nSessionRequests::settleBind<true>(slot, before, outcome != tOutcome::kAnswered);
    }
  }
};

template <>
struct tOperationBody<nRequests::zelksync_configureZelk>
    : nEngineFamilies::tOnZelk<nRequests::zelksync_configureZelk> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.configureZelk(request.setting0, request.setting1, status);
  }
};

template <>
struct tOperationBody<nRequests::zelksync_configureTriggerSynchronization>
    : nEngineFamilies::tOnZelk<nRequests::zelksync_configureTriggerSynchronization> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.configureTriggerSynchronization(
        request.triggerId, nEngineFamilies::sameLayout<zelksync_TriggerConfiguration>(request.configuration), status);
  }
};

template <>
struct tOperationBody<nRequests::zelksync_enableTDC> : nEngineFamilies::tOnZelk<nRequests::zelksync_enableTDC> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    control.enableTDC(status);
  }
};

template <>
struct tOperationBody<nRequests::zelksync_disableTDC> : nEngineFamilies::tOnZelk<nRequests::zelksync_disableTDC> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    control.disableTDC(status);
  }
};

template <>
struct tOperationBody<nRequests::zelksync_sendSyncPulse>
    : nEngineFamilies::tOnZelk<nRequests::zelksync_sendSyncPulse> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    control.sendSyncPulse(status);
  }
};

// The timeout goes to the converter as it stands (it refuses a negative one and caps the wait).
template <>
struct tOperationBody<nRequests::zelksync_fetchFTDCMeasurement>
    : nEngineFamilies::tOnZelk<nRequests::zelksync_fetchFTDCMeasurement> {
  static void prepare(const Request& request, Response& response) {
    response.value0 = request.value0;
    response.value1 = request.value1;
    response.value2 = request.value2;
  }
  static void use(Control& control, const Request& request, Response& response, nQXAPAL000::tStatus& status) {
    qxfxptype::Number first = nEngineFamilies::toNumber(response.value0);
    qxfxptype::Number second = nEngineFamilies::toNumber(response.value1);
    uint64_t third = response.value2;
    control.fetchFTDCMeasurement(request.timeout, first, second, third, status);
    response.value0 = nEngineFamilies::toWire(first);
    response.value1 = nEngineFamilies::toWire(second);
    response.value2 = third;
  }
};

// The timeout goes to the generator as it stands (-1 no limit; it caps the wait).
template <>
struct tOperationBody<nRequests::zelksync_applyCoarseAdjustment>
    : nEngineFamilies::tOnZelk<nRequests::zelksync_applyCoarseAdjustment> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.applyCoarseAdjustment(static_cast<uint32_t>(request.steps), request.timeout, status);
  }
};

template <>
struct tOperationBody<nRequests::zelksync_applyMediumAdjustment>
    : nEngineFamilies::tOnZelk<nRequests::zelksync_applyMediumAdjustment> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.applyMediumAdjustment(request.adjustment, status);
  }
};

// The caller's header first. The converter answers for its own record only, so a kernel buffer of
// that size holds every header it accepts; a larger header size gets the converter's refusal without
// a bigger buffer, and the record goes back only when accepted.
template <>
struct tOperationBody<nRequests::zelksync_queryFTDCTraits>
    : nEngineFamilies::tEngineOperation<nRequests::zelksync_queryFTDCTraits> {
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor& descriptor, const Request& request, Response&,
                  nQXAPAL000::tStatus& status) {
    using namespace nEngineFamilies;
    if constexpr (kSessionServed<Interface>) {
      useContext(sessionOf<Interface>(descriptor).zelkSyncContext, status,
                 [&](wqtifwprim::ZelkSyncControl& control) { query(control, descriptor, request.traits, status); });
    } else {
      refuse(status);
    }
  }

private:
  static void query(wqtifwprim::ZelkSyncControl& control, const nQXAPAL000::tEventDescriptor& descriptor,
                    uint64_t address, nQXAPAL000::tStatus& status) {
    using namespace nEngineFamilies;
    qxftdc::FTDCTraitsHeader header{};
    nQXAPAL000::tUserBuffer(descriptor, address, kFtdcTraitsHeaderSize).read(0, &header, sizeof header, status);
    if (status.isFatal()) return;
    if (header.size < kFtdcTraitsHeaderSize) {
      fail(nQXAPAL000::kStatusInvalidParameter, status, __LINE__);
      return;
    }
    uint8_t traits[kFtdcTraitsSize] = {};
    __builtin_memcpy(traits, &header, sizeof header);
    control.queryFTDCTraits(traits, status);
    if (status.isFatal()) return;
    nQXAPAL000::tUserBuffer(descriptor, address, kFtdcTraitsSize).write(0, traits, kFtdcTraitsSize, status);
  }
};

template <>
struct tOperationBody<nRequests::zelksync_queryTDCType> : nEngineFamilies::tOnZelk<nRequests::zelksync_queryTDCType> {
  static void prepare(const Request&, Response& response) { response.type = 4; }
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    response.type = control.queryTDCType(status);
  }
};

// The four below are not provided: -52002 once a context is bound, no caller memory read or written.
template <>
struct tOperationBody<nRequests::zelksync_getPulseInjectionMeasurementCount>
    : nEngineFamilies::tOnZelk<nRequests::zelksync_getPulseInjectionMeasurementCount> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    response.count = control.getPulseInjectionMeasurementCount(status);
  }
};

template <>
struct tOperationBody<nRequests::zelksync_fetchPulseInjectionMeasurements>
    : nEngineFamilies::tOnZelk<nRequests::zelksync_fetchPulseInjectionMeasurements> {
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    control.fetchPulseInjectionMeasurements(nullptr, response.count0, response.count1, status);
  }
};

template <>
struct tOperationBody<nRequests::zelksync_fetchPulseStretcherMeasurement>
    : nEngineFamilies::tOnZelk<nRequests::zelksync_fetchPulseStretcherMeasurement> {
  static void prepare(const Request& request, Response& response) {
    response.value0 = request.value0;
    response.value1 = request.value1;
    response.value2 = request.value2;
  }
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    control.fetchPulseStretcherMeasurement(response.value0, response.value1, response.value2, status);
  }
};

template <>
struct tOperationBody<nRequests::zelksync_getPulseStretcherCalibrationReadings>
    : nEngineFamilies::tOnZelk<nRequests::zelksync_getPulseStretcherCalibrationReadings> {
  static void use(Control& control, const Request& request, Response&, nQXAPAL000::tStatus& status) {
    control.getPulseStretcherCalibrationReadings(nullptr, nullptr, request.count, status);
  }
};

} // namespace nQX9713K000
