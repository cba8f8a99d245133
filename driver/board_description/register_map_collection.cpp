/*
 * Builds the board's register maps on their first accessors, enters them by name in an optional
 * registry and moves them between accessors group by group. Construction relies on member order:
 * the module tree comes first because the endpoint bases are read from it, then the read-request
 * accessors, then the maps that use them. Both ways of switching go through bindGroup, which
 * decides the maps that move together. Registration and removal both take their list from
 * namedMaps, so an index means the same entry in each.
 */
#include "board_description/register_map_collection.h"

namespace nQX9713K000 {
namespace {

constexpr uint32_t kWholeWindow = arm::kFullWindowSize;

// Reads the base from the map's own trailer, so moduleTree_ must be constructed before any member
// whose initializer calls this.
template <class Map>
uint32_t baseOf(const Map& map) {
  return map.regmapTrailer().base;
}

} // namespace

// Members are built in the order the class declares them, whatever the order written here.
// windowedAdc_ starts 0x2000 below the receive-baseband endpoint, so its offset 0x2000 falls on
// the bus address where adc_ has offset 0.
RegisterMapCollection::RegisterMapCollection(qxvyr::kernel::IIoAccessor* barAccessor,
                                             qxvyr::kernel::IIoAccessor* registerAccessor, uint32_t subsystemId,
                                             nQXAPALS100::tStatus& status, armki::ARMDispatcher* registry)
    : subsystemId_(subsystemId), registerAccessor_(registerAccessor),
      moduleTree_(registerAccessor, kModuleBase, 0, kWholeWindow),
      privateReadRequest_(barAccessor, registerAccessor, baseOf(moduleTree_.privateEndpoint) + kReadRequestInterface),
      coreBasebandReadRequest_(barAccessor, registerAccessor,
                               baseOf(moduleTree_.coreBaseband) + kReadRequestInterface),
      rxBasebandReadRequest_(barAccessor, registerAccessor, baseOf(moduleTree_.rxBaseband) + kReadRequestInterface),
      txBasebandReadRequest_(barAccessor, registerAccessor, baseOf(moduleTree_.txBaseband) + kReadRequestInterface),
      rxDcReadRequest_(barAccessor, registerAccessor, baseOf(moduleTree_.rxDc) + kReadRequestInterface),
      txDcReadRequest_(barAccessor, registerAccessor, baseOf(moduleTree_.txDc) + kReadRequestInterface),
      readRequest_{&privateReadRequest_, &coreBasebandReadRequest_, &rxBasebandReadRequest_,
                   &txBasebandReadRequest_, &rxDcReadRequest_,       &txDcReadRequest_},
      adc_(&rxBasebandReadRequest_, baseOf(moduleTree_.rxBaseband), 0, kWholeWindow),
      windowedAdc_(&rxBasebandReadRequest_, baseOf(moduleTree_.rxBaseband) - kAdcWindowSize, 0, kWholeWindow),
      iqOut_(&txDcReadRequest_, baseOf(moduleTree_.txDc), 0, kWholeWindow),
      iqIn_(&rxDcReadRequest_, baseOf(moduleTree_.rxDc), 0, kWholeWindow),
      iqCal_(&txDcReadRequest_, baseOf(moduleTree_.txDc) + kDaughterCardWindow1, 0, kWholeWindow),
      iqCalExt_(&rxDcReadRequest_, baseOf(moduleTree_.rxDc) + kDaughterCardWindow1, 0, kWholeWindow),
      extendedPrivate_(registerAccessor, kExtendedPrivateBase, 0, kWholeWindow),
      routingRegs_(registerAccessor, baseOf(moduleTree_.routing), 0, kWholeWindow),
      privateEndpoint_(&privateReadRequest_, baseOf(moduleTree_.privateEndpoint), 0, kWholeWindow),
      coreBasebandEndpoint_(&coreBasebandReadRequest_, baseOf(moduleTree_.coreBaseband), 0, kWholeWindow),
      rxBasebandEndpoint_(&rxBasebandReadRequest_, baseOf(moduleTree_.rxBaseband), 0, kWholeWindow),
      txBasebandEndpoint_(&txBasebandReadRequest_, baseOf(moduleTree_.txBaseband), 0, kWholeWindow),
      rxDcEndpoint_(&rxDcReadRequest_, baseOf(moduleTree_.rxDc), 0, kWholeWindow),
      txDcEndpoint_(&txDcReadRequest_, baseOf(moduleTree_.txDc), 0, kWholeWindow), registry_(registry),
      registered_(0) {
  // The maps are already built at this point; only registration is skipped, and registered_ stays
  // 0, so there is nothing to remove later.
  if (registry_ == nullptr || status.isFatal()) return;
  tNamedMap maps[kMaxRegistered];
  const uint32_t count = namedMaps(maps);
  // registered_ is itself the loop counter, and the break skips its increment, so a failed entry
  // is not counted: if the fifth add fails, it stays at 4 and unregisterMaps removes entries 3
  // down to 0.
  for (; registered_ < count; ++registered_) {
    registry_->add(maps[registered_].name, *maps[registered_].map, status);
    if (status.isFatal()) break;
  }
  if (status.isFatal()) unregisterMaps();
}

// The body runs before the members are destroyed, so the entries are gone while the maps they
// point to still exist.
RegisterMapCollection::~RegisterMapCollection() { unregisterMaps(); }

// Writes 13 entries, or 11 without the calibration cards, so maps needs room for kMaxRegistered,
// which must grow with any name added here. The order has to be the same on each call because
// removal goes by index.
uint32_t RegisterMapCollection::namedMaps(tNamedMap* maps) {
  uint32_t count = 0;
  const auto name = [&](const char* text, arm::tRegMap* map) {
    if (map != nullptr) maps[count++] = {text, map};
  };
  name("CoreBasebandEndpoint", &coreBasebandEndpoint_);
  name("RxBasebandEndpoint", &rxBasebandEndpoint_);
  name("TxBasebandEndpoint", &txBasebandEndpoint_);
  name("RxDcEndpoint", &rxDcEndpoint_);
  name("TxDcEndpoint", &txDcEndpoint_);
  name("PrivateEndpoint", &privateEndpoint_);
  name("Ad9695Rev2RegMap", &adc_);
  name("IqOut0CpldRegMap", &iqOut_);
  name("IqIn0CpldRegMap", &iqIn_);
  name("IqCal0CpldRegMap", getIqCal0CpldRegMap());
  name("IqCalExt0CpldRegMap", getIqCalExt0CpldRegMap());
  name("ExtendedPrivateRegMap", &extendedPrivate_);
  name("RoutingRegs", &routingRegs_);
  return count;
}

// Each removes its own entries: a collection may be built while another still stands.
void RegisterMapCollection::unregisterMaps() {
  if (registry_ == nullptr) return;
  tNamedMap maps[kMaxRegistered];
  namedMaps(maps);
  // Counts down to 0, so a second call, such as the destructor's after a failed registration,
  // removes nothing.
  while (registered_ != 0) {
    --registered_;
    registry_->removeMap(maps[registered_].name, *maps[registered_].map);
  }
}

void RegisterMapCollection::reinitializeRegisterMaps(nQXAPALS100::tStatus& status) {
  if (status.isFatal()) return;
  extendedPrivate_.reinitialize();
  routingRegs_.reinitialize();
  privateEndpoint_.reinitialize();
  coreBasebandEndpoint_.reinitialize();
  rxBasebandEndpoint_.reinitialize();
  txBasebandEndpoint_.reinitialize();
  rxDcEndpoint_.reinitialize();
  txDcEndpoint_.reinitialize();
}

// Each group holds the maps that the constructor put on the same read-request accessor. A map left
// out here would stay on its old accessor after a switch. The calibration maps are split: iqCal_
// moves with the transmit card, iqCalExt_ with the receive card.
void RegisterMapCollection::bindGroup(tGroup group, qxvyr::kernel::IIoAccessor* accessor) {
  switch (group) {
  case kGroupPrivate:
    privateEndpoint_.setAccessor(accessor);
    break;
  case kGroupCoreBaseband:
    coreBasebandEndpoint_.setAccessor(accessor);
    break;
  case kGroupRxBaseband:
    rxBasebandEndpoint_.setAccessor(accessor);
    adc_.setAccessor(accessor);
    windowedAdc_.setAccessor(accessor);
    break;
  case kGroupTxBaseband:
    txBasebandEndpoint_.setAccessor(accessor);
    break;
  case kGroupRxDc:
    rxDcEndpoint_.setAccessor(accessor);
    iqIn_.setAccessor(accessor);
    iqCalExt_.setAccessor(accessor);
    break;
  case kGroupTxDc:
    txDcEndpoint_.setAccessor(accessor);
    iqOut_.setAccessor(accessor);
    iqCal_.setAccessor(accessor);
    break;
  default:
    break;
  }
}

void RegisterMapCollection::restoreReadRequestAccessors() {
  for (uint32_t group = 0; group < kGroupCount; ++group) {
    // The tGroup value is the index, so the constructor must list readRequest_ in the order of the
    // enum.
    bindGroup(static_cast<tGroup>(group), readRequest_[group]);
  }
}

void RegisterMapCollection::setRegisterAccessor(qxvyr::kernel::IIoAccessor* accessor, nQXAPALS100::tStatus&) {
  // The construction accessor only serves as a signal here: the groups go back to their
  // read-request accessors and are not bound to it directly. registerAccessor_ does not change on
  // a switch, so this works after any number of them.
  if (accessor == registerAccessor_) {
    restoreReadRequestAccessors();
    return;
  }
  for (uint32_t group = 0; group < kGroupCount; ++group) bindGroup(static_cast<tGroup>(group), accessor);
}

} // namespace nQX9713K000
