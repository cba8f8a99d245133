// The basecard configuration family: messages, reference clock, status checks, settled time, gains,
// the ADC's full scale and input-buffer currents and after-IO settling of the basecard's
// primitives, each one call of the board's primitive manager on records copied from the caller.
#pragma once

#include <stdint.h>

#include "primitive_framework/message_type.h"
#include "primitive_framework/primitive.h"
#include "request_interface/caller_arrays.h"
#include "request_interface/manager_access.h"
#include "request_interface/operations.h"
#include "request_interface/request_frame.h"
#include "routing_reservation/reservation/reference_clock_source_settings.h"

namespace nQX9713K000 {

namespace nBasecardConfig {
inline constexpr int32_t kStatusUnknownClient = -1074097800;

// Every body: the manager when the collection has one, else -52010.
template <class Interface, class Serve>
void withManager(Interface& interface, nQXAPAL000::tStatus& status, Serve&& serve) {
  if constexpr (kManagerServed<Interface>) {
    if (auto* manager = primitiveManager(interface, status)) serve(*manager);
  } else {
    nManagerAccess::refuseMissing(status, __LINE__);
  }
}

// The reference-clock policies keep a record per client until that client goes, so a client ID
// from the request must be one the device holds; any other is refused as the null client is.
template <class Interface>
bool heldClient(Interface& interface, uint32_t client, nQXAPAL000::tStatus& status) {
  if constexpr (requires { interface.collection.holdsReservationClient(client); }) {
    if (!interface.collection.holdsReservationClient(client)) {
      status.setCode(kStatusUnknownClient, nQXAPAL000::kComponentName, "source/qx9713k/IoctlCollection", __LINE__);
      return false;
    }
  }
  return true;
}
} // namespace nBasecardConfig

template <>
struct tOperationBody<nRequests::BasecardConfigV1_sendMessage> {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_sendMessage;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<unsigned int>(descriptor, request.primitiveIds, request.count, status,
                                    [&](const unsigned int* ids, uint32_t count) {
                                      const ConfigV1ki::SessionInformation session = {
                                          {sessionClientId<Interface>(descriptor)},
                                          request.primitiveSelector == 0 ? 1u : 2u};
                                      const ConfigV1_MessageType type = {request.messageType};
                                      manager.sendMessages(1, request.primitiveSelector, ids, &count, type, session,
                                                           status);
                                    });
    });
  }
};

template <>
struct tOperationBody<nRequests::BasecardConfigV1_setReferenceClockSource> {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_setReferenceClockSource;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<BasecardConfigV1ki::ReferenceClockSourceSettings>(
          descriptor, request.settings, 1, status,
          [&](const BasecardConfigV1ki::ReferenceClockSourceSettings* settings, uint32_t) {
            if (!nBasecardConfig::heldClient(interface, request.clientId, status)) return;
            const unsigned int key = request.primitiveId;
            manager.BasecardConfigV1_setReferenceClockSource(key, rfkyoreserve::ReservationClientID{request.clientId}, settings,
                                                             status);
          });
    });
  }
};

template <>
struct tOperationBody<nRequests::BasecardConfigV1_setReferenceClockOutputEnable> {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_setReferenceClockOutputEnable;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      if (!nBasecardConfig::heldClient(interface, request.clientId, status)) return;
      const BasecardConfigV1_PrimitiveId id = request.primitiveId;
      manager.BasecardConfigV1_setReferenceClockOutputEnable(id, rfkyoreserve::ReservationClientID{request.clientId},
                                                             request.enable != 0, status);
    });
  }
};

template <>
struct tOperationBody<nRequests::BasecardConfigV1_checkStatus> {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_checkStatus;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    // A result buffer below one word per primitive is refused before anything is read.
    if (uint64_t(request.resultsSize) < uint64_t(request.count) * 4) {
      status.setCode(nQXAPAL000::kStatusBufferTooSmall, nQXAPAL000::kComponentName, "source/qx9713k/IoctlCollection",
                     __LINE__);
      return;
    }
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<unsigned int>(descriptor, request.primitiveIds, request.count, status,
                                    [&](const unsigned int* ids, uint32_t count) {
                                      tCallerArray<int> results(count, status);
                                      if (status.isFatal()) return;
                                      manager.ConfigV1_checkStatus(1, 0, ids, count, results.get(), status);
                                      results.writeTo(descriptor, request.results, request.resultsSize, status);
                                    });
    });
  }
};

template <>
struct tOperationBody<nRequests::BasecardConfigV1_getTimeSettled> {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_getTimeSettled;
  // A primitive that does not set the time leaves the caller's.
  static void prepare(const Op::Request& request, Op::Response& response) {
    response.timeSettled = request.timeSettled;
  }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      const unsigned int key = request.primitiveId;
      unsigned int time = response.timeSettled;
      manager.BasecardConfigV1_getTimeSettled(key, time, status);
      response.timeSettled = time;
    });
  }
};

template <>
struct tOperationBody<nRequests::BasecardConfigV1_setGains> {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_setGains;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<ConfigV1ki::GainSetting>(
          descriptor, request.records, request.count, status,
          [&](const ConfigV1ki::GainSetting* settings, uint32_t count) {
            manager.BasecardConfigV1_setGains(settings, count, rfkyoreserve::ReservationClientID{sessionClientId<Interface>(descriptor)},
                                              status);
          });
    });
  }
};

template <>
struct tOperationBody<nRequests::BasecardConfigV1_setAdcFullScale> {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_setAdcFullScale;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<BasecardConfigV1ki::AdcSettings>(
          descriptor, request.record, 1, status, [&](const BasecardConfigV1ki::AdcSettings* settings, uint32_t) {
            manager.BasecardConfigV1_setAdcFullScale(settings, status);
          });
    });
  }
};

template <>
struct tOperationBody<nRequests::BasecardConfigV1_setAdcInputBufferCurrents> {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_setAdcInputBufferCurrents;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<BasecardConfigV1ki::AdcInputBufferCurrentSettings>(
          descriptor, request.record, 1, status,
          [&](const BasecardConfigV1ki::AdcInputBufferCurrentSettings* settings, uint32_t) {
            manager.BasecardConfigV1_setAdcInputBufferCurrents(settings, status);
          });
    });
  }
};

template <>
struct tOperationBody<nRequests::BasecardConfigV1_setSettlingAfterIO> {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_setSettlingAfterIO;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<ConfigV1ki::SettlingSetting>(
          descriptor, request.records, request.count, status,
          [&](const ConfigV1ki::SettlingSetting* settings, uint32_t count) {
            manager.setSettlingAfterIO(settings, count, status);
          });
    });
  }
};

} // namespace nQX9713K000
