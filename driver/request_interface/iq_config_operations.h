// The IQ configuration families: messages, switch, common-mode, signaling, sample-count and
// calibration-synthesizer settings, component status checks, multimeter samples and the settling
// service of the two engine subsystems (IQConfigV1), and the converters' IQ routing, channel
// configuration and scale-by-two control (iqmanip). Each body unpacks its request, moves arrays
// between caller memory and the kernel and makes one call of the board's primitive manager; the
// record types are the ones the manager's operations take.
#pragma once

#include <stdint.h>

#include <type_traits>

#include "platform/containers/vector.h"
#include "platform/numeric/fixed_point.h"
#include "platform/time/timeout.h"
#include "primitive_framework/message_type.h"
#include "primitive_framework/primitive.h"
#include "primitive_framework/settling_timer_handler.h"
#include "request_interface/caller_arrays.h"
#include "request_interface/manager_access.h"
#include "request_interface/operations.h"
#include "request_interface/request_frame.h"

namespace nQX9713K000 {

namespace nIqConfig {

inline constexpr char kFile[] = "source/qx9713k/IoctlCollection";

template <uint32_t I, class... A>
struct tNth;
template <class First, class... Rest>
struct tNth<0, First, Rest...> {
  using type = First;
};
template <uint32_t I, class First, class... Rest>
struct tNth<I, First, Rest...> {
  using type = typename tNth<I - 1, Rest...>::type;
};

template <uint32_t I, class F>
struct tArgument;
template <uint32_t I, class C, class R, class... A>
struct tArgument<I, R (C::*)(A...)> {
  using type = typename tNth<I, A...>::type;
};

// The record type an operation of the manager takes as a pointer at argument I.
template <uint32_t I, auto Member>
using tRecordOf = std::remove_cv_t<std::remove_pointer_t<typename tArgument<I, decltype(Member)>::type>>;

inline ConfigV1ki::ComponentUID componentOf(const nRequests::ComponentUID& uid) {
  return ConfigV1ki::ComponentUID{uid.kind, uid.index, uid.subIndex};
}

// Every body: the manager when the collection has one, else -52010.
template <class Interface, class Serve>
void withManager(Interface& interface, nQXAPAL000::tStatus& status, Serve&& serve) {
  if constexpr (kManagerServed<Interface>) {
    if (auto* manager = primitiveManager(interface, status)) serve(*manager);
  } else {
    nManagerAccess::refuseMissing(status, __LINE__);
  }
}

// The manager a collection hands out.
template <class Interface>
using tManagerOf = std::remove_pointer_t<decltype(static_cast<Interface*>(nullptr)->collection.getPrimitiveManager())>;

// A set stages values in the IQ primitives for the next message. What they staged is saved before it
// runs and put back when the request is refused (a record array refused part-way included) or its
// answer is lost, so that no later message, by any client, writes what its caller never learned was
// staged.
struct tKeepsIqStaged {
  struct tNothing {};
  template <class Manager>
  struct tSaved {
    Manager* manager = nullptr;
    typename Manager::StagedIq staged{};
  };
  template <class Interface>
  static auto save(Interface& interface, const nQXAPAL000::tEventDescriptor&) {
    if constexpr (kManagerServed<Interface>) {
      using Manager = tManagerOf<Interface>;
      if constexpr (requires(Manager& m, typename Manager::StagedIq& s) { m.saveStagedIq(s); }) {
        tSaved<Manager> saved;
        saved.manager = interface.collection.getPrimitiveManager();
        if (saved.manager != nullptr) saved.manager->saveStagedIq(saved.staged);
        return saved;
      } else {
        return tNothing{};
      }
    } else {
      return tNothing{};
    }
  }
  template <class Interface, class Request, class Saved>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Request&, Saved& saved,
                     tOutcome outcome) {
    if constexpr (!std::is_same_v<Saved, tNothing>) {
      if (outcome != tOutcome::kAnswered && saved.manager != nullptr) saved.manager->restageIq(saved.staged);
    }
  }
};

// The array operations that hand the manager (records, count, status).
template <class Op, class Member>
struct tSettingsArray : tKeepsIqStaged {
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor,
                  const typename Op::Request& request, typename Op::Response&, nQXAPAL000::tStatus& status) {
    withManager(interface, status, [&](auto& manager) {
      using Manager = std::remove_reference_t<decltype(manager)>;
      using Record = tRecordOf<0, Member::template of<Manager>()>;
      withCallerArray<Record>(descriptor, request.settings, request.count, status,
                              [&](const Record* records, uint32_t count) {
                                (manager.*(Member::template of<Manager>()))(records, count, status);
                              });
    });
  }
};

