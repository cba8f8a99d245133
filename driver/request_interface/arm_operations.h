// The register-map family: a session reaches a map of the device's registry by name (with an
// optional "_Ver" version request) and gets, sets, reads, writes, flushes or refreshes one field
// or register under the map's registration lock, or asks for a register's field layout; three
// queries list the registry. Every operation runs under the entry guard at level 2.
//
// A forced flush of a whole map is refused (-52005): it would write every shadow never read, over
// registers whose hardware values nobody saved. getRegisterFormat takes the request's count, when
// nonzero, as the capacity of both caller arrays.
//
// A device whose collection has no registry (a stand-in) refuses them as not provided.
#pragma once

#include "platform/memory/memory.h"
#include "platform/sync/mutex.h"
#include "register_access/places.h"
#include "register_access/registry.h"
#include "register_access/regmap_tables.h"
#include "request_interface/operations.h"
#include "request_interface/request_frame.h"

namespace nQX9713K000 {

namespace nArmOperations {

using tStatus = nQXAPAL000::tStatus;

// A value read through a 32-bit form does not fit.
inline constexpr int64_t kStatusValueTooWide = -240036;
// Element indices are 24 bits.
inline constexpr uint64_t kHighestIndex = 0xFFFFFF;
inline constexpr const char kFile[] = "source/qx9713k/ArmIoctlImpl";

template <class Interface>
concept tServed = requires(Interface& interface) { interface.collection.getARMDispatcher(); };

inline void setCode(tStatus& status, int64_t code, int32_t line) {
  status.setCode(code, nQXAPAL000::kComponentName, kFile, line);
}

// The registry, or null with -52002.
template <class Interface>
armki::ARMDispatcher* registry(Interface& interface, tStatus& status) {
  if constexpr (tServed<Interface>) {
    if (armki::ARMDispatcher* served = interface.collection.getARMDispatcher()) return served;
  }
  setCode(status, nQXAPAL000::kStatusNotSupported, __LINE__);
  return nullptr;
}

// Looks the named map up and calls call(map) under its registration lock.
template <class Interface, class Call>
void onMap(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, uint64_t name, uint64_t length,
           tStatus& status, Call&& call) {
  armki::ARMDispatcher* maps = registry(interface, status);
  if (maps == nullptr) return;
  arm::tRegMap* map = nullptr;
  qxregitools::tLock* lock = nullptr;
  maps->getRegistration(descriptor, reinterpret_cast<void*>(name), length, &map, status, &lock);
  if (status.isFatal() || map == nullptr || lock == nullptr) return;
  nQXAPAL000::tAutoLock<qxregitools::tLock> hold(*lock);
  call(*map, *lock);
}

// An element index of the Ex forms: -52002 above 24 bits, and the map is not touched.
inline bool admitIndex(uint64_t index, tStatus& status) {
  if (index <= kHighestIndex) return true;
  setCode(status, nQXAPAL000::kStatusNotSupported, __LINE__);
  return false;
}

// The 32-bit forms' value: -240036 (and 0) when it does not fit, 0 after any error.
inline uint32_t narrow(uint64_t value, tStatus& status) {
  if (status.isFatal()) return 0;
  if (value > 0xFFFFFFFFull) {
    setCode(status, kStatusValueTooWide, __LINE__);
    return 0;
  }
  return static_cast<uint32_t>(value);
}

// A set changes one register's shadow only. Its record is kept before the set and put back whole
// when the answer is lost, so nothing the client never learned of reaches the card with a later
// flush. In a compile's place the list's checkpoint takes it back instead. The put-back takes the
// map's lock it kept and reads nothing from the caller again: a name copied twice may fail or name
// another map the second time. No map leaves the registry while a request holds the device.
struct tKeptSet {
  qxregitools::tLock* lock = nullptr;
  arm::tKeptRecord record;
};

template <class Interface, class Request>
void keepAndSet(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Request& request,
                unsigned int index, tStatus& status, tKeptSet& kept) {
  onMap(interface, descriptor, request.name, request.nameLength, status,
        [&](arm::tRegMap& map, qxregitools::tLock& lock) {
          arm::places::tBook* const book = arm::places::book();
          if (book == nullptr || book->live() == arm::places::kHardware) {
            kept.lock = &lock;
            kept.record = map.keep(request.field, index);
          }
          map.set(request.field, request.value, status, index);
        });
}

inline void settleSet(tKeptSet& kept, tOutcome outcome) {
  if (outcome != tOutcome::kUnanswered || kept.record.record == nullptr) return;
  nQXAPAL000::tAutoLock<qxregitools::tLock> hold(*kept.lock);
  arm::engine::putBack(kept.record);
}

} // namespace nArmOperations

// The map operations. Each body runs under the guard; Op's request opens with name and nameLength.
#define QX_ARM_BODY(operation)                                                                                  \
  template <>                                                                                                   \
  struct tOperationBody<nRequests::operation> {                                                                 \
    static constexpr bool kWired = true;                                                                        \
    using Op = nRequests::operation;                                                                            \
    template <class Interface>                                                                                  \
    static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor,                       \
                    const Op::Request& request, Op::Response& response, nQXAPAL000::tStatus& status) {          \
      (void)response;                                                                                           \
      nArmOperations::onMap(interface, descriptor, request.name, request.nameLength, status,                    \
                            [&](arm::tRegMap& map, qxregitools::tLock&) {                                       \
                              apply(map, request, response, status);                                            \
                            });                                                                                 \
    }                                                                                                           \
    static void apply(arm::tRegMap& map, const Op::Request& request, Op::Response& response,                    \
                      nQXAPAL000::tStatus& status);                                                             \
  };                                                                                                            \
  inline void tOperationBody<nRequests::operation>::apply(arm::tRegMap& map, const Op::Request& request,        \
                                                          Op::Response& response, nQXAPAL000::tStatus& status)

