// Every register map of the board that the driver reaches over the PCI BAR, with the accessors they
// are bound to. The module tree is the reference copy on the register accessor the collection was
// built with: every other map takes its base from it, and nothing else touches it. The working
// maps (the six endpoints, the ADC maps and the IQ daughter cards' CPLD trees) go through the
// read-request accessor of their endpoint, in six groups (private, core baseband, receive and
// transmit baseband, receive and transmit daughter card); the instrument FPGA's instruction-FIFO
// register accessor takes all six groups over once the FPGA provides one, and gives them back
// before it goes. The extended private map and the routing registers stay on the register accessor
// the collection was built with. Bases are bus addresses of the register window.
//
// Given the device's registry of maps by name, the collection enters the working maps there under
// their own names (the six endpoints, the ADC map, the four IQ card trees, the extended private map
// and the routing registers) when it is built, and removes them before it goes. The windowed ADC
// map (right only inside the ADC window protocol) and the module tree stay out.
//
// Built, switched and destroyed by the device's start, stop and reprogramming sequences, which
// serialise them; requests that reach the maps hold the device's ioctl mutex. The BAR accessor and
// the register accessor belong to the device's accessor hub and outlive the collection.
#pragma once

#include <stdint.h>

#include "register_access/read_request/io_accessor_read_request.h"
#include "register_access/registry.h"
#include "regmaps/Ad9695Rev2RegMap.h"
#include "regmaps/Ad9695WindowedRegMap.h"
#include "regmaps/CoreBasebandEndpoint.h"
#include "regmaps/ExtendedPrivateRegMap.h"
#include "regmaps/IqCal0CpldRegMap.h"
#include "regmaps/IqCalExt0CpldRegMap.h"
#include "regmaps/IqIn0CpldRegMap.h"
#include "regmaps/IqOut0CpldRegMap.h"
#include "regmaps/ModuleRegMap.h"
#include "regmaps/PrivateEndpoint.h"
#include "regmaps/RegPortInterfaceRegMap.h"
#include "regmaps/RoutingRegs.h"
#include "regmaps/RxBasebandEndpoint.h"
#include "regmaps/RxDcEndpoint.h"
#include "regmaps/TxBasebandEndpoint.h"
#include "regmaps/TxDcEndpoint.h"

namespace nQX9713K000 {

class RegisterMapCollection {
public:
  using tReadRequestAccessor = tIoAccessorMappedWithReadRequest<nRegPortInterfaceRegMap::tRegPortInterfaceRegMap>;

  // The accessor groups, in the order of their read-request accessors.
  enum tGroup : uint32_t {
    kGroupPrivate,
    kGroupCoreBaseband,
    kGroupRxBaseband,
    kGroupTxBaseband,
    kGroupRxDc,
    kGroupTxDc,
    kGroupCount,
  };

  // Where the module tree lies, and where each endpoint's read-request interface lies in it.
  static constexpr uint32_t kModuleBase = 0x10000;
  static constexpr uint32_t kExtendedPrivateBase = 0x0;
  static constexpr uint32_t kReadRequestInterface = 0x3FC0;
  // The second window of each daughter-card endpoint (the calibration cards).
  static constexpr uint32_t kDaughterCardWindow1 = 0x2000;
  // The FPGA's ADC register window: the windowed ADC map lies this far below the receive-baseband
  // endpoint.
  static constexpr uint32_t kAdcWindowSize = 0x2000;
  // The product's PCI subsystem identity; bit 2 does not tell the variants apart.
  static constexpr uint32_t kProductSubsystemId = 0x7713;
  static constexpr uint32_t kVariantIgnoredBits = 0x4;

  // Builds every member in the order of the members, then enters the working maps in registry
  // (when given); a failed entry (-52000) leaves none of this collection's entries behind.
  RegisterMapCollection(qxvyr::kernel::IIoAccessor* barAccessor, qxvyr::kernel::IIoAccessor* registerAccessor,
                        uint32_t subsystemId, nQXAPALS100::tStatus& status, armki::ARMDispatcher* registry = nullptr);
  // Removes this collection's entries from the registry first.
  ~RegisterMapCollection();
  RegisterMapCollection(const RegisterMapCollection&) = delete;
  RegisterMapCollection& operator=(const RegisterMapCollection&) = delete;

  // Recomputes addresses and clears shadows of the extended private map, the routing registers and
  // the working endpoints; nothing when the status holds an error.
  void reinitializeRegisterMaps(nQXAPALS100::tStatus& status);
  // Every group back on its own read-request accessor.
  void restoreReadRequestAccessors();
  // Every group on accessor, or back on the read-request accessors when accessor is the one the
  // collection was built with.
  void setRegisterAccessor(qxvyr::kernel::IIoAccessor* accessor, nQXAPALS100::tStatus& status);

