/*
 * Sets the window in the register's shadow, flushes it, and ties the move back to 0 to the end of
 * a scope.
 */
#include "adc_maps/adc_window.h"

namespace nAdcWindow {

void moveWindow(tRxBasebandRegMap& rxBaseband, uint32_t window, tStatus& status) {
  // The flush sends the shadow, so the new window goes in first.
  rxBaseband.adcWindowControl.setWindow(window, status);
  rxBaseband.adcWindowControl.flush(status, false);
}

tAdcWindowScope::tAdcWindowScope(tRxBasebandRegMap& rxBaseband, tStatus& status, uint32_t window)
    : rxBaseband_(rxBaseband), status_(status) {
  moveWindow(rxBaseband_, window, status_);
}

tAdcWindowScope::~tAdcWindowScope() {
  tStatus fresh;
  moveWindow(rxBaseband_, kMainWindow, fresh);
  status_.merge(fresh);
}

} // namespace nAdcWindow
