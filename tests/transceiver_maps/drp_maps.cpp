/*
 * Lists the DRP maps that the shared tests loop over; each source path must match exactly the file
 * name that map's statuses report.
 */
#include "drp_maps.h"

#include "regmaps/JesdMgtDrpRegMap.h"
#include "regmaps/PcieMgtDrpRegMap.h"

namespace qxtest {

const std::vector<DrpMap>& drpMaps() {
  // Built once, on the first call; later calls return the same vector.
  static const std::vector<DrpMap> maps = {
      {"JesdMgtDrpRegMap", mapKind<nJesdMgtDrpRegMap::tJesdMgtDrpRegMap>(),
       "deps/kyoCommonInfraRegmap/includes/GroupBRegMapsRevBC/armgen/JesdMgtDrpRegMap"},
      {"PcieMgtDrpRegMap", mapKind<nPcieMgtDrpRegMap::tPcieMgtDrpRegMap>(),
       "deps/kyoCommonInfraRegmap/includes/GroupBRegMapsRevBC/armgen/PcieMgtDrpRegMap"},
  };
  return maps;
}

} // namespace qxtest