// The settling-table operations that hand the manager (instance, records, count, status). Each
// record files a fixed pair that the next settle of its component writes: what each filing replaces
// is saved once the records are in, and put back (in reverse order) when the request is refused,
// part-way included, or its answer is lost. A save that cannot allocate refuses the request before
// it files anything.
template <class Op, class Member, bool kAfterLock>
struct tSettlingArray {
  static constexpr bool kWired = true;
  struct Saved {
    cbak::SettlingTimerHandler* handler = nullptr;
    qxhtl::Vector<cbak::SettlingTimerHandler::FixedBefore> before;
  };
  template <class Interface>
  static Saved save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return {};
  }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor,
                  const typename Op::Request& request, typename Op::Response&, nQXAPAL000::tStatus& status,
                  Saved& saved) {
    withManager(interface, status, [&](auto& manager) {
      using Manager = std::remove_reference_t<decltype(manager)>;
      withCallerArray<ConfigV1ki::SettlingSetting>(
          descriptor, request.settings, request.count, status,
          [&](const ConfigV1ki::SettlingSetting* records, uint32_t count) {
            if constexpr (requires { manager.settlingService(request.subsystem); }) {
              cbak::SettlingTimerHandler* handler = manager.settlingService(request.subsystem);
              if (handler != nullptr && records != nullptr && count != 0) {
                saved.before.reserve(count, status);
                if (status.isFatal()) return;
                for (uint32_t index = 0; index < count; ++index) {
                  saved.before.push_back(handler->fixedBefore(kAfterLock, records[index].uid), status);
                }
                saved.handler = handler;
              }
            }
            (manager.*(Member::template of<Manager>()))(request.subsystem, records, count, status);
          });
    });
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const typename Op::Request&, Saved& saved,
                     tOutcome outcome) {
    if (outcome == tOutcome::kAnswered || saved.handler == nullptr) return;
    for (size_t index = saved.before.size(); index > 0; --index) {
      saved.handler->putBackFixed(kAfterLock, saved.before[index - 1]);
    }
  }
};

} // namespace nIqConfig

namespace nIqConfig {
// The manager operations by name, resolved on the manager's own type.
#define QX_IQ_MEMBER(tag, name)                  \
  struct tag {                                   \
    template <class M>                           \
    static constexpr auto of() {                 \
      return &M::name;                           \
    }                                            \
  }
QX_IQ_MEMBER(tSwitches, setSwitches);
QX_IQ_MEMBER(tCommonMode, setCommonMode);
QX_IQ_MEMBER(tNumSamples, setNumSamples);
QX_IQ_MEMBER(tCommonModeIQ, setCommonModeIQ);
QX_IQ_MEMBER(tSettlingAfterIO, IQConfigV1_setSettlingAfterIO);
QX_IQ_MEMBER(tSettlingAfterLock, IQConfigV1_setSettlingAfterLock);
#undef QX_IQ_MEMBER
} // namespace nIqConfig

template <>
struct tOperationBody<nRequests::IQConfigV1_setSwitches>
    : nIqConfig::tSettingsArray<nRequests::IQConfigV1_setSwitches, nIqConfig::tSwitches> {};
template <>
struct tOperationBody<nRequests::IQConfigV1_setCommonMode>
    : nIqConfig::tSettingsArray<nRequests::IQConfigV1_setCommonMode, nIqConfig::tCommonMode> {};
template <>
struct tOperationBody<nRequests::IQConfigV1_setNumSamples>
    : nIqConfig::tSettingsArray<nRequests::IQConfigV1_setNumSamples, nIqConfig::tNumSamples> {};
template <>
struct tOperationBody<nRequests::IQConfigV1_setCommonModeIQ>
    : nIqConfig::tSettingsArray<nRequests::IQConfigV1_setCommonModeIQ, nIqConfig::tCommonModeIQ> {};
template <>
struct tOperationBody<nRequests::IQConfigV1_setSettlingAfterIO>
    : nIqConfig::tSettlingArray<nRequests::IQConfigV1_setSettlingAfterIO, nIqConfig::tSettlingAfterIO, false> {};
template <>
struct tOperationBody<nRequests::IQConfigV1_setSettlingAfterLock>
    : nIqConfig::tSettlingArray<nRequests::IQConfigV1_setSettlingAfterLock, nIqConfig::tSettlingAfterLock, true> {};