QX_ARM_BODY(arm_write) {
  (void)response;
  map.write(request.field, request.value, request.force != 0, status, 0);
}

QX_ARM_BODY(arm_read) {
  unsigned long value = 0;
  map.read(request.field, value, status, 0);
  response.value = nArmOperations::narrow(value, status);
}

QX_ARM_BODY(arm_flushRegister) {
  (void)response;
  map.flush(request.field, request.force != 0, status, 0);
}

QX_ARM_BODY(arm_refreshRegister) {
  (void)response;
  map.refresh(request.field, status, 0);
}

template <>
struct tOperationBody<nRequests::arm_set> {
  static constexpr bool kWired = true;
  using Op = nRequests::arm_set;
  template <class Interface>
  static nArmOperations::tKeptSet save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return {};
  }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status, nArmOperations::tKeptSet& kept) {
    nArmOperations::keepAndSet(interface, descriptor, request, 0, status, kept);
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                     nArmOperations::tKeptSet& kept, tOutcome outcome) {
    nArmOperations::settleSet(kept, outcome);
  }
};

QX_ARM_BODY(arm_get) {
  unsigned long value = 0;
  map.get(request.field, value, status, 0);
  response.value = nArmOperations::narrow(value, status);
}

QX_ARM_BODY(arm_writeEx) {
  (void)response;
  if (!nArmOperations::admitIndex(request.index, status)) return;
  map.write(request.field, request.value, request.force != 0, status, static_cast<unsigned int>(request.index));
}

QX_ARM_BODY(arm_readEx) {
  if (!nArmOperations::admitIndex(request.index, status)) return;
  unsigned long value = 0;
  map.read(request.field, value, status, static_cast<unsigned int>(request.index));
  response.value = status.isFatal() ? 0 : value;
}

template <>
struct tOperationBody<nRequests::arm_setEx> {
  static constexpr bool kWired = true;
  using Op = nRequests::arm_setEx;
  template <class Interface>
  static nArmOperations::tKeptSet save(Interface&, const nQXAPAL000::tEventDescriptor&) {
    return {};
  }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status, nArmOperations::tKeptSet& kept) {
    if (!nArmOperations::admitIndex(request.index, status)) return;
    nArmOperations::keepAndSet(interface, descriptor, request, static_cast<unsigned int>(request.index), status, kept);
  }
  template <class Interface>
  static void settle(Interface&, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                     nArmOperations::tKeptSet& kept, tOutcome outcome) {
    nArmOperations::settleSet(kept, outcome);
  }
};

QX_ARM_BODY(arm_getEx) {
  if (!nArmOperations::admitIndex(request.index, status)) return;
  unsigned long value = 0;
  map.get(request.field, value, status, static_cast<unsigned int>(request.index));
  response.value = status.isFatal() ? 0 : value;
}

QX_ARM_BODY(arm_flushRegisterEx) {
  (void)response;
  if (!nArmOperations::admitIndex(request.index, status)) return;
  map.flush(request.field, request.force != 0, status, static_cast<unsigned int>(request.index));
}

