#include "drp_maps.h"

#include "regmaps/JesdMgtDrpRegMap.h"

namespace qxtest {

const std::vector<DrpMap>& drpMaps() {
  static const std::vector<DrpMap> maps = {
      {"JesdMgtDrpRegMap", mapKind<nJesdMgtDrpRegMap::tJesdMgtDrpRegMap>(),
       "deps/kyoCommonInfraRegmap/includes/GroupBRegMapsRevBC/armgen/JesdMgtDrpRegMap"},
  };
  return maps;
}

} // namespace qxtest
