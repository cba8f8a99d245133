// The platform family's board queries: serial number and prefix, module revision, part number,
// firmware revision, the initialisation statuses and the self test, each handed to the interface's
// ioctl collection. A device whose collection does not answer these queries (a stand-in) refuses
// them as not provided.
#pragma once

#include "request_interface/operations.h"
#include "request_interface/request_frame.h"

namespace nQX9713K000 {

namespace nPlatformOperations {

template <class Collection>
concept tBoardQueries = requires(Collection& collection, nQXAPAL000::tStatus& status, uint32_t& word) {
  collection.getSerialNumber(nullptr);
  collection.getModuleRev(0u, status);
  collection.getFirmwareRev(0u, nullptr, word, word);
  collection.selfTest(status);
};

template <class Interface>
constexpr bool kServed = tBoardQueries<decltype(Interface::collection)>;

inline void refuse(nQXAPAL000::tStatus& status) {
  status.setCode(nQXAPAL000::kStatusNotSupported, nQXAPAL000::kComponentName, "source/qx9713k/IoctlCollection",
                 __LINE__);
}

} // namespace nPlatformOperations

template <>
struct tOperationBody<nRequests::rfplat_getSerialNumber> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_getSerialNumber;
  // All ones until the device has read it.
  static void prepare(const Op::Request&, Op::Response& response) { response.serialNumber = ~0ull; }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::kServed<Interface>) {
      response.serialNumber = interface.collection.getSerialNumber(&request.selector);
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_getSerialNumberPrefix> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_getSerialNumberPrefix;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::kServed<Interface>) {
      response.prefix = reinterpret_cast<uintptr_t>(interface.collection.getSerialNumberPrefix(&request.selector,
                                                                                                nullptr));
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_getModuleRev> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_getModuleRev;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::kServed<Interface>) {
      response.revision = interface.collection.getModuleRev(request.selector, status);
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_getModulePartNumber> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_getModulePartNumber;
  // All ones whenever the word is not served.
  static void prepare(const Op::Request&, Op::Response& response) { response.partNumber = 0xFFFFFFFFu; }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::kServed<Interface>) {
      response.partNumber = interface.collection.getModulePartNumber(request.wordSet, request.index, status);
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_getFirmwareRev> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_getFirmwareRev;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::kServed<Interface>) {
      interface.collection.getFirmwareRev(request.selectorWord, &request.selector, response.revision,
                                          response.secondaryRevision);
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_checkInitializationStatus> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_checkInitializationStatus;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::kServed<Interface>) {
      interface.collection.checkInitializationStatus(request.selector, status);
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_selfTest> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_selfTest;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request&, Op::Response&,
                  nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::kServed<Interface>) {
      interface.collection.selfTest(status);
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

} // namespace nQX9713K000
