/*
 * Sets up the board's register maps and decides which accessor each one goes through. Each
 * endpoint has a read-request accessor, built from the BAR accessor and the register accessor, and
 * the endpoint maps start out on these. setRegisterAccessor moves the endpoint maps to another
 * accessor group by group, or back to their read-request accessors when it is given the register
 * accessor of construction. The extended private and routing maps belong to no group and stay on
 * the register accessor throughout.
 */
#include "device_core/register_map_collection.h"

namespace nQX9713K000 {
namespace {

constexpr uint32_t kWholeWindow = arm::kFullWindowSize;

} // namespace

// readRequest_ holds pointers to this object's own members, so a bytewise copy of the collection
// would still point into the first one. Its order must match tGroup, because
// restoreReadRequestAccessors uses the group number as the index.
RegisterMapCollection::RegisterMapCollection(qxvyr::kernel::IIoAccessor* barAccessor,
                                             qxvyr::kernel::IIoAccessor* registerAccessor, uint32_t subsystemId,
                                             nQXAPALS100::tStatus&)
    : subsystemId_(subsystemId), registerAccessor_(registerAccessor),
      privateReadRequest_(barAccessor, registerAccessor, kPrivateEndpointBase + kReadRequestInterface),
      coreBasebandReadRequest_(barAccessor, registerAccessor, kCoreBasebandEndpointBase + kReadRequestInterface),
      rxBasebandReadRequest_(barAccessor, registerAccessor, kRxBasebandEndpointBase + kReadRequestInterface),
      txBasebandReadRequest_(barAccessor, registerAccessor, kTxBasebandEndpointBase + kReadRequestInterface),
      rxDcReadRequest_(barAccessor, registerAccessor, kRxDcEndpointBase + kReadRequestInterface),
      txDcReadRequest_(barAccessor, registerAccessor, kTxDcEndpointBase + kReadRequestInterface),
      readRequest_{&privateReadRequest_, &coreBasebandReadRequest_, &rxBasebandReadRequest_,
                   &txBasebandReadRequest_, &rxDcReadRequest_,       &txDcReadRequest_},
      adc_(&rxBasebandReadRequest_, kRxBasebandEndpointBase, 0, kWholeWindow),
      windowedAdc_(&rxBasebandReadRequest_, kRxBasebandEndpointBase - kAdcWindowSize, 0, kWholeWindow),
      iqOut_(&txDcReadRequest_, kTxDcEndpointBase, 0, kWholeWindow),
      iqIn_(&rxDcReadRequest_, kRxDcEndpointBase, 0, kWholeWindow),
      iqCal_(&txDcReadRequest_, kTxDcEndpointBase + kDaughterCardWindow1, 0, kWholeWindow),
      iqCalExt_(&rxDcReadRequest_, kRxDcEndpointBase + kDaughterCardWindow1, 0, kWholeWindow),
      extendedPrivate_(registerAccessor, kExtendedPrivateBase, 0, kWholeWindow),
      routingRegs_(registerAccessor, kRoutingRegsBase, 0, kWholeWindow),
      rxBasebandEndpoint_(&rxBasebandReadRequest_, kRxBasebandEndpointBase, 0, kWholeWindow),
      txBasebandEndpoint_(&txBasebandReadRequest_, kTxBasebandEndpointBase, 0, kWholeWindow) {}

void RegisterMapCollection::reinitializeRegisterMaps(nQXAPALS100::tStatus& status) {
  if (status.isFatal()) return;
  extendedPrivate_.reinitialize();
  routingRegs_.reinitialize();
  rxBasebandEndpoint_.reinitialize();
  txBasebandEndpoint_.reinitialize();
}

// The ADC maps move together with the receive baseband endpoint they lie on, and each IQ map with
// the calibration map that shares its endpoint. A group without a case has no map here to move, so
// the loops below may pass it.
void RegisterMapCollection::bindGroup(tGroup group, qxvyr::kernel::IIoAccessor* accessor) {
  switch (group) {
  case kGroupRxBaseband:
    rxBasebandEndpoint_.setAccessor(accessor);
    adc_.setAccessor(accessor);
    windowedAdc_.setAccessor(accessor);
    break;
  case kGroupTxBaseband:
    txBasebandEndpoint_.setAccessor(accessor);
    break;
  case kGroupRxDc:
    iqIn_.setAccessor(accessor);
    iqCalExt_.setAccessor(accessor);
    break;
  case kGroupTxDc:
    iqOut_.setAccessor(accessor);
    iqCal_.setAccessor(accessor);
    break;
  default:
    break;
  }
}

void RegisterMapCollection::restoreReadRequestAccessors() {
  for (uint32_t group = 0; group < kGroupCount; ++group) {
    bindGroup(static_cast<tGroup>(group), readRequest_[group]);
  }
}

void RegisterMapCollection::setRegisterAccessor(qxvyr::kernel::IIoAccessor* accessor, nQXAPALS100::tStatus&) {
  // registerAccessor_ keeps its value from construction, so passing that accessor again undoes an
  // earlier switch, however many came between.
  if (accessor == registerAccessor_) {
    restoreReadRequestAccessors();
    return;
  }
  for (uint32_t group = 0; group < kGroupCount; ++group) bindGroup(static_cast<tGroup>(group), accessor);
}

} // namespace nQX9713K000