QX_ARM_BODY(arm_refreshRegisterEx) {
  (void)response;
  if (!nArmOperations::admitIndex(request.index, status)) return;
  map.refresh(request.field, status, static_cast<unsigned int>(request.index));
}

#undef QX_ARM_BODY

template <>
struct tOperationBody<nRequests::arm_flushRegMap> {
  static constexpr bool kWired = true;
  using Op = nRequests::arm_flushRegMap;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    if (request.force != 0) {
      nArmOperations::setCode(status, nQXAPAL000::kStatusInvalidParameter, __LINE__);
      return;
    }
    nArmOperations::onMap(interface, descriptor, request.name, request.nameLength, status,
                          [&](arm::tRegMap& map, qxregitools::tLock&) { map.flushRegMap(false, status); });
  }
};

template <>
struct tOperationBody<nRequests::arm_getRegisterFormat> {
  static constexpr bool kWired = true;
  using Op = nRequests::arm_getRegisterFormat;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    armki::ARMDispatcher* maps = nArmOperations::registry(interface, status);
    if (maps == nullptr) return;
    // The caller's arrays hold count entries; 0 asks for the most a register has.
    const unsigned long capacity = request.count != 0 ? request.count : qxregitools::kMaxFormatFields;
    unsigned int count = 0;
    maps->getRegisterFormat(descriptor, reinterpret_cast<void*>(request.name), request.nameLength, request.field,
                            count, reinterpret_cast<void*>(request.types), capacity,
                            reinterpret_cast<void*>(request.masks), capacity * sizeof(uint64_t), status);
    // The number of fields also when the arrays were too small for them.
    const bool counted = status.isNotFatal() || status.getCode() == nQXAPAL000::kStatusBufferTooSmall;
    response.count = counted ? count : 0;
  }
};

template <>
struct tOperationBody<nRequests::arm_getNumberOfRegistrations> {
  static constexpr bool kWired = true;
  using Op = nRequests::arm_getNumberOfRegistrations;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if (armki::ARMDispatcher* maps = nArmOperations::registry(interface, status)) {
      response.count = maps->getNumberOfRegistrations();
    }
  }
};

template <>
struct tOperationBody<nRequests::arm_getSizeOfRegistrationList> {
  static constexpr bool kWired = true;
  using Op = nRequests::arm_getSizeOfRegistrationList;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if (armki::ARMDispatcher* maps = nArmOperations::registry(interface, status)) {
      response.size = maps->getSizeOfRegistrationList();
    }
  }
};

// The tab-separated list, its characters only (no terminating zero); the caller sized its buffer
// with getSizeOfRegistrationList.
template <>
struct tOperationBody<nRequests::arm_getRegistrationList> {
  static constexpr bool kWired = true;
  using Op = nRequests::arm_getRegistrationList;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    armki::ARMDispatcher* maps = nArmOperations::registry(interface, status);
    if (maps == nullptr) return;
    const unsigned long size = maps->getSizeOfRegistrationList();
    auto* list = static_cast<char*>(nQXAPAL000::allocateWithStatus(size, status));
    if (list == nullptr) return;
    maps->getRegistrationList(list, size, status);
    const uint64_t characters = size - 1;
    if (status.isNotFatal() && characters != 0) {
      requestBuffer(descriptor, request.list, characters, 1, status).write(0, list, characters, status);
    }
    nQXAPAL000::freeBlock(list);
  }
};

// Every name in a 64-byte slot; the caller sized its buffer with getNumberOfRegistrations.
template <>
struct tOperationBody<nRequests::arm_getRegistrationNames> {
  static constexpr bool kWired = true;
  using Op = nRequests::arm_getRegistrationNames;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    armki::ARMDispatcher* maps = nArmOperations::registry(interface, status);
    if (maps == nullptr) return;
    const unsigned long count = maps->getNumberOfRegistrations();
    if (count == 0) {
      maps->getRegistrationNames(nullptr, 0, status); // no names, no buffer: -240031
      return;
    }
    const uint64_t bytes = count * qxregitools::kNameSlotSize;
    auto* slots = static_cast<char*>(nQXAPAL000::allocateWithStatus(bytes, status));
    if (slots == nullptr) return;
    nQXAPAL000::memSet(slots, 0, bytes);
    maps->getRegistrationNames(slots, bytes, status);
    if (status.isNotFatal()) {
      requestBuffer(descriptor, request.names, count, qxregitools::kNameSlotSize, status).write(0, slots, bytes, status);
    }
    nQXAPAL000::freeBlock(slots);
  }
};

} // namespace nQX9713K000
