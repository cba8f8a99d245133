// The ADC window of the receive-baseband endpoint: the 0x2000 bytes at the endpoint's base show the
// AD9695's register space from byte offset W on, W being the window field of the ADC interface's
// tAdcWindowControl (bus word base + x is chip register (W + x) / 4). Ad9695Rev2RegMap is right while
// W is 0, Ad9695WindowedRegMap while W is 0x2000; a chip register A outside both is reached through
// the window's first word with W = 4 x A. Neither AD9695 map touches W: their users move it here,
// and every move ends with W back at 0.
#pragma once

#include <stdint.h>

#include "regmaps/RxBasebandRegMap.h"

namespace nAdcWindow {

using tStatus = nQXAPALS100::tStatus;
using tRxBasebandRegMap = nRxBasebandRegMap::tRxBasebandRegMap;

// W while the main register space (Ad9695Rev2RegMap) is in use, the rest of the time too.
inline constexpr uint32_t kMainWindow = 0;
// W while Ad9695WindowedRegMap is in use.
inline constexpr uint32_t kUpperWindow = 0x2000;
// The W that shows chip register chipAddress in the window's first word.
constexpr uint32_t windowOfChipRegister(uint32_t chipAddress) { return 4 * chipAddress; }

// Sets W in the shadow of tAdcWindowControl and flushes the register with status (pulse bits that
// wait there go out with it).
void moveWindow(tRxBasebandRegMap& rxBaseband, uint32_t window, tStatus& status);

// The window moved for the accesses made during the scope's lifetime: the constructor sets W (by
// default to the windowed map's 0x2000) with the caller's status; the destructor sets W back to 0
// under a fresh status merged into the caller's, so the window is restored even after a failure
// between the two.
//
//   {
//     nAdcWindow::tAdcWindowScope window(endpoint.rxBaseband, status);
//     windowed.coefficientBank0[0].writeRegister(0x12, status, false);
//   }
class tAdcWindowScope {
public:
  tAdcWindowScope(tRxBasebandRegMap& rxBaseband, tStatus& status, uint32_t window = kUpperWindow);
  ~tAdcWindowScope();
  tAdcWindowScope(const tAdcWindowScope&) = delete;
  tAdcWindowScope& operator=(const tAdcWindowScope&) = delete;

private:
  tRxBasebandRegMap& rxBaseband_;
  tStatus& status_;
};

} // namespace nAdcWindow
