// The transceiver DRP maps: one shape (512 words of 16 bits, one 32-bit register per DRP address)
// under several names. Tests of the shape run over this table.
#pragma once

#include <vector>

#include "support/regmap_checks.h"

namespace qxtest {

struct DrpMap {
  const char* name;
  MapKind kind;
  const char* source;  // the file the map's status codes name
};

const std::vector<DrpMap>& drpMaps();

} // namespace qxtest
