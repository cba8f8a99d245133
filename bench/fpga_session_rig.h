// The board object on a simulated board in virtual time, its FPGA-session resources and one open
// session: what the FPGA-session benchmarks measure against. ok says whether it all built.
#pragma once

#include <memory>

#include "board/board.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "kalsim/kalsim.h"
#include "support/fpga_board_rig.h"

namespace qxbench {

struct FpgaSessionRig {
  FpgaSessionRig() {
    kalsim::reset();
    kalsim::clock::setMode(kalsim::TimeMode::Virtual);
    simulated = std::make_unique<board::Board>(board::BoardConfig{});
    simulated->pci().attach();
    nQXAPALS100::tStatus status;
    if (!rig.build(*simulated, status)) return;
    rig.manager().initialize(status);
    rig.device->openIOGate();
    resources = std::make_unique<wqtvyr::AtomicVyrResources>(&rig.manager(), status);
    nQXAPALS100::tStatus overall;
    session.reset(wqtvyr::openFpgaSession(*rig.device, resources.get(), nullptr, overall, status));
    ok = status.isClean() && session != nullptr;
  }
  ~FpgaSessionRig() {
    session.reset();
    resources.reset();
    rig.tearDown();
    simulated->pci().detach();
  }

  std::unique_ptr<board::Board> simulated;
  qxtest::FpgaBoardRig rig;
  std::unique_ptr<wqtvyr::AtomicVyrResources> resources;
  std::unique_ptr<wqtvyr::AtomicVyrSession> session;
  bool ok = false;
};

} // namespace qxbench
