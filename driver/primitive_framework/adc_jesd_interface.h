// What the JESD204 link bring-up asks of the ADC: arm its SYSREF capture before the SYSREF event
// and disarm it after. Both take the status first and do nothing once it holds an error.
#pragma once

#include "platform/status/status.h"

namespace cbak {

class iAdcJesdInterface {
public:
  virtual ~iAdcJesdInterface() = default;
  virtual void armSysrefCapture(nQXAPALS100::tStatus& status, bool force) = 0;
  virtual void disarmSysrefCapture(nQXAPALS100::tStatus& status, bool force) = 0;
};

} // namespace cbak