template <>
struct tOperationBody<nRequests::IQConfigV1_sendMessage> {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_sendMessage;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<unsigned int>(descriptor, request.componentIds, request.count, status,
                                    [&](const unsigned int* ids, uint32_t count) {
                                      const unsigned int n = count;
                                      const ConfigV1_MessageType type = {request.messageType};
                                      manager.IQConfigV1_sendMessage(2, request.subsystem, ids, &n, &type, status);
                                    });
    });
  }
};

// Not provided by this board, at any readiness.
template <>
struct tOperationBody<nRequests::IQConfigV1_setGains> {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_setGains;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request&, Op::Response&,
                  nQXAPAL000::tStatus& status) {
    status.setCode(nQXAPAL000::kStatusNotSupported, nQXAPAL000::kComponentName, nIqConfig::kFile, __LINE__);
  }
};

template <>
struct tOperationBody<nRequests::IQConfigV1_setSignalingMode> : nIqConfig::tKeepsIqStaged {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_setSignalingMode;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      using Manager = std::remove_reference_t<decltype(manager)>;
      using Record = nIqConfig::tRecordOf<0, &Manager::setSignalingMode>;
      static_assert(sizeof(Record) == 5, "one signaling-mode record is 5 bytes");
      withCallerArray<Record>(descriptor, request.setting, 1, status,
                              [&](const Record* record, uint32_t) { manager.setSignalingMode(record, status); });
    });
  }
};

// The setter keeps the header and the entries before one it refuses; the request puts them back, as
// it does when its answer is lost.
template <>
struct tOperationBody<nRequests::IQConfigV1_setSynthConfiguration> : nIqConfig::tKeepsIqStaged {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_setSynthConfiguration;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      using Manager = std::remove_reference_t<decltype(manager)>;
      using Header = nIqConfig::tRecordOf<0, &Manager::IQConfigV1_setSynthConfiguration>;
      using Entry = nIqConfig::tRecordOf<1, &Manager::IQConfigV1_setSynthConfiguration>;
      static_assert(sizeof(Header) == 22 && sizeof(Entry) == 8);
      tCallerArray<Header> header(descriptor, request.header, 1, status);
      tCallerArray<Entry> entries(descriptor, request.entries, request.count, status);
      if (status.isFatal()) return;
      const uint32_t count = entries.count();
      // The manager takes the count by value or by address.
      if constexpr (requires { manager.IQConfigV1_setSynthConfiguration(header.get(), entries.get(), &count, status); }) {
        manager.IQConfigV1_setSynthConfiguration(header.get(), entries.get(), &count, status);
      } else {
        manager.IQConfigV1_setSynthConfiguration(header.get(), entries.get(), count, status);
      }
    });
  }
};

template <>
struct tOperationBody<nRequests::IQConfigV1_isSettled> {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_isSettled;
  // The flag goes to the caller's one byte only; the response carries the status.
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      tCallerArray<uint8_t> settled(1, status);
      if (status.isFatal()) return;
      manager.IQConfigV1_isSettled(request.subsystem, request.timer, settled.get(), status);
      settled.writeTo(descriptor, request.result, 1, status);
    });
  }
};

template <>
struct tOperationBody<nRequests::IQConfigV1_configureSettlingIrq> {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_configureSettlingIrq;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      manager.IQConfigV1_configureSettlingIrq(request.subsystem, request.timer, request.enable, request.interruptValue,
                                              status);
    });
  }
};

template <>
struct tOperationBody<nRequests::IQConfigV1_checkStatus> {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_checkStatus;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    // A result buffer below one word per component is refused before anything is read or written.
    if (uint64_t(request.resultsSize) < uint64_t(request.count) * 4) {
      status.setCode(nQXAPAL000::kStatusBufferTooSmall, nQXAPAL000::kComponentName, nIqConfig::kFile, __LINE__);
      return;
    }
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      withCallerArray<unsigned int>(descriptor, request.componentIds, request.count, status,
                                    [&](const unsigned int* ids, uint32_t count) {
                                      tCallerArray<int> results(count, status);
                                      if (status.isFatal()) return;
                                      manager.ConfigV1_checkStatus(2, request.subsystem, ids, count, results.get(),
                                                                   status);
                                      results.writeTo(descriptor, request.results, request.resultsSize, status);
                                    });
    });
  }
};

// The guard of level 3 is the whole answer.
template <>
struct tOperationBody<nRequests::IQConfigV1_checkInitializationStatus> {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_checkInitializationStatus;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request&, Op::Response&,
                  nQXAPAL000::tStatus&) {}
};

