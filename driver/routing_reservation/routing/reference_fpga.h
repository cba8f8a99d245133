// The routing resources of the reference FPGA: the generic routing resources over the board's
// generated topography, with one terminal and one edge record per table row.
#pragma once

#include "routing_reservation/routing/routing_resources.h"
#include "topography/topWqtReferenceFpga.h"

namespace topWqtReferenceFpga {

class RoutingResources final : public qxark::RoutingResources {
public:
  // Writes through programmer (not owned); result blocks come from the device core's allocation
  // helper. Created with the driver's operator new; deleted through the interface.
  RoutingResources(qxark::RouteProgrammerInterface* programmer, nQXAPALS100::tStatus& status);
  RoutingResources(qxark::RouteProgrammerInterface* programmer, qxark::AllocHelper allocHelper,
                   nQXAPALS100::tStatus& status);
  ~RoutingResources() override;

private:
  qxark::Terminal terminals_[kTerminalCount];
  qxark::Edge edges_[kEdgeCount];
};

} // namespace topWqtReferenceFpga
