// The steps that build the board object on the stand-in device over the attached simulated board:
// the rig built, the step's routine run on it, the rig taken down again.
#pragma once

#include "board/board.h"
#include "sim_steps.h"
#include "support/fpga_board_rig.h"

namespace sim {

// False, with the reason reported, when no board is attached or the rig cannot be built; else what
// the routine returns.
inline bool runOnBoardRig(Context& context, const char* step, bool (*routine)(board::Board&, qxtest::FpgaBoardRig&)) {
  auto* simulated = static_cast<board::Board*>(context.board);
  if (simulated == nullptr || simulated->pci().handle() == nullptr) {
    report(step, "no simulated board attached");
    return false;
  }
  qxtest::FpgaBoardRig rig;
  nQXAPALS100::tStatus status;
  if (!rig.build(*simulated, status)) {
    report(step, "board object not built: status %s", statusText(status.getCode()).c_str());
    return false;
  }
  const bool ok = routine(*simulated, rig);
  rig.tearDown();
  return ok;
}

} // namespace sim