template <>
struct tOperationBody<nRequests::IQConfigV1_getADCSamples> {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_getADCSamples;
  static_assert(sizeof(qxfxptype::Number) == 16);
  // All n samples go back to the caller, default values beyond what the multimeter filled.
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      tCallerArray<qxfxptype::Number> samples(request.count, status);
      if (status.isFatal()) return;
      const ConfigV1ki::ComponentUID uid = nIqConfig::componentOf(request.component);
      manager.getADCSamples(&uid, samples.get(), samples.count(), &response.count, status);
      samples.writeTo(descriptor, request.samples, uint64_t(request.count) * sizeof(qxfxptype::Number), status);
    });
  }
};

template <>
struct tOperationBody<nRequests::IQConfigV1_getADCNumMeasurements> {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_getADCNumMeasurements;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      const ConfigV1ki::ComponentUID uid = nIqConfig::componentOf(request.component);
      manager.IQConfigV1_getADCNumMeasurements(&uid, &response.count, status);
    });
  }
};

template <>
struct tOperationBody<nRequests::IQConfigV1_shouldWaitUntilSettledInKernel> {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_shouldWaitUntilSettledInKernel;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      response.waitInKernel = manager.IQConfigV1_shouldWaitUntilSettledInKernel(request.subsystem, request.timer, status)
                                  ? 1
                                  : 0;
    });
  }
};

template <>
struct tOperationBody<nRequests::IQConfigV1_waitUntilSettled> {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_waitUntilSettled;
  // The driver never sleeps in this wait: inside a compile it becomes the list engine's poll, and
  // outside one the control refuses it. The caller's time-out therefore reaches the poll as it is;
  // the assembler refuses one whose ticks do not fit.
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      manager.IQConfigV1_waitUntilSettled(request.subsystem, request.timer, request.timeout, request.waitOption,
                                          status);
    });
  }
};

// The table a request teaches is the device's: what it replaces is copied aside before it is taught
// and put back when the request is refused or its answer is lost, so that no later settle, by any
// client, looks it up. A copy that cannot allocate refuses the request before it teaches anything.
template <>
struct tOperationBody<nRequests::IQConfigV1_setSettlingAfterIODelta> {
  static constexpr bool kWired = true;
  using Op = nRequests::IQConfigV1_setSettlingAfterIODelta;
  struct Saved {
    cbak::SettlingTimerHandler* handler = nullptr;
    cbak::SettlingTimerHandler::DeltaBefore before;
  };
  template <class Interface>
  static Saved save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return {};
  }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status, Saved& saved) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      tCallerArray<uint32_t> times(descriptor, request.times, request.count, status);
      tCallerArray<uint32_t> deltas(descriptor, request.deltas, request.count, status);
      if (status.isFatal()) return;
      const ConfigV1ki::ComponentUID uid = nIqConfig::componentOf(request.component);
      if constexpr (requires { manager.settlingService(request.subsystem); }) {
        cbak::SettlingTimerHandler* handler = manager.settlingService(request.subsystem);
        if (handler != nullptr && request.timer <= 1) {
          handler->deltaBefore(uid, request.timer, request.decreasing, saved.before, status);
          if (status.isFatal()) return;
          saved.handler = handler;
        }
      }
      manager.IQConfigV1_setSettlingAfterIODelta(request.subsystem, &uid, times.get(), deltas.get(), times.count(),
                                                 request.timer, request.decreasing, request.interpolate, status);
    });
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request&, Saved& saved,
                     tOutcome outcome) {
    if (outcome != tOutcome::kAnswered && saved.handler != nullptr) saved.handler->putBackDelta(saved.before);
  }
};

template <>
struct tOperationBody<nRequests::iqmanip_programIQRouting> {
  static constexpr bool kWired = true;
  using Op = nRequests::iqmanip_programIQRouting;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      manager.programIQRouting(request.subsystem, request.value0, request.value1, status);
    });
  }
};

template <>
struct tOperationBody<nRequests::iqmanip_programIQChannelConfiguration> {
  static constexpr bool kWired = true;
  using Op = nRequests::iqmanip_programIQChannelConfiguration;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      manager.programIQChannelConfiguration(request.subsystem, request.value0, request.value1, status);
    });
  }
};

template <>
struct tOperationBody<nRequests::iqmanip_programScaleDataByTwo> {
  static constexpr bool kWired = true;
  using Op = nRequests::iqmanip_programScaleDataByTwo;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    nIqConfig::withManager(interface, status, [&](auto& manager) {
      manager.programScaleDataByTwo(request.subsystem, request.scaleByTwo != 0, status);
    });
  }
};

} // namespace nQX9713K000
