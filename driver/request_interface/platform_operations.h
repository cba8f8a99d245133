// The platform family: the board queries (serial number and prefix, module revision, part number,
// firmware revision, the initialisation statuses and the self test), temperature and power, the
// flash partitions, the version of an FPGA subsystem and the device reset, each handed to the
// interface's ioctl collection, its partition manager or the device. A device whose collection does
// not answer a group (a stand-in) refuses it as not provided; five operations are not provided by
// this board at all.
#pragma once

#include "fpga_interface/flash/partitions/flash_partition_manager.h"
#include "platform/containers/vector.h"
#include "register_access/ifw/instruction_target.h"
#include "request_interface/caller_arrays.h"
#include "request_interface/operations.h"
#include "request_interface/request_frame.h"

namespace nQX9713K000 {

namespace nPlatformOperations {

// Only these four calls are probed, and none is executed: a requires expression is unevaluated.
// The bodies guarded by kServed also call getSerialNumberPrefix, getModulePartNumber and
// checkInitializationStatus, so a collection that offers the four must offer those three as well,
// or the build stops instead of the request being refused.
template <class Collection>
concept tBoardQueries = requires(Collection& collection, nQXAPAL000::tStatus& status, uint32_t& word) {
  collection.getSerialNumber(nullptr);
  collection.getModuleRev(0u, status);
  collection.getFirmwareRev(0u, nullptr, word, word);
  collection.selfTest(status);
};

// Decided per interface type at compile time. The bodies test it with if constexpr inside a
// template, so the calls in the discarded branch are not instantiated and a collection without
// them still builds.
template <class Interface>
constexpr bool kServed = tBoardQueries<decltype(Interface::collection)>;

// Temperature and power stand or fall together: a collection with only one of the two fails the
// concept, and both operations are then refused.
template <class Collection>
concept tHealthQueries = requires(Collection& collection, nQXAPAL000::tStatus& status, uint32_t& word) {
  collection.getTemperature(0u, 0u, word, word, status);
  collection.getModulePowerConsumption(word, status);
};

// Tells only that the accessor exists for this collection type. Whether a manager is there is
// known at run time, and partitionManager answers that.
template <class Collection>
concept tPartitionQueries = requires(Collection& collection) {
  collection.getFlashPartitionManager();
};

// The two version words are probed as int16_t lvalues. A collection taking them by non-const
// reference to another integer type does not match, and the request is then refused as not
// provided without any build error.
template <class Collection>
concept tVersionQueries = requires(Collection& collection, nQXAPAL000::tStatus& status, int16_t& word,
                                   const qxhtl::Vector<qxifw::PathElement>& path) {
  collection.getSubsystemVersion(path, word, word, status);
};

// Asked of the interface's owner type, not of its collection, because the reset is called on the
// device itself.
template <class Device>
concept tResettable = requires(Device& device, nQXAPAL000::tStatus& status) { device.resetDevice(status); };

// The partition manager, or null with -52010 when the device has none.
template <class Interface>
wqtk::FlashPartitionManager* partitionManager(Interface& interface, nQXAPAL000::tStatus& status) {
  wqtk::FlashPartitionManager* manager = interface.collection.getFlashPartitionManager();
  if (manager == nullptr) {
    // Set here so that callers need only test the pointer: by the time they see null, the status
    // already holds the reason, and they skip the work without a code of their own.
    status.setCode(nQXAPAL000::kStatusNotInitialized, nQXAPAL000::kComponentName, "source/qx9713k/IoctlCollection",
                   __LINE__);
  }
  return manager;
}

// The platform operations this board does not provide: -52002, inputs not read.
template <class Op>
struct tNotProvided {
  // Counts as wired although it does nothing, which changes how the refusal travels. runRequest
  // goes through the whole frame, and the -52002 reaches the caller in the status field of a
  // zeroed response. With false here, refuseUnwired would put the code in the call status and
  // report 0 bytes.
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor&, const typename Op::Request&,
                  typename Op::Response&, nQXAPAL000::tStatus& status) {
    status.setCode(nQXAPAL000::kStatusNotSupported, nQXAPAL000::kComponentName, "source/qx9713k/tDeviceRfVyr",
                   __LINE__);
  }
};

// The shared answer of the bodies whose collection or device lacks the calls. It touches the
// status alone, so the response keeps what the zeroing and prepare left in it: a refused
// rfplat_getModulePartNumber still answers 0xFFFFFFFF, a refused rfplat_getModuleRev answers 0.
inline void refuse(nQXAPAL000::tStatus& status) {
  status.setCode(nQXAPAL000::kStatusNotSupported, nQXAPAL000::kComponentName, "source/qx9713k/IoctlCollection",
                 __LINE__);
}

} // namespace nPlatformOperations

// Each specialisation inherits kWired and run unchanged. It has to be declared before anything
// uses tOperationBody for that operation, since the primary template would otherwise be taken,
// with kWired false.
template <>
struct tOperationBody<nRequests::rfplat_programSubsystemId_developmentUseOnly>
    : nPlatformOperations::tNotProvided<nRequests::rfplat_programSubsystemId_developmentUseOnly> {};