  nExtendedPrivateRegMap::tExtendedPrivateRegMap* getExtendedPrivateRegMap() { return &extendedPrivate_; }
  nRoutingRegs::tRoutingRegs* getRoutingRegs() { return &routingRegs_; }
  nPrivateEndpoint::tPrivateEndpoint* getPrivateEndpoint() { return &privateEndpoint_; }
  nCoreBasebandEndpoint::tCoreBasebandEndpoint* getCoreBasebandEndpoint() { return &coreBasebandEndpoint_; }
  nRxBasebandEndpoint::tRxBasebandEndpoint* getRxBasebandEndpoint() { return &rxBasebandEndpoint_; }
  nTxBasebandEndpoint::tTxBasebandEndpoint* getTxBasebandEndpoint() { return &txBasebandEndpoint_; }
  nRxDcEndpoint::tRxDcEndpoint* getRxDcEndpoint() { return &rxDcEndpoint_; }
  nTxDcEndpoint::tTxDcEndpoint* getTxDcEndpoint() { return &txDcEndpoint_; }
  nAd9695Rev2RegMap::tAd9695Rev2RegMap* getAd9695Rev2RegMap() { return &adc_; }
  nAd9695WindowedRegMap::tAd9695WindowedRegMap* getAd9695WindowedRegMap() { return &windowedAdc_; }
  uint32_t getAdcWindowSize() const { return kAdcWindowSize; }
  nIqOut0CpldRegMap::tIqOut0CpldRegMap* getIqOut0CpldRegMap() { return &iqOut_; }
  nIqIn0CpldRegMap::tIqIn0CpldRegMap* getIqIn0CpldRegMap() { return &iqIn_; }
  // Null on a board variant without the calibration cards.
  nIqCal0CpldRegMap::tIqCal0CpldRegMap* getIqCal0CpldRegMap() { return hasCalibrationCards() ? &iqCal_ : nullptr; }
  nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap* getIqCalExt0CpldRegMap() {
    return hasCalibrationCards() ? &iqCalExt_ : nullptr;
  }

  // The board variant with the calibration cards: the subsystem identity, bit 2 aside, is the
  // product's.
  bool hasCalibrationCards() const { return (subsystemId_ & ~kVariantIgnoredBits) == kProductSubsystemId; }

  // For tests and diagnostics.
  tReadRequestAccessor& getReadRequestAccessor(tGroup group) { return *readRequest_[group]; }
  qxvyr::kernel::IIoAccessor* getConstructionAccessor() const { return registerAccessor_; }
  uint32_t getSubsystemId() const { return subsystemId_; }
  const nModuleRegMap::tModuleRegMap& getModuleTree() const { return moduleTree_; }

private:
  // Binds every map of a group, nested members included.
  void bindGroup(tGroup group, qxvyr::kernel::IIoAccessor* accessor);
  // The maps entered in the registry, with their names; how many there are.
  static constexpr uint32_t kMaxRegistered = 13;
  struct tNamedMap {
    const char* name;
    arm::tRegMap* map;
  };
  uint32_t namedMaps(tNamedMap* maps);
  void unregisterMaps();

  uint32_t subsystemId_;
  qxvyr::kernel::IIoAccessor* registerAccessor_;
  nModuleRegMap::tModuleRegMap moduleTree_;
  tReadRequestAccessor privateReadRequest_;
  tReadRequestAccessor coreBasebandReadRequest_;
  tReadRequestAccessor rxBasebandReadRequest_;
  tReadRequestAccessor txBasebandReadRequest_;
  tReadRequestAccessor rxDcReadRequest_;
  tReadRequestAccessor txDcReadRequest_;
  tReadRequestAccessor* const readRequest_[kGroupCount];
  nAd9695Rev2RegMap::tAd9695Rev2RegMap adc_;
  nAd9695WindowedRegMap::tAd9695WindowedRegMap windowedAdc_;
  nIqOut0CpldRegMap::tIqOut0CpldRegMap iqOut_;
  nIqIn0CpldRegMap::tIqIn0CpldRegMap iqIn_;
  nIqCal0CpldRegMap::tIqCal0CpldRegMap iqCal_;
  nIqCalExt0CpldRegMap::tIqCalExt0CpldRegMap iqCalExt_;
  nExtendedPrivateRegMap::tExtendedPrivateRegMap extendedPrivate_;
  nRoutingRegs::tRoutingRegs routingRegs_;
  nPrivateEndpoint::tPrivateEndpoint privateEndpoint_;
  nCoreBasebandEndpoint::tCoreBasebandEndpoint coreBasebandEndpoint_;
  nRxBasebandEndpoint::tRxBasebandEndpoint rxBasebandEndpoint_;
  nTxBasebandEndpoint::tTxBasebandEndpoint txBasebandEndpoint_;
  nRxDcEndpoint::tRxDcEndpoint rxDcEndpoint_;
  nTxDcEndpoint::tTxDcEndpoint txDcEndpoint_;
  armki::ARMDispatcher* registry_;
  uint32_t registered_; // entries made, in namedMaps order
};

} // namespace nQX9713K000
