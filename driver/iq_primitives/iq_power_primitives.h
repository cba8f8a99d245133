// The IQ output and input cards' supply rails, powered up in a fixed order with fixed waits. Each
// step sets bits in a power register and writes it whether or not it changed; its pulse bits go
// out with that write only. No listener records: the manager calls powerUp directly.
//
// No lock: callers are the device's start, reset and FPGA-load paths, which may sleep.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "primitive_framework/primitive.h"
#include "regmaps/IqIn0PowerRegMap.h"
#include "regmaps/IqOut0PowerRegMap.h"

namespace wqtiqk {

class IqOutPowerPrimitive : public cbak::iPrimitive {
public:
  using tStatus = cbak::tStatus;
  using tMap = nIqOut0PowerRegMap::tIqOut0PowerRegMap;
  static constexpr char kSourceFile[] = "source/qx9713k/primitives/IqPowerPrimitive/IqOutPowerPrimitive";

  IqOutPowerPrimitive(tMap* map, tStatus& status);
  ~IqOutPowerPrimitive() override = default;

  virtual void powerUp(tStatus& status);

private:
  tMap* map_;
};

class IqInPowerPrimitive : public cbak::iPrimitive {
public:
  using tStatus = cbak::tStatus;
  using tMap = nIqIn0PowerRegMap::tIqIn0PowerRegMap;
  static constexpr char kSourceFile[] = "source/qx9713k/primitives/IqPowerPrimitive/IqInPowerPrimitive";

  IqInPowerPrimitive(tMap* map, tStatus& status);
  ~IqInPowerPrimitive() override = default;

  virtual void powerUp(tStatus& status);

private:
  tMap* map_;
};

} // namespace wqtiqk