template <>
struct tOperationBody<nRequests::rfplat_programFirmwareRevisions>
    : nPlatformOperations::tNotProvided<nRequests::rfplat_programFirmwareRevisions> {};
template <>
struct tOperationBody<nRequests::rfplat_reserveDeviceForFirmwareUpdate>
    : nPlatformOperations::tNotProvided<nRequests::rfplat_reserveDeviceForFirmwareUpdate> {};
template <>
struct tOperationBody<nRequests::rfplat_unreserveDeviceAfterFirmwareUpdate>
    : nPlatformOperations::tNotProvided<nRequests::rfplat_unreserveDeviceAfterFirmwareUpdate> {};
template <>
struct tOperationBody<nRequests::rfplat_getDriverAttributeU32>
    : nPlatformOperations::tNotProvided<nRequests::rfplat_getDriverAttributeU32> {};

template <>
struct tOperationBody<nRequests::rfplat_getTemperature> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_getTemperature;
  // Runs after the response was zeroed and before the guard is taken, so these values also reach a
  // caller whose request is refused before run.
  static void prepare(const Op::Request&, Op::Response& response) {
    response.result0 = 0;
    // The one value here that differs from the zeroed response: a request that never reaches the
    // collection answers 0 and 1, not 0 and 0.
    response.result1 = 1;
  }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::tHealthQueries<decltype(Interface::collection)>) {
      // Both results are passed by reference and start at 0 and 1 from prepare, so a result the
      // collection does not write goes back with that starting value.
      interface.collection.getTemperature(request.sensorType, request.sensorArgument, response.result0,
                                          response.result1, status);
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_getModulePowerConsumption> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_getModulePowerConsumption;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::tHealthQueries<decltype(Interface::collection)>) {
      // There is no prepare for this operation, so power is 0 in the answer unless the collection
      // writes it.
      interface.collection.getModulePowerConsumption(response.power, status);
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_getFlashDeviceInfo> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_getFlashDeviceInfo;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request&,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::tPartitionQueries<decltype(Interface::collection)>) {
      // With no manager, the status already holds -52010 and the three words stay 0.
      if (wqtk::FlashPartitionManager* manager = nPlatformOperations::partitionManager(interface, status)) {
        // The flash is named by a value-initialised FlashId, not by anything in the request; the
        // other partition operations below do the same.
        manager->getFlashDeviceInfo(response.word0, response.word1, response.word2, rfplatki::FlashId{}, status);
      }
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_readPartitionTable> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_readPartitionTable;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response&, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::tPartitionQueries<decltype(Interface::collection)>) {
      if (wqtk::FlashPartitionManager* manager = nPlatformOperations::partitionManager(interface, status)) {
        // With a unit of 1 the count is the byte size itself. The multiplication in requestBuffer
        // cannot overflow then, so this call leaves the status as it was and needs no check before
        // the buffer is used.
        const nQXAPAL000::tUserBuffer buffer = requestBuffer(descriptor, request.buffer, request.bufferSize, 1, status);
        // The table goes to the caller's buffer from inside the manager, ahead of the response,
        // which the frame copies out after run returns.
        manager->copyPartitionTableToUser(buffer, rfplatki::FlashId{}, status);
      }
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_readPartition> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_readPartition;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::tPartitionQueries<decltype(Interface::collection)>) {
      if (wqtk::FlashPartitionManager* manager = nPlatformOperations::partitionManager(interface, status)) {
        // Address 0 or size 0: a question for the size.
        const uint64_t size = request.buffer == 0 ? 0 : request.bufferSize;
        // Address 0 with a bufferSize of 4096 arrives here as size 0, so the manager sees an empty
        // buffer and never a length without memory behind it.
        const nQXAPAL000::tUserBuffer buffer = requestBuffer(descriptor, request.buffer, size, 1, status);
        // The returned size is stored whatever the status became, and the revision comes back
        // through the reference. An answer with an error can therefore carry a dataSize too.
        response.dataSize =
            manager->copyPartitionToUser(request.partition, buffer, rfplatki::FlashId{}, response.revision, status);
      }
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_writePartition> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_writePartition;
  // The request's revision stays when the write is refused.
  static void prepare(const Op::Request& request, Op::Response& response) { response.revision = request.revision; }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::tPartitionQueries<decltype(Interface::collection)>) {
      if (wqtk::FlashPartitionManager* manager = nPlatformOperations::partitionManager(interface, status)) {
        // Describes the caller's memory without copying it; the manager does the reading.
        // kRequestCopyCap is not applied on this path. Of flags only bit 0 counts: 1 and 3 pass
        // true to the manager, 0 and 2 pass false.
        const nQXAPAL000::tUserBuffer buffer = requestBuffer(descriptor, request.data, request.dataSize, 1, status);
        // Bit 0: load the table first and keep the data in flash.
        manager->writePartitionFromUser(request.partition, buffer, (request.flags & 1u) != 0, rfplatki::FlashId{},
                                        response.revision, status);
      }
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_deletePartition> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_deletePartition;
  // The response was zeroed just before, so without this copy a delete refused early would report
  // revision 0 instead of the one the caller sent.
  static void prepare(const Op::Request& request, Op::Response& response) { response.revision = request.revision; }
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::tPartitionQueries<decltype(Interface::collection)>) {
      if (wqtk::FlashPartitionManager* manager = nPlatformOperations::partitionManager(interface, status)) {
        // response.revision goes in by reference already holding the caller's revision, and what
        // the manager leaves there is what the caller gets back.
        manager->deletePartition(request.partition, rfplatki::FlashId{}, response.revision, status);
      }
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_getPartitionList> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_getPartitionList;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::tPartitionQueries<decltype(Interface::collection)>) {
      if (wqtk::FlashPartitionManager* manager = nPlatformOperations::partitionManager(interface, status)) {
        // As in rfplat_readPartition, address 0 forces the size to 0, whatever bufferSize says.
        const uint64_t size = request.buffer == 0 ? 0 : request.bufferSize;
        const nQXAPAL000::tUserBuffer buffer = requestBuffer(descriptor, request.buffer, size, 1, status);
        // bufferSize was taken in bytes, not in identifiers. The count is the manager's return
        // value and is stored even when the status holds an error.
        response.count = manager->copyPartitionIdsToUser(buffer, rfplatki::FlashId{}, status);
      }
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_getSubSystemVersion> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_getSubSystemVersion;
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::tVersionQueries<decltype(Interface::collection)>) {
      // The path is an array in the caller's memory, described by its address and element count.
      // The work that needs the elements stays inside the lambda, so their pointer is not used
      // after withCallerArray returns.
      withCallerArray<qxifw::PathElement>(
          descriptor, request.path, request.pathCount, status,
          [&](const qxifw::PathElement* elements, uint32_t count) {
            // The collection takes the path as a Vector, so the elements are copied over in order.
            qxhtl::Vector<qxifw::PathElement> path;
            path.reserve(count, status);
            // Stops at the first element that cannot be added, or at once when reserve already
            // failed. A count of 0 leaves the path empty.
            for (uint32_t i = 0; i < count && status.isNotFatal(); ++i) path.push_back(elements[i], status);
            interface.collection.getSubsystemVersion(path, response.version, response.oldestCompatibleVersion,
                                                     status);
          });
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

template <>
struct tOperationBody<nRequests::rfplat_resetDevice> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_resetDevice;
  // On the requesting thread, holding nothing: other requests wait at the device's paused gate.
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request&, Op::Response&,
                  nQXAPAL000::tStatus& status) {
    // Tests the owner type, the same device type that the frame takes interface.device to be.
    if constexpr (nPlatformOperations::tResettable<typename Interface::tOwner>) {
      // The reset reports through the status alone, and the frame stores that code in the response
      // after this returns.
      interface.device->resetDevice(status);
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

// No flash devices and no connected devices are listed; the caller's buffer is not written.
template <class Operation>
struct tEmptyDeviceList {
  // Wired, so the caller gets a full response with a count of 0 rather than -52002.
  static constexpr bool kWired = true;
  using Op = Operation;
  template <class Interface>
  static void run(Interface&, const nQXAPAL000::tEventDescriptor&, const typename Op::Request&,
                  typename Op::Response& response, nQXAPAL000::tStatus&) {
    // The status is left alone: an empty list is a success, not a refusal. The field is already 0
    // from the zeroing, and this line states the answer outright.
    response.count = 0;
  }
};

template <>
struct tOperationBody<nRequests::rfplat_getFlashDevices> : tEmptyDeviceList<nRequests::rfplat_getFlashDevices> {};

template <>
struct tOperationBody<nRequests::rfplat_getConnectedDevices>
    : tEmptyDeviceList<nRequests::rfplat_getConnectedDevices> {};

template <>
struct tOperationBody<nRequests::rfplat_getSerialNumber> {
  static constexpr bool kWired = true;
  using Op = nRequests::rfplat_getSerialNumber;
  // The device's own value (all ones until it has read it); a refused request answers 0.
  template <class Interface>
  static void run(Interface& interface, const nQXAPAL000::tEventDescriptor&, const Op::Request& request,
                  Op::Response& response, nQXAPAL000::tStatus& status) {
    if constexpr (nPlatformOperations::kServed<Interface>) {
      // The call takes no status, so nothing it does can turn the request into a refusal. The
      // selector pointer refers to the frame's own copy of the request, which lives until
      // runRequest returns.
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
      // The returned value is stored even if the call set an error, so the revision means
      // something only together with the status.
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
      // Replaces the all ones from prepare with whatever the collection returns, also when it sets
      // an error. The seeded value covers the paths that do not get here: an error held before the
      // body runs, or a collection without the board queries.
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
      // No status is passed, so a revision the collection does not write simply stays 0 in the
      // answer.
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
      // Nothing but the status carries the result: the code the collection sets is what the frame
      // writes into the response's status field.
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
      // As with the initialisation check, the outcome is the status code alone; no other response
      // field is filled.
      interface.collection.selfTest(status);
    } else {
      nPlatformOperations::refuse(status);
    }
  }
};

} // namespace nQX9713K000
