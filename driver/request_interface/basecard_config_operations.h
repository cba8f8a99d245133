// The basecard configuration family: messages, reference clock, status checks, settled time, gains,
// the ADC's full scale and input-buffer currents and after-IO settling of the basecard's
// primitives, each one call of the board's primitive manager on records copied from the caller.
#pragma once

#include <stdint.h>

#include <type_traits>

#include "platform/containers/vector.h"
#include "primitive_framework/message_type.h"
#include "primitive_framework/primitive.h"
#include "primitive_framework/settling_timer_handler.h"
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

// The manager a collection hands out.
template <class Interface>
using tManagerOf = std::remove_pointer_t<decltype(static_cast<Interface*>(nullptr)->collection.getPrimitiveManager())>;

// A set stages values that the next message (for the reference clock and its exports, the next
// reserve and commit) writes. What the manager's sets stage is saved once the records are in, before
// the first is staged (keep), and put back when the request is refused (a record array refused
// part-way included) or its answer is lost, so that no later message or reserve, by any client,
// takes up what its caller never learned was staged.
struct tKeepsBasecardStaged {
  struct tNothing {};
  template <class Manager>
  struct tSaved {
    Manager* manager = nullptr;
    typename Manager::StagedBasecard staged{};
  };
  template <class Interface>
  static auto save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    if constexpr (kManagerServed<Interface>) {
      using Manager = tManagerOf<Interface>;
      if constexpr (requires(const Manager& m, typename Manager::StagedBasecard& s) {
                      m.saveStagedBasecard(s, rfkyoreserve::ReservationClientID{0});
                    }) {
        return tSaved<Manager>{};
      } else {
        return tNothing{};
      }
    } else {
      return tNothing{};
    }
  }
  // client: the one whose reference clock deploys the set may change.
  template <class Manager, class Saved>
  static void keep(Manager& manager, Saved& saved, uint32_t client) {
    if constexpr (!std::is_same_v<Saved, tNothing>) {
      saved.manager = &manager;
      manager.saveStagedBasecard(saved.staged, rfkyoreserve::ReservationClientID{client});
    }
  }
  template <class Interface, class Request, class Saved>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Request&, Saved& saved,
                     tOutcome outcome) {
    if constexpr (!std::is_same_v<Saved, tNothing>) {
      if (outcome != tOutcome::kAnswered && saved.manager != nullptr) saved.manager->restageBasecard(saved.staged);
    }
  }
};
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
struct tOperationBody<nRequests::BasecardConfigV1_setReferenceClockSource> : nBasecardConfig::tKeepsBasecardStaged {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_setReferenceClockSource;
  template <class Interface, class Saved>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status, Saved& saved) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<BasecardConfigV1ki::ReferenceClockSourceSettings>(
          descriptor, request.settings, 1, status,
          [&](const BasecardConfigV1ki::ReferenceClockSourceSettings* settings, uint32_t) {
            if (!nBasecardConfig::heldClient(interface, request.clientId, status)) return;
            keep(manager, saved, request.clientId);
            const unsigned int key = request.primitiveId;
            manager.BasecardConfigV1_setReferenceClockSource(key, rfkyoreserve::ReservationClientID{request.clientId}, settings,
                                                             status);
          });
    });
  }
};

template <>
struct tOperationBody<nRequests::BasecardConfigV1_setReferenceClockOutputEnable>
    : nBasecardConfig::tKeepsBasecardStaged {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_setReferenceClockOutputEnable;
  template <class Interface, class Saved>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status, Saved& saved) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      if (!nBasecardConfig::heldClient(interface, request.clientId, status)) return;
      keep(manager, saved, request.clientId);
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

// A DAC gain is staged for the next message; the IQ input switches' gain control is written at
// once, which no settle takes back.
template <>
struct tOperationBody<nRequests::BasecardConfigV1_setGains> : nBasecardConfig::tKeepsBasecardStaged {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_setGains;
  template <class Interface, class Saved>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status, Saved& saved) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<ConfigV1ki::GainSetting>(
          descriptor, request.records, request.count, status,
          [&](const ConfigV1ki::GainSetting* settings, uint32_t count) {
            keep(manager, saved, sessionClientId<Interface>(descriptor));
            manager.BasecardConfigV1_setGains(settings, count, rfkyoreserve::ReservationClientID{sessionClientId<Interface>(descriptor)},
                                              status);
          });
    });
  }
};

template <>
struct tOperationBody<nRequests::BasecardConfigV1_setAdcFullScale> : nBasecardConfig::tKeepsBasecardStaged {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_setAdcFullScale;
  template <class Interface, class Saved>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status, Saved& saved) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<BasecardConfigV1ki::AdcSettings>(
          descriptor, request.record, 1, status, [&](const BasecardConfigV1ki::AdcSettings* settings, uint32_t) {
            keep(manager, saved, sessionClientId<Interface>(descriptor));
            manager.BasecardConfigV1_setAdcFullScale(settings, status);
          });
    });
  }
};

template <>
struct tOperationBody<nRequests::BasecardConfigV1_setAdcInputBufferCurrents> : nBasecardConfig::tKeepsBasecardStaged {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_setAdcInputBufferCurrents;
  template <class Interface, class Saved>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status, Saved& saved) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<BasecardConfigV1ki::AdcInputBufferCurrentSettings>(
          descriptor, request.record, 1, status,
          [&](const BasecardConfigV1ki::AdcInputBufferCurrentSettings* settings, uint32_t) {
            keep(manager, saved, sessionClientId<Interface>(descriptor));
            manager.BasecardConfigV1_setAdcInputBufferCurrents(settings, status);
          });
    });
  }
};

// Each record files a fixed pair in the settling service of its component, which the component's
// next settle writes. What each filing replaces is saved once the records are in and put back (in
// reverse order) when the request is refused, part-way included, or its answer is lost. A save that
// cannot allocate refuses the request before it files anything.
template <>
struct tOperationBody<nRequests::BasecardConfigV1_setSettlingAfterIO> {
  static constexpr bool kWired = true;
  using Op = nRequests::BasecardConfigV1_setSettlingAfterIO;
  struct tFiled {
    cbak::SettlingTimerHandler* handler;
    cbak::SettlingTimerHandler::FixedBefore before;
  };
  using Saved = qxhtl::Vector<tFiled>;
  template <class Interface>
  static Saved save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return {};
  }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status, Saved& saved) {
    nBasecardConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<ConfigV1ki::SettlingSetting>(
          descriptor, request.records, request.count, status,
          [&](const ConfigV1ki::SettlingSetting* settings, uint32_t count) {
            if constexpr (requires { manager.afterIOServiceOf(settings[0].uid); }) {
              if (settings != nullptr && count != 0) {
                saved.reserve(count, status);
                if (status.isFatal()) return;
                for (uint32_t index = 0; index < count; ++index) {
                  cbak::SettlingTimerHandler* handler = manager.afterIOServiceOf(settings[index].uid);
                  if (handler == nullptr) continue;
                  saved.push_back({handler, handler->fixedBefore(false, settings[index].uid)}, status);
                }
              }
            }
            manager.setSettlingAfterIO(settings, count, status);
          });
    });
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request&, Saved& saved,
                     tOutcome outcome) {
    if (outcome == tOutcome::kAnswered) return;
    for (size_t index = saved.size(); index > 0; --index) {
      saved[index - 1].handler->putBackFixed(false, saved[index - 1].before);
    }
  }
};

} // namespace nQX9713K000
